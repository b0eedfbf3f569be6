#include "image.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace

Image Image::load_elf(const std::string& path) {
  if (elf_version(EV_CURRENT) == EV_NONE) throw Error("libelf is unusable: " + std::string(elf_errmsg(-1)));
  Fd fd{::open(path.c_str(), O_RDONLY)};
  if (fd.fd < 0) throw Error("cannot open image '" + path + "': " + std::strerror(errno));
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
  off_t file_size = ::lseek(fd.fd, 0, SEEK_END);
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph)) throw Error("'" + path + "' has a corrupt program header");
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (ph.p_offset + ph.p_filesz > static_cast<std::uint64_t>(file_size) || ph.p_filesz > (64u << 20))
      throw Error("'" + path + "' is truncated: a segment lies past the end of the file");
    Segment seg;
    seg.address = static_cast<std::uint32_t>(ph.p_paddr);
    seg.bytes.resize(ph.p_filesz);
    if (::pread(fd.fd, seg.bytes.data(), ph.p_filesz, static_cast<off_t>(ph.p_offset)) !=
        static_cast<ssize_t>(ph.p_filesz))
      throw Error("cannot read '" + path + "'");
    img.segments_.push_back(std::move(seg));
  }
  if (img.segments_.empty()) throw Error("'" + path + "' has nothing to load");

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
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
      if (!name || !*name || name[0] == '$') continue;
      Symbol s;
      s.name = name;
      s.function = type == STT_FUNC;
      s.address = static_cast<std::uint32_t>(sym.st_value) & (s.function ? ~1u : ~0u);
      s.size = static_cast<std::uint32_t>(sym.st_size);
      // Global definitions win over local ones of the same name. At one address a
      // strong definition names the code better than the weak aliases that share it
      // (the default handler behind every unused vector).
      int bind = GELF_ST_BIND(sym.st_info);
      int rank = bind == STB_GLOBAL ? 2 : bind == STB_WEAK ? 1 : 0;
      s.rank = rank;
      auto it = img.by_name_.find(s.name);
      if (it == img.by_name_.end() || rank > it->second.rank) img.by_name_[s.name] = s;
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

const Symbol* Image::symbol_at(std::uint32_t address) const {
  auto it = by_address_.upper_bound(address);
  if (it == by_address_.begin()) return nullptr;
  --it;
  const Symbol& s = it->second;
  if (address >= s.address && address - s.address < s.size) return &s;
  return nullptr;
}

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
  for (unsigned b = 0; b < 4; ++b) {
    for (const auto& seg : segments_) {
      if (addr + b >= seg.address && addr + b - seg.address < seg.bytes.size()) {
        v |= static_cast<std::uint32_t>(seg.bytes[addr + b - seg.address]) << (8 * b);
        break;
      }
    }
  }
  return v;
}

bool Image::vector_checksum_ok() const {
  std::uint32_t sum = 0;
  for (unsigned i = 0; i < 8; ++i) sum += vector(i);
  return sum == 0;
}

}  // namespace vb
