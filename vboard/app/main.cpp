// vboard: runs a firmware image on the virtual board.
//   vboard IMAGE --for 12s --stats     headless, in virtual time
//   vboard IMAGE --scenario FILE.yaml  headless, the scenario's steps and checks
//   vboard IMAGE                       interactive, paced to real time
//   vboard IMAGE [--for 12s] --gdb 3333  either, with a GDB server on 127.0.0.1:3333
// Exit status: 0 done; 1 the image would not load, the firmware faulted, a file
// could not be read or written (screenshots, --current-csv/--current-plot, a
// --vcd trace), a scenario check failed or the --gdb port is in use; 2 a bad
// argument; 3 the firmware broke a hardware rule (with --strict the run ends at
// the first); 4 a scenario's wait-screen timed out; 5 a scenario file that
// cannot be run.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "current_outputs.hpp"
#include "faults.hpp"
#include "gdb_run.hpp"
#include "inputs.hpp"
#include "interactive.hpp"
#include "options.hpp"
#include "rule_report.hpp"
#include "scenario.hpp"
#include "vboard/board/board.hpp"
#include "vboard/core/file_io.hpp"
#include "vcd_control.hpp"

namespace {

constexpr int kExitBrokenRule = 3;

int run(const vb::app::Options& o) {
  using namespace vb::app;
  std::optional<Scenario> scenario;
  if (o.scenario) {
    try {
      scenario = load_scenario(*o.scenario);
    } catch (const ScenarioError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return kScenarioInvalid;
    }
  }

  vb::Board board(o.image);
  if (o.no_fast_forward) board.cpu().set_fast_forward(false);
  set_clock_start(board, o);
  BoardInputs inputs(board);
  CurrentOutputs current(board, o);
  if (std::string error; !current.start(error)) {
    std::fprintf(stderr, "vboard: --current-csv: %s\n", error.c_str());
    return 1;
  }
  int failures = 0;
  schedule_inputs(board, inputs, o, failures);
  FaultInjector faults(board);
  faults.schedule(o.faults);
  RuleReport rules(board, o.strict, /*live=*/true);

  int status = 0;
  auto vcd = command_traces(board, o, scenario ? &*scenario : nullptr, stderr, status);
  if (!vcd) return status;

  std::unique_ptr<GdbRun> gdb;
  if (o.gdb_port) gdb = std::make_unique<GdbRun>(board, inputs, o);
  if (scenario) status = run_scenario(board, inputs, *scenario, o, vcd.get(), stdout, stderr);
  else if (o.duration && gdb) gdb->run_headless(*o.duration);
  else if (o.duration) board.run_until([&] { return rules.stop_requested(); }, *o.duration);
  else run_interactive(board, inputs, o, rules, gdb.get());
  gdb.reset();  // a debugger still attached hears that the run is over
  rules.finish();
  if (!finish_command_traces(board, *vcd, stderr)) ++failures;
  failures += current.finish();

  if (o.stats) {
    print_stats(board, o);
    if (const std::string error = vb::flush_error(stdout); !error.empty()) {
      std::fprintf(stderr, "vboard: --stats: cannot write to stdout: %s\n", error.c_str());
      ++failures;
    }
  }
  for (const Screenshot& s : o.screenshots) {
    if (s.at) continue;
    std::string error;
    if (!write_screenshot(board, s.path, o, error)) {
      std::fprintf(stderr, "vboard: --screenshot %s: %s\n", s.path.c_str(), error.c_str());
      ++failures;
    }
  }
  if (board.fault()) {
    std::fprintf(stderr, "vboard: firmware fault\n%s", board.fault()->report().c_str());
    return 1;
  }
  if (status != 0) return status;
  if (failures) return 1;
  return rules.total() ? kExitBrokenRule : 0;
}

}  // namespace

int main(int argc, char** argv) {
  vb::app::ParseResult parsed = vb::app::parse_command_line(argc, argv);
  if (parsed.exit_status) return *parsed.exit_status;
  try {
    return run(parsed.options);
  } catch (const vb::Error& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vboard: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 1;
  }
}
