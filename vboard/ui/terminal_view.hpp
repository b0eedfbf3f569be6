// Text renderings of a one-bit image for terminals. Pure functions: they build
// strings and write nothing.
#pragma once
#include <string>
#include <vector>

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

// A strip chart of `values` in braille cells, two values a cell, each a bar
// rising from the bottom on a log scale from `lo` (no dot) to `hi` (the full
// height): `rows` lines of 4 dot rows, top line first, lines ending in '\n'. A
// value above zero shows at least one dot; zero and below show none.
std::string render_sparkline(const std::vector<double>& values, double lo, double hi, int rows = 2);

// What an interactive view draws of a panel that may change faster than the
// view redraws. A redraw shows every pixel that was dark at some moment since the
// one before, so that firmware drawing a frame in two panel updates does not
// flicker. When that showed more than the glass holds, one more redraw follows
// with the glass as it is, so that an old picture does not linger until the panel
// happens to change again.
class PanelBlend {
 public:
  explicit PanelBlend(const MonoImage& glass) : seen_(glass) {}
  // The panel now shows `glass`.
  void saw(const MonoImage& glass);
  // A redraw would show something new.
  bool due() const { return changed_ || settle_; }
  // The picture to draw now, with `glass` the panel as it is.
  MonoImage take(const MonoImage& glass);

 private:
  MonoImage seen_;       // dark since the last redraw
  bool changed_ = false;
  bool settle_ = false;  // the last redraw showed more than the glass
};

}  // namespace vb::ui
