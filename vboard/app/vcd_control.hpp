// The command's trace writer: VCD files of the board with the signals
// --vcd-signals chose, for --vcd and for a scenario's vcd steps.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "options.hpp"
#include "scenario.hpp"
#include "trace_control.hpp"
#include "vboard/trace/board_trace.hpp"

namespace vb::app {

class VcdControl final : public TraceControl {
 public:
  explicit VcdControl(std::vector<std::string> globs) : globs_(std::move(globs)) {}
  bool start(Board& board, const std::string& path, std::string& error) override;
  bool stop(Board& board, std::string& error) override;
  bool open() const { return trace_ != nullptr; }

 private:
  std::vector<std::string> globs_;
  std::unique_ptr<trace::BoardTrace> trace_;
};

// The writer for the command line: --vcd-signals checked against the board's
// signals, and the --vcd trace started now (refused beside a scenario that
// starts traces of its own). nullptr after a message on `err`, with `status`:
// 2 for a bad argument, 1 for a file that cannot be created.
std::unique_ptr<VcdControl> command_traces(Board& board, const Options& options, const Scenario* scenario,
                                           std::FILE* err, int& status);
// Stops the --vcd trace if it is still open; false after a message on `err`.
bool finish_command_traces(Board& board, VcdControl& vcd, std::FILE* err);

}  // namespace vb::app
