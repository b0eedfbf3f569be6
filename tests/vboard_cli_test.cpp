// The vboard command as a user runs it: a process with arguments, an exit
// status, its output and the files it writes. Every run is bounded by --for in
// virtual time, and the clock's start is given, so nothing depends on the host.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vboard/app/board_parts.hpp"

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

TEST_F(VboardCli, StatsAfterOneSecond) {
  Outcome r = demo("1s", {"--stats"});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  auto kv = parse_stats(r.out);
  for (const char* key : {"virtual_time", "instructions", "cycles", "fast_forwarded_cycles", "core_clock_hz",
                          "wall_time", "time_active", "time_sleep", "time_deep_sleep", "time_power_down",
                          "power_mode", "rtc_time"})
    EXPECT_TRUE(kv.count(key)) << "no " << key << " in\n" << r.out;
  EXPECT_EQ(kv["core_clock_hz"], "48000000");
  EXPECT_EQ(kv["virtual_time"].rfind("1.0", 0), 0u) << kv["virtual_time"];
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

// Options for board parts this build may not have: refused with status 2 when
// the part is missing, accepted when it is there.
TEST_F(VboardCli, OptionalPartsAreRefusedOnlyWhenMissing) {
  {
    Outcome r = demo("2s", {"--trimmer", "0.25@1s"});
    ASSERT_TRUE(r.exited);
    if (vb::app::kHasTrimmer) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("vboard: --trimmer is not available in this build"), std::string::npos) << r.err;
    }
  }
  if (!vb::app::kHasFlash) {
    Outcome r = demo("1s", {"--flash", file("none.img").string()});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("vboard: --flash is not available in this build"), std::string::npos) << r.err;
  }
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

}  // namespace
