#include "vcd_control.hpp"

namespace vb::app {

bool VcdControl::start(Board& board, const std::string& path, std::string& error) {
  if (trace_) {
    error = "a trace is already being written";
    return false;
  }
  trace_ = trace::BoardTrace::start(board, path, globs_, error);
  return trace_ != nullptr;
}

bool VcdControl::stop(Board&, std::string& error) {
  if (!trace_) return true;
  bool ok = trace_->stop(error);
  trace_.reset();
  return ok;
}

}  // namespace vb::app
