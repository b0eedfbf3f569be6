// The command's trace writer: VCD files of the board with the signals
// --vcd-signals chose, for --vcd and for a scenario's vcd steps.
#pragma once
#include <memory>
#include <string>
#include <vector>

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

}  // namespace vb::app
