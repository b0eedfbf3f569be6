// Halting debug in the core: breakpoints (any number, in flash and RAM, reached
// by straight-line code, branches and exception entry), data watchpoints on the
// fast and slow memory paths, single step, and BKPT with a debugger attached.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cortex_rig.hpp"
#include "scratch_ram.hpp"

using namespace vbtest;
using vb::DebugEvent;
using vb::StopReason;
using vb::WatchKind;
using Kind = DebugEvent::Kind;

namespace {

constexpr std::uint32_t kThread = 0x200;
constexpr std::uint32_t kHandler = 0x800;
constexpr std::uint32_t kData = 0x10000C00;  // in the 4 KB local RAM, below the stack
constexpr std::uint32_t kRamCode = 0x10000400;

class CortexDebug : public ::testing::Test {
 protected:
  // Loads `body` at `base`, followed by a branch to itself, and starts there.
  std::uint32_t program(const std::function<void(Asm&)>& body, std::uint32_t base = kThread) {
    Asm a(base);
    body(a);
    end_ = a.here();
    a.b_self();
    rig.load(a);
    rig.start(base);
    return end_;
  }
  // Thread code that puts SP at `sp`, then `then`; returns the address of `then`.
  std::uint32_t with_sp(std::uint32_t sp, const std::function<void(Asm&)>& then) {
    std::uint32_t at = 0;
    program([&](Asm& a) {
      a.ldr_const(0, sp);
      a.mov(13, 0);
      at = a.here();
      then(a);
    });
    return at;
  }
  // An SVC from thread mode with SP at `sp`; its handler, at kHandler, sets r7.
  void svc_with_sp(std::uint32_t sp) {
    Asm h(kHandler);
    h.movs(7, 1);
    h.b_self();
    rig.load(h);
    rig.set_vector(11, kHandler);
    with_sp(sp, [](Asm& a) { a.svc(0); });
  }
  // Runs the way the board does, until a stop other than the cycle limit.
  StopReason run() { return rig.advance_by(100'000); }
  // One call of run(): in single-step mode, one step.
  StopReason step() { return rig.cpu.run(rig.cpu.cycles() + 1000); }
  const DebugEvent& event() const { return rig.cpu.debug_event(); }

  Rig rig{Rig::kHz, scratch::map()};  // plain memory beside the core's RAM, reached through the bus
  std::uint32_t end_ = 0;
};

// ---- breakpoints ---------------------------------------------------------------

TEST_F(CortexDebug, BreakpointsHaltBeforeTheirInstructionInAddressOrder) {
  // Eight `adds r0, #1`: r0 counts the instructions executed.
  program([](Asm& a) {
    for (int i = 0; i < 8; ++i) a.adds(0, 1);
  });
  // Added out of order, one of them twice; the first instruction and the last.
  for (std::uint32_t at : {kThread + 14, kThread + 6, kThread, kThread + 6, kThread + 8})
    rig.cpu.add_breakpoint(at | 1);  // the Thumb bit is ignored
  std::vector<std::uint32_t> seen;
  for (int hit = 0; hit < 4; ++hit) {
    rig.cpu.clear_debug_event();
    ASSERT_EQ(run(), StopReason::Halt) << "hit " << hit;
    ASSERT_EQ(event().kind, Kind::Breakpoint);
    EXPECT_EQ(event().address, rig.cpu.reg(15));
    EXPECT_EQ(rig.cpu.reg(0), (rig.cpu.reg(15) - kThread) / 2) << "the instruction at the breakpoint has not run";
    seen.push_back(rig.cpu.reg(15));
    // Past the breakpoint as a debugger does it: out, one step, back in.
    const std::uint32_t pc = rig.cpu.reg(15);
    rig.cpu.remove_breakpoint(pc);
    rig.cpu.set_single_step(true);
    step();
    rig.cpu.set_single_step(false);
    rig.cpu.add_breakpoint(pc);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{kThread, kThread + 6, kThread + 8, kThread + 14}));
  rig.cpu.clear_debug_event();
  rig.cpu.set_halt_address(end_);  // the call() halt address still works beside them
  EXPECT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(rig.cpu.reg(15), end_);
  EXPECT_EQ(event().kind, Kind::None) << "the halt address is no breakpoint";
  EXPECT_EQ(rig.cpu.reg(0), 8u);
}

TEST_F(CortexDebug, RemovedBreakpointNoLongerHalts) {
  program([](Asm& a) {
    for (int i = 0; i < 4; ++i) a.adds(0, 1);
  });
  rig.cpu.add_breakpoint(kThread + 4);
  rig.cpu.remove_breakpoint(kThread + 4);
  rig.cpu.remove_breakpoint(kThread + 2);  // never added: nothing happens
  rig.cpu.set_halt_address(end_);
  EXPECT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(rig.cpu.reg(0), 4u);
  EXPECT_EQ(event().kind, Kind::None);
}

struct ReachCase {
  const char* name;
  std::function<std::uint32_t(Rig&)> setup;  // loads the code, returns the breakpoint address
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class BreakpointReach : public CortexDebug, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(BreakpointReach, HaltsWhereverTheCoreComesFrom) {
  const std::uint32_t at = GetParam().setup(rig);
  rig.cpu.add_breakpoint(at);
  ASSERT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(event().kind, Kind::Breakpoint);
  EXPECT_EQ(rig.cpu.reg(15), at);
  EXPECT_EQ(rig.cpu.reg(7), 0u) << "the instruction at the breakpoint sets r7";
}

INSTANTIATE_TEST_SUITE_P(
    Cortex, BreakpointReach,
    ::testing::Values(
        ReachCase{"AfterALoop",
                  [](Rig& r) {
                    // A loop counting r0 down from 3 runs back and forth next to the
                    // breakpoint on the instruction after it.
                    Asm a(kThread);
                    a.movs(0, 3);
                    a.movs(7, 0);
                    auto top = a.bound();
                    a.subs(0, 1);
                    a.bne(top);
                    a.movs(7, 1);
                    a.b_self();
                    r.load(a);
                    r.start(kThread);
                    return a.address_of(top) + 4;  // movs r7, #1 after the loop
                  }},
        ReachCase{"BlIntoFunction",
                  [](Rig& r) {
                    Asm f(0x400);
                    f.movs(7, 1);
                    f.bx(14);
                    r.load(f);
                    Asm a(kThread);
                    a.bl_to(0x400);
                    a.b_self();
                    r.load(a);
                    r.start(kThread);
                    return 0x400u;
                  }},
        ReachCase{"ExceptionEntry",
                  [](Rig& r) {
                    Asm h(kHandler);
                    h.movs(7, 1);
                    h.b_self();
                    r.load(h);
                    r.set_vector(11, kHandler);  // SVCall
                    Asm a(kThread);
                    a.svc(0);
                    a.b_self();
                    r.load(a);
                    r.start(kThread);
                    return kHandler;
                  }},
        ReachCase{"CodeInRam",
                  [](Rig& r) {
                    Asm ram(kRamCode);
                    ram.nop();
                    ram.nop();
                    ram.movs(7, 1);
                    ram.b_self();
                    r.load(ram);
                    Asm a(kThread);
                    a.ldr_const(0, kRamCode | 1);
                    a.bx(0);
                    r.load(a);
                    r.start(kThread);
                    return kRamCode + 4;
                  }},
        ReachCase{"BAfterABranchOverIt",
                  [](Rig& r) {
                    // The core runs a B<c> over a B as one; a breakpoint on the B
                    // splits them, also when the pair ran before it was set.
                    Asm a(kThread);
                    a.movs(0, 2);
                    a.movs(7, 0);
                    auto top = a.bound();
                    a.subs(0, 1);
                    a.h(0xD100);  // bne over the b: taken while r0 is not 0
                    a.h(0xE001);  // b over the next two halfwords
                    a.b(top);
                    a.nop();
                    a.movs(7, 1);
                    a.b_self();
                    r.load(a);
                    r.start(kThread);
                    r.cpu.run(r.cpu.cycles() + 10);  // the first time round, the bne taken
                    return a.address_of(top) + 4;
                  }},
        ReachCase{"SecondHalfOfAWideInstructionIsNoStop",
                  [](Rig& r) {
                    // A breakpoint is on an instruction's first halfword; the second
                    // halfword of the BL is fetched through without halting.
                    Asm f(0x400);
                    f.movs(7, 1);
                    f.b_self();
                    r.load(f);
                    Asm a(kThread);
                    a.bl_to(0x400);
                    r.load(a);
                    r.start(kThread);
                    r.cpu.add_breakpoint(kThread + 2);
                    return 0x400u;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- watchpoints ---------------------------------------------------------------

struct WatchCase {
  const char* name;
  std::function<void(Asm&)> code;  // r1 holds kData (or the address the case loads)
  std::uint32_t address, length;
  WatchKind kind;
  bool hit;
  std::uint32_t reported;  // the data address the hit names
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class Watchpoints : public CortexDebug, public ::testing::WithParamInterface<WatchCase> {};

// Each case ends in its access, followed by `movs r7, #1`. A hit halts on the
// accessing instruction, undone: it costs no cycle yet and counts as no
// instruction; it runs once the debugger lets it.
TEST_P(Watchpoints, HaltOnTheAccessThatMatchesBeforeItRuns) {
  const WatchCase& c = GetParam();
  std::uint32_t after = 0;
  program([&](Asm& a) {
    a.ldr_const(1, kData);
    a.ldr_const(2, 0xA5A5A5A5);
    a.movs(6, 1);
    c.code(a);
    after = a.here();
    a.movs(7, 1);
  });
  const std::uint32_t access = after - 2;
  rig.cpu.add_watchpoint(c.address, c.length, c.kind);
  rig.cpu.set_halt_address(access);  // the cycle and instruction counts just before the access
  ASSERT_EQ(run(), StopReason::Halt);
  ASSERT_EQ(event().kind, Kind::None);
  const std::uint64_t cycles = rig.cpu.cycles(), instructions = rig.cpu.instructions();
  rig.cpu.set_halt_address(end_);
  const std::uint32_t fifo_reads = rig.dev.fifo_reads;
  const StopReason why = run();
  if (!c.hit) {
    EXPECT_EQ(event().kind, Kind::None);
    EXPECT_EQ(rig.cpu.reg(15), end_);
    return;
  }
  ASSERT_EQ(why, StopReason::Halt);
  ASSERT_EQ(event().kind, Kind::Watchpoint);
  EXPECT_EQ(event().watch, c.kind);
  EXPECT_EQ(event().address, c.reported);
  EXPECT_FALSE(event().completed);
  EXPECT_EQ(rig.cpu.reg(15), access) << "halted on the accessing instruction";
  EXPECT_EQ(rig.cpu.cycles(), cycles);
  EXPECT_EQ(rig.cpu.instructions(), instructions);
  EXPECT_EQ(rig.dev.fifo_reads, fifo_reads) << "a watched peripheral read has not acted";
  // Resumed with the watchpoint out of the way, the access runs once.
  rig.cpu.clear_debug_event();
  rig.cpu.remove_watchpoint(c.address, c.length, c.kind);
  EXPECT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(rig.cpu.reg(15), end_);
  EXPECT_EQ(rig.cpu.reg(7), 1u);
  EXPECT_EQ(rig.cpu.instructions(), instructions + 2) << "the access once, then movs r7";
}

INSTANTIATE_TEST_SUITE_P(
    Cortex, Watchpoints,
    ::testing::Values(
        WatchCase{"WordStoreCoversWatchedByte", [](Asm& a) { a.str(2, 1); }, kData + 1, 1, WatchKind::Write, true,
                  kData + 1},
        WatchCase{"ByteStoreNextToIt", [](Asm& a) { a.strb(2, 1, 2); }, kData + 1, 1, WatchKind::Write, false, 0},
        WatchCase{"HalfwordStoreEndingBeforeIt", [](Asm& a) { a.strh(2, 1); }, kData + 2, 2, WatchKind::Write, false,
                  0},
        WatchCase{"LoadIsNoWrite", [](Asm& a) { a.ldr(3, 1); }, kData, 4, WatchKind::Write, false, 0},
        WatchCase{"LoadIsARead", [](Asm& a) { a.ldrb(3, 1, 3); }, kData, 4, WatchKind::Read, true, kData + 3},
        WatchCase{"StoreIsNoRead", [](Asm& a) { a.str(2, 1); }, kData, 4, WatchKind::Read, false, 0},
        WatchCase{"AccessSeesBoth", [](Asm& a) { a.ldrh(3, 1, 2); }, kData + 2, 1, WatchKind::Access, true,
                  kData + 2},
        WatchCase{"Push",
                  [](Asm& a) {
                    a.mov(13, 1);
                    a.push(R(2) | R(3));
                  },
                  kData - 4, 4, WatchKind::Write, true, kData - 4},
        WatchCase{"Stm", [](Asm& a) { a.stm(1, R(2) | R(3) | R(4)); }, kData + 8, 4, WatchKind::Write, true,
                  kData + 8},
        WatchCase{"Pop",
                  [](Asm& a) {
                    a.mov(13, 1);
                    a.pop(R(3) | R(4));
                  },
                  kData + 4, 4, WatchKind::Read, true, kData + 4},
        WatchCase{"MmioWrite",
                  [](Asm& a) {
                    a.ldr_const(1, FakeDevice::kBase);
                    a.str(2, 1);
                  },
                  FakeDevice::kBase, 4, WatchKind::Write, true, FakeDevice::kBase},
        WatchCase{"MmioReadWithSideEffect",
                  [](Asm& a) {
                    a.ldr_const(1, FakeDevice::kBase);
                    a.ldr(3, 1, 4);
                  },
                  FakeDevice::kBase + 4, 4, WatchKind::Access, true, FakeDevice::kBase + 4},
        WatchCase{"FlashLiteral", [](Asm& a) { a.ldr_const(3, 0x12345678); }, kThread + 0x14, 4, WatchKind::Read,
                  true, kThread + 0x14},
        WatchCase{"RamBesideTheCoresOwn",
                  [](Asm& a) {
                    a.ldr_const(1, scratch::kBase + 0x10);
                    a.strb(2, 1);
                  },
                  scratch::kBase + 0x10, 1, WatchKind::Write, true, scratch::kBase + 0x10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CortexDebug, WatchpointOnTheStackHaltsAfterTheExceptionEntry) {
  svc_with_sp(kData);
  // The frame's eight words go just below kData; xPSR is the top one.
  rig.cpu.add_watchpoint(kData - 4, 4, WatchKind::Write);
  ASSERT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(event().kind, Kind::Watchpoint);
  EXPECT_EQ(event().address, kData - 4);
  EXPECT_TRUE(event().completed);
  EXPECT_EQ(rig.cpu.reg(15), kHandler) << "the entry completed, the handler has not started";
  EXPECT_EQ(rig.cpu.ipsr(), 11u);
  EXPECT_EQ(rig.word(kData - 4) >> 24 & 1, 1u) << "xPSR stacked, with the Thumb bit";
}

TEST_F(CortexDebug, WatchedStoreHappensWhenResumed) {
  program([](Asm& a) {
    a.ldr_const(1, kData);
    a.movs(2, 0x5A);
    a.strb(2, 1, 1);
  });
  rig.cpu.add_watchpoint(kData + 1, 1, WatchKind::Write);
  ASSERT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(rig.bus.ram_loc()[kData + 1 - 0x10000000], 0x00) << "not yet";
  rig.cpu.remove_watchpoint(kData + 1, 1, WatchKind::Write);
  rig.cpu.clear_debug_event();
  rig.cpu.set_single_step(true);
  step();
  EXPECT_EQ(event().kind, Kind::Step);
  EXPECT_EQ(rig.bus.ram_loc()[kData + 1 - 0x10000000], 0x5A);
}

TEST_F(CortexDebug, PartlyDonePushIsRedoneWhole) {
  program([](Asm& a) {
    a.ldr_const(0, kData);
    a.mov(13, 0);
    a.movs(1, 0x11);
    a.movs(2, 0x22);
    a.push(R(1) | R(2));
  });
  // The push stores r1 at kData - 8 first, then r2 at kData - 4, which is watched.
  rig.cpu.add_watchpoint(kData - 4, 4, WatchKind::Write);
  ASSERT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(rig.cpu.reg(13), kData) << "SP as before the push";
  rig.cpu.remove_watchpoint(kData - 4, 4, WatchKind::Write);
  rig.cpu.clear_debug_event();
  rig.cpu.set_halt_address(end_);
  run();
  EXPECT_EQ(rig.cpu.reg(13), kData - 8);
  EXPECT_EQ(rig.word(kData - 8), 0x11u);
  EXPECT_EQ(rig.word(kData - 4), 0x22u);
}

// ---- single step -----------------------------------------------------------------

TEST_F(CortexDebug, SingleStepRunsOneInstructionAtATime) {
  Asm f(0x400);
  f.adds(0, 1);
  f.bx(14);
  rig.load(f);
  program([](Asm& a) {
    a.movs(0, 0);     // +0
    a.bl_to(0x400);   // +2, 32 bits
    a.adds(0, 1);     // +6
    auto l = a.label();
    a.b(l);           // +8
    a.nop();          // +10, skipped
    a.bind(l);
    a.adds(0, 1);     // +12
  });
  rig.cpu.set_single_step(true);
  const std::vector<std::uint32_t> expected = {kThread + 2, 0x400, 0x402, kThread + 6, kThread + 8, kThread + 12,
                                               kThread + 14};
  for (std::uint32_t pc : expected) {
    rig.cpu.clear_debug_event();
    const std::uint64_t n = rig.cpu.instructions();
    EXPECT_EQ(step(), StopReason::CycleLimit);
    EXPECT_EQ(event().kind, Kind::Step);
    EXPECT_EQ(rig.cpu.instructions(), n + 1);
    EXPECT_EQ(rig.cpu.reg(15), pc);
  }
  EXPECT_EQ(rig.cpu.reg(0), 3u);
}

TEST_F(CortexDebug, StepWithAnInterruptPendingEntersTheHandler) {
  Asm h(kHandler);
  h.movs(7, 1);
  h.b_self();
  rig.load(h);
  rig.set_vector(16, kHandler);  // IRQ 0
  program([](Asm& a) {
    a.ldr_const(0, scs::kIser);
    a.movs(1, 1);
    a.str(1, 0);
    a.nop();
  });
  rig.cpu.set_halt_address(kThread + 6);  // the nop: the interrupt is enabled
  run();
  rig.cpu.set_halt_address(0);
  rig.cpu.set_irq(0, true);
  rig.cpu.set_single_step(true);
  rig.cpu.clear_debug_event();
  const std::uint64_t n = rig.cpu.instructions();
  step();
  EXPECT_EQ(event().kind, Kind::Step);
  EXPECT_EQ(rig.cpu.instructions(), n) << "the entry is the step";
  EXPECT_EQ(rig.cpu.reg(15), kHandler);
  EXPECT_EQ(rig.cpu.ipsr(), 16u);
}

TEST_F(CortexDebug, StepOverWfiLeavesTheCoreAsleep) {
  program([](Asm& a) {
    a.wfi();
    a.nop();
  });
  rig.cpu.set_single_step(true);
  EXPECT_EQ(step(), StopReason::Sleep);
  EXPECT_EQ(event().kind, Kind::Step);
  EXPECT_TRUE(rig.cpu.sleeping());
  EXPECT_EQ(rig.cpu.reg(15), kThread + 2);
}

TEST_F(CortexDebug, StepOntoABreakpointThenStepReportsTheBreakpoint) {
  program([](Asm& a) {
    a.nop();
    a.nop();
  });
  rig.cpu.add_breakpoint(kThread + 2);
  rig.cpu.set_single_step(true);
  step();
  EXPECT_EQ(event().kind, Kind::Step);
  rig.cpu.clear_debug_event();
  const std::uint64_t n = rig.cpu.instructions();
  EXPECT_EQ(step(), StopReason::Halt);
  EXPECT_EQ(event().kind, Kind::Breakpoint);
  EXPECT_EQ(rig.cpu.instructions(), n);
}

// ---- BKPT ------------------------------------------------------------------------

TEST_F(CortexDebug, BkptHaltsWithADebuggerAndFaultsWithout) {
  program([](Asm& a) {
    a.nop();
    a.bkpt(0x42);
    a.movs(7, 1);
  });
  rig.cpu.set_debug_halts(true);
  ASSERT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(event().kind, Kind::Bkpt);
  EXPECT_EQ(event().bkpt_imm, 0x42);
  EXPECT_EQ(event().address, kThread + 2);
  EXPECT_EQ(rig.cpu.reg(15), kThread + 2) << "halted on the BKPT";
  EXPECT_EQ(rig.cpu.ipsr(), 0u);
  EXPECT_FALSE(rig.cpu.last_fault().valid);

  rig.cpu.set_debug_halts(false);
  rig.cpu.clear_debug_event();
  run();
  EXPECT_EQ(rig.cpu.ipsr(), 3u) << "HardFault";
  EXPECT_EQ(rig.cpu.last_fault().cause, "BKPT #0x42 with no debugger attached");
}

TEST_F(CortexDebug, DebuggerRegisterWrites) {
  program([](Asm& a) { a.nop(); });
  rig.cpu.set_msp(0x10000F00);
  rig.cpu.set_psp(0x10000E03);
  EXPECT_EQ(rig.cpu.msp(), 0x10000F00u);
  EXPECT_EQ(rig.cpu.psp(), 0x10000E00u) << "SP bits [1:0] read as zero";
  EXPECT_EQ(rig.cpu.reg(13), 0x10000F00u);
  rig.cpu.set_control(2);
  EXPECT_EQ(rig.cpu.control(), 2u);
  EXPECT_EQ(rig.cpu.reg(13), 0x10000E00u) << "thread mode now on the process stack";
  rig.cpu.set_primask(true);
  EXPECT_TRUE(rig.cpu.primask());
}

// ---- the stack watch under a debugger ----------------------------------------------

constexpr std::uint32_t kLimit = 0x10000800;

TEST_F(CortexDebug, SingleStepThatLowersSpBelowTheLimitStopsForTheStack) {
  const std::uint32_t sub = with_sp(kLimit + 16, [](Asm& a) {
    a.sub_sp(24);
    a.nop();
  });
  rig.cpu.set_stack_limit(kLimit);
  rig.cpu.set_halt_address(sub);
  ASSERT_EQ(run(), StopReason::Halt);
  rig.cpu.set_halt_address(0);
  rig.cpu.set_single_step(true);
  const std::uint64_t n = rig.cpu.instructions();
  EXPECT_EQ(step(), StopReason::StackOverflow);
  EXPECT_EQ(rig.cpu.instructions(), n + 1) << "the SUB alone";
  const vb::StackOverflow& o = rig.cpu.stack_overflow();
  ASSERT_TRUE(o.valid);
  EXPECT_EQ(o.pc, sub);
  EXPECT_EQ(o.sp, kLimit - 8);
  EXPECT_EQ(rig.cpu.reg(15), sub + 2);
}

TEST_F(CortexDebug, PushRefusedForAWatchpointMovesNoWatermarkUntilItRuns) {
  // r1 goes to kLimit - 4, then r2 to kLimit, which is watched.
  const std::uint32_t push = with_sp(kLimit + 4, [](Asm& a) { a.push(R(1) | R(2)); });
  rig.cpu.set_stack_limit(kLimit);
  rig.cpu.add_watchpoint(kLimit, 4, WatchKind::Write);
  ASSERT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(event().kind, Kind::Watchpoint);
  EXPECT_EQ(rig.cpu.reg(15), push);
  EXPECT_EQ(rig.cpu.lowest_sp(), kLimit + 4) << "the undone push left SP and its watermark alone";
  EXPECT_FALSE(rig.cpu.stack_overflow().valid);
  rig.cpu.remove_watchpoint(kLimit, 4, WatchKind::Write);
  rig.cpu.clear_debug_event();
  ASSERT_EQ(run(), StopReason::StackOverflow);
  EXPECT_EQ(rig.cpu.stack_overflow().pc, push);
  EXPECT_EQ(rig.cpu.stack_overflow().sp, kLimit - 4);
  EXPECT_EQ(rig.cpu.lowest_sp(), kLimit - 4);
}

TEST_F(CortexDebug, WatchpointOnAFrameStackedBelowTheLimitHaltsFirstThenTheStackStops) {
  svc_with_sp(kLimit + 24);  // the frame at kLimit - 8
  rig.cpu.set_stack_limit(kLimit);
  rig.cpu.add_watchpoint(kLimit + 20, 4, WatchKind::Write);  // the frame's xPSR
  ASSERT_EQ(run(), StopReason::Halt);
  EXPECT_EQ(event().kind, Kind::Watchpoint);
  EXPECT_TRUE(event().completed);
  EXPECT_EQ(rig.cpu.reg(15), kHandler);
  EXPECT_TRUE(rig.cpu.stack_overflow().valid) << "recorded with the entry";
  rig.cpu.clear_debug_event();
  EXPECT_EQ(run(), StopReason::StackOverflow) << "reported once the debugger lets the core go on";
  EXPECT_EQ(rig.cpu.stack_overflow().exception, 11);
  EXPECT_EQ(rig.cpu.reg(7), 0u) << "before the handler's first instruction";
}

}  // namespace
