// vboard: runs a firmware image on the virtual board.
//   vboard IMAGE --for 12s --stats     headless, in virtual time
//   vboard IMAGE --scenario FILE.yaml  headless, the scenario's steps and checks
//   vboard IMAGE                       interactive, paced to real time
//   vboard IMAGE [--for 12s] --gdb 3333  either, with a GDB server on 127.0.0.1:3333
// Exit status: 0 done, 1 the image would not load, the firmware faulted, a
// screenshot could not be written or a scenario check failed, 2 a bad argument,
// 3 a scenario file that cannot be run, 4 a scenario's wait-screen timed out.
#include <cstdio>
#include <memory>
#include <optional>

#include "current_outputs.hpp"
#include "gdb_run.hpp"
#include "inputs.hpp"
#include "interactive.hpp"
#include "options.hpp"
#include "scenario.hpp"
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

    std::unique_ptr<GdbRun> gdb;
    if (o.gdb_port) gdb = std::make_unique<GdbRun>(board, inputs, o);
    int status = 0;
    // No trace writer is built in yet: vcd steps are refused.
    if (scenario) status = run_scenario(board, inputs, *scenario, o, nullptr, stdout, stderr);
    else if (o.duration && gdb) gdb->run_headless(*o.duration);
    else if (o.duration) board.run_for(*o.duration);
    else run_interactive(board, inputs, o, gdb.get());
    gdb.reset();  // a debugger still attached hears that the run is over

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
    if (screenshot_failures) return 1;
    if (current_failures) return 1;
  } catch (const vb::Error& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 1;
  }
  return 0;
}
