/*
 * Decodes the serial input into panel memory one SCS period at a time and records where the input
 * breaks the protocol. An SCS edge opens or closes a period, transfer() feeds each frame's bits to
 * a phase machine, and mode_complete() and commit_line() are the points where decoded bits change
 * the VCOM level or the memory. When SCS falls, end_transfer() judges the period by the phase the
 * decoder stopped in. The VCOM time limit runs beside this: bus activity and a scheduled watchdog
 * both call check_vcom(), and a shared flag keeps one stuck period from being reported twice.
 */
#include "memory_lcd.hpp"

#include <algorithm>
#include <cctype>

#include <cstdio>

namespace vb {

namespace {

constexpr unsigned kModeBits = 8;  // M0 M1 M2 and 5 dummy bits
constexpr unsigned kAddressBits = 8;
constexpr unsigned kDummyBits = 8;

std::string seconds_text(Picos t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(t) / static_cast<double>(kPicosPerSec));
  return buf;
}

}  // namespace

const char* to_string(LcdViolationKind kind) {
  switch (kind) {
    case LcdViolationKind::BadAddress: return "bad address";
    case LcdViolationKind::ShortLine: return "short line";
    case LcdViolationKind::ShortCommand: return "short command";
    case LcdViolationKind::MissingTrailer: return "missing trailer";
    case LcdViolationKind::NoLines: return "no lines";
    case LcdViolationKind::ModeConflict: return "mode conflict";
    case LcdViolationKind::ScsMidFrame: return "SCS mid-frame";
    case LcdViolationKind::Unpowered: return "unpowered";
    case LcdViolationKind::VcomStuck: return "VCOM stuck";
  }
  return "?";
}

// Lower-cases the text from to_string() and turns spaces into dashes, so "SCS mid-frame" becomes
// "panel-scs-mid-frame". Rewording to_string() therefore also changes the names in the rule log.
std::string rule_kind(LcdViolationKind kind) {
  std::string k = "panel-";
  for (const char* c = to_string(kind); *c; ++c)
    k += *c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return k;
}

MemoryLcd::MemoryLcd(Scheduler& scheduler, Net& scs, Net& disp, Net& power, Options options)
    : scheduler_(scheduler),
      scs_(scs),
      disp_(disp),
      power_(power),
      options_(options),
      alive_(std::make_shared<bool>(true)),
      power_up_(scheduler, "panel", kPowerUpTime) {
  // The callbacks hold a weak reference to alive_, so an edge arriving after destruction finds it
  // expired and never touches this.
  std::weak_ptr<bool> alive = alive_;
  scs_.subscribe([this, alive](bool level) {
    if (!alive.expired()) on_scs(level);
  });
  disp_.subscribe([this, alive](bool level) {
    if (!alive.expired()) on_disp(level);
  });
  power_.subscribe([this, alive](bool level) {
    if (!alive.expired()) on_power(level);
  });
  reset();
}

// The order matters here: powered_ and vcom_since_ must be set before arm_watchdog(), which
// refuses to arm without supply and computes its deadline from vcom_since_. image_version_ is not
// reset, so a reader comparing versions still sees a change.
void MemoryLcd::reset() {
  if (watchdog_) scheduler_.cancel(watchdog_);
  watchdog_ = 0;
  counters_ = LcdCounters{};
  violations_.clear();
  transfers_.clear();
  phase_ = Phase::Deselected;
  vcom_ = false;
  vcom_reported_ = false;
  vcom_since_ = scheduler_.now();
  powered_ = options_.power_active_low ? !power_.level() : power_.level();
  power_up_.reset(powered_);
  if (powered_) {
    power_up_memory();
    arm_watchdog();
  } else {
    memory_ = Image{};
  }
  // With SCS already high there is no rising edge to wait for, so the period is opened here and
  // the next bit counts as the first of a mode byte.
  if (scs_.level()) begin_transfer();
  glass_changed();
}

MemoryLcd::~MemoryLcd() {
  alive_.reset();
  if (watchdog_) scheduler_.cancel(watchdog_);
}

bool MemoryLcd::selected() const { return scs_.level(); }
bool MemoryLcd::display_on() const { return disp_.level(); }

// The bounds are tested first because a negative coordinate would turn into a huge index in the
// casts below.
bool MemoryLcd::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || !glass_visible()) return false;
  return memory_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
}

MemoryLcd::Image MemoryLcd::image() const {
  if (glass_visible()) return memory_;
  return Image{};
}

// Marks the current period as not clean and reports to the rule log even when the local list has
// reached violation_limit. The text is moved last, after the log has used it.
void MemoryLcd::violation(LcdViolationKind kind, std::string text) {
  transfer_clean_ = false;
  if (rules_) rules_->report(scheduler_.now(), rule_kind(kind), "panel", text);
  if (violations_.size() < options_.violation_limit)
    violations_.push_back(LcdViolation{scheduler_.now(), kind, std::move(text)});
}

void MemoryLcd::glass_changed() {
  // The version goes up before the hook runs, so the hook already sees the new number.
  ++image_version_;
  if (on_image_change_) on_image_change_();
}

void MemoryLcd::power_up_memory() {
  if (!options_.noise_at_power_up) {
    memory_ = Image{};
    return;
  }
  // Arbitrary but repeatable content, like a panel that has not been cleared yet.
  std::uint32_t s = 0x2545F491u;
  for (auto& row : memory_)
    for (auto& px : row) {
      // A xorshift step maps only zero to zero, so the non-zero seed keeps the sequence going; the
      // lowest bit becomes the pixel.
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      px = (s & 1) != 0;
    }
}

// ---- pins ---------------------------------------------------------------------

void MemoryLcd::on_scs(bool level) {
  // Runs before the edge is handled, so an overdue VCOM level is reported at this edge whatever
  // the period itself does. On a falling edge the mid-frame violation below also precedes
  // end_transfer(), which reads the clean flag.
  check_vcom();
  if (clock_probe_ && clock_probe_())
    violation(LcdViolationKind::ScsMidFrame,
              std::string("SCS ") + (level ? "rose" : "fell") + " while a frame was being clocked");
  if (level) {
    begin_transfer();
    // Must follow begin_transfer(), which sets the phase to Mode. In Ignore the frames are still
    // recorded, but no bit is decoded.
    if (powered_ && !power_up_.admit("selected")) phase_ = Phase::Ignore;
  } else {
    end_transfer();
  }
}

void MemoryLcd::on_disp(bool) {
  // Without supply the glass is white at either DISP level, so there is nothing to announce.
  if (powered_) glass_changed();
}

void MemoryLcd::on_power(bool level) {
  bool on = options_.power_active_low ? !level : level;
  // An edge that leaves the supply state as it was must not refill the memory or restart the VCOM
  // time.
  if (on == powered_) return;
  power_up_.set(on);
  if (on) {
    powered_ = true;
    power_up_memory();
    vcom_ = false;
    vcom_since_ = scheduler_.now();
    vcom_reported_ = false;
    arm_watchdog();
  } else {
    // Has to come before powered_ is cleared, because check_vcom() does nothing without supply.
    check_vcom();
    powered_ = false;
    if (watchdog_) scheduler_.cancel(watchdog_);
    watchdog_ = 0;
    memory_ = Image{};  // the memory does not survive without supply
    // The rest of this SCS period stays ignored even if the supply returns; decoding starts again
    // at the next rising edge.
    if (phase_ != Phase::Deselected) phase_ = Phase::Ignore;
  }
  if (disp_.level()) glass_changed();
}

// ---- SCS periods --------------------------------------------------------------

void MemoryLcd::begin_transfer() {
  phase_ = Phase::Mode;
  field_bits_ = 0;
  mode_ = 0;
  address_ = 0;
  line_ok_ = true;
  address_zero_run_ = false;
  lines_this_transfer_ = 0;
  lines_started_ = 0;
  unpowered_flagged_ = false;
  transfer_clean_ = true;
  transfer_has_bits_ = false;
  changed_this_transfer_ = false;
  // A limit of 0 keeps no records, which is why users of transfers_.back() test for an empty
  // deque. They also test scs_fall against kNever, which marks the record that is still open.
  if (options_.transfer_record_limit > 0) {
    if (transfers_.size() >= options_.transfer_record_limit) transfers_.pop_front();
    LcdTransfer t;
    t.scs_rise = scheduler_.now();
    transfers_.push_back(std::move(t));
  }
}

// The saved phase and field_bits_ say how far the decoder got. phase_ itself is set to Deselected
// at once, so transfer() ignores anything that follows.
void MemoryLcd::end_transfer() {
  Phase phase = phase_;
  phase_ = Phase::Deselected;
  bool write = (mode_ & M0) != 0;
  switch (phase) {
    case Phase::Deselected:
    case Phase::Ignore: break;
    case Phase::Mode:
      if (field_bits_ > 0)
        violation(LcdViolationKind::ShortCommand,
                  "SCS fell after " + std::to_string(field_bits_) + " of the mode byte's 8 bits");
      break;
    case Phase::CommandDummy:
      if (field_bits_ < kDummyBits)
        violation(LcdViolationKind::ShortCommand,
                  "SCS fell after " + std::to_string(field_bits_) + " of the command's 8 dummy bits");
      break;
    case Phase::Address:
      if (field_bits_ > 0) {
        violation(LcdViolationKind::ShortLine,
                  "SCS fell after " + std::to_string(field_bits_) + " bits of a line address or the closing dummy bits");
      } else if (lines_started_ == 0) {
        // No address bit has arrived since the mode byte, and no line was started, so the command
        // was empty rather than missing its trailer.
        violation(LcdViolationKind::NoLines, "write command without any line");
      } else {
        violation(LcdViolationKind::MissingTrailer, "SCS fell without the 8 closing dummy bits after the last line");
      }
      break;
    case Phase::Data:
      // One line with its trailer is 8 + 8 + 96 + 8 + 8 = 128 bits. The last 8 are decoded as an
      // address, which leaves the decoder in Data with no data bits, the normal end of a write.
      if (field_bits_ == 0) {
        // The 8 bits after the last line were the closing dummy bits.
        if (lines_started_ == 0) violation(LcdViolationKind::NoLines, "write command without any line");
      } else if (line_ok_ && !address_zero_run_) {
        // line_ok_ is false for an address outside the range, so a line reported for its address
        // is not reported again as short.
        violation(LcdViolationKind::ShortLine, "line " + std::to_string(address_) + " cut short after " +
                                                   std::to_string(field_bits_) + " of 96 data bits");
      } else if (address_zero_run_ && lines_started_ == 0) {
        violation(LcdViolationKind::NoLines, "write command without any line");
      }
      break;
    case Phase::LineDummy:
      if (line_ok_ && !address_zero_run_)
        violation(LcdViolationKind::ShortLine, "line " + std::to_string(address_) + " cut short after " +
                                                   std::to_string(field_bits_) + " of its 8 dummy bits");
      break;
  }
  // An SCS pulse without any bits counts neither as a transfer nor as a frame.
  if (transfer_has_bits_) {
    ++counters_.transfers;
    if (write && transfer_clean_) ++counters_.frames;
  }
  if (!transfers_.empty() && transfers_.back().scs_fall == kNever) {
    LcdTransfer& t = transfers_.back();
    t.scs_fall = scheduler_.now();
    t.lines_written = lines_this_transfer_;
    t.clean = transfer_clean_;
  }
  // The hook runs once per period however many lines changed, and not at all if every pixel kept
  // its value.
  if (changed_this_transfer_ && glass_visible()) glass_changed();
  changed_this_transfer_ = false;
}

// ---- bits ---------------------------------------------------------------------

std::uint16_t MemoryLcd::transfer(std::uint16_t mosi, unsigned bits) {
  // For 8 bits this gives 0xFF and for 16 bits 0xFFFF; the shift is done in unsigned so that 16
  // does not overflow the result type.
  std::uint16_t all_ones = static_cast<std::uint16_t>((1u << bits) - 1);
  if (phase_ == Phase::Deselected) return all_ones;  // not selected: not ours
  check_vcom();
  if (!transfers_.empty() && transfers_.back().scs_fall == kNever)
    transfers_.back().bytes.push_back(LcdByte{scheduler_.now(), mosi, static_cast<std::uint8_t>(bits)});
  transfer_has_bits_ = true;
  if (!powered_) {
    // The phase becomes Ignore, but this test comes before the Ignore test, so the flag is what
    // limits the report to one per period.
    if (!unpowered_flagged_) {
      unpowered_flagged_ = true;
      violation(LcdViolationKind::Unpowered, "data clocked in while the panel is unpowered");
    }
    phase_ = Phase::Ignore;
    return all_ones;
  }
  if (phase_ == Phase::Ignore) return all_ones;
  // Wire order is most significant bit first. Runs of bits that only fill a
  // line's data or count dummy bits are taken at once; every bit that can start
  // a line, end a field or raise a violation goes through feed_bit, at the same
  // time as the rest of the frame.
  unsigned left = bits;
  while (left > 0) {
    // The first data bit is left to feed_bit(), which counts the line and checks its address. Of
    // an 8-bit frame that opens a line, one bit goes that way and the other seven are copied here.
    if (phase_ == Phase::Data && field_bits_ > 0 && !address_zero_run_) {
      const unsigned run = std::min(left, static_cast<unsigned>(kWidth) - field_bits_);
      for (unsigned j = 1; j <= run; ++j) line_[field_bits_++] = ((mosi >> (left - j)) & 1u) != 0;
      left -= run;
      if (field_bits_ == static_cast<unsigned>(kWidth)) {
        phase_ = Phase::LineDummy;
        field_bits_ = 0;
      }
    } else if (phase_ == Phase::LineDummy && field_bits_ + left < kDummyBits) {
      // Taken only while the field stays incomplete. The bit that completes it must pass through
      // feed_bit(), or the line would never be committed.
      field_bits_ += left;
      left = 0;
    } else if (phase_ == Phase::CommandDummy) {
      field_bits_ += left;
      left = 0;
    } else {
      --left;
      feed_bit(((mosi >> left) & 1u) != 0);
    }
  }
  counters_.bits += bits;
  return all_ones;
}

void MemoryLcd::feed_bit(bool bit) {
  switch (phase_) {
    case Phase::Deselected:
    case Phase::Ignore: return;
    case Phase::Mode:
      if (bit) mode_ |= static_cast<std::uint8_t>(0x80 >> field_bits_);  // the byte as sent, MSB first
      if (++field_bits_ == kModeBits) mode_complete();
      return;
    case Phase::CommandDummy:
      ++field_bits_;  // any further bits are dummy as well
      return;
    case Phase::Address:
      if (bit) address_ |= 1u << field_bits_;  // least significant bit first
      if (++field_bits_ == kAddressBits) {
        phase_ = Phase::Data;
        field_bits_ = 0;
        line_ok_ = address_ >= 1 && address_ <= static_cast<unsigned>(kHeight);
        address_zero_run_ = address_ == 0;
      }
      return;
    case Phase::Data:
      // Address 0 is not counted yet, since it may be closing dummy bits. For an address above 96
      // the data is still consumed, which keeps the decoder in step with the next line.
      if (field_bits_ == 0 && address_ != 0) {
        ++lines_started_;
        if (address_ > static_cast<unsigned>(kHeight))
          violation(LcdViolationKind::BadAddress, "line address " + std::to_string(address_) + " outside 1..96");
      }
      // A one bit proves that the zero address was meant as a line. line_ok_ stays false, so its
      // data is not stored.
      if (address_zero_run_ && bit) {
        address_zero_run_ = false;
        ++lines_started_;
        violation(LcdViolationKind::BadAddress, "line address 0 outside 1..96");
      }
      line_[field_bits_] = bit;
      if (++field_bits_ == static_cast<unsigned>(kWidth)) {
        phase_ = Phase::LineDummy;
        field_bits_ = 0;
      }
      return;
    case Phase::LineDummy:
      if (++field_bits_ == kDummyBits) {
        // commit_line() uses address_ and the zero-run flag, so it must run before they are
        // prepared for the next address.
        commit_line();
        phase_ = Phase::Address;
        field_bits_ = 0;
        address_ = 0;
      }
      return;
  }
}

void MemoryLcd::mode_complete() {
  // The mode byte is in; written as the master sends it MSB first.
  bool write = (mode_ & M0) != 0;
  bool clear = (mode_ & M2) != 0;
  bool vcom = (mode_ & M1) != 0;
  if (!transfers_.empty() && transfers_.back().scs_fall == kNever) {
    LcdTransfer& t = transfers_.back();
    t.has_mode = true;
    t.mode = static_cast<std::uint8_t>(mode_ & (M0 | M1 | M2));
  }
  // Only a change of level restarts the time limit; repeating the same M1 leaves the deadline
  // where it was.
  if (vcom != vcom_) {
    vcom_ = vcom;
    ++counters_.vcom_toggles;
    vcom_since_ = scheduler_.now();
    vcom_reported_ = false;
    arm_watchdog();
  }
  if (write && clear) violation(LcdViolationKind::ModeConflict, "mode byte with both M0 (write) and M2 (clear)");
  if (clear) {
    ++counters_.clears;
    // Compared before clearing, so clearing a white panel does not count as a change.
    if (memory_ != Image{}) changed_this_transfer_ = true;
    memory_ = Image{};
  }
  if (!write && !clear) ++counters_.vcom_commands;
  // If both bits are set, the clear above has been done and lines are still accepted afterwards.
  phase_ = write ? Phase::Address : Phase::CommandDummy;
  field_bits_ = 0;
  address_ = 0;
}

void MemoryLcd::commit_line() {
  // 96 zero data bits and 8 dummy bits after address 0 make a whole line, so this is no longer
  // taken for a closing run.
  if (address_zero_run_) {
    address_zero_run_ = false;
    ++lines_started_;
    violation(LcdViolationKind::BadAddress, "line address 0 outside 1..96");
    return;
  }
  if (!line_ok_) return;
  auto& row = memory_[address_ - 1];
  for (int x = 0; x < kWidth; ++x) {
    bool black = !line_[static_cast<std::size_t>(x)];  // a 1 bit is white
    if (row[static_cast<std::size_t>(x)] != black) changed_this_transfer_ = true;
    row[static_cast<std::size_t>(x)] = black;
  }
  ++lines_this_transfer_;
  ++counters_.lines_written;
}

// ---- VCOM ---------------------------------------------------------------------

void MemoryLcd::check() { check_vcom(); }

void MemoryLcd::check_vcom() {
  if (!powered_ || vcom_reported_) return;
  Picos held = scheduler_.now() - vcom_since_;
  // Exactly the limit is still allowed. After a report, vcom_reported_ blocks further ones until
  // the level changes, the supply returns or reset() runs.
  if (held <= options_.vcom_limit) return;
  vcom_reported_ = true;
  bool clean = transfer_clean_;
  violation(LcdViolationKind::VcomStuck, std::string("VCOM held ") + (vcom_ ? "high" : "low") + " for " +
                                             seconds_text(held) + " (limit " + seconds_text(options_.vcom_limit) +
                                             ")");
  transfer_clean_ = clean;  // not the current transfer's fault
}

void MemoryLcd::arm_watchdog() {
  if (watchdog_) scheduler_.cancel(watchdog_);
  watchdog_ = 0;
  if (!options_.vcom_watchdog || !powered_) return;
  std::weak_ptr<bool> alive = alive_;
  // The extra picosecond makes the held time exceed the limit when the event fires; at the limit
  // itself check_vcom() would return without a report.
  watchdog_ = scheduler_.at(vcom_since_ + options_.vcom_limit + 1, [this, alive] {
    if (alive.expired()) return;
    watchdog_ = 0;
    check_vcom();
  });
}

}  // namespace vb
