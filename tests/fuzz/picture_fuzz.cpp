// Fuzz target: any bytes as a picture file, through the picture-store tool's
// whole pipeline (decode, scale to the panel, dither). Every input must either
// give a 96 x 96 picture or be refused with vb::Error; nothing else may happen
// (the sanitizers watch for the rest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vboard/core/error.hpp"
#include "tools/picture/picture_import.hpp"

namespace {
// Decoding costs time in proportion to the pixels; a quarter of a megapixel
// keeps each input quick. The full limit has tests of its own.
constexpr std::uint64_t kFuzzMaxPixels = 1u << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const vb::picture::GreyImage grey = vb::picture::decode_picture(std::span(data, size), "input", kFuzzMaxPixels);
    for (vb::picture::FitMode fit : {vb::picture::FitMode::Fit, vb::picture::FitMode::Crop}) {
      const vb::picture::GreyImage scaled = vb::picture::scale_to(grey, 96, 96, fit);
      const vb::ui::MonoImage mono = vb::picture::dither(scaled, vb::picture::Dither::FloydSteinberg);
      if (mono.width != 96 || mono.height != 96 || mono.dark.size() != 96u * 96u) std::abort();
      for (float v : scaled.light)
        if (!(v >= -1e-3f && v <= 1.001f)) std::abort();  // light stays within black..white
    }
  } catch (const vb::Error&) {
  }
  return 0;
}
