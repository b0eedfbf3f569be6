// The vboard command as a user runs it: a process with arguments, an exit
// status, its output and the files it writes. Every run is bounded by --for in
// virtual time, and the clock's start is given, so nothing depends on the host.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kVboard = std::string(BUILD_DIR) + "/bin/vboard";
const std::string kImage = DEMO_ELF;
// A fixed start for the clock, so runs are the same on every host.
const std::vector<std::string> kFixedClock = {"--rtc", "2030-05-06T07:08:09"};

struct Outcome {
  bool exited = false;  // a normal exit, not a signal
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class VboardCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kVboard)) << kVboard << " is missing: build the vboard target";
    std::string tmpl = (fs::temp_directory_path() / "vboard_cli_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  fs::path file(const std::string& name) const { return dir_ / name; }

  // Runs vboard with `args`, stdin from /dev/null, stdout and stderr to files.
  Outcome vboard(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {kVboard};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string out = file("stdout").string(), err = file("stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome r;
    int rc = posix_spawn(&pid, kVboard.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      r.err = "posix_spawn failed";
      return r;
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    r.exited = WIFEXITED(ws);
    r.status = r.exited ? WEXITSTATUS(ws) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // A run of the demo image for `duration` with the fixed clock and `extra`.
  Outcome demo(const std::string& duration, std::vector<std::string> extra) const {
    std::vector<std::string> args = {kImage, "--for", duration};
    args.insert(args.end(), kFixedClock.begin(), kFixedClock.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return vboard(args);
  }

  fs::path dir_;
};

std::map<std::string, std::string> parse_stats(const std::string& text) {
  std::map<std::string, std::string> kv;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(": ");
    if (colon != std::string::npos) kv[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return kv;
}

bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// A minimal image that faults at once: its reset code loads a word from
// address 1, which the Cortex-M0 cannot do (unaligned), and its HardFault
// handler is a branch to itself. One loadable segment, no sections.
void write_faulting_image(const fs::path& path) {
  std::vector<std::uint8_t> f(0x100 + 0x108, 0);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  // ELF header: 32-bit, little-endian, executable for ARM.
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), f.begin());
  put16(16, 2);       // e_type: EXEC
  put16(18, 40);      // e_machine: ARM
  put32(20, 1);       // e_version
  put32(24, 0x101);   // e_entry
  put32(28, 52);      // e_phoff
  put32(36, 0x05000200);
  put16(40, 52);      // e_ehsize
  put16(42, 32);      // e_phentsize
  put16(44, 1);       // e_phnum
  put16(46, 40);      // e_shentsize
  // Program header: the segment at file offset 0x100 loads at address 0.
  put32(52, 1);       // PT_LOAD
  put32(56, 0x100);   // p_offset
  put32(64, 0);       // p_paddr
  put32(68, 0x108);   // p_filesz
  put32(72, 0x108);   // p_memsz
  put32(76, 5);       // R+X
  put32(80, 4);
  // Vectors: stack top, reset at 0x100, HardFault at 0x106; slot 7 makes the
  // first eight words sum to zero, as the boot ROM wants.
  const std::uint32_t vec[7] = {0x10001000, 0x101, 0, 0x107, 0, 0, 0};
  std::uint32_t sum = 0;
  for (int i = 0; i < 7; ++i) {
    put32(0x100 + 4 * static_cast<std::size_t>(i), vec[i]);
    sum += vec[i];
  }
  put32(0x100 + 28, 0u - sum);
  put16(0x200, 0x2001);  // movs r0, #1
  put16(0x202, 0x6801);  // ldr r1, [r0]
  put16(0x204, 0xE7FE);  // b .
  put16(0x206, 0xE7FE);  // HardFault: b .
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()),
                                              static_cast<std::streamsize>(f.size()));
}

TEST_F(VboardCli, StatsAfterOneSecond) {
  Outcome r = demo("1s", {"--stats"});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  auto kv = parse_stats(r.out);
  for (const char* key : {"virtual_time", "instructions", "cycles", "fast_forwarded_cycles", "core_clock_hz",
                          "wall_time", "time_active", "time_sleep", "time_deep_sleep", "time_power_down",
                          "power_mode", "stack_peak_bytes", "avg_current_ua", "charge_uc", "rtc_time"})
    EXPECT_TRUE(kv.count(key)) << "no " << key << " in\n" << r.out;
  EXPECT_EQ(kv["core_clock_hz"], "48000000");
  EXPECT_EQ(kv["virtual_time"].rfind("1.0", 0), 0u) << kv["virtual_time"];
  EXPECT_GT(std::stoul(kv["stack_peak_bytes"]), 0u) << "the splash screen's calls use the stack";
}

// The supply current as CSV: each row holds until the next, and the rows'
// integral is the charge --stats reports, per change and at a fixed step; the
// plot is a picture.
TEST_F(VboardCli, CurrentCsvIntegralIsTheStatsChargeAndThePlotIsAPicture) {
  for (const std::string step : {"", "10ms"}) {
    SCOPED_TRACE("step '" + step + "'");
    std::vector<std::string> args = {"--stats", "--press", "ok@12s", "--current-csv", file("current.csv").string(),
                                     "--current-plot", file("current.png").string()};
    if (!step.empty()) args.insert(args.end(), {"--current-step", step});
    Outcome r = demo("15s", args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream csv(slurp(file("current.csv")));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "time_s,current_ua");
    double q = 0, t_prev = 0, ua_prev = 0, t = 0, ua = 0;
    std::size_t rows = 0;
    while (std::getline(csv, line)) {
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &t, &ua), 2) << line;
      if (rows++) q += ua_prev * (t - t_prev);
      if (!step.empty() && t < 15.0) {
        ASSERT_NEAR(t, 0.01 * static_cast<double>(rows - 1), 1e-9) << line;
      }
      t_prev = t;
      ua_prev = ua;
    }
    EXPECT_EQ(t, 15.0) << "the last row closes the run";
    EXPECT_GT(rows, 100u);
    const double charge = std::stod(parse_stats(r.out)["charge_uc"]);
    EXPECT_NEAR(q, charge, charge * 1e-3);
    EXPECT_TRUE(is_png(slurp(file("current.png"))));
  }
}

// --stats reckons the life on the cell --battery names: the CR2032 by default, or
// a capacity taken as it is.
TEST_F(VboardCli, StatsGiveTheEnergyAndTheBatteryLife) {
  Outcome coin = demo("2s", {"--stats"});
  ASSERT_EQ(coin.status, 0) << coin.err;
  auto kv = parse_stats(coin.out);
  EXPECT_EQ(kv["battery"], "cr2032");
  EXPECT_EQ(kv["battery_capacity_mah"], "225");
  for (const char* key : {"energy_mj", "peak_current_ua", "battery_usable_mah", "battery_life_h", "battery_life"})
    EXPECT_TRUE(kv.count(key)) << "no " << key << " in\n" << coin.out;
  EXPECT_NEAR(std::stod(kv["energy_mj"]), std::stod(kv["charge_uc"]) * 3.3 / 1000, 1e-3 * std::stod(kv["energy_mj"]));

  Outcome given = demo("2s", {"--stats", "--battery", "600mAh"});
  ASSERT_EQ(given.status, 0) << given.err;
  kv = parse_stats(given.out);
  EXPECT_EQ(kv["battery"], "600mAh");
  EXPECT_NEAR(std::stod(kv["battery_life_h"]), 600.0 / (std::stod(kv["avg_current_ua"]) / 1000), 0.01);
  EXPECT_NE(kv["battery_warning"].find("sag"), std::string::npos) << "the boot draws milliamps";
}

TEST_F(VboardCli, CurrentOptionsRefuseBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--current-step", "10ms"}, 2, "goes with --current-csv"},
      {{"--current-csv", "x.csv", "--current-step", "0"}, 2, "is not a step"},
      {{"--current-csv", "x.csv", "--current-step", "soon"}, 2, "is not a step"},
      {{"--current-csv", ""}, 2, "names no file"},
      {{"--current-plot", ""}, 2, "names no file"},
      {{"--battery", "cr2025"}, 2, "not cr2032 or a capacity"},
      {{"--battery", "-3"}, 2, "not cr2032 or a capacity"},
      {{"--current-csv", "/nonexistent-dir/x.csv"}, 1, "cannot open /nonexistent-dir/x.csv"},
      {{"--current-plot", "/nonexistent-dir/x.png"}, 1, "--current-plot /nonexistent-dir/x.png"},
  };
  for (const Case& c : cases) {
    Outcome r = demo("1s", c.args);
    ASSERT_TRUE(r.exited) << c.message;
    EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  }
}

// Bad arguments: exit status 2 and a message that names the problem.
TEST_F(VboardCli, BadArgumentsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{kImage, "--for", "xyz"}, "'xyz' is not a duration"},
      {{kImage, "--for", "-1s"}, "--for"},
      {{"--for", "1s"}, "IMAGE is required"},
      {{kImage, "--bogus"}, "--bogus"},
      {{kImage, "--for", "2s", "--press", "foo@1s"}, "unknown key 'foo'"},
      {{kImage, "--for", "2s", "--press", "ok"}, "has no time"},
      {{kImage, "--for", "2s", "--press", "ok@soon"}, "'soon' is not a time"},
      {{kImage, "--for", "2s", "--press", "ok@1s+0"}, "hold time"},
      {{kImage, "--for", "2s", "--press", "ok@3s"}, "after the end of the run"},
      {{kImage, "--for", "2s", "--screenshot", "a.png@1q"}, "'1q' is not a time"},
      {{kImage, "--for", "2s", "--screenshot", "a.png@5s"}, "after the end of the run"},
      {{kImage, "--for", "2s", "--scale", "0"}, "--scale"},
      {{kImage, "--for", "2s", "--tilt", "1,2"}, "three accelerations"},
      {{kImage, "--for", "2s", "--tilt", "0,0,17"}, "16 g"},
      {{kImage, "--for", "2s", "--tilt", "0,x,1@1s"}, "'x'"},
      {{kImage, "--for", "2s", "--rtc", "2026-02-29T10:00:00"}, "not a valid date"},
      {{kImage, "--for", "2s", "--rtc", "1999-12-31T23:59:59"}, "2000 to 2099"},
      {{kImage, "--for", "2s", "--rtc", "2026-03-14 15:09"}, "YYYY-MM-DDTHH:MM:SS"},
      {{kImage, "--for", "2s", "--trimmer", "1.5@1s"}, "from 0 to 1"},
      {{kImage, "--for", "2s", "--vcd", ""}, "--vcd: names no file"},
      {{kImage, "--for", "2s", "--vcd-signals", "I2C_*"}, "give --vcd FILE"},
      {{kImage, "--for", "2s", "--vcd", "/dev/null", "--vcd-signals", "I2C_*,uart*"}, "'uart*' matches no signal"},
      {{kImage, "--for", "2s", "--vcd", "/dev/null", "--vcd-signals", "I2C_*,,SSP0_*"}, "empty pattern"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    Outcome r = vboard(c.args);
    EXPECT_TRUE(r.exited) << joined;
    EXPECT_EQ(r.status, 2) << joined << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "\nstderr: " << r.err;
  }
}

// --vcd writes the run's trace with the signals chosen, from power-on to the
// end; a file that cannot be created stops the command before the run; a
// scenario with traces of its own cannot be combined with it.
TEST_F(VboardCli, VcdTraceOfTheRun) {
  const std::string vcd = file("run.vcd").string();
  Outcome r = demo("2s", {"--vcd", vcd, "--vcd-signals", "lcd_cs,core.mode_*"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = slurp(vcd);
  for (const char* var : {" P0_2_lcd_cs $end", " mode_active $end", " mode_power_down $end"})
    EXPECT_NE(text.find(var), std::string::npos) << var;
  EXPECT_EQ(text.find("SSP0_SCK"), std::string::npos) << "a signal not chosen";
  const auto last = text.rfind("\n#");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NEAR(std::stod(text.substr(last + 2)), 2e9, 1e3) << "the trace ends with the run";

  Outcome bad = demo("2s", {"--vcd", file("no/such/dir.vcd").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("vboard: --vcd: cannot create"), std::string::npos) << bad.err;

  const fs::path scenario = file("t.yaml");
  std::ofstream(scenario) << "- vcd: {start: own.vcd}\n- wait: 1s\n";
  Outcome both = vboard({kImage, "--scenario", scenario.string(), "--vcd", vcd});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("t.yaml:1 starts a trace of its own"), std::string::npos) << both.err;
}

// The slide show reads its pictures from the serial flash: with the picture
// store loaded it shows one, with the erased flash it does not. A flash file
// that cannot be read stops the command before the run.
TEST_F(VboardCli, FlashContentsReachTheSlideShow) {
  const std::string store = std::string(BUILD_DIR) + "/flash/pictures.img";
  ASSERT_TRUE(fs::exists(store)) << store << " is missing: build the picture_store_image target";
  const std::vector<std::string> open_slide_show = {"--press", "down@12s", "--press", "ok@12.5s"};
  const std::string with = file("with.png").string(), without = file("without.png").string();
  std::vector<std::string> a = open_slide_show, b = open_slide_show;
  a.insert(a.end(), {"--flash", store, "--screenshot", with});
  b.insert(b.end(), {"--screenshot", without});
  Outcome ra = demo("15s", a), rb = demo("15s", b);
  ASSERT_EQ(ra.status, 0) << ra.err;
  ASSERT_EQ(rb.status, 0) << rb.err;
  EXPECT_NE(slurp(with), slurp(without));

  Outcome missing = demo("1s", {"--flash", file("none.img").string()});
  EXPECT_TRUE(missing.exited);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.img"), std::string::npos) << missing.err;
}

TEST_F(VboardCli, TrimmerTurnsAreAccepted) {
  Outcome r = demo("2s", {"--trimmer", "0.25", "--trimmer", "1@1s", "--trimmer", "0@1.5s"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
}

// Images that will not load: status 1 with a message, never a crash.
TEST_F(VboardCli, UnloadableImagesExitOne) {
  std::ofstream(file("notes.txt")) << "not a firmware image\n";
  std::ofstream(file("empty.elf"));
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {file("missing.elf").string(), "cannot open image"},
      {file("notes.txt").string(), "is not an ELF file"},
      {file("empty.elf").string(), "is not an ELF file"},
      {dir_.string(), "is not an ELF file"},
  };
  for (const Case& c : cases) {
    Outcome r = vboard({c.path, "--for", "1s"});
    EXPECT_TRUE(r.exited) << c.path;
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.path << "\nstderr: " << r.err;
  }
}

// A screenshot at a time is the picture at that time: the same as the final
// one of a run that ends then, and not the same as one taken at another time
// (the splash picture at 1 s, the credits at 7 s).
TEST_F(VboardCli, ScreenshotsAtTimes) {
  const std::string at1 = file("at1.png").string(), at7 = file("at7.png").string(), end = file("end.png").string();
  Outcome r = demo("7s", {"--screenshot", at1 + "@1s", "--screenshot", at7 + "@7s", "--screenshot", end});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string one = slurp(at1), seven = slurp(at7), last = slurp(end);
  ASSERT_TRUE(is_png(one));
  ASSERT_TRUE(is_png(seven));
  EXPECT_NE(one, seven);
  EXPECT_EQ(seven, last);

  const std::string end1 = file("end1.png").string();
  Outcome r1 = demo("1s", {"--screenshot", end1});
  ASSERT_EQ(r1.status, 0) << r1.err;
  EXPECT_EQ(slurp(end1), one);
}

TEST_F(VboardCli, ScreenshotStyleAndScale) {
  const std::string big = file("big.png").string(), plain = file("plain.png").string();
  const std::string normal = file("normal.png").string();
  ASSERT_EQ(demo("1s", {"--screenshot", normal}).status, 0);
  ASSERT_EQ(demo("1s", {"--screenshot", big, "--scale", "8"}).status, 0);
  ASSERT_EQ(demo("1s", {"--screenshot", plain, "--plain"}).status, 0);
  // Width and height of the IHDR chunk, big-endian at offsets 16 and 20.
  auto width = [](const std::string& png) {
    return (static_cast<unsigned char>(png[16]) << 24) | (static_cast<unsigned char>(png[17]) << 16) |
           (static_cast<unsigned char>(png[18]) << 8) | static_cast<unsigned char>(png[19]);
  };
  EXPECT_EQ(width(slurp(normal)), 96 * 4);
  EXPECT_EQ(width(slurp(big)), 96 * 8);
  EXPECT_EQ(width(slurp(plain)), 96 * 4);
  EXPECT_NE(slurp(plain), slurp(normal));
}

TEST_F(VboardCli, UnwritableScreenshotExitsOne) {
  Outcome r = demo("1s", {"--screenshot", file("no/such/dir.png").string()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--screenshot"), std::string::npos) << r.err;
}

TEST_F(VboardCli, PressesOfEveryKeyAreAccepted) {
  for (const char* key : {"up", "down", "left", "right", "ok", "k1", "k2", "k3", "wakeup", "OK"}) {
    Outcome r = demo("2s", {"--press", std::string(key) + "@1s", "--press", std::string(key) + "@1.5s+300ms"});
    EXPECT_TRUE(r.exited) << key;
    EXPECT_EQ(r.status, 0) << key << "\n" << r.err;
  }
}

// The menu is up after the credits; OK there opens the clock. The same moment
// with and without the press shows different screens.
TEST_F(VboardCli, PressReachesTheFirmware) {
  const std::string pressed = file("pressed.png").string(), untouched = file("untouched.png").string();
  Outcome a = demo("14.5s", {"--press", "ok@12s", "--screenshot", pressed});
  Outcome b = demo("14.5s", {"--screenshot", untouched});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(slurp(pressed), slurp(untouched));
}

// The clock application looks at the 'wakeup' button only right after each
// 1 Hz tick. A press with the default hold, at any phase of the second, takes
// it back to the menu (the same picture as the menu before it was opened); a
// touch-length press between two ticks is not seen.
TEST_F(VboardCli, WakeupPressLeavesTheClock) {
  const std::string menu = file("menu.png").string();
  ASSERT_EQ(demo("11.9s", {"--screenshot", menu}).status, 0);
  struct Case {
    std::string press;
    bool back_in_menu;
  };
  const std::vector<Case> cases = {
      {"wakeup@16s", true}, {"wakeup@16.3s", true}, {"wakeup@16.8s", true}, {"wakeup@16.3s+150ms", false}};
  for (const Case& c : cases) {
    const std::string end = file("end.png").string();
    Outcome r = demo("19s", {"--press", "ok@12s", "--press", c.press, "--screenshot", end});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(end) == slurp(menu), c.back_in_menu) << c.press;
  }
}

// The clock's start time survives the firmware's software reset of the clock at
// boot and counts on in virtual time, across a midnight and a year too.
TEST_F(VboardCli, ClockStartsAtTheGivenTime) {
  struct Case {
    std::string start, duration, expected;
  };
  const std::vector<Case> cases = {
      {"2030-05-06T07:08:09", "5.5s", "2030-05-06T07:08:14"},
      {"2029-12-31T23:59:58", "3.5s", "2030-01-01T00:00:01"},
      {"2028-02-28T23:59:59", "1.5s", "2028-02-29T00:00:00"},
  };
  for (const Case& c : cases) {
    Outcome r = vboard({kImage, "--for", c.duration, "--rtc", c.start, "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_stats(r.out)["rtc_time"], c.expected) << c.start << " + " << c.duration;
  }
}

// A firmware fault ends the run with status 1 and the report: the kind, the
// cause, the faulting instruction and the registers.
TEST_F(VboardCli, FirmwareFaultIsReported) {
  write_faulting_image(file("fault.elf"));
  Outcome r = vboard({file("fault.elf").string(), "--for", "1s", "--stats"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  for (const char* part : {"vboard: firmware fault", "HardFault", "cause:", "pc: 0x00000102", "r0  00000001"})
    EXPECT_NE(r.err.find(part), std::string::npos) << "no '" << part << "' in\n" << r.err;
  EXPECT_NE(r.out.find("virtual_time:"), std::string::npos) << "the statistics are still printed";
}

// ---- scenarios -------------------------------------------------------------------

// A scenario's outcome is the exit status: 0 when every check holds, 1 for a
// check that fails, 3 for a file that cannot be run (before the board runs), 4
// for a wait-screen that timed out; --for with --scenario is a bad argument.
TEST_F(VboardCli, ScenarioExitStatuses) {
  const std::string credits = file("credits.png").string();
  ASSERT_EQ(demo("7s", {"--screenshot", credits, "--plain", "--scale", "1"}).status, 0);
  auto scenario = [&](const std::string& name, const std::string& text) {
    std::ofstream(file(name)) << text;
    return file(name).string();
  };
  struct Case {
    std::string path;
    int status;
    std::string message;  // on stdout for 0, on stderr otherwise
  };
  const std::vector<Case> cases = {
      {scenario("pass.yaml", "- wait-screen: {png: credits.png, timeout: 10s}\n- expect-no-violations\n"), 0,
       "pass.yaml passed, 2 steps, ended at "},
      {scenario("differs.yaml", "- wait: 1s\n- expect-screen: credits.png\n"), 1,
       "differs.yaml:2: expect-screen: expected the panel to match"},
      {scenario("late.yaml", "- wait-screen: {png: credits.png, timeout: 1s}\n"), 4,
       "late.yaml:1: wait-screen: the panel did not match"},
      {scenario("unknown.yaml", "- wait: 1s\n- wiat: 2s\n"), 3, "unknown.yaml:2: unknown step 'wiat'"},
      {scenario("missing.yaml", "- expect-screen: nowhere.png\n"), 3, "missing.yaml:1: expect-screen: cannot read"},
      {scenario("bad.yaml", "- expect-current: {below-ua: 10, over: 1q}\n"), 3, "'1q' is not a duration"},
      {file("absent.yaml").string(), 3, "absent.yaml: cannot read the scenario"},
  };
  for (const Case& c : cases) {
    Outcome r = vboard({kImage, "--rtc", "2030-05-06T07:08:09", "--scenario", c.path});
    EXPECT_TRUE(r.exited) << c.path;
    EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.err;
    const std::string& text = c.status == 0 ? r.out : r.err;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.path << "\ngot: " << text;
  }
  Outcome both = vboard({kImage, "--for", "1s", "--scenario", cases[0].path});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("cannot be combined with --for"), std::string::npos) << both.err;
}

// The command line's options are in force before the first step (the clock's
// start, the flash), the run ends with the last step, and the end-of-run outputs
// (--stats, --screenshot) are written then.
TEST_F(VboardCli, ScenarioRunsAfterTheOptionsAndEndsTheRun) {
  std::ofstream(file("s.yaml")) << "- wait: 5.5s\n";
  const std::string end = file("end.png").string();
  Outcome r = vboard({kImage, "--scenario", file("s.yaml").string(), "--flash", file("none.img").string()});
  EXPECT_EQ(r.status, 1) << "the --flash file is read before the scenario runs";
  EXPECT_NE(r.err.find("none.img"), std::string::npos) << r.err;

  r = vboard({kImage, "--rtc", "2030-05-06T07:08:09", "--scenario", file("s.yaml").string(), "--stats",
              "--screenshot", end});
  ASSERT_EQ(r.status, 0) << r.err;
  auto kv = parse_stats(r.out);
  EXPECT_EQ(kv["rtc_time"], "2030-05-06T07:08:14");
  EXPECT_EQ(kv["virtual_time"].rfind("5.50000", 0), 0u) << kv["virtual_time"];
  const std::string reference = file("reference.png").string();
  ASSERT_EQ(demo("5.5s", {"--screenshot", reference}).status, 0);
  EXPECT_EQ(slurp(end), slurp(reference));
}

}  // namespace
