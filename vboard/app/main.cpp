// vboard: runs a firmware image on the virtual board.
//   vboard IMAGE --for 12s --stats     headless, in virtual time
//   vboard IMAGE                       interactive, paced to real time
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/ui/png_export.hpp"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void on_sigint(int) { g_interrupted = 1; }

void print_stats(const vb::Board& board) {
  vb::BoardStats s = board.stats();
  std::printf("virtual_time: %s\n", vb::format_time(s.virtual_time).c_str());
  std::printf("instructions: %llu\n", static_cast<unsigned long long>(s.instructions));
  std::printf("cycles: %llu\n", static_cast<unsigned long long>(s.cycles));
  std::printf("fast_forwarded_cycles: %llu\n", static_cast<unsigned long long>(s.fast_forwarded_cycles));
  std::printf("core_clock_hz: %llu\n", static_cast<unsigned long long>(s.core_clock_hz));
  std::printf("wall_time: %.3fs\n", s.wall_seconds);
  if (s.wall_seconds > 0)
    std::printf("mips: %.1f\n", static_cast<double>(s.instructions) / s.wall_seconds / 1e6);
  for (int m = 0; m < vb::kPowerModes; ++m)
    std::printf("time_%s: %s\n", vb::power_mode_name(static_cast<vb::PowerMode>(m)),
                vb::format_time(s.time_in_mode[static_cast<std::size_t>(m)]).c_str());
  std::printf("power_mode: %s\n", vb::power_mode_name(board.power_mode()));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs a firmware image on the virtual board."};
  std::string image;
  std::string duration_text;
  bool stats = false;
  bool no_fast_forward = false;
  std::string screenshot;
  app.add_option("IMAGE", image, "firmware image (ELF)")->required();
  app.add_option("--for", duration_text, "run headless for this much virtual time (e.g. 12s, 500ms)");
  app.add_flag("--stats", stats, "print run statistics as key: value lines");
  app.add_flag("--no-fast-forward", no_fast_forward, "execute polling loops instead of skipping them");
  app.add_option("--screenshot", screenshot, "write the panel as a PNG at the end of the run");
  CLI11_PARSE(app, argc, argv);

  std::optional<vb::Picos> duration;
  if (!duration_text.empty()) {
    duration = vb::parse_duration(duration_text);
    if (!duration) {
      std::fprintf(stderr, "vboard: --for: '%s' is not a duration (try 10s, 250ms, 2m)\n", duration_text.c_str());
      return 2;
    }
  }

  try {
    vb::Board board(image);
    if (no_fast_forward) board.cpu().set_fast_forward(false);
    if (duration) {
      board.run_for(*duration);
    } else {
      std::signal(SIGINT, on_sigint);
      std::fprintf(stderr, "vboard: running %s in real time; Ctrl-C stops\n", image.c_str());
      auto wall0 = std::chrono::steady_clock::now();
      vb::Picos v0 = board.now();
      while (!g_interrupted && !board.fault()) {
        board.run_for(vb::ms(20));
        auto ahead = std::chrono::nanoseconds((board.now() - v0) / 1000) - (std::chrono::steady_clock::now() - wall0);
        if (ahead.count() > 0) std::this_thread::sleep_for(ahead);
      }
    }
    if (stats) print_stats(board);
    if (!screenshot.empty()) {
      std::string error;
      if (!vb::ui::write_png(screenshot, vb::ui::MonoImage::from_rows(board.lcd().image()),
                             {4, vb::ui::PngStyle::Panel}, error)) {
        std::fprintf(stderr, "vboard: --screenshot: %s\n", error.c_str());
        return 1;
      }
    }
    if (board.fault()) {
      std::fprintf(stderr, "vboard: firmware fault\n%s", board.fault()->report().c_str());
      return 1;
    }
  } catch (const vb::Error& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 1;
  }
  return 0;
}
