// The current estimate on the real image, checked against what the devices saw:
// the clock's minute mode with the BOD and the watchdog oscillator kept on in
// power-down or not, the clock chip's interrupt pulse through its pull-ups, the
// I2C lines' pull-ups while a transfer owns the bus, and the panel's charge from
// its chip select and its VCOM inversions.
#include <gtest/gtest.h>

#include <string>

#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "tour_driver.hpp"
#include "ui_driver.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/syscon.hpp"

namespace {

using vb::Consumer;
using vb::McuPowerMode;
using vb::Picos;

double seconds(Picos t) { return static_cast<double>(t) / static_cast<double>(vb::kPicosPerSec); }

// The board's charge over a stretch of virtual time, in total, by consumer and in
// power-down.
struct Charge {
  double total_uc = 0;
  std::array<double, vb::kConsumers> by_consumer{};
  Picos time = 0, power_down_time = 0;
  double of(Consumer c) const { return by_consumer[static_cast<std::size_t>(c)]; }
  double average_ua() const { return total_uc / seconds(time); }
};
Charge snapshot(vb::Board& b) {
  const auto& p = b.power();
  return {p.total_charge_uc(), p.charge_by_consumer_uc(), p.total_time(), p.mode_totals(McuPowerMode::PowerDown).time};
}
Charge operator-(const Charge& a, const Charge& b) {
  Charge d{a.total_uc - b.total_uc, {}, a.time - b.time, a.power_down_time - b.power_down_time};
  for (std::size_t i = 0; i < d.by_consumer.size(); ++i) d.by_consumer[i] = a.by_consumer[i] - b.by_consumer[i];
  return d;
}

// Time a net spent at `level` within [from, to), from its recorded edges.
Picos time_at_level(const vb::Net& n, bool level, Picos from, Picos to, bool level_at_from) {
  Picos total = 0, since = from;
  bool now = level_at_from;
  for (const vb::Edge& e : n.history()) {
    if (e.time < from) continue;
    if (e.time >= to) break;
    if (now == level) total += e.time - since;
    now = e.level;
    since = e.time;
  }
  if (now == level) total += to - since;
  return total;
}

class Energy : public fw::FirmwareTest {
 protected:
  void SetUp() override { ASSERT_TRUE(ui.boot_to_menu()); }
  // Clock settings: "Update each second" to "No", then Cancel, which keeps it; OK.
  void set_minute_mode() {
    ASSERT_TRUE(ui.open(ui::kMenuClockSettings));
    ASSERT_TRUE(ui.wait_for(6, 4, "Set Clock App", vb::sec(1)));
    for (std::uint8_t k : {ui::kLeft, ui::kLeft, ui::kLeft, ui::kUp, ui::kRight, ui::kRight})
      ASSERT_TRUE(tour::press_for_one_poll(board, k));
    ASSERT_TRUE(tour::ok_leaving_settings(board, ui));
    ASSERT_EQ(board.read8("updateSeconds"), 0);
  }
  void open_clock() {
    ASSERT_TRUE(ui.open(ui::kMenuClock));
    ASSERT_TRUE(ui.wait_for(6, 4, "Clock App", vb::sec(1)));
    board.run_for(vb::sec(2));
  }

  ui::Ui ui{board};
};

// PMU_Sleep(mode, SleepCtrl) writes SleepCtrl to PDSLEEPCFG; the clock passes it
// with BOD_PD and WDT_OSC_PD clear. Runs `d`, setting both bits in SleepCtrl at
// every call when `switch_off`.
constexpr std::uint32_t kBodPd = chip::pd::kBod, kWdtOscPd = chip::pd::kWdtOsc;
void run_sleeping_with(vb::Board& b, Picos d, bool switch_off) {
  const Picos end = b.now() + d;
  while (b.now() < end) {
    if (!switch_off) {
      b.run_for(end - b.now());
      break;
    }
    if (!b.run_to("PMU_Sleep", end - b.now())) break;
    b.cpu().set_reg(1, b.cpu().reg(1) | kBodPd | kWdtOscPd);
    b.run_for(vb::us(1));
  }
}

// BOD 51 uA and watchdog oscillator 4 uA (the per-block figures): with the core
// in power-down all but a few milliseconds a second, the estimate moves by their
// sum times the power-down share.
TEST_F(Energy, MinuteModeMovesByTheBodAndWatchdogOscillatorCurrents) {
  set_minute_mode();
  open_clock();
  // Two minutes in a row, each with one redraw: as the firmware has it, then with
  // the two blocks switched off.
  const Charge a0 = snapshot(board);
  run_sleeping_with(board, vb::sec(60), false);
  const Charge kept_on = snapshot(board) - a0;
  const Charge b0 = snapshot(board);
  run_sleeping_with(board, vb::sec(60), true);
  const Charge switched_off = snapshot(board) - b0;
  ASSERT_EQ(board.syscon().pdsleepcfg() & (kBodPd | kWdtOscPd), kBodPd | kWdtOscPd)
      << "the last power-down ran without them";

  const double share = seconds(kept_on.power_down_time) / seconds(kept_on.time);
  EXPECT_GT(share, 0.99) << "the clock wakes for a few milliseconds a second at most";
  EXPECT_NEAR(seconds(switched_off.power_down_time) / seconds(switched_off.time), share, 1e-4);
  EXPECT_NEAR(kept_on.average_ua() - switched_off.average_ua(), (51 + 4) * share, 0.5)
      << kept_on.average_ua() << " uA with them, " << switched_off.average_ua() << " uA without";
}

// In seconds mode the clock chip pulls INT1 low for 1/64 s each second; while low
// its line draws through the board's pull-up (10 kOhm at 3.3 V) and the chip's
// own pull-up on P0.11 (50 uA).
TEST_F(Energy, ClockInterruptPulseDrawsThroughBothPullUps) {
  open_clock();
  const Picos t0 = board.now();
  const bool level0 = board.net_level("rtc_int");
  const Charge c0 = snapshot(board);
  board.run_for(vb::sec(10));
  const Charge d = snapshot(board) - c0;
  const Picos low = time_at_level(board.net("rtc_int"), false, t0, board.now(), level0);
  EXPECT_NEAR(seconds(low), 10.0 / 64, 1.0 / 64) << "one pulse a second";
  EXPECT_NEAR(d.of(Consumer::PullUps), seconds(low) * (3.3 / 10e3 * 1e6 + 50), 1e-3);
}

// While a transfer owns the bus, SCL and SDA are each low about half the time
// through their 4.7 kOhm pull-ups, SCL all the time while the controller waits for
// software: between 1 and 1.5 line currents over the owned time.
TEST_F(Energy, I2cPullUpsDrawWhileATransferOwnsTheBus) {
  open_clock();
  board.i2c().clear_log();
  const Charge c0 = snapshot(board);
  board.run_for(vb::sec(5));
  const Charge d = snapshot(board) - c0;
  Picos owned = 0, start = 0;
  int transfers = 0;
  for (const vb::I2cLogEntry& e : board.i2c().log()) {
    if (e.kind == vb::I2cLogEntry::Kind::Start) start = e.time;
    if (e.kind == vb::I2cLogEntry::Kind::Stop) {
      owned += e.time - start;
      ++transfers;
    }
  }
  ASSERT_GE(transfers, 5) << "at least the time read each second";
  const double line_ua = 3.3 / 4.7e3 * 1e6;
  EXPECT_GE(d.of(Consumer::I2cPullUps), line_ua * seconds(owned) * 0.999);
  EXPECT_LE(d.of(Consumer::I2cPullUps), line_ua * seconds(owned) * 1.5);
}

// The panel holding a picture draws 6.4 uA, 58.6 uA while SCS is high, and 8.6 nC
// per VCOM inversion (measured figures).
TEST_F(Energy, PanelChargeFollowsItsChipSelectAndVcomInversions) {
  open_clock();
  const Picos t0 = board.now();
  const bool cs0 = board.net_level("lcd_cs");
  const auto inversions0 = board.lcd().counters().vcom_toggles;
  const Charge c0 = snapshot(board);
  board.run_for(vb::sec(10));
  const Charge d = snapshot(board) - c0;
  const double writing = seconds(time_at_level(board.net("lcd_cs"), true, t0, board.now(), cs0));
  const auto inversions = board.lcd().counters().vcom_toggles - inversions0;
  ASSERT_TRUE(board.lcd().powered());
  EXPECT_GE(inversions, 9u);
  EXPECT_GT(writing, 0.0);
  const double expected = 6.4 * seconds(d.time) + (58.6 - 6.4) * writing + 8.6e-3 * static_cast<double>(inversions);
  EXPECT_NEAR(d.of(Consumer::Display), expected, expected * 1e-3 + 8.6e-3)
      << writing << " s writing, " << inversions << " inversions";
}

}  // namespace
