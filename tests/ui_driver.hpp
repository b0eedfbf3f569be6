// Drives the firmware's user interface on the virtual board the way a user does:
// fingers on the touch keys for a while, eyes on the glass. Text and the big clock
// digits are recognised on the panel with the firmware's own font tables, read from
// the image, so a test states what the user reads ("Clock App" at (6, 4)) rather than
// pixel coordinates.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8885.hpp"
#include "vboard/mcu/i2c.hpp"

namespace ui {

using vb::Picos;
using Picture = vb::MemoryLcd::Image;  // [y][x], true = black

// Touch keys as the board labels them.
constexpr std::uint8_t kOk = vb::Pcf8885::kKeyOk;
constexpr std::uint8_t kUp = vb::Pcf8885::kKeyUp;
constexpr std::uint8_t kDown = vb::Pcf8885::kKeyDown;
constexpr std::uint8_t kLeft = vb::Pcf8885::kKeyLeft;
constexpr std::uint8_t kRight = vb::Pcf8885::kKeyRight;

// The main menu, in index order.
inline constexpr std::array<const char*, 6> kMenuItems = {"Clock",         "Slide show",     "Rotating globe",
                                                          "Bouncing ball", "Clock settings", "Systick rate"};
constexpr int kMenuClock = 0, kMenuBall = 3, kMenuClockSettings = 4;

// ---- fonts out of the image ---------------------------------------------------------

// The small font: 6x8 cells, glyph (code - 32), row r; column c is inked when the
// row byte has font_mask[c] set.
struct Font {
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> masks;
  static Font from(const vb::Board& b) {
    return Font{b.read_bytes(b.address_of("font5x7"), 96 * 8), b.read_bytes(b.address_of("font_mask"), 8)};
  }
  bool ink(int code, int r, int c) const {
    if (code < 32 || code > 127) code = 32;
    return (rows[static_cast<std::size_t>((code - 32) * 8 + r)] & masks[static_cast<std::size_t>(c)]) != 0;
  }
};

// The clock's big digits: 11 glyphs (0..9, colon) of 16 rows, bit 15 = left column.
struct BigFont {
  std::vector<std::uint16_t> rows;
  static BigFont from(const vb::Board& b) {
    std::uint32_t a = b.address_of("winfreesystem14x16_bits");
    BigFont f;
    for (std::uint32_t i = 0; i < 11 * 16; ++i) f.rows.push_back(b.read16(a + 2 * i));
    return f;
  }
  bool ink(int glyph, int r, int c) const { return (rows[static_cast<std::size_t>(glyph * 16 + r)] << c) & 0x8000; }
};

// ---- reading the glass --------------------------------------------------------------

inline bool cell_is(const Picture& p, const Font& f, int x, int y, int code, bool highlighted) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 6; ++c) {
      int px = x + c, py = y + r;
      if (px < 0 || py < 0 || px >= 96 || py >= 96) return false;
      if (p[py][px] != (f.ink(code, r, c) != highlighted)) return false;
    }
  return true;
}

// `text` drawn in opaque cells from (x, y): black on white, or white on black when
// highlighted.
inline bool text_at(const Picture& p, const Font& f, int x, int y, std::string_view text, bool highlighted = false) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!cell_is(p, f, x + 6 * static_cast<int>(i), y, static_cast<unsigned char>(text[i]), highlighted)) return false;
  return true;
}

// The n cells from (x, y) read back as text; '?' for a cell no glyph matches.
inline std::string read_text(const Picture& p, const Font& f, int x, int y, int n, bool highlighted = false) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    char got = '?';
    for (int code = 32; code < 127; ++code)
      if (cell_is(p, f, x + 6 * i, y, code, highlighted)) {
        got = static_cast<char>(code);
        break;
      }
    out += got;
  }
  return out;
}

// A big glyph `width` columns wide at (x, y), exactly as the font has it.
inline bool big_glyph_at(const Picture& p, const BigFont& f, int x, int y, int glyph, int width) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < width; ++c)
      if (p[y + r][x + c] != f.ink(glyph, r, c)) return false;
  return true;
}

// The glyph (0..10) found at (x, y), or -1.
inline int read_big_glyph(const Picture& p, const BigFont& f, int x, int y, int width) {
  for (int g = 0; g <= 10; ++g)
    if (big_glyph_at(p, f, x, y, g, width)) return g;
  return -1;
}

inline bool blank(const Picture& p, int x0, int y0, int x1, int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (p[y][x]) return false;
  return true;
}

// Lines y0..y1 as text art, for failure messages.
inline std::string art(const Picture& p, int y0 = 0, int y1 = 95) {
  std::ostringstream out;
  for (int y = y0; y <= y1; ++y) {
    out << (y < 10 ? " " : "") << y << ' ';
    for (int x = 0; x < 96; ++x) out << (p[y][x] ? '#' : '.');
    out << '\n';
  }
  return out.str();
}

// The menu item whose cursor box is on the glass: its left and right edges run the
// whole height between the item's rules. -1 when no box or more than one shows.
inline int menu_box(const Picture& p) {
  int found = -1;
  for (int i = 0; i < 6; ++i) {
    int y1 = 16 + 10 * i, y2 = y1 + 10;
    bool edges = true;
    for (int y = y1; y <= y2 && edges; ++y) edges = p[y][4] && p[y][92];
    for (int x = 4; x <= 92 && edges; ++x) edges = p[y1][x] && p[y2][x];
    if (!edges) continue;
    if (found >= 0) return -1;
    found = i;
  }
  return found;
}

// ---- the user ------------------------------------------------------------------------

class Ui {
 public:
  explicit Ui(vb::Board& b) : b_(b), font_(Font::from(b)), big_(BigFont::from(b)) {}

  vb::Board& board() { return b_; }
  const Font& font() const { return font_; }
  const BigFont& big_font() const { return big_; }
  Picture glass() const { return b_.lcd().image(); }

  bool shows(int x, int y, std::string_view text, bool highlighted = false) const {
    return text_at(glass(), font_, x, y, text, highlighted);
  }
  std::string text(int x, int y, int n, bool highlighted = false) const {
    return read_text(glass(), font_, x, y, n, highlighted);
  }

  // Runs until `text` shows at (x, y); the glass is looked at only when it changed.
  bool wait_for(int x, int y, std::string_view text, Picos timeout, bool highlighted = false) {
    std::uint64_t seen = ~std::uint64_t{0};
    return b_.run_until(
        [&] {
          std::uint64_t v = b_.lcd().image_version();
          if (v == seen) return false;
          seen = v;
          return shows(x, y, text, highlighted);
        },
        timeout);
  }

  // From power-on to the main menu on the glass, with the firmware asleep waiting
  // for a key.
  bool boot_to_menu(Picos timeout = vb::sec(20)) { return wait_for_menu(timeout); }

  bool in_menu() const { return shows(6, 4, "Main Menu") && b_.power_mode() == vb::PowerMode::Sleep; }
  bool wait_for_menu(Picos timeout) {
    return wait_for(6, 4, "Main Menu", timeout) &&
           b_.run_until([&] { return in_menu(); }, timeout);
  }

  // Fingers on `keys` for `hold`, then off, then `after` to let the firmware react.
  void press(std::uint8_t keys, Picos hold = vb::ms(150), Picos after = vb::ms(150)) {
    b_.keys().touch(keys);
    b_.run_for(hold);
    b_.keys().release(keys);
    b_.run_for(after);
  }

  int menu_cursor() const { return menu_box(glass()); }

  // In the menu: moves the box to `item` by the shorter way round. False if the box
  // did not follow a press.
  bool move_to(int item) {
    int at = menu_cursor();
    if (at < 0) return false;
    int down = (item - at + 6) % 6;
    std::uint8_t key = down <= 3 ? kDown : kUp;
    int steps = down <= 3 ? down : 6 - down;
    for (int i = 0; i < steps; ++i) {
      press(key);
      at = (at + (key == kDown ? 1 : 5)) % 6;
      if (menu_cursor() != at) return false;
    }
    return true;
  }
  // ... and starts it with OK.
  bool open(int item) {
    if (!move_to(item)) return false;
    press(kOk);
    return true;
  }

  // I2C transactions since the log was last cleared, as "S D0+ 03+ Sr D1+ ... P".
  std::vector<std::string> transactions() const { return vb::i2c_transactions(b_.i2c().log()); }

 private:
  vb::Board& b_;
  Font font_;
  BigFont big_;
};

}  // namespace ui
