/*
 * Works out the level of a shared wire from what each of its drivers last put on it. A driver's
 * change goes through drive() to resolve(), which reports a new contention, settles the level,
 * stores the edge and calls the listeners last, so a listener already reads the new level and
 * history.
 */
#include "net.hpp"

#include "error.hpp"

namespace vb {

const std::vector<Edge>& Net::history() const {
  if (dropped_)
    throw Error("the net " + name_ + " kept only its newest " + std::to_string(history_.size()) + " of " +
                std::to_string(dropped_ + history_.size()) +
                " edges: call record_history() before the edges to keep all of them");
  return history_;
}

Net::Net(std::string name, Scheduler& scheduler, bool initial_level)
    : name_(std::move(name)), scheduler_(scheduler), level_(initial_level) {}

int Net::add_driver(std::string who) {
  drivers_.push_back(Driver{std::move(who), Drive::None});
  return static_cast<int>(drivers_.size() - 1);
}

std::size_t Net::subscribe(std::function<void(bool)> on_change) {
  // A slot emptied by unsubscribe() is taken again before the list grows, so an id must not be
  // used after its unsubscription: it may by then belong to another listener.
  for (std::size_t i = 0; i < listeners_.size(); ++i)
    if (!listeners_[i]) {
      listeners_[i] = std::move(on_change);
      return i;
    }
  listeners_.push_back(std::move(on_change));
  return listeners_.size() - 1;
}

void Net::drive(int driver, Drive d) {
  auto& slot = drivers_[static_cast<std::size_t>(driver)];
  if (slot.drive == d) return;
  slot.drive = d;
  resolve();
}

void Net::resolve() {
  bool strong_low = false, strong_high = false, pull_up = false, pull_down = false;
  for (const auto& d : drivers_) {
    switch (d.drive) {
      case Drive::Low: strong_low = true; break;
      case Drive::High: strong_high = true; break;
      case Drive::PullUp: pull_up = true; break;
      case Drive::PullDown: pull_down = true; break;
      case Drive::None: break;
    }
  }
  bool level = level_;
  const bool contended = strong_low && strong_high;
  // contended_ still holds the state before this change, so a contention that lasts over several
  // changes is reported only at its start.
  if (contended && !contended_ && rules_) {
    std::string high, low;
    for (const auto& d : drivers_) {
      std::string& side = d.drive == Drive::High ? high : low;
      if (d.drive != Drive::High && d.drive != Drive::Low) continue;
      side += (side.empty() ? "" : ", ") + d.who;
    }
    rules_->report(scheduler_.now(), "net-contention", name_, "driven high by " + high + " and low by " + low);
  }
  contended_ = contended;
  if (contended) {
    ++contentions_;
    level = false;
  } else if (strong_low || strong_high) {
    level = strong_high;
  } else if (pull_up != pull_down) {
    level = pull_up;
  }
  if (level == level_) return;
  level_ = level;
  // At 65536 edges the oldest 32768 go in one move, so the cost of shifting the rest is not paid
  // on each edge.
  if (!recording_ && history_.size() >= kKeptEdges) {
    history_.erase(history_.begin(), history_.begin() + kKeptEdges / 2);
    dropped_ += kKeptEdges / 2;
  }
  history_.push_back(Edge{scheduler_.now(), level});
  for (auto& cb : listeners_)
    if (cb) cb(level);
}

}  // namespace vb
