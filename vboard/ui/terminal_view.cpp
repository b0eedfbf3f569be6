/*
 * Turns one-bit pixels into terminal text by packing several pixels into each character: two per
 * half block, eight per braille cell. The plain renderers emit lines ending in newlines, while the
 * interactive frame places each line with a cursor move and adds colour escapes. Braille cells are
 * built as a bit mask added to U+2800 and then encoded as UTF-8. PanelBlend sits in front of the
 * frame renderer: saw() gathers panel updates, and take() yields the image to draw and starts the
 * next gathering period.
 */
#include "terminal_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vb::ui {

namespace {

constexpr const char* kUpperHalf = "\u2580";
constexpr const char* kLowerHalf = "\u2584";
constexpr const char* kFullBlock = "\u2588";

// Emits at most three bytes, so `c` must not exceed U+FFFF. U+2800 becomes E2 A0 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct Shade {
  std::uint8_t r, g, b;
  int palette;
};
constexpr Shade kGlass{0xB8, 0xC4, 0xAE, 151};
constexpr Shade kInk{0x24, 0x2C, 0x26, 236};

void append_sgr(std::string& out, AnsiColor mode, const Shade& fg, const Shade& bg) {
  char buf[64];
  if (mode == AnsiColor::TrueColor)
    std::snprintf(buf, sizeof buf, "\x1b[38;2;%d;%d;%d;48;2;%d;%d;%dm", fg.r, fg.g, fg.b, bg.r, bg.g, bg.b);
  else
    std::snprintf(buf, sizeof buf, "\x1b[38;5;%d;48;5;%dm", fg.palette, bg.palette);
  out += buf;
}

void append_move(std::string& out, int row, int col) {
  if (row == 1 && col == 1) {
    out += "\x1b[H";
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, col);
  out += buf;
}

}  // namespace

std::string render_half_blocks(const MonoImage& image, bool invert) {
  std::string out;
  for (int y = 0; y < image.height; y += 2) {
    for (int x = 0; x < image.width; ++x) {
      bool top = image.at(x, y) != invert;
      // The missing row counts as light before inversion, so with `invert` it is drawn as a block,
      // unlike in render_braille, where pixels outside the image never raise a dot.
      bool bottom = (y + 1 < image.height ? image.at(x, y + 1) : false) != invert;
      out += top && bottom ? kFullBlock : top ? kUpperHalf : bottom ? kLowerHalf : " ";
    }
    out += '\n';
  }
  return out;
}

std::string render_braille(const MonoImage& image, bool invert) {
  // Dot bits of a braille cell by (column, row).
  static constexpr std::uint8_t kDot[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
  std::string out;
  for (int y = 0; y < image.height; y += 4) {
    for (int x = 0; x < image.width; x += 2) {
      unsigned dots = 0;
      for (int dx = 0; dx < 2; ++dx)
        for (int dy = 0; dy < 4; ++dy) {
          int px = x + dx, py = y + dy;
          bool inside = px < image.width && py < image.height;
          if (inside && (image.at(px, py) != invert)) dots |= kDot[dx][dy];
        }
      append_utf8(out, static_cast<char32_t>(0x2800 + dots));
    }
    out += '\n';
  }
  return out;
}

std::string ansi_frame(const MonoImage& image, const AnsiFrameOptions& options) {
  std::string out;
  out.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4 + 256);
  if (options.hide_cursor) out += "\x1b[?25l";
  int line = 0;
  for (int y = 0; y < image.height; y += 2, ++line) {
    append_move(out, options.row + line, options.col);
    if (options.color == AnsiColor::None) {
      out += "\x1b[0m";
      for (int x = 0; x < image.width; ++x) {
        bool top = image.at(x, y), bottom = image.at(x, y + 1);
        out += top && bottom ? kFullBlock : top ? kUpperHalf : bottom ? kLowerHalf : " ";
      }
      continue;
    }
    // Starts at -1, which no pair equals, so each row sets its colours afresh after the reset that
    // ended the previous one. Within a row, a run of equal cells shares one escape: dark over
    // light is pair 2.
    int last = -1;  // colour pair of the previous cell: bit 1 top dark, bit 0 bottom dark
    for (int x = 0; x < image.width; ++x) {
      bool top = image.at(x, y), bottom = image.at(x, y + 1);
      int pair = (top ? 2 : 0) | (bottom ? 1 : 0);
      if (pair != last) {
        append_sgr(out, options.color, top ? kInk : kGlass, bottom ? kInk : kGlass);
        last = pair;
      }
      out += kUpperHalf;
    }
    out += "\x1b[0m";
  }
  if (!options.status.empty()) {
    // `line` now equals the number of text rows drawn, so a 96-pixel-high image at row 1 puts the
    // status on row 49.
    append_move(out, options.row + line, options.col);
    // Reset first, because many terminals erase with the current background colour.
    out += "\x1b[0m";
    out += options.status;
    out += "\x1b[K";
  }
  out += "\x1b[0m";
  return out;
}

// `lo` and `hi` must be above zero for their logarithms to be finite. With 2 rows there are 8
// levels: for `lo` 1 and `hi` 100, the value 10 gives v = 0.5 and height 4, which fills the bottom
// line and leaves the top one empty.
std::string render_sparkline(const std::vector<double>& values, double lo, double hi, int rows) {
  // Dot bits of a braille cell's left and right column, bottom row first.
  static constexpr std::uint8_t kLeft[4] = {0x40, 0x04, 0x02, 0x01};
  static constexpr std::uint8_t kRight[4] = {0x80, 0x20, 0x10, 0x08};
  rows = std::max(rows, 1);
  const int levels = 4 * rows;
  const double span = std::log10(hi) - std::log10(lo);
  std::vector<int> height(values.size(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The negated test also skips NaN, which would fail any comparison.
    if (!(values[i] > 0)) continue;
    // An empty or reversed range has no scale, so positive values get full height.
    const double v = span > 0 ? (std::log10(values[i]) - std::log10(lo)) / span : 1.0;
    // The lower bound keeps a value at or below `lo` visible as one dot; the upper one caps values
    // above `hi`.
    height[i] = std::clamp(static_cast<int>(std::ceil(v * levels)), 1, levels);
  }
  std::string out;
  for (int r = 0; r < rows; ++r) {
    const int floor = (rows - 1 - r) * 4;  // dot rows below this line
    for (std::size_t i = 0; i < values.size(); i += 2) {
      unsigned dots = 0;
      // With an odd number of values the last cell fills its left column alone.
      for (std::size_t side = 0; side < 2 && i + side < values.size(); ++side) {
        const int n = std::clamp(height[i + side] - floor, 0, 4);
        for (int d = 0; d < n; ++d) dots |= side ? kRight[d] : kLeft[d];
      }
      append_utf8(out, static_cast<char32_t>(0x2800 + dots));
    }
    out += '\n';
  }
  return out;
}

void PanelBlend::saw(const MonoImage& glass) {
  // ORs into the mask, so a pixel that went dark and then light again stays dark until take().
  for (std::size_t i = 0; i < seen_.dark.size() && i < glass.dark.size(); ++i) seen_.dark[i] |= glass.dark[i];
  changed_ = true;
}

MonoImage PanelBlend::take(const MonoImage& glass) {
  MonoImage out = changed_ ? seen_ : glass;
  // Must run before `changed_` is cleared. If a pixel was dark briefly, the first take() shows it
  // and sets `settle_`; the next one, with no saw() between, returns the bare glass and clears
  // `settle_`.
  settle_ = changed_ && out.dark != glass.dark;
  changed_ = false;
  // Gathering restarts from the current glass, so pixels still dark now count towards the next
  // redraw even if they clear before it.
  seen_ = glass;
  return out;
}

}  // namespace vb::ui
