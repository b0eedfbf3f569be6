#include "interactive.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/trace/current_trace.hpp"
#include "vboard/trace/demo_tracker.hpp"
#include "vboard/ui/current_plot.hpp"
#include "vboard/ui/mono_image.hpp"
#include "vboard/ui/terminal_input.hpp"
#include "vboard/ui/terminal_view.hpp"

namespace vb::app {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_resized = 0;
// The first SIGINT/SIGTERM/SIGHUP asks the loop to stop after the current
// slice, so that the end-of-run screenshots and statistics are still written. A
// second SIGINT or SIGTERM means the board is not coming back from the slice:
// put the terminal back and leave at once. SIGHUP never does that: a terminal
// that closes sends it more than once (the kernel, then the shell).
void on_stop_signal(int sig) {
  if (g_stop && sig != SIGHUP) {
    ui::restore_terminal_now();
    ::_exit(128 + sig);
  }
  g_stop = 1;
}
void on_winch(int) { g_resized = 1; }

// SA_RESTART: a signal during the closing writes (statistics, screenshots) must
// not fail them; the loop's waits (poll, sleep) return early all the same.
void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
  sa.sa_handler = on_winch;
  ::sigaction(SIGWINCH, &sa, nullptr);
}

// Virtual time follows the wall clock from a starting point. When the board
// cannot keep up (it lags by more than kMaxLag) the starting point moves, so it
// does not race afterwards to catch up.
class Pacer {
 public:
  explicit Pacer(Picos virtual_now) { rebase(virtual_now); }
  void rebase(Picos virtual_now) {
    wall0_ = Clock::now();
    virtual0_ = virtual_now;
  }
  Picos target() const {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall0_).count();
    return virtual0_ + static_cast<Picos>(ns) * kPicosPerNs;
  }
  // Runs the board towards the wall clock, at most `slice` at a time, once it
  // is at least kMinSlice behind. True when it had to give up on keeping pace.
  // While `control` holds the board, the pace starts again from where it is.
  bool step(Board& board, Picos slice, RunControl* control) {
    if (control && control->halted()) {
      rebase(board.now());
      return false;
    }
    Picos want = target();
    if (want < board.now() + kMinSlice) return false;
    const Picos d = std::min(want - board.now(), slice);
    if (control) control->run_to(board.now() + d);
    else board.run_for(d);
    if (control && control->halted()) {  // stopped on the way for the debugger: not slow
      rebase(board.now());
      return false;
    }
    if (target() > board.now() + kMaxLag) {
      rebase(board.now());
      return true;
    }
    return false;
  }
  // Wall time until the board is due to run again, in whole milliseconds.
  int idle_ms(const Board& board) const {
    Picos want = target();
    Picos due = board.now() + kMinSlice;
    if (want >= due) return 0;
    return static_cast<int>((due - want + kPicosPerMs - 1) / kPicosPerMs);
  }

 private:
  static constexpr Picos kMaxLag = ms(250);
  static constexpr Picos kMinSlice = ms(1);
  Clock::time_point wall0_;
  Picos virtual0_ = 0;
};

// The loop goes on: no stop asked for (a signal, --strict), no fault that nobody
// looks at.
bool carry_on(const Board& board, const RuleReport& rules, const RunControl* control) {
  if (g_stop || rules.stop_requested()) return false;
  if (control && control->finished()) return false;
  return !board.fault() || (control && control->attached());
}

// A headless run in real time, for when there is no terminal to draw in.
void run_without_view(Board& board, const RuleReport& rules, RunControl* control) {
  std::fprintf(stderr, "vboard: no terminal on stdin/stdout: running without the view, in real time; "
                       "Ctrl-C stops\n");
  Pacer pacer(board.now());
  while (carry_on(board, rules, control)) {
    pacer.step(board, ms(20), control);
    const int idle = std::clamp(pacer.idle_ms(board), 1, 20);
    if (control) control->poll(control->halted() ? 20 : idle);
    else std::this_thread::sleep_for(std::chrono::milliseconds(idle));
  }
}

ui::AnsiColor color_mode() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color && *no_color) return ui::AnsiColor::None;
  const char* ct = std::getenv("COLORTERM");
  std::string c = ct ? ct : "";
  if (c == "truecolor" || c == "24bit") return ui::AnsiColor::TrueColor;
  return ui::AnsiColor::Palette256;
}

constexpr std::string_view kHelp =
    "arrows keys  Enter OK  1 2 3 k1-k3  w/space wakeup  i j k l tilt  0 level  s screenshot  q quit";
constexpr std::string_view kShortHelp = "arrows Enter 1 2 3  w wakeup  ijkl tilt 0  s shot  q quit";

// The live strip of the current under the panel: 50 ms a value, two values a
// braille cell, on a log scale from 10 uA to 100 mA in two lines.
constexpr Picos kStripSlot = ms(50);
constexpr double kStripLowUa = 10, kStripHighUa = 100'000;
constexpr int kStripRows = 2;

// The screen: the panel, the current strip under it when there is room, a status
// line and the help line.
class View {
 public:
  enum class Layout { HalfBlocks, Braille, TooSmall };

  explicit View(ui::AnsiColor color) : color_(color) {}

  // Picks the largest rendering that fits; true when the layout changed (the
  // caller redraws everything).
  bool fit(ui::TerminalSize size) {
    Layout l = Layout::TooSmall;
    if (size.rows >= 48 + 2 && size.cols >= 96) l = Layout::HalfBlocks;
    else if (size.rows >= 24 + 2 && size.cols >= 48) l = Layout::Braille;
    bool changed = l != layout_ || size.rows != size_.rows || size.cols != size_.cols;
    layout_ = l;
    size_ = size;
    return changed;
  }

  int panel_rows() const { return layout_ == Layout::HalfBlocks ? 48 : layout_ == Layout::Braille ? 24 : 0; }
  int panel_cols() const { return layout_ == Layout::HalfBlocks ? 96 : layout_ == Layout::Braille ? 48 : 0; }
  // Lines of the current strip: only with the panel and two lines to spare.
  int strip_rows() const { return layout_ != Layout::TooSmall && size_.rows >= panel_rows() + 2 + kStripRows ? kStripRows : 0; }
  // Values the strip holds: two a cell, as wide as the panel.
  std::size_t strip_values() const { return static_cast<std::size_t>(panel_cols()) * 2; }
  int left() const { return std::max(1, (size_.cols - panel_cols()) / 2 + 1); }

  std::string clear() const { return "\x1b[0m\x1b[H\x1b[2J"; }

  std::string panel(const ui::MonoImage& image) const {
    if (layout_ == Layout::HalfBlocks) {
      ui::AnsiFrameOptions o;
      o.row = 1;
      o.col = left();
      o.color = color_;
      return ui::ansi_frame(image, o);
    }
    if (layout_ == Layout::Braille) return braille(image);
    return line(1, "terminal too small for the panel (48x26 at least)");
  }

  // The strip under the panel, its scale at the right where there is room.
  std::string strip(const std::vector<double>& values) const {
    if (!strip_rows()) return "";
    std::vector<double> padded(strip_values() - std::min(strip_values(), values.size()), 0.0);
    padded.insert(padded.end(), values.end() - static_cast<std::ptrdiff_t>(std::min(strip_values(), values.size())),
                  values.end());
    const std::string cells = ui::render_sparkline(padded, kStripLowUa, kStripHighUa, kStripRows);
    const bool room = size_.cols >= left() + panel_cols() + 8;
    std::string out;
    std::size_t start = 0;
    for (int r = 0; r < kStripRows; ++r) {
      const std::size_t nl = cells.find('\n', start);
      char move[32];
      std::snprintf(move, sizeof move, "\x1b[%d;%dH\x1b[0m", panel_rows() + 1 + r, left());
      out += move;
      out.append(cells, start, nl - start);
      if (room) {
        out += ' ';
        out += ui::format_current(r == 0 ? kStripHighUa : kStripLowUa);
      }
      out += "\x1b[K";
      start = nl + 1;
    }
    return out;
  }

  std::string status(const std::string& text) const {
    int row = layout_ == Layout::TooSmall ? 2 : panel_rows() + strip_rows() + 1;
    std::string_view help = static_cast<std::size_t>(size_.cols) > kHelp.size() ? kHelp : kShortHelp;
    return line(row, text) + line(row + 1, std::string(help));
  }

 private:
  std::string line(int row, const std::string& text) const {
    char move[32];
    std::snprintf(move, sizeof move, "\x1b[%d;1H\x1b[0m", row);
    return move + fit_width(text) + "\x1b[K";
  }

  // Cuts a line to the terminal's width (the lines here are ASCII).
  std::string fit_width(const std::string& text) const {
    std::size_t w = static_cast<std::size_t>(std::max(0, size_.cols - 1));
    return text.size() > w ? text.substr(0, w) : text;
  }

  // Braille cells in the panel's colours: the dots are the dark pixels.
  std::string braille(const ui::MonoImage& image) const {
    std::string cells = ui::render_braille(image);
    std::string sgr;
    switch (color_) {
      // The same glass and ink as the half-block frame.
      case ui::AnsiColor::TrueColor: sgr = "\x1b[38;2;36;44;38;48;2;184;196;174m"; break;
      case ui::AnsiColor::Palette256: sgr = "\x1b[38;5;236;48;5;151m"; break;
      case ui::AnsiColor::None: sgr = "\x1b[0m"; break;
    }
    std::string out = "\x1b[?25l";
    int row = 1;
    std::size_t start = 0;
    while (start < cells.size()) {
      std::size_t nl = cells.find('\n', start);
      if (nl == std::string::npos) nl = cells.size();
      char move[32];
      std::snprintf(move, sizeof move, "\x1b[%d;%dH", row++, left());
      out += move;
      out += sgr;
      out.append(cells, start, nl - start);
      out += "\x1b[0m";
      start = nl + 1;
    }
    return out;
  }

  ui::AnsiColor color_;
  Layout layout_ = Layout::TooSmall;
  ui::TerminalSize size_{0, 0};
};

void write_out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// vboard-001.png, vboard-002.png, ...: the first name not yet taken here.
std::string next_screenshot_name() {
  for (int n = 1; n < 100000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "vboard-%03d.png", n);
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return name;
  }
  return "vboard.png";
}

std::string format_hz(std::uint64_t hz) {
  char buf[32];
  // In deep-sleep and power-down the system clock stops (the board keeps a
  // token 1 Hz so that time stays defined).
  if (hz < 1000) return "clock stopped";
  if (hz % 1'000'000 == 0) std::snprintf(buf, sizeof buf, "%llu MHz", static_cast<unsigned long long>(hz / 1'000'000));
  else std::snprintf(buf, sizeof buf, "%.3f MHz", static_cast<double>(hz) / 1e6);
  return buf;
}

// Tilting by hand: the board turned by `dx`, `dy` g of gravity along x and y,
// the rest of the 1 g along z, its sign kept (face up or face down).
void tilt_by(BoardInputs& inputs, double dx, double dy) {
  auto a = inputs.tilt();
  double x = std::clamp(a[0] + dx, -1.0, 1.0);
  double y = std::clamp(a[1] + dy, -1.0, 1.0);
  double z = std::sqrt(std::max(0.0, 1.0 - x * x - y * y));
  inputs.set_tilt(x, y, a[2] < 0 ? -z : z);
}

class Session {
 public:
  Session(Board& board, BoardInputs& inputs, const Options& options, const RuleReport& rules, RunControl* control)
      : board_(board),
        inputs_(inputs),
        options_(options),
        rules_(rules),
        control_(control),
        view_(color_mode()),
        pacer_(board.now()),
        blend_(glass()),
        shown_(glass()),
        strip_(kStripSlot, 96 * 2),
        tracker_(board) {
    board_.lcd().set_on_image_change([this] { blend_.saw(glass()); });
    listener_ = board_.add_power_listener([this](const PowerInterval& iv) { saw_current(iv); });
  }
  ~Session() {
    board_.lcd().set_on_image_change(nullptr);
    board_.remove_power_listener(listener_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void run() {
    relayout();
    auto last_status = Clock::now() - std::chrono::seconds(1);
    auto last_panel = last_status;
    bool dirty_panel = true;
    bool dirty_status = true;

    while (!quit_ && carry_on(board_, rules_, control_)) {
      if (ui::take_terminal_resumed()) {
        // Stopped and continued: the wall clock ran on without the board.
        pacer_.rebase(board_.now());
        g_resized = 1;
      }
      if (g_resized) {
        g_resized = 0;
        relayout();
        dirty_panel = true;
      }
      int wait = std::clamp(pacer_.idle_ms(board_), 0, 10);
      if (control_) {
        // The debugger's traffic and the keyboard, each waited for in turn.
        control_->poll(control_->halted() ? 10 : wait);
        wait = 0;
      }
      auto input = ui::read_input(STDIN_FILENO, wait);
      if (!input) break;  // the terminal went away
      auto keys = decoder_.feed(*input);
      if (input->empty())
        if (auto k = decoder_.flush()) keys.push_back(*k);
      for (const ui::Key& k : keys) handle(k);
      if (!keys.empty()) dirty_status = true;

      if (pacer_.step(board_, ms(50), control_)) slow_ = true;

      auto now = Clock::now();
      std::string out;
      if ((blend_.due() || dirty_panel) && now - last_panel >= std::chrono::milliseconds(33)) {
        shown_ = blend_.take(glass());
        out += view_.panel(shown_);
        dirty_panel = false;
        last_panel = now;
        dirty_status = true;
      }
      if (dirty_status || now - last_status >= std::chrono::milliseconds(200)) {
        out += view_.strip(strip_.averages());
        out += view_.status(status_text());
        last_status = now;
        dirty_status = false;
      }
      if (!out.empty()) write_out(out);
    }
  }

 private:
  ui::MonoImage glass() const { return ui::MonoImage::from_rows(board_.lcd().image()); }

  // The strip, and the average since the demonstration now running started.
  void saw_current(const PowerInterval& iv) {
    strip_.add(iv);
    const int label = tracker_.at(iv.end);
    if (label != demo_label_) {
      demo_label_ = label;
      demo_charge_uas_ = 0;
      demo_time_ = 0;
    }
    demo_charge_uas_ += iv.ua * static_cast<double>(iv.end - iv.start) / static_cast<double>(kPicosPerSec);
    demo_time_ += iv.end - iv.start;
  }

  void relayout() {
    auto size = ui::terminal_size(STDOUT_FILENO).value_or(ui::TerminalSize{24, 80});
    view_.fit(size);
    write_out(view_.clear());
  }

  void handle(const ui::Key& k) {
    using ui::KeyKind;
    switch (k.kind) {
      case KeyKind::Up: inputs_.press(InputKey::Up); return;
      case KeyKind::Down: inputs_.press(InputKey::Down); return;
      case KeyKind::Left: inputs_.press(InputKey::Left); return;
      case KeyKind::Right: inputs_.press(InputKey::Right); return;
      case KeyKind::Enter: inputs_.press(InputKey::Ok); return;
      case KeyKind::Interrupt: quit_ = true; return;
      case KeyKind::Escape: return;
      case KeyKind::Char: break;
    }
    switch (k.ch) {
      case '1': inputs_.press(InputKey::K1); break;
      case '2': inputs_.press(InputKey::K2); break;
      case '3': inputs_.press(InputKey::K3); break;
      case 'w': case 'W': case ' ': inputs_.press(InputKey::Wakeup); break;
      case 'i': case 'I': tilt_by(inputs_, 0, +kTiltStep); break;
      case 'k': case 'K': tilt_by(inputs_, 0, -kTiltStep); break;
      case 'j': case 'J': tilt_by(inputs_, -kTiltStep, 0); break;
      case 'l': case 'L': tilt_by(inputs_, +kTiltStep, 0); break;
      case '0': inputs_.set_tilt(0, 0, 1); break;
      case 's': case 'S': screenshot(); break;
      case 'q': case 'Q': quit_ = true; break;
      default: break;
    }
  }

  void screenshot() {
    std::string name = next_screenshot_name();
    std::string error;
    // The picture on the terminal, which is what the user asked for.
    if (write_picture(shown_, name, options_, error)) note_ = "saved " + name;
    else note_ = "screenshot failed: " + error;
    note_until_ = Clock::now() + std::chrono::seconds(4);
  }

  std::string status_text() {
    char buf[160];
    BoardStats s = board_.stats();
    std::snprintf(buf, sizeof buf, " t %.2fs  %-10s  %s", static_cast<double>(s.virtual_time) / 1e12,
                  power_mode_name(board_.power_mode()), format_hz(s.core_clock_hz).c_str());
    std::string out = buf;
    // The estimated supply current, averaged since the last status line: the
    // current of the moment jumps between sleep and a burst of activity.
    const PowerModel& power = board_.power();
    Picos dt = power.total_time() - status_time_;
    if (dt > 0) {
      status_ua_ = (power.total_charge_uc() - status_charge_uc_) / (static_cast<double>(dt) / 1e12);
      status_time_ = power.total_time();
      status_charge_uc_ = power.total_charge_uc();
    }
    if (status_ua_ >= 1000) std::snprintf(buf, sizeof buf, "  %.2f mA", status_ua_ / 1000);
    else std::snprintf(buf, sizeof buf, "  %.1f uA", status_ua_);
    out += buf;
    if (demo_time_ > 0 && demo_label_ >= 0) {
      out += "  [";
      out += tracker_.name(demo_label_);
      out += " avg ";
      out += ui::format_current(demo_charge_uas_ / (static_cast<double>(demo_time_) / kPicosPerSec));
      out += ']';
    }
    auto a = inputs_.tilt();
    std::snprintf(buf, sizeof buf, "  tilt %+.2f %+.2f %+.2f g", a[0], a[1], a[2]);
    out += buf;
    std::string held = inputs_.held_names();
    if (!held.empty()) out += "  [" + held + "]";
    if (slow_) out += "  (slower than real time)";
    if (rules_.total()) out += "  " + std::to_string(rules_.total()) + " rule(s) broken";
    if (control_ && control_->halted()) out += "  [halted for the debugger]";
    if (!note_.empty()) {
      if (Clock::now() < note_until_) out += "  " + note_;
      else note_.clear();
    }
    return out;
  }

  static constexpr double kTiltStep = 0.25;

  Board& board_;
  BoardInputs& inputs_;
  const Options& options_;
  const RuleReport& rules_;
  RunControl* control_;
  View view_;
  Pacer pacer_;
  ui::KeyDecoder decoder_;
  Picos status_time_ = 0;
  double status_charge_uc_ = 0;
  double status_ua_ = 0;
  ui::PanelBlend blend_;
  ui::MonoImage shown_;  // on the terminal now
  trace::RecentCurrent strip_;
  trace::DemoTracker tracker_;
  int listener_ = 0;
  int demo_label_ = -1;
  double demo_charge_uas_ = 0;
  Picos demo_time_ = 0;
  bool quit_ = false;
  bool slow_ = false;
  std::string note_;
  Clock::time_point note_until_{};
};

}  // namespace

void run_interactive(Board& board, BoardInputs& inputs, const Options& options, RuleReport& rules,
                     RunControl* control) {
  g_stop = 0;
  install_signal_handlers();
  ui::RawTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  if (!terminal.active()) {
    run_without_view(board, rules, control);
    return;
  }
  rules.set_live(false);  // the view owns the screen; the report comes after it
  Session session(board, inputs, options, rules, control);
  session.run();
  terminal.restore();
  rules.set_live(true);
}

}  // namespace vb::app
