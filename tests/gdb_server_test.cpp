// The GDB server's command set over a fake target: each packet family with its
// replies, acknowledgements and no-ack mode, running and stopping, Ctrl-C, the
// target description, monitor output, and malformed input answered as GDB
// expects.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "vboard/debug/gdb_server.hpp"

namespace {

using namespace vb::debug;
using vb::rsp::frame;
using vb::rsp::to_hex;

// 256 bytes of memory at 0x10000000; nothing else answers.
class FakeTarget final : public DebugTarget {
 public:
  static constexpr std::uint32_t kBase = 0x10000000, kSize = 256;

  // The plain halt handed back here is what the server answers to a first '?': signal 05 with no
  // breakpoint or watchpoint reason.
  StopEvent attach() override {
    ++attaches;
    return StopEvent{StopEvent::Kind::Halted};
  }
  void detach() override { ++detaches; }
  void kill() override { ++kills; }
  // at() throws for a number outside the array, so a register number the server passes on
  // unchecked fails the test instead of reading stray memory.
  std::uint32_t read_register(int n) override { return regs.at(static_cast<std::size_t>(n)); }
  bool write_register(int n, std::uint32_t v) override {
    if (n == kXpsr && read_only_xpsr) return false;
    regs.at(static_cast<std::size_t>(n)) = v;
    return true;
  }
  // Copies from the start of the range and stops at the first address outside the 256 bytes,
  // returning how many were copied. Four bytes at 0x100000fe give 2; a start outside the block
  // gives 0, which the Memory test sees as E01.
  std::size_t read_memory(std::uint32_t a, std::uint8_t* out, std::size_t n) override {
    std::size_t i = 0;
    for (; i < n && a + i >= kBase && a + i < kBase + kSize; ++i) out[i] = memory[a + i - kBase];
    return i;
  }
  bool write_memory(std::uint32_t a, const std::uint8_t* data, std::size_t n) override {
    // All or nothing: the whole range is checked before the first byte changes. A write may end
    // exactly at kBase + kSize.
    if (a < kBase || a + n > kBase + kSize) return false;
    for (std::size_t i = 0; i < n; ++i) memory[a + i - kBase] = data[i];
    return true;
  }
  // The call is logged before the refusal, so a rejected address still shows up in the log. 0xDEAD
  // is the one address refused, which lets a test provoke the server's E01.
  bool insert_breakpoint(BreakKind k, std::uint32_t a) override {
    log.push_back("Z" + std::to_string(static_cast<int>(k)) + "@" + std::to_string(a));
    return a != 0xDEAD;
  }
  bool remove_breakpoint(BreakKind k, std::uint32_t a) override {
    log.push_back("z" + std::to_string(static_cast<int>(k)) + "@" + std::to_string(a));
    return true;
  }
  // Logged as W or w with the WatchKind value, not the packet's type digit: a Z2 packet appears as
  // W0, Z3 as W1 and Z4 as W2. Addresses are in decimal.
  bool insert_watchpoint(WatchKind k, std::uint32_t a, std::uint32_t n) override {
    log.push_back("W" + std::to_string(static_cast<int>(k)) + "@" + std::to_string(a) + "+" + std::to_string(n));
    return true;
  }
  bool remove_watchpoint(WatchKind k, std::uint32_t a, std::uint32_t n) override {
    log.push_back("w" + std::to_string(static_cast<int>(k)) + "@" + std::to_string(a) + "+" + std::to_string(n));
    return true;
  }
  // Nothing runs here; the request is just recorded. The server counts the target as running until
  // a test calls report_stop() or sends Ctrl-C.
  void resume(const ResumeRequest& how) override { resumes.push_back(how); }
  void halt() override { ++halts; }
  std::string monitor(std::string_view command) override {
    // Stored as a string of its own, because the view need not outlive this call.
    commands.emplace_back(command);
    return monitor_output;
  }

  std::array<std::uint32_t, kRegisterCount> regs{};
  std::uint8_t memory[kSize] = {};
  bool read_only_xpsr = false;
  int attaches = 0, detaches = 0, kills = 0, halts = 0;
  std::vector<std::string> log;
  std::vector<ResumeRequest> resumes;
  std::vector<std::string> commands;
  std::string monitor_output = "done\n";
};

class GdbServerTest : public ::testing::Test {
 protected:
  GdbServerTest() : server(target, [this](std::string_view b) { wire += b; }) {
    // Register n holds the byte n four times, e.g. register 13 is 0x0d0d0d0d. The value names its
    // register and reads the same in either byte order, so tests of byte order have to set other
    // values.
    for (int n = 0; n < kRegisterCount; ++n) target.regs[static_cast<std::size_t>(n)] = 0x01010101u * n;
  }

  // Sends raw bytes; returns what the server wrote back.
  std::string raw(std::string_view bytes) {
    // Cleared first, so the result holds just the bytes caused by this call.
    wire.clear();
    server.receive(bytes);
    return wire;
  }
  // Sends one packet; returns the payloads of the packets sent back (after the
  // '+'), checking their framing.
  std::vector<std::string> packets(std::string_view payload) {
    const std::string out = raw(frame(payload));
    std::vector<std::string> replies;
    std::size_t at = 0;
    // The mode is read after the packet was handled. QStartNoAckMode is itself still acknowledged
    // but leaves the mode off, so it has to go through raw(); here its '+' would be taken for bad
    // framing.
    if (server.acknowledging()) {
      EXPECT_EQ(out.substr(0, 1), "+") << "packet " << payload << " not acknowledged";
      at = 1;
    }
    while (at < out.size()) {
      EXPECT_EQ(out[at], '$') << out;
      // A '#' within a payload would be escaped, so the first one ends the packet, and two
      // checksum digits must follow. For "$OK#9a" hash is 3 and hash + 3 equals the size, 6.
      const auto hash = out.find('#', at);
      if (hash == std::string::npos || hash + 3 > out.size()) {
        ADD_FAILURE() << "bad framing: " << out;
        break;
      }
      const std::string body = out.substr(at + 1, hash - at - 1);
      // Framing the body again recomputes the checksum, so this comparison covers both digits.
      EXPECT_EQ(frame(body), out.substr(at, hash + 3 - at)) << "checksum";
      replies.push_back(body);
      at = hash + 3;
    }
    return replies;
  }
  // Sends one packet and expects exactly one reply.
  std::string ask(std::string_view payload) {
    auto r = packets(payload);
    EXPECT_EQ(r.size(), 1u) << "to " << payload;
    // The placeholder keeps "no packet at all" apart from the empty reply, which is one packet
    // with an empty payload and comes back as "".
    return r.empty() ? "<none>" : r[0];
  }

  // Declaration order matters: members are initialised in this order, and the server attaches to
  // the target while it is being constructed, with a callback that writes to wire. Both must exist
  // before it and outlive it.
  FakeTarget target;
  std::string wire;
  GdbServer server;
};

TEST_F(GdbServerTest, AttachesAtOnceAndReportsAHalt) {
  EXPECT_EQ(target.attaches, 1);
  EXPECT_FALSE(server.running());
  // 05 is SIGTRAP. The pairs after the thread are register numbers in hex with their values: 0d,
  // 0e and 0f are sp, lr and pc, which spares GDB a separate read at each stop.
  EXPECT_EQ(ask("?"), "T05thread:1;0d:0d0d0d0d;0e:0e0e0e0e;0f:0f0f0f0f;");
}

TEST_F(GdbServerTest, QueriesOfASingleThreadBoard) {
  const std::string supported = ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
  // PacketSize is in hex, so 1000 means 4096 bytes.
  for (const char* f : {"PacketSize=1000", "qXfer:features:read+", "swbreak+", "hwbreak+", "QStartNoAckMode+"})
    EXPECT_NE(supported.find(f), std::string::npos) << f << " in " << supported;
  EXPECT_EQ(ask("qAttached"), "1");
  EXPECT_EQ(ask("qAttached:1"), "1");
  EXPECT_EQ(ask("qC"), "QC1");
  EXPECT_EQ(ask("qfThreadInfo"), "m1");
  EXPECT_EQ(ask("qsThreadInfo"), "l");
  EXPECT_EQ(ask("Hg0"), "OK");
  EXPECT_EQ(ask("Hc-1"), "OK");
  EXPECT_EQ(ask("T1"), "OK");
  EXPECT_EQ(ask("qSymbol::"), "OK");
  EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S;t;r");
}

TEST_F(GdbServerTest, UnknownPacketsGetTheEmptyReply) {
  // An empty payload is the protocol's way to say "not supported", unlike an E reply, which
  // reports a failed request. Z9 is an unknown breakpoint type, and memory-map an object the
  // server does not offer.
  for (const char* p : {"qOffsets", "qTStatus", "vMustReplyEmpty", "vFile:open:6a7573742070726f62696e67,0,1c0", "!",
                        "QNonStop:1", "qThreadExtraInfo,1", "Z9,1000,2", "b", "vRun;", "qXfer:memory-map:read::0,fff"})
    EXPECT_EQ(ask(p), "") << p;
}

TEST_F(GdbServerTest, TargetDescriptionInChunks) {
  std::string xml;
  // The guard bounds the loop, so a server that never sends the final 'l' fails the comparison
  // below instead of hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    char req[64];
    // Offset and length are hex: 64 asks for 100 bytes. The offset counts decoded bytes, so each
    // chunk is unescaped before it is added to xml.
    std::snprintf(req, sizeof req, "qXfer:features:read:target.xml:%zx,64", xml.size());
    const std::string r = ask(req);
    ASSERT_FALSE(r.empty());
    std::string data;
    ASSERT_TRUE(vb::rsp::unescape(r.substr(1), data));
    xml += data;
    // 'l' marks the last chunk and may carry data too, so the data is appended before this check;
    // 'm' means there is more to ask for.
    if (r[0] == 'l') break;
    ASSERT_EQ(r[0], 'm');
  }
  EXPECT_EQ(xml, GdbServer::target_xml());
  EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-profile\">"), std::string::npos);
  for (int n = 0; n < kRegisterCount; ++n)
    EXPECT_NE(xml.find("name=\"" + std::string(register_name(n)) + "\" bitsize=\"32\""), std::string::npos)
        << register_name(n);
  // An offset exactly at the end is no error: it gets an 'l' without data.
  char past[64];
  std::snprintf(past, sizeof past, "qXfer:features:read:target.xml:%zx,10", xml.size());
  EXPECT_EQ(ask(past), "l");
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,10"), "E00");
  EXPECT_EQ(ask("qXfer:features:read:target.xml:zz"), "E01");
}

TEST_F(GdbServerTest, Registers) {
  std::string all = ask("g");
  ASSERT_EQ(all.size(), 8u * kRegisterCount);
  EXPECT_EQ(all.substr(8 * kPc, 8), "0f0f0f0f");
  EXPECT_EQ(ask("p10"), "10101010") << "xpsr is register 16";
  EXPECT_EQ(ask("p14"), "14141414") << "control is register 20";
  EXPECT_EQ(ask("p15"), "E00") << "no register 21";
  // Values travel as bytes in target order, lowest first, so 78563412 is 0x12345678. The register
  // number is hex as well: f is 15, the pc.
  EXPECT_EQ(ask("Pf=78563412"), "OK");
  EXPECT_EQ(target.regs[kPc], 0x12345678u);
  // Replaces the first eight digits, register 0. The others still hold what 'g' read before the P
  // packet, so the G below also puts the pc back to 0x0f0f0f0f.
  all.replace(0, 8, "efbeadde");
  EXPECT_EQ(ask("G" + all), "OK");
  EXPECT_EQ(target.regs[0], 0xDEADBEEFu);
  EXPECT_EQ(ask("G" + all.substr(8)), "E01") << "one register short";
  target.read_only_xpsr = true;
  EXPECT_EQ(ask("P10=00000001"), "E01");
}

TEST_F(GdbServerTest, Memory) {
  // Each byte holds its own offset, so a reply shows which addresses were read.
  for (std::size_t i = 0; i < FakeTarget::kSize; ++i) target.memory[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(ask("m10000010,4"), "10111213");
  EXPECT_EQ(ask("m100000fe,4"), "feff") << "the part that answers";
  EXPECT_EQ(ask("m20000000,4"), "E01");
  EXPECT_EQ(ask("m10000000,0"), "");
  EXPECT_EQ(ask("M10000004,2:abcd"), "OK");
  EXPECT_EQ(target.memory[4], 0xAB);
  EXPECT_EQ(target.memory[5], 0xCD);
  EXPECT_EQ(ask("M20000000,1:00"), "E01");
  // X carries binary: the four framing bytes come escaped.
  const std::string bytes = {'#', '$', '}', '*', '\0', '\x03'};
  // The length counts decoded bytes: 6 here, although the escapes make the data 10 bytes long on
  // the wire.
  EXPECT_EQ(ask("X10000020,6:" + vb::rsp::escape(bytes)), "OK");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(target.memory + 0x20), 6), bytes);
  EXPECT_EQ(ask("X10000020,0:"), "OK") << "GDB's probe for X";
  EXPECT_EQ(ask("X10000020,2:a"), "E01") << "length and data disagree";
  // A long read is cut to what fits a packet; GDB asks again for the rest.
  const std::string longest = ask("m10000000,ffff");
  EXPECT_EQ(longest.size(), 2u * FakeTarget::kSize);
}

TEST_F(GdbServerTest, BreakpointsAndWatchpoints) {
  EXPECT_EQ(ask("Z0,1c4,2"), "OK");
  EXPECT_EQ(ask("Z1,1c8,2"), "OK");
  EXPECT_EQ(ask("Z2,10000100,1"), "OK");
  EXPECT_EQ(ask("Z3,10000104,4"), "OK");
  EXPECT_EQ(ask("Z4,40048000,4;X2,0a"), "OK") << "conditions after ';' are ignored";
  EXPECT_EQ(ask("z0,1c4,2"), "OK");
  EXPECT_EQ(ask("z2,10000100,1"), "OK");
  EXPECT_EQ(ask("Z0,dead,2"), "E01") << "the target refused";
  EXPECT_EQ(ask("Z2,10000100,0"), "E01") << "a watchpoint of no bytes";
  // The refused Z0 at 0xdead (57005) is in the log because the target was asked, while the
  // watchpoint of no bytes is absent: the server rejected it by itself.
  EXPECT_EQ(target.log, (std::vector<std::string>{"Z0@452", "Z1@456", "W0@268435712+1", "W1@268435716+4",
                                                  "W2@1074036736+4", "z0@452", "w0@268435712+1", "Z0@57005"}));
}

TEST_F(GdbServerTest, ContinueRunsUntilTheTargetReportsTheStop) {
  // The debugger has to announce swbreak first, or the stop reply below would leave that reason
  // out.
  packets("qSupported:swbreak+;hwbreak+");
  EXPECT_EQ(packets("c").size(), 0u) << "no reply while running";
  EXPECT_TRUE(server.running());
  ASSERT_EQ(target.resumes.size(), 1u);
  EXPECT_EQ(target.resumes[0].mode, ResumeRequest::Mode::Continue);
  // Changed while the target counts as running: the stop reply must carry the pc as it is when the
  // stop is reported, 0x1c4 sent as c4010000.
  target.regs[kPc] = 0x1C4;
  wire.clear();
  server.report_stop(StopEvent{StopEvent::Kind::Breakpoint, BreakKind::Software});
  EXPECT_EQ(wire, frame("T05swbreak:;thread:1;0d:0d0d0d0d;0e:0e0e0e0e;0f:c4010000;"));
  EXPECT_FALSE(server.running());
  EXPECT_EQ(ask("?").substr(0, 13), "T05swbreak:;t") << "the last stop stays the answer to '?'";
}

TEST_F(GdbServerTest, StopReplies) {
  using K = StopEvent::Kind;
  struct Case {
    StopEvent stop;
    const char* reply;
  } cases[] = {
      {{K::Step}, "T05thread"},
      {{K::Breakpoint, BreakKind::Hardware}, "T05hwbreak:;thread"},
      {{K::Watchpoint, BreakKind::Software, WatchKind::Write, 0x10000100}, "T05watch:10000100;thread"},
      {{K::Watchpoint, BreakKind::Software, WatchKind::Read, 0x10000104}, "T05rwatch:10000104;thread"},
      {{K::Watchpoint, BreakKind::Software, WatchKind::Access, 0x40048000}, "T05awatch:40048000;thread"},
      {{K::BreakInstruction}, "T05thread"},
      {{K::Fault}, "T0bthread"},
  };
  packets("qSupported:hwbreak+");
  for (const Case& c : cases) {
    // A stop is reported to GDB just while the target is running, so each case resumes it first.
    packets("c");
    wire.clear();
    server.report_stop(c.stop);
    const std::string_view want = c.reply;
    // Skips the '$' and compares the beginning alone; the registers that follow are checked in
    // other tests.
    EXPECT_EQ(std::string_view(wire).substr(1, want.size()), want) << c.reply;
    EXPECT_EQ(wire[0], '$');
  }
}

TEST_F(GdbServerTest, SoftwareBreakReasonOnlyForADebuggerThatKnowsIt) {
  packets("qSupported:hwbreak+");
  packets("c");
  wire.clear();
  server.report_stop(StopEvent{StopEvent::Kind::Breakpoint, BreakKind::Software});
  EXPECT_EQ(wire.substr(0, 11), "$T05thread:");
}

TEST_F(GdbServerTest, StepAndResumeAddresses) {
  EXPECT_TRUE(packets("s").empty());
  server.report_stop(StopEvent{StopEvent::Kind::Step});
  EXPECT_TRUE(packets("c1f4").empty());
  EXPECT_EQ(target.regs[kPc], 0x1F4u) << "c ADDR resumes there";
  server.report_stop(StopEvent{StopEvent::Kind::Step});
  // S and C carry a signal number first, and an optional address follows the ';'. Both parts are
  // hex.
  EXPECT_TRUE(packets("S05;200").empty());
  EXPECT_EQ(target.regs[kPc], 0x200u);
  server.report_stop(StopEvent{StopEvent::Kind::Step});
  EXPECT_TRUE(packets("C02").empty());
  server.report_stop(StopEvent{StopEvent::Kind::Step});
  // The bad address is refused before the target is resumed, which is why four resumes are counted
  // below and not five.
  EXPECT_EQ(ask("czz"), "E01");
  ASSERT_EQ(target.resumes.size(), 4u);
  EXPECT_EQ(target.resumes[0].mode, ResumeRequest::Mode::Step);
  EXPECT_EQ(target.resumes[1].mode, ResumeRequest::Mode::Continue);
  EXPECT_EQ(target.resumes[2].mode, ResumeRequest::Mode::Step);
  EXPECT_EQ(target.resumes[3].mode, ResumeRequest::Mode::Continue);
}

TEST_F(GdbServerTest, VCont) {
  using M = ResumeRequest::Mode;
  // start and end are set for a range step alone, and are hex in the packet. The first action that
  // fits thread 1 decides: in "s:2;c" the step names another thread, so the 'c' without a thread
  // applies.
  struct Case {
    const char* packet;
    M mode;
    std::uint32_t start, end;
  } cases[] = {
      {"vCont;c", M::Continue, 0, 0},
      {"vCont;s:1;c", M::Step, 0, 0},
      {"vCont;s:2;c", M::Continue, 0, 0},  // the step is for another thread
      {"vCont;S05:p1.1", M::Step, 0, 0},
      {"vCont;r1c4,1d0:1;c", M::RangeStep, 0x1C4, 0x1D0},
      {"vCont;C02:-1", M::Continue, 0, 0},
  };
  for (const Case& c : cases) {
    target.resumes.clear();
    EXPECT_TRUE(packets(c.packet).empty()) << c.packet;
    ASSERT_EQ(target.resumes.size(), 1u) << c.packet;
    EXPECT_EQ(target.resumes[0].mode, c.mode) << c.packet;
    EXPECT_EQ(target.resumes[0].start, c.start) << c.packet;
    EXPECT_EQ(target.resumes[0].end, c.end) << c.packet;
    server.report_stop(StopEvent{StopEvent::Kind::Step});
  }
  EXPECT_EQ(ask("vCont;rzz,1"), "E01");
  EXPECT_EQ(ask("vCont;x"), "E01");
  // The target is already halted here, so the stop request is answered at once, with signal 00 for
  // "no signal".
  EXPECT_EQ(ask("vCont;t"), "T00thread:1;");
}

TEST_F(GdbServerTest, CtrlCHaltsARunningTarget) {
  packets("c");
  // Ctrl-C is a bare 0x03 byte outside any packet, so no '+' precedes the reply. Signal 02 is
  // SIGINT, and the reply comes from receive() itself, without a report_stop().
  EXPECT_EQ(raw("\x03"), frame("T02thread:1;0d:0d0d0d0d;0e:0e0e0e0e;0f:0f0f0f0f;"));
  EXPECT_EQ(target.halts, 1);
  EXPECT_FALSE(server.running());
  EXPECT_EQ(raw("\x03"), "") << "a halted target ignores it";
  EXPECT_EQ(target.halts, 1);
  // A stop the driver reports after the Ctrl-C is not a second reply.
  wire.clear();
  server.report_stop(StopEvent{StopEvent::Kind::Step});
  EXPECT_EQ(wire, "");
}

TEST_F(GdbServerTest, EndOfTheRun) {
  packets("c");
  wire.clear();
  // The last field becomes the two hex digits of the reply: exit status 0 gives W00 here, and
  // signal 11 gives X0b in the next test.
  server.end(StopEvent{StopEvent::Kind::Exited, BreakKind::Software, WatchKind::Write, 0, 0});
  EXPECT_EQ(wire, frame("W00"));
  EXPECT_EQ(server.session(), GdbServer::Session::Ended);
  EXPECT_EQ(raw(frame("g")), "") << "nothing to talk to";
}

TEST_F(GdbServerTest, FaultThatCannotGoOnTerminates) {
  wire.clear();
  server.end(StopEvent{StopEvent::Kind::Terminated, BreakKind::Software, WatchKind::Write, 0, 11});
  EXPECT_EQ(wire, frame("X0b"));
}

TEST_F(GdbServerTest, DetachLetsTheTargetRunOn) {
  EXPECT_EQ(ask("D;1"), "OK");
  EXPECT_EQ(target.detaches, 1);
  EXPECT_EQ(server.session(), GdbServer::Session::Detached);
  EXPECT_EQ(raw(frame("c")), "");
  EXPECT_TRUE(target.resumes.empty());
}

TEST_F(GdbServerTest, KillHasNoReply) {
  // Goes through raw() because ask() would demand a reply packet; the '+' is all that comes back.
  EXPECT_EQ(raw(frame("k")), "+");
  EXPECT_EQ(target.kills, 1);
  EXPECT_EQ(server.session(), GdbServer::Session::Killed);
}

TEST_F(GdbServerTest, MonitorCommandsAnswerThroughConsoleOutput) {
  auto r = packets("qRcmd," + to_hex("time"));
  EXPECT_EQ(target.commands, std::vector<std::string>{"time"});
  EXPECT_EQ(r, (std::vector<std::string>{"O" + to_hex("done\n"), "OK"}));
  // Output longer than a packet comes in pieces.
  target.monitor_output.clear();
  // These lines make 2590 bytes, or 5180 hex digits, more than the 4096 bytes the server announces
  // as its packet size.
  for (int i = 0; i < 300; ++i) target.monitor_output += "line " + std::to_string(i) + "\n";
  r = packets("qRcmd," + to_hex("stats"));
  ASSERT_GT(r.size(), 2u);
  EXPECT_EQ(r.back(), "OK");
  std::string text;
  // Stops before the last reply, the "OK" that closes the command; the others must be O packets.
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    ASSERT_EQ(r[i][0], 'O');
    std::vector<std::uint8_t> b;
    ASSERT_TRUE(vb::rsp::from_hex(r[i].substr(1), b));
    text.append(b.begin(), b.end());
    EXPECT_LE(r[i].size(), vb::rsp::kPacketSize);
  }
  EXPECT_EQ(text, target.monitor_output);
  target.monitor_output.clear();
  EXPECT_EQ(packets("qRcmd," + to_hex("press ok")), std::vector<std::string>{"OK"});
  EXPECT_EQ(ask("qRcmd,zz"), "E01");
}

TEST_F(GdbServerTest, AcknowledgementsAndRetransmission) {
  EXPECT_EQ(raw(frame("qC")), "+" + frame("QC1"));
  EXPECT_EQ(raw("-"), frame("QC1")) << "sent again on a '-'";
  // The right checksum for "qC" is b4, from 0x71 + 0x43.
  EXPECT_EQ(raw("$qC#00"), "-") << "bad checksum: asked again";
  EXPECT_EQ(raw("+"), "");
  EXPECT_EQ(raw(frame(std::string(vb::rsp::kPacketSize + 10, 'm'))), "+" + frame("E01")) << "overlong";
  // '*' announces a run of the character before it and '!' is its count. The checksum is right, so
  // the packet is acknowledged and the error comes from its content.
  EXPECT_EQ(raw(frame("*!")), "+" + frame("E01")) << "a run with nothing before it";
}

TEST_F(GdbServerTest, NoAckMode) {
  EXPECT_EQ(raw(frame("QStartNoAckMode")), "+" + frame("OK"));
  EXPECT_FALSE(server.acknowledging());
  EXPECT_EQ(raw("+"), "") << "GDB's ack of the OK";
  EXPECT_EQ(raw(frame("qC")), frame("QC1"));
  EXPECT_EQ(raw("$qC#00"), "") << "no '-' any more";
  EXPECT_EQ(raw("-"), "") << "nor retransmission";
}

TEST_F(GdbServerTest, MalformedArgumentsGetErrors) {
  for (const char* p : {"mzz", "m10", "m,4", "M10000000,2:zz", "M10000000,2", "Mzz:00", "Pzz=00000000", "P1=zz",
                        "P1", "p", "pzz", "Z0,zz,2", "Z0,1c4", "z2,1", "Xzz", "G12", "qXfer:features:read:target.xml",
                        "vCont;"})
    EXPECT_TRUE(ask(p)[0] == 'E') << p << " -> " << ask(p);
}

// Random packets of every family with random arguments: the server answers each
// with one framed reply (or, for D and k, ends the session) and never crashes.
TEST(GdbServerFuzz, RandomPacketsAlwaysGetAFramedReply) {
  // The seed is fixed and mt19937's sequence is set by the standard. Taking rng() % n instead of a
  // library distribution, whose results may differ between implementations, keeps a failing round
  // repeatable.
  const unsigned seed = 424242;
  std::mt19937 rng(seed);
  const std::vector<std::string> heads = {"?", "g", "G", "p", "P", "m", "M", "X", "Z0,", "Z2,", "z1,", "qRcmd,",
                                          "qXfer:features:read:target.xml:", "vCont;", "vCont;r", "qSupported:",
                                          "H", "T", "Q", "q", "v", "s", "c", "C", "S"};
  const std::string alphabet = "0123456789abcdefABCDEF,:;=xyz-}";
  // A new target and server per round limit the state that can build up to 40 packets, so a
  // failure can be traced within one round.
  for (int round = 0; round < 300; ++round) {
    FakeTarget target;
    std::string wire;
    GdbServer server(target, [&](std::string_view b) { wire += b; });
    for (int i = 0; i < 40 && server.session() == GdbServer::Session::Open; ++i) {
      std::string p = heads[rng() % heads.size()];
      const std::size_t n = rng() % 24;
      for (std::size_t k = 0; k < n; ++k) p += alphabet[rng() % alphabet.size()];
      wire.clear();
      // The alphabet contains '}', the escape character. Escaping and framing properly makes the
      // random text reach the command parser instead of being rejected as a broken packet.
      server.receive(frame(vb::rsp::escape(p)));
      // A packet that resumes the target has no reply yet. Ctrl-C forces a stop reply, so the
      // checks below hold for this case too.
      if (server.running()) {
        wire.clear();
        server.receive("\x03");
      }
      ASSERT_FALSE(wire.empty()) << "seed " << seed << " round " << round << " packet " << p;
      // A reply to a packet follows its '+', while a stop reply forced by Ctrl-C starts directly
      // with '$'.
      const std::size_t start = wire[0] == '+' ? 1 : 0;
      ASSERT_EQ(wire[start], '$') << "seed " << seed << " packet " << p << ": " << wire;
      // The last three characters must be '#' and the two checksum digits.
      ASSERT_EQ(wire[wire.size() - 3], '#') << "seed " << seed << " packet " << p << ": " << wire;
    }
  }
}

}  // namespace
