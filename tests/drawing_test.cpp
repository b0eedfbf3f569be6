// Drawing, text and images on the real image, pixel by pixel in the frame buffer:
// pixels, lines, circles, rectangles, clipping at the panel's edges, the small font,
// strings, the large digits, packed and BMP images.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "display_support.hpp"
#include "firmware_test.hpp"

namespace {

using disp::Canvas;
using disp::Picture;

// Calls the firmware's drawing routines by name on an emulated board and compares the frame buffer
// they leave with a picture worked out in the test. A typical test clears the buffer to a known
// colour, records the update count and the bytes that must not move, makes one call, then compares
// pixels, fixed bytes and count. The order matters: a snapshot taken before the clear would mix
// the clear's effects with those of the call. Expected pictures come from literal pixel lists,
// from geometry, or from a Canvas using the font read out of the image, and strings and images are
// first written to scratch RAM.
constexpr std::uint32_t W = 0, B = 1;  // LCD_COLOR_WHITE, LCD_COLOR_BLACK
using Points = std::vector<std::pair<int, int>>;

// Starts from p and blackens the listed points, so the default gives black dots on white. Points
// are (x, y) but the picture is indexed [y][x]. There is no bounds check, so each point must lie
// within 0..95; a repeated point does no harm.
Picture picture_of(const Points& pts, Picture p = Picture{}) {
  for (auto [x, y] : pts) p[y][x] = true;
  return p;
}
// The picture starts without values, which is fine because the loop fills each of its rows before
// it is returned.
Picture all_black() {
  Picture p;
  for (auto& row : p) row.fill(true);
  return p;
}

// Each test gets its own fixture, brought up to the same point of the firmware's start. The
// helpers work on the live board, so each call to picture() or fixed_bytes() is a fresh snapshot.
class Drawing : public disp::PanelTest {
 protected:
  // The base class goes first: it runs the firmware through the display's bring-up and sets
  // frame_, which fixed_bytes() needs. The font is then copied from the image, so expected text
  // follows the firmware's own table.
  void SetUp() override {
    PanelTest::SetUp();
    font_ = disp::Font::from(board);
  }

  // Tests that count updates or look at transfers take their starting point after this call, so
  // that they measure the drawing call alone.
  void clear(std::uint32_t color) { board.call("lcd_clearScreen", {color, 0}); }
  // Decoded from the frame buffer, not from the panel. To check what was actually sent, tests
  // compare with the lcd() model as well.
  Picture picture() { return disp::buffer_picture(board); }
  // A running total, so tests keep the value from before a call and check the difference.
  std::uint64_t updates() { return board.lcd().counters().frames; }

  // Everything a drawing call must leave alone: 64 bytes before and after the buffer,
  // every line address and trailer, the closing byte. (The command byte is rebuilt
  // by each update.)
  std::vector<std::uint8_t> fixed_bytes() {
    // The read starts 64 bytes before the buffer, so buffer offset i is found at all[64 + i]. It
    // covers 1346 + 128 = 1474 bytes.
    auto all = board.read_bytes(frame_ - 64, disp::kFrameBytes + 128);
    std::vector<std::uint8_t> out(all.begin(), all.begin() + 64);
    for (int y = 0; y < disp::kSize; ++y) {
      out.push_back(all[64 + disp::line_num_at(y)]);
      out.push_back(all[64 + disp::trailer_at(y)]);
    }
    // The last 65 bytes begin at index 1474 - 65 = 1409, which is buffer offset 1345: the closing
    // byte, followed by the 64 guard bytes.
    out.insert(out.end(), all.end() - 65, all.end());
    return out;
  }

  disp::Font font_;
};

// ---- pixels ------------------------------------------------------------------------

TEST_F(Drawing, PixelIsOneBitOfItsLinesPixelBytes) {
  // Offsets follow from 14 bytes per line: (9, 3) lies at 1 + 14 * 3 + 1 + 9 / 8 = 45, with mask
  // 0x80 >> 1 = 0x40. A set bit is white, so a black dot on a white line leaves 0xFF & ~0x40 =
  // 0xBF, while a white dot on black leaves just its own bit.
  struct Case {
    std::uint32_t x, y, color, background;
    std::uint32_t offset;  // into frameBuf
    std::uint8_t byte;     // its value afterwards
  };
  // Colours 2 and 255 are here to show that a non-zero colour draws black, not just the value 1.
  // The points include both ends of the buffer and the first and last bit of a byte.
  const Case cases[] = {
      {0, 0, W, B, 2, 0x80},   {95, 95, B, W, 1343, 0xFE}, {9, 3, 2, W, 45, 0xBF},
      {7, 50, 255, W, 702, 0xFE}, {88, 1, W, B, 27, 0x80},   {47, 95, B, W, 1337, 0xFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << "," << c.y << ") colour " << c.color);
    clear(c.background);
    auto before = disp::frame_bytes(board);
    board.call("lcd_putPixel", {c.x, c.y, c.color});
    auto after = disp::frame_bytes(board);
    EXPECT_EQ(after[c.offset], c.byte);
    // Once the changed byte has been checked it is put back, so that the comparison of the whole
    // buffer covers all the other bytes, the command byte included.
    after[c.offset] = before[c.offset];
    EXPECT_EQ(after, before) << "one bit only";
  }
}

TEST_F(Drawing, PixelsOffThePanelChangeNoByte) {
  const std::pair<std::uint32_t, std::uint32_t> outside[] = {{96, 10}, {10, 96}, {255, 255}, {96, 96}, {0, 200}, {200, 0}};
  for (std::uint32_t color : {W, B}) {
    // The background is the opposite of the drawn colour, so a stray dot among the pixels flips a
    // bit and shows. Both colours are needed because a black dot on a byte that is already 0
    // changes nothing.
    clear(color == W ? B : W);
    auto before = board.read_bytes(frame_ - 64, disp::kFrameBytes + 128);
    for (auto [x, y] : outside) board.call("lcd_putPixel", {x, y, color});
    EXPECT_EQ(board.read_bytes(frame_ - 64, disp::kFrameBytes + 128), before) << "colour " << color;
  }
}

// ---- lines ---------------------------------------------------------------------------

TEST_F(Drawing, LinesDrawExactlyTheirPixels) {
  // The lists fix the rounding. When the ideal line passes exactly half way between two pixels,
  // the minor coordinate steps on at once: from (0, 0) to (4, 1), column 2 has y = 0.5 and takes
  // row 1. Drawn from the other end the same column takes row 0, so swapping the ends is not a
  // neutral change.
  struct Case {
    std::uint32_t x0, y0, x1, y1;
    Points pixels;
  };
  const Case cases[] = {
      {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
      {4, 1, 0, 0, {{4, 1}, {3, 1}, {2, 0}, {1, 0}, {0, 0}}},  // not the same pixels backwards
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {7, 7, 7, 7, {{7, 7}}},
      {10, 5, 10, 1, {{10, 1}, {10, 2}, {10, 3}, {10, 4}, {10, 5}}},
      {3, 9, 0, 9, {{0, 9}, {1, 9}, {2, 9}, {3, 9}}},
      {0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
      {0, 2, 4, 0, {{0, 2}, {1, 1}, {2, 1}, {3, 0}, {4, 0}}},
      {95, 95, 92, 92, {{95, 95}, {94, 94}, {93, 93}, {92, 92}}},
      {20, 30, 18, 36, {{20, 30}, {20, 31}, {19, 32}, {19, 33}, {19, 34}, {18, 35}, {18, 36}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ")");
    clear(W);
    auto n = updates();
    board.call("lcd_line", {c.x0, c.y0, c.x1, c.y1, B, 0});
    auto want = picture_of(c.pixels);
    EXPECT_EQ(picture(), want) << disp::diff(picture(), want);
    // With the last argument 0 the line stays in the buffer and nothing is sent.
    EXPECT_EQ(updates(), n);
  }
}

// Lines between random ends: unbroken, both ends drawn, one pixel per step of the
// major axis, never more than half a pixel off the ideal line.
TEST_F(Drawing, LinesAreUnbrokenAndCloseToTheIdealLine) {
  // A fixed seed makes the same lines come up on each run, and the trace prints it with the line's
  // number so that a failure can be repeated.
  const std::uint32_t seed = 915;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coord(0, 95);
  for (int i = 0; i < 40; ++i) {
    int x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " line " << i << ": (" << x0 << "," << y0 << ")-(" << x1
                                    << "," << y1 << ")");
    clear(W);
    board.call("lcd_line", {std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1), std::uint32_t(y1), B, 0});
    Picture p = picture();
    EXPECT_TRUE(p[y0][x0]);
    EXPECT_TRUE(p[y1][x1]);
    // When both distances are equal x counts as the major axis, which is harmless as a 45 degree
    // line has one pixel per row and per column either way.
    bool x_major = std::abs(x1 - x0) >= std::abs(y1 - y0);
    int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    EXPECT_EQ(disp::black_count(p), steps + 1);
    // Groups the black pixels by major coordinate. The map iterates in ascending order, so
    // consecutive entries are neighbouring steps even when the line was drawn from right to left.
    std::map<int, std::vector<int>> by_major;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x)
        if (p[y][x]) by_major[x_major ? x : y].push_back(x_major ? y : x);
    // A value that no coordinate can have marks the first step, which has no predecessor to
    // compare with.
    int prev = -1000;
    for (auto& [major, minors] : by_major) {
      // Must be fatal, because the checks below use minors[0] as the step's one pixel.
      ASSERT_EQ(minors.size(), 1u) << "at " << major;
      if (prev != -1000) {
        EXPECT_LE(std::abs(minors[0] - prev), 1) << "gap at " << major;
      }
      prev = minors[0];
      // A line whose ends coincide has no direction, and t would be 0 / 0.
      if (steps > 0) {
        double t = (major - (x_major ? x0 : y0)) / double(x_major ? x1 - x0 : y1 - y0);
        double ideal = (x_major ? y0 : x0) + t * (x_major ? y1 - y0 : x1 - x0);
        // Exact ties sit 0.5 away from the ideal line; the small allowance keeps floating-point
        // error from failing them.
        EXPECT_LE(std::abs(minors[0] - ideal), 0.5 + 1e-9) << "at " << major;
      }
    }
  }
}

// Horizontal, vertical and sloping lines are all tried, as is a single point, so that one call
// means one update on each of these routes.
TEST_F(Drawing, LineWithUpdateFlagSendsOneFullUpdateWhateverItsDirection) {
  struct Case {
    std::uint32_t x0, y0, x1, y1, color, flag;
    std::uint64_t updates;
  };
  // Flag 7 stands for non-zero values other than 1; it must send an update too.
  const Case cases[] = {{5, 5, 5, 60, B, 1, 1},  {5, 5, 60, 5, B, 1, 1},  {5, 5, 60, 40, B, 1, 1},
                        {60, 40, 5, 5, W, 7, 1}, {5, 5, 60, 40, B, 0, 0}, {9, 9, 9, 9, B, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ") flag " << c.flag);
    clear(c.color == W ? B : W);
    // Forgets earlier transfers, so that the list read below holds just what the line call sent.
    board.lcd().clear_transfers();
    auto n = updates();
    board.call("lcd_line", {c.x0, c.y0, c.x1, c.y1, c.color, c.flag});
    EXPECT_EQ(updates(), n + c.updates);
    if (c.updates) {
      auto t = disp::panel_transfers(board);
      ASSERT_EQ(t.size(), 1u);
      // The buffer is laid out as the stream the panel takes, so a full update must equal it byte
      // for byte, from the command byte to the closing byte.
      EXPECT_EQ(disp::bytes_of(t[0]), disp::frame_bytes(board));
      EXPECT_EQ(board.lcd().memory(), picture()) << "the panel shows the buffer";
    }
  }
}

TEST_F(Drawing, LinesLeavingThePanelAreCutAndWriteNothingElse) {
  // The visible count follows from the major axis: (0, 0)-(200, 100) advances in x, and columns 0
  // to 95 give 96 pixels, while (90, 5)-(255, 5) keeps columns 90 to 95, which is 6.
  struct Case {
    std::uint32_t x0, y0, x1, y1;
    int visible;  // pixels expected on the panel
  };
  const Case cases[] = {{0, 0, 200, 100, 96}, {90, 5, 255, 5, 6},    {5, 90, 5, 255, 6},
                        {0, 95, 255, 0, 96},  {255, 255, 0, 0, 96},  {100, 100, 255, 255, 0},
                        {40, 0, 60, 255, 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ")");
    clear(W);
    auto fixed = fixed_bytes();
    board.call("lcd_line", {c.x0, c.y0, c.x1, c.y1, B, 0});
    EXPECT_EQ(fixed_bytes(), fixed);
    Picture p = picture();
    EXPECT_EQ(disp::black_count(p), c.visible);
    // What is visible lies on the line, one pixel per step of the major axis.
    int dx = int(c.x1) - int(c.x0), dy = int(c.y1) - int(c.y0);
    // The ideal line runs between the original ends, not the clipped ones. Cutting the line by
    // moving an end point to the edge would change its slope and fail here. The differences are
    // signed because (255, 255)-(0, 0) runs backwards.
    bool x_major = std::abs(dx) >= std::abs(dy);
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) {
        if (!p[y][x]) continue;
        if (x_major) {
          double ideal = c.y0 + (x - double(c.x0)) * dy / dx;
          EXPECT_LE(std::abs(y - ideal), 0.5 + 1e-9) << "(" << x << "," << y << ")";
        } else {
          double ideal = c.x0 + (y - double(c.y0)) * dx / dy;
          EXPECT_LE(std::abs(x - ideal), 0.5 + 1e-9) << "(" << x << "," << y << ")";
        }
      }
  }
}

// ---- circles ---------------------------------------------------------------------------

TEST_F(Drawing, SmallCirclesDrawExactlyTheirPixels) {
  // Radius 0 draws nothing and sends no update even with the flag set. Radius 2 gives 12 pixels:
  // three on each side, with the corners two away in both directions left open. Around (0, 0) two
  // of the four dots of radius 1 would have a coordinate of -1 and are dropped.
  struct Case {
    std::uint32_t x0, y0, r, flag;
    Points pixels;
    std::uint64_t updates;
  };
  const Case cases[] = {
      {30, 30, 0, 1, {}, 0},
      {10, 10, 1, 0, {{10, 11}, {10, 9}, {11, 10}, {9, 10}}, 0},
      {10, 10, 2, 1, {{9, 8}, {10, 8}, {11, 8}, {9, 12}, {10, 12}, {11, 12}, {8, 9}, {8, 10}, {8, 11},
                      {12, 9}, {12, 10}, {12, 11}}, 1},
      {0, 0, 1, 0, {{0, 1}, {1, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre (" << c.x0 << "," << c.y0 << ") r " << c.r);
    clear(W);
    auto n = updates();
    board.call("lcd_circle", {c.x0, c.y0, c.r, B, c.flag});
    EXPECT_EQ(picture(), picture_of(c.pixels)) << disp::diff(picture(), picture_of(c.pixels));
    EXPECT_EQ(updates(), n + c.updates);
  }
}

TEST_F(Drawing, CirclesAreSymmetricClosedRingsOfTheirRadius) {
  // With the centre at 48 the largest radius, 47, reaches from 1 to 95, so all these rings lie
  // wholly on the panel and the mirror lookups below stay in range.
  for (std::uint32_t r : {3u, 7u, 16u, 32u, 47u}) {
    SCOPED_TRACE(testing::Message() << "r " << r);
    clear(W);
    board.call("lcd_circle", {48, 48, r, B, 0});
    Picture p = picture();
    int n = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) {
        if (!p[y][x]) continue;
        ++n;
        int dx = x - 48, dy = y - 48;
        // A dot may be less than one pixel away from the true circle, inwards or outwards.
        EXPECT_LT(std::abs(std::hypot(dx, dy) - r), 1.0) << "(" << x << "," << y << ")";
        // Eight-fold symmetry about the centre.
        for (auto [sx, sy] : {std::pair{dy, dx}, {-dx, dy}, {dx, -dy}})
          EXPECT_TRUE(p[48 + sy][48 + sx]) << "(" << x << "," << y << ") has no mirror";
        // Closed: every dot has a neighbour on each side along the ring (the
        // ring of radius 47 touches the bottom row: nothing lies below it).
        int neighbours = 0;
        for (int ny = -1; ny <= 1; ++ny)
          for (int nx = -1; nx <= 1; ++nx) {
            const int px = x + nx, py = y + ny;
            // Skips the dot itself and whatever lies outside the picture; a dot at coordinate 95
            // would otherwise read index 96.
            if ((nx || ny) && px >= 0 && px < 96 && py >= 0 && py < 96) neighbours += p[py][px];
          }
        EXPECT_GE(neighbours, 2) << "(" << x << "," << y << ")";
      }
    EXPECT_FALSE(p[48][48]) << "the centre stays untouched";
    for (auto [x, y] : {std::pair{48, 48 + int(r)}, {48, 48 - int(r)}, {48 + int(r), 48}, {48 - int(r), 48}})
      EXPECT_TRUE(p[y][x]) << "axis point (" << x << "," << y << ")";
    // In the octant from the top point to 45 degrees, one dot per column.
    for (int dx = 0; dx * dx * 2 <= int(r * r); ++dx) {
      int dots = 0;
      // The dots are counted above the centre with dy >= dx. Past 45 degrees the ring gets steep
      // and a column may hold several dots, so that part is left out. For radius 3 the columns are
      // dx 0 to 2, since 2 * 2 * 2 = 8 is within 9 and the next, 18, is not.
      for (int dy = 0; dy <= int(r); ++dy) dots += p[48 - dy][48 + dx] && dy >= dx;
      EXPECT_EQ(dots, 1) << "column " << 48 + dx;
    }
    EXPECT_GT(n, int(4 * r));
  }
}

// A circle that crosses the edge is the same ring as in the middle of the panel, cut
// off where it leaves; nothing reappears at the opposite edge.
TEST_F(Drawing, CirclesAtTheEdgesAreCutNotWrapped) {
  struct Case {
    std::uint32_t x0, y0, r;
  };
  const Case cases[] = {{2, 2, 5}, {93, 93, 5}, {0, 48, 10}, {48, 0, 10}, {95, 95, 40}, {0, 0, 47}, {90, 10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre (" << c.x0 << "," << c.y0 << ") r " << c.r);
    clear(W);
    // The reference ring is drawn by the firmware itself in the middle of the panel, where no
    // radius in the table reaches an edge. This test therefore checks the clipping, and the tests
    // above check the shape.
    board.call("lcd_circle", {48, 48, c.r, B, 0});
    Picture ring = picture();
    clear(W);
    // Taken after the second clear, just before the call under test, so that the reference ring
    // plays no part in the comparison.
    auto fixed = fixed_bytes();
    board.call("lcd_circle", {c.x0, c.y0, c.r, B, 0});
    EXPECT_EQ(fixed_bytes(), fixed);
    Canvas want;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x)
        if (ring[y][x]) want.dot(x - 48 + int(c.x0), y - 48 + int(c.y0));
    EXPECT_EQ(picture(), want.picture()) << disp::diff(picture(), want.picture());
  }
}

// ---- rectangles --------------------------------------------------------------------------

TEST_F(Drawing, RectanglesAndFillsDrawTheirAreaAndUpdateAsTheyPromise) {
  // The coordinates are those passed to the call; ax0 to ay1 are the area expected on the panel,
  // ordered and cut. Corners may come in either order. A fill of a single row or column draws but
  // sends no update, whereas a wider fill sends one, as does an outline of a single pixel.
  struct Case {
    const char* fn;
    std::uint32_t x0, y0, x1, y1, color;
    bool filled;
    int ax0, ay0, ax1, ay1;  // the area on the panel
    std::uint64_t updates;
  };
  const Case cases[] = {
      {"lcd_rect", 5, 5, 5, 5, B, false, 5, 5, 5, 5, 1},
      {"lcd_rect", 10, 20, 30, 40, B, false, 10, 20, 30, 40, 1},
      {"lcd_rect", 30, 40, 10, 20, B, false, 10, 20, 30, 40, 1},
      {"lcd_rect", 1, 1, 94, 94, W, false, 1, 1, 94, 94, 1},
      {"lcd_fillRect", 10, 20, 30, 20, B, true, 10, 20, 30, 20, 0},
      {"lcd_fillRect", 10, 20, 10, 40, B, true, 10, 20, 10, 40, 0},
      {"lcd_fillRect", 10, 20, 30, 40, B, true, 10, 20, 30, 40, 1},
      {"lcd_fillRect", 30, 40, 10, 20, B, true, 10, 20, 30, 40, 1},
      {"lcd_fillRect", 90, 90, 255, 255, W, true, 90, 90, 95, 95, 1},
      {"lcd_fillRect", 0, 0, 95, 95, 3, true, 0, 0, 95, 95, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fn << "(" << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1
                                    << ") colour " << c.color);
    // Colour 3 counts as black like any other non-zero value. The screen is cleared to the
    // opposite colour so that the whole area has to change.
    bool ink = c.color != W;
    clear(ink ? W : B);
    auto n = updates();
    auto fixed = fixed_bytes();
    board.call(c.fn, {c.x0, c.y0, c.x1, c.y1, c.color});
    EXPECT_EQ(fixed_bytes(), fixed);
    // An outline must leave its inside in the background colour; a fill changes all of its area.
    Picture want = ink ? Picture{} : all_black();
    for (int y = c.ay0; y <= c.ay1; ++y)
      for (int x = c.ax0; x <= c.ax1; ++x)
        if (c.filled || y == c.ay0 || y == c.ay1 || x == c.ax0 || x == c.ax1) want[y][x] = ink;
    EXPECT_EQ(picture(), want) << disp::diff(picture(), want);
    EXPECT_EQ(updates(), n + c.updates);
    // Without an update the panel still shows an earlier picture, so there is nothing to compare.
    if (c.updates) {
      EXPECT_EQ(board.lcd().memory(), want) << "the panel shows it";
    }
  }
}

// A rectangle reaching past the panel: only its on-panel edges remain.
TEST_F(Drawing, RectanglePastTheEdgeKeepsOnlyItsVisibleSides) {
  clear(W);
  auto fixed = fixed_bytes();
  // The right side at x = 200 and the bottom at y = 250 are off the panel and must not appear.
  // Limiting the corners to 95, which gives the right area for a fill, would draw two false sides
  // along the edges here.
  board.call("lcd_rect", {50, 60, 200, 250, B});
  EXPECT_EQ(fixed_bytes(), fixed);
  Canvas want;
  want.hline(50, 95, 60);
  want.vline(50, 60, 95);
  EXPECT_EQ(picture(), want.picture()) << disp::diff(picture(), want.picture());
}

TEST_F(Drawing, RunsToTheLastCoordinateEndAtTheEdge) {
  clear(W);
  auto fixed = fixed_bytes();
  // The arguments are start, row, end for hLine and column, start, end for vLine, and either end
  // may be the larger. 255 is the largest eight-bit value, so a loop counting in eight bits up to
  // and including it would not end.
  board.call("hLine", {0, 7, 255, B});
  board.call("hLine", {255, 9, 90, B});
  board.call("vLine", {3, 255, 0, B});
  board.call("vLine", {5, 93, 255, B});
  EXPECT_EQ(fixed_bytes(), fixed);
  Canvas want;
  want.hline(0, 95, 7);
  want.hline(90, 95, 9);
  want.vline(3, 0, 95);
  want.vline(5, 93, 95);
  EXPECT_EQ(picture(), want.picture()) << disp::diff(picture(), want.picture());
}

// ---- the small font ------------------------------------------------------------------------

TEST_F(Drawing, FontTableHasItsForm) {
  const std::string descenders = ",;_gjpqy";
  for (int code = 32; code < 128; ++code) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    // A cell has six columns in bits 7 to 2. The test requires bit 2 to be clear, which leaves a
    // gap between neighbouring characters, and the two unused bits below it as well.
    for (int r = 0; r < 8; ++r) EXPECT_EQ(font_.row(code, r) & 0x07, 0) << "row " << r << ": sixth column set";
    bool descends = font_.row(code, 7) != 0;
    // Row 7 must be used by the listed characters and empty for the others, so this catches both a
    // lost descender and a stray dot.
    EXPECT_EQ(descends, descenders.find(char(code)) != std::string::npos) << "row 7";
  }
  // The loop above checks the form of all 96 glyphs; these seven pin down exact contents, so a
  // table that is shifted by a row or a code fails.
  const std::map<int, std::array<std::uint8_t, 8>> telling = {
      {32, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {48, {0x70, 0x88, 0x98, 0xA8, 0xC8, 0x88, 0x70, 0x00}},
      {58, {0x00, 0xC0, 0xC0, 0x00, 0xC0, 0xC0, 0x00, 0x00}}, {65, {0x70, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x88, 0x00}},
      {73, {0xE0, 0x40, 0x40, 0x40, 0x40, 0x40, 0xE0, 0x00}}, {103, {0x00, 0x00, 0x78, 0x88, 0x88, 0x78, 0x08, 0x70}},
      {127, {0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0x00}}};
  for (const auto& [code, rows] : telling)
    for (int r = 0; r < 8; ++r) EXPECT_EQ(font_.row(code, r), rows[r]) << "code " << code << " row " << r;
  EXPECT_EQ(board.read_bytes(board.address_of("font_mask"), 8),
            (std::vector<std::uint8_t>{0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}));
}

TEST_F(Drawing, EveryCharacterIsAnOpaqueCellOfItsGlyph) {
  for (int code = 32; code < 128; ++code) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    // Spreads the cells over varying positions and bit offsets; the remainder by 88 keeps both
    // coordinates within 0..87, where a cell is accepted. Code 32 lands at (224 % 88, 416 % 88) =
    // (48, 64).
    std::uint32_t x = static_cast<std::uint32_t>(code * 7 % 88), y = static_cast<std::uint32_t>(code * 13 % 88);
    bool inverse = code % 3 == 0;  // white ink on black now and then
    clear(inverse ? W : B);        // the background shows against the screen
    // The last two arguments are ink and cell background. A result of 1 says that the cell was
    // drawn.
    EXPECT_EQ(board.call("lcd_putChar", {x, y, std::uint32_t(code), inverse ? W : B, inverse ? B : W}), 1u);
    Canvas want(inverse ? Picture{} : all_black());
    want.cell(font_, int(x), int(y), code, !inverse);
    ASSERT_EQ(picture(), want.picture()) << disp::diff(picture(), want.picture());
  }
}

TEST_F(Drawing, CharacterCellsThatDoNotFitAreRefused) {
  struct Case {
    std::uint32_t x, y;
    std::uint32_t result;
  };
  const Case cases[] = {{88, 0, 0}, {0, 88, 0}, {255, 0, 0}, {87, 88, 0}, {88, 87, 0}, {87, 87, 1}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << "," << c.y << ")");
    clear(W);
    auto fixed = fixed_bytes();
    EXPECT_EQ(board.call("lcd_putChar", {c.x, c.y, 'A', B, B}), c.result);
    EXPECT_EQ(fixed_bytes(), fixed);
    // With ink and background the same colour the result does not depend on the glyph's shape,
    // just on the cell's size and place.
    Picture want{};
    if (c.result)  // ink and background both black: the whole 6x8 cell
      for (std::uint32_t y = c.y; y < c.y + 8; ++y)
        for (std::uint32_t x = c.x; x < c.x + 6; ++x) want[y][x] = true;
    EXPECT_EQ(picture(), want) << disp::diff(picture(), want);
  }
}

TEST_F(Drawing, CodesOutsideTheFontDrawABlankCell) {
  // Covers the codes next to the font's range, 31 and 128, and control codes. A line feed is an
  // ordinary blank cell to lcd_putChar; moving to a new line is done by lcd_putString.
  for (std::uint32_t code : {0u, 9u, 10u, 13u, 31u, 128u, 200u, 255u}) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    clear(B);
    EXPECT_EQ(board.call("lcd_putChar", {20, 30, code, B, W}), 1u);
    Picture want = all_black();
    for (int y = 30; y < 38; ++y)
      for (int x = 20; x < 26; ++x) want[y][x] = false;
    EXPECT_EQ(picture(), want) << disp::diff(picture(), want);
  }
}

// ---- strings ---------------------------------------------------------------------------------

TEST_F(Drawing, StringsPlaceTheirCellsAndStopAtTheFirstThatDoesNotFit) {
  struct Cell {
    int x, y;
    char ch;
  };
  struct Case {
    std::uint32_t x, y;
    std::string text;
    std::vector<Cell> cells;
  };
  // A newline returns to x = 0 and goes down 8, so from (6, 4) the next line starts at (0, 12). A
  // character that does not fit ends the whole string: at x = 84 the A fits, the B would start at
  // 90, and the F after the newline is not drawn either.
  const Case cases[] = {
      {6, 4, "AB\nE", {{6, 4, 'A'}, {12, 4, 'B'}, {0, 12, 'E'}}},
      {84, 0, "ABE\nF", {{84, 0, 'A'}}},
      {0, 80, "A" + std::string(22, '\n') + "B", {{0, 80, 'A'}}},  // 80 + 22 * 8 passes 255: no wrap to the top
      {0, 0, "\n\n\nX", {{0, 24, 'X'}}},
      {30, 10, "", {}},
      {0, 88, "A\nB", {}},
      {10, 87, "\nQ", {}},
      {40, 50, "g_y\n;", {{40, 50, 'g'}, {46, 50, '_'}, {52, 50, 'y'}, {0, 58, ';'}}},
  };
  const std::uint32_t text_at = disp::kSram1 + 0x300;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at (" << c.x << "," << c.y << ") \"" << c.text << "\"");
    clear(W);
    std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    // The firmware gets just an address, so the string needs its terminating zero in RAM.
    bytes.push_back(0);
    board.write_bytes(text_at, bytes);
    auto fixed = fixed_bytes();
    board.call("lcd_putString", {c.x, c.y, text_at, B, W, 0, 0});
    EXPECT_EQ(fixed_bytes(), fixed);
    Canvas want;
    for (const Cell& cell : c.cells) want.cell(font_, cell.x, cell.y, cell.ch);
    EXPECT_EQ(picture(), want.picture()) << disp::diff(picture(), want.picture());
  }
}

// The expected count is one update per character drawn if the delay is not zero, plus one at the
// end if the flag is exactly 1. Ten characters with delay 25 and flag 1 give 11; with delay 0 they
// give 1. In "AB\nC" the newline adds none and flag 2 adds no final one, which leaves 3. From x =
// 84 one character fits, and the final update still follows.
TEST_F(Drawing, StringsUpdateAfterEachCharacterWithADelayAndAtTheEndOnFlagOne) {
  struct Case {
    std::uint32_t x;
    std::string text;
    std::uint32_t ms, flag;
    std::uint64_t updates;
  };
  const Case cases[] = {{0, "", 0, 1, 1},           {0, "", 0, 2, 0},           {0, "", 0, 0, 0},
                        {0, "ABCDEFGHIJ", 25, 1, 11}, {0, "ABCDEFGHIJ", 25, 0, 10}, {0, "AB\nC", 5, 2, 3},
                        {84, "ABE", 25, 1, 2},        {0, "ABCDEFGHIJ", 0, 1, 1}};
  const std::uint32_t text_at = disp::kSram1 + 0x300;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" delay " << c.ms << " flag " << c.flag);
    std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    bytes.push_back(0);
    board.write_bytes(text_at, bytes);
    clear(W);
    auto n = updates();
    board.call("lcd_putString", {c.x, 30, text_at, B, W, c.ms, c.flag});
    EXPECT_EQ(updates(), n + c.updates);
  }
}

// ---- large digits and packed images -------------------------------------------------------------

TEST_F(Drawing, LargeDigitsAreTheirGlyphWordsDrawnBlackOnWhite) {
  // The words are repeated here, not taken from the image, so that a change in the firmware's
  // table is noticed. The last row of the array is drawn four columns wide, the other ten eight.
  const std::uint16_t glyphs[11][16] = {
      {0, 0, 0x3C00, 0x6600, 0x6600, 0x6600, 0x6600, 0x6600, 0x6600, 0x6600, 0x6600, 0x6600, 0x3C00, 0, 0, 0},
      {0, 0, 0x1800, 0x7800, 0x1800, 0x1800, 0x1800, 0x1800, 0x1800, 0x1800, 0x1800, 0x1800, 0x1800, 0, 0, 0},
      {0, 0, 0x3C00, 0x6600, 0x6600, 0x6600, 0x0600, 0x0C00, 0x1800, 0x3000, 0x6000, 0x6000, 0x7E00, 0, 0, 0},
      {0, 0, 0x3C00, 0x6600, 0x6600, 0x0600, 0x0600, 0x1C00, 0x0600, 0x0600, 0x6600, 0x6600, 0x3C00, 0, 0, 0},
      {0, 0, 0, 0x6600, 0x6600, 0x6600, 0x6600, 0x6600, 0x7E00, 0x7E00, 0x0600, 0x0600, 0x0600, 0, 0, 0},
      {0, 0, 0x7E00, 0x6000, 0x6000, 0x6000, 0x7C00, 0x6600, 0x0600, 0x0600, 0x6600, 0x6600, 0x3C00, 0, 0, 0},
      {0, 0, 0x3C00, 0x6600, 0x6600, 0x6000, 0x6000, 0x7C00, 0x6600, 0x6600, 0x6600, 0x6600, 0x3C00, 0, 0, 0},
      {0, 0, 0x7E00, 0x0600, 0x0600, 0x0C00, 0x0C00, 0x7E00, 0x1800, 0x1800, 0x3000, 0x3000, 0x3000, 0, 0, 0},
      {0, 0, 0x3C00, 0x6600, 0x6600, 0x6600, 0x6600, 0x3C00, 0x6600, 0x6600, 0x6600, 0x6600, 0x3C00, 0, 0, 0},
      {0, 0, 0x3C00, 0x6600, 0x6600, 0x6600, 0x6600, 0x3E00, 0x0600, 0x0600, 0x0600, 0x6600, 0x3C00, 0, 0, 0},
      {0, 0, 0, 0, 0x6000, 0x6000, 0, 0, 0, 0, 0, 0x6000, 0x6000, 0, 0, 0},
  };
  const std::uint32_t table = board.address_of("winfreesystem14x16_bits");
  for (int g = 0; g < 11; ++g) {
    SCOPED_TRACE(testing::Message() << "glyph " << g);
    // Glyphs follow each other without gaps, 16 halfwords each, which is why the drawing call
    // below steps by 32 bytes.
    for (int r = 0; r < 16; ++r) ASSERT_EQ(board.read16(table + 2 * (16 * g + r)), glyphs[g][r]) << "row " << r;
    std::uint32_t width = g == 10 ? 4 : 8;
    clear(B);  // the cell is opaque: its white shows
    board.call("lcd_copyImage16", {6, 24, table + 32u * g, width, 16, 0});
    Picture want = all_black();
    // The leftmost pixel is bit 15: shifting left by the column brings its bit there. A word of
    // 0x6000 blackens columns 1 and 2, which is x = 7 and 8.
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < int(width); ++c) want[24 + r][6 + c] = (glyphs[g][r] << c) & 0x8000;
    EXPECT_EQ(picture(), want) << disp::diff(picture(), want);
    // The digit lies in columns 1..6 of its 8-column cell.
    for (int r = 0; r < 16; ++r) {
      EXPECT_FALSE(picture()[24 + r][6]);
      EXPECT_FALSE(picture()[24 + r][6 + int(width) - 1]);
    }
  }
}

// Images in RAM, drawn opaque onto a black screen: rows start with a fresh word,
// the most significant bit is the leftmost pixel, a set bit is black; positions are
// taken in full width, so nothing that falls off the panel comes back on the other side.
TEST_F(Drawing, PackedImagesLandWhereTheySayAndDropWhatFallsOff) {
  struct Case {
    const char* fn;
    int word;  // 16 or 8 bits
    std::uint32_t x, y, w, h, flip, flag;
  };
  // The positions at 250 test wrapping: a 16-pixel image there covers 250 to 265, and cut to eight
  // bits the last ten would come back as 0 to 9. Widths 20, 33, 12 and 9 are not whole words and
  // leave unused bits at the end of each row.
  const Case cases[] = {
      {"lcd_copyImage16", 16, 0, 0, 20, 3, 0, 0},   {"lcd_copyImage16", 16, 90, 10, 16, 4, 0, 1},
      {"lcd_copyImage16", 16, 250, 0, 16, 4, 0, 0}, {"lcd_copyImage16", 16, 0, 250, 8, 16, 0, 0},
      {"lcd_copyImage16", 16, 40, 88, 33, 12, 0, 0}, {"lcd_copyImage8", 8, 3, 5, 12, 4, 0, 0},
      {"lcd_copyImage8", 8, 0, 0, 96, 96, 1, 1},    {"lcd_copyImage8", 8, 10, 10, 8, 5, 1, 0},
      {"lcd_copyImage8", 8, 0, 90, 8, 10, 1, 0},    {"lcd_copyImage8", 8, 250, 0, 16, 2, 0, 0},
      {"lcd_copyImage8", 8, 92, 92, 9, 9, 0, 0},
  };
  const std::uint32_t img = disp::kSram1 + 0x100;
  const std::uint32_t seed = 1611;
  std::mt19937 rng(seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fn << " at (" << c.x << "," << c.y << ") " << c.w << "x" << c.h
                                    << " flip " << c.flip << " seed " << seed);
    // Rounds up to whole words: 20 pixels in 16-bit words take 2 per row, so three rows are 2 * 3
    // * 2 = 12 bytes.
    std::uint32_t per_row = (c.w + c.word - 1) / c.word;
    std::vector<std::uint8_t> data(per_row * c.h * (c.word / 8));
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    board.write_bytes(img, data);
    // Reads one pixel straight from the test's data. In the image of width 20, column 17 is in the
    // row's second word at bit 15 - 1 = 14. Halfwords are put together low byte first, as they lie
    // in RAM.
    auto bit = [&](int r, int col) {
      std::size_t word = r * per_row + col / c.word;
      std::uint32_t v = c.word == 16 ? (data[2 * word] | data[2 * word + 1] << 8) : data[word];
      return ((v >> (c.word - 1 - col % c.word)) & 1) != 0;
    };
    clear(B);
    auto fixed = fixed_bytes();
    auto n = updates();
    // The 16-bit routine has no flip argument, so the two calls differ in length; its table
    // entries have flip 0.
    if (c.word == 16) board.call(c.fn, {c.x, c.y, img, c.w, c.h, c.flag});
    else board.call(c.fn, {c.x, c.y, img, c.w, c.h, c.flip, c.flag});
    EXPECT_EQ(fixed_bytes(), fixed);
    Picture want = all_black();
    for (int r = 0; r < int(c.h); ++r)
      for (int col = 0; col < int(c.w); ++col) {
        int x = int(c.x) + col, y = c.flip ? 95 - (int(c.y) + r) : int(c.y) + r;
        if (x >= 0 && x < 96 && y >= 0 && y < 96) want[y][x] = bit(r, col);
      }
    EXPECT_EQ(picture(), want) << disp::diff(picture(), want);
    EXPECT_EQ(updates(), n + c.flag);
  }
}

TEST_F(Drawing, FullScreenImageGoesStraightIntoThePixelBytesInverted) {
  struct Case {
    std::uint32_t flip, flag;
    bool zeros;
  };
  // Flip 5 checks that a non-zero value other than 1 flips too. The all-zero image must come out
  // fully white, shown against a screen cleared to black.
  const Case cases[] = {{0, 0, true}, {0, 1, false}, {1, 1, false}, {5, 0, false}};
  const std::uint32_t img = disp::kSram1;
  const std::uint32_t seed = 33;
  std::mt19937 rng(seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flip " << c.flip << " flag " << c.flag << " seed " << seed);
    // 96 rows of 12 bytes, with no padding and no line addresses between them. The copy has to
    // skip the address and trailer bytes of the buffer, which fixed_bytes() checks.
    std::vector<std::uint8_t> data(1152, 0);
    if (!c.zeros)
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    board.write_bytes(img, data);
    clear(B);
    auto fixed = fixed_bytes();
    auto n = updates();
    board.call("lcd_copyImageFull", {img, c.flip, c.flag});
    EXPECT_EQ(fixed_bytes(), fixed);
    auto frame = disp::frame_bytes(board);
    for (int r = 0; r < 96; ++r) {
      int d = c.flip ? 95 - r : r;
      for (int k = 0; k < 12; ++k)
        ASSERT_EQ(frame[disp::pixels_at(d) + k], std::uint8_t(~data[12 * r + k])) << "row " << r << " byte " << k;
    }
    EXPECT_EQ(updates(), n + c.flag);
    if (c.flag) {
      EXPECT_EQ(board.lcd().memory(), picture());
    }
  }
}

// ---- BMP files ----------------------------------------------------------------------------------

TEST_F(Drawing, BmpHeaderIsAcceptedOnlyFor96By96OneBitUncompressed) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    int size;
    bool accepted;
    std::uint16_t offset;
  };
  // Each case changes one field of an otherwise good header, so a refusal has a single cause.
  // Values such as 96 + 2^16 or compression 0x100 look right if part of the field is ignored, so
  // they demand a comparison in full width. The pixel offset is handed back as its low 16 bits,
  // hence 0x0001003E gives 0x3E.
  const Case cases[] = {
      {"the system's pictures", 0, 'B' | 'M' << 8, 2, true, 62},
      {"planes 0", 26, 0, 2, true, 62},
      {"odd file size", 2, 1215, 4, true, 62},
      {"offset above 65535", 10, 0x0001003E, 4, true, 0x3E},
      {"offset 1000", 10, 1000, 4, true, 1000},
      {"type BN", 0, 'B' | 'N' << 8, 2, false, 0},
      {"type MB", 0, 'M' | 'B' << 8, 2, false, 0},
      {"width 95", 18, 95, 4, false, 0},
      {"width 97", 18, 97, 4, false, 0},
      {"width 96 + 2^16", 18, 0x10060, 4, false, 0},
      {"height -96 (top-down)", 22, 0xFFFFFFA0, 4, false, 0},
      {"height 95", 22, 95, 4, false, 0},
      {"height 96 + 2^24", 22, 0x01000060, 4, false, 0},
      {"4 bits per pixel", 28, 4, 2, false, 0},
      {"0 bits per pixel", 28, 0, 2, false, 0},
      {"bits 0x0101", 28, 0x0101, 2, false, 0},
      {"compression 1", 30, 1, 4, false, 0},
      {"compression 0x100", 30, 0x100, 4, false, 0},
      {"compression 0x10000", 30, 0x10000, 4, false, 0},
  };
  std::vector<std::array<std::uint8_t, 12>> rows(96);
  const std::uint32_t pOff = disp::kSram1 + 0x10;
  for (const Case& c : cases) {
    // The fields lie at even offsets, so from the odd address none of the two- and four-byte
    // values is aligned.
    for (std::uint32_t at : {disp::kSram1 + 0x101, disp::kSram1 + 0x202}) {  // odd and even addresses
      SCOPED_TRACE(testing::Message() << c.what << " at 0x" << std::hex << at);
      auto file = disp::bmp_file(rows);
      disp::put_le(file, c.at, c.value, c.size);
      // Just the header and palette are written: the decision must not depend on the pixels.
      board.write_bytes(at, std::vector<std::uint8_t>(file.begin(), file.begin() + 62));
      // A marker that reads back as 0xBEEF. A refused header must leave the caller's variable
      // untouched, and the marker shows that.
      board.write_bytes(pOff, {0xEF, 0xBE});
      EXPECT_EQ(board.call("lcd_getBmpOffset", {at, pOff}), c.accepted ? 1u : 0u);
      EXPECT_EQ(board.read16(pOff), c.accepted ? c.offset : 0xBEEF);
    }
  }
}

// A BMP in RAM shown the two ways the system shows pictures: row copies flipped, and
// the full-screen copy flipped; both put the picture upright on the panel.
TEST_F(Drawing, BmpPicturesShowUprightOnThePanel) {
  const std::uint32_t seed = 8086;
  std::mt19937 rng(seed);
  std::vector<std::array<std::uint8_t, 12>> rows(96);
  for (auto& row : rows)
    for (auto& b : row) b = static_cast<std::uint8_t>(rng());
  rows[0].fill(0xFF);  // a black top row, so that upside down shows at once
  Picture want{};
  // In these rows a set bit is black and bit 7 is the leftmost pixel: x = 9 is byte 1 shifted left
  // by one.
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) want[y][x] = (rows[y][x / 8] << (x % 8)) & 0x80;
  auto file = disp::bmp_file(rows);
  const std::uint32_t at = disp::kSram1 + 0x21;
  board.write_bytes(at, file);
  // The two bytes for the offset lie below the file, which starts at 0x21, so writing the result
  // cannot damage the header.
  const std::uint32_t pOff = disp::kSram1;
  ASSERT_EQ(board.call("lcd_getBmpOffset", {at, pOff}), 1u) << "seed " << seed;
  // Uses the offset that the firmware returned, so the header check and the drawing are tested
  // together as a caller would use them.
  std::uint32_t pixels = at + board.read16(pOff);

  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "lcd_copyImage8" : "lcd_copyImageFull");
    clear(W);
    // Sends the white screen to the panel before each way. Without it the second pass could
    // succeed on the picture left by the first.
    board.call("lcd_updateScreen", {0, 95});
    if (way == 0) board.call("lcd_copyImage8", {0, 0, pixels, 96, 96, 1, 1});
    else board.call("lcd_copyImageFull", {pixels, 1, 1});
    EXPECT_EQ(board.lcd().image(), want) << disp::diff(board.lcd().image(), want);
  }
}

}  // namespace
