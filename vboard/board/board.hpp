// The whole virtual board: the LPC11U14 (core, memory map, on-chip peripherals)
// and the devices on the board, wired together as on the real one, running a
// firmware image in virtual time. This is the API tests and tools use.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/bus.hpp"
#include "vboard/core/cortex.hpp"
#include "vboard/core/image.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/core/time.hpp"
#include "vboard/mcu/lpc11u14.hpp"

namespace vb {

class Syscon;
class Iocon;
class Gpio;
class PinInterrupts;
class GroupInterrupt;
class Pmu;
class Ssp;
class MemoryLcd;
class I2c;
class Pcf8885;
class Pcf8523;
class Adxl345;
class Lm75b;
class I2cPart;
class S25fl004;
class Adc;
class Trimmer;
class PowerModel;
struct PowerState;

enum class PowerMode : std::uint8_t { Active, Sleep, DeepSleep, PowerDown };
inline constexpr int kPowerModes = 4;
const char* power_mode_name(PowerMode m);

// A firmware fault the board could not run past: the core is stuck in an
// exception handler's endless loop, or locked up, or the stack ran into the
// zeroed data, or a call() went wrong.
struct Fault {
  std::string kind;        // "HardFault", "lockup", "stuck in handler", "stack overflow", ...
  std::string handler;     // symbol of the handler spinning, if any
  unsigned exception = 0;  // active exception number
  std::string cause;       // the HardFault cause, when known
  std::uint32_t pc = 0;    // faulting instruction
  std::string pc_symbol;
  std::array<std::uint32_t, 16> regs{};
  std::uint32_t xpsr = 0;
  Picos time = 0;
  // Innermost first: the return addresses and exception frames found on the stack
  // (filled for a stack overflow).
  std::vector<std::string> call_chain;
  std::string report() const;  // several lines, for the user
};

struct MmioEvent {
  Picos time;
  std::uint32_t address;
  std::uint32_t value;
  unsigned size;
  bool write;
};

// One stretch of virtual time at one supply-current estimate, as the board
// charges it to the power model.
struct PowerInterval {
  Picos start = 0, end = 0;
  double ua = 0;  // the board's total current
  PowerMode mode = PowerMode::Active;
};

struct BoardStats {
  Picos virtual_time = 0;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  std::uint64_t fast_forwarded_cycles = 0;
  std::uint64_t core_clock_hz = 0;
  std::array<Picos, kPowerModes> time_in_mode{};
  double wall_seconds = 0;
  // The deepest the stack has been below its top (_vStackTop, else vector slot 0).
  std::uint32_t stack_peak_bytes = 0;
};

// What a tool watching the run (a trace writer) hears of the board's own state,
// each change with the time it takes effect. The models' hooks tell the rest:
// Net::subscribe, Ssp::set_frame_observer, I2c::set_wire_observer.
class BoardWatcher {
 public:
  virtual ~BoardWatcher() = default;
  virtual void power_mode_changed(Picos, PowerMode) {}
  virtual void core_clock_changed(Picos, std::uint64_t /*hz, 0 = stopped*/) {}
  // The active exception number (IPSR), 0 back in thread mode.
  virtual void exception_changed(Picos, unsigned) {}
  // The supply current estimate for the state now in force (it may be unchanged).
  virtual void supply_current_changed(Picos, double /*microamperes*/) {}
};

class Board {
 public:
  // Loads the image (throws vb::Error on a bad file or a vector checksum the boot
  // ROM would refuse) and resets the board. `check_vectors` false skips the
  // checksum test (for tests of the loader itself).
  explicit Board(const std::string& elf_path, bool check_vectors = true);
  // The same on a chip with another memory map (tests: extra scratch RAM, another part).
  Board(const std::string& elf_path, MemoryMap memory, bool check_vectors = true);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Power-on reset of chip and devices; mid-run too (a debugger's reset): it
  // clears a fault and wakes a sleeping board.
  void reset();

  // ---- running -------------------------------------------------------------
  // Runs for `d` of virtual time. Returns false if a fault stopped the board.
  bool run_for(Picos d);
  // Runs until `done()` holds (checked after every event and every stop of the
  // core) or `timeout` of virtual time passed. True if done() held.
  bool run_until(const std::function<bool()>& done, Picos timeout);
  // Runs until the core is about to execute `symbol` (a function name).
  bool run_to(const std::string& symbol, Picos timeout = sec(10));
  // Calls a firmware function by name with up to eight arguments (AAPCS: four in
  // registers, the rest on the stack), from the
  // current state, and returns r0. The core's registers are restored afterwards,
  // so the firmware carries on where it was. Throws vb::Error if the function
  // does not return within `timeout` or faults.
  std::uint32_t call(const std::string& function, std::initializer_list<std::uint32_t> args = {},
                     Picos timeout = sec(10));

  Picos now() const;
  const std::optional<Fault>& fault() const { return fault_; }
  // Every hardware rule the firmware broke, from every model, in one list.
  RuleLog& rules() { return rules_; }
  const RuleLog& rules() const { return rules_; }
  PowerMode power_mode() const { return mode_; }
  BoardStats stats() const;
  // One watcher at a time; nullptr ends the watch. Without one the board pays a
  // test per change.
  void set_watcher(BoardWatcher* watcher);

  // ---- memory and symbols --------------------------------------------------
  const Image& image() const { return image_; }
  std::uint32_t address_of(const std::string& symbol) const { return image_.address_of(symbol); }
  std::uint32_t read32(std::uint32_t addr) const;
  std::uint16_t read16(std::uint32_t addr) const;
  std::uint8_t read8(std::uint32_t addr) const;
  void write32(std::uint32_t addr, std::uint32_t v);
  void write8(std::uint32_t addr, std::uint8_t v);
  std::vector<std::uint8_t> read_bytes(std::uint32_t addr, std::uint32_t n) const;
  void write_bytes(std::uint32_t addr, const std::vector<std::uint8_t>& bytes);
  std::uint32_t read32(const std::string& symbol) const { return read32(address_of(symbol)); }
  std::uint8_t read8(const std::string& symbol) const { return read8(address_of(symbol)); }
  // Register access as the core sees it (side effects and all), for tests.
  std::uint32_t mmio_read(std::uint32_t addr);
  void mmio_write(std::uint32_t addr, std::uint32_t value);

  // ---- logs ----------------------------------------------------------------
  void log_mmio(bool on);  // off, the bus has no log to call
  const std::vector<MmioEvent>& mmio_log() const { return mmio_log_; }
  void clear_mmio_log() { mmio_log_.clear(); }
  struct IrqEvent {
    Picos time;
    int irq;
    bool level;
  };
  // The newest interrupt line changes: at most kIrqLogLimit, the older half
  // dropped when full, so that a run of hours stays bounded.
  static constexpr std::size_t kIrqLogLimit = std::size_t{1} << 18;
  const std::vector<IrqEvent>& irq_log() const { return irq_log_; }

  // ---- parts ---------------------------------------------------------------
  Cortex& cpu() { return cpu_; }
  Bus& bus() { return bus_; }
  Scheduler& scheduler() { return sched_; }
  Syscon& syscon() { return *syscon_; }
  Ssp& ssp0() { return *ssp0_; }
  Ssp& ssp1() { return *ssp1_; }
  MemoryLcd& lcd() { return *lcd_; }
  I2c& i2c() { return *i2c_; }
  Pcf8885& keys() { return *keys_; }
  Pcf8523& rtc() { return *rtc_; }
  Adxl345& accelerometer() { return *accel_; }
  Lm75b& temperature_sensor() { return *temp_; }
  S25fl004& flash() { return *flash_; }
  Adc& adc() { return *adc_; }
  Trimmer& trimmer() { return *trimmer_; }
  // The current estimate, brought up to now().
  const PowerModel& power();
  PowerState power_state() const;
  // Called with every interval the estimate is charged for, in time order; the
  // intervals tile virtual time from power-on (the last one ends at the latest
  // power() or change of state). Returns an id for remove_power_listener().
  int add_power_listener(std::function<void(const PowerInterval&)> fn);
  void remove_power_listener(int id);
  // Loads a picture store (or any image of the serial flash) from a file; throws
  // vb::Error naming the file when it cannot.
  void load_flash(const std::string& path);

  // The net on a chip pin, by port and bit ("P0.16").
  Net& pin(int port, int bit);
  // Board signals by name: "wakeup", "led", "pwr_irq" (P0.18) ...
  Net& net(const std::string& name);
  std::vector<std::string> net_names() const;
  bool net_level(const std::string& name) const;

  // The 'wakeup' push-button on P0.16 (pressed pulls it low).
  void press_wakeup(bool pressed);

 private:
  void wire();
  void wire_pins();
  void wire_chip();
  void wire_devices();
  bool has_function(const lpc11u14::PinFunction& f) const;
  void on_clock_change(std::uint64_t hz);
  void sync_time();
  std::uint64_t cycles_at(Picos t) const;
  Picos time_at(std::uint64_t cycles) const;
  // One slice of running up to `until`; returns false once the board cannot go on.
  bool advance(Picos until);
  void enter_sleep();
  bool wake_condition() const;
  void leave_sleep();
  void set_mode(PowerMode m);
  void record_stuck(StopReason why);
  void record_stack_overflow();
  void set_irq(int irq, bool level);
  void system_reset();
  void add_net(const std::string& name);
  void power_i2c_devices(bool on);
  void watch_rtc_clkout();
  // Charges the interval since the last call to the state then in force, and takes
  // the state as it is now. Called at every change that can alter the current.
  void account_power();
  void wire_power();
  // Starts the VCOM pulse of the estimate when the panel has inverted VCOM since
  // the last look.
  void note_vcom_inversion(Picos now);

  Scheduler sched_;
  Bus bus_;
  Cortex cpu_;
  Image image_;

  std::unique_ptr<Syscon> syscon_;
  std::unique_ptr<Iocon> iocon_;
  std::unique_ptr<Gpio> gpio_;
  std::unique_ptr<PinInterrupts> pint_;
  std::unique_ptr<GroupInterrupt> gint0_, gint1_;
  std::unique_ptr<Pmu> pmu_;
  std::unique_ptr<Ssp> ssp0_, ssp1_;
  std::unique_ptr<MemoryLcd> lcd_;
  std::unique_ptr<I2c> i2c_;
  std::unique_ptr<Pcf8885> keys_;
  std::unique_ptr<Pcf8523> rtc_;
  std::unique_ptr<Adxl345> accel_;
  std::unique_ptr<Lm75b> temp_;
  std::array<I2cPart*, 4> i2c_parts_{};  // the four above
  std::unique_ptr<S25fl004> flash_;
  std::unique_ptr<Adc> adc_;
  std::unique_ptr<Trimmer> trimmer_;
  std::unique_ptr<PowerModel> power_;
  std::unique_ptr<PowerState> power_state_;  // in force since power_since_
  Picos power_since_ = 0;
  std::vector<std::pair<int, std::function<void(const PowerInterval&)>>> power_listeners_;
  int next_power_listener_ = 1;
  std::uint64_t vcom_inversions_seen_ = 0;
  Picos vcom_pulse_until_ = 0;
  struct PinNet {
    int port, bit;
    Net* net;
  };
  std::vector<PinNet> pin_nets_;       // every chip pin, for its pull resistor
  std::vector<Net*> board_pullups_;    // lines with a pull-up resistor on the board
  // The pull resistors working against their lines, counted again after a pin
  // changed level or IOCON was written.
  mutable bool pulls_dirty_ = true;
  mutable int pullups_low_ = 0, chip_pulls_against_ = 0;
  void count_pulls() const;
  Net* lcd_power_net_ = nullptr;
  Net* lcd_cs_net_ = nullptr;
  Net* i2c_power_net_ = nullptr;
  Net* led_net_ = nullptr;

  std::map<std::string, std::unique_ptr<Net>> nets_;
  std::map<std::string, std::string> aliases_;  // board name -> pin net name
  int wakeup_button_driver_ = -1;

  // Core clock domain: cycles map to time linearly from the last clock change.
  ClockRate rate_{12'000'000};
  bool clock_stopped_ = false;
  Picos epoch_time_ = 0;
  std::uint64_t epoch_cycles_ = 0;

  PowerMode mode_ = PowerMode::Active;
  Picos mode_since_ = 0;
  std::array<Picos, kPowerModes> time_in_mode_{};

  std::optional<Fault> fault_;
  // The stack's top and the end of zeroed data, from the image's symbols.
  std::uint32_t stack_top_ = 0;
  std::uint32_t stack_floor_ = 0;
  BoardWatcher* watcher_ = nullptr;
  RuleLog rules_;
  std::vector<MmioEvent> mmio_log_;
  std::vector<IrqEvent> irq_log_;
  double wall_seconds_ = 0;
};

}  // namespace vb
