// The GDB Remote Serial Protocol on the wire, and nothing else: packet framing
// ($payload#checksum), acknowledgements, the 0x03 interrupt byte, the escaping of
// binary data, run-length decoding and the hex encodings the commands use. No
// sockets, no target: bytes in, events and bytes out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::rsp {

// The largest packet we take, as advertised in qSupported (PacketSize). A
// packet's payload as received (before run-length expansion) may not be longer.
inline constexpr std::size_t kPacketSize = 4096;
// Run-length expansion may grow a payload up to this; beyond is malformed.
inline constexpr std::size_t kMaxExpanded = 4 * kPacketSize;

// ---- hex -------------------------------------------------------------------
// The value of a hex digit (either case), or -1.
int hex_value(char c);
std::string to_hex(const std::uint8_t* data, std::size_t size);
std::string to_hex(std::string_view text);
// An even number of hex digits to bytes; false on anything else.
bool from_hex(std::string_view hex, std::vector<std::uint8_t>& out);
// A number of 1..8 hex digits (most significant first), the whole text.
std::optional<std::uint32_t> parse_hex(std::string_view text);
// A 32-bit register as the target stores it: four bytes little-endian, 8 digits.
std::string hex_le32(std::uint32_t value);
std::optional<std::uint32_t> parse_hex_le32(std::string_view text);

// ---- binary data -------------------------------------------------------------
// '#', '$', '}' and '*' become '}' followed by the byte XOR 0x20.
std::string escape(std::string_view data);
// The reverse; false for a '}' with nothing after it.
bool unescape(std::string_view data, std::string& out);

// ---- packets -----------------------------------------------------------------
std::uint8_t checksum(std::string_view payload);
// "$payload#cs"; the payload must be free of unescaped '#' and '$'.
std::string frame(std::string_view payload);
// Expands run-length encoding: "x*" followed by a count character n repeats the
// previous byte n - 29 more times. Malformed when a '*' has no byte before it or
// its count character is below 29 + 3 (GDB never sends shorter runs); TooLong when
// the result would pass kMaxExpanded. A '*' right after an escape '}' is the
// escaped byte.
enum class Expansion : std::uint8_t { Ok, Malformed, TooLong };
Expansion expand_runs(std::string_view raw, std::string& out);

// Splits the byte stream GDB sends into packets, acknowledgements and the
// interrupt byte. Bytes outside a packet that mean nothing are skipped; a '$'
// inside a packet starts it again (the partial one was garbage).
class Decoder {
 public:
  struct Event {
    enum class Kind : std::uint8_t {
      Packet,       // a well-formed packet; payload is expanded, escapes are kept
      Ack,          // '+'
      Nak,          // '-': send the last packet again
      Interrupt,    // 0x03 outside a packet
      BadChecksum,  // the checksum does not match, or is not two hex digits
      Overlong,     // the payload passed kPacketSize (or kMaxExpanded after expansion)
      Malformed,    // a run-length code that cannot be expanded
    };
    Kind kind;
    std::string payload;
  };

  void feed(std::string_view bytes, std::vector<Event>& out);

 private:
  enum class State : std::uint8_t { Idle, Payload, Check1, Check2 };
  void finish(std::vector<Event>& out, int received_sum);

  State state_ = State::Idle;
  std::string raw_;
  std::size_t length_ = 0;  // payload bytes seen, kept or not
  std::uint8_t sum_ = 0;
  int check_hi_ = 0;
};

}  // namespace vb::rsp
