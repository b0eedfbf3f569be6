// PCF8523 real-time clock, I2C address 0x68.
//
// Registers 0x00..0x13; the register address is the first byte written and
// advances after every byte, from 0x13 back to 0x00.
//
// Time keeping: the seven time and date registers are kept as their values at a
// reference instant plus the whole seconds elapsed on the virtual clock since, so
// nothing runs while nobody looks. Second increments fall on a fixed phase: one
// second after set_time(), 0.507813 s after STOP is released, then every second.
// The counters count in the registers' own terms: BCD, weekday 0..6 on its own
// (not derived from the date), leap years every fourth year (00 is one), years
// 99 -> 00, and 12-hour mode (Control_1 bit 3: hours bit 5 = PM, 12 for 0 h).
// A value written that is no valid BCD count reads back as written and is
// carried at its next increment (61 minutes become 00 and carry an hour).
//
// During an I2C access (address acknowledged to STOP) the time registers are
// blocked: a burst read sees one instant, a burst write lands whole, and one
// increment that falls in the access is made when it ends (a second one is lost,
// as the device keeps only one pending increment).
//
// Software reset (0x58 written to Control_1): Control_1..3, the alarm enables,
// Offset, Tmr_CLKOUT_ctrl and the timer frequency controls go to their reset
// values; the time and date counters keep their values and keep counting, OS is
// set (the seconds register's reset value); the timer value registers are kept.
//
// Interrupt output INT1 (open drain): with Control_1 SIE a falling edge at every
// second increment, SF set in Control_2. With Tmr_CLKOUT_ctrl TAM (pulse mode) the
// output is a low pulse of 1/64 s each second whether or not SF was cleared;
// without TAM it stays low until SF is written 0. The alarm (AIE, AF) holds it low
// until AF is cleared. The pin carries interrupts only while CLKOUT is switched
// off (COF = 111).
//
// CLKOUT: from reset (COF = 000) the pin carries a 32.768 kHz square wave, low
// for one half period in two (open drain), until the firmware writes COF = 111;
// the other COF values divide it down, and 4096 Hz and below are off (high-Z)
// while STOP is set. The wave runs from power-on: the half period k (from 0)
// begins at k * 10^12 / (2 * f) ps and is low for odd k. Its edges are scheduler
// events only while someone can see them: while the board says a pin interrupt
// channel watches the pin (set_clkout_watched) or a test asks for them
// (set_clkout_edges); otherwise the pin is left released and clkout_level()
// tells what it carries.
//
// Data-sheet limits: SCL up to 1 MHz (Fast-mode Plus). The interface is usable
// as soon as its supply is (our sources: "I2C usable immediately"); addressed
// with the supply off, it does not acknowledge and the breach is reported (kind
// "power-up", device "I2C 0x68").
//
// Timers A and B, the watchdog, the offset correction and battery switch-over are
// stored but not run.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>

#include "i2c_part.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"

namespace vb {

class Pcf8523 : public I2cPart {
 public:
  static constexpr std::uint8_t kAddress = 0x68;

  enum Reg : std::uint8_t {
    kControl1 = 0x00, kControl2, kControl3, kSeconds, kMinutes, kHours, kDays, kWeekdays, kMonths,
    kYears, kMinuteAlarm, kHourAlarm, kDayAlarm, kWeekdayAlarm, kOffset, kTmrClkoutCtrl,
    kTmrAFreqCtrl, kTmrAReg, kTmrBFreqCtrl, kTmrBReg, kRegCount
  };
  // Control_1 (12_24, 12-hour mode, spelt CTRL1_12_24: a name cannot begin with a digit)
  static constexpr std::uint8_t CAP_SEL = 0x80, T = 0x40, STOP = 0x20, SR = 0x10, CTRL1_12_24 = 0x08,
                                SIE = 0x04, AIE = 0x02, CIE = 0x01;
  // Control_2
  static constexpr std::uint8_t WTAF = 0x80, CTAF = 0x40, CTBF = 0x20, SF = 0x10, AF = 0x08,
                                WTAIE = 0x04, CTAIE = 0x02, CTBIE = 0x01;
  // Control_3
  static constexpr std::uint8_t BSF = 0x08, BLF = 0x04;
  // Seconds bit 7: oscillator stopped since last cleared.
  static constexpr std::uint8_t OS = 0x80;
  // Alarm registers bit 7: alarm field disabled.
  static constexpr std::uint8_t AEN = 0x80;
  // Tmr_CLKOUT_ctrl
  static constexpr std::uint8_t TAM = 0x80, TBM = 0x40, COF_MASK = 0x38, COF_OFF = 0x38;
  // The byte that, written to Control_1, resets the device: 01011000.
  static constexpr std::uint8_t SOFTWARE_RESET = T | SR | CTRL1_12_24;
  static_assert(SOFTWARE_RESET == 0x58);

  // INT1 low time in pulse mode for the second interrupt.
  static constexpr Picos kPulseWidth = kPicosPerSec / 64;
  // First increment after STOP is released: 16640 periods of 32.768 kHz.
  static constexpr Picos kFirstIncrement = kPicosPerSec * 16640 / 32768;

  struct DateTime {
    int year = 2000;  // 2000..2099
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;
    int second = 0;
    int weekday = 6;  // 0..6, 0 = Sunday
    bool operator==(const DateTime&) const = default;
  };

  // `int1`: the INT1/CLKOUT pin (open drain: the board provides the pull-up).
  Pcf8523(Scheduler& scheduler, Net& int1);
  ~Pcf8523() override;

  // ---- the clock as the board sets it ------------------------------------------
  // The weekday follows from the date unless given. The next increment comes one
  // second later. OS is left as it is.
  void set_time(int year, int month, int day, int hour, int minute, int second);
  void set_time(const DateTime& t);
  void set_time(const std::tm& t);              // tm_year + 1900, tm_mon + 1, tm_wday
  void set_time_epoch(std::int64_t unix_seconds);  // UTC
  DateTime time() const;
  void set_oscillator_stop_flag(bool set);
  bool oscillator_stop_flag() const;
  bool running() const { return running_; }
  Picos next_increment() const;  // kNever while stopped

  // ---- registers ---------------------------------------------------------------
  // As a read over the bus would return it now (reading Control_2 clears WTAF).
  std::uint8_t read_register(std::uint8_t reg);
  // As a write over the bus (outside an access it takes effect at once).
  void write_register(std::uint8_t reg, std::uint8_t value);
  std::uint8_t peek(std::uint8_t reg) const;  // without side effects

  bool interrupt_asserted() const { return int_low_; }
  // The clock INT1/CLKOUT carries now (COF, and STOP for the slow ones); 0 when
  // it is INT1 or off.
  unsigned clkout_hz() const;
  // The level of the pin's wave now (true = released), when it carries a clock.
  bool clkout_level() const;
  // Edges as events: while a pin interrupt channel watches the pin (the board),
  // or a test asks for them.
  void set_clkout_watched(bool watched);
  void set_clkout_edges(bool on);
  bool clkout_edges_scheduled() const { return clkout_live_; }
  unsigned software_resets() const { return software_resets_; }

  // First power-up: every register at its reset value, OS set, the time
  // 2000-01-01 00:00:00 (Saturday), the clock running.
  void power_on_reset() override;

  // ---- I2cDevice -----------------------------------------------------------------
  bool start(bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void stop() override;
  const char* name() const override { return "PCF8523"; }
  std::uint64_t max_scl_hz() const override { return 1'000'000; }

 private:
  // The I2C supply (set_powered). The clock runs from its backup supply
  // meanwhile: only the interface stops answering, and it keeps its state.
  void supply_came_up() override {}
  using TimeRegs = std::array<std::uint8_t, 7>;  // Seconds..Years as stored

  TimeRegs current() const;
  std::uint64_t increments_by(Picos t) const;
  Picos boundary_after(Picos t) const;
  void rebase();
  void end_access();
  void set_control1(std::uint8_t v);
  void software_reset();
  void reset_registers();
  void schedule_increments();
  void on_increment();
  void check_alarm(const TimeRegs& t);
  void update_int();  // drives the pin: INT1, or the CLKOUT wave
  void clkout_edge();
  std::uint64_t clkout_half(Picos t, unsigned hz) const;  // half period at t
  Picos clkout_half_start(std::uint64_t k, unsigned hz) const;

  Scheduler& sched_;
  Net& int1_;
  int int_driver_;

  bool clkout_watched_ = false;
  bool clkout_forced_ = false;
  Scheduler::EventId clkout_event_ = 0;
  bool clkout_live_ = false;
  unsigned clkout_event_hz_ = 0;  // the rate the pending edge belongs to

  std::array<std::uint8_t, kRegCount> regs_{};  // all but the time registers
  TimeRegs ref_{};        // time registers at the reference
  Picos first_ = 0;       // time of the first increment after the reference
  bool running_ = true;
  bool blocked_ = false;  // inside an I2C access

  bool pulse_low_ = false;
  bool int_low_ = false;
  Scheduler::EventId tick_event_ = 0;
  bool tick_live_ = false;
  Scheduler::EventId pulse_event_ = 0;
  bool pulse_live_ = false;

  RegisterPointer pointer_;
  unsigned software_resets_ = 0;
};

}  // namespace vb
