// A memory-mapped block as the bus sees it. Offsets are from the block's base.
#pragma once
#include <cstdint>

namespace vb {

struct MmioAccess {
  // Set by the block when the access must take a HardFault (bus error).
  bool fault = false;
  // Set by a read that changes state (a FIFO pop, a read-to-clear flag) or whose
  // value changes without a scheduled event (a free-running counter). Such a read
  // stops a polling loop from being fast-forwarded.
  bool side_effect = false;
};

class Mmio {
 public:
  virtual ~Mmio() = default;
  // size is 1, 2 or 4; the bus has already checked alignment.
  virtual std::uint32_t read(std::uint32_t offset, unsigned size, MmioAccess& access) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) = 0;
  virtual const char* name() const = 0;
};

}  // namespace vb
