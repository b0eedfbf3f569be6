// What the command needs from a signal-trace writer: start a trace of the board
// into a file from now on, and stop it. A writer implements this and the command
// hands it to whoever starts traces (the scenario runner's `vcd:` step); without
// one, tracing is not available and those steps are refused before the run.
#pragma once
#include <string>

namespace vb {
class Board;
}

namespace vb::app {

class TraceControl {
 public:
  virtual ~TraceControl() = default;
  // Begins writing a trace of `board` to `path` (a file to create or overwrite),
  // starting at the board's present time. At most one trace is open at a time:
  // the caller stops one before starting the next. False with a one-line `error`
  // when the file cannot be written.
  virtual bool start(Board& board, const std::string& path, std::string& error) = 0;
  // Ends the open trace at the board's present time and closes its file. False
  // with `error` when the last writes fail.
  virtual bool stop(Board& board, std::string& error) = 0;
};

}  // namespace vb::app
