// The virtual board as a debugger's target: registers and memory of the chip as a
// probe sees them, the core's breakpoints, watchpoints and single step, and runs
// in slices of virtual time that stop only between instructions, with every
// device up to date. Virtual time stands still while the target is halted.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gdb_server.hpp"
#include "vboard/board/board.hpp"

namespace vb::debug {

class BoardTarget final : public DebugTarget {
 public:
  explicit BoardTarget(Board& board);
  // Leaves the core as it is without a debugger.
  ~BoardTarget() override;
  BoardTarget(const BoardTarget&) = delete;
  BoardTarget& operator=(const BoardTarget&) = delete;

  StopEvent attach() override;
  void detach() override;
  void kill() override { halt(); }  // the run's driver ends the run
  std::uint32_t read_register(int n) override;
  bool write_register(int n, std::uint32_t value) override;
  std::size_t read_memory(std::uint32_t address, std::uint8_t* out, std::size_t size) override;
  bool write_memory(std::uint32_t address, const std::uint8_t* data, std::size_t size) override;
  bool insert_breakpoint(BreakKind kind, std::uint32_t address) override;
  bool remove_breakpoint(BreakKind kind, std::uint32_t address) override;
  bool insert_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t size) override;
  bool remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t size) override;
  void resume(const ResumeRequest& how) override;
  void halt() override;
  std::string monitor(std::string_view command) override;

  // Runs the board towards `until` (virtual time) the way the last resume asked.
  // Returns the stop when the target halted on the way; nothing when it got to
  // `until` still running, or was not running. Resumed after a fault, it cannot
  // go on: Terminated.
  std::optional<StopEvent> run(Picos until);
  bool attached() const { return attached_; }
  bool running() const { return running_; }

  // Monitor commands beyond the board's own (reset, time, fault, help): `run`
  // gets the words after the name and returns the text to show.
  using Command = std::function<std::string(const std::vector<std::string>& words)>;
  void add_command(const std::string& name, const std::string& usage, Command run);
  // Called after a monitor reset, for what the power-on state of the run adds
  // (the clock's start time).
  void set_after_reset(std::function<void()> f) { after_reset_ = std::move(f); }

 private:
  struct Watch {
    WatchKind kind;
    std::uint32_t address, size;
  };
  struct MonitorCommand {
    std::string usage;
    Command run;
  };
  std::optional<StopEvent> stop_for(const DebugEvent& e);
  // Takes the watchpoints out of the core (for one step) and puts them back.
  void lift_watches(bool lift);
  std::string help() const;

  Board& board_;
  bool attached_ = false;
  bool running_ = false;
  ResumeRequest how_;
  // The first instruction of a resume runs past what stopped the target on it:
  // a breakpoint left in place, or the watchpoint that undid it.
  bool step_over_ = false;
  bool step_over_watch_ = false;
  std::optional<std::uint32_t> watch_pc_;  // where a watchpoint undid a load or store
  std::map<std::uint32_t, unsigned> breakpoints_;  // address -> bit per BreakKind
  std::vector<Watch> watches_;
  std::map<std::string, MonitorCommand> commands_;
  std::function<void()> after_reset_;
};

}  // namespace vb::debug
