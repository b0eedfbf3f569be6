// The hardware rules the firmware breaks, told to the user as they happen: the
// first few of each kind on stderr at the moment they are broken, the rest
// counted, and a closing line with the counts. With --strict the first one asks
// the run to end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "vboard/board/board.hpp"

namespace vb::app {

class RuleReport {
 public:
  // Violations of one kind shown as they happen; the rest are only counted.
  static constexpr std::uint64_t kShownPerKind = 3;

  // Listens to the board's rule log until destroyed. `live`: print each shown
  // violation at once (off while a terminal view owns the screen).
  RuleReport(Board& board, bool strict, bool live, std::FILE* out = stderr);
  ~RuleReport();
  RuleReport(const RuleReport&) = delete;
  RuleReport& operator=(const RuleReport&) = delete;

  void set_live(bool live) { live_ = live; }
  // A violation was seen under --strict: the run should end now.
  bool stop_requested() const { return stop_; }
  std::uint64_t total() const { return board_.rules().total(); }
  // The closing lines: the violations not shown and the count per kind. Nothing
  // when the run broke no rule.
  void finish();

 private:
  void seen(const RuleViolation& v);

  Board& board_;
  bool strict_;
  bool live_;
  std::FILE* out_;
  bool stop_ = false;
  std::map<std::string, std::uint64_t> shown_;
  std::uint64_t shown_total_ = 0;
};

// One line for a violation: time, device, kind, PC with its symbol, text.
std::string describe_violation(const Board& board, const RuleViolation& v);

}  // namespace vb::app
