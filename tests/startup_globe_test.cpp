// The splash picture and the credits as the panel shows them from reset, and the
// rotating globe: its fixed-point trigonometry and rotations, the dots of its frames,
// how many frames it runs and how the 'wakeup' key ends it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "display_support.hpp"
#include "firmware_test.hpp"

namespace {

using disp::Canvas;
using disp::Picture;

bool is_write(const vb::LcdTransfer& t) { return t.has_mode && (t.mode & 0x80); }
bool is_clear(const vb::LcdTransfer& t) { return t.has_mode && (t.mode & 0x20); }

// The splash picture from the image: rows stored bottom first, a set bit black.
Picture pic01_picture(const vb::Board& board) {
  auto bmp = board.read_bytes(board.address_of("pic01"), 1216);
  Picture p{};
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) p[y][x] = (bmp[62 + (95 - y) * 12 + x / 8] << (x % 8)) & 0x80;
  return p;
}

// ---- splash and credits -----------------------------------------------------------------

struct Step {
  enum Kind { Rect, Text, Lines } kind;
  int x = 0, y = 0;
  std::string text;
  bool typed = true;  // one update per character before the string's own
};
const Step kCredits[] = {
    {Step::Rect, 0, 0, ""},
    {Step::Text, 6, 4, "Thank you for"},
    {Step::Text, 6, 12, "using..."},
    {Step::Text, 6, 24, "The VESK board"},
    {Step::Text, 12, 32, "- powered by"},
    {Step::Text, 24, 40, "Quorvalink"},
    {Step::Lines, 0, 0, ""},
    {Step::Text, 4, 59, "Developed by"},
    {Step::Text, 4, 67, "Kelvaron"},
    {Step::Text, 4, 75, "Tuvessa"},
    {Step::Text, 4, 84, "SW ver 2.00", false},
};

// Every picture the credits put on the panel, in order, drawn with the firmware's font.
std::vector<Picture> credits_frames(const disp::Font& font) {
  std::vector<Picture> frames;
  Canvas c;
  for (const Step& s : kCredits) {
    switch (s.kind) {
      case Step::Rect:
        c.hline(1, 94, 1);
        c.hline(1, 94, 94);
        c.vline(1, 1, 94);
        c.vline(94, 1, 94);
        break;
      case Step::Lines:  // the box around the middle lines and its drop shadow
        c.hline(3, 91, 22);
        c.vline(91, 22, 48);
        c.hline(3, 91, 48);
        c.vline(3, 22, 48);
        c.hline(5, 92, 49);
        c.vline(92, 24, 49);
        break;
      case Step::Text:
        for (std::size_t i = 0; s.typed && i < s.text.size(); ++i) {
          Canvas typed = c;
          typed.text(font, s.x, s.y, s.text, i + 1);
          frames.push_back(typed.picture());
        }
        c.text(font, s.x, s.y, s.text);
        break;
    }
    frames.push_back(c.picture());
  }
  return frames;
}

class Startup : public fw::FirmwareTest {
 protected:
};

TEST_F(Startup, SplashPictureHasTheHeaderTheDisplayAccepts) {
  auto bmp = board.read_bytes(board.address_of("pic01"), 1216);
  auto le = [&](int at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | bmp[static_cast<std::size_t>(at + i)];
    return v;
  };
  struct Field {
    int at, size;
    std::uint32_t value;
  };
  const Field fields[] = {{0, 2, 0x4D42}, {2, 4, 1216}, {6, 2, 0},  {8, 2, 0},     {10, 4, 62},   {14, 4, 40},
                          {18, 4, 96},    {22, 4, 96},  {26, 2, 1}, {28, 2, 1},    {30, 4, 0},    {34, 4, 1154},
                          {38, 4, 3779},  {42, 4, 3779}, {46, 4, 0}, {50, 4, 0},   {54, 4, 0x00FFFFFF}, {58, 4, 0}};
  for (const Field& f : fields) EXPECT_EQ(le(f.at, f.size), f.value) << "offset " << f.at;
  EXPECT_EQ(le(1214, 2), 0u);
  int black = disp::black_count(pic01_picture(board));
  EXPECT_GT(black, 500) << "a picture, not a blank";
  EXPECT_LT(black, 96 * 96 - 500);
}

// From reset: the splash for 3 s (or the white screen when the picture is refused),
// then the credits typed out one full-screen update per character, held for 5 s.
TEST_F(Startup, SplashForThreeSecondsThenTheCreditsTypedOutAndHeld) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "splash picture with a bad signature" : "splash picture as built");
    vb::Board b{DEMO_ELF};
    if (refused) b.write8(b.address_of("pic01"), 'X');
    Picture splash = refused ? disp::white() : pic01_picture(b);
    ASSERT_TRUE(b.run_to("lcd_StartupMessage"));
    b.lcd().clear_transfers();
    // Look at the glass 1 ms, 1.5 s and 2.99 s into the splash.
    std::vector<Picture> seen;
    vb::Picos start = b.now();
    b.net("lcd_cs").subscribe([&](bool level) {
      if (refused || level || !seen.empty() || b.lcd().counters().frames == 0) return;
      for (vb::Picos at : {vb::ms(1), vb::ms(1500), vb::ms(2990)})
        b.scheduler().after(at, [&] { seen.push_back(b.lcd().image()); });
      seen.reserve(3);
      seen.push_back(b.lcd().image());
    });
    auto frames_before = b.lcd().counters().frames;
    if (refused)  // no splash update: watch from the start
      for (vb::Picos at : {vb::ms(1), vb::ms(1500), vb::ms(2990)})
        b.scheduler().at(start + at, [&] { seen.push_back(b.lcd().image()); });
    b.call("lcd_StartupMessage", {}, vb::sec(30));
    vb::Picos end = b.now();

    const auto& all = b.lcd().transfers();
    std::vector<vb::LcdTransfer> writes, clears;
    for (const auto& t : all) {
      EXPECT_TRUE(t.clean) << "transfer at " << vb::format_time(t.scs_rise);
      if (is_write(t)) writes.push_back(t);
      if (is_clear(t)) clears.push_back(t);
    }
    ASSERT_EQ(clears.size(), 1u);
    std::size_t splash_frames = refused ? 0 : 1;
    auto want = credits_frames(disp::Font::from(b));
    ASSERT_EQ(writes.size(), splash_frames + want.size());
    EXPECT_EQ(b.lcd().counters().frames - frames_before, writes.size());

    // The splash, on the glass for three seconds.
    ASSERT_EQ(seen.size(), 3u + (refused ? 0 : 1));
    for (const Picture& p : seen) EXPECT_EQ(p, splash) << disp::diff(p, splash);
    vb::Picos splash_end = refused ? start : writes[0].scs_fall;
    vb::Picos shown = clears[0].scs_rise - splash_end;
    EXPECT_GE(shown, vb::ms(3000));
    EXPECT_LT(shown, vb::ms(3000) + (refused ? vb::ms(30) : vb::ms(3)));

    // The credits, frame by frame: every character one full-screen update after the last.
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& t = writes[splash_frames + i];
      ASSERT_EQ(t.bytes.size(), disp::kFrameBytes) << "frame " << i;
      auto got = disp::buffer_picture(disp::bytes_of(t));
      ASSERT_EQ(got, want[i]) << "frame " << i << ": " << disp::diff(got, want[i]);
      if (i > 0) {
        vb::Picos gap = t.scs_rise - writes[splash_frames + i - 1].scs_fall;
        EXPECT_LT(gap, vb::ms(2)) << "a pause before frame " << i;
      }
    }
    EXPECT_GT(writes[splash_frames].scs_rise, clears[0].scs_fall);
    EXPECT_EQ(b.lcd().image(), want.back()) << disp::diff(b.lcd().image(), want.back());

    // Held for five seconds, then back to the caller with SysTick at 10 Hz and no hook.
    vb::Picos held = end - writes.back().scs_fall;
    EXPECT_GE(held, vb::ms(5000));
    EXPECT_LT(held, vb::ms(5000) + vb::ms(1));
    EXPECT_EQ(b.mmio_read(0xE000E014), 4799999u);
    EXPECT_EQ(b.mmio_read(0xE000E010) & 0x3, 0x3u);
    EXPECT_EQ(b.read32("sysTickPFunc"), 0u);
    EXPECT_GE(b.read32("sysTickCounter"), 50u);
    // Over nine seconds VCOM kept alternating through the clock's ticks.
    EXPECT_GE(b.lcd().counters().vcom_toggles, 8u);
    EXPECT_TRUE(b.lcd().violations().empty()) << disp::violations_text(b.lcd());
    EXPECT_FALSE(b.fault().has_value());
  }
}

// ---- the globe's arithmetic ---------------------------------------------------------------

class GlobeMath : public fw::FirmwareTest {
 protected:
  void SetUp() override { ASSERT_TRUE(board.run_to("main")); }
  std::int16_t fn(const char* name, int arg) {
    return static_cast<std::int16_t>(board.call(name, {static_cast<std::uint32_t>(arg)}));
  }
  struct V {
    std::int32_t x, y, z;
    bool operator==(const V&) const = default;
  };
  std::vector<V> read(const char* symbol, int n) {
    std::vector<V> out;
    std::uint32_t at = board.address_of(symbol);
    for (int i = 0; i < n; ++i)
      out.push_back({static_cast<std::int32_t>(board.read32(at + 12 * i)), static_cast<std::int32_t>(board.read32(at + 12 * i + 4)),
                     static_cast<std::int32_t>(board.read32(at + 12 * i + 8))});
    return out;
  }
  void write_work(const std::vector<V>& vs) {
    std::uint32_t at = board.address_of("workBuff");
    for (std::size_t i = 0; i < vs.size(); ++i) {
      board.write32(at + 12 * i, static_cast<std::uint32_t>(vs[i].x));
      board.write32(at + 12 * i + 4, static_cast<std::uint32_t>(vs[i].y));
      board.write32(at + 12 * i + 8, static_cast<std::uint32_t>(vs[i].z));
    }
  }
};

TEST_F(GlobeMath, SineAndCosineValuesAtTheirMarks) {
  struct Case {
    const char* fn;
    int arg, value;
  };
  const Case cases[] = {
      {"isine", 0, 0},           {"isine", 0x2000, 23171},   {"isine", 0x4000, 32767}, {"isine", -0x4000, -32767},
      {"isine", 0x7FFF, 4},      {"isine", -0x8000, 0},      {"icosine", 0, 32767},     {"icosine", 0x2000, 23170},
      {"icosine", 0x4000, 0},    {"icosine", -0x8000, -32767}, {"_sin", -8192, -23170}, {"_cos", -8192, 23171},
      {"_sin", -1, -4},          {"_sin", 1, 3},             {"_sin", 0, 0},            {"_cos", 0, 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(fn(c.fn, c.arg), c.value) << c.fn << "(" << c.arg << ")";
}

TEST_F(GlobeMath, SineStaysWithinTwoUnitsOverTheWholeCircleAndCosineIsItQuarterTurnOn) {
  int worst = 0, worst_at = 0;
  for (int x = -32768; x < 32768; x += 97) {
    int s = fn("isine", x);
    double ideal = 32767.0 * std::sin(2 * std::numbers::pi * x / 65536.0);
    int err = static_cast<int>(std::lround(std::abs(s - ideal)));
    if (err > worst) worst = err, worst_at = x;
    int shifted = static_cast<std::int16_t>(static_cast<std::uint16_t>(x + 0x4000));
    ASSERT_EQ(fn("icosine", x), fn("isine", shifted)) << "at " << x;
  }
  EXPECT_LE(worst, 2) << "worst at " << worst_at;
}

TEST_F(GlobeMath, RotationsTurnEachVertexFromItsOwnValuesAndTruncateTowardZero) {
  struct Case {
    const char* fn;
    std::uint32_t angle;
    std::vector<V> in, out;
  };
  const Case cases[] = {
      {"rotate_y", 0x4000, {{1000, 5, -2000}, {0, 0, 32767}}, {{-2000, 5, -1000}, {32767, 0, 0}}},
      {"rotate_y", 0x14000, {{1000, 5, -2000}}, {{-2000, 5, -1000}}},  // only the low 16 bits count
      {"rotate_y", 0xC000, {{1000, 5, -2000}}, {{2000, 5, 1000}}},
      {"rotate_y", 0x2000, {{100, 0, 0}, {-100, 0, 0}}, {{70, 0, -70}, {-70, 0, 70}}},
      {"rotate_y", 0, {{-21585, 17597, -17265}}, {{-21585, 17597, -17265}}},
      {"rotate_z", 0x4000, {{1000, -3000, 7}}, {{3000, 1000, 7}}},
      {"rotate_z", 0x2000, {{0, 100, 0}, {0, -100, 0}}, {{-70, 70, 0}, {70, -70, 0}}},
      {"rotate_z", 0x8000, {{1, 2, 3}, {32767, 0, 0}}, {{-1, -2, 3}, {-32767, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fn << "(0x" << std::hex << c.angle << ")");
    write_work(c.in);
    // The rest of the buffer holds the globe, whose vertices must come out on the sphere.
    std::vector<V> rest = read("gVtx", 50);
    std::vector<V> all = c.in;
    all.insert(all.end(), rest.begin() + static_cast<long>(c.in.size()), rest.end());
    write_work(all);
    board.call(c.fn, {c.angle});
    auto got = read("workBuff", 50);
    for (std::size_t i = 0; i < c.out.size(); ++i)
      EXPECT_EQ(got[i], c.out[i]) << "vertex " << i << ": " << got[i].x << "," << got[i].y << "," << got[i].z;
    for (std::size_t i = c.in.size(); i < 50; ++i) {
      double len = std::sqrt(double(got[i].x) * got[i].x + double(got[i].y) * got[i].y + double(got[i].z) * got[i].z);
      EXPECT_NEAR(len, 32767.0, 4.0) << "vertex " << i;
    }
  }
}

TEST_F(GlobeMath, GlobeTableHoldsFiftyPointsOnTheSphere) {
  auto g = read("gVtx", 50);
  EXPECT_EQ(g[0], (V{-21585, 17597, -17265}));
  EXPECT_EQ(g[1], (V{28493, -7790, 14183}));
  EXPECT_EQ(g[2], (V{13031, 27845, 11338}));
  EXPECT_EQ(g[49], (V{-10388, 24393, -19255}));
  for (int i = 0; i < 50; ++i) {
    double len = std::sqrt(double(g[i].x) * g[i].x + double(g[i].y) * g[i].y + double(g[i].z) * g[i].z);
    EXPECT_NEAR(len, 32767.0, 1.0) << "vertex " << i;
  }
}

// ---- the globe on the panel ------------------------------------------------------------------

// After the credits, as the globe is entered from the menu; the clock keeps ticking.
class Globe : public GlobeMath {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board.run_to("lcd_StartupMessage"));
    board.call("lcd_StartupMessage", {}, vb::sec(30));
    font_ = disp::Font::from(board);
    // The circle as the firmware draws it (its shape is the drawing tests' business).
    board.call("lcd_clearScreen", {0, 0});
    board.call("lcd_circle", {48, 48, 32, 1, 0});
    Canvas base(disp::buffer_picture(board));
    base.text(font_, 6, 1, "Press 'wakeup'");
    base.text(font_, 75, 10, "key");
    base.text(font_, 6, 77, "to");
    base.text(font_, 6, 85, "return to menu");
    base_ = base.picture();
    board.net("lcd_cs").subscribe([this](bool level) {
      if (level && on_rise_) on_rise_(board.lcd().counters().frames - frames0_);
    });
  }
  // Frame k: the texts and circle, and the vertices with z >= 0 after the firmware's own
  // rotations by 4 * 250k about y and 250k about z, projected into the circle.
  Picture expected_frame(int k) {
    std::uint16_t angle = static_cast<std::uint16_t>(250 * k);
    write_work(read("gVtx", 50));
    board.call("rotate_y", {static_cast<std::uint32_t>(angle) * 4});
    board.call("rotate_z", {angle});
    Canvas c(base_);
    for (const V& v : read("workBuff", 50))
      if (v.z >= 0) c.dot(48 + v.x * 32 / 32767, 48 + v.y * 32 / 32767);
    return c.picture();
  }
  std::uint64_t frames() { return board.lcd().counters().frames - frames0_; }
  void run_globe(vb::Picos timeout = vb::sec(30)) {
    frames0_ = board.lcd().counters().frames;
    board.call("rotatingGlobe", {}, timeout);
    on_rise_ = nullptr;
  }

  disp::Font font_;
  Picture base_{};
  std::uint64_t frames0_ = 0;
  std::function<void(std::uint64_t)> on_rise_;
};

TEST_F(Globe, FrameZeroShowsTheSeventeenFrontVerticesUnturned) {
  auto g = read("gVtx", 50);
  Canvas dots(base_);
  int front = 0;
  for (const V& v : g)
    if (v.z >= 0) {
      ++front;
      dots.dot(48 + v.x * 32 / 32767, 48 + v.y * 32 / 32767);
    }
  EXPECT_EQ(front, 17);
  on_rise_ = [&](std::uint64_t done) {
    if (done == 0) board.press_wakeup(true);  // seen at the start of frame 1
  };
  run_globe();
  board.press_wakeup(false);
  EXPECT_EQ(frames(), 1u);
  Picture got = board.lcd().image();
  EXPECT_EQ(got, dots.picture()) << disp::diff(got, dots.picture());
  EXPECT_EQ(got, expected_frame(0));
  EXPECT_TRUE(got[41][75]) << "vertex 1";
  EXPECT_TRUE(got[75][60]) << "vertex 2";
}

// The key is looked at once per frame, before drawing: a press ends the run only if it
// is still held when the next frame starts, and the frame in progress always goes out.
TEST_F(Globe, WakeupKeyEndsTheRunAfterTheFrameInProgress) {
  struct Press {
    std::uint64_t in_frame;
    vb::Picos hold;  // kNever: held until the run ends
  };
  struct Case {
    const char* what;
    bool held_before;
    std::vector<Press> presses;
    std::uint64_t frames;
  };
  const Case cases[] = {
      {"held when entered", true, {}, 0},
      {"pressed in frame 0", false, {{0, vb::kNever}}, 1},
      {"pressed in frame 3", false, {{3, vb::kNever}}, 4},
      {"tapped in frame 1, pressed in frame 5", false, {{1, vb::ms(1)}, {5, vb::kNever}}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.press_wakeup(c.held_before);
    board.lcd().clear_transfers();
    std::size_t next = 0;
    on_rise_ = [&](std::uint64_t done) {
      if (next >= c.presses.size() || done != c.presses[next].in_frame) return;
      Press p = c.presses[next++];
      board.scheduler().after(vb::ms(1), [this] { board.press_wakeup(true); });
      if (p.hold != vb::kNever) board.scheduler().after(vb::ms(1) + p.hold, [this] { board.press_wakeup(false); });
    };
    Picture before = board.lcd().image();
    run_globe();
    board.press_wakeup(false);
    EXPECT_EQ(frames(), c.frames);
    EXPECT_EQ(next, c.presses.size()) << "a press was never made";
    int writes = 0;
    for (const auto& t : board.lcd().transfers())
      if (is_write(t)) {
        ++writes;
        EXPECT_EQ(t.bytes.size(), disp::kFrameBytes);
        EXPECT_TRUE(t.clean);
      }
    EXPECT_EQ(writes, static_cast<int>(c.frames));
    if (c.frames == 0) {
      EXPECT_EQ(board.lcd().image(), before) << "nothing drawn";
    } else {
      Picture want = expected_frame(static_cast<int>(c.frames) - 1);
      EXPECT_EQ(board.lcd().image(), want) << disp::diff(board.lcd().image(), want);
    }
  }
}

// A vertex turned exactly onto the plane z = 0 lies on the visible side: the first
// frame that does so (found with the firmware's own rotations) shows its dot.
TEST_F(Globe, VertexExactlyOnTheRimIsDrawn) {
  int frame = -1;
  V rim{};
  auto table = read("gVtx", 50);
  for (int k = 0; k < 10000 && frame < 0; ++k) {
    std::uint16_t angle = static_cast<std::uint16_t>(250 * k);
    write_work(table);
    board.call("rotate_y", {static_cast<std::uint32_t>(angle) * 4});
    board.call("rotate_z", {angle});
    for (const V& v : read("workBuff", 50))
      if (v.z == 0 && !base_[48 + v.y * 32 / 32767][48 + v.x * 32 / 32767]) frame = k, rim = v;
  }
  ASSERT_GE(frame, 0) << "no frame puts a vertex on the rim";
  SCOPED_TRACE(testing::Message() << "frame " << frame);
  on_rise_ = [&](std::uint64_t done) {
    if (done == static_cast<std::uint64_t>(frame)) board.press_wakeup(true);
  };
  run_globe(vb::sec(120));
  board.press_wakeup(false);
  ASSERT_EQ(frames(), static_cast<std::uint64_t>(frame) + 1);
  EXPECT_TRUE(board.lcd().image()[48 + rim.y * 32 / 32767][48 + rim.x * 32 / 32767]);
  Picture want = expected_frame(frame);
  EXPECT_EQ(board.lcd().image(), want) << disp::diff(board.lcd().image(), want);
}

// Left alone, the globe runs exactly 10000 frames and returns; every frame keeps its
// dots inside the circle, and the last one shows the angle 9999 * 250.
TEST_F(Globe, RunsExactlyTenThousandFramesWhenTheKeyIsNeverPressed) {
  run_globe(vb::sec(600));
  EXPECT_EQ(frames(), 10000u);
  int checked = 0;
  for (const auto& t : board.lcd().transfers()) {
    if (!is_write(t)) continue;
    ++checked;
    ASSERT_EQ(t.bytes.size(), disp::kFrameBytes);
    Picture p = disp::buffer_picture(disp::bytes_of(t));
    int dots = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) {
        if (base_[y][x]) {
          ASSERT_TRUE(p[y][x]) << "texts and circle in every frame";
        } else if (p[y][x]) {
          ++dots;
          ASSERT_TRUE(x >= 16 && x <= 80 && y >= 16 && y <= 80) << "dot (" << x << "," << y << ")";
        }
      }
    EXPECT_LE(dots, 50);
  }
  EXPECT_GT(checked, 100);
  Picture want = expected_frame(9999);
  EXPECT_EQ(board.lcd().image(), want) << disp::diff(board.lcd().image(), want);
  // Two hundred seconds with the clock ticking: VCOM alternated all along.
  EXPECT_GT(board.lcd().counters().vcom_toggles, 150u);
}

}  // namespace
