// The ARMv6-M exception model of the Cortex-M0: priorities, entry with stacking,
// EXC_RETURN, tail-chaining, HardFault and lockup, WFI/WFE and the wake-up rule.
//
// Pending exceptions are considered between instructions. Entry is atomic: an
// exception that becomes pending while another is being entered is not taken in its
// place (no late arrival); if it has the higher priority it preempts the new handler
// before that handler's first instruction, with an entry of its own.
// Faults while stacking take HardFault, with the exception being entered left
// pending; while entering HardFault or NMI they lock the core up, and the cause
// names both faults. A fault while unstacking takes HardFault from the returning
// handler, which stays active.
#include <bit>
#include <cstdio>

#include "cortex_impl.hpp"

namespace vb {

using Impl = Cortex::Impl;
using namespace m0;

namespace {

constexpr std::uint64_t bit(int e) { return std::uint64_t{1} << e; }

// Exceptions that are always enabled: NMI, HardFault, SVCall, PendSV, SysTick.
constexpr std::uint64_t kSystemEnabled = bit(kNmi) | bit(kHardFault) | bit(kSvc) | bit(kPendSv) | bit(kSysTick);

constexpr std::uint32_t kScrSleepOnExit = 1u << 1, kScrSleepDeep = 1u << 2, kScrSevOnPend = 1u << 4;

const char* size_name(unsigned size) { return size == 1 ? "byte" : size == 2 ? "halfword" : "word"; }

// "unaligned word read at 0x10000001", "word read from unmapped address 0x30000000",
// "word write to flash at 0x00000100", ...
std::string describe(const BusError& e) {
  char text[160];
  const char* kind = e.kind == AccessKind::Write ? "write" : "read";
  std::string_view reason = e.reason;
  if (reason == "unaligned")
    std::snprintf(text, sizeof text, "unaligned %s %s at 0x%08x", size_name(e.size), kind, e.address);
  else if (reason == "unmapped")
    std::snprintf(text, sizeof text, "%s %s %s unmapped address 0x%08x", size_name(e.size), kind,
                  e.kind == AccessKind::Write ? "to" : "from", e.address);
  else if (reason.starts_with("write to "))
    std::snprintf(text, sizeof text, "%s %s at 0x%08x", size_name(e.size), e.reason, e.address);
  else
    std::snprintf(text, sizeof text, "%s %s at 0x%08x: %s", size_name(e.size), kind, e.address, e.reason);
  return text;
}

}  // namespace

Impl::~Impl() {
  if (systick.event) sched->cancel(systick.event);
}

void Impl::reset() {
  for (auto& x : r) x = 0;
  nf = 0;
  zf = 1;
  cf = vf = 0;
  ipsr = 0;
  primask = false;
  spsel = false;
  on_psp = false;
  sp_main = sp_proc = 0;
  active = 0;
  // Interrupt lines belong to the peripherals: a line still high is pending again.
  pending = std::uint64_t{irq_lines} << kIrq0;
  irq_enable = 0;
  for (auto& p : prio) p = 0;
  prio[kReset] = -3;
  prio[kNmi] = -2;
  prio[kHardFault] = -1;
  for (auto& w : ipr) w = 0;
  shpr2 = shpr3 = 0;
  scr = 0;
  stop_flags = 0;
  locked = false;
  sleeping = false;
  slept_deep = false;
  sleep_wfe = false;
  event_reg = false;
  reset_request = false;
  fault = FaultInfo{};
  overflow = StackOverflow{};
  ff.pc = 1;
  ff.armed = false;
  systick_reset();
  // The vector table sits at address 0: initial MSP, then the reset vector.
  r[13] = bus->peek32(0) & ~3u;
  sp_low = std::min(sp_low, r[13]);
  const std::uint32_t v = bus->peek32(4);
  pc = v & ~1u;
  tbit = v & 1;
  exceptions_changed();
  exception_changed_hook();
}

std::uint64_t Impl::enabled_mask() const { return kSystemEnabled | (std::uint64_t{irq_enable} << kIrq0); }

int Impl::execution_priority(bool with_primask) const {
  int p = kBasePriority;
  for (std::uint64_t a = active; a; a &= a - 1) p = std::min(p, prio[std::countr_zero(a)]);
  if (with_primask && primask && p > 0) p = 0;
  return p;
}

int Impl::best_pending(std::uint64_t candidates) const {
  int best = 0, best_prio = kBasePriority + 1;
  for (std::uint64_t c = candidates; c; c &= c - 1) {
    const int e = std::countr_zero(c);
    if (prio[e] < best_prio) {  // ties go to the lower exception number
      best = e;
      best_prio = prio[e];
    }
  }
  return best;
}

void Impl::take_pending() {
  const int e = best_pending(pending & enabled_mask());
  if (e && prio[e] < execution_priority(true)) enter(e, pc);
}

std::uint32_t Impl::read_xpsr() const {
  return (nf & 0x80000000u) | (zf == 0 ? 0x40000000u : 0) | (cf << 29) | (vf << 28) |
         (tbit ? 0x01000000u : 0) | ipsr;
}

void Impl::write_flags(std::uint32_t psr) {
  nf = psr & 0x80000000u;
  zf = (psr & 0x40000000u) ? 0 : 1;
  cf = (psr >> 29) & 1;
  vf = (psr >> 28) & 1;
}

void Impl::switch_sp(bool to_psp) {
  if (to_psp == on_psp) return;
  if (on_psp) {
    sp_proc = r[13];
    r[13] = sp_main;
  } else {
    sp_main = r[13];
    r[13] = sp_proc;
  }
  on_psp = to_psp;
}

void Impl::set_msp(std::uint32_t v) {
  v &= ~3u;
  if (on_psp) sp_main = v;
  else r[13] = v;
}

void Impl::set_psp(std::uint32_t v) {
  v &= ~3u;
  if (on_psp) r[13] = v;
  else sp_proc = v;
}

void Impl::set_primask(bool on) {
  primask = on;
  if (!on) exceptions_changed();
}

void Impl::set_pending(int exc) {
  const std::uint64_t b = bit(exc);
  if (pending & b) return;
  if (exc >= kIrq0 && (scr & kScrSevOnPend)) event_reg = true;
  pending |= b;
  exceptions_changed();
}

void Impl::clear_pending(int exc) {
  pending &= ~bit(exc);
  // A level-sensitive line still high pends again at once, unless its handler runs.
  if (exc >= kIrq0 && (irq_lines >> (exc - kIrq0) & 1) && !(active & bit(exc))) pending |= bit(exc);
}

void Impl::deactivate(int exc) {
  active &= ~bit(exc);
  if (exc >= kIrq0 && (irq_lines >> (exc - kIrq0) & 1)) set_pending(exc);
}

void Impl::set_irq(int irq, bool level) {
  if (irq < 0 || irq >= kIrqs) return;
  const std::uint32_t b = 1u << irq;
  if (level) {
    irq_lines |= b;
    if (!(active & bit(kIrq0 + irq))) set_pending(kIrq0 + irq);
  } else {
    irq_lines &= ~b;
  }
}

void Impl::update_priority(int exc) {
  if (exc >= kIrq0) {
    const int n = exc - kIrq0;
    prio[exc] = static_cast<int>((ipr[n / 4] >> (8 * (n % 4))) & 0xC0);
  } else if (exc == kSvc) {
    prio[exc] = static_cast<int>((shpr2 >> 24) & 0xC0);
  } else if (exc == kPendSv) {
    prio[exc] = static_cast<int>((shpr3 >> 16) & 0xC0);
  } else if (exc == kSysTick) {
    prio[exc] = static_cast<int>((shpr3 >> 24) & 0xC0);
  }
}

void Impl::enter(int exc, std::uint32_t ret) {
  // Stack r0-r3, r12, lr, the return address and xPSR on the current stack, the
  // frame aligned to 8 bytes; xPSR bit 9 records the extra word.
  const std::uint32_t sp = r[13];
  const std::uint32_t frame = (sp - 32) & ~4u;
  const std::uint32_t psr = read_xpsr() | ((sp & 4) ? (1u << 9) : 0);
  const std::uint32_t words[8] = {r[0], r[1], r[2], r[3], r[12], r[14], ret, psr};
  for (unsigned i = 0; i < 8; ++i) {
    const std::uint32_t a = frame + 4 * i;
    bool ok;
    if (a - ram_base < ram_fast) {
      st<4>(ram + (a - ram_base), words[i]);
      ++stores;
      ok = true;
    } else {
      ok = write_slow(a, 4, words[i], true);
    }
    if (!ok) {
      const std::string cause = "stacking fault on exception " + std::to_string(exc) + " entry: " +
                                describe(bus->last_error());
      if (exc == kHardFault || exc == kNmi) {
        // Nowhere to go from a fault while entering HardFault or NMI: lockup. The
        // fault that raised the HardFault (recorded by hard_fault, with the
        // instruction that started it all) stays in the report.
        const bool raised = exc == kHardFault && fault.valid;
        fault.valid = true;
        fault.cause = raised ? fault.cause + "; then " + cause : cause;
        if (!raised) {
          fault.pc = ret;
          for (int k = 0; k < 16; ++k) fault.regs[static_cast<std::size_t>(k)] = r[k];
          fault.regs[15] = ret;
          fault.xpsr = read_xpsr();
        }
        lockup();
      } else {
        pending |= bit(exc);  // the exception stays pending; the fault is taken instead
        hard_fault(cause, ret);
      }
      return;
    }
  }
  if (ram_code_len) code_written(frame, frame + 32);  // stacked over decoded instructions
  r[13] = frame;
  if (frame < sp_low) sp_lowered(frame, ret, exc);
  const std::uint32_t exc_return = ipsr ? 0xFFFFFFF1u : (spsel ? 0xFFFFFFFDu : 0xFFFFFFF9u);
  r[14] = exc_return;
  ipsr = static_cast<std::uint32_t>(exc);
  spsel = false;  // handlers run on the main stack
  switch_sp(false);
  dispatch(exc, kEntryCycles);
}

void Impl::enter_tail(int exc, std::uint32_t exc_return) {
  r[14] = exc_return;
  ipsr = static_cast<std::uint32_t>(exc);
  dispatch(exc, kTailChainCycles);
}

// Makes `exc` active and continues at its vector, charging `cost` cycles.
void Impl::dispatch(int exc, std::uint64_t cost) {
  active |= bit(exc);
  pending &= ~bit(exc);
  const std::uint32_t vector = ld32(flash + 4 * exc);
  pc = vector & ~1u;
  tbit = vector & 1;
  cycles += cost;
  ff.armed = false;
  ff.pc = 1;
  if (!tbit) attention();
  exception_changed_hook();
}

void Impl::exception_return(std::uint32_t exc_return, std::uint32_t insn_pc) {
  const int returning = static_cast<int>(ipsr);
  const int nested = std::popcount(active);
  bool to_thread = false, use_psp = false, valid = (exc_return >> 4) == 0x0FFFFFFFu && (active & bit(returning));
  switch (exc_return & 0xF) {
    case 0x1: valid = valid && nested > 1; break;
    case 0x9: valid = valid && nested == 1; to_thread = true; break;
    case 0xD: valid = valid && nested == 1; to_thread = true; use_psp = true; break;
    default: valid = false; break;
  }
  if (!valid) {
    char text[96];
    std::snprintf(text, sizeof text, "invalid EXC_RETURN 0x%08x in exception %d", exc_return, returning);
    hard_fault(text, insn_pc);
    return;
  }
  active &= ~bit(returning);
  // A level-sensitive line still high pends its interrupt again.
  if (returning >= kIrq0 && (irq_lines >> (returning - kIrq0) & 1)) set_pending(returning);
  event_reg = true;
  exceptions_changed();
  ff.armed = false;
  ff.pc = 1;

  // Tail-chain into an exception that would preempt the context being returned to.
  const int e = best_pending(pending & enabled_mask());
  if (e && prio[e] < execution_priority(true)) {
    enter_tail(e, exc_return);
    return;
  }

  const std::uint32_t frame = use_psp ? psp() : msp();
  std::uint32_t w[8];
  for (unsigned i = 0; i < 8; ++i) {
    const std::uint32_t a = frame + 4 * i;
    bool ok;
    if (a - ram_base < ram_fast) {
      w[i] = ld32(ram + (a - ram_base));
      ok = true;
    } else {
      ok = read_slow(a, 4, w[i], true);
    }
    if (!ok) {
      active |= bit(returning);  // the return did not happen
      hard_fault("unstacking fault on exception return: " + describe(bus->last_error()), insn_pc);
      return;
    }
  }
  r[0] = w[0];
  r[1] = w[1];
  r[2] = w[2];
  r[3] = w[3];
  r[12] = w[4];
  r[14] = w[5];
  const std::uint32_t psr = w[7];
  const std::uint32_t sp_after = frame + 32 + ((psr >> 9) & 1) * 4;
  if (use_psp) set_psp(sp_after);
  else set_msp(sp_after);
  if (to_thread) {
    ipsr = 0;
    spsel = use_psp;
    switch_sp(use_psp);
  } else {
    // The stacked IPSR names the handler returned to; trust it when it is active,
    // otherwise the most urgent active one is the one that was preempted.
    std::uint32_t n = psr & 0x3F;
    if (n == 0 || !(active & bit(static_cast<int>(n)))) n = static_cast<std::uint32_t>(best_pending(active));
    ipsr = n;
  }
  write_flags(psr);
  tbit = (psr >> 24) & 1;
  pc = w[6] & ~1u;
  cycles += kReturnCycles;
  if (!tbit) attention();
  exception_changed_hook();
  if (to_thread && (scr & kScrSleepOnExit) && !wake_pending(~0u, true)) {
    // Sleep-on-exit: back in thread mode the core sleeps at once, as after a WFI
    // (the real core skips the unstacking; the state it wakes to is the same).
    sleeping = true;
    sleep_wfe = false;
    slept_deep = scr & kScrSleepDeep;
    stop_flags |= kStopSleep;
    attention();
  }
}

void Impl::hard_fault(const std::string& cause, std::uint32_t insn_pc, std::uint32_t ret) {
  fault.valid = true;
  fault.cause = cause;
  fault.pc = insn_pc;
  for (int k = 0; k < 16; ++k) fault.regs[static_cast<std::size_t>(k)] = r[k];
  fault.regs[15] = insn_pc;
  fault.xpsr = read_xpsr();
  // In HardFault or NMI (execution priority -1 or -2) there is no way out: lockup.
  if (execution_priority(false) < 0) {
    lockup();
    return;
  }
  enter(kHardFault, ret);
}

void Impl::data_fault(std::uint32_t insn_pc) {
  if (watch_abort) {
    // Refused for a watchpoint: the core halts on the instruction, undone, and
    // runs it again on resume. The interpreter has counted it already.
    watch_abort = false;
    pc = insn_pc;
    --instret;
    stop_flags |= kStopDebug;
    attention();
    return;
  }
  hard_fault(describe(bus->last_error()), insn_pc);
}

void Impl::undefined(std::uint32_t insn_pc, std::uint32_t opcode, bool wide) {
  char text[64];
  std::snprintf(text, sizeof text, wide ? "undefined instruction 0x%08x" : "undefined instruction 0x%04x", opcode);
  hard_fault(text, insn_pc);
}

void Impl::lockup() {
  locked = true;
  attention();
}

void Impl::sp_lowered(std::uint32_t sp, std::uint32_t insn_pc, int exc) {
  sp_low = sp;
  if (sp >= sp_floor || overflow.valid) return;
  overflow = StackOverflow{true, sp, insn_pc, exc};
  stop_flags |= kStopStack;
  attention();
}

void Impl::svc(std::uint32_t insn_pc) {
  const int ep = execution_priority(true);
  if (prio[kSvc] >= ep) {
    // SVCall cannot be taken here (a handler at its priority or above, or PRIMASK):
    // it escalates to HardFault. Escalation changes only the handler that runs:
    // the frame still returns to the instruction after the SVC, as SVCall's does,
    // so a fault handler finds the SVC's opcode at the stacked PC - 2.
    char text[96];
    std::snprintf(text, sizeof text, "SVC at execution priority %d, not above SVCall's %d", ep, prio[kSvc]);
    hard_fault(text, insn_pc, insn_pc + 2);
    return;
  }
  set_pending(kSvc);  // taken before the next instruction, returning to it
}

bool Impl::wake_pending(std::uint32_t irq_mask, bool systick_may_wake) const {
  if (sleep_wfe && event_reg) return true;
  const std::uint64_t allowed = (std::uint64_t{irq_mask} << kIrq0) | bit(kNmi) | bit(kHardFault) | bit(kSvc) |
                                bit(kPendSv) | (systick_may_wake ? bit(kSysTick) : 0);
  const int e = best_pending(pending & enabled_mask() & allowed);
  return e && prio[e] < execution_priority(false);  // PRIMASK does not keep the core asleep
}

void Impl::wfi() {
  // An exception that could wake the core is pending already: WFI completes at once.
  if (wake_pending(~0u, true)) return;
  sleeping = true;
  sleep_wfe = false;
  slept_deep = scr & kScrSleepDeep;
  stop_flags |= kStopSleep;
  attention();
}

void Impl::wfe() {
  if (event_reg) {
    event_reg = false;
    return;
  }
  if (wake_pending(~0u, true)) return;
  sleeping = true;
  sleep_wfe = true;
  slept_deep = scr & kScrSleepDeep;
  stop_flags |= kStopSleep;
  attention();
}

}  // namespace vb
