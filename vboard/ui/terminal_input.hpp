// Keyboard input from a terminal: raw mode with guaranteed restoration, and a
// decoder from the bytes a terminal sends to keys.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vb::ui {

enum class KeyKind { Char, Up, Down, Left, Right, Enter, Escape, Interrupt };

struct Key {
  KeyKind kind = KeyKind::Char;
  char ch = 0;  // for Char: the printable character or control byte as sent
  bool operator==(const Key&) const = default;
};

// Turns terminal bytes into keys. Arrows arrive as CSI (ESC [ A) or SS3 (ESC O A)
// sequences, with modifiers (ESC [ 1 ; 5 A) still meaning the arrow; other CSI
// sequences (function keys, focus reports) are swallowed whole. Enter is CR or LF
// (a CR LF pair is one Enter), Ctrl-C is Interrupt. A sequence may be split over
// several reads; an ESC that nothing follows is reported by flush().
class KeyDecoder {
 public:
  std::vector<Key> feed(const char* bytes, std::size_t n);
  std::vector<Key> feed(const std::string& s) { return feed(s.data(), s.size()); }
  // End of a burst of input: a pending lone ESC becomes an Escape key; a partly
  // received sequence is dropped.
  std::optional<Key> flush();

 private:
  enum class State { Ground, Esc, Csi, Ss3 };
  std::optional<Key> step(char c);
  State state_ = State::Ground;
  bool last_cr_ = false;
};

// The terminal on one file descriptor in raw mode (no echo, no line editing) for
// as long as the object lives, with the alternate screen and a hidden cursor.
// Ctrl-C still raises SIGINT, so that a program busy elsewhere can be stopped;
// Ctrl-Z and Ctrl-\ are plain bytes (a suspended raw terminal is no use). The
// previous state comes back when it is destroyed, at exit(), from
// restore_terminal_now(), and from the handlers of the signals that end the
// process (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT always; SIGQUIT, SIGUSR1,
// SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSYS unless another
// handler is in place), which then re-raise the signal. A SIGTSTP gives the
// terminal back before the process stops; after SIGCONT (also after a SIGSTOP
// and a shell that reset the terminal) raw mode and the alternate screen come
// back, and take_terminal_resumed() reports it once. Only one may exist at a
// time.
class RawTerminal {
 public:
  // Fails (active() false, `error` set) when `fd` is not a terminal.
  RawTerminal(int in_fd, int out_fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return active_; }
  const std::string& error() const { return error_; }
  // Restores the terminal now (idempotent).
  void restore();

 private:
  bool active_ = false;
  std::string error_;
};

// Puts back the terminal a RawTerminal holds in raw mode, if any. Safe to call
// from a signal handler.
void restore_terminal_now();
// True once after each continue from a stop: the screen needs drawing again.
bool take_terminal_resumed();

struct TerminalSize {
  int rows = 0;
  int cols = 0;
};
// The window size of the terminal on `fd`, or nullopt.
std::optional<TerminalSize> terminal_size(int fd);

// Waits up to `timeout_ms` for input on `fd` and reads what is there. Returns the
// bytes read (empty on timeout or EINTR); nullopt at end of file or on an error.
std::optional<std::string> read_input(int fd, int timeout_ms);

}  // namespace vb::ui
