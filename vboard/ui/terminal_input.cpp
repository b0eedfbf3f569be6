#include "terminal_input.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace vb::ui {

// ---- decoding ---------------------------------------------------------------

std::optional<Key> KeyDecoder::step(char c) {
  const auto byte = static_cast<unsigned char>(c);
  switch (state_) {
    case State::Ground:
      if (byte == 0x1B) {
        state_ = State::Esc;
        last_cr_ = false;
        return std::nullopt;
      }
      if (byte == '\n' && last_cr_) {  // the LF of a CR LF pair
        last_cr_ = false;
        return std::nullopt;
      }
      last_cr_ = byte == '\r';
      if (byte == '\r' || byte == '\n') return Key{KeyKind::Enter, 0};
      if (byte == 0x03) return Key{KeyKind::Interrupt, 0};
      return Key{KeyKind::Char, c};
    case State::Esc:
      if (c == '[') {
        state_ = State::Csi;
        return std::nullopt;
      }
      if (c == 'O') {
        state_ = State::Ss3;
        return std::nullopt;
      }
      if (byte == 0x1B) return Key{KeyKind::Escape, 0};  // ESC ESC: the first one alone
      // ESC followed by anything else (Alt+key): the key itself.
      state_ = State::Ground;
      return step(c);
    case State::Csi:
      // Parameter and intermediate bytes 0x20..0x3F, then one final byte 0x40..0x7E.
      if (byte >= 0x20 && byte <= 0x3F) return std::nullopt;
      state_ = State::Ground;
      switch (c) {
        case 'A': return Key{KeyKind::Up, 0};
        case 'B': return Key{KeyKind::Down, 0};
        case 'C': return Key{KeyKind::Right, 0};
        case 'D': return Key{KeyKind::Left, 0};
        default: break;
      }
      if (byte >= 0x40 && byte <= 0x7E) return std::nullopt;  // some other sequence
      return step(c);  // not a sequence after all: a control byte in the middle
    case State::Ss3:
      state_ = State::Ground;
      switch (c) {
        case 'A': return Key{KeyKind::Up, 0};
        case 'B': return Key{KeyKind::Down, 0};
        case 'C': return Key{KeyKind::Right, 0};
        case 'D': return Key{KeyKind::Left, 0};
        case 'M': return Key{KeyKind::Enter, 0};  // keypad Enter in application mode
        default: return std::nullopt;
      }
  }
  return std::nullopt;
}

std::vector<Key> KeyDecoder::feed(const char* bytes, std::size_t n) {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < n; ++i)
    if (auto k = step(bytes[i])) keys.push_back(*k);
  return keys;
}

std::optional<Key> KeyDecoder::flush() {
  State s = state_;
  state_ = State::Ground;
  if (s == State::Esc) return Key{KeyKind::Escape, 0};
  return std::nullopt;
}

// ---- raw mode -----------------------------------------------------------------

namespace {

// What the signal handlers and the exit handler need, kept in plain globals: a
// handler may only use async-signal-safe calls (tcsetattr, write, sigaction).
struct termios g_saved;
struct termios g_raw_settings;
int g_in_fd = -1;
int g_out_fd = -1;
volatile std::sig_atomic_t g_raw = 0;        // a RawTerminal holds the terminal
volatile std::sig_atomic_t g_suspended = 0;  // ... but gave it back while stopped
volatile std::sig_atomic_t g_resumed = 0;    // continued since take_terminal_resumed()
bool g_atexit_installed = false;

constexpr const char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr const char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Signals whose default action ends the process: the terminal is put back
// first, then the signal takes its course. The first five are faults and always
// handled; the others only while nobody else handles them (a profiler's timer).
constexpr int kEndingSignals[] = {SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,  SIGABRT, SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGPIPE,   SIGALRM, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSYS};
constexpr std::size_t kFaultSignals = 5;
struct Previous {
  struct sigaction action;
  bool replaced;
};
Previous g_previous[std::size(kEndingSignals)];
struct sigaction g_previous_tstp, g_previous_cont;

void write_all(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void give_back() {
  write_all(g_out_fd, kLeaveScreen, sizeof kLeaveScreen - 1);
  ::tcsetattr(g_in_fd, TCSAFLUSH, &g_saved);
}

void restore_now() {
  if (!g_raw) return;
  g_raw = 0;
  if (g_suspended) {
    g_suspended = 0;
    return;  // already given back
  }
  give_back();
}

// Raw mode and the alternate screen again after a stop: the shell that
// continued the process may have reset the terminal.
void take_back() {
  if (!g_raw) return;
  ::tcsetattr(g_in_fd, TCSANOW, &g_raw_settings);
  write_all(g_out_fd, kEnterScreen, sizeof kEnterScreen - 1);
  g_suspended = 0;
  g_resumed = 1;
}

void on_ending_signal(int sig) {
  restore_now();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void on_continue(int) {
  const int saved_errno = errno;
  take_back();
  errno = saved_errno;
}

// SIGTSTP: give the terminal back, stop as the default action would, and take
// it again when continued. (A process group without a shell to continue it is
// not stopped: the kernel discards the signal, and the run goes on.)
void on_terminal_stop(int) {
  const int saved_errno = errno;
  if (g_raw && !g_suspended) {
    give_back();
    g_suspended = 1;
  }
  struct sigaction dfl {}, ours {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  ::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &ours, nullptr);
  if (g_suspended) take_back();
  errno = saved_errno;
}

void on_exit_restore() { restore_now(); }

void install(int sig, void (*handler)(int), struct sigaction* previous, int flags = 0) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, previous);
}

}  // namespace

void restore_terminal_now() { restore_now(); }

bool take_terminal_resumed() {
  if (!g_resumed) return false;
  g_resumed = 0;
  return true;
}

RawTerminal::RawTerminal(int in_fd, int out_fd) {
  if (g_raw) {
    error_ = "the terminal is already in raw mode";
    return;
  }
  if (!::isatty(in_fd) || !::isatty(out_fd)) {
    error_ = "not a terminal";
    return;
  }
  if (::tcgetattr(in_fd, &g_saved) != 0) {
    error_ = std::string("cannot read the terminal settings: ") + std::strerror(errno);
    return;
  }
  struct termios raw = g_saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VINTR] = 0x03;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd, TCSAFLUSH, &raw) != 0) {
    error_ = std::string("cannot set the terminal to raw mode: ") + std::strerror(errno);
    return;
  }
  g_raw_settings = raw;
  g_in_fd = in_fd;
  g_out_fd = out_fd;
  g_suspended = 0;
  g_resumed = 0;
  g_raw = 1;
  active_ = true;
  if (!g_atexit_installed) {
    std::atexit(on_exit_restore);
    g_atexit_installed = true;
  }
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    Previous& p = g_previous[i];
    ::sigaction(kEndingSignals[i], nullptr, &p.action);
    p.replaced = i < kFaultSignals || (p.action.sa_handler == SIG_DFL && !(p.action.sa_flags & SA_SIGINFO));
    if (p.replaced) install(kEndingSignals[i], on_ending_signal, nullptr, SA_RESETHAND);
  }
  install(SIGTSTP, on_terminal_stop, &g_previous_tstp, SA_RESTART);
  install(SIGCONT, on_continue, &g_previous_cont, SA_RESTART);
  write_all(out_fd, kEnterScreen, sizeof kEnterScreen - 1);
}

RawTerminal::~RawTerminal() { restore(); }

void RawTerminal::restore() {
  if (!active_) return;
  active_ = false;
  ::sigaction(SIGTSTP, &g_previous_tstp, nullptr);
  ::sigaction(SIGCONT, &g_previous_cont, nullptr);
  restore_now();
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (g_previous[i].replaced) ::sigaction(kEndingSignals[i], &g_previous[i].action, nullptr);
}

std::optional<TerminalSize> terminal_size(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return std::nullopt;
  return TerminalSize{ws.ws_row, ws.ws_col};
}

std::optional<std::string> read_input(int fd, int timeout_ms) {
  struct pollfd p {fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (r < 0) {
    if (errno == EINTR) return std::string();
    return std::nullopt;
  }
  if (r == 0) return std::string();
  if (!(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return std::nullopt;
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return std::string();
    return std::nullopt;
  }
  // A zero read with no hang-up: raw mode with VMIN 0 read nothing after all.
  if (n == 0) return (p.revents & POLLHUP) ? std::nullopt : std::optional<std::string>(std::string());
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace vb::ui
