// Wall time of the demonstrations on the real image against the real chip's time,
// with polling loops skipped (the default) and executed (--no-fast-forward), each
// workload reached through the menu from power-on (tests/workloads.hpp). The core
// on its own against Unicorn is cortex_bench, in the same `make bench` run.
// Counters: virtual seconds, virtual seconds per wall second (the real chip runs
// at 1), instructions (executed or skipped) and those the interpreter executed,
// per wall second.
#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/workloads.hpp"

namespace {

using vb::Picos;

void run(benchmark::State& state, const char* name, Picos stay, bool fast_forward) {
  const workload::Workload* w = nullptr;
  for (const auto& candidate : workload::all())
    if (std::string(candidate.name) == name) w = &candidate;
  if (!w) return state.SkipWithError("no such workload");
  double virtual_s = 0, wall_s = 0, instructions = 0, executed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = workload::power_on(PICTURE_STORE_IMAGE);
    board->cpu().set_fast_forward(fast_forward);
    ui::Ui u{*board};
    state.ResumeTiming();
    const auto w0 = std::chrono::steady_clock::now();
    w->run(*board, u, stay);
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const vb::BoardStats s = board->stats();
    virtual_s += static_cast<double>(s.virtual_time) / static_cast<double>(vb::sec(1));
    instructions += static_cast<double>(s.instructions);
    // Skipped cycles are skipped instructions too, at their loops' rates; the
    // executed count is what the interpreter actually ran.
    executed += static_cast<double>(board->cpu().executed_instructions());
  }
  state.counters["virtual_s"] = virtual_s / static_cast<double>(state.iterations());
  state.counters["x_real_time"] = virtual_s / wall_s;
  state.counters["instr/s"] = instructions / wall_s;
  state.counters["executed/s"] = executed / wall_s;
}

#define VB_WORKLOAD(name, stay)                                                                           \
  BENCHMARK_CAPTURE(run, name, #name, stay, true)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1); \
  BENCHMARK_CAPTURE(run, name##_no_fast_forward, #name, stay, false)                                     \
      ->Unit(benchmark::kSecond)                                                                          \
      ->UseRealTime()                                                                                     \
      ->Iterations(1);

VB_WORKLOAD(Boot, 0)
VB_WORKLOAD(Globe, vb::kNever)  // the whole 10000 frames
VB_WORKLOAD(BallTilted, vb::sec(60))
VB_WORKLOAD(Clock, vb::sec(600))
VB_WORKLOAD(SlideShow, vb::sec(600))
VB_WORKLOAD(SystickTrimmer0, vb::sec(60))
VB_WORKLOAD(SystickTrimmer1, vb::sec(60))
VB_WORKLOAD(Tour, vb::sec(10))

}  // namespace

BENCHMARK_MAIN();
