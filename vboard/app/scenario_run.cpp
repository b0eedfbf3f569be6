// Running a scenario: each step on the board through its public API, in virtual
// time, stopping at the first step that fails.
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "scenario.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/board/trimmer.hpp"
#include "vboard/core/net.hpp"
#include "vboard/ui/png_export.hpp"

namespace vb::app {

namespace {

// The buffer holds 63 characters and snprintf cuts off anything longer, so a huge value is
// shortened in the message and can't overrun.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string region_text(const ScreenRegion& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%d, %d, %d, %d]", r.x, r.y, r.w, r.h);
  return buf;
}

// Used only to leave port pins out of the list of board signals in an error: "P0.21" is a pin
// name, "led" isn't. Whether a pin exists is decided by known_pin().
bool is_pin_name(const std::string& n) { return n.size() >= 4 && n[0] == 'P' && n[1] >= '0' && n[1] <= '9'; }

// "dir/clock.png" -> "dir/clock.diff.png"
std::string beside(const std::string& golden, const char* tag) {
  // Only the exact extension ".png" is taken off. A golden called "clock.PNG" keeps its whole name
  // and gives "clock.PNG.diff.png".
  std::filesystem::path p(golden);
  std::string stem = p.extension() == ".png" ? p.stem().string() : p.filename().string();
  return (p.parent_path() / (stem + "." + tag + ".png")).string();
}

// A default-made Result is a pass; the message is read only when the status says otherwise.
struct Result {
  int status = kScenarioPassed;
  std::string message;  // what was expected and what was found
};
Result pass() { return {}; }
Result failed(int status, std::string message) { return {status, std::move(message)}; }

// Plays the steps through one act() overload per action type. An act() never prints: it returns a
// Result, and run() decides on stopping, closing the trace and reporting, so these happen the same
// way for every step.
class Runner {
 public:
  Runner(Board& board, BoardInputs& inputs, const Options& options, TraceControl* trace, std::FILE* out,
         std::FILE* err)
      : board_(board), inputs_(inputs), options_(options), trace_(trace), out_(out), err_(err) {}

  // Goes over the steps twice. The first pass finds what would make the scenario unrunnable on
  // this board, so that a misspelt pin in the last step is reported before any virtual time has
  // passed.
  int run(const Scenario& s) {
    // report() takes the file's path from here, so this must be set before the first check can
    // fail.
    scenario_ = &s;
    // What the file alone cannot tell: the board's pin names and a trace writer.
    for (const ScenarioStep& st : s.steps) {
      if (const auto* p = std::get_if<step::Pin>(&st.action)) {
        if (!known_pin(p->pin)) return report(st, failed(kScenarioInvalid, unknown_pin(p->pin)));
      }
      // Also what allows act(VcdStart) to use trace_ without a null test. A stop needs no check of
      // its own, since the loader refuses one without a start before it.
      if (std::holds_alternative<step::VcdStart>(st.action) && !trace_)
        return report(st, failed(kScenarioInvalid, "VCD tracing is not built in"));
    }

    for (const ScenarioStep& st : s.steps) {
      Result r;
      try {
        // The overload is picked by the type held in the variant, so an action type without a
        // matching act() doesn't compile.
        r = std::visit([&](const auto& a) { return act(a); }, st.action);
      } catch (const Error& e) {
        // An Error thrown while a step runs counts as a step that can't be carried out, not as a
        // failed check.
        r = failed(kScenarioInvalid, e.what());
      }
      // A fault is looked for only after a pass, so a check that failed keeps its own message. The
      // steps that run the board rely on this: they return pass() on a fault and leave the report
      // to this test.
      if (r.status == kScenarioPassed && board_.fault())
        r = failed(kScenarioCheckFailed, "the firmware faulted at " + format_time(board_.fault()->time) +
                                             " (" + board_.fault()->kind + "); the scenario stops here");
      if (r.status != kScenarioPassed) {
        // Closes the trace before leaving and drops any error from that, as the step's own failure
        // is the one to report.
        stop_trace(nullptr);
        return report(st, r);
      }
    }
    // Reached when the file started a trace and never stopped it. The steps can't be empty here,
    // as one of them set tracing_; a failure to close is reported on the last step's line.
    if (tracing_) {
      std::string error;
      if (!stop_trace(&error))
        return report(s.steps.back(), failed(kScenarioCheckFailed, "closing the trace at the end: " + error));
    }
    std::fprintf(out_, "scenario: %s passed, %zu steps, ended at %s\n", s.path.c_str(), s.steps.size(),
                 format_time(board_.now()).c_str());
    return kScenarioPassed;
  }

 private:
  int report(const ScenarioStep& st, const Result& r) {
    std::fprintf(err_, "%s:%d: %s: %s\n", scenario_->path.c_str(), st.line, st.name.c_str(), r.message.c_str());
    return r.status;
  }

  bool known_pin(const std::string& name) const {
    for (const std::string& n : board_.net_names())
      if (n == name) return true;
    return false;
  }
  std::string unknown_pin(const std::string& name) const {
    std::string aliases;
    for (const std::string& n : board_.net_names())
      if (!is_pin_name(n)) aliases += (aliases.empty() ? "" : ", ") + n;
    return "the board has no pin '" + name + "' (pins are written P0.21; board signals: " + aliases + ")";
  }

  // Does nothing and succeeds when no trace is open, so it can be called on every way out. The
  // flag is cleared before the writer is stopped, so a stop that fails isn't tried again.
  bool stop_trace(std::string* error) {
    if (!tracing_) return true;
    tracing_ = false;
    std::string e;
    bool ok = trace_->stop(board_, e);
    if (error) *error = e;
    return ok;
  }

  // ---- inputs ----------------------------------------------------------------
  Result act(const step::Wait& w) {
    board_.run_for(w.duration);
    return pass();
  }
  // The finger goes down now and lifts `hold` later while the next steps run.
  // A key still held cannot be pressed again: the controller would see one long
  // touch, and the second press would silently not happen.
  Result act(const step::Press& p) {
    // Reported as invalid and not as a failed check: the fault lies in the scenario's timing, not
    // in the firmware.
    if (inputs_.held(p.key))
      return failed(kScenarioInvalid, std::string("the key ") + input_key_name(p.key) + " is still held at " +
                                          format_time(board_.now()) +
                                          " from an earlier press: wait until it lifts (and a little more, for "
                                          "the firmware to see it lift) before pressing it again");
    inputs_.press(p.key, p.hold);
    return pass();
  }
  Result act(const step::Tilt& t) {
    inputs_.set_tilt(t.x, t.y, t.z);
    return pass();
  }
  Result act(const step::Trimmer& t) {
    board_.trimmer().set_position(t.fraction);
    return pass();
  }
  Result act(const step::Rtc& r) {
    const ClockStart& c = r.time;
    board_.rtc().set_time(c.year, c.month, c.day, c.hour, c.minute, c.second);
    return pass();
  }
  Result act(const step::Flash& f) {
    board_.load_flash(f.path);
    return pass();
  }

  // ---- checks ----------------------------------------------------------------
  ui::MonoImage glass() const { return ui::MonoImage::from_rows(board_.lcd().image()); }

  // The differences, named, and the diff and the panel written beside the golden.
  std::string describe(const step::Screen& s, const ui::MonoImage& found, const ScreenDiff& d) {
    std::string text = std::to_string(d.count) + (d.count == 1 ? " pixel differs" : " pixels differ");
    for (std::size_t i = 0; i < d.first.size(); ++i) {
      auto [x, y] = d.first[i];
      // Differing pixels are opposite by definition, so the found value alone tells both sides.
      text += std::string(i ? ", " : ": ") + "(" + std::to_string(x) + ", " + std::to_string(y) + ") " +
              (found.at(x, y) ? "dark, golden light" : "light, golden dark");
    }
    if (d.count > d.first.size()) text += ", ...";
    // For menu.png these are menu.diff.png and menu.found.png. If either can't be written, only
    // the text changes; the step's status stays that of the mismatch.
    const std::string diff = beside(s.png, "diff"), shot = beside(s.png, "found");
    std::string error;
    if (write_diff_png(diff, s.golden, found, s.region, error)) text += "; marked in " + diff;
    else text += "; no diff picture: " + error;
    if (ui::write_png(shot, found, ui::PngOptions{1, ui::PngStyle::Plain}, error)) text += "; the panel in " + shot;
    else text += "; the panel not written: " + error;
    return text;
  }

  std::string what_screen(const step::Screen& s) const {
    // The region is named only when it is smaller than the panel, as the default covers all of it.
    bool whole = s.region.x == 0 && s.region.y == 0 && s.region.w == kScreenSide && s.region.h == kScreenSide;
    return s.png + (whole ? "" : " in " + region_text(s.region));
  }

  Result act(const step::Screen& s) {
    auto matches = [&] { return compare_screens(s.golden, glass(), s.region).count == 0; };
    if (!s.wait) {
      ui::MonoImage found = glass();
      ScreenDiff d = compare_screens(s.golden, found, s.region);
      if (d.count == 0) return pass();
      return failed(kScenarioCheckFailed, "expected the panel to match " + what_screen(s) + " at " +
                                              format_time(board_.now()) + "; " + describe(s, found, d));
    }
    // The glass may already match, and the loop below reacts only to changes, so without this test
    // a still picture would run into the timeout.
    if (matches()) return pass();
    // The glass is compared only after it changed.
    std::uint64_t seen = board_.lcd().image_version();
    // The predicate compares a version number first and looks at pixels only when it moved, which
    // saves up to 96 x 96 = 9216 comparisons on every call where the glass is unchanged.
    bool ok = board_.run_until(
        [&] {
          std::uint64_t v = board_.lcd().image_version();
          if (v == seen) return false;
          seen = v;
          return matches();
        },
        s.timeout);
    if (ok) return pass();
    if (board_.fault()) return pass();  // reported as the fault
    // Read again after the run, so the report shows the panel as it stood at the end of the wait.
    ui::MonoImage found = glass();
    return failed(kScenarioScreenTimeout, "the panel did not match " + what_screen(s) + " within " +
                                              format_time(s.timeout) + " (until " + format_time(board_.now()) +
                                              "); " + describe(s, found, compare_screens(s.golden, found, s.region)));
  }

  Result act(const step::Pin& p) {
    const Net& net = board_.net(p.pin);
    const bool level = net.level();
    if (level == p.level) return pass();
    // A board signal is printed with the name of its net in brackets, so the message can be
    // matched to the pin it stands for.
    std::string name = p.pin == net.name() ? p.pin : p.pin + " (" + net.name() + ")";
    return failed(kScenarioCheckFailed, "expected " + name + " at " + (p.level ? "1" : "0") + ", found " +
                                            (level ? "1" : "0") + " at " + format_time(board_.now()));
  }

  Result act(const step::Mode& m) {
    PowerMode found = board_.power_mode();
    if (found == m.mode) return pass();
    return failed(kScenarioCheckFailed, std::string("expected ") + power_mode_name(m.mode) + ", found " +
                                            power_mode_name(found) + " at " + format_time(board_.now()));
  }

  // Averages over the step's own stretch: the power model's running charge and time are read
  // before and after, and only the differences count, so earlier consumption has no effect.
  Result act(const step::Current& c) {
    const Picos from = board_.now();
    double q0 = board_.power().total_charge_uc();
    Picos t0 = board_.power().total_time();
    board_.run_for(c.over);
    if (board_.fault()) return pass();  // reported as the fault
    double q1 = board_.power().total_charge_uc();
    Picos t1 = board_.power().total_time();
    // Guards the division below.
    if (t1 <= t0) return failed(kScenarioCheckFailed, "no time passed to average the current over");
    // Microcoulombs per second are microamperes: 50 uC over 2 s gives 25 uA.
    double ua = (q1 - q0) / (static_cast<double>(t1 - t0) / static_cast<double>(kPicosPerSec));
    // An absent bound always holds. Both comparisons are strict, so an average exactly on a bound
    // fails.
    bool ok = (!c.below_ua || ua < *c.below_ua) && (!c.above_ua || ua > *c.above_ua);
    if (ok) return pass();
    std::string bound;
    if (c.above_ua) bound = "above " + fixed(*c.above_ua, 1) + " uA";
    // With both bounds given the text reads "above 10.0 uA and below 50.0 uA"; with one, the
    // joining word is left out.
    if (c.below_ua) bound += (bound.empty() ? "" : " and ") + std::string("below ") + fixed(*c.below_ua, 1) + " uA";
    return failed(kScenarioCheckFailed, "expected the average current from " + format_time(from) + " to " +
                                            format_time(board_.now()) + " " + bound + ", found " + fixed(ua, 1) +
                                            " uA");
  }

  Result act(const step::NoViolations&) {
    const RuleLog& rules = board_.rules();
    // The total is the log's own, so violations from before this step, even from before the first
    // one, count as well.
    if (rules.total() == 0) return pass();
    constexpr std::size_t kListed = 5;
    std::string text = "expected no hardware rule violations, found " + std::to_string(rules.total()) + ":";
    std::size_t shown = 0;
    for (const RuleViolation& v : rules.kept()) {
      // The increment comes after the comparison, so five entries are listed and the sixth ends
      // the loop.
      if (shown++ == kListed) break;
      char pc[16];
      std::snprintf(pc, sizeof pc, "0x%08" PRIx32, v.pc);
      text += "\n  " + format_time(v.time) + " " + v.device + " " + v.kind + " (pc " + pc + "): " + v.text;
    }
    if (rules.total() > kListed) text += "\n  ... (--stats lists them)";
    return failed(kScenarioCheckFailed, text);
  }

  // ---- outputs ---------------------------------------------------------------
  Result act(const step::Screenshot& s) {
    std::string error;
    if (write_screenshot(board_, s.path, options_, error)) return pass();
    return failed(kScenarioCheckFailed, error);
  }
  Result act(const step::VcdStart& v) {
    std::string error;
    if (!trace_->start(board_, v.path, error)) return failed(kScenarioCheckFailed, error);
    // Set only once the writer has started; after a failed start there is nothing for stop_trace()
    // to close.
    tracing_ = true;
    return pass();
  }
  Result act(const step::VcdStop&) {
    std::string error;
    if (!stop_trace(&error)) return failed(kScenarioCheckFailed, error);
    return pass();
  }

  Board& board_;
  BoardInputs& inputs_;
  const Options& options_;
  TraceControl* trace_;
  std::FILE* out_;
  std::FILE* err_;
  const Scenario* scenario_ = nullptr;
  // True from a successful start to the next stop_trace() call.
  bool tracing_ = false;
};

}  // namespace

// Looks only at pixels inside the region, which both images must cover; the loader sees to that
// for the golden and the region. The count runs on after the list of positions is full, so 20
// differences give a count of 20 and 8 positions.
ScreenDiff compare_screens(const ui::MonoImage& golden, const ui::MonoImage& found, const ScreenRegion& region) {
  ScreenDiff d;
  for (int y = region.y; y < region.y + region.h; ++y)
    for (int x = region.x; x < region.x + region.w; ++x) {
      if (golden.at(x, y) == found.at(x, y)) continue;
      if (d.first.size() < ScreenDiff::kListed) d.first.emplace_back(x, y);
      ++d.count;
    }
  return d;
}

// Walks over the output pixels and looks up the panel pixel under each. Sizes come from `found`,
// and the golden is read at the same coordinates, so it must be at least as large.
bool write_diff_png(const std::string& path, const ui::MonoImage& golden, const ui::MonoImage& found,
                    const ScreenRegion& region, std::string& error) {
  constexpr int kScale = 4;
  const int w = found.width * kScale, h = found.height * kScale;
  // Three bytes for each output pixel: a 96x96 panel becomes 384x384, or 442368 bytes.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Whole-number division turns each 4x4 block into one panel pixel: output columns 4 to 7 all
      // read panel column 1.
      const int px = x / kScale, py = y / kScale;
      const bool inside = px >= region.x && px < region.x + region.w && py >= region.y && py < region.y + region.h;
      const bool dark = found.at(px, py);
      std::uint8_t r, g, b;
      // Differences outside the region stay grey, as they played no part in the check.
      if (inside && dark != golden.at(px, py)) {
        if (dark) r = 0xE0, g = 0x10, b = 0x10;  // dark here, light in the golden
        else r = 0x10, g = 0x60, b = 0xFF;       // light here, dark in the golden
      } else {
        std::uint8_t v = inside ? (dark ? 0x30 : 0xF0) : (dark ? 0xA8 : 0xFF);
        r = g = b = v;
      }
      // Rows follow each other without padding: at a width of 384, pixel (1, 2) starts at (2 * 384
      // + 1) * 3 = 2307. The casts come first so that the product is worked out in size_t.
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3];
      p[0] = r, p[1] = g, p[2] = b;
    }
  return ui::write_rgb_png(path, w, h, rgb, error);
}

int run_scenario(Board& board, BoardInputs& inputs, const Scenario& scenario, const Options& options,
                 TraceControl* trace, std::FILE* out, std::FILE* err) {
  // The Runner lives for this call alone and owns nothing it is given, so board, inputs, options,
  // trace and streams stay with the caller.
  return Runner(board, inputs, options, trace, out, err).run(scenario);
}

}  // namespace vb::app
