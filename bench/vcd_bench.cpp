// The cost of a VCD trace: power-on to the main menu (12 s of virtual time: the
// splash, the credits, the menu), untraced, with every signal, and with the I2C
// lines only. Reported: the wall time as Google Benchmark measures it,
// trace_mb (the file's size), mb_per_vs (per virtual second) and most_waiting
// (the most changes held back at a time, waiting for a frame or an I2C action
// still on the wire: the trace's memory). The file goes to the build directory
// and is removed afterwards.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vboard/board/board.hpp"
#include "vboard/trace/board_trace.hpp"

namespace {

constexpr vb::Picos kBoot = vb::sec(12);

void boot(benchmark::State& state, bool traced, std::vector<std::string> globs) {
  const std::string path = std::string(BUILD_DIR) + "/vcd_bench.vcd";
  double mb = 0, waiting = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vb::Board board(DEMO_ELF);
    state.ResumeTiming();
    std::unique_ptr<vb::trace::BoardTrace> trace;
    std::string error;
    if (traced) {
      trace = vb::trace::BoardTrace::start(board, path, globs, error);
      if (!trace) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    board.run_for(kBoot);
    if (trace) {
      if (!trace->stop(error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      mb = static_cast<double>(trace->bytes_written()) / 1e6;
      waiting = static_cast<double>(trace->most_waiting());
    }
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  state.counters["trace_mb"] = mb;
  state.counters["mb_per_vs"] = mb / 12.0;
  state.counters["most_waiting"] = waiting;
}

}  // namespace

BENCHMARK_CAPTURE(boot, untraced, false, std::vector<std::string>{})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(boot, all_signals, true, std::vector<std::string>{})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(boot, i2c_only, true, std::vector<std::string>{"I2C_*"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
