// Text renderings of a one-bit image for terminals. Pure functions: they build
// strings and write nothing.
#pragma once
#include <string>

#include "mono_image.hpp"

namespace vb::ui {

// One character per pixel column and per two pixel rows: ' ', '▀' (top dark),
// '▄' (bottom dark), '█' (both). Rows end in '\n'; 96x96 gives 48 lines of 96
// cells. `invert` swaps dark and light (for a light-on-dark terminal). An odd last
// row is paired with light.
std::string render_half_blocks(const MonoImage& image, bool invert = false);

// Braille cells of 2x4 pixels, a raised dot per dark pixel; 96x96 gives 24 lines
// of 48 cells. An empty cell is U+2800, so columns stay aligned.
std::string render_braille(const MonoImage& image, bool invert = false);

enum class AnsiColor {
  TrueColor,  // 24-bit SGR colours: the panel's glass and ink, whatever the theme
  Palette256, // the nearest colours of the 256-colour palette
  None,       // no colour: dark pixels drawn as blocks in the terminal's own colours
};

struct AnsiFrameOptions {
  int row = 1;                // top-left cell of the picture, 1-based
  int col = 1;
  AnsiColor color = AnsiColor::TrueColor;
  bool hide_cursor = true;
  std::string status;         // one line under the picture, erased to the end of the line
};

// A frame for an interactive view: positions the cursor (home for row 1, col 1)
// and overwrites the previous frame in place, with no screen clear, so there is
// no flicker. Each cell is '▀' with the top pixel as foreground and the bottom
// pixel as background colour. Ends with the attributes reset.
std::string ansi_frame(const MonoImage& image, const AnsiFrameOptions& options = {});

}  // namespace vb::ui
