/*
 * Turns power intervals into charge, current times duration, and spreads each one over rows, bins
 * or ring slots, splitting it wherever it crosses a boundary. The three consumers share no state
 * and each takes its time origin from the first interval of nonzero length. Dividing a cell's
 * charge by its duration later gives a time-weighted average, so short peaks count only for as
 * long as they last. Intervals must come in time order, and the CSV needs finish() after the last
 * one to write what is still pending.
 */
#include "current_trace.hpp"

#include <algorithm>

namespace vb::trace {

namespace {
double secs(Picos t) { return static_cast<double>(t) / static_cast<double>(kPicosPerSec); }
}  // namespace

// ---- CSV ----------------------------------------------------------------------

CurrentCsv::CurrentCsv(std::FILE* out, Picos step) : out_(out), step_(step) {
  std::fputs("time_s,current_ua\n", out_);
}

// Integer division keeps every digit however long the run, and cuts anything below a nanosecond:
// 1500000001500 ps prints as 1.500000001.
void CurrentCsv::row(Picos t, double ua) {
  // Nanoseconds: the core's cycle at 48 MHz is about 21 ns.
  std::fprintf(out_, "%llu.%09llu,%.7g\n", static_cast<unsigned long long>(t / kPicosPerSec),
               static_cast<unsigned long long>(t % kPicosPerSec / kPicosPerNs), ua);
}

void CurrentCsv::add(const PowerInterval& iv) {
  if (iv.end <= iv.start) return;
  if (!started_) {
    started_ = true;
    row_start_ = iv.start;
    row_ua_ = iv.ua;
  }
  last_end_ = iv.end;
  last_ua_ = iv.ua;
  if (step_ == 0) {
    // A row goes out only once a different current ends it: intervals at 5, 5 and 7 uA write one
    // row of 5 here and leave 7 pending.
    if (iv.ua == row_ua_) return;
    row(row_start_, row_ua_);
    row_start_ = iv.start;
    row_ua_ = iv.ua;
    return;
  }
  // With a step of 10, an interval 0 to 25 writes rows at 0 and 10 and leaves 5 units of charge
  // time for the next call or finish().
  for (Picos t = iv.start; t < iv.end;) {
    const Picos step_end = row_start_ + step_;
    const Picos until = std::min(step_end, iv.end);
    step_charge_ += iv.ua * static_cast<double>(until - t);
    t = until;
    if (until == step_end) {
      row(row_start_, step_charge_ / static_cast<double>(step_));
      row_start_ = step_end;
      step_charge_ = 0;
    }
  }
}

void CurrentCsv::finish() {
  if (!started_) return;
  if (step_ == 0) {
    row(row_start_, row_ua_);
  } else if (last_end_ > row_start_) {
    row(row_start_, step_charge_ / static_cast<double>(last_end_ - row_start_));
  }
  row(last_end_, last_ua_);
  std::fflush(out_);
  started_ = false;
}

// ---- bins -----------------------------------------------------------------------

double CurrentBin::seconds() const {
  double s = 0;
  for (double m : mode_s) s += m;
  return s;
}

void CurrentBin::merge(const CurrentBin& o) {
  if (o.empty) return;
  // An empty bin is replaced whole, since its zero min_ua would otherwise become the minimum.
  if (empty) {
    *this = o;
    return;
  }
  charge_uas += o.charge_uas;
  min_ua = std::min(min_ua, o.min_ua);
  max_ua = std::max(max_ua, o.max_ua);
  for (std::size_t m = 0; m < mode_s.size(); ++m) mode_s[m] += o.mode_s[m];
}

CurrentHistory::CurrentHistory(std::size_t max_bins, Picos first_width, std::size_t max_labels)
    : max_bins_(std::max<std::size_t>(max_bins, 2)), max_labels_(max_labels), width_(std::max<Picos>(first_width, 1)) {}

void CurrentHistory::merge_pairs() {
  std::vector<CurrentBin> merged((bins_.size() + 1) / 2);
  // An odd last bin moves over alone. Pairs stay aligned because start_ never moves.
  for (std::size_t i = 0; i < bins_.size(); ++i) merged[i / 2].merge(bins_[i]);
  bins_ = std::move(merged);
  width_ *= 2;
}

void CurrentHistory::add(const PowerInterval& iv, int label) {
  if (iv.end <= iv.start) return;
  if (!started_) {
    started_ = true;
    start_ = end_ = iv.start;
    min_ua_ = max_ua_ = iv.ua;
  }
  // Once the list is full, later changes are dropped and the last span runs on.
  if (labels_.empty() || (labels_.back().label != label && labels_.size() < max_labels_))
    labels_.push_back({iv.start, label});
  min_ua_ = std::min(min_ua_, iv.ua);
  max_ua_ = std::max(max_ua_, iv.ua);
  charge_uas_ += iv.ua * secs(iv.end - iv.start);
  end_ = std::max(end_, iv.end);
  while ((end_ - start_ + width_ - 1) / width_ > max_bins_) merge_pairs();
  // Rounds up to count a partly filled last bin: 250 over width 100 needs 3 bins, and with a limit
  // of 2 the width becomes 200 and 2 suffice.
  bins_.resize(static_cast<std::size_t>((end_ - start_ + width_ - 1) / width_));
  for (Picos t = std::max(iv.start, start_); t < iv.end;) {
    const std::size_t i = static_cast<std::size_t>((t - start_) / width_);
    const Picos bin_end = start_ + static_cast<Picos>(i + 1) * width_;
    const Picos until = std::min(bin_end, iv.end);
    CurrentBin piece;
    piece.empty = false;
    piece.charge_uas = iv.ua * secs(until - t);
    piece.min_ua = piece.max_ua = iv.ua;
    piece.mode_s[static_cast<std::size_t>(iv.mode)] = secs(until - t);
    bins_[i].merge(piece);
    t = until;
  }
}

double CurrentHistory::average_ua() const {
  const double s = secs(end_ - start_);
  return s > 0 ? charge_uas_ / s : 0.0;
}

// ---- recent ---------------------------------------------------------------------

RecentCurrent::RecentCurrent(Picos slot, std::size_t slots)
    : slot_(std::max<Picos>(slot, 1)), slots_(std::max<std::size_t>(slots, 1)), charge_(slots_ + 1, 0.0) {}

void RecentCurrent::add(const PowerInterval& iv) {
  if (iv.end <= iv.start) return;
  const std::size_t n = charge_.size();
  if (!started_) {
    started_ = true;
    first_ = current_ = iv.start / slot_;
  }
  for (Picos t = iv.start; t < iv.end;) {
    const std::uint64_t k = t / slot_;
    // Slots skipped over start from nothing; a long interval needs at most one
    // pass over the ring.
    if (k > current_) {
      // Clears at most n slots: with n = 4, going from slot 2 to 10 clears 7 to 10, which is the
      // whole ring.
      const std::uint64_t from = std::max(current_ + 1, k >= n ? k - n + 1 : 0);
      for (std::uint64_t j = from; j <= k; ++j) charge_[j % n] = 0;
      current_ = k;
    }
    const Picos until = std::min(iv.end, (k + 1) * slot_);
    if (iv.end - t > static_cast<Picos>(n) * slot_) {
      // Longer than the whole ring: every slot ends up at this current.
      const std::uint64_t last = (iv.end - 1) / slot_;
      for (std::uint64_t j = last - n + 1; j <= last; ++j) charge_[j % n] = iv.ua * static_cast<double>(slot_);
      charge_[last % n] = iv.ua * static_cast<double>(iv.end - last * slot_);
      current_ = last;
      break;
    }
    charge_[k % n] += iv.ua * static_cast<double>(until - t);
    t = until;
  }
}

std::vector<double> RecentCurrent::averages() const {
  std::vector<double> out;
  if (!started_) return out;
  const std::size_t n = charge_.size();
  // The slot under way is left out, even when just completed, until a later interval moves
  // current_ on.
  const std::uint64_t whole = std::min<std::uint64_t>(current_ - first_, slots_);
  for (std::uint64_t j = current_ - whole; j < current_; ++j)
    out.push_back(charge_[j % n] / static_cast<double>(slot_));
  return out;
}

}  // namespace vb::trace
