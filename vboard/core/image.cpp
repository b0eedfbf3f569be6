/*
 * Turns an ELF firmware file into the bytes to program into flash and two symbol indexes, then
 * answers questions about them. load_elf validates the file, copies its loadable segments and
 * indexes its symbol table; on a failed check it throws, so no half-filled image is returned. The
 * lookups by name and by address and the vector reads are const and work on that stored data
 * alone, without going back to the file. Segments are placed by load address, while symbols keep
 * the address the linker gave them.
 */
#include "image.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bus.hpp"

namespace vb {

namespace {

struct Fd {
  int fd;
  ~Fd() { if (fd >= 0) ::close(fd); }
};
struct ElfHandle {
  Elf* elf;
  ~ElfHandle() { if (elf) elf_end(elf); }
};

// A firmware for a 32 KB flash has a few thousand symbols; the bound only keeps a
// damaged or sparse file from being read whole.
constexpr std::uint64_t kMaxSymbolTableBytes = 64u << 20;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace

// The size is compared first so that flash.size - size cannot wrap, and no sum address + size is
// formed that could overflow. With base 0 and size 0x8000, 4 bytes at 0x7FFC fit (0x7FFC <=
// 0x7FFC), but 8 bytes there do not (0x7FFC > 0x7FF8).
bool flash_holds(const MemoryRegion& flash, std::uint64_t address, std::uint64_t size) {
  return address >= flash.base && size <= flash.size && address - flash.base <= flash.size - size;
}

bool flash_holds(std::uint64_t address, std::uint64_t size) {
  // Built on the first call and kept, so repeated checks do not construct the map again.
  static const MemoryMap lpc11u14 = MemoryMap::lpc11u14();
  return flash_holds(lpc11u14.flash(), address, size);
}

Image Image::load_elf(const std::string& path) { return load_elf(path, MemoryMap::lpc11u14()); }

Image Image::load_elf(const std::string& path, const MemoryMap& memory) {
  const MemoryRegion& flash = memory.flash();
  // libelf requires this version handshake before elf_begin will work.
  if (elf_version(EV_CURRENT) == EV_NONE) throw Error("libelf is unusable: " + std::string(elf_errmsg(-1)));
  Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) throw Error("cannot open image '" + path + "': " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) throw Error("cannot open image '" + path + "': " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw Error("'" + path + "' is a directory, not a firmware image");
  if (!S_ISREG(st.st_mode)) throw Error("'" + path + "' is not a regular file, not a firmware image");
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  // Declared after fd, so it is destroyed first: elf_end runs while the descriptor is still open.
  ElfHandle h{elf_begin(fd.fd, ELF_C_READ, nullptr)};
  if (!h.elf || elf_kind(h.elf) != ELF_K_ELF) throw Error("'" + path + "' is not an ELF file");
  GElf_Ehdr eh;
  if (!gelf_getehdr(h.elf, &eh)) throw Error("'" + path + "' has a corrupt ELF header");
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
    throw Error("'" + path + "' is not a 32-bit little-endian ARM image");

  Image img;
  img.path_ = path;

  std::size_t phnum = 0;
  if (elf_getphdrnum(h.elf, &phnum) != 0) throw Error("'" + path + "' has corrupt program headers");
  // Each header is checked against the memory map and the file before a byte of
  // it is read, and no two may load the same flash byte: what is read is at most
  // the flash's size.
  std::vector<bool> loaded(flash.size, false);
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph)) throw Error("'" + path + "' has a corrupt program header");
    // A segment with no file bytes, such as one holding only zero-initialised data, has nothing to
    // program and may lie in RAM.
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    char where[96];
    std::snprintf(where, sizeof where, "load segment %zu (%llu bytes at 0x%08llx)", i,
                  static_cast<unsigned long long>(ph.p_filesz), static_cast<unsigned long long>(ph.p_paddr));
    if (!flash_holds(flash, ph.p_paddr, ph.p_filesz)) {
      // Only the flash is programmed; RAM gets its contents from the start-up
      // code, which copies initialised data from its load address in flash.
      if (ph.p_flags & PF_W)
        throw Error("'" + path + "': " + where + " lies outside the " + std::to_string(flash.size / 1024) +
                    " KB flash: linked to RAM: a section needs AT> flash, so that the start-up code copies it");
      throw Error("'" + path + "': " + where + " lies outside the " + std::to_string(flash.size / 1024) +
                  " KB flash");
    }
    // Testing the offset first keeps file_size - p_offset from wrapping, so a huge offset or size
    // in a damaged header is still caught.
    if (ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset)
      throw Error("'" + path + "' is truncated: " + where + " runs past the end of the file");
    const std::uint32_t from = static_cast<std::uint32_t>(ph.p_paddr - flash.base);
    // The flash check above guarantees that each index is inside `loaded`.
    for (std::uint32_t b = from; b < from + ph.p_filesz; ++b) {
      if (loaded[b])
        throw Error("'" + path + "': " + where + " overlaps an earlier segment at " + hex(flash.base + b));
      loaded[b] = true;
    }
    Segment seg;
    seg.address = static_cast<std::uint32_t>(ph.p_paddr);
    seg.bytes.resize(ph.p_filesz);
    // pread takes an absolute offset and leaves the descriptor's file position alone, which libelf
    // shares. A short read counts as a failure.
    if (::pread(fd.fd, seg.bytes.data(), ph.p_filesz, static_cast<off_t>(ph.p_offset)) !=
        static_cast<ssize_t>(ph.p_filesz))
      throw Error("cannot read '" + path + "': " + where);
    img.segments_.push_back(std::move(seg));
  }
  if (img.segments_.empty()) throw Error("'" + path + "' has nothing to load");

  // A stripped image has no SHT_SYMTAB section; it still loads, with both symbol maps empty.
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    // Tables past the file's end are refused by libelf; one far larger than any
    // firmware's (a sparse file) is not read.
    GElf_Shdr strings;
    Elf_Scn* str_scn = elf_getscn(h.elf, sh.sh_link);
    if (sh.sh_size > kMaxSymbolTableBytes || !str_scn || !gelf_getshdr(str_scn, &strings) ||
        strings.sh_size > kMaxSymbolTableBytes)
      throw Error("'" + path + "' has a symbol table larger than " + std::to_string(kMaxSymbolTableBytes >> 20) + " MB");
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || sh.sh_entsize == 0) continue;
    std::size_t count = sh.sh_size / sh.sh_entsize;
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) break;
      int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      if (sym.st_shndx == SHN_UNDEF) continue;
      const char* name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
      // Names starting with '$' are ARM mapping symbols ($t, $d), which mark code and data ranges
      // rather than name anything.
      if (!name || !*name || name[0] == '$') continue;
      Symbol s;
      s.name = name;
      s.function = type == STT_FUNC;
      // Bit 0 of a function's value is the Thumb flag, not part of its address: 0x101 is stored as
      // 0x100. Data addresses keep all bits.
      s.address = static_cast<std::uint32_t>(sym.st_value) & (s.function ? ~1u : ~0u);
      s.size = static_cast<std::uint32_t>(sym.st_size);
      // Global definitions win over local ones of the same name. At one address a
      // strong definition names the code better than the weak aliases that share it
      // (the default handler behind every unused vector).
      int bind = GELF_ST_BIND(sym.st_info);
      int rank = bind == STB_GLOBAL ? 2 : bind == STB_WEAK ? 1 : 0;
      s.rank = rank;
      auto it = img.by_name_.find(s.name);
      // Between equal ranks the first one met stays.
      if (it == img.by_name_.end() || rank > it->second.rank) img.by_name_[s.name] = s;
      // Symbols without a size or type, such as linker-script labels, can be found by name but
      // never contain an address. At a shared address a function displaces an object whatever
      // their ranks; rank decides only between two of the same kind.
      if (s.size > 0 && (type == STT_FUNC || type == STT_OBJECT)) {
        auto at = img.by_address_.find(s.address);
        if (at == img.by_address_.end() || (s.function && !at->second.function) ||
            (s.function == at->second.function && rank > at->second.rank))
          img.by_address_[s.address] = s;
      }
    }
  }
  return img;
}

std::optional<Symbol> Image::find(const std::string& name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t Image::address_of(const std::string& name) const {
  auto s = find(name);
  if (!s) throw Error("the image has no symbol '" + name + "'");
  return s->address;
}

// upper_bound gives the first symbol starting above the address, so the one before it is the
// nearest start at or below. Only that one is tested: with a symbol at 0x100 of size 0x20, 0x11F
// matches and 0x120 gives nullptr. The pointer refers into this image's map and lives no longer
// than it.
const Symbol* Image::symbol_at(std::uint32_t address) const {
  auto it = by_address_.upper_bound(address);
  if (it == by_address_.begin()) return nullptr;
  --it;
  const Symbol& s = it->second;
  if (address >= s.address && address - s.address < s.size) return &s;
  return nullptr;
}

// Bit 0 is dropped for the lookup, so a Thumb code pointer works as given: 0x113 in a function at
// 0x100 yields its name and "+0x12". Without a match the address is printed unchanged, bit 0
// included.
std::string Image::describe(std::uint32_t address) const {
  const Symbol* s = symbol_at(address & ~1u);
  if (!s) return hex(address);
  std::uint32_t off = (address & ~1u) - s->address;
  if (off == 0) return s->name;
  char buf[24];
  std::snprintf(buf, sizeof buf, "+0x%x", off);
  return s->name + buf;
}

std::uint32_t Image::vector(unsigned slot) const {
  std::uint32_t addr = slot * 4;
  std::uint32_t v = 0;
  // Assembled byte by byte, lowest address in the low bits, because a word may be split between
  // segments or only partly covered.
  for (unsigned b = 0; b < 4; ++b) {
    std::uint32_t byte = 0xFF;  // a byte no segment holds is erased flash
    for (const auto& seg : segments_) {
      if (addr + b >= seg.address && addr + b - seg.address < seg.bytes.size()) {
        byte = seg.bytes[addr + b - seg.address];
        break;
      }
    }
    v |= byte << (8 * b);
  }
  return v;
}

bool Image::vector_checksum_ok() const {
  std::uint32_t sum = 0;
  // Unsigned addition wraps, so the sum is taken modulo 2^32. Eight erased words add up to
  // 0xFFFFFFF8, so a blank table does not pass.
  for (unsigned i = 0; i < 8; ++i) sum += vector(i);
  return sum == 0;
}

}  // namespace vb
