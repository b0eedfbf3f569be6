// The I2C device models: the touch-key controller, the real-time clock, the
// accelerometer and the temperature sensor, at register level and through the
// controller model where the bus protocol matters.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "i2c_test_master.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/lm75b.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/pcf8885.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/rules.hpp"

namespace {

using vb::Drive;
using vb::Edge;
using vb::Net;
using vb::Picos;
using vbtest::I2cRig;
using Bytes = std::vector<std::uint8_t>;

// A net with the board's pull-up on it.
struct PulledUp {
  // The pull-up is attached before recording begins, so a test's history starts from an idle high
  // line. A device that drives Low wins over PullUp, and the level returns to high as soon as the
  // device lets go.
  PulledUp(const char* name, vb::Scheduler& s) : net(name, s, true) {
    net.drive(net.add_driver("pull-up"), Drive::PullUp);
    net.record_history();
  }
  Net net;
};

// The controller with every device on it, brought up as the firmware does.
class Devices : public ::testing::Test {
 protected:
  // The devices are attached before rig.init(), so the controller comes up with the bus fully
  // populated. Tests address them by 7-bit address, while the bus log shows the byte on the wire:
  // 0x20 appears as 40 for a write and 41 for a read.
  void SetUp() override {
    rig.i2c.add_device(vb::Pcf8885::kAddress, keys);
    rig.i2c.add_device(vb::Pcf8523::kAddress, rtc);
    rig.i2c.add_device(vb::Adxl345::kAddress, accel);
    rig.i2c.add_device(vb::Lm75b::kAddress, temp);
    rig.init();
  }
  // Takes an absolute simulated time, not a duration; pass now() + d to advance by d.
  void run_to(Picos t) { rig.sched.run_until(t); }
  Picos now() const { return rig.sched.now(); }
  std::string bus() { return rig.i2c.format_log(); }
  // A write transaction that must succeed, then the STOP given time to finish.
  void put(std::uint8_t addr, Bytes out) {
    // A fatal assertion in a helper leaves only the helper, so the calling test carries on after a
    // failed write. Without the extra 5 us, a check straight after put() could run before the STOP
    // has reached the device and the log.
    ASSERT_TRUE(rig.ok(rig.transfer(addr, std::move(out), 0)));
    rig.run_for(vb::us(5));
  }
  // An empty `out` gives a bare read with no write phase, so the device answers from wherever its
  // pointer stands. The check is non-fatal because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  Bytes get(std::uint8_t addr, Bytes out, std::size_t n) {
    auto r = rig.transfer(addr, std::move(out), n);
    rig.run_for(vb::us(5));
    EXPECT_TRUE(rig.ok(r));
    return r.data;
  }

  // Declaration order matters here: the nets take the rig's scheduler and the devices take both,
  // so the rig must be built first and the devices last. Destruction then runs in reverse, with
  // the devices going before what they refer to.
  I2cRig rig;
  PulledUp key_int{"P0.12", rig.sched};
  Net sleep_pin{"P1.15", rig.sched, false};
  PulledUp rtc_int{"P0.11", rig.sched};
  PulledUp os_pin{"LM75B OS", rig.sched};
  Net accel_int1{"P0.13", rig.sched, false};
  vb::Pcf8885 keys{rig.sched, key_int.net, sleep_pin};
  vb::Pcf8523 rtc{rig.sched, rtc_int.net};
  vb::Adxl345 accel{rig.sched, &accel_int1};
  vb::Lm75b temp{rig.sched, &os_pin.net};
};

// The bound is inclusive, so a test can take t = now() before an action and still catch an edge
// the action causes at that same instant.
std::vector<Edge> edges_after(const Net& n, Picos t) {
  std::vector<Edge> out;
  for (const Edge& e : n.history())
    if (e.time >= t) out.push_back(e);
  return out;
}

// ============================== PCF8885 =========================================

TEST_F(Devices, KeysInitSequenceIsStoredAsCommandsAndConfiguration) {
  // One-byte writes land in commands(), while a two-byte write is stored as a register and its
  // value, here 0x14 under 0x35. writes() counts both kinds, which gives 4.
  for (std::uint8_t cmd : {0x00, 0x03, 0x06}) put(0x20, {cmd});
  put(0x20, {0x35, 0x14});
  EXPECT_EQ(keys.commands(), (Bytes{0x00, 0x03, 0x06}));
  EXPECT_EQ(keys.config(0x35), std::optional<std::uint8_t>(0x14));
  EXPECT_EQ(keys.writes().size(), 4u);
  EXPECT_EQ(vb::i2c_transactions(rig.i2c.log()),
            (std::vector<std::string>{"S 40+ 00+ P", "S 40+ 03+ P", "S 40+ 06+ P", "S 40+ 35+ 14+ P"}));
}

// The key byte is the set of keys held now, not only those that changed: up is 0x04 and ok is
// 0x80, so touching ok while up is still held reads 0x84. Releases pull the line low just as
// touches do.
TEST_F(Devices, KeyChangePullsTheLineLowUntilTheByteIsRead) {
  struct Step {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; a step that
    // needed to capture something would not convert.
    void (*act)(vb::Pcf8885&);
    std::uint8_t byte;  // what the read that follows returns
  };
  const Step steps[] = {
      {"touch up", [](vb::Pcf8885& k) { k.touch(vb::Pcf8885::kKeyUp); }, 0x04},
      {"touch ok as well", [](vb::Pcf8885& k) { k.touch(vb::Pcf8885::kKeyOk); }, 0x84},
      {"release up", [](vb::Pcf8885& k) { k.release(vb::Pcf8885::kKeyUp); }, 0x80},
      {"release all", [](vb::Pcf8885& k) { k.set_keys(0); }, 0x00},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Picos t = now();
    s.act(keys);
    EXPECT_FALSE(key_int.net.level());
    EXPECT_EQ(edges_after(key_int.net, t).size(), 1u);
    rig.i2c.clear_log();
    EXPECT_EQ(get(0x20, {}, 1), Bytes{s.byte});
    char expected[32];
    std::snprintf(expected, sizeof expected, "S 41+ %02X- P", s.byte);
    // The read data byte is marked with a minus because the master does not acknowledge the last
    // byte it wants, which is how a one-byte read ends on I2C.
    EXPECT_EQ(bus(), expected);
    EXPECT_TRUE(key_int.net.level());
    EXPECT_FALSE(keys.interrupt_asserted());
    rig.run_for(vb::ms(1));
  }
  // The last step already left the keys at 0, so this call repeats the current state and must not
  // pull the line low.
  keys.set_keys(0);  // no change, no edge
  EXPECT_TRUE(key_int.net.level());
}

// The first touch pulls the line low and the two later changes find it low already, hence one
// edge. The down key has come and gone by the time of the read, so only left, 0x02, is reported.
TEST_F(Devices, ChangesBeforeTheReadGiveOneEdgeAndTheLatestByte) {
  Picos t = now();
  keys.touch(vb::Pcf8885::kKeyDown);
  keys.release(vb::Pcf8885::kKeyDown);
  keys.touch(vb::Pcf8885::kKeyLeft);
  EXPECT_EQ(edges_after(key_int.net, t).size(), 1u);
  EXPECT_EQ(get(0x20, {}, 1), Bytes{0x02});
}

TEST_F(Devices, AsleepTheKeysAreNotSensedAndWakingReportsTheDifference) {
  struct Case {
    const char* what;
    std::uint8_t before, while_asleep;
    bool edge_on_wake;
  };
  const Case cases[] = {
      {"touched while asleep", 0x00, 0x80, true},
      {"released while asleep", 0x08, 0x00, true},
      {"touched and released while asleep", 0x00, 0x00, false},
  };
  // The sleep pin has no driver of its own in the fixture, so the test adds one: High puts the
  // controller to sleep and Low wakes it.
  int drv = sleep_pin.add_driver("P1.15");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The read that follows releases the line and makes c.before the last reported byte. If the
    // line were still low from this change, the edge expected on waking could not appear.
    keys.set_keys(c.before);
    get(0x20, {}, 1);
    sleep_pin.drive(drv, Drive::High);
    EXPECT_TRUE(keys.asleep());
    Picos t = now();
    // A passing 0x40 shows that intermediate states during sleep leave no trace: neither an edge
    // nor a change in the byte read back.
    keys.set_keys(0x40);
    keys.set_keys(c.while_asleep);
    EXPECT_TRUE(edges_after(key_int.net, t).empty());
    EXPECT_EQ(get(0x20, {}, 1), Bytes{c.before});  // the interface still answers
    // On waking, the keys are compared with the last reported byte. In the second case 0x08 was
    // reported and 0x00 is found, so the line falls; in the third both are 0x00 and it stays high.
    sleep_pin.drive(drv, Drive::Low);
    EXPECT_EQ(edges_after(key_int.net, t).size(), c.edge_on_wake ? 1u : 0u);
    EXPECT_EQ(get(0x20, {}, 1), Bytes{c.while_asleep});
  }
}

TEST_F(Devices, KeysResetAndClearInterruptCommandsReleaseTheLine) {
  for (std::uint8_t cmd : {vb::Pcf8885::kCmdClearInt, vb::Pcf8885::kCmdReset}) {
    SCOPED_TRACE(static_cast<int>(cmd));
    // Flipping one bit guarantees a change whatever the previous pass left behind: 0x00 becomes
    // 0x01 for the first command, and 0x01 becomes 0x00 for the second.
    keys.set_keys(keys.keys() ^ 0x01);
    ASSERT_FALSE(key_int.net.level());
    put(0x20, {cmd});
    EXPECT_TRUE(key_int.net.level());
    // The commands release the line without a read, yet the new key state is not lost: the byte a
    // later read would return already matches the keys held.
    EXPECT_EQ(keys.key_byte(), keys.keys());
  }
}

TEST_F(Devices, UnpoweredKeyControllerDoesNotAnswer) {
  keys.touch(vb::Pcf8885::kKeyOk);
  keys.set_powered(false);
  // The touch was never read, so the line was still held low; losing the supply is what lets it
  // go.
  EXPECT_TRUE(key_int.net.level());
  EXPECT_EQ(rig.transfer(0x20, {}, 1).state, I2cRig::kNackAddress);
  rig.run_for(vb::us(5));
  keys.set_powered(true);  // power-on: the keys held now are the reference
  EXPECT_TRUE(key_int.net.level());
  EXPECT_EQ(get(0x20, {}, 1), Bytes{0x80});
}

// ============================== PCF8523 =========================================

Bytes time_regs(vb::Pcf8523& rtc) {
  Bytes b;
  for (std::uint8_t r = vb::Pcf8523::kSeconds; r <= vb::Pcf8523::kYears; ++r) b.push_back(rtc.peek(r));
  return b;
}

// Each case sets a time at simulated time 0, runs the given number of seconds and compares all
// seven registers. In the last case 3661 s gives 01:01:01, and 150 days from 1 January of a leap
// year is 30 May, 121 days having passed by the end of April. The weekday moves from 1 by 150 mod
// 7 = 3, to 4.
TEST(Pcf8523Calendar, CountsInBcdAcrossEveryBoundary) {
  struct Case {
    const char* what;
    int y, mo, d, h, mi, s;
    std::uint64_t seconds;
    Bytes regs;  // Seconds..Years, OS cleared
  };
  const Case cases[] = {
      {"seconds", 2024, 1, 1, 0, 0, 0, 59, {0x59, 0x00, 0x00, 0x01, 0x01, 0x01, 0x24}},
      {"minute", 2024, 1, 1, 10, 14, 59, 1, {0x00, 0x15, 0x10, 0x01, 0x01, 0x01, 0x24}},
      {"hour", 2024, 1, 1, 10, 59, 59, 1, {0x00, 0x00, 0x11, 0x01, 0x01, 0x01, 0x24}},
      {"day", 2024, 1, 1, 23, 59, 59, 1, {0x00, 0x00, 0x00, 0x02, 0x02, 0x01, 0x24}},
      {"30-day month", 2023, 4, 30, 23, 59, 59, 1, {0x00, 0x00, 0x00, 0x01, 0x01, 0x05, 0x23}},
      {"31-day month", 2023, 1, 31, 23, 59, 59, 1, {0x00, 0x00, 0x00, 0x01, 0x03, 0x02, 0x23}},
      {"february, common year", 2023, 2, 28, 23, 59, 59, 1, {0x00, 0x00, 0x00, 0x01, 0x03, 0x03, 0x23}},
      {"february, leap year", 2024, 2, 28, 23, 59, 59, 1, {0x00, 0x00, 0x00, 0x29, 0x04, 0x02, 0x24}},
      {"leap day", 2024, 2, 29, 23, 59, 59, 1, {0x00, 0x00, 0x00, 0x01, 0x05, 0x03, 0x24}},
      {"year 00 is a leap year", 2000, 2, 28, 12, 0, 0, 86400, {0x00, 0x00, 0x12, 0x29, 0x02, 0x02, 0x00}},
      {"new year", 2023, 12, 31, 23, 59, 59, 1, {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x24}},
      {"years wrap 99 to 00", 2099, 12, 31, 23, 59, 59, 1, {0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x00}},
      {"weekday wraps 6 to 0", 2024, 1, 6, 23, 59, 59, 1, {0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x24}},
      {"150 days and an hour", 2024, 1, 1, 0, 0, 0, 150 * 86400ull + 3661,
       {0x01, 0x01, 0x01, 0x30, 0x04, 0x05, 0x24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vb::Scheduler sched;  // each case from time 0: 2^64 ps is only 213 days
    PulledUp irq("INT1", sched);
    vb::Pcf8523 rtc(sched, irq.net);
    rtc.set_time(c.y, c.mo, c.d, c.h, c.mi, c.s);
    // set_time() leaves the power-on flag standing, so without this line the first byte would
    // carry bit 7 and 0x59 would read 0xD9.
    rtc.set_oscillator_stop_flag(false);
    sched.run_until(c.seconds * vb::kPicosPerSec);
    EXPECT_EQ(time_regs(rtc), c.regs);
  }
}

// Compares the model with the C library for 200 random starts and run lengths. The seed is fixed,
// so a failure repeats, and the start and elapsed time are printed with it.
TEST(Pcf8523Calendar, AgreesWithTheCivilCalendarOverLongRuns) {
  const unsigned seed = 20240229;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  // Starts stay at least 366 days before 1 January 2100, and a run is shorter than 200 days, so no
  // run reaches 2100. From there on a two-digit year with a leap year every fourth year no longer
  // matches the civil calendar.
  const std::int64_t y2000 = 946684800, y2099 = 4102444800 - 366 * 86400;
  for (int i = 0; i < 200; ++i) {
    std::int64_t start = y2000 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(y2099 - y2000));
    // Below 200 days, so that the picosecond count stays within 64 bits.
    std::uint64_t elapsed = rng() % (200ull * 86400);
    vb::Scheduler sched;
    PulledUp irq("INT1", sched);
    vb::Pcf8523 rtc(sched, irq.net);
    rtc.set_time_epoch(start);
    sched.run_until(elapsed * vb::kPicosPerSec);
    std::time_t t = static_cast<std::time_t>(start + static_cast<std::int64_t>(elapsed));
    std::tm tm{};
    // gmtime_r works in UTC, which keeps the result independent of the host's time zone. Its years
    // count from 1900 and its months from 0, hence the +1900 and +1 below.
    gmtime_r(&t, &tm);
    vb::Pcf8523::DateTime want{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                               tm.tm_wday};
    ASSERT_EQ(rtc.time(), want) << "start " << start << " + " << elapsed << " s";
  }
}

// Setting the time also starts a new second, so increments are due at t0 + k s exactly. Each is
// checked one picosecond before and at the boundary. Bit 7 is masked because the oscillator-stop
// flag is still set here.
TEST_F(Devices, ClockIncrementsExactlyOnItsSecondBoundaries) {
  rtc.set_time(2024, 6, 1, 12, 0, 0);
  Picos t0 = now();
  for (int k = 1; k <= 3; ++k) {
    run_to(t0 + k * vb::kPicosPerSec - 1);
    EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds) & 0x7F, k - 1);
    run_to(t0 + k * vb::kPicosPerSec);
    EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds) & 0x7F, k);
  }
}

TEST_F(Devices, ClockTimeSetAndReadThroughTheBus) {
  // pcf8523_setTime: 0x03 and the seven record bytes; pcf8523_readTime: 0x03, seven back.
  put(0x68, {0x03, 0x45, 0x59, 0x23, 0x31, 0x02, 0x12, 0x24});
  EXPECT_EQ(get(0x68, {0x03}, 7), (Bytes{0x45, 0x59, 0x23, 0x31, 0x02, 0x12, 0x24}));
  // Fifteen seconds after 23:59:45 on 31 December every field carries at once: the day goes back
  // to 1, the month from 12 to 1, the year from 24 to 25 and the weekday from 2 to 3.
  run_to(now() + vb::sec(15));
  EXPECT_EQ(get(0x68, {0x03}, 7), (Bytes{0x00, 0x00, 0x00, 0x01, 0x03, 0x01, 0x25}));
  EXPECT_FALSE(rtc.oscillator_stop_flag());  // the write cleared it
}

TEST_F(Devices, BurstReadAcrossASecondBoundarySeesOneInstant) {
  rtc.set_time(2023, 12, 31, 23, 59, 59);
  rtc.set_oscillator_stop_flag(false);
  Picos boundary = rtc.next_increment();
  // The seconds byte is received about 101 us after START, the minutes 24 us later:
  // start so that the boundary falls between them.
  run_to(boundary - vb::us(110));
  rig.i2c.clear_log();
  EXPECT_EQ(get(0x68, {0x03}, 7), (Bytes{0x59, 0x59, 0x23, 0x31, 0x00, 0x12, 0x23}));
  const auto& log = rig.i2c.log();
  ASSERT_GE(log.size(), 7u);
  // The log entries count from 0 as START, address, register number, repeated START and read
  // address, so the first data byte is entry 5.
  EXPECT_LT(log[5].time, boundary);  // seconds byte
  EXPECT_GT(log[6].time, boundary);  // minutes byte
  // The increment held back during the burst was applied afterwards, so a second read shows the
  // new year complete in all seven bytes.
  EXPECT_EQ(get(0x68, {0x03}, 7), (Bytes{0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x24}));
}

TEST_F(Devices, AccessLongerThanASecondLosesTheSecondIncrement) {
  rtc.set_time(2024, 6, 1, 12, 0, 0);
  Picos t0 = now();
  // The device is driven directly, without the controller, so that a single access can be held
  // open for as long as the test likes.
  ASSERT_TRUE(rtc.start(false));
  rtc.write(0x03);
  run_to(t0 + vb::ms(2500));  // two increments fall in the access
  EXPECT_EQ(rtc.read() & 0x7F, 0x00);
  rtc.stop();
  // Increments fell due at 1 s and 2 s, but only one can wait for the end of the access, so the
  // count is 1. The next comes at 3 s as scheduled and gives 2, one behind real time.
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds) & 0x7F, 0x01);  // one was kept pending
  run_to(t0 + vb::sec(3));                                   // the phase is unchanged
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds) & 0x7F, 0x02);
}

// The flag is bit 7 of the seconds register and shares its byte with the count. A software reset
// at 32 seconds therefore reads 0x32 | 0x80 = 0xB2: the flag is set and the count survives.
TEST_F(Devices, OscillatorStopFlag) {
  EXPECT_TRUE(rtc.oscillator_stop_flag());  // power-on
  rtc.set_time(2024, 1, 1, 0, 0, 0);
  EXPECT_TRUE(rtc.oscillator_stop_flag());  // setting the time from outside leaves it
  put(0x68, {0x03, 0x30});                   // written 0 with the seconds
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds), 0x30);
  run_to(now() + vb::sec(2));
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds), 0x32);
  put(0x68, {0x00, 0x58});  // software reset
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds), 0xB2);
  put(0x68, {0x03, 0x85});  // the bit can be written 1 as well
  EXPECT_TRUE(rtc.oscillator_stop_flag());
}

// Every register is first given a value that a reset would have to change or keep. The alarm
// registers show both: the minute alarm 0x15 becomes 0x95, with its top bit set and the digits
// kept. The two timer values, 0x3C and 0x11, pass through unchanged.
TEST_F(Devices, SoftwareResetRestoresControlRegistersAndKeepsTheTime) {
  struct Reg {
    std::uint8_t reg, written, after_reset;
  };
  const Reg regs[] = {
      {vb::Pcf8523::kControl1, 0x86, 0x00},      {vb::Pcf8523::kControl2, 0x07, 0x00},
      {vb::Pcf8523::kControl3, 0x03, 0xE0},      {vb::Pcf8523::kMinuteAlarm, 0x15, 0x95},
      {vb::Pcf8523::kHourAlarm, 0x07, 0x87},     {vb::Pcf8523::kDayAlarm, 0x21, 0xA1},
      {vb::Pcf8523::kWeekdayAlarm, 0x03, 0x83},  {vb::Pcf8523::kOffset, 0x4F, 0x00},
      {vb::Pcf8523::kTmrClkoutCtrl, 0xB8, 0x00}, {vb::Pcf8523::kTmrAFreqCtrl, 0x02, 0x07},
      {vb::Pcf8523::kTmrAReg, 0x3C, 0x3C},       {vb::Pcf8523::kTmrBFreqCtrl, 0x23, 0x07},
      {vb::Pcf8523::kTmrBReg, 0x11, 0x11},
  };
  for (const Reg& r : regs) rtc.write_register(r.reg, r.written);
  rtc.set_time(2024, 3, 10, 8, 30, 0);
  rtc.set_oscillator_stop_flag(false);
  run_to(now() + vb::ms(2500));
  rtc.write_register(vb::Pcf8523::kControl1, vb::Pcf8523::SR);  // SR alone is no reset
  EXPECT_EQ(rtc.software_resets(), 0u);
  // The write before this one replaced Control1, so it gets a non-zero value again; otherwise the
  // 0x00 expected after the reset would prove nothing.
  rtc.write_register(vb::Pcf8523::kControl1, 0x86);
  rtc.write_register(vb::Pcf8523::kControl1, vb::Pcf8523::SOFTWARE_RESET);
  EXPECT_EQ(rtc.software_resets(), 1u);
  for (const Reg& r : regs) {
    SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << int(r.reg));
    EXPECT_EQ(rtc.peek(r.reg), r.after_reset);
  }
  // 2.5 s after 08:30:00 the count stands at 2, and the reset has set the flag, giving 0x82. One
  // more second makes 3.5 s and a count of 3, which a divider restarted by the reset would also
  // have to reach in time.
  EXPECT_EQ(time_regs(rtc), (Bytes{0x82, 0x30, 0x08, 0x10, 0x00, 0x03, 0x24}));
  run_to(now() + vb::sec(1));
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds), 0x83);  // still counting on the same phase
}

TEST_F(Devices, ClockInitGivesA64thSecondPulseEverySecond) {
  // pcf8523_init's five transactions.
  put(0x68, {0x00, 0x58});
  put(0x68, {0x00, 0x04});
  put(0x68, {0x0F, 0xB8});
  get(0x68, {0x01}, 1);
  put(0x68, {0x01, 0x00});
  EXPECT_EQ(vb::i2c_transactions(rig.i2c.log()),
            (std::vector<std::string>{"S D0+ 00+ 58+ P", "S D0+ 00+ 04+ P", "S D0+ 0F+ B8+ P",
                                      "S D0+ 01+ Sr D1+ 00- P", "S D0+ 01+ 00+ P"}));
  Picos first = rtc.next_increment();
  Picos t = now();
  // The extra 100 ms leaves room for the fifth pulse to end: it starts at first + 4 s and lasts
  // 1/64 s, about 15.6 ms. Five pulses of one fall and one rise each make the ten edges.
  run_to(first + vb::sec(4) + vb::ms(100));
  auto e = edges_after(rtc_int.net, t);
  ASSERT_EQ(e.size(), 10u);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(e[2 * k].time, first + k * vb::kPicosPerSec);
    EXPECT_FALSE(e[2 * k].level);
    EXPECT_EQ(e[2 * k + 1].time - e[2 * k].time, vb::kPicosPerSec / 64);
    EXPECT_TRUE(e[2 * k + 1].level);
  }
  // SF was never cleared again, and the pulses went on all the same.
  EXPECT_TRUE(rtc.peek(vb::Pcf8523::kControl2) & vb::Pcf8523::SF);
}

// With pulses off, the line follows the flag. It is still low half a second after the increment,
// where a pulse would long have ended, rises once the flag is cleared and falls again at the next
// second.
TEST_F(Devices, SecondInterruptWithoutPulseModeHoldsUntilSfIsCleared) {
  rtc.write_register(vb::Pcf8523::kTmrClkoutCtrl, 0x38);  // CLKOUT off, TAM 0
  rtc.write_register(vb::Pcf8523::kControl1, vb::Pcf8523::SIE);
  Picos first = rtc.next_increment();
  run_to(first + vb::ms(500));
  EXPECT_FALSE(rtc_int.net.level());
  // Writes 0 to SF alone. A 1 leaves a flag as it is, so this mask cannot clear another flag by
  // accident, though it does set the enable bits in the same register.
  rtc.write_register(vb::Pcf8523::kControl2, 0xFF & ~vb::Pcf8523::SF);
  EXPECT_TRUE(rtc_int.net.level());
  run_to(first + vb::sec(1));
  EXPECT_FALSE(rtc_int.net.level());
}

// SF is 0x10 and the writable enables are the low three bits, so writing 0xFF gives 0x10 | 0x07 =
// 0x17. The cases run in order on one register, each starting from what the last one left.
TEST_F(Devices, Control2FlagsClearOnlyByWritingZero) {
  rtc.write_register(vb::Pcf8523::kControl1, vb::Pcf8523::SIE);
  run_to(rtc.next_increment());
  ASSERT_EQ(rtc.peek(vb::Pcf8523::kControl2), vb::Pcf8523::SF);
  struct Case {
    std::uint8_t written, after;
  };
  const Case cases[] = {
      {0xFF, 0x17},  // flags kept, interrupt enables set; WTAF is read-only
      {0x10, 0x10},  // enables cleared, SF kept
      {0x00, 0x00},
      {0x10, 0x00},  // a flag is never set by writing 1
  };
  for (const Case& c : cases) {
    rtc.write_register(vb::Pcf8523::kControl2, c.written);
    EXPECT_EQ(rtc.peek(vb::Pcf8523::kControl2), c.after) << "wrote " << int(c.written);
  }
}

// In this mode bit 5 of the hours register means PM and the low bits hold 1 to 12 in BCD: 23 h is
// 0x20 | 0x11 = 0x31, and midnight is 0x12 without the PM bit. The mode is selected first so that
// set_time() stores the hours in this form.
TEST_F(Devices, TwelveHourMode) {
  struct Case {
    int h, mi, s;
    std::uint8_t hours_before, hours_after;
  };
  const Case cases[] = {
      {23, 59, 59, 0x31, 0x12},  // 11 PM -> 12 AM, midnight
      {11, 59, 59, 0x11, 0x32},  // 11 AM -> 12 PM, noon
      {12, 59, 59, 0x32, 0x21},  // 12 PM -> 1 PM
      {0, 59, 59, 0x12, 0x01},   // 12 AM -> 1 AM
  };
  rtc.write_register(vb::Pcf8523::kControl1, vb::Pcf8523::CTRL1_12_24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    rtc.set_time(2024, 5, 5, c.h, c.mi, c.s);
    EXPECT_EQ(rtc.peek(vb::Pcf8523::kHours), c.hours_before);
    run_to(now() + vb::sec(1));
    EXPECT_EQ(rtc.peek(vb::Pcf8523::kHours), c.hours_after);
  }
  // Written in 12-hour terms.
  rtc.write_register(vb::Pcf8523::kHours, 0x27);  // 7 PM
  // 0x27 is the PM bit plus 7, so the 24-hour value is 7 + 12 = 19.
  EXPECT_EQ(rtc.time().hour, 19);
}

// Stopping discards the old second phase. After the release the first increment comes
// kFirstIncrement later, checked to the picosecond, and only from then on do increments follow one
// second apart.
TEST_F(Devices, StopFreezesTheClockAndReleaseRestartsTheDivider) {
  rtc.set_time(2024, 1, 1, 0, 0, 10);
  rtc.write_register(vb::Pcf8523::kControl1, vb::Pcf8523::STOP);
  EXPECT_FALSE(rtc.running());
  run_to(now() + vb::sec(5));
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds) & 0x7F, 0x10);
  Picos released = now();
  rtc.write_register(vb::Pcf8523::kControl1, 0x00);
  run_to(released + vb::Pcf8523::kFirstIncrement - 1);
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds) & 0x7F, 0x10);
  run_to(released + vb::Pcf8523::kFirstIncrement);
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds) & 0x7F, 0x11);
  run_to(released + vb::Pcf8523::kFirstIncrement + vb::sec(1));
  EXPECT_EQ(rtc.peek(vb::Pcf8523::kSeconds) & 0x7F, 0x12);
}

TEST_F(Devices, RegisterAddressWrapsAfterTheLastRegister) {
  rtc.write_register(vb::Pcf8523::kTmrBReg, 0x5A);
  // Three bytes from 0x12 cross the end of the register map: 0x12 still holds its reset value
  // 0x07, 0x13 holds the 0x5A just written, and the third byte comes from Control1 at 0x00.
  EXPECT_EQ(get(0x68, {0x12}, 3), (Bytes{0x07, 0x5A, 0x00}));
}

TEST_F(Devices, StartTimeFromEpochAndTm) {
  rtc.set_time_epoch(951782400);  // 2000-02-29 00:00:00 UTC, a Tuesday
  EXPECT_EQ(rtc.time(), (vb::Pcf8523::DateTime{2000, 2, 29, 0, 0, 0, 2}));
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 125 and 6 mean July 2025.
  tm.tm_year = 125;
  tm.tm_mon = 6;
  tm.tm_mday = 14;
  tm.tm_hour = 9;
  tm.tm_min = 26;
  tm.tm_sec = 53;
  tm.tm_wday = 1;
  rtc.set_time(tm);
  EXPECT_EQ(time_regs(rtc)[1], 0x26);
  EXPECT_EQ(rtc.time(), (vb::Pcf8523::DateTime{2025, 7, 14, 9, 26, 53, 1}));
}

// Only the minute alarm is enabled, set to minute 5. The clock starts at 12:04:58, so after 1.5 s
// it shows 12:04:59 and no alarm; after 2.5 s it has passed 12:05:00 and AF is set. The pulse mode
// and clock output are off, so the line stays low until AF is cleared.
TEST_F(Devices, MinuteAlarmSetsAfAndHoldsInt1) {
  rtc.write_register(vb::Pcf8523::kTmrClkoutCtrl, 0x38);
  rtc.set_time(2024, 1, 1, 12, 4, 58);
  rtc.write_register(vb::Pcf8523::kMinuteAlarm, 0x05);
  rtc.write_register(vb::Pcf8523::kControl1, vb::Pcf8523::AIE);
  run_to(now() + vb::ms(1500));
  EXPECT_FALSE(rtc.peek(vb::Pcf8523::kControl2) & vb::Pcf8523::AF);
  run_to(now() + vb::sec(1));
  EXPECT_TRUE(rtc.peek(vb::Pcf8523::kControl2) & vb::Pcf8523::AF);
  EXPECT_FALSE(rtc_int.net.level());
  rtc.write_register(vb::Pcf8523::kControl2, 0x00);
  EXPECT_TRUE(rtc_int.net.level());
}

TEST_F(Devices, CountsWrittenOutOfRangeReadBackAndCarryAtTheirIncrement) {
  rtc.set_time(2024, 1, 1, 10, 0, 0);
  // The minutes value 0x61 is stored as written and not corrected. At the next increment the
  // seconds wrap, the minutes are past their limit and go to 0 instead of 62, and the hour carries
  // from 10 to 11.
  put(0x68, {0x03, 0x59, 0x61, 0x10});  // 10:61:59
  EXPECT_EQ(get(0x68, {0x03}, 3), (Bytes{0x59, 0x61, 0x10}));
  run_to(rtc.next_increment());
  EXPECT_EQ(get(0x68, {0x03}, 3), (Bytes{0x00, 0x00, 0x11}));
}

// Losing the supply cuts off only the bus interface: the ten unpowered seconds are all counted.
// The mask leaves the oscillator-stop bit out of the comparison.
TEST_F(Devices, UnpoweredClockKeepsTimeButDoesNotAnswer) {
  rtc.set_time(2024, 1, 1, 10, 0, 0);
  rtc.set_powered(false);
  EXPECT_EQ(rig.transfer(0x68, {0x03}, 1).state, I2cRig::kNackAddress);
  run_to(now() + vb::sec(10));
  rtc.set_powered(true);
  EXPECT_EQ(get(0x68, {0x03}, 1)[0] & 0x7F, 0x10);
}

// ============================== ADXL345 =========================================

TEST_F(Devices, AccelerometerIdentityAndResetValues) {
  struct Reg {
    std::uint8_t reg, value;
  };
  const Reg regs[] = {{0x00, 0xE5}, {0x2C, 0x0A}, {0x2D, 0x00}, {0x30, 0x02}, {0x31, 0x00}, {0x39, 0x00}};
  for (const Reg& r : regs) EXPECT_EQ(get(0x1D, {r.reg}, 1), Bytes{r.value}) << "register " << int(r.reg);
  // The write is acknowledged all the way, since put() requires success, but the stored identity
  // does not change.
  put(0x1D, {0x00, 0x12});  // DEVID is read-only
  EXPECT_EQ(accel.peek(0x00), 0xE5);
}

// Measures once at the given format and returns the three axes as stored.
std::array<std::int16_t, 3> measure(vb::Adxl345& a, I2cRig& rig, std::uint8_t format, double x, double y,
                                    double z) {
  // The format is set while the part is in standby and before the sample is taken, because the
  // stored value is scaled when sampled.
  a.write_register(vb::Adxl345::DATA_FORMAT, format);
  a.set_acceleration(x, y, z);
  a.write_register(vb::Adxl345::POWER_CTL, vb::Adxl345::MEASURE);
  // The first sample comes one full period after measurement is switched on, so running for
  // exactly one period takes one sample. The return to standby then freezes it while the axes are
  // read.
  rig.sched.run_until(rig.sched.now() + a.sample_period());
  a.write_register(vb::Adxl345::POWER_CTL, 0);
  std::array<std::int16_t, 3> raw{};
  // Each axis is stored low byte first from 0x32 on. The bytes combine as an int, so the cast to
  // 16 bits is what restores the sign: 0x10 and 0xFF give 0xFF10, which is -240.
  for (int i = 0; i < 3; ++i)
    raw[i] = static_cast<std::int16_t>(a.peek(static_cast<std::uint8_t>(0x32 + 2 * i)) |
                                       (a.peek(static_cast<std::uint8_t>(0x33 + 2 * i)) << 8));
  return raw;
}

// Full resolution keeps 256 counts per g and widens the result with the range, so 3 g is 768 at
// +-4 g but saturates at 511 at +-2 g. Fixed 10-bit mode halves the counts with each range step,
// down to 32 per g at +-16 g. Left justification shifts 13-bit results by 3 and 10-bit results by
// 6.
TEST_F(Devices, AccelerometerScalingByRangeResolutionAndJustification) {
  struct Case {
    std::uint8_t format;
    double g;
    std::int16_t raw;
  };
  const Case cases[] = {
      {0x0B, 1.0, 256},       // full resolution, +-16 g: 3.9 mg/LSB
      {0x0B, -1.0, -256},
      {0x0B, 0.5, 128},
      {0x0B, 0.004, 1},
      {0x0B, 15.99, 4093},
      {0x0B, 16.5, 4095},     // 13 bits, saturated
      {0x0B, -20.0, -4096},
      {0x08, 3.0, 511},       // full resolution, +-2 g: 10 bits
      {0x09, 3.0, 768},       // full resolution, +-4 g: 11 bits
      {0x09, -5.0, -1024},
      {0x00, 1.0, 256},       // 10 bits, +-2 g
      {0x01, 1.0, 128},       // 10 bits, +-4 g
      {0x02, 1.0, 64},        // 10 bits, +-8 g
      {0x03, 1.0, 32},        // 10 bits, +-16 g
      {0x03, 20.0, 511},
      {0x0F, 1.0, 256 << 3},  // left-justified, full resolution +-16 g
      {0x0F, -1.0, static_cast<std::int16_t>(-256 * 8)},
      {0x04, -1.0, static_cast<std::int16_t>(-256 * 64)},  // left-justified, 10 bits
  };
  for (const Case& c : cases) {
    // The same value goes to one axis at a time while the other two must read 0, which would
    // reveal swapped or mixed axes.
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << int(c.format) << std::dec << ", " << c.g
                                      << " g on axis " << axis);
      double v[3] = {0, 0, 0};
      v[axis] = c.g;
      auto raw = measure(accel, rig, c.format, v[0], v[1], v[2]);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(raw[i], i == axis ? c.raw : 0);
    }
  }
}

TEST_F(Devices, AccelerometerOffsetsAdd15Point6MilligPerStep) {
  // The firmware's offsets, board lying flat.
  accel.write_register(vb::Adxl345::OFSX, 0xFD);
  accel.write_register(vb::Adxl345::OFSY, 0x03);
  accel.write_register(vb::Adxl345::OFSZ, 0xFE);
  // A step is 4 counts at 256 counts per g. The offsets are signed bytes: 0xFD is -3 steps or -12
  // counts, 0x03 is +12, and 0xFE is -2 steps, which takes 1 g from 256 down to 248.
  EXPECT_EQ(measure(accel, rig, 0x0B, 0, 0, 1.0), (std::array<std::int16_t, 3>{-12, 12, 248}));
  // 10 bits at +-16 g: 32 LSB/g, 16 steps = 0.25 g = 8 LSB.
  accel.write_register(vb::Adxl345::OFSX, 0x10);
  EXPECT_EQ(measure(accel, rig, 0x03, 0, 0, 1.0)[0], 8);
  EXPECT_EQ(accel.output()[2], 32 - 1);  // OFSZ -2 steps: -1 LSB
}

TEST_F(Devices, AccelerometerSamplesOnlyInMeasurementModeAtTheDataRate) {
  accel.write_register(vb::Adxl345::DATA_FORMAT, 0x0B);
  accel.set_acceleration(0, 0, 1);
  run_to(now() + vb::sec(1));
  EXPECT_EQ(accel.samples(), 0u);  // standby
  EXPECT_EQ(accel.output()[2], 0);

  accel.write_register(vb::Adxl345::BW_RATE, 0x0F);
  Picos start = now();
  accel.write_register(vb::Adxl345::POWER_CTL, vb::Adxl345::MEASURE);
  // This holds only while nothing else is due earlier. The clock's output edges, far more
  // frequent, are not scheduled as long as nobody asks for them.
  EXPECT_EQ(rig.sched.next_time(), start + vb::ns(312500));  // the change comes with an event
  run_to(start + vb::ns(312500) - 1);
  EXPECT_EQ(accel.output()[2], 0);
  run_to(start + vb::ns(312500));
  EXPECT_EQ(accel.output()[2], 256);
  // Changing the acceleration does not touch the data registers; the new value appears only with
  // the next sample.
  accel.set_acceleration(0, 0, -1);
  run_to(start + 2 * vb::ns(312500));
  EXPECT_EQ(accel.output()[2], -256);
  EXPECT_EQ(accel.samples(), 2u);

  accel.write_register(vb::Adxl345::POWER_CTL, 0);  // standby keeps the last sample
  accel.set_acceleration(0, 0, 1);
  run_to(now() + vb::sec(1));
  EXPECT_EQ(accel.output()[2], -256);
  EXPECT_EQ(accel.samples(), 2u);
}

// Each step down in the rate code doubles the period from 312.5 us at 0x0F: code 0x0A is five
// steps, 32 x 312.5 us = 10 ms, and code 0x00 is fifteen steps, 10240 ms. In sleep mode the low
// two bits of POWER_CTL set the period instead, whatever the rate code.
TEST_F(Devices, AccelerometerDataPeriods) {
  struct Case {
    std::uint8_t bw_rate, power_ctl;
    Picos period;
  };
  const Case cases[] = {
      {0x0F, 0x08, vb::ns(312500)}, {0x0E, 0x08, vb::ns(625000)}, {0x0A, 0x08, vb::ms(10)},
      {0x1A, 0x08, vb::ms(10)},     // low power: same rate
      {0x06, 0x08, vb::ms(160)},    {0x00, 0x08, vb::ms(10240)},
      {0x0A, 0x0C, vb::ms(125)},    // sleep, 8 Hz
      {0x0A, 0x0F, vb::ms(1000)},   // sleep, 1 Hz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "BW_RATE 0x" << std::hex << int(c.bw_rate));
    // Passing through standby restarts the sampling phase, so exactly three samples fall in three
    // periods. samples() keeps counting across the cases, hence the difference.
    accel.write_register(vb::Adxl345::POWER_CTL, 0);
    accel.write_register(vb::Adxl345::BW_RATE, c.bw_rate);
    accel.write_register(vb::Adxl345::POWER_CTL, c.power_ctl);
    EXPECT_EQ(accel.sample_period(), c.period);
    unsigned n = accel.samples();
    Picos t = now();
    run_to(t + 3 * c.period);
    EXPECT_EQ(accel.samples() - n, 3u);
  }
}

TEST_F(Devices, AccelerometerDataReadyAndOverrun) {
  accel.write_register(vb::Adxl345::INT_ENABLE, vb::Adxl345::DATA_READY);
  accel.write_register(vb::Adxl345::POWER_CTL, vb::Adxl345::MEASURE);
  EXPECT_FALSE(accel_int1.level());
  run_to(now() + accel.sample_period());
  // The source register shows the watermark flag although only data-ready is enabled: the enable
  // register decides what reaches the pin, not what is flagged.
  EXPECT_EQ(accel.peek(vb::Adxl345::INT_SOURCE), vb::Adxl345::DATA_READY | vb::Adxl345::WATERMARK);
  EXPECT_TRUE(accel_int1.level());
  run_to(now() + accel.sample_period());
  EXPECT_EQ(accel.peek(vb::Adxl345::INT_SOURCE) & vb::Adxl345::OVERRUN, vb::Adxl345::OVERRUN);
  get(0x1D, {0x32}, 6);
  // Reading the six data bytes clears data-ready, watermark and overrun together, and with them
  // the pin.
  EXPECT_EQ(accel.peek(vb::Adxl345::INT_SOURCE), 0x00);
  EXPECT_FALSE(accel_int1.level());
  accel.write_register(vb::Adxl345::DATA_FORMAT, vb::Adxl345::INT_INVERT);
  EXPECT_TRUE(accel_int1.level());  // active low now, and idle
}

TEST_F(Devices, AccelerometerBurstReadOfTheSixDataBytes) {
  // Data bytes 10 FF 00 01 FE FF: readings -240, 256, -2.
  measure(accel, rig, 0x0B, -240 / 256.0, 1.0, -2 / 256.0);
  rig.i2c.clear_log();
  // Low byte first, -240 is 10 FF, 256 is 00 01 and -2 is FE FF. The device sends them in one
  // transaction by stepping its register address after each byte.
  EXPECT_EQ(get(0x1D, {0x32}, 6), (Bytes{0x10, 0xFF, 0x00, 0x01, 0xFE, 0xFF}));
  EXPECT_EQ(bus(), "S 3A+ 32+ Sr 3B+ 10+ FF+ 00+ 01+ FE+ FF- P");
}

TEST_F(Devices, AccelerometerHoldsASampleThatFallsInABurstRead) {
  accel.write_register(vb::Adxl345::DATA_FORMAT, 0x0B);
  accel.write_register(vb::Adxl345::BW_RATE, 0x0F);
  accel.set_acceleration(1, 1, 1);
  accel.write_register(vb::Adxl345::POWER_CTL, vb::Adxl345::MEASURE);
  Picos sample = rig.sched.next_time();
  run_to(sample);
  accel.set_acceleration(-1, -1, -1);
  // The next sample comes 312.5 us later; the first data byte arrives about 101 us
  // into the transaction and the last 221 us: start 150 us before the sample.
  run_to(sample + vb::ns(312500) - vb::us(150));
  // The sample due 150 us into the transfer falls between the first and last data byte, yet all
  // six bytes belong to the old +1 g reading of 0x0100. Otherwise an axis could combine bytes from
  // two samples.
  EXPECT_EQ(get(0x1D, {0x32}, 6), (Bytes{0x00, 0x01, 0x00, 0x01, 0x00, 0x01}));
  EXPECT_EQ(accel.output(), (std::array<std::int16_t, 3>{-256, -256, -256}));  // stored at the STOP
}

// ============================== LM75B ===========================================

TEST(Lm75bEncoding, ElevenBitTwosComplementInEighthDegrees) {
  struct Case {
    double celsius;
    std::uint16_t reg;
  };
  const Case cases[] = {
      {25.0, 0x1900},  {0.125, 0x0020},  {0.0, 0x0000},   {-0.125, 0xFFE0}, {-0.5, 0xFF80},
      {-25.0, 0xE700}, {-55.0, 0xC900},  {125.0, 0x7D00}, {127.875, 0x7FE0}, {200.0, 0x7FE0},
      {-200.0, 0x8000}, {21.06, 0x1500},  {21.07, 0x1520},
  };
  for (const Case& c : cases) EXPECT_EQ(vb::Lm75b::encode(c.celsius), c.reg) << c.celsius << " degC";
}

TEST_F(Devices, TemperatureSensorConfigAndReads) {
  temp.set_temperature(-25.0);
  // The register takes a new temperature only at a conversion, so a full period must pass before
  // the read.
  run_to(now() + vb::Lm75b::kConversionPeriod);
  // Power-on pointer is Temp: a bare read gets it, repeated MSB, LSB.
  EXPECT_EQ(get(0x48, {}, 4), (Bytes{0xE7, 0x00, 0xE7, 0x00}));
  rig.i2c.clear_log();
  put(0x48, {0x01, 0x00});  // lm75b_config(LM75B_CFG_NORMAL)
  EXPECT_EQ(bus(), "S 90+ 01+ 00+ P");
  EXPECT_EQ(get(0x48, {}, 2), (Bytes{0x00, 0x00}));  // the pointer stays on Conf
  put(0x48, {0x03, 0x50, 0xFF});                      // Tos: the low 7 bits do not exist
  EXPECT_EQ(get(0x48, {0x03}, 2), (Bytes{0x50, 0x80}));
  EXPECT_EQ(get(0x48, {0x02}, 2), (Bytes{0x4B, 0x00}));  // Thyst reset value, 75 degC
  put(0x48, {0x00, 0x12, 0x34});                         // Temp is read-only
  // The two bytes sent to Temp were acknowledged but dropped; the register still holds the last
  // conversion, -25 degrees.
  EXPECT_EQ(temp.temp_register(), 0xE700);
}

TEST_F(Devices, TemperatureSensorShutdownFreezesTheReading) {
  temp.set_temperature(30.0);
  run_to(now() + vb::Lm75b::kConversionPeriod);
  put(0x48, {0x01, 0x01});
  temp.set_temperature(40.0);
  run_to(now() + vb::sec(1));
  EXPECT_EQ(get(0x48, {0x00}, 2), (Bytes{0x1E, 0x00}));  // still 30 degC
  put(0x48, {0x01, 0x00});
  // put() waits 5 us after its transfer, and that is taken off again. The new conversion is timed
  // from the wake-up, and the 100 us margin below allows for the bus time around it.
  Picos woke = now() - vb::us(5);
  run_to(woke + vb::Lm75b::kConversionPeriod - vb::us(100));
  EXPECT_EQ(temp.temp_register(), 0x1E00);
  run_to(woke + vb::Lm75b::kConversionPeriod);
  EXPECT_EQ(temp.temp_register(), 0x2800);
}

TEST_F(Devices, TemperatureSensorOsOutput) {
  // Comparator mode, fault queue 2: two conversions over Tos to switch on, two
  // under Thyst to switch off.
  temp.set_temperature(20.0);
  put(0x48, {0x01, 0x08});
  // 81 degrees is over Tos, but the output is active low and needs two such conversions in a row,
  // so it is still high after the first.
  temp.set_temperature(81.0);
  run_to(now() + vb::Lm75b::kConversionPeriod);
  EXPECT_TRUE(os_pin.net.level());
  run_to(now() + vb::Lm75b::kConversionPeriod);
  EXPECT_FALSE(os_pin.net.level());
  temp.set_temperature(76.0);  // between the limits: stays
  run_to(now() + 3 * vb::Lm75b::kConversionPeriod);
  EXPECT_FALSE(os_pin.net.level());
  // 74.5 is just under the Thyst reset value of 75, and again it takes two conversions before the
  // output lets go.
  temp.set_temperature(74.5);
  run_to(now() + 2 * vb::Lm75b::kConversionPeriod);
  EXPECT_TRUE(os_pin.net.level());

  // Interrupt mode: set on the crossing, cleared by any read.
  put(0x48, {0x01, 0x02});
  // The configuration just written also returned the fault queue to its shortest, so a single
  // conversion over the limit is enough here.
  temp.set_temperature(90.0);
  run_to(now() + vb::Lm75b::kConversionPeriod);
  EXPECT_FALSE(os_pin.net.level());
  get(0x48, {0x00}, 2);
  EXPECT_TRUE(os_pin.net.level());
  run_to(now() + 3 * vb::Lm75b::kConversionPeriod);
  EXPECT_TRUE(os_pin.net.level());  // waits for the fall under Thyst now
  // In interrupt mode the output goes low on each crossing, so falling under Thyst asserts it just
  // as rising over Tos did.
  temp.set_temperature(60.0);
  run_to(now() + vb::Lm75b::kConversionPeriod);
  EXPECT_FALSE(os_pin.net.level());
}

// ============================== data-sheet limits =================================

// Each part answers only once its power-up time has passed since its supply came
// up (and not at all unpowered); a command sooner is not acknowledged, the part
// does nothing with it, and the breach is in the rule log under its address.
TEST_F(Devices, EachPartAnswersOnlyAfterItsPowerUpTime) {
  struct Case {
    const char* what;
    vb::I2cDevice& dev;
    // A callable per case, because each device class has its own set_powered() while the loop sees
    // only the common I2cDevice interface.
    std::function<void(bool)> supply;
    Picos power_up;
    const char* label;
  };
  const Case cases[] = {
      {"PCF8885", keys, [&](bool on) { keys.set_powered(on); }, vb::us(10), "I2C 0x20"},
      {"PCF8523 (usable at once)", rtc, [&](bool on) { rtc.set_powered(on); }, 0, "I2C 0x68"},
      {"ADXL345", accel, [&](bool on) { accel.set_powered(on); }, vb::ms(1) + vb::us(100), "I2C 0x1d"},
      {"LM75B", temp, [&](bool on) { temp.set_powered(on); }, vb::us(10), "I2C 0x48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vb::RuleLog rules;
    // All four devices share the case's log, so a breach reported by the wrong one would show up
    // in the label check at the end.
    keys.set_rule_log(&rules);
    rtc.set_rule_log(&rules);
    accel.set_rule_log(&rules);
    temp.set_rule_log(&rules);
    // The power-up time counts from the moment the supply returns, so the part is first switched
    // off. A start while it is unpowered is refused and logged as the first breach.
    c.supply(false);
    EXPECT_FALSE(c.dev.start(false)) << "unpowered";
    EXPECT_EQ(rules.count("power-up"), 1u);
    run_to(now() + vb::ms(1));
    c.supply(true);
    // A part with no power-up time has no early moment to test, so it skips this step and ends
    // with one breach instead of two.
    if (c.power_up > 0) {
      run_to(now() + c.power_up - 1);
      EXPECT_FALSE(c.dev.start(false)) << "one picosecond early";
      EXPECT_EQ(rules.count("power-up"), 2u);
      run_to(now() + 1);
    }
    EXPECT_TRUE(c.dev.start(false)) << "at its power-up time";
    c.dev.stop();
    EXPECT_EQ(rules.count("power-up"), c.power_up > 0 ? 2u : 1u);
    for (const auto& v : rules.kept()) EXPECT_EQ(v.device, c.label) << v.text;
  }
}

TEST_F(Devices, AccelerometerConfiguredWithinItsTurnOnTimeKeepsItsResetValues) {
  vb::RuleLog rules;
  accel.set_rule_log(&rules);
  accel.set_powered(false);
  run_to(now() + vb::ms(1));
  accel.set_powered(true);
  // The bring-up's first write, a few hundred microseconds after the switch.
  EXPECT_EQ(rig.transfer(0x1D, {vb::Adxl345::BW_RATE, 0x0E}, 0).state, I2cRig::kNackAddress);
  // The refused write left no trace: the rate register still holds its reset value, and the same
  // write takes effect once the turn-on time is over.
  EXPECT_EQ(accel.peek(vb::Adxl345::BW_RATE), 0x0A);
  EXPECT_EQ(rules.count("power-up"), 1u);
  run_to(now() + vb::Adxl345::kPowerUpTime);
  put(0x1D, {vb::Adxl345::BW_RATE, 0x0E});
  EXPECT_EQ(accel.peek(vb::Adxl345::BW_RATE), 0x0E);
  EXPECT_EQ(rules.count("power-up"), 1u);
}

TEST_F(Devices, TemperatureReadBeforeTheFirstConversionIsReported) {
  vb::RuleLog rules;
  temp.set_rule_log(&rules);
  temp.set_powered(false);
  temp.set_powered(true);
  const Picos on = now();
  // One millisecond is past the time the part needs to answer, so the read is acknowledged, but
  // before its first conversion, so the reading is not yet a measurement and is logged.
  run_to(on + vb::ms(1));
  get(0x48, {0x00}, 2);
  EXPECT_EQ(rules.count("power-up"), 1u);
  get(0x48, {0x00}, 2);
  EXPECT_EQ(rules.count("power-up"), 1u) << "once until the first conversion";
  run_to(on + vb::Lm75b::kConversionPeriod);
  get(0x48, {0x00}, 2);
  get(0x48, {0x01}, 1);  // Conf may be read at any time
  EXPECT_EQ(rules.count("power-up"), 1u);
}

// From reset INT1/CLKOUT carries 32.768 kHz (COF = 000) until COF = 111. The edges
// are events only while someone watches; the level follows time all the same.
TEST_F(Devices, ClockOutputFromResetUntilCofIsSetTo111) {
  // Advances the clock by d and counts the falling edges recorded in that span. Each call starts
  // where the last one ended.
  auto falls_over = [&](Picos d) {
    const Picos from = now();
    run_to(from + d);
    std::size_t n = 0;
    for (const Edge& e : edges_after(rtc_int.net, from)) n += !e.level;
    return n;
  };
  EXPECT_EQ(rtc.clkout_hz(), 32768u);
  EXPECT_FALSE(rtc.clkout_edges_scheduled()) << "nobody watches the pin yet";
  EXPECT_EQ(falls_over(vb::ms(1)), 0u);
  // Unwatched, the level still follows the wave: half periods of 15.26 us.
  std::set<bool> levels;
  // Steps of 15.26 us are almost exactly half a period, so successive samples alternate between
  // high and low, and eight of them are certain to see both.
  for (int i = 0; i < 8; ++i) {
    run_to(now() + vb::us(15) + vb::ns(260));
    levels.insert(rtc.clkout_level());
  }
  EXPECT_EQ(levels.size(), 2u);

  rtc.set_clkout_edges(true);
  struct Case {
    std::uint8_t cof;
    std::size_t falls_per_second;
  };
  // The frequencies of the COF table, counted over a second (1 Hz over two).
  for (const Case c : {Case{0, 32768}, Case{1, 16384}, Case{2, 8192}, Case{3, 4096}, Case{4, 1024}, Case{5, 32}}) {
    SCOPED_TRACE(static_cast<int>(c.cof));
    // The frequency code sits in bits 3 to 5, and the other bits are written 0.
    put(0x68, {vb::Pcf8523::kTmrClkoutCtrl, static_cast<std::uint8_t>(c.cof << 3)});
    const std::size_t n = falls_over(vb::sec(1));
    // The one-second window is not aligned with the wave, so the count may be one off either way.
    // The lower bound adds 1 to n rather than subtracting from the expected count, which keeps the
    // unsigned arithmetic from wrapping.
    EXPECT_GE(n + 1, c.falls_per_second);
    EXPECT_LE(n, c.falls_per_second + 1);
  }
  put(0x68, {vb::Pcf8523::kTmrClkoutCtrl, 6 << 3});
  EXPECT_EQ(falls_over(vb::sec(4)), 4u) << "1 Hz";

  // STOP holds the divided-down clocks (4096 Hz and below) released; 32 kHz runs on.
  put(0x68, {vb::Pcf8523::kControl1, vb::Pcf8523::STOP});
  EXPECT_EQ(falls_over(vb::sec(2)), 0u);
  put(0x68, {vb::Pcf8523::kTmrClkoutCtrl, 0x00});
  // One millisecond of 32.768 kHz holds about 32 falls, so more than 30 shows the full rate while
  // STOP is still set.
  EXPECT_GT(falls_over(vb::ms(1)), 30u);
  put(0x68, {vb::Pcf8523::kControl1, 0x00});

  // COF = 111: the pin is INT1 again, released and quiet.
  put(0x68, {vb::Pcf8523::kTmrClkoutCtrl, vb::Pcf8523::COF_OFF});
  // No interrupt source is enabled at this point, so once the wave is off nothing moves the line.
  EXPECT_EQ(falls_over(vb::sec(2)), 0u);
  EXPECT_TRUE(rtc_int.net.level());
  EXPECT_FALSE(rtc.clkout_edges_scheduled());
  EXPECT_EQ(rtc.clkout_hz(), 0u);
}

}  // namespace
