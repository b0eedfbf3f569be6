/*
 * Packs one-bit pictures as BMP files into a flash image, one per sector, and reads them back.
 * Building runs from build_image() through encode_bmp(); reading runs from read_store() through
 * inspect_sector(), which checks the header before decoding the pixels. Both directions flip the
 * rows, as the file holds the bottom one first. The image carries no picture count, so the first
 * sector that does not decode ends the list.
 */
#include "picture_store.hpp"

#include <algorithm>
#include <string>

#include "vboard/core/error.hpp"

namespace vb::picture_store {

namespace {

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// No bounds check here: the caller must have made sure that at + 1 lies inside the span.
std::uint32_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before its shift, as a top byte of 0x80 or more moved up 24 places would
  // not fit a signed int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

std::array<std::uint8_t, kBmpSize> encode_bmp(const Picture& picture) {
  // Zeroed at the start because the pixel loop only sets bits; clear pixels are never written.
  std::array<std::uint8_t, kBmpSize> f{};
  std::uint8_t* p = f.data();
  p[0] = 'B';
  p[1] = 'M';
  put32(p + 2, kBmpSize);
  put32(p + 6, 0);
  put32(p + 10, kDataOffset);
  put32(p + 14, 40);
  put32(p + 18, kSide);
  put32(p + 22, kSide);  // positive: bottom row first
  put16(p + 26, 1);
  put16(p + 28, 1);
  put32(p + 30, 0);
  put32(p + 34, kPixelBytes);
  put32(p + 38, 2835);
  put32(p + 42, 2835);
  put32(p + 46, 2);
  put32(p + 50, 2);
  // Colour table, B G R 0: index 0 white, index 1 black.
  p[54] = p[55] = p[56] = 0xFF;
  p[57] = 0;
  p[58] = p[59] = p[60] = p[61] = 0;
  for (int row = 0; row < kSide; ++row) {
    const auto& line = picture[static_cast<std::size_t>(kSide - 1 - row)];
    std::uint8_t* out = p + kDataOffset + kRowBytes * static_cast<std::uint32_t>(row);
    // The leftmost pixel is the top bit: x = 10 lands in byte 1 with mask 0x20.
    for (int x = 0; x < kSide; ++x)
      if (line[static_cast<std::size_t>(x)]) out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  return f;
}

std::optional<std::uint16_t> bmp_data_offset(std::span<const std::uint8_t> b) {
  if (b.size() < 54) return std::nullopt;
  if (get16(b, 0) != 0x4D42) return std::nullopt;
  if (get32(b, 18) != static_cast<std::uint32_t>(kSide)) return std::nullopt;
  // A top-down BMP stores a negative height, so it is turned away here too.
  if (get32(b, 22) != static_cast<std::uint32_t>(kSide)) return std::nullopt;
  if (get16(b, 28) != 1) return std::nullopt;
  if (get32(b, 30) != 0) return std::nullopt;
  return static_cast<std::uint16_t>(get32(b, 10));
}

std::optional<Picture> decode_bmp(std::span<const std::uint8_t> b) {
  const auto off = bmp_data_offset(b);
  // The offset is compared with the size first, so the unsigned subtraction cannot wrap.
  if (!off || *off > b.size() || b.size() - *off < kPixelBytes) return std::nullopt;
  Picture pic{};
  for (int row = 0; row < kSide; ++row) {
    const std::uint8_t* in = b.data() + *off + kRowBytes * static_cast<std::uint32_t>(row);
    auto& line = pic[static_cast<std::size_t>(kSide - 1 - row)];
    // The colour table is not consulted: a set bit becomes a set pixel whatever the palette says.
    for (int x = 0; x < kSide; ++x) line[static_cast<std::size_t>(x)] = (in[x / 8] >> (7 - x % 8)) & 1;
  }
  return pic;
}

std::vector<std::uint8_t> build_image(const std::vector<Picture>& pictures) {
  if (pictures.size() > kMaxPictures)
    throw Error(std::to_string(pictures.size()) + " pictures do not fit the store: at most " +
                std::to_string(kMaxPictures) + " (one per 4096-byte sector from sector 1)");
  std::vector<std::uint8_t> image(kFlashSize, 0xFF);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto bmp = encode_bmp(pictures[i]);
    std::copy(bmp.begin(), bmp.end(), image.begin() + static_cast<std::ptrdiff_t>((kFirstSector + i) * kSectorSize));
  }
  return image;
}

SectorInfo inspect_sector(std::span<const std::uint8_t> image, std::uint32_t sector) {
  SectorInfo info;
  info.sector = sector;
  std::array<std::uint8_t, kBmpSize> bytes;
  // Bytes past the end of a short image count as erased.
  bytes.fill(0xFF);
  const std::size_t at = static_cast<std::size_t>(sector) * kSectorSize;
  if (at < image.size()) {
    const std::size_t n = std::min<std::size_t>(kBmpSize, image.size() - at);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), n, bytes.begin());
  }
  info.erased = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v == 0xFF; });
  info.offset = bmp_data_offset(bytes);
  // The offset can be present without a picture, when too few bytes follow it for the pixels.
  if (info.offset) info.picture = decode_bmp(bytes);
  return info;
}

std::vector<Picture> read_store(std::span<const std::uint8_t> image) {
  std::vector<Picture> out;
  for (std::uint32_t s = kFirstSector; s < kSectors; ++s) {
    SectorInfo info = inspect_sector(image, s);
    // Pictures beyond a gap are not returned, even if their sectors are valid.
    if (!info.offset || !info.picture) break;
    out.push_back(*info.picture);
  }
  return out;
}

}  // namespace vb::picture_store
