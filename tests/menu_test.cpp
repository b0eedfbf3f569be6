// The main menu on the real image, driven with the touch keys and read off the
// panel: the whole screen with its cursor box, wrap-around, the key decoding, the
// auto-repeat against the 5 Hz tick, and the fall-back to the clock after a minute.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "ui_driver.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"

namespace {

using ui::Picture;
using vb::Picos;

constexpr std::uint32_t kSystReload = chip::scs::kSystRvr;
constexpr std::uint64_t kCoreHz = 48'000'000;
constexpr Picos kTick = vb::ms(200);  // 5 Hz while the menu is open

// The menu as it must look with the box on `cursor`, built from its parts.
Picture menu_picture(const ui::Font& f, int cursor) {
  Picture p{};
  auto dot = [&](int x, int y) { p[y][x] = true; };
  auto text = [&](int x, int y, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 6; ++c) p[y + r][x + 6 * static_cast<int>(i) + c] = f.ink(s[i], r, c);
  };
  for (int i = 1; i <= 94; ++i) dot(i, 1), dot(i, 94), dot(1, i), dot(94, i);
  text(6, 4, "Main Menu");
  for (int x = 5; x <= 58; ++x) dot(x, 12), dot(x, 14);
  for (int i = 0; i < 6; ++i) {
    dot(6, 21 + 10 * i);
    text(8, 18 + 10 * i, ui::kMenuItems[static_cast<std::size_t>(i)]);
  }
  int y1 = 16 + 10 * cursor, y2 = y1 + 10;
  for (int x = 4; x <= 92; ++x) dot(x, y1), dot(x, y2);
  for (int y = y1; y <= y2; ++y) dot(4, y), dot(92, y);
  return p;
}

int differing(const Picture& a, const Picture& b) {
  int n = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) n += a[y][x] != b[y][x];
  return n;
}

class Menu : public fw::FirmwareTest {
 protected:
  void SetUp() override { ASSERT_TRUE(user.boot_to_menu()); }

  void expect_screen(int cursor) {
    Picture want = menu_picture(user.font(), cursor);
    Picture got = user.glass();
    EXPECT_EQ(differing(got, want), 0) << "box on item " << cursor << ", the glass:\n" << ui::art(got);
    EXPECT_EQ(board.read8("cursorPos"), cursor);
  }
  // Full-frame writes to the panel since the transfers were last cleared.
  std::vector<vb::LcdTransfer> full_frames() {
    std::vector<vb::LcdTransfer> out;
    for (const auto& t : board.lcd().transfers())
      if (t.lines_written == 96) out.push_back(t);
    return out;
  }
  // Transfers to the panel that wrote lines (the 1 Hz VCOM commands do not).
  std::size_t line_writes() {
    std::size_t n = 0;
    for (const auto& t : board.lcd().transfers()) n += t.lines_written > 0;
    return n;
  }
  std::uint32_t ticks() { return board.read32("sysTickCounter"); }

  ui::Ui user{board};
};

TEST_F(Menu, OpensWithTheBoxOnClockAndTicksAtFiveHertz) {
  expect_screen(0);
  EXPECT_EQ(board.mmio_read(kSystReload), kCoreHz / 5 - 1);
  EXPECT_FALSE(board.pin(1, 15).level()) << "touch controller awake";
  std::uint32_t c0 = ticks();
  ASSERT_TRUE(board.run_until([&] { return ticks() != c0; }, vb::ms(300)));
  Picos t0 = board.now();
  ASSERT_TRUE(board.run_until([&] { return ticks() == c0 + 11; }, vb::sec(3)));
  // Only the 1 Hz VCOM commands slow the core (and SysTick) meanwhile, by microseconds.
  EXPECT_GE(board.now() - t0, vb::sec(2));
  EXPECT_LT(board.now() - t0, vb::sec(2) + vb::ms(1));
  EXPECT_TRUE(user.in_menu());
}

TEST_F(Menu, UpAndDownMoveTheBoxAndWrapAroundAtBothEnds) {
  struct Step {
    std::uint8_t key;
    int to;
  };
  const Step steps[] = {{ui::kUp, 5}, {ui::kDown, 0}, {ui::kDown, 1}, {ui::kDown, 2}, {ui::kUp, 1},
                        {ui::kUp, 0}, {ui::kUp, 5},   {ui::kUp, 4},   {ui::kDown, 5}, {ui::kDown, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << (s.key == ui::kUp ? "up" : "down") << " to item " << s.to);
    board.lcd().clear_transfers();
    user.press(s.key);
    expect_screen(s.to);
    // One move, one whole frame to the panel; the release moves nothing.
    EXPECT_EQ(full_frames().size(), 1u);
    EXPECT_EQ(line_writes(), 1u);
  }
}

// Up and down count only one at a time; a reading with neither up nor down nor OK
// changes nothing at all.
TEST_F(Menu, ReadingsThatAreNeitherAMoveNorOkDoNothing) {
  for (std::uint8_t keys : {std::uint8_t{0x0C}, ui::kLeft, ui::kRight, std::uint8_t{0x40}}) {
    SCOPED_TRACE(testing::Message() << "keys 0x" << std::hex << int(keys));
    board.lcd().clear_transfers();
    std::uint32_t reads = board.keys().key_reads();
    user.press(keys, vb::sec(1), vb::ms(300));  // long enough for a repeat, were there one
    EXPECT_EQ(board.keys().key_reads() - reads, 2u) << "touch and release were both read";
    EXPECT_EQ(line_writes(), 0u);
    EXPECT_TRUE(user.in_menu());
    expect_screen(0);
  }
}

// Up with OK moves and does not select; OK that follows while up is still counted
// as held selects the item the box moved to.
TEST_F(Menu, UpWithOkMovesThenOkAloneSelects) {
  user.press(ui::kDown);
  expect_screen(1);
  board.keys().set_keys(0x84);
  ASSERT_TRUE(board.run_for(vb::ms(300)));
  expect_screen(0);
  EXPECT_TRUE(user.in_menu());
  board.keys().set_keys(0x80);
  EXPECT_TRUE(user.wait_for(6, 4, "Clock App", vb::ms(500)));
  EXPECT_EQ(board.read8("keyPressed"), ui::kUp) << "no release was seen";
  EXPECT_EQ(board.mmio_read(0xE000E010) & 1u, 0u) << "SysTick stopped on the way out";
}

// Held from a known phase of the tick: a move at the press, the next on the fourth
// tick after it, then one on every tick until the key goes. (The core runs at half
// speed while a frame goes out, and SysTick with it: ticks are counted, not timed.)
// The phases keep the first tick clear of the press's own redraw (about 25 ms): a
// tick that lands in it is seen only at the next wake-up.
TEST_F(Menu, AHeldKeyRepeatsOnTheFourthTickThenOnEveryTick) {
  for (Picos phase : {vb::ms(10), vb::ms(100), vb::ms(150)}) {
    SCOPED_TRACE(testing::Message() << "touched " << vb::format_time(phase) << " after a tick");
    std::uint32_t c = ticks();
    ASSERT_TRUE(board.run_until([&] { return ticks() != c; }, vb::ms(300)));
    ASSERT_TRUE(board.run_for(phase));
    int from = board.read8("cursorPos");
    board.lcd().clear_transfers();
    // The tick count as each line write to the panel begins.
    std::vector<std::uint32_t> at_move;
    std::vector<Picos> move_time;
    std::size_t seen = 0;
    auto record = [&] {
      const auto& t = board.lcd().transfers();
      for (; seen < t.size(); ++seen) {
        at_move.push_back(ticks());
        move_time.push_back(t[seen].scs_rise);
      }
      return false;
    };
    std::uint32_t c_touch = ticks();
    Picos touched = board.now();
    board.keys().touch(ui::kDown);
    board.run_until(record, vb::sec(2));
    std::uint32_t c_release = ticks();
    board.keys().release(ui::kDown);
    board.run_until(record, vb::sec(1));

    // Keep the line writes only (the 1 Hz VCOM command goes out meanwhile).
    std::vector<std::uint32_t> move_ticks;
    std::vector<Picos> times;
    for (std::size_t i = 0; i < board.lcd().transfers().size(); ++i)
      if (board.lcd().transfers()[i].lines_written > 0) {
        EXPECT_EQ(board.lcd().transfers()[i].lines_written, 96);
        move_ticks.push_back(at_move[i]);
        times.push_back(move_time[i]);
      }
    ASSERT_GE(move_ticks.size(), 2u);
    EXPECT_EQ(move_ticks[0], c_touch) << "the press moves before the next tick";
    EXPECT_LT(times[0] - touched, vb::ms(10));
    for (std::size_t k = 1; k < move_ticks.size(); ++k) EXPECT_EQ(move_ticks[k], c_touch + 3 + k) << "move " << k;
    EXPECT_GE(times[1] - times[0], vb::sec(1) - phase - vb::ms(200));
    EXPECT_LE(times[1] - times[0], vb::sec(1) - phase - vb::ms(200) + vb::ms(30));
    // Every tick while the key is held moves the box; none after the release.
    EXPECT_EQ(move_ticks.size(), 1 + (c_release - c_touch - 3));
    int to = static_cast<int>((from + move_ticks.size()) % 6);
    expect_screen(to);
    EXPECT_EQ(board.read8("keyPressed"), 0) << "the release ended the repeat";
  }
}

// 300 ticks without a key event keep the menu; the 301st starts the clock, and the
// menu comes back with the box on "Clock".
TEST_F(Menu, AMinuteWithoutAKeyFallsBackToTheClock) {
  for (int i = 0; i < 3; ++i) user.press(ui::kDown, vb::ms(150), vb::ms(i < 2 ? 150 : 5));
  // The last key event (the release) is handled at once; the ticks count from it.
  expect_screen(3);
  Picos last_key = board.now();
  std::uint32_t c0 = ticks();
  ASSERT_EQ(board.read16(board.address_of("inactivityCounter")), 0);

  ASSERT_TRUE(board.run_until([&] { return ticks() - c0 == 300; }, vb::sec(61)));
  ASSERT_TRUE(board.run_for(vb::ms(50)));
  EXPECT_TRUE(user.in_menu()) << "the 300th tick keeps the menu";
  EXPECT_EQ(board.read16(board.address_of("inactivityCounter")), 300);

  ASSERT_TRUE(board.run_to("applicationClock", kTick + vb::ms(10)));
  EXPECT_EQ(ticks() - c0, 301u) << "started by the 301st tick";
  EXPECT_GT(board.now() - last_key, vb::sec(60));
  EXPECT_LT(board.now() - last_key, vb::sec(60) + kTick);
  EXPECT_TRUE(user.wait_for(6, 4, "Clock App", vb::ms(200)));
  EXPECT_EQ(board.read8("cursorPos"), 0);

  // Back with the 'wakeup' key held across a clock tick.
  board.press_wakeup(true);
  ASSERT_TRUE(user.wait_for_menu(vb::sec(2)));
  board.press_wakeup(false);
  expect_screen(0);
}

}  // namespace
