// A running digest of what a board reported (frames, log entries, edges), for
// comparing two runs or two builds without keeping every item.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "vboard/mcu/ssp.hpp"

namespace vbtest {

// FNV-1a, 64 bits, over the bytes of each value added.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::uint64_t count = 0;
  template <typename T>
  void add(const T& v) {
    unsigned char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    for (unsigned char c : b) h = (h ^ c) * 0x100000001b3ull;
  }
  bool operator==(const Digest&) const = default;
  // "COUNT HASH", the hash in 16 hex digits.
  std::string text() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llu %016llx", static_cast<unsigned long long>(count),
                  static_cast<unsigned long long>(h));
    return buf;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Digest& d) {
  return os << d.count << " items, digest " << std::hex << d.h << std::dec;
}

// One SSP frame, every field and flag of it, as one item.
inline void add_frame(Digest& d, const vb::SspFrame& f) {
  d.add(f.start);
  d.add(f.end);
  d.add(f.mosi);
  d.add(f.miso);
  d.add(f.bits);
  d.add(f.mode);
  d.add(f.devices);
  d.add(static_cast<unsigned>(f.loopback | f.unrouted << 1 | f.overrun << 2 | f.mode_mismatch << 3 |
                              f.miso_unrouted << 4));
  ++d.count;
}

}  // namespace vbtest
