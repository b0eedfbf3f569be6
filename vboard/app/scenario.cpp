// Reading a scenario file: YAML through yaml-cpp, every value checked with the
// command line's own parsers so that a step and its option agree on what they
// take, every file it reads opened before the board runs.
#include "scenario.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "tools/picture/picture_import.hpp"

namespace vb::app {

namespace {

namespace fs = std::filesystem;

// Text for error messages only. action() compares names on its own, so a new step has to be added
// in both places.
constexpr const char* kStepNames =
    "wait, press, tilt, trimmer, rtc, flash, expect-screen, wait-screen, expect-pin, expect-mode, "
    "expect-current, expect-no-violations, screenshot, vcd";

// The error_code overload makes a missing path answer false instead of throwing, so callers can go
// on to report the open error.
bool is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string in_quotes(std::string_view s) {
  std::string q(1, '\'');
  q.append(s).push_back('\'');
  return q;
}

// Parses one file from top to bottom. step_ and step_line_ hold the step being read, so any
// helper, however deep, can fail with the right line and step name without having them passed
// down.
class Reader {
 public:
  // base_ is built from path_, not from the moved-out parameter, so path_ has to stay declared
  // before base_.
  explicit Reader(std::string path) : path_(std::move(path)), base_(fs::path(path_).parent_path()) {}

  Scenario read() {
    try {
      return read_yaml();
    } catch (const YAML::Exception& e) {
      // Node access yaml-cpp refuses (the parse itself is caught below, with its position).
      throw ScenarioError(where(e.mark.is_null() ? step_line_ : e.mark.line + 1) + "not a scenario: " + e.msg);
    }
  }

 private:
  Scenario read_yaml() {
    std::ifstream in(path_, std::ios::binary);
    // Opening a directory as a stream can succeed on some platforms and fail only at the first
    // read, hence the separate test.
    if (!in || is_directory(path_))
      throw ScenarioError(path_ + ": cannot read the scenario: " +
                          (is_directory(path_) ? std::string("it is a directory") : std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();

    YAML::Node root;
    try {
      root = YAML::Load(text.str());
    } catch (const YAML::ParserException& e) {
      throw ScenarioError(where(e.mark.line + 1) + "not valid YAML: " + e.msg);
    }

    Scenario s;
    s.path = path_;
    // Empty means that no 'steps' key was seen. A key with nothing after it still binds a null
    // node and is refused further down as not being a list.
    std::optional<YAML::Node> steps;
    if (root.IsSequence()) {
      steps.emplace(root);
    } else if (root.IsMap()) {
      // Without this set a second 'steps' would silently replace the first, since emplace
      // overwrites what the optional holds.
      std::set<std::string> seen;
      for (const auto& kv : root) {
        const std::string key = key_of(kv.first);
        if (!seen.insert(key).second) fail(kv.first, in_quotes(key) + " is given twice");
        if (key == "name") s.name = scalar(kv.second, "name", "a text");
        else if (key == "steps") steps.emplace(kv.second);
        else fail(kv.first, "unknown top-level key " + in_quotes(key) + " (keys: name, steps)");
      }
      if (!steps) fail(root, "no 'steps:' list");
    } else if (root.IsNull()) {
      throw ScenarioError(where(1) + "the scenario is empty: it needs a list of steps");
    } else {
      throw ScenarioError(where(1) + "a scenario is a list of steps, or a map with 'steps:'");
    }
    if (!steps->IsSequence()) fail(*steps, "'steps:' is not a list");
    if (steps->size() == 0) fail(*steps, "the scenario has no steps");

    // Follows the vcd steps in file order, so start, stop, start is accepted, while start, start
    // and a lone stop are refused here. A trace left open by the last step is allowed; Runner::run
    // closes it.
    bool tracing = false;
    for (const YAML::Node& n : *steps) {
      ScenarioStep st = parse_step(n);
      if (std::holds_alternative<step::VcdStart>(st.action)) {
        if (tracing) fail_at(st.line, "vcd: a trace is already being written; stop it first (vcd: stop)");
        tracing = true;
      } else if (std::holds_alternative<step::VcdStop>(st.action)) {
        if (!tracing) fail_at(st.line, "vcd: stop with no trace started (vcd: {start: FILE})");
        tracing = false;
      }
      s.steps.push_back(std::move(st));
    }
    return s;
  }

  // ---- messages ------------------------------------------------------------
  std::string where(int line) const { return path_ + ":" + std::to_string(line) + ": "; }
  int line_of(const YAML::Node& n) const {
    int l = n.Mark().line;
    return l >= 0 ? l + 1 : step_line_;
  }
  // Gives the message without a step name, for texts that already contain one; fail() puts "press:
  // " or the like in front.
  [[noreturn]] void fail_at(int line, const std::string& message) const {
    throw ScenarioError(where(line) + message);
  }
  [[noreturn]] void fail(const YAML::Node& at, const std::string& message) const {
    fail_at(line_of(at), (step_.empty() ? "" : step_ + ": ") + message);
  }

  // ---- values --------------------------------------------------------------
  std::string key_of(const YAML::Node& key) const {
    if (!key.IsScalar()) fail(key, "a key here must be a plain name");
    return key.Scalar();
  }
  // Refuses maps, lists, nulls and empty text alike, so the parsers that call this always have at
  // least one character to work on.
  std::string scalar(const YAML::Node& n, std::string_view field, std::string_view what) const {
    if (!n.IsScalar() || n.Scalar().empty())
      fail(n, std::string(field) + " must be " + std::string(what));
    return n.Scalar();
  }
  // `nonzero` separates "wait: 0s", which is accepted and passes no time, from hold, timeout and
  // over, where zero is refused.
  Picos duration(const YAML::Node& n, std::string_view field, bool nonzero) const {
    std::string text = scalar(n, field, "a duration such as 2s or 150ms");
    auto d = parse_duration(text);
    if (!d) fail(n, in_quotes(text) + " is not a duration for " + std::string(field) + " (try 2s, 250ms, 1.5s)");
    if (nonzero && *d == 0) fail(n, std::string(field) + " must be longer than zero");
    return *d;
  }
  double number(const YAML::Node& n, std::string_view field) const {
    std::string text = scalar(n, field, "a number");
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use, so the end must be the end of the text:
    // "0.5g" is refused. The finite test refuses "nan", "inf" and values too large for a double,
    // such as 1e999.
    if (end != text.c_str() + text.size() || !std::isfinite(v))
      fail(n, in_quotes(text) + " is not a number for " + std::string(field));
    return v;
  }
  int integer(const YAML::Node& n, std::string_view field) const {
    std::string text = scalar(n, field, "a whole number");
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // The limit of one million either way makes the cast to int lossless on platforms with a
    // 32-bit int, and lets screen_region() add two of these values without overflow.
    if (end != text.c_str() + text.size() || errno == ERANGE || v < -1000000 || v > 1000000)
      fail(n, in_quotes(text) + " is not a whole number for " + std::string(field));
    return static_cast<int>(v);
  }

  // A file named in the scenario, relative to the scenario's directory.
  std::string resolve(const std::string& p) const {
    // For a scenario at tests/menu.yaml, "clock.png" becomes "tests/clock.png". base_ is empty
    // when the scenario was named without a directory, and the name is then used as written.
    fs::path f(p);
    if (f.is_absolute() || base_.empty()) return f.string();
    return (base_ / f).string();
  }
  // Opens the file only to learn that it can be read, then lets it close and returns the resolved
  // path. The message adds that path when it differs from what the user wrote, to show where the
  // search went.
  std::string input_file(const YAML::Node& n, std::string_view field) const {
    const std::string written = scalar(n, field, "a file name");
    const std::string path = resolve(written);
    std::ifstream in(path, std::ios::binary);
    if (!in || is_directory(path)) {
      std::string why = is_directory(path) ? "it is a directory" : std::strerror(errno);
      fail(n, "cannot read " + in_quotes(written) + (path == written ? "" : " (" + path + ")") + ": " + why);
    }
    return path;
  }
  // Only resolves the name. Nothing is created or tested at load time, so a path that can't be
  // written shows up when its step runs.
  std::string output_file(const YAML::Node& n, std::string_view field) const {
    return resolve(scalar(n, field, "a file name"));
  }

  // The fields of a step given as a map; unknown and repeated ones are refused.
  struct Fields {
    std::vector<std::pair<std::string, YAML::Node>> items;
    // An empty result means the field is absent; a field written without a value is found and
    // returns its null node.
    std::optional<YAML::Node> get(const std::string& k) const {
      for (const auto& [name, node] : items)
        if (name == k) return node;
      return std::nullopt;
    }
  };
  // `allowed` is both the filter and the text of the error, so the fields a message offers can't
  // drift from those accepted. Order in the file doesn't matter.
  Fields fields(const YAML::Node& map, std::initializer_list<const char*> allowed) const {
    std::string list;
    for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
    Fields f;
    for (const auto& kv : map) {
      const std::string key = key_of(kv.first);
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) fail(kv.first, "unknown field " + in_quotes(key) + " (fields: " + list + ")");
      if (f.get(key)) fail(kv.first, "field " + in_quotes(key) + " is given twice");
      f.items.emplace_back(key, kv.second);
    }
    return f;
  }
  // The error points at the enclosing map, as an absent field has no position of its own. A field
  // present but null gets through here and is refused by the value parser that follows.
  YAML::Node required(const Fields& f, const YAML::Node& map, const char* field) const {
    std::optional<YAML::Node> n = f.get(field);
    if (!n) fail(map, "needs the field " + in_quotes(field));
    return *n;
  }

  // ---- steps ---------------------------------------------------------------
  ScenarioStep parse_step(const YAML::Node& n) {
    // The old name goes first, so that an error raised before this step's name is known isn't
    // blamed on the previous step. step_line_ is set next because later nodes without a position
    // fall back on it.
    step_.clear();
    step_line_ = line_of(n);
    ScenarioStep st;
    st.line = step_line_;
    std::optional<YAML::Node> value;
    if (n.IsScalar()) {
      st.name = n.Scalar();
    } else if (n.IsMap()) {
      // Two entries usually mean a missing dash: "- press: ok" followed by an indented "wait: 1s"
      // is one map of size 2 to YAML.
      if (n.size() != 1) {
        std::string names;
        for (const auto& kv : n) names += (names.empty() ? "" : ", ") + key_of(kv.first);
        fail(n, "a step has one name, this one has " + std::to_string(n.size()) + " (" + names +
                    "): start each step with '- '");
      }
      st.name = key_of(n.begin()->first);
      value.emplace(n.begin()->second);
    } else {
      fail(n, "a step is 'name: value' (steps: " + std::string(kStepNames) + ")");
    }
    // Set before action() runs, since every fail() below it takes its prefix from here.
    step_ = st.name;
    // A step written as a bare word has no value, so a null node stands in. That suits "-
    // expect-no-violations", while "- press" is refused with "needs a value".
    st.action = action(st.name, n, value ? *value : YAML::Node(YAML::NodeType::Null));
    return st;
  }

  bool has_value(const YAML::Node& v) const { return v && !v.IsNull(); }

  // Checks for a value before choosing the step, so the parsers below never receive a null. Each
  // branch returns the filled-in action, and Runner later picks its act() by that type.
  StepAction action(const std::string& name, const YAML::Node& step, const YAML::Node& v) {
    if (name != "expect-no-violations" && !has_value(v)) fail(step, "needs a value");
    if (name == "wait") return step::Wait{duration(v, "wait", false)};
    if (name == "press") return press(v);
    if (name == "tilt") return tilt(v);
    if (name == "trimmer") {
      std::string error;
      auto t = parse_trimmer(scalar(v, "trimmer", "a position from 0 to 1"), error);
      // A position that parses but isn't from_start carries a time, which a step can't honour
      // because it takes no virtual time. The two failures share one test and differ in the
      // message: the parser's own if nothing was parsed, the hint otherwise.
      if (!t || !t->from_start) fail(v, t ? "the position takes no time: follow it with a wait" : error);
      return step::Trimmer{t->fraction};
    }
    if (name == "rtc") {
      std::string error;
      auto t = parse_clock_start(scalar(v, "rtc", "a date and time YYYY-MM-DDTHH:MM:SS"), error);
      if (!t) fail(v, error);
      return step::Rtc{*t};
    }
    // Only readability is checked here; the contents are loaded when the step runs.
    if (name == "flash") return step::Flash{input_file(v, "flash")};
    if (name == "expect-screen" || name == "wait-screen") return screen(v, name == "wait-screen");
    if (name == "expect-pin") return pin(v);
    if (name == "expect-mode") return mode(v);
    if (name == "expect-current") return current(v);
    if (name == "expect-no-violations") {
      if (has_value(v)) fail(v, "takes no value");
      return step::NoViolations{};
    }
    if (name == "screenshot") return step::Screenshot{output_file(v, "screenshot")};
    if (name == "vcd") return vcd(v);
    // Uses fail_at() because the name is already in the text, and fail() would print it a second
    // time in front.
    fail_at(line_of(step), "unknown step " + in_quotes(name) + " (steps: " + kStepNames + ")");
  }

  // The short form "press: ok" goes on with an empty field set, so `hold` is absent and the key's
  // default applies. Both forms then share the rest of the code.
  step::Press press(const YAML::Node& v) {
    if (!v.IsMap() && !v.IsScalar()) fail(v, "expected a key name or {key: KEY, hold: DURATION}");
    // (Nodes are bound once: assigning one yaml-cpp node to another rewrites the document.)
    const Fields f = v.IsMap() ? fields(v, {"key", "hold"}) : Fields{};
    const YAML::Node key = v.IsMap() ? required(f, v, "key") : v;
    const std::optional<YAML::Node> hold = f.get("hold");
    std::string text = scalar(key, "key", "a key name");
    auto k = parse_input_key(text);
    if (!k) fail(key, "unknown key " + in_quotes(text) + " (keys: " + input_key_list() + ")");
    step::Press p{*k, default_hold(*k)};
    // Replaces the default only when given; a hold of zero is refused.
    if (hold) p.hold = duration(*hold, "hold", true);
    return p;
  }

  step::Tilt tilt(const YAML::Node& v) {
    if (!v.IsSequence() || v.size() != 3) fail(v, "expected three accelerations [x, y, z] in g, e.g. [0, 0.5, 0.87]");
    // Through the --tilt parser, for the same limits and messages.
    std::string text;
    constexpr const char* kAxes[3] = {"x", "y", "z"};
    for (std::size_t i = 0; i < 3; ++i) {
      // The result is dropped: the call is there to name the axis that isn't a number. The
      // original spelling is then joined, so [0, 0.5, 0.87] reaches parse_tilt as "0,0.5,0.87".
      number(v[i], kAxes[i]);
      text += (i ? "," : "") + v[i].Scalar();
    }
    std::string error;
    auto t = parse_tilt(text, error);
    if (!t) fail(v, error);
    return step::Tilt{t->x, t->y, t->z};
  }

  step::Screen screen(const YAML::Node& v, bool wait) {
    if (!v.IsMap() && !v.IsScalar())
      fail(v, std::string("expected a golden PNG or {png: FILE, region: [x, y, w, h]") +
                  (wait ? ", timeout: DURATION}" : "}"));
    // `timeout` is a known field only for wait-screen; under expect-screen it is refused as
    // unknown instead of being ignored.
    const Fields f = !v.IsMap() ? Fields{} : wait ? fields(v, {"png", "region", "timeout"}) : fields(v, {"png", "region"});
    const YAML::Node png = v.IsMap() ? required(f, v, "png") : v;
    const std::optional<YAML::Node> region = f.get("region"), timeout = f.get("timeout");
    step::Screen s;
    s.wait = wait;
    s.png = input_file(png, "png");
    // Comes after input_file(), so a missing file gets the plain "cannot read" message and not one
    // from the picture decoder. The decoded image is kept in the step, and the comparisons during
    // the run use it without reading the file again.
    s.golden = golden(png, s.png);
    if (region) s.region = screen_region(*region);
    if (timeout) s.timeout = duration(*timeout, "timeout", true);
    return s;
  }

  // A golden is the panel as `--screenshot FILE --plain --scale 1` writes it:
  // 96x96, black and white only.
  ui::MonoImage golden(const YAML::Node& at, const std::string& path) const {
    picture::GreyImage grey;
    try {
      grey = picture::read_picture(path);
    } catch (const Error& e) {
      // Decoder errors are rethrown with the scenario's file and line, so the user sees which step
      // named the picture.
      fail(at, e.what());
    }
    const std::string how = "; write goldens with --screenshot FILE --plain --scale 1";
    if (grey.width != kScreenSide || grey.height != kScreenSide)
      fail(at, path + " is " + std::to_string(grey.width) + "x" + std::to_string(grey.height) + ", not 96x96" + how);
    ui::MonoImage m(kScreenSide, kScreenSide);
    for (int y = 0; y < kScreenSide; ++y)
      for (int x = 0; x < kScreenSide; ++x) {
        // The margins absorb rounding in the grey value: 0.001 counts as black and 0.999 as white,
        // while 0.01 is refused. A picture with smoothed edges or a changed scale is caught this
        // way.
        float l = grey.at(x, y);
        if (l > 0.002f && l < 0.998f)
          fail(at, path + " has a pixel at (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") that is neither black nor white" + how);
        // In a MonoImage true means dark, so low light sets the pixel.
        m.set(x, y, l < 0.5f);
      }
    return m;
  }

  // The region must lie wholly on the panel, which lets compare_screens() index pixels without
  // bounds checks. [0, 72, 96, 24] just fits, as 72 + 24 = 96; [0, 73, 96, 24] reaches 97 and is
  // refused. Width and height start at 1, because an empty region would match any picture.
  ScreenRegion screen_region(const YAML::Node& v) const {
    if (!v.IsSequence() || v.size() != 4) fail(v, "region is [x, y, w, h] in panel pixels");
    int x = integer(v[0], "region x"), y = integer(v[1], "region y");
    int w = integer(v[2], "region width"), h = integer(v[3], "region height");
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > kScreenSide || y + h > kScreenSide)
      fail(v, "region [" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
                  std::to_string(h) + "] is not inside the 96x96 panel");
    return ScreenRegion{x, y, w, h};
  }

  step::Pin pin(const YAML::Node& v) {
    if (!v.IsMap()) fail(v, "expected {pin: NAME, level: 0 or 1}");
    Fields f = fields(v, {"pin", "level"});
    step::Pin p;
    // Any non-empty text passes here; whether the board has such a pin is settled by Runner::run
    // before its first step.
    p.pin = scalar(required(f, v, "pin"), "pin", "a pin such as P0.21 or a board signal such as led");
    YAML::Node level = required(f, v, "level");
    std::string l = scalar(level, "level", "0 or 1");
    // Compares the text itself, so "true" or "01" is refused.
    if (l != "0" && l != "1") fail(level, "level " + in_quotes(l) + " is not 0 or 1");
    p.level = l == "1";
    return p;
  }

  // Tries each mode's name as it stands and with '_' turned into '-', so both spellings work. The
  // names gathered on the way serve the error message and are complete by the time the loop ends
  // without a match.
  step::Mode mode(const YAML::Node& v) {
    std::string text = scalar(v, "expect-mode", "a power mode");
    std::string names;
    for (int m = 0; m < kPowerModes; ++m) {
      const char* name = power_mode_name(static_cast<PowerMode>(m));
      std::string dashed = name;
      for (char& c : dashed)
        if (c == '_') c = '-';
      if (text == name || text == dashed) return step::Mode{static_cast<PowerMode>(m)};
      names += std::string(names.empty() ? "" : ", ") + name;
    }
    fail(v, "unknown power mode " + in_quotes(text) + " (modes: " + names + ")");
  }

  step::Current current(const YAML::Node& v) {
    if (!v.IsMap()) fail(v, "expected {below-ua: N, over: DURATION} (or above-ua)");
    Fields f = fields(v, {"below-ua", "above-ua", "over"});
    step::Current c;
    if (auto n = f.get("below-ua")) c.below_ua = number(*n, "below-ua");
    if (auto n = f.get("above-ua")) c.above_ua = number(*n, "above-ua");
    if (!c.below_ua && !c.above_ua) fail(v, "needs below-ua or above-ua (microamperes)");
    for (const auto& b : {c.below_ua, c.above_ua})
      if (b && *b < 0) fail(v, "a current bound cannot be negative");
    // The run compares with strict < and >, so equal bounds such as above 50 and below 50 could
    // never be met. Together the two fields give an open range.
    if (c.below_ua && c.above_ua && *c.above_ua >= *c.below_ua)
      fail(v, "above-ua must be smaller than below-ua");
    // Must be longer than zero, as the run divides the charge by the time that passed.
    c.over = duration(required(f, v, "over"), "over", true);
    return c;
  }

  // A stop is the bare word and a start is a map, so a file that is itself called "stop" can still
  // be traced to with {start: stop}.
  StepAction vcd(const YAML::Node& v) {
    if (v.IsScalar() && v.Scalar() == "stop") return step::VcdStop{};
    if (!v.IsMap()) fail(v, "expected {start: FILE.vcd} or stop");
    Fields f = fields(v, {"start"});
    return step::VcdStart{output_file(required(f, v, "start"), "start")};
  }

  std::string path_;
  fs::path base_;
  std::string step_;   // the step being read, for messages
  int step_line_ = 1;  // its line, for nodes without a position
};

}  // namespace

// A fresh Reader for each call, so no step name or line carries over from another file.
Scenario load_scenario(const std::string& path) { return Reader(path).read(); }

}  // namespace vb::app
