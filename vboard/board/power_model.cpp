#include "power_model.hpp"

#include <cstdio>

namespace vb {

namespace {

double seconds(Picos t) { return static_cast<double>(t) / static_cast<double>(kPicosPerSec); }

struct RateStep {
  double rate_hz;
  double ua;
};
// ADXL345 measurement current by output data rate, ascending.
constexpr RateStep kAccelSteps[] = {
    {0.10, 23.0}, {1.56, 34.0}, {3.13, 40.0}, {6.25, 45.0}, {12.5, 50.0}, {25.0, 60.0},
    {50.0, 90.0}, {100.0, 140.0}, {1600.0, 90.0}, {3200.0, 140.0},
};

}  // namespace

const char* mcu_power_mode_key(McuPowerMode m) {
  switch (m) {
    case McuPowerMode::Active: return "active";
    case McuPowerMode::Sleep: return "sleep";
    case McuPowerMode::DeepSleep: return "deep_sleep";
    case McuPowerMode::PowerDown: return "power_down";
  }
  return "?";
}

const char* consumer_key(Consumer c) {
  switch (c) {
    case Consumer::Mcu: return "mcu";
    case Consumer::Display: return "display";
    case Consumer::Flash: return "flash";
    case Consumer::Trimmer: return "trimmer";
    case Consumer::Rtc: return "rtc";
    case Consumer::Accelerometer: return "accelerometer";
    case Consumer::Touch: return "touch";
    case Consumer::Temperature: return "temperature";
    case Consumer::Led: return "led";
  }
  return "?";
}

double PowerModel::accel_measuring_ua(double rate_hz) {
  double ua = kAccelSteps[0].ua;
  for (const RateStep& s : kAccelSteps)
    if (rate_hz >= s.rate_hz) ua = s.ua;
  return ua;
}

double PowerModel::mcu_current_ua(McuPowerMode mode, std::uint64_t core_hz) const {
  const double mhz = static_cast<double>(core_hz) / 1e6;
  const double slope = (table_.mcu_active_48mhz - table_.mcu_active_12mhz) / 36.0;  // uA per MHz
  double active = table_.mcu_active_12mhz + (mhz - 12.0) * slope;
  const double floor = table_.mcu_active_12mhz - 12.0 * slope;  // the part that does not scale
  if (active < floor) active = floor;
  switch (mode) {
    case McuPowerMode::Active: return active;
    case McuPowerMode::Sleep: return table_.mcu_sleep_12mhz * active / table_.mcu_active_12mhz;
    case McuPowerMode::DeepSleep: return table_.mcu_deep_sleep;
    case McuPowerMode::PowerDown: return table_.mcu_power_down;
  }
  return active;
}

std::array<double, kConsumers> PowerModel::currents_ua(const PowerState& s) const {
  std::array<double, kConsumers> c{};
  auto at = [&c](Consumer k) -> double& { return c[static_cast<std::size_t>(k)]; };
  at(Consumer::Mcu) = mcu_current_ua(s.mode, s.core_hz);
  if (s.display_powered) at(Consumer::Display) = s.display_writing ? table_.display_writing : table_.display_static;
  switch (s.flash) {
    case FlashPower::Off: break;
    case FlashPower::Standby: at(Consumer::Flash) = table_.flash_standby; break;
    case FlashPower::DeepPowerDown: at(Consumer::Flash) = table_.flash_deep_power_down; break;
    case FlashPower::Reading: at(Consumer::Flash) = table_.flash_read; break;
    case FlashPower::Busy: at(Consumer::Flash) = table_.flash_busy; break;
  }
  if (s.trimmer_powered && table_.trimmer_ohms > 0)
    at(Consumer::Trimmer) = table_.trimmer_volts / table_.trimmer_ohms * 1e6;
  if (s.i2c_powered) {
    at(Consumer::Rtc) = table_.rtc;
    at(Consumer::Accelerometer) =
        s.accel == AccelPower::Measuring ? accel_measuring_ua(s.accel_rate_hz) : table_.accel_standby;
    at(Consumer::Touch) = s.touch_awake ? table_.touch_awake : table_.touch_sleep;
    at(Consumer::Temperature) = s.temp_sensor_shutdown ? table_.temp_shutdown : table_.temp_normal;
  }
  if (s.led_on) at(Consumer::Led) = table_.led;
  return c;
}

double PowerModel::current_ua(const PowerState& state) const {
  double sum = 0;
  for (double v : currents_ua(state)) sum += v;
  return sum;
}

void PowerModel::account(Picos duration, const PowerState& state) {
  if (duration == 0) return;
  const double dt = seconds(duration);
  const auto c = currents_ua(state);
  double total = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    by_consumer_[i] += c[i] * dt;
    total += c[i];
  }
  ModeTotals& m = by_mode_[static_cast<std::size_t>(state.mode)];
  m.time += duration;
  m.charge_uc += total * dt;
  total_time_ += duration;
}

void PowerModel::reset() {
  total_time_ = 0;
  by_mode_ = {};
  by_consumer_ = {};
}

double PowerModel::total_charge_uc() const {
  double q = 0;
  for (const ModeTotals& m : by_mode_) q += m.charge_uc;
  return q;
}

double PowerModel::average_current_ua() const {
  return total_time_ ? total_charge_uc() / seconds(total_time_) : 0.0;
}

double PowerModel::ModeTotals::average_ua() const { return time ? charge_uc / seconds(time) : 0.0; }

std::vector<std::pair<std::string, double>> PowerModel::stats() const {
  std::vector<std::pair<std::string, double>> out;
  out.emplace_back("avg_current_ua", average_current_ua());
  out.emplace_back("charge_uc", total_charge_uc());
  for (int i = 0; i < kMcuPowerModes; ++i) {
    const std::string key = mcu_power_mode_key(static_cast<McuPowerMode>(i));
    const ModeTotals& m = by_mode_[static_cast<std::size_t>(i)];
    out.emplace_back("time_s_" + key, seconds(m.time));
    out.emplace_back("charge_uc_" + key, m.charge_uc);
    out.emplace_back("avg_current_ua_" + key, m.average_ua());
  }
  for (int i = 0; i < kConsumers; ++i)
    out.emplace_back(std::string("charge_uc_") + consumer_key(static_cast<Consumer>(i)),
                     by_consumer_[static_cast<std::size_t>(i)]);
  return out;
}

std::string PowerModel::stats_text() const {
  std::string out;
  char line[128];
  for (const auto& [key, value] : stats()) {
    std::snprintf(line, sizeof line, "%s: %.6g\n", key.c_str(), value);
    out += line;
  }
  return out;
}

}  // namespace vb
