// `--gdb PORT`: the board's GDB server in a run of the command, with the monitor
// commands that act as the command line's inputs do (press, tilt, trimmer,
// stats, screenshot), headless or under the interactive view.
#pragma once
#include "inputs.hpp"
#include "interactive.hpp"
#include "options.hpp"
#include "vboard/debug/gdb_stub.hpp"

namespace vb::app {

class GdbRun final : public RunControl {
 public:
  // Listens (throws vb::Error when the port cannot be had) and says where on stderr.
  GdbRun(Board& board, BoardInputs& inputs, const Options& options);
  // A debugger still attached is told the run is over.
  ~GdbRun() override;

  // The headless run to `end` of virtual time.
  void run_headless(Picos end) { stub_.serve_until(end); }

  void poll(int wait_ms) override { stub_.poll(wait_ms); }
  bool halted() const override { return !stub_.board_runs(); }
  void run_to(Picos t) override { stub_.run(t); }
  bool attached() const override { return stub_.attached(); }
  bool finished() const override { return stub_.finished(); }

 private:
  debug::GdbStub stub_;
};

}  // namespace vb::app
