// Counted polling loops skipped in whole iterations: every case runs on two cores,
// one skipping and one executing every instruction, and the two must agree on
// registers, flags, cycles and instructions wherever a run stops.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <random>

#include "cortex_rig.hpp"

using namespace vbtest;
using vb::StopReason;

namespace {

constexpr std::uint32_t kThread = 0x200;
constexpr std::uint32_t kData = 0x10000600;

struct CoreState {
  std::array<std::uint32_t, 16> regs{};
  std::uint32_t xpsr = 0;
  std::uint64_t cycles = 0, instructions = 0;
  bool operator==(const CoreState&) const = default;
};

CoreState state_of(const vb::Cortex& c) {
  CoreState s;
  for (int i = 0; i < 16; ++i) s.regs[static_cast<std::size_t>(i)] = c.reg(i);
  s.xpsr = c.xpsr();
  s.cycles = c.cycles();
  s.instructions = c.instructions();
  return s;
}

void PrintTo(const CoreState& s, std::ostream* os) {
  *os << "cycles " << s.cycles << ", instructions " << s.instructions << ", xpsr 0x" << std::hex << s.xpsr;
  for (int i = 0; i < 16; ++i) *os << ", r" << std::dec << i << " 0x" << std::hex << s.regs[static_cast<std::size_t>(i)];
  *os << std::dec;
}

// One program on a core that skips and on one that executes.
struct Pair {
  Rig skipping, executing;
  std::uint32_t loop = 0;  // the loop's first instruction
  std::uint32_t done = 0;  // the `b .` after the loop

  // `setup` before the loop (r0 = the device), `body` the loop from its label on,
  // ending in its backward branch; `exit` is where it leaves to.
  Pair(const std::function<void(Asm&)>& setup, const std::function<void(Asm&, Asm::Label, Asm::Label)>& body) {
    executing.cpu.set_fast_forward(false);
    for (Rig* r : {&skipping, &executing}) {
      Asm t(kThread);
      t.ldr_const(0, FakeDevice::kBase);
      t.ldr_const(3, kData);
      setup(t);
      auto loop_label = t.bound();
      auto exit = t.label();
      body(t, loop_label, exit);
      t.bind(exit);
      t.b_self();
      r->load(t);
      r->start(kThread);
      loop = t.address_of(loop_label);
      done = t.address_of(exit);
    }
  }
  template <typename F>
  void both(F f) {
    f(skipping);
    f(executing);
  }
};

struct CountedCase {
  const char* name;
  std::uint32_t device;  // what the device register reads
  std::function<void(Asm&)> setup;
  std::function<void(Asm&, Asm::Label, Asm::Label)> body;
  std::uint64_t iterations_at_least;  // so that a skip has room
};

void PrintTo(const CountedCase& c, std::ostream* os) { *os << c.name; }

// The SSP driver's bounded wait: the busy flag polled, the bound counted down.
void ssp_wait(Asm& a, Asm::Label loop, Asm::Label exit) {
  a.movs(7, 16);
  a.ldr(6, 0, 0);
  a.tst(6, 7);
  a.beq(exit);
  a.subs(2, 1);
  a.cmp(2, 0);
  a.bne(loop);
}

const CountedCase kCounted[] = {
    {"SspBusyWaitRunsOut", 16, [](Asm& a) { a.ldr_const(2, 100'000); }, ssp_wait, 100'000},
    {"CarryOutOfAdds", 0, [](Asm& a) { a.ldr_const(2, 0xFFF00000u); },
     [](Asm& a, Asm::Label loop, Asm::Label) {
       a.ldr(1, 0, 0);
       a.adds(2, 3);
       a.bcond(3, loop);  // BCC: until the counter wraps
     },
     300'000},
    {"SignedOverflow", 0, [](Asm& a) { a.ldr_const(2, 0x7FF00000u); },
     [](Asm& a, Asm::Label loop, Asm::Label) {
       a.adds(2, 5);
       a.bcond(7, loop);  // BVC
     },
     200'000},
    {"SignBecomesNegative", 0, [](Asm& a) { a.ldr_const(2, 100'001); },
     [](Asm& a, Asm::Label loop, Asm::Label) {
       a.subs(2, 2);
       a.bcond(5, loop);  // BPL
     },
     50'000},
    {"ExitOnEqualInsideTheLoop", 0, [](Asm& a) { a.ldr_const(2, 60'000); },
     [](Asm& a, Asm::Label loop, Asm::Label exit) {
       a.ldr(1, 0, 0);
       a.subs(2, 1);
       a.cmp(2, 40);
       a.beq(exit);
       a.cmp(2, 0);
       a.bne(loop);
     },
     50'000},
    {"ThreeBitImmediate", 0, [](Asm& a) { a.ldr_const(2, 90'000); },
     [](Asm& a, Asm::Label loop, Asm::Label) {
       a.h(0x1E00 | (3 << 6) | (2 << 3) | 2);  // SUBS r2, r2, #3
       a.bcond(8, loop);                       // BHI: until it reaches 0
     },
     30'000},
    {"UpAndDownSignedBound", 0, [](Asm& a) { a.ldr_const(2, 100'000); },
     [](Asm& a, Asm::Label loop, Asm::Label) {
       a.adds(2, 7);
       a.lsls(5, 1, 2);  // a value of other registers, the same each time
       a.subs(2, 9);
       a.cmp(2, 5);
       a.bcond(12, loop);  // BGT
     },
     40'000},
};

class CountedLoops : public ::testing::TestWithParam<CountedCase> {};

// Slices of pseudo-random lengths (a fixed seed) through the loop and past its end:
// at each slice's end both cores are in the same state.
TEST_P(CountedLoops, SkippedAsExecutingWouldRun) {
  const CountedCase& c = GetParam();
  Pair p(c.setup, c.body);
  p.both([&](Rig& r) { r.dev.value = c.device; });
  constexpr std::uint32_t kSeed = 20240611;
  SCOPED_TRACE(testing::Message() << "slice lengths from seed " << kSeed);
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<std::uint64_t> length(1, 400'000);
  const std::uint64_t end = p.skipping.cpu.cycles() + 12 * c.iterations_at_least;
  std::uint64_t limit = p.skipping.cpu.cycles();
  while (limit < end) {
    limit += length(random);
    p.both([&](Rig& r) { EXPECT_EQ(r.cpu.run(limit), StopReason::CycleLimit); });
    ASSERT_EQ(state_of(p.skipping.cpu), state_of(p.executing.cpu)) << "slice ending at " << limit;
  }
  EXPECT_EQ(p.skipping.cpu.reg(15), p.done) << "the loop has ended";
  EXPECT_GT(p.skipping.cpu.fast_forwarded_cycles(), 2 * c.iterations_at_least);
  EXPECT_EQ(p.executing.cpu.fast_forwarded_cycles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cortex, CountedLoops, ::testing::ValuesIn(kCounted),
                         [](const auto& info) { return std::string(info.param.name); });

// The device goes idle at an event; the wait leaves on the same instruction, at the
// same cycle, whatever the phase of the loop the event falls in.
TEST(CountedLoopEvents, TheWaitEndsWhereExecutingEndsIt) {
  for (std::uint64_t at = 40'000; at < 40'010; ++at) {
    SCOPED_TRACE(testing::Message() << "event " << at << " cycles in");
    Pair p([](Asm& a) { a.ldr_const(2, 100'000); }, ssp_wait);
    p.both([&](Rig& r) {
      r.dev.value = 16;
      r.sched.at(r.time_at(r.cpu.cycles() + at), [&r] { r.dev.value = 0; });
      EXPECT_EQ(r.run_to(p.done, 2'000'000), StopReason::Halt);
    });
    EXPECT_EQ(state_of(p.skipping.cpu), state_of(p.executing.cpu));
    EXPECT_NE(p.skipping.cpu.reg(2), 0u) << "left through the busy flag, not the bound";
    EXPECT_GT(p.skipping.cpu.fast_forwarded_cycles(), 30'000u);
  }
}

// An iteration begun before an event proves nothing about one after it: the loop
// reads the register before the event and compares after it, so the state at its
// branch is the same on both sides, yet the next read sees the new value.
TEST(CountedLoopEvents, NoSnapshotOutlivesItsSlice) {
  Pair p([](Asm&) {},
         [](Asm& a, Asm::Label loop, Asm::Label exit) {
           a.ldr(1, 0, 0);  // 2 cycles
           a.cmp(1, 1);     // 1
           a.beq(exit);     // 1, not taken
           a.b(loop);       // 3: the branch the detector watches
         });
  p.both([&](Rig& r) {
    r.cpu.set_halt_address(p.loop);
    ASSERT_EQ(r.cpu.run(1'000'000), StopReason::Halt);
    r.cpu.set_halt_address(0);
    // First visit of the branch at +7 cycles, the second iteration's read at +7..+9,
    // its compare ends at +10: the event falls between the read and the branch.
    const std::uint64_t c0 = r.cpu.cycles();
    r.sched.at(r.time_at(c0 + 10), [&r] { r.dev.value = 1; });
    EXPECT_EQ(r.run_to(p.done, 1'000'000), StopReason::Halt);
    EXPECT_EQ(r.cpu.cycles(), c0 + 20) << "the third iteration reads the new value and leaves";
  });
  EXPECT_EQ(state_of(p.skipping.cpu), state_of(p.executing.cpu));
}

// A loop that works for a thousand iterations and then only waits, at the same
// backward branch: the snapshots the work made worthless are taken ever less
// often, yet the wait is still found and skipped long before the event ends it.
TEST(CountedLoopEvents, AWaitAfterWorkAtTheSameBranchIsStillSkipped) {
  Pair p([](Asm& a) { a.ldr_const(2, 1000); },
         [](Asm& a, Asm::Label loop, Asm::Label exit) {
           auto idle = a.label();
           a.ldr(1, 0, 0);
           a.cmp(1, 1);
           a.beq(exit);
           a.cmp(2, 0);
           a.beq(idle);   // the work is done: only the device is read
           a.subs(2, 1);  // two registers change: no counted loop
           a.adds(4, 1);
           a.bind(idle);
           a.b(loop);
         });
  p.both([&](Rig& r) {
    r.sched.at(r.time_at(r.cpu.cycles() + 300'000), [&r] { r.dev.value = 1; });
    EXPECT_EQ(r.run_to(p.done, 1'000'000), StopReason::Halt);
  });
  EXPECT_EQ(state_of(p.skipping.cpu), state_of(p.executing.cpu));
  EXPECT_EQ(p.skipping.cpu.reg(4), 1000u);
  EXPECT_GT(p.skipping.cpu.fast_forwarded_cycles(), 280'000u);
}

}  // namespace
