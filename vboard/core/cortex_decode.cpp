// Pre-decoding: the entries of a region's halfwords (see Insn in cortex_impl.hpp),
// decoded a run at a time, and dropped again when the memory under them changes.
//
// A run is decoded forward from the entry the core reached, up to an ender, an
// entry decoded before (the run then goes on into that one's run), a breakpoint
// or the halt address (a trap entry, which stops the core before it), the end of
// the region, or kRunSpan bytes. Its entries are then filled backward: the cycle
// and instruction sums of the rest of the run, and which flags each instruction
// must compute, from the flags live after it.
//
// Every write to plain memory reaches code_written: the core's own stores to its
// RAM while decoded runs lie there, stores through the bus (the core's slow path),
// and writes the bus sees from elsewhere (the loader, a debugger's memory writes,
// tests), collected when run() starts. A run is dropped whole when any byte of it
// changes, along with every run that goes on into it, so a decoded entry never
// falls through into one that is not.
#include <algorithm>
#include <bit>

#include "cortex_impl.hpp"

namespace vb {

using Impl = Cortex::Impl;
using namespace m0;

namespace {

// The longest run, in bytes from its first instruction to the end of its last:
// bounds both the walk back when memory changes and a run's cycles.
constexpr std::uint32_t kRunSpan = 256;
// Regions larger than this are not decoded: their instructions are fetched through
// the bus one at a time (the LPC11U14's largest is its 32 KB flash).
constexpr std::uint32_t kDecodedRegionMax = 1u << 20;

constexpr std::uint8_t kN = 8, kZ = 4, kC = 2, kV = 1, kNZ = kN | kZ, kNZC = kNZ | kC, kAll = 15;

// One instruction as the decoder sees it.
struct Decoded {
  std::uint8_t kind = kHandler;  // the flag-computing kind where there are two
  bool flag_kinds = false;       // kind + 1 is the same without flags
  std::uint8_t a = 0, b = 0, c = 0;
  std::uint32_t imm = 0;
  std::uint8_t base = 0;  // fixed cycles
  std::uint8_t len = 1;   // halfwords
  std::uint8_t reads = 0;  // flags read
  std::uint8_t sets = 0;   // flags it may write
  std::uint8_t kills = 0;  // flags it always writes
  bool exits = false;      // may leave its run before it completes (the per-opcode path)
};

Decoded alu(std::uint8_t kind, std::uint8_t flags, std::uint8_t a, std::uint8_t b, std::uint8_t c = 0,
            std::uint32_t imm = 0) {
  Decoded d;
  d.kind = kind;
  d.flag_kinds = true;
  d.a = a;
  d.b = b;
  d.c = c;
  d.imm = imm;
  d.base = 1;
  d.sets = d.kills = flags;
  return d;
}

Decoded plain(std::uint8_t kind, std::uint8_t base, std::uint8_t a, std::uint8_t b = 0, std::uint8_t c = 0,
              std::uint32_t imm = 0, bool exits = false) {
  Decoded d;
  d.kind = kind;
  d.a = a;
  d.b = b;
  d.c = c;
  d.imm = imm;
  d.base = base;
  d.exits = exits;
  return d;
}

Decoded memory(std::uint8_t kind, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint32_t imm,
               std::uint8_t base = 2) {
  return plain(kind, base, a, b, c, imm, true);
}

// `hw2` is the next halfword when `wide_known`; `pair` when a B<c> may take the B
// after it along (nothing stops the core at that B). Anything not listed is an
// ender run by its per-opcode handler.
Decoded decode_one(std::uint32_t pc, std::uint32_t op, bool wide_known, std::uint32_t hw2, bool pair) {
  const auto lo3 = static_cast<std::uint8_t>(op & 7), mid3 = static_cast<std::uint8_t>((op >> 3) & 7),
             hi3 = static_cast<std::uint8_t>((op >> 6) & 7), r8 = static_cast<std::uint8_t>((op >> 8) & 7);
  const std::uint32_t imm5 = (op >> 6) & 31, imm8 = op & 0xFF;
  Decoded ender;
  switch (op >> 11) {
    case 0: return imm5 ? alu(k_lsl_i, kNZC, lo3, mid3, 0, imm5) : alu(k_movs_r, kNZ, lo3, mid3);
    case 1: return alu(k_lsr_i, kNZC, lo3, mid3, 0, imm5 ? imm5 : 32);
    case 2: return alu(k_asr_i, kNZC, lo3, mid3, 0, imm5 ? imm5 : 32);
    case 3: {
      static constexpr std::uint8_t kinds[4] = {k_add_r, k_sub_r, k_add_i, k_sub_i};
      return alu(kinds[(op >> 9) & 3], kAll, lo3, mid3, hi3, hi3);
    }
    case 4: return alu(k_movs_i, kNZ, r8, 0, 0, imm8);
    case 5: return alu(k_cmp_i, kAll, 0, r8, 0, imm8);
    case 6: return alu(k_add_i, kAll, r8, r8, 0, imm8);
    case 7: return alu(k_sub_i, kAll, r8, r8, 0, imm8);
    case 8:
      if (!(op & 0x400)) {
        switch ((op >> 6) & 15) {
          case 0: return alu(k_and_r, kNZ, lo3, mid3);
          case 1: return alu(k_eor_r, kNZ, lo3, mid3);
          case 2: {  // the shifts by register leave C alone for a zero amount
            Decoded d = alu(k_lsl_r, kNZC, lo3, mid3);
            d.kills = kNZ;
            return d;
          }
          case 3: {
            Decoded d = alu(k_lsr_r, kNZC, lo3, mid3);
            d.kills = kNZ;
            return d;
          }
          case 4: {
            Decoded d = alu(k_asr_r, kNZC, lo3, mid3);
            d.kills = kNZ;
            return d;
          }
          case 5: {
            Decoded d = alu(k_adc_r, kAll, lo3, mid3);
            d.reads = kC;
            return d;
          }
          case 6: {
            Decoded d = alu(k_sbc_r, kAll, lo3, mid3);
            d.reads = kC;
            return d;
          }
          case 7: {
            Decoded d = alu(k_ror_r, kNZC, lo3, mid3);
            d.kills = kNZ;
            return d;
          }
          case 8: return alu(k_tst_r, kNZ, lo3, mid3);
          case 9: return alu(k_rsb_r, kAll, lo3, mid3);
          case 10: return alu(k_cmp_r, kAll, 0, lo3, mid3);
          case 11: return alu(k_cmn_r, kAll, 0, lo3, mid3);
          case 12: return alu(k_orr_r, kNZ, lo3, mid3);
          case 13: return alu(k_mul_r, kNZ, lo3, mid3);
          case 14: return alu(k_bic_r, kNZ, lo3, mid3);
          default: return alu(k_mvn_r, kNZ, lo3, mid3);
        }
      } else {
        const auto d = static_cast<std::uint8_t>(((op >> 4) & 8) | lo3), m = static_cast<std::uint8_t>((op >> 3) & 15);
        switch ((op >> 8) & 3) {
          case 0:  // ADD: SP and PC as the destination are the handler's
            if (d != 13 && d != 15 && m != 15) return plain(k_add_h, 1, d, m);
            return ender;
          case 1:
            if (d != 15 && m != 15) return alu(k_cmp_r, kAll, 0, d, m);
            return ender;
          case 2:
            if (d == 13 || d == 15) return ender;
            if (m == 15) return plain(k_mov_c, 1, d, 0, 0, pc + 4);
            return plain(k_mov_h, 1, d, m);
          default: return ender;  // BX, BLX
        }
      }
    case 9: return memory(k_ldr_l, r8, 0, 0, ((pc + 4) & ~3u) + (imm8 << 2));
    case 10:
    case 11: {
      static constexpr std::uint8_t kinds[8] = {k_str_r, k_strh_r, k_strb_r, k_ldrsb_r,
                                                k_ldr_r, k_ldrh_r, k_ldrb_r, k_ldrsh_r};
      return memory(kinds[(op >> 9) & 7], lo3, mid3, hi3, 0);
    }
    case 12: return memory(k_str_i, lo3, mid3, 0, imm5 * 4);
    case 13: return memory(k_ldr_i, lo3, mid3, 0, imm5 * 4);
    case 14: return memory(k_strb_i, lo3, mid3, 0, imm5);
    case 15: return memory(k_ldrb_i, lo3, mid3, 0, imm5);
    case 16: return memory(k_strh_i, lo3, mid3, 0, imm5 * 2);
    case 17: return memory(k_ldrh_i, lo3, mid3, 0, imm5 * 2);
    case 18: return memory(k_str_i, r8, 13, 0, imm8 * 4);
    case 19: return memory(k_ldr_i, r8, 13, 0, imm8 * 4);
    case 20: return plain(k_mov_c, 1, r8, 0, 0, ((pc + 4) & ~3u) + (imm8 << 2));  // ADR
    case 21: return plain(k_add_sp_i, 1, r8, 0, 0, imm8 << 2);
    case 22:
    case 23:
      switch ((op >> 8) & 15) {
        case 0x0:
          if (op & 0x80) return plain(k_sp_sub, 1, 0, 0, 0, (op & 0x7F) << 2, true);
          return plain(k_sp_add, 1, 0, 0, 0, (op & 0x7F) << 2);
        case 0x2: {
          static constexpr std::uint8_t kinds[4] = {k_sxth, k_sxtb, k_uxth, k_uxtb};
          return plain(kinds[(op >> 6) & 3], 1, lo3, mid3);
        }
        case 0x4:
        case 0x5: {
          if (!(op & 0x1FF)) return ender;
          const std::uint32_t list = (op & 0xFF) | ((op & 0x100) << 6);  // bit 14 = LR
          const auto n = static_cast<std::uint8_t>(std::popcount(list));
          return memory(k_push, 0, 0, n, list, static_cast<std::uint8_t>(1 + n));
        }
        case 0xC:
          if (!(op & 0xFF)) return ender;
          {
            const auto n = static_cast<std::uint8_t>(std::popcount(op & 0xFF));
            return memory(k_pop, 0, 0, n, op & 0xFF, static_cast<std::uint8_t>(1 + n));
          }
        case 0xF:
          if (op == 0xBF00) return plain(k_nop, 1, 0);
          return ender;
        default: return ender;  // POP with PC among them
      }
    case 24:
    case 25: {
      if (!imm8) return ender;
      const auto n = static_cast<std::uint8_t>(std::popcount(imm8));
      return memory((op >> 11) == 24 ? k_stm : k_ldm, 0, r8, n, imm8, static_cast<std::uint8_t>(1 + n));
    }
    case 30:
      if (wide_known && (hw2 & 0xD000) == 0xD000) {  // BL
        const std::uint32_t sign = (op >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
        const std::uint32_t i1 = (j1 ^ sign) ^ 1, i2 = (j2 ^ sign) ^ 1;
        const std::uint32_t imm = (sign << 24) | (i1 << 23) | (i2 << 22) | ((op & 0x3FF) << 12) | ((hw2 & 0x7FF) << 1);
        const std::int32_t off = static_cast<std::int32_t>(imm << 7) >> 7;
        Decoded d;
        d.kind = kBl;
        d.len = 2;
        d.imm = pc + 4 + static_cast<std::uint32_t>(off);
        return d;
      }
      ender.len = 2;
      return ender;
    case 29:
    case 31:
      ender.len = 2;
      return ender;
    case 26:
    case 27: {
      const std::uint32_t cond = (op >> 8) & 15;
      if (cond >= 14) return ender;  // UDF, SVC
      const std::int32_t off = static_cast<std::int8_t>(imm8) * 2;
      Decoded d;
      d.imm = pc + 4 + static_cast<std::uint32_t>(off);
      if (off <= -4) {  // at or before the branch: a loop
        d.kind = static_cast<std::uint8_t>(k_bb0 + cond);
        return d;
      }
      static constexpr std::uint8_t reads[14] = {kZ, kZ, kC, kC, kN, kN, kV, kV, kC | kZ, kC | kZ,
                                                 kN | kV, kN | kV, kNZ | kV, kNZ | kV};
      const std::int32_t over = static_cast<std::int32_t>(hw2 << 21) >> 20;  // the next one's, as a B
      if (pair && imm8 == 0 && (hw2 >> 11) == 28 && over > -4) {
        d.kind = static_cast<std::uint8_t>(k_bs0 + cond);
        d.len = 2;
        d.base = 3;  // taken over the B; not taken, B<c> and B cost 1 + 3
        d.imm = pc + 6 + static_cast<std::uint32_t>(over);
        d.reads = reads[cond];
        d.exits = true;
        return d;
      }
      d.kind = static_cast<std::uint8_t>(k_bf0 + cond);
      d.base = 1;  // not taken; taken costs 2 more
      d.reads = reads[cond];
      d.exits = true;  // taken: whatever the target reads
      return d;
    }
    case 28: {
      const std::int32_t off = static_cast<std::int32_t>(op << 21) >> 20;
      Decoded d;
      d.kind = kB;
      d.imm = pc + 4 + static_cast<std::uint32_t>(off);
      d.a = off <= -4;  // backward: the polling-loop detector looks at it
      return d;
    }
    default: return ender;
  }
}

bool ender(std::uint8_t kind) { return kind <= k_bb13 && kind >= kHandler; }

// Whether the five halfwords at `p` are a division step (see kDivStep) with t, n
// and d three different low registers and k in 1..31.
bool division_step(const std::uint8_t* p) {
  const std::uint32_t lsrs = ld16(p), cmp = ld16(p + 2), bcc = ld16(p + 4), lsls = ld16(p + 6), subs = ld16(p + 8);
  const std::uint32_t t = lsrs & 7, n = (lsrs >> 3) & 7, k = (lsrs >> 6) & 31, d = (cmp >> 3) & 7;
  return (lsrs >> 11) == 1 && k != 0 && t != n && t != d && n != d && cmp == (0x4280u | d << 3 | t) &&
         bcc == 0xD301u && lsls == (k << 6 | d << 3 | t) && subs == (0x1A00u | t << 6 | n << 3 | n);
}

}  // namespace

bool Impl::enter_region(std::uint32_t addr) {
  const Bus::Window w = bus->fetch_window(addr);
  CodeTable* t = nullptr;
  if (w.bytes && w.size <= kDecodedRegionMax && w.size >= 2) {
    for (const auto& candidate : tables)
      if (candidate->base == w.base) t = candidate.get();
    if (!t) {
      auto made = std::make_unique<CodeTable>();
      made->base = w.base;
      made->size = w.size & ~1u;
      made->bytes = w.bytes;
      made->insns.resize(made->size / 2);
      for (std::uint32_t i = 0; i < made->size / 2; ++i) {
        Insn& x = made->insns[i];
        x.label = g_labels.undecoded;
        x.pc = w.base + 2 * i;
        x.rc = 0;
        x.rn = 0;
        x.span = 2;
        x.kind = kUndecoded;
        x.live = kAll;
      }
      t = made.get();
      tables.push_back(std::move(made));
    }
  }
  table = t;
  if (!t) {
    code = nullptr;
    code_base = code_size = 0;
    insns = nullptr;
    return false;
  }
  code = t->bytes;
  code_base = t->base;
  code_size = t->size;
  insns = t->insns.data();
  return true;
}

void Impl::decode_run(std::uint32_t p) {
  CodeTable& t = *table;
  Insn* const all = t.insns.data();
  const std::uint32_t end = t.base + t.size;
  // Forward: the run's instructions, up to where it ends or joins another.
  std::uint32_t at[kRunSpan / 2];
  Decoded dec[kRunSpan / 2];
  unsigned count = 0;
  const Insn* join = nullptr;
  std::uint32_t q = p;
  while (q < end && q - p < kRunSpan) {
    Insn& x = all[(q - t.base) / 2];
    if (x.kind != kUndecoded) {
      join = &x;
      break;
    }
    if (is_trap(q)) {
      x.kind = kTrap;
      x.label = g_labels.trap;
      x.rc = 0;
      x.rn = 0;
      x.span = 2;
      x.live = kAll;
      x.op = static_cast<std::uint16_t>(ld16(t.bytes + (q - t.base)));
      t.lo = std::min(t.lo, q);
      t.hi = std::max(t.hi, q + 2);
      join = &x;
      break;
    }
    const std::uint32_t op = ld16(t.bytes + (q - t.base));
    const bool wide_known = q + 4 <= end;
    const std::uint32_t hw2 = wide_known ? ld16(t.bytes + (q + 2 - t.base)) : 0;
    Decoded d = decode_one(q, op, wide_known, hw2, wide_known && !is_trap(q + 2));
    if (q + 2 * d.len > end || q + 2 * d.len - p > kRunSpan) {
      if (count) break;  // the next run starts with it
      d = Decoded{};     // alone: a wide instruction at the region's end, fetched by its handler
      d.len = 1;
    }
    at[count] = q;
    dec[count] = d;
    ++count;
    q += 2 * d.len;
    if (ender(d.kind)) break;
  }
  // A run may go on into a decoded one only while the whole stays within kRunSpan.
  if (join && (join->pc + join->span) - p > kRunSpan) join = nullptr;
  // Backward: sums and flags.
  std::uint32_t rc = join ? join->rc : 0;
  std::uint32_t rn = join ? join->rn : 0;
  std::uint8_t live = join ? join->live : kAll;
  const std::uint32_t run_end = join ? join->pc + join->span : q;
  for (unsigned i = count; i-- > 0;) {
    const Decoded& d = dec[i];
    Insn& x = all[(at[i] - t.base) / 2];
    const bool last = i + 1 == count;
    const bool ends = ender(d.kind) || (last && !join);
    std::uint8_t live_after = live;
    if (ends) {
      live_after = kAll;
      rc = 0;
      rn = 0;
    }
    x.pc = at[i];
    x.op = static_cast<std::uint16_t>(ld16(t.bytes + (at[i] - t.base)));
    x.a = d.a;
    x.b = d.b;
    x.c = d.c;
    x.imm = d.imm;
    x.base = d.base;
    x.span = static_cast<std::uint16_t>((ends ? at[i] + 2 * d.len : run_end) - at[i]);
    std::uint8_t kind = d.kind;
    if (d.flag_kinds && !(d.sets & live_after)) ++kind;  // its flags are overwritten unseen
    // A division step whose five instructions all lie in this run, the run going
    // on after its SUBS.
    const bool step_in_run = i + 5 < count || (i + 5 == count && join);
    if (d.kind == k_lsr_i && step_in_run && division_step(t.bytes + (at[i] - t.base))) {
      kind = kDivStep;
      x.c = static_cast<std::uint8_t>((ld16(t.bytes + (at[i] + 2 - t.base)) >> 3) & 7);  // CMP's Rm
    }
    // A CMP and the forward B<c> after it, the run going on after the branch.
    const bool branch_in_run = i + 2 < count || (i + 2 == count && join);
    if ((kind == k_cmp_r || kind == k_cmp_i) && branch_in_run && dec[i + 1].kind >= k_bf0 &&
        dec[i + 1].kind <= k_bf13) {
      const int cond = dec[i + 1].kind - k_bf0;
      kind = static_cast<std::uint8_t>((kind == k_cmp_r ? k_cr0 : k_ci0) + 2 * cond);
    }
    x.kind = kind;
    // Branches with a constant target: whether it lies in this region, where the
    // target's entry is found from the branch's own.
    if (kind == kBl || (kind >= kB && kind <= k_bs13)) x.c = x.imm - t.base < t.size;
    if (ender(kind)) {  // counts its own cycles and itself
      x.label = kind == kHandler ? g_labels.handler[g_index[x.op]] : g_labels.in_run[kind];
      x.rc = 0;
      x.rn = 0;
    } else {
      rc += d.base;
      rn += 1;
      x.rc = rc;
      x.rn = static_cast<std::uint16_t>(rn);
      x.label = ends ? g_labels.ending[kind] : g_labels.in_run[kind];
    }
    live = static_cast<std::uint8_t>(d.reads | (d.exits || ender(d.kind) ? kAll : 0) |
                                     (live_after & ~d.kills));
    x.live = live;
    t.lo = std::min(t.lo, at[i]);
    t.hi = std::max(t.hi, at[i] + x.span);
  }
  if (t.bytes == ram && t.lo < t.hi) {
    const std::uint32_t lo = t.lo - ram_base >= 3 ? t.lo - ram_base - 3 : 0;
    ram_code_lo = lo;
    ram_code_len = t.hi - ram_base - lo;
  }
}

void Impl::code_written(std::uint32_t lo, std::uint32_t hi) {
  for (const auto& tp : tables) {
    CodeTable& t = *tp;
    // Runs starting up to kRunSpan - 2 bytes before lo may reach it.
    const std::uint32_t from = std::max({t.lo, t.base, lo >= kRunSpan ? lo - (kRunSpan - 2) : 0u});
    const std::uint32_t to = std::min({t.hi, t.base + t.size, hi});
    for (std::uint32_t a = from & ~1u; a < to; a += 2) {
      Insn& x = t.insns[(a - t.base) / 2];
      if (x.kind == kUndecoded || x.pc + x.span <= lo) continue;
      x.kind = kUndecoded;
      x.label = g_labels.undecoded;
      x.rc = 0;
      x.rn = 0;
      x.span = 2;
      x.live = kAll;
    }
  }
}

void Impl::take_bus_writes() {
  std::uint32_t lo, hi;
  if (bus->take_written(lo, hi) && !tables.empty()) code_written(lo, hi);
}

}  // namespace vb
