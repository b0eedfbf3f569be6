// vector_checksum: puts the LPC11U14 boot ROM's vector checksum into a
// firmware image.
//
// The boot ROM starts the user program only if the 32-bit sum of the first
// eight words of flash (vector slots 0..7) is zero; slot 7 is reserved by the
// core and takes the two's complement of the sum of slots 0..6.
//
//   vector_checksum FILE...          patch every FILE in place
//   vector_checksum --check FILE...  only verify, exit 1 if a sum is not zero
//
// FILE is an ELF32 little-endian ARM executable (the bytes at load address 0
// are found through the program headers and cross-checked against the section
// headers) or a flat binary image that starts at address 0. Before anything
// is written, the table must look like a Cortex-M0 vector table: slot 0 a
// word-aligned stack top in local RAM, slots 1..6 zero or Thumb addresses in
// flash, with the reset vector present.
//
// Built on the host by the firmware build, with the board's file helpers.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/core/file_io.hpp"

namespace {

constexpr std::uint32_t kFlashSize = 128 * 1024;
constexpr std::uint32_t kRamStart = 0x10000000;
constexpr std::uint32_t kRamSize = 8 * 1024;
constexpr std::size_t kSlots = 8;
constexpr std::size_t kTableBytes = kSlots * 4;
constexpr std::size_t kChecksumSlot = 7;
// A file is read up to this size (an image with debug information is far
// smaller); anything larger is refused unread.
constexpr std::size_t kMaxFileBytes = 64u << 20;

// ELF32 constants.
constexpr std::size_t kEhdrSize = 52;
constexpr std::uint8_t kElfClass32 = 1;
constexpr std::uint8_t kElfDataLsb = 1;
constexpr std::uint16_t kEtExec = 2;
constexpr std::uint16_t kEmArm = 40;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::size_t kPhdrSize = 32;
constexpr std::size_t kShdrSize = 40;
constexpr std::uint32_t kShtProgbits = 1;
constexpr std::uint32_t kShfAlloc = 0x2;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
  return buf;
}

class Bytes {
 public:
  explicit Bytes(const std::vector<std::uint8_t>& data) : data_(data) {}
  std::size_t size() const { return data_.size(); }
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::uint16_t u16(std::uint64_t offset) const {
    need(offset, 2);
    return static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8);
  }
  std::uint32_t u32(std::uint64_t offset) const {
    need(offset, 4);
    return static_cast<std::uint32_t>(data_[offset]) | static_cast<std::uint32_t>(data_[offset + 1]) << 8 |
           static_cast<std::uint32_t>(data_[offset + 2]) << 16 | static_cast<std::uint32_t>(data_[offset + 3]) << 24;
  }

 private:
  void need(std::uint64_t offset, std::uint64_t length) const {
    if (!has(offset, length)) throw Failure("truncated: a header points past the end of the file");
  }
  const std::vector<std::uint8_t>& data_;
};

bool is_elf(const std::vector<std::uint8_t>& d) {
  return d.size() >= 4 && d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F';
}

// File offset of the bytes that load at address 0.
std::size_t elf_table_offset(const std::vector<std::uint8_t>& data) {
  Bytes b(data);
  if (data.size() < kEhdrSize) throw Failure("truncated ELF header");
  if (data[4] != kElfClass32) throw Failure("not a 32-bit ELF file");
  if (data[5] != kElfDataLsb) throw Failure("not a little-endian ELF file");
  if (b.u16(16) != kEtExec) throw Failure("not an executable ELF file (linked image expected)");
  if (b.u16(18) != kEmArm) throw Failure("not an ARM ELF file");

  std::optional<std::size_t> by_segment;
  std::uint32_t phoff = b.u32(28);
  std::uint16_t phentsize = b.u16(42), phnum = b.u16(44);
  if (phnum != 0) {
    if (phentsize < kPhdrSize) throw Failure("bad program header entry size");
    if (!b.has(phoff, static_cast<std::uint64_t>(phentsize) * phnum))
      throw Failure("program header table past the end of the file");
    for (std::uint16_t i = 0; i < phnum; ++i) {
      std::uint64_t ph = phoff + static_cast<std::uint64_t>(i) * phentsize;
      std::uint32_t type = b.u32(ph), offset = b.u32(ph + 4), paddr = b.u32(ph + 12), filesz = b.u32(ph + 16);
      if (type != kPtLoad || paddr != 0 || filesz == 0) continue;
      if (filesz < kTableBytes) throw Failure("the segment loaded at address 0 is shorter than 8 words");
      if (!b.has(offset, filesz)) throw Failure("the segment loaded at address 0 lies past the end of the file");
      by_segment = offset;
      break;
    }
  }

  std::optional<std::size_t> by_section;
  std::uint32_t shoff = b.u32(32);
  std::uint16_t shentsize = b.u16(46), shnum = b.u16(48);
  if (shnum != 0 && shoff != 0) {
    if (shentsize < kShdrSize) throw Failure("bad section header entry size");
    if (!b.has(shoff, static_cast<std::uint64_t>(shentsize) * shnum))
      throw Failure("section header table past the end of the file");
    for (std::uint16_t i = 0; i < shnum; ++i) {
      std::uint64_t sh = shoff + static_cast<std::uint64_t>(i) * shentsize;
      std::uint32_t type = b.u32(sh + 4), flags = b.u32(sh + 8), addr = b.u32(sh + 12), offset = b.u32(sh + 16),
                    size = b.u32(sh + 20);
      if (type != kShtProgbits || !(flags & kShfAlloc) || addr != 0 || size == 0) continue;
      if (size < kTableBytes) throw Failure("the section at address 0 is shorter than 8 words");
      if (!b.has(offset, size)) throw Failure("the section at address 0 lies past the end of the file");
      by_section = offset;
      break;
    }
  }

  if (by_segment && by_section && *by_segment != *by_section)
    throw Failure("program and section headers disagree about the bytes at address 0");
  if (by_segment) return *by_segment;
  if (by_section) return *by_section;
  throw Failure("nothing is loaded at address 0: no vector table");
}

void check_vector_table(const Bytes& b, std::size_t at) {
  std::uint32_t sp = b.u32(at);
  if (sp < kRamStart || sp > kRamStart + kRamSize || (sp & 3) != 0)
    throw Failure("slot 0 (initial stack pointer) is " + hex(sp) + ", not a word-aligned address in local RAM");
  if (b.u32(at + 4) == 0) throw Failure("slot 1 (reset vector) is 0");
  for (std::size_t slot = 1; slot < kChecksumSlot; ++slot) {
    std::uint32_t v = b.u32(at + 4 * slot);
    if (v == 0) continue;
    if ((v & 1) == 0 || v >= kFlashSize)
      throw Failure("slot " + std::to_string(slot) + " is " + hex(v) + ", not a Thumb address in flash");
  }
}

std::uint32_t sum_of_slots(const Bytes& b, std::size_t at, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t slot = 0; slot < count; ++slot) sum += b.u32(at + 4 * slot);
  return sum;
}

// Returns 0 on success, 1 when the file is refused or (with check) wrong.
int process(const std::string& path, bool check_only) {
  try {
    std::vector<std::uint8_t> data;
    try {
      data = vb::read_file(path, kMaxFileBytes);
    } catch (const vb::Error& e) {
      std::fprintf(stderr, "vector_checksum: %s\n", e.what());
      return 1;
    }
    if (data.size() > kMaxFileBytes)
      throw Failure("more than " + std::to_string(kMaxFileBytes >> 20) + " MB, larger than any firmware image");

    std::size_t at = 0;
    if (is_elf(data)) {
      at = elf_table_offset(data);
    } else if (data.size() < kTableBytes) {
      throw Failure("neither an ELF file nor a flash image of at least 8 words");
    }
    Bytes b(data);
    check_vector_table(b, at);

    if (check_only) {
      std::uint32_t sum = sum_of_slots(b, at, kSlots);
      if (sum != 0) {
        std::fprintf(stderr, "vector_checksum: %s: sum of slots 0..7 is %s, not 0\n", path.c_str(), hex(sum).c_str());
        return 1;
      }
      std::printf("vector_checksum: %s: ok\n", path.c_str());
      return 0;
    }

    std::uint32_t slot7 = 0u - sum_of_slots(b, at, kChecksumSlot);
    std::uint8_t word[4] = {static_cast<std::uint8_t>(slot7), static_cast<std::uint8_t>(slot7 >> 8),
                            static_cast<std::uint8_t>(slot7 >> 16), static_cast<std::uint8_t>(slot7 >> 24)};
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) throw Failure("cannot open for writing");
    out.seekp(static_cast<std::streamoff>(at + 4 * kChecksumSlot));
    out.write(reinterpret_cast<const char*>(word), sizeof word);
    out.close();
    if (!out) throw Failure("write failed");
    std::printf("vector_checksum: %s: slot 7 = %s\n", path.c_str(), hex(slot7).c_str());
    return 0;
  } catch (const Failure& e) {
    std::fprintf(stderr, "vector_checksum: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool check_only = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--check") {
      check_only = true;
    } else if (arg == "-h" || arg == "--help") {
      std::printf("usage: vector_checksum [--check] FILE...\n"
                  "Sets vector slot 7 of each ELF or flat image so that slots 0..7 sum to 0;\n"
                  "with --check only verifies the sum.\n");
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "vector_checksum: unknown option %s\n", arg.c_str());
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: vector_checksum [--check] FILE...\n");
    return 2;
  }
  int status = 0;
  for (const auto& f : files) status |= process(f, check_only);
  return status;
}
