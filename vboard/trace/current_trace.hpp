// The board's supply-current estimate over virtual time, kept for people to look
// at: a CSV stream, and a bounded history for pictures and live views. Both are
// fed the board's power intervals (Board::add_power_listener) in time order.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vboard/board/board.hpp"
#include "vboard/core/time.hpp"

namespace vb::trace {

// "time_s,current_ua": one row per change of the current, each holding until the
// next row, or with `step` one row every step holding the average over it; the
// last row, at the end of the run, holds the current at that moment. Rows go out
// as the run goes; nothing is kept but the row under way.
class CurrentCsv {
 public:
  explicit CurrentCsv(std::FILE* out, Picos step = 0);
  void add(const PowerInterval& iv);
  // Writes the rows still pending and the closing row at the last interval's end.
  void finish();

 private:
  void row(Picos t, double ua);

  std::FILE* out_;
  Picos step_;
  bool started_ = false;
  Picos row_start_ = 0;  // per change: the pending row; per step: the step under way
  double row_ua_ = 0;
  double step_charge_ = 0;  // uA * ps accounted in the step under way
  Picos last_end_ = 0;
  double last_ua_ = 0;
};

// Per stretch of time: charge, lowest and highest current, time in each mode.
struct CurrentBin {
  double charge_uas = 0;  // uA * s
  double min_ua = 0, max_ua = 0;
  std::array<double, kPowerModes> mode_s{};
  bool empty = true;
  double seconds() const;
  double average_ua() const { return seconds() > 0 ? charge_uas / seconds() : 0.0; }
  void merge(const CurrentBin& other);
};

// A label (what the firmware was doing) from `start` on.
struct LabelSpan {
  Picos start = 0;
  int label = -1;
};

// The run in at most `max_bins` bins of equal width: when the run outgrows them,
// neighbours merge and the width doubles. Label changes are kept up to
// `max_labels`.
class CurrentHistory {
 public:
  explicit CurrentHistory(std::size_t max_bins = 2048, Picos first_width = us(100), std::size_t max_labels = 4096);
  void add(const PowerInterval& iv, int label = -1);

  bool empty() const { return !started_; }
  Picos start() const { return start_; }
  Picos end() const { return end_; }
  Picos bin_width() const { return width_; }
  // bins()[i] covers [start + i * width, start + (i + 1) * width), the last one
  // only up to end().
  const std::vector<CurrentBin>& bins() const { return bins_; }
  const std::vector<LabelSpan>& labels() const { return labels_; }
  double charge_uc() const { return charge_uas_; }
  double average_ua() const;
  double min_ua() const { return min_ua_; }
  double max_ua() const { return max_ua_; }

 private:
  void merge_pairs();

  std::size_t max_bins_, max_labels_;
  Picos width_;
  bool started_ = false;
  Picos start_ = 0, end_ = 0;
  std::vector<CurrentBin> bins_;
  std::vector<LabelSpan> labels_;
  double charge_uas_ = 0, min_ua_ = 0, max_ua_ = 0;
};

// The last `slots` stretches of `slot` each, for a live strip: the average
// current of each whole slot, oldest first.
class RecentCurrent {
 public:
  RecentCurrent(Picos slot, std::size_t slots);
  void add(const PowerInterval& iv);
  // The averages of the whole slots before the one under way, oldest first, at
  // most `slots` of them (fewer at the start of a run).
  std::vector<double> averages() const;
  Picos slot() const { return slot_; }

 private:
  Picos slot_;
  std::size_t slots_;
  std::vector<double> charge_;  // ring of uA * ps per slot, slot k at k % size
  std::uint64_t first_ = 0;     // the slot the first interval began in
  std::uint64_t current_ = 0;   // the slot under way
  bool started_ = false;
};

}  // namespace vb::trace
