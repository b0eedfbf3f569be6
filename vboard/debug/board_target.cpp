/*
 * Gives a debugger control of the simulated board: its registers, memory, breakpoints, watchpoints
 * and run state, and a set of text commands. attach() makes the core halt on debug events, and
 * detach() undoes that and takes out what was set. resume() only notes how to go on; the calls of
 * run() after it advance the board and return a stop event once the core halts. breakpoints_ and
 * watches_ mirror what was put into the core, so that run() can lift it for one instruction and
 * detach() can clear it.
 */
#include "board_target.hpp"

#include <cstdio>
#include <sstream>

namespace vb::debug {

namespace {

vb::WatchKind core_kind(WatchKind k) {
  switch (k) {
    case WatchKind::Write: return vb::WatchKind::Write;
    case WatchKind::Read: return vb::WatchKind::Read;
    case WatchKind::Access: return vb::WatchKind::Access;
  }
  return vb::WatchKind::Access;
}

WatchKind debug_kind(vb::WatchKind k) {
  switch (k) {
    case vb::WatchKind::Write: return WatchKind::Write;
    case vb::WatchKind::Read: return WatchKind::Read;
    case vb::WatchKind::Access: return WatchKind::Access;
  }
  return WatchKind::Access;
}

// One bit for each kind, so that a single mask in breakpoints_ holds both kinds at one address.
unsigned kind_bit(BreakKind k) { return k == BreakKind::Software ? 1u : 2u; }

// The widest access a probe would make at `address` with `left` bytes to go:
// a peripheral register answers its own width.
unsigned access_size(std::uint32_t address, std::size_t left) {
  // Seven bytes from 0x1001 are split into one byte at 0x1001, two at 0x1002 and four at 0x1004.
  if (address % 4 == 0 && left >= 4) return 4;
  if (address % 2 == 0 && left >= 2) return 2;
  return 1;
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

BoardTarget::BoardTarget(Board& board) : board_(board) {
  add_command("reset", "reset: power-on reset of the whole board; the core waits at the reset vector",
              [this](const std::vector<std::string>&) {
                board_.reset();
                // The hook runs before the reply is put together, so the pc and sp shown are those
                // it leaves behind.
                if (after_reset_) after_reset_();
                char text[96];
                std::snprintf(text, sizeof text, "power-on reset at %s: pc 0x%08x, sp 0x%08x\n",
                              format_time(board_.now()).c_str(), board_.cpu().reg(15), board_.cpu().reg(13));
                return std::string(text);
              });
  add_command("time", "time: the virtual time since power-on", [this](const std::vector<std::string>&) {
    return "virtual time: " + format_time(board_.now()) + "\n";
  });
  add_command("fault", "fault: the report of the firmware fault the board stopped on",
              [this](const std::vector<std::string>&) {
                return board_.fault() ? "firmware fault\n" + board_.fault()->report() : std::string("no fault\n");
              });
}

BoardTarget::~BoardTarget() {
  if (attached_) detach();
}

StopEvent BoardTarget::attach() {
  attached_ = true;
  running_ = false;
  board_.cpu().set_debug_halts(true);
  // A fault from before the debugger came is told at once instead of a plain halt.
  return StopEvent{board_.fault() ? StopEvent::Kind::Fault : StopEvent::Kind::Halted};
}

void BoardTarget::detach() {
  Cortex& cpu = board_.cpu();
  for (const auto& [address, kinds] : breakpoints_) cpu.remove_breakpoint(address);
  breakpoints_.clear();
  for (const Watch& w : watches_) cpu.remove_watchpoint(w.address, w.size, core_kind(w.kind));
  watches_.clear();
  cpu.set_single_step(false);
  cpu.set_debug_halts(false);
  cpu.clear_debug_event();
  attached_ = false;
  running_ = false;
  step_over_ = false;
}

std::uint32_t BoardTarget::read_register(int n) {
  const Cortex& cpu = board_.cpu();
  switch (n) {
    case kXpsr: return cpu.xpsr();
    case kMsp: return cpu.msp();
    case kPsp: return cpu.psp();
    case kPrimask: return cpu.primask() ? 1u : 0u;
    case kControl: return cpu.control();
    // An unknown register number reads as 0, while write_register() refuses it.
    default: return n >= 0 && n < 16 ? cpu.reg(n) : 0u;
  }
}

bool BoardTarget::write_register(int n, std::uint32_t value) {
  Cortex& cpu = board_.cpu();
  switch (n) {
    case kXpsr: cpu.set_xpsr(value); return true;
    case kMsp: cpu.set_msp(value); return true;
    case kPsp: cpu.set_psp(value); return true;
    case kPrimask: cpu.set_primask(value & 1); return true;
    case kControl: cpu.set_control(value); return true;
    default:
      if (n < 0 || n >= 16) return false;
      cpu.set_reg(n, value);
      return true;
  }
}

std::size_t BoardTarget::read_memory(std::uint32_t address, std::uint8_t* out, std::size_t size) {
  // Everything through the bus as the core reads it: a peripheral register acts
  // on a debugger's read (a FIFO pops), the USB RAM answers only with its clock on.
  Bus& bus = board_.bus();
  std::size_t done = 0;
  while (done < size) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(done);
    const unsigned n = access_size(a, size - done);
    std::uint32_t v = 0;
    bool side_effect = false;
    // A refused access ends the read, and the caller gets the count of bytes before it, which may
    // be 0.
    if (!bus.read(a, n, v, side_effect)) break;
    for (unsigned k = 0; k < n; ++k) out[done + k] = static_cast<std::uint8_t>(v >> (8 * k));
    done += n;
  }
  return done;
}

bool BoardTarget::write_memory(std::uint32_t address, const std::uint8_t* data, std::size_t size) {
  Bus& bus = board_.bus();
  for (std::size_t done = 0; done < size;) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(done);
    // Flash goes byte by byte, so a block that starts in flash and ends beyond it changes over to
    // bus accesses exactly at flash_size().
    if (a < bus.flash_size()) {
      // The core cannot store to flash; a probe programs it.
      bus.poke(a, data[done++]);
      continue;
    }
    // Through the bus, so that a polling loop reading this memory sees a store
    // and is not skipped past it.
    const unsigned n = access_size(a, size - done);
    std::uint32_t v = 0;
    for (unsigned k = 0; k < n; ++k) v |= static_cast<std::uint32_t>(data[done + k]) << (8 * k);
    // Nothing is rolled back: the bytes before the refused access stay written although the result
    // is false.
    if (!bus.write(a, n, v)) return false;
    done += n;
  }
  return true;
}

bool BoardTarget::insert_breakpoint(BreakKind kind, std::uint32_t address) {
  // Bit 0 marks Thumb code in a code address and is not part of the instruction's place, so 0x101
  // and 0x100 name the same breakpoint. remove_breakpoint() clears it too, or it would miss the
  // entry.
  address &= ~1u;
  breakpoints_[address] |= kind_bit(kind);
  board_.cpu().add_breakpoint(address);
  return true;
}

bool BoardTarget::remove_breakpoint(BreakKind kind, std::uint32_t address) {
  address &= ~1u;
  auto it = breakpoints_.find(address);
  if (it == breakpoints_.end()) return true;
  // The core keeps its breakpoint until neither kind is left: with both set the mask is 3, and
  // removing the software one leaves 2. Removing one that is not there counts as success.
  it->second &= ~kind_bit(kind);
  if (it->second == 0) {
    breakpoints_.erase(it);
    board_.cpu().remove_breakpoint(address);
  }
  return true;
}

bool BoardTarget::insert_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t size) {
  watches_.push_back(Watch{kind, address, size});
  board_.cpu().add_watchpoint(address, size, core_kind(kind));
  return true;
}

bool BoardTarget::remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t size) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    // Kind, address and size must all match, and one call drops one entry, the counterpart of one
    // insert.
    if (it->kind == kind && it->address == address && it->size == size) {
      watches_.erase(it);
      board_.cpu().remove_watchpoint(address, size, core_kind(kind));
      break;
    }
  }
  return true;
}

void BoardTarget::resume(const ResumeRequest& how) {
  how_ = how;
  running_ = true;
  const std::uint32_t pc = board_.cpu().reg(15);
  // A breakpoint at the current pc would halt the core again before it moved, so run() has to step
  // the first instruction with that breakpoint taken out.
  step_over_ = breakpoints_.count(pc) != 0;
  // This holds only if the last stop was a watchpoint hit before its access completed and the pc
  // has not been changed since; an empty watch_pc_ equals no pc. It is used up here, so it serves
  // a single resume.
  step_over_watch_ = watch_pc_ == pc;
  watch_pc_.reset();
}

// Produces no stop event itself: run() returns nothing from now on until the next resume().
void BoardTarget::halt() {
  running_ = false;
  step_over_ = false;
  step_over_watch_ = false;
}

// Takes every watchpoint out of the core or puts it back. The list itself stays untouched, so the
// second call restores just what the first one lifted.
void BoardTarget::lift_watches(bool lift) {
  Cortex& cpu = board_.cpu();
  for (const Watch& w : watches_) {
    if (lift) cpu.remove_watchpoint(w.address, w.size, core_kind(w.kind));
    else cpu.add_watchpoint(w.address, w.size, core_kind(w.kind));
  }
}

// An empty result means that the target is not running or that `until` was reached with the
// firmware still going; in the second case running_ stays set and the next call carries on.
std::optional<StopEvent> BoardTarget::run(Picos until) {
  if (!running_) return std::nullopt;
  if (board_.fault()) {
    // The firmware stopped on a fault that it cannot leave: the run is over.
    running_ = false;
    return StopEvent{StopEvent::Kind::Terminated, BreakKind::Software, WatchKind::Write, 0, 11};
  }
  Cortex& cpu = board_.cpu();
  auto halted = [&cpu] { return cpu.debug_event().kind != DebugEvent::Kind::None; };
  while (board_.now() < until) {
    const bool stepping = step_over_ || step_over_watch_ || how_.mode != ResumeRequest::Mode::Continue;
    // Kept from before the run, because the step moves the pc and the breakpoint must go back to
    // the old address.
    const std::uint32_t pc = cpu.reg(15);
    // The event of the last stop would otherwise satisfy halted() at once and the board would not
    // advance.
    cpu.clear_debug_event();
    if (stepping) {
      if (step_over_) cpu.remove_breakpoint(pc);
      if (step_over_watch_) lift_watches(true);
      cpu.set_single_step(true);
    }
    board_.run_until(halted, until - board_.now());
    // Put back before the outcome is looked at, so that the returns below leave the core with its
    // breakpoints and watchpoints in place.
    if (stepping) {
      cpu.set_single_step(false);
      if (step_over_) cpu.add_breakpoint(pc);
      if (step_over_watch_) lift_watches(false);
    }
    // The first stop on a fault is told as Fault, which leaves the state open to inspection;
    // resuming after it gives Terminated above.
    if (board_.fault()) {
      running_ = false;
      return StopEvent{StopEvent::Kind::Fault};
    }
    const DebugEvent e = cpu.debug_event();
    if (e.kind == DebugEvent::Kind::None) return std::nullopt;  // at `until`, still running
    if (e.kind == DebugEvent::Kind::Step) {
      // Cleared only once the step is done: if `until` came first, the next call lifts them again.
      step_over_ = false;
      step_over_watch_ = false;
      const std::uint32_t now_pc = cpu.reg(15);
      if (how_.mode == ResumeRequest::Mode::Continue) continue;  // past the breakpoint: run on
      // The end is exclusive: for a range of 0x100 to 0x108 a step to 0x106 goes on, while one to
      // 0x108, or into a function outside the range, stops.
      if (how_.mode == ResumeRequest::Mode::RangeStep && now_pc >= how_.start && now_pc < how_.end) continue;
    }
    running_ = false;
    return stop_for(e);
  }
  return std::nullopt;
}

std::optional<StopEvent> BoardTarget::stop_for(const DebugEvent& e) {
  StopEvent s;
  switch (e.kind) {
    case DebugEvent::Kind::None: return std::nullopt;
    case DebugEvent::Kind::Step: s.kind = StopEvent::Kind::Step; break;
    case DebugEvent::Kind::Breakpoint: {
      s.kind = StopEvent::Kind::Breakpoint;
      auto it = breakpoints_.find(e.address);
      // An address with both kinds, or one not in the map, is told as a software breakpoint.
      const bool software = it == breakpoints_.end() || (it->second & kind_bit(BreakKind::Software));
      s.breakpoint = software ? BreakKind::Software : BreakKind::Hardware;
      break;
    }
    case DebugEvent::Kind::Watchpoint:
      s.kind = StopEvent::Kind::Watchpoint;
      s.watch = debug_kind(e.watch);
      s.address = e.address;
      // The halted access is still to be made at this pc, so resume() needs the pc to let it
      // through once without the same watchpoint stopping it again.
      if (!e.completed) watch_pc_ = board_.cpu().reg(15);
      break;
    case DebugEvent::Kind::Bkpt: s.kind = StopEvent::Kind::BreakInstruction; break;
  }
  return s;
}

void BoardTarget::add_command(const std::string& name, const std::string& usage, Command run) {
  // A name already in use gets the new command in place of the old one.
  commands_[name] = MonitorCommand{usage, std::move(run)};
}

std::string BoardTarget::help() const {
  std::string out = "monitor commands:\n";
  for (const auto& [name, c] : commands_) out += "  " + c.usage + "\n";
  return out;
}

std::string BoardTarget::monitor(std::string_view command) {
  std::vector<std::string> words = split_words(command);
  // Handled before the lookup, so a command added under the name "help" is not reached from here.
  if (words.empty() || words[0] == "help") return help();
  auto it = commands_.find(words[0]);
  if (it == commands_.end()) return "unknown monitor command '" + words[0] + "'\n" + help();
  // The command gets its arguments only, without its own name.
  words.erase(words.begin());
  return it->second.run(words);
}

}  // namespace vb::debug
