/*
 * Records selected board signals into a VCD waveform while the simulation runs. A catalogue names
 * the pins, serial lines and core states; open() filters it with globs, declares the chosen
 * signals with their present values, begins the output and only then hooks into the board. From
 * there, net, SSP, I2C and core callbacks turn events into timed value changes, and flush() tells
 * the writer how far time is settled. stop() unhooks first and then ends the output, so no
 * callback can reach a finished writer.
 */
#include "board_trace.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "vboard/board/power_model.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/ssp.hpp"

namespace vb::trace {

namespace {

constexpr const char* kPins = "board.pins";
constexpr const char* kCore = "board.core";
constexpr const char* kI2c = "board.I2C";
constexpr const char* kSspScope[2] = {"board.SSP0", "board.SSP1"};
constexpr const char* kSspLine[SpiLines::kLines] = {"SCK", "MOSI", "MISO"};
constexpr const char* kI2cLine[I2cLines::kLines] = {"I2C_SCL", "I2C_SDA"};
// Each port's chip select, by the board's name for it.
constexpr const char* kChipSelect[2] = {"lcd_cs", "flash_cs"};
// The position in this table is the core signal's index: open() uses it for both the initial
// values in core[] and core_var_, so the three must keep the same order.
constexpr const char* kCoreName[] = {"mode_active", "mode_sleep",    "mode_deep_sleep", "mode_power_down",
                                     "in_handler",  "exception",     "core_clock_hz",   "supply_ua"};
constexpr int kCoreReals = 5;  // from `exception` on

enum class Source : std::uint8_t { Pin, SspLine, SspCs, I2cLine, Core };

// info is what callers see and match globs against; the rest tells open() where the initial value
// comes from and which callback feeds the signal. The net is borrowed from the board.
struct Signal {
  SignalInfo info;
  Source source;
  Net* net = nullptr;  // Pin, SspCs
  int index = 0;       // port for Ssp*, line for I2cLine, the core signal for Core
  int line = 0;        // SspLine
};

std::string without_board(const std::string& scope) { return scope.substr(scope.find('.') + 1); }

// Adds the scope-qualified name as a further match, so that "SSP1.*" or "core.*" picks a whole
// scope: scope "board.SSP1" with name "SSP1_SCK" also answers to "SSP1.SSP1_SCK".
Signal make(const char* scope, std::string name, Source source, std::vector<std::string> also = {}) {
  Signal s{{scope, std::move(name), std::move(also)}, source};
  s.info.also.push_back(without_board(scope) + "." + s.info.name);
  return s;
}

// "P1.19" -> (1, 19); false for anything else.
bool pin_number(const std::string& name, int& port, int& bit) {
  // The extra %c catches trailing text: "P1.19" converts two items, "P1.19x" three and is refused.
  char tail = 0;
  return std::sscanf(name.c_str(), "P%d.%d%c", &port, &bit, &tail) == 2;
}

// The order built here is the order of declaration in the trace: pins, SSP lines with their chip
// selects, I2C lines, core signals. Pointers to nets stay in the result, so the board must outlive
// it.
std::vector<Signal> catalogue(Board& board) {
  std::vector<Signal> out;
  std::map<std::string, std::string> alias_of;  // pin net -> board name
  struct Pin {
    int port, bit;
    std::string name;
  };
  std::vector<Pin> pins;
  for (const std::string& n : board.net_names()) {
    const std::string& net = board.net(n).name();
    int port = 0, bit = 0;
    // A name that differs from its net's own name is an alias. It is kept for labelling the pin;
    // if a net has several, the last one listed wins. Nets whose own name is not a pin number get
    // no pin signal.
    if (net != n) alias_of[net] = n;
    else if (pin_number(n, port, bit)) pins.push_back(Pin{port, bit, n});
  }
  // Numeric order puts P0.2 before P0.10, which sorting the names as text would not.
  std::sort(pins.begin(), pins.end(),
            [](const Pin& a, const Pin& b) { return a.port != b.port ? a.port < b.port : a.bit < b.bit; });
  for (const Pin& p : pins) {
    // A dot separates scopes, so the pin is shown with underscores: P1.19 with the alias "led"
    // becomes "P1_19_led". The dotted name and the alias remain usable in globs.
    std::string name = "P" + std::to_string(p.port) + "_" + std::to_string(p.bit);
    std::vector<std::string> also{p.name};
    if (auto a = alias_of.find(p.name); a != alias_of.end()) {
      name += "_" + a->second;
      also.push_back(a->second);
    }
    Signal s = make(kPins, name, Source::Pin, also);
    s.net = &board.net(p.name);
    out.push_back(std::move(s));
  }
  for (int port = 0; port < 2; ++port) {
    const std::string prefix = "SSP" + std::to_string(port) + "_";
    for (int line = 0; line < SpiLines::kLines; ++line) {
      Signal s = make(kSspScope[port], prefix + kSspLine[line], Source::SspLine);
      s.index = port;
      s.line = line;
      out.push_back(std::move(s));
    }
    Signal cs = make(kSspScope[port], prefix + "CS", Source::SspCs);
    cs.index = port;
    cs.net = &board.net(kChipSelect[port]);
    out.push_back(std::move(cs));
  }
  for (int line = 0; line < I2cLines::kLines; ++line) {
    Signal s = make(kI2c, kI2cLine[line], Source::I2cLine);
    s.index = line;
    out.push_back(std::move(s));
  }
  for (int c = 0; c < static_cast<int>(std::size(kCoreName)); ++c) {
    Signal s = make(kCore, kCoreName[c], Source::Core);
    s.index = c;
    out.push_back(std::move(s));
  }
  return out;
}

// Case is ignored, and the pattern must cover a whole name: "sck" does not match SSP0_SCK, "*sck"
// does.
bool glob_matches(const std::string& glob, const SignalInfo& s) {
  if (fnmatch(glob.c_str(), s.name.c_str(), FNM_CASEFOLD) == 0) return true;
  for (const std::string& a : s.also)
    if (fnmatch(glob.c_str(), a.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

}  // namespace

std::vector<SignalInfo> board_signals(Board& board) {
  std::vector<SignalInfo> out;
  for (Signal& s : catalogue(board)) out.push_back(std::move(s.info));
  return out;
}

bool signal_chosen(const SignalInfo& signal, const std::vector<std::string>& globs) {
  if (globs.empty()) return true;
  for (const std::string& g : globs)
    if (glob_matches(g, signal)) return true;
  return false;
}

// Empty text gives an empty list, which signal_chosen() takes as all signals. Otherwise nullopt
// with error set means a bad list; one bad pattern rejects the whole text.
std::optional<std::vector<std::string>> parse_signal_globs(std::string_view text,
                                                          const std::vector<SignalInfo>& signals,
                                                          std::string& error) {
  std::vector<std::string> globs;
  if (text.empty()) return globs;
  for (std::size_t from = 0;;) {
    std::size_t comma = text.find(',', from);
    std::string glob(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    // For a pattern of blanks only, the first erase removes everything; the second then computes
    // npos + 1 = 0 and erases from the start of an empty string, which is valid. Such a pattern,
    // like a doubled or trailing comma, ends in the error below.
    glob.erase(0, glob.find_first_not_of(" \t"));
    glob.erase(glob.find_last_not_of(" \t") + 1);
    if (glob.empty()) {
      error = "'" + std::string(text) + "' has an empty pattern (write GLOB,GLOB,... e.g. 'I2C_*,SSP1_*')";
      return std::nullopt;
    }
    // A pattern without a match is an error, so a mistyped name is noticed before a run instead of
    // leaving a signal out silently.
    if (std::none_of(signals.begin(), signals.end(), [&](const SignalInfo& s) { return glob_matches(glob, s); })) {
      error = "'" + glob + "' matches no signal (signals: P0_0..P1_31 with board names, SSP0_*, SSP1_*, I2C_SCL, "
              "I2C_SDA, mode_*, in_handler, exception, core_clock_hz, supply_ua)";
      return std::nullopt;
    }
    globs.push_back(std::move(glob));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return globs;
}

// ---- the trace ---------------------------------------------------------------

BoardTrace::BoardTrace(Board& board) : board_(board) { core_var_.fill(kNone); }

// An error from ending the output is lost here; call stop() to learn of it.
BoardTrace::~BoardTrace() {
  std::string ignored;
  if (attached_) stop(ignored);
}

std::unique_ptr<BoardTrace> BoardTrace::start(Board& board, const std::string& path,
                                              const std::vector<std::string>& globs, std::string& error) {
  // The callbacks capture this, so the object needs a fixed address; it lives on the heap. If
  // open() fails, attached_ is still false and the destructor does not call stop().
  std::unique_ptr<BoardTrace> t(new BoardTrace(board));
  if (!t->open(path, globs, error)) return nullptr;
  return t;
}

bool BoardTrace::open(const std::string& path, const std::vector<std::string>& globs, std::string& error) {
  ports_[0].ssp = &board_.ssp0();
  ports_[1].ssp = &board_.ssp1();
  // The lines as they stand: SCK at the idle level of the port's mode, MOSI
  // unknown (low), MISO under its pull-up; the I2C lines free unless the bus is
  // held or the controller is in a transfer.
  for (Port& p : ports_) p.lines.emplace((p.ssp->spi_mode() >> 1) & 1, false, true);
  const I2c& i2c = board_.i2c();
  const bool controller_low = i2c.bus_owned();
  i2c_lines_.emplace(!(controller_low || i2c.bus_held_low()), true, controller_low);

  const unsigned ipsr = board_.cpu().ipsr();
  // Snapshot of the core signals for their declared initial values, in the order of kCoreName.
  // Later changes arrive through the watcher callbacks.
  const double core[kCoreSignals] = {
      board_.power_mode() == PowerMode::Active ? 1.0 : 0.0,
      board_.power_mode() == PowerMode::Sleep ? 1.0 : 0.0,
      board_.power_mode() == PowerMode::DeepSleep ? 1.0 : 0.0,
      board_.power_mode() == PowerMode::PowerDown ? 1.0 : 0.0,
      ipsr ? 1.0 : 0.0,
      static_cast<double>(ipsr),
      static_cast<double>(board_.stats().core_clock_hz),
      board_.power().current_ua(board_.power_state()),
  };
  supply_ua_ = core[kSupply];

  // Signals that share a net, such as a pin and the chip select on it, share one subscription that
  // updates all their variables.
  std::map<Net*, std::size_t> watched;  // net -> index in nets_
  auto watch = [&](Net* net, int var) {
    auto [it, fresh] = watched.try_emplace(net, nets_.size());
    if (fresh) nets_.push_back(NetWatch{net, {}, 0});
    nets_[it->second].vars.push_back(var);
  };
  for (const Signal& s : catalogue(board_)) {
    if (!signal_chosen(s.info, globs)) continue;
    // Indices 5 to 7 (exception, clock, supply) carry numbers and are declared real; the mode and
    // handler flags are wires.
    const bool real = s.source == Source::Core && s.index >= kCoreReals;
    double initial = 0;
    switch (s.source) {
      case Source::Pin:
      case Source::SspCs: initial = s.net->level(); break;
      case Source::SspLine: initial = ports_[static_cast<std::size_t>(s.index)].lines->level(static_cast<SpiLines::Line>(s.line)); break;
      case Source::I2cLine: initial = i2c_lines_->level(static_cast<I2cLines::Line>(s.index)); break;
      case Source::Core: initial = core[s.index]; break;
    }
    const int var = static_cast<int>(
        vcd_.declare(s.info.scope, s.info.name, real ? VcdWriter::Kind::Real : VcdWriter::Kind::Wire, initial));
    switch (s.source) {
      case Source::Pin:
      case Source::SspCs: watch(s.net, var); break;
      case Source::SspLine: ports_[static_cast<std::size_t>(s.index)].var[static_cast<std::size_t>(s.line)] = var; break;
      case Source::I2cLine: i2c_var_[static_cast<std::size_t>(s.index)] = var; break;
      case Source::Core: core_var_[static_cast<std::size_t>(s.index)] = var; break;
    }
  }

  // All declarations come before this call, and the hooks after it, so a failure here leaves
  // nothing to unhook.
  if (!vcd_.begin(path, board_.now(), "the LPC11U14 board from vboard; time from power-on", error)) return false;

  attached_ = true;
  for (NetWatch& w : nets_) {
    // The callback keeps a reference to the element of nets_, so nets_ must not grow or be
    // reordered once subscribing has begun.
    w.subscription = w.net->subscribe([this, &w](bool level) {
      const Picos t = board_.now();
      for (int var : w.vars) set(t, var, level);
      flush();
    });
  }
  for (Port& p : ports_) {
    // With none of the port's three lines chosen, its frames need not be drawn. A chosen chip
    // select does not count, as it is followed through its net.
    if (std::all_of(p.var.begin(), p.var.end(), [](int v) { return v == kNone; })) continue;
    p.ssp->set_frame_observer([this, &p](const SspFrame& f) {
      scratch_.clear();
      p.lines->frame(f, scratch_);
      draw(scratch_, p.var.data());
      flush();
    });
    // A polarity change moves the resting clock without a frame, so it is drawn at the present
    // time.
    p.ssp->set_idle_clock_observer([this, &p](bool cpol) {
      scratch_.clear();
      p.lines->idle_clock(board_.now(), cpol, scratch_);
      draw(scratch_, p.var.data());
      flush();
    });
  }
  if (i2c_var_[0] != kNone || i2c_var_[1] != kNone) {
    board_.i2c().set_wire_observer([this](const I2cWireEvent& e) {
      scratch_.clear();
      i2c_lines_->event(e, scratch_);
      draw(scratch_, i2c_var_.data());
      flush();
    });
  }
  if (std::any_of(core_var_.begin(), core_var_.end(), [](int v) { return v != kNone; })) {
    board_.set_watcher(this);
    watching_ = true;
  }
  return true;
}

// Clearing attached_ first makes a second call do nothing. The board's callbacks point into this
// object, so they must be gone before it is destroyed.
void BoardTrace::detach() {
  if (!attached_) return;
  attached_ = false;
  for (NetWatch& w : nets_) w.net->unsubscribe(w.subscription);
  for (Port& p : ports_)
    if (p.ssp) {
      p.ssp->set_frame_observer({});
      p.ssp->set_idle_clock_observer({});
    }
  if (i2c_var_[0] != kNone || i2c_var_[1] != kNone) board_.i2c().set_wire_observer({});
  if (watching_) board_.set_watcher(nullptr);
  watching_ = false;
}

bool BoardTrace::stop(std::string& error) {
  detach();
  return vcd_.end(board_.now(), error);
}

// Signals that were not chosen keep kNone and are dropped here, so the callbacks need not check
// which ones are traced.
void BoardTrace::set(Picos t, int var, double value) {
  if (var != kNone) vcd_.change(t, static_cast<VcdWriter::Var>(var), value);
}

// Uses the time carried by each change, not the present, since a frame's edges are spread over its
// duration. vars is indexed by line number and needs an entry for every line that can occur.
void BoardTrace::draw(const std::vector<LineChange>& changes, const int* vars) {
  for (const LineChange& c : changes) set(c.time, vars[c.line], c.level);
}

// A frame or I2C action still on the wire can yield changes dated back to its start, so the
// horizon stops at the earliest such start. At 50 us, with a frame begun at 42 us and an I2C
// action at 45 us, it is 42 us.
void BoardTrace::flush() {
  Picos horizon = board_.now();
  for (const Port& p : ports_)
    if (p.ssp)
      if (const SspFrame* f = p.ssp->frame_on_wire()) horizon = std::min(horizon, f->start);
  if (auto since = board_.i2c().action_on_wire_since()) horizon = std::min(horizon, *since);
  vcd_.flush(horizon);
}

// Sets all four mode wires at the same time, so the old one falls as the new one rises. This
// relies on PowerMode counting from 0 in the same order as the mode signals.
void BoardTrace::power_mode_changed(Picos t, PowerMode m) {
  for (int c = kModeActive; c <= kModePowerDown; ++c)
    set(t, core_var_[static_cast<std::size_t>(c)], static_cast<int>(m) == c - kModeActive ? 1.0 : 0.0);
  flush();
}

void BoardTrace::core_clock_changed(Picos t, std::uint64_t hz) {
  set(t, core_var_[kCoreClock], static_cast<double>(hz));
  flush();
}

// Exception number 0 means no handler is running, so in_handler follows from the number.
void BoardTrace::exception_changed(Picos t, unsigned exception) {
  set(t, core_var_[kException], exception);
  set(t, core_var_[kInHandler], exception != 0 ? 1.0 : 0.0);
  flush();
}

// Repeats of the last value are skipped; open() seeds supply_ua_ with the declared initial value,
// so the first report is compared as well.
void BoardTrace::supply_current_changed(Picos t, double ua) {
  if (ua == supply_ua_) return;
  supply_ua_ = ua;
  set(t, core_var_[kSupply], ua);
  flush();
}

}  // namespace vb::trace
