// The interactive run: the board paced to real time, the panel live in the
// terminal, the keyboard as the board's keys.
#pragma once
#include "inputs.hpp"
#include "options.hpp"
#include "rule_report.hpp"
#include "vboard/board/board.hpp"

namespace vb::app {

// Someone else with a say in when the board runs: a debugger. The loop lets it
// see its traffic every turn and runs the board only through it.
class RunControl {
 public:
  virtual ~RunControl() = default;
  // Handles what has arrived, waiting at most wait_ms for something.
  virtual void poll(int wait_ms) = 0;
  // The board must not run now.
  virtual bool halted() const = 0;
  // Runs the board towards virtual time `t` (it may stop earlier).
  virtual void run_to(Picos t) = 0;
  // Someone is looking: a fault does not end the run.
  virtual bool attached() const = 0;
  // The run is over.
  virtual bool finished() const = 0;
};

// Runs until the user quits, a signal (SIGINT, SIGTERM, SIGHUP) arrives, the
// firmware faults (unless a debugger is attached to look at it), `rules` asks to
// stop (--strict) or `control` ends the run. Without a terminal on stdin and
// stdout it runs with no view (paced all the same) until a signal. While the
// view is up, violations are counted on its status line rather than printed. The
// terminal is back to normal when this returns, whatever happened.
void run_interactive(Board& board, BoardInputs& inputs, const Options& options, RuleReport& rules,
                     RunControl* control = nullptr);

}  // namespace vb::app
