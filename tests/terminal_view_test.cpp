// The interactive view's pieces: the current strip in braille, the blended redraw
// of a panel that changes faster than the terminal, and the slide show on the real
// image seen through that redraw: one picture during the dwell, not two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slideshow_support.hpp"
#include "ui_driver.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/ui/mono_image.hpp"
#include "vboard/ui/terminal_view.hpp"

namespace {

using vb::ui::MonoImage;

// The braille dots of each cell of a line, as the low byte of U+28xx.
std::vector<unsigned> cells_of(const std::string& line) {
  std::vector<unsigned> out;
  for (std::size_t i = 0; i + 2 < line.size(); i += 3) {
    EXPECT_EQ(static_cast<unsigned char>(line[i]), 0xE2u);
    const unsigned cp = ((static_cast<unsigned char>(line[i]) & 0x0Fu) << 12) |
                        ((static_cast<unsigned char>(line[i + 1]) & 0x3Fu) << 6) |
                        (static_cast<unsigned char>(line[i + 2]) & 0x3Fu);
    out.push_back(cp - 0x2800);
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

// Left column dots bottom up: 7, 3, 2, 1; right column: 8, 6, 5, 4.
constexpr unsigned kLeft[] = {0x00, 0x40, 0x44, 0x46, 0x47};
constexpr unsigned kRight[] = {0x00, 0x80, 0xA0, 0xB0, 0xB8};

TEST(SparklineTest, BarsRiseOnALogScaleInTwoLines) {
  // 10 uA to 100 mA over 8 dot rows: half a decade a dot.
  struct Case {
    const char* what;
    double ua;
    int dots;  // of 8
  };
  const Case cases[] = {
      {"nothing", 0, 0},          {"below the scale", 1, 1}, {"the bottom of the scale", 10, 1},
      {"31.6 uA", 31.7, 2},       {"1 mA", 1000, 4},        {"1.1 mA", 1100, 5},
      {"the top", 100'000, 8},    {"above", 1e9, 8},
  };
  for (const Case& c : cases) {
    for (int side = 0; side < 2; ++side) {
      std::vector<double> v = {0, 0};
      v[static_cast<std::size_t>(side)] = c.ua;
      const auto lines = lines_of(vb::ui::render_sparkline(v, 10, 100'000, 2));
      ASSERT_EQ(lines.size(), 2u);
      const unsigned top = cells_of(lines[0]).at(0), bottom = cells_of(lines[1]).at(0);
      const auto& dots = side ? kRight : kLeft;
      EXPECT_EQ(bottom, dots[std::min(c.dots, 4)]) << c.what << (side ? ", right" : ", left");
      EXPECT_EQ(top, dots[std::max(c.dots - 4, 0)]) << c.what << (side ? ", right" : ", left");
    }
  }
  const auto lines = lines_of(vb::ui::render_sparkline(std::vector<double>(7, 100), 10, 100'000, 2));
  EXPECT_EQ(cells_of(lines[0]).size(), 4u) << "two values a cell, the odd one alone";
}

MonoImage image_of(std::initializer_list<int> dark_pixels) {
  MonoImage m(4, 1);
  for (int i : dark_pixels) m.dark[static_cast<std::size_t>(i)] = true;
  return m;
}

TEST(PanelBlendTest, BlendedRedrawIsFollowedByTheGlassAsItIs) {
  struct Case {
    const char* what;
    std::vector<MonoImage> changes;  // the panel's pictures between two redraws
    MonoImage first, second;         // the redraws then shown
    bool third_due;
  };
  const MonoImage a = image_of({0, 1}), b = image_of({2}), ab = image_of({0, 1, 2}), none = image_of({});
  const std::vector<Case> cases = {
      {"a new picture over the old", {b}, ab, b, false},
      {"a frame in two updates ends complete", {none, a}, a, a, false},
      {"pixels only added", {ab}, ab, ab, false},
      {"cleared and redrawn differently", {none, b}, ab, b, false},
  };
  for (const Case& c : cases) {
    vb::ui::PanelBlend blend(a);
    EXPECT_FALSE(blend.due()) << c.what;
    for (const MonoImage& m : c.changes) blend.saw(m);
    const MonoImage& glass = c.changes.back();
    ASSERT_TRUE(blend.due()) << c.what;
    EXPECT_EQ(blend.take(glass).dark, c.first.dark) << c.what;
    if (c.first.dark != glass.dark) {
      ASSERT_TRUE(blend.due()) << c.what << ": the glass is owed a redraw";
      EXPECT_EQ(blend.take(glass).dark, c.second.dark) << c.what;
    }
    EXPECT_EQ(blend.due(), c.third_due) << c.what;
  }
}

// The view redraws at most every 33 ms; the show changes the whole picture at once
// and then dwells in power-down. What the view shows during the dwell is the glass.
TEST(PanelBlendTest, SlideShowDwellShowsOnePicture) {
  vb::Board board{DEMO_ELF};
  const std::vector<show::Picture> pictures = {show::noise_picture(3), show::noise_picture(4)};
  board.flash().load(show::store(pictures));
  ui::Ui u{board};
  ASSERT_TRUE(u.boot_to_menu());
  auto glass = [&] { return MonoImage::from_rows(board.lcd().image()); };
  vb::ui::PanelBlend blend(glass());
  MonoImage shown = glass();
  std::size_t blended_redraws = 0;
  board.lcd().set_on_image_change([&] { blend.saw(glass()); });
  std::function<void()> redraw = [&] {
    if (blend.due()) {
      const MonoImage now = glass();
      shown = blend.take(now);
      if (shown.dark != now.dark) ++blended_redraws;
    }
    board.scheduler().after(vb::ms(33), redraw);
  };
  board.scheduler().after(vb::ms(33), redraw);

  show::Show slides{board, u};
  ASSERT_TRUE(slides.start());
  for (const show::Picture& p : pictures) {
    ASSERT_TRUE(slides.cycle()) << "no cycle";
    board.run_for(vb::sec(1));
    ASSERT_EQ(board.lcd().image(), p) << "the show is on this picture";
    EXPECT_EQ(shown.dark, glass().dark) << "the view shows the glass during the dwell";
  }
  EXPECT_GE(blended_redraws, 1u) << "the change was seen blended first";
  board.lcd().set_on_image_change(nullptr);
}

}  // namespace
