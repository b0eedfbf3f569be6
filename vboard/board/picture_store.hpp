// The picture store in the serial flash, as the slide show reads it.
//
// The 512 KB flash is 128 sectors of 4096 bytes. Sector 0 is not used and stays
// erased. Sector n (n = 1..127) holds picture n as a 1214-byte one-bit BMP file at
// the start of the sector; the rest of the sector stays erased. The pictures fill
// consecutive sectors from 1; the first sector that does not hold a valid BMP
// header (an erased one reads 0xFF...) ends the store.
//
// Each picture file:
//   0..13   file header: "BM", file size 1214, reserved 0, pixel data offset 62
//   14..53  information header: size 40, width 96, height +96 (bottom-up), one
//           plane, 1 bit per pixel, no compression, image size 1152, 2835 pixels
//           per metre (72 dpi) both ways, 2 colours, 2 important
//   54..61  colour table: index 0 white (FF FF FF 00), index 1 black (00 00 00 00)
//   62..    96 rows of 12 bytes (96 bits, already a multiple of 4 bytes, so no
//           padding), bottom row first, leftmost pixel in bit 7 of each byte
// The display draws a set bit black whatever the colour table says; the table is
// written so that ordinary viewers show the same picture.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vb::picture_store {

inline constexpr std::uint32_t kFlashSize = 512 * 1024;
inline constexpr std::uint32_t kSectorSize = 4096;
inline constexpr std::uint32_t kSectors = kFlashSize / kSectorSize;  // 128
inline constexpr std::uint32_t kFirstSector = 1;
inline constexpr std::uint32_t kMaxPictures = kSectors - kFirstSector;  // 127
inline constexpr int kSide = 96;
inline constexpr std::uint32_t kRowBytes = 12;
inline constexpr std::uint32_t kDataOffset = 62;
inline constexpr std::uint32_t kPixelBytes = kRowBytes * kSide;       // 1152
inline constexpr std::uint32_t kBmpSize = kDataOffset + kPixelBytes;  // 1214, what the slide show reads

// [y][x], top row first; true = black.
using Picture = std::array<std::array<bool, kSide>, kSide>;

// The 1214-byte file of one picture.
std::array<std::uint8_t, kBmpSize> encode_bmp(const Picture& picture);

// The display's header test: "BM", width 96, height 96, 1 bit per pixel, no
// compression. Returns the data offset (its low 16 bits) when accepted.
std::optional<std::uint16_t> bmp_data_offset(std::span<const std::uint8_t> bytes);

// The picture in `bytes` as the display would draw it: header accepted and the
// 1152 pixel bytes from the data offset inside `bytes`; otherwise nullopt.
std::optional<Picture> decode_bmp(std::span<const std::uint8_t> bytes);

// A whole flash image: erased, with pictures from sector 1. Throws vb::Error for
// more than kMaxPictures pictures.
std::vector<std::uint8_t> build_image(const std::vector<Picture>& pictures);

// One sector as the slide show sees it.
struct SectorInfo {
  std::uint32_t sector = 0;
  bool erased = false;                // all 0xFF in the bytes the slide show reads
  std::optional<std::uint16_t> offset;  // set when the header check passes
  std::optional<Picture> picture;     // set when the picture fits the 1214 bytes read
};
// Sector `sector` of a flash image (shorter images read as erased past their end).
SectorInfo inspect_sector(std::span<const std::uint8_t> image, std::uint32_t sector);
// The pictures of the store, in order, up to the first sector that fails the check.
std::vector<Picture> read_store(std::span<const std::uint8_t> image);

}  // namespace vb::picture_store
