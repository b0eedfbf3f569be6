// The core's exception model, system registers, sleep, faults, stuck detection,
// polling-loop fast-forward and cycle counts, with small hand-assembled programs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cortex_rig.hpp"

using namespace vbtest;
using vb::StopReason;

namespace {

constexpr std::uint32_t kLogFn = 0x100;      // log(r0): appends r0 to the log; clobbers r1, r2
constexpr std::uint32_t kThread = 0x200;     // thread-mode program
constexpr std::uint32_t kHandlers = 0x800;   // handlers, 0x100 apart
// Entry i sits at kLog + 4 * i, counted from 1, because word 0 holds the count. log() reads back
// at most 63 entries, so the area it covers ends below kData.
constexpr std::uint32_t kLog = 0x10000400;   // word count, then the entries
constexpr std::uint32_t kData = 0x10000600;  // scratch RAM
constexpr std::uint32_t kExit = 0x80;        // marks a handler's "exit" entry in the log

// Exception numbers as IPSR and the vector table use them. External interrupts follow from 16, so
// irq(5) is 21.
constexpr int kSvcExc = 11, kPendSvExc = 14, kSysTickExc = 15;
constexpr int irq(int n) { return 16 + n; }

class CortexTest : public ::testing::Test {
 protected:
  // Assembles the logger that the programs reach through bl_to(kLogFn). It raises the count first
  // and uses the new count as the index: with a count of 0, r2 becomes 1, is stored back, is
  // scaled to 4, and r0 lands at kLog + 4. It uses no stack and is not reentrant, so an interrupt
  // between its load and its store of the count could lose an entry. Tests therefore pend
  // interrupts between log calls, not during one.
  void SetUp() override {
    Asm a(kLogFn);
    a.ldr_const(1, kLog);
    a.ldr(2, 1);
    a.adds(2, 1);
    // The count has to go back to memory before the shift, which turns r2 into a byte offset.
    a.str(2, 1);
    a.lsls(2, 2, 2);
    a.str_rr(0, 1, 2);
    a.bx(14);
    rig.load(a);
  }

  std::vector<std::uint32_t> log() const {
    std::vector<std::uint32_t> v;
    const std::uint32_t n = rig.word(kLog);
    // The bound of 64 keeps a corrupt count from making this loop run through the rest of memory.
    for (std::uint32_t i = 1; i <= n && i < 64; ++i) v.push_back(rig.word(kLog + 4 * i));
    return v;
  }

  // A handler for `exc` that logs `id` on entry and id|kExit on exit around `body`.
  std::uint32_t logging_handler(int exc, std::uint32_t id, const std::function<void(Asm&)>& body = {}) {
    // Both ids go through MOVS, so id | kExit must fit in 8 bits and id must stay below 0x80 to
    // keep the two entries distinct. For example, IRQ0 logs 0x10 on entry and 0x90 on exit. The
    // body may clobber r0 to r2, since r0 is loaded again before the second log call.
    return handler(exc, [&](Asm& a) {
      // BL overwrites LR, which holds EXC_RETURN here, so it is kept on the stack. Popping it into
      // PC at the end performs the exception return.
      a.push(kLr);
      a.movs(0, id);
      a.bl_to(kLogFn);
      if (body) body(a);
      a.movs(0, id | kExit);
      a.bl_to(kLogFn);
      a.pop(kPc);
    });
  }
  // A handler for `exc` made of `body` alone.
  std::uint32_t handler(int exc, const std::function<void(Asm&)>& body) {
    // Handlers take consecutive slots at 0x800, 0x900 and so on, and each must fit in 0x100 bytes.
    // A test that installs handlers inside a loop sets slot_ back to 0 first, so that later rounds
    // overwrite the earlier code instead of moving further up.
    const std::uint32_t base = kHandlers + 0x100 * slot_++;
    Asm a(base);
    body(a);
    rig.load(a);
    rig.set_vector(exc, base);
    return base;
  }

  // Stores `value` to the word at `address` (r1, r2 clobbered).
  static void store(Asm& a, std::uint32_t address, std::uint32_t value) {
    // Neither the constant loads nor STR change the condition flags, so a test can set flags, call
    // this, and still find them in the stacked xPSR.
    a.ldr_const(1, address);
    a.ldr_const(2, value);
    a.str(2, 1);
  }

  // Loads the thread program, resets, and runs to its final `b .` (label `end`).
  StopReason run_thread(Asm& t, Asm::Label end, std::uint64_t budget = 1'000'000) {
    // Handlers and their vectors must be in place before this call. Halt means the program got to
    // `end`; another reason means it stopped on the way, which is why callers assert the result
    // before looking at registers.
    rig.load(t);
    rig.start(kThread);
    return rig.run_to(t.address_of(end), budget);
  }

  Rig rig;
  // Index of the next free handler slot, advanced by handler().
  std::uint32_t slot_ = 0;
};

// ---- priorities and preemption ------------------------------------------------------

struct PriorityCase {
  const char* name;
  std::uint32_t ipr0;          // priority bytes of IRQ0..3
  std::uint32_t thread_pends;  // IRQs the thread pends in one store
  std::uint32_t irq0_pends;    // IRQs the IRQ0 handler pends
  // Expected log. The thread writes 1 before it pends the interrupts and 2 after, so whatever
  // stands between them ran before the thread went on.
  std::vector<std::uint32_t> log;
};

// GoogleTest finds this by overload lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class Priorities : public CortexTest, public ::testing::WithParamInterface<PriorityCase> {};

// Installs a logging handler for IRQ0 to IRQ3 and lets the log show the order. The entry and exit
// marks tell nesting from waiting: 16, 17, 17 | X, 16 | X means IRQ1 ran inside IRQ0, while 16, 16
// | X, 17 means it waited for IRQ0 to finish.
TEST_P(Priorities, OrderOfHandlers) {
  const PriorityCase& c = GetParam();
  for (int n = 0; n < 4; ++n) {
    logging_handler(irq(n), static_cast<std::uint32_t>(irq(n)), [&](Asm& a) {
      // The pend happens between the two log calls of IRQ0's handler, so a preempting handler
      // finds the log consistent.
      if (n == 0 && c.irq0_pends) store(a, scs::kIspr, c.irq0_pends);
    });
  }
  Asm t(kThread);
  // Priorities are set before the interrupts are enabled and pended, so the first arbitration
  // already uses them.
  store(t, scs::kIpr0, c.ipr0);
  store(t, scs::kIser, 0xF);
  t.movs(0, 1);
  t.bl_to(kLogFn);
  store(t, scs::kIspr, c.thread_pends);
  t.movs(0, 2);
  t.bl_to(kLogFn);
  auto end = t.bound();
  t.b_self();
  ASSERT_EQ(run_thread(t, end), StopReason::Halt);
  EXPECT_EQ(log(), c.log);
  // Back in thread mode: no handler was left active.
  EXPECT_EQ(rig.cpu.ipsr(), 0u);
}

constexpr std::uint32_t X = kExit;
// Byte n of ipr0 is the priority of IRQn, and a lower value is more urgent. In 0x00004080 IRQ0 has
// 0x80 and IRQ1 has 0x40, so IRQ1 preempts. In 0x0000407F IRQ0's 0x7F counts as 0x40, because just
// the top two bits exist, so the two are equal and IRQ1 waits. In 0x40800000 IRQ3 has 0x40 and
// IRQ2 has 0x80, so 19 comes before 18 despite its higher number.
INSTANTIATE_TEST_SUITE_P(
    Nvic, Priorities,
    ::testing::Values(
        PriorityCase{"HigherPriorityPreempts", 0x00004080, 0x1, 0x2, {1, 16, 17, 17 | X, 16 | X, 2}},
        PriorityCase{"EqualPriorityWaits", 0x00004040, 0x1, 0x2, {1, 16, 16 | X, 17, 17 | X, 2}},
        PriorityCase{"LowerPriorityWaits", 0x0000C040, 0x1, 0x2, {1, 16, 16 | X, 17, 17 | X, 2}},
        PriorityCase{"UnimplementedBitsIgnored", 0x0000407F, 0x1, 0x2, {1, 16, 16 | X, 17, 17 | X, 2}},
        PriorityCase{"EqualPriorityLowerNumberFirst", 0x40404040, 0xC, 0, {1, 18, 18 | X, 19, 19 | X, 2}},
        PriorityCase{"PriorityBeforeNumber", 0x40800000, 0xC, 0, {1, 19, 19 | X, 18, 18 | X, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// From the end of CPSIE to the thread's next instruction: entry, handler, and either
// a return or a tail-chain into the next handler and a return.
TEST_F(CortexTest, TailChainingCostsLessThanReturnAndEntry) {
  struct Case {
    std::uint32_t pends;
    std::uint64_t cycles;
  };
  // The sums add CPSIE (1), entry (16), each handler's BX (3), 6 for each tail-chain and the final
  // return (16). Two handlers take 45 cycles; with a full return and a new entry between them they
  // would take 71.
  const Case cases[] = {
      {0x1, 1 + 16 + 3 + 16},              // one handler: CPSIE, entry, BX lr, return
      {0x3, 1 + 16 + 3 + 6 + 3 + 16},      // two at one priority: tail-chained
      {0x7, 1 + 16 + 3 + 6 + 3 + 6 + 3 + 16},
  };
  // The handlers are a lone BX lr, so their own share of the time is exactly 3 cycles. Installed
  // once, they serve the three rounds of the loop.
  for (int n = 0; n < 3; ++n) handler(irq(n), [](Asm& a) { a.bx(14); });
  for (const Case& c : cases) {
    Asm t(kThread);
    store(t, scs::kIser, 0x7);
    // With PRIMASK set the store below can pend several interrupts without one being taken. They
    // are then released together by CPSIE, which is where the measurement starts.
    t.cpsid();
    store(t, scs::kIspr, c.pends);
    auto before = t.bound();
    t.cpsie();
    auto after = t.bound();
    t.nop();
    t.b_self();
    rig.load(t);
    rig.start(kThread);
    ASSERT_EQ(rig.run_to(t.address_of(before)), StopReason::Halt);
    const std::uint64_t c0 = rig.cpu.cycles();
    // run_to stops before the NOP at `after` executes, so the NOP adds nothing to the count.
    ASSERT_EQ(rig.run_to(t.address_of(after)), StopReason::Halt);
    EXPECT_EQ(rig.cpu.cycles() - c0, c.cycles) << "pending mask " << c.pends;
  }
}

// ---- stacking and exception return ------------------------------------------------------

TEST_F(CortexTest, StackingFrameAndEightByteAlignment) {
  struct Case {
    std::uint32_t sp, frame;
    bool padded;
  };
  const std::uint32_t h = handler(kSvcExc, [](Asm& a) { a.bx(14); });
  // The frame is 32 bytes and starts on a multiple of 8. From 0x10001000 it begins at 0x10000FE0.
  // From 0x10000FFC the subtraction gives 0x10000FDC, which is aligned down to 0x10000FD8, and the
  // extra word is recorded in bit 9 of the stacked xPSR.
  for (const Case& c : {Case{0x10001000, 0x10000FE0, false}, Case{0x10000FFC, 0x10000FD8, true}}) {
    Asm t(kThread);
    t.ldr_const(0, c.sp);
    t.mov(13, 0);
    t.ldr_const(0, 0xF0000000);
    // The flags are set before the registers are filled; the loads and high-register moves that
    // follow leave them alone until the SVC.
    t.msr(kApsr, 0);  // N, Z, C, V all set
    t.ldr_const(0, 0xA0A0A0A0);
    t.ldr_const(1, 0xA1A1A1A1);
    t.ldr_const(2, 0xA2A2A2A2);
    t.ldr_const(3, 0xA3A3A3A3);
    // r12 and LR are filled by way of r4, because a literal load reaches the low registers only.
    // r4 itself is not part of the frame.
    t.ldr_const(4, 0xACACACAC);
    t.mov(12, 4);
    t.ldr_const(4, 0xAEAEAEAF);
    t.mov(14, 4);
    t.svc(1);
    auto ret = t.bound();
    t.b_self();
    rig.load(t);
    rig.start(kThread);
    // This stops before the handler's first instruction, so registers and stack are as the entry
    // left them.
    ASSERT_EQ(rig.run_to(h), StopReason::Halt);
    EXPECT_EQ(rig.cpu.ipsr(), 11u);
    EXPECT_EQ(rig.cpu.msp(), c.frame);
    // EXC_RETURN for thread mode on the main stack.
    EXPECT_EQ(rig.cpu.reg(14), 0xFFFFFFF9u);
    // Frame order from the lowest address: r0 to r3, r12, LR, return address, xPSR. The last word
    // is the four flags plus the Thumb bit, 0xF1000000, or 0xF1000200 when a padding word was
    // inserted.
    const std::uint32_t expect[8] = {0xA0A0A0A0, 0xA1A1A1A1, 0xA2A2A2A2, 0xA3A3A3A3, 0xACACACAC,
                                     0xAEAEAEAF, t.address_of(ret), 0xF1000000u | (c.padded ? 0x200u : 0)};
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(rig.word(c.frame + 4 * i), expect[i]) << "frame word " << i;
    ASSERT_EQ(rig.run_to(t.address_of(ret)), StopReason::Halt);
    // In the padded case the return adds 32 to 0x10000FD8, giving 0x10000FF8, and bit 9 of the
    // stacked xPSR adds the last 4 to reach 0x10000FFC again.
    EXPECT_EQ(rig.cpu.reg(13), c.sp);
    EXPECT_EQ(rig.cpu.reg(0), 0xA0A0A0A0u);
    EXPECT_EQ(rig.cpu.reg(12), 0xACACACACu);
    EXPECT_EQ(rig.cpu.xpsr(), 0xF1000000u);
  }
}

// The SVCall handler saves its LR, CONTROL and PSP at kData + 0, + 4 and + 8, and the IRQ0 handler
// saves its LR at kData + 12. The saved LR values show what EXC_RETURN the entry produced; the
// registers after the return show that the right stack was used to come back.
TEST_F(CortexTest, ExcReturnValues) {
  struct Case {
    const char* name;
    bool psp;
    bool nested;
    std::uint32_t lr;
  };
  constexpr std::uint32_t kPspTop = 0x10000C00;
  for (const Case& c : {Case{"thread on MSP", false, false, 0xFFFFFFF9}, Case{"thread on PSP", true, false, 0xFFFFFFFD},
                        Case{"handler", false, true, 0xFFFFFFF1}}) {
    SCOPED_TRACE(c.name);
    slot_ = 0;
    rig.set_word(kLog, 0);
    // SVCall at 0x80; IRQ0 at 0x00 preempts it.
    handler(kSvcExc, [&](Asm& a) {
      a.ldr_const(1, kData);
      // STR takes low registers only, so LR is copied to r2 first.
      a.mov(2, 14);
      a.str(2, 1, 0);
      a.mrs(2, kControl);
      a.str(2, 1, 4);
      a.mrs(2, kPsp);
      a.str(2, 1, 8);
      // IRQ0 preempts right here. Its entry stacks this handler's LR and its return restores it,
      // so the BX below still sees the original EXC_RETURN.
      if (c.nested) store(a, scs::kIspr, 1);
      a.bx(14);
    });
    handler(irq(0), [](Asm& a) {
      a.ldr_const(1, kData);
      a.mov(2, 14);
      a.str(2, 1, 12);
      a.bx(14);
    });
    Asm t(kThread);
    // Puts SVCall at 0x80, below IRQ0. At equal priority IRQ0 would wait for SVCall to finish and
    // the handler-mode value 0xFFFFFFF1 would not appear.
    store(t, scs::kShpr2, 0x80000000);
    store(t, scs::kIser, 1);
    if (c.psp) {
      t.ldr_const(0, kPspTop);
      // PSP must be valid before CONTROL selects it, since from the next MSR on the thread's SP is
      // PSP.
      t.msr(kPsp, 0);
      t.movs(0, 2);
      t.msr(kControl, 0);
    }
    t.svc(0);
    auto end = t.bound();
    t.b_self();
    ASSERT_EQ(run_thread(t, end), StopReason::Halt);
    EXPECT_EQ(rig.word(c.nested ? kData + 12 : kData), c.lr);
    EXPECT_EQ(rig.word(kData + 4), 0u) << "CONTROL.SPSEL in the handler";
    if (c.psp) {
      // 0x10000C00 less the 32-byte frame is 0x10000BE0.
      EXPECT_EQ(rig.word(kData + 8), kPspTop - 32) << "frame on the process stack";
    }
    EXPECT_EQ(rig.cpu.control(), c.psp ? 2u : 0u);
    EXPECT_EQ(rig.cpu.reg(13), c.psp ? kPspTop : Rig::kStackTop);
    // MSP has to be back at the top in the PSP case too: the handler ran on it, but the frame went
    // to the process stack.
    EXPECT_EQ(rig.cpu.msp(), Rig::kStackTop);
    EXPECT_EQ(rig.cpu.ipsr(), 0u);
  }
}

// Returns from SVCall with a bad EXC_RETURN value. No HardFault handler is installed, so the
// default one runs and spins, which ends the run as Stuck with IPSR at 3.
TEST_F(CortexTest, InvalidExcReturnTakesHardFault) {
  struct Case {
    std::uint32_t value;
    const char* cause;
  };
  // 0xFFFFFFF1 is a valid encoding, but it means a return to another handler, and SVCall is the
  // sole active exception here. The other two values are not valid EXC_RETURN encodings at all.
  for (const Case& c : {Case{0xFFFFFFF5, "invalid EXC_RETURN 0xfffffff5 in exception 11"},
                        Case{0xFFFFFFF1, "invalid EXC_RETURN 0xfffffff1 in exception 11"},  // nothing to return to
                        Case{0xFFFFFFE9, "invalid EXC_RETURN 0xffffffe9 in exception 11"}}) {
    slot_ = 0;
    Asm::Label bad;
    const std::uint32_t h = handler(kSvcExc, [&](Asm& a) {
      a.ldr_const(0, c.value);
      bad = a.bound();
      a.bx(0);
    });
    Asm t(kThread);
    t.svc(0);
    auto end = t.bound();
    t.b_self();
    ASSERT_EQ(run_thread(t, end), StopReason::Stuck);
    EXPECT_EQ(rig.cpu.ipsr(), 3u);
    EXPECT_EQ(rig.cpu.last_fault().cause, c.cause);
    // The constant load takes one halfword, so the BX that faults is at h + 2.
    EXPECT_EQ(rig.cpu.last_fault().pc, h + 2);
    (void)bad;
  }
}

// ---- PRIMASK -------------------------------------------------------------------------

TEST_F(CortexTest, PrimaskHoldsOffConfigurableExceptionsOnly) {
  logging_handler(irq(0), 16);
  logging_handler(2, 2);  // NMI
  Asm t(kThread);
  store(t, scs::kIser, 1);
  t.cpsid();
  store(t, scs::kIspr, 1);
  // An instruction boundary after the pending store, where IRQ0 would be taken if PRIMASK did not
  // hold it off.
  t.nop();
  auto masked = t.bound();
  store(t, scs::kIcsr, 1u << 31);  // NMIPENDSET
  auto after_nmi = t.bound();
  t.cpsie();
  auto end = t.bound();
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  ASSERT_EQ(rig.run_to(t.address_of(masked)), StopReason::Halt);
  EXPECT_TRUE(rig.cpu.primask());
  EXPECT_TRUE(log().empty());
  // VECTPENDING is the 9-bit field from bit 12. It names the enabled pending interrupt even while
  // PRIMASK stops it from being taken.
  EXPECT_EQ((rig.mmio_read(scs::kIcsr) >> 12) & 0x1FF, 16u) << "VECTPENDING";
  ASSERT_EQ(rig.run_to(t.address_of(after_nmi)), StopReason::Halt);
  EXPECT_EQ(log(), (std::vector<std::uint32_t>{2, 2 | X}));
  ASSERT_EQ(rig.run_to(t.address_of(end)), StopReason::Halt);
  EXPECT_EQ(log(), (std::vector<std::uint32_t>{2, 2 | X, 16, 16 | X}));
}

// ---- SysTick ----------------------------------------------------------------------------

TEST_F(CortexTest, SysTickCountsDownAndSetsCountflag) {
  Asm t(kThread);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  const std::uint64_t c0 = rig.cpu.cycles();
  rig.mmio_write(scs::kSystRvr, 999);
  rig.mmio_write(scs::kSystCvr, 123);  // any write clears it
  rig.mmio_write(scs::kSystCsr, 0x5);  // core clock, no interrupt, enabled
  struct Step {
    std::uint64_t at;
    std::uint32_t val;
    std::uint32_t csr;
  };
  // After the clear the counter reads 0, loads 999 on the next tick and is back at 0 on tick 1000,
  // which sets COUNTFLAG (bit 16). The step at 1001 reads 0x5 because the CSR read at 1000 cleared
  // the flag. At 2500 the count is 499 ticks past its reload at 2001, so it reads 500.
  const Step steps[] = {
      {0, 0, 0x5},        {1, 999, 0x5},      {999, 1, 0x5},  {1000, 0, 0x10005},
      {1001, 999, 0x5},   {1999, 1, 0x5},     {2000, 0, 0x10005}, {2500, 500, 0x5},
      {4000, 0, 0x10005},  // two more wraps: one COUNTFLAG
  };
  for (const Step& s : steps) {
    rig.skip_to(c0 + s.at);
    EXPECT_EQ(rig.mmio_read(scs::kSystCvr), s.val) << "at " << s.at;
    EXPECT_EQ(rig.mmio_read(scs::kSystCsr), s.csr) << "at " << s.at;
  }
  // A second read at the same time: the one in the last step took the flag away.
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x5u) << "COUNTFLAG clears on read";
  EXPECT_EQ(rig.mmio_read(scs::kSystRvr), 999u);
  EXPECT_EQ(rig.mmio_read(scs::kSystCalib), 0x4u);
  EXPECT_FALSE(rig.cpu.wake_pending(0, true)) << "TICKINT clear: nothing pends";

  // A write to VAL clears COUNTFLAG and restarts the count from the reload.
  rig.skip_to(c0 + 5000);
  // 5000 is itself a wrap, so COUNTFLAG is up when this write comes, and the 0x5 read next shows
  // that the write cleared it.
  rig.mmio_write(scs::kSystCvr, 0);
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x5u);
  rig.skip_to(c0 + 5999);
  EXPECT_EQ(rig.mmio_read(scs::kSystCvr), 1u);
  rig.skip_to(c0 + 6000);
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x10005u);
}

// Changes the timer's clock, stops it, slows it and disables it in the middle of a count. Each
// part takes a fresh c0 or a fresh reading so that its numbers stand alone.
TEST_F(CortexTest, SysTickClockSourcesStopsAndRateChanges) {
  Asm t(kThread);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  auto val = [&] { return rig.mmio_read(scs::kSystCvr); };

  // CLKSOURCE 0: the reference clock, half the core clock.
  std::uint64_t c0 = rig.cpu.cycles();
  rig.mmio_write(scs::kSystRvr, 99);
  rig.mmio_write(scs::kSystCvr, 0);
  rig.mmio_write(scs::kSystCsr, 0x1);
  // A reload of 99 makes 100 ticks, and at half the core clock that is 200 cycles. One cycle
  // before the wrap the counter still reads 1.
  rig.skip_to(c0 + 199);
  EXPECT_EQ(val(), 1u);
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x1u);
  rig.skip_to(c0 + 200);
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x10001u);

  // The clock stops (deep sleep): the counter holds, then goes on.
  c0 = rig.cpu.cycles();
  rig.mmio_write(scs::kSystRvr, 999);
  rig.mmio_write(scs::kSystCvr, 0);
  rig.mmio_write(scs::kSystCsr, 0x5);
  rig.skip_to(c0 + 400);
  EXPECT_EQ(val(), 600u);
  // 400 of the 1000 ticks are gone. The remaining 600 must survive the pause, so with the clock
  // back on at 100'000 the wrap falls at 100'600.
  rig.cpu.set_systick_running(false);
  rig.skip_to(c0 + 100'000);
  EXPECT_EQ(val(), 600u);
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x5u);
  rig.cpu.set_systick_running(true);
  rig.skip_to(c0 + 100'599);
  EXPECT_EQ(val(), 1u);
  rig.skip_to(c0 + 100'600);
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x10005u);

  // The core clock halves: the rest of the count takes twice as long.
  c0 = rig.cpu.cycles();
  rig.mmio_write(scs::kSystCvr, 0);
  rig.skip_to(c0 + 500);
  EXPECT_EQ(val(), 500u);
  // 500 ticks remain and each now lasts two cycles, so zero comes 1000 cycles later. One tick
  // before that the counter reads 1.
  rig.cpu.set_systick_clock(Rig::kHz / 2);
  rig.skip_to(c0 + 500 + 2 * 499);
  EXPECT_EQ(val(), 1u);
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x5u);
  rig.skip_to(c0 + 500 + 2 * 500);
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x10005u);
  // The full rate is restored so that the parts below do not run at half speed.
  rig.cpu.set_systick_clock(Rig::kHz);

  // Disabled: the counter holds its value.
  rig.mmio_write(scs::kSystCsr, 0x4);
  const std::uint32_t held = val();
  rig.skip_to(rig.cpu.cycles() + 5000);
  EXPECT_EQ(val(), held);

  // LOAD 0: the counter stays at 0 and never wraps.
  c0 = rig.cpu.cycles();
  rig.mmio_write(scs::kSystRvr, 0);
  rig.mmio_write(scs::kSystCvr, 0);
  // The interrupt is enabled as well, so a false wrap would show up as COUNTFLAG in the last read.
  rig.mmio_write(scs::kSystCsr, 0x7);
  rig.skip_to(c0 + 10'000);
  EXPECT_EQ(val(), 0u);
  EXPECT_EQ(rig.mmio_read(scs::kSystCsr), 0x7u);
}

// Counts SysTick interrupts at kData for three reload values and checks both the time of the first
// entry and the count around the first four periods.
TEST_F(CortexTest, SysTickInterruptEveryPeriod) {
  for (std::uint32_t load : {99u, 1000u, 11729u}) {
    SCOPED_TRACE(load);
    slot_ = 0;
    const std::uint32_t h = handler(kSysTickExc, [](Asm& a) {
      a.ldr_const(1, kData);
      a.ldr(2, 1);
      a.adds(2, 1);
      a.str(2, 1);
      a.bx(14);
    });
    rig.set_word(kData, 0);
    Asm t(kThread);
    // The top byte of SHPR3 is SysTick's priority.
    store(t, scs::kShpr3, 0xC0000000);
    store(t, scs::kSystRvr, load);
    store(t, scs::kSystCvr, 0);
    store(t, scs::kSystCsr, 7);
    auto idle = t.bound();
    t.b_self();
    ASSERT_EQ(run_thread(t, idle), StopReason::Halt);
    const std::uint64_t c0 = rig.cpu.cycles();  // the CSR store has just completed
    const std::uint64_t period = load + 1;
    ASSERT_EQ(rig.run_to(h), StopReason::Halt);
    EXPECT_GE(rig.cpu.cycles(), c0 + period + 16);
    // The event may fall inside the 3-cycle branch of the idle loop, which finishes first, so
    // entry starts at most 2 cycles late. The 16 is the entry itself.
    EXPECT_LE(rig.cpu.cycles(), c0 + period + 16 + 2) << "entry at most one idle-loop branch late";
    for (std::uint64_t k = 1; k <= 4; ++k) {
      // Just before the k-th wrap the count must be k - 1. In the first round time is already past
      // this point, but run_to stopped at the handler's first instruction, so the count is still
      // 0.
      rig.advance(c0 + k * period - 1);
      EXPECT_EQ(rig.word(kData), k - 1);
      // 40 cycles cover the 2 of lateness, the 16 of entry and the 7 up to the end of the
      // handler's store, and stay well inside the shortest period of 100.
      rig.advance(c0 + k * period + 40);
      EXPECT_EQ(rig.word(kData), k);
    }
  }
}

// ---- NVIC and SCB registers ------------------------------------------------------------

TEST_F(CortexTest, SystemRegisterResetValuesAndImplementedBits) {
  Asm t(kThread);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  struct Case {
    std::uint32_t address, write, read;
  };
  // Each row is a write and the value that must read back. Priority bytes keep their top two bits:
  // 0x12345678 becomes 0x00004040, since 0x12 and 0x34 have neither bit while 0x56 and 0x78 both
  // leave 0x40. AIRCR reads 0xFA05 in its upper half whatever was written, and the write here
  // lacks the key, so it has no effect.
  const Case cases[] = {
      {scs::kCpuid, 0xFFFFFFFF, 0x410CC200}, {scs::kCcr, 0, 0x208},          {scs::kAircr, 0x12345678, 0xFA050000},
      {scs::kScr, 0xFFFFFFFF, 0x16},         {scs::kShpr2, 0xFFFFFFFF, 0xC0000000},
      {scs::kShpr3, 0xFFFFFFFF, 0xC0C00000}, {scs::kIpr0, 0xFFFFFFFF, 0xC0C0C0C0},
      {scs::kIpr0 + 0x1C, 0x12345678, 0x00004040}, {scs::kSystRvr, 0xFFFFFFFF, 0x00FFFFFF},
      {scs::kSystCalib, 0xFFFFFFFF, 0x4},    {0xE000ED08, 0xFFFFFFFF, 0},  // no VTOR on the Cortex-M0
  };
  for (const Case& c : cases) {
    rig.mmio_write(c.address, c.write);
    EXPECT_EQ(rig.mmio_read(c.address), c.read) << std::hex << c.address;
  }
  // Byte writes reach one priority byte.
  rig.mmio_write(scs::kIpr0 + 4, 0);
  // Offset 6 is the third byte of the word at offset 4, bits 16 to 23. 0xBF keeps 0x80, and the
  // three neighbouring bytes must stay 0.
  rig.bus.write(scs::kIpr0 + 6, 1, 0xBF);
  EXPECT_EQ(rig.mmio_read(scs::kIpr0 + 4), 0x00800000u);
  std::uint32_t b = 0;
  bool side = false;
  rig.bus.read(scs::kIpr0 + 6, 1, b, side);
  EXPECT_EQ(b, 0x80u);
}

// Set and clear registers are two views of one state: ISER and ICER both read the enable bits,
// ISPR and ICPR both read the pending bits, and a written 1 sets or clears while a 0 does nothing.
TEST_F(CortexTest, NvicEnablePendAndIcsr) {
  Asm t(kThread);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  rig.mmio_write(scs::kIser, 0x5);
  EXPECT_EQ(rig.mmio_read(scs::kIser), 0x5u);
  EXPECT_EQ(rig.mmio_read(scs::kIcer), 0x5u);
  rig.mmio_write(scs::kIcer, 0x1);
  EXPECT_EQ(rig.mmio_read(scs::kIser), 0x4u);

  // Pends IRQ5 while it is disabled. ISRPENDING counts it anyway, but VECTPENDING stays 0 until
  // the enable below, when it becomes 16 + 5 = 21.
  rig.mmio_write(scs::kIspr, 0x20);
  EXPECT_EQ(rig.mmio_read(scs::kIspr), 0x20u);
  EXPECT_EQ(rig.mmio_read(scs::kIcpr), 0x20u);
  std::uint32_t icsr = rig.mmio_read(scs::kIcsr);
  EXPECT_TRUE(icsr & (1u << 22)) << "ISRPENDING";
  EXPECT_EQ((icsr >> 12) & 0x1FF, 0u) << "VECTPENDING: IRQ5 is not enabled";
  rig.mmio_write(scs::kIser, 0x20);
  EXPECT_EQ((rig.mmio_read(scs::kIcsr) >> 12) & 0x1FF, 21u);
  rig.mmio_write(scs::kIcpr, 0x20);
  EXPECT_EQ(rig.mmio_read(scs::kIspr), 0u);
  EXPECT_FALSE(rig.mmio_read(scs::kIcsr) & (1u << 22));

  struct IcsrBit {
    std::uint32_t set, clear, vect;
  };
  // PendSV uses bit 28 to pend and bit 27 to clear, SysTick bits 26 and 25. The set bit doubles as
  // the status bit when read.
  for (const IcsrBit& c : {IcsrBit{1u << 28, 1u << 27, 14}, IcsrBit{1u << 26, 1u << 25, 15}}) {
    rig.mmio_write(scs::kIcsr, c.set);
    icsr = rig.mmio_read(scs::kIcsr);
    EXPECT_TRUE(icsr & c.set);
    EXPECT_EQ((icsr >> 12) & 0x1FF, c.vect);
    rig.mmio_write(scs::kIcsr, c.clear);
    EXPECT_FALSE(rig.mmio_read(scs::kIcsr) & c.set);
  }

  // A level-sensitive line keeps its interrupt pending through ICPR while high.
  rig.cpu.set_irq(3, true);
  EXPECT_EQ(rig.mmio_read(scs::kIspr), 0x8u);
  rig.mmio_write(scs::kIcpr, 0x8);
  EXPECT_EQ(rig.mmio_read(scs::kIspr), 0x8u);
  rig.cpu.set_irq(3, false);
  EXPECT_EQ(rig.mmio_read(scs::kIspr), 0x8u) << "pending is latched";
  rig.mmio_write(scs::kIcpr, 0x8);
  EXPECT_EQ(rig.mmio_read(scs::kIspr), 0u);
}

TEST_F(CortexTest, LevelInterruptPendsAgainWhileLineHigh) {
  // The handler counts; on its third run it drops the line through the device.
  handler(irq(4), [](Asm& a) {
    a.ldr_const(1, kData);
    a.ldr(2, 1);
    a.adds(2, 1);
    a.str(2, 1);
    a.cmp(2, 3);
    auto done = a.label();
    a.bne(done);
    a.ldr_const(1, FakeDevice::kBase);
    a.movs(2, 4 << 1);
    a.str(2, 1, 8);
    // On the first two runs the line is still high at the return, so the interrupt pends again. On
    // the third the line is already low, and the count stays at 3.
    a.bind(done);
    a.bx(14);
  });
  rig.set_word(kData, 0);
  Asm t(kThread);
  store(t, scs::kIser, 0x10);
  auto end = t.bound();
  t.nop();
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  rig.cpu.set_irq(4, true);
  rig.advance_by(10'000);
  EXPECT_EQ(rig.word(kData), 3u);
  EXPECT_EQ(rig.cpu.ipsr(), 0u);
  EXPECT_EQ(rig.mmio_read(scs::kIspr), 0u);
  (void)end;
}

// The upper half of an AIRCR write must be 0x05FA for SYSRESETREQ (bit 2) to act. Without the key
// the program runs on into its idle loop until the cycle limit.
TEST_F(CortexTest, SysResetRequestNeedsTheKey) {
  for (std::uint32_t value : {0x00000004u, 0x05FA0004u}) {
    Asm t(kThread);
    store(t, scs::kAircr, value);
    t.b_self();
    rig.load(t);
    rig.start(kThread);
    const bool keyed = value >> 16 == 0x05FA;
    EXPECT_EQ(rig.cpu.run(10'000 + rig.cpu.cycles()), keyed ? StopReason::Requested : StopReason::CycleLimit);
    EXPECT_EQ(rig.cpu.reset_requested(), keyed);
    // The request stays up until it is cleared.
    rig.cpu.clear_reset_request();
  }
}

// The thread reads each register back into r3 to r6, because store() clobbers r1 and r2. The IRQ5
// handler saves IPSR and xPSR from handler mode.
TEST_F(CortexTest, SpecialRegistersThroughMrsAndMsr) {
  handler(irq(5), [](Asm& a) {
    a.ldr_const(1, kData);
    a.mrs(2, kIpsr);
    a.str(2, 1, 0);
    a.mrs(2, 3);  // xPSR: flags and IPSR, the T bit reads as zero
    a.str(2, 1, 4);
    a.bx(14);
  });
  Asm t(kThread);
  t.movs(0, 1);
  t.msr(kPrimask, 0);
  t.mrs(3, kPrimask);
  t.movs(0, 0);
  // PRIMASK must be clear again before IRQ5 is pended, or the handler would be held off and kData
  // would stay unwritten.
  t.msr(kPrimask, 0);
  t.ldr_const(0, 0x10000E34);
  t.msr(kMsp, 0);
  t.mrs(4, kMsp);
  t.ldr_const(0, 0x10000C00);
  t.msr(kPsp, 0);
  t.mrs(5, kPsp);
  t.mrs(6, kControl);
  store(t, scs::kIser, 0x20);
  t.movs(0, 0);
  // 0 - 1 leaves N as the one flag set. The handler has not changed the flags by the time it reads
  // xPSR, so it sees 0x80000000 plus exception number 21.
  t.subs(0, 1);  // N and C... 0 - 1: N=1, C=0
  store(t, scs::kIspr, 0x20);
  auto end = t.bound();
  t.b_self();
  ASSERT_EQ(run_thread(t, end), StopReason::Halt);
  EXPECT_EQ(rig.cpu.reg(3), 1u);
  EXPECT_EQ(rig.cpu.reg(4), 0x10000E34u);
  EXPECT_EQ(rig.cpu.reg(5), 0x10000C00u);
  EXPECT_EQ(rig.cpu.reg(6), 0u);
  EXPECT_FALSE(rig.cpu.primask());
  EXPECT_EQ(rig.word(kData), 21u);
  EXPECT_EQ(rig.word(kData + 4), 0x80000000u | 21u);
}

// ---- sleep -------------------------------------------------------------------------------

TEST_F(CortexTest, WfiSleepsUntilWoken) {
  logging_handler(irq(0), 16, [](Asm& a) {
    a.ldr_const(1, FakeDevice::kBase);
    a.movs(2, 0);
    // Without this the line would still be high at the return and the interrupt would pend again,
    // adding entries to the log.
    a.str(2, 1, 8);  // drop line 0
  });
  Asm t(kThread);
  store(t, scs::kIser, 0x1);
  store(t, scs::kIpr0, 0x00000080);
  t.wfi();
  auto after = t.bound();
  t.nop();
  auto end = t.bound();
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  ASSERT_EQ(rig.cpu.run(rig.cpu.cycles() + 10'000), StopReason::Sleep);
  EXPECT_TRUE(rig.cpu.sleeping());
  EXPECT_FALSE(rig.cpu.sleep_deep());
  // WFI has completed although the core sleeps, so execution resumes at the instruction after it.
  EXPECT_EQ(rig.cpu.reg(15), t.address_of(after));
  EXPECT_EQ(rig.cpu.run(rig.cpu.cycles() + 10'000), StopReason::Sleep) << "still asleep";
  EXPECT_FALSE(rig.cpu.wake_pending(~0u, true));

  rig.cpu.set_irq(1, true);  // not enabled
  EXPECT_FALSE(rig.cpu.wake_pending(~0u, true));
  rig.cpu.set_irq(0, true);
  EXPECT_TRUE(rig.cpu.wake_pending(0x1, false));
  EXPECT_FALSE(rig.cpu.wake_pending(0x2, false)) << "IRQ0 is not a wake-up source here";
  rig.mmio_write(scs::kScr, 0);  // the MMIO path must not disturb the sleeping core
  EXPECT_TRUE(rig.cpu.sleeping());
  rig.cpu.wake();
  EXPECT_FALSE(rig.cpu.sleeping());
  // The pending IRQ0 is taken before the thread gets to `end`, so its two log entries are there by
  // now.
  ASSERT_EQ(rig.run_to(t.address_of(end)), StopReason::Halt);
  EXPECT_EQ(log(), (std::vector<std::uint32_t>{16, 16 | X}));
}

TEST_F(CortexTest, WakeRuleIgnoresPrimaskButNotPriority) {
  struct Case {
    const char* name;
    bool primask;
    bool in_handler;  // WFI inside the SVCall handler at priority 0x40
    std::uint32_t irq_priority;
    bool wakes;
  };
  // An interrupt wakes the core if its priority would let it preempt, with PRIMASK left out of the
  // decision. Inside the handler at 0x40 an IRQ at 0x40 or 0x80 does not qualify, and one at 0x00
  // does.
  const Case cases[] = {
      {"thread", false, false, 0x80, true},
      {"thread with PRIMASK", true, false, 0x80, true},
      {"handler, lower priority", false, true, 0x80, false},
      {"handler, equal priority", false, true, 0x40, false},
      {"handler, higher priority", false, true, 0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slot_ = 0;
    handler(kSvcExc, [](Asm& a) {
      a.wfi();
      a.bx(14);
    });
    Asm t(kThread);
    store(t, scs::kShpr2, 0x40000000);
    store(t, scs::kIpr0, c.irq_priority);
    store(t, scs::kIser, 1);
    if (c.primask) t.cpsid();
    // SVC and PRIMASK are not combined in a case, because an SVC with PRIMASK set becomes a
    // HardFault.
    if (c.in_handler) t.svc(0);
    else t.wfi();
    t.b_self();
    rig.load(t);
    rig.start(kThread);
    ASSERT_EQ(rig.cpu.run(rig.cpu.cycles() + 10'000), StopReason::Sleep);
    rig.cpu.set_irq(0, true);
    EXPECT_EQ(rig.cpu.wake_pending(~0u, true), c.wakes);
    // The line goes low before the pending bit is cleared, since a high line would keep it pending
    // through the ICPR write.
    rig.cpu.set_irq(0, false);
    rig.mmio_write(scs::kIcpr, 1);
  }
}

// The interrupt is pending but masked by PRIMASK when WFI executes. It already meets the wake-up
// condition, so WFI falls through and the run gets to `end`.
TEST_F(CortexTest, WfiWithWakeablePendingInterruptDoesNotSleep) {
  Asm t(kThread);
  store(t, scs::kIser, 1);
  t.cpsid();
  store(t, scs::kIspr, 1);
  t.wfi();
  auto end = t.bound();
  t.b_self();
  ASSERT_EQ(run_thread(t, end), StopReason::Halt);
  EXPECT_FALSE(rig.cpu.sleeping());
}

// The program has no WFI. The return from IRQ0 to thread mode puts the core to sleep, with the
// return complete: IPSR is 0 and PC is at the thread's next instruction.
TEST_F(CortexTest, SleepOnExitAndSleepDeep) {
  handler(irq(0), [](Asm& a) { a.bx(14); });
  Asm t(kThread);
  store(t, scs::kIser, 1);
  store(t, scs::kScr, 0x6);  // SLEEPONEXIT, SLEEPDEEP
  store(t, scs::kIspr, 1);
  auto back = t.bound();
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  ASSERT_EQ(rig.cpu.run(rig.cpu.cycles() + 10'000), StopReason::Sleep);
  EXPECT_TRUE(rig.cpu.sleeping());
  EXPECT_TRUE(rig.cpu.sleep_deep());
  EXPECT_EQ(rig.cpu.ipsr(), 0u);
  EXPECT_EQ(rig.cpu.reg(15), t.address_of(back));
}

TEST_F(CortexTest, WfeAndTheEventRegister) {
  Asm t(kThread);
  // SEV sets the event register, so the first WFE clears it and goes on. The second finds it clear
  // and sleeps, which the PC at `end` confirms.
  t.sev();
  t.wfe();  // consumes the event
  auto second = t.bound();
  t.wfe();
  auto end = t.bound();
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  ASSERT_EQ(rig.cpu.run(rig.cpu.cycles() + 10'000), StopReason::Sleep);
  EXPECT_EQ(rig.cpu.reg(15), t.address_of(end));
  EXPECT_FALSE(rig.cpu.wake_pending(~0u, true));
  // SEVONPEND: an interrupt becoming pending is an event, even when disabled.
  rig.mmio_write(scs::kScr, 0x10);
  rig.cpu.set_irq(7, true);
  // The mask is 0 and IRQ7 is disabled, so the event alone accounts for the wake-up.
  EXPECT_TRUE(rig.cpu.wake_pending(0, false));
  rig.cpu.wake();
  // Waking used up the event.
  EXPECT_FALSE(rig.cpu.wake_pending(0, false));
  (void)second;
}

// ---- faults ----------------------------------------------------------------------------------

struct FaultCase {
  const char* name;
  std::function<void(Asm&)> setup;  // before the faulting instruction
  std::vector<std::uint16_t> insn;  // the faulting instruction
  std::string cause;
  std::uint32_t fault_pc;  // 0: the faulting instruction's own address
  // Where the stacked frame returns, past the faulting instruction: 0, except for an
  // SVC that escalates (it returns after itself, as SVCall would).
  std::uint32_t return_skip = 0;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public CortexTest, public ::testing::WithParamInterface<FaultCase> {};

// Runs one faulting instruction and checks the recorded fault against the frame on the stack.
// HardFault goes to the default handler, which spins, so a correct run ends as Stuck at
// kDefaultHandler.
TEST_P(Faults, HardFaultWithCause) {
  const FaultCase& c = GetParam();
  Asm t(kThread);
  t.ldr_const(0, 0x12345678);
  if (c.setup) c.setup(t);
  auto at = t.bound();
  // Raw halfwords, so that encodings that are not valid instructions can be placed in the program
  // too.
  for (std::uint16_t h : c.insn) t.h(h);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  ASSERT_EQ(rig.advance_by(100'000), StopReason::Stuck);
  EXPECT_EQ(rig.cpu.ipsr(), 3u);
  EXPECT_EQ(rig.cpu.reg(15), Rig::kDefaultHandler);
  const vb::FaultInfo& f = rig.cpu.last_fault();
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.cause, c.cause);
  const std::uint32_t pc = c.fault_pc ? c.fault_pc : t.address_of(at);
  EXPECT_EQ(f.pc, pc);
  EXPECT_EQ(f.regs[15], pc);
  // Offset 24 is the seventh word of the frame, the return address.
  EXPECT_EQ(rig.word(rig.cpu.msp() + 24), pc + c.return_skip) << "stacked return address";
}

void regs(Asm& a, std::uint32_t r1, std::uint32_t r2 = 0) {
  a.ldr_const(1, r1);
  a.ldr_const(2, r2);
}

// In the fetch cases the jump itself succeeds and its target faults, so fault_pc is the target
// rather than the BX. An odd value in r1 keeps the Thumb bit set; BxEvenAddress clears it to get
// INVSTATE. The register-offset case adds 0x1FFFF000 and 0x2000 to reach 0x20001000, so the
// reported address must be the sum.
INSTANTIATE_TEST_SUITE_P(
    Cortex, Faults,
    ::testing::Values(
        FaultCase{"UnalignedWordRead", [](Asm& a) { regs(a, 0x10000001); }, {0x6808}, "unaligned word read at 0x10000001", 0},
        FaultCase{"UnalignedHalfwordWrite", [](Asm& a) { regs(a, 0x10000003); }, {0x8008},
                  "unaligned halfword write at 0x10000003", 0},
        FaultCase{"UnalignedLdm", [](Asm& a) { regs(a, 0x10000FFE); }, {0xC904},
                  "unaligned word read at 0x10000ffe", 0},
        FaultCase{"UnmappedRead", [](Asm& a) { regs(a, 0x30000000); }, {0x6808},
                  "word read from unmapped address 0x30000000", 0},
        FaultCase{"UnmappedRegisterOffset", [](Asm& a) { regs(a, 0x1FFFF000, 0x2000); }, {0x5C88},
                  "byte read from unmapped address 0x20001000", 0},
        FaultCase{"WriteToFlash", [](Asm& a) { regs(a, 0x100); }, {0x6008}, "word write to flash at 0x00000100", 0},
        FaultCase{"UsbRamClockOff", [](Asm& a) { regs(a, 0x20004000); }, {0x8808},
                  "halfword read at 0x20004000: USB RAM clock off", 0},
        FaultCase{"Udf", nullptr, {0xDE00}, "undefined instruction 0xde00", 0},
        FaultCase{"Cbz", nullptr, {0xB100}, "undefined instruction 0xb100", 0},
        FaultCase{"It", nullptr, {0xBF08}, "undefined instruction 0xbf08", 0},
        FaultCase{"PushEmpty", nullptr, {0xB400}, "undefined instruction 0xb400", 0},
        FaultCase{"BlxPc", nullptr, {0x47F8}, "undefined instruction 0x47f8", 0},
        FaultCase{"Wide", nullptr, {0xF7F0, 0xA000}, "undefined instruction 0xf7f0a000", 0},
        FaultCase{"WideThumb2", nullptr, {0xF8D0, 0x1000}, "undefined instruction 0xf8d01000", 0},
        FaultCase{"Bkpt", nullptr, {0xBE2A}, "BKPT #0x2a with no debugger attached", 0},
        FaultCase{"SvcWithPrimask", [](Asm& a) { a.cpsid(); }, {0xDF00},
                  "SVC at execution priority 0, not above SVCall's 0", 0, 2},
        FaultCase{"FetchUnmapped", [](Asm& a) { regs(a, 0x30000001); }, {0x4708},
                  "instruction fetch from unmapped address 0x30000000", 0x30000000},
        FaultCase{"FetchPeripheral", [](Asm& a) { regs(a, 0x40000001); }, {0x4708},
                  "instruction fetch from non-executable address 0x40000000", 0x40000000},
        FaultCase{"BxEvenAddress", [](Asm& a) { regs(a, 0x300); }, {0x4708},
                  "execution with the Thumb bit clear at 0x00000300 (INVSTATE)", 0x300}),
    [](const auto& info) { return std::string(info.param.name); });

// An SVC that SVCall cannot take escalates to HardFault, and only the handler that
// runs changes: the frame returns after the SVC, so a fault handler that reads the
// opcode at the stacked PC - 2 finds the SVC, and returning carries on after it.
TEST_F(CortexTest, EscalatedSvcReturnsAfterItself) {
  struct Case {
    const char* name;
    bool primask;      // SVC with PRIMASK set in thread mode
    bool in_handler;   // SVC in an IRQ handler at SVCall's own priority
  };
  for (const Case& c : {Case{"PRIMASK set", true, false}, Case{"handler at SVCall's priority", false, true}}) {
    SCOPED_TRACE(c.name);
    slot_ = 0;
    rig.set_word(kLog, 0);
    handler(3, [](Asm& a) {  // HardFault: log the halfword before the stacked PC
      a.push(kLr);
      // The handler's own push moved SP down by 4, and the return address lies 24 bytes into the
      // frame, hence 4 + 24.
      a.ldr_sp(0, 4 + 24);
      a.subs(0, 2);
      a.ldrh(0, 0);
      a.bl_to(kLogFn);
      a.pop(kPc);
    });
    // If SVCall were entered, this loop would end the run as Stuck and fail the Halt check.
    handler(kSvcExc, [](Asm& a) { a.b_self(); });  // never entered
    Asm::Label svc;
    handler(irq(0), [&](Asm& a) {
      a.push(kLr);
      svc = a.bound();
      a.svc(0x2A);
      a.movs(0, 0x55);
      a.bl_to(kLogFn);
      a.pop(kPc);
    });
    Asm t(kThread);
    store(t, scs::kIser, 1);
    if (c.primask) t.cpsid();
    // IRQ0 runs at priority 0 and SVCall has priority 0 as well, so the SVC inside it cannot
    // preempt and escalates. HardFault has a fixed priority above both.
    if (c.in_handler) store(t, scs::kIspr, 1);  // IRQ0 at priority 0, SVCall's too
    if (c.primask) t.svc(0x2A);
    t.movs(0, 0x66);
    t.bl_to(kLogFn);
    auto end = t.bound();
    t.b_self();
    ASSERT_EQ(run_thread(t, end), StopReason::Halt);
    // 0xDF2A is the opcode of SVC 0x2A, read at the stacked PC - 2. The 0x55 and 0x66 that follow
    // show that the handler and then the thread carried on after the SVC.
    EXPECT_EQ(log(), (c.in_handler ? std::vector<std::uint32_t>{0xDF2A, 0x55, 0x66}
                                   : std::vector<std::uint32_t>{0xDF2A, 0x66}));
    EXPECT_EQ(rig.cpu.last_fault().cause, "SVC at execution priority 0, not above SVCall's 0");
    (void)svc;
  }
}

TEST_F(CortexTest, FaultInHardFaultLocksUp) {
  const std::uint32_t hf = handler(3, [](Asm& a) {
    // The NOP moves the second fault to hf + 2, so its address differs from the handler's entry.
    a.nop();
    a.udf(1);
  });
  Asm t(kThread);
  t.udf(0);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  EXPECT_EQ(rig.advance_by(10'000), StopReason::Lockup);
  EXPECT_TRUE(rig.cpu.locked_up());
  EXPECT_EQ(rig.cpu.last_fault().cause, "undefined instruction 0xde01");
  EXPECT_EQ(rig.cpu.last_fault().pc, hf + 2);
  EXPECT_EQ(rig.cpu.run(rig.cpu.cycles() + 100), StopReason::Lockup) << "only reset leaves lockup";
  // Reset clears the lockup and the fault record but leaves memory alone, so the same program
  // faults its way into lockup again.
  rig.cpu.reset();
  EXPECT_FALSE(rig.cpu.locked_up());
  EXPECT_FALSE(rig.cpu.last_fault().valid);
  EXPECT_EQ(rig.cpu.reg(15), kThread);
  EXPECT_EQ(rig.cpu.run(rig.cpu.cycles() + 100), StopReason::Lockup) << "the same program locks up again";
}

// NMI has a higher priority than HardFault, so a fault inside it has no handler to go to and locks
// the core up.
TEST_F(CortexTest, FaultInNmiLocksUp) {
  handler(2, [](Asm& a) { a.udf(2); });
  Asm t(kThread);
  store(t, scs::kIcsr, 1u << 31);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  EXPECT_EQ(rig.advance_by(10'000), StopReason::Lockup);
  EXPECT_EQ(rig.cpu.last_fault().cause, "undefined instruction 0xde02");
}

// SVCall's frame would go below the RAM: HardFault instead, whose frame would go
// there too. Lockup, with both faults in the cause and the SVC's return address.
TEST_F(CortexTest, StackBelowTheRamLocksUp) {
  Asm t(kThread);
  // 32 bytes below 0x10000010 is 0x0FFFFFF0, under the start of RAM. The failed entry leaves SP
  // where it was, so the HardFault frame fails at the same address.
  t.ldr_const(0, 0x10000010);
  t.mov(13, 0);
  t.svc(0);
  auto after = t.bound();
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  EXPECT_EQ(rig.advance_by(10'000), StopReason::Lockup);
  EXPECT_EQ(rig.cpu.last_fault().cause,
            "stacking fault on exception 11 entry: word write to unmapped address 0x0ffffff0; "
            "then stacking fault on exception 3 entry: word write to unmapped address 0x0ffffff0");
  EXPECT_EQ(rig.cpu.last_fault().pc, t.address_of(after));
}

// An image linked for 8 KB of local RAM starts with SP at 0x10002000, above the
// 4 KB: the first push faults, the HardFault's frame cannot be stacked either.
TEST_F(CortexTest, ResetWithTheStackAboveTheRamLocksUpAtTheFirstPush) {
  Asm t(kThread);
  // Two registers take 8 bytes, so the push writes at 0x10001FF8. SP is not lowered when it
  // faults: the HardFault frame is tried 32 bytes below the original 0x10002000, at 0x10001FE0.
  t.push(R(4) | kLr);
  t.b_self();
  rig.load(t);
  // Word 0 of the vector table is the initial SP, which reset loads, so it must be written before
  // start().
  rig.set_word(0, 0x10002000);
  rig.start(kThread);
  EXPECT_EQ(rig.advance_by(10'000), StopReason::Lockup);
  EXPECT_EQ(rig.cpu.last_fault().cause,
            "word write to unmapped address 0x10001ff8; "
            "then stacking fault on exception 3 entry: word write to unmapped address 0x10001fe0");
  EXPECT_EQ(rig.cpu.last_fault().pc, kThread) << "the push that started it";
  EXPECT_EQ(rig.cpu.reg(13), 0x10002000u);
}

// ---- the stack watch ---------------------------------------------------------------------------

// Every way an instruction or an entry can lower SP. SP starts 16 bytes above the
// limit; the move takes it to 8 bytes below (or, with `to_limit`, onto it).
struct SpMoveCase {
  const char* name;
  std::function<void(Asm&, bool to_limit)> prepare;  // r1 for the move (or SP itself), may be empty
  std::function<void(Asm&, bool to_limit)> move;     // the one instruction that lowers SP
  int exception = 0;  // the entry that stacks below the limit, 0: the instruction does
};
void PrintTo(const SpMoveCase& c, std::ostream* os) { *os << c.name; }

class StackWatch : public CortexTest, public ::testing::WithParamInterface<SpMoveCase> {};

constexpr std::uint32_t kLimit = 0x10000800;

TEST_P(StackWatch, AnSpBelowTheLimitStopsAfterTheMoveAndOnTheLimitDoesNot) {
  const SpMoveCase& c = GetParam();
  // The order matters. lowest_sp() survives a reset and the same rig runs both rounds, so the
  // round that goes lower must come last.
  for (bool to_limit : {true, false}) {
    SCOPED_TRACE(to_limit ? "onto the limit" : "below it");
    slot_ = 0;
    handler(kSvcExc, [](Asm& a) { a.bx(14); });
    Asm t(kThread);
    t.ldr_const(0, kLimit + 16);
    t.mov(13, 0);
    if (c.prepare) c.prepare(t, to_limit);
    auto at = t.bound();
    c.move(t, to_limit);
    auto after = t.bound();
    t.nop();
    t.b_self();
    rig.load(t);
    rig.start(kThread);
    // The limit is set after the reset and before the program moves SP.
    rig.cpu.set_stack_limit(kLimit);
    ASSERT_EQ(rig.run_to(t.address_of(at)), StopReason::Halt);
    const StopReason why = rig.run_to(t.address_of(after));
    const std::uint32_t low = to_limit ? kLimit : kLimit - 8;
    EXPECT_EQ(rig.cpu.lowest_sp(), low);
    if (to_limit) {
      EXPECT_EQ(why, StopReason::Halt);
      EXPECT_FALSE(rig.cpu.stack_overflow().valid);
      // SP equal to the limit is allowed; the checks below apply to the round that goes under it.
      continue;
    }
    ASSERT_EQ(why, StopReason::StackOverflow);
    const vb::StackOverflow& o = rig.cpu.stack_overflow();
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.sp, low);
    EXPECT_EQ(o.exception, c.exception);
    // The instruction that moved SP, or for an entry the instruction it returns to.
    EXPECT_EQ(o.pc, c.exception ? t.address_of(after) : t.address_of(at));
    EXPECT_EQ(rig.cpu.reg(13), low) << "the move itself completed";
  }
}

// Each move lowers SP by 16 to land on the limit or by 24 to go 8 below it. Push does it with four
// or six registers, and AddSpNegative adds 0xFFFFFFF0 or 0xFFFFFFE8, which are -16 and -24. MovSp
// and MsrMsp load the final value directly.
INSTANTIATE_TEST_SUITE_P(
    Cortex, StackWatch,
    ::testing::Values(
        SpMoveCase{"Push", nullptr,
                   [](Asm& a, bool lim) { a.push(R(0) | R(1) | R(2) | R(3) | (lim ? 0 : R(4) | R(5))); }},
        SpMoveCase{"PushLr", nullptr, [](Asm& a, bool lim) { a.push(R(0) | R(1) | R(2) | (lim ? 0 : R(3) | R(4)) | kLr); }},
        SpMoveCase{"SubSp", nullptr, [](Asm& a, bool lim) { a.sub_sp(lim ? 16 : 24); }},
        SpMoveCase{"MovSp", [](Asm& a, bool lim) { a.ldr_const(1, lim ? kLimit : kLimit - 8); },
                   [](Asm& a, bool) { a.mov(13, 1); }},
        SpMoveCase{"AddSpNegative", [](Asm& a, bool lim) { a.ldr_const(1, lim ? 0xFFFFFFF0u : 0xFFFFFFE8u); },
                   [](Asm& a, bool) { a.add_hi(13, 1); }},
        SpMoveCase{"MsrMsp", [](Asm& a, bool lim) { a.ldr_const(1, lim ? kLimit : kLimit - 8); },
                   [](Asm& a, bool) { a.msr(kMsp, 1); }},
        // The 32-byte frame from SP 32 or 24 above the limit: onto it, or (the frame
        // aligned to 8) 8 below it.
        SpMoveCase{"ExceptionEntry",
                   [](Asm& a, bool lim) {
                     // The frame takes 32 bytes. From kLimit + 32 it starts exactly on the limit.
                     // From kLimit + 28 it would start 4 below, and aligning down to 8 puts it 8
                     // below.
                     a.ldr_const(1, lim ? kLimit + 32 : kLimit + 28);
                     a.mov(13, 1);
                   },
                   [](Asm& a, bool) { a.svc(0); }, kSvcExc}),
    [](const auto& info) { return std::string(info.param.name); });

// The watermark is the lowest SP since reset and stays across one; no limit, no stop.
TEST_F(CortexTest, WithoutALimitTheWatermarkOnlyFollowsSp) {
  Asm t(kThread);
  t.sub_sp(64);
  t.add_sp(64);
  // Lowers SP by just 4, so the watermark must stay at the earlier 64.
  t.push(R(0));
  auto end = t.bound();
  t.b_self();
  ASSERT_EQ(run_thread(t, end), StopReason::Halt);
  EXPECT_EQ(rig.cpu.lowest_sp(), Rig::kStackTop - 64);
  rig.cpu.reset();
  EXPECT_EQ(rig.cpu.lowest_sp(), Rig::kStackTop - 64);
  EXPECT_FALSE(rig.cpu.stack_overflow().valid);
}

// ---- stuck handlers and fast-forward -------------------------------------------------------

TEST_F(CortexTest, HandlerSpinningOnItselfIsStuck) {
  const std::uint32_t h = handler(irq(6), [](Asm& a) {
    // Puts the spinning branch at h + 2, so the test can tell that the stop is at the loop and not
    // at the handler's entry.
    a.nop();
    a.b_self();
  });
  Asm t(kThread);
  store(t, scs::kIser, 1u << 6);
  store(t, scs::kIspr, 1u << 6);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  EXPECT_EQ(rig.advance_by(1'000'000), StopReason::Stuck);
  EXPECT_EQ(rig.cpu.ipsr(), 22u);
  EXPECT_EQ(rig.cpu.reg(15), h + 2);
}

// The same `b .` that counts as stuck in a handler is a normal idle loop in thread mode: an
// interrupt may still come, so the run goes on to its cycle limit and the idle time is skipped.
TEST_F(CortexTest, ThreadIdleLoopIsFastForwarded) {
  Asm t(kThread);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  const std::uint64_t c0 = rig.cpu.cycles();
  EXPECT_EQ(rig.cpu.run(c0 + 1'000'000), StopReason::CycleLimit);
  EXPECT_GE(rig.cpu.cycles(), c0 + 1'000'000);
  EXPECT_LT(rig.cpu.cycles(), c0 + 1'000'000 + 3) << "whole periods of the 3-cycle branch";
  EXPECT_GT(rig.cpu.fast_forwarded_cycles(), 990'000u);
  EXPECT_EQ(rig.cpu.instructions(), (rig.cpu.cycles() - c0) / 3) << "skipped branches count as executed";
}

struct PollCase {
  const char* name;
  std::function<void(Asm&)> body;  // r0 = device, r3 = RAM; loops while r1 != 1
  // Whether the loop may be skipped. It may if another pass would read the same values and leave
  // the same state, apart from one plain counter.
  bool forwarded;
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class PollingLoops : public CortexTest, public ::testing::WithParamInterface<PollCase> {};

// Runs the same polling loop twice, once with fast-forward and once executing each instruction,
// and compares the final state. The loop does not end within the limit, so both runs stop
// somewhere inside it, and the skip has to land on exactly the same instruction and registers.
TEST_P(PollingLoops, FastForwardOnlyWhenNothingCanChange) {
  const PollCase& c = GetParam();
  Rig executed;  // the same program with every instruction executed
  executed.cpu.set_fast_forward(false);
  for (Rig* r : {&rig, &executed}) {
    Asm t(kThread);
    t.ldr_const(0, FakeDevice::kBase);
    t.ldr_const(3, kData);
    auto loop = t.bound();
    c.body(t);
    t.cmp(1, 1);
    t.bne(loop);
    t.b_self();
    r->load(t);
    r->start(kThread);
    const std::uint64_t c0 = r->cpu.cycles();
    EXPECT_EQ(r->cpu.run(c0 + 1'000'000), StopReason::CycleLimit);
  }
  if (c.forwarded) {
    EXPECT_GT(rig.cpu.fast_forwarded_cycles(), 900'000u);
  } else {
    EXPECT_EQ(rig.cpu.fast_forwarded_cycles(), 0u);
  }
  // Skipped or not, the run ends as executing every instruction would.
  EXPECT_EQ(rig.cpu.instructions(), executed.cpu.instructions());
  EXPECT_EQ(rig.cpu.cycles(), executed.cpu.cycles());
  EXPECT_EQ(rig.cpu.xpsr(), executed.cpu.xpsr());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rig.cpu.reg(i), executed.cpu.reg(i)) << "r" << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cortex, PollingLoops,
    ::testing::Values(PollCase{"PlainRegister", [](Asm& a) { a.ldr(1, 0, 0); }, true},
                      PollCase{"RamFlag", [](Asm& a) { a.ldrb(1, 3, 0); }, true},
                      PollCase{"SysTickControl", [](Asm& a) {  // COUNTFLAG never set: no side effect
                                 // Loading the constant inside the body is harmless: r2 gets the
                                 // same value on each pass.
                                 a.ldr_const(2, scs::kSystCsr);
                                 a.ldr(1, 2, 0);
                               }, true},
                      PollCase{"SideEffectRead", [](Asm& a) { a.ldr(1, 0, 4); }, false},
                      PollCase{"SysTickValue", [](Asm& a) {
                                 // The current value counts down as time passes, so a later pass
                                 // can read something new.
                                 a.ldr_const(2, scs::kSystCvr);
                                 a.ldr(1, 2, 0);
                               }, false},
                      PollCase{"StoreInLoop", [](Asm& a) {
                                 a.str(2, 3, 4);
                                 a.ldr(1, 0, 0);
                               }, false},
                      PollCase{"StoreToDevice", [](Asm& a) {
                                 a.str(2, 0, 0);
                                 a.ldr(1, 3, 8);
                               }, false},
                      // A counter nothing compares: a counted loop, skipped.
                      PollCase{"CounterChanges", [](Asm& a) {
                                 a.adds(2, 1);
                                 a.ldr(1, 0, 0);
                               }, true},
                      PollCase{"CounterAsAddress", [](Asm& a) {
                                 // r4 becomes r2 & 3, so the address walks over four bytes as the
                                 // counter grows. Skipped passes would have read other addresses
                                 // than the one just seen, so the loop is executed in full.
                                 a.adds(2, 1);
                                 a.movs(4, 3);
                                 a.dp(0, 4, 2);                           // ANDS r4, r2
                                 a.h(0x5C00 | (4 << 6) | (3 << 3) | 1);  // LDRB r1, [r3, r4]
                                 a.movs(4, 0);
                               }, false},
                      PollCase{"CounterComparedWithRegister", [](Asm& a) {
                                 a.adds(2, 1);
                                 // The comparison's result depends on how far r2 has counted and
                                 // may change on some later pass.
                                 a.dp(10, 2, 3);  // CMP r2, r3
                                 a.ldr(1, 0, 0);
                               }, false},
                      PollCase{"TwoCounters", [](Asm& a) {
                                 a.adds(2, 1);
                                 a.subs(4, 1);
                                 a.ldr(1, 0, 0);
                               }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CortexTest, FastForwardCanBeTurnedOff) {
  Asm t(kThread);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  rig.cpu.set_fast_forward(false);
  EXPECT_EQ(rig.cpu.run(rig.cpu.cycles() + 30'000), StopReason::CycleLimit);
  EXPECT_EQ(rig.cpu.fast_forwarded_cycles(), 0u);
  // The branch takes 3 cycles, so 30'000 cycles are exactly 10'000 instructions.
  EXPECT_EQ(rig.cpu.instructions(), 10'000u);
}

// A thread polls a RAM flag that only the SysTick handler sets: fast-forward must
// stop at the interrupt, so the thread sees the flag right after it.
TEST_F(CortexTest, FastForwardStopsAtTheNextEvent) {
  constexpr std::uint32_t kPeriod = 50'000;
  handler(kSysTickExc, [](Asm& a) {
    a.ldr_const(1, kData);
    a.movs(2, 1);
    a.str(2, 1);
    a.bx(14);
  });
  rig.set_word(kData, 0);
  Asm t(kThread);
  // The counter takes reload + 1 cycles per period, hence kPeriod - 1.
  store(t, scs::kSystRvr, kPeriod - 1);
  store(t, scs::kSystCvr, 0);
  store(t, scs::kSystCsr, 7);
  auto enabled = t.bound();
  t.ldr_const(3, kData);
  auto loop = t.bound();
  t.ldr(1, 3);
  t.cmp(1, 0);
  t.beq(loop);
  auto done = t.bound();
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  ASSERT_EQ(rig.run_to(t.address_of(enabled)), StopReason::Halt);
  const std::uint64_t c0 = rig.cpu.cycles();
  ASSERT_EQ(rig.run_to(t.address_of(done)), StopReason::Halt);
  EXPECT_GT(rig.cpu.fast_forwarded_cycles(), kPeriod * 9 / 10);
  // The event, one poll iteration of lateness at most, entry 16, handler 2+1+2+3,
  // return 16, the rest of the poll loop.
  EXPECT_GE(rig.cpu.cycles(), c0 + kPeriod + 16 + 8 + 16);
  // A poll pass is LDR 2, CMP 1, BEQ 3, so 6 cycles. It is allowed once before the entry, for a
  // pass already under way, and once after the return, to see the flag and leave the loop.
  EXPECT_LE(rig.cpu.cycles(), c0 + kPeriod + 6 + 16 + 8 + 16 + 6);
}

// A store to a device schedules an event earlier than the end of the current run:
// the run stops there (the limit lowered from inside the store) and the interrupt
// the event raises is taken on time, not at the end of the slice.
TEST_F(CortexTest, EventScheduledFromAStoreCutsTheRunShort) {
  const std::uint32_t h = handler(irq(0), [](Asm& a) {
    a.ldr_const(1, FakeDevice::kBase);
    a.movs(2, 0);
    a.str(2, 1, 8);
    a.bx(14);
  });
  Asm t(kThread);
  store(t, scs::kIser, 1);
  t.ldr_const(1, FakeDevice::kBase);
  t.movs(2, 200);
  auto delay = t.bound();
  t.str(2, 1, 12);
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  ASSERT_EQ(rig.run_to(t.address_of(delay)), StopReason::Halt);
  const std::uint64_t c0 = rig.cpu.cycles() + 2;  // the store's access
  // The budget is far longer than the 200-cycle delay. If the run were not cut short by the store,
  // the entry would come much too late for the bounds below.
  ASSERT_EQ(rig.run_to(h, 10'000'000), StopReason::Halt);
  EXPECT_GE(rig.cpu.cycles(), c0 + 200 + 16);
  EXPECT_LE(rig.cpu.cycles(), c0 + 200 + 16 + 2);
}

// ---- cycle counts -----------------------------------------------------------------------------

struct CycleCase {
  const char* name;
  std::vector<std::uint16_t> insn;
  unsigned cycles;
  std::uint32_t xpsr = 0x01000000;
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class Cycles : public CortexTest, public ::testing::WithParamInterface<CycleCase> {};

// Places one instruction at kThread, gives the registers values with which it can complete, and
// runs with a limit one cycle away, so that exactly one instruction executes and its full cost is
// counted.
TEST_P(Cycles, OneInstruction) {
  const CycleCase& c = GetParam();
  // Branch offsets count from the instruction's address + 4: an offset field of 0x1E is 0x3C
  // bytes, and 0x200 + 4 + 0x3C is 0x240.
  constexpr std::uint32_t kTarget = kThread + 0x40;  // branch targets: a nop
  Asm t(kThread);
  for (std::uint16_t h : c.insn) t.h(h);
  t.b_self();
  rig.load(t);
  rig.poke16(kTarget, 0xBF00);
  rig.start(kThread);
  rig.cpu.set_xpsr(c.xpsr);
  // Spaced RAM addresses make r2 to r7 usable as base registers for the loads and stores.
  for (int r = 0; r < 8; ++r) rig.cpu.set_reg(r, kData + 0x40 * static_cast<std::uint32_t>(r));
  // With r0 at 0, `add pc, r0` goes to the instruction's address + 4.
  rig.cpu.set_reg(0, 0);
  // The set low bit is the Thumb bit that BX and BLX need.
  rig.cpu.set_reg(1, kTarget | 1);  // also a usable address for loads of bytes
  rig.set_word(Rig::kStackTop - 0x100, 0);
  // SP starts below the top of the stack, which leaves memory above it for the pops.
  rig.cpu.set_reg(13, Rig::kStackTop - 0x100);
  rig.set_word(Rig::kStackTop - 0x100 + 4, kTarget | 1);  // popped into pc by "pop {r4, pc}"
  const std::uint64_t c0 = rig.cpu.cycles();
  rig.cpu.run(c0 + 1);
  EXPECT_EQ(rig.cpu.cycles() - c0, c.cycles);
  EXPECT_EQ(rig.cpu.instructions(), 1u);
}

// The Thumb bit plus the Z flag, so that BEQ is taken.
constexpr std::uint32_t kZ = 0x41000000;
// Multi-register transfers cost one cycle plus one per register: three registers take 4, and the
// push of five takes 6. A pop into PC adds 3 for the branch, so `pop {r4, pc}` takes 1 + 2 + 3 =
// 6. A taken conditional branch takes 3 cycles, an untaken one 1.
INSTANTIATE_TEST_SUITE_P(
    Cortex, Cycles,
    ::testing::Values(
        CycleCase{"AddsReg", {0x1888}, 1}, CycleCase{"MovsImm", {0x2005}, 1}, CycleCase{"Muls", {0x4348}, 1},
        CycleCase{"LslsReg", {0x4088}, 1}, CycleCase{"MovHi", {0x4680}, 1}, CycleCase{"AddHi", {0x4488}, 1},
        CycleCase{"MovPc", {0x468F}, 3}, CycleCase{"AddPc", {0x4487}, 3}, CycleCase{"Adr", {0xA001}, 1},
        CycleCase{"AddSp", {0xB002}, 1}, CycleCase{"Sxtb", {0xB248}, 1}, CycleCase{"Rev", {0xBA08}, 1},
        CycleCase{"LdrImm", {0x6910}, 2}, CycleCase{"LdrbReg", {0x5C48}, 2}, CycleCase{"LdrLiteral", {0x4800}, 2},
        CycleCase{"StrSp", {0x9000}, 2}, CycleCase{"Strh", {0x8010}, 2}, CycleCase{"Ldm3", {0xCA38}, 4},
        CycleCase{"Stm3", {0xC238}, 4}, CycleCase{"Push5", {0xB5F0}, 6}, CycleCase{"Pop4", {0xBCF0}, 5},
        CycleCase{"PopPc", {0xBD10}, 6}, CycleCase{"BeqTaken", {0xD01E}, 3, kZ}, CycleCase{"BeqNotTaken", {0xD01E}, 1},
        CycleCase{"B", {0xE01E}, 3}, CycleCase{"Bl", {0xF000, 0xF81E}, 4}, CycleCase{"Bx", {0x4708}, 3},
        CycleCase{"Blx", {0x4788}, 3}, CycleCase{"MsrPrimask", {0xF380, 0x8810}, 4},
        CycleCase{"MrsPrimask", {0xF3EF, 0x8010}, 4}, CycleCase{"Dsb", {0xF3BF, 0x8F4F}, 4},
        CycleCase{"Dmb", {0xF3BF, 0x8F5F}, 4}, CycleCase{"Isb", {0xF3BF, 0x8F6F}, 4}, CycleCase{"Cpsid", {0xB672}, 1},
        CycleCase{"Cpsie", {0xB662}, 1}, CycleCase{"Nop", {0xBF00}, 1}, CycleCase{"Yield", {0xBF10}, 1},
        CycleCase{"Sev", {0xBF40}, 1}, CycleCase{"Wfe", {0xBF20}, 2}, CycleCase{"Wfi", {0xBF30}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CortexTest, ExceptionEntryIsSixteenCycles) {
  const std::uint32_t h = handler(kPendSvExc, [](Asm& a) { a.bx(14); });
  Asm t(kThread);
  store(t, scs::kIcsr, 1u << 28);
  auto after = t.bound();
  t.b_self();
  rig.load(t);
  rig.start(kThread);
  // The last instruction of store() is the STR, one halfword before `after`. The count starts in
  // front of it and so includes its 2 cycles.
  ASSERT_EQ(rig.run_to(t.address_of(after) - 2), StopReason::Halt);  // the str
  const std::uint64_t c0 = rig.cpu.cycles();
  ASSERT_EQ(rig.run_to(h), StopReason::Halt);
  EXPECT_EQ(rig.cpu.cycles() - c0, 2u + 16u);
  ASSERT_EQ(rig.run_to(t.address_of(after)), StopReason::Halt);
  // The BX costs 3 and the return another 16, which makes 37 cycles from the store back to the
  // thread.
  EXPECT_EQ(rig.cpu.cycles() - c0, 2u + 16u + 3u + 16u);
}

}  // namespace
