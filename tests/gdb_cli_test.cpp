// `vboard --gdb` with the real GDB: the built command waits for a debugger on a
// port of its own choosing, gdb-multiarch in batch mode drives it at source
// level (breakpoints, backtrace, variables, step/next/finish, a hardware
// watchpoint, monitor commands, a fault), and the exit status and messages of
// bad --gdb arguments and a port in use.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vboard/board/board.hpp"
#include "vboard/board/pcf8523.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kVboard = std::string(BUILD_DIR) + "/bin/vboard";
const std::string kImage = DEMO_ELF;
const std::string kGdb = "/usr/bin/gdb-multiarch";
const std::string kMenuSource = std::string(SOURCE_DIR) + "/firmware/DemoApp/src/menu.cpp";

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The number of the first line of `file` that holds `text`.
int line_of(const std::string& file, const std::string& text) {
  std::istringstream in(slurp(file));
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.find(text) != std::string::npos) return n;
  }
  ADD_FAILURE() << "'" << text << "' is not in " << file;
  return -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class GdbCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kVboard)) << kVboard;
    ASSERT_TRUE(fs::exists(kGdb)) << kGdb << " is missing: tools/deps.sh installs gdb-multiarch";
    std::string tmpl = (fs::temp_directory_path() / "vboard_gdb_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (vboard_pid_ > 0) {
      ::kill(vboard_pid_, SIGKILL);
      wait_for(vboard_pid_);
    }
    if (err_fd_ >= 0) ::close(err_fd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts vboard with `args`; its stderr comes back through a pipe. Returns the
  // port of its first line ("vboard: GDB server on 127.0.0.1:PORT..."), or 0.
  int start_vboard(const std::vector<std::string>& args) {
    std::vector<std::string> all = {kVboard, kImage};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "vboard.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
    const int rc = posix_spawn(&vboard_pid_, kVboard.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipe_fds[1]);
    err_fd_ = pipe_fds[0];
    err_rest_.clear();
    if (rc != 0) return 0;
    first_line_ = read_line();
    std::smatch m;
    if (!std::regex_search(first_line_, m, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) return 0;
    return std::stoi(m[1]);
  }
  std::string read_line() {
    std::string line;
    char c;
    while (::read(err_fd_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Waits for vboard; its exit status, the rest of its stderr in `err_rest_`.
  int finish_vboard() {
    char buf[4096];
    for (ssize_t n; (n = ::read(err_fd_, buf, sizeof buf)) > 0;) err_rest_.append(buf, static_cast<std::size_t>(n));
    ::close(err_fd_);
    err_fd_ = -1;
    const int status = wait_for(vboard_pid_);
    vboard_pid_ = -1;
    return status;
  }

  // gdb-multiarch in batch mode on the image with `commands` after connecting;
  // returns what it printed (stdout and stderr).
  std::string gdb(int port, const std::vector<std::string>& commands) {
    std::vector<std::string> all = {kGdb, "-nx", kImage, "-batch", "-ex", "target remote :" + std::to_string(port)};
    for (const std::string& c : commands) {
      all.push_back("-ex");
      all.push_back(c);
    }
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir_ / "gdb.out").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, kGdb.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "<gdb did not start>";
    wait_for(pid);
    return slurp(out);
  }

  fs::path dir_;
  pid_t vboard_pid_ = -1;
  int err_fd_ = -1;
  std::string first_line_, err_rest_;
};

const std::vector<std::string> kWaitForGdb = {"--gdb", "0", "--gdb-wait", "--for", "15s", "--rtc",
                                              "2030-05-06T07:08:09"};

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(GdbCli, BreakInActivateMenuBacktracePrintAndVirtualTime) {
  const int port = start_vboard(kWaitForGdb);
  ASSERT_GT(port, 0) << first_line_;
  EXPECT_TRUE(has(first_line_, "waits at the reset vector")) << first_line_;
  const std::string out = gdb(port, {"break activateMenu", "continue", "bt", "print SystemCoreClock", "monitor time"});
  EXPECT_TRUE(has(out, "Breakpoint 1, activateMenu () at ")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("#1 +0x[0-9a-f]+ in main \\(\\) at .*main\\.cpp:[0-9]+"))) << out;
  EXPECT_TRUE(has(out, "$1 = 48000000")) << out;
  // The virtual time is where the credits hand over to the menu: the same as
  // for the board run without a debugger.
  vb::Board reference(kImage);
  reference.rtc().set_time(2030, 5, 6, 7, 8, 9);
  ASSERT_TRUE(reference.run_to("activateMenu"));
  EXPECT_TRUE(has(out, "virtual time: " + vb::format_time(reference.now()))) << out;
  // GDB detaches when the batch ends; the board runs on to --for.
  EXPECT_TRUE(has(out, "[Inferior 1 (Remote target) detached]")) << out;
  EXPECT_EQ(finish_vboard(), 0) << err_rest_;
}

TEST_F(GdbCli, StepNextAndFinishAtSourceLevel) {
  const int port = start_vboard(kWaitForGdb);
  ASSERT_GT(port, 0) << first_line_;
  const std::string out = gdb(port, {"break activateMenu", "continue", "step", "next", "finish", "next"});
  const int call = line_of(kMenuSource, "renderMenu(cursorPos, cursorPos);");
  const int first = line_of(kMenuSource, "if (oldCursorPos == newCursorPos) {");
  // A source line as GDB shows it: its number, a tab, the text.
  const auto line = [](int n) { return std::string("\n").append(std::to_string(n)).append("\t"); };
  EXPECT_TRUE(has(out, "activateMenu () at " + kMenuSource + ":" + std::to_string(call))) << out;
  // step: into renderMenu, at its first line.
  EXPECT_TRUE(has(out, "renderMenu (oldCursorPos=0 '\\000', newCursorPos=0 '\\000') at " + kMenuSource + ":" +
                           std::to_string(first)))
      << out;
  // next: the line after, in renderMenu.
  EXPECT_TRUE(has(out, line(first + 1))) << out;
  // finish: back in activateMenu after the call; next: the line after that.
  EXPECT_TRUE(has(out, "activateMenu () at " + kMenuSource + ":" + std::to_string(call + 1) + line(call + 1))) << out;
  EXPECT_TRUE(has(out, line(call + 2))) << out;
  EXPECT_EQ(finish_vboard(), 0) << err_rest_;
}

TEST_F(GdbCli, HardwareWatchpointOnAFrameBufferByteStopsRightAfterTheStore) {
  const int port = start_vboard(kWaitForGdb);
  ASSERT_GT(port, 0) << first_line_;
  const std::string out =
      gdb(port, {"break activateMenu", "continue", "delete", "watch frameBuf.line[20].pixels[0]", "continue",
                 "x/i $pc - 2", "continue", "x/i $pc - 2", "monitor fault"});
  EXPECT_TRUE(has(out, "Hardware watchpoint 2: frameBuf.line[20].pixels[0]")) << out;
  // The menu clears the screen (a white byte), then draws its frame's left edge through it.
  EXPECT_TRUE(has(out, "Old value = 191 '\\277'\nNew value = 255 '\\377'")) << out;
  EXPECT_TRUE(has(out, "Old value = 255 '\\377'\nNew value = 191 '\\277'")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("<memset\\+[0-9]+>:\tstrb\t"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("<lcd_putPixel[^>]*>:\tstrb\t"))) << out;
  EXPECT_TRUE(has(out, "no fault")) << out;
  EXPECT_EQ(finish_vboard(), 0) << err_rest_;
}

TEST_F(GdbCli, MonitorCommandsOfTheBoard) {
  std::vector<std::string> args = kWaitForGdb;
  args.insert(args.end(), {"--battery", "600"});  // the stats reckon on the run's cell
  const int port = start_vboard(args);
  ASSERT_GT(port, 0) << first_line_;
  const std::string shot = (dir_ / "shot.png").string();
  const std::string out = gdb(port, {"break activateMenu", "continue", "monitor press down", "monitor press sideways",
                                     "monitor tilt 0 0.5 0.87", "monitor trimmer 2", "monitor screenshot " + shot,
                                     "monitor stats", "monitor help", "monitor reset"});
  EXPECT_TRUE(has(out, "down held for 0.300000000s from now")) << out;  // a touch's default hold
  EXPECT_TRUE(has(out, "unknown key 'sideways' (keys: up, down, left, right, ok, k1, k2, k3, wakeup)")) << out;
  EXPECT_TRUE(has(out, "tilt 0 0.5 0.87 g")) << out;
  EXPECT_TRUE(has(out, "'2' is not a trimmer position from 0 to 1")) << out;
  EXPECT_TRUE(has(out, "saved " + shot)) << out;
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_TRUE(has(out, "\ncore_clock_hz: 48000000\n")) << out;
  EXPECT_TRUE(has(out, "\nviolations: 0\n")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\nstack_peak_bytes: [1-9][0-9]*\n"))) << out;
  EXPECT_TRUE(has(out, "\nbattery: 600mAh\n")) << out;
  EXPECT_TRUE(has(out, "  screenshot FILE.png: ")) << out;
  EXPECT_TRUE(has(out, "power-on reset at ")) << out;
  EXPECT_EQ(finish_vboard(), 0) << err_rest_;
}

TEST_F(GdbCli, FirmwareFaultHaltsWithSigsegvAndEndsTheRunOnceLeft) {
  const int port = start_vboard(kWaitForGdb);
  ASSERT_GT(port, 0) << first_line_;
  // An undefined instruction just above the zeroed data: the stack's end of the
  // RAM, which nothing has used yet at the reset vector.
  const std::string out = gdb(port, {"set $udf = ((unsigned) &_ebss + 3) & ~3", "set {short} $udf = 0xde00",
                                     "set $pc = $udf", "continue", "monitor fault"});
  EXPECT_TRUE(has(out, "Program received signal SIGSEGV")) << out;
  EXPECT_TRUE(has(out, "cause: undefined instruction 0xde00")) << out;
  // Without the debugger the fault ends the run, as it does without --gdb.
  EXPECT_EQ(finish_vboard(), 1);
  EXPECT_TRUE(has(err_rest_, "vboard: firmware fault")) << err_rest_;
}

TEST_F(GdbCli, PortInUseAndBadArguments) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--gdb", port, "--for", "1s"}, 1, "vboard: port " + port + " on 127.0.0.1 is in use"},
      {{"--gdb", "65536", "--for", "1s"}, 2, "vboard: --gdb: '65536' is not a TCP port (0..65535; 0 takes any free one)"},
      {{"--gdb", "x1", "--for", "1s"}, 2, "vboard: --gdb: 'x1' is not a TCP port"},
      {{"--gdb-wait", "--for", "1s"}, 2, "vboard: --gdb-wait: needs --gdb PORT"},
      {{"--gdb", "0", "--scenario", "boot.yaml"}, 2, "vboard: --gdb: cannot be combined with --scenario"},
      {{"--gdb", "0", "--strict", "--for", "1s"}, 2, "vboard: --gdb: cannot be combined with --strict"},
  };
  for (const Case& c : cases) {
    start_vboard(c.args);
    const int status = finish_vboard();
    EXPECT_EQ(status, c.status) << c.args[1];
    EXPECT_TRUE(has(first_line_ + "\n" + err_rest_, c.message)) << first_line_ << err_rest_;
  }
  ::close(taken);
}

}  // namespace
