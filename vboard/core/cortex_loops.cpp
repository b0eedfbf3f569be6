// The polling-loop detector. A taken backward branch is watched; at one visit the
// registers, flags, instruction count and the disturbance mark (stores and
// side-effecting reads) are kept, at the next they are compared.
//
//  - Nothing changed: the loop cannot change before the next event (reads without
//    side effects return what they returned, memory holds what it held), so it is
//    skipped in whole periods.
//  - One register changed, by a constant: a counted loop. The straight run of
//    instructions from the branch target to the branch is checked: the counter may
//    only be added to or subtracted from by immediates and compared with immediates;
//    every other instruction must neither read it nor store. Its compares then give
//    the same flags for a number of iterations that follows from the counter's
//    value, and the loop is skipped by as many whole iterations as both that and the
//    slice allow.
//
// A skip lands at or before the slice's limit, never past it, so the rest runs
// instruction by instruction and the slice ends on the same instruction as without
// the skip. Registers, flags, instructions and cycles advance as executing would.
#include <algorithm>
#include <cstring>

#include "cortex_impl.hpp"

namespace vb {

using Impl = Cortex::Impl;

namespace {

// Registers a 16-bit instruction reads and writes, for the loops the detector
// accepts: data processing, loads, ADR, NOP and branches. False for anything else
// (stores, stack and PC writes, exceptions, 32-bit encodings).
struct Access {
  std::uint32_t reads = 0, writes = 0;
};
bool plain_access(std::uint32_t op, Access& a) {
  const std::uint32_t lo3 = op & 7, mid3 = (op >> 3) & 7, hi3 = (op >> 6) & 7, r8 = (op >> 8) & 7;
  auto rd = [&](std::uint32_t r) { a.reads |= 1u << r; };
  auto wr = [&](std::uint32_t r) { a.writes |= 1u << r; };
  switch (op >> 11) {
    case 0: case 1: case 2: rd(mid3); wr(lo3); return true;  // shifts by immediate
    case 3:  // ADD/SUB register or 3-bit immediate
      rd(mid3);
      if (!(op & 0x400)) rd(hi3);
      wr(lo3);
      return true;
    case 4: wr(r8); return true;          // MOVS imm8
    case 5: rd(r8); return true;          // CMP imm8
    case 6: case 7: rd(r8); wr(r8); return true;  // ADDS/SUBS imm8
    case 8:
      if (!(op & 0x400)) {  // data processing on low registers
        const std::uint32_t opc = (op >> 6) & 15;
        rd(mid3);
        if (opc != 9 && opc != 15) rd(lo3);                        // RSBS and MVNS read only Rm
        if (opc != 8 && opc != 10 && opc != 11) wr(lo3);           // TST, CMP, CMN write nothing
        return true;
      } else {
        const std::uint32_t d = ((op >> 4) & 8) | lo3, m = (op >> 3) & 15;
        switch ((op >> 8) & 3) {
          case 0: if (d >= 13) return false; rd(d); rd(m); wr(d); return true;  // ADD
          case 1: rd(d); rd(m); return true;                                     // CMP
          case 2: if (d >= 13) return false; rd(m); wr(d); return true;          // MOV
          default: return false;                                                  // BX, BLX
        }
      }
    case 9: wr(r8); return true;  // LDR literal
    case 10: case 11:             // register offset: loads only
      if (((op >> 9) & 7) < 3) return false;
      rd(mid3); rd(hi3); wr(lo3);
      return true;
    case 13: case 15: case 17: rd(mid3); wr(lo3); return true;  // LDR, LDRB, LDRH immediate
    case 19: rd(13); wr(r8); return true;                       // LDR SP-relative
    case 20: wr(r8); return true;                               // ADR
    case 21: rd(13); wr(r8); return true;                       // ADD Rd, SP, #imm
    case 22: case 23:
      if ((op & 0xFF00) == 0xB200) { rd(mid3); wr(lo3); return true; }  // SXTH, SXTB, UXTH, UXTB
      if ((op & 0xFF00) == 0xBA00 && ((op >> 6) & 3) != 2) { rd(mid3); wr(lo3); return true; }  // REV*
      return op == 0xBF00;  // NOP
    default: return false;
  }
}

// Iterations, from the one about to start, in which `x`, moving by `step` each
// iteration, stays where the flags of x - b (or x + imm, with b = -imm) cannot
// change: away from b (Z, C, N), b + 2^31 (N, V), 0 and 2^31 (the signs V uses).
std::uint64_t same_flags_run(std::uint32_t x, std::int32_t step, std::uint32_t b) {
  const std::uint32_t cuts[] = {0u, 0x80000000u, b, b + 1, b + 0x80000000u};
  // Both counts below grow with the distance, so the nearest cut gives the
  // fewest iterations: one division, not one per cut.
  std::uint64_t dist = ~std::uint64_t{0};
  if (step > 0) {
    // Up to, not reaching, the next cut above x (a cut at x itself begins x's
    // interval; the next one of the same value is a whole turn away).
    for (std::uint32_t c : cuts)
      dist = std::min<std::uint64_t>(dist, c == x ? (std::uint64_t{1} << 32) : static_cast<std::uint32_t>(c - x));
    const std::uint64_t s = static_cast<std::uint64_t>(step);
    return s == 1 ? dist : (dist + s - 1) / s;  // a counter moved by one needs no division
  }
  // Down to, not below, the nearest cut at or below x.
  for (std::uint32_t c : cuts) dist = std::min<std::uint64_t>(dist, static_cast<std::uint32_t>(x - c));
  const std::uint64_t s = static_cast<std::uint64_t>(-static_cast<std::int64_t>(step));
  return (s == 1 ? dist : dist / s) + 1;
}

std::uint32_t flags_of(const Impl::CounterUse& u, std::uint32_t x) {
  const std::uint64_t t = u.sub ? std::uint64_t{x} + (~u.imm) + 1 : std::uint64_t{x} + u.imm;
  const std::uint32_t r = static_cast<std::uint32_t>(t);
  const std::uint32_t b = u.sub ? ~u.imm : u.imm;
  const std::uint32_t v = ((x ^ r) & (b ^ r)) >> 31;
  return (r >> 31) << 3 | (r == 0 ? 4u : 0u) | static_cast<std::uint32_t>(t >> 32 & 1) << 1 | v;
}

}  // namespace

void Impl::ff_arm(std::uint64_t executed) {
  // Word by word (a relaxed atomic load is one plain 32-bit load the compiler may
  // not widen): the interpreter has just stored the registers and flags a word at
  // a time, and a wider load across several of those stores waits for all of them.
  auto word = [](const std::uint32_t& w) { return __atomic_load_n(&w, __ATOMIC_RELAXED); };
#pragma GCC unroll 15
  for (int i = 0; i < 15; ++i) ff.regs[i] = word(r[i]);
  ff.nf = word(nf);
  ff.zf = word(zf);
  ff.cf = word(cf);
  ff.vf = word(vf);
  ff.mark = disturbance();
  ff.cycles = cycles;
  ff.instret = executed;
  ff.jumps = ff_jumps;
  ff.armed = true;
}

void Impl::ff_compare(std::uint64_t executed) {
  ff.armed = false;
  if (limit_eff != limit) return;  // something needs attention: let it be seen first
  std::uint8_t& misses = ff.misses[ff_slot(ff.pc)];
  const bool same_flags =
      (ff.nf >> 31) == (nf >> 31) && (ff.zf == 0) == (zf == 0) && ff.cf == cf && ff.vf == vf;
  if (ff.mark == disturbance() && same_flags) {
    int changed = -1;
    int count = 0;
    for (int i = 0; i < 15; ++i) {
      if (ff.regs[i] != r[i]) {
        changed = i;
        ++count;
      }
    }
    const std::uint64_t period = cycles - ff.cycles, instructions = executed - ff.instret;
    if (count == 0) {
      skip_periods(skippable(period), period, instructions);
      misses = 0;
      return;
    }
    if (count == 1 && ff.jumps == ff_jumps && counted_loop(changed, period)) {
      misses = 0;
      return;
    }
  }
  // The loop changes state: look again some iterations later.
  if (misses < kMissesMax) ++misses;
  ff.skip = ff_backoff(misses);
}

// Whole periods that end at or before the slice's limit.
std::uint64_t Impl::skippable(std::uint64_t period) const {
  if (period == 0 || cycles >= limit) return 0;
  return (limit - cycles) / period;
}

void Impl::skip_periods(std::uint64_t k, std::uint64_t period, std::uint64_t instructions) {
  if (k == 0) return;
  cycles += k * period;
  instret += k * instructions;
  ff_cycles_total += k * period;
  ff_instructions_total += k * instructions;
}

bool Impl::counted_loop(int d, std::uint64_t period) {
  if (d == 13 || code == nullptr) return false;
  // The loop is the straight run from the target (pc: the branch was taken) to the
  // backward branch at ff.pc.
  const std::uint32_t top = pc, branch = ff.pc;
  if (branch < top || (branch - top) / 2 + 1 > kLoopMax) return false;
  if (top - code_base >= code_size || branch + 2 - code_base > code_size) return false;
  const unsigned length = (branch - top) / 2 + 1;
  const std::uint8_t* at = code + (top - code_base);
  if (counted.top != top || counted.branch != branch || counted.counter != d || counted.length != length ||
      std::memcmp(counted.code, at, 2 * length) != 0) {
    shape_counted_loop(top, branch, d);
  }
  if (!counted.countable) return false;
  const std::uint32_t now = r[d];
  const std::uint32_t step = counted.step;
  if (now - ff.regs[d] != step) return false;
  std::uint64_t k = skippable(period);
  for (unsigned i = 0; i < counted.n_uses && k != 0; ++i) {
    const CounterUse& u = counted.uses[i];
    const std::uint32_t x = now + u.offset;
    // The iteration just seen must have met the same flags, or its path says
    // nothing about the next one.
    if (flags_of(u, x) != flags_of(u, x - step)) return false;
    k = std::min(k, same_flags_run(x, static_cast<std::int32_t>(step), u.sub ? u.imm : 0u - u.imm));
  }
  if (k == 0) return true;  // the compare is about to change: execute on
  r[d] = now + static_cast<std::uint32_t>(k) * step;
  skip_periods(k, period, length);
  return true;
}

// Between the two visits no other backward branch, no BX, BLX, BL, POP or MOV to
// PC and no exception happened, so every instruction from the target on ran in
// order up to the branch, unless a forward branch inside the run was taken: such
// loops are refused.
void Impl::shape_counted_loop(std::uint32_t top, std::uint32_t branch, int d) {
  auto& c = counted;
  c.top = top;
  c.branch = branch;
  c.counter = d;
  c.length = (branch - top) / 2 + 1;
  std::memcpy(c.code, code + (top - code_base), 2 * c.length);
  c.countable = false;
  c.n_uses = 0;
  std::uint32_t tainted = 1u << d;
  std::uint32_t offset = 0;
  for (unsigned i = 0; i < c.length; ++i) {
    const std::uint32_t a = top + 2 * i;
    const std::uint32_t op = c.code[i];
    const bool conditional = (op & 0xF000) == 0xD000 && ((op >> 8) & 15) < 14;
    if (conditional || (op & 0xF800) == 0xE000) {
      const std::int32_t off = conditional ? static_cast<std::int8_t>(op & 0xFF) * 2
                                           : static_cast<std::int32_t>(op << 21) >> 20;
      const std::uint32_t target = a + 4 + static_cast<std::uint32_t>(off);
      if (a == branch) {
        if (target != top) return;
        continue;
      }
      if (!conditional) return;                   // B inside the run
      if (target > a && target <= branch) return;  // may skip part of the run
      continue;  // an exit, not taken (or the loop would not be back here)
    }
    if (a == branch) return;
    Access acc;
    if (!plain_access(op, acc)) return;
    if (acc.reads & tainted) {
      // Only the counter's own ADDS/SUBS #imm and CMP #imm may read it.
      const std::uint32_t group = op >> 11;
      const std::uint32_t rdn = (op >> 8) & 7;
      if ((group == 5 || group == 6 || group == 7) && rdn == static_cast<std::uint32_t>(d)) {
        const std::uint32_t imm = op & 0xFF;
        c.uses[c.n_uses++] = CounterUse{group != 6, imm, offset};
        if (group == 6) offset += imm;
        else if (group == 7) offset -= imm;
        continue;
      }
      if (group == 3 && (op & 0x400) && (op & 7) == static_cast<std::uint32_t>(d) &&
          ((op >> 3) & 7) == static_cast<std::uint32_t>(d)) {  // ADDS/SUBS Rd, Rd, #imm3
        const std::uint32_t imm = (op >> 6) & 7;
        const bool sub = op & 0x200;
        c.uses[c.n_uses++] = CounterUse{sub, imm, offset};
        offset = sub ? offset - imm : offset + imm;
        continue;
      }
      return;
    }
    tainted &= ~acc.writes;
    if (!(tainted & (1u << d))) return;  // overwritten: it would not count
  }
  if (offset == 0 || offset == 0x80000000u) return;
  c.step = offset;
  c.countable = true;
}

}  // namespace vb
