// Small ELF files for the loader's tests: a 32-bit little-endian ARM executable
// with program headers only, the segments' bytes after them. Each segment may
// claim another size or file offset than its bytes have, as damaged files do.
#pragma once
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace elf_builder {

struct Segment {
  Segment(std::uint32_t paddr_, std::vector<std::uint8_t> bytes_, std::uint32_t flags_ = PF_R | PF_X,
          std::optional<std::uint64_t> filesz_ = std::nullopt, std::optional<std::uint64_t> offset_ = std::nullopt)
      : paddr(paddr_), bytes(std::move(bytes_)), flags(flags_), filesz(filesz_), offset(offset_) {}
  std::uint32_t paddr;
  std::vector<std::uint8_t> bytes;
  std::uint32_t flags;
  std::optional<std::uint64_t> filesz;  // claimed size (default: the bytes')
  std::optional<std::uint64_t> offset;  // claimed file offset (default: where the bytes are)
};

inline std::vector<std::uint8_t> build(const std::vector<Segment>& segments, std::uint32_t entry = 0x101) {
  std::vector<std::uint8_t> f(sizeof(Elf32_Ehdr) + segments.size() * sizeof(Elf32_Phdr), 0);
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_ARM;
  eh.e_version = EV_CURRENT;
  eh.e_entry = entry;
  eh.e_phoff = sizeof(Elf32_Ehdr);
  eh.e_flags = 0x05000200;
  eh.e_ehsize = sizeof(Elf32_Ehdr);
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = static_cast<Elf32_Half>(segments.size());
  eh.e_shentsize = sizeof(Elf32_Shdr);
  std::memcpy(f.data(), &eh, sizeof eh);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = static_cast<Elf32_Off>(s.offset.value_or(f.size()));
    ph.p_vaddr = s.paddr;
    ph.p_paddr = s.paddr;
    ph.p_filesz = static_cast<Elf32_Word>(s.filesz.value_or(s.bytes.size()));
    ph.p_memsz = ph.p_filesz;
    ph.p_flags = s.flags;
    ph.p_align = 4;
    std::memcpy(f.data() + sizeof(Elf32_Ehdr) + i * sizeof(Elf32_Phdr), &ph, sizeof ph);
    f.insert(f.end(), s.bytes.begin(), s.bytes.end());
  }
  return f;
}

// The eight vector words with slot 7 making their sum zero, as the boot ROM
// wants: stack top, reset handler, then `rest` (NMI, HardFault, ...).
inline std::vector<std::uint8_t> vectors(std::uint32_t stack_top, std::uint32_t reset,
                                         std::vector<std::uint32_t> rest = {}) {
  std::uint32_t words[8] = {stack_top, reset};
  for (std::size_t i = 0; i < rest.size() && i < 5; ++i) words[2 + i] = rest[i];
  std::uint32_t sum = 0;
  for (int i = 0; i < 7; ++i) sum += words[i];
  words[7] = 0u - sum;
  std::vector<std::uint8_t> b(32);
  std::memcpy(b.data(), words, sizeof words);
  return b;
}

}  // namespace elf_builder
