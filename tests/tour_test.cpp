// A scripted tour from power-on: splash and credits, then every demonstration of the
// menu in turn, each entered with the keys, looked at, and left the way a user leaves
// it, back to the menu with the box on the item just run. Across the whole tour the
// panel sees no protocol violation, its VCOM alternates at every clock second whatever
// runs, and the firmware never faults.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "slideshow_support.hpp"
#include "tour_driver.hpp"
#include "vboard/board/adxl345.hpp"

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
  board.lcd().check();
  for (const auto& v : board.lcd().violations()) ADD_FAILURE() << vb::format_time(v.time) << ": " << v.text;
  // One VCOM change per clock second, from the clock's callback, the SysTick
  // demonstration's or the panel driver's own toggle.
  EXPECT_EQ(board.lcd().counters().vcom_toggles - toggles0, rtc_ticks(board) - ticks0);
  EXPECT_GE(rtc_ticks(board) - ticks0, 15u) << "the tour is long enough for the count to mean something";
}

}  // namespace
