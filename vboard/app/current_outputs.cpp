/*
 * Feeds the board's power intervals to a CSV writer, a plot history or both, through one listener
 * registered by start(). finish() must run while that listener is attached, since it flushes the
 * last interval before closing the outputs. The destructor only detaches and closes what is left,
 * so without finish() no plot is written.
 */
#include "current_outputs.hpp"

#include <cerrno>
#include <cstring>

#include "vboard/ui/current_plot.hpp"

namespace vb::app {

CurrentOutputs::CurrentOutputs(Board& board, const Options& options) : board_(board), options_(options) {}

CurrentOutputs::~CurrentOutputs() {
  if (listener_) board_.remove_power_listener(listener_);
  if (csv_file_) std::fclose(csv_file_);
}

bool CurrentOutputs::start(std::string& error) {
  if (options_.current_csv) {
    csv_file_ = std::fopen(options_.current_csv->c_str(), "w");
    if (!csv_file_) {
      error = "cannot open " + *options_.current_csv + " for writing: " + std::strerror(errno);
      return false;
    }
    csv_ = std::make_unique<trace::CurrentCsv>(csv_file_, options_.current_step);
  }
  if (options_.current_plot) {
    history_ = std::make_unique<trace::CurrentHistory>();
    tracker_ = std::make_unique<trace::DemoTracker>(board_);
  }
  // The callback captures this, so it must be removed before the object dies; listener_ stays 0
  // when neither output was requested.
  if (csv_ || history_)
    listener_ = board_.add_power_listener([this](const PowerInterval& iv) {
      if (csv_) csv_->add(iv);
      if (history_) history_->add(iv, tracker_->at(iv.end));
    });
  return true;
}

int CurrentOutputs::finish() {
  board_.power();
  int failures = 0;
  if (csv_) {
    csv_->finish();
    csv_.reset();
    // Read the error flag before fclose() invalidates the stream; fclose() can itself fail while
    // flushing buffered data.
    const bool failed = std::ferror(csv_file_) != 0;
    const bool closed = std::fclose(csv_file_) == 0;
    // Keeps the destructor from closing the file twice.
    csv_file_ = nullptr;
    if (failed || !closed) {
      std::fprintf(stderr, "vboard: --current-csv %s: writing failed: %s\n", options_.current_csv->c_str(),
                   std::strerror(errno));
      ++failures;
    }
  }
  // Runs even after a CSV failure, so the result ranges from 0 to 2.
  if (history_) {
    std::string error;
    if (!ui::write_current_plot(*options_.current_plot, *history_, tracker_->names(), error)) {
      std::fprintf(stderr, "vboard: --current-plot %s: %s\n", options_.current_plot->c_str(), error.c_str());
      ++failures;
    }
    history_.reset();
  }
  if (listener_) board_.remove_power_listener(listener_);
  listener_ = 0;
  return failures;
}

}  // namespace vb::app
