// The vboard command as a user runs it: a process with arguments, an exit
// status, its output and the files it writes. Every run is bounded by --for in
// virtual time, and the clock's start is given, so nothing depends on the host.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elf_builder.hpp"
#include "ui_driver.hpp"
#include "vboard/core/image.hpp"
#include "tools/picture/picture_import.hpp"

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

  // Where the command's stdout goes, and a limit on the size of the files it
  // writes (0: none).
  struct Setup {
    enum class Stdout { File, Closed, Full } stdout_to = Stdout::File;
    rlim_t file_size_limit = 0;
  };

  // Runs vboard with `args`, stdin from /dev/null, stdout and stderr to files.
  Outcome vboard(const std::vector<std::string>& args) const { return vboard(args, Setup{}); }
  Outcome vboard(const std::vector<std::string>& args, const Setup& setup) const {
    std::vector<std::string> all = {kVboard};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string out = file("stdout").string(), err = file("stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    switch (setup.stdout_to) {
      case Setup::Stdout::File: posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
      case Setup::Stdout::Closed: posix_spawn_file_actions_addclose(&fa, 1); break;
      case Setup::Stdout::Full: posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0); break;
    }
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (setup.stdout_to != Setup::Stdout::File) std::ofstream(out, std::ios::trunc).flush();
    // A file size limit is inherited; the child then gets EFBIG where the
    // limit bites instead of SIGXFSZ, which it inherits as ignored.
    struct rlimit saved_limit {};
    struct sigaction saved_xfsz {};
    if (setup.file_size_limit) {
      ::getrlimit(RLIMIT_FSIZE, &saved_limit);
      struct rlimit l = saved_limit;
      l.rlim_cur = setup.file_size_limit;
      ::setrlimit(RLIMIT_FSIZE, &l);
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGXFSZ, &ignore, &saved_xfsz);
    }
    pid_t pid = 0;
    Outcome r;
    int rc = posix_spawn(&pid, kVboard.c_str(), &fa, nullptr, argv.data(), environ);
    if (setup.file_size_limit) {
      ::setrlimit(RLIMIT_FSIZE, &saved_limit);
      ::sigaction(SIGXFSZ, &saved_xfsz, nullptr);
    }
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

  // Runs each case; every one must exit with `status` and say `message` on
  // stderr (in one line when `one_line`).
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  void expect_refusals(const std::vector<Refusal>& cases, int status, bool one_line = false) const {
    for (const Refusal& c : cases) {
      std::string joined;
      for (const std::string& a : c.args) joined += a + " ";
      Outcome r = vboard(c.args);
      EXPECT_TRUE(r.exited) << joined;
      EXPECT_EQ(r.status, status) << joined << "\n" << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "\nstderr: " << r.err;
      if (one_line) EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << "\nstderr: " << r.err;
    }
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

// The demo image with one function's first instruction replaced by a return:
// with lcd_isr gone, nothing alternates the panel's VCOM.
void write_patched_image(const fs::path& path, const std::string& function) {
  std::ifstream in(kImage, std::ios::binary);
  std::vector<std::uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::uint32_t at = vb::Image::load_elf(kImage).address_of(function);
  Elf32_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  bool patched = false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf32_Phdr ph;
    std::memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_LOAD || at < ph.p_vaddr || at - ph.p_vaddr >= ph.p_filesz) continue;
    const std::size_t off = ph.p_offset + (at - ph.p_vaddr);
    elf[off] = 0x70;  // bx lr
    elf[off + 1] = 0x47;
    patched = true;
  }
  ASSERT_TRUE(patched) << function;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(elf.data()),
                                              static_cast<std::streamsize>(elf.size()));
}

// A firmware that drives P0.16 (the 'wakeup' button's pin) as an output, high
// and low 200 times after a short delay: against a pressed button, each high is
// a contention.
void write_contention_image(const fs::path& path) {
  std::vector<std::uint8_t> flash(0x100, 0xFF);
  const std::vector<std::uint8_t> v = elf_builder::vectors(0x10001000, 0x101);
  std::copy(v.begin(), v.end(), flash.begin());
  const std::vector<std::uint8_t> code = {
      0x06, 0x4d, 0x01, 0x3d, 0xfd, 0xd1,  // r5 = 30000; delay: subs r5, #1; bne delay
      0x06, 0x48, 0x06, 0x49, 0x01, 0x60,  // DIR0 = 1 << 16
      0x06, 0x4a, 0x07, 0x4b,              // r2 = SET0, r3 = CLR0
      0xc8, 0x24,                          // r4 = 200
      0x11, 0x60, 0x19, 0x60,              // loop: SET0 = bit 16; CLR0 = bit 16
      0x01, 0x3c, 0xfb, 0xd1,              // subs r4, #1; bne loop
      0xfe, 0xe7,                          // b .
      0x30, 0x75, 0x00, 0x00, 0x00, 0x20, 0x00, 0x50, 0x00, 0x00, 0x01, 0x00,
      0x00, 0x22, 0x00, 0x50, 0x80, 0x22, 0x00, 0x50};  // literals
  flash.insert(flash.end(), code.begin(), code.end());
  const std::vector<std::uint8_t> f = elf_builder::build({{0, flash}});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()),
                                              static_cast<std::streamsize>(f.size()));
}

// A --scale 1 --plain screenshot back as the panel's picture.
ui::Picture glass_of(const fs::path& png) {
  const vb::picture::GreyImage g = vb::picture::read_picture(png.string());
  ui::Picture p{};
  if (g.width != 96 || g.height != 96) {
    ADD_FAILURE() << png << " is " << g.width << " x " << g.height;
    return p;
  }
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) p[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = g.at(x, y) < 0.5f;
  return p;
}

// The clock's big digits on a picture as text ("07:08:23"; '?' for a cell that
// holds no digit).
std::string clock_digits(const ui::Picture& p, const ui::BigFont& font) {
  struct Cell {
    int x, width;
  };
  constexpr Cell kCells[] = {{6, 8}, {14, 8}, {22, 4}, {26, 8}, {34, 8}, {42, 4}, {46, 8}, {54, 8}};
  std::string s;
  for (const Cell& c : kCells) {
    const int g = ui::read_big_glyph(p, font, c.x, 24, c.width);
    s += g < 0 ? '?' : g == 10 ? ':' : static_cast<char>('0' + g);
  }
  return s;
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
  const std::vector<Refusal> cases = {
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
  expect_refusals(cases, 2);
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
      {dir_.string(), "is a directory"},
  };
  for (const Case& c : cases) {
    Outcome r = vboard({c.path, "--for", "1s"});
    EXPECT_TRUE(r.exited) << c.path;
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.path << "\nstderr: " << r.err;
  }
}

// Files a user may name that cannot be taken: a directory, a device that never
// ends, a flash file larger than the flash. Status 1 and one line, at once.
TEST_F(VboardCli, InputFilesThatCannotBeTakenExitOne) {
  std::vector<char> big(512 * 1024 + 1, '\xff');
  std::ofstream(file("big.img"), std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
  const std::vector<Refusal> cases = {
      {{kImage, "--for", "1s", "--flash", dir_.string()}, "is a directory"},
      {{kImage, "--for", "1s", "--flash", "/dev/zero"}, "longer than the 524288 bytes"},
      {{kImage, "--for", "1s", "--flash", file("big.img").string()}, "longer than the 524288 bytes"},
      {{dir_.string(), "--for", "1s"}, "is a directory"},
      {{"/dev/zero", "--for", "1s"}, "is not a regular file"},
  };
  expect_refusals(cases, 1, /*one_line=*/true);
}

// A time too long for the board's clock is a bad argument, not a time that
// wrapped round to another.
TEST_F(VboardCli, TimesBeyondTheClocksRangeAreRefused) {
  const std::vector<Refusal> cases = {
      {{kImage, "--for", "2600h"}, "'2600h' is more than"},
      {{kImage, "--for", "2000h", "--press", "ok@4000h"}, "'4000h' is more than"},
      {{kImage, "--for", "1s", "--press", "ok@1s+3000h"}, "'3000h' is more than"},
      {{kImage, "--for", "1s", "--screenshot", "a.png@18446744073709551616ns"}, "is more than"},
      {{kImage, "--for", "1s", "--tilt", "0,0,1@9000000000000s"}, "is more than"},
  };
  expect_refusals(cases, 2);
}

// Statistics that cannot be written (a full disk, a closed stdout) are not
// silently lost.
TEST_F(VboardCli, StatisticsThatCannotBeWrittenExitOne) {
  for (Setup::Stdout to : {Setup::Stdout::Full, Setup::Stdout::Closed}) {
    Setup setup;
    setup.stdout_to = to;
    Outcome r = vboard({kImage, "--for", "100ms", "--rtc", "2030-05-06T07:08:09", "--stats"}, setup);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write to stdout"), std::string::npos) << r.err;
  }
}

// A screenshot that cannot be written leaves what was at its path: a file
// keeps its old content (here the write stops at a file size limit), and a
// device node is written to and stays.
TEST_F(VboardCli, AFailedScreenshotLeavesWhatWasThere) {
  const fs::path shot = file("shot.png");
  std::ofstream(shot) << "old";
  Setup limited;
  limited.file_size_limit = 512;
  Outcome r = demo("100ms", {"--screenshot", shot.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GT(fs::file_size(shot), 512u) << "a screenshot larger than the limit below";
  std::ofstream(shot, std::ios::trunc) << "old";
  std::vector<std::string> args = {kImage, "--for", "100ms", "--rtc", "2030-05-06T07:08:09", "--screenshot",
                                   shot.string()};
  r = vboard(args, limited);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("shot.png"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(shot), "old");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // A node of the full device (1, 7): every write fails with ENOSPC. Making one
  // takes root.
  const fs::path node = file("full");
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "mknod needs root";
  r = demo("100ms", {"--screenshot", node.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(node.c_str(), &st), 0) << "the device node was removed";
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A firmware that breaks a hardware rule does not exit 0: each violation is told
// on stderr as it happens (the first few of each kind), counted at the end and
// in --stats, and the status is 3. --strict ends the run at the first.
TEST_F(VboardCli, BrokenRulesAreToldAndEndTheRunWithStatus3) {
  write_patched_image(file("no_vcom.elf"), "lcd_isr");
  Outcome r = vboard({file("no_vcom.elf").string(), "--for", "5s", "--rtc", "2030-05-06T07:08:09", "--stats"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("vboard: violation: 2.0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("panel panel-vcom-stuck"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the firmware broke 1 hardware rule"), std::string::npos) << r.err;
  auto kv = parse_stats(r.out);
  EXPECT_EQ(kv["violations"], "1") << r.out;
  EXPECT_EQ(kv["virtual_time"].rfind("5.0", 0), 0u) << "without --strict the run goes on";

  r = vboard({file("no_vcom.elf").string(), "--for", "20s", "--rtc", "2030-05-06T07:08:09", "--strict", "--stats"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("panel panel-vcom-stuck"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--strict"), std::string::npos) << r.err;
  kv = parse_stats(r.out);
  EXPECT_EQ(kv["virtual_time"].rfind("2.0", 0), 0u) << "ends at the violation, 2 s into the run: " << r.out;

  // The demo image breaks none: status 0 and a count of 0.
  r = demo("2s", {"--stats", "--strict"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_stats(r.out)["violations"], "0");
  EXPECT_EQ(r.err.find("violation"), std::string::npos) << r.err;
}

// Many violations of one kind: the first three are shown, the rest counted.
// Here the firmware drives the 'wakeup' button's pin high 200 times while the
// button holds it low; --strict stops at the first, before the next
// instruction.
TEST_F(VboardCli, RepeatedViolationsAreShownThreeTimesAndCounted) {
  write_contention_image(file("contention.elf"));
  const std::vector<std::string> args = {file("contention.elf").string(), "--for", "100ms", "--press",
                                         "wakeup@1ms+50ms", "--stats"};
  Outcome r = vboard(args);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 3) << r.err;
  std::size_t shown = 0;
  for (std::size_t at = r.err.find("net-contention (pc"); at != std::string::npos;
       at = r.err.find("net-contention (pc", at + 1))
    ++shown;
  EXPECT_EQ(shown, 3u) << r.err;
  EXPECT_NE(r.err.find("P0.16 net-contention (pc 0x0000011"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("driven high by"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("further 'net-contention' violations are counted"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broke 200 hardware rules: 200 net-contention"), std::string::npos) << r.err;
  EXPECT_EQ(parse_stats(r.out)["violations_net-contention"], "200") << r.out;

  std::vector<std::string> strict = args;
  strict.push_back("--strict");
  r = vboard(strict);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(parse_stats(r.out)["violations"], "1") << r.out << r.err;
}

// --fault: the board's device faults from the command line.
TEST_F(VboardCli, BadFaultsAreRefused) {
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"i2c-drop@1s", "unknown fault 'i2c-drop'"},
      {"i2c-nack@1s", "needs an argument"},
      {"i2c-nack:0x80@1s", "'0x80' is not a 7-bit I2C address"},
      {"i2c-nack:rtc", "'rtc' is not a 7-bit I2C address"},
      {"i2c-nack:0x68@1s+0", "is zero"},
      {"i2c-nack:0x68@3s", "after the end of the run"},
      {"i2c-hold", "needs a time"},
      {"i2c-hold:1@1s", "takes no argument"},
      {"i2c-arbitration@1s+1s", "takes no duration"},
      {"flash-id:XYZ", "'XYZ' is not a JEDEC id"},
      {"flash-id:1000000", "not a JEDEC id"},
      {"flash-id", "needs an argument"},
      {"flash-busy@soon", "'soon' is not a time"},
      {"flash-busy@1s+3000h", "'3000h' is more than"},
  };
  std::vector<Refusal> cases;
  for (const auto& [fault, message] : faults) cases.push_back({{kImage, "--for", "2s", "--fault", fault}, message});
  expect_refusals(cases, 2);
}

// A dead clock chip: from 12 s, with the clock just opened, it acknowledges
// nothing; the firmware's failed reads give zeros, so the clock shows
// 00:00:00 on Sunday, 00 2000. Once the chip answers again the digits follow
// its time; the date stays as drawn until midnight.
TEST_F(VboardCli, ADeadClockChipShowsZeros) {
  vb::Board board(kImage);
  const ui::Font font = ui::Font::from(board);
  const ui::BigFont big = ui::BigFont::from(board);
  const fs::path dead = file("dead.png"), back = file("back.png"), clean = file("clean.png");
  const std::vector<std::string> shot = {"--scale", "1", "--plain"};
  auto run = [&](const std::string& fault, const fs::path& png, const std::string& at) {
    std::vector<std::string> args = {"--press", "ok@12s", "--screenshot", png.string() + "@" + at};
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    args.insert(args.end(), shot.begin(), shot.end());
    Outcome r = demo("18s", args);
    EXPECT_EQ(r.status, 0) << fault << "\n" << r.err;
  };
  run("i2c-nack:0x68@12s", dead, "14.5s");
  run("i2c-nack:0x68@12s+2s", back, "16.5s");
  run("", clean, "16.5s");
  const ui::Picture d = glass_of(dead), b = glass_of(back), c = glass_of(clean);
  EXPECT_EQ(clock_digits(d, big), "00:00:00") << ui::art(d);
  EXPECT_TRUE(ui::text_at(d, font, 6, 44, "Sunday")) << ui::art(d);
  EXPECT_TRUE(ui::text_at(d, font, 30, 54, "00 2000")) << ui::art(d);
  EXPECT_EQ(clock_digits(c, big), "07:08:25") << ui::art(c);
  EXPECT_EQ(clock_digits(b, big), "07:08:25") << ui::art(b);
  EXPECT_TRUE(ui::text_at(b, font, 6, 44, "Sunday")) << ui::art(b);
  EXPECT_FALSE(ui::text_at(c, font, 6, 44, "Sunday")) << "6 May 2030 is a Monday";
}

// The serial flash answering another JEDEC id, or stuck busy: the slide show
// types " Init failed" over the screen and goes back to the menu. Screenshots
// every 50 ms from OK on catch the message while it is up.
TEST_F(VboardCli, AFlashFaultFailsTheSlideShowsInit) {
  vb::Board board(kImage);
  const ui::Font font = ui::Font::from(board);
  const std::string store = std::string(BUILD_DIR) + "/flash/pictures.img";
  for (const std::string fault : {"flash-id:0", "flash-id:ef4014", "flash-busy@12s", ""}) {
    std::vector<std::string> args = {"--flash", store, "--press", "down@12s", "--press", "ok@12.5s",
                                     "--scale", "1", "--plain"};
    constexpr int kShots = 90;
    for (int i = 0; i < kShots; ++i)
      args.insert(args.end(), {"--screenshot", file("show" + std::to_string(i) + ".png").string() + "@" +
                                                   std::to_string(12550 + 5 * i) + "ms"});
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    Outcome r = demo("13.5s", args);
    ASSERT_EQ(r.status, 0) << fault << "\n" << r.err;
    bool seen = false;
    for (int i = 0; i < kShots && !seen; ++i)
      seen = ui::text_at(glass_of(file("show" + std::to_string(i) + ".png")), font, 6, 4, " Init failed");
    EXPECT_EQ(seen, !fault.empty()) << "'" << fault << "'";
  }
}

// The clock settings read the keys every 300 ms: a press of the default length
// is seen by exactly one of those reads, wherever it falls between them. Ten
// presses of 'right' at ten phases of the poll move the cursor from the years'
// tens digit over the ten digits to the weekday.
TEST_F(VboardCli, EveryDefaultPressIsSeenOnceByTheClockSettings) {
  vb::Board board(kImage);
  const ui::Font font = ui::Font::from(board);
  const fs::path png = file("settings.png");
  std::vector<std::string> args = {"--press", "up@12s", "--press", "up@13s", "--press", "ok@14s"};
  for (int i = 0; i < 10; ++i) args.insert(args.end(), {"--press", "right@" + std::to_string(15000 + 733 * i) + "ms"});
  args.insert(args.end(), {"--screenshot", png.string(), "--scale", "1", "--plain"});
  Outcome r = demo("22.5s", args);
  ASSERT_EQ(r.status, 0) << r.err;
  const ui::Picture p = glass_of(png);
  EXPECT_TRUE(ui::text_at(p, font, 6, 4, "Set Clock App")) << ui::art(p);
  EXPECT_TRUE(ui::text_at(p, font, 38, 42, "Monday", true)) << "the weekday under the cursor\n" << ui::art(p);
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
      {scenario("unknown.yaml", "- wait: 1s\n- wiat: 2s\n"), 5, "unknown.yaml:2: unknown step 'wiat'"},
      {scenario("missing.yaml", "- expect-screen: nowhere.png\n"), 5, "missing.yaml:1: expect-screen: cannot read"},
      {scenario("bad.yaml", "- expect-current: {below-ua: 10, over: 1q}\n"), 5, "'1q' is not a duration"},
      {file("absent.yaml").string(), 5, "absent.yaml: cannot read the scenario"},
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
