/*
 * Streams value changes to a text trace, putting late arrivals back in time order on the way.
 * declare() fills `vars_` first, then begin() opens the file and writes the header with the
 * starting values. After that change() pushes onto the heap `queue_`, and flush() raises
 * `horizon_` and lets emit_until() write the nanoseconds below it. end() drains the rest and
 * closes. Output goes through put(), which remembers the first failed write, so such a failure is
 * reported by end() and not where it happened.
 */
#include "vcd_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace vb::trace {

namespace {
// Printable ASCII but '#' and '$': readers that split the body into words take a
// word starting with either for a time stamp or a keyword, and a real's change
// ("r2.5 #") puts the identifier at the start of a word.
constexpr std::string_view kIdChars =
    "!\"%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
// '!' to '~' is 94 codes, less the two left out. A character lost from or added to the literal
// stops the build.
static_assert(kIdChars.size() == 94 - 2);
// Large writes: a trace is mostly short lines.
constexpr std::size_t kFileBuffer = std::size_t{1} << 20;

// Rounds down, so 1999 ps belongs to nanosecond 1.
std::uint64_t ns_of(Picos t) { return t / kPicosPerNs; }
}  // namespace

// Counts in base 92 with the low digit first and no zero digit, which is why the loop test also
// subtracts one: 0 gives "!", 91 gives "~", 92 gives "!!" and 93 gives "\"!". No two numbers share
// an identifier.
std::string vcd_identifier(std::size_t n) {
  std::string id;
  do {
    id += kIdChars[n % kIdChars.size()];
    n /= kIdChars.size();
  } while (n-- > 0);
  return id;
}

// Closes only: changes still queued are dropped unless end() ran before. end() clears `file_`, so
// nothing is closed twice.
VcdWriter::~VcdWriter() {
  if (file_) std::fclose(file_);
}

VcdWriter::Var VcdWriter::declare(const std::string& scope, const std::string& name, Kind kind, double initial) {
  // The starting value goes into both `written` and `pending`, so a first change to that same
  // value writes nothing. The identifier comes from the index the variable is about to get.
  Variable v{scope, name, kind, vcd_identifier(vars_.size()), initial, initial};
  vars_.push_back(std::move(v));
  return static_cast<Var>(vars_.size() - 1);
}

void VcdWriter::put(const char* text, std::size_t n) {
  // After a failure nothing more is attempted, which keeps the first error text.
  if (!file_ || write_failed_) return;
  if (std::fwrite(text, 1, n, file_) != n) {
    write_failed_ = true;
    write_error_ = std::strerror(errno);
  }
  bytes_ += n;
}

void VcdWriter::write_value(const Variable& v, double value) {
  char line[64];
  int n;
  // A wire's value and identifier are joined ("1!"); a real needs the space between them ("r2.5
  // !").
  if (v.kind == Kind::Wire)
    n = std::snprintf(line, sizeof line, "%c%s\n", value != 0.0 ? '1' : '0', v.id.c_str());
  else
    n = std::snprintf(line, sizeof line, "r%.9g %s\n", value, v.id.c_str());
  put(line, static_cast<std::size_t>(n));
}

bool VcdWriter::begin(const std::string& path, Picos start, const std::string& comment, std::string& error) {
  if (file_) {
    error = "a trace is already open";
    return false;
  }
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error = "cannot create '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Has to come before any other operation on the stream.
  std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
  path_ = path;
  horizon_ = start;
  // The header stamps this nanosecond itself, so emit_until() must not stamp it again.
  last_ns_ = ns_of(start);
  write_header(start, comment);
  return true;
}

void VcdWriter::write_header(Picos start, const std::string& comment) {
  put("$version vboard $end\n");
  if (!comment.empty()) put("$comment " + comment + " $end\n");
  put("$timescale 1 ns $end\n");
  // Scopes in the order variables were declared; a scope is opened once even
  // when its variables are not adjacent, so declarations are grouped first.
  std::vector<std::size_t> order(vars_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::string> scopes;
  for (const Variable& v : vars_)
    if (std::find(scopes.begin(), scopes.end(), v.scope) == scopes.end()) scopes.push_back(v.scope);
  // Stable, so variables keep their declaration order within a scope: scopes a, b, a come out as
  // a, a, b.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::find(scopes.begin(), scopes.end(), vars_[a].scope) <
           std::find(scopes.begin(), scopes.end(), vars_[b].scope);
  });
  std::vector<std::string> open;  // the scope path now open
  for (std::size_t i : order) {
    const Variable& v = vars_[i];
    std::vector<std::string> path;
    // Splits at the dots and skips empty parts; an empty scope gives an empty path, and its
    // variables sit at the top level.
    for (std::size_t from = 0; from <= v.scope.size();) {
      std::size_t dot = v.scope.find('.', from);
      if (dot == std::string::npos) dot = v.scope.size();
      if (dot > from) path.push_back(v.scope.substr(from, dot - from));
      from = dot + 1;
    }
    // Only what differs is closed and opened: from "board.pins" to "board.lcd" closes `pins` and
    // keeps `board` open.
    std::size_t common = 0;
    while (common < open.size() && common < path.size() && open[common] == path[common]) ++common;
    while (open.size() > common) {
      put("$upscope $end\n");
      open.pop_back();
    }
    for (std::size_t k = common; k < path.size(); ++k) {
      put("$scope module " + path[k] + " $end\n");
      open.push_back(path[k]);
    }
    put(std::string("$var ") + (v.kind == Kind::Wire ? "wire 1 " : "real 1 ") + v.id + " " + v.name + " $end\n");
  }
  while (!open.empty()) {
    put("$upscope $end\n");
    open.pop_back();
  }
  put("$enddefinitions $end\n");
  put("#" + std::to_string(ns_of(start)) + "\n$dumpvars\n");
  for (const Variable& v : vars_) write_value(v, v.written);
  put("$end\n");
}

void VcdWriter::change(Picos t, Var var, double value) {
  if (!file_) return;
  // Nanoseconds below the horizon may already be in the file, and time stamps must not go
  // backwards.
  if (t < horizon_) t = horizon_;
  // A heap does not keep equal times in order; the sequence number does.
  queue_.push_back(Change{t, seq_++, var, value});
  std::push_heap(queue_.begin(), queue_.end(), Later{});
  most_queued_ = std::max(most_queued_, queue_.size());
}

// Writes the queued changes of every nanosecond below `ns_limit` (all of them
// with `all`), one time stamp per nanosecond that changes something.
void VcdWriter::emit_until(std::uint64_t ns_limit, bool all) {
  while (!queue_.empty()) {
    const std::uint64_t ns = ns_of(queue_.front().time);
    // The horizon's own nanosecond stays queued: at 5400 ps the limit is 5, and a change at 5700
    // ps may still arrive for it.
    if (!all && ns >= ns_limit) break;
    // A new stamp makes every variable's old one stale without a pass over them. It is at least 1
    // here, so a fresh variable's 0 never matches.
    ++group_stamp_;
    group_.clear();
    while (!queue_.empty() && ns_of(queue_.front().time) == ns) {
      std::pop_heap(queue_.begin(), queue_.end(), Later{});
      const Change c = queue_.back();
      queue_.pop_back();
      Variable& v = vars_[c.var];
      if (v.stamp != group_stamp_) {
        v.stamp = group_stamp_;
        group_.push_back(c.var);
      }
      v.pending = c.value;
    }
    bool stamped = false;
    for (Var i : group_) {
      Variable& v = vars_[i];
      // A wire that went 0, 1, 0 within the nanosecond ends here, and if nothing else changed no
      // time stamp is written either.
      if (v.pending == v.written) continue;
      if (!stamped) {
        stamped = true;
        if (ns != last_ns_) put("#" + std::to_string(ns) + "\n");
        last_ns_ = ns;
      }
      v.written = v.pending;
      write_value(v, v.written);
    }
  }
}

void VcdWriter::flush(Picos horizon) {
  if (!file_ || horizon <= horizon_) return;
  horizon_ = horizon;
  emit_until(ns_of(horizon), false);
}

bool VcdWriter::end(Picos end, std::string& error) {
  if (!file_) return true;
  emit_until(0, true);
  if (ns_of(end) > last_ns_) put("#" + std::to_string(ns_of(end)) + "\n");
  // fclose() writes out the buffer, so a full disk may show only here. An earlier error is kept.
  if (std::fclose(file_) != 0 && !write_failed_) {
    write_failed_ = true;
    write_error_ = std::strerror(errno);
  }
  file_ = nullptr;
  if (write_failed_) error = "writing '" + path_ + "' failed: " + write_error_;
  return !write_failed_;
}

}  // namespace vb::trace
