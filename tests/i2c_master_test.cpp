// The I2C master driver of the real image against the board's devices: the three
// shapes of I2C_write_read as the bus carries them, devices that do not answer, a
// bus held low, the buffer limits, and one transaction at a time while key
// interrupts come in during thread-mode accelerometer reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/pcf8885.hpp"
#include "vboard/core/cortex.hpp"
#include "vboard/mcu/i2c.hpp"
#include "scratch_ram.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vb::I2cLogEntry;

// The firmware leaves the second RAM alone: request buffers go there.
constexpr std::uint32_t kOut = scratch::kBase;
constexpr std::uint32_t kIn = scratch::kBase + 0x100;
constexpr std::uint8_t kUntouched = 0xEE;

using chip::scs::kIcer, chip::scs::kIser;

// Engine states.
constexpr std::uint32_t kNoData = 7, kNackOnAddress = 8, kNackOnData = 9, kArbitrationLost = 10, kTimeOut = 11,
                        kOk = 12;
constexpr std::uint32_t kCodeOk = 1, kCodeErr = 50;

using bytes::hex;

struct Result {
  std::uint32_t rc = 0;
  std::vector<std::string> bus;
  Bytes in;  // the destination, 40 bytes from kIn
};

class I2cMaster : public fw::FirmwareTest {
 protected:
  I2cMaster() : FirmwareTest(scratch::map()) {}
  // The board brought up, the splash screen under way: the thread uses no I2C from
  // here until the menu, and no key is touched.
  void SetUp() override { ASSERT_TRUE(board.run_to("lcd_StartupMessage")); }

  // One I2C_write_read: `out` from kOut (or a null pointer), `n_in` bytes into kIn
  // (null if `null_in`), the destination preset to kUntouched.
  Result transfer(std::uint8_t addr, const Bytes& out, std::uint16_t n_in, bool null_out = false,
                  bool null_in = false) {
    board.write_bytes(kOut, out.empty() ? Bytes{0} : out);
    board.write_bytes(kIn, Bytes(40, kUntouched));
    board.i2c().clear_log();
    Result r;
    r.rc = board.call("I2C_write_read", {addr, null_out ? 0u : kOut,
                                         static_cast<std::uint32_t>(out.size()),
                                         null_in ? 0u : kIn, n_in});
    board.run_for(vb::us(50));  // the STOP completes after the call has returned
    r.bus = vb::i2c_transactions(board.i2c().log());
    r.in = board.read_bytes(kIn, 40);
    return r;
  }
  std::uint32_t state() { return board.read32("I2CMasterState"); }

};

// ---- the three shapes, absent devices, faults on the bus -----------------------------

TEST_F(I2cMaster, EachRequestPutsItsExactTransactionOnTheBus) {
  board.keys().set_keys(0x84);
  board.run_for(vb::ms(1));  // the key interrupt takes its reading
  board.rtc().set_time(2031, 7, 19, 23, 58, 41);
  board.rtc().set_oscillator_stop_flag(false);
  board.keys().clear_history();
  const std::uint8_t wd = board.rtc().peek(vb::Pcf8523::kWeekdays);
  ASSERT_EQ(wd, 6) << "19 July 2031 is a Saturday";

  struct Case {
    const char* what;
    std::function<void()> fault;  // set up before the request
    std::uint8_t addr;
    Bytes out;
    std::uint16_t n_in;
    std::vector<std::string> bus;
    std::uint32_t rc, state;
    std::optional<Bytes> in;  // nullopt: the destination stays untouched
  };
  const Case cases[] = {
      {"read of one key byte", nullptr, 0x20, {}, 1, {"S 41+ 84- P"}, kCodeOk, kOk, Bytes{0x84}},
      {"time registers: write 03, read 7", nullptr, 0x68, {0x03}, 7,
       {"S D0+ 03+ Sr D1+ 41+ 58+ 23+ 19+ 06+ 07+ 31- P"}, kCodeOk, kOk, Bytes{0x41, 0x58, 0x23, 0x19, 6, 0x07, 0x31}},
      {"two-byte register write", nullptr, 0x1D, {0x2D, 0x08}, 0, {"S 3A+ 2D+ 08+ P"}, kCodeOk, kOk, std::nullopt},
      {"address byte alone", nullptr, 0x48, {}, 0, {"S 90+ P"}, kCodeOk, kNoData, std::nullopt},
      {"absent device, write", nullptr, 0x50, {0x01, 0x02}, 0, {"S A0- P"}, kCodeErr, kNackOnAddress, std::nullopt},
      {"absent device, read", nullptr, 0x50, {}, 2, {"S A1- P"}, kCodeErr, kNackOnAddress, std::nullopt},
      {"absent device, write then read", nullptr, 0x50, {0x03}, 7, {"S A0- P"}, kCodeErr, kNackOnAddress, std::nullopt},
      {"absent device, address alone", nullptr, 0x50, {}, 0, {"S A0- P"}, kCodeErr, kNackOnAddress, std::nullopt},
      {"clock not answering: a write then read ends at the address", [&] { board.i2c().set_nack_from(0x68, 0); }, 0x68, {0x03}, 7,
       {"S D0- P"}, kCodeErr, kNackOnAddress, std::nullopt},
      {"address 0xA0 loses its top bit: the keys' 0x20", nullptr, 0xA0, {0x03}, 0, {"S 40+ 03+ P"}, kCodeOk, kOk,
       std::nullopt},
      {"address 0x90 loses its top bit: nobody at 0x10", nullptr, 0x90, {0x03}, 0, {"S 20- P"}, kCodeErr,
       kNackOnAddress, std::nullopt},
      {"data byte not acknowledged", [&] { board.i2c().set_nack_from(0x1D, 2); }, 0x1D, {0x2C, 0x0A}, 0,
       {"S 3A+ 2C+ 0A- P"}, kCodeErr, kNackOnData, std::nullopt},
      {"arbitration lost during the first data byte", [&] { board.i2c().lose_arbitration_at(1); }, 0x1D,
       {0x31, 0x0B}, 0, {"S 3A+ AL(31)"}, kCodeErr, kArbitrationLost, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.i2c().clear_faults();
    if (c.fault) c.fault();
    Result r = transfer(c.addr, c.out, c.n_in);
    EXPECT_EQ(r.bus, c.bus);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(state(), c.state);
    Bytes want(40, kUntouched);
    if (c.in) std::copy(c.in->begin(), c.in->end(), want.begin());
    EXPECT_EQ(r.in, want) << "only the bytes read, and only after a success, reach the destination";
  }
  board.i2c().clear_faults();
  // A write ends on the last data byte's acknowledge, with every byte sent.
  transfer(0x1D, {0x2E, 0x00}, 0);
  EXPECT_EQ(board.read32("I2CWriteLength"), 3u);
  EXPECT_EQ(board.read32("WrIndex"), 3u);
  // What the devices took: the write reached the accelerometer, the refused data byte
  // did not.
  EXPECT_EQ(board.accelerometer().peek(vb::Adxl345::POWER_CTL), 0x08);
  EXPECT_NE(board.accelerometer().peek(vb::Adxl345::BW_RATE), 0x0A);
  EXPECT_EQ(board.keys().commands(), Bytes{0x03});
}

TEST_F(I2cMaster, AfterALostArbitrationTheNextTransactionStartsClean) {
  board.i2c().lose_arbitration_at(0);
  Result lost = transfer(0x1D, {0x2D, 0x08}, 0);
  EXPECT_EQ(lost.rc, kCodeErr);
  EXPECT_EQ(lost.bus, std::vector<std::string>{"S AL(3A)"});
  board.rtc().set_time(2030, 2, 3, 4, 5, 6);
  board.rtc().set_oscillator_stop_flag(false);
  Result next = transfer(0x68, {0x03}, 3);
  EXPECT_EQ(next.rc, kCodeOk);
  EXPECT_EQ(next.bus, std::vector<std::string>{"S D0+ 03+ Sr D1+ 06+ 05+ 04- P"});
}

// With the bus held low nothing completes and no I2C interrupt comes: the engine
// gives up after 0xFFFF polls and lets go of the transfer, wherever it was, so that
// nothing of it goes out when the bus comes free, and the next request runs alone.
// (Left mid-byte, the controller would finish the byte on release and go on with
// the next request's bytes as data of the old one.)
TEST_F(I2cMaster, AHeldBusTimesOutAndNothingStaleGoesOutOnRelease) {
  struct Case {
    const char* what;
    std::size_t hold_after;  // bus events of the request before the bus is held
    std::string log;         // what the bus carried before giving up
  };
  const Case cases[] = {
      {"held before the START", 0, ""},
      {"held during the first data byte", 2, "S 3A+ ABORT"},
      {"held during the second data byte", 3, "S 3A+ 2D+ ABORT"},
  };
  // Holds the bus as soon as the log has `n` entries, looking a few times a bit.
  std::function<void(std::size_t)> hold_when = [&](std::size_t n) {
    if (board.i2c().log().size() >= n) {
      board.i2c().hold_bus_low(true);
      return;
    }
    board.scheduler().after(board.i2c().scl_period() / 4, [&, n] { hold_when(n); });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.i2c().clear_faults();
    board.call("adxl345_setPowerControl", {0x00});
    board.run_for(vb::us(50));
    board.i2c().clear_log();
    if (c.hold_after == 0) {
      board.i2c().hold_bus_low(true);
    } else {
      board.scheduler().after(1, [&, n = c.hold_after] { hold_when(n); });
    }
    std::uint64_t c0 = board.stats().cycles;
    vb::Picos t0 = board.now();
    Result r = transfer(0x1D, {0x2D, 0x08}, 0);
    std::uint64_t cycles = board.stats().cycles - c0;
    EXPECT_EQ(r.rc, kCodeErr);
    EXPECT_EQ(state(), kTimeOut);
    EXPECT_EQ(board.read32("timeout"), 0xFFFFu);
    EXPECT_EQ(board.i2c().format_log(), c.log);
    // Each poll re-reads the state and stores the counter: several cycles a pass.
    EXPECT_GT(cycles, 5u * 0xFFFF);
    EXPECT_LT(board.now() - t0, vb::ms(100)) << "the wait is bounded";

    // Another request while the bus is still held fails the same way.
    board.write_bytes(kOut, {0x03});
    EXPECT_EQ(board.call("I2C_write_read", {0x68, kOut, 1, kIn, 7}), kCodeErr);

    board.i2c().clear_log();
    board.i2c().hold_bus_low(false);
    board.run_for(vb::ms(1));
    EXPECT_TRUE(board.i2c().log().empty()) << "nothing stale on release: " << board.i2c().format_log();
    EXPECT_TRUE(board.i2c().idle());
    EXPECT_EQ(board.accelerometer().peek(vb::Adxl345::POWER_CTL), 0x00) << "the held write never landed";
    Result next = transfer(0x1D, {0x2D, 0x08}, 0);
    EXPECT_EQ(next.rc, kCodeOk);
    EXPECT_EQ(next.bus, std::vector<std::string>{"S 3A+ 2D+ 08+ P"});
    EXPECT_EQ(board.accelerometer().peek(vb::Adxl345::POWER_CTL), 0x08);
  }
  board.call("adxl345_setPowerControl", {0x00});
}

// ---- buffer limits -----------------------------------------------------------------------

// The address byte, the data and the read address byte share the 32-byte buffer.
TEST_F(I2cMaster, RequestsBeyondTheBuffersAreRefusedWithNothingOnTheBus) {
  board.keys().set_keys(0x5A);
  board.run_for(vb::ms(1));
  struct Case {
    std::uint16_t len, len2;
    bool null_out, null_in;
    bool accepted;
  };
  const Case cases[] = {
      {31, 0, false, false, true},   {32, 0, false, false, false},  {30, 32, false, false, true},
      {31, 1, false, false, false},  {1, 33, false, false, false},  {1, 32, false, false, true},
      {0, 32, false, false, true},   {0, 33, false, false, false},  {200, 0, false, false, false},
      {2, 0, true, false, false},    {0, 1, false, true, false},    {1, 1, false, true, false},
      {0, 1, true, false, true},     // a read needs no source
      {0, 0, true, true, true},      // nor does the address byte alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "write " << c.len << (c.null_out ? " from null" : "") << ", read " << c.len2
                                    << (c.null_in ? " into null" : ""));
    Bytes out;
    for (int i = 0; i < c.len; ++i) out.push_back(static_cast<std::uint8_t>(0x10 + i));
    std::uint32_t before = state();
    Result r = transfer(0x20, out, c.len2, c.null_out, c.null_in);
    Bytes want(40, kUntouched);
    if (!c.accepted) {
      EXPECT_EQ(r.rc, kCodeErr);
      EXPECT_TRUE(r.bus.empty()) << r.bus.front();
      EXPECT_EQ(state(), before) << "the engine was not started";
      EXPECT_EQ(r.in, want);
      continue;
    }
    std::string bus = "S 40+ ";
    for (std::uint8_t b : out) bus += hex(b) + "+ ";
    if (c.len2 != 0) {
      bus = c.len == 0 ? "S 41+ " : bus + "Sr 41+ ";
      for (int i = 0; i < c.len2; ++i) bus += "5A" + std::string(i + 1 < c.len2 ? "+ " : "- ");
    }
    bus += "P";
    EXPECT_EQ(r.rc, kCodeOk);
    EXPECT_EQ(r.bus, std::vector<std::string>{bus});
    if (!c.null_in) std::fill(want.begin(), want.begin() + c.len2, 0x5A);
    EXPECT_EQ(r.in, want) << "exactly len2 bytes are copied";
  }
}

// ---- one transaction at a time ------------------------------------------------------------

// A thread-mode transaction holds off the pin-interrupt lines whose handlers use the
// bus, only those that were enabled, and gives them back after; the I2C line itself
// is never touched.
TEST(I2cSerialisation, AThreadTransactionHoldsOffTheEnabledPinInterruptLinesOnly) {
  vb::Board board{DEMO_ELF, scratch::map()};
  ASSERT_TRUE(board.run_to("lcd_init"));  // key and clock interrupts armed
  struct Case {
    const char* what;
    std::uint32_t disable;  // lines the test switches off first
    std::uint32_t held;     // lines the transaction must hold off
  };
  const Case cases[] = {
      {"keys and clock enabled", 0, 0x6},
      {"clock line off", 0x2, 0x4},
      {"both off", 0x6, 0x0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.mmio_write(kIser, 0x6);
    board.mmio_write(kIcer, c.disable);
    std::uint32_t before = board.mmio_read(kIser);
    ASSERT_EQ(before & 0x7u, 0x6u & ~c.disable);
    ASSERT_TRUE(before & (1u << 15));
    board.log_mmio(true);
    board.clear_mmio_log();
    board.write_bytes(kIn, Bytes(8, 0));
    board.call("I2C_write_read", {0x68, kOut, 0, kIn, 1});
    board.log_mmio(false);
    std::vector<vb::MmioEvent> icer, iser;
    std::size_t first_i2c = 0, last_i2c = 0, n = 0;
    for (const auto& e : board.mmio_log()) {
      if (e.write && e.address == kIcer) icer.push_back(e);
      if (e.write && e.address == kIser) iser.push_back(e);
      if (e.address - chip::kI2cBase < chip::kApbSlot) {
        if (!first_i2c) first_i2c = n;
        last_i2c = n;
      }
      ++n;
    }
    ASSERT_EQ(icer.size(), 1u);
    ASSERT_EQ(iser.size(), 1u);
    EXPECT_EQ(icer[0].value, c.held);
    EXPECT_EQ(iser[0].value, c.held);
    EXPECT_LT(icer[0].time, board.mmio_log()[first_i2c].time) << "held before the START";
    EXPECT_GE(iser[0].time, board.mmio_log()[last_i2c].time) << "given back after the last bus event";
    EXPECT_EQ(board.mmio_read(kIser), before);
    EXPECT_FALSE(board.cpu().primask());
  }
}

// Key interrupts raised at random moments while thread code reads the accelerometer
// back to back: every reading is whole and right, every key edge gets exactly one
// read of its own, after the reading in progress, and the latest key state is the
// one published.
TEST(I2cSerialisation, KeyInterruptsDuringThreadReadsNeverCutAReading) {
  constexpr unsigned kSeed = 0x5EED2C;
  constexpr int kReads = 400;
  constexpr int kKeyEvents = 250;
  SCOPED_TRACE(testing::Message() << "seed " << kSeed);

  vb::Board board{DEMO_ELF, scratch::map()};
  ASSERT_TRUE(board.run_to("lcd_init"));  // key and clock interrupts armed, thread mode
  board.accelerometer().set_acceleration(0.5, -1.25, 2.0);
  board.call("adxl345_setPowerControl", {0x08});
  board.run_for(vb::ms(5));
  std::array<std::int16_t, 3> want = board.accelerometer().output();
  Bytes want_bytes;
  for (std::int16_t v : want) {
    want_bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    want_bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  std::string accel_read = "S 3A+ 32+ Sr 3B+";
  for (std::size_t i = 0; i < 6; ++i) accel_read += " " + hex(want_bytes[i]) + (i < 5 ? "+" : "-");
  accel_read += " P";

  // One reading takes about 84 SCL periods; spread the key events over the run.
  std::mt19937 rng(kSeed);
  const vb::Picos span = static_cast<vb::Picos>(kReads) * board.i2c().bus_time(84);
  const std::uint8_t patterns[] = {0x00, 0x04, 0x08, 0x80, 0x84, 0x0C, 0x01, 0x02};
  std::uniform_int_distribution<vb::Picos> when(0, span);
  std::uniform_int_distribution<std::size_t> which(0, std::size(patterns) - 1);
  vb::Picos t0 = board.now();
  int primask_seen = 0, thread_hits = 0;
  for (int i = 0; i < kKeyEvents; ++i) {
    std::uint8_t keys = patterns[which(rng)];
    board.scheduler().at(t0 + when(rng), [&, keys] {
      board.keys().set_keys(keys);
      primask_seen += board.cpu().primask();
      thread_hits += board.cpu().ipsr() == 0;
    });
  }
  board.i2c().clear_log();
  board.pin(0, 12).record_history();
  board.net("pwr_irq").record_history();

  int bad = 0;
  for (int i = 0; i < kReads; ++i) {
    board.write_bytes(kIn, Bytes(6, kUntouched));
    board.call("adxl345_getOutput", {kIn});
    Bytes got = board.read_bytes(kIn, 6);
    if (got != want_bytes && bad++ < 5) ADD_FAILURE() << "reading " << i << " differs";
  }
  board.run_for(vb::ms(2));
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(primask_seen, 0) << "interrupts are never masked globally";
  EXPECT_GT(thread_hits, kKeyEvents / 2) << "most key events land in thread-mode transactions";

  // The bus: whole accelerometer readings and whole key reads, nothing in between.
  const auto& log = board.i2c().log();
  int accel = 0, key_reads = 0;
  std::vector<std::pair<vb::Picos, vb::Picos>> accel_spans;  // START to the last byte read
  std::vector<std::string> tx = vb::i2c_transactions(log);
  for (const std::string& t : tx) {
    if (t == accel_read) {
      ++accel;
    } else if (t.rfind("S 41+ ", 0) == 0 && t.size() == 11 && t.substr(8) == "- P") {
      ++key_reads;
    } else if (bad < 10) {
      ++bad;
      ADD_FAILURE() << "transaction out of shape: " << t;
    }
  }
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].kind == I2cLogEntry::Kind::Address && log[i].byte == 0x3A)
      accel_spans.push_back({log[i - 1].time, log[i + 9 < log.size() ? i + 9 : i].time});
  EXPECT_EQ(accel, kReads);

  // Every falling edge of the key line gets one read; none is lost or doubled.
  int falls = 0;
  for (const vb::Edge& e : board.pin(0, 12).history()) falls += !e.level;
  EXPECT_EQ(key_reads, falls);
  EXPECT_GT(falls, kKeyEvents / 4);
  EXPECT_FALSE(board.keys().interrupt_asserted()) << "the last change was read";
  EXPECT_EQ(board.read8("capSenseVal"), board.keys().keys());
  EXPECT_EQ(board.read8("flagCapSenseNew"), 1);

  // The key handler (P0.18 high) never starts inside a reading: it waits for it.
  int inside = 0;
  for (const vb::Edge& e : board.net("pwr_irq").history()) {
    if (!e.level) continue;
    for (const auto& s : accel_spans)
      if (e.time > s.first && e.time < s.second) ++inside;
  }
  EXPECT_EQ(inside, 0);
}

}  // namespace
