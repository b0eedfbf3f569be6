// Scenario files: a YAML list of steps run on the board in virtual time, the
// inputs a user gives, the checks a test makes and the files it writes. A step
// that cannot be read stops the scenario before the board runs, naming its file
// and line; a check that fails stops it with what was expected and what was
// found.
//
//   name: open the clock          # optional
//   steps:                        # or the list of steps as the whole file
//     - rtc: 2026-12-24T12:00:00
//     - wait-screen: {png: menu.png, timeout: 20s}
//     - press: ok                 # or {key: ok, hold: 150ms}
//     - expect-screen: {png: clock.png, region: [0, 0, 96, 24]}
//
// Only `wait`, `wait-screen` and `expect-current` run the board; every other
// step takes no virtual time. A press puts the finger on the key now and lifts
// it `hold` later while the next steps run. Relative paths are relative to the
// scenario file's directory.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "inputs.hpp"
#include "options.hpp"
#include "trace_control.hpp"
#include "vboard/board/board.hpp"
#include "vboard/core/error.hpp"
#include "vboard/ui/mono_image.hpp"

namespace vb::app {

// Exit statuses of a scenario run. 2 stays a bad command-line argument.
inline constexpr int kScenarioPassed = 0;
inline constexpr int kScenarioCheckFailed = 1;  // also a firmware fault or an output not written
// The file: syntax, unknown step, bad value, missing file; or a step that cannot
// be carried out as written (a press of a key still held).
inline constexpr int kScenarioInvalid = 5;
inline constexpr int kScenarioScreenTimeout = 4;  // a wait-screen whose picture never showed

// The panel's size; goldens are exactly this.
inline constexpr int kScreenSide = 96;
// How long wait-screen waits when the step does not say.
inline constexpr Picos kDefaultScreenTimeout = sec(5);

// Part of the panel a screen check looks at, in panel pixels.
struct ScreenRegion {
  int x = 0, y = 0, w = kScreenSide, h = kScreenSide;
};

namespace step {
struct Wait {
  Picos duration = 0;
};
struct Press {
  InputKey key{};
  Picos hold = 0;
};
struct Tilt {
  double x = 0, y = 0, z = 1;
};
struct Trimmer {
  double fraction = 0.5;
};
struct Rtc {
  ClockStart time;
};
struct Flash {
  std::string path;
};
struct Screen {
  std::string png;  // the golden, resolved
  ui::MonoImage golden;
  ScreenRegion region;
  bool wait = false;  // wait-screen: run until it matches
  Picos timeout = kDefaultScreenTimeout;
};
struct Pin {
  std::string pin;  // as written: a pin name or a board signal name
  bool level = false;
};
struct Mode {
  PowerMode mode{};
};
struct Current {
  std::optional<double> below_ua, above_ua;
  Picos over = 0;
};
struct NoViolations {};
struct Screenshot {
  std::string path;
};
struct VcdStart {
  std::string path;
};
struct VcdStop {};
}  // namespace step

using StepAction = std::variant<step::Wait, step::Press, step::Tilt, step::Trimmer, step::Rtc, step::Flash,
                                step::Screen, step::Pin, step::Mode, step::Current, step::NoViolations,
                                step::Screenshot, step::VcdStart, step::VcdStop>;

struct ScenarioStep {
  int line = 0;      // 1-based, in the scenario file
  std::string name;  // "press", "expect-screen", ...
  StepAction action;
};

struct Scenario {
  std::string path;  // as given, for messages
  std::string name;  // the file's `name:`, or empty
  std::vector<ScenarioStep> steps;
};

// A scenario file that cannot be run; what() is "FILE:LINE: message".
struct ScenarioError : Error {
  using Error::Error;
};

// Reads and checks a whole scenario file before anything runs: the YAML, every
// step and value, and every file it reads (goldens decoded and checked, flash
// images readable). Throws ScenarioError.
Scenario load_scenario(const std::string& path);

// Runs the steps on `board` from where it stands. Pins named by expect-pin and
// the trace writer needed by vcd steps are checked first (kScenarioInvalid when
// missing). Each failure goes to `err` as one "FILE:LINE: step: ..." line (with
// a few more lines for a list); a pass prints one line to `out`. Screenshots are
// written in the style of `options` (--scale, --plain). `trace` may be null:
// VCD tracing is then not built in. An open trace is stopped at the end.
// Returns the exit status.
int run_scenario(Board& board, BoardInputs& inputs, const Scenario& scenario, const Options& options,
                 TraceControl* trace, std::FILE* out, std::FILE* err);

// The positions where `found` differs from `golden` inside `region`, row by row.
struct ScreenDiff {
  std::size_t count = 0;
  std::vector<std::pair<int, int>> first;  // up to kListed, (x, y)
  static constexpr std::size_t kListed = 8;
};
ScreenDiff compare_screens(const ui::MonoImage& golden, const ui::MonoImage& found, const ScreenRegion& region);
// A picture of the difference, 4 PNG pixels per panel pixel: the panel as found
// in greys (paler outside the region), pixels dark on the panel but light in the
// golden in red, light on the panel but dark in the golden in blue.
bool write_diff_png(const std::string& path, const ui::MonoImage& golden, const ui::MonoImage& found,
                    const ScreenRegion& region, std::string& error);

}  // namespace vb::app
