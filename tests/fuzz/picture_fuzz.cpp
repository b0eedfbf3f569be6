// Fuzz target: any bytes as a picture file, through the picture-store tool's
// whole pipeline (decode, scale to the panel, dither). Every input must either
// give a 96 x 96 picture or be refused with vb::Error; nothing else may happen
// (the sanitizers watch for the rest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vboard/core/error.hpp"
#include "vboard/ui/picture_import.hpp"

namespace {
// Decoding costs time in proportion to the pixels; a quarter of a megapixel
// keeps each input quick. The full limit has tests of its own.
constexpr std::uint64_t kFuzzMaxPixels = 1u << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const vb::ui::GreyImage grey = vb::ui::decode_picture(std::span(data, size), "input", kFuzzMaxPixels);
    for (vb::ui::FitMode fit : {vb::ui::FitMode::Fit, vb::ui::FitMode::Crop}) {
      const vb::ui::GreyImage scaled = vb::ui::scale_to(grey, 96, 96, fit);
      const vb::ui::MonoImage mono = vb::ui::dither(scaled, vb::ui::Dither::FloydSteinberg);
      if (mono.width != 96 || mono.height != 96 || mono.dark.size() != 96u * 96u) std::abort();
      for (float v : scaled.light)
        if (!(v >= -1e-3f && v <= 1.001f)) std::abort();  // light stays within black..white
    }
  } catch (const vb::Error&) {
  }
  return 0;
}
