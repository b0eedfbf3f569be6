/*
 * Carries user input to the board and its state back out as pictures and text. schedule_inputs()
 * applies what has no time and queues the rest as scheduler events; a queued press ends up in
 * BoardInputs::press(), which queues the release in turn. Held keys and their release times live
 * in `held_` and `until_`, which press() and release_if_due() share. Everything queued keeps
 * references, so the board, inputs, options and failure counter must outlive the run.
 */
#include "inputs.hpp"

#include <cstdio>
#include <ctime>

#include "vboard/board/adxl345.hpp"
#include "vboard/board/battery.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/pcf8885.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/board/trimmer.hpp"
#include "vboard/ui/png_export.hpp"

namespace vb::app {

namespace {

// Key controller bits of the touch keys, by InputKey; the three unnamed keys
// k1..k3 are keys 1..3 of the controller.
constexpr std::uint8_t kTouchBits[kInputKeys] = {
    Pcf8885::kKeyUp, Pcf8885::kKeyDown, Pcf8885::kKeyLeft, Pcf8885::kKeyRight, Pcf8885::kKeyOk,
    0x40,  // k1: key 1
    0x20,  // k2: key 2
    0x10,  // k3: key 3
    0,     // wakeup: the push-button on P0.16, not a touch key
};

}  // namespace

// The wakeup button has no bit in the key controller's table, so it takes its own path to the
// board and returns before the lookup.
void BoardInputs::apply(InputKey key, bool down) {
  if (key == InputKey::Wakeup) {
    board_.press_wakeup(down);
    return;
  }
  std::uint8_t bit = kTouchBits[index(key)];
  if (down) board_.keys().touch(bit);
  else board_.keys().release(bit);
}

// Each press that lengthens the hold queues another release event and leaves the older one in
// place. A key pressed at 1.0 s for 1 s is due at 2.0 s; pressed again at 1.5 s for 1 s, it is due
// at 2.5 s. The event at 2.0 s then finds the time not yet reached and does nothing, and the one
// at 2.5 s lets go.
void BoardInputs::press(InputKey key, Picos hold) {
  std::size_t i = index(key);
  Picos now = board_.scheduler().now();
  if (!held_[i]) {
    held_[i] = true;
    until_[i] = 0;
    apply(key, true);
  }
  Picos until = now + hold;
  if (until <= until_[i]) return;  // an earlier press already holds it longer
  until_[i] = until;
  board_.scheduler().at(until, [this, key] { release_if_due(key); });
}

void BoardInputs::release_if_due(InputKey key) {
  std::size_t i = index(key);
  // Events overtaken by a longer hold end here; without the time check the first of them would cut
  // the hold short.
  if (!held_[i] || board_.scheduler().now() < until_[i]) return;
  held_[i] = false;
  apply(key, false);
}

// The names come in InputKey order, not in the order the keys were pressed.
std::string BoardInputs::held_names() const {
  std::string out;
  for (int k = 0; k < kInputKeys; ++k) {
    if (!held_[static_cast<std::size_t>(k)]) continue;
    if (!out.empty()) out += '+';
    out += input_key_name(static_cast<InputKey>(k));
  }
  return out;
}

void BoardInputs::set_tilt(double x, double y, double z) { board_.accelerometer().set_acceleration(x, y, z); }

std::array<double, 3> BoardInputs::tilt() const { return board_.accelerometer().acceleration(); }

bool write_picture(const ui::MonoImage& picture, const std::string& path, const Options& options, std::string& error) {
  ui::PngOptions png{options.scale, options.plain ? ui::PngStyle::Plain : ui::PngStyle::Panel};
  return ui::write_png(path, picture, png, error);
}

// Takes the image the LCD holds at the moment of the call, so a scheduled screenshot shows the
// panel at its due time.
bool write_screenshot(Board& board, const std::string& path, const Options& options, std::string& error) {
  return write_picture(ui::MonoImage::from_rows(board.lcd().image()), path, options, error);
}

// Untimed tilts and trimmer turns take effect in list order before this returns, so the last one
// given stands at the start of the run. The timed ones are copied into their events.
void schedule_inputs(Board& board, BoardInputs& inputs, const Options& options, int& failures) {
  if (options.flash) board.load_flash(*options.flash);

  Scheduler& sched = board.scheduler();
  for (const Tilt& t : options.tilts) {
    if (t.from_start) inputs.set_tilt(t.x, t.y, t.z);
    else sched.at(t.at, [&inputs, t] { inputs.set_tilt(t.x, t.y, t.z); });
  }
  for (const TrimmerTurn& t : options.trimmer) {
    if (t.from_start) board.trimmer().set_position(t.fraction);
    else sched.at(t.at, [&board, t] { board.trimmer().set_position(t.fraction); });
  }
  for (const Press& p : options.presses) sched.at(p.at, [&inputs, p] { inputs.press(p.key, p.hold); });
  for (const Screenshot& s : options.screenshots) {
    // A screenshot without a time is not scheduled here.
    if (!s.at) continue;
    sched.at(*s.at, [&board, &options, &failures, s] {
      std::string error;
      if (!write_screenshot(board, s.path, options, error)) {
        std::fprintf(stderr, "vboard: --screenshot %s at %s: %s\n", s.path.c_str(),
                     format_time(board.scheduler().now()).c_str(), error.c_str());
        ++failures;
      }
    });
  }
}

// Without a given start the host's time is read anew at each call, so a board reset later in the
// run gets the time of that reset, not of the first start.
void set_clock_start(Board& board, const Options& options) {
  if (options.rtc) {
    const ClockStart& c = *options.rtc;
    board.rtc().set_time(c.year, c.month, c.day, c.hour, c.minute, c.second);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  board.rtc().set_time(local);
}

// The counters come from one snapshot taken at the top, while the power mode, clock and current
// figures are read from the board as they are printed. The board should therefore not run in
// between, or the lines would describe different moments.
void print_stats(Board& board, const Options& options, std::FILE* out) {
  BoardStats s = board.stats();
  std::fprintf(out, "virtual_time: %s\n", format_time(s.virtual_time).c_str());
  std::fprintf(out, "instructions: %llu\n", static_cast<unsigned long long>(s.instructions));
  std::fprintf(out, "cycles: %llu\n", static_cast<unsigned long long>(s.cycles));
  std::fprintf(out, "fast_forwarded_cycles: %llu\n", static_cast<unsigned long long>(s.fast_forwarded_cycles));
  std::fprintf(out, "core_clock_hz: %llu\n", static_cast<unsigned long long>(s.core_clock_hz));
  std::fprintf(out, "wall_time: %.3fs\n", s.wall_seconds);
  // Left out when no wall time has passed, which would divide by zero. 50,000,000 instructions in
  // 0.5 s print as 100.0.
  if (s.wall_seconds > 0)
    std::fprintf(out, "mips: %.1f\n", static_cast<double>(s.instructions) / s.wall_seconds / 1e6);
  for (int m = 0; m < kPowerModes; ++m)
    std::fprintf(out, "time_%s: %s\n", power_mode_name(static_cast<PowerMode>(m)),
                 format_time(s.time_in_mode[static_cast<std::size_t>(m)]).c_str());
  std::fprintf(out, "power_mode: %s\n", power_mode_name(board.power_mode()));
  std::fprintf(out, "stack_peak_bytes: %u\n", s.stack_peak_bytes);
  Pcf8523::DateTime t = board.rtc().time();
  const PowerModel& power = board.power();
  std::fputs(power.stats_text().c_str(), out);
  // Battery life is worked out from the average and the peak current of the power model, on the
  // cell chosen in the options.
  std::fputs(battery_stats_text(battery_life(options.battery, power.average_current_ua(), power.peak_ua())).c_str(),
             out);
  std::fprintf(out, "rtc_time: %04d-%02d-%02dT%02d:%02d:%02d\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
  print_violations(board.rules(), out);
}

void print_violations(const RuleLog& rules, std::FILE* out) {
  constexpr std::size_t kListed = 20;
  std::fprintf(out, "violations: %llu\n", static_cast<unsigned long long>(rules.total()));
  for (const auto& [kind, n] : rules.per_kind())
    std::fprintf(out, "violations_%s: %llu\n", kind.c_str(), static_cast<unsigned long long>(n));
  std::size_t shown = 0;
  for (const RuleViolation& v : rules.kept()) {
    if (shown++ == kListed) break;
    std::fprintf(out, "violation: %s %s %s (pc 0x%08x): %s\n", format_time(v.time).c_str(), v.device.c_str(),
                 v.kind.c_str(), v.pc, v.text.c_str());
  }
  if (rules.total() > shown)
    std::fprintf(out, "violations_not_listed: %llu\n", static_cast<unsigned long long>(rules.total() - shown));
}

}  // namespace vb::app
