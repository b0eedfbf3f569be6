// A wire between chip pins and devices. Each party that can drive the wire owns a
// driver slot; the level is resolved from all of them: a strong drive beats a pull,
// two strong drives that disagree are contention (recorded, the wire reads low, as
// the low side usually wins), and a wire nobody drives or pulls keeps its last level.
// The changes of level are time-stamped and kept: the newest kKeptEdges of them,
// or all of them from record_history() on. A pin toggling at kHz for an hour
// would otherwise keep hundreds of megabytes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rules.hpp"
#include "scheduler.hpp"

namespace vb {

enum class Drive : std::uint8_t { None, Low, High, PullUp, PullDown };

struct Edge {
  Picos time;
  bool level;
};

class Net {
 public:
  Net(std::string name, Scheduler& scheduler, bool initial_level = false);
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  const std::string& name() const { return name_; }
  int add_driver(std::string who);
  void drive(int driver, Drive d);
  Drive driving(int driver) const { return drivers_[static_cast<std::size_t>(driver)].drive; }

  bool level() const { return level_; }
  // Called after every change of level, with the new level. The id returned
  // unsubscribes (not from inside a listener of this net).
  std::size_t subscribe(std::function<void(bool)> on_change);
  void unsubscribe(std::size_t id) { listeners_.at(id) = nullptr; }

  // Unless asked for all of them, a net keeps its newest edges only: when it
  // holds this many, the older half goes.
  static constexpr std::size_t kKeptEdges = std::size_t{1} << 16;
  // Keeps every change of level from now on, from an empty history (or, with
  // false, the newest kKeptEdges again).
  void record_history(bool on = true) {
    recording_ = on;
    clear_history();
  }
  bool recording_history() const { return recording_; }
  // The changes since power-on, the last clear_history() or record_history().
  // Throws vb::Error when older ones were dropped meanwhile, so that no reader
  // takes part of the history for all of it.
  const std::vector<Edge>& history() const;
  void clear_history() {
    history_.clear();
    dropped_ = 0;
  }
  std::uint64_t contentions() const { return contentions_; }
  // Each start of a contention is reported here as "net-contention", naming the
  // parties driving each way.
  void set_rule_log(RuleLog* rules) { rules_ = rules; }

 private:
  struct Driver {
    std::string who;
    Drive drive = Drive::None;
  };
  void resolve();

  std::string name_;
  Scheduler& scheduler_;
  bool level_;
  std::vector<Driver> drivers_;
  std::vector<std::function<void(bool)>> listeners_;
  RuleLog* rules_ = nullptr;
  bool contended_ = false;
  bool recording_ = false;
  std::vector<Edge> history_;
  std::uint64_t dropped_ = 0;
  std::uint64_t contentions_ = 0;
};

}  // namespace vb
