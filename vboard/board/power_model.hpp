// An estimate of the board's supply current from the state of the chip and of
// each device, integrated over virtual time.
//
// The board reports each interval with the state that held during it
// (account()); the model multiplies by a table of typical currents and keeps the
// charge per microcontroller power mode and per consumer. The numbers are typical
// data-sheet figures at 3.3 V and room temperature (sources in PowerTable); they
// describe what the parts draw, not this particular board, so the estimate is
// good for comparing modes and screens, not for a battery-life promise. Leakage
// of pins, pull-ups and the supply switches is not included.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/time.hpp"

namespace vb {

// The microcontroller's modes, in the order of the board's PowerMode (a
// static_cast converts one into the other).
enum class McuPowerMode : std::uint8_t { Active, Sleep, DeepSleep, PowerDown };
inline constexpr int kMcuPowerModes = 4;
const char* mcu_power_mode_key(McuPowerMode m);  // "active", "sleep", "deep_sleep", "power_down"

enum class FlashPower : std::uint8_t {
  Off,            // supply switch open
  Standby,        // powered, /CS high, idle
  DeepPowerDown,
  Reading,        // a read command streaming data
  Busy,           // program or erase in progress
};
enum class AccelPower : std::uint8_t { Standby, Measuring };

struct PowerState {
  McuPowerMode mode = McuPowerMode::Active;
  std::uint64_t core_hz = 12'000'000;  // system clock while active or sleeping
  bool display_powered = false;        // P1.14 low
  bool display_writing = false;        // SCS high: a frame is being written
  FlashPower flash = FlashPower::Off;
  bool trimmer_powered = false;        // P1.13 low
  // The I2C devices' supply (P1.23 low). Without it none of the four draws from
  // the board's supply (the clock runs from its backup then).
  bool i2c_powered = false;
  AccelPower accel = AccelPower::Standby;
  double accel_rate_hz = 100.0;        // output data rate while measuring
  bool touch_awake = false;            // PCF8885 sleep pin low
  bool temp_sensor_shutdown = false;   // LM75B configuration SHUTDOWN
  bool led_on = false;                 // P0.7 high
};

// Typical currents in microamperes.
struct PowerTable {
  // LPC11U1x data sheet, static characteristics, VDD = 3.3 V, code running from
  // flash, peripherals off: active 2 mA at 12 MHz and 7 mA at 48 MHz (the system
  // PLL in use); sleep 1 mA at 12 MHz; deep-sleep 300 uA; power-down 2 uA.
  // Active current is taken as linear in the clock through the two points; sleep
  // scales with the clock in the same proportion.
  double mcu_active_12mhz = 2000.0;
  double mcu_active_48mhz = 7000.0;
  double mcu_sleep_12mhz = 1000.0;
  double mcu_deep_sleep = 300.0;
  double mcu_power_down = 2.0;
  // Sharp 1.35" memory LCD (LS013B4DN04 family): about 15 uW holding a static
  // picture with VCOM toggled at 1 Hz (5 uA at 3 V); while a frame is shifted in
  // the panel's logic and drivers draw more, taken as about 60 uA.
  double display_static = 5.0;
  double display_writing = 60.0;
  // S25FL004K: standby 10 uA typ, deep power-down 1 uA typ (under 1 uA in the
  // feature list), read about 5 mA ("5 mA active current"), page program and
  // erase about 20 mA.
  double flash_standby = 10.0;
  double flash_deep_power_down = 1.0;
  double flash_read = 5000.0;
  double flash_busy = 20000.0;
  // The trimmer's divider: supply across the track, V / R with an assumed 10 kOhm
  // track (330 uA at 3.3 V).
  double trimmer_volts = 3.3;
  double trimmer_ohms = 10'000.0;
  // PCF8523: 150 nA typ timekeeping with CLKOUT off (the board uses INT1 for the
  // 1 Hz tick with CLKOUT disabled).
  double rtc = 0.15;
  // ADXL345 (figures at VS = 2.5 V): standby 0.1 uA; measurement depends on the
  // output data rate: 23 uA at 0.78 Hz and below, 34 at 1.56, 40 at 3.13, 45 at
  // 6.25, 50 at 12.5, 60 at 25, 90 at 50, 140 at 100..800, 90 at 1600, 140 at 3200.
  double accel_standby = 0.1;
  // PCF8885 eight-channel touch controller: awake and sampling about 20 uA, in
  // sleep (sleep pin high) about 2 uA. (Approximate: depends on the sampling rate
  // set by its clock capacitor and on the sensor pads.)
  double touch_awake = 20.0;
  double touch_sleep = 2.0;
  // LM75B: normal mode 100 uA typ (average with its conversion every 100 ms, bus
  // idle), shutdown 1 uA typ.
  double temp_normal = 100.0;
  double temp_shutdown = 1.0;
  // The LED with its series resistor: about 2 mA (board estimate).
  double led = 2000.0;
};

// Who draws the current.
enum class Consumer : std::uint8_t { Mcu, Display, Flash, Trimmer, Rtc, Accelerometer, Touch, Temperature, Led };
inline constexpr int kConsumers = 9;
const char* consumer_key(Consumer c);  // "mcu", "display", ...

class PowerModel {
 public:
  explicit PowerModel(PowerTable table = {}) : table_(table) {}

  // Current drawn in `state`, in microamperes: the total and by consumer.
  double current_ua(const PowerState& state) const;
  std::array<double, kConsumers> currents_ua(const PowerState& state) const;
  // The microcontroller alone.
  double mcu_current_ua(McuPowerMode mode, std::uint64_t core_hz) const;
  // ADXL345 measurement current at an output data rate (the next table step at or
  // below the rate).
  static double accel_measuring_ua(double rate_hz);

  // The board reports `duration` spent in `state`.
  void account(Picos duration, const PowerState& state);
  void reset();

  Picos total_time() const { return total_time_; }
  double total_charge_uc() const;  // microcoulombs
  // Charge / time over everything accounted; 0 before any time was accounted.
  double average_current_ua() const;

  struct ModeTotals {
    Picos time = 0;
    double charge_uc = 0.0;
    double average_ua() const;
  };
  const std::array<ModeTotals, kMcuPowerModes>& by_mode() const { return by_mode_; }
  const ModeTotals& mode_totals(McuPowerMode m) const { return by_mode_[static_cast<std::size_t>(m)]; }
  const std::array<double, kConsumers>& charge_by_consumer_uc() const { return by_consumer_; }

  // For `--stats`, in this order: avg_current_ua, charge_uc, then per mode
  // time_s_<mode>, charge_uc_<mode>, avg_current_ua_<mode>, then per consumer
  // charge_uc_<consumer>. Mode keys: active, sleep, deep_sleep, power_down.
  std::vector<std::pair<std::string, double>> stats() const;
  // The same as "key: value" lines.
  std::string stats_text() const;

  const PowerTable& table() const { return table_; }

 private:
  PowerTable table_;
  Picos total_time_ = 0;
  std::array<ModeTotals, kMcuPowerModes> by_mode_{};
  std::array<double, kConsumers> by_consumer_{};
};

}  // namespace vb
