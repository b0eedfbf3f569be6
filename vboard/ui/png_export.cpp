/*
 * Encodes one-bit and RGB pictures as PNG with libpng's simplified interface. The two public
 * functions check that the pixel count matches the size, and the one-bit one also scales and
 * colours its pixels. Both then pass 8-bit rows to write_pixels(), which encodes in memory and
 * writes the file last, so an encoding error leaves the target untouched. Failures come back as
 * false with a text in `error`.
 */
#include "png_export.hpp"

#include <png.h>

#include <cstring>
#include <vector>

#include "vboard/core/file_io.hpp"

namespace vb::ui {

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kGlass{0xB8, 0xC4, 0xAE};
constexpr Rgb kInk{0x24, 0x2C, 0x26};

// Writes prepared 8-bit pixels; the one place that opens, writes and cleans up.
bool write_pixels(const std::string& path, png_uint_32 width, png_uint_32 height, bool rgb,
                  const std::vector<std::uint8_t>& pixels, std::string& error) {
  png_image png;
  // libpng expects the structure zeroed, with the version set, before its first use.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  // libpng counts the stride in components, which equals bytes in these 8-bit formats.
  const std::size_t stride = static_cast<std::size_t>(width) * (rgb ? 3 : 1);

  png_alloc_size_t size = 0;
  // With no buffer this call only works out the size the PNG needs; the second call below fills a
  // buffer of that size.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), static_cast<png_int_32>(stride), nullptr)) {
    error = "cannot encode the PNG: " + std::string(png.message);
    png_image_free(&png);
    return false;
  }
  std::vector<std::uint8_t> encoded(size);
  const bool ok =
      png_image_write_to_memory(&png, encoded.data(), &size, 0, pixels.data(), static_cast<png_int_32>(stride), nullptr);
  // The message lives inside `png`, so it is copied out before the clean-up.
  if (!ok) error = "cannot encode the PNG: " + std::string(png.message);
  png_image_free(&png);
  if (!ok) return false;
  // The second call sets `size` to the bytes really written.
  encoded.resize(size);
  // write_file() reports failure by throwing, which is turned into this function's false and
  // message. Exceptions other than Error pass through.
  try {
    write_file(path, encoded);
  } catch (const Error& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace

bool write_png(const std::string& path, const MonoImage& image, const PngOptions& options, std::string& error) {
  // The fields are public, so the size and the vector can disagree. The product is taken in
  // size_t, where int could overflow.
  if (image.width <= 0 || image.height <= 0 ||
      image.dark.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    error = "cannot write an empty or malformed image";
    return false;
  }
  if (options.scale < 1 || options.scale > 64) {
    error = "PNG scale must be 1..64, got " + std::to_string(options.scale);
    return false;
  }
  const int scale = options.scale;
  const bool rgb = options.style == PngStyle::Panel;
  const unsigned channels = rgb ? 3 : 1;
  const auto width = static_cast<png_uint_32>(image.width * scale);
  const auto height = static_cast<png_uint_32>(image.height * scale);

  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  std::vector<std::uint8_t> pixels(stride * height);
  for (png_uint_32 y = 0; y < height; ++y) {
    std::uint8_t* row = pixels.data() + y * stride;
    for (png_uint_32 x = 0; x < width; ++x) {
      // Whole-number division spreads each source pixel over a block: at scale 3, output columns 3
      // to 5 read source column 1.
      bool dark = image.at(static_cast<int>(x) / scale, static_cast<int>(y) / scale);
      if (rgb) {
        const Rgb& c = dark ? kInk : kGlass;
        row[x * 3] = c.r;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.b;
      } else {
        row[x] = dark ? 0 : 255;
      }
    }
  }
  return write_pixels(path, width, height, rgb, pixels, error);
}

bool write_rgb_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb,
                   std::string& error) {
  // Three bytes a pixel; a buffer of any other length would make the encoder read past its end or
  // leave pixels out.
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    error = "cannot write an empty or malformed image";
    return false;
  }
  return write_pixels(path, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), true, rgb, error);
}

}  // namespace vb::ui
