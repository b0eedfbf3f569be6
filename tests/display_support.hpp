// Helpers shared by the display tests and benchmarks: the frame buffer's layout as
// the panel takes it, pictures decoded from the buffer and from the wire, an
// expected-picture canvas drawn with the firmware's own font table, the chip-select
// script of a transfer, and a test probe on the clock's interrupt line.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/ssp.hpp"
#include "scratch_ram.hpp"

namespace disp {

// ---- chip addresses -------------------------------------------------------------
constexpr std::uint32_t kGpioSet0 = chip::gpio(vb::Gpio::kSet0), kGpioClr0 = chip::gpio(vb::Gpio::kClr0);
constexpr std::uint32_t kScsBit = 1u << 2;  // P0.2
constexpr std::uint32_t kSsp0 = chip::kSsp0Port.base, kSsp0Dr = chip::ssp0(vb::Ssp::kDr);
constexpr std::uint32_t kSysAhbClkDiv = chip::syscon(vb::Syscon::kSysAhbClkDiv);
using chip::kSysAhbClkCtrl;
constexpr std::uint32_t kSram1 = scratch::kBase;  // test data and code, on boards built with scratch::map()

// ---- frame buffer layout ----------------------------------------------------------
constexpr int kSize = 96;
constexpr std::uint32_t kFrameBytes = 1346;
constexpr std::uint32_t kLineStride = 14;
constexpr std::uint32_t line_num_at(int y) { return 1 + kLineStride * static_cast<std::uint32_t>(y); }
constexpr std::uint32_t pixels_at(int y) { return line_num_at(y) + 1; }
constexpr std::uint32_t trailer_at(int y) { return line_num_at(y) + 13; }
constexpr std::uint32_t pixel_byte_at(int x, int y) { return pixels_at(y) + static_cast<std::uint32_t>(x) / 8; }
constexpr std::uint8_t pixel_mask(int x) { return static_cast<std::uint8_t>(0x80u >> (x & 7)); }

// The panel takes the line address least significant bit first.
using bytes::reversed;

using Picture = vb::MemoryLcd::Image;  // [y][x], true = black

inline Picture white() { return Picture{}; }

// What the frame buffer would show, and the picture the full-screen line write
// that sends it puts on the glass (the buffer is that stream): a set bit is white.
inline Picture buffer_picture(const std::vector<std::uint8_t>& frame) {
  Picture p{};
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) p[y][x] = (frame[pixel_byte_at(x, y)] & pixel_mask(x)) == 0;
  return p;
}

inline std::vector<std::uint8_t> frame_bytes(const vb::Board& board) {
  return board.read_bytes(board.address_of("frameBuf"), kFrameBytes);
}
inline Picture buffer_picture(const vb::Board& board) { return buffer_picture(frame_bytes(board)); }

// The line-write stream the panel must receive for lines s..e of `frame`, built
// from the protocol: mode byte, then address / 12 pixel bytes / 0 per line, then 0.
inline std::vector<std::uint8_t> line_write_stream(const std::vector<std::uint8_t>& frame, int s, int e,
                                                   std::uint8_t vcom) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(0x80 | vcom)};
  for (int y = s; y <= e; ++y) {
    out.push_back(reversed(static_cast<std::uint8_t>(y + 1)));
    for (int k = 0; k < 12; ++k) out.push_back(frame[pixels_at(y) + static_cast<std::uint32_t>(k)]);
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

inline std::vector<std::uint8_t> bytes_of(const vb::LcdTransfer& t) {
  std::vector<std::uint8_t> out;
  for (const auto& b : t.bytes) out.push_back(static_cast<std::uint8_t>(b.value));
  return out;
}

// Only the transfers that carried bits (SCS-high periods without a clock edge are
// not transfers to the panel).
inline std::vector<vb::LcdTransfer> panel_transfers(const vb::Board& board) {
  std::vector<vb::LcdTransfer> out;
  for (const auto& t : const_cast<vb::Board&>(board).lcd().transfers())
    if (!t.bytes.empty()) out.push_back(t);
  return out;
}

// Differences as text, at most a few, for failure messages.
inline std::string diff(const Picture& got, const Picture& want, int limit = 12) {
  std::ostringstream out;
  int n = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (got[y][x] != want[y][x]) {
        if (n < limit) out << " (" << x << "," << y << ")=" << (got[y][x] ? "black" : "white");
        ++n;
      }
  if (n == 0) return "";
  return std::to_string(n) + " pixels differ:" + out.str() + (n > limit ? " ..." : "");
}

inline int black_count(const Picture& p) {
  int n = 0;
  for (const auto& row : p)
    for (bool b : row) n += b;
  return n;
}

// ---- expected pictures -------------------------------------------------------------
// The firmware's 6x8 font, read from the image: glyph (code - 32), row r, bit 7 = left.
struct Font {
  std::vector<std::uint8_t> rows;
  static Font from(const vb::Board& board) { return Font{board.read_bytes(board.address_of("font5x7"), 96 * 8)}; }
  std::uint8_t row(int code, int r) const {
    if (code < 32 || code > 127) code = 32;
    return rows[static_cast<std::size_t>((code - 32) * 8 + r)];
  }
};

class Canvas {
 public:
  explicit Canvas(Picture start = Picture{}) : p_(start) {}
  void dot(int x, int y, bool black = true) {
    if (x >= 0 && y >= 0 && x < kSize && y < kSize) p_[y][x] = black;
  }
  void hline(int x0, int x1, int y) {
    for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) dot(x, y);
  }
  void vline(int x, int y0, int y1) {
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) dot(x, y);
  }
  // One opaque 6x8 cell, ink black on white.
  void cell(const Font& f, int x, int y, int code, bool ink = true) {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 6; ++c) dot(x + c, y + r, ((f.row(code, r) << c) & 0x80) ? ink : !ink);
  }
  // A string of cells from (x, y), `count` characters of it (all by default).
  void text(const Font& f, int x, int y, const std::string& s, std::size_t count = std::string::npos) {
    for (std::size_t i = 0; i < s.size() && i < count; ++i) cell(f, x + 6 * static_cast<int>(i), y, s[i]);
  }
  const Picture& picture() const { return p_; }

 private:
  Picture p_;
};

// ---- chip-select script ---------------------------------------------------------------
// The writes of a transfer as the panel's protocol counts them: H = SCS written high,
// L = SCS written low, D = a byte written to SSP0's data register; runs are counted,
// e.g. "H3 D1346 H3 L1". Other pins' writes are left out.
inline std::string scs_script(const std::vector<vb::MmioEvent>& log) {
  std::string out;
  char last = 0;
  int run = 0;
  auto flush = [&] {
    if (!run) return;
    if (!out.empty()) out += ' ';
    out += last;
    out += std::to_string(run);
  };
  for (const auto& e : log) {
    if (!e.write) continue;
    char sym = 0;
    if (e.address == kGpioSet0 && (e.value & kScsBit)) sym = 'H';
    else if (e.address == kGpioClr0 && (e.value & kScsBit)) sym = 'L';
    else if (e.address == kSsp0Dr) sym = 'D';
    if (!sym) continue;
    if (sym == last) {
      ++run;
    } else {
      flush();
      last = sym;
      run = 1;
    }
  }
  flush();
  return out;
}

// ---- the clock's 1 Hz line ----------------------------------------------------------------
// The clock's own interrupt output is switched off (Control_1 SIE cleared) so that a
// test decides when a tick comes; RtcLine then pulls P0.11 low as the clock's pulse
// mode would, for 1/64 s, and the firmware's pin interrupt 1 takes it as a tick.
inline void silence_rtc(vb::Board& board) {
  auto& rtc = board.rtc();
  rtc.write_register(vb::Pcf8523::kControl1, rtc.peek(vb::Pcf8523::kControl1) & ~vb::Pcf8523::SIE);
}

// The panel after the bring-up's lcd_init, the clock's own tick switched off so
// that every tick comes from the test; scratch RAM for the test's code and data.
class PanelTest : public fw::FirmwareTest {
 protected:
  PanelTest() : FirmwareTest(scratch::map()) {}
  void SetUp() override {
    ASSERT_TRUE(board.run_to("lcd_StartupMessage"));
    silence_rtc(board);
    frame_ = board.address_of("frameBuf");
  }
  std::uint32_t frame_ = 0;  // the frame buffer
};

class RtcLine {
 public:
  explicit RtcLine(vb::Board& board)
      : board_(board), net_(board.net("rtc_int")), driver_(net_.add_driver("test: clock pulse")) {}
  void pulse_now(vb::Picos width = vb::Pcf8523::kPulseWidth) {
    net_.drive(driver_, vb::Drive::Low);
    board_.scheduler().after(width, [this] { net_.drive(driver_, vb::Drive::None); });
  }
  void pulse_at(vb::Picos t, vb::Picos width = vb::Pcf8523::kPulseWidth) {
    board_.scheduler().at(t, [this, width] { pulse_now(width); });
  }

 private:
  vb::Board& board_;
  vb::Net& net_;
  int driver_;
};

// ---- code and data in RAM ---------------------------------------------------------------------
// Thumb halfwords followed by literal words (word-aligned after the code).
inline std::uint32_t put_thumb(vb::Board& board, std::uint32_t addr, std::vector<std::uint16_t> code,
                               const std::vector<std::uint32_t>& literals) {
  if (code.size() % 2) code.push_back(0x46C0);  // nop, so the literals are word aligned
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t h : code) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  for (std::uint32_t w : literals)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  board.write_bytes(addr, bytes);
  return addr | 1u;
}

using bytes::put_le;

// A 96x96 one-bit BMP as the system stores its pictures: 54-byte header, two palette
// entries, rows bottom first, 12 bytes each, set bit = black; `rows[r]` is the
// picture's row r from the top.
inline std::vector<std::uint8_t> bmp_file(const std::vector<std::array<std::uint8_t, 12>>& rows_top_down) {
  std::vector<std::uint8_t> f(62 + 96 * 12 + 2, 0);
  f[0] = 'B';
  f[1] = 'M';
  put_le(f, 2, static_cast<std::uint32_t>(f.size()), 4);
  put_le(f, 10, 62, 4);
  put_le(f, 14, 40, 4);
  put_le(f, 18, 96, 4);
  put_le(f, 22, 96, 4);
  put_le(f, 26, 1, 2);
  put_le(f, 28, 1, 2);
  put_le(f, 34, 96 * 12 + 2, 4);
  f[54] = f[55] = f[56] = 0xFF;
  for (int r = 0; r < 96; ++r)
    for (int k = 0; k < 12; ++k) f[62 + static_cast<std::size_t>((95 - r) * 12 + k)] = rows_top_down[r][k];
  return f;
}

// ---- panel health -----------------------------------------------------------------------------
inline std::string violations_text(vb::MemoryLcd& lcd) {
  std::string out;
  for (const auto& v : lcd.violations()) out += "  " + vb::format_time(v.time) + ": " + v.text + "\n";
  return out;
}

}  // namespace disp
