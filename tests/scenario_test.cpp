// Scenario files: what a bad file is told (file, line, what is wrong) before the
// board runs, and what each step does on the real image: inputs reaching the
// devices, screen checks naming the pixels that differ with a diff picture beside
// the golden, the wait-screen time-out, pins, modes, current, rule violations and
// the trace hooks. Goldens are made here from the same image at the same moment.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vboard/app/inputs.hpp"
#include "vboard/app/scenario.hpp"
#include "vboard/app/vcd_control.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/pcf8885.hpp"
#include "vboard/board/s25fl004.hpp"
#include "vboard/board/trimmer.hpp"
#include "tools/picture/picture_import.hpp"
#include "vboard/ui/png_export.hpp"

namespace {

namespace fs = std::filesystem;
using vb::app::Scenario;
using vb::app::ScenarioError;
using vb::ms;
using vb::sec;

// Virtual time in seconds. A wait ends at the first instruction boundary at or
// after its end, a fraction of a microsecond late.
double seconds(vb::Picos t) { return static_cast<double>(t) / static_cast<double>(vb::kPicosPerSec); }

// The panel at `at` of virtual time from power-on.
vb::ui::MonoImage panel_at(vb::Picos at) {
  vb::Board b{DEMO_ELF};
  b.run_for(at);
  return vb::ui::MonoImage::from_rows(b.lcd().image());
}

void write_golden(const fs::path& path, const vb::ui::MonoImage& image) {
  fs::create_directories(path.parent_path());
  std::string error;
  ASSERT_TRUE(vb::ui::write_png(path.string(), image, vb::ui::PngOptions{1, vb::ui::PngStyle::Plain}, error))
      << error;
}

// One pixel of an RGB or grey PNG, as RGB.
std::array<int, 3> rgb_at(const fs::path& path, int x, int y) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.string().c_str())) return {-1, -1, -1};
  img.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
  std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 3;
  png_image_free(&img);
  return {px[i], px[i + 1], px[i + 2]};
}

// A trace writer that only records what it was asked.
struct FakeTrace : vb::app::TraceControl {
  struct Call {
    std::string what, path;
    vb::Picos at;
  };
  std::vector<Call> calls;
  bool refuse_start = false;
  bool start(vb::Board& b, const std::string& path, std::string& error) override {
    if (refuse_start) {
      error = "cannot open " + path;
      return false;
    }
    calls.push_back({"start", path, b.now()});
    return true;
  }
  bool stop(vb::Board& b, std::string&) override {
    calls.push_back({"stop", "", b.now()});
    return true;
  }
};

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "scenario_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path write(const std::string& name, const std::string& text) const {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
  }

  // Loads `text` as a scenario; the message of the ScenarioError, or "" if it loaded.
  std::string load_error(const std::string& text) const {
    try {
      vb::app::load_scenario(write("s.yaml", text).string());
    } catch (const ScenarioError& e) {
      return e.what();
    }
    return "";
  }

  struct Run {
    int status;
    std::string out, err;
  };
  // A board with hands on it; the inputs must outlive the presses they schedule.
  struct Rig {
    vb::Board board{DEMO_ELF};
    vb::app::BoardInputs inputs{board};
  };
  // Loads and runs `text` on the rig's board from where it stands.
  Run run(Rig& rig, const std::string& text, vb::app::TraceControl* trace = nullptr) {
    Scenario s = vb::app::load_scenario(write("s.yaml", text).string());
    vb::app::Options options;
    options.plain = true;
    options.scale = 1;
    char *out = nullptr, *err = nullptr;
    std::size_t out_n = 0, err_n = 0;
    std::FILE* o = open_memstream(&out, &out_n);
    std::FILE* e = open_memstream(&err, &err_n);
    int status = vb::app::run_scenario(rig.board, rig.inputs, s, options, trace, o, e);
    std::fclose(o);
    std::fclose(e);
    Run r{status, out, err};
    std::free(out);
    std::free(err);
    return r;
  }
  Run run(const std::string& text, vb::app::TraceControl* trace = nullptr) {
    Rig rig;
    return run(rig, text, trace);
  }

  std::string s_yaml() const { return (dir_ / "s.yaml").string(); }

  fs::path dir_;
};

// ---- reading the file ----------------------------------------------------------

// Each bad file names its file and the line of the bad step, and says what is
// wrong, before anything runs.
TEST_F(ScenarioTest, BadFilesNameTheLineAndTheFault) {
  write("tiny.png", "");
  {
    std::string error;
    ASSERT_TRUE(vb::ui::write_png((dir_ / "small.png").string(), vb::ui::MonoImage(10, 10), {}, error)) << error;
    vb::ui::MonoImage grey_source(96, 96);
    ASSERT_TRUE(vb::ui::write_png((dir_ / "panel.png").string(), grey_source,
                                  vb::ui::PngOptions{1, vb::ui::PngStyle::Panel}, error))
        << error;
    ASSERT_TRUE(vb::ui::write_png((dir_ / "white.png").string(), grey_source, {}, error)) << error;
  }
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"steps:\n  - wait: 1s\n  - prss: ok\n", 3, "unknown step 'prss' (steps: wait, press,"},
      {"- wait: soon\n", 1, "wait: 'soon' is not a duration"},
      {"- wait: -1s\n", 1, "is not a duration"},
      {"- wait\n", 1, "wait: needs a value"},
      {"- press: foo\n", 1, "press: unknown key 'foo' (keys: up, down"},
      {"- press: {key: ok, hodl: 1s}\n", 1, "unknown field 'hodl' (fields: key, hold)"},
      {"- press: {hold: 1s}\n", 1, "needs the field 'key'"},
      {"- press: {key: ok, hold: 0s}\n", 1, "hold must be longer than zero"},
      {"- press: [ok]\n", 1, "expected a key name or {key: KEY, hold: DURATION}"},
      {"- tilt: [0, 1]\n", 1, "three accelerations"},
      {"- tilt: [0, 0, 17]\n", 1, "16 g"},
      {"- tilt: [0, x, 1]\n", 1, "'x' is not a number for y"},
      {"- trimmer: 1.5\n", 1, "not a trimmer position from 0 to 1"},
      {"- trimmer: 0.5@1s\n", 1, "the position takes no time"},
      {"- rtc: 2026-02-29T10:00:00\n", 1, "not a valid date"},
      {"- rtc: 1999-12-31T23:59:59\n", 1, "2000 to 2099"},
      {"- wait: 1s\n- flash: none.img\n", 2, "flash: cannot read 'none.img'"},
      {"- flash: sub\n", 1, "it is a directory"},
      {"- expect-screen: none.png\n", 1, "expect-screen: cannot read 'none.png'"},
      {"- expect-screen: tiny.png\n", 1, "tiny.png"},
      {"- expect-screen: small.png\n", 1, "is 10x10, not 96x96; write goldens with --screenshot FILE --plain --scale 1"},
      {"- expect-screen: panel.png\n", 1, "neither black nor white"},
      {"- expect-screen: {png: white.png, region: [90, 0, 10, 10]}\n", 1, "is not inside the 96x96 panel"},
      {"- expect-screen: {png: white.png, region: [0, 0, 0, 10]}\n", 1, "is not inside"},
      {"- expect-screen: {png: white.png, region: [0, 0, 10]}\n", 1, "region is [x, y, w, h]"},
      {"- expect-screen: {png: white.png, timeout: 1s}\n", 1, "unknown field 'timeout' (fields: png, region)"},
      {"- wait-screen: {png: white.png, timeout: 0s}\n", 1, "timeout must be longer than zero"},
      {"- expect-pin: {pin: led, level: 2}\n", 1, "level '2' is not 0 or 1"},
      {"- expect-pin: P0.7\n", 1, "expected {pin: NAME, level: 0 or 1}"},
      {"- expect-mode: nap\n", 1, "unknown power mode 'nap' (modes: active, sleep, deep_sleep, power_down)"},
      {"- expect-current: {over: 1s}\n", 1, "needs below-ua or above-ua"},
      {"- expect-current: {below-ua: 10}\n", 1, "needs the field 'over'"},
      {"- expect-current: {below-ua: 10, above-ua: 20, over: 1s}\n", 1, "above-ua must be smaller"},
      {"- expect-current: {below-ua: lots, over: 1s}\n", 1, "'lots' is not a number for below-ua"},
      {"- expect-no-violations: 3\n", 1, "takes no value"},
      {"- vcd: stop\n", 1, "stop with no trace started"},
      {"- vcd: {start: a.vcd}\n- vcd: {start: b.vcd}\n", 2, "a trace is already being written"},
      {"- vcd: pause\n", 1, "expected {start: FILE.vcd} or stop"},
      {"- wait: 1s\n  press: ok\n", 1, "a step has one name, this one has 2 (wait, press)"},
      {"- press: {key: ok, key: up}\n", 1, "field 'key' is given twice"},
      {"- wait: 1s\n- press: ok: up\n", 2, "not valid YAML"},
      {"", 1, "the scenario is empty"},
      {"steps: []\n", 1, "the scenario has no steps"},
      {"name: x\n", 1, "no 'steps:' list"},
      {"steps: 3\n", 1, "'steps:' is not a list"},
      {"name: x\nstep:\n  - wait: 1s\n", 2, "unknown top-level key 'step' (keys: name, steps)"},
      {"just words\n", 1, "a scenario is a list of steps"},
  };
  fs::create_directories(dir_ / "sub");
  for (const Case& c : cases) {
    std::string e = load_error(c.text);
    const std::string where = s_yaml() + ":" + std::to_string(c.line) + ": ";
    EXPECT_EQ(e.rfind(where, 0), 0u) << c.text << "\ngot: " << e;
    EXPECT_NE(e.find(c.message), std::string::npos) << c.text << "\ngot: " << e;
  }
  try {
    vb::app::load_scenario((dir_ / "missing.yaml").string());
    ADD_FAILURE() << "a missing scenario loaded";
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.yaml: cannot read the scenario"), std::string::npos) << e.what();
  }
}

// Damaged files: a good scenario with bytes replaced, inserted and cut, over and
// over. Each one loads or is refused with a ScenarioError naming the file and a
// line; nothing else escapes and nothing crashes.
TEST_F(ScenarioTest, DamagedFilesLoadOrAreRefused) {
  constexpr unsigned kSeed = 20261224;
  std::mt19937 rng(kSeed);
  write_golden(dir_ / "g.png", vb::ui::MonoImage(96, 96));
  const std::string good =
      "name: n\nsteps:\n  - wait: 1s\n  - press: {key: ok, hold: 150ms}\n  - tilt: [0, 0.5, 0.87]\n"
      "  - expect-screen: {png: g.png, region: [0, 0, 96, 24]}\n  - expect-current: {below-ua: 200, over: 10s}\n"
      "  - expect-pin: {pin: led, level: 1}\n  - vcd: {start: t.vcd}\n  - vcd: stop\n  - expect-no-violations\n";
  const std::string alphabet = "-:{}[],#&*!|>?'\"%@` \n\t019.abcdeklmnopstuwxyz\\\x01\xff";
  int loaded = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string t = good;
    for (unsigned edits = 1 + rng() % 4; edits > 0; --edits) {
      std::size_t pos = rng() % (t.size() + 1);
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: if (pos < t.size()) t[pos] = c; break;
        case 1: t.insert(pos, 1, c); break;
        default: t.erase(pos, 1 + rng() % 8); break;
      }
    }
    try {
      vb::app::load_scenario(write("s.yaml", t).string());
      ++loaded;
    } catch (const ScenarioError& e) {
      const std::string m = e.what();
      if (m.rfind(s_yaml() + ":", 0) != 0 || m.find(": ", s_yaml().size()) == std::string::npos)
        ADD_FAILURE() << "seed " << kSeed << ", case " << i << ": message without file and line: " << m;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seed " << kSeed << ", case " << i << ": " << e.what() << "\n" << t;
    }
  }
  EXPECT_GT(loaded, 0) << "some damage leaves a valid scenario";
}

// Defaults and paths: the default holds, the default time-out, the whole panel
// as the region, and every file relative to the scenario's own directory
// whatever the working directory is.
TEST_F(ScenarioTest, DefaultsAndPathsRelativeToTheScenario) {
  write("sub/store.img", "x");
  write_golden(dir_ / "sub/screens/g.png", vb::ui::MonoImage(96, 96));
  fs::path p = write("sub/s.yaml",
                     "name: paths\n"
                     "steps:\n"
                     "  - press: ok\n"
                     "  - press: wakeup\n"
                     "  - flash: store.img\n"
                     "  - wait-screen: screens/g.png\n"
                     "  - expect-screen: {png: screens/g.png, region: [1, 2, 3, 4]}\n"
                     "  - expect-mode: power-down\n"
                     "  - screenshot: out/shot.png\n"
                     "  - vcd: {start: /abs/t.vcd}\n"
                     "  - vcd: stop\n"
                     "  - expect-no-violations\n");
  Scenario s = vb::app::load_scenario(p.string());
  ASSERT_EQ(s.steps.size(), 10u);
  EXPECT_EQ(s.name, "paths");
  using namespace vb::app::step;
  EXPECT_EQ(std::get<Press>(s.steps[0].action).hold, vb::app::kTouchHold);
  EXPECT_EQ(std::get<Press>(s.steps[1].action).hold, vb::app::kWakeupHold);
  EXPECT_EQ(fs::path(std::get<Flash>(s.steps[2].action).path), dir_ / "sub/store.img");
  const Screen& w = std::get<Screen>(s.steps[3].action);
  EXPECT_TRUE(w.wait);
  EXPECT_EQ(w.timeout, vb::app::kDefaultScreenTimeout);
  EXPECT_EQ(w.region.w * w.region.h, 96 * 96);
  const Screen& e = std::get<Screen>(s.steps[4].action);
  EXPECT_EQ(fs::path(e.png), dir_ / "sub/screens/g.png");
  EXPECT_EQ(e.region.x + e.region.y + e.region.w + e.region.h, 1 + 2 + 3 + 4);
  EXPECT_EQ(std::get<Mode>(s.steps[5].action).mode, vb::PowerMode::PowerDown);
  EXPECT_EQ(fs::path(std::get<Screenshot>(s.steps[6].action).path), dir_ / "sub/out/shot.png");
  EXPECT_EQ(std::get<VcdStart>(s.steps[7].action).path, "/abs/t.vcd");
  EXPECT_EQ(s.steps[9].line, 12);
}

// ---- screens -------------------------------------------------------------------

// A golden one pixel off fails, naming that pixel; the diff marks it and the panel
// as found is written beside the golden. The true golden passes, and so does the
// wrong one with the pixel outside the region looked at.
TEST_F(ScenarioTest, OnePixelOffIsNamedAndMarked) {
  const vb::ui::MonoImage splash = panel_at(sec(1));
  vb::ui::MonoImage off = splash;
  off.set(37, 52, !splash.at(37, 52));
  write_golden(dir_ / "splash.png", splash);
  write_golden(dir_ / "off.png", off);

  Run good = run("- wait: 1s\n- expect-screen: splash.png\n");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("passed, 2 steps"), std::string::npos) << good.out;

  Run bad = run("- wait: 1s\n- expect-screen: off.png\n");
  EXPECT_EQ(bad.status, vb::app::kScenarioCheckFailed);
  const std::string where = s_yaml() + ":2: expect-screen: ";
  EXPECT_EQ(bad.err.rfind(where, 0), 0u) << bad.err;
  const std::string pixel = std::string("1 pixel differs: (37, 52) ") +
                            (splash.at(37, 52) ? "dark, golden light" : "light, golden dark");
  EXPECT_NE(bad.err.find(pixel), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("off.diff.png"), std::string::npos) << bad.err;

  // Four PNG pixels per panel pixel: the differing one in colour, its
  // neighbours in grey.
  const fs::path diff = dir_ / "off.diff.png";
  auto marked = rgb_at(diff, 37 * 4 + 1, 52 * 4 + 2);
  EXPECT_NE(marked[0], marked[2]) << "the differing pixel is red or blue";
  auto beside = rgb_at(diff, 38 * 4 + 1, 52 * 4 + 2);
  EXPECT_EQ(beside[0], beside[2]) << "an equal pixel is grey";
  vb::ui::MonoImage found = vb::picture::dither(vb::picture::read_picture((dir_ / "off.found.png").string()),
                                           vb::picture::Dither::Threshold);
  EXPECT_EQ(found.dark, splash.dark) << "the panel as found";

  Run outside = run("- wait: 1s\n- expect-screen: {png: off.png, region: [38, 0, 58, 96]}\n");
  EXPECT_EQ(outside.status, 0) << outside.err;
  Run inside = run("- wait: 1s\n- expect-screen: {png: off.png, region: [37, 52, 1, 1]}\n");
  EXPECT_EQ(inside.status, vb::app::kScenarioCheckFailed) << inside.err;
}

// wait-screen returns at the first moment the panel matches; one that never
// matches runs its whole time-out and exits with its own status.
TEST_F(ScenarioTest, WaitScreenStopsAtTheMatchOrTimesOut) {
  const vb::ui::MonoImage splash = panel_at(sec(1));
  vb::ui::MonoImage never = splash;
  never.set(0, 0, !splash.at(0, 0));
  write_golden(dir_ / "splash.png", splash);
  write_golden(dir_ / "never.png", never);

  Rig rig;
  vb::Board& b = rig.board;
  Run seen = run(rig, "- wait-screen: {png: splash.png, timeout: 3s}\n");
  EXPECT_EQ(seen.status, 0) << seen.err;
  const vb::Picos shown = b.now();
  EXPECT_LE(shown, sec(1));
  // The picture was not there a moment earlier.
  vb::Board earlier{DEMO_ELF};
  earlier.run_for(shown - ms(1));
  EXPECT_NE(vb::ui::MonoImage::from_rows(earlier.lcd().image()).dark, splash.dark);

  Rig late;
  vb::Board& t = late.board;
  Run timeout = run(late, "- wait: 1s\n- wait-screen: {png: never.png, timeout: 500ms}\n- wait: 1s\n");
  EXPECT_EQ(timeout.status, vb::app::kScenarioScreenTimeout);
  EXPECT_NEAR(seconds(t.now()), 1.5, 1e-5) << "the steps after it do not run";
  EXPECT_NE(timeout.err.find(":2: wait-screen: the panel did not match"), std::string::npos) << timeout.err;
  EXPECT_NE(timeout.err.find("within 0.500000000s"), std::string::npos) << timeout.err;
  EXPECT_NE(timeout.err.find("1 pixel differs: (0, 0)"), std::string::npos) << timeout.err;
}

// ---- the other checks ----------------------------------------------------------

TEST_F(ScenarioTest, PinModeCurrentAndViolationChecks) {
  struct Case {
    std::string steps;
    int status;
    std::string message;  // in stderr, "" for a pass
  };
  // At 1 s the splash is up: the display on (P0.8 high), the core awake, the
  // 'wakeup' button not pressed.
  const std::vector<Case> cases = {
      {"- expect-pin: {pin: lcd_disp, level: 1}\n- expect-pin: {pin: P0.8, level: 1}\n", 0, ""},
      {"- expect-pin: {pin: P0.8, level: 0}\n", 1, ":2: expect-pin: expected P0.8 at 0, found 1 at 1.0"},
      {"- expect-pin: {pin: wakeup, level: 0}\n", 1, "expected wakeup (P0.16) at 0, found 1"},
      {"- press: wakeup\n- expect-pin: {pin: wakeup, level: 0}\n", 0, ""},
      {"- expect-mode: active\n", 0, ""},
      {"- expect-mode: power_down\n", 1, "expect-mode: expected power_down, found active at 1.0"},
      {"- expect-current: {above-ua: 100, over: 500ms}\n", 0, ""},
      {"- expect-current: {below-ua: 1, over: 500ms}\n", 1,
       "expect-current: expected the average current from 1.0"},
      {"- expect-current: {above-ua: 1000000, below-ua: 2000000, over: 500ms}\n", 1,
       "above 1000000.0 uA and below 2000000.0 uA"},
      {"- expect-no-violations\n", 0, ""},
  };
  for (const Case& c : cases) {
    Run r = run("- wait: 1s\n" + c.steps);
    EXPECT_EQ(r.status, c.status) << c.steps << r.err;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.steps << "\ngot: " << r.err;
    }
  }

  // A violation any model reported is listed with its time, device, kind and text.
  Rig rig;
  rig.board.rules().report(ms(3), "spi-mode", "flash", "mode 3 where the part takes 0");
  Run v = run(rig, "- wait: 10ms\n- expect-no-violations\n");
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.err.find(":2: expect-no-violations: expected no hardware rule violations, found 1:"),
            std::string::npos)
      << v.err;
  EXPECT_NE(v.err.find("0.003000000s flash spi-mode"), std::string::npos) << v.err;
  EXPECT_NE(v.err.find("mode 3 where the part takes 0"), std::string::npos) << v.err;
}

// A pin the board does not have is refused before the board runs.
TEST_F(ScenarioTest, UnknownPinIsRefusedBeforeTheRun) {
  Rig rig;
  vb::Board& b = rig.board;
  Run r = run(rig, "- wait: 1s\n- expect-pin: {pin: P3.1, level: 1}\n");
  EXPECT_EQ(r.status, vb::app::kScenarioInvalid);
  EXPECT_EQ(b.now(), 0u);
  EXPECT_NE(r.err.find(":2: expect-pin: the board has no pin 'P3.1'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("board signals: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pwr_busy"), std::string::npos) << r.err;
}

// ---- inputs --------------------------------------------------------------------

// Each input reaches its device at the step's moment; a press lifts after its hold
// while the next steps run.
TEST_F(ScenarioTest, InputsReachTheDevices) {
  std::vector<std::uint8_t> image(4096, 0xA5);
  std::ofstream(dir_ / "flash.img", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

  Rig rig;
  vb::Board& b = rig.board;
  Run r = run(rig,
              "- wait: 500ms\n"
              "- tilt: [0.25, -0.5, 0.75]\n"
              "- trimmer: 0.125\n"
              "- rtc: 2031-07-08T09:10:11\n"
              "- flash: flash.img\n"
              "- press: {key: ok, hold: 200ms}\n"
              "- wait: 150ms\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(seconds(b.now()), 0.65, 1e-5);
  auto g = b.accelerometer().acceleration();
  EXPECT_DOUBLE_EQ(g[0], 0.25);
  EXPECT_DOUBLE_EQ(g[1], -0.5);
  EXPECT_DOUBLE_EQ(g[2], 0.75);
  EXPECT_DOUBLE_EQ(b.trimmer().position(), 0.125);
  EXPECT_EQ(b.flash().contents()[4095], 0xA5);
  EXPECT_EQ(b.flash().contents()[4096], 0xFF);
  vb::Pcf8523::DateTime t = b.rtc().time();
  EXPECT_EQ(t.year, 2031);
  EXPECT_EQ(t.month, 7);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.second, 11);  // set 150 ms ago: not yet a second on
  EXPECT_EQ(b.keys().keys(), vb::Pcf8885::kKeyOk) << "still held 150 ms into a 200 ms press";
  b.run_for(ms(50));
  EXPECT_EQ(b.keys().keys(), 0) << "lifted after the hold";
}

// Pressing a key that is still held would be one long touch: refused, not merged.
TEST_F(ScenarioTest, PressOfAKeyStillHeldIsRefused) {
  Run r = run("- press: {key: down, hold: 300ms}\n- wait: 100ms\n- press: down\n");
  EXPECT_EQ(r.status, vb::app::kScenarioInvalid);
  EXPECT_NE(r.err.find(":3: press: the key down is still held at 0.1000"), std::string::npos) << r.err;
  Run ok = run("- press: {key: down, hold: 300ms}\n- wait: 400ms\n- press: down\n");
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// ---- outputs -------------------------------------------------------------------

TEST_F(ScenarioTest, ScreenshotsAreWrittenBesideTheScenario) {
  fs::create_directories(dir_ / "shots");
  Run r = run("- wait: 1s\n- screenshot: shots/splash.png\n");
  ASSERT_EQ(r.status, 0) << r.err;
  vb::ui::MonoImage shot =
      vb::picture::dither(vb::picture::read_picture((dir_ / "shots/splash.png").string()), vb::picture::Dither::Threshold);
  EXPECT_EQ(shot.dark, panel_at(sec(1)).dark);

  Run bad = run("- screenshot: no/such/dir/x.png\n");
  EXPECT_EQ(bad.status, vb::app::kScenarioCheckFailed);
  EXPECT_NE(bad.err.find(":1: screenshot: "), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("No such file or directory"), std::string::npos) << bad.err;
}

// vcd steps go to the trace writer at their moments, with paths beside the
// scenario; a trace left open is stopped at the end. Without a writer they are
// refused before the board runs.
TEST_F(ScenarioTest, TraceStepsUseTheTraceWriter) {
  FakeTrace trace;
  Rig rig;
  Run r = run(rig, "- wait: 1s\n- vcd: {start: a.vcd}\n- wait: 2s\n- vcd: stop\n- vcd: {start: b.vcd}\n- wait: 1s\n",
              &trace);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(trace.calls.size(), 4u);
  EXPECT_EQ(trace.calls[0].what, "start");
  EXPECT_EQ(fs::path(trace.calls[0].path), dir_ / "a.vcd");
  EXPECT_NEAR(seconds(trace.calls[0].at), 1.0, 1e-5);
  EXPECT_EQ(trace.calls[1].what, "stop");
  EXPECT_NEAR(seconds(trace.calls[1].at), 3.0, 1e-5);
  EXPECT_EQ(fs::path(trace.calls[2].path), dir_ / "b.vcd");
  EXPECT_EQ(trace.calls[3].what, "stop");
  EXPECT_NEAR(seconds(trace.calls[3].at), 4.0, 1e-5);

  FakeTrace refusing;
  refusing.refuse_start = true;
  Run failed = run("- vcd: {start: a.vcd}\n", &refusing);
  EXPECT_EQ(failed.status, vb::app::kScenarioCheckFailed);
  EXPECT_NE(failed.err.find(":1: vcd: cannot open"), std::string::npos) << failed.err;

  Rig none;
  Run absent = run(none, "- wait: 1s\n- vcd: {start: a.vcd}\n");
  EXPECT_EQ(absent.status, vb::app::kScenarioInvalid);
  EXPECT_EQ(none.board.now(), 0u);
  EXPECT_NE(absent.err.find(":2: vcd: VCD tracing is not built in"), std::string::npos) << absent.err;
}

// With the command's own writer the steps write real files: each trace spans
// its steps, one left open is closed at the end of the scenario, and a file
// that cannot be created fails its step.
TEST_F(ScenarioTest, TraceStepsWriteVcdFilesWithTheCommandsWriter) {
  vb::app::VcdControl vcd({"P0_2_*", "mode_*"});
  Rig rig;
  Run r = run(rig, "- wait: 1s\n- vcd: {start: a.vcd}\n- wait: 500ms\n- vcd: stop\n- wait: 250ms\n"
                   "- vcd: {start: b.vcd}\n- wait: 2s\n",
              &vcd);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(vcd.open()) << "the trace left open was stopped";
  auto stamps = [](const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::uint64_t> t;
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] == '#') t.push_back(std::stoull(line.substr(1)));
    return t;
  };
  const auto a = stamps(dir_ / "a.vcd"), b = stamps(dir_ / "b.vcd");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NEAR(static_cast<double>(a.front()), 1e9, 1e3);
  EXPECT_NEAR(static_cast<double>(a.back()), 1.5e9, 1e3);
  EXPECT_NEAR(static_cast<double>(b.front()), 1.75e9, 1e3);
  EXPECT_NEAR(static_cast<double>(b.back()), 3.75e9, 1e3);
  EXPECT_GT(b.size(), 2u) << "the splash and the credits are drawn meanwhile";

  vb::app::VcdControl nowhere({});
  Run failed = run("- vcd: {start: no-such-dir/a.vcd}\n- wait: 1s\n", &nowhere);
  EXPECT_EQ(failed.status, vb::app::kScenarioCheckFailed);
  EXPECT_NE(failed.err.find(":1: vcd: cannot create"), std::string::npos) << failed.err;
}

// A firmware fault during a step stops the scenario there with status 1. The 1 Hz
// callback slot pointed at an address with no code faults at the clock's next tick.
TEST_F(ScenarioTest, FirmwareFaultStopsTheScenario) {
  Rig rig;
  vb::Board& b = rig.board;
  b.run_for(ms(500));
  b.write32(b.address_of("pcf8523_pFunc"), 0x1FFF0001);
  Run r = run(rig, "- wait: 3s\n- wait: 1s\n");
  EXPECT_EQ(r.status, vb::app::kScenarioCheckFailed);
  ASSERT_TRUE(b.fault());
  EXPECT_NE(r.err.find(":1: wait: the firmware faulted at "), std::string::npos) << r.err;
  EXPECT_LT(b.now(), ms(3500)) << "the second wait did not run";
}

}  // namespace
