// The busy demonstrations and the tour as workloads, reached through the menu as a
// user reaches them, for the exactness test (short stays) and the speed benchmark
// (the lengths a user sees). Each starts at power-on, the clock set to a fixed date.
#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tour_driver.hpp"
#include "ui_driver.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/trimmer.hpp"

namespace workload {

using vb::Picos;

constexpr int kMenuSlideShow = 1, kMenuGlobe = 2, kMenuSystick = 5;

inline std::unique_ptr<vb::Board> power_on(const std::string& flash_image) {
  auto b = std::make_unique<vb::Board>(DEMO_ELF);
  b->load_flash(flash_image);
  b->rtc().set_time(2024, 1, 1, 12, 0, 0);
  return b;
}

// `stay` in the demonstration; kNever for the globe: its whole 10000 frames, until
// the menu is back.
struct Workload {
  const char* name;
  std::function<void(vb::Board&, ui::Ui&, Picos stay)> run;
  Picos exact_stay;  // the exactness test's: long enough for each loop to be skipped many times
  Picos bench_stay;  // the benchmark's: the length a user sees
};

inline void boot(ui::Ui& u) {
  if (!u.boot_to_menu()) throw std::runtime_error("no menu after power-on");
}

inline void open(ui::Ui& u, int item) {
  if (!u.open(item)) throw std::runtime_error("the menu did not open item " + std::to_string(item));
}

// Into a demonstration from power-on and `stay` in it.
inline std::function<void(vb::Board&, ui::Ui&, Picos)> demonstration(int item,
                                                                     std::function<void(vb::Board&)> before = {}) {
  return [item, before](vb::Board& b, ui::Ui& u, Picos stay) {
    if (before) before(b);
    boot(u);
    open(u, item);
    b.run_for(stay);
  };
}

inline void globe(vb::Board& b, ui::Ui& u, Picos stay) {
  boot(u);
  open(u, kMenuGlobe);
  if (stay != vb::kNever) {
    b.run_for(stay);
  } else if (!u.wait_for_menu(vb::sec(400))) {
    throw std::runtime_error("the globe did not come back to the menu");
  }
}

// Every demonstration for `stay` and back to the menu the way a user leaves it.
inline void tour(vb::Board& b, ui::Ui& u, Picos stay) {
  boot(u);
  for (int item = 0; item < 6; ++item) {
    if (item == ui::kMenuBall) b.accelerometer().set_acceleration(0.3, 0.2, 0.93);
    open(u, item);
    b.run_for(stay);
    bool back;
    if (item == ui::kMenuClockSettings) {
      // Left from the first field wraps to Cancel; OK there leaves the clock alone.
      back = tour::press_for_one_poll(b, ui::kLeft) && tour::ok_leaving_settings(b, u);
    } else {
      back = tour::by_wakeup(b, u);
    }
    if (!back) throw std::runtime_error("no way back to the menu from item " + std::to_string(item));
  }
}

inline const std::vector<Workload>& all() {
  static const std::vector<Workload> list = {
      {"Boot", [](vb::Board&, ui::Ui& u, Picos) { boot(u); }, 0, 0},
      {"Globe", globe, vb::sec(3), vb::kNever},  // the benchmark's: the whole 10000 frames
      {"BallTilted", demonstration(ui::kMenuBall, [](vb::Board& b) { b.accelerometer().set_acceleration(0.3, 0.2, 0.93); }),
       vb::sec(3), vb::sec(60)},
      {"Clock", demonstration(ui::kMenuClock), vb::sec(600), vb::sec(600)},
      {"SlideShow", demonstration(kMenuSlideShow), vb::sec(600), vb::sec(600)},
      {"SystickTrimmer0", demonstration(kMenuSystick, [](vb::Board& b) { b.trimmer().set_position(0); }), vb::sec(3),
       vb::sec(60)},
      {"SystickTrimmer1", demonstration(kMenuSystick, [](vb::Board& b) { b.trimmer().set_position(1); }), vb::sec(3),
       vb::sec(60)},
      {"Tour", tour, vb::ms(1500), vb::sec(10)},
  };
  return list;
}

// The workload of that name, or nullptr.
inline const Workload* find(const std::string& name) {
  for (const Workload& w : all())
    if (name == w.name) return &w;
  return nullptr;
}

}  // namespace workload
