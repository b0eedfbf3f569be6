// A firmware image as the virtual board sees it: the bytes to place in memory
// (by load address, so initialised data lands in flash where the start-up code
// copies it from) and the symbol table.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace vb {

struct Symbol {
  std::string name;
  std::uint32_t address = 0;  // Thumb bit cleared for functions
  std::uint32_t size = 0;
  bool function = false;
  int rank = 0;  // 2 global, 1 weak, 0 local
};

struct Segment {
  std::uint32_t address = 0;  // load (physical) address
  std::vector<std::uint8_t> bytes;
};

struct MemoryRegion;
struct MemoryMap;

// True when [address, address + size) lies in `flash` (the LPC11U14's when not
// given): the only memory an image may load, as a programmer writes nothing else.
bool flash_holds(std::uint64_t address, std::uint64_t size);
bool flash_holds(const MemoryRegion& flash, std::uint64_t address, std::uint64_t size);

class Image {
 public:
  // Throws vb::Error with a message fit for the user on a missing file, a
  // directory or device, a file that is not a 32-bit little-endian ARM ELF, an
  // image without loadable data, a load segment outside the flash (named by its
  // address, with a hint when it is data linked to RAM), segments that overlap
  // or lie past the end of the file. Every program header is checked before any
  // segment is read.
  // The flash is the region at address 0 of `memory` (the LPC11U14's map when
  // not given).
  static Image load_elf(const std::string& path);
  static Image load_elf(const std::string& path, const MemoryMap& memory);

  const std::string& path() const { return path_; }
  const std::vector<Segment>& segments() const { return segments_; }

  std::optional<Symbol> find(const std::string& name) const;
  // Address of a symbol, throwing vb::Error naming it when absent.
  std::uint32_t address_of(const std::string& name) const;
  // The symbol that contains `address`, if any (functions first).
  const Symbol* symbol_at(std::uint32_t address) const;
  // "name+0x12" or the hex address.
  std::string describe(std::uint32_t address) const;

  // The 32-bit words of the vector table at address 0, as loaded; bytes no
  // segment holds read as erased flash (0xFF).
  std::uint32_t vector(unsigned slot) const;
  // The boot ROM's rule: the sum of slots 0..7 is zero.
  bool vector_checksum_ok() const;

 private:
  std::string path_;
  std::vector<Segment> segments_;
  std::map<std::string, Symbol> by_name_;
  std::map<std::uint32_t, Symbol> by_address_;  // sized symbols only
};

}  // namespace vb
