// The one event scheduler of the board: a min-heap of (time, sequence number,
// timer). Every model that changes state with time schedules the change here, so
// that the run loop can sleep or fast-forward straight to the next event. A model
// whose register values change with time (a status bit that clears when a
// transfer ends) must schedule an event at that instant, even one that does
// nothing, or a polling loop could be fast-forwarded past it.
//
// Events fire in time order, ties in the order they were scheduled: each
// scheduling takes the next sequence number, and moving a Timer takes a new one,
// exactly as cancelling it and scheduling it again would.
//
// Two ways in. A model with an event it moves again and again (the end of an SPI
// frame, a receive time-out) owns a Timer: its callback is set once, moving or
// cancelling it is a heap operation on the entry the timer knows the place of,
// nothing is allocated. One-off events (inputs, tests, rare model events) take a
// callback with at()/after() and an EventId to cancel them by; their timers come
// from a pool and go back to it when they fire or are cancelled.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "time.hpp"

namespace vb {

class Scheduler {
 public:
  using EventId = std::uint64_t;  // never 0, so 0 can mean "none"
  using Callback = std::function<void()>;

  // An event of its own that a model moves: armed at one time at most.
  class Timer {
   public:
    Timer(Scheduler& scheduler, Callback callback) : sched_(&scheduler), cb_(std::move(callback)) {}
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Fires at `when` (now() if earlier), moved there if it was armed.
    void at(Picos when) { sched_->arm(*this, when); }
    void after(Picos delay) { at(sched_->now() + delay); }
    void cancel() {
      if (armed()) sched_->disarm(*this);
    }
    bool armed() const { return pos_ != kIdle; }
    Picos when() const;  // kNever while not armed

   private:
    friend class Scheduler;
    static constexpr std::uint32_t kIdle = ~std::uint32_t{0};
    static constexpr std::uint32_t kOwned = ~std::uint32_t{0};
    Scheduler* sched_;
    Callback cb_;
    std::uint32_t pos_ = kIdle;     // the entry's index in the heap
    std::uint32_t pooled_ = kOwned;  // index in the pool of one-off events
    std::uint32_t gen_ = 0;         // the pool's use count of this timer
  };

  Scheduler() = default;
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Current virtual time. The run loop keeps it up to date before every MMIO
  // access and before every event it dispatches.
  Picos now() const { return now_; }
  void set_now(Picos t) { if (t > now_) now_ = t; }

  EventId at(Picos when, Callback cb);
  EventId after(Picos delay, Callback cb) { return at(now_ + delay, std::move(cb)); }
  // Cancelling an event that already ran or was cancelled does nothing.
  void cancel(EventId id);

  // Time of the earliest pending event, or kNever.
  Picos next_time() const { return heap_.empty() ? kNever : heap_.front().when; }
  // Runs every event due at or before `until`, in time order (ties in scheduling
  // order), advancing now() to each. Events scheduled by callbacks are honoured.
  // Returns the number of events run.
  std::size_t run_until(Picos until);

  // Called whenever an event is scheduled before the previous earliest one, so the
  // core can cut its current run short.
  void set_earlier_hook(std::function<void(Picos)> hook) { earlier_hook_ = std::move(hook); }

  std::size_t pending() const { return heap_.size(); }

 private:
  struct Entry {
    Picos when;
    std::uint64_t seq;
    Timer* timer;
  };
  static bool earlier(const Entry& a, const Entry& b) {
    return a.when != b.when ? a.when < b.when : a.seq < b.seq;
  }
  void arm(Timer& t, Picos when);
  void disarm(Timer& t);
  void remove_at(std::uint32_t pos);
  void place(std::uint32_t pos, const Entry& e) {
    heap_[pos] = e;
    e.timer->pos_ = pos;
  }
  void sift_up(std::uint32_t pos, Entry e);
  void sift_down(std::uint32_t pos, Entry e);
  void release(Timer& t);

  Picos now_ = 0;
  std::uint64_t next_seq_ = 1;
  std::vector<Entry> heap_;
  std::vector<std::unique_ptr<Timer>> pool_;  // the one-off events' timers
  std::vector<std::uint32_t> free_;           // pool indexes not in use
  std::function<void(Picos)> earlier_hook_;
};

inline Picos Scheduler::Timer::when() const { return armed() ? sched_->heap_[pos_].when : kNever; }

}  // namespace vb
