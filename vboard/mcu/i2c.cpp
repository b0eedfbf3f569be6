/*
 * Runs an I2C controller in master mode as a chain of timed bus actions, and turns its log into
 * text. Clearing SI, or kick() when nothing is under way, picks the next action; begin() keeps it
 * in pending_ and schedule_pending() books an event for its bus time. When that fires, complete()
 * deals with the device, logs the action and, except after a STOP, raises SI with a status code
 * through enter_state(). The chain then waits for software to clear SI. pending_ tells what is due
 * and event_live_ whether it is on the wire; a held bus leaves the first without the second.
 */
#include "i2c.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vb {

namespace {

// Bits CONSET sets. SI is set by the hardware only.
constexpr std::uint32_t kConsetBits = I2c::kConsetAa | I2c::kConsetSto | I2c::kConsetSta | I2c::kConsetI2en;
// Bits CONCLR clears. STO has no clear bit: it clears itself.
constexpr std::uint32_t kConclrBits = I2c::kConclrAac | I2c::kConclrSic | I2c::kConclrStac | I2c::kConclrI2enc;
// SCLH and SCLL below 4 do not give a valid SCL wave; they act as 4.
constexpr std::uint32_t kMinHalfPeriod = 4;

}  // namespace

I2c::I2c(Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz,
         std::function<bool()> clocked_and_out_of_reset, std::function<void(bool)> irq)
    : RegisterBlock("I2C", kRegs, &scheduler), sched_(scheduler), pclk_hz_(std::move(pclk_hz)), irq_(std::move(irq)) {
  // An access with the clock off or in reset is lost, and only counted.
  if (clocked_and_out_of_reset) set_clock_gate(std::move(clocked_and_out_of_reset), "");
}

// The booked event calls back into this object, so it must not outlive it.
I2c::~I2c() { cancel_pending(); }

void I2c::write_open(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) {
  RegisterBlock::write_open(offset, value, size, access);
  // Runs after the base class has dealt with the write, so the callback sees its effects.
  if (after_write_) after_write_();
}

std::uint8_t I2c::status() const { return static_cast<std::uint8_t>(values_[iStat]); }

// A START waiting for a held bus is pending, so the block is not idle then.
bool I2c::idle() const { return pending_ == Action::None && !master_; }

std::uint32_t I2c::scl_divider() const {
  // SCLH 2 and SCLL 10 count as 4 + 10 = 14. The sum is at least 8, so dividing by it is always
  // defined.
  return std::max(values_[iSclh], kMinHalfPeriod) + std::max(values_[iScll], kMinHalfPeriod);
}

// Nine periods at a divider of 120 and 12 MHz are 1080 cycles, or 90 us. With no clock source 12
// MHz is assumed, and a clock of 0 Hz is passed on as 1.
Picos I2c::bus_time(unsigned periods) const {
  std::uint64_t hz = pclk_hz_ ? pclk_hz_() : 12'000'000;
  return cycles_to_picos(std::uint64_t{periods} * scl_divider(), hz ? hz : 1);
}

std::uint64_t I2c::scl_hz() const {
  std::uint64_t hz = pclk_hz_ ? pclk_hz_() : 12'000'000;
  return hz / scl_divider();
}

bool I2c::keeps_up(std::uint8_t address7, const I2cDevice& device) {
  const std::uint64_t max = device.max_scl_hz();
  const std::uint64_t pclk = pclk_hz_ ? pclk_hz_() : 12'000'000;
  // Compared by multiplying because scl_hz() rounds down: 12 MHz / 29 is a little above 413793 Hz,
  // and a device limited to 413793 would pass against the rounded value. A limit of 0 means none.
  if (max == 0 || pclk <= max * scl_divider()) return true;
  const std::uint64_t scl = scl_hz();
  std::uint64_t& reported = speed_reported_hz_[address7 & 0x7F];
  // Only the last reported rate is remembered per address, so going from one excessive rate to
  // another and back reports three times.
  if (rules() && reported != scl) {
    reported = scl;
    char text[160];
    std::snprintf(text, sizeof text, "%s clocked at SCL %.1f kHz; it takes at most %.0f kHz: it does not answer",
                  device.name(), static_cast<double>(scl) / 1e3, static_cast<double>(max) / 1e3);
    rules()->report(now(), "i2c-speed", i2c_device_label(address7), text);
  }
  return false;
}

void I2c::check_controller_speed() {
  const std::uint64_t scl = scl_hz();
  // 500 kHz is too fast unless fm_plus_ is set and returns true; above 1 MHz its answer does not
  // matter.
  const bool too_fast = scl > kFastModePlusHz || (scl > kFastModeHz && !(fm_plus_ && fm_plus_()));
  if (!too_fast || !rules() || controller_reported_hz_ == scl) return;
  controller_reported_hz_ = scl;
  char text[160];
  std::snprintf(text, sizeof text, "SCL %.1f kHz: %s", static_cast<double>(scl) / 1e3,
                scl > kFastModePlusHz ? "above the 1 MHz the controller drives"
                                      : "above 400 kHz with the pads not in Fast-mode Plus (IOCON I2CMODE)");
  rules()->report(now(), "i2c-speed", "I2C", text);
}

// Only the pointer is kept, so the device must live as long as it can be addressed.
void I2c::add_device(std::uint8_t address7, I2cDevice& device) { devices_[address7 & 0x7F] = &device; }

void I2c::set_nack_from(std::uint8_t address7, unsigned k) { nack_from_[address7 & 0x7F] = k; }

void I2c::lose_arbitration_at(unsigned k) { arbitration_at_ = static_cast<int>(k); }

void I2c::clear_faults() {
  nack_from_.clear();
  arbitration_at_ = arbitration_now_ = -1;
  // Also books again an action that the hold had frozen.
  hold_bus_low(false);
}

void I2c::hold_bus_low(bool held) {
  // Repeating the same state does nothing, so the observer gets one Held and one Freed for each
  // hold.
  if (held == bus_held_) return;
  bus_held_ = held;
  if (held) {
    // The action under way freezes; it starts over once the bus is free again.
    if (event_live_) {
      tell_cut();
      // Only the event goes. pending_ stays set, so schedule_pending() can book the action again
      // at full length after the release.
      sched_.cancel(event_);
      event_live_ = false;
    }
  }
  tell_wire(held ? I2cWireEvent::Kind::Held : I2cWireEvent::Kind::Freed);
  if (!held) schedule_pending();
}

// ---- register side effects -------------------------------------------------

void I2c::on_write(std::size_t index, std::uint32_t, std::uint32_t, std::uint32_t written, MmioAccess&) {
  if (index == iConset) {
    std::uint32_t set = written & kConsetBits;
    bool enabling = (set & kConsetI2en) && !(con() & kConsetI2en);
    con() |= set;
    if (enabling) update_irq();
    // While SI is set or an action is pending this does nothing; STA and STO stay in the control
    // word and are looked at when SI is cleared or a STOP completes.
    kick();
  } else if (index == iConclr) {
    std::uint32_t clr = written & kConclrBits;
    // Both flags are taken before the control word and si_ change below.
    bool si_clear = (clr & kConclrSic) && si_;
    bool disabling = (clr & kConclrI2enc) && (con() & kConsetI2en);
    // The bits go before on_si_cleared() reads them: writing 0x28 (STAC and SIC) after an
    // acknowledged byte with STO clear sends the next byte, not a repeated START.
    con() &= ~clr;
    if ((clr & kConclrStac) && pending_ == Action::Start && !event_live_) {
      // Still waiting for a free bus: the START is withdrawn.
      pending_ = Action::None;
    }
    if (disabling) {
      // With I2EN clear the block lets go of the bus at once, STO is forced to 0 and
      // there is no state left to report.
      abort_transfer();
      con() &= ~(kConsetSto | kConsetSi);
    }
    if ((clr & kConclrSic) || disabling) {
      si_ = false;
      // STAT goes back to 0xF8, but after a plain SIC state_ keeps the last status, from which
      // on_si_cleared() chooses what follows.
      values_[iStat] = kNoInfo;
      update_irq();
    }
    // Comes last, so that STAT and the interrupt line have settled before the next action is
    // booked.
    if (si_clear && (con() & kConsetI2en)) on_si_cleared();
  }
}

// Attached devices, a held bus, NACK faults and an arbitration loss armed for the next START
// survive a reset; only the loss armed for the current transaction is dropped.
void I2c::on_reset() {
  speed_reported_hz_.fill(0);
  controller_reported_hz_ = 0;
  cancel_pending();
  if (master_ || current_) add_log(I2cLogEntry::Kind::Abort);
  release_device();
  si_ = false;
  master_ = false;
  state_ = kNoInfo;
  arbitration_now_ = -1;
  update_irq();
}

// ---- the bus engine ----------------------------------------------------------

void I2c::begin(Action a) {
  pending_ = a;
  schedule_pending();
}

void I2c::schedule_pending() {
  // Does nothing while the bus is held or an event is already booked, so one action never gets two
  // events.
  if (pending_ == Action::None || bus_held_ || event_live_) return;
  unsigned periods = kBytePeriods;
  if (pending_ == Action::Start || pending_ == Action::RepeatedStart) periods = kStartPeriods;
  if (pending_ == Action::Stop) periods = kStopPeriods;
  action_start_ = sched_.now();
  // The length is fixed here from SCLH, SCLL and the clock as they are now; later changes do not
  // move the booked event.
  action_end_ = action_start_ + bus_time(periods);
  event_ = sched_.at(action_end_, [this] {
    // Cleared before complete(), which can begin a START after a STOP; schedule_pending() would
    // refuse to book it with the flag still set.
    event_live_ = false;
    complete();
  });
  event_live_ = true;
}

void I2c::cancel_pending() {
  if (event_live_) sched_.cancel(event_);
  event_live_ = false;
  pending_ = Action::None;
}

void I2c::enter_state(std::uint8_t state) {
  state_ = state;
  si_ = true;
  values_[iStat] = state;
  con() |= kConsetSi;
  // The line is raised after STAT and SI are in place, so an interrupt handler reads the new
  // status.
  update_irq();
}

void I2c::update_irq() {
  bool level = si_ && (con() & kConsetI2en);
  // irq_ is called on changes only, so two updates at the same level give one call.
  if (level == irq_level_) return;
  irq_level_ = level;
  if (irq_) irq_(level);
}

void I2c::add_log(I2cLogEntry::Kind kind, std::uint8_t byte, bool ack, bool read) {
  // Bounded for runs of hours: the older half goes when the log is full.
  if (log_.size() >= kLogLimit) log_.erase(log_.begin(), log_.begin() + kLogLimit / 2);
  log_.push_back(I2cLogEntry{sched_.now(), kind, byte, ack, read});
  if (!wire_observer_) return;
  using W = I2cWireEvent::Kind;
  switch (kind) {
    case I2cLogEntry::Kind::Start: tell_wire(W::Start); break;
    case I2cLogEntry::Kind::RepeatedStart: tell_wire(W::RepeatedStart); break;
    case I2cLogEntry::Kind::Address:
    case I2cLogEntry::Kind::Data: tell_wire(W::Byte, byte, ack); break;
    case I2cLogEntry::Kind::Stop: tell_wire(W::Stop); break;
    case I2cLogEntry::Kind::ArbitrationLost: tell_wire(W::ArbitrationLost, byte); break;
    case I2cLogEntry::Kind::Abort: tell_wire(W::Released); break;
  }
}

// A device is contacted only in complete(), so a byte cut here has not reached it and will not be
// delivered twice when the action runs again. For the same reason a byte being read has no value
// yet and shows as 0xFF.
void I2c::tell_cut() {
  if (!wire_observer_) return;
  using W = I2cWireEvent::Kind;
  const Picos now = sched_.now();
  switch (pending_) {
    case Action::Start: tell_wire(W::Start, 0, false, now); break;
    case Action::RepeatedStart: tell_wire(W::RepeatedStart, 0, false, now); break;
    case Action::Address:
    case Action::Transmit: tell_wire(W::Byte, shift_, false, now); break;
    case Action::Receive: tell_wire(W::Byte, 0xFF, false, now); break;
    case Action::Stop: tell_wire(W::Stop, 0, false, now); break;
    case Action::None: break;
  }
}

void I2c::tell_wire(I2cWireEvent::Kind kind, std::uint8_t byte, bool ack, Picos cut) {
  if (!wire_observer_) return;
  using W = I2cWireEvent::Kind;
  I2cWireEvent e;
  e.kind = kind;
  // An action is told as it completes in its own event, or as it is cut, so it
  // is the one that took the bus at action_start_; the others are instants.
  const bool action = kind != W::Released && kind != W::Held && kind != W::Freed;
  e.end = action ? action_end_ : sched_.now();
  e.start = action ? action_start_ : e.end;
  e.cut = cut;
  e.periods = kind == W::Byte || kind == W::ArbitrationLost ? kBytePeriods : 1;
  e.scl_high = std::max(values_[iSclh], kMinHalfPeriod);
  e.scl_low = std::max(values_[iScll], kMinHalfPeriod);
  e.byte = byte;
  e.ack = ack;
  e.on_pins = routed();
  wire_observer_(e);
}

void I2c::release_device() {
  // Tells the device that its transfer is over, and clearing the pointer makes a second call do
  // nothing.
  if (current_) current_->stop();
  current_ = nullptr;
}

bool I2c::nack_fault(unsigned index) const {
  auto it = nack_from_.find(current_addr_);
  // With k = 2 the address byte and the first data byte still work; the second data byte and those
  // after it fail.
  return it != nack_from_.end() && index >= it->second;
}

// The byte is logged but not delivered. Giving up master_ before SI is raised lets a later kick()
// treat a set STA as a new START.
void I2c::lose_arbitration(std::uint8_t byte) {
  add_log(I2cLogEntry::Kind::ArbitrationLost, byte);
  // The other master owns the bus now; whatever our device sees next is its business,
  // and it starts over at that master's START.
  release_device();
  master_ = false;
  enter_state(kArbitrationLost);
}

void I2c::abort_transfer() {
  // Read before cancel_pending() clears pending_, so a START still waiting for the bus is logged
  // as aborted too.
  bool under_way = master_ || pending_ != Action::None;
  cancel_pending();
  if (under_way) add_log(I2cLogEntry::Kind::Abort);
  release_device();
  master_ = false;
  state_ = kNoInfo;
  arbitration_now_ = -1;
}

void I2c::complete() {
  Action a = pending_;
  // Cleared before the action is carried out, because kick() after a STOP gives up while something
  // is pending.
  pending_ = Action::None;
  switch (a) {
    case Action::None:
      return;
    case Action::Start:
      // A START ends whatever the previous transaction left addressed.
      release_device();
      master_ = true;
      tx_count_ = 0;
      // The armed fault moves to this transaction and is disarmed for later ones. With k = 1 the
      // address byte passes and the first data byte is lost. The count is not restarted by a
      // repeated START.
      arbitration_now_ = arbitration_at_;
      arbitration_at_ = -1;
      check_controller_speed();
      add_log(I2cLogEntry::Kind::Start);
      enter_state(kStarted);
      return;
    case Action::RepeatedStart:
      add_log(I2cLogEntry::Kind::RepeatedStart);
      enter_state(kRepeatedStarted);
      return;
    case Action::Address: {
      std::uint8_t byte = shift_;
      values_[iDataBuffer] = byte;
      if (arbitration_now_ >= 0 && tx_count_++ == static_cast<unsigned>(arbitration_now_)) {
        lose_arbitration(byte);
        return;
      }
      // Byte 0xD1 is address 0x68 with the read bit set.
      std::uint8_t addr = byte >> 1;
      bool read = byte & 1;
      auto it = devices_.find(addr);
      // With the pins not routed the device counts as absent, and so does one that SCL is too fast
      // for.
      I2cDevice* dev = it == devices_.end() || !routed() ? nullptr : it->second;
      if (dev && !keeps_up(addr, *dev)) dev = nullptr;
      // A repeated START to another device ends the transfer with the first one.
      if (current_ && current_ != dev) release_device();
      // Set before the fault check, which looks the address up.
      current_addr_ = addr;
      segment_index_ = 0;
      // start() comes last in the chain, so a device made to fail by injection does not learn that
      // it was addressed.
      bool ack = dev && !nack_fault(0) && dev->start(read);
      // The device already in use was addressed again and did not answer, so its earlier transfer
      // ends here.
      if (!ack && current_ == dev) release_device();
      current_ = ack ? dev : nullptr;
      current_read_ = read;
      segment_index_ = 1;
      add_log(I2cLogEntry::Kind::Address, byte, ack);
      enter_state(read ? (ack ? kAddrReadAck : kAddrReadNack) : (ack ? kAddrWriteAck : kAddrWriteNack));
      return;
    }
    case Action::Transmit: {
      std::uint8_t byte = shift_;
      values_[iDataBuffer] = byte;
      if (arbitration_now_ >= 0 && tx_count_++ == static_cast<unsigned>(arbitration_now_)) {
        lose_arbitration(byte);
        return;
      }
      // The device gets the byte only after the other conditions hold. Speed is checked for each
      // byte because SCLH, SCLL or the clock may have changed since the address. After a NACK
      // current_ stays set, so the device still hears the STOP.
      bool ack = current_ && !current_read_ && routed() && !nack_fault(segment_index_) &&
                 keeps_up(current_addr_, *current_) && current_->write(byte);
      ++segment_index_;
      add_log(I2cLogEntry::Kind::Data, byte, ack, false);
      enter_state(ack ? kDataSentAck : kDataSentNack);
      return;
    }
    case Action::Receive: {
      // A device that has stopped driving SDA leaves the pull-up: all ones.
      std::uint8_t byte = 0xFF;
      if (current_ && current_read_ && routed() && !nack_fault(segment_index_) && keeps_up(current_addr_, *current_))
        byte = current_->read();
      ++segment_index_;
      values_[iDat] = byte;
      values_[iDataBuffer] = byte;
      add_log(I2cLogEntry::Kind::Data, byte, ack_out_, true);
      // The acknowledge was latched when the byte began; without it the status is 0x58, after
      // which only a STOP or a repeated START can follow.
      enter_state(ack_out_ ? kDataReceivedAck : kDataReceivedNack);
      return;
    }
    case Action::Stop:
      // Logged before kick(), which may book a START and overwrite the action times that the wire
      // event reads.
      add_log(I2cLogEntry::Kind::Stop);
      release_device();
      master_ = false;
      state_ = kNoInfo;
      // STO must be clear before kick(): otherwise kick() would take its STO branch and leave a
      // waiting STA without its START.
      con() &= ~kConsetSto;
      // STA set meanwhile: a new START as soon as the bus is free.
      kick();
      return;
  }
}

void I2c::on_si_cleared() {
  std::uint32_t c = con();
  bool sta = c & kConsetSta, sto = c & kConsetSto;
  switch (state_) {
    case kStarted:
    case kRepeatedStarted:
      // STA is not looked at here: the address byte in DAT goes out.
      shift_ = static_cast<std::uint8_t>(values_[iDat]);
      begin(Action::Address);
      return;
    case kAddrWriteAck:
    case kAddrWriteNack:
    case kDataSentAck:
    case kDataSentNack:
      // STO goes before STA. With both set the STOP is sent first, and kick() at its end starts
      // the new transaction.
      if (sto) begin(Action::Stop);
      else if (sta) begin(Action::RepeatedStart);
      else {
        shift_ = static_cast<std::uint8_t>(values_[iDat]);
        begin(Action::Transmit);
      }
      return;
    case kAddrReadAck:
    case kDataReceivedAck:
      if (sto) begin(Action::Stop);
      else if (sta) begin(Action::RepeatedStart);
      else {
        // AA counts as it stands when SI is cleared; changing it during the byte affects the next
        // one.
        ack_out_ = c & kConsetAa;
        begin(Action::Receive);
      }
      return;
    case kAddrReadNack:
    case kDataReceivedNack:
      // Only STOP or a repeated START can follow; with neither the controller keeps
      // the bus and waits for one (kick() acts on a later CONSET).
      if (sto) begin(Action::Stop);
      else if (sta) begin(Action::RepeatedStart);
      return;
    case kArbitrationLost:
      // Not addressed, bus released; with STA a START once the bus is free.
      state_ = kNoInfo;
      kick();
      return;
    default:
      return;
  }
}

void I2c::kick() {
  // With SI set, software still has to answer the last state, and on_si_cleared() will read the
  // bits then.
  if (!(con() & kConsetI2en) || si_ || pending_ != Action::None) return;
  bool sta = con() & kConsetSta, sto = con() & kConsetSto;
  if (!master_) {
    if (sto) con() &= ~kConsetSto;  // STO outside master mode only resets the STOP logic
    else if (sta) begin(Action::Start);
  } else if (state_ == kAddrReadNack || state_ == kDataReceivedNack) {
    // These are the only states in which the owned bus can rest with SI clear; the others begin an
    // action as soon as SI goes.
    if (sto) begin(Action::Stop);
    else if (sta) begin(Action::RepeatedStart);
  }
}

// ---- log formatting ------------------------------------------------------------

namespace {
std::string entry_text(const I2cLogEntry& e) {
  char buf[16];
  switch (e.kind) {
    case I2cLogEntry::Kind::Start: return "S";
    case I2cLogEntry::Kind::RepeatedStart: return "Sr";
    case I2cLogEntry::Kind::Stop: return "P";
    case I2cLogEntry::Kind::Abort: return "ABORT";
    case I2cLogEntry::Kind::ArbitrationLost:
      std::snprintf(buf, sizeof buf, "AL(%02X)", e.byte);
      return buf;
    case I2cLogEntry::Kind::Address:
    case I2cLogEntry::Kind::Data:
      std::snprintf(buf, sizeof buf, "%02X%c", e.byte, e.ack ? '+' : '-');
      return buf;
  }
  return "?";
}
}  // namespace

std::string format_i2c_log(std::span<const I2cLogEntry> entries, bool times) {
  std::string out;
  for (const auto& e : entries) {
    // With times each entry ends in a newline, the last one too; without, spaces stand only
    // between entries.
    if (times) {
      out += format_time(e.time);
      out += ' ';
      out += entry_text(e);
      out += '\n';
    } else {
      if (!out.empty()) out += ' ';
      out += entry_text(e);
    }
  }
  return out;
}

// Entries before the first START, or between the end of one transaction and the next START, are
// left out. A repeated START does not split: "S 3A+ Sr 3B+ P" is one string.
std::vector<std::string> i2c_transactions(std::span<const I2cLogEntry> entries) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  bool open = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto k = entries[i].kind;
    if (k == I2cLogEntry::Kind::Start) {
      // A START with no end seen before it closes the open transaction just ahead of itself.
      if (open) out.push_back(format_i2c_log(entries.subspan(begin, i - begin)));
      begin = i;
      open = true;
    } else if (open && (k == I2cLogEntry::Kind::Stop || k == I2cLogEntry::Kind::ArbitrationLost ||
                        k == I2cLogEntry::Kind::Abort)) {
      // i + 1 takes in the entry that ends the transaction.
      out.push_back(format_i2c_log(entries.subspan(begin, i + 1 - begin)));
      open = false;
    }
  }
  // A transaction still running when the log ends is given as far as it got.
  if (open) out.push_back(format_i2c_log(entries.subspan(begin)));
  return out;
}

}  // namespace vb
