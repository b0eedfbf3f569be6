// The devices' bring-up on the real image, as the bus and the pins see it: the
// I2C devices set up in order once their supply is on, each interrupt armed after
// its device; and the pin set-up for sleep, which parks every pin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/lm75b.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/pcf8885.hpp"

namespace {

using namespace drivers;
using vb::Adxl345;
using vb::Pcf8523;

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
    if (e.write && e.address == chip::pint(Pint::kSienf)) {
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
      if (e.write && ((e.address >= chip::kIoconBase && e.address < chip::kIoconBase + 0x100) || (e.address >= kDir0 && e.address < kClr1 + 4)))
        stores.push_back(e);
    ASSERT_EQ(stores.size(), 56u + 6u);
    for (std::size_t i = 0; i < 56; ++i) {
      EXPECT_EQ(stores[i].address, chip::kIoconBase + 4 * i) << "store " << i;
      EXPECT_EQ(stores[i].value, want[i]) << (i < 24 ? "P0." : "P1.") << (i < 24 ? i : i - 24);
      EXPECT_EQ(board.mmio_read(chip::kIoconBase + 4 * static_cast<std::uint32_t>(i)) & 0xFF, want[i]) << "read back, pin " << i;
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

}  // namespace
