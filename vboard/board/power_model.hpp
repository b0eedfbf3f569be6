// An estimate of the board's supply current from the state of the chip and of
// each device, integrated over virtual time.
//
// The board reports each interval with the state that held during it
// (account()); the model turns the state into a current per consumer and keeps
// the charge per microcontroller power mode, per consumer and per block of the
// microcontroller. The figures are typical data-sheet values at 3.3 V and 25 °C
// (each constant in PowerTable names its source; our own estimates say so). They
// describe what the parts draw, not one particular board: the estimate is good
// for comparing modes, screens and firmware choices, and for the order of a
// battery's life, not for a promise.
//
// The microcontroller is charged block by block: the core with flash at the
// system clock in its power mode, every analogue block PDRUNCFG leaves powered
// (PDSLEEPCFG's choice of BOD and watchdog oscillator in deep-sleep and
// power-down), and every peripheral whose AHB clock is on, at the system clock.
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

// The I2C bus lines against their pull-up resistors.
enum class I2cLines : std::uint8_t {
  Idle,          // both high: no current
  Transferring,  // bytes on the bus: SCL and SDA each low part of the time
  ClockHeld,     // the controller stretches SCL low while software services it
};

// PDRUNCFG at reset (1 = powered down): IRC, flash and BOD on, the rest off.
inline constexpr std::uint32_t kPdRunCfgReset = 0xEDF0;
// SYSAHBCLKCTRL at reset.
inline constexpr std::uint32_t kAhbClkCtrlReset = 0x485F;

struct PowerState {
  McuPowerMode mode = McuPowerMode::Active;
  std::uint64_t core_hz = 12'000'000;  // system clock; 0 while it is stopped
  // The analogue blocks powered down now, in PDRUNCFG's bits (1 = off): PDRUNCFG
  // while awake or sleeping, the deep-sleep set (PDSLEEPCFG's BOD and watchdog
  // oscillator, everything else off) in deep-sleep and power-down.
  std::uint32_t mcu_powered_down = kPdRunCfgReset;
  std::uint32_t ahb_clocks = kAhbClkCtrlReset;  // SYSAHBCLKCTRL
  bool display_powered = false;        // P1.14 low
  bool display_writing = false;        // SCS high: a frame is being written
  bool display_vcom_pulse = false;     // the charge of a VCOM inversion is being drawn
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
  // Pull resistors working against a line: the board's pull-up resistors on lines
  // held low (the clock's and the keys' interrupt lines, the 'wakeup' button), the
  // chip's own pull-ups on pins that read low and pull-downs on pins that read high.
  int board_pullups_low = 0;
  int chip_pulls_against = 0;
  I2cLines i2c_lines = I2cLines::Idle;

  bool operator==(const PowerState&) const = default;
};

// Typical currents in microamperes at VDD = 3.3 V, 25 °C, unless a comment says
// otherwise.
struct PowerTable {
  // ---- LPC11U14 ----------------------------------------------------------------
  // LPC11U1x data sheet, static characteristics (VDD = 3.3 V, 25 °C), recalled,
  // not re-checked: active, while(1) from flash, peripherals off, BOD off: 2 mA at
  // 12 MHz from the IRC (system oscillator and PLL off) and 7 mA at 50 MHz from
  // the system oscillator and PLL (IRC off); sleep at 12 MHz from the IRC 1 mA;
  // deep-sleep 300 uA and power-down 2 uA with BOD and watchdog oscillator off.
  double mcu_active_irc_12mhz = 2000.0;
  double mcu_active_pll_50mhz = 7000.0;
  double mcu_sleep_irc_12mhz = 1000.0;
  double mcu_deep_sleep = 300.0;
  double mcu_power_down = 2.0;
  // The analogue blocks. Our sources give no LPC11U1x figure per block; these are
  // the per-block table of the LPC11U3x and LPC111x data sheets ("power
  // consumption for individual analog and digital blocks", VDD = 3.3 V, 25 °C,
  // independent of the main clock), the nearest parts that have one, recalled and
  // not re-checked: IRC 0.27 mA, system oscillator at 12 MHz 0.22 mA, watchdog
  // oscillator at 500 kHz / 2 0.004 mA, BOD 0.051 mA, system PLL 0.21 mA. The
  // table was measured awake; the BOD and the watchdog oscillator are taken at the
  // same currents in deep-sleep and power-down (an estimate). The watchdog
  // oscillator is charged its one figure at any FREQSEL (no figure for others).
  double irc = 270.0;
  double sysosc = 220.0;
  double wdtosc = 4.0;
  double bod = 51.0;
  double sys_pll = 210.0;
  // The USB PLL is the same design as the system PLL: its figure (an estimate).
  double usb_pll = 210.0;
  // The USB transceiver powered with no cable: no figure in any source we have;
  // taken as 0.2 mA, the order of the part's other analogue blocks (an estimate).
  double usb_phy = 200.0;
  // The ADC powered (PDRUNCFG) and clocked: the per-block table's row, 0.08 mA at
  // a 12 MHz and 0.29 mA at a 48 MHz system clock, taken linear in the clock.
  double adc_12mhz = 80.0;
  double adc_48mhz = 290.0;
  // The core, flash and AHB matrix with no peripheral clock on follow from the
  // data-sheet points above less the blocks that ran during each measurement
  // (the IRC at 12 MHz, system oscillator and PLL at 50 MHz): a static part and a
  // part linear in the system clock. The peripherals behind AHB clock gates are
  // in kAhbLoads (power_model.cpp).

  // ---- Sharp LS013B4DN04 memory LCD ---------------------------------------------
  // Measured (not a data-sheet figure), at 3.6 V with a 1 MHz SPI clock: about
  // 23 uW holding a picture (6.4 uA), 38 nJ per line written in 180 us (58.6 uA
  // while a frame is clocked in), 31 nJ per VCOM inversion (8.6 nC). The currents
  // are taken the same at 3.3 V.
  double display_static = 6.4;
  double display_writing = 58.6;
  double display_vcom_nc = 8.6;
  // ---- S25FL004K serial flash (data sheet, recalled) -----------------------------
  // Standby 10 uA typ, deep power-down 1 uA typ, read about 5 mA, page program and
  // erase about 20 mA.
  double flash_standby = 10.0;
  double flash_deep_power_down = 1.0;
  double flash_read = 5000.0;
  double flash_busy = 20000.0;
  // ---- the trimmer's divider -------------------------------------------------------
  // Supply across the track, V / R with an assumed 10 kOhm track (330 uA).
  double supply_volts = 3.3;
  double trimmer_ohms = 10'000.0;
  // ---- PCF8523 ---------------------------------------------------------------------
  // 150 nA typ timekeeping with CLKOUT off, at VDD = 3.0 V (no 3.3 V figure; the
  // board uses INT1 for the 1 Hz tick with CLKOUT disabled).
  double rtc = 0.15;
  // ---- ADXL345 ------------------------------------------------------------------------
  // Its table is at VS = 2.5 V only (standby 0.1 uA; measurement by output data
  // rate in PowerModel::accel_measuring_ua). At the board's 3.3 V the currents are
  // scaled with the supply, x 3.3 / 2.5: the switched-capacitor sampling draws a
  // charge C * V per conversion, and the data sheet's current-versus-supply curve
  // rises with the supply; the bias currents that do not scale make this an upper
  // estimate.
  double accel_standby_2v5 = 0.1;
  double accel_supply_scale = 3.3 / 2.5;
  // ---- PCF8885 (data sheet Rev. 3, features) ------------------------------------------
  // Sensing about 10 uA in low-power battery operation (it depends on the sampling
  // set by its clock capacitor); sleep below 100 nA, charged at that bound.
  double touch_awake = 10.0;
  double touch_sleep = 0.1;
  // ---- LM75B --------------------------------------------------------------------------
  // Normal mode 100 uA typ (its conversion every 100 ms, bus idle); shutdown 0.2 uA typ.
  double temp_normal = 100.0;
  double temp_shutdown = 0.2;
  // ---- the LED with its series resistor: about 2 mA (board estimate) -------------------
  double led = 2000.0;
  // ---- pull resistors -------------------------------------------------------------------
  // The board's pull-up resistors on the interrupt lines and the 'wakeup' button:
  // the wiring states no value; 10 kOhm assumed (330 uA while a line is low).
  double board_pullup_ohms = 10'000.0;
  // The I2C lines' pull-ups: no value stated; 4.7 kOhm assumed (700 uA per line
  // held low). While bytes move, SCL is low half of each bit and SDA about half of
  // the bits (an estimate); while the controller stretches the clock SCL is low
  // all the time.
  double i2c_pullup_ohms = 4'700.0;
  // LPC11U1x data sheet, static characteristics (pins): pull-up current 50 uA typ
  // at VI = 0, pull-down current 50 uA typ at VI = VDD (recalled).
  double chip_pull = 50.0;
};

// Who draws the current.
enum class Consumer : std::uint8_t {
  Mcu, Display, Flash, Trimmer, Rtc, Accelerometer, Touch, Temperature, Led,
  PullUps,     // pull resistors against interrupt lines, the button and chip pins
  I2cPullUps,  // the I2C lines' pull-ups while the bus is in use
};
inline constexpr int kConsumers = 11;
const char* consumer_key(Consumer c);  // "mcu", "display", ...

// The microcontroller's share, block by block.
enum class McuBlock : std::uint8_t { Core, Irc, SysOsc, SysPll, UsbPll, UsbPhy, Bod, WdtOsc, Adc, Peripherals };
inline constexpr int kMcuBlocks = 10;
const char* mcu_block_key(McuBlock b);  // "core", "irc", ...

// The time the board spreads a VCOM inversion's charge over, so that a current
// trace shows it (the charge is measured; the width is ours).
inline constexpr Picos kVcomPulse = us(50);
// The width of the window the peak current is averaged over (PowerModel::peak_ua):
// shorter pulses are carried largely by the decoupling capacitors.
inline constexpr Picos kPeakWindow = ms(1);

// The highest average current over windows of kPeakWindow laid end to end over
// the time added (windows end at whole multiples of it from the first instant).
class PeakTracker {
 public:
  void add(Picos duration, double ua);
  double peak_ua() const { return peak_ua_; }  // 0 before the first whole window
  void reset() { *this = PeakTracker{}; }

 private:
  Picos window_fill_ = 0;
  double window_charge_ = 0;  // uA * ps
  double peak_ua_ = 0;
};

class PowerModel {
 public:
  explicit PowerModel(PowerTable table = {}) : table_(table) {}

  // Current drawn in `state`, in microamperes: the total, by consumer, and the
  // microcontroller by block.
  double current_ua(const PowerState& state) const;
  std::array<double, kConsumers> currents_ua(const PowerState& state) const;
  std::array<double, kMcuBlocks> mcu_currents_ua(const PowerState& state) const;
  double mcu_current_ua(const PowerState& state) const;
  // ADXL345 measurement current at an output data rate at its table's 2.5 V (the
  // next table step at or below the rate).
  static double accel_measuring_ua(double rate_hz);

  // The board reports `duration` spent in `state`; returns the current charged.
  double account(Picos duration, const PowerState& state);
  void reset();

  Picos total_time() const { return total_time_; }
  double total_charge_uc() const;  // microcoulombs
  // Charge / time over everything accounted; 0 before any time was accounted.
  double average_current_ua() const;
  // The highest average over a kPeakWindow of accounted time (windows end at
  // whole multiples of it); 0 before the first whole window.
  double peak_ua() const { return peak_.peak_ua(); }

  struct ModeTotals {
    Picos time = 0;
    double charge_uc = 0.0;
    double average_ua() const;
  };
  const ModeTotals& mode_totals(McuPowerMode m) const { return by_mode_[static_cast<std::size_t>(m)]; }
  const std::array<double, kConsumers>& charge_by_consumer_uc() const { return by_consumer_; }
  const std::array<double, kMcuBlocks>& charge_by_mcu_block_uc() const { return by_block_; }

  // For `--stats`, in this order: avg_current_ua, charge_uc, energy_mj (at the
  // supply voltage), peak_current_ua, then per mode time_s_<mode>,
  // charge_uc_<mode>, avg_current_ua_<mode>, then per consumer
  // charge_uc_<consumer>, then per microcontroller block charge_uc_mcu_<block>.
  std::vector<std::pair<std::string, double>> stats() const;
  // The same as "key: value" lines.
  std::string stats_text() const;

  const PowerTable& table() const { return table_; }

 private:
  // The currents of the last state asked about: the board reports the same state
  // interval after interval, and working them out again gives the same bits.
  struct Currents {
    PowerState state;
    std::array<double, kConsumers> by_consumer{};
    std::array<double, kMcuBlocks> by_block{};
    double total = 0;
  };
  const Currents& currents_of(const PowerState& state) const;

  PowerTable table_;
  mutable Currents last_;
  mutable bool last_valid_ = false;
  Picos total_time_ = 0;
  std::array<ModeTotals, kMcuPowerModes> by_mode_{};
  std::array<double, kConsumers> by_consumer_{};
  std::array<double, kMcuBlocks> by_block_{};
  PeakTracker peak_;
};

}  // namespace vb
