// A scripted tour from power-on: splash and credits, then every demonstration of the
// menu in turn, each entered with the keys, looked at, and left the way a user leaves
// it, back to the menu with the box on the item just run. Across the whole tour the
// panel sees no protocol violation, its VCOM alternates at every clock second whatever
// runs, no part or chip rule is broken (the board's rule log stays empty), and the
// firmware never faults. A second tour drives every demonstration through its
// deepest paths and measures how far the stack reaches into the 4 KB.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "firmware_test.hpp"
#include "slideshow_support.hpp"
#include "tour_driver.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/trimmer.hpp"

namespace {

using show::Picture;

struct Stop {
  int item;
  // Runs inside the demonstration, after the menu has started it.
  std::function<void(vb::Board&, ui::Ui&, show::FrameRecorder&)> look;
  // Brings the board back to the menu.
  std::function<bool(vb::Board&, ui::Ui&)> leave;
};

std::size_t rtc_ticks(vb::Board& b) {
  const auto& h = b.net("rtc_int").history();
  return static_cast<std::size_t>(std::count_if(h.begin(), h.end(), [](const vb::Edge& e) { return !e.level; }));
}

// Full frames sent during the next `d`, and how many different pictures they showed.
std::pair<std::size_t, std::size_t> frames_over(vb::Board& b, show::FrameRecorder& rec, vb::Picos d) {
  const std::size_t from = rec.size();
  b.run_for(d);
  std::set<std::vector<bool>> distinct;
  auto frames = rec.since(from);
  for (const auto& f : frames) {
    std::vector<bool> flat;
    for (const auto& row : f.glass) flat.insert(flat.end(), row.begin(), row.end());
    distinct.insert(flat);
  }
  return {frames.size(), distinct.size()};
}

TEST(Tour, EveryDemonstrationFromTheMenuAndBackWithTheVcomAlternatingThroughout) {
  vb::Board board{DEMO_ELF};
  board.net("rtc_int").record_history();
  const std::vector<Picture> pictures = {show::noise_picture(10), show::noise_picture(11), show::noise_picture(12)};
  board.flash().load(show::store(pictures));
  ui::Ui ui{board};
  show::FrameRecorder rec{board};

  ASSERT_TRUE(ui.boot_to_menu()) << ui::art(ui.glass());
  EXPECT_EQ(ui.menu_cursor(), 0);
  const std::uint64_t toggles0 = board.lcd().counters().vcom_toggles;
  const std::size_t ticks0 = rtc_ticks(board);

  const std::vector<Stop> tour = {
      {0,
       [](vb::Board& b, ui::Ui& u, show::FrameRecorder&) {
         ASSERT_TRUE(u.wait_for(6, 4, "Clock App", vb::sec(1)));
         // The digits are redrawn once a second from the clock's interrupt.
         const std::uint64_t v = b.lcd().image_version();
         b.run_for(vb::ms(2500));
         EXPECT_GE(b.lcd().image_version(), v + 2);
         EXPECT_EQ(u.text(6, 68, 14), "Return to menu");
       },
       tour::by_wakeup},
      {1,
       [&](vb::Board& b, ui::Ui&, show::FrameRecorder&) {
         // Picture 1 at once, picture 2 after the dwell.
         for (const Picture& p : {pictures[0], pictures[1]})
           EXPECT_TRUE(b.run_until([&] { return b.lcd().image() == p; }, vb::sec(6))) << ui::art(b.lcd().image());
       },
       tour::by_wakeup},
      {2,
       [](vb::Board& b, ui::Ui& u, show::FrameRecorder& r) {
         ASSERT_TRUE(u.wait_for(6, 1, "Press 'wakeup'", vb::sec(1)));
         auto [frames, distinct] = frames_over(b, r, vb::sec(1));
         EXPECT_GE(frames, 10u) << "the globe is drawn frame after frame";
         EXPECT_GE(distinct, frames / 2) << "and it turns";
       },
       tour::by_wakeup},
      {3,
       [](vb::Board& b, ui::Ui&, show::FrameRecorder& r) {
         b.accelerometer().set_acceleration(0.5, 0.3, 0.8);
         auto [frames, distinct] = frames_over(b, r, vb::sec(1));
         EXPECT_GE(frames, 10u);
         EXPECT_GE(distinct, 2u) << "the tilted ball rolls";
       },
       tour::by_wakeup},
      {4,
       [](vb::Board& b, ui::Ui& u, show::FrameRecorder&) {
         ASSERT_TRUE(u.wait_for(6, 4, "Set Clock App", vb::sec(1)));
         // Left from the first field wraps to the Cancel box.
         ASSERT_TRUE(tour::press_for_one_poll(b, ui::kLeft));
         EXPECT_TRUE(u.shows(53, 79, "Cancel", true)) << ui::art(u.glass(), 70, 95);
       },
       tour::ok_leaving_settings},
      {5,
       [](vb::Board& b, ui::Ui& u, show::FrameRecorder&) {
         ASSERT_TRUE(u.wait_for(6, 4, "Systick vs pow", vb::sec(1)));
         // The trimmer's middle position reads 512: 2048 Hz after the first second.
         EXPECT_TRUE(u.wait_for(6, 20, "Rate: 2048 Hz", vb::ms(1100))) << u.text(6, 20, 13);
         (void)b;
       },
       tour::by_wakeup},
  };

  for (const Stop& stop : tour) {
    SCOPED_TRACE(std::string("at \"") + ui::kMenuItems[static_cast<std::size_t>(stop.item)] + "\"");
    ASSERT_TRUE(ui.in_menu()) << ui::art(ui.glass());
    ASSERT_TRUE(ui.open(stop.item)) << "the box did not follow the keys";
    ASSERT_FALSE(ui.shows(6, 4, "Main Menu")) << "the menu did not start the demonstration";
    stop.look(board, ui, rec);
    ASSERT_FALSE(board.fault()) << board.fault()->report();
    ASSERT_TRUE(stop.leave(board, ui)) << "not back in the menu\n" << ui::art(ui.glass());
    EXPECT_EQ(ui.menu_cursor(), stop.item) << "the menu reopens on the item last chosen";
  }

  ASSERT_FALSE(board.fault()) << board.fault()->report();
  fw::expect_sound(board);
  // One VCOM change per clock second, from the clock's callback, the SysTick
  // demonstration's or the panel driver's own toggle.
  EXPECT_EQ(board.lcd().counters().vcom_toggles - toggles0, rtc_ticks(board) - ticks0);
  EXPECT_GE(rtc_ticks(board) - ticks0, 15u) << "the tour is long enough for the count to mean something";
  // The power-downs (the clock's seconds, the slide show's dwells) really happened,
  // so the empty rule log says every wake-up found the main clock on the IRC and
  // went back to the PLL only once it was locked.
  EXPECT_GT(board.stats().time_in_mode[static_cast<int>(vb::PowerMode::PowerDown)], vb::sec(5));
}

// Key changes every few milliseconds for `d`: each one runs the key interrupt's I2C
// read, with the I2C interrupt on top of it, over whatever the demonstration is doing
// (k3 is a key no demonstration but the slide show acts on).
void fidget(vb::Board& b, vb::Picos d) {
  const vb::Picos end = b.now() + d;
  bool touched = false;
  while (b.now() < end) {
    touched = !touched;
    if (touched) b.keys().touch(show::kKeyPush);
    else b.keys().release(show::kKeyPush);
    if (!b.run_for(vb::us(7300))) break;  // not a divisor of any period the firmware runs at
  }
  b.keys().release(show::kKeyPush);
}

// Every screen through its deepest paths, keys changing over each: the stack stays in
// the RAM the zeroed data leave, and within the reserve the linker script keeps for it.
TEST(Tour, TheStackStaysInTheRamTheZeroedDataLeave) {
  constexpr int kMenuGlobe = 2, kMenuSystick = 5;
  vb::Board board{DEMO_ELF};
  const std::vector<Picture> pictures = {show::noise_picture(20), show::noise_picture(21), show::noise_picture(22)};
  board.flash().load(show::store(pictures));
  ui::Ui ui{board};
  const std::uint32_t top = board.address_of("_vStackTop"), ebss = board.address_of("_ebss");
  ASSERT_EQ(top, 0x10001000u) << "the LPC11U14's 4 KB of local RAM end here";
  const std::uint32_t room = top - ebss;
  const std::uint32_t reserve = board.address_of("__min_stack_size");  // an absolute symbol: its value

  ASSERT_TRUE(ui.boot_to_menu()) << ui::art(ui.glass());
  auto back_in_menu = [&] { return ui.in_menu() && !board.fault(); };

  // Menu: DOWN held, so that the box moves and the menu redraws on every tick of
  // the auto-repeat, while other key changes interrupt the redraws.
  board.keys().touch(ui::kDown);
  fidget(board, vb::sec(2));
  board.keys().release(ui::kDown);
  board.run_for(vb::ms(500));
  ASSERT_TRUE(ui.wait_for_menu(vb::sec(1)));

  // Clock: seconds ticks, with keys on top.
  ASSERT_TRUE(ui.open(ui::kMenuClock));
  fidget(board, vb::ms(2500));
  ASSERT_TRUE(tour::by_wakeup(board, ui)) << ui::art(ui.glass());

  // Slide show: one change with every transition.
  {
    show::Show slides{board, ui};
    ASSERT_TRUE(slides.start(show::kKeyNone));
    ASSERT_TRUE(slides.cycle());
    for (std::uint8_t key : {show::kKeyScroll, show::kKeyWipe, show::kKeyPush, show::kKeyNone})
      ASSERT_TRUE(slides.cycle(key)) << "transition key 0x" << std::hex << int{key};
    ASSERT_TRUE(tour::by_wakeup(board, ui));
  }

  // Globe and ball: frames back to back, with keys on top.
  for (int item : {kMenuGlobe, ui::kMenuBall}) {
    ASSERT_TRUE(ui.open(item));
    board.accelerometer().set_acceleration(0.6, -0.4, 0.7);
    fidget(board, vb::ms(1500));
    ASSERT_TRUE(tour::by_wakeup(board, ui)) << "item " << item;
  }

  // Clock settings: a digit changed and stored with OK.
  ASSERT_TRUE(ui.open(ui::kMenuClockSettings));
  ASSERT_TRUE(ui.wait_for(6, 4, "Set Clock App", vb::sec(1)));
  ASSERT_TRUE(tour::press_for_one_poll(board, ui::kUp));
  ASSERT_TRUE(tour::press_for_one_poll(board, ui::kLeft));
  ASSERT_TRUE(tour::press_for_one_poll(board, ui::kLeft));
  ASSERT_TRUE(tour::ok_leaving_settings(board, ui));

  // SysTick rate at its highest, the trimmer at the end of its travel, keys on top.
  board.trimmer().set_position(1.0);
  ASSERT_TRUE(ui.open(kMenuSystick));
  ASSERT_TRUE(ui.wait_for(6, 20, "Rate: 4092 Hz", vb::ms(2100))) << ui.text(6, 20, 13);
  fidget(board, vb::ms(1500));
  ASSERT_TRUE(tour::by_wakeup(board, ui));

  ASSERT_TRUE(back_in_menu()) << (board.fault() ? board.fault()->report() : ui::art(ui.glass()));
  const std::uint32_t peak = board.stats().stack_peak_bytes;
  RecordProperty("stack_peak_bytes", static_cast<int>(peak));
  std::printf("stack peak %u bytes; reserve %u; %u between _ebss and _vStackTop\n", peak, reserve, room);
  EXPECT_LE(peak, room) << "the stack reached into the zeroed data";
  EXPECT_LE(peak, reserve) << "the linker script's reserve is less than the stack is seen to need";
  EXPECT_GT(peak, 100u) << "a tour this long must have used the stack";
}

}  // namespace
