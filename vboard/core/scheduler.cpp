#include "scheduler.hpp"

#include <algorithm>

namespace vb {

Scheduler::EventId Scheduler::at(Picos when, Callback cb) {
  if (when < now_) when = now_;
  EventId id = next_id_++;
  Picos previous = next_time();
  heap_.push_back(Entry{when, id, std::move(cb)});
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  live_.insert(id);
  if (when < previous && earlier_hook_) earlier_hook_(when);
  return id;
}

void Scheduler::cancel(EventId id) {
  live_.erase(id);
  drop_cancelled_top();
}

void Scheduler::drop_cancelled_top() {
  while (!heap_.empty() && !live_.contains(heap_.front().id)) {
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
  }
}

Picos Scheduler::next_time() {
  drop_cancelled_top();
  return heap_.empty() ? kNever : heap_.front().when;
}

std::size_t Scheduler::run_until(Picos until) {
  std::size_t n = 0;
  for (;;) {
    drop_cancelled_top();
    if (heap_.empty() || heap_.front().when > until) break;
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    Entry e = std::move(heap_.back());
    heap_.pop_back();
    live_.erase(e.id);
    if (e.when > now_) now_ = e.when;
    e.cb();
    ++n;
  }
  if (until != kNever && until > now_) now_ = until;
  return n;
}

}  // namespace vb
