// The board devices' drivers on the real image, as the devices and the pins see
// them: the bring-up on the bus in its order, each driver's initialisation, the
// register operations, failed reads, the sleep pin set-up, and the key and clock
// interrupt handlers with the P0.18 marker pulse around their work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware_test.hpp"
#include "ui_driver.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/lm75b.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/pcf8885.hpp"
#include "vboard/mcu/i2c.hpp"
#include "scratch_ram.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
using vb::Adxl345;
using vb::I2cLogEntry;
using vb::Pcf8523;
using vb::Picos;

constexpr std::uint32_t kScratch = scratch::kBase;  // the Drivers fixture's test RAM

constexpr std::uint32_t kSyscon = 0x40048000, kPintsel = kSyscon + 0x178, kStarterp0 = kSyscon + 0x204;
constexpr std::uint32_t kIocon = 0x40044000;
constexpr std::uint32_t kPint = 0x4004C000;
enum PintReg : std::uint32_t { ISEL = 0x00, IENR = 0x04, SIENR = 0x08, CIENR = 0x0C, IENF = 0x10, SIENF = 0x14,
                               CIENF = 0x18, RISE = 0x1C, FALL = 0x20, IST = 0x24 };
constexpr std::uint32_t kGpio = 0x50000000, kDir0 = kGpio + 0x2000, kDir1 = kGpio + 0x2004, kPin0 = kGpio + 0x2100,
                        kSet0 = kGpio + 0x2200, kSet1 = kGpio + 0x2204, kClr0 = kGpio + 0x2280, kClr1 = kGpio + 0x2284;
constexpr std::uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIspr = 0xE000E200, kIpr0 = 0xE000E400;

std::uint8_t priority_byte(vb::Board& b, int irq) {
  return static_cast<std::uint8_t>(b.mmio_read(kIpr0 + 4 * (irq / 4)) >> (8 * (irq % 4)));
}

// The high pulses of a net that begin at or after `from`, as (rise, fall).
std::vector<std::pair<Picos, Picos>> pulses(const vb::Net& n, Picos from = 0) {
  std::vector<std::pair<Picos, Picos>> out;
  for (const vb::Edge& e : n.history()) {
    if (e.time < from) continue;
    if (e.level) {
      out.push_back({e.time, vb::kNever});
    } else if (!out.empty() && out.back().second == vb::kNever) {
      out.back().second = e.time;
    }
  }
  return out;
}

// Entries of one kind in the I2C log from index `from`.
std::vector<I2cLogEntry> entries(const vb::Board& b, I2cLogEntry::Kind k) {
  std::vector<I2cLogEntry> out;
  for (const auto& e : const_cast<vb::Board&>(b).i2c().log())
    if (e.kind == k) out.push_back(e);
  return out;
}

// ---- the bring-up ---------------------------------------------------------------------------

TEST(BringUp, TheI2cDevicesAreSetUpInOrderOnceTheirPowerIsOn) {
  vb::Board board{DEMO_ELF};
  board.pin(1, 23).record_history();
  board.log_mmio(true);
  ASSERT_TRUE(board.run_to("lcd_init"));
  board.log_mmio(false);
  Strings tx = vb::i2c_transactions(board.i2c().log());
  const Strings want = {
      "S 90+ 01+ 00+ P",                                  // temperature sensor: normal mode
      "S 3A+ 2C+ 0E+ P", "S 3A+ 31+ 0B+ P", "S 3A+ 1E+ FD+ P", "S 3A+ 1F+ 03+ P", "S 3A+ 20+ FE+ P",
      "S 3A+ 2D+ 00+ P",                                  // accelerometer configured, left in standby
      "S D0+ 00+ 58+ P", "S D0+ 00+ 04+ P", "S D0+ 0F+ B8+ P",
      "S D0+ 01+ Sr D1+ 00- P", "S D0+ 01+ 00+ P",        // clock reset, 1 Hz pulse, flags cleared
      "S 40+ 00+ P", "S 40+ 03+ P", "S 40+ 06+ P", "S 40+ 35+ 14+ P",  // touch keys
  };
  EXPECT_EQ(tx, want);

  // The devices are powered before the first START.
  const auto& log = board.i2c().log();
  ASSERT_FALSE(log.empty());
  std::optional<Picos> power_on;
  for (const vb::Edge& e : board.pin(1, 23).history())
    if (!e.level) power_on = e.time;
  ASSERT_TRUE(power_on.has_value()) << "P1.23 never driven low";
  EXPECT_LT(*power_on, log.front().time);

  // Each pin interrupt is armed after its device is set up: the clock's between the
  // pulse set-up and the flag read, the keys' after their last write.
  std::vector<Picos> arm1, arm2;
  for (const auto& e : board.mmio_log())
    if (e.write && e.address == kPint + SIENF) {
      if (e.value & 0x2) arm1.push_back(e.time);
      if (e.value & 0x4) arm2.push_back(e.time);
    }
  ASSERT_EQ(arm1.size(), 1u);
  ASSERT_EQ(arm2.size(), 1u);
  auto stops = entries(board, I2cLogEntry::Kind::Stop);
  auto starts = entries(board, I2cLogEntry::Kind::Start);
  ASSERT_EQ(stops.size(), want.size());
  EXPECT_GT(arm1[0], stops[9].time) << "after 0F B8";
  EXPECT_LT(arm1[0], starts[10].time) << "before the Control_2 read";
  EXPECT_GT(arm2[0], stops[15].time) << "after the keys' clock register write";

  // What the devices hold now.
  EXPECT_EQ(board.temperature_sensor().conf(), 0x00);
  const std::pair<Adxl345::Reg, std::uint8_t> accel[] = {
      {Adxl345::BW_RATE, 0x0E}, {Adxl345::DATA_FORMAT, 0x0B}, {Adxl345::OFSX, 0xFD},
      {Adxl345::OFSY, 0x03},    {Adxl345::OFSZ, 0xFE},        {Adxl345::POWER_CTL, 0x00}};
  for (auto [reg, v] : accel) EXPECT_EQ(board.accelerometer().peek(reg), v) << "ADXL345 register " << int(reg);
  EXPECT_EQ(board.rtc().software_resets(), 1u);
  EXPECT_EQ(board.rtc().peek(Pcf8523::kControl1), 0x04);
  EXPECT_EQ(board.rtc().peek(Pcf8523::kTmrClkoutCtrl), 0xB8);
  EXPECT_EQ(board.rtc().peek(Pcf8523::kControl2) & ~Pcf8523::SF, 0x00);
  EXPECT_EQ(board.keys().writes(), (std::vector<Bytes>{{0x00}, {0x03}, {0x06}, {0x35, 0x14}}));
  EXPECT_EQ(board.keys().config(0x35), std::optional<std::uint8_t>(0x14));

  // Nothing more goes on the bus up to the menu.
  board.i2c().clear_log();
  ASSERT_TRUE(board.run_to("activateMenu", vb::sec(20)));
  EXPECT_TRUE(board.i2c().log().empty()) << board.i2c().format_log();
}

// The drivers called again on a running board, from the splash screen, where the
// thread uses no I2C of its own.
class Drivers : public fw::FirmwareTest {
 protected:
  Drivers() : FirmwareTest(scratch::map()) {}
  void SetUp() override { ASSERT_TRUE(board.run_to("lcd_StartupMessage")); }
  // Calls a driver function with the bus log cleared; the STOP of its last
  // transaction completes after it returns.
  std::uint32_t call(const char* fn, std::initializer_list<std::uint32_t> args = {}) {
    board.i2c().clear_log();
    std::uint32_t r = board.call(fn, args);
    board.run_for(vb::us(20));
    return r;
  }
  Strings bus() const { return vb::i2c_transactions(const_cast<vb::Board&>(board).i2c().log()); }
  std::uint32_t pint(PintReg r) { return board.mmio_read(kPint + r); }
  bool dir(int port, int bit) { return (board.mmio_read(port ? kDir1 : kDir0) >> bit) & 1u; }

};

TEST_F(Drivers, KeyInitWritesItsFourCommandsThenArmsChannel2OnP0_12) {
  // Undo what the bring-up set, so that the call has to do it again.
  board.mmio_write(kPint + CIENF, 0x4);
  board.mmio_write(kIcer, 0x4);
  board.mmio_write(kStarterp0, board.mmio_read(kStarterp0) & ~0x4u);
  board.mmio_write(kPintsel + 4 * 2, 0);
  board.call("GPIOSetBitValue", {1, 15, 1});
  board.call("GPIOSetDir", {0, 12, 1});
  board.keys().clear_history();
  board.log_mmio(true);
  call("pcf8885_init");
  board.log_mmio(false);

  EXPECT_EQ(bus(), (Strings{"S 40+ 00+ P", "S 40+ 03+ P", "S 40+ 06+ P", "S 40+ 35+ 14+ P"}));
  EXPECT_EQ(board.keys().commands(), (Bytes{0x00, 0x03, 0x06}));
  EXPECT_EQ(board.mmio_read(kPintsel + 4 * 2), 12u);
  EXPECT_FALSE(pint(ISEL) & 0x4) << "edge-sensitive";
  EXPECT_TRUE(pint(IENF) & 0x4) << "falling edge";
  EXPECT_TRUE(board.mmio_read(kIser) & 0x4);
  EXPECT_EQ(priority_byte(board, 2), 0x40);
  EXPECT_TRUE(board.mmio_read(kStarterp0) & 0x4) << "wakes from deep-sleep and power-down";
  EXPECT_FALSE(dir(0, 12)) << "P0.12 an input";
  EXPECT_TRUE(dir(1, 15));
  EXPECT_FALSE(board.pin(1, 15).level()) << "controller awake";
  EXPECT_FALSE(board.keys().asleep());
  // Armed only after the last write has ended.
  Picos last_stop = entries(board, I2cLogEntry::Kind::Stop).back().time;
  std::vector<Picos> armed;
  for (const auto& e : board.mmio_log())
    if (e.write && e.address == kPint + SIENF) armed.push_back(e.time);
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_GT(armed[0], last_stop);
}

TEST_F(Drivers, ClockInitPutsItsFiveTransactionsOnTheBusAndTheClockPulsesOnceASecond) {
  board.write8(board.address_of("rtcFlag"), 1);
  board.mmio_write(kIocon + 4 * 11, 0x81);  // GPIO, no pull (0x00 would make it analogue and read 0)
  board.mmio_write(kPint + CIENF, 0x2);
  board.mmio_write(kIcer, 0x2);
  board.mmio_write(kStarterp0, board.mmio_read(kStarterp0) & ~0x2u);
  board.mmio_write(kPintsel + 4 * 1, 0);
  unsigned resets = board.rtc().software_resets();
  call("pcf8523_init");

  EXPECT_EQ(bus(), (Strings{"S D0+ 00+ 58+ P", "S D0+ 00+ 04+ P", "S D0+ 0F+ B8+ P", "S D0+ 01+ Sr D1+ 00- P",
                            "S D0+ 01+ 00+ P"}));
  EXPECT_EQ(board.rtc().software_resets(), resets + 1);
  EXPECT_EQ(board.read8("rtcFlag"), 0);
  EXPECT_EQ(board.mmio_read(kIocon + 4 * 11) & 0xFF, 0x91u) << "PIO0_11, pull-up, digital";
  EXPECT_FALSE(dir(0, 11));
  EXPECT_EQ(board.mmio_read(kPintsel + 4 * 1), 11u);
  EXPECT_FALSE(pint(ISEL) & 0x2);
  EXPECT_TRUE(pint(IENF) & 0x2);
  EXPECT_TRUE(board.mmio_read(kIser) & 0x2);
  EXPECT_EQ(priority_byte(board, 1), 0x40);
  EXPECT_TRUE(board.mmio_read(kStarterp0) & 0x2);

  // The clock now pulls P0.11 low for 1/64 s once a second, and each pulse runs the
  // handler.
  vb::Net& line = board.pin(0, 11);
  line.record_history();
  Picos t0 = board.now();
  ASSERT_TRUE(board.run_for(vb::sec(3) + vb::ms(100)));
  std::vector<Picos> falls, lows;
  Picos fell = 0;
  for (const vb::Edge& e : line.history()) {
    if (!e.level) falls.push_back(fell = e.time);
    else if (fell) lows.push_back(e.time - fell);
  }
  ASSERT_EQ(falls.size(), 3u);
  // Device events that fall while the core runs take effect at the end of the
  // instruction under way: edges are stamped up to a few cycles late.
  constexpr Picos kSlack = vb::us(1);
  for (std::size_t i = 1; i < falls.size(); ++i) EXPECT_NEAR(double(falls[i] - falls[i - 1]), double(vb::sec(1)), kSlack);
  for (Picos low : lows) EXPECT_NEAR(double(low), double(Pcf8523::kPulseWidth), kSlack);
  EXPECT_GT(falls[0], t0);
  EXPECT_EQ(board.read8("rtcFlag"), 1);
}

TEST_F(Drivers, AccelerometerInitWritesFiveRegistersAndLeavesThePowerModeAlone) {
  call("adxl345_setPowerControl", {0x08});
  board.call("GPIOSetDir", {0, 13, 1});
  board.call("GPIOSetDir", {0, 14, 1});
  call("adxl345_init");
  EXPECT_EQ(bus(), (Strings{"S 3A+ 2C+ 0E+ P", "S 3A+ 31+ 0B+ P", "S 3A+ 1E+ FD+ P", "S 3A+ 1F+ 03+ P",
                            "S 3A+ 20+ FE+ P"}));
  EXPECT_TRUE(board.accelerometer().measuring());
  EXPECT_FALSE(dir(0, 13));
  EXPECT_FALSE(dir(0, 14));
}

TEST_F(Drivers, AccelerometerOperationsOnTheBus) {
  struct Case {
    const char* what;
    std::uint8_t bw_rate;  // BW_RATE before
    const char* fn;
    std::vector<std::uint32_t> args;
    Strings bus;
    std::optional<std::uint32_t> result;
  };
  const Case cases[] = {
      {"rate keeps the low-power bit", 0x1A, "adxl345_setDataRate", {0x0F}, {"S 3A+ 2C+ Sr 3B+ 1A- P", "S 3A+ 2C+ 1F+ P"}, 1},
      {"rate without low power", 0x0A, "adxl345_setDataRate", {0x0F}, {"S 3A+ 2C+ Sr 3B+ 0A- P", "S 3A+ 2C+ 0F+ P"}, 1},
      {"power control", 0x0A, "adxl345_setPowerControl", {0x08}, {"S 3A+ 2D+ 08+ P"}, 1},
      {"data format", 0x0A, "adxl345_setDataFormatControl", {0x2B}, {"S 3A+ 31+ 2B+ P"}, 1},
      {"interrupt source", 0x0A, "adxl345_getInterruptSource", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.accelerometer().write_register(Adxl345::BW_RATE, c.bw_rate);
    std::uint8_t source = board.accelerometer().peek(Adxl345::INT_SOURCE);
    std::uint32_t r = 0;
    switch (c.args.size()) {
      case 0: r = call(c.fn); break;
      default: r = call(c.fn, {c.args[0]}); break;
    }
    if (c.result) {
      EXPECT_EQ(bus(), c.bus);
      EXPECT_EQ(r, *c.result);
    } else {
      char want[32];
      std::snprintf(want, sizeof want, "S 3A+ 30+ Sr 3B+ %02X- P", source);
      EXPECT_EQ(bus(), Strings{want});
      EXPECT_EQ(r & 0xFF, source);
    }
  }
  EXPECT_EQ(board.accelerometer().peek(Adxl345::DATA_FORMAT), 0x2B);
}

// Counts -240, 256 and -2 come out of the data registers as 10 FF, 00 01, FE FF and
// are put together low byte first.
TEST_F(Drivers, AccelerometerOutputIsAssembledLowByteFirst) {
  for (auto reg : {Adxl345::OFSX, Adxl345::OFSY, Adxl345::OFSZ}) board.accelerometer().write_register(reg, 0);
  board.accelerometer().set_acceleration(-240 / 256.0, 256 / 256.0, -2 / 256.0);
  call("adxl345_setDataFormatControl", {0x0B});
  call("adxl345_setPowerControl", {0x08});
  board.run_for(vb::ms(5));
  board.write_bytes(kScratch, Bytes(8, 0xEE));
  call("adxl345_getOutput", {kScratch});
  EXPECT_EQ(bus(), Strings{"S 3A+ 32+ Sr 3B+ 10+ FF+ 00+ 01+ FE+ FF- P"});
  EXPECT_EQ(board.read16(kScratch), 0xFF10);
  EXPECT_EQ(board.read16(kScratch + 2), 0x0100);
  EXPECT_EQ(board.read16(kScratch + 4), 0xFFFE);
  EXPECT_EQ(board.read16(kScratch + 6), 0xEEEE) << "three readings, no more";
}

// A read that fails yields zeros (not whatever the stack held), and a failed time
// read leaves the caller's record alone.
TEST_F(Drivers, FailedReadsYieldZerosAndLeaveRecordsAlone) {
  board.i2c().set_nack_from(Adxl345::kAddress, 0);
  board.i2c().set_nack_from(Pcf8523::kAddress, 0);
  board.write_bytes(kScratch, Bytes(8, 0xEE));
  call("adxl345_getOutput", {kScratch});
  EXPECT_EQ(board.read_bytes(kScratch, 8), (Bytes{0, 0, 0, 0, 0, 0, 0xEE, 0xEE}));
  EXPECT_EQ(bus(), Strings{"S 3A- P"});
  EXPECT_EQ(call("SingleByteRead", {0x2C}) & 0xFF, 0u);
  EXPECT_EQ(call("adxl345_getInterruptSource") & 0xFF, 0u);
  EXPECT_EQ(call("pcf8523_readCTRL2") & 0xFF, 0u);
  EXPECT_EQ(bus(), Strings{"S D0- P"});
  board.write_bytes(kScratch, Bytes(7, 0x5C));
  EXPECT_EQ(call("pcf8523_readTime", {kScratch}) & 0xFF, 50u);
  EXPECT_EQ(board.read_bytes(kScratch, 7), Bytes(7, 0x5C));
  EXPECT_EQ(call("pcf8523_writeCTRL2", {0}) & 0xFF, 50u);
}

TEST_F(Drivers, ClockRecordGoesOverTheBusUnchangedInRegisterOrder) {
  // The seconds byte carries the oscillator-stop flag: it is written as given.
  const Bytes record = {0xB5, 0x07, 0x12, 0x19, 0x06, 0x07, 0x31};
  board.write_bytes(kScratch, record);
  EXPECT_EQ(call("pcf8523_setTime", {kScratch}) & 0xFF, 1u);
  EXPECT_EQ(bus(), Strings{"S D0+ 03+ B5+ 07+ 12+ 19+ 06+ 07+ 31+ P"});
  Pcf8523::DateTime t = board.rtc().time();
  EXPECT_EQ(t, (Pcf8523::DateTime{2031, 7, 19, 12, 7, 35, 6}));
  EXPECT_TRUE(board.rtc().oscillator_stop_flag());

  board.rtc().set_time(2029, 12, 31, 23, 59, 58);
  board.rtc().set_oscillator_stop_flag(false);
  std::uint8_t wd = board.rtc().peek(Pcf8523::kWeekdays);
  board.write_bytes(kScratch, Bytes(8, 0xEE));
  EXPECT_EQ(call("pcf8523_readTime", {kScratch}) & 0xFF, 1u);
  char want[64];
  std::snprintf(want, sizeof want, "S D0+ 03+ Sr D1+ 58+ 59+ 23+ 31+ %02X+ 12+ 29- P", wd);
  EXPECT_EQ(bus(), Strings{want});
  EXPECT_EQ(board.read_bytes(kScratch, 8), (Bytes{0x58, 0x59, 0x23, 0x31, wd, 0x12, 0x29, 0xEE}));

  EXPECT_EQ(call("pcf8523_writeCTRL2", {0x00}) & 0xFF, 1u);
  EXPECT_EQ(bus(), Strings{"S D0+ 01+ 00+ P"});
}

TEST_F(Drivers, TemperatureSensorConfigurationIsOneTwoByteWrite) {
  struct Case {
    std::uint32_t config;
    bool present;
    Strings bus;
    std::uint32_t rc;
    bool shut_down;
  };
  const Case cases[] = {
      {0x01, true, {"S 90+ 01+ 01+ P"}, 1, true},
      {0x00, true, {"S 90+ 01+ 00+ P"}, 1, false},
      {0x01, false, {"S 90- P"}, 50, false},  // absent: the sensor stays as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "config " << c.config << (c.present ? "" : ", sensor absent"));
    board.i2c().clear_faults();
    if (!c.present) board.i2c().set_nack_from(vb::Lm75b::kAddress, 0);
    EXPECT_EQ(call("lm75b_config", {c.config}) & 0xFF, c.rc);
    EXPECT_EQ(bus(), c.bus);
    EXPECT_EQ(board.temperature_sensor().shut_down(), c.shut_down);
  }
}

// ---- the sleep pin set-up ---------------------------------------------------------------

// Every IOCON register in ascending order, then the directions and levels.
TEST_F(Drivers, SleepSetUpParksEveryPin) {
  // The test's own set-up closes the flash's switch with its chip select not yet
  // raised, before each call.
  breaks_rule("cs-low-at-power-up");
  std::vector<std::uint32_t> iocon(56);
  for (int p = 0; p < 24; ++p) iocon[p] = 0x00;
  const std::pair<int, std::uint32_t> port0[] = {{4, 0x01}, {5, 0x01}, {10, 0x10}, {11, 0x91}, {12, 0x81}, {13, 0x81},
                                                 {14, 0x81}, {15, 0x90}, {16, 0x80}, {22, 0x80}, {23, 0x80}};
  for (auto [p, v] : port0) iocon[p] = v;
  for (int p = 0; p < 32; ++p) iocon[24 + p] = p <= 12 ? 0x80 : 0x00;

  struct Case {
    std::uint32_t spi0, clkout;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << "prepareIoForSleep(" << c.spi0 << ", " << c.clkout << ")");
    std::vector<std::uint32_t> want = iocon;
    want[1] = c.clkout ? 0x01 : 0x00;
    want[9] = want[24 + 29] = c.spi0 ? 0x01 : 0x00;
    // Something to undo on every pin first: the LED on, the flash powered, the
    // power signals up.
    board.call("GPIOSetBitValue", {0, 7, 1});
    board.call("GPIOSetBitValue", {1, 16, 0});
    board.call("GPIOSetBitValue", {0, 21, 1});
    board.log_mmio(true);
    board.clear_mmio_log();
    board.call("prepareIoForSleep", {c.spi0, c.clkout});
    board.log_mmio(false);

    std::vector<vb::MmioEvent> stores;
    for (const auto& e : board.mmio_log())
      if (e.write && ((e.address >= kIocon && e.address < kIocon + 0x100) || (e.address >= kDir0 && e.address < kClr1 + 4)))
        stores.push_back(e);
    ASSERT_EQ(stores.size(), 56u + 6u);
    for (std::size_t i = 0; i < 56; ++i) {
      EXPECT_EQ(stores[i].address, kIocon + 4 * i) << "store " << i;
      EXPECT_EQ(stores[i].value, want[i]) << (i < 24 ? "P0." : "P1.") << (i < 24 ? i : i - 24);
      EXPECT_EQ(board.mmio_read(kIocon + 4 * static_cast<std::uint32_t>(i)) & 0xFF, want[i]) << "read back, pin " << i;
    }
    // Port 1's high levels before its directions: the flash switch (P1.16) never
    // closes on the way, whatever the output register held.
    const std::pair<std::uint32_t, std::uint32_t> gpio[] = {{kDir0, 0xFFFE87FF}, {kSet1, 0x0001A000},
                                                            {kDir1, 0xFFFFFFFF}, {kClr0, 0xFFFFFEBF},
                                                            {kClr1, 0xFFFE5FFF}, {kSet0, 0x00000140}};
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(stores[56 + i].address, gpio[i].first) << "store " << 56 + i;
      EXPECT_EQ(stores[56 + i].value, gpio[i].second) << "store " << 56 + i;
    }

    // The board as it is left: display powered, on and deselected, flash and trimmer
    // divider off, touch controller asleep, I2C devices powered, LED and power
    // signals low.
    struct Level {
      int port, bit;
      bool high;
    };
    const Level levels[] = {{1, 14, false}, {0, 8, true},   {0, 2, false},  {1, 16, true},  {1, 19, false},
                            {1, 13, true},  {1, 15, true},  {1, 23, false}, {0, 7, false},  {0, 6, true},
                            {0, 17, false}, {0, 18, false}, {0, 19, false}, {0, 20, false}, {0, 21, false}};
    for (const Level& l : levels) EXPECT_EQ(board.pin(l.port, l.bit).level(), l.high) << "P" << l.port << "." << l.bit;
    EXPECT_TRUE(board.keys().asleep());
    EXPECT_TRUE(board.lcd().powered());
    EXPECT_TRUE(board.lcd().display_on());
    // The inputs still follow their signals: the 'wakeup' key reads 0 while pressed.
    board.press_wakeup(true);
    EXPECT_FALSE(board.mmio_read(kPin0) & (1u << 16));
    board.press_wakeup(false);
    EXPECT_TRUE(board.mmio_read(kPin0) & (1u << 16));
    board.call("GPIOSetBitValue", {1, 15, 0});  // keys awake again for the next case
  }
}

// ---- the key interrupt ------------------------------------------------------------------

class KeyHandler : public Drivers {
 protected:
  void SetUp() override {
    Drivers::SetUp();
    board.i2c().clear_log();
    board.net("pwr_irq").record_history();
  }
  // The handler's marker pulses from `from` on, each with the I2C transactions whose
  // START fell inside it.
  void expect_pulse_spans_read(Picos from, std::uint8_t key) {
    auto p = pulses(board.net("pwr_irq"), from);
    ASSERT_EQ(p.size(), 1u);
    const auto& log = board.i2c().log();
    std::vector<I2cLogEntry> read;
    for (const auto& e : log)
      if (e.time >= from) read.push_back(e);
    ASSERT_GE(read.size(), 3u);
    ASSERT_EQ(read[0].kind, I2cLogEntry::Kind::Start);
    ASSERT_EQ(read[2].kind, I2cLogEntry::Kind::Data);
    EXPECT_EQ(read[2].byte, key);
    EXPECT_LT(p[0].first, read[0].time) << "P0.18 up before the START";
    EXPECT_GT(p[0].second, read[2].time) << "and down after the byte";
  }
};

TEST_F(KeyHandler, EachEdgePublishesOneReadingInsideTheMarkerPulse) {
  for (std::uint8_t keys : {std::uint8_t{0x04}, std::uint8_t{0x84}, std::uint8_t{0x00}, std::uint8_t{0x0C}}) {
    SCOPED_TRACE(testing::Message() << "keys 0x" << std::hex << int(keys));
    board.write8(board.address_of("flagCapSenseNew"), 0);
    board.i2c().clear_log();
    Picos t = board.now();
    board.keys().set_keys(keys);
    board.run_for(vb::ms(1));
    EXPECT_EQ(vb::i2c_transactions(board.i2c().log()), Strings{[&] {
                char s[16];
                std::snprintf(s, sizeof s, "S 41+ %02X- P", keys);
                return std::string(s);
              }()});
    EXPECT_EQ(board.read8("capSenseVal"), keys);
    EXPECT_EQ(board.read8("flagCapSenseNew"), 1) << "a release is published like any reading";
    expect_pulse_spans_read(t, keys);
    EXPECT_FALSE(board.keys().interrupt_asserted());
    EXPECT_EQ(board.mmio_read(kPint + IST) & 0x4, 0u);
    EXPECT_EQ(board.mmio_read(kPint + FALL) & 0x4, 0u);
  }
}

TEST_F(KeyHandler, OnlyTheLatestOfTwoReadingsSurvivesUntilTheConsumerLooks) {
  board.write8(board.address_of("flagCapSenseNew"), 0);
  board.keys().set_keys(0x04);
  board.run_for(vb::ms(1));
  board.keys().set_keys(0x08);
  board.run_for(vb::ms(1));
  EXPECT_EQ(vb::i2c_transactions(board.i2c().log()), (Strings{"S 41+ 04- P", "S 41+ 08- P"}));
  EXPECT_EQ(board.read8("capSenseVal"), 0x08);
  EXPECT_EQ(board.read8("flagCapSenseNew"), 1);
}

TEST_F(KeyHandler, WithoutAFallingEdgeTheHandlerReadsNothing) {
  board.write8(board.address_of("flagCapSenseNew"), 0);
  board.write8(board.address_of("capSenseVal"), 0x55);
  // The line pended with the channel's status clear: only the marker pulse.
  Picos t = board.now();
  board.mmio_write(kIspr, 0x4);
  board.run_for(vb::ms(1));
  EXPECT_EQ(pulses(board.net("pwr_irq"), t).size(), 1u);

  // Status set by a rising edge, the falling edge not latched: the status is
  // cleared and nothing read.
  board.mmio_write(kPint + CIENF, 0x4);
  board.mmio_write(kPint + SIENR, 0x4);
  board.keys().set_keys(0x80);  // the line falls; only RISE would raise the status
  board.run_for(vb::ms(1));
  board.mmio_write(kPint + FALL, 0x4);
  t = board.now();
  EXPECT_EQ(call("pcf8885_readSense") & 0xFF, 0x80u);  // the thread's read releases the line
  board.run_for(vb::ms(1));
  EXPECT_EQ(bus(), Strings{"S 41+ 80- P"}) << "the thread's read only";
  EXPECT_EQ(pulses(board.net("pwr_irq"), t).size(), 1u) << "the handler ran";
  EXPECT_EQ(board.mmio_read(kPint + IST) & 0x4, 0u);
  EXPECT_EQ(board.read8("flagCapSenseNew"), 0);
  EXPECT_EQ(board.read8("capSenseVal"), 0x55);
}

// The controller holds INT low until its key byte is read, and the pin interrupt
// latches only the falling edge: a handler that let INT stay low after it returned
// would never run again (every later touch unread, the menu repeating a stale key).
// Two ways to get there: a key change right after the read that releases INT, and a
// key read that fails.
constexpr unsigned kKeyReadsPerEdge = 3;  // the first read and the retries while INT stays low

// Passes everything to the controller and runs `after_read` once when the key byte
// has been read, that is the moment the read releases INT.
class KeyTap : public vb::I2cDevice {
 public:
  explicit KeyTap(vb::Pcf8885& keys) : keys_(keys) {}
  std::function<void()> after_read;
  bool start(bool read) override { return keys_.start(read); }
  bool write(std::uint8_t byte) override { return keys_.write(byte); }
  std::uint8_t read() override {
    std::uint8_t b = keys_.read();
    if (after_read) std::exchange(after_read, nullptr)();
    return b;
  }
  void stop() override { keys_.stop(); }
  const char* name() const override { return keys_.name(); }

 private:
  vb::Pcf8885& keys_;
};

class KeysStayAlive : public KeyHandler {
 protected:
  void TearDown() override {
    board.i2c().add_device(vb::Pcf8885::kAddress, board.keys());
    KeyHandler::TearDown();
  }
  // A later touch is read and leaves INT high: the keys are alive.
  void expect_alive(std::uint8_t keys) {
    board.i2c().clear_log();
    board.keys().set_keys(keys);
    board.run_for(vb::ms(2));
    EXPECT_EQ(board.read8("capSenseVal"), keys) << "a later touch was not read";
    EXPECT_FALSE(board.keys().interrupt_asserted());
  }
  // Key read attempts on the bus, failed ones included.
  std::size_t key_reads_on_bus() {
    std::size_t n = 0;
    for (const std::string& t : bus()) n += t.rfind("S 41", 0) == 0 || t.rfind("S AL(41)", 0) == 0;
    return n;
  }
};

// A key change at every 50 ns from the read that releases INT until the handler has
// returned. (A handler that clears the edge latch after the read loses every change
// between the two: 4.3 us with this image's code after the read.)
TEST_F(KeysStayAlive, AChangeAnywhereAfterTheReadThatReleasesIntIsReadAsWell) {
  KeyTap tap{board.keys()};
  board.i2c().add_device(vb::Pcf8885::kAddress, tap);
  constexpr std::uint8_t kFirst = vb::Pcf8885::kKeyUp, kSecond = vb::Pcf8885::kKeyUp | vb::Pcf8885::kKeyOk;
  Picos delay = 0;
  for (;; delay += vb::ns(50)) {
    SCOPED_TRACE(testing::Message() << "change " << static_cast<double>(delay) / 1e6 << " us after the read");
    ASSERT_LT(delay, vb::us(20)) << "the handler never returned after a change";
    board.keys().set_keys(0);
    board.run_for(vb::ms(2));
    board.write8(board.address_of("flagCapSenseNew"), 0);
    board.i2c().clear_log();
    board.net("pwr_irq").clear_history();
    Picos changed = vb::kNever;
    tap.after_read = [&, delay] {
      board.scheduler().after(delay, [&] {
        changed = board.now();
        board.keys().set_keys(kSecond);
      });
    };
    const Picos t = board.now();
    board.keys().set_keys(kFirst);
    board.run_for(vb::ms(2));

    auto p = pulses(board.net("pwr_irq"), t);
    ASSERT_FALSE(p.empty());
    ASSERT_NE(changed, vb::kNever);
    if (changed > p[0].second) break;  // past the handler: an ordinary second touch
    ASSERT_EQ(board.read8("capSenseVal"), kSecond) << "the change was lost";
    ASSERT_FALSE(board.keys().interrupt_asserted()) << "INT left low: no falling edge will come again";
    EXPECT_EQ(board.read8("flagCapSenseNew"), 1);
    EXPECT_EQ(key_reads_on_bus(), 2u) << "one read per falling edge";
    EXPECT_EQ(pint(IST) & 0x4, 0u);
    expect_alive(vb::Pcf8885::kKeyDown);
    if (HasFailure()) break;
  }
  EXPECT_GT(delay, vb::us(1)) << "the sweep covered the handler's tail";
}

// A key read that fails leaves INT low; the handler reads again.
TEST_F(KeysStayAlive, AFailedKeyReadIsRepeatedWhileIntStaysLow) {
  struct Case {
    const char* what;
    std::function<void(vb::I2c&)> inject;
    I2cLogEntry::Kind failed;
    const char* failed_read;
  };
  const Case cases[] = {
      {"arbitration lost on the address byte", [](vb::I2c& i2c) { i2c.lose_arbitration_at(0); },
       I2cLogEntry::Kind::ArbitrationLost, "S AL(41)"},
      {"address not acknowledged", [](vb::I2c& i2c) { i2c.set_nack_from(vb::Pcf8885::kAddress, 0); },
       I2cLogEntry::Kind::Address, "S 41- P"},
  };
  std::uint8_t keys = vb::Pcf8885::kKeyUp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.write8(board.address_of("flagCapSenseNew"), 0);
    board.i2c().clear_log();
    c.inject(board.i2c());
    keys = static_cast<std::uint8_t>(keys ^ vb::Pcf8885::kKeyOk);
    board.keys().set_keys(keys);
    // The fault lasts for one attempt.
    ASSERT_TRUE(board.run_until(
        [&] {
          for (const auto& e : board.i2c().log())
            if (e.kind == c.failed && !e.ack) return true;
          return false;
        },
        vb::ms(2)));
    board.i2c().clear_faults();
    board.run_for(vb::ms(2));
    char read[16];
    std::snprintf(read, sizeof read, "S 41+ %02X- P", keys);
    EXPECT_EQ(bus(), (Strings{c.failed_read, read}));
    EXPECT_EQ(board.read8("capSenseVal"), keys);
    EXPECT_EQ(board.read8("flagCapSenseNew"), 1);
    EXPECT_FALSE(board.keys().interrupt_asserted()) << "INT left low after the failed read";
    expect_alive(static_cast<std::uint8_t>(keys | vb::Pcf8885::kKeyDown));
    keys = static_cast<std::uint8_t>(keys | vb::Pcf8885::kKeyDown);
  }
}

// A controller that does not answer at all: the handler gives up after its reads,
// publishes the last byte it has (as after any failed read) and returns.
TEST_F(KeysStayAlive, RepeatedReadsAreBounded) {
  board.keys().set_keys(vb::Pcf8885::kKeyOk);
  board.run_for(vb::ms(2));
  board.write8(board.address_of("flagCapSenseNew"), 0);
  board.i2c().clear_log();
  board.net("pwr_irq").clear_history();
  board.i2c().set_nack_from(vb::Pcf8885::kAddress, 0);
  board.keys().set_keys(vb::Pcf8885::kKeyUp);
  board.run_for(vb::ms(5));
  board.i2c().clear_faults();
  EXPECT_EQ(key_reads_on_bus(), kKeyReadsPerEdge);
  EXPECT_EQ(pulses(board.net("pwr_irq")).size(), 1u);
  EXPECT_FALSE(board.net("pwr_irq").level()) << "the handler returned";
  EXPECT_EQ(board.read8("capSenseVal"), vb::Pcf8885::kKeyOk);
  EXPECT_EQ(board.read8("flagCapSenseNew"), 1);
  EXPECT_FALSE(board.fault().has_value());
}

// ---- the clock interrupt ----------------------------------------------------------------

// In the menu the thread sleeps and the panel is quiet between key presses: each
// second the clock's handler is all there is.
class ClockHandler : public fw::FirmwareTest {
 protected:
  void SetUp() override {
    board.pin(0, 11).record_history();
    ASSERT_TRUE(user.boot_to_menu());
    board.write8(board.address_of("rtcFlag"), 0);
  }
  // Runs to just after the next P0.11 falling edge has been handled.
  void next_tick() {
    std::size_t n = board.pin(0, 11).history().size();
    ASSERT_TRUE(board.run_until([&] { return board.pin(0, 11).history().size() > n + 1; }, vb::sec(2)));
  }
  ui::Ui user{board};
};

TEST_F(ClockHandler, ATickWithoutADisplayingCallbackTogglesVcomOnce) {
  struct Case {
    const char* what;
    bool clear_callback;
  };
  for (const Case c : {Case{"the clock's callback, inactive", false}, Case{"no callback", true}}) {
    SCOPED_TRACE(c.what);
    if (c.clear_callback) board.call("pcf8523_registerCallback", {0});
    next_tick();
    board.write8(board.address_of("rtcFlag"), 0);
    board.i2c().clear_log();
    board.lcd().clear_transfers();
    board.net("pwr_irq").record_history();
    board.pin(0, 11).record_history();
    vb::LcdCounters before = board.lcd().counters();
    for (int s = 0; s < 3; ++s) next_tick();
    board.run_for(vb::ms(20));
    vb::LcdCounters after = board.lcd().counters();
    EXPECT_EQ(after.vcom_commands - before.vcom_commands, 3u);
    EXPECT_EQ(after.vcom_toggles - before.vcom_toggles, 3u);
    EXPECT_EQ(after.lines_written, before.lines_written);
    EXPECT_TRUE(board.i2c().log().empty()) << board.i2c().format_log();
    EXPECT_EQ(board.read8("rtcFlag"), 1);
    // Each VCOM command is sent inside the handler's marker pulse, right after the edge.
    auto p = pulses(board.net("pwr_irq"));
    std::vector<Picos> falls;
    for (const vb::Edge& e : board.pin(0, 11).history())
      if (!e.level) falls.push_back(e.time);
    ASSERT_EQ(p.size(), 3u);
    ASSERT_EQ(falls.size(), 3u);
    const auto& tr = board.lcd().transfers();
    ASSERT_EQ(tr.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_GT(p[i].first, falls[i]);
      EXPECT_LT(p[i].first - falls[i], vb::us(20));
      EXPECT_GT(tr[i].scs_rise, p[i].first);
      EXPECT_LT(tr[i].scs_fall, p[i].second);
      EXPECT_EQ(tr[i].lines_written, 0);
    }
  }
}

// A callback that draws and sends its own update (the clock's, active) makes the
// handler leave VCOM alone: one transfer a second, the line update carrying the
// new VCOM level, all inside the marker pulse with the time read before it.
TEST_F(ClockHandler, ADisplayingCallbackSendsTheOnlyUpdateOfTheSecond) {
  board.write8(board.address_of("clockAppActive"), 1);
  next_tick();
  board.i2c().clear_log();
  board.lcd().clear_transfers();
  board.net("pwr_irq").record_history();
  vb::LcdCounters before = board.lcd().counters();
  for (int s = 0; s < 3; ++s) next_tick();
  board.run_for(vb::ms(20));
  board.write8(board.address_of("clockAppActive"), 0);
  vb::LcdCounters after = board.lcd().counters();
  EXPECT_EQ(after.vcom_commands, before.vcom_commands);
  EXPECT_EQ(after.vcom_toggles - before.vcom_toggles, 3u);
  EXPECT_EQ(after.lines_written - before.lines_written, 3u * 17u);
  auto p = pulses(board.net("pwr_irq"));
  const auto& tr = board.lcd().transfers();
  auto starts = entries(board, I2cLogEntry::Kind::Start);
  ASSERT_EQ(p.size(), 3u);
  ASSERT_EQ(tr.size(), 3u);
  ASSERT_EQ(starts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_LT(p[i].first, starts[i].time);
    EXPECT_LT(starts[i].time, tr[i].scs_rise);
    EXPECT_LT(tr[i].scs_fall, p[i].second);
    EXPECT_EQ(tr[i].lines_written, 17);
  }
}

TEST_F(ClockHandler, StatusWithoutAFallingEdgeRunsNoCallback) {
  next_tick();  // the next real one is a second away
  board.write8(board.address_of("rtcFlag"), 0);
  board.i2c().clear_log();
  board.write8(board.address_of("clockAppActive"), 1);  // would read and draw if called
  vb::LcdCounters before = board.lcd().counters();
  board.net("pwr_irq").record_history();
  board.mmio_write(kIspr, 0x2);
  board.run_for(vb::ms(5));
  board.write8(board.address_of("clockAppActive"), 0);
  EXPECT_EQ(pulses(board.net("pwr_irq")).size(), 1u);
  EXPECT_EQ(board.read8("rtcFlag"), 0);
  EXPECT_TRUE(board.i2c().log().empty());
  EXPECT_EQ(board.lcd().counters().transfers, before.transfers);
}

}  // namespace
