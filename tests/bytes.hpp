// Bytes as the tests write and read them: in hex for the failure messages and
// the bus texts, bit-reversed (the panel's line addresses), little-endian fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bytes {

// "3A", as the bus texts write a byte.
inline std::string hex(std::uint8_t b) {
  char s[4];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}
// "0x00008000", an address or a register.
inline std::string hex_word(std::uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08x", v);
  return s;
}
// "AB 9F FF ", at most `limit` bytes, then how many there were.
inline std::string hex_bytes(const std::vector<std::uint8_t>& b, std::size_t limit = 12) {
  std::string s;
  for (std::size_t i = 0; i < b.size() && i < limit; ++i) s += hex(b[i]) + " ";
  if (b.size() > limit) s += "... (" + std::to_string(b.size()) + " bytes)";
  return s;
}

// Bit 0 to bit 7 and back.
constexpr std::uint8_t reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r = static_cast<std::uint8_t>(r | (0x80u >> i));
  return r;
}

// `value` in `size` bytes from `at`, least significant first.
inline void put_le(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) v[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace bytes
