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

void run(benchmark::State& state, const char* name, bool fast_forward) {
  const workload::Workload* w = workload::find(name);
  if (!w) return state.SkipWithError("no such workload");
  const Picos stay = w->bench_stay;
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

#define VB_WORKLOAD(name)                                                                           \
  BENCHMARK_CAPTURE(run, name, #name, true)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1); \
  BENCHMARK_CAPTURE(run, name##_no_fast_forward, #name, false)                                     \
      ->Unit(benchmark::kSecond)                                                                    \
      ->UseRealTime()                                                                               \
      ->Iterations(1);

// Each for its stay in tests/workloads.hpp; the globe for its whole 10000 frames.
VB_WORKLOAD(Boot)
VB_WORKLOAD(Globe)
VB_WORKLOAD(BallTilted)
VB_WORKLOAD(Clock)
VB_WORKLOAD(SlideShow)
VB_WORKLOAD(SystickTrimmer0)
VB_WORKLOAD(SystickTrimmer1)
VB_WORKLOAD(Tour)

}  // namespace

BENCHMARK_MAIN();
