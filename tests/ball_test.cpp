// The bouncing ball on the real image, started from the menu: how it drives the
// accelerometer, each frame's filter, dead zone, friction and walls (the state set
// at one frame boundary and read at the next), where the ball then is on the panel,
// and tilting the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware_test.hpp"
#include "ui_driver.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/mcu/i2c.hpp"

namespace {

using Strings = std::vector<std::string>;
using ui::Picture;
using vb::Picos;

// The ball's outline on the glass, inside the border (which is at 1 and 94).
struct Ball {
  int x0 = 96, y0 = 96, x1 = -1, y1 = -1;
  bool found() const { return x1 >= 0; }
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};
Ball ball_on(const Picture& p) {
  Ball b;
  for (int y = 2; y <= 93; ++y)
    for (int x = 2; x <= 93; ++x)
      if (p[y][x]) {
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
  return b;
}
bool border_only(const Picture& p) {
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      bool edge = (x >= 1 && x <= 94 && (y == 1 || y == 94)) || (y >= 1 && y <= 94 && (x == 1 || x == 94));
      if (p[y][x] != edge) return false;
    }
  return true;
}

struct State {
  std::int32_t x, y, vx, vy;
  std::int16_t fx, fy;
  bool operator==(const State&) const = default;
};
std::ostream& operator<<(std::ostream& o, const State& s) {
  return o << "pos (" << s.x << ", " << s.y << ") velocity (" << s.vx << ", " << s.vy << ") filter (" << s.fx << ", "
           << s.fy << ")";
}

class BallApp : public fw::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user.boot_to_menu());
    board.i2c().clear_log();
  }
  // From the menu into the ball, until its first frame's motion is worked out. The
  // bus log starts with the OK key's read.
  void start() {
    ASSERT_TRUE(user.move_to(ui::kMenuBall));
    board.i2c().clear_log();
    board.keys().touch(ui::kOk);
    ASSERT_TRUE(board.run_to("lcd_clearScreen", vb::sec(1)));
    board.keys().release(ui::kOk);
  }
  // The accelerometer's transactions in the bus log.
  Strings accel() {
    Strings out;
    for (const std::string& t : user.transactions())
      if (t.rfind("S 3A+", 0) == 0) out.push_back(t);
    return out;
  }
  // From one frame's motion worked out (at its clear of the frame buffer) to the
  // next's, the frame drawn and sent in between.
  void next_frame() {
    ASSERT_TRUE(board.run_to("lcd_circle", vb::ms(100)));
    ASSERT_TRUE(board.run_to("lcd_clearScreen", vb::ms(100)));
  }
  State state() {
    return State{static_cast<std::int32_t>(board.read32("gXPos")), static_cast<std::int32_t>(board.read32("gYPos")),
                 static_cast<std::int32_t>(board.read32("gXMov")), static_cast<std::int32_t>(board.read32("gYMov")),
                 static_cast<std::int16_t>(board.read16(board.address_of("filtX"))),
                 static_cast<std::int16_t>(board.read16(board.address_of("filtY")))};
  }
  void set_state(const State& s) {
    board.write32(board.address_of("gXPos"), static_cast<std::uint32_t>(s.x));
    board.write32(board.address_of("gYPos"), static_cast<std::uint32_t>(s.y));
    board.write32(board.address_of("gXMov"), static_cast<std::uint32_t>(s.vx));
    board.write32(board.address_of("gYMov"), static_cast<std::uint32_t>(s.vy));
    write16("filtX", s.fx);
    write16("filtY", s.fy);
  }
  void write16(const char* sym, std::int16_t v) {
    std::uint32_t a = board.address_of(sym);
    board.write8(a, static_cast<std::uint8_t>(v & 0xFF));
    board.write8(a + 1, static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  // The calibration means made equal to what the accelerometer reads now: the
  // difference that feeds the filter is then 0.
  void zero_input() {
    auto out = board.accelerometer().output();
    std::uint32_t mid = board.address_of("midScale");
    for (int i = 0; i < 2; ++i) {
      board.write8(mid + 2 * i, static_cast<std::uint8_t>(out[i] & 0xFF));
      board.write8(mid + 2 * i + 1, static_cast<std::uint8_t>((out[i] >> 8) & 0xFF));
    }
  }

  ui::Ui user{board};
};

// Start: data format with the interrupt inversion, the rate set keeping the
// low-power bit, measuring on, 32 readings to calibrate; then one reading per frame;
// the 'wakeup' key ends the loop after the frame under way, and standby is the last
// write.
TEST_F(BallApp, DrivesTheAccelerometerFromStartToStandby) {
  start();
  EXPECT_EQ(user.transactions().front(), "S 41+ 80- P");
  Strings tx = accel();
  ASSERT_GE(tx.size(), 4u + 32u + 1u);
  EXPECT_EQ(Strings(tx.begin(), tx.begin() + 4),
            (Strings{"S 3A+ 31+ 2B+ P", "S 3A+ 2C+ Sr 3B+ 0E- P", "S 3A+ 2C+ 0F+ P", "S 3A+ 2D+ 08+ P"}));
  int readings = 0;
  for (std::size_t i = 4; i < tx.size(); ++i) readings += tx[i].rfind("S 3A+ 32+ Sr 3B+ ", 0) == 0;
  EXPECT_EQ(readings, 33) << "32 to calibrate, one for the first frame";
  EXPECT_TRUE(board.accelerometer().measuring());
  EXPECT_EQ(board.accelerometer().peek(vb::Adxl345::BW_RATE), 0x0F);

  // Each frame: the border alone to the panel, then the border with the ball.
  for (int f = 0; f < 3; ++f) {
    board.i2c().clear_log();
    board.lcd().clear_transfers();
    ASSERT_TRUE(board.run_to("lcd_circle", vb::ms(100)));
    EXPECT_TRUE(border_only(user.glass())) << ui::art(user.glass());
    ASSERT_TRUE(board.run_to("lcd_clearScreen", vb::ms(100)));
    Ball b = ball_on(user.glass());
    EXPECT_TRUE(b.found());
    ASSERT_EQ(board.lcd().transfers().size(), 2u);
    for (const auto& t : board.lcd().transfers()) EXPECT_EQ(t.lines_written, 96);
    Strings frame = accel();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].rfind("S 3A+ 32+ Sr 3B+ ", 0), 0u) << frame[0];
  }

  // At the motion of a frame, with its reading taken: the frame is finished, and that
  // is all.
  board.i2c().clear_log();
  board.lcd().clear_transfers();
  board.press_wakeup(true);
  ASSERT_TRUE(user.wait_for_menu(vb::sec(1)));
  board.press_wakeup(false);
  EXPECT_EQ(accel(), Strings{"S 3A+ 2D+ 00+ P"});
  EXPECT_FALSE(board.accelerometer().measuring());
  EXPECT_GE(board.lcd().transfers().size(), 2u) << "the frame under way was drawn";
  EXPECT_EQ(user.menu_cursor(), ui::kMenuBall);
}

// Readings that equal the calibration means leave the filter at 0 and the ball at
// the centre, pixel (48, 48), frame after frame.
TEST_F(BallApp, AtRestTheBallStaysInTheMiddle) {
  // The offsets of the bring-up (x -3, y +3 units of 15.625 mg) cancelled: every
  // reading is 0 on x and y, as are the data registers before the first sample.
  board.accelerometer().set_acceleration(3 * 0.015625, -3 * 0.015625, 1.0);
  start();
  EXPECT_EQ(board.read16(board.address_of("midScale")), 0);
  EXPECT_EQ(board.read16(board.address_of("midScale") + 2), 0);
  for (int f = 0; f < 20; ++f) {
    next_frame();
    EXPECT_EQ(state(), (State{48000, 48000, 0, 0, 0, 0})) << "frame " << f;
    Ball b = ball_on(user.glass());
    EXPECT_EQ(b.cx(), 48);
    EXPECT_EQ(b.cy(), 48);
    EXPECT_EQ(b.x1 - b.x0, 10) << "radius 5";
    EXPECT_EQ(b.y1 - b.y0, 10);
  }
}

// One frame from a given state, with no input: the filter, its dead zone, the push,
// friction and the walls. The ball is then drawn at the rounded position.
TEST_F(BallApp, OneFrameOfMotionFromAGivenState) {
  struct Case {
    const char* what;
    State before, after;
  };
  const Case cases[] = {
      {"friction alone", {48000, 48000, 1000, -2000, 0, 0}, {48910, 46180, 910, -1820, 0, 0}},
      {"right wall: the step is undone and turned", {80000, 48000, 20000, 0, 0, 0}, {80000, 48000, -18127, 0, 0, 0}},
      {"left wall", {7000, 48000, -1000, 0, 0, 0}, {7000, 48000, 906, 0, 0, 0}},
      {"top wall, truncated toward zero", {48000, 6600, 0, -200, 0, 0}, {48000, 6600, 0, 181, 0, 0}},
      {"bottom wall", {48000, 88000, 0, 600, 0, 0}, {48000, 88000, 0, -543, 0, 0}},
      {"filtered x 8: just outside the dead zone", {48000, 48000, 0, 0, 10, 0}, {48109, 48000, 109, 0, 8, 0}},
      {"filtered y 8 pushes up the screen", {48000, 48000, 0, 0, 0, 10}, {48000, 47891, 0, -109, 0, 8}},
      {"filtered 7 and -7: in the dead zone", {48000, 48000, 0, 0, 8, -8}, {48000, 48000, 0, 0, 7, -7}},
      {"a negative filter rounds down, its push toward zero", {48000, 48000, 0, 0, -100, 6},
       {46799, 48000, -1201, 0, -88, 5}},
      {"-5 stays -5", {48000, 48000, 0, 0, -5, -5}, {48000, 48000, 0, 0, -5, -5}},
      {"products beyond 32 bits", {48000, 48000, 5000000, 0, 0, 0}, {48000, 48000, -4531800, 0, 0, 0}},
  };
  board.accelerometer().set_acceleration(0.0, 0.0, 1.0);
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zero_input();
    set_state(c.before);
    next_frame();
    EXPECT_EQ(state(), c.after);
    // The ball of that frame is on the glass once the next frame's motion is done.
    next_frame();
    Ball b = ball_on(user.glass());
    EXPECT_EQ(b.cx(), (c.after.x + 500) / 1000);
    EXPECT_EQ(b.cy(), (c.after.y + 500) / 1000);
  }
}

// The filter is not reset between runs: a second run starts from where the first
// left it.
TEST_F(BallApp, TheFilterCarriesOverToTheNextRun) {
  board.accelerometer().set_acceleration(0.0, 0.0, 1.0);
  start();
  next_frame();
  zero_input();
  set_state(State{48000, 48000, 0, 0, -100, 80});
  board.press_wakeup(true);
  ASSERT_TRUE(user.wait_for_menu(vb::sec(1)));
  board.press_wakeup(false);
  EXPECT_EQ(board.read16(board.address_of("filtX")), static_cast<std::uint16_t>(-100));
  start();
  // The board lies as before (the data registers kept the last sample over the
  // standby), so the new calibration matches the readings and only the old filter
  // values count: (7 x -100) >> 3 = -88 (rounded down) and (7 x 80) >> 3 = 70, both
  // outside the dead zone.
  State s = state();
  EXPECT_EQ(s.fx, -88);
  EXPECT_EQ(s.fy, 70);
  EXPECT_EQ(s.vx, 13650 * -88 / 1000);
  EXPECT_EQ(s.vy, -13650 * 70 / 1000);
  EXPECT_EQ(s.x, 48000 + s.vx);
  EXPECT_EQ(s.y, 48000 + s.vy);
}

// Tilted, the ball rolls to the side that is down, x to the right and y up the
// screen, bounces off that wall (never entering it: a step that would is undone)
// and comes to rest against it.
TEST_F(BallApp, TiltingTheBoardRollsTheBallToThatSide) {
  board.accelerometer().set_acceleration(0.0, 0.0, 1.0);
  start();
  struct Tilt {
    const char* what;
    double x, y;
    bool along_x;
    int wall;  // centre pixel at rest against it
    int dir;   // direction of the roll on the screen
  };
  const Tilt tilts[] = {
      {"x up: to the right", 0.3, 0.0, true, 88, +1},
      {"y up: to the top", 0.0, 0.3, false, 7, -1},
      {"x down: to the left", -0.3, 0.0, true, 7, -1},
      {"y down: to the bottom", 0.0, -0.3, false, 88, +1},
  };
  for (const Tilt& t : tilts) {
    SCOPED_TRACE(t.what);
    // From rest at the centre, the board level: then tilted.
    board.accelerometer().set_acceleration(0.0, 0.0, 1.0);
    next_frame();
    zero_input();
    set_state(State{48000, 48000, 0, 0, 0, 0});
    board.accelerometer().set_acceleration(t.x, t.y, 1.0);
    next_frame();
    std::vector<Ball> path{ball_on(user.glass())};
    std::vector<State> motion{state()};  // motion[f] is drawn in path[f]
    ASSERT_EQ(path[0].cx(), 48);
    ASSERT_EQ(path[0].cy(), 48);
    for (int f = 0; f < 90; ++f) {
      next_frame();
      path.push_back(ball_on(user.glass()));
      motion.push_back(state());
      ASSERT_TRUE(path.back().found());
    }
    auto along = [&](const Ball& b) { return t.along_x ? b.cx() : b.cy(); };
    auto across = [&](const Ball& b) { return t.along_x ? b.cy() : b.cx(); };
    auto speed = [&](const State& m) { return (t.along_x ? m.vx : m.vy) * t.dir; };
    // Toward the wall until the first bounce turns the velocity round there.
    std::size_t f = 1;
    for (; f < path.size() && speed(motion[f]) >= 0; ++f)
      EXPECT_GE((along(path[f]) - along(path[f - 1])) * t.dir, 0) << "frame " << f;
    ASSERT_LT(f, path.size()) << "never bounced";
    EXPECT_LE(std::abs(along(path[f]) - t.wall), 6) << "bounced short of the wall";
    for (const Ball& b : path) {
      EXPECT_EQ(across(b), 48) << "the other axis stays";
      EXPECT_TRUE(b.x0 >= 2 && b.x1 <= 93 && b.y0 >= 2 && b.y1 <= 93) << "inside the border";
    }
    EXPECT_LE(std::abs(along(path.back()) - t.wall), 1) << "at rest against the wall";
  }
}

}  // namespace
