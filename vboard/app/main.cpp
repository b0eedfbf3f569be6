// vboard: runs a firmware image on the virtual board.
//   vboard IMAGE --for 12s --stats     headless, in virtual time
//   vboard IMAGE                       interactive, paced to real time
// Exit status: 0 done, 1 the image would not load, the firmware faulted or a
// screenshot could not be written, 2 a bad argument.
#include <cstdio>
#include <new>
#include <string>

#include "inputs.hpp"
#include "interactive.hpp"
#include "options.hpp"
#include "vboard/board/board.hpp"
#include "vboard/core/file_io.hpp"

int main(int argc, char** argv) {
  using namespace vb::app;
  ParseResult parsed = parse_command_line(argc, argv);
  if (parsed.exit_status) return *parsed.exit_status;
  const Options& o = parsed.options;

  try {
    vb::Board board(o.image);
    if (o.no_fast_forward) board.cpu().set_fast_forward(false);
    set_clock_start(board, o);
    BoardInputs inputs(board);
    int screenshot_failures = 0;
    schedule_inputs(board, inputs, o, screenshot_failures);

    if (o.duration) board.run_for(*o.duration);
    else run_interactive(board, inputs, o);

    int failures = 0;
    if (o.stats) {
      print_stats(board);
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
        ++screenshot_failures;
      }
    }
    if (board.fault()) {
      std::fprintf(stderr, "vboard: firmware fault\n%s", board.fault()->report().c_str());
      return 1;
    }
    if (screenshot_failures || failures) return 1;
  } catch (const vb::Error& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vboard: out of memory\n");
    return 1;
  }
  return 0;
}
