// Differential tests of the core against Unicorn (a Cortex-M0 model in Thumb mode):
// random instruction sequences from identical register and memory state, and a
// compiled program full of run-time library calls, must leave identical registers,
// flags and memory on both.
//
// The core reaches the local RAM without the bus (loads, stores, PUSH/POP of whole
// lists, exception stacking and unstacking) and everything else through it. The
// sequences run with their load/store window and their stack in the local RAM and
// again in the USB RAM, so both ways are compared.
//
// Where Unicorn does not behave as a Cortex-M0 does, the generator leaves the case
// out rather than bending the core:
//  - SP written with bits [1:0] set: the Cortex-M0 keeps them zero, Unicorn keeps
//    them. The generator never writes SP with an unaligned value.
//  - UNPREDICTABLE encodings (CMP with two low registers in the high-register form,
//    ADD with PC as both operands, STM with its base register in the list but not
//    first, BX with non-zero bits [2:0]) are not generated.
//  - YIELD (0xbf10) is an ARMv6-M hint the Cortex-M0 executes as a NOP; Unicorn's
//    Cortex-M0 model rejects it as an invalid instruction. Not generated.
//  - MSR APSR with bit 27 set: ARMv6-M has no Q flag and MRS reads bit 27 as zero;
//    Unicorn keeps a Q flag. MSR APSR is generated from values with bit 27 clear.
//  - Unicorn has no M-profile exception entry: an SVC only calls its interrupt hook
//    and execution goes on after it. Our core stacks a frame, runs a handler that
//    returns at once and unstacks. The hook writes the frame the architecture
//    defines from Unicorn's registers, so the registers after the return and the
//    frame left below SP are compared all the same. With PRIMASK set the SVC
//    escalates to HardFault, whose frame must return after the SVC just the same.
//    BKPT and faults are not generated.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "chip_map.hpp"
#include "cortex_rig.hpp"
#include "vboard/core/image.hpp"

namespace {

using vb::StopReason;

constexpr std::uint32_t kFlashSize = chip::kFlashSize;
constexpr std::uint32_t kCodeBase = 0x1000;
constexpr std::uint32_t kCodeArea = 0x1000;  // code plus random literal data after it
constexpr std::uint32_t kHandler = 0x0A00;   // SVCall and HardFault: bx lr
constexpr std::uint32_t kScratch = kFlashSize - 0x10;
constexpr std::uint32_t kRamBase = chip::kRamBase, kRamSize = chip::kRamSize;
constexpr std::uint32_t kUsbRamBase = chip::kUsbSramBase, kUsbRamSize = chip::kUsbSramSize;
constexpr std::uint32_t kUsbRamClock = chip::ahb_clock(chip::ahb::kUsbSram);

// Where a sequence's loads, stores and stack go. r7 points into the window; SP
// starts near `stack` and stays within [stack_low, stack_high], the top of the RAM
// itself, so that POPs reach its very last word.
struct Placement {
  const char* name;
  std::uint32_t window, stack, stack_low, stack_high;
};
constexpr Placement kPlacements[] = {
    {"LocalRam", kRamBase + 0x100, kRamBase + 0xE00, kRamBase + 0x800, kRamBase + kRamSize},
    {"UsbRam", kUsbRamBase, kUsbRamBase + 0x780, kUsbRamBase + 0x600, kUsbRamBase + kUsbRamSize},
};

struct State {
  std::array<std::uint32_t, 16> r{};  // r15 = PC
  std::uint32_t nzcv = 0;             // bits 31..28
  bool primask = false;
  std::vector<std::uint8_t> ram;      // the local RAM
  std::vector<std::uint8_t> usb_ram;  // the USB RAM
};


// ---- the two engines ---------------------------------------------------------------------

class Unicorn {
 public:
  Unicorn() {
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_) != UC_ERR_OK) throw std::runtime_error("uc_open");
    if (uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0) != UC_ERR_OK) throw std::runtime_error("cpu model");
    uc_mem_map(uc_, 0, kFlashSize, UC_PROT_ALL);
    uc_mem_map(uc_, kRamBase, kRamSize, UC_PROT_ALL);
    uc_mem_map(uc_, kUsbRamBase, kUsbRamSize, UC_PROT_ALL);
    uc_hook_add(uc_, &svc_hook_, UC_HOOK_INTR, reinterpret_cast<void*>(&Unicorn::on_interrupt), this, 1, 0);
  }
  ~Unicorn() { uc_close(uc_); }
  Unicorn(const Unicorn&) = delete;
  Unicorn& operator=(const Unicorn&) = delete;

  void write(std::uint32_t a, const void* p, std::size_t n) { uc_mem_write(uc_, a, p, n); }
  void code_changed(std::uint32_t a, std::uint32_t n) { uc_ctl_remove_cache(uc_, a, a + n); }

  void set(const State& s) {
    for (int i = 0; i < 13; ++i) put(UC_ARM_REG_R0 + i, s.r[static_cast<std::size_t>(i)]);
    put(UC_ARM_REG_SP, s.r[13]);
    put(UC_ARM_REG_LR, s.r[14]);
    put(UC_ARM_REG_APSR, s.nzcv);
    put(UC_ARM_REG_PRIMASK, s.primask);
    uc_mem_write(uc_, kRamBase, s.ram.data(), s.ram.size());
    uc_mem_write(uc_, kUsbRamBase, s.usb_ram.data(), s.usb_ram.size());
    svcs = 0;
  }
  // Runs from `begin` until the PC reaches `end`.
  uc_err run(std::uint32_t begin, std::uint32_t end, std::uint64_t max_insns = 0) {
    return uc_emu_start(uc_, begin | 1, end, 0, max_insns);
  }
  State get() {
    State s;
    for (int i = 0; i < 13; ++i) s.r[static_cast<std::size_t>(i)] = take(UC_ARM_REG_R0 + i);
    s.r[13] = take(UC_ARM_REG_SP);
    s.r[14] = take(UC_ARM_REG_LR);
    s.r[15] = take(UC_ARM_REG_PC);
    s.nzcv = take(UC_ARM_REG_APSR) & 0xF0000000u;
    s.primask = take(UC_ARM_REG_PRIMASK) & 1;
    s.ram.resize(kRamSize);
    uc_mem_read(uc_, kRamBase, s.ram.data(), s.ram.size());
    s.usb_ram.resize(kUsbRamSize);
    uc_mem_read(uc_, kUsbRamBase, s.usb_ram.data(), s.usb_ram.size());
    return s;
  }
  std::uint32_t read32(std::uint32_t a) {
    std::uint32_t v = 0;
    uc_mem_read(uc_, a, &v, 4);
    return v;
  }

 private:
  void put(int reg, std::uint32_t v) { uc_reg_write(uc_, reg, &v); }
  std::uint32_t take(int reg) {
    std::uint32_t v = 0;
    uc_reg_read(uc_, reg, &v);
    return v;
  }
  // An SVC (EXCP_SWI): the PC is already past it. Stack what exception entry from
  // thread mode stacks: r0-r3, r12, lr, the return address and xPSR (flags, T,
  // bit 9 for the alignment word), the frame aligned to 8 below SP.
  static void on_interrupt(uc_engine*, std::uint32_t intno, void* self) {
    auto* u = static_cast<Unicorn*>(self);
    if (intno != 2) return;
    ++u->svcs;
    const std::uint32_t sp = u->take(UC_ARM_REG_SP);
    const std::uint32_t frame = (sp - 32) & ~4u;
    const std::uint32_t psr = (u->take(UC_ARM_REG_APSR) & 0xF0000000u) | 0x01000000u | ((sp & 4) ? 0x200u : 0);
    const std::uint32_t words[8] = {u->take(UC_ARM_REG_R0), u->take(UC_ARM_REG_R1), u->take(UC_ARM_REG_R2),
                                    u->take(UC_ARM_REG_R3), u->take(UC_ARM_REG_R12), u->take(UC_ARM_REG_LR),
                                    u->take(UC_ARM_REG_PC), psr};
    uc_mem_write(u->uc_, frame, words, sizeof words);
  }

  uc_engine* uc_ = nullptr;
  uc_hook svc_hook_ = 0;

 public:
  int svcs = 0;  // SVCs the last run went through
};

struct Ours {
  vb::Bus bus;
  vb::Scheduler sched;
  vb::Cortex cpu{bus, sched};

  Ours() {
    bus.map_scs(&cpu.scs());
    bus.set_ahb_clocks(kUsbRamClock);
    const std::uint16_t bx_lr = 0x4770;
    write(kHandler, &bx_lr, 2);
    for (std::uint32_t exc : {3u, 11u}) {
      const std::uint32_t v = kHandler | 1;
      write(4 * exc, &v, 4);
    }
  }
  void write(std::uint32_t a, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) bus.poke(a + static_cast<std::uint32_t>(i), b[i]);
  }
  // From reset: thread mode, nothing active, whatever the last run left.
  void set(const State& s) {
    cpu.reset();
    for (int i = 0; i < 15; ++i) cpu.set_reg(i, s.r[static_cast<std::size_t>(i)]);
    cpu.set_xpsr(s.nzcv | 0x01000000u);
    std::memcpy(bus.direct(kRamBase, kRamSize), s.ram.data(), kRamSize);
    std::memcpy(bus.direct(kUsbRamBase, kUsbRamSize), s.usb_ram.data(), kUsbRamSize);
  }
  void set_primask(bool on) {
    // CPSID/CPSIE from a scratch word in flash, as there is no setter.
    const std::uint32_t pc = cpu.reg(15);
    const std::uint16_t insn = on ? 0xB672 : 0xB662;
    write(kScratch, &insn, 2);
    cpu.set_reg(15, kScratch);
    cpu.set_halt_address(kScratch + 2);
    cpu.run(cpu.cycles() + 100);
    cpu.set_reg(15, pc);
  }
  StopReason run(std::uint32_t begin, std::uint32_t end, std::uint64_t budget) {
    cpu.set_reg(15, begin);
    cpu.set_halt_address(end);
    const StopReason why = cpu.run(cpu.cycles() + budget);
    cpu.set_halt_address(0);
    return why;
  }
  State get() {
    State s;
    for (int i = 0; i < 16; ++i) s.r[static_cast<std::size_t>(i)] = cpu.reg(i);
    s.nzcv = cpu.xpsr() & 0xF0000000u;
    s.primask = cpu.primask();
    const std::uint8_t* ram = bus.direct(kRamBase, kRamSize);
    const std::uint8_t* usb = bus.direct(kUsbRamBase, kUsbRamSize);
    s.ram.assign(ram, ram + kRamSize);
    s.usb_ram.assign(usb, usb + kUsbRamSize);
    return s;
  }
};

// Empty when equal, else a description of every difference.
std::string compare(const State& ours, const State& uc) {
  std::ostringstream o;
  for (int i = 0; i < 16; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (ours.r[k] != uc.r[k]) o << "  r" << i << ": ours " << bytes::hex_word(ours.r[k]) << ", unicorn " << bytes::hex_word(uc.r[k]) << "\n";
  }
  if (ours.nzcv != uc.nzcv) o << "  NZCV: ours " << bytes::hex_word(ours.nzcv) << ", unicorn " << bytes::hex_word(uc.nzcv) << "\n";
  if (ours.primask != uc.primask) o << "  PRIMASK: ours " << ours.primask << ", unicorn " << uc.primask << "\n";
  int shown = 0;
  auto bytes = [&](const char* name, std::uint32_t base, const std::vector<std::uint8_t>& a,
                   const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) o << "  " << name << ": " << a.size() << " bytes against " << b.size() << "\n";
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i] && shown++ < 8)
        o << "  " << name << " " << bytes::hex_word(base + static_cast<std::uint32_t>(i)) << ": ours " << int{a[i]}
          << ", unicorn " << int{b[i]} << "\n";
    }
  };
  bytes("RAM", kRamBase, ours.ram, uc.ram);
  bytes("USB RAM", kUsbRamBase, ours.usb_ram, uc.usb_ram);
  return o.str();
}

// ---- the sequence generator -----------------------------------------------------------------

enum class Group {
  ShiftImmediate,
  AddSubtract,
  Immediate8,
  DataProcessing,
  ShiftByRegister,
  Multiply,
  HighRegisters,
  ExtendReverse,
  SpAndAdr,
  LoadStoreImmediate,
  LoadStoreRegister,
  LoadStoreSp,
  LoadLiteral,
  LoadStoreMultiple,
  PushPop,
  Branches,
  System,
  Svc,
  DivisionStep,
  Mixed,
};
constexpr int kGroups = static_cast<int>(Group::Mixed) + 1;

const char* group_name(Group g) {
  static const char* names[kGroups] = {
      "ShiftImmediate",     "AddSubtract",       "Immediate8",   "DataProcessing", "ShiftByRegister", "Multiply",
      "HighRegisters",      "ExtendReverse",     "SpAndAdr",     "LoadStoreImmediate", "LoadStoreRegister",
      "LoadStoreSp",        "LoadLiteral",       "LoadStoreMultiple", "PushPop", "Branches", "System", "Svc",
      "DivisionStep",       "Mixed"};
  return names[static_cast<int>(g)];
}

// Register conventions inside a sequence: r7 is the base of the load/store window and
// is never written; r5 is the scratch register that snippets set up (an offset, a
// shift amount, a branch target) right before use.
class Generator {
 public:
  Generator(std::uint32_t seed, Group g, const Placement& at) : rng_(seed), group_(g), at_(at), sp_(at.stack) {}

  std::uint32_t rnd(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  std::uint32_t word() { return static_cast<std::uint32_t>(rng_()); }
  std::uint32_t interesting() {
    static constexpr std::uint32_t edges[] = {0,          1,          2,          31,         32,         33,
                                              0x7F,       0x80,       0xFF,       0x100,      0x7FFF,     0x8000,
                                              0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                                              0xFFFFFFFE, 0xFFFFFF80, 0x00FF00FF, 0x12345678};
    if (rnd(3) == 0) return word();
    return edges[rnd(sizeof edges / sizeof edges[0])];
  }

  State initial() {
    State s;
    for (int i = 0; i < 13; ++i) s.r[static_cast<std::size_t>(i)] = interesting();
    s.r[7] = at_.window + 4 * rnd(64);
    s.r[13] = at_.stack - 4 * rnd(64);  // 4-byte steps: frames with and without the alignment word
    s.r[14] = word();
    s.r[15] = kCodeBase;
    s.nzcv = word() & 0xF0000000u;
    s.primask = rnd(2);
    s.ram.resize(kRamSize);
    for (auto& b : s.ram) b = static_cast<std::uint8_t>(rng_());
    s.usb_ram.resize(kUsbRamSize);
    for (auto& b : s.usb_ram) b = static_cast<std::uint8_t>(rng_());
    sp_ = s.r[13];
    return s;
  }

  // A sequence of about `n` instructions, mostly from the group.
  std::vector<std::uint16_t> sequence(int n) {
    code_.clear();
    while (static_cast<int>(code_.size()) < n) {
      Group g = group_;
      if (g == Group::Mixed || rnd(4) == 0) g = static_cast<Group>(rnd(kGroups - 1));
      snippet(g);
    }
    return code_;
  }

 private:
  std::uint32_t here() const { return kCodeBase + static_cast<std::uint32_t>(2 * code_.size()); }
  void h(std::uint32_t v) { code_.push_back(static_cast<std::uint16_t>(v)); }
  std::uint32_t dst() { return rnd(7); }  // r0..r6
  std::uint32_t src() { return rnd(8); }  // r0..r7
  std::uint32_t any_hi_src() {            // r0..r12, SP, PC, LR
    static constexpr std::uint32_t regs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return regs[rnd(16)];
  }
  std::uint32_t hi_dst() {  // r0..r6, r8..r12, LR
    std::uint32_t r = rnd(12);
    return r == 7 ? 14 : r;
  }
  // r5 = v using up to four instructions (MOVS, LSLS, ADDS).
  void set_r5(std::uint32_t v) {
    if (v < 256) {
      h(0x2500 | v);
      return;
    }
    h(0x2500 | (v >> 24));
    for (int shift = 16; shift >= 0; shift -= 8) {
      h(0x0000 | (8 << 6) | (5 << 3) | 5);  // lsls r5, r5, #8
      const std::uint32_t byte = (v >> shift) & 0xFF;
      if (byte) h(0x3500 | byte);  // adds r5, #byte
    }
  }

  void snippet(Group g) {
    switch (g) {
      case Group::ShiftImmediate:
        h((rnd(3) << 11) | (rnd(32) << 6) | (src() << 3) | dst());
        break;
      case Group::AddSubtract:
        h(0x1800 | (rnd(4) << 9) | (rnd(8) << 6) | (src() << 3) | dst());
        break;
      case Group::Immediate8: {
        const std::uint32_t op = rnd(4);
        const std::uint32_t rd = op == 1 ? src() : dst();  // CMP may read r7
        std::uint32_t imm = rnd(256);
        if (rnd(3) == 0) imm = rnd(2) ? 0xFF : 0;
        h(0x2000 | (op << 11) | (rd << 8) | imm);
        break;
      }
      case Group::DataProcessing: {
        const std::uint32_t op = rnd(16);
        const bool compare_only = op == 8 || op == 10 || op == 11;
        h(0x4000 | (op << 6) | (src() << 3) | (compare_only ? src() : dst()));
        break;
      }
      case Group::ShiftByRegister: {
        static constexpr std::uint32_t amounts[] = {0, 1, 7, 31, 32, 33, 63, 64, 127, 128, 255, 0x100, 0x120, 0xFFFFFF01};
        static constexpr std::uint32_t ops[] = {2, 3, 4, 7};  // LSLS LSRS ASRS RORS
        set_r5(rnd(4) ? amounts[rnd(sizeof amounts / sizeof amounts[0])] : rnd(256));
        std::uint32_t rd = dst();
        if (rd == 5) rd = 0;
        h(0x4000 | (ops[rnd(4)] << 6) | (5 << 3) | rd);
        break;
      }
      case Group::Multiply:
        if (rnd(2)) set_r5(interesting());
        h(0x4340 | (src() << 3) | dst());
        break;
      case Group::HighRegisters: {
        const std::uint32_t kind = rnd(3);
        if (kind == 0) {  // MOV rd, rm
          const std::uint32_t d = hi_dst(), m = any_hi_src();
          h(0x4600 | ((d & 8) << 4) | (m << 3) | (d & 7));
        } else if (kind == 1) {  // ADD rdn, rm
          const std::uint32_t d = hi_dst();
          std::uint32_t m = any_hi_src();
          h(0x4400 | ((d & 8) << 4) | (m << 3) | (d & 7));
        } else {  // CMP rn, rm with at least one high register, neither PC
          std::uint32_t n = rnd(15), m = rnd(15);
          if (n < 8 && m < 8) m = 8 + rnd(7);
          h(0x4500 | ((n & 8) << 4) | (m << 3) | (n & 7));
        }
        break;
      }
      case Group::ExtendReverse:
        if (rnd(2)) h(0xB200 | (rnd(4) << 6) | (src() << 3) | dst());
        else {
          static constexpr std::uint32_t ops[] = {0, 1, 3};  // REV REV16 REVSH
          h(0xBA00 | (ops[rnd(3)] << 6) | (src() << 3) | dst());
        }
        break;
      case Group::SpAndAdr: {
        const std::uint32_t kind = rnd(4);
        if (kind == 0) h(0xA000 | (dst() << 8) | rnd(256));  // ADR
        else if (kind == 1) h(0xA800 | (dst() << 8) | rnd(256));  // ADD rd, SP, #imm
        else {  // ADD/SUB SP, #imm, kept inside the stack area
          const std::uint32_t imm = 4 * rnd(64);
          if (kind == 2 && sp_ + imm <= at_.stack_high) {
            h(0xB000 | (imm / 4));
            sp_ += imm;
          } else if (sp_ - imm >= at_.stack_low) {
            h(0xB080 | (imm / 4));
            sp_ -= imm;
          }
        }
        break;
      }
      case Group::LoadStoreImmediate: {
        static constexpr std::uint32_t bases[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
        const std::uint32_t k = rnd(6);
        const bool load = k & 1;
        h(bases[k] | (rnd(32) << 6) | (7 << 3) | (load ? dst() : src()));
        break;
      }
      case Group::LoadStoreRegister: {
        const std::uint32_t op = rnd(8);  // STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
        const std::uint32_t size = (op == 0 || op == 4) ? 4 : (op == 1 || op == 5 || op == 7) ? 2 : 1;
        set_r5(size * rnd(256 / size));
        std::uint32_t rt = op < 3 ? src() : dst();
        h(0x5000 | (op << 9) | (5 << 6) | (7 << 3) | rt);
        break;
      }
      case Group::LoadStoreSp: {  // up to the RAM's last word, not past it
        const std::uint32_t words = std::min<std::uint32_t>(256, (at_.stack_high - sp_) / 4);
        if (!words) break;
        const bool load = rnd(2);
        h((load ? 0x9800 : 0x9000) | ((load ? dst() : src()) << 8) | rnd(words));
        break;
      }
      case Group::LoadLiteral:
        h(0x4800 | (dst() << 8) | rnd(256));
        break;
      case Group::LoadStoreMultiple: {
        // r6 = r7 + 4k, then LDM/STM r6!; r7 never loaded.
        h(0x4600 | (7 << 3) | 6);  // mov r6, r7
        h(0x3600 | (4 * rnd(16)));  // adds r6, #4k
        if (rnd(2)) {
          std::uint32_t list = rnd(0x7F) + 1;  // r0..r6, may include r6 (no writeback)
          h(0xC800 | (6 << 8) | list);
        } else if (rnd(4)) {
          std::uint32_t list = (rnd(0xFF) + 1) & ~0x40u;  // without r6
          if (!list) list = 0x80;
          h(0xC000 | (6 << 8) | list);
        } else {
          h(0xC000 | (6 << 8) | 0x40 | (rnd(2) << 7));  // r6 lowest: its value before the writeback
        }
        break;
      }
      case Group::PushPop: {
        const std::uint32_t kind = rnd(3);
        if (kind == 0) {
          const std::uint32_t list = rnd(0xFF) + 1, lr = rnd(2);
          const std::uint32_t n = static_cast<std::uint32_t>(std::popcount(list)) + lr;
          if (sp_ - 4 * n >= at_.stack_low) {
            h(0xB400 | (lr << 8) | list);
            sp_ -= 4 * n;
          }
        } else if (kind == 1) {
          const std::uint32_t list = rnd(0x7F) + 1;  // r0..r6
          const std::uint32_t n = static_cast<std::uint32_t>(std::popcount(list));
          if (sp_ + 4 * n <= at_.stack_high) {
            h(0xBC00 | list);
            sp_ += 4 * n;
          }
        } else if (sp_ - 4 >= at_.stack_low) {
          // POP {pc} to a forward target pushed just before.
          const std::uint32_t skip = rnd(3);
          const std::uint32_t len = 7 + 2;  // set_r5 of a 16-bit value: up to 7 halfwords, then push, pop
          const std::uint32_t target = here() + 2 * (len + skip);
          set_r5(target | 1);
          while (here() < target - 2 * (2 + skip)) h(0xBF00);
          h(0xB420);  // push {r5}
          h(0xBD00);  // pop {pc}
          for (std::uint32_t i = 0; i < skip; ++i) h(0xDEFE);  // skipped: would fault if run
        }
        break;
      }
      case Group::Branches: {
        const std::uint32_t kind = rnd(7), skip = rnd(4);
        if (kind == 0) {  // B<cond> forward over `skip` simple instructions
          h(0xD000 | (rnd(14) << 8) | ((skip - 1) & 0xFF));
          for (std::uint32_t i = 0; i < skip; ++i) simple_one();
        } else if (kind == 6) {  // B<cond> over a B forward over simple instructions (one entry to the core)
          h(0xD000 | (rnd(14) << 8));
          h(0xE000 | ((skip - 1) & 0x7FF));
          for (std::uint32_t i = 0; i < skip; ++i) simple_one();
        } else if (kind == 1) {  // B forward over undefined encodings
          h(0xE000 | ((skip - 1) & 0x7FF));
          for (std::uint32_t i = 0; i < skip; ++i) h(0xDEFE);
        } else if (kind == 2) {  // BL forward
          const std::uint32_t off = 2 * skip;
          h(0xF000 | ((off >> 12) & 0x3FF));
          h(0xF800 | ((off >> 1) & 0x7FF));
          for (std::uint32_t i = 0; i < skip; ++i) h(0xDEFE);
        } else if (kind == 4 || kind == 5) {  // MOV pc, r5 / ADD pc, r5 forward (bit 0 ignored)
          const std::uint32_t target = here() + 2 * (7 + 1 + skip);
          const std::uint32_t at = target - 2 * (1 + skip);
          set_r5(kind == 4 ? (target | rnd(2)) : (target - (at + 4)) | rnd(2));
          while (here() < at) h(0xBF00);
          h(kind == 4 ? 0x46AF : 0x44AF);  // mov pc, r5 / add pc, r5
          for (std::uint32_t i = 0; i < skip; ++i) h(0xDEFE);
        } else {  // BX / BLX r5 forward
          const bool link = rnd(2);
          const std::uint32_t target = here() + 2 * (7 + 1 + skip);
          set_r5(target | 1);
          while (here() < target - 2 * (1 + skip)) h(0xBF00);
          h((link ? 0x4780 : 0x4700) | (5 << 3));
          for (std::uint32_t i = 0; i < skip; ++i) h(0xDEFE);
        }
        break;
      }
      case Group::System: {
        const std::uint32_t kind = rnd(7);
        if (kind == 0) h(0xBF00);  // NOP (not YIELD: see the top)
        else if (kind == 1) h(0xBF40);  // SEV
        else if (kind == 2) {  // DSB, DMB, ISB
          h(0xF3BF);
          h(0x8F40 | ((4 + rnd(3)) << 4) | 0xF);
        } else if (kind == 3) h(rnd(2) ? 0xB672 : 0xB662);  // CPSID, CPSIE
        else if (kind == 4) {  // MRS rd, APSR / PRIMASK
          h(0xF3EF);
          h(0x8000 | (dst() << 8) | (rnd(2) ? 0 : 16));
        } else if (kind == 5) {  // MSR APSR, r5, with no Q bit (see the top)
          set_r5(interesting() & ~0x08000000u);
          h(0xF385);
          h(0x8800);
        } else {  // MSR PRIMASK, rn
          h(0xF380 | src());
          h(0x8810);
        }
        break;
      }
      case Group::Svc: {
        // SP moved first now and then, so the frame lands on both alignments.
        if (rnd(2) && sp_ - 4 >= at_.stack_low) {
          h(0xB400 | (1u << rnd(7)));  // push {rN}
          sp_ -= 4;
        }
        h(0xDF00 | rnd(256));
        break;
      }
      case Group::DivisionStep: {
        // The run-time library's division step, which the core runs as one:
        // lsrs t, n, #k; cmp t, d; bcc (over two); lsls t, d, #k; subs n, n, t;
        // then adcs q, q. Now and then a B<cond> lands inside it instead.
        std::uint32_t t = dst(), n = dst(), d = dst();
        while (n == t) n = dst();
        while (d == t || d == n) d = dst();
        const std::uint32_t k = 1 + rnd(31), enter = rnd(3) ? 0 : 1 + rnd(4);
        if (enter) h(0xD000 | (rnd(14) << 8) | (enter - 1));  // to its instruction `enter`
        h(0x0800 | (k << 6) | (n << 3) | t);
        h(0x4280 | (d << 3) | t);
        h(0xD301);
        h((k << 6) | (d << 3) | t);
        h(0x1A00 | (t << 6) | (n << 3) | n);
        if (rnd(4)) {
          const std::uint32_t q = dst();
          h(0x4140 | (q << 3) | q);
        }
        break;
      }
      case Group::Mixed: break;
    }
  }
  // One instruction that neither branches nor touches memory.
  void simple_one() {
    const std::size_t before = code_.size();
    for (;;) {
      code_.resize(before);
      const Group g = static_cast<Group>(rnd(3) == 0 ? static_cast<std::uint32_t>(Group::DataProcessing)
                                                      : rnd(3));  // shifts, add/sub, imm8
      snippet(g);
      if (code_.size() == before + 1) return;
    }
  }

  std::mt19937 rng_;
  Group group_;
  const Placement& at_;
  std::uint32_t sp_;
  std::vector<std::uint16_t> code_;
};

std::string listing(const std::vector<std::uint16_t>& code) {
  std::ostringstream o;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%04x", i % 12 ? " " : "\n    ", code[i]);
    o << b;
  }
  return o.str();
}

class RandomSequences : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RandomSequences, AgreeWithUnicorn) {
  const auto [group_index, placement_index] = GetParam();
  const Group group = static_cast<Group>(group_index);
  const Placement& at = kPlacements[placement_index];
  constexpr std::uint32_t kSeed = 0xC0DE0000;
  constexpr int kSequences = 400, kLength = 24;
  const std::uint32_t seed = kSeed + static_cast<std::uint32_t>(group_index + 0x100 * placement_index);
  Generator gen(seed, group, at);
  Unicorn uc;
  Ours ours;
  std::vector<std::uint8_t> filler(kCodeArea);
  for (auto& b : filler) b = static_cast<std::uint8_t>(gen.word());
  int failures = 0, svcs = 0;
  for (int n = 0; n < kSequences && failures < 3; ++n) {
    const State init = gen.initial();
    const std::vector<std::uint16_t> code = gen.sequence(kLength);
    const std::uint32_t end = kCodeBase + static_cast<std::uint32_t>(2 * code.size());
    // The code, then random words for literal loads to find.
    ours.write(kCodeBase, filler.data(), filler.size());
    ours.write(kCodeBase, code.data(), 2 * code.size());
    uc.write(kCodeBase, filler.data(), filler.size());
    uc.write(kCodeBase, code.data(), 2 * code.size());
    uc.code_changed(kCodeBase, kCodeArea);

    ours.set(init);
    ours.set_primask(init.primask);
    const StopReason why = ours.run(kCodeBase, end, 100'000);
    uc.set(init);
    const uc_err err = uc.run(kCodeBase, end, 10'000);

    const std::string where = std::string("seed ") + bytes::hex_word(seed) + ", sequence " + std::to_string(n) + " (" +
                              group_name(group) + " in the " + at.name + "), code at " + bytes::hex_word(kCodeBase) + ":" +
                              listing(code);
    if (why != StopReason::Halt || err != UC_ERR_OK) {
      ADD_FAILURE() << where << "\n  ours stopped with " << int(why) << " (" << ours.cpu.last_fault().cause
                    << " at " << bytes::hex_word(ours.cpu.last_fault().pc) << "), unicorn: " << uc_strerror(err);
      ++failures;
      continue;
    }
    svcs += uc.svcs;
    const std::string diff = compare(ours.get(), uc.get());
    if (!diff.empty()) {
      ADD_FAILURE() << where << "\n" << diff;
      ++failures;
    }
  }
  if (group == Group::Svc) EXPECT_GT(svcs, kSequences) << "seed " << bytes::hex_word(seed) << ": the group is about SVCs";
}

INSTANTIATE_TEST_SUITE_P(Groups, RandomSequences,
                         ::testing::Combine(::testing::Range(0, kGroups), ::testing::Range(0, 2)),
                         [](const auto& info) {
                           return std::string(kPlacements[std::get<1>(info.param)].name) + "_" +
                                  group_name(static_cast<Group>(std::get<0>(info.param)));
                         });

// Flag edge cases, exhaustively over a set of operands: every data-processing
// operation with flags on every pair.
TEST(FlagEdges, DataProcessingOnEveryPair) {
  static constexpr std::uint32_t values[] = {0,          1,          2,          0x7FFFFFFE, 0x7FFFFFFF, 0x80000000,
                                             0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 31,         32,         33,
                                             0xFF,       0x100};
  Unicorn uc;
  Ours ours;
  std::vector<std::uint16_t> code;
  // r0 op= r1 for each operation, with C in and out of both states.
  for (std::uint32_t op = 0; op < 16; ++op) code.push_back(static_cast<std::uint16_t>(0x4000 | (op << 6) | (1 << 3) | 0));
  int failures = 0;
  for (std::uint32_t op = 0; op < 16 && failures < 5; ++op) {
    const std::uint16_t insn = code[op];
    ours.write(kCodeBase, &insn, 2);
    uc.write(kCodeBase, &insn, 2);
    uc.code_changed(kCodeBase, 2);
    for (std::uint32_t a : values) {
      for (std::uint32_t b : values) {
        for (std::uint32_t flags : {0x00000000u, 0xF0000000u, 0x20000000u, 0xD0000000u}) {
          State s;
          s.r[0] = a;
          s.r[1] = b;
          s.r[13] = kPlacements[0].stack;
          s.nzcv = flags;
          s.ram.assign(kRamSize, 0);
          s.usb_ram.assign(kUsbRamSize, 0);
          ours.set(s);
          uc.set(s);
          ours.run(kCodeBase, kCodeBase + 2, 100);
          uc.run(kCodeBase, kCodeBase + 2);
          const std::string diff = compare(ours.get(), uc.get());
          if (!diff.empty() && failures++ < 5) {
            ADD_FAILURE() << "op " << op << " r0=" << bytes::hex_word(a) << " r1=" << bytes::hex_word(b) << " flags " << bytes::hex_word(flags) << "\n"
                          << diff;
          }
        }
      }
    }
  }
}

// ---- compiled code ---------------------------------------------------------------------------
// A freestanding program built for the Cortex-M0 that leans on the compiler's run-time
// library: 32- and 64-bit division and modulo, single and double soft float. It
// writes its results to `results` and ends by calling `done`.

TEST(CompiledCode, LibgccProgramAgrees) {
  const std::string path = std::string(BUILD_DIR) + "/core_fixtures/libgcc_prog.elf";
  if (!std::ifstream(path)) GTEST_SKIP() << "fixture not built: " << path;
  const vb::Image image = vb::Image::load_elf(path);
  const std::uint32_t done = image.address_of("done");
  const auto results = image.find("results");
  ASSERT_TRUE(results);
  ASSERT_GT(results->size, 0u);

  Unicorn uc;
  Ours ours;
  for (const vb::Segment& seg : image.segments()) {
    ours.write(seg.address, seg.bytes.data(), seg.bytes.size());
    uc.write(seg.address, seg.bytes.data(), seg.bytes.size());
  }
  const std::uint32_t sp = image.vector(0), entry = image.vector(1);

  State init;
  init.r[13] = sp;
  init.r[14] = done | 1;
  init.ram.assign(kRamSize, 0);
  init.usb_ram.assign(kUsbRamSize, 0);
  ours.cpu.reset();
  ours.set(init);
  const StopReason why = ours.run(entry & ~1u, done, 500'000'000);
  ASSERT_EQ(why, StopReason::Halt) << ours.cpu.last_fault().cause << " at " << bytes::hex_word(ours.cpu.last_fault().pc);
  uc.set(init);
  ASSERT_EQ(uc.run(entry & ~1u, done), UC_ERR_OK);

  const State a = ours.get(), b = uc.get();
  EXPECT_EQ(compare(a, b), "");
  // The program checks some of its own answers; a zero in the first word means all held.
  EXPECT_EQ(ours.bus.peek32(results->address), 0u) << "self-check failures";
  EXPECT_GT(ours.cpu.instructions(), 10'000u);
}

// Code in RAM that rewrites itself: a division step (run by the core as one) runs,
// then the loop stores another instruction over the step's SUBS and runs it again.
// What was decoded from it must go with the store.
TEST(CodeInRam, RewrittenDivisionStepAgrees) {
  constexpr std::uint32_t kAt = kRamBase + 0x100;
  const std::uint16_t code[] = {
      0x0903,  // lsrs r3, r0, #4
      0x428B,  // cmp r3, r1
      0xD301,  // bcc (over the next two)
      0x010B,  // lsls r3, r1, #4
      0x1AC0,  // subs r0, r0, r3   <- rewritten by the strh below
      0x4152,  // adcs r2, r2
      0x8035,  // strh r5, [r6]
      0x3C01,  // subs r4, #1
      0xD1F6,  // bne to the top
  };
  for (std::uint16_t replacement : {std::uint16_t{0x18C0} /* adds r0, r0, r3 */, std::uint16_t{0x4058} /* eors r0, r3 */,
                                    std::uint16_t{0xD1FF} /* bne to the next: a branch inside the step */}) {
    State init;
    init.ram.assign(kRamSize, 0);
    init.usb_ram.assign(kUsbRamSize, 0);
    std::memcpy(init.ram.data() + (kAt - kRamBase), code, sizeof code);
    init.r[0] = 0x00123456;
    init.r[1] = 0x00000321;
    init.r[2] = 0x80000001;
    init.r[4] = 3;
    init.r[5] = replacement;
    init.r[6] = kAt + 8;
    init.r[13] = kRamBase + kRamSize - 64;
    const std::uint32_t end = kAt + sizeof code;
    Unicorn uc;
    Ours ours;
    ours.set(init);
    ASSERT_EQ(ours.run(kAt, end, 10'000), StopReason::Halt);
    uc.set(init);
    ASSERT_EQ(uc.run(kAt, end, 1'000), UC_ERR_OK);
    EXPECT_EQ(compare(ours.get(), uc.get()), "") << "replacement " << bytes::hex_word(replacement);
  }
}

}  // namespace
