// The Cortex-M0 instruction interpreter. Instructions are pre-decoded into runs
// (cortex_decode.cpp); the run loop is direct-threaded: each kind of pre-decoded
// instruction has its handler inlined under its own label, which falls through to
// the next entry of its run or ends the run in the dispatch that looks up the next
// one. Branches, exceptions and the rarer instructions are run by a handler per
// opcode (a 65536-entry table built once from decode()), with the state exactly as
// it stands before the instruction, as is anything a fast path cannot finish. Flags
// are kept apart, plain memory is read and written directly, and the program
// counter, cycle count and limit live in host registers.
//
// Cycle counts are the Cortex-M0's with zero-wait-state memory and the single-cycle
// multiplier: data processing 1, MOV/ADD to PC 3, loads and stores 2, LDM/STM and
// PUSH 1+N, POP 1+N and with PC 4+N (N counts every register in the list, PC and LR
// included), B<c> 1 not taken and 3 taken, B 3, BL 4, BX/BLX 3, MSR/MRS 4,
// DMB/DSB/ISB 4, CPSID/CPSIE 1, NOP/YIELD/SEV 1, WFI/WFE 2. SVC, BKPT and undefined
// encodings cost their exception entry.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cortex_impl.hpp"

namespace vb {

using Impl = Cortex::Impl;
using namespace m0;

namespace {

// Handlers are inlined into the threaded loop; decoding works with their addresses.
#define VB_HANDLER [[gnu::always_inline]] inline void

struct Ctx;
using Handler = void (*)(Ctx&, std::uint32_t);

// The state the interpreter keeps in host registers while it runs; the rest stays in
// Impl (s.m). Whatever leaves the inlined handlers (a slow memory access, an
// exception, a fault) goes through VB_OUT: pc and cycles are stored to Impl first and
// loaded back after, with the limit, which an MMIO side effect may have lowered.
// (A macro rather than a function taking a lambda: nothing may take the address of
// the context, or it could not live in registers.)
#define VB_OUT(ctx, ...) \
  do {                    \
    (ctx).store();        \
    __VA_ARGS__;          \
    (ctx).load();         \
  } while (0)
#define VB_OUT_R(ctx, ...)              \
  __extension__({                       \
    (ctx).store();                      \
    auto vb_result_ = (__VA_ARGS__);    \
    (ctx).load();                       \
    vb_result_;                         \
  })

// Inside a run, cycles and n already count the run's instructions to its end (the
// ender excluded): the count before entry x is cycles - x.rc, n - x.rn. Between
// instructions run by the per-opcode handlers they are exact.
struct Ctx {
  Impl& m;
  std::uint32_t pc;
  std::uint64_t cycles;
  std::uint64_t limit_eff;
  std::uint64_t n;  // instructions executed since instret was last brought up to date
  std::uint64_t stores;  // by the fast paths, not yet added to Impl::stores

  [[gnu::always_inline]] void store() {
    m.pc = pc;
    m.cycles = cycles;
    m.stores += stores;
    stores = 0;
  }
  [[gnu::always_inline]] void load() {
    pc = m.pc;
    cycles = m.cycles;
    limit_eff = m.limit_eff;
  }
  [[gnu::always_inline]] void attention() {
    limit_eff = 0;
    m.limit_eff = 0;
  }
};

// Architectural PC value (instruction address + 4) and address of a 16-bit instruction.
[[gnu::always_inline]] inline std::uint32_t pcval(const Ctx& s) { return s.pc + 2; }
[[gnu::always_inline]] inline std::uint32_t here(const Ctx& s) { return s.pc - 2; }

[[gnu::always_inline]] inline void nz(Ctx& s, std::uint32_t v) {
  s.m.nf = v;
  s.m.zf = v;
}

// AddWithCarry with all four flags.
[[gnu::always_inline]] inline std::uint32_t addc(Ctx& s, std::uint32_t a, std::uint32_t b, std::uint32_t carry) {
  std::uint64_t t = std::uint64_t{a} + b + carry;
  std::uint32_t r = static_cast<std::uint32_t>(t);
  s.m.cf = static_cast<std::uint32_t>(t >> 32);
  s.m.vf = ((a ^ r) & (b ^ r)) >> 31;
  s.m.nf = r;
  s.m.zf = r;
  return r;
}

// ---- memory --------------------------------------------------------------------
// Whether an N-byte access at offset `off` is aligned and ends within `size`, in
// one compare: rotated right, a misaligned offset has one of its top bits set.
template <unsigned N>
[[gnu::always_inline]] inline bool aligned_below(std::uint32_t off, std::uint32_t size) {
  constexpr int k = N == 4 ? 2 : N == 2 ? 1 : 0;
  return std::rotr(off, k) < (size >> k);
}

template <unsigned N>
[[gnu::always_inline]] inline bool rd(Ctx& s, std::uint32_t a, std::uint32_t& v) {
  std::uint32_t off = a - s.m.ram_base;
  if (aligned_below<N>(off, s.m.ram_fast)) [[likely]] {
    v = ld<N>(s.m.ram + off);
    return true;
  }
  if (aligned_below<N>(a, s.m.flash_fast)) {
    v = ld<N>(s.m.flash + a);
    return true;
  }
  return VB_OUT_R(s, s.m.read_slow(a, N, v));
}

template <unsigned N>
[[gnu::always_inline]] inline bool wr(Ctx& s, std::uint32_t a, std::uint32_t v) {
  std::uint32_t off = a - s.m.ram_base;
  if (aligned_below<N>(off, s.m.ram_fast)) [[likely]] {
    st<N>(s.m.ram + off, v);
    ++s.stores;
    // Decoded instructions there are dropped (code in RAM that the firmware rewrites).
    if (off - s.m.ram_code_lo < s.m.ram_code_len) [[unlikely]] VB_OUT(s, s.m.code_written(a, a + N));
    return true;
  }
  return VB_OUT_R(s, s.m.write_slow(a, N, v));
}

// Second halfword of a 32-bit instruction.
[[gnu::always_inline]] inline bool fetch_hw(Ctx& s, std::uint32_t a, std::uint32_t& hw) {
  std::uint32_t off = a - s.m.code_base;
  if (off < s.m.code_size) [[likely]] {
    hw = ld16(s.m.code + off);
    return true;
  }
  const std::int32_t v = VB_OUT_R(s, s.m.fetch_slow(a, false));
  hw = static_cast<std::uint32_t>(v);
  return v >= 0;
}

// The instruction at pc - 2 faulted on the access the bus just refused.
[[gnu::always_inline]] inline void data_fault(Ctx& s) {
  VB_OUT(s, s.m.data_fault(s.pc - 2));
}

// SP was just written with `sp` by the instruction at `from`. Only a new low needs
// a look: the watermark moves and the stack limit is checked (Impl::sp_lowered).
[[gnu::always_inline]] inline void sp_written(Ctx& s, std::uint32_t sp, std::uint32_t from) {
  if (sp < s.m.sp_low) [[unlikely]] VB_OUT(s, s.m.sp_lowered(sp, from));
}

// ---- branches --------------------------------------------------------------------
// A taken branch to `target` <= `from` (the branch's own address).
[[gnu::always_inline]] inline void branch_back(Ctx& s, std::uint32_t from, std::uint32_t target) {
  if (target == from && s.m.ipsr) [[unlikely]] {
    // An exception handler spinning on itself never gets out: report it.
    s.pc = from;
    s.m.stop_flags |= Impl::kStopStuck;
    s.attention();
    return;
  }
  if (!s.m.ff_on) return;
  auto& f = s.m.ff;
  if (from != f.pc) {
    f.pc = from;
    f.armed = false;
    f.skip = Impl::ff_backoff(f.misses[Impl::ff_slot(from)]);
  }
  if (f.armed) {
    VB_OUT(s, s.m.ff_compare(s.m.instret + s.n));
  } else if (f.skip) {
    --f.skip;
  } else {
    VB_OUT(s, s.m.ff_arm(s.m.instret + s.n));
  }
}

// BXWritePC / LoadWritePC: interworking branch, EXC_RETURN in handler mode.
[[gnu::always_inline]] inline void bx_write(Ctx& s, std::uint32_t target, std::uint32_t from) {
  ++s.m.ff_jumps;
  if (s.m.ipsr && (target >> 28) == 0xF) [[unlikely]] {
    VB_OUT(s, s.m.exception_return(target, from));
    return;
  }
  s.pc = target & ~1u;
  if (!(target & 1)) [[unlikely]] {
    s.m.tbit = false;  // the next instruction takes a HardFault (INVSTATE)
    s.attention();
  } else if (s.pc == from && s.m.ipsr) [[unlikely]] {
    s.m.stop_flags |= Impl::kStopStuck;
    s.attention();
  }
}

template <int kCond>
[[gnu::always_inline]] inline bool cond_pass(const Ctx& s) {
  const bool n = s.m.nf >> 31, z = s.m.zf == 0, c = s.m.cf, v = s.m.vf;
  switch (kCond) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    default: return true;
  }
}

// ---- shifts and rotates by register (the bottom byte of Rm) -----------------------
[[gnu::always_inline]] inline std::uint32_t lsl_reg(Ctx& s, std::uint32_t v, std::uint32_t n) {
  if (n == 0) return v;
  if (n < 32) {
    s.m.cf = (v >> (32 - n)) & 1;
    return v << n;
  }
  s.m.cf = n == 32 ? (v & 1) : 0;
  return 0;
}
[[gnu::always_inline]] inline std::uint32_t lsr_reg(Ctx& s, std::uint32_t v, std::uint32_t n) {
  if (n == 0) return v;
  if (n < 32) {
    s.m.cf = (v >> (n - 1)) & 1;
    return v >> n;
  }
  s.m.cf = n == 32 ? (v >> 31) : 0;
  return 0;
}
[[gnu::always_inline]] inline std::uint32_t asr_reg(Ctx& s, std::uint32_t v, std::uint32_t n) {
  if (n == 0) return v;
  if (n < 32) {
    s.m.cf = (v >> (n - 1)) & 1;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> n);
  }
  s.m.cf = v >> 31;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
}
[[gnu::always_inline]] inline std::uint32_t ror_reg(Ctx& s, std::uint32_t v, std::uint32_t n) {
  if (n == 0) return v;
  std::uint32_t r = std::rotr(v, static_cast<int>(n & 31));
  s.m.cf = r >> 31;
  return r;
}

// ---- handlers ----------------------------------------------------------------------
VB_HANDLER h_undefined(Ctx& s, std::uint32_t op) {
  VB_OUT(s, s.m.undefined(here(s), op, false));
}

// 000xx: shifts by immediate
VB_HANDLER h_movs_reg(Ctx& s, std::uint32_t op) {  // LSLS Rd, Rm, #0
  std::uint32_t v = s.m.r[(op >> 3) & 7];
  s.m.r[op & 7] = v;
  nz(s, v);
  s.cycles += 1;
}
VB_HANDLER h_lsl_imm(Ctx& s, std::uint32_t op) {
  std::uint32_t n = (op >> 6) & 31, v = s.m.r[(op >> 3) & 7];
  s.m.cf = (v >> (32 - n)) & 1;
  v <<= n;
  s.m.r[op & 7] = v;
  nz(s, v);
  s.cycles += 1;
}
VB_HANDLER h_lsr_imm(Ctx& s, std::uint32_t op) {
  std::uint32_t n = (op >> 6) & 31, v = s.m.r[(op >> 3) & 7];
  s.m.cf = (v >> (n - 1)) & 1;
  v >>= n;
  s.m.r[op & 7] = v;
  nz(s, v);
  s.cycles += 1;
}
VB_HANDLER h_lsr_32(Ctx& s, std::uint32_t op) {  // LSRS #32 (encoded as 0)
  s.m.cf = s.m.r[(op >> 3) & 7] >> 31;
  s.m.r[op & 7] = 0;
  nz(s, 0);
  s.cycles += 1;
}
VB_HANDLER h_asr_imm(Ctx& s, std::uint32_t op) {
  std::uint32_t n = (op >> 6) & 31, v = s.m.r[(op >> 3) & 7];
  s.m.cf = (v >> (n - 1)) & 1;
  v = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> n);
  s.m.r[op & 7] = v;
  nz(s, v);
  s.cycles += 1;
}
VB_HANDLER h_asr_32(Ctx& s, std::uint32_t op) {  // ASRS #32 (encoded as 0)
  std::uint32_t v = s.m.r[(op >> 3) & 7];
  s.m.cf = v >> 31;
  v = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
  s.m.r[op & 7] = v;
  nz(s, v);
  s.cycles += 1;
}

// 00011: three-register and three-bit-immediate add/subtract
VB_HANDLER h_add_reg(Ctx& s, std::uint32_t op) {
  s.m.r[op & 7] = addc(s, s.m.r[(op >> 3) & 7], s.m.r[(op >> 6) & 7], 0);
  s.cycles += 1;
}
VB_HANDLER h_sub_reg(Ctx& s, std::uint32_t op) {
  s.m.r[op & 7] = addc(s, s.m.r[(op >> 3) & 7], ~s.m.r[(op >> 6) & 7], 1);
  s.cycles += 1;
}
VB_HANDLER h_add_imm3(Ctx& s, std::uint32_t op) {
  s.m.r[op & 7] = addc(s, s.m.r[(op >> 3) & 7], (op >> 6) & 7, 0);
  s.cycles += 1;
}
VB_HANDLER h_sub_imm3(Ctx& s, std::uint32_t op) {
  s.m.r[op & 7] = addc(s, s.m.r[(op >> 3) & 7], ~((op >> 6) & 7), 1);
  s.cycles += 1;
}

// 001xx: eight-bit immediate
VB_HANDLER h_movs_imm(Ctx& s, std::uint32_t op) {
  std::uint32_t v = op & 0xFF;
  s.m.r[(op >> 8) & 7] = v;
  nz(s, v);
  s.cycles += 1;
}
VB_HANDLER h_cmp_imm(Ctx& s, std::uint32_t op) {
  addc(s, s.m.r[(op >> 8) & 7], ~(op & 0xFF), 1);
  s.cycles += 1;
}
VB_HANDLER h_adds_imm(Ctx& s, std::uint32_t op) {
  std::uint32_t d = (op >> 8) & 7;
  s.m.r[d] = addc(s, s.m.r[d], op & 0xFF, 0);
  s.cycles += 1;
}
VB_HANDLER h_subs_imm(Ctx& s, std::uint32_t op) {
  std::uint32_t d = (op >> 8) & 7;
  s.m.r[d] = addc(s, s.m.r[d], ~(op & 0xFF), 1);
  s.cycles += 1;
}

// 010000: data processing on low registers
template <int kOp>
VB_HANDLER h_dp(Ctx& s, std::uint32_t op) {
  const std::uint32_t d = op & 7, m = (op >> 3) & 7;
  const std::uint32_t a = s.m.r[d], b = s.m.r[m];
  s.cycles += 1;
  if constexpr (kOp == 0) nz(s, s.m.r[d] = a & b);                        // ANDS
  else if constexpr (kOp == 1) nz(s, s.m.r[d] = a ^ b);                   // EORS
  else if constexpr (kOp == 2) nz(s, s.m.r[d] = lsl_reg(s, a, b & 0xFF));  // LSLS
  else if constexpr (kOp == 3) nz(s, s.m.r[d] = lsr_reg(s, a, b & 0xFF));  // LSRS
  else if constexpr (kOp == 4) nz(s, s.m.r[d] = asr_reg(s, a, b & 0xFF));  // ASRS
  else if constexpr (kOp == 5) s.m.r[d] = addc(s, a, b, s.m.cf);             // ADCS
  else if constexpr (kOp == 6) s.m.r[d] = addc(s, a, ~b, s.m.cf);            // SBCS
  else if constexpr (kOp == 7) nz(s, s.m.r[d] = ror_reg(s, a, b & 0xFF));  // RORS
  else if constexpr (kOp == 8) nz(s, a & b);                            // TST
  else if constexpr (kOp == 9) s.m.r[d] = addc(s, ~b, 0, 1);               // RSBS Rd, Rn, #0
  else if constexpr (kOp == 10) addc(s, a, ~b, 1);                       // CMP
  else if constexpr (kOp == 11) addc(s, a, b, 0);                        // CMN
  else if constexpr (kOp == 12) nz(s, s.m.r[d] = a | b);                  // ORRS
  else if constexpr (kOp == 13) nz(s, s.m.r[d] = a * b);                  // MULS: C, V unchanged
  else if constexpr (kOp == 14) nz(s, s.m.r[d] = a & ~b);                 // BICS
  else nz(s, s.m.r[d] = ~b);                                              // MVNS
}

// 010001: high registers
[[gnu::always_inline]] inline std::uint32_t hi_get(const Ctx& s, std::uint32_t n) { return n == 15 ? pcval(s) : s.m.r[n]; }
[[gnu::always_inline]] inline void hi_put(Ctx& s, std::uint32_t d, std::uint32_t v) {
  if (d == 15) {
    ++s.m.ff_jumps;
    s.pc = v & ~1u;  // BranchWritePC: no interworking
    s.cycles += 3;
    return;
  }
  if (d == 13) {
    s.m.r[13] = v & ~3u;  // SP bits [1:0] are always zero
    sp_written(s, v & ~3u, here(s));
  } else {
    s.m.r[d] = v;
  }
  s.cycles += 1;
}
VB_HANDLER h_add_hi(Ctx& s, std::uint32_t op) {
  std::uint32_t d = ((op >> 4) & 8) | (op & 7), m = (op >> 3) & 15;
  hi_put(s, d, hi_get(s, d) + hi_get(s, m));
}
VB_HANDLER h_cmp_hi(Ctx& s, std::uint32_t op) {
  std::uint32_t n = ((op >> 4) & 8) | (op & 7), m = (op >> 3) & 15;
  addc(s, hi_get(s, n), ~hi_get(s, m), 1);
  s.cycles += 1;
}
VB_HANDLER h_mov_hi(Ctx& s, std::uint32_t op) {
  std::uint32_t d = ((op >> 4) & 8) | (op & 7), m = (op >> 3) & 15;
  hi_put(s, d, hi_get(s, m));
}
VB_HANDLER h_bx(Ctx& s, std::uint32_t op) {
  s.cycles += 3;
  bx_write(s, hi_get(s, (op >> 3) & 15), here(s));
}
VB_HANDLER h_blx(Ctx& s, std::uint32_t op) {
  std::uint32_t target = s.m.r[(op >> 3) & 15];
  s.m.r[14] = s.pc | 1;
  s.cycles += 3;
  ++s.m.ff_jumps;
  s.pc = target & ~1u;  // BLXWritePC: no exception return
  if (!(target & 1)) {
    s.m.tbit = false;
    s.attention();
  }
}

// 01001: LDR Rt, [PC, #imm8*4]
VB_HANDLER h_ldr_lit(Ctx& s, std::uint32_t op) {
  std::uint32_t a = (pcval(s) & ~3u) + ((op & 0xFF) << 2), v;
  if (a < s.m.flash_fast) [[likely]] {
    v = ld32(s.m.flash + a);
  } else if (!rd<4>(s, a, v)) {
    data_fault(s);
    return;
  }
  s.m.r[(op >> 8) & 7] = v;
  s.cycles += 2;
}

// Loads and stores: kOp is the register-offset group's opcode.
enum LdSt { kStr, kStrh, kStrb, kLdrsb, kLdr, kLdrh, kLdrb, kLdrsh };
template <int kOp>
[[gnu::always_inline]] inline void ldst(Ctx& s, std::uint32_t a, std::uint32_t t) {
  s.cycles += 2;
  bool ok;
  std::uint32_t v;
  if constexpr (kOp == kStr) ok = wr<4>(s, a, s.m.r[t]);
  else if constexpr (kOp == kStrh) ok = wr<2>(s, a, s.m.r[t]);
  else if constexpr (kOp == kStrb) ok = wr<1>(s, a, s.m.r[t]);
  else {
    constexpr unsigned n = (kOp == kLdr) ? 4 : (kOp == kLdrh || kOp == kLdrsh) ? 2 : 1;
    ok = rd<n>(s, a, v);
    if (ok) {
      if constexpr (kOp == kLdrsb) v = static_cast<std::uint32_t>(static_cast<std::int8_t>(v));
      if constexpr (kOp == kLdrsh) v = static_cast<std::uint32_t>(static_cast<std::int16_t>(v));
      s.m.r[t] = v;
    }
  }
  if (!ok) [[unlikely]] {
    if (s.m.watch_abort) s.cycles -= 2;  // undone: it costs nothing yet
    data_fault(s);
  }
}
template <int kOp>
VB_HANDLER h_ldst_reg(Ctx& s, std::uint32_t op) {
  ldst<kOp>(s, s.m.r[(op >> 3) & 7] + s.m.r[(op >> 6) & 7], op & 7);
}
template <int kOp, unsigned kScale>
VB_HANDLER h_ldst_imm(Ctx& s, std::uint32_t op) {
  ldst<kOp>(s, s.m.r[(op >> 3) & 7] + ((op >> 6) & 31) * kScale, op & 7);
}
template <int kOp>
VB_HANDLER h_ldst_sp(Ctx& s, std::uint32_t op) {
  ldst<kOp>(s, s.m.r[13] + ((op & 0xFF) << 2), (op >> 8) & 7);
}

VB_HANDLER h_adr(Ctx& s, std::uint32_t op) {
  s.m.r[(op >> 8) & 7] = (pcval(s) & ~3u) + ((op & 0xFF) << 2);
  s.cycles += 1;
}
VB_HANDLER h_add_rd_sp(Ctx& s, std::uint32_t op) {
  s.m.r[(op >> 8) & 7] = s.m.r[13] + ((op & 0xFF) << 2);
  s.cycles += 1;
}

// 1011: miscellaneous
VB_HANDLER h_add_sp(Ctx& s, std::uint32_t op) {
  s.m.r[13] += (op & 0x7F) << 2;
  s.cycles += 1;
}
VB_HANDLER h_sub_sp(Ctx& s, std::uint32_t op) {
  s.m.r[13] -= (op & 0x7F) << 2;
  sp_written(s, s.m.r[13], here(s));
  s.cycles += 1;
}
template <int kOp>
VB_HANDLER h_extend(Ctx& s, std::uint32_t op) {
  std::uint32_t v = s.m.r[(op >> 3) & 7];
  if constexpr (kOp == 0) v = static_cast<std::uint32_t>(static_cast<std::int16_t>(v));  // SXTH
  else if constexpr (kOp == 1) v = static_cast<std::uint32_t>(static_cast<std::int8_t>(v));  // SXTB
  else if constexpr (kOp == 2) v &= 0xFFFF;  // UXTH
  else v &= 0xFF;                            // UXTB
  s.m.r[op & 7] = v;
  s.cycles += 1;
}
template <int kOp>
VB_HANDLER h_rev(Ctx& s, std::uint32_t op) {
  std::uint32_t v = s.m.r[(op >> 3) & 7];
  if constexpr (kOp == 0) v = __builtin_bswap32(v);                               // REV
  else if constexpr (kOp == 1) v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);  // REV16
  else v = static_cast<std::uint32_t>(static_cast<std::int16_t>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)));  // REVSH
  s.m.r[op & 7] = v;
  s.cycles += 1;
}

// Registers in a list of up to 16: the host's popcount may be a library call.
[[gnu::always_inline]] inline unsigned list_size(std::uint32_t x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

VB_HANDLER h_push(Ctx& s, std::uint32_t op) {
  const std::uint32_t list = (op & 0xFF) | ((op & 0x100) << 6);  // bit 14 = LR
  const unsigned n = list_size(list);
  const std::uint32_t sp = s.m.r[13] - 4 * n;
  const std::uint32_t off = sp - s.m.ram_base;
  if (off < s.m.ram_fast && s.m.ram_fast - off >= 4 * n) [[likely]] {
    std::uint8_t* p = s.m.ram + off;
    for (std::uint32_t l = list; l; l &= l - 1, p += 4) st<4>(p, s.m.r[std::countr_zero(l)]);
    s.stores += n;
    if (s.m.ram_code_hit(off, 4 * n)) [[unlikely]] VB_OUT(s, s.m.code_written(sp, sp + 4 * n));
  } else {
    std::uint32_t a = sp;
    for (std::uint32_t l = list; l; l &= l - 1, a += 4) {
      if (!wr<4>(s, a, s.m.r[std::countr_zero(l)])) {
        data_fault(s);
        return;
      }
    }
  }
  s.m.r[13] = sp;
  sp_written(s, sp, here(s));
  s.cycles += 1 + n;
}

VB_HANDLER h_pop(Ctx& s, std::uint32_t op) {
  const std::uint32_t list = (op & 0xFF) | ((op & 0x100) << 7);  // bit 15 = PC
  const unsigned n = list_size(list);
  const std::uint32_t sp = s.m.r[13];
  const std::uint32_t off = sp - s.m.ram_base;
  std::uint32_t v[9];
  if (off < s.m.ram_fast && s.m.ram_fast - off >= 4 * n) [[likely]] {
    const std::uint8_t* p = s.m.ram + off;
    for (unsigned i = 0; i < n; ++i) v[i] = ld32(p + 4 * i);
  } else {
    for (unsigned i = 0; i < n; ++i) {
      if (!rd<4>(s, sp + 4 * i, v[i])) {
        data_fault(s);
        return;
      }
    }
  }
  unsigned i = 0;
  for (std::uint32_t l = list & 0xFF; l; l &= l - 1) s.m.r[std::countr_zero(l)] = v[i++];
  s.m.r[13] = sp + 4 * n;
  if (list & 0x8000) {
    s.cycles += 4 + n;
    bx_write(s, v[i], here(s));
  } else {
    s.cycles += 1 + n;
  }
}

VB_HANDLER h_stm(Ctx& s, std::uint32_t op) {
  const std::uint32_t rn = (op >> 8) & 7, list = op & 0xFF;
  const unsigned n = list_size(list);
  std::uint32_t a = s.m.r[rn];
  for (std::uint32_t l = list; l; l &= l - 1, a += 4) {
    if (!wr<4>(s, a, s.m.r[std::countr_zero(l)])) {
      data_fault(s);
      return;
    }
  }
  s.m.r[rn] = a;
  s.cycles += 1 + n;
}

VB_HANDLER h_ldm(Ctx& s, std::uint32_t op) {
  const std::uint32_t rn = (op >> 8) & 7, list = op & 0xFF;
  const unsigned n = list_size(list);
  const std::uint32_t base = s.m.r[rn];
  std::uint32_t v[8];
  for (unsigned i = 0; i < n; ++i) {
    if (!rd<4>(s, base + 4 * i, v[i])) {
      data_fault(s);
      return;
    }
  }
  unsigned i = 0;
  for (std::uint32_t l = list; l; l &= l - 1) s.m.r[std::countr_zero(l)] = v[i++];
  if (!(list & (1u << rn))) s.m.r[rn] = base + 4 * n;
  s.cycles += 1 + n;
}

VB_HANDLER h_cpsie(Ctx& s, std::uint32_t) {
  VB_OUT(s, s.m.set_primask(false));
  s.cycles += 1;
}
VB_HANDLER h_cpsid(Ctx& s, std::uint32_t) {
  VB_OUT(s, s.m.set_primask(true));
  s.cycles += 1;
}
VB_HANDLER h_bkpt(Ctx& s, std::uint32_t op) {
  if (s.m.debug_halts) {
    // Halting debug: the core halts on the BKPT itself, which has not executed.
    s.pc = here(s);
    s.m.debug.bkpt_imm = static_cast<std::uint8_t>(op);
    VB_OUT(s, s.m.debug_stop(DebugEvent::Kind::Bkpt, s.m.pc));
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "BKPT #0x%02x with no debugger attached", op & 0xFF);
  VB_OUT(s, s.m.hard_fault(text, here(s)));
}
VB_HANDLER h_nop(Ctx& s, std::uint32_t) { s.cycles += 1; }
VB_HANDLER h_sev(Ctx& s, std::uint32_t) {
  s.m.event_reg = true;
  s.cycles += 1;
}
VB_HANDLER h_wfe(Ctx& s, std::uint32_t) {
  s.cycles += 2;
  VB_OUT(s, s.m.wfe());
}
VB_HANDLER h_wfi(Ctx& s, std::uint32_t) {
  s.cycles += 2;
  VB_OUT(s, s.m.wfi());
}

// 1101: conditional branch, UDF, SVC
template <int kCond>
VB_HANDLER h_bcond(Ctx& s, std::uint32_t op) {
  if (!cond_pass<kCond>(s)) {
    s.cycles += 1;
    return;
  }
  const std::uint32_t from = here(s);
  const std::int32_t off = static_cast<std::int8_t>(op & 0xFF) * 2;
  const std::uint32_t target = pcval(s) + static_cast<std::uint32_t>(off);
  s.pc = target;
  s.cycles += 3;
  if (off <= -4) branch_back(s, from, target);  // the target is at or before the branch
}
VB_HANDLER h_svc(Ctx& s, std::uint32_t) {
  VB_OUT(s, s.m.svc(here(s)));
}

VB_HANDLER h_b(Ctx& s, std::uint32_t op) {
  const std::uint32_t from = here(s);
  const std::int32_t off = static_cast<std::int32_t>(op << 21) >> 20;
  const std::uint32_t target = pcval(s) + static_cast<std::uint32_t>(off);
  s.pc = target;
  s.cycles += 3;
  if (off <= -4) branch_back(s, from, target);
}

// 32-bit encodings. 11110 covers BL and, with a 10x0 second halfword, MSR, MRS and
// the barriers; everything else with a 111 01/10/11 first halfword is undefined.
VB_HANDLER h_wide_undefined(Ctx& s, std::uint32_t hw1) {
  const std::uint32_t from = here(s);
  std::uint32_t hw2 = 0;
  if (!fetch_hw(s, s.pc, hw2)) return;
  VB_OUT(s, s.m.undefined(from, (hw1 << 16) | hw2, true));
}

[[gnu::always_inline]] inline std::uint32_t mrs_value(const Ctx& s, std::uint32_t sysm) {
  switch (sysm) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: {
      std::uint32_t v = 0;
      if (sysm & 1) v |= s.m.ipsr;
      if (!(sysm & 4)) v |= s.m.read_xpsr() & 0xF0000000u;
      return v;  // the EPSR (T bit) always reads as zero
    }
    case 8: return s.m.msp();
    case 9: return s.m.psp();
    case 16: return s.m.primask ? 1 : 0;
    case 20: return s.m.spsel ? 2 : 0;
    default: return 0;
  }
}

[[gnu::always_inline]] inline void msr_write(Ctx& s, std::uint32_t sysm, std::uint32_t v, std::uint32_t from) {
  switch (sysm) {
    case 0: case 1: case 2: case 3:
      s.m.nf = v & 0x80000000u;
      s.m.zf = (v & 0x40000000u) ? 0 : 1;
      s.m.cf = (v >> 29) & 1;
      s.m.vf = (v >> 28) & 1;
      break;
    case 8:
      s.m.set_msp(v);
      sp_written(s, v & ~3u, from);
      break;
    case 9:
      s.m.set_psp(v);
      sp_written(s, v & ~3u, from);
      break;
    case 16: VB_OUT(s, s.m.set_primask(v & 1)); break;
    case 20:
      // CONTROL: SPSEL only (the Cortex-M0 has no unprivileged mode); ignored in handler mode.
      if (s.m.ipsr == 0) {
        s.m.spsel = v & 2;
        s.m.switch_sp(s.m.spsel);
      }
      break;
    default: break;
  }
}

VB_HANDLER h_wide_f0(Ctx& s, std::uint32_t hw1) {
  const std::uint32_t from = here(s);
  std::uint32_t hw2;
  if (!fetch_hw(s, s.pc, hw2)) return;
  s.pc += 2;
  if ((hw2 & 0xD000) == 0xD000) {  // BL
    const std::uint32_t sign = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
    const std::uint32_t i1 = (j1 ^ sign) ^ 1, i2 = (j2 ^ sign) ^ 1;
    const std::uint32_t imm = (sign << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FF) << 12) | ((hw2 & 0x7FF) << 1);
    const std::int32_t off = static_cast<std::int32_t>(imm << 7) >> 7;
    s.m.r[14] = s.pc | 1;
    s.pc += static_cast<std::uint32_t>(off);
    s.cycles += 4;
    ++s.m.ff_jumps;
    return;
  }
  if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800) {  // MSR
    const std::uint32_t n = hw1 & 15;
    if (n != 13 && n != 15) {
      s.cycles += 4;
      msr_write(s, hw2 & 0xFF, s.m.r[n], from);
      return;
    }
  } else if (hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000) {  // MRS
    const std::uint32_t d = (hw2 >> 8) & 15;
    if (d != 13 && d != 15) {
      s.cycles += 4;
      s.m.r[d] = mrs_value(s, hw2 & 0xFF);
      return;
    }
  } else if (hw1 == 0xF3BF && (hw2 & 0xFF00) == 0x8F00) {  // DSB, DMB, ISB
    const std::uint32_t opc = (hw2 >> 4) & 15;
    if (opc >= 4 && opc <= 6) {
      s.cycles += 4;
      return;
    }
  }
  s.pc = from + 4;
  VB_OUT(s, s.m.undefined(from, (hw1 << 16) | hw2, true));
}

// ---- pre-decoded instructions ----------------------------------------------------------
// A handler of a pre-decoded kind returns false, having changed nothing, when its
// fast path cannot do the work: the instruction then runs through its per-opcode
// handler instead. Registers come as indices from the entry; PC is never one of
// them (the decoder leaves such forms to the per-opcode handlers).
#define VB_RUN_HANDLER [[gnu::always_inline]] inline bool
#define VB_R(i) c.m.r[i]

template <bool F>
[[gnu::always_inline]] inline void nzf(Ctx& c, std::uint32_t v) {
  if constexpr (F) nz(c, v);
}
template <bool F>
[[gnu::always_inline]] inline std::uint32_t add_f(Ctx& c, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t r = a + b;
  if constexpr (F) {
    nz(c, r);
    c.m.cf = r < a;
    c.m.vf = ((a ^ r) & (b ^ r)) >> 31;
  }
  return r;
}
template <bool F>
[[gnu::always_inline]] inline std::uint32_t sub_f(Ctx& c, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t r = a - b;
  if constexpr (F) {
    nz(c, r);
    c.m.cf = a >= b;
    c.m.vf = ((a ^ b) & (a ^ r)) >> 31;
  }
  return r;
}
// a + b + C, for ADCS (b) and SBCS (~b).
template <bool F>
[[gnu::always_inline]] inline std::uint32_t adc_f(Ctx& c, std::uint32_t a, std::uint32_t b) {
  const std::uint64_t t = std::uint64_t{a} + b + c.m.cf;
  const std::uint32_t r = static_cast<std::uint32_t>(t);
  if constexpr (F) {
    nz(c, r);
    c.m.cf = static_cast<std::uint32_t>(t >> 32);
    c.m.vf = ((a ^ r) & (b ^ r)) >> 31;
  }
  return r;
}

template <bool F>
VB_RUN_HANDLER f_movs_i(Ctx& c, const Insn& e) {
  VB_R(e.a) = e.imm;
  nzf<F>(c, e.imm);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_movs_r(Ctx& c, const Insn& e) {
  const std::uint32_t v = VB_R(e.b);
  VB_R(e.a) = v;
  nzf<F>(c, v);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_lsl_i(Ctx& c, const Insn& e) {  // 1..31
  const std::uint32_t v = VB_R(e.b), r = v << e.imm;
  VB_R(e.a) = r;
  if constexpr (F) c.m.cf = (v >> (32 - e.imm)) & 1;
  nzf<F>(c, r);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_lsr_i(Ctx& c, const Insn& e) {  // 1..32
  const std::uint32_t v = VB_R(e.b), r = static_cast<std::uint32_t>(std::uint64_t{v} >> e.imm);
  VB_R(e.a) = r;
  if constexpr (F) c.m.cf = (v >> (e.imm - 1)) & 1;
  nzf<F>(c, r);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_asr_i(Ctx& c, const Insn& e) {  // 1..32
  const std::uint32_t v = VB_R(e.b);
  const auto r = static_cast<std::uint32_t>(std::int64_t{static_cast<std::int32_t>(v)} >> e.imm);
  VB_R(e.a) = r;
  if constexpr (F) c.m.cf = (v >> (e.imm - 1)) & 1;
  nzf<F>(c, r);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_add_r(Ctx& c, const Insn& e) {
  VB_R(e.a) = add_f<F>(c, VB_R(e.b), VB_R(e.c));
  return true;
}
template <bool F>
VB_RUN_HANDLER f_sub_r(Ctx& c, const Insn& e) {
  VB_R(e.a) = sub_f<F>(c, VB_R(e.b), VB_R(e.c));
  return true;
}
template <bool F>
VB_RUN_HANDLER f_add_i(Ctx& c, const Insn& e) {
  VB_R(e.a) = add_f<F>(c, VB_R(e.b), e.imm);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_sub_i(Ctx& c, const Insn& e) {
  VB_R(e.a) = sub_f<F>(c, VB_R(e.b), e.imm);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_cmp_i(Ctx& c, const Insn& e) {
  sub_f<F>(c, VB_R(e.b), e.imm);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_cmp_r(Ctx& c, const Insn& e) {
  sub_f<F>(c, VB_R(e.b), VB_R(e.c));
  return true;
}
template <bool F>
VB_RUN_HANDLER f_cmn_r(Ctx& c, const Insn& e) {
  add_f<F>(c, VB_R(e.b), VB_R(e.c));
  return true;
}
#define VB_LOGIC(name, expr)                      \
  template <bool F>                               \
  VB_RUN_HANDLER f_##name(Ctx& c, const Insn& e) { \
    const std::uint32_t a = VB_R(e.a), b = VB_R(e.b); \
    (void)a;                                      \
    const std::uint32_t r = (expr);               \
    VB_R(e.a) = r;                                \
    nzf<F>(c, r);                                 \
    return true;                                  \
  }
VB_LOGIC(and_r, a & b)
VB_LOGIC(eor_r, a ^ b)
VB_LOGIC(orr_r, a | b)
VB_LOGIC(bic_r, a & ~b)
VB_LOGIC(mul_r, a * b)  // MULS: C and V unchanged
VB_LOGIC(mvn_r, ~b)
#undef VB_LOGIC
template <bool F>
VB_RUN_HANDLER f_tst_r(Ctx& c, const Insn& e) {
  nzf<F>(c, VB_R(e.a) & VB_R(e.b));
  return true;
}
template <bool F>
VB_RUN_HANDLER f_adc_r(Ctx& c, const Insn& e) {
  VB_R(e.a) = adc_f<F>(c, VB_R(e.a), VB_R(e.b));
  return true;
}
template <bool F>
VB_RUN_HANDLER f_sbc_r(Ctx& c, const Insn& e) {
  VB_R(e.a) = adc_f<F>(c, VB_R(e.a), ~VB_R(e.b));
  return true;
}
template <bool F>
VB_RUN_HANDLER f_rsb_r(Ctx& c, const Insn& e) {
  VB_R(e.a) = sub_f<F>(c, 0, VB_R(e.b));
  return true;
}
// Shifts by the bottom byte of a register: C is left alone for an amount of 0.
template <bool F>
VB_RUN_HANDLER f_lsl_r(Ctx& c, const Insn& e) {
  const std::uint32_t v = VB_R(e.a), n = VB_R(e.b) & 0xFF;
  std::uint32_t r = v;
  if (n) {
    r = n < 32 ? v << n : 0;
    if constexpr (F) c.m.cf = n < 32 ? (v >> (32 - n)) & 1 : n == 32 ? (v & 1) : 0;
  }
  VB_R(e.a) = r;
  nzf<F>(c, r);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_lsr_r(Ctx& c, const Insn& e) {
  const std::uint32_t v = VB_R(e.a), n = VB_R(e.b) & 0xFF;
  std::uint32_t r = v;
  if (n) {
    r = n < 32 ? v >> n : 0;
    if constexpr (F) c.m.cf = n < 32 ? (v >> (n - 1)) & 1 : n == 32 ? (v >> 31) : 0;
  }
  VB_R(e.a) = r;
  nzf<F>(c, r);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_asr_r(Ctx& c, const Insn& e) {
  const std::uint32_t v = VB_R(e.a), n = VB_R(e.b) & 0xFF;
  std::uint32_t r = v;
  if (n) {
    r = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> (n < 32 ? n : 31));
    if constexpr (F) c.m.cf = n < 32 ? (v >> (n - 1)) & 1 : v >> 31;
  }
  VB_R(e.a) = r;
  nzf<F>(c, r);
  return true;
}
template <bool F>
VB_RUN_HANDLER f_ror_r(Ctx& c, const Insn& e) {
  const std::uint32_t v = VB_R(e.a), n = VB_R(e.b) & 0xFF;
  std::uint32_t r = v;
  if (n) {
    r = std::rotr(v, static_cast<int>(n & 31));
    if constexpr (F) c.m.cf = r >> 31;
  }
  VB_R(e.a) = r;
  nzf<F>(c, r);
  return true;
}

VB_RUN_HANDLER r_mov_c(Ctx& c, const Insn& e) {
  VB_R(e.a) = e.imm;
  return true;
}
VB_RUN_HANDLER r_mov_h(Ctx& c, const Insn& e) {
  VB_R(e.a) = VB_R(e.b);
  return true;
}
VB_RUN_HANDLER r_add_h(Ctx& c, const Insn& e) {
  VB_R(e.a) += VB_R(e.b);
  return true;
}
VB_RUN_HANDLER r_add_sp_i(Ctx& c, const Insn& e) {
  VB_R(e.a) = VB_R(13) + e.imm;
  return true;
}
VB_RUN_HANDLER r_sp_add(Ctx& c, const Insn& e) {
  VB_R(13) += e.imm;
  return true;
}
VB_RUN_HANDLER r_sp_sub(Ctx& c, const Insn& e) {
  const std::uint32_t sp = VB_R(13) - e.imm;
  if (sp < c.m.sp_low) [[unlikely]] return false;  // a new low: the stack watch looks
  VB_R(13) = sp;
  return true;
}
VB_RUN_HANDLER r_uxtb(Ctx& c, const Insn& e) {
  VB_R(e.a) = VB_R(e.b) & 0xFF;
  return true;
}
VB_RUN_HANDLER r_uxth(Ctx& c, const Insn& e) {
  VB_R(e.a) = VB_R(e.b) & 0xFFFF;
  return true;
}
VB_RUN_HANDLER r_sxtb(Ctx& c, const Insn& e) {
  VB_R(e.a) = static_cast<std::uint32_t>(static_cast<std::int8_t>(VB_R(e.b)));
  return true;
}
VB_RUN_HANDLER r_sxth(Ctx& c, const Insn& e) {
  VB_R(e.a) = static_cast<std::uint32_t>(static_cast<std::int16_t>(VB_R(e.b)));
  return true;
}
VB_RUN_HANDLER r_nop(Ctx&, const Insn&) { return true; }

// Plain memory only: the core's RAM and the region at 0, as the per-opcode
// handlers' fast paths reach them; a store stays out of RAM that holds decoded
// instructions.
template <unsigned N>
[[gnu::always_inline]] inline bool fast_ld(Ctx& c, std::uint32_t a, std::uint32_t& v) {
  const std::uint32_t off = a - c.m.ram_base;
  if (aligned_below<N>(off, c.m.ram_fast)) [[likely]] {
    v = ld<N>(c.m.ram + off);
    return true;
  }
  if (aligned_below<N>(a, c.m.flash_fast)) {
    v = ld<N>(c.m.flash + a);
    return true;
  }
  return false;
}
template <unsigned N>
[[gnu::always_inline]] inline bool fast_st(Ctx& c, std::uint32_t a, std::uint32_t v) {
  const std::uint32_t off = a - c.m.ram_base;
  if (aligned_below<N>(off, c.m.ram_fast) && off - c.m.ram_code_lo >= c.m.ram_code_len) [[likely]] {
    st<N>(c.m.ram + off, v);
    ++c.stores;
    return true;
  }
  return false;
}
#define VB_LOAD(name, n, address, convert)     \
  VB_RUN_HANDLER r_##name(Ctx& c, const Insn& e) { \
    std::uint32_t v;                           \
    if (!fast_ld<n>(c, (address), v)) return false; \
    VB_R(e.a) = (convert);                     \
    return true;                               \
  }
#define VB_STORE(name, n, address) \
  VB_RUN_HANDLER r_##name(Ctx& c, const Insn& e) { return fast_st<n>(c, (address), VB_R(e.a)); }
VB_LOAD(ldr_i, 4, VB_R(e.b) + e.imm, v)
VB_LOAD(ldrh_i, 2, VB_R(e.b) + e.imm, v)
VB_LOAD(ldrb_i, 1, VB_R(e.b) + e.imm, v)
VB_LOAD(ldr_r, 4, VB_R(e.b) + VB_R(e.c), v)
VB_LOAD(ldrh_r, 2, VB_R(e.b) + VB_R(e.c), v)
VB_LOAD(ldrb_r, 1, VB_R(e.b) + VB_R(e.c), v)
VB_LOAD(ldrsb_r, 1, VB_R(e.b) + VB_R(e.c), static_cast<std::uint32_t>(static_cast<std::int8_t>(v)))
VB_LOAD(ldrsh_r, 2, VB_R(e.b) + VB_R(e.c), static_cast<std::uint32_t>(static_cast<std::int16_t>(v)))
VB_LOAD(ldr_l, 4, e.imm, v)
VB_STORE(str_i, 4, VB_R(e.b) + e.imm)
VB_STORE(strh_i, 2, VB_R(e.b) + e.imm)
VB_STORE(strb_i, 1, VB_R(e.b) + e.imm)
VB_STORE(str_r, 4, VB_R(e.b) + VB_R(e.c))
VB_STORE(strh_r, 2, VB_R(e.b) + VB_R(e.c))
VB_STORE(strb_r, 1, VB_R(e.b) + VB_R(e.c))
#undef VB_LOAD
#undef VB_STORE

// The lists: e.imm the registers (PUSH: bit 14 for LR), e.c their count.
VB_RUN_HANDLER r_push(Ctx& c, const Insn& e) {
  const std::uint32_t n = e.c, sp = VB_R(13) - 4 * n, off = sp - c.m.ram_base;
  if (off >= c.m.ram_fast || c.m.ram_fast - off < 4 * n || sp < c.m.sp_low || c.m.ram_code_hit(off, 4 * n))
    [[unlikely]] return false;
  std::uint8_t* p = c.m.ram + off;
  for (std::uint32_t l = e.imm; l; l &= l - 1, p += 4) st<4>(p, VB_R(std::countr_zero(l)));
  c.stores += n;
  VB_R(13) = sp;
  return true;
}
VB_RUN_HANDLER r_pop(Ctx& c, const Insn& e) {
  const std::uint32_t n = e.c, sp = VB_R(13), off = sp - c.m.ram_base;
  if (off >= c.m.ram_fast || c.m.ram_fast - off < 4 * n) [[unlikely]] return false;
  const std::uint8_t* p = c.m.ram + off;
  for (std::uint32_t l = e.imm; l; l &= l - 1, p += 4) VB_R(std::countr_zero(l)) = ld32(p);
  VB_R(13) = sp + 4 * n;
  return true;
}
VB_RUN_HANDLER r_ldm(Ctx& c, const Insn& e) {
  const std::uint32_t n = e.c, base = VB_R(e.b), off = base - c.m.ram_base;
  if ((base & 3) || off >= c.m.ram_fast || c.m.ram_fast - off < 4 * n) [[unlikely]] return false;
  const std::uint8_t* p = c.m.ram + off;
  for (std::uint32_t l = e.imm; l; l &= l - 1, p += 4) VB_R(std::countr_zero(l)) = ld32(p);
  if (!(e.imm & (1u << e.b))) VB_R(e.b) = base + 4 * n;
  return true;
}
VB_RUN_HANDLER r_stm(Ctx& c, const Insn& e) {
  const std::uint32_t n = e.c, base = VB_R(e.b), off = base - c.m.ram_base;
  if ((base & 3) || off >= c.m.ram_fast || c.m.ram_fast - off < 4 * n || c.m.ram_code_hit(off, 4 * n))
    [[unlikely]] return false;
  std::uint8_t* p = c.m.ram + off;
  for (std::uint32_t l = e.imm; l; l &= l - 1, p += 4) st<4>(p, VB_R(std::countr_zero(l)));
  c.stores += n;
  VB_R(e.b) = base + 4 * n;
  return true;
}
#undef VB_R

// ---- decoding ------------------------------------------------------------------------
Handler decode_misc(std::uint32_t op) {
  switch ((op >> 8) & 15) {
    case 0x0: return (op & 0x80) ? h_sub_sp : h_add_sp;
    case 0x2: {
      static constexpr Handler ext[4] = {h_extend<0>, h_extend<1>, h_extend<2>, h_extend<3>};
      return ext[(op >> 6) & 3];
    }
    case 0x4: case 0x5: return (op & 0x1FF) ? h_push : h_undefined;
    case 0x6:
      if (op == 0xB662) return h_cpsie;
      if (op == 0xB672) return h_cpsid;
      return h_undefined;
    case 0xA:
      switch ((op >> 6) & 3) {
        case 0: return h_rev<0>;
        case 1: return h_rev<1>;
        case 3: return h_rev<2>;
        default: return h_undefined;
      }
    case 0xC: case 0xD: return (op & 0x1FF) ? h_pop : h_undefined;
    case 0xE: return h_bkpt;
    case 0xF:
      if (op & 0xF) return h_undefined;  // IT: not in ARMv6-M
      switch ((op >> 4) & 15) {
        case 2: return h_wfe;
        case 3: return h_wfi;
        case 4: return h_sev;
        default: return h_nop;  // NOP, YIELD and the unallocated hints
      }
    default: return h_undefined;  // CBZ/CBNZ and the rest: not in ARMv6-M
  }
}

Handler decode(std::uint32_t op) {
  static constexpr Handler dp[16] = {h_dp<0>, h_dp<1>, h_dp<2>,  h_dp<3>,  h_dp<4>,  h_dp<5>,  h_dp<6>,  h_dp<7>,
                                     h_dp<8>, h_dp<9>, h_dp<10>, h_dp<11>, h_dp<12>, h_dp<13>, h_dp<14>, h_dp<15>};
  static constexpr Handler ldst_reg[8] = {h_ldst_reg<kStr>,   h_ldst_reg<kStrh>, h_ldst_reg<kStrb>,
                                          h_ldst_reg<kLdrsb>, h_ldst_reg<kLdr>,  h_ldst_reg<kLdrh>,
                                          h_ldst_reg<kLdrb>,  h_ldst_reg<kLdrsh>};
  static constexpr Handler bcond[14] = {h_bcond<0>, h_bcond<1>, h_bcond<2>,  h_bcond<3>,  h_bcond<4>,
                                        h_bcond<5>, h_bcond<6>, h_bcond<7>,  h_bcond<8>,  h_bcond<9>,
                                        h_bcond<10>, h_bcond<11>, h_bcond<12>, h_bcond<13>};
  const bool imm5 = (op >> 6) & 31;
  switch (op >> 11) {
    case 0: return imm5 ? h_lsl_imm : h_movs_reg;
    case 1: return imm5 ? h_lsr_imm : h_lsr_32;
    case 2: return imm5 ? h_asr_imm : h_asr_32;
    case 3: {
      static constexpr Handler as[4] = {h_add_reg, h_sub_reg, h_add_imm3, h_sub_imm3};
      return as[(op >> 9) & 3];
    }
    case 4: return h_movs_imm;
    case 5: return h_cmp_imm;
    case 6: return h_adds_imm;
    case 7: return h_subs_imm;
    case 8:
      if (!(op & 0x400)) return dp[(op >> 6) & 15];
      switch ((op >> 8) & 3) {
        case 0: return h_add_hi;
        case 1: return h_cmp_hi;
        case 2: return h_mov_hi;
        default:
          if (!(op & 0x80)) return h_bx;
          return ((op >> 3) & 15) == 15 ? h_undefined : h_blx;  // BLX pc
      }
    case 9: return h_ldr_lit;
    case 10: case 11: return ldst_reg[(op >> 9) & 7];
    case 12: return h_ldst_imm<kStr, 4>;
    case 13: return h_ldst_imm<kLdr, 4>;
    case 14: return h_ldst_imm<kStrb, 1>;
    case 15: return h_ldst_imm<kLdrb, 1>;
    case 16: return h_ldst_imm<kStrh, 2>;
    case 17: return h_ldst_imm<kLdrh, 2>;
    case 18: return h_ldst_sp<kStr>;
    case 19: return h_ldst_sp<kLdr>;
    case 20: return h_adr;
    case 21: return h_add_rd_sp;
    case 22: case 23: return decode_misc(op);
    case 24: return (op & 0xFF) ? h_stm : h_undefined;
    case 25: return (op & 0xFF) ? h_ldm : h_undefined;
    case 26: case 27: {
      const std::uint32_t cond = (op >> 8) & 15;
      if (cond == 14) return h_undefined;  // UDF
      if (cond == 15) return h_svc;
      return bcond[cond];
    }
    case 28: return h_b;
    case 30: return h_wide_f0;
    default: return h_wide_undefined;  // 11101, 11111
  }
}

// Every distinct handler once, named for the threaded loop's labels.
#define VB_HANDLERS(X)                                                                                  \
  X(undefined, h_undefined) X(movs_reg, h_movs_reg) X(lsl_imm, h_lsl_imm) X(lsr_imm, h_lsr_imm)         \
  X(lsr_32, h_lsr_32) X(asr_imm, h_asr_imm) X(asr_32, h_asr_32) X(add_reg, h_add_reg)                   \
  X(sub_reg, h_sub_reg) X(add_imm3, h_add_imm3) X(sub_imm3, h_sub_imm3) X(movs_imm, h_movs_imm)         \
  X(cmp_imm, h_cmp_imm) X(adds_imm, h_adds_imm) X(subs_imm, h_subs_imm)                                 \
  X(dp0, h_dp<0>) X(dp1, h_dp<1>) X(dp2, h_dp<2>) X(dp3, h_dp<3>) X(dp4, h_dp<4>) X(dp5, h_dp<5>)       \
  X(dp6, h_dp<6>) X(dp7, h_dp<7>) X(dp8, h_dp<8>) X(dp9, h_dp<9>) X(dp10, h_dp<10>) X(dp11, h_dp<11>)   \
  X(dp12, h_dp<12>) X(dp13, h_dp<13>) X(dp14, h_dp<14>) X(dp15, h_dp<15>)                               \
  X(add_hi, h_add_hi) X(cmp_hi, h_cmp_hi) X(mov_hi, h_mov_hi) X(bx, h_bx) X(blx, h_blx)                 \
  X(ldr_lit, h_ldr_lit)                                                                                 \
  X(str_reg, h_ldst_reg<kStr>) X(strh_reg, h_ldst_reg<kStrh>) X(strb_reg, h_ldst_reg<kStrb>)            \
  X(ldrsb_reg, h_ldst_reg<kLdrsb>) X(ldr_reg, h_ldst_reg<kLdr>) X(ldrh_reg, h_ldst_reg<kLdrh>)          \
  X(ldrb_reg, h_ldst_reg<kLdrb>) X(ldrsh_reg, h_ldst_reg<kLdrsh>)                                       \
  X(str_imm, (h_ldst_imm<kStr, 4>)) X(ldr_imm, (h_ldst_imm<kLdr, 4>))                                   \
  X(strb_imm, (h_ldst_imm<kStrb, 1>)) X(ldrb_imm, (h_ldst_imm<kLdrb, 1>))                               \
  X(strh_imm, (h_ldst_imm<kStrh, 2>)) X(ldrh_imm, (h_ldst_imm<kLdrh, 2>))                               \
  X(str_sp, h_ldst_sp<kStr>) X(ldr_sp, h_ldst_sp<kLdr>) X(adr, h_adr) X(add_rd_sp, h_add_rd_sp)         \
  X(add_sp, h_add_sp) X(sub_sp, h_sub_sp) X(sxth, h_extend<0>) X(sxtb, h_extend<1>)                     \
  X(uxth, h_extend<2>) X(uxtb, h_extend<3>) X(rev, h_rev<0>) X(rev16, h_rev<1>) X(revsh, h_rev<2>)      \
  X(push, h_push) X(pop, h_pop) X(stm, h_stm) X(ldm, h_ldm) X(cpsie, h_cpsie) X(cpsid, h_cpsid)         \
  X(bkpt, h_bkpt) X(nop, h_nop) X(sev, h_sev) X(wfe, h_wfe) X(wfi, h_wfi)                               \
  X(beq, h_bcond<0>) X(bne, h_bcond<1>) X(bcs, h_bcond<2>) X(bcc, h_bcond<3>) X(bmi, h_bcond<4>)        \
  X(bpl, h_bcond<5>) X(bvs, h_bcond<6>) X(bvc, h_bcond<7>) X(bhi, h_bcond<8>) X(bls, h_bcond<9>)        \
  X(bge, h_bcond<10>) X(blt, h_bcond<11>) X(bgt, h_bcond<12>) X(ble, h_bcond<13>) X(svc, h_svc)         \
  X(b, h_b) X(wide_undefined, h_wide_undefined) X(wide_f0, h_wide_f0)

#define VB_POINTER(name, ...) &(__VA_ARGS__),
constexpr Handler kHandlerList[] = {VB_HANDLERS(VB_POINTER)};
#undef VB_POINTER
constexpr std::size_t kHandlerCount = sizeof kHandlerList / sizeof kHandlerList[0];
static_assert(kHandlerCount < 256);

// Opcode -> the threaded loop's label for its handler.
const void* g_dispatch[65536];

}  // namespace

// Opcode -> position in kHandlerList.
std::uint8_t g_index[65536];
Labels g_labels;

namespace {

void build_table() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::uint32_t op = 0; op < 65536; ++op) {
      const Handler h = decode(op);
      std::size_t i = 0;
      while (i < kHandlerCount && kHandlerList[i] != h) ++i;
      if (i == kHandlerCount) std::abort();  // a handler missing from VB_HANDLERS
      g_index[op] = static_cast<std::uint8_t>(i);
    }
  });
}

}  // namespace

// ---- the run loop --------------------------------------------------------------------
Impl::Impl(Bus& b, Scheduler& sc) : bus(&b), sched(&sc) {
  build_table();
  flash = b.flash();
  flash_size = b.flash_size();
  ram = b.ram_loc();
  ram_base = b.ram_loc_base();
  ram_size = b.ram_loc_size();
  ram_fast = ram_size;
  flash_fast = flash_size;
  reset();
}

StopReason Impl::run(std::uint64_t cycle_limit) {
  if (locked) return StopReason::Lockup;
  if (sleeping) return StopReason::Sleep;
  // Memory written from outside (the loader, a debugger, a test) since the last run.
  take_bus_writes();
  // A slice starts after the events due: what a loop read before them says
  // nothing about what it reads now, so the detector's snapshot goes.
  ff.armed = false;
  if (single_step) [[unlikely]] return run_step(cycle_limit);
  limit = cycle_limit;
  limit_eff = 0;  // look at pending exceptions and stops before the first instruction
  return loop_threaded();
}

// The run loop, direct-threaded. `dispatch` looks up the entry of pc; when the whole
// run from there starts before the cycle limit, the cycles and instructions of its
// instructions are added at once and the entry's label runs it, every handler
// falling through to the next entry's label until the ender, which comes back to
// `dispatch`. When the run does not fit, `step` runs just its first instruction
// (through the label that ends a run) and comes back. Enders, and instructions
// whose fast path cannot finish (`slow`), run through the per-opcode handlers with
// the counts made exact first.
//
// Every handler is inlined under its own label and ends with its own indirect jump,
// which the branch predictor learns per handler. Cross-jumping would merge the
// copies of the dispatch back into one, which is what this loop exists to avoid.
[[gnu::optimize("no-crossjumping", "no-gcse", "no-tree-slp-vectorize")]] StopReason Impl::loop_threaded() {
  // Per-opcode handlers: O_ runs one with op and pc set (pc = its address + 2), E_
  // first takes them from the entry.
#define VB_LABEL(name, ...) &&O_##name,
  static const void* const labels[] = {VB_HANDLERS(VB_LABEL)};
#undef VB_LABEL
#define VB_LABEL(name, ...) &&E_##name,
  static const void* const entries[] = {VB_HANDLERS(VB_LABEL)};
#undef VB_LABEL
  // The kinds' labels, in the order of Kind.
#define VB_IN_F(name) &&R_##name, &&R_##name##_nf,
#define VB_IN(name) &&R_##name,
#define VB_IN_BB(cond) &&T_bb##cond,
#define VB_IN_BF(cond) &&R_bf##cond,
#define VB_IN_BS(cond) &&R_bs##cond,
#define VB_IN_CB(cond) &&R_cr##cond, &&R_ci##cond,
  static const void* const in_run[kKinds] = {&&L_undecoded, &&L_trap, nullptr, &&T_bl, &&T_b,
                                             VB_CONDS(VB_IN_BB) VB_CONDS(VB_IN_BF) VB_CONDS(VB_IN_BS)
                                             VB_CONDS(VB_IN_CB) &&R_divstep,
                                             VB_FLAG_KINDS(VB_IN_F) VB_PLAIN_KINDS(VB_IN)};
#undef VB_IN_BB
#undef VB_IN_BF
#undef VB_IN_BS
#undef VB_IN_CB
#undef VB_IN_F
#undef VB_IN
  // Ending a run, and running one instruction alone: a kind without flags steps
  // as its kind with flags, since what follows then is not the rest of its run.
#define VB_END_F(name) &&X_##name, &&X_##name,
#define VB_END(name) &&X_##name,
#define VB_END_BB(cond) &&T_bb##cond,
#define VB_END_BF(cond) &&X_bf##cond,
#define VB_END_BS(cond) &&X_bs##cond,
#define VB_END_CB(cond) &&X_cmp_r, &&X_cmp_i,
  static const void* const ending[kKinds] = {&&L_undecoded, &&L_trap, &&L_handler, &&T_bl, &&T_b,
                                             VB_CONDS(VB_END_BB) VB_CONDS(VB_END_BF) VB_CONDS(VB_END_BS)
                                             VB_CONDS(VB_END_CB) &&X_lsr_i,
                                             VB_FLAG_KINDS(VB_END_F) VB_PLAIN_KINDS(VB_END)};
#undef VB_END_BB
#undef VB_END_BF
#undef VB_END_BS
#undef VB_END_CB
#undef VB_END_F
#undef VB_END
  static const bool filled = [] {
    for (std::uint32_t op = 0; op < 65536; ++op) g_dispatch[op] = labels[g_index[op]];
    for (int k = 0; k < kKinds; ++k) {
      g_labels.in_run[k] = in_run[k];
      g_labels.ending[k] = ending[k];
    }
    for (std::size_t i = 0; i < kHandlerCount; ++i) g_labels.handler[i] = entries[i];
    g_labels.undecoded = in_run[kUndecoded];
    g_labels.trap = in_run[kTrap];
    return true;
  }();
  (void)filled;
  std::uint32_t op = 0, a, off;
  const Insn* e = nullptr;
  Ctx c{*this, pc, cycles, limit_eff, 0, 0};

  // The dispatch, repeated after each branch so that each has an indirect jump of
  // its own for the predictor to learn.
#define VB_DISPATCH                                              \
  off = c.pc - code_base;                                        \
  if (off >= code_size) [[unlikely]] goto fetch_slowly;          \
  e = insns + (off >> 1);                                        \
  if (c.cycles + e->rc >= c.limit_eff) [[unlikely]] goto step;   \
  c.cycles += e->rc;                                             \
  c.n += e->rn;                                                  \
  goto* e->label;

  // To the target of the branch at e, c.pc, from the branch's entry when it lies
  // in the same region.
#define VB_LINK                                                    \
  if (!e->c) [[unlikely]] {                                        \
    VB_DISPATCH                                                    \
  }                                                                \
  e += static_cast<std::int32_t>(c.pc - e->pc) >> 1;               \
  if (c.cycles + e->rc >= c.limit_eff) [[unlikely]] goto step;     \
  c.cycles += e->rc;                                               \
  c.n += e->rn;                                                    \
  goto* e->label;

  goto dispatch;

  // Per-opcode handlers.
#define VB_BLOCK(name, ...)  \
  E_##name:                  \
  c.pc = e->pc + 2;          \
  op = e->op;                \
  O_##name:                  \
  (__VA_ARGS__)(c, op);      \
  ++c.n;                     \
  VB_DISPATCH
  VB_HANDLERS(VB_BLOCK)
#undef VB_BLOCK

  // Pre-decoded kinds. In a run (R_), or ending one (X_: exact counts again after it).
#define VB_END_RUN(len)                 \
  c.cycles -= e->rc - e->base;          \
  c.n -= e->rn - 1u;                    \
  c.pc = e->pc + 2 * (len);             \
  goto dispatch;
#define VB_BLOCK_F(name)                       \
  R_##name:                                    \
  if (!f_##name<true>(c, *e)) goto slow;       \
  ++e;                                         \
  goto* e->label;                              \
  R_##name##_nf:                               \
  if (!f_##name<false>(c, *e)) goto slow;      \
  ++e;                                         \
  goto* e->label;                              \
  X_##name:                                    \
  if (!f_##name<true>(c, *e)) goto slow;       \
  VB_END_RUN(1)
#define VB_BLOCK_P(name)                  \
  R_##name:                               \
  if (!r_##name(c, *e)) goto slow;        \
  ++e;                                    \
  goto* e->label;                         \
  X_##name:                               \
  if (!r_##name(c, *e)) goto slow;        \
  VB_END_RUN(1)
  VB_FLAG_KINDS(VB_BLOCK_F)
  VB_PLAIN_KINDS(VB_BLOCK_P)
#undef VB_BLOCK_F
#undef VB_BLOCK_P
#undef VB_END_RUN

T_bl:
  r[14] = (e->pc + 4) | 1;
  c.cycles += 4;
  ++ff_jumps;
  c.pc = e->imm;
  ++c.n;
  VB_LINK

T_b:
  c.pc = e->imm;
  c.cycles += 3;
  if (e->a) branch_back(c, e->pc, e->imm);
  ++c.n;
  VB_LINK

  // Exact counts again, at an entry of a run: those before it, plus `cy` cycles
  // and `in` instructions.
#define VB_RECOUNT(cy, in)           \
  c.cycles = c.cycles - e->rc + (cy); \
  c.n = c.n - e->rn + (in);

  // Backward B<c>, ending its run. Forward B<c> in a run (R_) and ending one (X_):
  // taken, the counts are those up to and including it, at 3 cycles.
#define VB_BLOCK_B(cond)                        \
  T_bb##cond:                                   \
  if (!cond_pass<cond>(c)) {                    \
    c.cycles += 1;                              \
    ++c.n;                                      \
    c.pc = e->pc + 2;                           \
    VB_DISPATCH                                 \
  }                                             \
  c.pc = e->imm;                                \
  c.cycles += 3;                                \
  branch_back(c, e->pc, e->imm);                \
  ++c.n;                                        \
  VB_LINK                                       \
  R_bf##cond:                                   \
  if (cond_pass<cond>(c)) {                     \
    VB_RECOUNT(3, 1)                              \
    c.pc = e->imm;                              \
    VB_LINK                                     \
  }                                             \
  ++e;                                          \
  goto* e->label;                               \
  X_bf##cond:                                   \
  if (cond_pass<cond>(c)) {                     \
    VB_RECOUNT(3, 1)                              \
    c.pc = e->imm;                              \
    VB_LINK                                     \
  }                                             \
  VB_RECOUNT(1, 1)                              \
  c.pc = e->pc + 2;                             \
  VB_DISPATCH                                   \
  R_bs##cond:                                   \
  if (cond_pass<cond>(c)) {                     \
    e += 2;                                     \
    goto* e->label;                             \
  }                                             \
  VB_RECOUNT(4, 2)                              \
  c.pc = e->imm;                                \
  VB_LINK                                       \
  X_bs##cond:                                   \
  if (cond_pass<cond>(c)) {                     \
    VB_RECOUNT(3, 1)                              \
    c.pc = e->pc + 4;                           \
    VB_DISPATCH                                 \
  }                                             \
  VB_RECOUNT(1, 1)                              \
  c.pc = e->pc + 2;                             \
  VB_DISPATCH
  VB_CONDS(VB_BLOCK_B)
#undef VB_BLOCK_B

  // CMP and B<c>: the branch's entry is e + 1; taken, the counts are those up to
  // and including it (1 + 3 cycles).
#define VB_BLOCK_CB(cond)                       \
  R_cr##cond:                                   \
  f_cmp_r<true>(c, *e);                         \
  goto CB_##cond;                               \
  R_ci##cond:                                   \
  f_cmp_i<true>(c, *e);                         \
  CB_##cond:                                    \
  if (cond_pass<cond>(c)) {                     \
    VB_RECOUNT(4, 2)                              \
    ++e;                                        \
    c.pc = e->imm;                              \
    VB_LINK                                     \
  }                                             \
  e += 2;                                       \
  goto* e->label;
  VB_CONDS(VB_BLOCK_CB)
#undef VB_BLOCK_CB

R_divstep: {
  // The branch decides between two paths of equal cycles (LSRS, CMP, BCC taken,
  // 1 + 1 + 3; or all five at 1), two instructions apart; computed with masks, not
  // a branch, which the host would mispredict as often as the division's bits vary.
  const std::uint32_t x = r[e->b], dv = r[e->c], k = e->imm;
  const std::uint32_t tv = x >> k, sh = dv << k;
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(tv >= dv);  // ones: BCC not taken
  const std::uint32_t diff = x - sh, cmp = tv - dv;
  const std::uint32_t v_sub = ((x ^ sh) & (x ^ diff)) >> 31, v_cmp = ((tv ^ dv) & (tv ^ cmp)) >> 31;
  r[e->a] = tv ^ ((tv ^ sh) & m);
  r[e->b] = x - (sh & m);
  nf = zf = cmp ^ ((cmp ^ diff) & m);
  cf = static_cast<std::uint32_t>(x >= sh) & m;
  vf = v_cmp ^ ((v_cmp ^ v_sub) & m);
  c.n -= 2 & ~m;
  e += 5;
  goto* e->label;
}

L_handler:  // an ender stepped alone: the same as in its run
  goto* e->label;

slow:  // back to the count before the instruction, and through its handler
  c.cycles -= e->rc;
  c.n -= e->rn;
  c.pc = e->pc + 2;
  op = e->op;
  goto* g_dispatch[op];

L_undecoded:
  c.pc = e->pc;
  c.store();
  decode_run(c.pc);
  c.load();
  goto dispatch;

L_trap:  // the halt address or a breakpoint, before its instruction
  a = e->pc;
  c.pc = a;
  if (a == halt || at_breakpoint(a)) {
    if (a != halt) {
      debug.kind = DebugEvent::Kind::Breakpoint;
      debug.address = a;
    }
    instret += c.n;
    c.store();
    return StopReason::Halt;
  }
  c.store();
  code_written(a, a + 2);  // no longer one: decoded again
  c.load();
  goto dispatch;

dispatch:
  off = c.pc - code_base;
  if (off >= code_size) [[unlikely]] goto fetch_slowly;
  e = insns + (off >> 1);
  if (c.cycles + e->rc >= c.limit_eff) [[unlikely]] goto step;
  c.cycles += e->rc;
  c.n += e->rn;
  goto* e->label;

step:
  if (c.cycles >= c.limit_eff) goto look_up;
  c.cycles += e->rc;
  c.n += e->rn;
  goto* ending[e->kind];

look_up: {
  instret += c.n;
  c.n = 0;
  StopReason why;
  c.store();
  if (service(why)) return why;
  c.load();
  goto dispatch;
}

fetch_slowly: {
  if (c.cycles >= c.limit_eff) goto look_up;
  a = c.pc;
  if (VB_OUT_R(c, enter_region(a))) goto dispatch;
  // No pre-decoded region: fetched through the bus, one instruction at a time.
  const std::int32_t v = VB_OUT_R(c, fetch_slow(a, true));
  if (v == kFetchHalt) {
    instret += c.n;
    c.store();
    return StopReason::Halt;
  }
  if (v < 0) goto dispatch;  // the fetch faulted: HardFault entered, or locked up
  op = static_cast<std::uint32_t>(v);
  c.pc = a + 2;
  goto* g_dispatch[op];
}
}

bool Impl::service(StopReason& why) {
  if (locked) {
    why = StopReason::Lockup;
    return true;
  }
  // A debug halt comes before any exception the same instruction made pending.
  if (stop_flags & kStopDebug) {
    stop_flags &= ~kStopDebug;
    why = StopReason::Halt;
    return true;
  }
  if (stop_flags & kStopStuck) {
    stop_flags &= ~kStopStuck;
    why = StopReason::Stuck;
    return true;
  }
  if (stop_flags & kStopStack) {
    stop_flags &= ~kStopStack;
    why = StopReason::StackOverflow;
    return true;
  }
  if (stop_flags & kStopSleep) {
    stop_flags &= ~kStopSleep;
    why = StopReason::Sleep;
    return true;
  }
  if (check_exceptions) {
    check_exceptions = false;
    take_pending();
  }
  if (!tbit) {
    char text[96];
    std::snprintf(text, sizeof text, "execution with the Thumb bit clear at 0x%08x (INVSTATE)", pc);
    hard_fault(text, pc);
  }
  if (locked) {
    why = StopReason::Lockup;
    return true;
  }
  if (stop_flags & kStopDebug) {  // a watchpoint on the stack the exception entry just used
    stop_flags &= ~kStopDebug;
    why = StopReason::Halt;
    return true;
  }
  if (stop_flags & kStopRequested) {
    stop_flags &= ~kStopRequested;
    why = StopReason::Requested;
    return true;
  }
  if (cycles >= limit) {
    why = StopReason::CycleLimit;
    return true;
  }
  limit_eff = (check_exceptions || stop_flags || !tbit) ? 0 : limit;
  return false;
}

// A halfword outside the pre-decoded regions (an instruction from memory behind a
// clock gate, the second halfword of a 32-bit one past its region's end).
std::int32_t Impl::fetch_slow(std::uint32_t a, bool instruction) {
  if (instruction && a == halt) return kFetchHalt;
  if (instruction && at_breakpoint(a)) {
    debug.kind = DebugEvent::Kind::Breakpoint;
    debug.address = a;
    return kFetchHalt;
  }
  const Bus::Window w = bus->fetch_window(a);
  if (w.bytes) return static_cast<std::int32_t>(ld16(w.bytes + (a - w.base)));
  char text[112];
  if (a >= 0x40000000u) {
    // Peripheral and system regions are execute-never.
    std::snprintf(text, sizeof text, "instruction fetch from non-executable address 0x%08x", a);
    hard_fault(text, a);
    return kFetchFault;
  }
  std::uint32_t v;
  bool side = false;
  if (!bus->read(a, 2, v, side)) {
    const BusError& e = bus->last_error();
    if (std::string_view(e.reason) == "unmapped")
      std::snprintf(text, sizeof text, "instruction fetch from unmapped address 0x%08x", a);
    else
      std::snprintf(text, sizeof text, "instruction fetch at 0x%08x: %s", a, e.reason);
    hard_fault(text, a);
    return kFetchFault;
  }
  return static_cast<std::int32_t>(v & 0xFFFF);
}

bool Impl::read_slow(std::uint32_t a, unsigned size, std::uint32_t& v, bool stacking) {
  if (!watches.empty() && watch_check(a, size, false, stacking)) [[unlikely]] return false;
  bool side = false;
  if (!bus->read(a, size, v, side)) return false;
  if (side) ++side_reads;
  return true;
}

bool Impl::write_slow(std::uint32_t a, unsigned size, std::uint32_t v, bool stacking) {
  if (!watches.empty() && watch_check(a, size, true, stacking)) [[unlikely]] return false;
  if (!bus->write(a, size, v)) return false;
  take_bus_writes();  // plain memory behind the bus may hold decoded instructions too
  return true;
}

// ---- halting debug -----------------------------------------------------------------
StopReason Impl::run_step(std::uint64_t cycle_limit) {
  // One instruction costs at least a cycle, an exception entry more: a limit one
  // cycle ahead lets exactly one of them through (service() may enter an
  // exception before the instruction, and then stops at the limit).
  const std::uint64_t start = cycles;
  limit = std::min(cycle_limit, cycles + 1);
  limit_eff = 0;
  const StopReason why = loop_threaded();
  if (debug.kind == DebugEvent::Kind::None && cycles != start) debug.kind = DebugEvent::Kind::Step;
  return why;
}

bool Impl::at_breakpoint(std::uint32_t a) const {
  return !breakpoints.empty() && std::binary_search(breakpoints.begin(), breakpoints.end(), a);
}

void Impl::debug_stop(DebugEvent::Kind kind, std::uint32_t address) {
  debug.kind = kind;
  debug.address = address;
  stop_flags |= kStopDebug;
  attention();
}

bool Impl::watch_check(std::uint32_t a, unsigned size, bool write, bool stacking) {
  if (stop_flags & kStopDebug) return false;  // the first hit is the one reported
  for (const Watch& w : watches) {
    if (a >= w.hi || a + size <= w.lo) continue;
    if (w.kind == WatchKind::Write ? !write : w.kind == WatchKind::Read ? write : false) continue;
    debug.kind = DebugEvent::Kind::Watchpoint;
    debug.watch = w.kind;
    debug.address = std::max(a, w.lo);  // within the watched range, where a debugger looks for it
    debug.completed = stacking;
    if (!stacking) {
      watch_abort = true;
      return true;
    }
    stop_flags |= kStopDebug;
    attention();
    return false;
  }
  return false;
}

void Impl::watches_changed() {
  auto covers = [&](std::uint32_t base, std::uint32_t size, bool reads_only) {
    for (const Watch& w : watches)
      if (w.lo < base + size && w.hi > base && !(reads_only && w.kind == WatchKind::Write)) return true;
    return false;
  };
  ram_fast = covers(ram_base, ram_size, false) ? 0 : ram_size;
  // Flash is only read: a store there goes to the slow path and faults anyway.
  flash_fast = covers(0, flash_size, true) ? 0 : flash_size;
}

// ---- the public face ----------------------------------------------------------------
Cortex::Cortex(Bus& bus, Scheduler& scheduler) : impl_(new Impl(bus, scheduler)) {}
Cortex::~Cortex() { delete impl_; }

void Cortex::reset() { impl_->reset(); }
StopReason Cortex::run(std::uint64_t cycle_limit) { return impl_->run(cycle_limit); }
void Cortex::lower_cycle_limit(std::uint64_t limit) {
  if (limit < impl_->limit) impl_->limit = limit;
  if (limit < impl_->limit_eff) impl_->limit_eff = limit;
}
void Cortex::request_stop() {
  impl_->stop_flags |= Impl::kStopRequested;
  impl_->attention();
}
std::uint64_t Cortex::cycles() const { return impl_->cycles; }
std::uint64_t Cortex::instructions() const { return impl_->instret; }
void Cortex::add_cycles(std::uint64_t n) { impl_->cycles += n; }
void Cortex::set_irq(int irq, bool level) { impl_->set_irq(irq, level); }
bool Cortex::sleeping() const { return impl_->sleeping; }
bool Cortex::wake_pending(std::uint32_t irq_mask, bool systick_may_wake) const {
  return impl_->wake_pending(irq_mask, systick_may_wake);
}
void Cortex::wake() {
  Impl& s = *impl_;
  if (!s.sleeping) return;
  s.sleeping = false;
  if (s.sleep_wfe) s.event_reg = false;  // the event that woke a WFE is consumed
  s.sleep_wfe = false;
  s.exceptions_changed();
}
bool Cortex::sleep_deep() const { return impl_->slept_deep; }

void Cortex::set_systick_clock(std::uint64_t hz) {
  Impl& s = *impl_;
  s.systick_catch_up();
  s.systick_rebase(hz == s.systick.core_hz);  // a new rate counts from now
  s.systick.core_hz = hz;
  s.systick_update_counting();
  s.systick_schedule();
}
void Cortex::set_systick_running(bool running) {
  Impl& s = *impl_;
  s.systick_catch_up();
  s.systick_rebase(true);
  s.systick.clock_running = running;
  s.systick_update_counting();
  s.systick_schedule();
}

std::uint32_t Cortex::reg(int n) const {
  if (n == 15) return impl_->pc;
  return impl_->r[n & 15];
}
void Cortex::set_reg(int n, std::uint32_t value) {
  Impl& s = *impl_;
  if (n == 15) {
    s.pc = value & ~1u;
  } else if (n == 13) {
    s.r[13] = value & ~3u;
  } else {
    s.r[n & 15] = value;
  }
  s.ff.armed = false;
}
std::uint32_t Cortex::xpsr() const { return impl_->read_xpsr(); }
void Cortex::set_xpsr(std::uint32_t value) {
  // Flags and the Thumb bit; the exception number follows the exception state.
  Impl& s = *impl_;
  s.write_flags(value);
  s.tbit = (value >> 24) & 1;
  if (!s.tbit) s.attention();
}
std::uint32_t Cortex::msp() const { return impl_->msp(); }
std::uint32_t Cortex::psp() const { return impl_->psp(); }
bool Cortex::primask() const { return impl_->primask; }
std::uint32_t Cortex::control() const { return impl_->spsel ? 2u : 0u; }
std::uint32_t Cortex::ipsr() const { return impl_->ipsr; }
void Cortex::set_exception_hook(std::function<void(std::uint32_t)> hook) { impl_->exception_hook = std::move(hook); }
void Cortex::set_halt_address(std::uint32_t address) {
  Impl& s = *impl_;
  const std::uint32_t before = s.halt;
  s.halt = address ? (address & ~1u) : 1u;
  if (before == s.halt) return;
  // The trap entries move with it.
  if (!(before & 1)) s.code_written(before, before + 2);
  if (!(s.halt & 1)) s.code_written(s.halt, s.halt + 2);
}
const FaultInfo& Cortex::last_fault() const { return impl_->fault; }

void Cortex::add_breakpoint(std::uint32_t address) {
  auto& b = impl_->breakpoints;
  address &= ~1u;
  auto at = std::lower_bound(b.begin(), b.end(), address);
  if (at != b.end() && *at == address) return;
  b.insert(at, address);
  impl_->code_written(address, address + 2);  // decoded again, as a trap
}
void Cortex::remove_breakpoint(std::uint32_t address) {
  auto& b = impl_->breakpoints;
  address &= ~1u;
  auto at = std::lower_bound(b.begin(), b.end(), address);
  if (at == b.end() || *at != address) return;
  b.erase(at);
  impl_->code_written(address, address + 2);
}
void Cortex::add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  if (length == 0) return;
  const std::uint32_t hi = address + length < address ? 0xFFFFFFFFu : address + length;
  impl_->watches.push_back(Impl::Watch{address, hi, kind});
  impl_->watches_changed();
}
void Cortex::remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  auto& w = impl_->watches;
  const std::uint32_t hi = address + length < address ? 0xFFFFFFFFu : address + length;
  for (auto it = w.begin(); it != w.end(); ++it) {
    if (it->lo == address && it->hi == hi && it->kind == kind) {
      w.erase(it);
      break;
    }
  }
  impl_->watches_changed();
}
void Cortex::set_single_step(bool on) { impl_->single_step = on; }
void Cortex::set_debug_halts(bool on) { impl_->debug_halts = on; }
const DebugEvent& Cortex::debug_event() const { return impl_->debug; }
void Cortex::clear_debug_event() { impl_->debug = DebugEvent{}; }
void Cortex::set_msp(std::uint32_t value) { impl_->set_msp(value); }
void Cortex::set_psp(std::uint32_t value) { impl_->set_psp(value); }
void Cortex::set_primask(bool on) { impl_->set_primask(on); }
void Cortex::set_control(std::uint32_t value) {
  Impl& s = *impl_;
  if (s.ipsr != 0) return;  // handlers always run on the main stack
  s.spsel = value & 2;
  s.switch_sp(s.spsel);
}
void Cortex::set_stack_limit(std::uint32_t lowest_allowed) { impl_->sp_floor = lowest_allowed; }
std::uint32_t Cortex::lowest_sp() const { return impl_->sp_low; }
const StackOverflow& Cortex::stack_overflow() const { return impl_->overflow; }
void Cortex::set_fast_forward(bool on) {
  impl_->ff_on = on;
  impl_->ff.armed = false;
}
std::uint64_t Cortex::fast_forwarded_cycles() const { return impl_->ff_cycles_total; }
std::uint64_t Cortex::executed_instructions() const { return impl_->instret - impl_->ff_instructions_total; }
Mmio& Cortex::scs() { return impl_->scs; }
bool Cortex::reset_requested() const { return impl_->reset_request; }
void Cortex::clear_reset_request() { impl_->reset_request = false; }
bool Cortex::locked_up() const { return impl_->locked; }

}  // namespace vb
