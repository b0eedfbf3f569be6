// PNG pictures of a one-bit image (the panel's glass), through libpng.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mono_image.hpp"

namespace vb::ui {

enum class PngStyle {
  Plain,  // 8-bit grey: dark pixels 0, light pixels 255
  Panel,  // RGB: the memory LCD's look, dark grey-green ink on a light grey-green glass
};

struct PngOptions {
  int scale = 1;  // each pixel becomes scale x scale, 1..64
  PngStyle style = PngStyle::Plain;
};

// Writes `image` to `path` (through vb::write_file: a failed write leaves what
// was there). On failure returns false with a message in `error` (bad size or
// scale, file not writable, libpng error).
bool write_png(const std::string& path, const MonoImage& image, const PngOptions& options, std::string& error);

// Writes 8-bit RGB pixels (`width` * `height` * 3 bytes, rows top to bottom), with
// the same failure handling.
bool write_rgb_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb,
                   std::string& error);

}  // namespace vb::ui
