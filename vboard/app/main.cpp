// vboard: runs a firmware image on the virtual board.
//   vboard IMAGE --for 12s --stats     headless, in virtual time
//   vboard IMAGE --scenario FILE.yaml  headless, the scenario's steps and checks
//   vboard IMAGE                       interactive, paced to real time
// Exit status: 0 done, 1 the image would not load, the firmware faulted, a
// screenshot could not be written or a scenario check failed, 2 a bad argument,
// 3 a scenario file that cannot be run, 4 a scenario's wait-screen timed out.
// A trace (--vcd) that cannot be created or written counts as a file not written.
#include <cstdio>
#include <optional>

#include "current_outputs.hpp"
#include "inputs.hpp"
#include "interactive.hpp"
#include "options.hpp"
#include "scenario.hpp"
#include "vcd_control.hpp"
#include "vboard/board/board.hpp"

int main(int argc, char** argv) {
  using namespace vb::app;
  ParseResult parsed = parse_command_line(argc, argv);
  if (parsed.exit_status) return *parsed.exit_status;
  const Options& o = parsed.options;

  std::optional<Scenario> scenario;
  if (o.scenario) {
    try {
      scenario = load_scenario(*o.scenario);
    } catch (const ScenarioError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return kScenarioInvalid;
    }
  }

  try {
    vb::Board board(o.image);
    if (o.no_fast_forward) board.cpu().set_fast_forward(false);
    set_clock_start(board, o);
    BoardInputs inputs(board);
    CurrentOutputs current(board, o);
    if (std::string error; !current.start(error)) {
      std::fprintf(stderr, "vboard: --current-csv: %s\n", error.c_str());
      return 1;
    }
    int screenshot_failures = 0;
    schedule_inputs(board, inputs, o, screenshot_failures);

    int status = 0;
    auto vcd = command_traces(board, o, scenario ? &*scenario : nullptr, stderr, status);
    if (!vcd) return status;

    if (scenario) status = run_scenario(board, inputs, *scenario, o, vcd.get(), stdout, stderr);
    else if (o.duration) board.run_for(*o.duration);
    else run_interactive(board, inputs, o);
    const bool trace_written = finish_command_traces(board, *vcd, stderr);

    const int current_failures = current.finish();
    if (o.stats) print_stats(board, o);
    for (const Screenshot& s : o.screenshots) {
      if (s.at) continue;
      std::string error;
      if (!write_screenshot(board, s.path, o, error)) {
        std::fprintf(stderr, "vboard: --screenshot %s: %s\n", s.path.c_str(), error.c_str());
        ++screenshot_failures;
      }
    }
    if (board.fault()) {
      std::fprintf(stderr, "vboard: firmware fault\n%s", board.fault()->report().c_str());
      return 1;
    }
    if (status != 0) return status;
    if (screenshot_failures || current_failures || !trace_written) return 1;
  } catch (const vb::Error& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 1;
  }
  return 0;
}
