// The scheduler against a plain reference: events fire in (time, scheduling
// order), a moved timer counts as cancelled and scheduled again (also for the
// hook told of a new earliest event), and an id handed back by a fired or
// cancelled event cancels nothing that came after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "vboard/core/scheduler.hpp"

namespace {

using vb::Picos;
using vb::Scheduler;

// What should fire, and when: every scheduling takes the next number.
struct Reference {
  explicit Reference(const Scheduler& s) : sched(s) {}
  struct Pending {
    Picos when;
    std::uint64_t seq;
    int tag;
  };
  std::vector<Pending> pending;
  std::uint64_t next = 0;
  const Scheduler& sched;  // an event for the past is for now

  std::vector<Picos> hooks;  // the earlier hook's calls that should have come
  void add(Picos when, int tag) {
    when = std::max(when, sched.now());
    if (when < next_time()) hooks.push_back(when);
    pending.push_back({when, next++, tag});
  }
  void remove(int tag) {
    std::erase_if(pending, [&](const Pending& p) { return p.tag == tag; });
  }
  // Pops the next event due at or before `until`, or returns false.
  bool pop(Picos until, Pending& out) {
    auto it = std::min_element(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
      return a.when != b.when ? a.when < b.when : a.seq < b.seq;
    });
    if (it == pending.end() || it->when > until) return false;
    out = *it;
    pending.erase(it);
    return true;
  }
  Picos next_time() const {
    Picos t = vb::kNever;
    for (const Pending& p : pending) t = std::min(t, p.when);
    return t;
  }
};

// Owned timers (tags 0..kTimers-1) and one-off events (tags from kTimers up)
// armed, moved and cancelled at random, some from inside callbacks; the order
// of what fires is the reference's.
TEST(Scheduler, FiresInTimeThenSchedulingOrderUnderRandomUse) {
  constexpr int kTimers = 6;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    Scheduler sched;
    Reference ref(sched);
    std::vector<int> fired;
    std::vector<Scheduler::EventId> ids;   // by one-off tag - kTimers
    std::vector<bool> oneoff_live;
    std::vector<std::unique_ptr<Scheduler::Timer>> timers;
    std::vector<bool> timer_live(kTimers, false);
    std::vector<Picos> hooks;
    sched.set_earlier_hook([&](Picos t) { hooks.push_back(t); });
    // Each callback first checks that it is the reference's next due event.
    Picos until = 0;
    auto on_fire = [&](int tag) {
      fired.push_back(tag);
      Reference::Pending p;
      ASSERT_TRUE(ref.pop(until, p)) << "seed " << seed;
      ASSERT_EQ(p.tag, tag) << "seed " << seed;
    };

    auto random_when = [&] { return sched.now() + static_cast<Picos>(rng() % 50) - 5; };
    auto schedule_oneoff = [&](auto& self, Picos when) -> void {
      const int tag = kTimers + static_cast<int>(ids.size());
      ids.push_back(0);
      oneoff_live.push_back(true);
      ref.add(when, tag);
      ids.back() = sched.at(when, [&, tag, self] {
        on_fire(tag);
        oneoff_live[tag - kTimers] = false;
        // A callback now and then schedules another, or cancels one.
        if (rng() % 4 == 0) self(self, random_when());
        if (rng() % 5 == 0 && !ids.empty()) {
          const std::size_t k = rng() % ids.size();
          sched.cancel(ids[k]);
          if (oneoff_live[k]) ref.remove(kTimers + static_cast<int>(k));
          oneoff_live[k] = false;
        }
      });
    };
    for (int i = 0; i < kTimers; ++i) {
      timers.push_back(std::make_unique<Scheduler::Timer>(sched, [&, i] {
        on_fire(i);
        timer_live[i] = false;
        if (rng() % 3 == 0) {  // re-armed from its own callback
          const Picos when = random_when();
          timers[i]->at(when);
          ref.add(when, i);
          timer_live[i] = true;
        }
      }));
    }

    for (int step = 0; step < 2000; ++step) {
      const unsigned op = rng() % 10;
      if (op < 3) {
        schedule_oneoff(schedule_oneoff, random_when());
      } else if (op < 6) {
        const int i = static_cast<int>(rng() % kTimers);
        const Picos when = random_when();
        if (timer_live[i]) ref.remove(i);
        timers[i]->at(when);
        ref.add(when, i);
        timer_live[i] = true;
      } else if (op == 6) {
        const int i = static_cast<int>(rng() % kTimers);
        timers[i]->cancel();
        if (timer_live[i]) ref.remove(i);
        timer_live[i] = false;
      } else if (op == 7 && !ids.empty()) {
        // Any id, also one already fired or cancelled whose slot went to a
        // newer event: only a live one is cancelled.
        const std::size_t k = rng() % ids.size();
        sched.cancel(ids[k]);
        if (oneoff_live[k]) ref.remove(kTimers + static_cast<int>(k));
        oneoff_live[k] = false;
      } else {
        until = sched.now() + rng() % 30;
        fired.clear();
        const std::size_t n = sched.run_until(until);
        ASSERT_EQ(n, fired.size());
        ASSERT_EQ(sched.now(), until) << "seed " << seed << " step " << step;
        Reference::Pending p;
        ASSERT_FALSE(ref.pop(until, p)) << "seed " << seed << " step " << step << ": tag " << p.tag
                                        << " due but not fired";
      }
      for (int i = 0; i < kTimers; ++i) ASSERT_EQ(timers[i]->armed(), timer_live[i]) << "seed " << seed;
      ASSERT_EQ(sched.next_time(), ref.next_time()) << "seed " << seed << " step " << step;
      ASSERT_EQ(sched.pending(), ref.pending.size()) << "seed " << seed << " step " << step;
      ASSERT_EQ(hooks, ref.hooks) << "seed " << seed << " step " << step;
    }
  }
}

// A model's timer may outlive the scheduler it was armed on, and a scheduler
// may outlive a timer that was armed on it.
TEST(Scheduler, TimerAndSchedulerEndInEitherOrder) {
  int fired = 0;
  auto sched = std::make_unique<Scheduler>();
  auto gone = std::make_unique<Scheduler::Timer>(*sched, [&] { ++fired; });
  Scheduler::Timer kept(*sched, [&] { ++fired; });
  gone->at(10);
  kept.at(20);
  EXPECT_EQ(kept.when(), 20u);
  gone.reset();
  EXPECT_EQ(sched->pending(), 1u);
  EXPECT_EQ(sched->next_time(), 20u);
  sched->at(5, [&] { ++fired; });
  sched.reset();
  EXPECT_FALSE(kept.armed());
  EXPECT_EQ(fired, 0);
}

}  // namespace
