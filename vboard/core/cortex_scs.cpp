// The Cortex-M0 system control space at 0xE000E000: SysTick, NVIC and SCB.
//
// The architecture defines these registers for word access. Byte and halfword
// accesses are served by byte lane (a read returns the lanes of the word, a write
// changes only the lanes written), which is what compiled code that uses byte
// pointers into the priority registers expects.
#include <bit>

#include "cortex_impl.hpp"

namespace vb {

using Impl = Cortex::Impl;
using namespace m0;

namespace {

constexpr std::uint64_t bit(int e) { return std::uint64_t{1} << e; }

// Offsets in the system control space.
constexpr std::uint32_t kSystCsr = 0x010, kSystRvr = 0x014, kSystCvr = 0x018, kSystCalib = 0x01C;
constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280;
constexpr std::uint32_t kIpr0 = 0x400, kIpr7 = 0x41C;
constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kAircr = 0xD0C, kScr = 0xD10, kCcr = 0xD14;
constexpr std::uint32_t kShpr2 = 0xD1C, kShpr3 = 0xD20;

// CPUID: ARM, variant 0, ARMv6-M, part C20 (Cortex-M0), revision 0.
constexpr std::uint32_t kCpuidValue = 0x410CC200;
// CCR: STKALIGN (bit 9) and UNALIGN_TRP (bit 3) are fixed at 1 on ARMv6-M.
constexpr std::uint32_t kCcrValue = 0x208;
// CALIB: TENMS = 4, NOREF = 0 (the reference clock, the core clock halved, exists),
// SKEW = 0. This is the value the LPC11U14 reads back; no ten-millisecond figure is
// meaningful with a core clock the firmware chooses.
constexpr std::uint32_t kCalibValue = 0x00000004;

// SYST_CSR bits.
constexpr std::uint32_t kEnable = 1u << 0, kTickInt = 1u << 1, kClkSource = 1u << 2;

// ICSR bits.
constexpr std::uint32_t kNmiPendSet = 1u << 31, kPendSvSet = 1u << 28, kPendSvClr = 1u << 27;
constexpr std::uint32_t kPendStSet = 1u << 26, kPendStClr = 1u << 25, kIsrPending = 1u << 22;

// SCR: SLEEPONEXIT, SLEEPDEEP, SEVONPEND.
constexpr std::uint32_t kScrMask = 0x16;

}  // namespace

// ---- the bus face --------------------------------------------------------------------
std::uint32_t ScsBlock::read(std::uint32_t offset, unsigned size, MmioAccess& access) {
  const std::uint32_t word = core_.scs_read(offset & ~3u, access.side_effect);
  if (size == 4) return word;
  const std::uint32_t shift = 8 * (offset & 3);
  return (word >> shift) & (size == 2 ? 0xFFFFu : 0xFFu);
}

void ScsBlock::write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess&) {
  const std::uint32_t shift = 8 * (offset & 3);
  const std::uint32_t lanes = size == 4 ? 0xFFFFFFFFu : ((size == 2 ? 0xFFFFu : 0xFFu) << shift);
  core_.scs_write(offset & ~3u, (value << shift) & lanes, lanes);
}

std::uint32_t Impl::scs_read(std::uint32_t offset, bool& side_effect) {
  switch (offset) {
    case kSystCsr: {
      systick_catch_up();
      std::uint32_t v = systick.ctrl | (systick.countflag ? (1u << 16) : 0);
      if (systick.countflag) {
        side_effect = true;  // COUNTFLAG clears on read
        systick.countflag = false;
      }
      return v;
    }
    case kSystRvr: return systick.load;
    case kSystCvr:
      side_effect = true;  // the counter moves between events
      systick_catch_up();
      return systick.counting ? systick_value(systick_ticks_now()) : systick.base_val;
    case kSystCalib: return kCalibValue;
    case kIser:
    case kIcer: return irq_enable;
    case kIspr:
    case kIcpr: return static_cast<std::uint32_t>(pending >> kIrq0);
    case kCpuid: return kCpuidValue;
    case kIcsr: {
      systick_catch_up();
      std::uint32_t v = ipsr & 0x1FF;
      v |= static_cast<std::uint32_t>(best_pending(pending & enabled_mask()) & 0x1FF) << 12;
      if (pending >> kIrq0) v |= kIsrPending;
      if (pending & bit(kNmi)) v |= kNmiPendSet;
      if (pending & bit(kPendSv)) v |= kPendSvSet;
      if (pending & bit(kSysTick)) v |= kPendStSet;
      return v;
    }
    case kAircr: return 0xFA050000u;  // VECTKEYSTAT, little-endian
    case kScr: return scr;
    case kCcr: return kCcrValue;
    case kShpr2: return shpr2;
    case kShpr3: return shpr3;
    default:
      if (offset >= kIpr0 && offset <= kIpr7) return ipr[(offset - kIpr0) / 4];
      return 0;  // reserved and debug-only registers read as zero
  }
}

void Impl::scs_write(std::uint32_t offset, std::uint32_t v, std::uint32_t lanes) {
  switch (offset) {
    case kSystCsr:
      systick_catch_up();
      systick_rebase(!((v ^ systick.ctrl) & lanes & kClkSource));  // a new rate counts from now
      systick.ctrl = (systick.ctrl & ~lanes) | (v & (kEnable | kTickInt | kClkSource));
      systick_update_counting();
      systick_schedule();
      return;
    case kSystRvr:
      // A new reload value is used from the next reload on.
      systick_catch_up();
      systick_rebase(true);
      systick.load = ((systick.load & ~lanes) | v) & 0x00FFFFFFu;
      systick_schedule();
      return;
    case kSystCvr:
      // Any write clears the counter and COUNTFLAG; the next tick reloads.
      systick_catch_up();
      systick_rebase(true);
      systick.base_val = 0;
      systick.countflag = false;
      systick_schedule();
      return;
    case kIser:
      irq_enable |= v;
      exceptions_changed();
      return;
    case kIcer: irq_enable &= ~v; return;
    case kIspr:
      for (std::uint32_t b = v; b; b &= b - 1) set_pending(kIrq0 + std::countr_zero(b));
      return;
    case kIcpr:
      for (std::uint32_t b = v; b; b &= b - 1) clear_pending(kIrq0 + std::countr_zero(b));
      exceptions_changed();
      return;
    case kIcsr:
      systick_catch_up();
      if (v & kNmiPendSet) set_pending(kNmi);
      if (v & kPendSvSet) set_pending(kPendSv);
      if (v & kPendSvClr) pending &= ~bit(kPendSv);
      if (v & kPendStSet) set_pending(kSysTick);
      if (v & kPendStClr) pending &= ~bit(kSysTick);
      return;
    case kAircr:
      // Only a write with VECTKEY 0x05FA in the top half counts.
      if ((lanes >> 16) == 0xFFFFu && (v >> 16) == 0x05FAu && (v & (1u << 2))) {
        reset_request = true;
        stop_flags |= kStopRequested;
        attention();
      }
      return;
    case kScr: scr = ((scr & ~lanes) | v) & kScrMask; return;
    case kShpr2:
      shpr2 = ((shpr2 & ~lanes) | v) & 0xC0000000u;
      update_priority(kSvc);
      exceptions_changed();
      return;
    case kShpr3:
      shpr3 = ((shpr3 & ~lanes) | v) & 0xC0C00000u;
      update_priority(kPendSv);
      update_priority(kSysTick);
      exceptions_changed();
      return;
    default:
      if (offset >= kIpr0 && offset <= kIpr7) {
        const std::uint32_t n = (offset - kIpr0) / 4;
        ipr[n] = ((ipr[n] & ~lanes) | v) & 0xC0C0C0C0u;  // two priority bits per byte
        for (int k = 0; k < 4; ++k) update_priority(kIrq0 + static_cast<int>(4 * n) + k);
        exceptions_changed();
      }
      return;  // CPUID, CCR and the reserved words ignore writes
  }
}

// ---- SysTick ---------------------------------------------------------------------------
// The counter is not stepped: it is a function of time. `origin` is the instant the
// count at the current rate began; tick n from it is at origin + n/f. The counter
// held `base_val` at tick `base_tick`; each tick decrements it, a tick at 0 reloads
// LOAD, and the step from 1 to 0 sets COUNTFLAG and, with TICKINT, pends SysTick.
// The next such step is an event on the scheduler. Moving the base to a later tick
// keeps the origin, so register writes do not let the phase drift.
//
// Times handed in are whole picoseconds, rounded down from core cycles: an instant
// that is exactly a tick may arrive up to a picosecond early on either end. A
// tolerance of two picoseconds counts it as the tick it is; the event for tick n is
// put at the first instant the same formula counts n, never after the cycle boundary.

namespace {
constexpr Picos kTickTolerance = 2;
}

std::uint64_t Impl::systick_hz() const {
  // CLKSOURCE 1: the core clock; 0: the reference clock, the core clock halved.
  return (systick.ctrl & kClkSource) ? systick.core_hz : systick.core_hz / 2;
}

void Impl::systick_reset() {
  if (systick.event) sched->cancel(systick.event);
  systick.event = 0;
  systick.ctrl = 0;
  systick.countflag = false;
  systick.load = 0;
  systick.counting = false;
  systick.origin = sched->now();
  systick.base_tick = 0;
  systick.base_val = 0;
  systick.wraps_seen = 0;
}

std::uint64_t Impl::systick_ticks_now() const {
  if (!systick.counting) return 0;
  const Picos now = sched->now();
  const std::uint64_t hz = systick_hz();
  const Picos since = now + kTickTolerance > systick.origin ? now + kTickTolerance - systick.origin : 0;
  const std::uint64_t abs = picos_to_cycles(since, hz);
  return abs > systick.base_tick ? abs - systick.base_tick : 0;
}

Picos Impl::systick_tick_time(std::uint64_t ticks) const {
  const std::uint64_t hz = systick_hz();
  const unsigned __int128 num = static_cast<unsigned __int128>(systick.base_tick + ticks) * kPicosPerSec;
  const Picos after = static_cast<Picos>((num + hz - 1) / hz);
  const Picos t = systick.origin + after;
  return t > systick.origin + kTickTolerance ? t - kTickTolerance : systick.origin;
}

std::uint32_t Impl::systick_value(std::uint64_t n) const {
  const std::uint32_t b = systick.base_val;
  if (n <= b) return b - static_cast<std::uint32_t>(n);
  const std::uint64_t m = n - b;  // ticks since the counter was 0
  const std::uint64_t period = std::uint64_t{systick.load} + 1;
  return systick.load - static_cast<std::uint32_t>((m - 1) % period);
}

std::uint64_t Impl::systick_wraps(std::uint64_t n) const {
  const std::uint64_t b = systick.base_val, period = std::uint64_t{systick.load} + 1;
  if (b > 0) {
    if (n < b) return 0;
    return 1 + (systick.load ? (n - b) / period : 0);
  }
  return systick.load ? n / period : 0;  // from 0 the first tick reloads
}

void Impl::systick_catch_up() {
  if (!systick.counting) return;
  const std::uint64_t w = systick_wraps(systick_ticks_now());
  if (w > systick.wraps_seen) {
    systick.wraps_seen = w;
    systick.countflag = true;
    if (systick.ctrl & kTickInt) set_pending(kSysTick);
  }
}

void Impl::systick_rebase(bool keep_phase) {
  // Call after systick_catch_up(): no wrap up to now is left unreported.
  if (systick.counting) {
    const std::uint64_t n = systick_ticks_now();
    systick.base_val = systick_value(n);
    if (keep_phase) {
      systick.base_tick += n;
    } else {
      systick.origin = sched->now();
      systick.base_tick = 0;
    }
  } else {
    systick.origin = sched->now();
    systick.base_tick = 0;
  }
  systick.wraps_seen = 0;
}

void Impl::systick_update_counting() {
  const bool on = (systick.ctrl & kEnable) && systick.clock_running && systick_hz() > 0;
  if (on == systick.counting) return;
  if (!on) systick.base_val = systick_value(systick_ticks_now());  // freeze where it stands
  systick.origin = sched->now();
  systick.base_tick = 0;
  systick.wraps_seen = 0;
  systick.counting = on;
}

void Impl::systick_schedule() {
  if (systick.event) sched->cancel(systick.event);
  systick.event = 0;
  if (!systick.counting) return;
  const std::uint64_t k = systick.wraps_seen + 1;
  const std::uint64_t b = systick.base_val, period = std::uint64_t{systick.load} + 1;
  std::uint64_t tick;
  if (b > 0) {
    if (k > 1 && systick.load == 0) return;
    tick = b + (k - 1) * period;
  } else {
    if (systick.load == 0) return;  // LOAD 0: the counter stays at 0 and never fires
    tick = k * period;
  }
  systick.event = sched->at(systick_tick_time(tick), [this] {
    systick.event = 0;
    systick_catch_up();
    systick_schedule();
  });
}

}  // namespace vb
