/*
 * Models the sensor as a bus device whose temperature register is brought up to date on demand.
 * Reads, temperature changes and Conf writes first call settle(), which works out from timestamps
 * whether a conversion has ended since the last call. With an OS net attached, one pending
 * scheduler event runs convert(), which compares Temp with the limits, drives the pin and books
 * the next event. Power changes, shutdown and destruction cancel that event.
 */
#include "lm75b.hpp"

#include <algorithm>
#include <cmath>

namespace vb {

namespace {
// Temp code in 0.125 degC steps from the register (bits 15..5).
int temp_code(std::uint16_t reg) { return static_cast<std::int16_t>(reg) >> 5; }
// Tos / Thyst in the same steps (bits 15..7 in 0.5 degC).
int limit_code(std::uint16_t reg) { return (static_cast<std::int16_t>(reg) >> 7) * 4; }
constexpr unsigned kFaultQueue[4] = {1, 2, 4, 6};
}  // namespace

// 25 degC gives 200 steps, stored as 200 << 5 = 0x1900; the clamp keeps the code within 11 signed
// bits, -128 to 127.875 degC.
std::uint16_t Lm75b::encode(double celsius) {
  long code = std::clamp(std::lround(celsius * 8.0), -1024L, 1023L);
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(code) << 5);
}

Lm75b::Lm75b(Scheduler& scheduler, Net* os)
    : I2cPart(scheduler, "LM75B", kPowerUpTime, kAddress), sched_(scheduler), os_(os) {
  // The driver must exist before power_on_reset(), which already drives the pin.
  if (os_) os_driver_ = os_->add_driver("LM75B OS");
  power_on_reset();
}

Lm75b::~Lm75b() { cancel_conversion(); }

void Lm75b::power_on_reset() {
  cancel_conversion();
  pointer_ = RegisterPointer{TEMP};
  conf_ = 0;
  tos_ = kTosReset;
  thyst_ = kThystReset;
  temp_ = encode(celsius_);
  conv_origin_ = settled_at_ = sched_.now();
  early_read_reported_ = false;
  os_active_ = false;
  int_waits_for_low_ = false;
  faults_ = 0;
  byte_index_ = 0;
  drive_os();
  schedule_conversion();
}

void Lm75b::supply_went_down() {
  cancel_conversion();
  drive_os();
}

void Lm75b::cancel_conversion() {
  if (conv_live_) sched_.cancel(conv_event_);
  conv_live_ = false;
}

// Only the latest temperature matters, since set_temperature() settles before changing it. With
// origin 0, last settled at 250 ms and now 310 ms, the counts are 2 and 3, so Temp reloads; at 290
// ms both are 2 and it stays.
void Lm75b::settle() {
  Picos now = sched_.now();
  auto ends_by = [&](Picos t) { return t < conv_origin_ ? 0 : (t - conv_origin_) / kConversionPeriod; };
  if (powered_ && !shut_down() && ends_by(now) > ends_by(settled_at_)) temp_ = encode(celsius_);
  settled_at_ = now;
}

void Lm75b::set_temperature(double celsius) {
  settle();
  celsius_ = celsius;
}

std::uint16_t Lm75b::temp_register() {
  settle();
  return temp_;
}

void Lm75b::schedule_conversion() {
  if (!os_ || conv_live_ || !powered_ || shut_down()) return;
  Picos now = sched_.now();
  // Strictly after now: at exactly 200 ms past the origin this gives 300 ms, so convert() cannot
  // book itself again for the same instant.
  Picos next = conv_origin_ + ((now - conv_origin_) / kConversionPeriod + 1) * kConversionPeriod;
  conv_event_ = sched_.at(next, [this] {
    // Cleared first, or schedule_conversion() at the end of convert() would return early and the
    // chain would stop.
    conv_live_ = false;
    convert();
  });
  conv_live_ = true;
}

void Lm75b::convert() {
  settle();
  int t = temp_code(temp_);
  bool comparator = !(conf_ & OS_COMP_INT);
  // The crossing that would change the output now.
  bool want_high_side = comparator ? !os_active_ : !int_waits_for_low_;
  // Both sides are in 0.125 degC steps: Tos 0x5000 is 640, so Temp needs 641 (80.125 degC) to
  // count as beyond.
  bool beyond = want_high_side ? t > limit_code(tos_) : t < limit_code(thyst_);
  faults_ = beyond ? faults_ + 1 : 0;
  if (faults_ >= kFaultQueue[(conf_ & OS_F_QUE) >> 3]) {
    faults_ = 0;
    if (comparator) {
      os_active_ = want_high_side;
    } else {
      os_active_ = true;
      int_waits_for_low_ = want_high_side;
    }
    drive_os();
  }
  schedule_conversion();
}

void Lm75b::drive_os() {
  if (!os_) return;
  bool active_high = conf_ & OS_POL;
  // Open drain: the pin is low when active-low and active, or active-high and idle.
  bool low = powered_ && (os_active_ != active_high);
  os_->drive(os_driver_, low ? Drive::Low : Drive::None);
}

// int_waits_for_low_ is left alone, so the next activation still needs the opposite crossing.
void Lm75b::any_read() {
  if ((conf_ & OS_COMP_INT) && os_active_) {
    os_active_ = false;
    drive_os();
  }
}

bool Lm75b::start(bool read) {
  if (!admitted()) return false;
  pointer_.start(read);
  byte_index_ = 0;
  return true;
}

bool Lm75b::write(std::uint8_t byte) {
  if (!powered_) return false;
  if (pointer_.take(byte)) {
    pointer_.value &= 0x03;  // only bits 1..0 select a register
    byte_index_ = 0;
    return true;
  }
  unsigned i = byte_index_++;
  switch (pointer_.value) {
    case CONF:
      if (i == 0) {
        bool was_shut = shut_down();
        std::uint8_t before = conf_;
        // Must run before conf_ changes, because settle() skips the reload once the shutdown bit
        // is set.
        settle();
        conf_ = byte & 0x1F;  // bits 7..5 reserved
        if (was_shut && !shut_down()) {
          conv_origin_ = sched_.now();  // a conversion starts now
          early_read_reported_ = false;
        }
        if ((before ^ conf_) & OS_COMP_INT) {
          // Changing the mode restarts the OS logic.
          os_active_ = false;
          int_waits_for_low_ = false;
          faults_ = 0;
        }
        drive_os();
        if (was_shut && !shut_down()) schedule_conversion();
        if (!was_shut && shut_down()) cancel_conversion();
      }
      break;
    case THYST:
    case TOS: {
      std::uint16_t& r = pointer_.value == TOS ? tos_ : thyst_;
      // The high byte is only held here; the limit changes when the second byte arrives, so a
      // one-byte write leaves it as it was.
      if (i == 0) write_word_ = static_cast<std::uint16_t>(byte << 8);
      if (i == 1) r = static_cast<std::uint16_t>((write_word_ | byte) & 0xFF80);
      break;
    }
    default:
      break;  // Temp is read-only
  }
  return true;
}

std::uint8_t Lm75b::read() {
  if (!powered_) return 0xFF;
  any_read();
  unsigned i = byte_index_++;
  std::uint16_t word = 0;
  switch (pointer_.value) {
    case CONF: return conf_;
    case TEMP:
      if (i == 0 && !shut_down() && sched_.now() < conv_origin_ + kConversionPeriod && !early_read_reported_) {
        early_read_reported_ = true;
        supply_.report("LM75B Temp read before its first conversion (100 ms after power-up or leaving shutdown)");
      }
      word = temp_register();
      break;
    case THYST: word = thyst_; break;
    default: word = tos_; break;
  }
  return static_cast<std::uint8_t>(i % 2 == 0 ? word >> 8 : word);
}

void Lm75b::stop() { pointer_.stop(); }

}  // namespace vb
