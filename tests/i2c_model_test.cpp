// The I2C controller model: registers, master-mode state sequences, bus timing in
// virtual time, the device interface calls, injected faults, and SCL against the
// devices' and the pads' limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i2c_test_master.hpp"

namespace {

using vb::I2c;
using vb::Picos;
using vbtest::I2cRig;
using Bytes = std::vector<std::uint8_t>;

// A device that records every call of the bus interface and answers as scripted.
struct FakeDevice : vb::I2cDevice {
  bool ack_address = true;
  int nack_write_from = -1;  // index of the first written byte it refuses
  Bytes replies;             // bytes read, in order, then 0xA5
  std::vector<std::string> calls;
  Bytes written;

  bool start(bool read) override {
    calls.push_back(read ? "start(R)" : "start(W)");
    return ack_address;
  }
  bool write(std::uint8_t b) override {
    char buf[16];
    std::snprintf(buf, sizeof buf, "write(%02X)", b);
    calls.push_back(buf);
    written.push_back(b);
    // The byte is already in `written` when its answer is chosen, so a refused byte is recorded
    // too. With nack_write_from = 1 the first byte gives size 1 <= 1 and is acknowledged, the
    // second gives 2 <= 1 and is refused.
    return nack_write_from < 0 || static_cast<int>(written.size()) <= nack_write_from;
  }
  std::uint8_t read() override {
    calls.push_back("read");
    // The index runs on past the end of `replies`, so a test that replays the same script has to
    // set next_ back to 0 first.
    std::uint8_t b = next_ < replies.size() ? replies[next_] : 0xA5;
    ++next_;
    return b;
  }
  void stop() override { calls.push_back("stop"); }
  const char* name() const override { return "fake"; }
  std::uint64_t max_scl_hz() const override { return max_scl; }
  // 0 acts as "no limit", not as a limit of 0 Hz: the timing test keeps this default and still
  // gets answers at 48 MHz / 8 = 6 MHz.
  std::uint64_t max_scl = 0;
  std::size_t next_ = 0;
};

class I2cModel : public ::testing::Test {
 protected:
  // After init the controller is enabled with SCLH = SCLL = 0x40, so one SCL period is 128 / 48
  // MHz, about 2.67 us (375 kHz). The waits in the fixture's tests are chosen against that period.
  void SetUp() override {
    rig.i2c.add_device(0x1D, dev);
    rig.init();
  }
  std::string log() const { return rig.i2c.format_log(); }
  I2cRig rig;
  FakeDevice dev;
};

// No init() here: it writes SCLH, SCLL and CONSET, and the reset values could no longer be seen.
// CONSET has its own test below, because writing ones to it starts actions instead of just storing
// bits.
TEST(I2cRegisters, ResetValuesAndWritableBits) {
  I2cRig rig;
  struct Case {
    std::uint32_t offset;
    std::uint32_t reset;
    std::uint32_t after_all_ones;  // read back after writing 0xFFFFFFFF
  };
  const Case cases[] = {
      {I2c::kStat, 0xF8, 0xF8},        {I2c::kDat, 0x00, 0xFF},   {I2c::kAdr0, 0x00, 0xFF},
      {I2c::kSclh, 0x04, 0xFFFF},      {I2c::kScll, 0x04, 0xFFFF}, {I2c::kMmctrl, 0x00, 0x07},
      {I2c::kAdr1, 0x00, 0xFF},        {I2c::kAdr2, 0x00, 0xFF},  {I2c::kAdr3, 0x00, 0xFF},
      {I2c::kDataBuffer, 0x00, 0x00}, {I2c::kMask0, 0x00, 0xFE}, {I2c::kMask1, 0x00, 0xFE},
      {I2c::kMask2, 0x00, 0xFE},       {I2c::kMask3, 0x00, 0xFE}, {I2c::kConclr, 0x00, 0x00},
  };
  // All rows share one rig and read the reset value before their own write, so a row also fails
  // when an earlier write of all ones has leaked into its register.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.offset);
    EXPECT_EQ(rig.rd(c.offset), c.reset);
    rig.wr(c.offset, 0xFFFFFFFF);
    EXPECT_EQ(rig.rd(c.offset), c.after_all_ones);
  }
  EXPECT_TRUE(rig.i2c.unknown_accesses().empty());
}

TEST(I2cRegisters, ConsetSetsConclrClearsAndSiIsNotSoftwareSettable) {
  I2cRig rig;
  EXPECT_EQ(rig.rd(I2c::kConset), 0u);
  rig.wr(I2c::kConset, I2c::kConsetAa | I2c::kConsetSi);
  EXPECT_EQ(rig.rd(I2c::kConset), I2c::kConsetAa);  // SI is set by the hardware only
  rig.wr(I2c::kConclr, I2c::kConclrAac);
  EXPECT_EQ(rig.rd(I2c::kConset), 0u);
  // STO outside master mode only resets the STOP logic and clears at once.
  rig.wr(I2c::kConset, I2c::kConsetI2en | I2c::kConsetSto);
  EXPECT_EQ(rig.rd(I2c::kConset), I2c::kConsetI2en);
  EXPECT_TRUE(rig.i2c.log().empty());
}

// STAT is a good probe because its reset value is not zero: 0 can only come from the missing
// clock. The dropped write shows once the clock is back, when SCLH still holds its reset value 4.
TEST(I2cRegisters, UnclockedBlockReadsZeroAndDropsWrites) {
  I2cRig rig;
  rig.clocked = false;
  EXPECT_EQ(rig.rd(I2c::kStat), 0u);
  rig.wr(I2c::kSclh, 0x40);
  rig.clocked = true;
  EXPECT_EQ(rig.rd(I2c::kSclh), 0x04u);
}

TEST_F(I2cModel, TransactionShapesGiveTheStatusSequenceAndBusLog) {
  struct Case {
    const char* what;
    std::uint8_t addr;
    Bytes out;
    std::size_t in;
    I2cRig::State state;
    Bytes statuses;
    std::string bus;
    std::vector<std::string> device_calls;
  };
  // Address 0x1D goes out as 3A for writing and 3B for reading. In the read of three, the handler
  // sets AA for the byte that comes next: 0+1 < 3 and 1+1 < 3 give "10+ FF+", then 2+1 < 3 fails,
  // AA is cleared and the last byte ends as "00-" with status 0x58. A repeated START to the same
  // device gives it start(R) with no stop before it.
  const Case cases[] = {
      {"write of two bytes", 0x1D, {0x2C, 0x0E}, 0, I2cRig::kOk, {0x08, 0x18, 0x28, 0x28},
       "S 3A+ 2C+ 0E+ P", {"start(W)", "write(2C)", "write(0E)", "stop"}},
      {"read of one byte", 0x1D, {}, 1, I2cRig::kOk, {0x08, 0x40, 0x58}, "S 3B+ 10- P",
       {"start(R)", "read", "stop"}},
      {"write then read of three", 0x1D, {0x32}, 3, I2cRig::kOk,
       {0x08, 0x18, 0x28, 0x10, 0x40, 0x50, 0x50, 0x58}, "S 3A+ 32+ Sr 3B+ 10+ FF+ 00- P",
       {"start(W)", "write(32)", "start(R)", "read", "read", "read", "stop"}},
      {"address alone", 0x1D, {}, 0, I2cRig::kNoData, {0x08, 0x18}, "S 3A+ P", {"start(W)", "stop"}},
      {"absent device, write", 0x50, {0x01}, 0, I2cRig::kNackAddress, {0x08, 0x20}, "S A0- P", {}},
      {"absent device, read", 0x50, {}, 2, I2cRig::kNackAddress, {0x08, 0x48}, "S A1- P", {}},
      {"address bit 7 dropped", 0x9D, {0x00}, 0, I2cRig::kOk, {0x08, 0x18, 0x28}, "S 3A+ 00+ P",
       {"start(W)", "write(00)", "stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one device and one controller, so the recorded calls, the reply index, the
    // seen statuses and the bus log all have to start afresh, or a row would be compared with the
    // traces of those before it.
    dev.calls.clear();
    dev.written.clear();
    dev.replies = {0x10, 0xFF, 0x00};
    dev.next_ = 0;
    rig.seen.clear();
    rig.i2c.clear_log();
    auto r = rig.transfer(c.addr & 0x7F, c.out, c.in);
    // transfer() returns as soon as the handler has settled the state, at the moment it sets STO.
    // The STOP still takes one SCL period, and without this wait the log would lack its "P".
    rig.run_for(vb::us(10));  // let the STOP finish
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(rig.statuses(), c.statuses);
    EXPECT_EQ(log(), c.bus);
    EXPECT_EQ(dev.calls, c.device_calls);
    // Failed transfers return no data. A row must not read more than the three scripted replies,
    // since the expected bytes are cut from `replies` by iterator.
    if (c.state == I2cRig::kOk && c.in) {
      EXPECT_EQ(r.data, Bytes(dev.replies.begin(), dev.replies.begin() + static_cast<long>(c.in)));
    }
    EXPECT_TRUE(rig.i2c.idle());
    EXPECT_EQ(rig.rd(I2c::kStat), 0xF8u);
    // I2EN alone means that STA, STO, SI and AA are all clear again, so no row hands a pending
    // request to the next.
    EXPECT_EQ(rig.rd(I2c::kConset), I2c::kConsetI2en);
  }
}

TEST_F(I2cModel, PinsNotInTheirI2cFunctionReachNoDevice) {
  bool routed = false;
  // The controller asks the predicate anew for later transfers: changing `routed` is enough to
  // make the device reachable, with no second registration.
  rig.i2c.set_pins_routed([&] { return routed; });
  EXPECT_EQ(rig.transfer(0x1D, {0x2D}, 0).state, I2cRig::kNackAddress);
  rig.run_for(vb::us(10));
  EXPECT_TRUE(dev.calls.empty());
  routed = true;
  EXPECT_TRUE(rig.ok(rig.transfer(0x1D, {0x2D}, 0)));
}

TEST_F(I2cModel, DataByteNotAcknowledged) {
  dev.nack_write_from = 1;  // takes the register byte, refuses the next
  auto r = rig.transfer(0x1D, {0x1E, 0xFD, 0x03}, 0);
  rig.run_for(vb::us(10));
  EXPECT_EQ(r.state, I2cRig::kNackData);
  // The third byte, 0x03, never reaches the bus, because the handler answers status 0x30 with STO.
  EXPECT_EQ(rig.statuses(), (Bytes{0x08, 0x18, 0x28, 0x30}));
  EXPECT_EQ(log(), "S 3A+ 1E+ FD- P");
}

TEST_F(I2cModel, StatusReadsF8WhileABusActionIsUnderWay) {
  rig.handler_enabled = false;
  rig.wr(I2c::kConset, I2c::kConsetSta);
  EXPECT_EQ(rig.rd(I2c::kStat), 0xF8u);
  // Stops one picosecond before the START is complete; the run_for(1) below then crosses the
  // boundary exactly.
  rig.sched.run_until(rig.sched.now() + rig.i2c.scl_period() - 1);
  EXPECT_EQ(rig.rd(I2c::kStat), 0xF8u);
  rig.run_for(1);
  EXPECT_EQ(rig.rd(I2c::kStat), 0x08u);
  rig.wr(I2c::kDat, 0x3A);
  // Clearing SI is what launches the byte in DAT, so DAT has to be written first. STA is cleared
  // along with it because the hardware leaves it set, and it would ask for another START.
  rig.wr(I2c::kConclr, I2c::kConclrSic | I2c::kConclrStac);
  EXPECT_EQ(rig.rd(I2c::kStat), 0xF8u);
  EXPECT_EQ(rig.rd(I2c::kConset), I2c::kConsetI2en);
}

TEST(I2cTiming, IntervalsBetweenStatusChangesFollowSclhPlusScll) {
  struct Case {
    std::uint64_t pclk;
    std::uint32_t sclh, scll;
    Picos period;  // one SCL period
  };
  const Case cases[] = {
      {48'000'000, 0x40, 0x40, vb::cycles_to_picos(128, 48'000'000)},  // 375 kHz as brought up
      {12'000'000, 0x40, 0x40, vb::cycles_to_picos(128, 12'000'000)},  // before the PLL
      {24'000'000, 100, 30, vb::cycles_to_picos(130, 24'000'000)},
      {48'000'000, 1, 2, vb::cycles_to_picos(8, 48'000'000)},          // below 4 acts as 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pclk << " Hz, " << c.sclh << "+" << c.scll);
    I2cRig rig;
    FakeDevice dev;
    rig.i2c.add_device(0x68, dev);
    rig.pclk = c.pclk;
    rig.init(c.sclh, c.scll);
    EXPECT_EQ(rig.i2c.scl_period(), c.period);
    Picos t0 = rig.sched.now();
    auto r = rig.transfer(0x68, {0x03}, 2);
    ASSERT_EQ(r.state, I2cRig::kOk);
    // The checks below index s[0] to s[6], so a shorter sequence has to end the test here.
    ASSERT_EQ(rig.statuses(), (Bytes{0x08, 0x18, 0x28, 0x10, 0x40, 0x50, 0x58}));
    // These are the times the handler ran. They equal the times SI was raised only because
    // irq_latency is 0 in this rig.
    const auto& s = rig.seen;
    // Converts the whole cycle count at once, so rounding is not multiplied. Nine periods of 128
    // cycles at 48 MHz are exactly 24,000,000 ps, which nine times a period in whole picoseconds
    // cannot give. The max() mirrors the lower bound: 1 and 2 count as 4 + 4 = 8 cycles.
    auto T = [&](unsigned n) {
      return vb::cycles_to_picos(n * (std::max(c.sclh, 4u) + std::max(c.scll, 4u)), c.pclk);
    };
    EXPECT_EQ(s[0].time - t0, T(1));         // START
    EXPECT_EQ(s[1].time - s[0].time, T(9));  // address + ack
    EXPECT_EQ(s[2].time - s[1].time, T(9));  // data + ack
    EXPECT_EQ(s[3].time - s[2].time, T(1));  // repeated START
    EXPECT_EQ(s[4].time - s[3].time, T(9));
    EXPECT_EQ(s[5].time - s[4].time, T(9));
    EXPECT_EQ(s[6].time - s[5].time, T(9));
    // The handler has just set STO, so the end of the STOP is the next event in the scheduler. The
    // bus stays owned up to the picosecond before it.
    Picos stop_sent = rig.sched.next_time();
    EXPECT_EQ(stop_sent - s[6].time, T(1));
    rig.sched.run_until(stop_sent - 1);
    EXPECT_TRUE(rig.i2c.bus_owned());
    rig.sched.run_until(stop_sent);
    EXPECT_FALSE(rig.i2c.bus_owned());
    EXPECT_EQ(rig.i2c.log().back().kind, vb::I2cLogEntry::Kind::Stop);
    EXPECT_EQ(rig.i2c.log().back().time, stop_sent);
  }
}

TEST_F(I2cModel, A375kHzByteTakes24Microseconds) {
  rig.transfer(0x1D, {0x2D, 0x08}, 0);
  ASSERT_EQ(rig.seen.size(), 4u);
  // Eight bits and the acknowledge are 9 SCL periods: 9 * 128 / 48 MHz = 24 us. Entries 1 and 2
  // are the address and the first data byte.
  EXPECT_EQ(rig.seen[2].time - rig.seen[1].time, vb::us(24));
}

TEST_F(I2cModel, StartRequestedDuringStopWaitsForIt) {
  rig.transfer(0x1D, {0x2D}, 0);
  // Must be off before the new START completes: the handler would clear SI at once and STAT would
  // be back at 0xF8 before the test could read 0x08.
  rig.handler_enabled = false;
  Picos stop_done = rig.sched.next_time();
  rig.wr(I2c::kConset, I2c::kConsetSta);  // the next transaction, straight after
  rig.sched.run_until(stop_done);
  EXPECT_EQ(rig.i2c.status(), 0xF8);
  rig.sched.run_until(stop_done + rig.i2c.scl_period());
  EXPECT_EQ(rig.i2c.status(), 0x08);
  EXPECT_EQ(log(), "S 3A+ 2D+ P S");
}

TEST(I2cIrq, LineIsSiAndI2en) {
  vb::Scheduler sched;
  std::vector<bool> levels;
  // Built without the rig to watch the line itself. The empty clock predicate counts as clocked,
  // as the writes below take effect, and the last callback collects the levels.
  I2c i2c(sched, [] { return 48'000'000ull; }, {}, [&](bool l) { levels.push_back(l); });
  vb::MmioAccess a;
  i2c.write(I2c::kConset, I2c::kConsetI2en | I2c::kConsetSta, 4, a);
  sched.run_until(sched.next_time());
  EXPECT_TRUE(i2c.irq_level());
  EXPECT_EQ(i2c.read(I2c::kConset, 4, a), I2c::kConsetI2en | I2c::kConsetSta | I2c::kConsetSi);
  // Disabled: the bus is let go, SI and the status are gone, STA is kept.
  i2c.write(I2c::kConclr, I2c::kConclrI2enc, 4, a);
  EXPECT_FALSE(i2c.irq_level());
  EXPECT_EQ(i2c.read(I2c::kConset, 4, a), I2c::kConsetSta);
  EXPECT_EQ(i2c.read(I2c::kStat, 4, a), 0xF8u);
  // Enabled again with STA still set: a new START.
  i2c.write(I2c::kConset, I2c::kConsetI2en, 4, a);
  EXPECT_FALSE(i2c.irq_level());
  sched.run_until(sched.next_time());
  EXPECT_TRUE(i2c.irq_level());
  // The callback fires on changes only: up with the first START, down when I2EN is cleared, up
  // with the second START. Enabling again with SI clear adds no entry.
  EXPECT_EQ(levels, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(i2c.format_log(), "S ABORT S");
}

TEST_F(I2cModel, RepeatedStartToAnotherDeviceEndsTheFirst) {
  FakeDevice other;
  other.replies = {0x42};
  rig.i2c.add_device(0x48, other);
  rig.handler_enabled = false;
  rig.wr(I2c::kConset, I2c::kConsetSta);
  ASSERT_EQ(rig.until_si(), 0x08);
  ASSERT_EQ(rig.step(0x3A, 0, I2c::kConclrStac), 0x18);
  ASSERT_EQ(rig.step(0x01), 0x28);
  // STA is set before step() clears SI, so the controller goes on with a repeated START instead of
  // waiting or sending DAT again.
  ASSERT_EQ(rig.step(std::nullopt, I2c::kConsetSta), 0x10);
  ASSERT_EQ(rig.step(0x91, 0, I2c::kConclrStac), 0x40);
  // The first device gets its stop once the address 0x91 (0x48 for reading) selects another one,
  // although no STOP was on the bus.
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"start(W)", "write(01)", "stop"}));
  ASSERT_EQ(rig.step(std::nullopt, 0, I2c::kConclrAac), 0x58);
  EXPECT_EQ(rig.rd(I2c::kDat), 0x42u);
  EXPECT_EQ(rig.rd(I2c::kDataBuffer), 0x42u);
  // A STOP raises no SI, so step() runs through its full 1 ms limit and returns 0, which is why
  // the result is ignored. By then the STOP is long finished.
  rig.step(std::nullopt, I2c::kConsetSto);
  EXPECT_TRUE(rig.i2c.idle());
  EXPECT_EQ(other.calls, (std::vector<std::string>{"start(R)", "read", "stop"}));
  EXPECT_EQ(log(), "S 3A+ 01+ Sr 91+ 42- P");
}

TEST_F(I2cModel, AfterANackedReadOnlyStopOrRepeatedStartGoesOn) {
  rig.handler_enabled = false;
  rig.wr(I2c::kConset, I2c::kConsetSta);
  ASSERT_EQ(rig.until_si(), 0x08);
  ASSERT_EQ(rig.step(0xA1, 0, I2c::kConclrStac), 0x48);  // nobody at 0x50
  // 0 is until_si() giving up after 1 ms, not a status. SI is clear by now, so the STO written
  // below has to work without a further clearing of SI.
  EXPECT_EQ(rig.step(std::nullopt), 0);           // neither STA nor STO: the controller waits
  EXPECT_TRUE(rig.i2c.bus_owned());
  rig.wr(I2c::kConset, I2c::kConsetSto);                  // a later STOP is acted on
  rig.run_for(rig.i2c.scl_period());
  EXPECT_TRUE(rig.i2c.idle());
  EXPECT_EQ(log(), "S A1- P");
}

TEST_F(I2cModel, DeviceThatStopsAcknowledging) {
  struct Case {
    unsigned from;
    Bytes out;
    std::size_t in;
    I2cRig::State state;
    std::string bus;
    Bytes data;
  };
  dev.replies = {0x11, 0x22, 0x33};
  // `from` counts bytes on the bus with the address as 0. A write of two has bytes 0 to 2, so 3
  // lies past its end and the transfer succeeds. In the read, byte 1 is still 0x11 and from byte 2
  // on the released line reads FF. The plus and minus there are the master's own, so it sees a
  // normal kOk.
  const Case cases[] = {
      {0, {0x2D, 0x08}, 0, I2cRig::kNackAddress, "S 3A- P", {}},
      {1, {0x2D, 0x08}, 0, I2cRig::kNackData, "S 3A+ 2D- P", {}},
      {2, {0x2D, 0x08}, 0, I2cRig::kNackData, "S 3A+ 2D+ 08- P", {}},
      {3, {0x2D, 0x08}, 0, I2cRig::kOk, "S 3A+ 2D+ 08+ P", {}},
      // Reading: the device lets go of SDA from its second byte on.
      {2, {}, 3, I2cRig::kOk, "S 3B+ 11+ FF+ FF- P", {0x11, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from byte " << c.from);
    dev.next_ = 0;
    rig.i2c.clear_log();
    rig.i2c.set_nack_from(0x1D, c.from);
    auto r = rig.transfer(0x1D, c.out, c.in);
    rig.run_for(vb::us(10));
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(log(), c.bus);
    if (c.in) {
      EXPECT_EQ(r.data, c.data);
    }
  }
  rig.i2c.clear_faults();
  rig.i2c.clear_log();
  EXPECT_TRUE(rig.ok(rig.transfer(0x1D, {0x2D}, 0)));
}

TEST_F(I2cModel, BusHeldLowNeverCompletesUntilReleased) {
  // The firmware's view: no interrupt, the engine times out, nothing more happens.
  rig.i2c.hold_bus_low(true);
  auto r = rig.transfer(0x1D, {0x2D, 0x08}, 0, vb::ms(2));
  EXPECT_EQ(r.state, I2cRig::kTimeout);
  EXPECT_TRUE(rig.seen.empty());
  rig.run_for(vb::sec(1));
  EXPECT_TRUE(rig.seen.empty());
  // A held bus leaves no event queued, so the model waits for the release and does not poll in
  // virtual time.
  EXPECT_EQ(rig.sched.pending(), 0u);
  EXPECT_TRUE(rig.i2c.log().empty());
  // The engine withdrew STA when it gave up, so a freed bus stays quiet, and the
  // next transaction goes through.
  rig.i2c.clear_faults();
  rig.run_for(vb::ms(1));
  EXPECT_TRUE(rig.seen.empty());
  EXPECT_TRUE(rig.i2c.idle());
  EXPECT_TRUE(rig.ok(rig.transfer(0x1D, {0x2D, 0x08}, 0)));

  // Stuck in the middle of a byte: the byte starts over when the bus is released.
  struct Case {
    const char* what;
    std::uint8_t dat;
    std::uint8_t from, to;
  };
  const Case cases[] = {{"address byte", 0x3A, 0x08, 0x18}, {"data byte", 0x2D, 0x18, 0x28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each row, so that both start from an idle bus with nothing left over from the
    // timeout above.
    I2cRig m;
    FakeDevice d;
    m.i2c.add_device(0x1D, d);
    m.init();
    m.handler_enabled = false;
    m.wr(I2c::kConset, I2c::kConsetSta);
    std::uint8_t st = m.until_si();
    // The data byte case first has to get its address acknowledged; the address byte case is
    // already in place after the START.
    if (c.from == 0x18) st = m.step(0x3A, 0, I2c::kConclrStac);
    ASSERT_EQ(st, c.from);
    m.wr(I2c::kDat, c.dat);
    m.wr(I2c::kConclr, I2c::kConclrSic | I2c::kConclrStac);
    // Not done with step(), which would run on to the next SI. 10 us lies inside the 24 us byte,
    // so the hold catches it halfway.
    m.run_for(vb::us(10));
    m.i2c.hold_bus_low(true);
    EXPECT_EQ(m.until_si(vb::sec(2)), 0);
    Picos released = m.sched.now();
    m.i2c.hold_bus_low(false);
    EXPECT_EQ(m.until_si(), c.to);
    // A full nine periods after the release, not the 14 us that were left: the bits sent before
    // the hold do not count.
    EXPECT_EQ(m.sched.now() - released, m.i2c.bus_time(9));
  }
}

TEST_F(I2cModel, ArbitrationLost) {
  struct Case {
    unsigned at;
    Bytes statuses;
    std::string bus;
  };
  // `at` counts from the address byte as 0. The handler has cleared STA at status 0x08 and answers
  // 0x38 by clearing SI only, so nothing asks for a START or a STOP afterwards.
  const Case cases[] = {
      {0, {0x08, 0x38}, "S AL(3A)"},
      {1, {0x08, 0x18, 0x38}, "S 3A+ AL(2D)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at byte " << c.at);
    // The transfer that ends the previous row returns before its STOP is done. Clearing the log
    // first would let that "P" slip into this row's log.
    rig.run_for(vb::us(10));
    rig.seen.clear();
    rig.i2c.clear_log();
    dev.calls.clear();
    rig.i2c.lose_arbitration_at(c.at);
    auto r = rig.transfer(0x1D, {0x2D, 0x08}, 0);
    EXPECT_EQ(r.state, I2cRig::kArbitration);
    EXPECT_EQ(rig.statuses(), c.statuses);
    EXPECT_EQ(log(), c.bus);
    // SI cleared without STA: the controller is idle, no STOP of its own.
    rig.run_for(vb::ms(1));
    EXPECT_TRUE(rig.i2c.idle());
    EXPECT_EQ(rig.i2c.status(), 0xF8);
    EXPECT_EQ(log(), c.bus);
    // Only the row that loses a data byte has had the device addressed; back() on an empty list of
    // calls would be undefined.
    if (c.at > 0) {
      EXPECT_EQ(dev.calls.back(), "stop");
    }
    // Used once: the next transaction goes through.
    EXPECT_TRUE(rig.ok(rig.transfer(0x1D, {0x2D, 0x08}, 0)));
  }
}

TEST_F(I2cModel, ArbitrationLostWithStartRetries) {
  rig.i2c.lose_arbitration_at(0);
  rig.handler_enabled = false;
  rig.wr(I2c::kConset, I2c::kConsetSta);
  ASSERT_EQ(rig.until_si(), 0x08);
  // step() clears SI but not STA here, unlike the handler, and the STA left behind is what makes
  // the controller try again.
  ASSERT_EQ(rig.step(0x3A), 0x38);  // STA left set
  EXPECT_FALSE(rig.i2c.bus_owned());
  Picos t = rig.sched.now();
  EXPECT_EQ(rig.step(std::nullopt), 0x08);  // START again once the bus is free
  EXPECT_EQ(rig.sched.now() - t, rig.i2c.scl_period());
  EXPECT_EQ(log(), "S AL(3A) S");
}

TEST(I2cLog, FormatsAndSplitsIntoTransactions) {
  using K = vb::I2cLogEntry::Kind;
  std::vector<vb::I2cLogEntry> e = {
      {vb::us(1), K::Start},         {vb::us(4), K::Address, 0xD0, true}, {vb::us(28), K::Data, 0x03, true},
      {vb::us(31), K::RepeatedStart}, {vb::us(55), K::Address, 0xD1, true},
      {vb::us(79), K::Data, 0x59, false, true}, {vb::us(82), K::Stop},
      {vb::us(90), K::Start},        {vb::us(114), K::Address, 0x41, false}, {vb::us(117), K::Stop},
  };
  EXPECT_EQ(vb::format_i2c_log(e), "S D0+ 03+ Sr D1+ 59- P S 41- P");
  // A transaction ends at its STOP; the repeated START stays inside the first one.
  EXPECT_EQ(vb::i2c_transactions(e), (std::vector<std::string>{"S D0+ 03+ Sr D1+ 59- P", "S 41- P"}));
  // The timed form puts each entry on its own line, with the time in seconds to nine decimals: 1
  // us becomes 0.000001000s.
  std::string timed = vb::format_i2c_log(std::span(e).first(2), true);
  EXPECT_EQ(timed, "0.000001000s S\n0.000004000s D0+\n");
}

TEST_F(I2cModel, DisablingMidTransferAbortsAndReleasesTheDevice) {
  // Puts the handler far beyond the end of the test, so it never runs and the registers are driven
  // by hand.
  rig.irq_latency = vb::sec(10);
  rig.wr(I2c::kConset, I2c::kConsetSta);
  // 3 us covers the START of about 2.67 us, and the 30 us below cover the 24 us of the address
  // byte.
  rig.run_for(vb::us(3));
  rig.wr(I2c::kDat, 0x3A);
  rig.wr(I2c::kConclr, I2c::kConclrSic | I2c::kConclrStac);
  rig.run_for(vb::us(30));
  ASSERT_EQ(rig.i2c.status(), 0x18);
  rig.wr(I2c::kConclr, I2c::kConclrAac | I2c::kConclrSic | I2c::kConclrStac | I2c::kConclrI2enc);
  EXPECT_EQ(log(), "S 3A+ ABORT");
  // The device is told to stop although the log shows ABORT and no STOP, so it is not left inside
  // a transaction.
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"start(W)", "stop"}));
  EXPECT_TRUE(rig.i2c.idle());
  EXPECT_FALSE(rig.i2c.irq_level());
}

// SCL = PCLK / (SCLH + SCLL). A device clocked faster than its data sheet allows
// does not answer; the controller itself needs Fast-mode Plus pads above 400 kHz
// and drives at most 1 MHz.
TEST(I2cSpeed, ADeviceClockedPastItsLimitDoesNotAnswerAndIsReported) {
  struct Case {
    const char* what;
    std::uint32_t half;  // SCLH = SCLL at 48 MHz
    std::uint64_t device_max;
    bool fm_plus;
    bool answers;
    unsigned device_reports, controller_reports;
  };
  // The rate is 48 MHz / (2 * half): 64 gives 375 kHz, 60 gives 400 kHz, 50 gives 480 kHz, 25
  // gives 960 kHz and 20 gives 1.2 MHz. A limit is inclusive, as the 400 kHz row shows. Pads
  // outside Fm+ only cause a report and the device still answers, while 1.2 MHz is reported for
  // the controller even in Fm+.
  const Case cases[] = {
      {"400 kHz part at 375 kHz", 64, 400'000, false, true, 0, 0},
      {"400 kHz part at exactly 400 kHz", 60, 400'000, false, true, 0, 0},
      {"400 kHz part at 480 kHz", 50, 400'000, true, false, 1, 0},
      {"1 MHz part at 960 kHz in Fm+", 25, 1'000'000, true, true, 0, 0},
      {"1 MHz part at 960 kHz, pads not in Fm+", 25, 1'000'000, false, true, 0, 1},
      {"1 MHz part at 1.2 MHz", 20, 1'000'000, true, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    I2cRig rig;
    FakeDevice dev;
    dev.max_scl = c.device_max;
    dev.replies = {0x42};
    vb::RuleLog rules;
    rig.i2c.set_rule_log(&rules);
    rig.i2c.set_fast_mode_plus([&] { return c.fm_plus; });
    rig.i2c.add_device(0x1D, dev);
    rig.init(c.half, c.half);
    auto w = rig.transfer(0x1D, {0x2D, 0x08}, 0);
    rig.run_for(vb::us(50));
    auto r = rig.transfer(0x1D, {0x32}, 1);
    rig.run_for(vb::us(50));
    if (c.answers) {
      EXPECT_EQ(w.state, I2cRig::kOk);
      EXPECT_EQ(r.data, Bytes{0x42});
      EXPECT_EQ(dev.written, (Bytes{0x2D, 0x08, 0x32}));
    } else {
      EXPECT_EQ(w.state, I2cRig::kNackAddress);
      EXPECT_EQ(r.state, I2cRig::kNackAddress);
      EXPECT_TRUE(dev.calls.empty()) << "the device saw nothing";
    }
    // Two transactions run at the same rate, yet each party over its limit is reported once.
    EXPECT_EQ(rules.count("i2c-speed"), c.device_reports + c.controller_reports) << "once per rate";
    unsigned device = 0, controller = 0;
    for (const auto& v : rules.kept()) {
      // Reports about a device carry its 7-bit address in lower-case hex; those about the
      // controller carry the bare name.
      if (v.device == "I2C 0x1d") ++device;
      if (v.device == "I2C") ++controller;
    }
    EXPECT_EQ(device, c.device_reports);
    EXPECT_EQ(controller, c.controller_reports);
  }
}

TEST(I2cSpeed, SclRaisedInTheMiddleOfATransferStopsTheDeviceAtTheNextByte) {
  I2cRig rig;
  FakeDevice dev;
  dev.max_scl = 400'000;
  vb::RuleLog rules;
  rig.i2c.set_rule_log(&rules);
  rig.i2c.add_device(0x48, dev);
  rig.handler_enabled = false;
  rig.init();
  rig.wr(I2c::kConset, I2c::kConsetSta);
  ASSERT_EQ(rig.until_si(), I2c::kStarted);
  // step() clears only SI unless told otherwise, so STA has to go first, or the address byte below
  // would be followed by a repeated START.
  rig.wr(I2c::kConclr, I2c::kConclrStac);
  EXPECT_EQ(rig.step(0x90), I2c::kAddrWriteAck);
  EXPECT_EQ(rig.step(0x01), I2c::kDataSentAck);
  // 48 MHz / 40 = 1.2 MHz, three times the device's limit, set while the controller waits with SI
  // pending between two bytes.
  rig.wr(I2c::kSclh, 20);
  rig.wr(I2c::kScll, 20);
  EXPECT_EQ(rig.step(0x02), I2c::kDataSentNack);
  // 0x02 is missing: the controller model refuses the byte itself and never passes it to the
  // device.
  EXPECT_EQ(dev.written, Bytes{0x01});
  EXPECT_EQ(rules.count("i2c-speed"), 1u);
}

}  // namespace
