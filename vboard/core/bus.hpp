// The memory map of the chip as the core sees it: flash, the three RAMs, the APB
// peripherals in 16 KB slots from 0x40000000, the GPIO block on the AHB at
// 0x50000000, and the core's private peripherals at 0xE000E000.
//
// An access to an unmapped address, a write to flash, or an unaligned halfword or
// word access returns false; the core then takes a HardFault as the chip does.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "mmio.hpp"

namespace vb {

namespace map {
inline constexpr std::uint32_t kFlashBase = 0x00000000, kFlashSize = 0x20000;      // 128 KB
inline constexpr std::uint32_t kRamLocBase = 0x10000000, kRamLocSize = 0x2000;     // 8 KB
inline constexpr std::uint32_t kSram1Base = 0x20000000, kSram1Size = 0x800;        // 2 KB
inline constexpr std::uint32_t kUsbRamBase = 0x20004000, kUsbRamSize = 0x800;      // 2 KB
inline constexpr std::uint32_t kApbBase = 0x40000000, kApbSlot = 0x4000, kApbSlots = 32;
inline constexpr std::uint32_t kGpioBase = 0x50000000, kGpioSize = 0x4000;
inline constexpr std::uint32_t kScsBase = 0xE000E000, kScsSize = 0x1000;
}  // namespace map

enum class AccessKind : std::uint8_t { Fetch, Read, Write };

struct BusError {
  std::uint32_t address = 0;
  unsigned size = 0;
  AccessKind kind = AccessKind::Read;
  const char* reason = "";  // "unmapped", "unaligned", "write to flash", "USB RAM clock off", block-specific
};

class Bus {
 public:
  Bus();

  // Flash and RAM contents, for the loader and for tests.
  std::uint8_t* flash() { return flash_.data(); }
  std::uint8_t* ram_loc() { return ram_loc_.data(); }
  std::uint8_t* sram1() { return sram1_.data(); }
  std::uint8_t* usb_ram() { return usb_ram_.data(); }

  // Attach a block. APB blocks by base address (must be a 16 KB slot base).
  void map_apb(std::uint32_t base, Mmio* block);
  void map_gpio(Mmio* block) { gpio_ = block; }
  void map_scs(Mmio* block) { scs_ = block; }

  // The USB RAM answers only while its AHB clock (SYSAHBCLKCTRL bit 27) runs.
  void set_usb_ram_clock(bool on) { usb_ram_clock_ = on; }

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

  // Fast paths for the core. Return false on a bus error (see last_error()).
  // `side_effect` is ORed with the block's report for MMIO reads.
  bool read(std::uint32_t addr, unsigned size, std::uint32_t& value, bool& side_effect);
  bool write(std::uint32_t addr, unsigned size, std::uint32_t value);

  // Debug access for the loader, tests and fault reports: no side effects on
  // memory, no alignment rule, MMIO is not touched. Returns false where unmapped.
  bool peek(std::uint32_t addr, std::uint8_t& byte) const;
  bool poke(std::uint32_t addr, std::uint8_t byte);  // also writes flash
  std::uint32_t peek32(std::uint32_t addr) const;

  // Pointer to `size` bytes of plain memory at addr, or nullptr (MMIO, unmapped).
  std::uint8_t* direct(std::uint32_t addr, std::uint32_t size);
  const std::uint8_t* direct(std::uint32_t addr, std::uint32_t size) const {
    return const_cast<Bus*>(this)->direct(addr, size);
  }

  const BusError& last_error() const { return error_; }

  // Count of stores to plain memory and MMIO, used by the polling-loop detector.
  std::uint64_t store_count() const { return stores_; }

 private:
  bool fail(std::uint32_t addr, unsigned size, AccessKind kind, const char* reason);
  Mmio* mmio_for(std::uint32_t addr, std::uint32_t& offset) const;

  std::vector<std::uint8_t> flash_, ram_loc_, sram1_, usb_ram_;
  std::array<Mmio*, map::kApbSlots> apb_{};
  Mmio* gpio_ = nullptr;
  Mmio* scs_ = nullptr;
  bool usb_ram_clock_ = false;
  std::function<void()> mmio_hook_;
  std::function<void(const MmioRecord&)> mmio_log_;
  BusError error_;
  std::uint64_t stores_ = 0;
};

}  // namespace vb
