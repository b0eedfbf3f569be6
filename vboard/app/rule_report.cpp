/*
 * Turns the board's rule log into lines for the user, printed during the run and summed up at its
 * end. The constructor hooks seen() into the log as its listener; seen() prints the first few of a
 * kind and, under strict, asks the core to stop. finish() then reads totals from the log itself,
 * so it must be called while the board still exists.
 */
#include "rule_report.hpp"

namespace vb::app {

std::string describe_violation(const Board& board, const RuleViolation& v) {
  char pc[16];
  std::snprintf(pc, sizeof pc, "0x%08x", v.pc);
  std::string where = board.image().describe(v.pc);
  // An address without a symbol comes back starting with "0x" and is dropped, so it isn't printed
  // twice.
  std::string at = where.rfind("0x", 0) == 0 ? std::string(pc) : std::string(pc) + " " + where;
  return format_time(v.time) + " " + v.device + " " + v.kind + " (pc " + at + "): " + v.text;
}

RuleReport::RuleReport(Board& board, bool strict, bool live, std::FILE* out)
    : board_(board), strict_(strict), live_(live), out_(out) {
  board_.rules().set_listener([this](const RuleViolation& v) { seen(v); });
  stop_ = strict_ && board_.rules().total() > 0;  // broken before the run (at reset)
}

// The listener captures `this`, so it must be gone before the object is.
RuleReport::~RuleReport() { board_.rules().set_listener(nullptr); }

void RuleReport::seen(const RuleViolation& v) {
  if (strict_) {
    stop_ = true;
    board_.cpu().request_stop();  // ends the core's slice after this instruction
  }
  std::uint64_t& n = shown_[v.kind];
  if (n >= kShownPerKind || (strict_ && shown_total_ > 0)) return;
  // Returning before the counters move leaves shown_total_ at zero, which tells finish() to list
  // these violations.
  if (!live_) return;
  ++n;
  ++shown_total_;
  std::fprintf(out_, "vboard: violation: %s\n", describe_violation(board_, v).c_str());
  if (n == kShownPerKind && !strict_)
    std::fprintf(out_, "vboard: further '%s' violations are counted, not shown\n", v.kind.c_str());
}

void RuleReport::finish() {
  const RuleLog& rules = board_.rules();
  if (rules.total() == 0) return;
  // Those a terminal view kept off the screen are shown now, up to the same
  // number per kind.
  if (shown_total_ == 0) {
    std::map<std::string, std::uint64_t> listed;
    for (const RuleViolation& v : rules.kept())
      if (listed[v.kind]++ < kShownPerKind)
        std::fprintf(out_, "vboard: violation: %s\n", describe_violation(board_, v).c_str());
  }
  std::string kinds;
  for (const auto& [kind, n] : rules.per_kind()) {
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(n) + " " + kind;
  }
  std::fprintf(out_, "vboard: the firmware broke %llu hardware rule%s: %s%s\n",
               static_cast<unsigned long long>(rules.total()), rules.total() == 1 ? "" : "s", kinds.c_str(),
               strict_ ? " (--strict: the run ended at the first)" : "");
}

}  // namespace vb::app
