// Register blocks described as tables: offset, name, reset value, the bits a write
// changes, the bits a write of 1 clears. A block keeps its side effects in its
// on_read/on_write overrides, in one place. Accesses to offsets the table does not
// name read 0, change nothing, and are kept in unknown_accesses() for reports.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "vboard/core/mmio.hpp"
#include "vboard/core/rules.hpp"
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

// Something the firmware did that the chip would not like, or that a model does
// not support: kept with the time for reports. Bounded, so a loop that repeats the
// mistake cannot eat memory.
struct ModelNote {
  Picos time = 0;
  std::string text;
};

class NoteLog {
 public:
  static constexpr std::size_t kLimit = 1000;
  void add(Picos time, std::string text) {
    if (notes_.size() < kLimit) notes_.push_back(ModelNote{time, std::move(text)});
  }
  // A note that records a breach of the user manual: also reported to the board's
  // rule log, under `device`.
  void set_rule_log(RuleLog* rules, const char* device) {
    rules_ = rules;
    device_ = device;
  }
  void breach(Picos time, const char* kind, std::string text) {
    if (rules_) rules_->report(time, kind, device_, text);
    add(time, std::move(text));
  }
  const std::vector<ModelNote>& all() const { return notes_; }
  void clear() { notes_.clear(); }

 private:
  std::vector<ModelNote> notes_;
  RuleLog* rules_ = nullptr;
  const char* device_ = "";
};

struct UnknownAccess {
  std::uint32_t offset;
  bool write;
  std::uint32_t value;
};

class RegisterBlock : public Mmio {
 public:
  RegisterBlock(const char* name, std::span<const RegDef> defs);

  std::uint32_t read(std::uint32_t offset, unsigned size, MmioAccess& access) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) override;
  const char* name() const override { return name_; }

  // Back to the reset values of the table (and on_reset() for derived state).
  void reset();

  // Stored value by table index or offset (tests and the block itself).
  std::uint32_t& at(std::size_t index) { return values_[index]; }
  std::uint32_t value_at_offset(std::uint32_t offset) const;
  int index_of(std::uint32_t offset) const;
  const RegDef& def(std::size_t index) const { return defs_[index]; }

  const std::vector<UnknownAccess>& unknown_accesses() const { return unknown_; }

 protected:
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

  std::vector<std::uint32_t> values_;

 private:
  const char* name_;
  std::span<const RegDef> defs_;
  std::vector<int> by_word_;  // offset / 4 -> index, -1 where the table has nothing
  std::vector<UnknownAccess> unknown_;
};

}  // namespace vb
