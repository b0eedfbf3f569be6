// A value change dump (IEEE 1364 VCD) written as the run goes: variables are
// declared first, the header and the values at the start are written by
// begin(), then changes are streamed, 1 ns time scale, only real changes.
//
// Changes may be handed in out of time order, as long as none is earlier than
// the `horizon` of the last flush(horizon): they wait in a small queue, ordered
// by time and then by arrival, and flush() writes every change before the
// horizon. A variable that changes more than once within one nanosecond is
// written with its last value of that nanosecond, and not at all when that value
// is the one it already had (a glitch shorter than the time scale does not show).
// Memory: the queue only, which holds what lies between the horizon and the
// latest change handed in.
//
// Variable kinds: 1-bit wires and reals. Multi-bit vectors are left out on
// purpose: the sigrok VCD reader (libsigrok 0.5) stops at the first vector value
// wider than one bit, while it skips reals.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vboard/core/time.hpp"

namespace vb::trace {

class VcdWriter {
 public:
  enum class Kind : std::uint8_t { Wire, Real };
  using Var = std::uint32_t;

  VcdWriter() = default;
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Declares a variable under `scope` ("board.pins": nested scopes joined by
  // dots) before begin(), with its value at the start.
  Var declare(const std::string& scope, const std::string& name, Kind kind, double initial);
  std::size_t variables() const { return vars_.size(); }

  // Creates the file and writes the header, the declarations and the initial
  // values at `start`. False with a one-line `error` when the file cannot be
  // written.
  bool begin(const std::string& path, Picos start, const std::string& comment, std::string& error);

  // A change of `var` to `value` at `t`. Times before the last horizon are taken
  // as the horizon.
  void change(Picos t, Var var, double value);
  // Writes every change earlier than `horizon` and promises no later change
  // before it.
  void flush(Picos horizon);
  // Writes what is queued, a last time stamp at `end` (so viewers show the
  // whole run) and closes the file. False with `error` when a write failed.
  bool end(Picos end, std::string& error);

  std::uint64_t bytes_written() const { return bytes_; }
  std::size_t queued() const { return queue_.size(); }
  std::size_t most_queued() const { return most_queued_; }  // the high-water mark

 private:
  struct Variable {
    std::string scope, name;
    Kind kind;
    std::string id;
    double written;     // the value in the file
    double pending;     // the latest value within the nanosecond being written
    std::uint64_t stamp = 0;  // group in which `pending` was set
  };
  struct Change {
    Picos time;
    std::uint64_t seq;
    Var var;
    double value;
  };
  struct Later {
    bool operator()(const Change& a, const Change& b) const {
      return a.time != b.time ? a.time > b.time : a.seq > b.seq;
    }
  };

  void write_header(Picos start, const std::string& comment);
  void write_value(const Variable& v, double value);
  void emit_until(std::uint64_t ns_limit, bool all);
  void put(const char* text, std::size_t n);
  void put(const std::string& s) { put(s.data(), s.size()); }

  std::vector<Variable> vars_;
  std::vector<Change> queue_;  // a heap with Later
  std::vector<Var> group_;     // variables touched in the nanosecond being written
  std::uint64_t group_stamp_ = 0;
  std::uint64_t seq_ = 0;
  std::size_t most_queued_ = 0;
  Picos horizon_ = 0;
  std::uint64_t last_ns_ = 0;  // the last time stamp written
  std::FILE* file_ = nullptr;
  std::string path_;
  std::uint64_t bytes_ = 0;
  bool write_failed_ = false;
  std::string write_error_;
};

// The identifier code of the n-th variable: printable ASCII from '!' to '~'
// without '#' and '$', shortest first.
std::string vcd_identifier(std::size_t n);

}  // namespace vb::trace
