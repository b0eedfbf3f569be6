#include "scheduler.hpp"

#include <algorithm>

namespace vb {

// The pending timers are left unarmed: the pool's go with the scheduler, and a
// model's that outlives it touches it no more.
Scheduler::~Scheduler() {
  for (const Entry& e : heap_) e.timer->pos_ = Timer::kIdle;
}

void Scheduler::sift_up(std::uint32_t pos, Entry e) {
  while (pos > 0) {
    const std::uint32_t parent = (pos - 1) / 2;
    if (!earlier(e, heap_[parent])) break;
    place(pos, heap_[parent]);
    pos = parent;
  }
  place(pos, e);
}

void Scheduler::sift_down(std::uint32_t pos, Entry e) {
  const auto n = static_cast<std::uint32_t>(heap_.size());
  for (;;) {
    std::uint32_t child = 2 * pos + 1;
    if (child >= n) break;
    if (child + 1 < n && earlier(heap_[child + 1], heap_[child])) ++child;
    if (!earlier(heap_[child], e)) break;
    place(pos, heap_[child]);
    pos = child;
  }
  place(pos, e);
}

// The entry at `pos` leaves the heap; the last one takes its place.
void Scheduler::remove_at(std::uint32_t pos) {
  heap_[pos].timer->pos_ = Timer::kIdle;
  const Entry last = heap_.back();
  heap_.pop_back();
  if (pos == heap_.size()) return;
  if (pos > 0 && earlier(last, heap_[(pos - 1) / 2])) sift_up(pos, last);
  else sift_down(pos, last);
}

void Scheduler::arm(Timer& t, Picos when) {
  if (when < now_) when = now_;
  const Entry e{when, next_seq_++, &t};
  if (!t.armed()) {
    const Picos previous = next_time();
    heap_.push_back(Entry{});
    sift_up(static_cast<std::uint32_t>(heap_.size() - 1), e);
    if (when < previous && earlier_hook_) earlier_hook_(when);
    return;
  }
  // Moved where it stands: the same order as taking it out and putting it in
  // again, and the same earliest other event to compare with.
  const std::uint32_t pos = t.pos_;
  Picos previous = kNever;
  if (pos != 0) {
    previous = heap_.front().when;
  } else {
    for (std::uint32_t child = 1; child <= 2 && child < heap_.size(); ++child)
      previous = std::min(previous, heap_[child].when);
  }
  if (pos > 0 && earlier(e, heap_[(pos - 1) / 2])) sift_up(pos, e);
  else sift_down(pos, e);
  if (when < previous && earlier_hook_) earlier_hook_(when);
}

void Scheduler::disarm(Timer& t) {
  remove_at(t.pos_);
  if (t.pooled_ != Timer::kOwned) release(t);
}

void Scheduler::release(Timer& t) {
  t.cb_ = nullptr;
  free_.push_back(t.pooled_);
}

Scheduler::EventId Scheduler::at(Picos when, Callback cb) {
  std::uint32_t index;
  if (free_.empty()) {
    index = static_cast<std::uint32_t>(pool_.size());
    pool_.push_back(std::make_unique<Timer>(*this, nullptr));
    pool_.back()->pooled_ = index;
  } else {
    index = free_.back();
    free_.pop_back();
  }
  Timer& t = *pool_[index];
  t.cb_ = std::move(cb);
  ++t.gen_;
  arm(t, when);
  return std::uint64_t{t.gen_} << 32 | index;
}

void Scheduler::cancel(EventId id) {
  const auto index = static_cast<std::uint32_t>(id);
  if (index >= pool_.size()) return;
  Timer& t = *pool_[index];
  if (t.gen_ == id >> 32 && t.armed()) disarm(t);
}

std::size_t Scheduler::run_until(Picos until) {
  std::size_t n = 0;
  while (!heap_.empty() && heap_.front().when <= until) {
    const Entry e = heap_.front();
    remove_at(0);
    if (e.when > now_) now_ = e.when;
    Timer& t = *e.timer;
    if (t.pooled_ == Timer::kOwned) {
      t.cb_();
    } else {
      // Back to the pool once its callback returns (or throws): until then the
      // callback's captures are alive and the slot is not handed out again.
      struct Release {
        Scheduler& s;
        Timer& t;
        ~Release() { s.release(t); }
      } release{*this, t};
      t.cb_();
    }
    ++n;
  }
  if (until != kNever && until > now_) now_ = until;
  return n;
}

}  // namespace vb
