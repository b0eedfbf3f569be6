/*
 * Converts between raw bytes and the text form of GDB remote packets. Outgoing text goes through
 * frame, which adds the checksum but does no escaping, so binary data has to pass through escape
 * first. Incoming bytes go through Decoder::feed, a state machine that keeps its position between
 * calls, so a packet may arrive in pieces. At the second checksum digit, finish turns the packet
 * into one event, checking the sum, the length and the runs in that order.
 */
#include "rsp.hpp"

namespace vb::rsp {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
constexpr char kEscape = '}';

bool needs_escape(char c) { return c == '#' || c == '$' || c == kEscape || c == '*'; }
}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string to_hex(std::string_view text) {
  return to_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool from_hex(std::string_view hex, std::vector<std::uint8_t>& out) {
  // An odd length is refused before out is touched, whereas a bad digit further on leaves the
  // bytes decoded so far in out.
  if (hex.size() % 2) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

std::optional<std::uint32_t> parse_hex(std::string_view text) {
  // Eight digits fill 32 bits exactly, so the shift below can't push out a digit already read.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    const int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

std::string hex_le32(std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return to_hex(b, 4);
}

std::optional<std::uint32_t> parse_hex_le32(std::string_view text) {
  std::vector<std::uint8_t> b;
  if (text.size() != 8 || !from_hex(text, b)) return std::nullopt;
  // A byte promotes to signed int, so the top one is made unsigned first; 0x80 << 24 would
  // otherwise reach the sign bit.
  return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

std::string escape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    if (needs_escape(c)) {
      out += kEscape;
      // '#' (0x23) goes out as '}' and 0x03; the same XOR in unescape brings it back.
      out += static_cast<char>(c ^ 0x20);
    } else {
      out += c;
    }
  }
  return out;
}

bool unescape(std::string_view data, std::string& out) {
  out.clear();
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != kEscape) {
      out += data[i];
      continue;
    }
    if (++i == data.size()) return false;
    out += static_cast<char>(data[i] ^ 0x20);
  }
  return true;
}

std::uint8_t checksum(std::string_view payload) {
  std::uint8_t sum = 0;
  for (char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return sum;
}

// The payload OK sums to 0x4F + 0x4B = 0x9A and goes out as $OK#9a.
std::string frame(std::string_view payload) {
  const std::uint8_t sum = checksum(payload);
  std::string out;
  out.reserve(payload.size() + 4);
  out += '$';
  out += payload;
  out += '#';
  out += kDigits[sum >> 4];
  out += kDigits[sum & 15];
  return out;
}

Expansion expand_runs(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // An escape pair is copied whole, so a '*' in second place isn't taken for a run. A lone '}'
    // at the end is copied too and left for unescape to refuse.
    if (c == kEscape && i + 1 < raw.size()) {
      out += c;
      out += raw[++i];
    } else if (c == '*') {
      if (out.empty() || i + 1 == raw.size()) return Expansion::Malformed;
      // A space (32) gives 3, so a '0' followed by '*' and a space becomes 0000. The signed result
      // lets count characters below 29 turn negative and fail the next test.
      const int n = static_cast<unsigned char>(raw[++i]) - 29;
      if (n < 3) return Expansion::Malformed;
      // Tested before appending, so a run can't take out past the limit even for a moment.
      if (out.size() + static_cast<std::size_t>(n) > kMaxExpanded) return Expansion::TooLong;
      out.append(static_cast<std::size_t>(n), out.back());
    } else {
      out += c;
    }
  }
  return out.size() > kMaxExpanded ? Expansion::TooLong : Expansion::Ok;
}

void Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
  using Kind = Event::Kind;
  for (char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Payload;
          raw_.clear();
          length_ = 0;
          sum_ = 0;
        } else if (c == '+') {
          out.push_back({Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({Kind::Nak, {}});
        } else if (c == '\x03') {
          out.push_back({Kind::Interrupt, {}});
        }
        break;  // anything else between packets is line noise
      case State::Payload:
        if (c == '#') {
          state_ = State::Check1;
        } else if (c == '$') {
          raw_.clear();
          length_ = 0;
          sum_ = 0;
        } else {
          // The sum covers the bytes as received, before runs are expanded.
          sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
          // Past the limit the bytes are counted (for the checksum) but not kept.
          if (++length_ <= kPacketSize) raw_ += c;
        }
        break;
      case State::Check1:
        check_hi_ = hex_value(c);
        state_ = State::Check2;
        break;
      case State::Check2: {
        const int lo = hex_value(c);
        state_ = State::Idle;
        // -1 marks a bad digit in either place and can't equal sum_, which is 0 to 255, so it ends
        // as BadChecksum.
        finish(out, check_hi_ < 0 || lo < 0 ? -1 : check_hi_ << 4 | lo);
        break;
      }
    }
  }
}

void Decoder::finish(std::vector<Event>& out, int received_sum) {
  using Kind = Event::Kind;
  if (received_sum != sum_) {
    out.push_back({Kind::BadChecksum, {}});
    return;
  }
  if (length_ > kPacketSize) {
    out.push_back({Kind::Overlong, {}});
    return;
  }
  Event e{Kind::Packet, {}};
  switch (expand_runs(raw_, e.payload)) {
    case Expansion::Ok: break;
    // Replaces the whole event, dropping what expand_runs had already written to the payload.
    case Expansion::Malformed: e = {Kind::Malformed, {}}; break;
    case Expansion::TooLong: e = {Kind::Overlong, {}}; break;
  }
  out.push_back(std::move(e));
}

}  // namespace vb::rsp
