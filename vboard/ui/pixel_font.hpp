// A small bitmap font for pictures the board draws (the current plot): 5x7
// glyphs of printable ASCII in a 6x8 cell, drawn for this program.
#pragma once
#include <cstdint>
#include <string_view>

namespace vb::ui {

inline constexpr int kGlyphWidth = 5, kGlyphHeight = 7;
inline constexpr int kCellWidth = 6, kCellHeight = 8;

// Row `row` (0 = top) of the glyph for `c`: bit 4 is the leftmost column. Codes
// outside 32..126 draw as '?'.
std::uint8_t glyph_row(char c, int row);

// Width in pixels of `text` at `scale` (cells of 6 x scale, less the last gap).
int text_width(std::string_view text, int scale = 1);

}  // namespace vb::ui
