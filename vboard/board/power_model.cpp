/*
 * Turns a board state into microamperes and adds up charge over the intervals reported.
 * currents_ua works out each consumer's draw and takes the microcontroller's from mcu_currents_ua,
 * which builds it from the core line, the powered analogue blocks and the clocked peripherals.
 * account gets both breakdowns through the one-entry cache in currents_of, multiplies them by the
 * interval and feeds the totals per mode, consumer and block, and the peak tracker. stats and
 * stats_text only read those totals, so they can be called at any point between intervals.
 */
#include "power_model.hpp"

#include <algorithm>
#include <cstdio>

#include "vboard/mcu/lpc11u14.hpp"

namespace vb {

namespace {

using namespace lpc11u14;

// Both operands become double before the division, so intervals far below a second keep their
// value instead of truncating to 0.
double seconds(Picos t) { return static_cast<double>(t) / static_cast<double>(kPicosPerSec); }

// The current that holds from rate_hz up to the next step's rate.
struct RateStep {
  double rate_hz;
  double ua;
};
// ADXL345 data sheet, supply current by output data rate (normal power, VS =
// 2.5 V, 25 °C, recalled), ascending.
constexpr RateStep kAccelSteps[] = {
    {0.10, 23.0}, {1.56, 34.0}, {3.13, 40.0}, {6.25, 45.0}, {12.5, 50.0}, {25.0, 60.0},
    {50.0, 90.0}, {100.0, 140.0}, {1600.0, 90.0}, {3200.0, 140.0},
};

// A peripheral behind an AHB clock gate: its current at a 12 MHz and a 48 MHz
// system clock, taken linear in the clock between and beyond. The per-block table
// of the LPC11U3x and LPC111x data sheets (VDD = 3.3 V, 25 °C, recalled, not
// re-checked), unless marked as our estimate. SYS, ROM, RAM and the flash
// interface (bits 0..4) were on for the data sheet's own active figures and are in
// the core's share; the ADC's row is charged with its power (PDRUNCFG), not here.
struct AhbLoad {
  // Position of the block's clock enable in PowerState::ahb_clocks.
  int bit;
  double ua_12mhz, ua_48mhz;
};
constexpr AhbLoad kAhbLoads[] = {
    {ahb::kI2c, 40, 130},
    {ahb::kGpio, 230, 880},  // measured with the GPIO pins as outputs, low
    {ahb::kCt16b0, 20, 60},
    {ahb::kCt16b1, 20, 60},
    {ahb::kCt32b0, 20, 70},
    {ahb::kCt32b1, 20, 60},
    {ahb::kSsp0, 120, 450},
    {ahb::kUsart, 220, 820},
    // USB controller: no figure; the UART's row, the largest the table has (estimate).
    {ahb::kUsb, 220, 820},
    {ahb::kWwdt, 20, 60},
    {ahb::kIocon, 30, 100},
    {ahb::kSsp1, 120, 450},
    // Pin interrupts and the two group interrupts: no figure; a timer's row each,
    // the nearest register block in size (estimate).
    {ahb::kPint, 20, 60},
    {ahb::kGroup0Int, 20, 60},
    {ahb::kGroup1Int, 20, 60},
    // USB RAM: no figure; the ROM's row, the nearest memory block (estimate).
    {ahb::kUsbSram, 40, 150},
};

// A straight line through the two table points, 36 MHz apart. The I2C row (40, 130) rises 2.5 uA
// per MHz, giving 70 uA at 24 MHz and 10 uA at 0. The floor at 0 matters for a steep pair of
// figures, whose line would go negative at a low clock.
double at_clock(double ua_12mhz, double ua_48mhz, double mhz) {
  return std::max(0.0, ua_12mhz + (mhz - 12.0) * (ua_48mhz - ua_12mhz) / 36.0);
}

// The core's share from the data-sheet points (see PowerTable): awake it is
// static + slope * MHz.
struct CoreLine {
  double static_ua, active_ua_per_mhz, sleep_ua_per_mhz;
};
// Each data-sheet point first loses the oscillators and PLL that ran during it, because
// mcu_currents_ua adds those blocks back separately. With the default table the active points
// become 1730 uA at 12 MHz and 6570 uA at 50 MHz, so the slope is about 127.4 uA per MHz and the
// static part about 201.6 uA. Sleep has a single point, so it borrows that static part: (730 -
// 201.6) / 12 is about 44 uA per MHz.
CoreLine core_line(const PowerTable& t) {
  const double active12 = t.mcu_active_irc_12mhz - t.irc;
  const double active50 = t.mcu_active_pll_50mhz - t.sysosc - t.sys_pll;
  const double slope = (active50 - active12) / (50.0 - 12.0);
  const double fixed = active12 - 12.0 * slope;
  const double sleep12 = t.mcu_sleep_irc_12mhz - t.irc;
  return {fixed, slope, (sleep12 - fixed) / 12.0};
}

}  // namespace

// These keys become parts of the names that stats() emits, so changing one renames a reported
// statistic.
const char* mcu_power_mode_key(McuPowerMode m) {
  switch (m) {
    case McuPowerMode::Active: return "active";
    case McuPowerMode::Sleep: return "sleep";
    case McuPowerMode::DeepSleep: return "deep_sleep";
    case McuPowerMode::PowerDown: return "power_down";
  }
  // Reached only by a value outside the enumeration.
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
    case Consumer::PullUps: return "pull_ups";
    case Consumer::I2cPullUps: return "i2c_pull_ups";
  }
  return "?";
}

const char* mcu_block_key(McuBlock b) {
  switch (b) {
    case McuBlock::Core: return "core";
    case McuBlock::Irc: return "irc";
    case McuBlock::SysOsc: return "sysosc";
    case McuBlock::SysPll: return "sys_pll";
    case McuBlock::UsbPll: return "usb_pll";
    case McuBlock::UsbPhy: return "usb_phy";
    case McuBlock::Bod: return "bod";
    case McuBlock::WdtOsc: return "wdtosc";
    case McuBlock::Adc: return "adc";
    case McuBlock::Peripherals: return "peripherals";
  }
  return "?";
}

// Keeps the last step not above the rate, so the steps must stay in ascending order of rate. The
// currents themselves are not ascending: 800 Hz gives the 100 Hz step's 140 uA, while 1600 Hz
// gives 90 uA. A rate below the first step gets the first step's 23 uA.
double PowerModel::accel_measuring_ua(double rate_hz) {
  double ua = kAccelSteps[0].ua;
  for (const RateStep& s : kAccelSteps)
    if (rate_hz >= s.rate_hz) ua = s.ua;
  return ua;
}

// Blocks that are off keep the 0 they start with, so the array can be summed directly.
std::array<double, kMcuBlocks> PowerModel::mcu_currents_ua(const PowerState& s) const {
  std::array<double, kMcuBlocks> c{};
  auto at = [&c](McuBlock b) -> double& { return c[static_cast<std::size_t>(b)]; };
  const double mhz = static_cast<double>(s.core_hz) / 1e6;
  const bool awake = s.mode == McuPowerMode::Active || s.mode == McuPowerMode::Sleep;
  const CoreLine line = core_line(table_);
  switch (s.mode) {
    case McuPowerMode::Active: at(McuBlock::Core) = line.static_ua + line.active_ua_per_mhz * mhz; break;
    case McuPowerMode::Sleep: at(McuBlock::Core) = line.static_ua + line.sleep_ua_per_mhz * mhz; break;
    // The deep-sleep and power-down figures do not depend on the clock and exclude the BOD and
    // watchdog oscillator, which are added below when their bits are clear. Deep-sleep with just
    // the BOD powered comes to 300 + 51 = 351 uA.
    case McuPowerMode::DeepSleep: at(McuBlock::Core) = table_.mcu_deep_sleep; break;
    case McuPowerMode::PowerDown: at(McuBlock::Core) = table_.mcu_power_down; break;
  }
  // Tested in every mode, so the caller must pass the power-down bits in force for the current
  // mode.
  auto on = [&s](std::uint32_t pd_bit) { return (s.mcu_powered_down & pd_bit) == 0; };
  if (on(pd::kIrc)) at(McuBlock::Irc) = table_.irc;
  if (on(pd::kSysOsc)) at(McuBlock::SysOsc) = table_.sysosc;
  if (on(pd::kSysPll)) at(McuBlock::SysPll) = table_.sys_pll;
  if (on(pd::kUsbPll)) at(McuBlock::UsbPll) = table_.usb_pll;
  if (on(pd::kUsbPad)) at(McuBlock::UsbPhy) = table_.usb_phy;
  if (on(pd::kBod)) at(McuBlock::Bod) = table_.bod;
  if (on(pd::kWdtOsc)) at(McuBlock::WdtOsc) = table_.wdtosc;
  if (on(pd::kAdc)) at(McuBlock::Adc) = at_clock(table_.adc_12mhz, table_.adc_48mhz, mhz);
  // Clock enables left set in deep-sleep or power-down add nothing.
  if (awake) {
    double p = 0;
    for (const AhbLoad& l : kAhbLoads)
      if ((s.ahb_clocks >> l.bit) & 1u) p += at_clock(l.ua_12mhz, l.ua_48mhz, mhz);
    at(McuBlock::Peripherals) = p;
  }
  return c;
}

double PowerModel::mcu_current_ua(const PowerState& state) const {
  double sum = 0;
  for (double v : mcu_currents_ua(state)) sum += v;
  return sum;
}

// Consumers without supply stay at 0. The pull-up and LED entries depend on their own inputs and
// not on the supply switches.
std::array<double, kConsumers> PowerModel::currents_ua(const PowerState& s) const {
  std::array<double, kConsumers> c{};
  auto at = [&c](Consumer k) -> double& { return c[static_cast<std::size_t>(k)]; };
  at(Consumer::Mcu) = mcu_current_ua(s);
  if (s.display_powered) {
    at(Consumer::Display) = s.display_writing ? table_.display_writing : table_.display_static;
    // nC per microsecond is mA, hence the factor 1e3: 8.6 nC over the 50 us pulse adds 172 uA on
    // top of the holding or writing current.
    if (s.display_vcom_pulse) at(Consumer::Display) += table_.display_vcom_nc * 1e3 / (seconds(kVcomPulse) * 1e6);
  }
  switch (s.flash) {
    case FlashPower::Off: break;
    case FlashPower::Standby: at(Consumer::Flash) = table_.flash_standby; break;
    case FlashPower::DeepPowerDown: at(Consumer::Flash) = table_.flash_deep_power_down; break;
    case FlashPower::Reading: at(Consumer::Flash) = table_.flash_read; break;
    case FlashPower::Busy: at(Consumer::Flash) = table_.flash_busy; break;
  }
  const double volts = table_.supply_volts;
  // A resistance of 0 in the table leaves this consumer out instead of dividing by zero; the
  // pull-up resistors below follow the same rule.
  if (s.trimmer_powered && table_.trimmer_ohms > 0) at(Consumer::Trimmer) = volts / table_.trimmer_ohms * 1e6;
  if (s.i2c_powered) {
    at(Consumer::Rtc) = table_.rtc;
    // The scale applies to standby as well as measuring, as both figures are for 2.5 V. Measuring
    // at 100 Hz gives 140 * 1.32 = 184.8 uA.
    at(Consumer::Accelerometer) =
        table_.accel_supply_scale *
        (s.accel == AccelPower::Measuring ? accel_measuring_ua(s.accel_rate_hz) : table_.accel_standby_2v5);
    at(Consumer::Touch) = s.touch_awake ? table_.touch_awake : table_.touch_sleep;
    at(Consumer::Temperature) = s.temp_sensor_shutdown ? table_.temp_shutdown : table_.temp_normal;
  }
  if (s.led_on) at(Consumer::Led) = table_.led;
  if (table_.board_pullup_ohms > 0) at(Consumer::PullUps) = s.board_pullups_low * volts / table_.board_pullup_ohms * 1e6;
  // Added to the board resistors' share, so it must come after the assignment above.
  at(Consumer::PullUps) += s.chip_pulls_against * table_.chip_pull;
  if (table_.i2c_pullup_ohms > 0) {
    // One line held low all the time: 3.3 V over 4.7 kOhm is about 702 uA. A transfer is charged
    // that once, a held clock one and a half times, about 1053 uA.
    const double line_ua = volts / table_.i2c_pullup_ohms * 1e6;
    switch (s.i2c_lines) {
      case I2cLines::Idle: break;
      case I2cLines::Transferring: at(Consumer::I2cPullUps) = line_ua * (0.5 + 0.5); break;  // SCL, SDA
      case I2cLines::ClockHeld: at(Consumer::I2cPullUps) = line_ua * (1.0 + 0.5); break;
    }
  }
  return c;
}

// Returns a reference into the cache, which the next call with a different state overwrites. The
// cache never needs clearing, because the results depend only on the state and on the table set at
// construction.
const PowerModel::Currents& PowerModel::currents_of(const PowerState& state) const {
  // The flag is needed because a fresh cache already holds a default PowerState; without it a
  // first query for that state would match and return zeros.
  if (last_valid_ && last_.state == state) return last_;
  last_.state = state;
  last_.by_consumer = currents_ua(state);
  last_.by_block = mcu_currents_ua(state);
  last_.total = 0;
  // Only consumers are summed. The blocks are a breakdown of the Mcu entry and would count it
  // twice.
  for (double v : last_.by_consumer) last_.total += v;
  last_valid_ = true;
  return last_;
}

double PowerModel::current_ua(const PowerState& state) const { return currents_of(state).total; }

// Microamperes times seconds are microcoulombs: 1 ms at 2000 uA adds 2 uC. A zero duration changes
// no total and just returns the current.
double PowerModel::account(Picos duration, const PowerState& state) {
  const Currents& k = currents_of(state);
  const double total = k.total;
  if (duration == 0) return total;
  const double dt = seconds(duration);
  for (std::size_t i = 0; i < k.by_consumer.size(); ++i) by_consumer_[i] += k.by_consumer[i] * dt;
  for (std::size_t i = 0; i < k.by_block.size(); ++i) by_block_[i] += k.by_block[i] * dt;
  ModeTotals& m = by_mode_[static_cast<std::size_t>(state.mode)];
  m.time += duration;
  m.charge_uc += total * dt;
  total_time_ += duration;
  peak_.add(duration, total);
  return total;
}

// Windows of kPeakWindow laid end to end over the accounted time: the interval
// first completes the window under way, then covers whole windows (all at `ua`),
// then starts the next one.
void PeakTracker::add(Picos duration, double ua) {
  // window_fill_ stays below kPeakWindow between calls, so there is always room left. Example with
  // the 1 ms window: 0.4 ms at 1000 uA, then 2.8 ms at 2000 uA. The second call uses 0.6 ms to
  // close the window at an average of 1600 uA, and 2.2 ms remain.
  const Picos room = kPeakWindow - window_fill_;
  const Picos first = std::min(room, duration);
  window_charge_ += ua * static_cast<double>(first);
  window_fill_ += first;
  duration -= first;
  if (window_fill_ < kPeakWindow) return;
  peak_ua_ = std::max(peak_ua_, window_charge_ / static_cast<double>(kPeakWindow));
  // The remaining whole windows all average `ua`, so one comparison covers any number of them; in
  // the example the peak becomes 2000 uA and 0.2 ms starts the next window.
  if (duration >= kPeakWindow) peak_ua_ = std::max(peak_ua_, ua);
  window_fill_ = duration % kPeakWindow;
  window_charge_ = ua * static_cast<double>(window_fill_);
}

// The table and the cached currents stay, since neither depends on what was accounted. Peak
// windows start afresh from this moment.
void PowerModel::reset() {
  total_time_ = 0;
  by_mode_ = {};
  by_consumer_ = {};
  by_block_ = {};
  peak_.reset();
}

// Every accounted interval is charged to exactly one mode, so the modes add up to the whole.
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
  // Microcoulombs times volts are microjoules; the division by 1000 makes them millijoules.
  out.emplace_back("energy_mj", total_charge_uc() * table_.supply_volts / 1000.0);
  out.emplace_back("peak_current_ua", peak_ua());
  // The loops turn indices into enumerators, so each enumeration must count up from 0 without gaps
  // and match its count constant.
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
  for (int i = 0; i < kMcuBlocks; ++i)
    out.emplace_back(std::string("charge_uc_mcu_") + mcu_block_key(static_cast<McuBlock>(i)),
                     by_block_[static_cast<std::size_t>(i)]);
  return out;
}

std::string PowerModel::stats_text() const {
  std::string out;
  char line[128];
  for (const auto& [key, value] : stats()) {
    // Six significant digits, so the text can be coarser than the values from stats().
    std::snprintf(line, sizeof line, "%s: %.6g\n", key.c_str(), value);
    out += line;
  }
  return out;
}

}  // namespace vb
