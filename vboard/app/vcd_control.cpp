/*
 * Builds the trace writer from the command line and keeps at most one trace open in trace_, whose
 * non-null state means a trace is running. Signal patterns are settled once in command_traces and
 * reused by each later start, so --vcd and scenario steps record the same selection.
 * finish_command_traces closes whatever is still open.
 */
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
  // Stopping with nothing open succeeds, so callers need not check first.
  if (!trace_) return true;
  bool ok = trace_->stop(error);
  // The trace is released even when its last writes failed; otherwise start would keep refusing.
  trace_.reset();
  return ok;
}

std::unique_ptr<VcdControl> command_traces(Board& board, const Options& o, const Scenario* scenario, std::FILE* err,
                                           int& status) {
  std::string error;
  std::vector<std::string> globs;
  if (o.vcd_signals) {
    auto chosen = trace::parse_signal_globs(*o.vcd_signals, trace::board_signals(board), error);
    if (!chosen) {
      std::fprintf(err, "vboard: --vcd-signals: %s\n", error.c_str());
      status = 2;
      return nullptr;
    }
    globs = std::move(*chosen);
  }
  auto vcd = std::make_unique<VcdControl>(std::move(globs));
  // Without --vcd the writer is returned idle, ready for scenario steps.
  if (!o.vcd) return vcd;
  if (scenario)
    for (const ScenarioStep& st : scenario->steps)
      if (std::holds_alternative<step::VcdStart>(st.action)) {
        std::fprintf(err, "vboard: --vcd: %s:%d starts a trace of its own; one trace at a time\n",
                     scenario->path.c_str(), st.line);
        status = 2;
        return nullptr;
      }
  if (!vcd->start(board, *o.vcd, error)) {
    std::fprintf(err, "vboard: --vcd: %s\n", error.c_str());
    status = 1;
    return nullptr;
  }
  return vcd;
}

bool finish_command_traces(Board& board, VcdControl& vcd, std::FILE* err) {
  std::string error;
  if (!vcd.open() || vcd.stop(board, error)) return true;
  std::fprintf(err, "vboard: --vcd: %s\n", error.c_str());
  return false;
}

}  // namespace vb::app
