// --current-csv and --current-plot: the board's power intervals streamed to the
// CSV file and kept in a bounded history for the plot, named by what the
// firmware was running.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "options.hpp"
#include "vboard/board/board.hpp"
#include "vboard/trace/current_trace.hpp"
#include "vboard/trace/demo_tracker.hpp"

namespace vb::app {

class CurrentOutputs {
 public:
  CurrentOutputs(Board& board, const Options& options);
  ~CurrentOutputs();
  CurrentOutputs(const CurrentOutputs&) = delete;
  CurrentOutputs& operator=(const CurrentOutputs&) = delete;

  // Opens the CSV file, if asked for, and starts listening to the board. False
  // with a message in `error` when the file cannot be written.
  bool start(std::string& error);
  // Brings the estimate up to now, closes the CSV and writes the plot. Each file
  // that fails is reported on stderr; returns how many did.
  int finish();

 private:
  Board& board_;
  const Options& options_;
  std::FILE* csv_file_ = nullptr;
  std::unique_ptr<trace::CurrentCsv> csv_;
  std::unique_ptr<trace::CurrentHistory> history_;
  std::unique_ptr<trace::DemoTracker> tracker_;
  int listener_ = 0;
};

}  // namespace vb::app
