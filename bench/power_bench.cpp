// Reports on the board's current estimate and the slide show's transitions, from
// the real image reached through the menu as a user reaches it:
//  - the average current of the clock demonstration over a whole minute, with the
//    time redrawn every second and in minute mode (chosen in the clock settings),
//    its highest millisecond and the life on a CR2032;
//  - the average current of the SysTick-rate demonstration at its lowest (5 Hz) and
//    highest (4092 Hz) rate, with the share of time the hook keeps P0.21 high;
//  - the frames per virtual second of each slide-show transition.
// Currents and virtual times come from the board; wall times are Google Benchmark's.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tests/current_window.hpp"
#include "tests/slideshow_support.hpp"
#include "tests/tour_driver.hpp"
#include "tests/ui_driver.hpp"
#include "vboard/board/battery.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/board/trimmer.hpp"

namespace {

double seconds(vb::Picos t) { return static_cast<double>(t) / static_cast<double>(vb::kPicosPerSec); }

struct Session {
  vb::Board board{DEMO_ELF};
  ui::Ui ui{board};
  Session() {
    if (!ui.boot_to_menu()) throw std::runtime_error("no menu after power-on");
  }
  void open(int item, const char* title) {
    if (!ui.open(item) || !ui.wait_for(6, 4, title, vb::sec(1)))
      throw std::runtime_error(std::string("could not open ") + title);
  }
};

// Arg 1: the time redrawn every second; 0: minute mode.
void BM_ClockCurrent(benchmark::State& state) {
  const bool every_second = state.range(0) != 0;
  energy::Measured w;
  for (auto _ : state) {
    Session s;
    if (!every_second) {
      // Clock settings: left three times to "Update each second", up to "No", right
      // twice to Cancel, which does not undo it, and OK.
      s.open(4, "Set Clock App");
      for (std::uint8_t k : {ui::kLeft, ui::kLeft, ui::kLeft, ui::kUp, ui::kRight, ui::kRight})
        if (!tour::press_for_one_poll(s.board, k)) throw std::runtime_error("the settings did not read a key");
      if (!tour::ok_leaving_settings(s.board, s.ui)) throw std::runtime_error("no menu after the settings");
      if (s.board.read8("updateSeconds") != 0) throw std::runtime_error("minute mode not set");
    }
    s.open(0, "Clock App");
    s.board.run_for(vb::sec(2));
    w = energy::measure(s.board, vb::sec(60));
  }
  state.counters["avg_current_uA"] = w.average_ua;
  state.counters["peak_1ms_uA"] = w.peak_ua;
  state.counters["power_down_share"] = w.power_down_share;
  state.counters["cr2032_days"] = vb::battery_life(vb::cr2032(), w.average_ua, w.peak_ua).hours / 24;
}
BENCHMARK(BM_ClockCurrent)->ArgName("every_second")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Arg: the trimmer reading (0 gives 5 Hz, 1023 gives 4092 Hz).
void BM_SystickCurrent(benchmark::State& state) {
  const int reading = static_cast<int>(state.range(0));
  energy::Measured w;
  double duty = 0, pulse_us = 0, rate = 0;
  for (auto _ : state) {
    Session s;
    s.board.trimmer().set_position(reading / 1023.0);
    s.open(5, "Systick vs pow");
    s.board.run_for(vb::sec(2));
    s.board.net("pwr_busy").record_history();
    const vb::Picos t0 = s.board.now();
    w = energy::measure(s.board, vb::sec(5));
    const vb::Picos t1 = s.board.now();
    vb::Picos high = 0, rose = 0;
    std::uint64_t pulses = 0;
    bool in = false;
    for (const auto& e : s.board.net("pwr_busy").history()) {
      if (e.time < t0 || e.time >= t1) continue;
      if (e.level) {
        rose = e.time;
        in = true;
        ++pulses;
      } else if (in) {
        high += e.time - rose;
        in = false;
      }
    }
    duty = seconds(high) / seconds(t1 - t0);
    pulse_us = pulses ? seconds(high) / static_cast<double>(pulses) * 1e6 : 0;
    rate = static_cast<double>(pulses) / seconds(t1 - t0);
  }
  state.counters["avg_current_uA"] = w.average_ua;
  state.counters["peak_1ms_uA"] = w.peak_ua;
  state.counters["systick_hz"] = rate;
  state.counters["p0_21_duty"] = duty;
  state.counters["pulse_us"] = pulse_us;
}
BENCHMARK(BM_SystickCurrent)->ArgName("reading")->Arg(0)->Arg(1023)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Arg: the key that picks the transition (0x40 scroll, 0x20 wipe, 0x10 push).
void BM_SlideTransition(benchmark::State& state) {
  const auto key = static_cast<std::uint8_t>(state.range(0));
  Session s;
  s.board.flash().load(show::store({show::noise_picture(1), show::noise_picture(2)}));
  show::Show slides{s.board, s.ui};
  if (!slides.start() || !slides.cycle()) throw std::runtime_error("the show did not start");
  double fps = 0, frames = 0, virtual_s = 0;
  for (auto _ : state) {
    auto f = slides.cycle(key);
    if (!f || f->size() < 2) throw std::runtime_error("no transition");
    const vb::Picos span = f->back().time - f->front().time;
    frames = static_cast<double>(f->size());
    virtual_s = seconds(span);
    fps = (frames - 1) / virtual_s;
  }
  state.counters["frames"] = frames;
  state.counters["virtual_s"] = virtual_s;
  state.counters["frames_per_virtual_s"] = fps;
}
BENCHMARK(BM_SlideTransition)->ArgName("key")->Arg(0x40)->Arg(0x20)->Arg(0x10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
