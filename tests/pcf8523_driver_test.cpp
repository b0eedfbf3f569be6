// The real-time clock's driver on the real image: its initialisation and the
// clock's once-a-second pulse, the time record over the bus, failed reads, and the
// clock interrupt handler with what it sends the panel each second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.hpp"
#include "ui_driver.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"

namespace {

using namespace drivers;

TEST_F(Drivers, ClockInitPutsItsFiveTransactionsOnTheBusAndTheClockPulsesOnceASecond) {
  board.write8(board.address_of("rtcFlag"), 1);
  board.mmio_write(chip::iocon(0, 11), 0x81);  // GPIO, no pull (0x00 would make it analogue and read 0)
  board.mmio_write(chip::pint(Pint::kCienf), 0x2);
  board.mmio_write(kIcer, 0x2);
  board.mmio_write(kStarterp0, board.mmio_read(kStarterp0) & ~0x2u);
  board.mmio_write(chip::pintsel(1), 0);
  unsigned resets = board.rtc().software_resets();
  call("pcf8523_init");

  EXPECT_EQ(bus(), (Strings{"S D0+ 00+ 58+ P", "S D0+ 00+ 04+ P", "S D0+ 0F+ B8+ P", "S D0+ 01+ Sr D1+ 00- P",
                            "S D0+ 01+ 00+ P"}));
  EXPECT_EQ(board.rtc().software_resets(), resets + 1);
  EXPECT_EQ(board.read8("rtcFlag"), 0);
  EXPECT_EQ(board.mmio_read(chip::iocon(0, 11)) & 0xFF, 0x91u) << "PIO0_11, pull-up, digital";
  EXPECT_FALSE(dir(0, 11));
  EXPECT_EQ(board.mmio_read(chip::pintsel(1)), 11u);
  EXPECT_FALSE(pint(Pint::kIsel) & 0x2);
  EXPECT_TRUE(pint(Pint::kIenf) & 0x2);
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
  for (Picos low : lows) EXPECT_NEAR(double(low), double(vb::Pcf8523::kPulseWidth), kSlack);
  EXPECT_GT(falls[0], t0);
  EXPECT_EQ(board.read8("rtcFlag"), 1);
}

// A failed read of the clock yields zeros, and a failed time read leaves the
// caller's record alone.
TEST_F(Drivers, FailedClockReadsYieldZerosAndLeaveRecordsAlone) {
  board.i2c().set_nack_from(vb::Pcf8523::kAddress, 0);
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
  vb::Pcf8523::DateTime t = board.rtc().time();
  EXPECT_EQ(t, (vb::Pcf8523::DateTime{2031, 7, 19, 12, 7, 35, 6}));
  EXPECT_TRUE(board.rtc().oscillator_stop_flag());

  board.rtc().set_time(2029, 12, 31, 23, 59, 58);
  board.rtc().set_oscillator_stop_flag(false);
  std::uint8_t wd = board.rtc().peek(vb::Pcf8523::kWeekdays);
  board.write_bytes(kScratch, Bytes(8, 0xEE));
  EXPECT_EQ(call("pcf8523_readTime", {kScratch}) & 0xFF, 1u);
  char want[64];
  std::snprintf(want, sizeof want, "S D0+ 03+ Sr D1+ 58+ 59+ 23+ 31+ %02X+ 12+ 29- P", wd);
  EXPECT_EQ(bus(), Strings{want});
  EXPECT_EQ(board.read_bytes(kScratch, 8), (Bytes{0x58, 0x59, 0x23, 0x31, wd, 0x12, 0x29, 0xEE}));

  EXPECT_EQ(call("pcf8523_writeCTRL2", {0x00}) & 0xFF, 1u);
  EXPECT_EQ(bus(), Strings{"S D0+ 01+ 00+ P"});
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
