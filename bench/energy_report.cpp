// The energy of each demonstration on the real image, reached through the menu as
// a user reaches it, and a picture of the current over a tour of all six.
//
//   energy_report [--table FILE.md] [--plot FILE.png]
//
// The table (Markdown, also on stdout): per demonstration, the average supply
// current over a stretch after it settled, the energy per second at 3.3 V, the
// highest millisecond, the share of time in power-down and the life on a CR2032.
// The plot: the tour from power-on, each demonstration for a while and back to the
// menu, drawn as --current-plot draws it. Everything is in virtual time.
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/current_window.hpp"
#include "tests/slideshow_support.hpp"
#include "tests/tour_driver.hpp"
#include "tests/ui_driver.hpp"
#include "vboard/board/battery.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/trimmer.hpp"
#include "vboard/trace/current_trace.hpp"
#include "vboard/trace/demo_tracker.hpp"
#include "vboard/ui/current_plot.hpp"

namespace {

using vb::Picos;

struct Session {
  vb::Board board{DEMO_ELF};
  ui::Ui ui{board};
  Session() {
    board.load_flash(PICTURE_STORE_IMAGE);
    if (!ui.boot_to_menu()) throw std::runtime_error("no menu after power-on");
  }
  // Opens menu item `item` and waits for its title at (6, y).
  void open(int item, const char* title, int y = 4) {
    if (!ui.open(item) || !ui.wait_for(6, y, title, vb::sec(2)))
      throw std::runtime_error(std::string("could not open ") + title);
  }
  // Clock settings: "Update each second" to "No", then Cancel, which keeps it; OK.
  void minute_mode() {
    open(ui::kMenuClockSettings, "Set Clock App");
    for (std::uint8_t k : {ui::kLeft, ui::kLeft, ui::kLeft, ui::kUp, ui::kRight, ui::kRight})
      if (!tour::press_for_one_poll(board, k)) throw std::runtime_error("the settings did not read a key");
    if (!tour::ok_leaving_settings(board, ui) || board.read8("updateSeconds") != 0)
      throw std::runtime_error("minute mode not set");
  }
};

struct Demo {
  const char* name;
  std::function<void(Session&)> enter;  // from the menu to the demonstration, settled
  Picos window;
};

// Energy per second at the 3.3 V supply: uJ/s or mJ/s.
std::string energy_text(double ua) {
  char b[32];
  const double uw = ua * 3.3;
  if (uw >= 1000) std::snprintf(b, sizeof b, "%.3g mJ/s", uw / 1000);
  else std::snprintf(b, sizeof b, "%.3g uJ/s", uw);
  return b;
}

std::string life_text(const vb::BatteryLife& life) {
  char b[64];
  if (life.hours <= 0) return "does not run";
  if (life.hours < 48) std::snprintf(b, sizeof b, "%.3g h", life.hours);
  else std::snprintf(b, sizeof b, "%.3g days", life.hours / 24);
  return b;
}

std::string table() {
  const std::vector<Demo> demos = {
      {"Main menu, idle", [](Session& s) { s.board.run_for(vb::sec(1)); }, vb::sec(20)},
      {"Clock, seconds mode",
       [](Session& s) {
         s.open(ui::kMenuClock, "Clock App");
         s.board.run_for(vb::sec(2));
       },
       vb::sec(60)},
      {"Clock, minute mode",
       [](Session& s) {
         s.minute_mode();
         s.open(ui::kMenuClock, "Clock App");
         s.board.run_for(vb::sec(2));
       },
       vb::sec(120)},
      {"Slide show",
       [](Session& s) {
         if (!s.ui.open(show::kMenuSlideShow)) throw std::runtime_error("could not open the slide show");
         s.board.run_for(vb::sec(2));
       },
       vb::sec(60)},
      {"Rotating globe", [](Session& s) { s.open(2, "Press 'wakeup'", 1); }, vb::sec(10)},
      {"Bouncing ball",
       [](Session& s) {
         s.board.accelerometer().set_acceleration(0.3, 0.2, 0.93);
         if (!s.ui.open(ui::kMenuBall)) throw std::runtime_error("could not open the ball");
         s.board.run_for(vb::sec(1));
       },
       vb::sec(10)},
      {"Clock settings, waiting for a key", [](Session& s) { s.open(ui::kMenuClockSettings, "Set Clock App"); },
       vb::sec(20)},
      {"SysTick rate, lowest (5 Hz)",
       [](Session& s) {
         s.board.trimmer().set_position(0);
         s.open(5, "Systick vs pow");
         s.board.run_for(vb::sec(2));
       },
       vb::sec(20)},
      {"SysTick rate, highest (4092 Hz)",
       [](Session& s) {
         s.board.trimmer().set_position(1);
         s.open(5, "Systick vs pow");
         s.board.run_for(vb::sec(2));
       },
       vb::sec(20)},
  };
  std::string out =
      "| Demonstration | Average current | Energy per second | Highest millisecond | In power-down | CR2032 life "
      "| CR2032 life, the average as a steady load |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n";
  for (const Demo& d : demos) {
    Session s;
    d.enter(s);
    const energy::Measured m = energy::measure(s.board, d.window);
    const vb::BatteryLife life = vb::battery_life(vb::cr2032(), m.average_ua, m.peak_ua);
    const vb::BatteryLife steady = vb::battery_life(vb::cr2032(), m.average_ua, m.average_ua);
    char row[320];
    std::snprintf(row, sizeof row, "| %s | %s | %s | %s | %.2f %% | %s | %s |\n", d.name,
                  vb::ui::format_current(m.average_ua).c_str(), energy_text(m.average_ua).c_str(),
                  vb::ui::format_current(m.peak_ua).c_str(), 100 * m.power_down_share, life_text(life).c_str(),
                  life_text(steady).c_str());
    out += row;
  }
  return out;
}

// From power-on: each demonstration for a while, back to the menu between them.
void tour_plot(const std::string& path) {
  vb::Board board{DEMO_ELF};
  board.load_flash(PICTURE_STORE_IMAGE);
  ui::Ui u{board};
  vb::trace::CurrentHistory history;
  vb::trace::DemoTracker tracker{board};
  board.add_power_listener([&](const vb::PowerInterval& iv) { history.add(iv, tracker.at(iv.end)); });
  auto check = [&](bool ok, const char* what) {
    if (!ok || board.fault()) throw std::runtime_error(std::string("tour: ") + what);
  };
  check(u.boot_to_menu(), "no menu after power-on");
  board.run_for(vb::sec(2));
  struct Stop {
    int item;
    Picos stay;
    std::function<void()> before;
  };
  const std::vector<Stop> stops = {
      {0, vb::sec(12), nullptr},
      {1, vb::sec(16), nullptr},
      {2, vb::sec(8), nullptr},
      {3, vb::sec(8), [&] { board.accelerometer().set_acceleration(0.3, 0.2, 0.93); }},
      {4, vb::sec(6), nullptr},
      {5, vb::sec(8), [&] { board.trimmer().set_position(0.5); }},
  };
  for (const Stop& s : stops) {
    if (s.before) s.before();
    check(u.open(s.item), "the menu did not follow the keys");
    board.run_for(s.stay);
    // The settings leave by OK on Cancel (left from the first field wraps to it),
    // everything else by the 'wakeup' key.
    const bool back = s.item == ui::kMenuClockSettings
                          ? tour::press_for_one_poll(board, ui::kLeft) && tour::ok_leaving_settings(board, u)
                          : tour::by_wakeup(board, u);
    check(back, (std::string("not back in the menu from ") + ui::kMenuItems[static_cast<std::size_t>(s.item)]).c_str());
    board.accelerometer().set_acceleration(0, 0, 1);
    board.run_for(vb::sec(2));
  }
  board.power();
  std::string error;
  vb::ui::CurrentPlotOptions o;
  o.title = "Supply current, estimated: a tour of the demonstrations";
  o.width = 1100;
  if (!vb::ui::write_current_plot(path, history, tracker.names(), error, o)) throw std::runtime_error(error);
}

bool write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string table_path, plot_path;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--table") && has_value) table_path = argv[++i];
    else if (!std::strcmp(argv[i], "--plot") && has_value) plot_path = argv[++i];
    else {
      std::fprintf(stderr, "usage: energy_report [--table FILE.md] [--plot FILE.png]\n");
      return 2;
    }
  }
  try {
    const std::string t = table();
    std::fputs(t.c_str(), stdout);
    if (!table_path.empty() && !write_file(table_path, t)) {
      std::fprintf(stderr, "energy_report: cannot write %s\n", table_path.c_str());
      return 1;
    }
    if (!plot_path.empty()) tour_plot(plot_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "energy_report: %s\n", e.what());
    return 1;
  }
  return 0;
}
