// The GDB server on the real image, driven over TCP by a small client of the
// test's own: breakpoints on firmware functions, memory and registers as the
// firmware has them, steps, watchpoints on the frame buffer and on a peripheral
// register stopping right after the store, Ctrl-C, BKPT and faults, a reset, a
// detach that lets the board run on, and one debugger at a time.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vboard/board/board.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/debug/gdb_stub.hpp"
#include "vboard/debug/rsp.hpp"
#include "chip_map.hpp"
#include "scratch_ram.hpp"

namespace {

using namespace vb::debug;
using vb::rsp::frame;

const std::string kImage = DEMO_ELF;

// The test's side of the protocol: blocking reads of whole packets, with the
// acknowledgements, console output collected apart.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int on = 1;  // as GDB does: an ack and the next packet go out at once
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send(std::string_view payload) { send_raw(frame(payload)); }

  // The next packet's payload; "<closed>" when the server closed the connection.
  std::string packet() {
    for (;;) {
      char c;
      if (!next(c)) return "<closed>";
      if (c == '+' || c == '-') {
        last_ack_ = c;
        continue;
      }
      if (c != '$') continue;
      std::string body;
      while (next(c) && c != '#') body += c;
      char cs[2];
      if (!next(cs[0]) || !next(cs[1])) return "<closed>";
      EXPECT_EQ(frame(body).substr(body.size() + 2), std::string(cs, 2)) << "checksum of " << body;
      if (acks_) send_raw("+");
      return body;
    }
  }
  // Sends a packet, returns the reply, console output ('O' packets) aside.
  std::string ask(std::string_view payload) {
    send(payload);
    return reply();
  }
  std::string reply() {
    console_.clear();
    for (;;) {
      std::string p = packet();
      if (p.size() > 1 && p[0] == 'O' && p != "OK") {
        std::vector<std::uint8_t> b;
        if (vb::rsp::from_hex(p.substr(1), b)) console_.append(b.begin(), b.end());
        continue;
      }
      return p;
    }
  }
  std::string monitor(const std::string& command) {
    EXPECT_EQ(ask("qRcmd," + vb::rsp::to_hex(command)), "OK");
    return console_;
  }
  void no_ack() {
    ASSERT_EQ(ask("QStartNoAckMode"), "OK");
    acks_ = false;
  }
  std::uint32_t reg(int n) {
    char p[8];
    std::snprintf(p, sizeof p, "p%x", n);
    return vb::rsp::parse_hex_le32(ask(p)).value_or(0xBAD0BAD0);
  }
  std::vector<std::uint8_t> memory(std::uint32_t address, std::uint32_t size) {
    char p[32];
    std::snprintf(p, sizeof p, "m%x,%x", address, size);
    std::vector<std::uint8_t> b;
    EXPECT_TRUE(vb::rsp::from_hex(ask(p), b)) << p;
    return b;
  }
  std::uint32_t word(std::uint32_t address) {
    auto b = memory(address, 4);
    return b.size() == 4 ? static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24) : 0xBAD0BAD0;
  }
  std::string set(char type, std::uint32_t address, std::uint32_t kind, bool insert = true) {
    char p[40];
    std::snprintf(p, sizeof p, "%c%c,%x,%x", insert ? 'Z' : 'z', type, address, kind);
    return ask(p);
  }
  // The virtual time `monitor time` reports, in picoseconds.
  vb::Picos time() {
    const std::string t = monitor("time");
    const auto colon = t.find(": ");
    return vb::parse_duration(t.substr(colon + 2, t.find('s', colon) - colon - 1)).value_or(0);
  }
  char last_ack() const { return last_ack_; }

 private:
  bool next(char& c) {
    if (at_ == have_) {
      const ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
      if (n <= 0) return false;
      have_ = static_cast<std::size_t>(n);
      at_ = 0;
    }
    c = buf_[at_++];
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool acks_ = true;
  char last_ack_ = 0;
  char buf_[4096];
  std::size_t at_ = 0, have_ = 0;
  std::string console_;
};

// The board of the real image with the server waiting for a debugger, served on
// a thread of its own up to `kEnd` of virtual time. Only the server's thread
// touches the board until join().
class GdbBoard : public ::testing::Test {
 protected:
  static constexpr vb::Picos kEnd = vb::sec(60);

  GdbBoard() : board(kImage, scratch::map()), stub(board, 0, true) { board.rtc().set_time(2030, 5, 6, 7, 8, 9); }
  void SetUp() override {
    server = std::thread([this] { stub.serve_until(kEnd); });
  }
  void TearDown() override { join(); }
  void join() {
    if (server.joinable()) server.join();
  }
  // Continues and returns the stop reply.
  std::string cont(Client& c) { return c.ask("c"); }

  vb::Board board;
  GdbStub stub;
  std::thread server;
};

// Decodes the 16-bit store encodings: the address the store at `insn` wrote,
// from the registers after it (these forms leave their base register alone).
std::optional<std::uint32_t> store_address(std::uint16_t insn, Client& c) {
  const int rt_n = (insn >> 3) & 7, rm = (insn >> 6) & 7;
  const unsigned imm5 = (insn >> 6) & 31;
  switch (insn >> 11) {
    case 0x0C: return c.reg(rt_n) + imm5 * 4;          // STR Rt, [Rn, #imm]
    case 0x0E: return c.reg(rt_n) + imm5;              // STRB
    case 0x10: return c.reg(rt_n) + imm5 * 2;          // STRH
    case 0x12: return c.reg(13) + (insn & 0xFF) * 4u;  // STR Rt, [SP, #imm]
    default: break;
  }
  if ((insn >> 9) == 0x28 || (insn >> 9) == 0x29 || (insn >> 9) == 0x2A)  // STR/STRH/STRB Rt, [Rn, Rm]
    return c.reg(rt_n) + c.reg(rm);
  return std::nullopt;
}

bool is_store(std::uint16_t insn) {
  const unsigned top5 = insn >> 11;
  return top5 == 0x0C || top5 == 0x0E || top5 == 0x10 || top5 == 0x12 || top5 == 0x18 /* STM */ ||
         (insn >> 9) == 0x28 || (insn >> 9) == 0x29 || (insn >> 9) == 0x2A || (insn & 0xFE00) == 0xB400 /* PUSH */;
}

std::uint16_t halfword(const std::vector<std::uint8_t>& b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }

TEST_F(GdbBoard, WaitsAtTheResetVectorAndBreaksInActivateMenu) {
  Client c(stub.port());
  ASSERT_TRUE(c.connected());
  const vb::Image& image = board.image();
  EXPECT_EQ(c.ask("?").substr(0, 3), "T05");
  EXPECT_EQ(c.reg(kPc), image.vector(1) & ~1u) << "at the reset vector";
  EXPECT_EQ(c.reg(kSp), image.vector(0));
  EXPECT_EQ(c.time(), 0u) << "nothing ran before the debugger came";
  EXPECT_NE(c.ask("qSupported:swbreak+;hwbreak+").find("PacketSize"), std::string::npos);
  c.no_ack();

  const std::uint32_t menu = image.address_of("activateMenu");
  EXPECT_EQ(c.set('1', menu, 2), "OK");
  EXPECT_EQ(cont(c).substr(0, 12), "T05hwbreak:;");
  EXPECT_EQ(c.reg(kPc), menu);
  EXPECT_EQ(c.reg(kXpsr) & 0x3F, 0u) << "thread mode";
  EXPECT_EQ(c.word(image.address_of("SystemCoreClock")), 48'000'000u);

  // The same boot without a debugger reaches activateMenu at the same virtual time.
  vb::Board reference(kImage);
  reference.rtc().set_time(2030, 5, 6, 7, 8, 9);
  ASSERT_TRUE(reference.run_to("activateMenu"));
  EXPECT_EQ(c.time(), reference.now() / vb::kPicosPerNs * vb::kPicosPerNs) << "'time' shows whole nanoseconds";
  EXPECT_GT(c.time(), vb::sec(7)) << "after the credits";

  // One step: one instruction on from the breakpoint, which stays in.
  const std::uint16_t first = halfword(c.memory(menu, 2));
  const bool wide = (first >> 11) >= 0x1D;
  EXPECT_EQ(c.ask("s").substr(0, 3), "T05");
  EXPECT_EQ(c.reg(kPc), menu + (wide ? 4u : 2u));
  ASSERT_EQ(first & 0xFE00, 0xB400) << "activateMenu starts with a PUSH";
  EXPECT_EQ(c.reg(kSp), reference.cpu().reg(kSp) - 4 * static_cast<unsigned>(__builtin_popcount(first & 0x1FF)));

  // A range step leaves [pc, pc + 2) after one instruction.
  const std::uint32_t pc = c.reg(kPc);
  char range[64];
  std::snprintf(range, sizeof range, "vCont;r%x,%x:1", pc, pc + 2);
  EXPECT_EQ(c.ask(range).substr(0, 3), "T05");
  EXPECT_NE(c.reg(kPc), pc);
  c.send("k");
}

TEST_F(GdbBoard, WatchOnAFrameBufferByteStopsOnEachStoreToIt) {
  Client c(stub.port());
  c.ask("?");
  // Line 20, pixel byte 5 of the frame buffer: one byte, 1 + 20 * 14 + 1 + 5 in.
  const std::uint32_t byte = board.image().address_of("frameBuf") + 1 + 20 * 14 + 1 + 5;
  ASSERT_EQ(c.set('2', byte, 1), "OK");
  std::uint8_t before = c.memory(byte, 1)[0];
  int changes = 0;
  for (int stop = 0; stop < 50 && changes < 3; ++stop) {
    char want[32];
    std::snprintf(want, sizeof want, "T05watch:%x;", byte);
    ASSERT_EQ(cont(c).substr(0, std::string(want).size()), want) << "stop " << stop;
    // Halted on the store, which has not run yet (as GDB expects of ARM: it
    // steps the store itself and compares the values).
    const std::uint32_t pc = c.reg(kPc);
    const std::uint16_t insn = halfword(c.memory(pc, 2));
    ASSERT_TRUE(is_store(insn)) << std::hex << "0x" << insn << " at " << board.image().describe(pc);
    if (auto a = store_address(insn, c)) {
      const unsigned width = (insn >> 11) == 0x0E || (insn >> 9) == 0x2A ? 1
                             : (insn >> 11) == 0x10 || (insn >> 9) == 0x29 ? 2
                                                                            : 4;
      EXPECT_LE(*a, byte);
      EXPECT_GT(*a + width, byte) << "the store at pc writes the watched byte";
    }
    // The byte as the previous store left it.
    const std::uint8_t now = c.memory(byte, 1)[0];
    if (now != before) ++changes;
    before = now;
  }
  // Stores that leave the byte as it was stop too (the start-up code zeroing it,
  // the splash setting pixels around it): telling those apart is the debugger's
  // business. The byte changes when the panel is cleared to white, when the
  // splash draws on it and when the credits clear the screen again; the last
  // change shows at the stop after it.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(c.set('2', byte, 1, false), "OK");
  c.send("k");
}

TEST_F(GdbBoard, WatchOnAPeripheralRegisterAndReadsThroughTheModels) {
  Client c(stub.port());
  c.ask("?");
  // SSP0's data register: the first byte the panel driver sends.
  constexpr std::uint32_t kSsp0Dr = chip::ssp0(chip::Ssp::kDr);
  ASSERT_EQ(c.set('2', kSsp0Dr, 4), "OK");
  EXPECT_EQ(cont(c).substr(0, 18), "T05watch:40040008;");
  const std::uint16_t insn = halfword(c.memory(c.reg(kPc), 2));
  EXPECT_TRUE(is_store(insn)) << std::hex << insn;
  // Resumed, the store runs once and the board goes on to the next one.
  EXPECT_EQ(cont(c).substr(0, 18), "T05watch:40040008;");
  const std::string where = board.image().describe(c.reg(kPc));
  EXPECT_NE(where.find("SSP"), std::string::npos) << where;
  // GPIO PIN0 through the model: the 'wakeup' button (P0.16) is up.
  EXPECT_EQ(c.word(chip::gpio(chip::Gpio::kPin0)) >> 16 & 1, 1u);
  EXPECT_EQ(c.ask("m30000000,4"), "E01") << "nothing there";
  c.send("k");
}

TEST_F(GdbBoard, CtrlCStopsARunningBoardBetweenInstructions) {
  Client c(stub.port());
  c.ask("?");
  c.no_ack();
  vb::Picos last = 0;
  for (int i = 0; i < 3; ++i) {
    c.send("c");
    // Let it run a while in wall time: where it stops depends on that, nothing else does.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.send_raw("\x03");
    EXPECT_EQ(c.reply().substr(0, 3), "T02");
    const vb::Picos t = c.time();
    EXPECT_GE(t, last);
    last = t;
    EXPECT_EQ(c.ask("?").substr(0, 3), "T02");
    EXPECT_EQ(c.time(), t) << "virtual time stands still while halted";
  }
  c.send("k");
  join();
  EXPECT_FALSE(board.fault());
  EXPECT_EQ(board.now() / vb::kPicosPerNs * vb::kPicosPerNs, last) << "killed where it stood";
}

std::string hex32(std::uint32_t v) { return vb::rsp::hex_le32(v); }

TEST_F(GdbBoard, BkptHaltsIntoTheDebuggerWithSigtrap) {
  Client c(stub.port());
  c.ask("?");
  const std::uint32_t at = scratch::kBase;  // code of the test's own, where the firmware never looks
  char write[40];
  std::snprintf(write, sizeof write, "M%x,4:07be00bf", at);  // BKPT #7; NOP
  EXPECT_EQ(c.ask(write), "OK");
  EXPECT_EQ(c.ask("Pf=" + hex32(at)), "OK");
  EXPECT_EQ(cont(c).substr(0, 3), "T05");
  EXPECT_EQ(c.reg(kPc), at) << "on the BKPT";
  EXPECT_EQ(c.reg(kXpsr) & 0x3F, 0u) << "no HardFault";
  EXPECT_EQ(c.monitor("fault"), "no fault\n");
  EXPECT_EQ(c.ask("Pf=" + hex32(at + 2)), "OK");  // past it, by hand as on the chip
  EXPECT_EQ(c.ask("s").substr(0, 3), "T05");
  EXPECT_EQ(c.reg(kPc), at + 4);
  c.send("k");
}

TEST_F(GdbBoard, FaultHaltsWithSigsegvAndTheReportThenEndsTheRun) {
  Client c(stub.port());
  c.ask("?");
  const std::uint32_t at = scratch::kBase;  // code of the test's own, where the firmware never looks
  char write[40];
  std::snprintf(write, sizeof write, "M%x,2:00de", at);  // UDF #0
  EXPECT_EQ(c.ask(write), "OK");
  EXPECT_EQ(c.ask("Pf=" + hex32(at)), "OK");
  EXPECT_EQ(cont(c).substr(0, 3), "T0b");
  EXPECT_EQ(c.reg(kXpsr) & 0x3F, 3u) << "in HardFault";
  const std::string report = c.monitor("fault");
  EXPECT_NE(report.find("cause: undefined instruction 0xde00"), std::string::npos) << report;
  char pc_line[32];
  std::snprintf(pc_line, sizeof pc_line, "pc: 0x%08x", at);
  EXPECT_NE(report.find(pc_line), std::string::npos) << report;
  // The stacked frame is there to look at: its return address is the UDF.
  EXPECT_EQ(c.word(c.reg(kSp) + 24), at);
  EXPECT_EQ(cont(c), "X0b") << "nothing to go on with";
  EXPECT_EQ(c.packet(), "<closed>");
  join();
  ASSERT_TRUE(board.fault());
  EXPECT_EQ(board.fault()->cause, "undefined instruction 0xde00");
}

TEST_F(GdbBoard, MonitorResetBootsTheBoardAgain) {
  Client c(stub.port());
  c.ask("?");
  const std::uint32_t menu = board.image().address_of("activateMenu");
  c.set('0', menu, 2);
  cont(c);
  const vb::Picos first = c.time();
  const std::string help = c.monitor("help");
  for (const char* command : {"reset", "time", "fault"}) EXPECT_NE(help.find(command), std::string::npos) << help;
  EXPECT_EQ(c.monitor("nosuch 1 2"), "unknown monitor command 'nosuch'\n" + help);
  const std::string out = c.monitor("reset");
  EXPECT_NE(out.find("power-on reset"), std::string::npos) << out;
  const vb::Picos at_reset = c.time();
  EXPECT_EQ(at_reset, first) << "a reset takes no time";
  EXPECT_EQ(c.reg(kPc), board.image().vector(1) & ~1u);
  cont(c);
  EXPECT_EQ(c.reg(kPc), menu);
  EXPECT_EQ(c.time() - at_reset, first) << "the second boot takes as long as the first";
  c.send("k");
}

TEST_F(GdbBoard, DetachLetsTheBoardRunOnAndAnotherDebuggerAttach) {
  {
    Client c(stub.port());
    c.ask("?");
    c.set('0', board.image().address_of("activateMenu"), 2);
    c.set('2', board.image().address_of("frameBuf"), 4);
    EXPECT_EQ(c.ask("D"), "OK");
  }
  // The first one's breakpoint and watchpoint went with it: the board runs to
  // the end unless stopped.
  Client again(stub.port());
  ASSERT_TRUE(again.connected());
  EXPECT_EQ(again.ask("?").substr(0, 3), "T05");
  const vb::Picos t = again.time();
  EXPECT_GT(t, 0u) << "it ran in between";
  EXPECT_EQ(again.ask("D"), "OK");
  join();
  EXPECT_EQ(board.now(), kEnd) << "ran on to the end";
  EXPECT_FALSE(board.fault());
}

TEST_F(GdbBoard, OneDebuggerAtATime) {
  Client first(stub.port());
  EXPECT_EQ(first.ask("?").substr(0, 3), "T05");
  Client second(stub.port());
  ASSERT_TRUE(second.connected()) << "the connection is taken, then closed";
  EXPECT_EQ(first.ask("qC"), "QC1") << "the server looks at the network again";
  EXPECT_EQ(second.packet(), "<closed>");
  EXPECT_EQ(first.ask("qC"), "QC1") << "the first one is not disturbed";
  first.send("k");
}

TEST_F(GdbBoard, GarbageAndBadPacketsOnTheWire) {
  Client c(stub.port());
  c.send_raw("hello\r\n$g#00");  // noise, then a packet with a bad checksum
  EXPECT_EQ(c.ask("qC"), "QC1");
  EXPECT_EQ(c.last_ack(), '+');
  c.send_raw("$" + std::string(5000, 'm') + "#" + frame(std::string(5000, 'm')).substr(5002));
  EXPECT_EQ(c.reply(), "E01") << "overlong";
  EXPECT_EQ(c.ask("?").substr(0, 3), "T05");
  c.send("k");
}

TEST(GdbPort, InUseIsAClearError) {
  vb::Board board(kImage);
  TcpListener taken(0);
  try {
    GdbStub stub(board, taken.port(), false);
    FAIL() << "took a port in use";
  } catch (const vb::Error& e) {
    EXPECT_EQ(std::string(e.what()), "port " + std::to_string(taken.port()) + " on 127.0.0.1 is in use");
  }
}

}  // namespace
