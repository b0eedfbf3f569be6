// The remote protocol's wire format as byte strings: framing and checksums, the
// acknowledgement and interrupt bytes, garbage between packets, run-length
// decoding, binary escaping, bad and overlong packets, and the hex helpers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vboard/debug/rsp.hpp"

namespace {

using namespace vb::rsp;
using Kind = Decoder::Event::Kind;

// The events of a byte string, written compactly: "P:payload", "+", "-", "^C",
// "bad", "long", "malformed".
std::vector<std::string> decode(std::string_view bytes, bool byte_by_byte = false) {
  // One decoder takes the whole string in both modes, so with byte_by_byte set a partial packet
  // has to survive in its state from one feed to the next, and events has to gather across the
  // calls.
  Decoder d;
  std::vector<Decoder::Event> events;
  if (byte_by_byte)
    for (char c : bytes) d.feed(std::string_view(&c, 1), events);
  else
    d.feed(bytes, events);
  std::vector<std::string> out;
  for (const auto& e : events) {
    switch (e.kind) {
      case Kind::Packet: out.push_back("P:" + e.payload); break;
      case Kind::Ack: out.push_back("+"); break;
      case Kind::Nak: out.push_back("-"); break;
      case Kind::Interrupt: out.push_back("^C"); break;
      case Kind::BadChecksum: out.push_back("bad"); break;
      case Kind::Overlong: out.push_back("long"); break;
      case Kind::Malformed: out.push_back("malformed"); break;
    }
  }
  return out;
}

using Events = std::vector<std::string>;

std::string cat(std::string a, std::string_view b) { return a.append(b); }

TEST(Rsp, FrameCarriesTheModulo256Sum) {
  // 'O' is 0x4F and 'K' is 0x4B, which sum to 0x9A; the two digits are written in lower case.
  EXPECT_EQ(frame("OK"), "$OK#9a");
  EXPECT_EQ(frame(""), "$#00");
  EXPECT_EQ(frame("qSupported"), "$qSupported#37");
  // 256 bytes of 1 add up to 256, which leaves 0 in eight bits.
  EXPECT_EQ(checksum(std::string(256, '\x01')), 0) << "the sum wraps at 256";
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  Events events;
};

class RspDecode : public ::testing::TestWithParam<DecodeCase> {};

// Both runs must give the same list: where the reads happen to split the stream has no effect on
// the events.
TEST_P(RspDecode, WholeAndByteByByte) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decode(c.bytes), c.events);
  EXPECT_EQ(decode(c.bytes, true), c.events) << "split across reads";
}

// googletest finds this overload by argument-dependent lookup and prints the name in place of a
// byte dump of the case.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// A run is '*' and a count character whose code less 29 is the number of further copies of the
// character before it. In "0* " the space is 32, so three more zeros follow the first; in "ab*"c"
// the quote is 34, so five more b make six. 0x1e would give one copy and is refused as too short.
// The upper-case case keeps "$qC#" and appends the sum 0x71 + 0x43 = 0xB4.
INSTANTIATE_TEST_SUITE_P(
    Rsp, RspDecode,
    ::testing::Values(
        DecodeCase{"OnePacket", "$OK#9a", {"P:OK"}},
        DecodeCase{"AcksAroundAPacket", "+$?#3f-", {"+", "P:?", "-"}},
        DecodeCase{"UpperCaseChecksum", cat(frame("qC").substr(0, 4), "B4"), {"P:qC"}},
        DecodeCase{"GarbageBetweenPackets", "junk\r\n$g#67trail $?#3f", {"P:g", "P:?"}},
        DecodeCase{"InterruptOutsideAPacket", "\x03$g#67\x03", {"^C", "P:g", "^C"}},
        DecodeCase{"ControlCInsideAPacketIsData", frame("X0,1:\x03"), {"P:X0,1:\x03"}},
        DecodeCase{"WrongChecksum", "$g#68$g#67", {"bad", "P:g"}},
        DecodeCase{"ChecksumNotHex", "$g#6z", {"bad"}},
        DecodeCase{"DollarRestartsAPacket", "$m0,4$g#67", {"P:g"}},
        DecodeCase{"EmptyPacket", "$#00", {"P:"}},
        DecodeCase{"RunOfFourZeros", frame("0* "), {"P:0000"}},
        DecodeCase{"RunInTheMiddle", frame("ab*\"c"), {"P:abbbbbbc"}},
        DecodeCase{"RunWithNothingBefore", frame("*!"), {"malformed"}},
        DecodeCase{"RunTooShort", frame("a*\x1e"), {"malformed"}},
        DecodeCase{"RunAtTheEnd", frame("a*"), {"malformed"}},
        DecodeCase{"EscapedStarIsNoRun", frame("X0,1:}\x0a"), {"P:X0,1:}\x0a"}},
        DecodeCase{"RunsPastTheLimit", frame(cat("a", [] {
                                             std::string s;
                                             // '~' is 126, so each pair adds 97 copies: 200 pairs
                                             // turn a payload of 401 characters into 19,401, and
                                             // the limit has to hold for the expanded length.
                                             for (int i = 0; i < 200; ++i) s += "*~";
                                             return s;
                                           }())),
                   {"long"}},
        DecodeCase{"OverlongThenNormal", cat(frame(std::string(kPacketSize + 1, 'a')), "$g#67"), {"long", "P:g"}},
        DecodeCase{"LongestAllowed", frame(std::string(kPacketSize, 'a')),
                   {cat("P:", std::string(kPacketSize, 'a'))}},
        DecodeCase{"UnfinishedPacket", "$m0,4", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rsp, EscapeRoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string escaped = escape(all);
  for (char c : {'#', '$', '*'}) EXPECT_EQ(escaped.find(c), std::string::npos) << c;
  // '#', '$', '*' and '}' each become two bytes, so 256 bytes grow to 260.
  EXPECT_EQ(escaped.size(), all.size() + 4) << "four bytes need escaping";
  std::string back;
  ASSERT_TRUE(unescape(escaped, back));
  EXPECT_EQ(back, all);
  EXPECT_FALSE(unescape("ab}", back)) << "a trailing escape";
  // Escaped binary data survives framing and decoding.
  EXPECT_EQ(decode(frame("X:" + escaped)), Events{"P:X:" + escaped});
}

TEST(Rsp, HexHelpers) {
  EXPECT_EQ(to_hex("OK\n"), "4f4b0a");
  std::vector<std::uint8_t> b;
  ASSERT_TRUE(from_hex("00fFa5", b));
  EXPECT_EQ(b, (std::vector<std::uint8_t>{0x00, 0xFF, 0xA5}));
  EXPECT_FALSE(from_hex("abc", b)) << "odd length";
  EXPECT_FALSE(from_hex("zz", b));
  EXPECT_EQ(parse_hex("10000400"), 0x10000400u);
  EXPECT_EQ(parse_hex("F"), 0xFu);
  EXPECT_FALSE(parse_hex(""));
  EXPECT_FALSE(parse_hex("123456789")) << "more than 32 bits";
  EXPECT_FALSE(parse_hex("12g"));
  EXPECT_FALSE(parse_hex("-1"));
  // The lowest byte is written first: 0x78, 0x56, 0x34, 0x12.
  EXPECT_EQ(hex_le32(0x12345678), "78563412");
  EXPECT_EQ(parse_hex_le32("78563412"), 0x12345678u);
  EXPECT_FALSE(parse_hex_le32("7856341"));
  EXPECT_FALSE(parse_hex_le32("785634xx"));
}

// Random bytes never crash the decoder and it keeps its bound; framed random
// payloads (escaped so that they hold no framing characters) come back whole.
TEST(Rsp, RandomStreams) {
  // The seed is fixed and printed with each failure, so a failing round can be replayed.
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  // The decoder is kept through all 2000 rounds, so a state damaged by one round's noise would
  // show in a later one.
  Decoder d;
  std::vector<Decoder::Event> events;
  for (int round = 0; round < 2000; ++round) {
    std::string noise(rng() % 64, '\0');
    for (char& c : noise) c = static_cast<char>(rng() % 256);
    d.feed(noise, events);
    // End whatever packet the noise left open, then one good packet.
    d.feed("#00#00", events);
    // What the noise decoded to is unpredictable and goes unchecked; dropping it leaves the list
    // free for the good packet below.
    events.clear();
    std::string payload(rng() % 300, '\0');
    for (char& c : payload) c = static_cast<char>(rng() % 256);
    const std::string escaped = escape(payload);
    // Escaping at most doubles the 299-byte maximum to 598 bytes. It also removes '*', so the
    // decoder expands no run and hands the payload back still escaped.
    d.feed(frame(escaped), events);
    ASSERT_FALSE(events.empty()) << "seed " << seed << " round " << round;
    const auto& last = events.back();
    ASSERT_EQ(last.kind, Kind::Packet) << "seed " << seed << " round " << round;
    std::string back;
    ASSERT_TRUE(unescape(last.payload, back)) << "seed " << seed << " round " << round;
    ASSERT_EQ(back, payload) << "seed " << seed << " round " << round;
    events.clear();
  }
}

}  // namespace
