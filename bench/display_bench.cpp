// The display side of the firmware on the virtual board, as reports:
//  - the virtual time of one full-screen update against the 14.36 ms its 1346 bytes
//    take on the wire at 750 kHz;
//  - the globe's frames per virtual second against the wire's limit of 69.6;
//  - the wall time of the whole 10000-frame globe run;
//  - the wall time from reset to the end of the credits.
// Virtual times come from the board's clock; wall times are Google Benchmark's own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"

namespace {

constexpr double kWireMs = 1346.0 * 8.0 / 750e3 * 1e3;  // 14.357 ms
constexpr double kWireFps = 1e3 / kWireMs;              // 69.65 frames/s

double ms(vb::Picos t) { return static_cast<double>(t) / static_cast<double>(vb::kPicosPerMs); }

// Host seconds since `t0`, for the reports' virtual-per-wall ratios.
double wall_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A board at the end of the credits, as the menu would hand it to a demonstration.
std::unique_ptr<vb::Board> after_credits() {
  auto board = std::make_unique<vb::Board>(DEMO_ELF);
  if (!board->run_to("lcd_StartupMessage")) throw std::runtime_error("bring-up did not reach the credits");
  board->call("lcd_StartupMessage", {}, vb::sec(30));
  return board;
}

void BM_FullScreenUpdate(benchmark::State& state) {
  auto board = after_credits();
  double virtual_ms = 0, on_wire_ms = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    vb::Picos t0 = board->now();
    board->call("lcd_updateScreen", {0, 95});
    virtual_ms += ms(board->now() - t0);
    const auto& t = board->lcd().transfers().back();
    on_wire_ms += ms(t.bytes.back().time - t.bytes.front().time);
    ++n;
  }
  state.counters["virtual_ms"] = virtual_ms / static_cast<double>(n);
  state.counters["first_to_last_byte_ms"] = on_wire_ms / static_cast<double>(n);
  state.counters["wire_ms"] = kWireMs;
  state.counters["virtual_over_wire"] = virtual_ms / static_cast<double>(n) / kWireMs;
}
BENCHMARK(BM_FullScreenUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

// A few hundred frames, ended by the 'wakeup' key.
void BM_GlobeFrameRate(benchmark::State& state) {
  const std::uint64_t frames_wanted = static_cast<std::uint64_t>(state.range(0));
  double fps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = after_credits();
    std::uint64_t f0 = board->lcd().counters().frames;
    board->net("lcd_cs").subscribe([&](bool level) {
      if (!level && board->lcd().counters().frames - f0 == frames_wanted) board->press_wakeup(true);
    });
    state.ResumeTiming();
    vb::Picos t0 = board->now();
    board->call("rotatingGlobe", {}, vb::sec(600));
    std::uint64_t frames = board->lcd().counters().frames - f0;
    fps = static_cast<double>(frames) / (ms(board->now() - t0) / 1e3);
  }
  state.counters["frames_per_virtual_s"] = fps;
  state.counters["wire_limit_fps"] = kWireFps;
  state.counters["of_wire_limit"] = fps / kWireFps;
}
BENCHMARK(BM_GlobeFrameRate)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GlobeWholeRun(benchmark::State& state) {
  double virtual_s = 0, wall_s = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = after_credits();
    std::uint64_t f0 = board->lcd().counters().frames;
    state.ResumeTiming();
    vb::Picos t0 = board->now();
    auto w0 = std::chrono::steady_clock::now();
    board->call("rotatingGlobe", {}, vb::sec(600));
    wall_s = wall_since(w0);
    virtual_s = ms(board->now() - t0) / 1e3;
    frames = board->lcd().counters().frames - f0;
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["virtual_s"] = virtual_s;
  state.counters["virtual_s_per_wall_s"] = virtual_s / wall_s;
}
BENCHMARK(BM_GlobeWholeRun)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_BootToEndOfCredits(benchmark::State& state) {
  double virtual_s = 0, wall_s = 0;
  for (auto _ : state) {
    auto w0 = std::chrono::steady_clock::now();
    auto board = after_credits();
    wall_s = wall_since(w0);
    virtual_s = ms(board->now()) / 1e3;
    benchmark::DoNotOptimize(board->lcd().counters().frames);
  }
  state.counters["virtual_s"] = virtual_s;
  state.counters["virtual_s_per_wall_s"] = virtual_s / wall_s;
}
BENCHMARK(BM_BootToEndOfCredits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
