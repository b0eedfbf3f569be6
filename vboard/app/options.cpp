/*
 * Turns the command line into an Options value, or into an exit status after help or an error
 * message. CLI11 splits argv and keeps the structured options as plain text; the small parsers
 * here then turn that text into values, filling a caller's `error` string when they refuse. The
 * parsers of timed events cut their text at the '@' and hand the right side to parse_time or
 * parse_time_span. parse_command_line stops at the first refusal and also checks how options fit
 * together, so its order matters: later checks read fields that earlier blocks have set.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vb::app {

namespace {

// Indexed by the value of InputKey, so the order must follow the enum. The names must stay lower
// case, because parse_input_key lowers only the typed character before comparing. A name too few
// would leave a null pointer at the end, which the loops below would then read.
constexpr const char* kKeyNames[kInputKeys] = {"up", "down", "left", "right", "ok", "k1", "k2", "k3", "wakeup"};

// The accelerometer's widest range.
constexpr double kMaxG = 16.0;

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// "TEXT@TIME": splits at the last '@'. No '@': the whole text, no time.
struct AtSplit {
  // Both views point into the text given to split_at and own nothing, so that text must outlive
  // them. A parser that keeps a piece copies it, as parse_screenshot does with the path.
  std::string_view head;
  // An empty view differs from no value: 'ok@' has a time that is empty and goes on to the time
  // parser, while 'ok' has none at all.
  std::optional<std::string_view> time;
};
AtSplit split_at(std::string_view text) {
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

static_assert(kMaxDuration == 2500 * 3600 * kPicosPerSec, "the message below names the limit");
// `what` is the noun that goes into the message, such as 'time' or 'hold time'. `error` is written
// only on refusal, so callers must look at the returned value and not at the string.
std::optional<Picos> parse_time(std::string_view text, std::string_view what, std::string& error) {
  bool too_long = false;
  auto t = parse_duration(text, &too_long);
  // Tested before the general case so that a well-formed but overlong time gets its own message
  // instead of being called malformed.
  if (too_long) error = in_quotes(text) + " is more than 2500h, the longest " + std::string(what) + " the board takes";
  else if (!t) error = in_quotes(text) + " is not a " + std::string(what) + " (try 2s, 250ms, 1.5s)";
  return t;
}

// "TIME" or "TIME+LENGTH" (a hold, a duration; not zero) out of `text`.
struct TimeSpan {
  Picos at = 0;
  // Stays empty when there is no '+', which lets each caller choose its own meaning: parse_press
  // keeps the key's default hold, parse_fault lets the fault last to the end of the run.
  std::optional<Picos> length;
};
// `when` is the part to parse, while `text` is the option as the user typed it and serves only the
// message about a zero length. For '12s+500ms' the length comes from '500ms', then `when` shrinks
// to '12s' and gives the start.
std::optional<TimeSpan> parse_time_span(std::string_view when, std::string_view length_what, std::string_view text,
                                        std::string& error) {
  TimeSpan span;
  if (auto plus = when.find('+'); plus != std::string_view::npos) {
    span.length = parse_time(when.substr(plus + 1), length_what, error);
    if (!span.length) return std::nullopt;
    // Zero is refused here because an explicit length of nothing would be a press or fault without
    // extent; leaving the '+' part out is how to ask for the default.
    if (*span.length == 0) {
      error = "the " + std::string(length_what) + " in " + in_quotes(text) + " is zero";
      return std::nullopt;
    }
    when = when.substr(0, plus);
  }
  auto at = parse_time(when, "time", error);
  if (!at) return std::nullopt;
  span.at = *at;
  return span;
}

// Accepts the text only if strtod uses it up to the last character, so '0.5x' is refused. The copy
// is needed because strtod wants a terminated string and a view need not have one.
std::optional<double> parse_number(std::string_view text) {
  std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The finite check also protects the callers' range tests: a NaN compares false with everything,
  // so it would pass both 'beyond 16 g' and 'outside 0 to 1'.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must already be known to lie in 1..12, since it indexes the table without a check.
int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Exactly `digits` decimal digits.
std::optional<int> fixed_digits(std::string_view s, std::size_t pos, std::size_t digits) {
  // The bounds test comes first so that the loop can index freely. Checking digits by hand refuses
  // the signs and blanks that the strtol family would accept. The value is built from the left:
  // '26' gives 2, then 2 * 10 + 6 = 26.
  if (pos + digits > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

// There is no range check: `k` must be one of the enumerators, as the values from parse_input_key
// are.
const char* input_key_name(InputKey k) { return kKeyNames[static_cast<int>(k)]; }

// Compares without regard to case, so 'OK' and 'ok' name the same key. Abbreviations do not match,
// because the lengths must be equal.
std::optional<InputKey> parse_input_key(std::string_view name) {
  for (int i = 0; i < kInputKeys; ++i) {
    std::string_view k = kKeyNames[i];
    // Equal lengths are also what makes name[c] valid in the loop below.
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < k.size(); ++c)
      if (std::tolower(static_cast<unsigned char>(name[c])) != k[c]) same = false;
    if (same) return static_cast<InputKey>(i);
  }
  return std::nullopt;
}

std::string input_key_list() {
  std::string out;
  for (int i = 0; i < kInputKeys; ++i) {
    if (i) out += ", ";
    out += kKeyNames[i];
  }
  return out;
}

// Checks the key before the time, so a text wrong in both reports the key. 'ok@12s+2s' gives the
// key Ok, pressed at 12 s and held for 2 s.
std::optional<Press> parse_press(std::string_view text, std::string& error) {
  AtSplit s = split_at(text);
  if (!s.time) {
    error = in_quotes(text) + " has no time: write KEY@TIME or KEY@TIME+HOLD (e.g. ok@12s)";
    return std::nullopt;
  }
  auto key = parse_input_key(s.head);
  if (!key) {
    error = "unknown key " + in_quotes(s.head) + " (keys: " + input_key_list() + ")";
    return std::nullopt;
  }
  Press p;
  p.key = *key;
  // Set ahead of the time so that it depends on the key; a '+HOLD' below replaces it.
  p.hold = default_hold(*key);
  auto when = parse_time_span(*s.time, "hold time", text, error);
  if (!when) return std::nullopt;
  p.at = when->at;
  if (when->length) p.hold = *when->length;
  return p;
}

std::optional<Tilt> parse_tilt(std::string_view text, std::string& error) {
  AtSplit s = split_at(text);
  Tilt t;
  // Lets one loop fill the three fields in the order they are written.
  double* axes[3] = {&t.x, &t.y, &t.z};
  std::string_view rest = s.head;
  for (int i = 0; i < 3; ++i) {
    auto comma = rest.find(',');
    // The first two numbers end at the next comma and the third takes what is left. With
    // '0,0.5,0.87' the parts are '0', '0.5' and '0.87'. If the comma is missing, substr returns
    // the whole rest, and the test below refuses it before it is used.
    std::string_view part = i < 2 ? rest.substr(0, comma) : rest;
    if ((i < 2 && comma == std::string_view::npos) || (i == 2 && part.find(',') != std::string_view::npos)) {
      error = in_quotes(s.head) + " is not three accelerations X,Y,Z in g (e.g. 0,0.5,0.87)";
      return std::nullopt;
    }
    auto v = parse_number(part);
    if (!v) {
      error = in_quotes(part) + " in " + in_quotes(text) + " is not a number";
      return std::nullopt;
    }
    // The limit applies to each axis by itself and to both signs; exactly 16 or -16 is accepted.
    if (std::fabs(*v) > kMaxG) {
      error = in_quotes(part) + " g in " + in_quotes(text) + " is beyond the accelerometer's +-16 g";
      return std::nullopt;
    }
    *axes[i] = *v;
    if (i < 2) rest = rest.substr(comma + 1);
  }
  if (s.time) {
    auto at = parse_time(*s.time, "time", error);
    if (!at) return std::nullopt;
    t.at = *at;
  } else {
    // `at` stays 0 here, so the flag is what tells a tilt in place before the first instruction
    // from one written as '@0s'.
    t.from_start = true;
  }
  return t;
}

std::optional<Screenshot> parse_screenshot(std::string_view text, std::string& error) {
  AtSplit s = split_at(text);
  if (s.head.empty()) {
    error = in_quotes(text) + " names no file";
    return std::nullopt;
  }
  Screenshot shot;
  shot.path = std::string(s.head);
  // Without a time `at` stays empty, which run() takes as a picture to write once the run is over.
  if (s.time) {
    auto at = parse_time(*s.time, "time", error);
    if (!at) return std::nullopt;
    shot.at = *at;
  }
  return shot;
}

std::optional<TrimmerTurn> parse_trimmer(std::string_view text, std::string& error) {
  AtSplit s = split_at(text);
  auto v = parse_number(s.head);
  // The missing value must be tested first, since the comparisons dereference it. Both ends, 0 and
  // 1, are accepted.
  if (!v || *v < 0.0 || *v > 1.0) {
    error = in_quotes(s.head) + " is not a trimmer position from 0 to 1";
    return std::nullopt;
  }
  TrimmerTurn t;
  t.fraction = *v;
  if (s.time) {
    auto at = parse_time(*s.time, "time", error);
    if (!at) return std::nullopt;
    t.at = *at;
  } else {
    t.from_start = true;
  }
  return t;
}

std::optional<ClockStart> parse_clock_start(std::string_view text, std::string& error) {
  // YYYY-MM-DDTHH:MM:SS, 19 characters; a space may stand for the T.
  auto bad = [&] {
    error = in_quotes(text) + " is not a date and time YYYY-MM-DDTHH:MM:SS (e.g. 2026-03-14T15:09:26)";
    return std::nullopt;
  };
  // The length is tested first, which keeps the fixed indexes that follow inside the text.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return bad();
  // The offsets follow the fixed layout: in '2026-03-14T15:09:26' the year starts at 0, the month
  // at 5, the day at 8, the hour at 11, the minute at 14 and the second at 17.
  auto year = fixed_digits(text, 0, 4), month = fixed_digits(text, 5, 2), day = fixed_digits(text, 8, 2),
       hour = fixed_digits(text, 11, 2), minute = fixed_digits(text, 14, 2), second = fixed_digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return bad();
  // The clock counts years 00..99 of this century.
  if (*year < 2000 || *year > 2099) {
    error = in_quotes(text) + ": the clock keeps years 2000 to 2099 only";
    return std::nullopt;
  }
  // The order matters: days_in_month is reached only once the month is known to be 1..12.
  // 2028-02-29 passes because 2028 is a leap year, while 2026-02-29 is refused. A second of 60 is
  // refused too.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    error = in_quotes(text) + " is not a valid date and time";
    return std::nullopt;
  }
  return ClockStart{*year, *month, *day, *hour, *minute, *second};
}

std::string fault_forms() {
  return "i2c-nack:ADDR[@TIME[+DUR]], i2c-hold@TIME[+DUR], i2c-arbitration@TIME, flash-id:HEX[@TIME], "
         "flash-busy[@TIME[+DUR]]";
}

// Finds the form by name, then lets its table row decide which parts may follow.
// 'i2c-nack:0x68@2s+500ms' gives the value 0x68, the start 2 s and the duration 500 ms. A new
// fault kind needs a row here and its text in fault_forms, which the messages quote.
std::optional<InjectedFault> parse_fault(std::string_view text, std::string& error) {
  struct Form {
    const char* name;
    FaultKind kind;
    bool argument;  // NAME:ARG
    bool time;      // @TIME allowed (required when there is no start-of-run meaning)
    bool time_required;
    bool duration;  // +DUR allowed
  };
  static constexpr Form kForms[] = {
      {"i2c-nack", FaultKind::I2cNack, true, true, false, true},
      {"i2c-hold", FaultKind::I2cHold, false, true, true, true},
      {"i2c-arbitration", FaultKind::I2cArbitration, false, true, true, false},
      {"flash-id", FaultKind::FlashId, true, true, false, false},
      {"flash-busy", FaultKind::FlashBusy, false, true, false, true},
  };
  const AtSplit s = split_at(text);
  const std::string_view head = s.head;
  const auto colon = head.find(':');
  // Without a colon this is the whole head, as substr stops at the end of the text.
  const std::string_view name = head.substr(0, colon);
  const Form* form = nullptr;
  for (const Form& f : kForms)
    if (name == f.name) form = &f;
  if (!form) {
    error = "unknown fault " + in_quotes(name) + " (faults: " + fault_forms() + ")";
    return std::nullopt;
  }
  InjectedFault fault;
  fault.kind = form->kind;
  // One comparison catches both mistakes: an argument that is missing, as in 'flash-id', and one
  // that is not wanted, as in 'i2c-hold:3@1s'.
  if (form->argument != (colon != std::string_view::npos)) {
    error = in_quotes(text) + (form->argument ? " needs an argument" : " takes no argument") + " (faults: " +
            fault_forms() + ")";
    return std::nullopt;
  }
  if (form->argument) {
    const std::string arg(head.substr(colon + 1));
    char* end = nullptr;
    const bool hex_only = form->kind == FaultKind::FlashId;
    errno = 0;
    // A flash id is read as hex with or without '0x'. An address uses base 0, so the prefix
    // decides: '0x68' and '104' are the same address, and a leading 0 means octal.
    const unsigned long v = arg.empty() ? 0 : std::strtoul(arg.c_str(), &end, hex_only ? 16 : 0);
    const unsigned long max = hex_only ? 0xFFFFFF : 0x7F;
    // `end` is still null for an empty argument, so that test must come first. Checking the first
    // character refuses the blank or sign that strtoul would skip or apply. An address such as
    // 'a5' without '0x' is refused because base 0 converts nothing and `end` stays on the 'a'.
    if (arg.empty() || *end || errno || v > max || !std::isxdigit(static_cast<unsigned char>(arg[0]))) {
      error = in_quotes(arg) + (hex_only ? " is not a JEDEC id of up to six hex digits (e.g. EF4013)"
                                        : " is not a 7-bit I2C address (e.g. 0x68)");
      return std::nullopt;
    }
    fault.value = static_cast<std::uint32_t>(v);
  }
  if (!s.time) {
    if (form->time_required) {
      error = in_quotes(text) + " needs a time (faults: " + fault_forms() + ")";
      return std::nullopt;
    }
    fault.from_start = true;
    return fault;
  }
  // Must come before parse_time_span, which accepts a '+' for any caller and would let the
  // duration through.
  if (!form->duration && s.time->find('+') != std::string_view::npos) {
    error = in_quotes(text) + " takes no duration (faults: " + fault_forms() + ")";
    return std::nullopt;
  }
  auto when = parse_time_span(*s.time, "duration", text, error);
  if (!when) return std::nullopt;
  fault.at = when->at;
  fault.duration = when->length;
  return fault;
}

ParseResult parse_command_line(int argc, char** argv) {
  ParseResult result;
  Options& o = result.options;

  CLI::App app{"Runs a firmware image on the virtual board: headless in virtual time with --for, otherwise "
               "interactively in the terminal, paced to real time."};
  app.footer(
      "Times are virtual, from power-on: 12s, 250ms, 1.5s, 2m.\n"
      "Keys for --press: " + input_key_list() + ".\n"
      "Interactive keys: arrows up/down/left/right, Enter OK, 1 2 3 k1 k2 k3, w or space the 'wakeup' button,\n"
      "i k j l tilt the board (y+, y-, x-, x+ by 0.25 g), 0 level, s screenshot, q or Ctrl-C quit.");

  std::string duration_text;
  // Repeatable options gather one text per use. Turning extra arguments off where they are
  // registered keeps each use to a single value; otherwise '--press ok@1s IMAGE' could take the
  // image name as a second press.
  std::vector<std::string> screenshot_texts, press_texts, tilt_texts, trimmer_texts, fault_texts;
  std::string rtc_text, flash_text, scenario_text, vcd_text, vcd_signals_text;

  app.add_option("IMAGE", o.image, "firmware image (ELF)")->required();
  app.add_option("--for", duration_text, "run headless for this much virtual time, then exit");
  app.add_flag("--stats", o.stats, "print run statistics as key: value lines at the end");
  app.add_flag("--no-fast-forward", o.no_fast_forward, "execute polling loops instead of skipping them");
  app.add_flag("--strict", o.strict, "end the run at the first hardware rule the firmware breaks (exit status 3)");
  app.add_option("--screenshot", screenshot_texts,
                 "FILE.png: the panel as a PNG at the end; FILE.png@TIME: at that time (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--scale", o.scale, "PNG pixels per panel pixel, 1..64 (default 4)");
  app.add_flag("--plain", o.plain, "PNG in black and white instead of the panel's colours");
  app.add_option("--press", press_texts,
                 "KEY@TIME: touch a key for 300 ms (wakeup: press for 1.1 s); KEY@TIME+HOLD: for HOLD (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--tilt", tilt_texts, "X,Y,Z in g from the start, or X,Y,Z@TIME (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--rtc", rtc_text, "the clock's time at power-on, YYYY-MM-DDTHH:MM:SS (default: local time now)");
  std::string csv_text, step_text, plot_text, battery_text;
  app.add_option("--current-csv", csv_text,
                 "FILE: the estimated supply current over virtual time, time_s,current_ua, a row per change");
  app.add_option("--current-step", step_text, "DURATION: --current-csv rows at this step, each the average over it");
  app.add_option("--current-plot", plot_text, "FILE.png: the supply current over the run as a picture");
  app.add_option("--battery", battery_text, "cr2032 (default) or a capacity in mAh: the cell --stats reckons on");
  app.add_option("--trimmer", trimmer_texts, "FRACTION (0..1) from the start, or FRACTION@TIME (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--flash", flash_text, "serial flash contents (a picture store image)");
  app.add_option("--scenario", scenario_text, "FILE.yaml: run its steps headless and check what they expect");
  app.add_option("--vcd", vcd_text, "FILE.vcd: a trace of the pins, buses and core over the whole run");
  app.add_option("--vcd-signals", vcd_signals_text,
                 "GLOB,GLOB,...: the signals of the traces (--vcd, scenario vcd steps), e.g. 'I2C_*,SSP1_*,P0_16*'");
  app.add_option("--fault", fault_texts, "a device fault: " + fault_forms() + " (repeatable)")
      ->allow_extra_args(false);
  std::string gdb_text;
  app.add_option("--gdb", gdb_text, "serve GDB's remote protocol on 127.0.0.1:PORT (0: any free port)");
  app.add_flag("--gdb-wait", o.gdb_wait, "with --gdb: hold the board at the reset vector until a debugger attaches");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CLI11 derives its help request from ParseError, so this handler has to stand before the
    // general one, or --help would end as a bad argument. exit() prints the help and returns the
    // status.
    result.exit_status = app.exit(e);
    return result;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "vboard: %s\nRun with --help for the options.\n", e.what());
    result.exit_status = 2;
    return result;
  }

  // Returns a copy of `result` whose options may be only partly filled, so the caller has to look
  // at exit_status before using them.
  auto fail = [&](const char* option, const std::string& message) {
    std::fprintf(stderr, "vboard: %s: %s\n", option, message.c_str());
    result.exit_status = 2;
    return result;
  };
  std::string error;

  // count() tells an option that was given from one left out, which the text alone cannot: an
  // empty value is an error, an absent option keeps its default.
  if (app.count("--for")) {
    o.duration = parse_time(duration_text, "duration", error);
    if (!o.duration) return fail("--for", error);
  }
  // Needs no count(), since the default of 4 passes.
  if (o.scale < 1 || o.scale > 64) return fail("--scale", std::to_string(o.scale) + " is not in 1..64");
  for (const std::string& t : screenshot_texts) {
    auto s = parse_screenshot(t, error);
    if (!s) return fail("--screenshot", error);
    o.screenshots.push_back(*s);
  }
  for (const std::string& t : press_texts) {
    auto p = parse_press(t, error);
    if (!p) return fail("--press", error);
    o.presses.push_back(*p);
  }
  for (const std::string& t : tilt_texts) {
    auto p = parse_tilt(t, error);
    if (!p) return fail("--tilt", error);
    o.tilts.push_back(*p);
  }
  for (const std::string& t : trimmer_texts) {
    auto p = parse_trimmer(t, error);
    if (!p) return fail("--trimmer", error);
    o.trimmer.push_back(*p);
  }
  if (app.count("--current-csv")) {
    if (csv_text.empty()) return fail("--current-csv", "names no file");
    o.current_csv = csv_text;
  }
  if (app.count("--current-step")) {
    auto step = parse_duration(step_text);
    if (!step || *step == 0) return fail("--current-step", in_quotes(step_text) + " is not a step (try 1ms, 100ms, 1s)");
    // Relies on the --current-csv block above having run; the order on the command line itself
    // does not matter.
    if (!o.current_csv) return fail("--current-step", "goes with --current-csv FILE");
    o.current_step = *step;
  }
  if (app.count("--current-plot")) {
    if (plot_text.empty()) return fail("--current-plot", "names no file");
    o.current_plot = plot_text;
  }
  // When the option is absent the left side stops the test, and the battery keeps its cr2032
  // default.
  if (app.count("--battery") && !parse_cell(battery_text, o.battery, error)) return fail("--battery", error);
  for (const std::string& t : fault_texts) {
    auto f = parse_fault(t, error);
    if (!f) return fail("--fault", error);
    o.faults.push_back(*f);
  }
  if (app.count("--rtc")) {
    o.rtc = parse_clock_start(rtc_text, error);
    if (!o.rtc) return fail("--rtc", error);
  }
  if (app.count("--flash")) {
    if (flash_text.empty()) return fail("--flash", "names no file");
    o.flash = flash_text;
  }
  if (app.count("--scenario")) {
    if (scenario_text.empty()) return fail("--scenario", "names no file");
    // Reads the duration set by the --for block, which therefore has to come earlier.
    if (o.duration)
      return fail("--scenario", "cannot be combined with --for: the scenario's steps decide how long the board runs");
    o.scenario = scenario_text;
  }

  if (app.count("--vcd")) {
    if (vcd_text.empty()) return fail("--vcd", "names no file");
    o.vcd = vcd_text;
  }
  if (app.count("--vcd-signals")) {
    // Comes after the blocks for --scenario and --vcd because it needs both results.
    if (!o.vcd && !o.scenario) return fail("--vcd-signals", "chooses the signals of a trace: give --vcd FILE or a --scenario with vcd steps");
    o.vcd_signals = vcd_signals_text;
  }

  if (app.count("--gdb")) {
    // Five digits at most keep the value to 99999, so stoul below can neither overflow nor meet a
    // non-digit. '70000' passes this test and is then refused by the comparison with 65535, so the
    // later cast loses nothing.
    const bool digits = !gdb_text.empty() && gdb_text.size() <= 5 &&
                        gdb_text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(gdb_text) > 65535)
      return fail("--gdb", in_quotes(gdb_text) + " is not a TCP port (0..65535; 0 takes any free one)");
    o.gdb_port = static_cast<std::uint16_t>(std::stoul(gdb_text));
  }
  // This asks whether a port was given, not whether it is non-zero: with '--gdb 0' the optional
  // holds 0 and still counts as set.
  if (o.gdb_wait && !o.gdb_port) return fail("--gdb-wait", "needs --gdb PORT");
  if (o.gdb_port && o.scenario)
    return fail("--gdb", "cannot be combined with --scenario: the scenario's steps run the board, not a debugger");
  if (o.gdb_port && o.strict)
    return fail("--gdb", "cannot be combined with --strict: a debugger, not the first broken rule, decides when the "
                         "run stops");

  // A headless run ends at --for: anything timed later would silently not happen.
  if (o.duration) {
    auto late = [&](Picos at) { return at > *o.duration; };
    const std::string end = " is after the end of the run (--for " + duration_text + ")";
    // A screenshot without a time belongs to the end of the run and cannot be late.
    for (const Screenshot& s : o.screenshots)
      if (s.at && late(*s.at)) return fail("--screenshot", in_quotes(s.path) + " at " + format_time(*s.at) + end);
    for (const Press& p : o.presses)
      if (late(p.at)) return fail("--press", std::string(input_key_name(p.key)) + " at " + format_time(p.at) + end);
    for (const Tilt& t : o.tilts)
      if (!t.from_start && late(t.at)) return fail("--tilt", "the tilt at " + format_time(t.at) + end);
    for (const TrimmerTurn& t : o.trimmer)
      if (!t.from_start && late(t.at)) return fail("--trimmer", "the turn at " + format_time(t.at) + end);
    for (const InjectedFault& f : o.faults)
      if (!f.from_start && late(f.at)) return fail("--fault", "the fault at " + format_time(f.at) + end);
  }
  return result;
}

}  // namespace vb::app
