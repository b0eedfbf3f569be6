/*
 * Models the flash as a state machine driven by supply edges, /CS edges and SPI bits. A falling
 * /CS opens a command record. transfer() shifts bits and hands each whole byte to byte_in(), which
 * steps through opcode, address, dummy and data phases. The rising /CS then carries out commands
 * that change the device and logs the record. A refused command clears accepted and enters
 * Phase::Ignore, so later bytes are only counted. Scheduler events end the busy and wake windows,
 * and losing the supply cancels them.
 */
#include "s25fl004.hpp"

#include <cstdio>
#include <cstring>

#include "vboard/core/error.hpp"
#include "vboard/core/file_io.hpp"

namespace vb {

namespace {

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

// kRelease is left out on purpose: its three following bytes are dummies, and opcode_in() sends it
// to the dummy phase itself.
bool takes_address(std::uint8_t op) {
  switch (op) {
    case S25fl004::kRead:
    case S25fl004::kFastRead:
    case S25fl004::kPageProgram:
    case S25fl004::kSectorErase:
    case S25fl004::kBlockErase32:
    case S25fl004::kBlockErase64:
    case S25fl004::kManufacturerId:
      return true;
    default:
      return false;
  }
}

bool known_opcode(std::uint8_t op) {
  switch (op) {
    case S25fl004::kWriteEnable:
    case S25fl004::kWriteDisable:
    case S25fl004::kReadStatus1:
    case S25fl004::kReadStatus2:
    case S25fl004::kRead:
    case S25fl004::kFastRead:
    case S25fl004::kPageProgram:
    case S25fl004::kSectorErase:
    case S25fl004::kBlockErase32:
    case S25fl004::kBlockErase64:
    case S25fl004::kChipErase:
    case S25fl004::kChipErase2:
    case S25fl004::kDeepPowerDown:
    case S25fl004::kRelease:
    case S25fl004::kManufacturerId:
    case S25fl004::kJedec:
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* to_string(S25fl004::State s) {
  switch (s) {
    case S25fl004::State::Unpowered: return "unpowered";
    case S25fl004::State::Standby: return "standby";
    case S25fl004::State::DeepPowerDown: return "deep power-down";
    case S25fl004::State::Waking: return "waking";
  }
  return "?";
}

S25fl004::S25fl004(Scheduler& scheduler, Net& cs, Net& power, Options options)
    : scheduler_(scheduler),
      cs_(cs),
      power_(power),
      options_(options),
      alive_(std::make_shared<bool>(true)),
      array_(std::make_unique<std::array<std::uint8_t, kSize>>()),
      supply_(scheduler, "S25FL004K", kTvsl) {
  options_.jedec_id &= 0xFFFFFF;
  array_->fill(0xFF);
  // The net callbacks hold only a weak pointer, so an edge delivered after destruction finds it
  // expired and never touches the dead object.
  std::weak_ptr<bool> alive = alive_;
  cs_.subscribe([this, alive](bool level) {
    if (!alive.expired()) on_cs(level);
  });
  power_.subscribe([this, alive](bool level) {
    if (!alive.expired()) on_power(level);
  });
  // Takes the starting state from the present net levels, so a device built with its supply
  // already on begins in standby without waiting for an edge.
  reset();
}

S25fl004::~S25fl004() {
  // The scheduled lambdas capture a bare this and do not check alive_, so pending events have to
  // be cancelled here.
  alive_.reset();
  if (busy_event_) scheduler_.cancel(busy_event_);
  if (wake_event_) scheduler_.cancel(wake_event_);
}

// Besides the array, the options and the stuck-busy switch survive a reset. Both events are
// cancelled first, or a leftover one would end a busy or wake window begun after the reset.
void S25fl004::reset() {
  if (busy_event_) scheduler_.cancel(busy_event_);
  if (wake_event_) scheduler_.cancel(wake_event_);
  busy_event_ = wake_event_ = 0;
  busy_ = false;
  wel_ = false;
  log_.clear();
  notes_.clear();
  unpowered_bytes_ = 0;
  phase_ = Phase::Idle;
  state_ = supply_on() ? State::Standby : State::Unpowered;
  supply_.reset(supply_on());
  unpowered_reported_ = false;
  if (powered() && cs_active()) {
    // Selected already at power-up: nothing is decoded until /CS has risen.
    cmd_ = FlashCommand{};
    cmd_.time = scheduler_.now();
    cmd_.accepted = false;
    phase_ = Phase::Ignore;
  }
}

// ---- contents -----------------------------------------------------------------

void S25fl004::load(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kSize)
    throw Error("flash contents of " + std::to_string(bytes.size()) + " bytes do not fit the S25FL004K (" +
                std::to_string(kSize) + " bytes)");
  // Erasing the whole array first leaves no bytes of an earlier image behind a shorter one.
  array_->fill(0xFF);
  std::memcpy(array_->data(), bytes.data(), bytes.size());
}

void S25fl004::load_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_file(path, kSize);  // one byte more than fits tells a file too long
  } catch (const Error& e) {
    throw Error(std::string("flash image ") + e.what());
  }
  if (bytes.size() > kSize)
    throw Error("flash image '" + path + "' is longer than the " + std::to_string(kSize) +
                " bytes the S25FL004K holds");
  load(bytes);
}

void S25fl004::poke(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  // Comparing with the room left, instead of adding offset and size, cannot overflow. At offset
  // 524287 one byte fits; at offset 524288 only an empty span passes.
  if (offset > kSize || bytes.size() > kSize - offset)
    throw Error("flash poke of " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset) +
                " runs past the end of the array");
  std::memcpy(array_->data() + offset, bytes.data(), bytes.size());
}

std::uint8_t S25fl004::status1() const {
  std::uint8_t s = 0;
  if (busy()) s |= kStatusBusy;
  if (wel_) s |= kStatusWel;
  return s;
}

void S25fl004::note(std::string text) {
  notes_.add(scheduler_.now(), std::move(text));
}

void S25fl004::breach(const char* kind, std::string text) {
  // report() has to come first, because the next call moves the text away.
  supply_.report(text, kind);
  note(std::move(text));
}

std::uint64_t S25fl004::max_sck_hz() const {
  // The lower limit applies only once the opcode byte is decoded as 0x03. The opcode byte itself,
  // and a read that was refused and sits in Phase::Ignore, get the higher one.
  const bool read_data = opcode_ == kRead && (phase_ == Phase::Address || phase_ == Phase::Data);
  return read_data ? kMaxReadSckHz : kMaxSckHz;
}

// ---- pins -----------------------------------------------------------------------

bool S25fl004::selected() const { return cs_active(); }

void S25fl004::on_power(bool) {
  // The edge's level is not used: supply_on() applies the switch polarity from the options.
  // powered() still reflects the old state_, so an edge that changes nothing returns below.
  bool on = supply_on();
  if (on == powered()) return;
  supply_.set(on);
  // A busy event from before the supply changed would otherwise fire later and clear a write
  // enable latch set in the new power period.
  if (busy_event_) scheduler_.cancel(busy_event_);
  if (wake_event_) scheduler_.cancel(wake_event_);
  busy_event_ = wake_event_ = 0;
  busy_ = false;
  wel_ = false;
  if (!on) {
    // The phase goes to Idle below, so a command cut off by the supply is noted but never reaches
    // the log.
    if (phase_ != Phase::Idle) note("supply removed in the middle of a command");
    state_ = State::Unpowered;
    phase_ = Phase::Idle;
    return;
  }
  state_ = State::Standby;
  phase_ = Phase::Idle;
  if (cs_active()) {
    cmd_ = FlashCommand{};
    cmd_.time = scheduler_.now();
    cmd_.accepted = false;
    // Ignore rather than Idle keeps the record open, so end_command() logs this period as not
    // accepted.
    phase_ = Phase::Ignore;
    // /CS must follow VCC up: held low, the device may take the ramp as a command.
    breach("cs-low-at-power-up", "supply came up with /CS low (it must be high at power-up); ignored until /CS rises");
  }
}

void S25fl004::on_cs(bool level) {
  // Either edge re-arms the one report per /CS period, even without supply, so this comes before
  // the powered() test.
  unpowered_reported_ = false;
  if (!powered()) return;
  if (!level) begin_command();
  else end_command();
}

void S25fl004::begin_command() {
  cmd_ = FlashCommand{};
  cmd_.time = scheduler_.now();
  if (supply_.on() && !supply_.ready() && supply_.since() == scheduler_.now()) {
    // The same instant as the supply (one GPIO write making both pins outputs):
    // /CS went low with VCC, not after it.
    breach("cs-low-at-power-up", "supply came up with /CS going low (it must be high at power-up); ignored until /CS rises");
    cmd_.accepted = false;
    phase_ = Phase::Ignore;
    return;
  }
  if (!supply_.admit("selected")) {
    // Within tVSL of the supply: nothing is decoded until /CS rises again.
    note("/CS fell within tVSL of power-up: ignored until /CS rises");
    cmd_.accepted = false;
    phase_ = Phase::Ignore;
    return;
  }
  // From here the period is decoded. The counters and page_ are cleared so that nothing from the
  // previous command leaks into this one.
  phase_ = Phase::Opcode;
  opcode_ = 0;
  addr_bytes_ = 0;
  dummy_left_ = 0;
  addr_ = 0;
  data_index_ = 0;
  in_shift_ = 0;
  in_bits_ = 0;
  page_.clear();
}

void S25fl004::end_command() {
  if (phase_ == Phase::Idle) return;
  cmd_.end = scheduler_.now();
  // False when /CS rose inside a byte: 12 clocks give cmd_.bytes 1 and in_bits_ 4.
  const bool whole = in_bits_ == 0;
  // With no whole byte there is no opcode to act on; the period is still logged below.
  if (cmd_.accepted && cmd_.bytes > 0) {
    switch (opcode_) {
      case kWriteEnable:
      case kWriteDisable:
      case kDeepPowerDown:
      case kChipErase:
      case kChipErase2:
        // Both tests are needed: 12 clocks count as one byte and are caught only by whole.
        if (cmd_.bytes != 1 || !whole) {
          breach("flash-command", "command " + hex2(opcode_) + " ended after " + std::to_string(cmd_.bytes) +
                                      " bytes (needs exactly one): ignored");
          cmd_.accepted = false;
          break;
        }
        if (opcode_ == kWriteEnable) wel_ = true;
        else if (opcode_ == kWriteDisable) wel_ = false;
        else if (opcode_ == kDeepPowerDown) state_ = State::DeepPowerDown;
        else finish_write_command();
        break;
      case kRelease:
        // No byte count is checked, so /CS may rise straight after the opcode or after any number
        // of further bytes. In standby nothing happens.
        if (state_ == State::DeepPowerDown) {
          state_ = State::Waking;
          wake_event_ = scheduler_.after(kTres1, [this] {
            wake_event_ = 0;
            if (state_ == State::Waking) state_ = State::Standby;
          });
        }
        break;
      case kPageProgram:
      case kSectorErase:
      case kBlockErase32:
      case kBlockErase64:
        // Only byte alignment is tested here; finish_write_command() checks address, data and byte
        // count.
        if (!whole) {
          breach("flash-command", "command " + hex2(opcode_) + " ended in the middle of a byte: ignored");
          cmd_.accepted = false;
        } else {
          finish_write_command();
        }
        break;
      default:
        break;
    }
  }
  // Logged after the switch so that accepted includes refusals made at /CS rise. When full, the
  // oldest entry goes first; a limit of 0 stores nothing.
  if (log_.size() >= options_.log_limit && !log_.empty()) log_.pop_front();
  if (options_.log_limit) log_.push_back(cmd_);
  phase_ = Phase::Idle;
}

// ---- the wire -------------------------------------------------------------------

std::uint16_t S25fl004::transfer(std::uint16_t mosi, unsigned bits) {
  const std::uint16_t all_ones = static_cast<std::uint16_t>(bits >= 16 ? 0xFFFF : (1u << bits) - 1);
  if (!powered()) {
    // Partial bytes round up: a 12-bit frame counts as 2.
    unpowered_bytes_ += (bits + 7) / 8;
    if (!unpowered_reported_) {
      unpowered_reported_ = true;
      supply_.admit("clocked");
    }
    return all_ones;
  }
  if (phase_ == Phase::Idle) return all_ones;  // /CS went low while unpowered
  std::uint16_t miso = 0;
  // Bit position and output byte live in members, so frames need not line up with bytes: two 4-bit
  // frames make one byte. The reply byte is fetched before its first bit is clocked, so it cannot
  // depend on the MOSI byte arriving at the same time.
  for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
    if (in_bits_ == 0) out_byte_ = next_output();
    const unsigned out_bit = (out_byte_ >> (7 - in_bits_)) & 1u;
    miso = static_cast<std::uint16_t>((miso << 1) | out_bit);
    in_shift_ = static_cast<std::uint8_t>((in_shift_ << 1) | ((mosi >> i) & 1u));
    if (++in_bits_ == 8) {
      in_bits_ = 0;
      // Runs after the eighth bit, so the address or index moves on only once the current byte has
      // gone out.
      byte_in(in_shift_);
    }
  }
  return miso;
}

// Changes no state itself; byte_in() advances addr_ and data_index_ afterwards. Status is
// evaluated per byte, which lets a driver poll within one /CS period.
std::uint8_t S25fl004::next_output() {
  if (phase_ != Phase::Data || !cmd_.accepted) return 0xFF;
  switch (opcode_) {
    case kRead:
    case kFastRead:
      return (*array_)[addr_];
    case kReadStatus1:
      return status1();
    case kReadStatus2:
      return 0x00;
    case kJedec:
      // Indexes 0, 1, 2 shift by 16, 8, 0, so 0xEF4013 goes out as EF, 40, 13; the modulo starts
      // it over at index 3.
      return static_cast<std::uint8_t>(options_.jedec_id >> (8 * (2 - data_index_ % 3)));
    case kManufacturerId: {
      const bool manufacturer_first = (cmd_.address & 1) == 0;
      const bool even = data_index_ % 2 == 0;
      // Address bit 0 clear puts the manufacturer on even indexes, bit 0 set on odd ones. The
      // manufacturer byte follows the configured JEDEC id, while the device id is fixed.
      return (even == manufacturer_first) ? static_cast<std::uint8_t>(options_.jedec_id >> 16) : kDeviceId;
    }
    case kRelease:
      return kDeviceId;
    default:
      return 0xFF;
  }
}

void S25fl004::byte_in(std::uint8_t b) {
  ++cmd_.bytes;
  switch (phase_) {
    case Phase::Opcode:
      opcode_in(b);
      break;
    case Phase::Address:
      addr_ = (addr_ << 8) | b;
      if (++addr_bytes_ == 3) {
        addr_ &= 0xFFFFFF;
        // The record keeps the full 24 bits before the reduction below: address 0x080010 is logged
        // as sent but reads from 0x000010.
        cmd_.address = addr_;
        cmd_.has_address = true;
        addr_ %= kSize;  // the upper address bits are don't-care on a 512 KB part
        if (opcode_ == kFastRead) {
          dummy_left_ = 1;
          phase_ = Phase::Dummy;
        } else {
          phase_ = Phase::Data;
        }
      }
      break;
    case Phase::Dummy:
      if (--dummy_left_ == 0) phase_ = Phase::Data;
      break;
    case Phase::Data:
      switch (opcode_) {
        case kRead:
        case kFastRead:
          // Advances after each byte sent, so 0x7FFFF is followed by 0.
          addr_ = (addr_ + 1) % kSize;
          break;
        case kPageProgram:
          // Collects every byte, even past 256; the array is untouched until /CS rises, so a
          // refused program leaves no trace.
          page_.push_back(b);
          break;
        default:
          ++data_index_;
          break;
      }
      break;
    case Phase::Ignore:
    case Phase::Idle:
      break;
  }
}

void S25fl004::opcode_in(std::uint8_t op) {
  opcode_ = op;
  cmd_.opcode = op;
  // Clearing accepted stops end_command() from acting on the opcode, and Ignore drops the bytes
  // that follow.
  auto refuse = [&](const char* kind, const std::string& why) {
    cmd_.accepted = false;
    phase_ = Phase::Ignore;
    breach(kind, "command " + hex2(op) + " ignored: " + why);
  };
  // The order decides which reason is reported: an unknown opcode is called unknown even while the
  // device is busy or asleep. During waking even a second 0xAB is refused.
  if (!known_opcode(op)) return refuse("flash-command", "unknown opcode");
  if (state_ == State::Waking) return refuse("flash-timing", "sent within tRES1 of the release from deep power-down");
  if (state_ == State::DeepPowerDown && op != kRelease) return refuse("flash-command", "device in deep power-down");
  if (busy() && op != kReadStatus1 && op != kReadStatus2) {
    // A device stuck busy (an injected fault) is broken hardware, not a firmware
    // that failed to wait: the command is ignored all the same, but no rule was
    // broken.
    if (!busy_) {
      cmd_.accepted = false;
      phase_ = Phase::Ignore;
      note("command " + hex2(op) + " ignored: device stuck busy");
      return;
    }
    return refuse("flash-command", "device busy");
  }
  if (takes_address(op)) {
    phase_ = Phase::Address;
  } else if (op == kRelease) {
    dummy_left_ = 3;
    phase_ = Phase::Dummy;
  } else {
    phase_ = Phase::Data;
  }
}

// Checks the latch, then the time since power-up, then the command's form. A refusal leaves WEL as
// it was, since no busy window starts to clear it.
void S25fl004::finish_write_command() {
  if (!wel_) {
    breach("flash-command", "command " + hex2(opcode_) + " ignored: write enable latch not set");
    cmd_.accepted = false;
    return;
  }
  if (!supply_.up_for(kTpuw)) {
    char text[120];
    std::snprintf(text, sizeof text, "command %s ignored: %.3f ms after power-up, before tPUW (10 ms)",
                  hex2(opcode_).c_str(), PowerUp::us_of(scheduler_.now() - supply_.since()) / 1000.0);
    breach("power-up", text);
    cmd_.accepted = false;
    return;
  }
  std::uint32_t base = cmd_.address % kSize;
  switch (opcode_) {
    case kPageProgram: {
      if (!cmd_.has_address || page_.empty()) {
        breach("flash-command", "page program without address or data: ignored");
        cmd_.accepted = false;
        return;
      }
      // Only the last 256 bytes count; they wrap inside the page from the start address.
      std::size_t first = page_.size() > kPageSize ? page_.size() - kPageSize : 0;
      const std::uint32_t page = base & ~(kPageSize - 1);
      std::uint32_t col = (base + static_cast<std::uint32_t>(first)) % kPageSize;
      // The AND can only clear bits: 0xF0 programmed with 0x3C becomes 0x30.
      for (std::size_t i = first; i < page_.size(); ++i) {
        (*array_)[page + col] &= page_[i];
        col = (col + 1) % kPageSize;
      }
      start_busy(options_.page_program_time);
      return;
    }
    case kSectorErase:
    case kBlockErase32:
    case kBlockErase64: {
      // Four bytes are the opcode and the whole address, so base is known to be valid past this
      // point.
      if (cmd_.bytes != 4) {
        breach("flash-command", "erase " + hex2(opcode_) + " with " + std::to_string(cmd_.bytes) + " bytes (needs 4): ignored");
        cmd_.accepted = false;
        return;
      }
      const std::uint32_t span = opcode_ == kSectorErase ? kSectorSize : opcode_ == kBlockErase32 ? 32768 : 65536;
      // An address anywhere in the unit selects all of it: 0x012345 erases from 0x012000 as a
      // sector and from 0x010000 as a 64 KB block. The mask needs power-of-two spans, which also
      // divide kSize, so the fill stays inside the array.
      const std::uint32_t start = base & ~(span - 1);
      std::memset(array_->data() + start, 0xFF, span);
      // Typical block erase takes about 4 (32 KB) and 5 (64 KB) sector erase times.
      start_busy(options_.sector_erase_time * (opcode_ == kSectorErase ? 1 : opcode_ == kBlockErase32 ? 4 : 5));
      return;
    }
    case kChipErase:
    case kChipErase2:
      // The single-byte rule was already enforced in end_command().
      array_->fill(0xFF);
      start_busy(options_.sector_erase_time * 33);  // about 1 s typical for the whole chip
      return;
    default:
      return;
  }
}

void S25fl004::start_busy(Picos duration) {
  busy_ = true;
  if (busy_event_) scheduler_.cancel(busy_event_);
  busy_event_ = scheduler_.after(duration, [this] { busy_done(); });
}

void S25fl004::busy_done() {
  busy_event_ = 0;
  busy_ = false;
  // The latch drops together with BUSY, not at the start, so status 1 reads 0x03 during the
  // operation and 0x00 after it, unless BUSY is held stuck.
  wel_ = false;
}

}  // namespace vb
