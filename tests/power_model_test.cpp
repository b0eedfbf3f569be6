// The current estimate: the microcontroller against the data sheet's operating
// points and per-block figures, the devices, the pull resistors, the VCOM
// inversion's charge, the integration over reported intervals with its peak, and
// the --stats keys.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "vboard/board/power_model.hpp"
#include "vboard/mcu/lpc11u14.hpp"

namespace vb {
namespace {

namespace pd = lpc11u14::pd;

// PDRUNCFG with only these blocks powered (1 = powered down; the reserved bits as at reset).
constexpr std::uint32_t powered_only(std::uint32_t blocks) { return 0xFFFFu & ~blocks; }
// SYS, ROM, RAM and the flash interface: the clocks the data sheet's figures ran with.
constexpr std::uint32_t kCoreClocks = 0x1F;

PowerState mcu_at(McuPowerMode mode, std::uint64_t hz, std::uint32_t blocks) {
  PowerState s;
  s.mode = mode;
  s.core_hz = hz;
  s.mcu_powered_down = powered_only(blocks);
  s.ahb_clocks = kCoreClocks;
  return s;
}

PowerState idle_board() { return mcu_at(McuPowerMode::PowerDown, 0, 0); }

std::map<std::string, double> stats_map(const PowerModel& m) {
  std::map<std::string, double> out;
  for (const auto& [k, v] : m.stats()) out[k] = v;
  return out;
}

// LPC11U1x data sheet, static characteristics at 3.3 V and 25 °C, peripherals off:
// the model set up as each measurement was must give its figure.
TEST(PowerModelTest, MicrocontrollerMeetsTheDataSheetOperatingPoints) {
  const PowerModel m;
  constexpr std::uint32_t irc = pd::kIrc | pd::kIrcOut | pd::kFlash;
  constexpr std::uint32_t pll = pd::kSysOsc | pd::kSysPll | pd::kFlash;
  struct Case {
    const char* what;
    PowerState state;
    double ua, tolerance;
  };
  const Case cases[] = {
      {"active, 12 MHz from the IRC: 2 mA", mcu_at(McuPowerMode::Active, 12'000'000, irc), 2000, 0.01},
      {"active, 50 MHz from crystal and PLL: 7 mA", mcu_at(McuPowerMode::Active, 50'000'000, pll), 7000, 0.01},
      {"active, 48 MHz from crystal and PLL: about 7 mA", mcu_at(McuPowerMode::Active, 48'000'000, pll), 7000, 0.05},
      {"sleep, 12 MHz from the IRC: 1 mA", mcu_at(McuPowerMode::Sleep, 12'000'000, irc), 1000, 0.01},
      {"deep-sleep, BOD and watchdog oscillator off: 300 uA", mcu_at(McuPowerMode::DeepSleep, 0, 0), 300, 0.01},
      {"power-down, BOD and watchdog oscillator off: 2 uA", mcu_at(McuPowerMode::PowerDown, 0, 0), 2, 0.01},
      // With the per-block figures: BOD 51 uA, watchdog oscillator 4 uA.
      {"power-down with the BOD", mcu_at(McuPowerMode::PowerDown, 0, pd::kBod), 2 + 51, 0.01},
      {"power-down with the watchdog oscillator", mcu_at(McuPowerMode::PowerDown, 0, pd::kWdtOsc), 2 + 4, 0.01},
      {"power-down with both", mcu_at(McuPowerMode::PowerDown, 0, pd::kBod | pd::kWdtOsc), 2 + 51 + 4, 0.01},
      {"deep-sleep with both", mcu_at(McuPowerMode::DeepSleep, 0, pd::kBod | pd::kWdtOsc), 300 + 51 + 4, 0.01},
  };
  for (const Case& c : cases) EXPECT_NEAR(m.mcu_current_ua(c.state), c.ua, c.ua * c.tolerance) << c.what;
}

// From the 12 MHz IRC point, each block the firmware can leave on adds the data
// sheet's per-block figure; the peripheral clocks scale with the system clock and
// cost nothing once the clocks stop.
TEST(PowerModelTest, BlocksAndClockGatesAddTheirFigures) {
  const PowerModel m;
  constexpr std::uint32_t irc = pd::kIrc | pd::kIrcOut | pd::kFlash;
  struct Case {
    const char* what;
    McuPowerMode mode;
    std::uint64_t hz;
    std::uint32_t extra_blocks;
    std::uint32_t extra_clocks;
    double ua;
  };
  using lpc11u14::ahb::kGpio;
  using lpc11u14::ahb::kSsp0;
  const Case cases[] = {
      {"system oscillator", McuPowerMode::Active, 12'000'000, pd::kSysOsc, 0, 220},
      {"system PLL", McuPowerMode::Active, 12'000'000, pd::kSysPll, 0, 210},
      {"BOD awake", McuPowerMode::Active, 12'000'000, pd::kBod, 0, 51},
      {"watchdog oscillator awake", McuPowerMode::Sleep, 12'000'000, pd::kWdtOsc, 0, 4},
      {"ADC at 12 MHz", McuPowerMode::Active, 12'000'000, pd::kAdc, 0, 80},
      {"ADC at 48 MHz", McuPowerMode::Active, 48'000'000, pd::kAdc, 0, 290},
      {"GPIO clock at 12 MHz", McuPowerMode::Active, 12'000'000, 0, 1u << kGpio, 230},
      {"GPIO clock at 48 MHz", McuPowerMode::Active, 48'000'000, 0, 1u << kGpio, 880},
      {"SSP0 clock asleep at 48 MHz", McuPowerMode::Sleep, 48'000'000, 0, 1u << kSsp0, 450},
      {"clocks in power-down", McuPowerMode::PowerDown, 0, 0, (1u << kGpio) | (1u << kSsp0), 0},
  };
  for (const Case& c : cases) {
    PowerState base = mcu_at(c.mode, c.hz, c.mode == McuPowerMode::PowerDown ? 0 : irc);
    PowerState with = base;
    with.mcu_powered_down &= ~c.extra_blocks;
    with.ahb_clocks |= c.extra_clocks;
    EXPECT_NEAR(m.mcu_current_ua(with) - m.mcu_current_ua(base), c.ua, 1e-6) << c.what;
  }
  // The board at reset runs its core from the IRC with the BOD and the reset clock
  // gates on: more than the bare data-sheet point, by what those add.
  PowerState reset;
  reset.ahb_clocks = kAhbClkCtrlReset;
  reset.mcu_powered_down = kPdRunCfgReset;
  EXPECT_GT(m.mcu_current_ua(reset), 2000 + 51);
}

TEST(PowerModelTest, EachDeviceStateAddsItsCurrent) {
  const PowerModel m;
  const PowerTable t;
  struct Case {
    const char* what;
    std::function<void(PowerState&)> change;
    Consumer who;
    double ua;
  };
  const Case cases[] = {
      {"display static", [](PowerState& s) { s.display_powered = true; }, Consumer::Display, 6.4},
      {"display writing", [](PowerState& s) { s.display_powered = s.display_writing = true; }, Consumer::Display,
       58.6},
      {"VCOM pulse without supply", [](PowerState& s) { s.display_vcom_pulse = true; }, Consumer::Display, 0},
      {"flash standby", [](PowerState& s) { s.flash = FlashPower::Standby; }, Consumer::Flash, t.flash_standby},
      {"flash deep power-down", [](PowerState& s) { s.flash = FlashPower::DeepPowerDown; }, Consumer::Flash,
       t.flash_deep_power_down},
      {"flash reading", [](PowerState& s) { s.flash = FlashPower::Reading; }, Consumer::Flash, t.flash_read},
      {"flash busy", [](PowerState& s) { s.flash = FlashPower::Busy; }, Consumer::Flash, t.flash_busy},
      {"trimmer", [](PowerState& s) { s.trimmer_powered = true; }, Consumer::Trimmer, 3.3 / 10'000.0 * 1e6},
      {"led", [](PowerState& s) { s.led_on = true; }, Consumer::Led, t.led},
      {"clock interrupt line low", [](PowerState& s) { s.board_pullups_low = 1; }, Consumer::PullUps,
       3.3 / 10'000.0 * 1e6},
      {"two chip pull-ups against a low line", [](PowerState& s) { s.chip_pulls_against = 2; },
       Consumer::PullUps, 2 * 50.0},
      {"I2C bytes moving", [](PowerState& s) { s.i2c_lines = I2cLines::Transferring; }, Consumer::I2cPullUps,
       3.3 / 4'700.0 * 1e6},
      {"I2C clock stretched", [](PowerState& s) { s.i2c_lines = I2cLines::ClockHeld; }, Consumer::I2cPullUps,
       1.5 * 3.3 / 4'700.0 * 1e6},
  };
  const double base = m.current_ua(idle_board());
  for (const Case& c : cases) {
    PowerState s = idle_board();
    c.change(s);
    EXPECT_NEAR(m.current_ua(s) - base, c.ua, 1e-9) << c.what;
    EXPECT_NEAR(m.currents_ua(s)[static_cast<std::size_t>(c.who)], c.ua, 1e-9) << c.what;
  }
}

// Data-sheet figures at 3.3 V: PCF8885 about 10 uA sensing and under 0.1 uA asleep;
// LM75B 100 uA normal and 0.2 uA shut down; PCF8523 0.15 uA; ADXL345's 2.5 V table
// scaled by 3.3 / 2.5 (140 uA at 100 Hz, 0.1 uA standby).
TEST(PowerModelTest, I2cDevicesDrawTheirDataSheetCurrentsOnlyWithTheirSupply) {
  const PowerModel m;
  PowerState s = idle_board();
  s.accel = AccelPower::Measuring;
  s.accel_rate_hz = 100;
  s.touch_awake = true;
  const double off = m.current_ua(s);
  s.i2c_powered = true;
  const auto on = m.currents_ua(s);
  auto at = [&on](Consumer c) { return on[static_cast<std::size_t>(c)]; };
  EXPECT_NEAR(at(Consumer::Touch), 10.0, 1e-9);
  EXPECT_NEAR(at(Consumer::Temperature), 100.0, 1e-9);
  EXPECT_NEAR(at(Consumer::Rtc), 0.15, 1e-9);
  EXPECT_NEAR(at(Consumer::Accelerometer), 140.0 * 3.3 / 2.5, 1e-9);
  EXPECT_NEAR(m.current_ua(s) - off, 10.0 + 100.0 + 0.15 + 140.0 * 3.3 / 2.5, 1e-9);
  s.accel = AccelPower::Standby;
  s.touch_awake = false;
  s.temp_sensor_shutdown = true;
  EXPECT_NEAR(m.current_ua(s) - off, 0.1 + 0.2 + 0.15 + 0.1 * 3.3 / 2.5, 1e-9);
}

TEST(PowerModelTest, AccelerometerCurrentStepsWithDataRate) {
  const std::pair<double, double> cases[] = {{0.05, 23}, {0.78, 23}, {1.56, 34}, {12.5, 50}, {30, 60},
                                             {100, 140}, {800, 140}, {1600, 90},  {3200, 140}};
  for (const auto& [rate, ua] : cases) EXPECT_EQ(PowerModel::accel_measuring_ua(rate), ua) << rate << " Hz";
}

// One inversion costs the measured 31 nJ at 3.6 V: 8.6 nC, whatever the pulse's width.
TEST(PowerModelTest, VcomInversionChargesItsMeasuredCharge) {
  PowerModel with, without;
  PowerState s = idle_board();
  s.display_powered = true;
  without.account(kVcomPulse, s);
  s.display_vcom_pulse = true;
  with.account(kVcomPulse, s);
  EXPECT_NEAR((with.total_charge_uc() - without.total_charge_uc()) * 1e3, 8.6, 1e-9) << "nC";
}

TEST(PowerModelTest, AccountIntegratesChargeByModeConsumerAndBlock) {
  PowerModel m;
  EXPECT_EQ(m.average_current_ua(), 0.0) << "nothing accounted yet";
  PowerState active = mcu_at(McuPowerMode::Active, 48'000'000, pd::kIrc | pd::kSysOsc | pd::kSysPll | pd::kFlash);
  active.display_powered = true;
  PowerState down = idle_board();
  down.display_powered = true;
  const double ia = m.current_ua(active), id = m.current_ua(down);

  EXPECT_NEAR(m.account(ms(250), active), ia, 1e-9);
  m.account(ms(750), down);
  m.account(ms(1000), down);
  m.account(0, active);

  EXPECT_EQ(m.total_time(), sec(2));
  EXPECT_NEAR(m.total_charge_uc(), ia * 0.25 + id * 1.75, 1e-6);
  EXPECT_NEAR(m.average_current_ua(), (ia * 0.25 + id * 1.75) / 2.0, 1e-6);
  EXPECT_EQ(m.mode_totals(McuPowerMode::Active).time, ms(250));
  EXPECT_NEAR(m.mode_totals(McuPowerMode::Active).average_ua(), ia, 1e-6);
  EXPECT_EQ(m.mode_totals(McuPowerMode::PowerDown).time, ms(1750));
  EXPECT_EQ(m.mode_totals(McuPowerMode::Sleep).time, 0u);
  EXPECT_EQ(m.mode_totals(McuPowerMode::Sleep).average_ua(), 0.0);

  double by_consumer = 0;
  for (double q : m.charge_by_consumer_uc()) by_consumer += q;
  EXPECT_NEAR(by_consumer, m.total_charge_uc(), 1e-6);
  EXPECT_NEAR(m.charge_by_consumer_uc()[static_cast<std::size_t>(Consumer::Display)], 2.0 * 6.4, 1e-6);
  double by_block = 0;
  for (double q : m.charge_by_mcu_block_uc()) by_block += q;
  EXPECT_NEAR(by_block, m.charge_by_consumer_uc()[static_cast<std::size_t>(Consumer::Mcu)], 1e-6);
  EXPECT_NEAR(m.charge_by_mcu_block_uc()[static_cast<std::size_t>(McuBlock::SysPll)], 210 * 0.25, 1e-6);

  const auto st = stats_map(m);
  EXPECT_NEAR(st.at("avg_current_ua"), m.average_current_ua(), 1e-9);
  EXPECT_NEAR(st.at("charge_uc"), m.total_charge_uc(), 1e-9);
  EXPECT_NEAR(st.at("energy_mj"), m.total_charge_uc() * 3.3 / 1000, 1e-9);
  EXPECT_NEAR(st.at("time_s_active"), 0.25, 1e-12);
  EXPECT_NEAR(st.at("time_s_power_down"), 1.75, 1e-12);
  EXPECT_NEAR(st.at("avg_current_ua_power_down"), id, 1e-6);
  EXPECT_EQ(st.count("charge_uc_deep_sleep"), 1u);
  EXPECT_EQ(st.count("charge_uc_display"), 1u);
  EXPECT_EQ(st.count("charge_uc_pull_ups"), 1u);
  EXPECT_EQ(st.count("charge_uc_mcu_bod"), 1u);
  EXPECT_EQ(m.stats_text().rfind("avg_current_ua: ", 0), 0u) << m.stats_text();

  m.reset();
  EXPECT_EQ(m.total_time(), 0u);
  EXPECT_EQ(m.average_current_ua(), 0.0);
  EXPECT_EQ(m.peak_ua(), 0.0);
}

// The peak is the highest average over windows of 1 ms laid end to end from the
// first accounted instant.
TEST(PowerModelTest, PeakIsTheHighestMillisecondAverage) {
  PowerState lo = idle_board();
  PowerState hi = idle_board();
  hi.led_on = true;  // + 2 mA
  const double base = PowerModel{}.current_ua(lo), led = PowerTable{}.led;
  struct Case {
    const char* what;
    std::vector<std::pair<Picos, bool>> run;  // durations, high or not
    double peak_above_base;
  };
  const Case cases[] = {
      {"no whole window yet", {{us(900), true}}, -base},
      {"a whole window high", {{us(300), false}, {ms(3), true}, {ms(2), false}}, led},
      {"100 us high inside one window", {{us(200), false}, {us(100), true}, {us(700), false}}, led / 10},
      {"200 us high across a window edge", {{us(900), false}, {us(200), true}, {ms(2), false}}, led / 10},
      {"a window split into many pieces", {{us(250), true}, {us(250), true}, {us(250), false}, {us(250), true}},
       led * 3 / 4},
  };
  for (const Case& c : cases) {
    PowerModel m;
    for (const auto& [d, high] : c.run) m.account(d, high ? hi : lo);
    EXPECT_NEAR(m.peak_ua(), base + c.peak_above_base, 1e-6) << c.what;
  }
}

TEST(PowerModelTest, EstimateRisesWithTheActiveShare) {
  PowerState active = mcu_at(McuPowerMode::Active, 48'000'000, pd::kIrc | pd::kSysOsc | pd::kSysPll | pd::kFlash);
  PowerState asleep = idle_board();
  double previous = -1;
  for (int share = 0; share <= 100; share += 10) {
    PowerModel m;
    m.account(ms(10 * static_cast<std::uint64_t>(share)), active);
    m.account(ms(10 * static_cast<std::uint64_t>(100 - share)), asleep);
    const double avg = m.average_current_ua();
    EXPECT_GT(avg, previous) << share << "% active";
    previous = avg;
  }
  // And with the clock: the same share at 48 MHz costs more than at 12 MHz.
  PowerModel fast, slow;
  PowerState slow_active = active;
  slow_active.core_hz = 12'000'000;
  fast.account(ms(100), active);
  fast.account(ms(900), asleep);
  slow.account(ms(100), slow_active);
  slow.account(ms(900), asleep);
  EXPECT_GT(fast.average_current_ua(), slow.average_current_ua());
}

}  // namespace
}  // namespace vb
