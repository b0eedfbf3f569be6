/*
 * Turns a register table into a working block: the constructor builds the stored values and a map
 * from word to table index, and read() and write() pass the clock gate before an offset is looked
 * up there. Past the gate, the table's masks decide what a write stores, and on_read() and
 * on_write() add the block's own effects.
 */
#include "regs.hpp"

namespace vb {

RegisterBlock::RegisterBlock(const char* name, std::span<const RegDef> defs, const Scheduler* clock)
    : name_(name), defs_(defs), clock_(clock) {
  std::uint32_t top = 0;
  // One slot per word up to the highest offset, whatever the holes: a table ending at 0x014 gets 6
  // slots.
  for (const auto& d : defs_) top = d.offset / 4 + 1 > top ? d.offset / 4 + 1 : top;
  by_word_.assign(top, -1);
  for (std::size_t i = 0; i < defs_.size(); ++i) by_word_[defs_[i].offset / 4] = static_cast<int>(i);
  values_.resize(defs_.size());
  for (std::size_t i = 0; i < defs_.size(); ++i) values_[i] = defs_[i].reset;
}

void RegisterBlock::reset() {
  for (std::size_t i = 0; i < defs_.size(); ++i) values_[i] = defs_[i].reset;
  unknown_.clear();
  gated_reported_ = false;
  // Last, so that an override starts from the reset values and may replace some of them, as Ssp
  // does with SR.
  on_reset();
}

int RegisterBlock::index_of(std::uint32_t offset) const {
  std::uint32_t w = offset / 4;
  return w < by_word_.size() ? by_word_[w] : -1;
}

void RegisterBlock::set_clock_gate(std::function<bool()> open, std::string closed_by) {
  gate_ = std::move(open);
  gate_seen_open_ = false;  // until the first refresh_gate(): what it depends on may not be built yet
  closed_by_ = std::move(closed_by);
}

void RegisterBlock::gated(bool write) {
  ++gated_accesses_;
  if (gated_reported_ || closed_by_.empty()) return;
  gated_reported_ = true;
  breach("clock-off", std::string(name_) + ": register " + (write ? "write" : "read") + " with " + closed_by_ +
                          (write ? ": ignored" : ": reads 0"));
}

void RegisterBlock::breach(const char* kind, const std::string& device, std::string text) {
  if (rules_) rules_->report(now(), kind, device, text);
  note(std::move(text));
}

void RegisterBlock::record_unknown(std::uint32_t offset, bool write, std::uint32_t value) {
  if (unknown_.size() < NoteLog::kLimit) unknown_.push_back({offset, write, value});
}

std::uint32_t RegisterBlock::read(std::uint32_t offset, unsigned size, MmioAccess& access) {
  if (!gate_open_now()) {
    gated(false);
    return 0;
  }
  return read_open(offset, size, access);
}

void RegisterBlock::write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) {
  if (!gate_open_now()) {
    gated(true);
    return;
  }
  write_open(offset, value, size, access);
}

std::uint32_t RegisterBlock::read_open(std::uint32_t offset, unsigned size, MmioAccess& access) {
  int i = index_of(offset);
  if (i < 0) {
    record_unknown(offset, false, 0);
    return 0;
  }
  auto idx = static_cast<std::size_t>(i);
  std::uint32_t word = on_read(idx, values_[idx], access);
  unsigned shift = (offset & 3) * 8;
  // A byte read at offset + 2 shifts by 16 and keeps 8 bits. Size 4 stands apart because 1u << 32
  // is undefined.
  std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
  return (word >> shift) & mask;
}

void RegisterBlock::write_open(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) {
  int i = index_of(offset);
  if (i < 0) {
    record_unknown(offset, true, value);
    return;
  }
  auto idx = static_cast<std::size_t>(i);
  const RegDef& d = defs_[idx];
  std::uint32_t before = values_[idx];
  std::uint32_t word = value;
  std::uint32_t lanes = 0xFFFFFFFFu;
  if (size != 4) {
    unsigned shift = (offset & 3) * 8;
    lanes = ((1u << (size * 8)) - 1) << shift;
    word = (before & ~lanes) | ((value << shift) & lanes);
  }
  std::uint32_t after = (before & ~(d.writable & lanes)) | (word & d.writable & lanes);
  // Outside the written lanes, word repeats the stored bits, so without the lanes mask a byte
  // write would clear flags set in the other bytes.
  after &= ~(word & d.w1c & lanes);
  // Stored before on_write(), so that an override can correct the value, as Pmu does for NODPD.
  values_[idx] = after;
  on_write(idx, before, after, word, access);
}

}  // namespace vb
