// Ordinary picture files turned into one-bit pictures for the 96x96 panel:
// decoding (PNG through libpng, BMP by our own reader), scaling by area
// averaging, and dithering.
//
// All work is done in linear light (0 = black, 1 = white): sRGB values are
// linearised first, so that the density of white dots after dithering matches
// the brightness of the original. Transparent parts are composited onto white.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vboard/ui/mono_image.hpp"

namespace vb::picture {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<float> light;  // row-major, top row first; linear light 0..1

  GreyImage() = default;
  GreyImage(int w, int h, float fill = 1.0f)
      : width(w), height(h), light(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
  float at(int x, int y) const { return light[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
  float& at(int x, int y) { return light[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};

// Largest picture accepted, in pixels (keeps a damaged header from asking for
// gigabytes), and the largest file read: such a picture at 32 bits per pixel
// with room for any header.
inline constexpr std::uint64_t kMaxPicturePixels = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxPictureFileBytes = 4 * kMaxPicturePixels + (1u << 20);

// Reads a picture file. The format is taken from the content, not the name:
// PNG (any bit depth and colour type libpng reads), BMP (1, 4, 8, 16, 24 and 32
// bits per pixel, uncompressed, bit fields or RLE4/RLE8; top-down or bottom-up;
// core, info and V4/V5 headers). Throws vb::Error with a message that names
// `path` and says what is wrong (missing, not a picture, truncated, zero size,
// unsupported variant, a directory, more than kMaxPictureFileBytes).
GreyImage read_picture(const std::string& path);
// The same from bytes in memory; `name` is used in messages. `max_pixels` may
// lower the size limit (the fuzz tests keep each input quick with it).
GreyImage decode_picture(std::span<const std::uint8_t> bytes, const std::string& name,
                         std::uint64_t max_pixels = kMaxPicturePixels);
GreyImage decode_png(std::span<const std::uint8_t> bytes, const std::string& name,
                     std::uint64_t max_pixels = kMaxPicturePixels);
GreyImage decode_bmp(std::span<const std::uint8_t> bytes, const std::string& name,
                     std::uint64_t max_pixels = kMaxPicturePixels);

// How a picture of another shape goes into the target rectangle: Fit keeps all
// of it (the shorter side padded with `pad`), Crop fills the rectangle (the
// longer side cut evenly at both ends). Both keep the aspect ratio and centre.
enum class FitMode { Fit, Crop };

// Area-averaging resampling: every target pixel is the mean of the source area
// it covers (fractional pixels weighted by their overlap); target pixels only
// partly covered by the picture blend with `pad`. Needs memory for the target
// only, whatever the source's shape.
GreyImage scale_to(const GreyImage& src, int width, int height, FitMode mode, float pad = 1.0f);

enum class Dither {
  FloydSteinberg,  // error diffusion, serpentine rows
  Ordered,         // 8x8 Bayer matrix
  Threshold,       // plain threshold at half brightness
};

// One bit per pixel: dark = 1 where the result is black.
ui::MonoImage dither(const GreyImage& src, Dither method);

// sRGB 8-bit value to linear light 0..1.
float srgb_to_linear(std::uint8_t v);

}  // namespace vb::picture
