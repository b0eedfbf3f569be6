// Register blocks described as tables: offset, name, reset value, the bits a write
// changes, the bits a write of 1 clears. A block keeps its side effects in its
// on_read/on_write overrides, in one place. Accesses to offsets the table does not
// name read 0, change nothing, and are kept in unknown_accesses() for reports.
//
// Each block declares its registers once, as one list of rows
//
//   #define VB_SSP_REGISTERS(R) R(Cr0, "CR0", 0x000, 0x0000, 0xFFFF, 0) R(Cr1, "CR1", ...) ...
//
//   (id, the user manual's name, offset, reset value, writable bits, write-1-to-clear bits)
//
// and VB_REGISTERS(VB_SSP_REGISTERS) in the block's class makes of it the
// offsets (kCr0 = 0x000), the table indexes (enum Reg: iCr0, iCr1, ..., then
// kRegCount) and the RegDef table kRegs in the same order, checked at compile
// time by regdefs_well_formed. Nothing is kept in step by hand.
//
// The clock gate and the notes are the base's too. A block whose registers
// answer only while its AHB clock runs (and it is out of reset) says so with
// set_clock_gate: with the gate closed a read returns 0 and a write is lost, as
// on the chip, each such access is counted, and the first (until the next reset)
// is reported to the rule log as "clock-off". note() and breach() keep the
// block's bounded NoteLog; breach() also reports to the rule log, under the
// block's name.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "vboard/core/mmio.hpp"
#include "vboard/core/notes.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/core/time.hpp"

namespace vb {

struct RegDef {
  std::uint32_t offset;
  const char* name;
  std::uint32_t reset;
  std::uint32_t writable;  // bits a plain write stores
  std::uint32_t w1c = 0;   // bits cleared by writing 1 (and not stored)
};

// Compile-time checks for register tables, meant for static_assert:
// offsets word aligned and strictly ascending (so no two entries share a word),
// no bit both stored and write-one-to-clear.
template <std::size_t N>
constexpr bool regdefs_well_formed(const std::array<RegDef, N>& defs) {
  for (std::size_t i = 0; i < N; ++i) {
    if (defs[i].offset % 4 != 0) return false;
    if (i > 0 && defs[i].offset <= defs[i - 1].offset) return false;
    if ((defs[i].writable & defs[i].w1c) != 0) return false;
  }
  return true;
}
// Bit fields of one register given as masks: true when no two share a bit.
constexpr bool fields_disjoint(std::initializer_list<std::uint32_t> masks) {
  std::uint32_t seen = 0;
  for (std::uint32_t m : masks) {
    if (seen & m) return false;
    seen |= m;
  }
  return true;
}
// The mask of a field of `width` bits from bit `shift`.
constexpr std::uint32_t field(unsigned shift, unsigned width) {
  return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift;
}
// The value a register holds in the field `mask`, and `value` placed in that field.
constexpr std::uint32_t field_of(std::uint32_t reg, std::uint32_t mask) {
  return (reg & mask) >> std::countr_zero(mask);
}
constexpr std::uint32_t in_field(std::uint32_t value, std::uint32_t mask) {
  return (value << std::countr_zero(mask)) & mask;
}

#define VB_REG_OFFSET_(id, name, offset, reset, writable, w1c) static constexpr std::uint32_t k##id = (offset);
#define VB_REG_INDEX_(id, name, offset, reset, writable, w1c) i##id,
#define VB_REG_ROW_(id, name, offset, reset, writable, w1c) RegDef{(offset), name, (reset), (writable), (w1c)},
// Inside a block's class: offsets, indexes and the checked table of a register list.
#define VB_REGISTERS(LIST)                                                          \
  LIST(VB_REG_OFFSET_)                                                              \
  enum Reg : std::size_t { LIST(VB_REG_INDEX_) kRegCount };                         \
  static constexpr std::array<RegDef, kRegCount> kRegs{{LIST(VB_REG_ROW_)}};        \
  static_assert(regdefs_well_formed(kRegs), "register offsets ascending, word aligned; no bit both stored and w1c")

struct UnknownAccess {
  std::uint32_t offset;
  bool write;
  std::uint32_t value;
};

class RegisterBlock : public Mmio {
 public:
  // `clock`: the scheduler whose time stamps the notes and reports (none: time 0).
  RegisterBlock(const char* name, std::span<const RegDef> defs, const Scheduler* clock = nullptr);

  // Past the clock gate, the block's own access (by default, the table).
  std::uint32_t read(std::uint32_t offset, unsigned size, MmioAccess& access) final;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) final;
  const char* name() const override { return name_; }

  // Back to the reset values of the table (and on_reset() for derived state). The
  // unknown accesses go; the notes stay.
  void reset();

  // The newest accesses to offsets the table does not name (at most NoteLog::kLimit).
  const std::vector<UnknownAccess>& unknown_accesses() const { return unknown_; }

  // ---- the clock gate ---------------------------------------------------------
  // `open`: the registers answer now. `closed_by`: what closes the gate, for the
  // report ("the IOCON clock off (SYSAHBCLKCTRL bit 16)"); empty: counted only.
  void set_clock_gate(std::function<bool()> open, std::string closed_by);
  bool gate_open() const { return !gate_ || gate_(); }
  // The gate as last looked at, for the bus's direct reads: whoever changes what
  // the gate depends on calls refresh_gate() (the board on every SYSAHBCLKCTRL
  // and PRESETCTRL change).
  void refresh_gate() { gate_seen_open_ = gate_open(); }
  // The owner calls refresh_gate() at every change of what the gate depends
  // on: the block's own accesses then go by the gate as last looked at too,
  // without asking the gate's function at each access.
  void gate_refreshed_by_owner() {
    gate_refreshed_ = true;
    refresh_gate();
  }
  const bool* gate_seen_open() const { return &gate_seen_open_; }
  // Where the stored value of the register at `offset` lives (the table must
  // name it), for a register the block keeps current for the bus's direct reads.
  const std::uint32_t* stored_at(std::uint32_t offset) const { return &values_[static_cast<std::size_t>(index_of(offset))]; }
  std::uint64_t gated_accesses() const { return gated_accesses_; }

  // ---- notes and the rule log -------------------------------------------------
  const std::vector<ModelNote>& notes() const { return notes_.all(); }
  void clear_notes() { notes_.clear(); }
  // Breaches of the user manual among the notes go to the rule log too.
  void set_rule_log(RuleLog* rules) { rules_ = rules; }

 protected:
  // What an access does once past the gate: by default the table, with its
  // on_read/on_write side effects.
  virtual std::uint32_t read_open(std::uint32_t offset, unsigned size, MmioAccess& access);
  virtual void write_open(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access);
  // The value a read returns; `stored` is the register's stored value.
  virtual std::uint32_t on_read(std::size_t index, std::uint32_t stored, MmioAccess& access) {
    (void)index; (void)access;
    return stored;
  }
  // After a write has been applied: `before` and `after` are the stored values,
  // `written` the whole word as the core wrote it (sub-word writes merged in).
  virtual void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                        MmioAccess& access) {
    (void)index; (void)before; (void)after; (void)written; (void)access;
  }
  virtual void on_reset() {}

  // The table index of the register at `offset`, -1 where the table has none.
  int index_of(std::uint32_t offset) const;
  Picos now() const { return clock_ ? clock_->now() : 0; }
  RuleLog* rules() const { return rules_; }
  // Something the model does not support, or a setting it cannot follow.
  void note(std::string text) { notes_.add(now(), std::move(text)); }
  // A breach of the user manual: noted, and reported to the rule log under
  // `device` (the block's name by default).
  void breach(const char* kind, std::string text) { breach(kind, name_, std::move(text)); }
  void breach(const char* kind, const std::string& device, std::string text);
  void record_unknown(std::uint32_t offset, bool write, std::uint32_t value);

  std::vector<std::uint32_t> values_;

 private:
  void gated(bool write);
  bool gate_open_now() const { return gate_refreshed_ ? gate_seen_open_ : gate_open(); }

  const char* name_;
  std::span<const RegDef> defs_;
  const Scheduler* clock_;
  std::vector<int> by_word_;  // offset / 4 -> index, -1 where the table has nothing
  std::vector<UnknownAccess> unknown_;
  std::function<bool()> gate_;
  bool gate_seen_open_ = true;
  bool gate_refreshed_ = false;
  std::string closed_by_;
  std::uint64_t gated_accesses_ = 0;
  bool gated_reported_ = false;
  NoteLog notes_;
  RuleLog* rules_ = nullptr;
};

}  // namespace vb
