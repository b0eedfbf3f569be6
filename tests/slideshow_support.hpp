// Helpers for the slide-show tests, its fuzz test, the tour and the power bench:
// picture stores built in memory, the picture the show must put on the glass for
// the bytes it read, a recorder of every full-panel frame, the fast reads the flash
// saw, and the user's moves that start the show and pick a transition.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "ui_driver.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/picture_store.hpp"
#include "vboard/board/s25fl004.hpp"

namespace show {

namespace ps = vb::picture_store;
using Picture = vb::MemoryLcd::Image;  // [y][x], top row first, true = black
using Bytes = std::vector<std::uint8_t>;
static_assert(std::is_same_v<Picture, ps::Picture>, "panel and store pictures share one layout");

constexpr std::uint32_t kSector = ps::kSectorSize;  // 4096
constexpr std::uint32_t kRead = ps::kBmpSize;       // 1214 bytes read per picture
constexpr std::uint32_t kPixelBytes = ps::kPixelBytes;
constexpr std::uint32_t kMaxOffset = kRead - kPixelBytes;  // 62: the last offset whose rows fit the bytes read

// Menu index of the show and the keys that pick its transition.
constexpr int kMenuSlideShow = 1;
constexpr std::uint8_t kKeyNone = 0x80, kKeyScroll = 0x40, kKeyWipe = 0x20, kKeyPush = 0x10;
enum class Transition { None, Scroll, Wipe, Push };
inline const char* name(Transition t) {
  switch (t) {
    case Transition::None: return "none";
    case Transition::Scroll: return "scroll up";
    case Transition::Wipe: return "wipe from the right";
    case Transition::Push: return "push to the left";
  }
  return "?";
}

// ---- pictures -------------------------------------------------------------------------

// A picture no other seed gives: pseudo-random pixels with about half of them black,
// so that any row or column taken from the wrong place shows.
inline Picture noise_picture(std::uint32_t seed) {
  Picture p{};
  std::uint32_t s = seed * 2654435761u + 12345u;
  for (auto& row : p)
    for (auto& px : row) {
      s = s * 1664525u + 1013904223u;
      px = (s >> 27) & 1u;
    }
  return p;
}

inline Picture all(bool black) {
  Picture p{};
  for (auto& row : p) row.fill(black);
  return p;
}

// What the show draws from the bytes it read, with rows from `offset` on: file row r
// (r = 0 the bottom one) on screen row 95 - r, a set bit black. The rows must lie in
// the bytes given.
inline Picture drawn_from(std::span<const std::uint8_t> bytes, std::uint32_t offset) {
  EXPECT_LE(offset + kPixelBytes, bytes.size()) << "the expected picture would need bytes that were never read";
  Picture p{};
  if (offset + kPixelBytes > bytes.size()) return p;
  for (int r = 0; r < 96; ++r)
    for (int x = 0; x < 96; ++x)
      p[95 - r][x] = (bytes[offset + 12u * static_cast<std::uint32_t>(r) + static_cast<std::uint32_t>(x) / 8] >>
                      (7 - x % 8)) & 1u;
  return p;
}

// ---- stores ---------------------------------------------------------------------------

// An erased flash with `pictures` from sector 1 on.
inline Bytes store(const std::vector<Picture>& pictures) { return ps::build_image(pictures); }

inline Bytes bmp(const Picture& p) {
  auto f = ps::encode_bmp(p);
  return Bytes(f.begin(), f.end());
}

// The bytes the show reads from sector n of `image`.
inline Bytes sector_bytes(const Bytes& image, std::uint32_t n) {
  Bytes out(kRead, 0xFF);
  std::size_t at = static_cast<std::size_t>(n) * kSector;
  for (std::size_t i = 0; i < kRead && at + i < image.size(); ++i) out[i] = image[at + i];
  return out;
}

inline void put_sector(Bytes& image, std::uint32_t n, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(n * kSector));
}

using bytes::put_le;

// ---- what the panel received ------------------------------------------------------------

struct Frame {
  vb::Picos time;  // SCS fell: the frame is on the glass
  Picture glass;
};

// Every full-panel write (96 lines), in order, with what the glass showed after it.
// Mode-only commands (the VCOM toggle of the clock tick) and partial writes are left
// out; partial writes are counted.
class FrameRecorder {
 public:
  explicit FrameRecorder(vb::Board& board) : board_(board), alive_(std::make_shared<bool>(true)) {
    std::weak_ptr<bool> alive = alive_;
    board.net("lcd_cs").subscribe([this, alive](bool level) {
      if (alive.expired() || level) return;
      const auto& t = board_.lcd().transfers();
      if (t.empty()) return;
      if (t.back().lines_written == 96) frames_.push_back(Frame{board_.now(), board_.lcd().image()});
      else if (t.back().lines_written > 0) ++partial_;
    });
  }
  ~FrameRecorder() { alive_.reset(); }
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  const std::vector<Frame>& frames() const { return frames_; }
  std::size_t size() const { return frames_.size(); }
  // Frames from index `from` on.
  std::vector<Frame> since(std::size_t from) const {
    return std::vector<Frame>(frames_.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames_.size())),
                              frames_.end());
  }
  std::uint64_t partial_writes() const { return partial_; }
  void clear() { frames_.clear(); }

 private:
  vb::Board& board_;
  std::shared_ptr<bool> alive_;
  std::vector<Frame> frames_;
  std::uint64_t partial_ = 0;
};

// Every fast read the flash took, kept as they end (the flash's own log keeps only
// its newest commands, and a device polled while busy fills it quickly).
class FlashReads {
 public:
  explicit FlashReads(vb::Board& board) : board_(board), alive_(std::make_shared<bool>(true)) {
    std::weak_ptr<bool> alive = alive_;
    // The flash subscribed to its chip select first, so its log already has the
    // command that this rising edge ended.
    board.net("flash_cs").subscribe([this, alive](bool level) {
      if (alive.expired() || !level || board_.flash().log().empty()) return;
      const auto& c = board_.flash().log().back();
      if (c.opcode == vb::S25fl004::kFastRead && c.end == board_.now()) reads_.push_back(c);
    });
  }
  ~FlashReads() { alive_.reset(); }
  FlashReads(const FlashReads&) = delete;
  FlashReads& operator=(const FlashReads&) = delete;

  const std::vector<vb::FlashCommand>& all() const { return reads_; }
  std::size_t count() const { return reads_.size(); }
  // Sector of the newest read, 0 before any.
  std::uint32_t last_sector() const { return reads_.empty() ? 0 : reads_.back().address / kSector; }

 private:
  vb::Board& board_;
  std::shared_ptr<bool> alive_;
  std::vector<vb::FlashCommand> reads_;
};

// The 1 Hz callback slot of the clock driver, as a symbol name ("" for none).
inline std::string callback_name(vb::Board& b) {
  std::uint32_t f = b.read32("pcf8523_pFunc");
  if (f == 0) return "";
  const vb::Symbol* s = b.image().symbol_at(f & ~1u);
  return s ? s->name : "?";
}

// ---- the user ---------------------------------------------------------------------------

// The show driven cycle by cycle: hold a key before a cycle starts, and run until the
// picture the cycle loaded is on the glass and the dwell has begun.
class Show {
 public:
  Show(vb::Board& board, ui::Ui& ui) : b_(board), ui_(ui), rec_(board), reads_(board) {}

  FrameRecorder& recorder() { return rec_; }
  const FlashReads& reads() const { return reads_; }

  // From the menu: box to "Slide show", OK. `held` is touched (OK released) the moment
  // the show begins, so its first cycle reads it.
  bool start(std::uint8_t held = 0) {
    if (!ui_.in_menu()) return false;
    int at = ui_.menu_cursor();
    while (at != kMenuSlideShow) {
      ui_.press(ui::kDown);
      int now = ui_.menu_cursor();
      if (now != (at + 1) % 6) return false;
      at = now;
    }
    b_.keys().touch(ui::kOk);
    if (!b_.run_to("applicationSlideshow", vb::sec(2))) return false;
    b_.keys().set_keys(held);
    return true;
  }

  // One cycle: the key byte `held` (if given) is touched during the dwell before it and
  // released once the picture has been read. Returns the frames the cycle sent, or
  // nullopt when no read came within `timeout` or the dwell did not start (the show
  // ended, the board faulted...). The first call after start() takes the first cycle.
  std::optional<std::vector<Frame>> cycle(std::optional<std::uint8_t> held = std::nullopt,
                                          vb::Picos timeout = vb::sec(8)) {
    if (held) b_.keys().set_keys(*held);
    const std::size_t reads = reads_.count();
    const std::size_t first = rec_.size();
    if (!b_.run_until([&] { return reads_.count() > reads; }, timeout)) return std::nullopt;
    if (held) b_.keys().set_keys(0);
    if (!b_.run_until([&] { return b_.power_mode() == vb::PowerMode::PowerDown; }, timeout)) return std::nullopt;
    return rec_.since(first);
  }

  std::uint32_t last_sector() const { return reads_.last_sector(); }

 private:
  vb::Board& b_;
  ui::Ui& ui_;
  FrameRecorder rec_;
  FlashReads reads_;
};

// The frames a transition from `old_p` to `new_p` must send, in order.
inline std::vector<Picture> transition_frames(Transition t, const Picture& old_p, const Picture& new_p) {
  std::vector<Picture> out;
  switch (t) {
    case Transition::None:
      out.push_back(new_p);
      break;
    case Transition::Scroll:
      // The new picture rises from the bottom edge three rows a frame.
      for (int h = 0; h <= 96; h += 3) {
        Picture f{};
        for (int y = 0; y < 96; ++y) f[y] = y < 96 - h ? old_p[y + h] : new_p[y - (96 - h)];
        out.push_back(f);
      }
      break;
    case Transition::Wipe:
      // Columns from c on are new, c from 96 down to 0.
      for (int c = 96; c >= 0; --c) {
        Picture f{};
        for (int y = 0; y < 96; ++y)
          for (int x = 0; x < 96; ++x) f[y][x] = x < c ? old_p[y][x] : new_p[y][x];
        out.push_back(f);
      }
      break;
    case Transition::Push:
      // The old picture leaves to the left one column a frame; the new one follows it.
      for (int b = 96; b >= 0; --b) {
        Picture f{};
        const int s = 96 - b;
        for (int y = 0; y < 96; ++y)
          for (int x = 0; x < 96; ++x) f[y][x] = x < b ? old_p[y][x + s] : new_p[y][x - b];
        out.push_back(f);
      }
      break;
  }
  return out;
}

inline std::string frame_diff(const Picture& got, const Picture& want) {
  int n = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      if (got[y][x] != want[y][x]) {
        if (n++ == 0) first_x = x, first_y = y;
      }
  if (n == 0) return "";
  return std::to_string(n) + " pixels differ, first at (" + std::to_string(first_x) + ", " + std::to_string(first_y) +
         ")";
}

// Compares the frames a cycle sent with the ones expected; "" when they match.
inline std::string compare_frames(const std::vector<Frame>& got, const std::vector<Picture>& want) {
  if (got.size() != want.size())
    return "sent " + std::to_string(got.size()) + " frames, expected " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::string d = frame_diff(got[i].glass, want[i]);
    if (!d.empty()) return "frame " + std::to_string(i) + ": " + d;
  }
  return "";
}

}  // namespace show
