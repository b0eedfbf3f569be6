// The user's hands on the board: touch keys and the 'wakeup' button held for a
// while and let go, the board tilted; and the timed inputs and screenshots of the
// command line put on the board's scheduler before the run.
#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "options.hpp"
#include "vboard/board/board.hpp"
#include "vboard/ui/mono_image.hpp"

namespace vb::app {

class BoardInputs {
 public:
  explicit BoardInputs(Board& board) : board_(board) {}
  BoardInputs(const BoardInputs&) = delete;
  BoardInputs& operator=(const BoardInputs&) = delete;

  // Touches `key` (or presses the button) now and lets go `hold` later. Pressing
  // a key that is still held extends the hold instead: the controller sees one
  // touch, as with a finger that stays on the key.
  void press(InputKey key, Picos hold);
  void press(InputKey key) { press(key, default_hold(key)); }
  bool held(InputKey key) const { return held_[index(key)]; }
  // Names of the held inputs, "ok+up", or "" when nothing is held.
  std::string held_names() const;

  // The acceleration the board feels, in g.
  void set_tilt(double x, double y, double z);
  std::array<double, 3> tilt() const;

 private:
  static std::size_t index(InputKey k) { return static_cast<std::size_t>(k); }
  void apply(InputKey key, bool down);
  void release_if_due(InputKey key);

  Board& board_;
  std::array<bool, kInputKeys> held_{};
  std::array<Picos, kInputKeys> until_{};
};

// Loads --flash, applies --tilt and --trimmer without a time, and puts the timed
// --press, --tilt, --trimmer and --screenshot on the board's scheduler. A
// screenshot that cannot be written is reported on stderr when it is due and
// counted in `failures`. Throws vb::Error for a flash file that cannot be loaded.
void schedule_inputs(Board& board, BoardInputs& inputs, const Options& options, int& failures);

// The panel as a PNG, in the style of the options.
bool write_screenshot(Board& board, const std::string& path, const Options& options, std::string& error);
bool write_picture(const ui::MonoImage& picture, const std::string& path, const Options& options, std::string& error);

// --stats: key: value lines, on stdout unless told otherwise; the battery life on
// --battery's cell.
void print_stats(Board& board, const Options& options, std::FILE* out = stdout);
// The rule log as `key: value` lines: the total, the count per kind and the first
// violations with time, device, kind, PC and text.
void print_violations(const RuleLog& rules, std::FILE* out);

// The clock's start time: --rtc, or the host's local time now.
void set_clock_start(Board& board, const Options& options);

}  // namespace vb::app
