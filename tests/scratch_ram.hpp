// Room for a test's own data and code. The LPC11U14 has no RAM at 0x20000000 (the
// 2 KB SRAM1 there belongs to the larger LPC11U3x parts) and the firmware uses all
// of its own RAM, so tests that hand a firmware function buffers or call code of
// their own build the board with one region more, where the firmware never looks.
#pragma once
#include <cstdint>

#include "vboard/core/bus.hpp"

namespace scratch {

constexpr std::uint32_t kBase = 0x20000000, kSize = 0x800;

inline vb::MemoryMap map() {
  vb::MemoryMap m = vb::MemoryMap::lpc11u14();
  m.regions.push_back({"test scratch RAM", kBase, kSize, true, 0, -1});
  return m;
}

}  // namespace scratch
