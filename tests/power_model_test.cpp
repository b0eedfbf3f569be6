// The current estimate: the table lookups, the integration over reported
// intervals, the per-mode and per-consumer breakdown and the --stats keys.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "vboard/board/power_model.hpp"

namespace vb {
namespace {

PowerState idle_board() {
  PowerState s;
  s.mode = McuPowerMode::PowerDown;
  s.core_hz = 48'000'000;
  return s;
}

std::map<std::string, double> stats_map(const PowerModel& m) {
  std::map<std::string, double> out;
  for (const auto& [k, v] : m.stats()) out[k] = v;
  return out;
}

TEST(PowerModelTest, MicrocontrollerCurrentFollowsModeAndClock) {
  const PowerModel m;
  const PowerTable t;
  struct Case {
    McuPowerMode mode;
    std::uint64_t hz;
    double ua;
  };
  const Case cases[] = {
      {McuPowerMode::Active, 12'000'000, t.mcu_active_12mhz},
      {McuPowerMode::Active, 48'000'000, t.mcu_active_48mhz},
      {McuPowerMode::Active, 24'000'000, t.mcu_active_12mhz + (t.mcu_active_48mhz - t.mcu_active_12mhz) / 3},
      {McuPowerMode::Sleep, 12'000'000, t.mcu_sleep_12mhz},
      {McuPowerMode::Sleep, 48'000'000, t.mcu_sleep_12mhz * t.mcu_active_48mhz / t.mcu_active_12mhz},
      {McuPowerMode::DeepSleep, 48'000'000, t.mcu_deep_sleep},
      {McuPowerMode::PowerDown, 12'000'000, t.mcu_power_down},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(m.mcu_current_ua(c.mode, c.hz), c.ua, 1e-9) << mcu_power_mode_key(c.mode) << " " << c.hz;
  EXPECT_GT(m.mcu_current_ua(McuPowerMode::Active, 0), 0.0) << "the static part stays without a clock";
}

TEST(PowerModelTest, EachDeviceStateAddsItsTableCurrent) {
  const PowerModel m;
  const PowerTable t;
  struct Case {
    const char* what;
    std::function<void(PowerState&)> change;
    Consumer who;
    double ua;
  };
  const Case cases[] = {
      {"display static", [](PowerState& s) { s.display_powered = true; }, Consumer::Display, t.display_static},
      {"display writing", [](PowerState& s) { s.display_powered = s.display_writing = true; }, Consumer::Display,
       t.display_writing},
      {"flash standby", [](PowerState& s) { s.flash = FlashPower::Standby; }, Consumer::Flash, t.flash_standby},
      {"flash deep power-down", [](PowerState& s) { s.flash = FlashPower::DeepPowerDown; }, Consumer::Flash,
       t.flash_deep_power_down},
      {"flash reading", [](PowerState& s) { s.flash = FlashPower::Reading; }, Consumer::Flash, t.flash_read},
      {"flash busy", [](PowerState& s) { s.flash = FlashPower::Busy; }, Consumer::Flash, t.flash_busy},
      {"trimmer", [](PowerState& s) { s.trimmer_powered = true; }, Consumer::Trimmer, 3.3 / 10'000.0 * 1e6},
      {"led", [](PowerState& s) { s.led_on = true; }, Consumer::Led, t.led},
  };
  const double base = m.current_ua(idle_board());
  for (const Case& c : cases) {
    PowerState s = idle_board();
    c.change(s);
    EXPECT_NEAR(m.current_ua(s) - base, c.ua, 1e-9) << c.what;
    EXPECT_NEAR(m.currents_ua(s)[static_cast<std::size_t>(c.who)], c.ua, 1e-9) << c.what;
  }
}

TEST(PowerModelTest, I2cDevicesDrawOnlyWithTheirSupply) {
  const PowerModel m;
  const PowerTable t;
  PowerState s = idle_board();
  s.accel = AccelPower::Measuring;
  s.touch_awake = true;
  const double off = m.current_ua(s);
  s.i2c_powered = true;
  EXPECT_NEAR(m.current_ua(s) - off, t.rtc + 140.0 + t.touch_awake + t.temp_normal, 1e-9);
  s.accel = AccelPower::Standby;
  s.touch_awake = false;
  s.temp_sensor_shutdown = true;
  EXPECT_NEAR(m.current_ua(s) - off, t.rtc + t.accel_standby + t.touch_sleep + t.temp_shutdown, 1e-9);
}

TEST(PowerModelTest, AccelerometerCurrentStepsWithDataRate) {
  const std::pair<double, double> cases[] = {{0.05, 23}, {0.78, 23}, {1.56, 34}, {12.5, 50}, {30, 60},
                                             {100, 140}, {800, 140}, {1600, 90},  {3200, 140}};
  for (const auto& [rate, ua] : cases) EXPECT_EQ(PowerModel::accel_measuring_ua(rate), ua) << rate << " Hz";
}

TEST(PowerModelTest, AccountIntegratesChargeByModeAndConsumer) {
  PowerModel m;
  EXPECT_EQ(m.average_current_ua(), 0.0) << "nothing accounted yet";
  PowerState active = idle_board();
  active.mode = McuPowerMode::Active;
  active.display_powered = true;
  PowerState down = idle_board();
  down.display_powered = true;
  const double ia = m.current_ua(active), id = m.current_ua(down);

  m.account(ms(250), active);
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
  EXPECT_NEAR(m.charge_by_consumer_uc()[static_cast<std::size_t>(Consumer::Display)], 2.0 * PowerTable{}.display_static,
              1e-6);

  const auto st = stats_map(m);
  EXPECT_NEAR(st.at("avg_current_ua"), m.average_current_ua(), 1e-9);
  EXPECT_NEAR(st.at("charge_uc"), m.total_charge_uc(), 1e-9);
  EXPECT_NEAR(st.at("time_s_active"), 0.25, 1e-12);
  EXPECT_NEAR(st.at("time_s_power_down"), 1.75, 1e-12);
  EXPECT_NEAR(st.at("avg_current_ua_power_down"), id, 1e-6);
  EXPECT_EQ(st.count("charge_uc_deep_sleep"), 1u);
  EXPECT_EQ(st.count("charge_uc_display"), 1u);
  EXPECT_EQ(m.stats_text().rfind("avg_current_ua: ", 0), 0u) << m.stats_text();

  m.reset();
  EXPECT_EQ(m.total_time(), 0u);
  EXPECT_EQ(m.average_current_ua(), 0.0);
}

TEST(PowerModelTest, EstimateRisesWithTheActiveShare) {
  PowerState active = idle_board();
  active.mode = McuPowerMode::Active;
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
