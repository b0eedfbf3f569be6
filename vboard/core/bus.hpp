// The memory map of the chip as the core sees it: the plain memories of a
// MemoryMap table (flash, RAMs, ROM), the APB peripherals in 16 KB slots, the
// GPIO block on the AHB (the addresses are the chip's, lpc11u14.hpp), and the
// core's private peripherals at 0xE000E000. Nothing else answers.
//
// An access to an address nothing answers at, a write to read-only memory, a
// clock-gated RAM accessed with its clock off, or an unaligned halfword or word
// access returns false; the core then takes a HardFault as the chip does.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mmio.hpp"
#include "vboard/mcu/lpc11u14.hpp"

namespace vb {

namespace map {
using lpc11u14::kApbBase, lpc11u14::kApbSlot, lpc11u14::kApbSlots, lpc11u14::kGpioBase, lpc11u14::kGpioSize;
// The core's system control space (NVIC, SysTick, SCB), as on every ARMv6-M part.
inline constexpr std::uint32_t kScsBase = 0xE000E000, kScsSize = 0x1000;
}  // namespace map

// One block of plain memory.
struct MemoryRegion {
  std::string name;  // "flash", "local RAM", ...; also names the region in fault causes
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  bool writable = true;
  std::uint8_t initial = 0;  // content before anything is written (erased flash reads 0xFF)
  int ahb_clock_bit = -1;    // answers only while this SYSAHBCLKCTRL bit is set; -1: always
};

// The plain memories of a chip. The region at address 0 holds the vector table;
// the first writable region without a clock gate is the RAM the core reaches
// without asking the bus (the stack's home).
struct MemoryMap {
  std::vector<MemoryRegion> regions;

  // The LPC11U14: 32 KB flash, 4 KB local RAM, 2 KB USB RAM behind its AHB clock
  // (SYSAHBCLKCTRL bit 27, off at reset), the 16 KB boot ROM. The 2 KB SRAM1 at
  // 0x20000000 exists only on the larger LPC11U3x parts.
  static MemoryMap lpc11u14();
  // The region at address 0 (the constructor of Bus refuses a map without one).
  const MemoryRegion& flash() const;
};

enum class AccessKind : std::uint8_t { Fetch, Read, Write };

struct BusError {
  std::uint32_t address = 0;
  unsigned size = 0;
  AccessKind kind = AccessKind::Read;
  // "unmapped", "unaligned", "write to <region>", "<region> clock off", or the MMIO block's name
  const char* reason = "";
};

class Bus {
 public:
  // Throws std::invalid_argument when the map has no region at address 0,
  // regions overlap, or a region reaches into the peripheral space.
  explicit Bus(MemoryMap memory = MemoryMap::lpc11u14());
  Bus(const Bus&) = delete;  // bus errors point into the region table
  Bus& operator=(const Bus&) = delete;

  const MemoryMap& memory_map() const { return map_; }

  // The region at address 0 and the core's RAM (see MemoryMap), for the loader,
  // the core and tests. The RAM is null with size 0 when the map has none.
  std::uint8_t* flash() { return regions_[flash_].bytes.data(); }
  std::uint32_t flash_size() const { return regions_[flash_].def.size; }
  std::uint8_t* ram_loc() { return ram_ < 0 ? nullptr : regions_[static_cast<std::size_t>(ram_)].bytes.data(); }
  std::uint32_t ram_loc_base() const { return ram_ < 0 ? 0 : regions_[static_cast<std::size_t>(ram_)].def.base; }
  std::uint32_t ram_loc_size() const { return ram_ < 0 ? 0 : regions_[static_cast<std::size_t>(ram_)].def.size; }

  // Attach a block. APB blocks by base address (must be a 16 KB slot base).
  void map_apb(std::uint32_t base, Mmio* block);
  void map_gpio(Mmio* block) { gpio_ = block; }
  void map_scs(Mmio* block) { scs_ = block; }

  // SYSAHBCLKCTRL as it stands: gated regions answer only while their bit is set.
  void set_ahb_clocks(std::uint32_t sysahbclkctrl);

  // An APB register whose block keeps its value current at `value` and whose word
  // read has no side effect and does not depend on the time, while `*open` (the
  // block's clock gate as last seen) and none of `slow_bits` is set in the value:
  // such a read takes the value from there, without the MMIO hook or the block.
  // Any other read of it, and every read while an MMIO log is set, goes the
  // whole way. At most kDirectReads.
  static constexpr std::size_t kDirectReads = 16;
  void map_direct_read(std::uint32_t addr, const std::uint32_t* value, const bool* open, std::uint32_t slow_bits = 0);

  // Called before every MMIO access so that models see the current time.
  void set_mmio_hook(std::function<void()> hook) { mmio_hook_ = std::move(hook); }

  // Called after every MMIO access that did not fault, for access logs.
  struct MmioRecord {
    std::uint32_t address;
    std::uint32_t value;
    unsigned size;
    bool write;
  };
  void set_mmio_log(std::function<void(const MmioRecord&)> log) { mmio_log_ = std::move(log); }

  // The core's accesses. Return false on a bus error (see last_error()).
  // `side_effect` is ORed with the block's report for MMIO reads.
  bool read(std::uint32_t addr, unsigned size, std::uint32_t& value, bool& side_effect);
  bool write(std::uint32_t addr, unsigned size, std::uint32_t value);

  // Debug access for the loader, tests and fault reports: no side effects on
  // memory, no alignment rule, no clock gate, MMIO is not touched. Returns false
  // where there is no memory.
  bool peek(std::uint32_t addr, std::uint8_t& byte) const;
  bool poke(std::uint32_t addr, std::uint8_t byte);  // also writes read-only memory
  std::uint32_t peek32(std::uint32_t addr) const;

  // Pointer to `size` bytes of plain memory at addr, or nullptr (MMIO, no memory,
  // or the bytes run past the end of their region). Ignores clock gates. The
  // writable pointer counts as a write of those bytes (see take_written).
  std::uint8_t* direct(std::uint32_t addr, std::uint32_t size);
  const std::uint8_t* direct(std::uint32_t addr, std::uint32_t size) const { return locate(addr, size); }

  // Plain memory written through poke(), direct() or write() since the last call:
  // [lo, hi) covers it all; false when nothing was. The core keeps instructions
  // decoded from memory and drops those from memory written here (its own fast
  // loads and stores do not come through the bus and are its own business).
  bool take_written(std::uint32_t& lo, std::uint32_t& hi) {
    if (written_lo_ >= written_hi_) return false;
    lo = written_lo_;
    hi = written_hi_;
    written_lo_ = ~0u;
    written_hi_ = 0;
    return true;
  }

  // Where instructions at `addr` may be fetched from without asking the bus: the
  // whole region of plain memory holding it, when that region has no clock gate.
  struct Window {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t base = 0, size = 0;
  };
  Window fetch_window(std::uint32_t addr) const;

  const BusError& last_error() const { return error_; }

  // Count of stores to plain memory and MMIO, used by the polling-loop detector.
  std::uint64_t store_count() const { return stores_; }

 private:
  struct Region {
    MemoryRegion def;
    std::vector<std::uint8_t> bytes;
    bool clocked = true;
    std::string write_refused;  // "write to flash"
    std::string clock_off;      // "USB RAM clock off"
    bool contains(std::uint32_t addr) const { return addr - def.base < def.size; }
  };
  bool fail(std::uint32_t addr, unsigned size, AccessKind kind, const char* reason);
  Region* region_at(std::uint32_t addr);
  const Region* region_at(std::uint32_t addr) const { return const_cast<Bus*>(this)->region_at(addr); }
  Mmio* mmio_for(std::uint32_t addr, std::uint32_t& offset) const;
  const std::uint8_t* locate(std::uint32_t addr, std::uint32_t size) const;
  void note_written(std::uint32_t addr, std::uint32_t size) {
    written_lo_ = std::min(written_lo_, addr);
    written_hi_ = std::max(written_hi_, addr + size);
  }

  MemoryMap map_;
  std::vector<Region> regions_;
  std::size_t flash_ = 0;
  int ram_ = -1;
  std::array<Mmio*, map::kApbSlots> apb_{};
  Mmio* gpio_ = nullptr;
  Mmio* scs_ = nullptr;
  struct DirectRead {
    std::uint32_t addr;
    std::uint32_t slow_bits;
    const std::uint32_t* value;
    const bool* open;
  };
  std::array<DirectRead, kDirectReads> direct_{};  // by address
  std::size_t direct_count_ = 0;
  // Per APB slot, the range of direct_ in it: a read elsewhere looks at none.
  std::array<std::uint8_t, map::kApbSlots> slot_first_{}, slot_count_{};
  std::function<void()> mmio_hook_;
  std::function<void(const MmioRecord&)> mmio_log_;
  BusError error_;
  std::uint64_t stores_ = 0;
  std::uint32_t written_lo_ = ~0u, written_hi_ = 0;
};

}  // namespace vb
