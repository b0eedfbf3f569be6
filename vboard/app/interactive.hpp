// The interactive run: the board paced to real time, the panel live in the
// terminal, the keyboard as the board's keys.
#pragma once
#include "inputs.hpp"
#include "options.hpp"
#include "rule_report.hpp"
#include "vboard/board/board.hpp"

namespace vb::app {

// Runs until the user quits, a signal (SIGINT, SIGTERM, SIGHUP) arrives, the
// firmware faults or `rules` asks to stop (--strict). Without a terminal on
// stdin and stdout it runs with no view (paced all the same) until a signal.
// While the view is up, violations are counted on its status line rather than
// printed. The terminal is back to normal when this returns, whatever happened.
void run_interactive(Board& board, BoardInputs& inputs, const Options& options, RuleReport& rules);

}  // namespace vb::app
