// The interactive view under the signals a terminal session sends: a hang-up
// sent twice still ends the run normally (screenshot and statistics written),
// the signals that end the process give the terminal back first, and a stop
// and continue gives it back and takes it again.
//
// The command runs on a pseudo-terminal as a job of a small stand-in for a
// job-control shell (a session leader that puts the job in a process group of
// its own in the foreground and reports its wait statuses), so that SIGTSTP
// stops it as it would under a shell. The test reads the terminal's settings
// through a descriptor of its own. Waits are bounded only to fail rather than
// hang; nothing depends on how fast the host is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kVboard = std::string(BUILD_DIR) + "/bin/vboard";
constexpr const char kEnterScreen[] = "\x1b[?1049h";
constexpr const char kLeaveScreen[] = "\x1b[?25h\x1b[?1049l";

class Job {
 public:
  explicit Job(const std::vector<std::string>& args) {
    struct winsize ws {};
    ws.ws_row = 60;
    ws.ws_col = 100;
    if (::openpty(&master_, &tty_, nullptr, nullptr, &ws) != 0) return;
    int events[2], go[2];
    if (::pipe(events) != 0 || ::pipe(go) != 0) return;
    leader_ = ::fork();
    if (leader_ == 0) lead(args, events[1], go);
    ::close(events[1]);
    ::close(go[0]);
    ::close(go[1]);
    events_ = events[0];
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    // The leader's first report is the job's pid.
    std::int32_t pid = -1;
    if (read_event(pid)) pid_ = pid;
  }
  ~Job() {
    if (pid_ > 0 && !ended()) {
      ::kill(pid_, SIGKILL);
      pump([&] { return ended(); });
    }
    if (leader_ > 0) ::waitpid(leader_, nullptr, 0);
    for (int fd : {master_, tty_, events_})
      if (fd >= 0) ::close(fd);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return out_; }
  // The output since `mark` (an earlier output().size()).
  std::string since(std::size_t mark) const { return out_.substr(std::min(mark, out_.size())); }

  // Reads the terminal and the job's statuses until `done` holds; false when the
  // bound ran out first.
  bool pump(const std::function<bool()>& done, int rounds = 600) {
    for (int i = 0; i < rounds; ++i) {
      if (done()) return true;
      struct pollfd fds[2] = {{master_, POLLIN, 0}, {events_, POLLIN, 0}};
      ::poll(fds, 2, 50);
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        out_.append(buf, static_cast<std::size_t>(n));
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        std::int32_t st = 0;
        if (read_event(st)) statuses_.push_back(st);
        else closed_ = true;
      }
    }
    return done();
  }
  bool saw(const std::string& text, std::size_t mark = 0) const { return out_.find(text, mark) != std::string::npos; }
  // The view is up: the alternate screen and a status line after it.
  bool view_up(std::size_t mark = 0) const {
    const std::size_t at = out_.find(kEnterScreen, mark);
    return at != std::string::npos && out_.find("  tilt ", at) != std::string::npos;
  }

  bool ended() const {
    for (int st : statuses_)
      if (WIFEXITED(st) || WIFSIGNALED(st)) return true;
    return closed_;
  }
  int last_status() const { return statuses_.empty() ? -1 : statuses_.back(); }
  bool stopped() const { return !statuses_.empty() && WIFSTOPPED(statuses_.back()); }
  bool continued() const { return !statuses_.empty() && WIFCONTINUED(statuses_.back()); }

  struct termios settings() const {
    struct termios t {};
    ::tcgetattr(tty_, &t);
    return t;
  }
  void set_settings(const struct termios& t) { ::tcsetattr(tty_, TCSANOW, &t); }
  void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }

 private:
  // The stand-in shell: a session on the terminal, the job in its own process
  // group in the foreground, its statuses written to `events`.
  [[noreturn]] void lead(const std::vector<std::string>& args, int events, const int go[2]) {
    ::close(master_);
    ::setsid();
    ::ioctl(tty_, TIOCSCTTY, 0);
    const pid_t job = ::fork();
    if (job == 0) {
      ::close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // until the job's group has the terminal
      for (int fd = 0; fd < 3; ++fd) ::dup2(tty_, fd);
      struct rlimit no_core {};
      ::setrlimit(RLIMIT_CORE, &no_core);
      std::vector<std::string> all = {kVboard};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(kVboard.c_str(), argv.data());
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(tty_, job);
    (void)!::write(go[1], "g", 1);
    std::int32_t pid = job;
    (void)!::write(events, &pid, sizeof pid);
    for (;;) {
      int st = 0;
      if (::waitpid(job, &st, WUNTRACED | WCONTINUED) < 0) ::_exit(0);
      std::int32_t s = st;
      (void)!::write(events, &s, sizeof s);
      if (WIFEXITED(st) || WIFSIGNALED(st)) ::_exit(0);
    }
  }
  bool read_event(std::int32_t& v) {
    return ::read(events_, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
  }

  int master_ = -1, tty_ = -1, events_ = -1;
  pid_t leader_ = -1, pid_ = -1;
  std::string out_;
  std::vector<int> statuses_;
  bool closed_ = false;
};

bool raw(const struct termios& t) { return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO); }
bool cooked(const struct termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

class InteractiveSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kVboard)) << kVboard;
    dir_ = fs::path(BUILD_DIR) / "interactive_signals_test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::vector<std::string> args() const {
    return {DEMO_ELF, "--rtc", "2030-05-06T07:08:09", "--screenshot", (dir_ / "end.png").string(), "--stats"};
  }
  fs::path dir_;
};

// Closing a terminal sends SIGHUP twice (the kernel, then the shell): the run
// still ends normally, with its screenshot and statistics, and status 0. The
// second comes once the first has ended the view, while the run is closing.
TEST_F(InteractiveSignals, TwoHangUpsEndTheRunNormally) {
  Job job(args());
  ASSERT_GT(job.pid(), 0);
  ASSERT_TRUE(job.pump([&] { return job.view_up(); })) << job.output().size() << " bytes";
  const std::size_t mark = job.output().size();
  ::kill(job.pid(), SIGHUP);
  ASSERT_TRUE(job.pump([&] { return job.saw(kLeaveScreen, mark) || job.ended(); }, 600));
  ::kill(job.pid(), SIGHUP);
  ASSERT_TRUE(job.pump([&] { return job.ended(); }));
  EXPECT_TRUE(WIFEXITED(job.last_status()) && WEXITSTATUS(job.last_status()) == 0) << std::hex << job.last_status();
  EXPECT_TRUE(fs::exists(dir_ / "end.png")) << "the end-of-run screenshot";
  const std::size_t left = job.output().rfind(kLeaveScreen);
  ASSERT_NE(left, std::string::npos);
  EXPECT_TRUE(job.saw("virtual_time:", left)) << "the statistics after the view";
  EXPECT_TRUE(cooked(job.settings()));
}

// Signals whose default action ends the process leave the terminal as it was:
// the alternate screen left, the cursor shown, line mode and echo back.
TEST_F(InteractiveSignals, SignalsThatEndTheRunGiveTheTerminalBack) {
  for (int sig : {SIGQUIT, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    Job job(args());
    ASSERT_GT(job.pid(), 0);
    ASSERT_TRUE(job.pump([&] { return job.view_up(); }));
    ASSERT_TRUE(raw(job.settings()));
    const std::size_t mark = job.output().size();
    ::kill(job.pid(), sig);
    ASSERT_TRUE(job.pump([&] { return job.ended(); }));
    EXPECT_TRUE(WIFSIGNALED(job.last_status()) && WTERMSIG(job.last_status()) == sig) << std::hex << job.last_status();
    job.pump([] { return false; }, 2);  // what was written last
    EXPECT_TRUE(job.saw(kLeaveScreen, mark));
    EXPECT_TRUE(cooked(job.settings()));
  }
}

// SIGTSTP: the terminal is given back before the job stops, and taken again
// (raw mode, the alternate screen, the view drawn anew) when it continues. A
// SIGSTOP cannot be caught, and the shell may reset the terminal meanwhile:
// SIGCONT takes it back all the same. 'q' then ends the run normally.
TEST_F(InteractiveSignals, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
  Job job(args());
  ASSERT_GT(job.pid(), 0);
  ASSERT_TRUE(job.pump([&] { return job.view_up(); }));
  const struct termios before = job.settings();
  ASSERT_TRUE(raw(before));

  std::size_t mark = job.output().size();
  ::kill(job.pid(), SIGTSTP);
  ASSERT_TRUE(job.pump([&] { return job.stopped(); }));
  EXPECT_TRUE(job.saw(kLeaveScreen, mark));
  EXPECT_TRUE(cooked(job.settings()));
  mark = job.output().size();
  ::kill(job.pid(), SIGCONT);
  ASSERT_TRUE(job.pump([&] { return job.continued() && job.view_up(mark); }));
  EXPECT_TRUE(raw(job.settings()));

  struct termios shell = job.settings();
  shell.c_lflag |= ICANON | ECHO;
  ::kill(job.pid(), SIGSTOP);
  ASSERT_TRUE(job.pump([&] { return job.stopped(); }));
  job.set_settings(shell);
  mark = job.output().size();
  ::kill(job.pid(), SIGCONT);
  ASSERT_TRUE(job.pump([&] { return job.continued() && job.view_up(mark); }));
  EXPECT_TRUE(raw(job.settings()));

  job.type("q");
  ASSERT_TRUE(job.pump([&] { return job.ended(); }));
  EXPECT_TRUE(WIFEXITED(job.last_status()) && WEXITSTATUS(job.last_status()) == 0) << std::hex << job.last_status();
  EXPECT_TRUE(cooked(job.settings()));
  EXPECT_TRUE(fs::exists(dir_ / "end.png"));
}

}  // namespace
