// A tiny Thumb (ARMv6-M) assembler for the core's tests: each method emits one
// encoding; labels and a literal pool resolve at finish().
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vbtest {

// Builds a Thumb program in memory, one 16-bit halfword at a time, for a fixed load address.
// Emitters append finished encodings, while label branches and literal loads append placeholders
// and queue a record of where they sit. Once every label used is bound, finish() patches the
// placeholders, places the constants after the code and returns a copy of the halfwords. Register
// numbers and most offsets are not checked, so a value too wide for its field spills into
// neighbouring bits.
class Asm {
 public:
  using Label = int;
  explicit Asm(std::uint32_t base) : base_(base) {}

  std::uint32_t base() const { return base_; }
  std::uint32_t here() const { return base_ + static_cast<std::uint32_t>(2 * code_.size()); }

  // A label is an index into labels_, and -1 marks it unbound. Branches may name it before bind()
  // gives it a position, which is how forward jumps work.
  Label label() {
    labels_.push_back(-1);
    return static_cast<Label>(labels_.size() - 1);
  }
  void bind(Label l) { labels_.at(static_cast<std::size_t>(l)) = static_cast<long>(code_.size()); }
  Label bound() {
    Label l = label();
    bind(l);
    return l;
  }
  // Usable before finish(), but only for a bound label; an unbound one throws rather than yielding
  // an address below the base.
  std::uint32_t address_of(Label l) const {
    long at = labels_.at(static_cast<std::size_t>(l));
    if (at < 0) throw std::logic_error("unbound label");
    return base_ + static_cast<std::uint32_t>(2 * at);
  }

  void h(std::uint32_t halfword) { code_.push_back(static_cast<std::uint16_t>(halfword)); }
  // Low halfword first, the little-endian order a 32-bit load expects.
  void word(std::uint32_t w) {
    h(w & 0xFFFF);
    h(w >> 16);
  }
  void align4() {
    if (here() & 2) nop();
  }

  // Data processing.
  void movs(int rd, std::uint32_t imm8) { h(0x2000 | (rd << 8) | (imm8 & 0xFF)); }
  void cmp(int rn, std::uint32_t imm8) { h(0x2800 | (rn << 8) | (imm8 & 0xFF)); }
  void adds(int rdn, std::uint32_t imm8) { h(0x3000 | (rdn << 8) | (imm8 & 0xFF)); }
  void subs(int rdn, std::uint32_t imm8) { h(0x3800 | (rdn << 8) | (imm8 & 0xFF)); }
  void adds_rrr(int rd, int rn, int rm) { h(0x1800 | (rm << 6) | (rn << 3) | rd); }
  void subs_rrr(int rd, int rn, int rm) { h(0x1A00 | (rm << 6) | (rn << 3) | rd); }
  void lsls(int rd, int rm, unsigned imm5) { h(0x0000 | ((imm5 & 31) << 6) | (rm << 3) | rd); }
  void lsrs(int rd, int rm, unsigned imm5) { h(0x0800 | ((imm5 & 31) << 6) | (rm << 3) | rd); }
  void dp(unsigned opc, int rdn, int rm) { h(0x4000 | (opc << 6) | (rm << 3) | rdn); }
  void muls(int rdm, int rn) { dp(13, rdm, rn); }
  void tst(int rn, int rm) { dp(8, rn, rm); }
  // A high destination is split: bit 3 of rd moves to bit 7 of the encoding and the rest stays in
  // bits 0-2. mov(13, 0) gives 0x4685.
  void mov(int rd, int rm) { h(0x4600 | ((rd & 8) << 4) | (rm << 3) | (rd & 7)); }
  void add_hi(int rdn, int rm) { h(0x4400 | ((rdn & 8) << 4) | (rm << 3) | (rdn & 7)); }
  void bx(int rm) { h(0x4700 | (rm << 3)); }
  void blx(int rm) { h(0x4780 | (rm << 3)); }
  void add_sp(unsigned imm) { h(0xB000 | ((imm / 4) & 0x7F)); }
  void sub_sp(unsigned imm) { h(0xB080 | ((imm / 4) & 0x7F)); }

  // Loads and stores (immediate offsets are in bytes).
  void ldr(int rt, int rn, unsigned off = 0) { h(0x6800 | ((off / 4) << 6) | (rn << 3) | rt); }
  // The byte offset is stored in words, so it must be a multiple of 4 up to 124. At 128 the scaled
  // value reaches bit 11, which is what tells LDR from STR.
  void str(int rt, int rn, unsigned off = 0) { h(0x6000 | ((off / 4) << 6) | (rn << 3) | rt); }
  void ldrb(int rt, int rn, unsigned off = 0) { h(0x7800 | (off << 6) | (rn << 3) | rt); }
  void strb(int rt, int rn, unsigned off = 0) { h(0x7000 | (off << 6) | (rn << 3) | rt); }
  void ldrh(int rt, int rn, unsigned off = 0) { h(0x8800 | ((off / 2) << 6) | (rn << 3) | rt); }
  void strh(int rt, int rn, unsigned off = 0) { h(0x8000 | ((off / 2) << 6) | (rn << 3) | rt); }
  void ldr_rr(int rt, int rn, int rm) { h(0x5800 | (rm << 6) | (rn << 3) | rt); }
  void str_rr(int rt, int rn, int rm) { h(0x5000 | (rm << 6) | (rn << 3) | rt); }
  void ldr_sp(int rt, unsigned off) { h(0x9800 | (rt << 8) | (off / 4)); }
  void str_sp(int rt, unsigned off) { h(0x9000 | (rt << 8) | (off / 4)); }
  // LR has no bit of its own in the 8-bit list, so it moves to bit 8: R(4) | kLr gives 0xB510.
  void push(std::uint32_t list) { h(0xB400 | (list & 0xFF) | ((list >> 14) & 1) << 8); }  // bit 14 = lr
  void pop(std::uint32_t list) { h(0xBC00 | (list & 0xFF) | ((list >> 15) & 1) << 8); }   // bit 15 = pc
  // The list is not masked: only r0-r7 fit, as R(8) would already alter the base register field.
  void stm(int rn, std::uint32_t list) { h(0xC000 | (rn << 8) | list); }
  void ldm(int rn, std::uint32_t list) { h(0xC800 | (rn << 8) | list); }
  // rd = a 32-bit constant from the literal pool.
  void ldr_const(int rd, std::uint32_t value) {
    // Recorded before the halfword is emitted, so the index is that of the load itself.
    lits_.push_back({code_.size(), value});
    h(0x4800 | (rd << 8));
  }

  // Branches.
  void b(Label l) { fix(l, Fix::B); }
  void bcond(unsigned cond, Label l) { fix(l, Fix::Bcond, cond); }
  void beq(Label l) { bcond(0, l); }
  void bne(Label l) { bcond(1, l); }
  void bl(Label l) {
    // fix() reserves the first halfword and the next line the second; finish() fills both.
    fix(l, Fix::Bl);
    h(0);
  }
  void b_self() { h(0xE7FE); }
  // BL to an absolute address (outside this program).
  void bl_to(std::uint32_t target) {
    // Thumb offsets count from the instruction's address plus 4. A backward target wraps to the
    // two's complement value, whose bits encode correctly. From 0x200 to 0x400 the offset is
    // 0x1FC, giving 0xF000 0xF8FE.
    const std::uint32_t imm = target - (here() + 4);
    const std::uint32_t s = (imm >> 24) & 1, i1 = (imm >> 23) & 1, i2 = (imm >> 22) & 1;
    const std::uint32_t j1 = (i1 ^ 1) ^ s, j2 = (i2 ^ 1) ^ s;
    h(0xF000 | (s << 10) | ((imm >> 12) & 0x3FF));
    h(0xD000 | (j1 << 13) | (j2 << 11) | ((imm >> 1) & 0x7FF));
  }

  // System.
  void svc(unsigned imm = 0) { h(0xDF00 | imm); }
  void bkpt(unsigned imm = 0) { h(0xBE00 | imm); }
  void udf(unsigned imm = 0) { h(0xDE00 | imm); }
  void cpsie() { h(0xB662); }
  void cpsid() { h(0xB672); }
  void nop() { h(0xBF00); }
  void wfi() { h(0xBF30); }
  void wfe() { h(0xBF20); }
  void sev() { h(0xBF40); }
  void dsb() { word(0x8F4FF3BF); }
  void msr(unsigned sysm, int rn) { h(0xF380 | rn), h(0x8800 | sysm); }
  void mrs(int rd, unsigned sysm) { h(0xF3EF), h(0x8000 | (rd << 8) | sysm); }

  // Resolves labels and appends the literal pool; returns the halfwords.
  std::vector<std::uint16_t> finish() {
    for (const auto& f : fixes_) {
      const std::uint32_t at = base_ + static_cast<std::uint32_t>(2 * f.at);
      // Both branch forms and BL measure from the instruction plus 4, so a branch to itself has
      // offset -4.
      const std::int32_t off = static_cast<std::int32_t>(address_of(f.label)) - static_cast<std::int32_t>(at + 4);
      switch (f.kind) {
        case Fix::B:
          if (off < -2048 || off > 2046) throw std::logic_error("branch out of range");
          code_[f.at] = static_cast<std::uint16_t>(0xE000 | ((off >> 1) & 0x7FF));
          break;
        case Fix::Bcond:
          if (off < -256 || off > 254) throw std::logic_error("branch out of range");
          // For a BNE one instruction after its target, off is -6, halved to -3 and masked to
          // 0xFD: 0xD1FD.
          code_[f.at] = static_cast<std::uint16_t>(0xD000 | (f.cond << 8) | ((off >> 1) & 0xFF));
          break;
        case Fix::Bl: {
          const std::uint32_t imm = static_cast<std::uint32_t>(off);
          const std::uint32_t s = (imm >> 24) & 1, i1 = (imm >> 23) & 1, i2 = (imm >> 22) & 1;
          const std::uint32_t j1 = (i1 ^ 1) ^ s, j2 = (i2 ^ 1) ^ s;
          code_[f.at] = static_cast<std::uint16_t>(0xF000 | (s << 10) | ((imm >> 12) & 0x3FF));
          code_[f.at + 1] = static_cast<std::uint16_t>(0xD000 | (j1 << 13) | (j2 << 11) | ((imm >> 1) & 0x7FF));
          break;
        }
      }
    }
    // Emptying the queues keeps a second finish() from patching again or appending another pool.
    fixes_.clear();
    if (!lits_.empty()) {
      // A literal load can only reach word-aligned addresses. The pool directly follows the code,
      // so the program must end in something that does not fall through into it.
      align4();
      for (const auto& l : lits_) {
        const std::uint32_t at = base_ + static_cast<std::uint32_t>(2 * l.at);
        const std::uint32_t pool = here();
        // The base is the load's address plus 4, rounded down to a word. A load at 0x206 counts
        // from 0x208, so a constant at 0x214 is 12 bytes away and encodes as 3.
        const std::uint32_t off = pool - ((at + 4) & ~3u);
        if (off > 1020) throw std::logic_error("literal out of range");
        code_[l.at] = static_cast<std::uint16_t>(code_[l.at] | (off / 4));
        word(l.value);
      }
      lits_.clear();
    }
    return code_;
  }

 private:
  enum class Fix { B, Bcond, Bl };
  // Positions are halfword indices into code_, not addresses; cond matters only for Bcond.
  struct Fixup {
    std::size_t at;
    Label label;
    Fix kind;
    unsigned cond;
  };
  struct Literal {
    std::size_t at;
    std::uint32_t value;
  };
  void fix(Label l, Fix kind, unsigned cond = 0) {
    fixes_.push_back({code_.size(), l, kind, cond});
    h(0);
  }

  std::uint32_t base_;
  std::vector<std::uint16_t> code_;
  std::vector<long> labels_;
  std::vector<Fixup> fixes_;
  std::vector<Literal> lits_;
};

// Register list bits.
constexpr std::uint32_t R(int n) { return 1u << n; }
// The same positions as R(14) and R(15), so they combine with R() in push() and pop() lists.
constexpr std::uint32_t kLr = 1u << 14, kPc = 1u << 15;

// MRS/MSR SYSm values.
constexpr unsigned kApsr = 0, kIpsr = 5, kMsp = 8, kPsp = 9, kPrimask = 16, kControl = 20;

}  // namespace vbtest
