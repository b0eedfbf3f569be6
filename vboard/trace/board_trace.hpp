// A VCD trace of the running board, written as the run goes: every chip pin,
// SSP0 and SSP1 and the I2C bus at bit level, and the core's state. A client of
// the board's API only: it listens on the pin nets, the SSP and I2C models'
// wire hooks and the board's watcher, and draws the buses from their
// transactions (bus_lines.hpp).
//
// Signals, by scope (GTKWave shows the scopes; sigrok and PulseView ignore them,
// so every name is unique on its own):
//   board.pins   P0_0 ... P1_31, with the board's name appended where it has
//                one (P0_16_wakeup, P1_19_flash_cs): the nets' levels
//   board.SSP0   SSP0_SCK, SSP0_MOSI, SSP0_MISO, SSP0_CS (the panel's SCS on
//   board.SSP1   P0.2, active high; SSP1_CS is the flash's /CS on P1.19, active
//                low), SSP1_SCK, ...
//   board.I2C    I2C_SCL, I2C_SDA
//   board.core   mode_active, mode_sleep, mode_deep_sleep, mode_power_down (one
//                of them high), in_handler (an exception is active), and reals:
//                exception (the active exception number), core_clock_hz (0
//                while the clock is stopped), supply_ua (the supply current
//                estimate in microamperes)
// A bus pin handed to SSP or I2C keeps its pad's level in board.pins; the
// bus's lines are in the bus's scope.
//
// Tracing off costs nothing: nothing is hooked until a trace starts, and what
// a trace does not record is not hooked either.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/board/board.hpp"
#include "vboard/trace/bus_lines.hpp"
#include "vboard/trace/vcd_writer.hpp"

namespace vb::trace {

struct SignalInfo {
  std::string scope;  // "board.pins", "board.SSP0", ...
  std::string name;   // "P0_16_wakeup", "SSP0_SCK", "supply_ua"
  // The other names a glob may match: the scoped name without "board."
  // ("pins.P0_16_wakeup"), and for a pin its name and board name ("P0.16",
  // "wakeup").
  std::vector<std::string> also;
};

// Every signal a trace of `board` can hold, in the order of the file.
std::vector<SignalInfo> board_signals(Board& board);

// --vcd-signals: comma-separated shell globs (*, ?, [...]), case ignored. A
// signal is chosen when a glob matches its name or one of its other names.
// Empty text chooses every signal. nullopt with `error` for an empty glob or a
// glob that matches no signal.
std::optional<std::vector<std::string>> parse_signal_globs(std::string_view text,
                                                          const std::vector<SignalInfo>& signals,
                                                          std::string& error);
bool signal_chosen(const SignalInfo& signal, const std::vector<std::string>& globs);

class BoardTrace final : BoardWatcher {
 public:
  // Creates `path` and traces `board` from its present time, with the signals
  // `globs` choose (none: all). nullptr with a one-line `error` when the file
  // cannot be created. The board must outlive the trace; one trace per board
  // at a time (the hooks have one slot each).
  static std::unique_ptr<BoardTrace> start(Board& board, const std::string& path,
                                           const std::vector<std::string>& globs, std::string& error);
  ~BoardTrace() override;
  BoardTrace(const BoardTrace&) = delete;
  BoardTrace& operator=(const BoardTrace&) = delete;

  // Ends the trace at the board's present time, lets go of the hooks and
  // closes the file. False with `error` when a write failed.
  bool stop(std::string& error);

  std::uint64_t bytes_written() const { return vcd_.bytes_written(); }
  std::size_t signals() const { return vcd_.variables(); }
  // Changes that waited for an earlier one at most at a time: the memory a trace takes.
  std::size_t most_waiting() const { return vcd_.most_queued(); }

 private:
  enum Core : std::uint8_t {
    kModeActive, kModeSleep, kModeDeepSleep, kModePowerDown, kInHandler, kException, kCoreClock, kSupply, kCoreSignals
  };
  static constexpr int kNone = -1;
  struct Port {
    Ssp* ssp = nullptr;
    std::array<int, SpiLines::kLines> var{kNone, kNone, kNone};
    std::optional<SpiLines> lines;
  };
  struct NetWatch {
    Net* net = nullptr;
    std::vector<int> vars;  // the pin and a chip select
    std::size_t subscription = 0;
  };

  explicit BoardTrace(Board& board);
  bool open(const std::string& path, const std::vector<std::string>& globs, std::string& error);
  void detach();
  void set(Picos t, int var, double value);
  // Writes what can no longer be preceded: everything before now and before
  // the start of a frame or I2C action still on the wire.
  void flush();
  void draw(const std::vector<LineChange>& changes, const int* vars);

  void power_mode_changed(Picos t, PowerMode m) override;
  void core_clock_changed(Picos t, std::uint64_t hz) override;
  void exception_changed(Picos t, unsigned exception) override;
  void supply_current_changed(Picos t, double ua) override;

  Board& board_;
  VcdWriter vcd_;
  std::vector<NetWatch> nets_;
  std::array<Port, 2> ports_{};
  std::array<int, I2cLines::kLines> i2c_var_{kNone, kNone};
  std::optional<I2cLines> i2c_lines_;
  std::array<int, kCoreSignals> core_var_{};
  bool watching_ = false;
  double supply_ua_ = -1;
  std::vector<LineChange> scratch_;
  bool attached_ = false;
};

}  // namespace vb::trace
