// The GPIO and pin-interrupt driver on the real image: routing, arming, the
// handlers' write-one-to-clear and their counters.
#include <gtest/gtest.h>

#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "vboard/board/board.hpp"

namespace {

using chip::scs::kIcer, chip::scs::kIser, chip::scs::kIspr;
using Pint = vb::PinInterrupts;
using Gint = vb::GroupInterrupt;

class Gpio : public fw::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board.run_to("main"));
    ASSERT_TRUE(board.run_for(vb::ms(5)));
    // The spare pin P0.3 serves as an interrupt source, driven by a probe; the sleep
    // set-up left it an output driven low.
    board.call("GPIOSetDir", {0, 3, 0});
    drive(0, 3, vb::Drive::High);
  }
  std::uint32_t pint(std::uint32_t offset) { return board.mmio_read(chip::pint(offset)); }
  std::uint32_t counter(const char* name) { return board.read32(name); }
  // A test probe on a pin: drives it like a device would.
  void drive(int port, int bit, vb::Drive d) {
    vb::Net& n = board.pin(port, bit);
    auto key = n.name();
    if (!probes.count(key)) probes[key] = n.add_driver("test probe");
    n.drive(probes[key], d);
  }
  std::map<std::string, int> probes;
};

TEST_F(Gpio, SetFlexInterruptRoutesAndSetsTheModeBits) {
  struct Case {
    std::uint32_t ch, port, bit, sense, event;
    std::uint32_t pintsel;                     // expected routing
    bool isel, ienr, ienf;                     // expected mode bits of the channel
  };
  const Case cases[] = {
      {2, 0, 12, 0, 0, 12, false, false, true},  // falling edge, IENR untouched
      {5, 1, 15, 0, 1, 39, false, true, false},  // port 1 pins count from 24
      {4, 0, 3, 1, 0, 3, true, true, false},     // level, active low (P0.3 held high)
  };
  // Level, active high, cannot be set up on a live pin: between the IENR and IENF
  // stores the channel is active low, so one of the two levels always fires and a
  // level request is never cleared by its handler.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.ch);
    std::uint32_t m = 1u << c.ch;
    board.call("GPIOSetFlexInterrupt", {c.ch, c.port, c.bit, c.sense, c.event});
    EXPECT_EQ(board.mmio_read(chip::pintsel(c.ch)), c.pintsel);
    EXPECT_TRUE(board.mmio_read(kIser) & m);
    EXPECT_EQ((pint(Pint::kIsel) & m) != 0, c.isel);
    EXPECT_EQ((pint(Pint::kIenr) & m) != 0, c.ienr);
    EXPECT_EQ((pint(Pint::kIenf) & m) != 0, c.ienf);
  }
}

TEST_F(Gpio, EdgeModeKeepsTheOtherEdgeEnabled) {
  board.call("GPIOSetFlexInterrupt", {3, 0, 3, 0, 0});
  board.call("GPIOSetFlexInterrupt", {3, 0, 3, 0, 1});
  EXPECT_TRUE(pint(Pint::kIenf) & 0x08);
  EXPECT_TRUE(pint(Pint::kIenr) & 0x08);
}

TEST_F(Gpio, ChannelAbove7RoutesNothing) {
  std::uint32_t iser = board.mmio_read(kIser);
  std::vector<std::uint32_t> pintsel;
  for (int ch = 0; ch < 8; ++ch) pintsel.push_back(board.mmio_read(chip::pintsel(ch)));
  board.call("GPIOSetFlexInterrupt", {8, 0, 3, 0, 0});
  board.call("GPIOSetFlexInterrupt", {40, 0, 3, 0, 0});
  EXPECT_EQ(board.mmio_read(kIser), iser);
  for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(board.mmio_read(chip::pintsel(ch)), pintsel[ch]);
}

TEST_F(Gpio, FlexIntEnableArmsTheRightRegister) {
  board.log_mmio(true);
  struct Case { std::uint32_t ch, sense, event, expected_reg; };
  // A falling-edge channel arms Pint::kSienf, unless `event` asks otherwise; a level channel
  // arms Pint::kSienr whatever `event` is. A fresh channel each: a level channel left over
  // from an edge set-up would be active high on a pin that idles high.
  const Case cases[] = {{3, 0, 0, Pint::kSienf}, {4, 0, 1, Pint::kSienr}, {5, 1, 0, Pint::kSienr}, {6, 1, 1, Pint::kSienr}};
  for (const Case& c : cases) {
    board.call("GPIOSetFlexInterrupt", {c.ch, 0, 3, c.sense, 0});
    board.clear_mmio_log();
    board.call("GPIOFlexIntEnable", {c.ch, c.event});
    std::vector<vb::MmioEvent> arming;
    for (const auto& e : board.mmio_log())
      if (e.write && (e.address == chip::pint(Pint::kSienr) || e.address == chip::pint(Pint::kSienf))) arming.push_back(e);
    ASSERT_EQ(arming.size(), 1u);
    EXPECT_EQ(arming[0].address, chip::pint(c.expected_reg)) << "sense " << c.sense;
    EXPECT_EQ(arming[0].value & (1u << c.ch), 1u << c.ch);
  }
}

TEST_F(Gpio, BitNumbersFrom32OnChangeNothing) {
  board.log_mmio(true);
  std::uint32_t dir0 = board.mmio_read(chip::gpio(vb::Gpio::kDir0));
  std::uint32_t pins0 = board.mmio_read(chip::gpio(vb::Gpio::kPin0));
  board.clear_mmio_log();
  board.call("GPIOSetBitValue", {0, 32, 1});
  board.call("GPIOSetBitValue", {0, 40, 0});
  board.call("GPIOSetDir", {0, 33, 1});
  EXPECT_EQ(board.mmio_read(chip::gpio(vb::Gpio::kDir0)), dir0);
  EXPECT_EQ(board.mmio_read(chip::gpio(vb::Gpio::kPin0)), pins0);
  int stores = 0;
  for (const auto& e : board.mmio_log())
    if (e.write && (e.address == chip::gpio(vb::Gpio::kSet0) || e.address == chip::gpio(vb::Gpio::kClr0))) {
      EXPECT_EQ(e.value, 0u);
      ++stores;
    }
  EXPECT_EQ(stores, 2) << "one plain store each, no read of the port";
}

TEST_F(Gpio, SetBitValueIsOneStoreAndTouchesOnlyItsPin) {
  board.log_mmio(true);
  board.call("GPIOSetDir", {0, 6, 1});
  board.clear_mmio_log();
  board.call("GPIOSetBitValue", {0, 6, 1});
  ASSERT_EQ(board.mmio_log().size(), 1u);
  EXPECT_EQ(board.mmio_log()[0].address, chip::gpio(vb::Gpio::kSet0));
  EXPECT_EQ(board.mmio_log()[0].value, 1u << 6);
  EXPECT_TRUE(board.pin(0, 6).level());
  EXPECT_TRUE(board.pin(0, 19).level()) << "other pins untouched";
  board.call("GPIOSetBitValue", {0, 6, 0});
  EXPECT_FALSE(board.pin(0, 6).level());
}

TEST_F(Gpio, Channel3WithItsStatusClearOnlyCountsTheEntry) {
  board.mmio_write(kIser, 1u << 3);
  board.mmio_write(kIspr, 1u << 3);
  ASSERT_TRUE(board.run_for(vb::ms(1)));
  EXPECT_EQ(counter("flex_int3_counter"), 1u);
  EXPECT_EQ(counter("flex_int3_level_counter"), 0u);
  EXPECT_EQ(counter("flex_int3_rising_edge_counter"), 0u);
  EXPECT_EQ(counter("flex_int3_falling_edge_counter"), 0u);
}

TEST_F(Gpio, EdgeHandlersCountEachEdgeOnceAndClearTheirFlags) {
  // Channels 3..7 on spare pins P0.3 and P0.22, both edges enabled.
  drive(0, 3, vb::Drive::High);
  for (std::uint32_t ch = 3; ch <= 7; ++ch) {
    board.call("GPIOSetFlexInterrupt", {ch, 0, 3, 0, 0});
    board.call("GPIOSetFlexInterrupt", {ch, 0, 3, 0, 1});
    board.call("GPIOFlexIntEnable", {ch, 0});
    board.call("GPIOFlexIntEnable", {ch, 1});
  }
  drive(0, 3, vb::Drive::Low);
  ASSERT_TRUE(board.run_for(vb::ms(1)));
  drive(0, 3, vb::Drive::High);
  ASSERT_TRUE(board.run_for(vb::ms(1)));
  for (int ch = 3; ch <= 7; ++ch) {
    std::string p = "flex_int" + std::to_string(ch) + "_";
    SCOPED_TRACE(p);
    EXPECT_EQ(counter((p + "falling_edge_counter").c_str()), 1u);
    EXPECT_EQ(counter((p + "rising_edge_counter").c_str()), 1u);
    EXPECT_EQ(counter((p + "level_counter").c_str()), 0u);
    EXPECT_EQ(counter((p + "counter").c_str()), 2u);
  }
  EXPECT_EQ(pint(Pint::kRise) & 0xF8, 0u);
  EXPECT_EQ(pint(Pint::kFall) & 0xF8, 0u);
  EXPECT_EQ(pint(Pint::kIst) & 0xF8, 0u);
}

TEST_F(Gpio, BothEdgesPendingCountRisingFirst) {
  board.call("GPIOSetFlexInterrupt", {3, 0, 3, 0, 0});
  board.call("GPIOSetFlexInterrupt", {3, 0, 3, 0, 1});
  board.mmio_write(kIcer, 1u << 3);  // hold the handler off while both edges happen
  board.call("GPIOFlexIntEnable", {3, 0});
  board.call("GPIOFlexIntEnable", {3, 1});
  drive(0, 3, vb::Drive::Low);
  drive(0, 3, vb::Drive::High);
  ASSERT_EQ(pint(Pint::kRise) & 0x08, 0x08u);
  ASSERT_EQ(pint(Pint::kFall) & 0x08, 0x08u);
  board.mmio_write(kIser, 1u << 3);
  // The first entry counts the rising edge, not the falling one.
  ASSERT_TRUE(board.run_until([&] { return counter("flex_int3_counter") == 1u && !board.cpu().ipsr(); }, vb::ms(1)));
  EXPECT_EQ(counter("flex_int3_rising_edge_counter"), 1u);
  EXPECT_EQ(counter("flex_int3_falling_edge_counter"), 0u);
  // Its write of 1 to IST clears both edge latches: the falling edge pending with
  // the rising one raises no second request and is never counted.
  EXPECT_EQ(pint(Pint::kRise) & 0x08, 0u);
  EXPECT_EQ(pint(Pint::kFall) & 0x08, 0u);
  ASSERT_TRUE(board.run_for(vb::ms(1)));
  EXPECT_EQ(counter("flex_int3_counter"), 1u);
  EXPECT_EQ(counter("flex_int3_rising_edge_counter"), 1u);
  EXPECT_EQ(counter("flex_int3_falling_edge_counter"), 0u);
}

TEST_F(Gpio, LevelInterruptKeepsFiringWhileTheLevelLasts) {
  drive(0, 3, vb::Drive::High);
  board.call("GPIOSetFlexInterrupt", {4, 0, 3, 1, 0});  // level, active low
  board.call("GPIOFlexIntEnable", {4, 0});
  drive(0, 3, vb::Drive::Low);
  ASSERT_TRUE(board.run_for(vb::us(200)));
  drive(0, 3, vb::Drive::High);
  std::uint32_t n = counter("flex_int4_level_counter");
  EXPECT_GT(n, 10u) << "nothing clears a level request";
  ASSERT_TRUE(board.run_for(vb::ms(1)));
  EXPECT_LE(counter("flex_int4_level_counter"), n + 1) << "and it stops with the level";
  EXPECT_EQ(counter("flex_int4_falling_edge_counter"), 0u);
}

TEST_F(Gpio, GroupInterruptCountsEdgeAndClearsItsFlag) {
  // Group 0 on P0.3, active low, edge triggered; its NVIC line is 8.
  drive(0, 3, vb::Drive::High);
  board.mmio_write(chip::gint0(Gint::kPortPol0), 1u << 3);  // 1 = active high
  board.mmio_write(chip::gint0(Gint::kPortPol0), 0);        // active low
  board.mmio_write(chip::gint0(Gint::kPortEna0), 1u << 3);
  board.mmio_write(chip::gint0(Gint::kCtrl), Gint::kCtrlInt);  // clear a flag the set-up may have raised
  board.mmio_write(kIser, 1u << 8);
  ASSERT_TRUE(board.run_for(vb::ms(1)));
  std::uint32_t before = counter("gint0_counter");
  drive(0, 3, vb::Drive::Low);
  ASSERT_TRUE(board.run_for(vb::ms(1)));
  EXPECT_EQ(counter("gint0_counter"), before + 1);
  EXPECT_EQ(counter("gint0_edge_counter"), 1u);
  EXPECT_EQ(counter("gint0_level_counter"), 0u);
  EXPECT_EQ(board.mmio_read(chip::gint0(Gint::kCtrl)) & Gint::kCtrlInt, 0u) << "the handler cleared the flag";
}

}  // namespace
