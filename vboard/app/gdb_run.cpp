/*
 * Puts a GDB stub on the board and gives the debugger's monitor commands their effect. The
 * constructor registers the commands as lambdas over the helpers here, which act on the board or
 * its inputs and return the text to show. Unusable arguments also come back as text, before
 * anything on the board is touched. The stub then drives the run until the destructor ends it.
 */
#include "gdb_run.hpp"

#include <cstdio>
#include <cstdlib>

#include "vboard/board/trimmer.hpp"

namespace vb::app {

namespace {

using Words = std::vector<std::string>;

// The --stats lines, as text.
std::string stats_text(Board& board, const Options& options) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* f = ::open_memstream(&data, &size);
  if (!f) return "cannot collect the statistics\n";
  print_stats(board, options, f);
  // Closing flushes the stream and makes `data` and `size` final, so the string is built only
  // after it. The buffer is malloc'ed and outlives the stream, hence the free.
  std::fclose(f);
  std::string text(data, size);
  std::free(data);
  return text;
}

std::string press(BoardInputs& inputs, const Words& w) {
  if (w.empty() || w.size() > 2) return "usage: press KEY [HOLD] (keys: " + input_key_list() + ")\n";
  const auto key = parse_input_key(w[0]);
  if (!key) return "unknown key '" + w[0] + "' (keys: " + input_key_list() + ")\n";
  Picos hold = default_hold(*key);
  if (w.size() == 2) {
    const auto h = parse_duration(w[1]);
    // A hold of zero is refused like text that does not parse; without a second word the key's
    // default hold stands.
    if (!h || *h == 0) return "'" + w[1] + "' is not a hold time (try 150ms, 1.1s)\n";
    hold = *h;
  }
  inputs.press(*key, hold);
  return std::string(input_key_name(*key)) + " held for " + format_time(hold) + " from now\n";
}

std::string tilt(BoardInputs& inputs, const Words& w) {
  if (w.size() != 3) return "usage: tilt X Y Z (in g; flat is 0 0 1)\n";
  std::string error;
  // Joined with commas, the three words go through the parser for tilts, which also supplies the
  // error text.
  const auto t = parse_tilt(w[0] + "," + w[1] + "," + w[2], error);
  if (!t) return error + "\n";
  inputs.set_tilt(t->x, t->y, t->z);
  char text[96];
  std::snprintf(text, sizeof text, "tilt %g %g %g g\n", t->x, t->y, t->z);
  return text;
}

std::string trimmer(Board& board, const Words& w) {
  if (w.size() != 1) return "usage: trimmer FRACTION (0..1)\n";
  std::string error;
  const auto t = parse_trimmer(w[0], error);
  if (!t) return error + "\n";
  // Only the fraction is used, so the trimmer turns at once.
  board.trimmer().set_position(t->fraction);
  char text[64];
  std::snprintf(text, sizeof text, "trimmer at %g\n", t->fraction);
  return text;
}

std::string screenshot(Board& board, const Options& options, const Words& w) {
  if (w.size() != 1) return "usage: screenshot FILE.png\n";
  std::string error;
  if (!write_screenshot(board, w[0], options, error)) return "screenshot " + w[0] + ": " + error + "\n";
  return "saved " + w[0] + "\n";
}

}  // namespace

// `gdb_port` must be set, as it is dereferenced unchecked. The lambdas keep references to the
// board, inputs and options, so all three must outlive this object.
GdbRun::GdbRun(Board& board, BoardInputs& inputs, const Options& options)
    : stub_(board, *options.gdb_port, options.gdb_wait) {
  debug::BoardTarget& t = stub_.target();
  t.add_command("press", "press KEY [HOLD]: touch a key (or press 'wakeup') from now, for HOLD",
                [&inputs](const Words& w) { return press(inputs, w); });
  t.add_command("tilt", "tilt X Y Z: the acceleration the board feels, in g",
                [&inputs](const Words& w) { return tilt(inputs, w); });
  t.add_command("trimmer", "trimmer FRACTION: the trimmer's position, 0..1",
                [&board](const Words& w) { return trimmer(board, w); });
  t.add_command("stats", "stats: the lines of --stats",
                [&board, &options](const Words&) { return stats_text(board, options); });
  t.add_command("screenshot", "screenshot FILE.png: the panel as it is now",
                [&board, &options](const Words& w) { return screenshot(board, options, w); });
  // A reset starts the clock again at the run's start time.
  t.set_after_reset([&board, &options] { set_clock_start(board, options); });
  // The port is asked of the stub, not taken from the options.
  std::fprintf(stderr, "vboard: GDB server on 127.0.0.1:%u%s\n", static_cast<unsigned>(stub_.port()),
               options.gdb_wait ? ", the board waits at the reset vector for a debugger" : "");
}

GdbRun::~GdbRun() { stub_.end_of_run(); }

}  // namespace vb::app
