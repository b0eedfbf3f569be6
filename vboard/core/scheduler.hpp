// The one event scheduler of the board: a min-heap of (time, sequence, callback).
// Every model that changes state with time schedules the change here, so that the
// run loop can sleep or fast-forward straight to the next event. A model whose
// register values change with time (a status bit that clears when a transfer ends)
// must schedule an event at that instant, even one that does nothing, or a polling
// loop could be fast-forwarded past it.
#pragma once
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "time.hpp"

namespace vb {

class Scheduler {
 public:
  using EventId = std::uint64_t;
  using Callback = std::function<void()>;

  // Current virtual time. The run loop keeps it up to date before every MMIO
  // access and before every event it dispatches.
  Picos now() const { return now_; }
  void set_now(Picos t) { if (t > now_) now_ = t; }

  EventId at(Picos when, Callback cb);
  EventId after(Picos delay, Callback cb) { return at(now_ + delay, std::move(cb)); }
  // Cancelling an event that already ran or was cancelled does nothing.
  void cancel(EventId id);

  // Time of the earliest pending event, or kNever.
  Picos next_time();
  // Runs every event due at or before `until`, in time order (ties in scheduling
  // order), advancing now() to each. Events scheduled by callbacks are honoured.
  // Returns the number of events run.
  std::size_t run_until(Picos until);

  // Called whenever an event is scheduled before the previous earliest one, so the
  // core can cut its current run short.
  void set_earlier_hook(std::function<void(Picos)> hook) { earlier_hook_ = std::move(hook); }

  std::size_t pending() const { return live_.size(); }

 private:
  struct Entry {
    Picos when;
    EventId id;
    Callback cb;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.when != b.when ? a.when > b.when : a.id > b.id;
    }
  };
  void drop_cancelled_top();

  Picos now_ = 0;
  EventId next_id_ = 1;
  std::vector<Entry> heap_;  // std::push_heap/pop_heap order with Later
  std::unordered_set<EventId> live_;
  std::function<void(Picos)> earlier_hook_;
};

}  // namespace vb
