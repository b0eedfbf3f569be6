/*
 * Turns the bytes of a GDB connection into calls on a DebugTarget, and the results into framed
 * packets. receive() decodes bytes into events, handle() settles acknowledgements and Ctrl-C, and
 * packet() picks a handler by the packet's first letter and sends the string it returns. A resume
 * gets no reply of its own: running_ goes true, and the answer is the stop reply that
 * report_stop(), end() or an interrupt sends later. stop_ keeps the latest stop so that '?' can
 * repeat it. Once session_ leaves Open, further input and stops are dropped.
 */
#include "gdb_server.hpp"

#include <algorithm>
#include <cstdio>

namespace vb::debug {

namespace {

using rsp::hex_le32;
using rsp::parse_hex;

// Our one thread, as GDB names it.
constexpr std::string_view kThread = "1";

// Indexed by the Register enum, so the order here must match it: entry 15 is kPc, entry 17 is
// kMsp.
constexpr const char* kRegisterNames[kRegisterCount] = {
    "r0", "r1", "r2",  "r3", "r4", "r5",   "r6",  "r7",      "r8",     "r9",  "r10",
    "r11", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "control"};

// The target description: the M-profile core registers under the feature GDB's
// ARM support looks for, then the system registers. Numbers are explicit: they
// are the 'p'/'P' numbers and the order of the 'g' packet.
std::string make_target_xml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>arm</architecture>\n"
      "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  for (int n = 0; n < kRegisterCount; ++n) {
    // Registers 0 to 16 go in the first feature. At 17 it is closed and the system feature opened,
    // which the text after the loop closes.
    if (n == kMsp) xml += "  </feature>\n  <feature name=\"org.gnu.gdb.arm.m-system\">\n";
    xml += "    <reg name=\"" + std::string(kRegisterNames[n]) + "\" bitsize=\"32\"";
    if (n == kSp || n == kMsp || n == kPsp) xml += " type=\"data_ptr\"";
    if (n == kPc) xml += " type=\"code_ptr\"";
    xml += " regnum=\"" + std::to_string(n) + "\"";
    if (n >= kMsp) xml += " group=\"system\"";
    xml += "/>\n";
  }
  return xml + "  </feature>\n</target>\n";
}

// A monitor reply goes out in console-output packets of this much text.
constexpr std::size_t kConsoleChunk = 512;
// The most memory one 'm' reply carries: two hex digits a byte in a packet.
constexpr std::size_t kMaxRead = (rsp::kPacketSize - 8) / 2;

// substr() clamps the length, so a string shorter than the prefix compares unequal instead of
// running past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "ADDR,LENGTH" in hex.
bool parse_range(std::string_view s, std::uint32_t& address, std::uint32_t& length) {
  // The outputs are written only when both numbers parse, so a failed call leaves the caller's
  // values alone.
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  const auto a = parse_hex(s.substr(0, comma)), n = parse_hex(s.substr(comma + 1));
  if (!a || !n) return false;
  address = *a;
  length = *n;
  return true;
}

// A thread id of vCont: absent, ours, "all" or "any" (-1, 0), or pPID.TID forms of them.
bool names_our_thread(std::string_view id) {
  if (id.empty()) return true;
  // The process number is ignored: "p1.1" becomes "1", and "p1" without a dot means every thread
  // of the process, so it becomes "-1".
  if (id[0] == 'p') {
    const auto dot = id.find('.');
    id = dot == std::string_view::npos ? std::string_view("-1") : id.substr(dot + 1);
  }
  return id == kThread || id == "-1" || id == "0";
}

// Keeps only the low eight bits, so an exit code of 256 shows as "00".
std::string hex_byte(unsigned v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
  return buf;
}

std::string hex_number(std::uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

}  // namespace

const char* register_name(int n) { return n >= 0 && n < kRegisterCount ? kRegisterNames[n] : "?"; }

std::string_view GdbServer::target_xml() {
  // Built on the first call and kept for the rest of the program, so the returned view and the
  // slices q_xfer() takes of it stay valid.
  static const std::string xml = make_target_xml();
  return xml;
}

// The target is held by reference and must outlive the server. Attaching here gives stop_ a value
// before the first '?' can arrive.
GdbServer::GdbServer(DebugTarget& target, Sink sink) : target_(target), sink_(std::move(sink)) {
  stop_ = target_.attach();
}

void GdbServer::receive(std::string_view bytes) {
  events_.clear();
  decoder_.feed(bytes, events_);
  for (const auto& e : events_) {
    // Tested before each event, since a detach or kill may have more packets behind it in the same
    // bytes, and those must not reach the target.
    if (session_ != Session::Open) return;
    handle(e);
  }
}

void GdbServer::handle(const rsp::Decoder::Event& e) {
  using Kind = rsp::Decoder::Event::Kind;
  switch (e.kind) {
    case Kind::Packet:
      // The '+' goes out before packet() runs, so it precedes the reply on the wire.
      if (acks_) sink_("+");
      packet(e.payload);
      break;
    case Kind::Ack: break;
    case Kind::Nak:
      // Repeats the last frame as it was sent, without running the command again, which could have
      // side effects.
      if (acks_ && !last_sent_.empty()) sink_(last_sent_);
      break;
    case Kind::Interrupt:
      if (!running_) break;  // already stopped: the stop reply is on its way
      target_.halt();
      // Cleared here so that a stop the driver reports afterwards for the same run is dropped by
      // report_stop(): one resume gets one stop reply.
      running_ = false;
      stop_ = StopEvent{StopEvent::Kind::Interrupted};
      send(stop_reply(stop_));
      break;
    case Kind::BadChecksum:
      if (acks_) sink_("-");  // GDB sends it again
      break;
    case Kind::Overlong:
    case Kind::Malformed:
      // Arrived whole but cannot be taken: an error, not a request to resend.
      if (acks_) sink_("+");
      send("E01");
      break;
  }
}

void GdbServer::send(std::string_view payload) {
  // The whole frame is kept, not just the payload, for a resend on a Nak.
  last_sent_ = rsp::frame(payload);
  sink_(last_sent_);
}

void GdbServer::report_stop(const StopEvent& stop) {
  if (!running_ || session_ != Session::Open) return;
  running_ = false;
  stop_ = stop;
  send(stop_reply(stop_));
}

void GdbServer::end(const StopEvent& how) {
  if (session_ != Session::Open) return;
  running_ = false;
  stop_ = how;
  send(stop_reply(how));
  session_ = Session::Ended;
}

std::string GdbServer::stop_reply(const StopEvent& e) {
  using Kind = StopEvent::Kind;
  if (e.kind == Kind::Exited) return "W" + hex_byte(static_cast<unsigned>(e.code));
  if (e.kind == Kind::Terminated) return "X" + hex_byte(static_cast<unsigned>(e.code));
  // SIGINT for Ctrl-C, SIGSEGV for a fault, SIGTRAP for everything else.
  const unsigned signal = e.kind == Kind::Interrupted ? 2 : e.kind == Kind::Fault ? 11 : 5;
  std::string r = "T" + hex_byte(signal);
  if (e.kind == Kind::Watchpoint) {
    static constexpr const char* kNames[] = {"watch", "rwatch", "awatch"};
    // Indexed by WatchKind in its order Write, Read, Access. A write watchpoint hit at 0x20000010
    // begins "T05watch:20000010;".
    r += kNames[static_cast<int>(e.watch)];
    r += ":" + hex_number(e.address) + ";";
  } else if (e.kind == Kind::Breakpoint) {
    // Only to a debugger that said it understands them.
    if (e.breakpoint == BreakKind::Software && client_swbreak_) r += "swbreak:;";
    if (e.breakpoint == BreakKind::Hardware && client_hwbreak_) r += "hwbreak:;";
  }
  r += "thread:" + std::string(kThread) + ";";
  // Sends sp, lr and pc along with the stop, under their hex numbers 0d, 0e and 0f, which saves
  // GDB fetching them separately.
  for (int n : {kSp, kLr, kPc}) r += hex_byte(static_cast<unsigned>(n)) + ":" + hex_le32(target_.read_register(n)) + ";";
  return r;
}

void GdbServer::packet(std::string_view p) {
  // The dispatch below reads p[0], so an empty packet has to be answered first.
  if (p.empty()) {
    send("");
    return;
  }
  std::string reply;
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?': reply = stop_reply(stop_); break;
    case 'g': reply = read_registers(); break;
    case 'G': reply = write_registers(args); break;
    case 'p': reply = read_register(args); break;
    case 'P': reply = write_register(args); break;
    case 'm': reply = read_memory(args); break;
    case 'M': reply = write_memory(args, false); break;
    case 'X': reply = write_memory(args, true); break;
    case 'c':
    case 's': {
      ResumeRequest how;
      how.mode = p[0] == 'c' ? ResumeRequest::Mode::Continue : ResumeRequest::Mode::Step;
      if (resume(how, args, reply)) return;  // the reply is the stop, later
      break;
    }
    case 'C':
    case 'S': {
      // The signal means nothing to a bare-metal target; an address may follow.
      ResumeRequest how;
      how.mode = p[0] == 'C' ? ResumeRequest::Mode::Continue : ResumeRequest::Mode::Step;
      // In "C05;8000100" the signal is 05 and the address follows the semicolon. Without a
      // semicolon the address is empty and the target resumes where it is.
      const auto semi = args.find(';');
      if (resume(how, semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1), reply)) return;
      break;
    }
    case 'Z': reply = breakpoint(args, true); break;
    case 'z': reply = breakpoint(args, false); break;
    case 'D':
      send("OK");
      target_.detach();
      // Any state but Open tells the owner of the server that the target has already been let go
      // and needs no second detach.
      session_ = Session::Detached;
      return;
    case 'k':
      target_.kill();
      session_ = Session::Killed;
      return;  // no reply
    case 'H':
    case 'T': reply = "OK"; break;  // our one thread, alive and selected
    case 'q':
      // 11 is the length of "qSupported:". The min() keeps substr() in range for a bare
      // "qSupported" of 10 characters.
      if (starts_with(p, "qSupported")) reply = q_supported(p.substr(std::min<std::size_t>(p.size(), 11)));
      else if (starts_with(p, "qXfer:")) reply = q_xfer(p.substr(6));
      else if (starts_with(p, "qRcmd,")) reply = q_rcmd(p.substr(6));
      else if (starts_with(p, "qAttached")) reply = "1";  // detach, not kill, when GDB quits
      else if (p == "qC") reply = "QC" + std::string(kThread);
      else if (p == "qfThreadInfo") reply = "m" + std::string(kThread);
      else if (p == "qsThreadInfo") reply = "l";
      else if (starts_with(p, "qSymbol")) reply = "OK";  // no symbols wanted
      break;
    case 'Q':
      if (p == "QStartNoAckMode") {
        send("OK");  // still acknowledged by GDB; nothing is acknowledged after it
        acks_ = false;
        return;
      }
      break;
    case 'v':
      if (p == "vCont?") {
        // v_cont() must handle each letter listed here; 'r' is what lets GDB ask for range steps.
        reply = "vCont;c;C;s;S;t;r";
      } else if (starts_with(p, "vCont;")) {
        // True means the target was resumed and the stop is the reply. A refused action or a 't'
        // falls through with its reply set.
        if (v_cont(p.substr(6), reply)) return;
      } else if (starts_with(p, "vKill")) {
        // Unlike 'k', vKill expects an answer.
        send("OK");
        target_.kill();
        session_ = Session::Killed;
        return;
      }
      break;
    default: break;  // not supported: the empty reply
  }
  send(reply);
}

std::string GdbServer::q_supported(std::string_view features) {
  // "swbreak+;hwbreak+;...": what the debugger understands in stop replies.
  std::size_t at = 0;
  // The last feature ends at the end of the string, which puts `at` one past the size and ends the
  // loop. For "a+;b+" `at` goes 0, 3, 6 against a size of 5.
  while (at <= features.size()) {
    const auto semi = std::min(features.find(';', at), features.size());
    const std::string_view f = features.substr(at, semi - at);
    if (f == "swbreak+") client_swbreak_ = true;
    if (f == "hwbreak+") client_hwbreak_ = true;
    at = semi + 1;
  }
  // The fixed text is 83 characters and the size at most 16 hex digits, so 128 is enough; new
  // features must keep within it.
  char reply[128];
  std::snprintf(reply, sizeof reply,
                "PacketSize=%zx;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+;vContSupported+",
                rsp::kPacketSize);
  return reply;
}

std::string GdbServer::q_xfer(std::string_view args) {
  // features:read:ANNEX:OFFSET,LENGTH
  if (!starts_with(args, "features:read:")) return "";
  args = args.substr(14);
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  if (args.substr(0, colon) != "target.xml") return "E00";
  std::uint32_t offset = 0, length = 0;
  if (!parse_range(args.substr(colon + 1), offset, length)) return "E01";
  const std::string_view xml = target_xml();
  // An offset at or past the end is how a reader learns there is nothing more: 'l' with no data.
  if (offset >= xml.size()) return "l";
  // At most half a packet of text, because a byte that needs escaping takes two characters.
  const std::size_t n = std::min<std::size_t>({length, xml.size() - offset, rsp::kPacketSize / 2});
  // 'm' says more follows, 'l' that this is the last piece. Of 100 bytes read 40 at a time, the
  // replies are 'm' with 40, 'm' with 40 and 'l' with 20.
  return (offset + n < xml.size() ? "m" : "l") + rsp::escape(xml.substr(offset, n));
}

std::string GdbServer::q_rcmd(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  if (!rsp::from_hex(hex, bytes)) return "E01";
  const std::string output = target_.monitor(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Output of 1200 characters goes out as pieces of 512, 512 and 176. The "OK" returned afterwards
  // ends the command, and is all GDB gets when there is no output.
  for (std::size_t at = 0; at < output.size(); at += kConsoleChunk)
    send("O" + rsp::to_hex(std::string_view(output).substr(at, kConsoleChunk)));
  return "OK";
}

std::string GdbServer::read_registers() {
  std::string r;
  for (int n = 0; n < kRegisterCount; ++n) r += hex_le32(target_.read_register(n));
  return r;
}

std::string GdbServer::write_registers(std::string_view hex) {
  // Eight hex digits for each of the 21 registers, 168 in all, in the order read_registers() sends
  // them.
  if (hex.size() != 8 * kRegisterCount) return "E01";
  // Everything is parsed before anything is written, so a bad digit leaves all registers
  // untouched.
  std::uint32_t values[kRegisterCount];
  for (int n = 0; n < kRegisterCount; ++n) {
    const auto v = rsp::parse_hex_le32(hex.substr(8 * static_cast<std::size_t>(n), 8));
    if (!v) return "E01";
    values[n] = *v;
  }
  for (int n = 0; n < kRegisterCount; ++n)
    if (!target_.write_register(n, values[n])) return "E01";
  return "OK";
}

std::string GdbServer::read_register(std::string_view args) {
  const auto n = parse_hex(args);
  // The number is hex: "p10" asks for register 16, xpsr.
  if (!n || *n >= kRegisterCount) return "E00";
  return hex_le32(target_.read_register(static_cast<int>(*n)));
}

std::string GdbServer::write_register(std::string_view args) {
  const auto eq = args.find('=');
  if (eq == std::string_view::npos) return "E01";
  const auto n = parse_hex(args.substr(0, eq));
  // The value is in target byte order: "Pf=00010008" sets pc to 0x08000100.
  const auto v = rsp::parse_hex_le32(args.substr(eq + 1));
  if (!n || !v || *n >= kRegisterCount) return "E01";
  return target_.write_register(static_cast<int>(*n), *v) ? "OK" : "E01";
}

std::string GdbServer::read_memory(std::string_view args) {
  std::uint32_t address = 0, length = 0;
  if (!parse_range(args, address, length)) return "E01";
  // A shorter reply is allowed: GDB asks again for the rest.
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(length, kMaxRead));
  if (bytes.empty()) return "";
  const std::size_t got = target_.read_memory(address, bytes.data(), bytes.size());
  // An error only when not even the first byte answers; a partly readable range returns the part
  // before the gap.
  if (got == 0) return "E01";
  return rsp::to_hex(bytes.data(), got);
}

std::string GdbServer::write_memory(std::string_view args, bool binary) {
  // The first colon is the separator even when binary data contains more of them, as the hex
  // numbers before it cannot.
  const auto colon = args.find(':');
  std::uint32_t address = 0, length = 0;
  if (colon == std::string_view::npos || !parse_range(args.substr(0, colon), address, length)) return "E01";
  const std::string_view data = args.substr(colon + 1);
  std::vector<std::uint8_t> bytes;
  if (binary) {
    std::string raw;
    if (!rsp::unescape(data, raw)) return "E01";
    bytes.assign(raw.begin(), raw.end());
  } else if (!rsp::from_hex(data, bytes)) {
    return "E01";
  }
  // The length is checked after decoding and before the write, so a truncated packet changes no
  // memory.
  if (bytes.size() != length) return "E01";
  if (length == 0) return "OK";  // GDB's probe for X support
  return target_.write_memory(address, bytes.data(), bytes.size()) ? "OK" : "E01";
}

std::string GdbServer::breakpoint(std::string_view args, bool insert) {
  // TYPE,ADDR,KIND[;conditions]
  if (args.size() < 2 || args[1] != ',' || args[0] < '0' || args[0] > '4') return "";
  const char type = args[0];
  std::string_view rest = args.substr(2);
  // Drops any conditions after the semicolon, which would make the last number fail to parse.
  rest = rest.substr(0, rest.find(';'));
  std::uint32_t address = 0, kind = 0;
  if (!parse_range(rest, address, kind)) return "E01";
  bool ok;
  // For these two types the third field is not passed on; for watchpoints it is the size in bytes.
  // "Z2,20000010,4" watches writes to four bytes.
  if (type == '0' || type == '1') {
    const BreakKind k = type == '0' ? BreakKind::Software : BreakKind::Hardware;
    ok = insert ? target_.insert_breakpoint(k, address) : target_.remove_breakpoint(k, address);
  } else {
    if (kind == 0) return "E01";
    const WatchKind k = type == '2' ? WatchKind::Write : type == '3' ? WatchKind::Read : WatchKind::Access;
    ok = insert ? target_.insert_watchpoint(k, address, kind) : target_.remove_watchpoint(k, address, kind);
  }
  return ok ? "OK" : "E01";
}

bool GdbServer::resume(const ResumeRequest& how, std::string_view address, std::string& reply) {
  if (!address.empty()) {
    const auto a = parse_hex(address);
    if (!a) {
      reply = "E01";
      return false;
    }
    // Set before resume(), so that the target starts from the new pc.
    target_.write_register(kPc, *a);
  }
  target_.resume(how);
  running_ = true;
  return true;
}

bool GdbServer::v_cont(std::string_view actions, std::string& reply) {
  // The first action that applies to our thread decides; a single thread has no
  // use for the rest.
  while (!actions.empty()) {
    const auto semi = actions.find(';');
    std::string_view action = actions.substr(0, semi);
    actions = semi == std::string_view::npos ? std::string_view{} : actions.substr(semi + 1);
    const auto colon = action.find(':');
    if (colon != std::string_view::npos) {
      // "s:2;c" skips the step, meant for another thread, and continues; "s:1;c" steps and never
      // looks at the 'c'.
      if (!names_our_thread(action.substr(colon + 1))) continue;
      action = action.substr(0, colon);
    }
    if (action.empty()) break;
    ResumeRequest how;
    switch (action[0]) {
      case 'c':
      case 'C': return resume(how, {}, reply);
      case 's':
      case 'S':
        how.mode = ResumeRequest::Mode::Step;
        return resume(how, {}, reply);
      case 'r': {
        std::uint32_t start = 0, end = 0;
        const auto comma = action.find(',');
        // In "r8000100,8000108" the comma is at 8, so 7 digits are taken from position 1. Without
        // a comma the start is empty and the action is refused.
        const auto a = parse_hex(action.substr(1, comma == std::string_view::npos ? 0 : comma - 1));
        const auto b = comma == std::string_view::npos ? std::nullopt : parse_hex(action.substr(comma + 1));
        if (!a || !b) break;
        start = *a;
        end = *b;
        how.mode = ResumeRequest::Mode::RangeStep;
        how.start = start;
        how.end = end;
        return resume(how, {}, reply);
      }
      case 't':
        // Stop: in all-stop mode the target is already halted, or halts now.
        if (running_) target_.halt();
        running_ = false;
        stop_ = StopEvent{StopEvent::Kind::Interrupted};
        reply = "T00thread:" + std::string(kThread) + ";";
        // False although nothing failed: the target is not running, so packet() must send the
        // reply now.
        return false;
      default: break;
    }
    break;
  }
  // Reached when no action names our thread, or the one that does is unknown or malformed.
  reply = "E01";
  return false;
}

}  // namespace vb::debug
