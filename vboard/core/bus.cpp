#include "bus.hpp"

namespace vb {

namespace {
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

Bus::Bus()
    : flash_(map::kFlashSize, 0xFF), ram_loc_(map::kRamLocSize, 0), sram1_(map::kSram1Size, 0),
      usb_ram_(map::kUsbRamSize, 0) {}

void Bus::map_apb(std::uint32_t base, Mmio* block) {
  std::uint32_t slot = (base - map::kApbBase) / map::kApbSlot;
  if (base < map::kApbBase || slot >= map::kApbSlots || (base - map::kApbBase) % map::kApbSlot) return;
  apb_[slot] = block;
}

bool Bus::fail(std::uint32_t addr, unsigned size, AccessKind kind, const char* reason) {
  error_ = BusError{addr, size, kind, reason};
  return false;
}

std::uint8_t* Bus::direct(std::uint32_t addr, std::uint32_t size) {
  auto in = [&](std::uint32_t base, std::uint32_t len) {
    return addr >= base && addr - base <= len && size <= len - (addr - base);
  };
  if (in(map::kFlashBase, map::kFlashSize)) return flash_.data() + addr;
  if (in(map::kRamLocBase, map::kRamLocSize)) return ram_loc_.data() + (addr - map::kRamLocBase);
  if (in(map::kSram1Base, map::kSram1Size)) return sram1_.data() + (addr - map::kSram1Base);
  if (in(map::kUsbRamBase, map::kUsbRamSize)) return usb_ram_.data() + (addr - map::kUsbRamBase);
  return nullptr;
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
  if (addr & (size - 1)) return fail(addr, size, AccessKind::Read, "unaligned");
  if (addr < map::kFlashSize) {
    value = load_le(flash_.data() + addr, size);
    return true;
  }
  if (addr - map::kRamLocBase < map::kRamLocSize) {
    value = load_le(ram_loc_.data() + (addr - map::kRamLocBase), size);
    return true;
  }
  if (addr - map::kSram1Base < map::kSram1Size) {
    value = load_le(sram1_.data() + (addr - map::kSram1Base), size);
    return true;
  }
  if (addr - map::kUsbRamBase < map::kUsbRamSize) {
    if (!usb_ram_clock_) return fail(addr, size, AccessKind::Read, "USB RAM clock off");
    value = load_le(usb_ram_.data() + (addr - map::kUsbRamBase), size);
    return true;
  }
  std::uint32_t offset = 0;
  Mmio* block = mmio_for(addr, offset);
  if (!block) return fail(addr, size, AccessKind::Read, "unmapped");
  if (mmio_hook_) mmio_hook_();
  MmioAccess access;
  value = block->read(offset, size, access);
  if (access.fault) return fail(addr, size, AccessKind::Read, block->name());
  side_effect |= access.side_effect;
  if (mmio_log_) mmio_log_(MmioRecord{addr, value, size, false});
  return true;
}

bool Bus::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
  if (addr & (size - 1)) return fail(addr, size, AccessKind::Write, "unaligned");
  ++stores_;
  if (addr < map::kFlashSize) return fail(addr, size, AccessKind::Write, "write to flash");
  if (addr - map::kRamLocBase < map::kRamLocSize) {
    store_le(ram_loc_.data() + (addr - map::kRamLocBase), size, value);
    return true;
  }
  if (addr - map::kSram1Base < map::kSram1Size) {
    store_le(sram1_.data() + (addr - map::kSram1Base), size, value);
    return true;
  }
  if (addr - map::kUsbRamBase < map::kUsbRamSize) {
    if (!usb_ram_clock_) return fail(addr, size, AccessKind::Write, "USB RAM clock off");
    store_le(usb_ram_.data() + (addr - map::kUsbRamBase), size, value);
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
  const std::uint8_t* p = direct(addr, 1);
  if (!p) return false;
  byte = *p;
  return true;
}

bool Bus::poke(std::uint32_t addr, std::uint8_t byte) {
  std::uint8_t* p = direct(addr, 1);
  if (!p) return false;
  *p = byte;
  return true;
}

std::uint32_t Bus::peek32(std::uint32_t addr) const {
  const std::uint8_t* p = direct(addr, 4);
  return p ? load_le(p, 4) : 0;
}

}  // namespace vb
