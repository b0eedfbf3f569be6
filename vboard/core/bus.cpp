/*
 * Routes each load and store by address: below the APB base to byte arrays checked for clock and
 * write permission, above it to peripheral blocks. The constructor validates the memory map once,
 * and the access paths rely on that. A failed read() or write() returns false and leaves the cause
 * in error_. Selected peripheral words can be read straight from a variable, bypassing the block.
 * peek, poke and direct skip the clock and write checks and reach memory regions only.
 */
#include "bus.hpp"

#include <algorithm>
#include <stdexcept>

namespace vb {

namespace {
// Any size other than 1 or 2 is taken as 4. That case copies in host byte order, so it relies on a
// little-endian host.
inline std::uint32_t load_le(const std::uint8_t* p, unsigned size) {
  switch (size) {
    case 1: return p[0];
    case 2: return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
    default: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}
inline void store_le(std::uint8_t* p, unsigned size, std::uint32_t v) {
  switch (size) {
    case 1: p[0] = static_cast<std::uint8_t>(v); break;
    case 2: p[0] = static_cast<std::uint8_t>(v); p[1] = static_cast<std::uint8_t>(v >> 8); break;
    default: std::memcpy(p, &v, 4); break;
  }
}
}  // namespace

const MemoryRegion& MemoryMap::flash() const {
  for (const MemoryRegion& r : regions)
    if (r.base == 0) return r;
  throw std::invalid_argument("memory map without a region at address 0");
}

MemoryMap MemoryMap::lpc11u14() {
  using namespace lpc11u14;
  MemoryMap m;
  m.regions = {
      {"flash", kFlashBase, kFlashSize, false, 0xFF, -1},
      {"local RAM", kRamBase, kRamSize, true, 0, -1},
      // Read as zero: the firmware never calls into the ROM, and call() returns to
      // its base address, where the board halts before anything executes.
      {"boot ROM", kBootRomBase, kBootRomSize, false, 0, -1},
      {"USB RAM", kUsbSramBase, kUsbSramSize, true, 0, ahb::kUsbSram},
  };
  return m;
}

Bus::Bus(MemoryMap memory) : map_(std::move(memory)) {
  bool have_flash = false;
  regions_.reserve(map_.regions.size());
  for (const MemoryRegion& r : map_.regions) {
    // Works with the last address, base + size - 1, so that a region wrapping past the top of the
    // address space shows as a last address below its base.
    if (r.size == 0 || r.base + (r.size - 1) < r.base || r.base + (r.size - 1) >= map::kApbBase)
      throw std::invalid_argument("memory region '" + r.name + "' is empty or reaches the peripherals");
    for (const Region& o : regions_) {
      // Both ends are inclusive, so adjacent regions pass and a single shared byte is refused.
      if (r.base <= o.def.base + (o.def.size - 1) && o.def.base <= r.base + (r.size - 1))
        throw std::invalid_argument("memory regions '" + o.def.name + "' and '" + r.name + "' overlap");
    }
    Region g;
    g.def = r;
    g.bytes.assign(r.size, r.initial);
    // A negative clock bit means no gate. Gated regions start off and fail accesses until
    // set_ahb_clocks() turns them on.
    g.clocked = r.ahb_clock_bit < 0;
    // The texts are built once and stored with the region because fail() keeps only a const char*,
    // which must stay valid after the access returns.
    g.write_refused = "write to " + r.name;
    g.clock_off = r.name + " clock off";
    if (r.base == 0) {
      flash_ = regions_.size();
      have_flash = true;
    }
    // Picks the first writable region that no clock can switch off.
    if (ram_ < 0 && r.writable && r.ahb_clock_bit < 0) ram_ = static_cast<int>(regions_.size());
    regions_.push_back(std::move(g));
  }
  if (!have_flash) throw std::invalid_argument("no memory region at address 0 for the vector table");
}

void Bus::map_apb(std::uint32_t base, Mmio* block) {
  std::uint32_t slot = (base - map::kApbBase) / map::kApbSlot;
  // A base below the APB range makes the subtraction above wrap, so slot may be used only after
  // this test. A misaligned or out-of-range base is dropped silently.
  if (base < map::kApbBase || slot >= map::kApbSlots || (base - map::kApbBase) % map::kApbSlot) return;
  apb_[slot] = block;
}

void Bus::map_direct_read(std::uint32_t addr, const std::uint32_t* value, const bool* open, std::uint32_t slow_bits) {
  if (direct_count_ == kDirectReads) throw std::invalid_argument("too many direct reads");
  if (addr < map::kApbBase || addr - map::kApbBase >= map::kApbSlots * map::kApbSlot)
    throw std::invalid_argument("a direct read outside the APB peripherals");
  // Only the pointers are stored: value and open must stay valid for as long as the bus is read.
  direct_[direct_count_++] = DirectRead{addr, slow_bits, value, open};
  // Sorting puts the entries of one slot side by side, so a first index and a count describe them.
  std::sort(direct_.begin(), direct_.begin() + static_cast<std::ptrdiff_t>(direct_count_),
            [](const DirectRead& a, const DirectRead& b) { return a.addr < b.addr; });
  slot_count_.fill(0);
  // Walking backwards leaves the lowest index in slot_first_. Entries in slots 2, 2, 5 give slot 2
  // first 0 and count 2, slot 5 first 2 and count 1.
  for (std::size_t i = direct_count_; i-- > 0;) {
    const std::size_t slot = (direct_[i].addr - map::kApbBase) / map::kApbSlot;
    slot_first_[slot] = static_cast<std::uint8_t>(i);
    ++slot_count_[slot];
  }
}

void Bus::set_ahb_clocks(std::uint32_t sysahbclkctrl) {
  // Gating only blocks access; the bytes are kept while the clock is off.
  for (Region& r : regions_)
    if (r.def.ahb_clock_bit >= 0) r.clocked = (sysahbclkctrl >> r.def.ahb_clock_bit) & 1u;
}

bool Bus::fail(std::uint32_t addr, unsigned size, AccessKind kind, const char* reason) {
  error_ = BusError{addr, size, kind, reason};
  return false;
}

Bus::Region* Bus::region_at(std::uint32_t addr) {
  for (Region& r : regions_)
    if (r.contains(addr)) return &r;
  return nullptr;
}

const std::uint8_t* Bus::locate(std::uint32_t addr, std::uint32_t size) const {
  const Region* r = region_at(addr);
  // Measures the room left instead of adding, which could overflow. A span running past its
  // region's end fails even if another region follows directly.
  if (!r || size > r->def.size - (addr - r->def.base)) return nullptr;
  return r->bytes.data() + (addr - r->def.base);
}

std::uint8_t* Bus::direct(std::uint32_t addr, std::uint32_t size) {
  std::uint8_t* p = const_cast<std::uint8_t*>(locate(addr, size));
  // The range is marked as written before the caller has stored anything through the pointer.
  if (p) note_written(addr, size);
  return p;
}

Bus::Window Bus::fetch_window(std::uint32_t addr) const {
  const Region* r = region_at(addr);
  // A window bypasses the clock test in read(), so gated regions never get one, even while
  // clocked.
  if (!r || r->def.ahb_clock_bit >= 0) return {};
  return Window{r->bytes.data(), r->def.base, r->def.size};
}

Mmio* Bus::mmio_for(std::uint32_t addr, std::uint32_t& offset) const {
  if (addr >= map::kApbBase && addr < map::kApbBase + map::kApbSlots * map::kApbSlot) {
    offset = (addr - map::kApbBase) % map::kApbSlot;
    return apb_[(addr - map::kApbBase) / map::kApbSlot];
  }
  if (addr >= map::kGpioBase && addr < map::kGpioBase + map::kGpioSize) {
    offset = addr - map::kGpioBase;
    return gpio_;
  }
  if (addr >= map::kScsBase && addr < map::kScsBase + map::kScsSize) {
    offset = addr - map::kScsBase;
    return scs_;
  }
  return nullptr;
}

bool Bus::read(std::uint32_t addr, unsigned size, std::uint32_t& value, bool& side_effect) {
  // The mask needs size to be a power of two: size 4 tests the low two bits.
  if (addr & (size - 1)) return fail(addr, size, AccessKind::Read, "unaligned");
  // No region reaches the peripherals (the constructor refuses one that does).
  if (Region* r = addr < map::kApbBase ? region_at(addr) : nullptr) {
    if (!r->clocked) return fail(addr, size, AccessKind::Read, r->clock_off.c_str());
    value = load_le(r->bytes.data() + (addr - r->def.base), size);
    return true;
  }
  // The subtraction wraps for lower addresses, so one comparison checks both bounds. With a log
  // installed this path is skipped, or its reads would go unrecorded.
  if (size == 4 && !mmio_log_ && addr - map::kApbBase < map::kApbSlots * map::kApbSlot) {
    const std::size_t slot = (addr - map::kApbBase) / map::kApbSlot;
    const DirectRead* d = &direct_[slot_first_[slot]];
    for (const DirectRead* end = d + slot_count_[slot]; d != end; ++d) {
      if (d->addr != addr) continue;
      // A closed entry, or a value with any slow bit set, falls through to the block: with
      // slow_bits 1, value 2 is returned here and value 3 is not. This path runs no hook and
      // reports no side effect.
      if (*d->open && (*d->value & d->slow_bits) == 0) {
        value = *d->value;
        return true;
      }
      break;
    }
  }
  std::uint32_t offset = 0;
  Mmio* block = mmio_for(addr, offset);
  if (!block) return fail(addr, size, AccessKind::Read, "unmapped");
  if (mmio_hook_) mmio_hook_();
  MmioAccess access;
  value = block->read(offset, size, access);
  if (access.fault) return fail(addr, size, AccessKind::Read, block->name());
  // ORed in, so a flag the caller already had set survives.
  side_effect |= access.side_effect;
  if (mmio_log_) mmio_log_(MmioRecord{addr, value, size, false});
  return true;
}

bool Bus::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
  if (addr & (size - 1)) return fail(addr, size, AccessKind::Write, "unaligned");
  // Counted before the permission checks, so refused stores count too, but unaligned ones do not.
  ++stores_;
  if (Region* r = addr < map::kApbBase ? region_at(addr) : nullptr) {
    if (!r->def.writable) return fail(addr, size, AccessKind::Write, r->write_refused.c_str());
    if (!r->clocked) return fail(addr, size, AccessKind::Write, r->clock_off.c_str());
    store_le(r->bytes.data() + (addr - r->def.base), size, value);
    note_written(addr, size);
    return true;
  }
  std::uint32_t offset = 0;
  Mmio* block = mmio_for(addr, offset);
  if (!block) return fail(addr, size, AccessKind::Write, "unmapped");
  if (mmio_hook_) mmio_hook_();
  MmioAccess access;
  block->write(offset, value, size, access);
  if (access.fault) return fail(addr, size, AccessKind::Write, block->name());
  if (mmio_log_) mmio_log_(MmioRecord{addr, value, size, true});
  return true;
}

bool Bus::peek(std::uint32_t addr, std::uint8_t& byte) const {
  const std::uint8_t* p = locate(addr, 1);
  if (!p) return false;
  byte = *p;
  return true;
}

// Writes read-only and unclocked regions as well, and fails only where no region lies.
bool Bus::poke(std::uint32_t addr, std::uint8_t byte) {
  std::uint8_t* p = direct(addr, 1);
  if (!p) return false;
  *p = byte;
  return true;
}

std::uint32_t Bus::peek32(std::uint32_t addr) const {
  const std::uint8_t* p = locate(addr, 4);
  // An unmapped address gives 0, the same as a word holding zero.
  return p ? load_le(p, 4) : 0;
}

}  // namespace vb
