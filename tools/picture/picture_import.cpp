/*
 * Turns the bytes of a PNG or BMP into a grey picture in linear light, then offers scaling and
 * reduction to one bit as separate steps. The first bytes select the decoder, and both decoders
 * check the claimed size before they allocate pixels, blend transparency over white and fill a
 * GreyImage with the top row first. The decoders report bad input by throwing through one helper
 * that puts the picture's name in front. scale_to and dither each read one GreyImage and write a
 * new image, so a caller scales first and dithers the result. The only state kept between calls is
 * constant tables.
 */
#include "picture_import.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "vboard/core/error.hpp"
#include "vboard/core/file_io.hpp"

namespace vb::picture {

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& what) { throw Error("'" + name + "': " + what); }

// Runs on 64-bit values before any narrowing to int. After it both sides are at least 1 and their
// product is at most max_pixels, so with the default limit neither side can exceed 67,108,864 and
// the later casts to int fit.
void check_size(const std::string& name, std::int64_t w, std::int64_t h, std::uint64_t max_pixels) {
  if (w <= 0 || h <= 0)
    fail(name, "picture has zero size (" + std::to_string(w) + " x " + std::to_string(h) + ")");
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > max_pixels)
    fail(name, "picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is too large");
}

// Expects linear values, not sRGB ones. The weights add up to 1, so white stays at 1.
float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// ---- BMP ----------------------------------------------------------------------

struct Reader {
  std::span<const std::uint8_t> b;
  // Held by reference, so the string must outlive the Reader.
  const std::string& name;
  std::uint32_t u16(std::size_t at) const {
    need(at, 2);
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
  }
  std::uint32_t u32(std::size_t at) const {
    need(at, 4);
    // Each byte is widened to unsigned before the shift. Left as a promoted int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
  }
  std::int32_t s32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
  // Every multi-byte read goes through this check. It compares n with the bytes left after `at`
  // instead of forming at + n, which could wrap round for a huge offset and pass.
  void need(std::size_t at, std::size_t n) const {
    if (at > b.size() || n > b.size() - at) fail(name, "truncated BMP file (" + std::to_string(b.size()) + " bytes)");
  }
};

// A channel described by a bit mask, scaled to 0..255.
struct Field {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;
  // Finds the lowest set bit, then counts the unbroken run of ones above it: 0x03E0 gives shift 5
  // and bits 5. A zero mask must return first, since the search for a set bit would never end.
  explicit Field(std::uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (bits + shift < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  std::uint8_t get(std::uint32_t px) const {
    // A channel without a mask reads as full, which for alpha means opaque.
    if (!mask) return 255;
    const std::uint32_t v = (px & mask) >> shift;
    // Shifting a 32-bit value by 32 is undefined, so a mask that fills the word gets its maximum
    // written out.
    const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    // Adding half of max rounds to the nearest value instead of down. In a five-bit channel 31
    // becomes 255, and 16 becomes (4080 + 15) / 31 = 132.
    return static_cast<std::uint8_t>((v * 255u + max / 2) / max);
  }
};

struct Rgba {
  std::uint8_t r, g, b, a;
};

// Colour is linearised before it is weighted and blended, because mixing sRGB values directly
// would give the wrong brightness. Alpha is not multiplied in yet, so it is applied here: black at
// alpha 128 gives about 0.498.
float light_of(const Rgba& c) {
  const float y = luminance(srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b));
  const float a = static_cast<float>(c.a) / 255.0f;
  return y * a + (1.0f - a);  // over white
}

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// Decodes RLE8 / RLE4 into palette indices, bottom-up rows as stored (row 0 =
// bottom). Pixels the stream skips keep index 0. Pixels past the end of a row are
// dropped: the column stops counting at the width, so no run or delta, however
// many, can carry it past the row or wrap it round.
std::vector<std::uint8_t> decode_rle(const Reader& r, std::size_t at, std::size_t end, int w, int h, bool four,
                                     const std::string& name) {
  std::vector<std::uint8_t> idx(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  int x = 0, y = 0;
  auto put = [&](std::uint8_t v) {
    if (x >= w) return;
    if (y < h) idx[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = v;
    ++x;
  };
  while (true) {
    // Also catches the case where the padding step of an absolute run has moved `at` one past the
    // end.
    if (at + 2 > end) fail(name, "truncated RLE data in BMP file");
    const std::uint8_t n = r.b[at], v = r.b[at + 1];
    at += 2;
    if (n > 0) {
      // A run repeats one byte. In RLE4 its two halves alternate, high half first, so n = 5 with v
      // = 0x12 gives 1, 2, 1, 2, 1.
      for (int i = 0; i < n && x < w; ++i) put(four ? static_cast<std::uint8_t>(i % 2 ? v & 0x0F : v >> 4) : v);
      continue;
    }
    if (v == 0) {  // end of line
      x = 0;
      ++y;
    } else if (v == 1) {  // end of bitmap
      break;
    } else if (v == 2) {  // delta
      if (at + 2 > end) fail(name, "truncated RLE data in BMP file");
      x = std::min(w, x + r.b[at]);
      y += r.b[at + 1];
      at += 2;
    } else {  // absolute run of v pixels, padded to a 16-bit boundary
      // Two RLE4 pixels share a byte and an odd count rounds up: 5 pixels take 3 bytes, and the
      // padding below then skips a fourth.
      const std::size_t bytes = four ? (v + 1u) / 2u : v;
      if (at + bytes > end) fail(name, "truncated RLE data in BMP file");
      for (int i = 0; i < v; ++i) {
        const std::uint8_t byte = r.b[at + static_cast<std::size_t>(four ? i / 2 : i)];
        put(four ? static_cast<std::uint8_t>(i % 2 ? byte & 0x0F : byte >> 4) : byte);
      }
      at += bytes + (bytes & 1);
    }
    // Leaving the last row ends decoding even without an end-of-bitmap code. Encoded runs skip
    // this test with `continue`, which is fine because they never change y.
    if (y >= h) break;
  }
  return idx;
}

}  // namespace

float srgb_to_linear(std::uint8_t v) {
  // Built once, on the first call, so that decoding a pixel costs a lookup and not a pow(). The
  // curve is far from straight: 128 maps to about 0.216, not 0.5.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[static_cast<std::size_t>(i)] =
          static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table[v];
}

// Reads the header into one common set of values (size, depth, compression, masks, palette
// position), rejects combinations it cannot decode, and then takes either the RLE path or the
// plain row path. The signature is tested again here because callers may come directly and not
// through decode_picture.
GreyImage decode_bmp(std::span<const std::uint8_t> bytes, const std::string& name, std::uint64_t max_pixels) {
  const Reader r{bytes, name};
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') fail(name, "not a BMP file");
  const std::uint32_t data_offset = r.u32(10);
  const std::uint32_t header = r.u32(14);
  std::int64_t w = 0, h = 0;
  std::uint32_t bpp = 0, compression = kBiRgb, colours = 0;
  // The info header starts after the 14-byte file header, and the palette follows it.
  std::size_t palette_at = 14 + header;
  unsigned palette_entry = 4;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  bool have_masks = false;
  if (header == 12) {  // core header
    w = static_cast<std::int16_t>(r.u16(18));
    h = static_cast<std::int16_t>(r.u16(20));
    bpp = r.u16(24);
    palette_entry = 3;
  } else if (header >= 40 && header <= 124) {
    w = r.s32(18);
    h = r.s32(22);
    bpp = r.u16(28);
    compression = r.u32(30);
    colours = r.u32(46);
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
      have_masks = true;
      const unsigned n = compression == kBiAlphaBitfields ? 4 : 3;
      // Headers of 52 bytes or more hold the masks inside themselves, at offset 54. Shorter ones
      // have them right behind the header, which for the 40-byte header is also 14 + 40 = 54.
      const std::size_t at = header >= 52 ? 54 : 14 + header;
      for (unsigned i = 0; i < n; ++i) masks[i] = r.u32(at + 4 * i);
      // A header this long has an alpha mask of its own, so it is read even when the compression
      // value promises only three masks.
      if (header >= 56) masks[3] = r.u32(54 + 12);
      if (header < 52) palette_at += 4 * n;
    }
    // V4/V5 headers carry masks also with BI_RGB; they are not in force then, and
    // the fourth byte of a 32-bit pixel is unused (read as opaque).
  } else {
    fail(name, "BMP header of " + std::to_string(header) + " bytes is not one this reader knows");
  }
  // A negative height marks rows stored from the top down. Height is 64-bit here, so negating even
  // the smallest 32-bit value cannot overflow.
  const bool top_down = h < 0;
  if (top_down) h = -h;
  check_size(name, w, h, max_pixels);
  if (top_down && (compression == kBiRle8 || compression == kBiRle4))
    fail(name, "a top-down BMP cannot be RLE-compressed");
  const int W = static_cast<int>(w), H = static_cast<int>(h);

  if (compression == kBiRle8 && bpp != 8) fail(name, "RLE8 BMP must have 8 bits per pixel");
  if (compression == kBiRle4 && bpp != 4) fail(name, "RLE4 BMP must have 4 bits per pixel");
  if (compression != kBiRgb && compression != kBiRle8 && compression != kBiRle4 && compression != kBiBitfields &&
      compression != kBiAlphaBitfields)
    fail(name, "BMP compression " + std::to_string(compression) + " (JPEG/PNG inside BMP) is not supported");
  if (have_masks && bpp != 16 && bpp != 32) fail(name, "BMP bit fields need 16 or 32 bits per pixel");

  std::vector<Rgba> palette;
  if (bpp == 1 || bpp == 4 || bpp == 8) {
    const std::uint32_t max = 1u << bpp;
    // Zero means a full palette, and a count above what the depth can index is cut to that
    // maximum: 2, 16 or 256 entries.
    const std::uint32_t n = colours == 0 || colours > max ? max : colours;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t at = palette_at + i * palette_entry;
      // Only the blue, green and red bytes are required. The fourth byte of a four-byte entry is
      // never read.
      r.need(at, 3);
      palette.push_back(Rgba{bytes[at + 2], bytes[at + 1], bytes[at], 255});
    }
  } else if (bpp == 16 || bpp == 32) {
    if (!have_masks) {
      if (bpp == 16) {
        // Without masks a 16-bit pixel is five bits each of red, green and blue. The alpha mask
        // stays zero, so the pixel comes out opaque.
        masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
      } else {
        masks[0] = 0x00FF0000; masks[1] = 0x0000FF00; masks[2] = 0x000000FF;
      }
    }
  } else if (bpp != 24) {
    fail(name, "BMP with " + std::to_string(bpp) + " bits per pixel is not supported");
  }
  const Field fr(masks[0]), fg(masks[1]), fb(masks[2]), fa(masks[3]);

  GreyImage out(W, H);
  auto colour = [&](std::uint32_t index) -> Rgba {
    if (index >= palette.size()) return Rgba{0, 0, 0, 255};  // out-of-range index: black
    return palette[index];
  };

  if (compression == kBiRle8 || compression == kBiRle4) {
    // All 256 slots are filled, those past the palette with black, so any byte from the decoder is
    // a valid index and each pixel needs just one lookup.
    std::array<float, 256> index_light{};
    for (std::uint32_t i = 0; i < 256; ++i) index_light[i] = light_of(colour(i));
    if (data_offset >= bytes.size()) fail(name, "truncated BMP file: no pixel data");
    const auto idx = decode_rle(r, data_offset, bytes.size(), W, H, compression == kBiRle4, name);
    // Row 0 of the decoded indices is the bottom of the picture, so rows are flipped on the way
    // out.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        out.at(x, H - 1 - y) = index_light[idx[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)]];
    return out;
  }

  // Rows are padded to a multiple of 4 bytes. Five pixels at 24 bits use 15 bytes: (120 + 31) / 32
  // = 4 words, a stride of 16.
  const std::size_t stride = ((static_cast<std::size_t>(W) * bpp + 31) / 32) * 4;
  const std::size_t need = stride * static_cast<std::size_t>(H);
  // The offset is compared first so that the subtraction cannot go below zero. Once this passes,
  // the row loop can use plain pointers without further checks.
  if (data_offset > bytes.size() || bytes.size() - data_offset < need)
    fail(name, "truncated BMP file: " + std::to_string(W) + " x " + std::to_string(H) + " at " +
                   std::to_string(bpp) + " bits needs " + std::to_string(need) + " bytes of pixels from offset " +
                   std::to_string(data_offset) + ", the file has " + std::to_string(bytes.size()) + " bytes");
  for (int row = 0; row < H; ++row) {
    const std::uint8_t* p = bytes.data() + data_offset + stride * static_cast<std::size_t>(row);
    const int y = top_down ? row : H - 1 - row;
    for (int x = 0; x < W; ++x) {
      Rgba c{};
      switch (bpp) {
        // The leftmost pixel sits in the highest bit, or for 4-bit pixels in the high half of the
        // byte.
        case 1: c = colour((p[x / 8] >> (7 - x % 8)) & 1u); break;
        case 4: c = colour((p[x / 2] >> (x % 2 ? 0 : 4)) & 0xFu); break;
        case 8: c = colour(p[x]); break;
        case 24: c = Rgba{p[3 * x + 2], p[3 * x + 1], p[3 * x], 255}; break;
        case 16:
        case 32: {
          std::uint32_t px = 0;
          if (bpp == 16) px = static_cast<std::uint32_t>(p[2 * x] | (p[2 * x + 1] << 8));
          else px = static_cast<std::uint32_t>(p[4 * x]) | (static_cast<std::uint32_t>(p[4 * x + 1]) << 8) |
                    (static_cast<std::uint32_t>(p[4 * x + 2]) << 16) | (static_cast<std::uint32_t>(p[4 * x + 3]) << 24);
          c = Rgba{fr.get(px), fg.get(px), fb.get(px), masks[3] ? fa.get(px) : std::uint8_t{255}};
          break;
        }
      }
      out.at(x, y) = light_of(c);
    }
  }
  return out;
}

// ---- PNG ----------------------------------------------------------------------

GreyImage decode_png(std::span<const std::uint8_t> bytes, const std::string& name, std::uint64_t max_pixels) {
  png_image png;
  // libpng requires the struct to be zeroed and its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    fail(name, std::string("not a readable PNG file (") + png.message + ")");
  const std::int64_t w = png.width, h = png.height;
  // At this point only the header has been read, so an oversized picture is refused before its
  // buffer exists. libpng already holds state of its own, which must be released before the
  // exception leaves.
  try {
    check_size(name, w, h, max_pixels);
  } catch (...) {
    png_image_free(&png);
    throw;
  }
  // Linear 16-bit grey with alpha; libpng premultiplies linear output by alpha.
  png.format = PNG_FORMAT_LINEAR_Y_ALPHA;
  // Two 16-bit values per pixel, grey then alpha.
  std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 2);
  if (!png_image_finish_read(&png, nullptr, px.data(), 0, nullptr)) {
    // The message is copied out before the struct that holds it is released.
    std::string msg = png.message;
    png_image_free(&png);
    fail(name, "damaged or truncated PNG file (" + msg + ")");
  }
  png_image_free(&png);
  GreyImage out(static_cast<int>(w), static_cast<int>(h));
  for (std::size_t i = 0; i < out.light.size(); ++i) {
    const float y = px[2 * i] / 65535.0f;
    const float a = px[2 * i + 1] / 65535.0f;
    // Grey is already multiplied by alpha, so only the white behind it is added, unlike in
    // light_of: grey 0.25 at alpha 0.5 gives 0.75. The clamp removes rounding excess.
    out.light[i] = std::clamp(y + (1.0f - a), 0.0f, 1.0f);
  }
  return out;
}

GreyImage decode_picture(std::span<const std::uint8_t> bytes, const std::string& name, std::uint64_t max_pixels) {
  static const std::uint8_t kPngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.empty()) fail(name, "empty file, not a picture");
  // Files shorter than the 8-byte signature fall through to the BMP test.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSig, 8) == 0) return decode_png(bytes, name, max_pixels);
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return decode_bmp(bytes, name, max_pixels);
  fail(name, "not a PNG or BMP picture");
}

GreyImage read_picture(const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_file(path, kMaxPictureFileBytes);
  if (bytes.size() > kMaxPictureFileBytes)
    fail(path, "more than " + std::to_string(kMaxPictureFileBytes >> 20) + " MB, larger than any picture taken");
  // The path doubles as the name in messages, and the default pixel limit applies.
  return decode_picture(bytes, path);
}

// ---- scaling ------------------------------------------------------------------

namespace {

// The source pixels [lo, hi) target pixel i covers along one axis, clipped to
// the picture, and the share of the target pixel the picture covers.
struct Cover {
  double lo = 0, hi = 0;
  double coverage = 0;
};

// Maps the edges of each target pixel back into source coordinates. With scale 0.5 and offset 0,
// target pixel 3 covers source [6, 8). Scale must be above zero. A pixel that lies wholly in the
// padding ends up with hi <= lo and coverage 0, which is how scale_to recognises it.
std::vector<Cover> axis_covers(int src_n, int n, double scale, double offset) {
  std::vector<Cover> covers(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Cover& c = covers[static_cast<std::size_t>(i)];
    c.lo = std::max(0.0, (i - offset) / scale);
    c.hi = std::min(static_cast<double>(src_n), (i + 1 - offset) / scale);
    if (c.hi > c.lo) c.coverage = std::min(1.0, (c.hi - c.lo) * scale);
  }
  return covers;
}

// Overlap of source pixel j ([j, j + 1)) with a cover.
double overlap(const Cover& c, int j) { return std::min(c.hi, j + 1.0) - std::max(c.lo, static_cast<double>(j)); }

}  // namespace

// One pass over the source rows: each row is averaged across the target columns
// and added, weighted, to the few target rows that cover it. Memory is the
// target and one row of it, whatever the source's shape.
GreyImage scale_to(const GreyImage& src, int width, int height, FitMode mode, float pad) {
  GreyImage out(width, height, pad);
  // An empty source yields a target of pure padding, and returning here keeps the divisions below
  // away from zero.
  if (src.width <= 0 || src.height <= 0 || width <= 0 || height <= 0) return out;
  const double sx = static_cast<double>(width) / src.width, sy = static_cast<double>(height) / src.height;
  // For 200 x 100 into 96 x 96, Fit takes 0.48 and leaves 24 padded rows above and below. Crop
  // takes 0.96, and the offset ox becomes -48, so 48 target pixels' worth is cut from each side.
  const double s = mode == FitMode::Fit ? std::min(sx, sy) : std::max(sx, sy);
  const double ox = (width - src.width * s) / 2.0, oy = (height - src.height * s) / 2.0;
  const std::vector<Cover> cx = axis_covers(src.width, width, s, ox);
  const std::vector<Cover> cy = axis_covers(src.height, height, s, oy);
  const auto W = static_cast<std::size_t>(width);

  // The target columns the picture reaches, and the source rows the target
  // reaches (a cropped picture's rows beyond the target are never looked at).
  std::size_t x0 = 0, x1 = W;
  while (x0 < W && cx[x0].hi <= cx[x0].lo) ++x0;
  while (x1 > x0 && cx[x1 - 1].hi <= cx[x1 - 1].lo) --x1;
  // Widened by one row on each side against rounding. Rows that turn out not to overlap are
  // skipped by the weight test in the loop.
  const int j0 = std::max(0, static_cast<int>(std::floor(cy.front().lo)) - 1);
  const int j1 = std::min(src.height, static_cast<int>(std::ceil(cy.back().hi)) + 1);

  std::vector<double> sum(W * static_cast<std::size_t>(height), 0.0);
  std::vector<double> row_weight(static_cast<std::size_t>(height), 0.0);
  std::vector<double> row(W, 0.0);
  for (int j = j0; j < j1; ++j) {
    // The target rows whose span meets source row j; one either side of the
    // computed range guards against rounding.
    const int first = std::max(0, static_cast<int>(std::floor(j * s + oy)) - 1);
    const int last = std::min(height - 1, static_cast<int>(std::floor((j + 1) * s + oy)) + 1);
    // The horizontal averages are worked out at most once per source row, when the first target
    // row needs them. When enlarging, several target rows share the same result.
    bool computed = false;
    for (int i = first; i <= last; ++i) {
      const Cover& c = cy[static_cast<std::size_t>(i)];
      if (c.hi <= c.lo) continue;
      const double wy = overlap(c, j);
      if (wy <= 0) continue;
      if (!computed) {
        for (std::size_t x = x0; x < x1; ++x) {
          const Cover& k = cx[x];
          double v = 0;
          for (int col = static_cast<int>(std::floor(k.lo)); col < src.width && col < k.hi; ++col) {
            const double wx = overlap(k, col);
            if (wx > 0) v += wx * src.at(col, j);
          }
          // Dividing by the covered width turns the weighted sum into a mean, also for edge
          // columns that the picture covers only in part.
          row[x] = k.hi > k.lo ? v / (k.hi - k.lo) : pad;
        }
        computed = true;
      }
      double* target = sum.data() + static_cast<std::size_t>(i) * W;
      for (std::size_t x = x0; x < x1; ++x) target[x] += wy * row[x];
      // Collects the source height that went into each target row, the divisor for the final mean.
      row_weight[static_cast<std::size_t>(i)] += wy;
    }
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double wsum = row_weight[static_cast<std::size_t>(y)];
      const double mean = wsum > 0 ? sum[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)] / wsum : pad;
      // The covered area is the product of both axes: half a column and half a row leave 0.25
      // picture and 0.75 padding. Columns outside the picture never received a sum, but their
      // coverage of 0 makes the result exactly `pad`.
      const double cov = cx[static_cast<std::size_t>(x)].coverage * cy[static_cast<std::size_t>(y)].coverage;
      out.at(x, y) = static_cast<float>(cov * mean + (1.0 - cov) * pad);
    }
  return out;
}

// ---- dithering ----------------------------------------------------------------

ui::MonoImage dither(const GreyImage& src, Dither method) {
  ui::MonoImage out(src.width, src.height);
  if (method == Dither::Threshold) {
    // A value of exactly 0.5 stays white, as it does in error diffusion below.
    for (int y = 0; y < src.height; ++y)
      for (int x = 0; x < src.width; ++x) out.set(x, y, src.at(x, y) < 0.5f);
    return out;
  }
  if (method == Dither::Ordered) {
    static constexpr int kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};
    for (int y = 0; y < src.height; ++y)
      for (int x = 0; x < src.width; ++x) {
        // The half step keeps thresholds between about 0.008 and 0.992, so pure black is always
        // dark and pure white never is. At light 0.25, the entries 16 to 63 exceed the value,
        // leaving 48 of every 64 dots dark.
        const float threshold = (static_cast<float>(kBayer[y & 7][x & 7]) + 0.5f) / 64.0f;
        out.set(x, y, src.at(x, y) < threshold);
      }
    return out;
  }
  // Floyd-Steinberg, serpentine: rows alternate direction so that errors do not
  // pile up into diagonal streaks.
  const int w = src.width;
  // One spare slot at each end, with pixel x stored at x + 1, lets the neighbours be written
  // without edge tests. Error that lands in a spare slot is never read and so is dropped.
  std::vector<float> cur(static_cast<std::size_t>(w) + 2, 0.0f), next(static_cast<std::size_t>(w) + 2, 0.0f);
  for (int y = 0; y < src.height; ++y) {
    // After the swap this buffer still holds errors already used by the row before, so it must be
    // cleared.
    std::fill(next.begin(), next.end(), 0.0f);
    const bool ltr = y % 2 == 0;
    for (int k = 0; k < w; ++k) {
      const int x = ltr ? k : w - 1 - k;
      // Points to the pixel handled next. The weights below are mirrored with it, so the largest
      // share always goes to a pixel that is still to come.
      const int d = ltr ? 1 : -1;
      const auto i = static_cast<std::size_t>(x + 1);
      const float v = src.at(x, y) + cur[i];
      const bool white = v >= 0.5f;
      out.set(x, y, !white);
      // The error is the wanted light minus the light shown. A value of 0.6 becomes white with
      // error -0.4, and the next pixel is darkened by 0.4 * 7 / 16 = 0.175. The four shares add up
      // to 16/16, which preserves the average brightness away from the edges.
      const float e = v - (white ? 1.0f : 0.0f);
      cur[static_cast<std::size_t>(static_cast<int>(i) + d)] += e * 7.0f / 16.0f;
      next[static_cast<std::size_t>(static_cast<int>(i) - d)] += e * 3.0f / 16.0f;
      next[i] += e * 5.0f / 16.0f;
      next[static_cast<std::size_t>(static_cast<int>(i) + d)] += e * 1.0f / 16.0f;
    }
    std::swap(cur, next);
  }
  return out;
}

}  // namespace vb::picture
