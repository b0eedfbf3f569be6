/*
 * Keeps the keys touched now apart from the byte last reported, and pulls the interrupt output low
 * when sensing finds them different. Bus writes are gathered byte by byte and take effect only
 * when the transaction ends, by STOP or a repeated START. Reads return the reported byte, not the
 * live keys.
 */
#include "pcf8885.hpp"

namespace vb {

Pcf8885::Pcf8885(Scheduler& scheduler, Net& int_out, Net& sleep_in)
    : I2cPart(scheduler, "PCF8885", kPowerUpTime, kAddress), int_out_(int_out),
      int_driver_(int_out.add_driver("PCF8885 INT")) {
  asleep_ = sleep_in.level();
  sleep_in.subscribe([this](bool high) {
    bool was = asleep_;
    asleep_ = high;
    // asleep_ has to be updated first, because sense() returns early while it is set.
    if (was && !high) sense();
  });
}

void Pcf8885::set_keys(std::uint8_t mask) {
  touched_ = mask;
  sense();
}

void Pcf8885::sense() {
  // A key touched and released again while asleep leaves both masks equal, so waking raises no
  // interrupt.
  if (!powered_ || asleep_ || touched_ == reported_) return;
  reported_ = touched_;
  drive_int(true);
}

void Pcf8885::drive_int(bool low) {
  int_low_ = low;
  int_out_.drive(int_driver_, low ? Drive::Low : Drive::None);
}

void Pcf8885::power_on_reset() {
  reported_ = touched_;  // the keys as they are at reset are the reference, no event
  drive_int(false);
  config_.clear();
  in_write_ = false;
  pending_.clear();
}

void Pcf8885::supply_went_down() {
  drive_int(false);
  in_write_ = false;
}

std::vector<std::uint8_t> Pcf8885::commands() const {
  std::vector<std::uint8_t> out;
  for (const auto& w : writes_)
    if (w.size() == 1) out.push_back(w[0]);
  return out;
}

std::optional<std::uint8_t> Pcf8885::config(std::uint8_t reg) const {
  auto it = config_.find(reg);
  if (it == config_.end()) return std::nullopt;
  return it->second;
}

bool Pcf8885::start(bool read) {
  if (!admitted()) return false;
  if (in_write_) end_write();  // repeated START after a write: the write is complete
  in_write_ = !read;
  pending_.clear();
  return true;
}

bool Pcf8885::write(std::uint8_t byte) {
  if (!powered_ || !in_write_) return false;
  pending_.push_back(byte);
  return true;
}

std::uint8_t Pcf8885::read() {
  if (!powered_) return 0xFF;
  ++key_reads_;
  if (int_low_) drive_int(false);
  return reported_;
}

void Pcf8885::stop() {
  if (in_write_) end_write();
  in_write_ = false;
}

void Pcf8885::end_write() {
  in_write_ = false;
  if (pending_.empty()) return;
  // Logged before the command runs: a reset empties pending_ but leaves writes_, so the reset
  // itself stays in the history.
  writes_.push_back(pending_);
  if (pending_.size() == 1) {
    switch (pending_[0]) {
      case kCmdReset: power_on_reset(); break;
      case kCmdClearInt: drive_int(false); break;
      case kCmdWakeup: break;  // sensing is governed by the sleep pin in this model
      default: break;
    }
  } else {
    // Bytes 05 11 22 put 0x11 in register 5 and 0x22 in register 6; the cast wraps the address
    // from 0xFF to 0x00.
    for (std::size_t i = 1; i < pending_.size(); ++i)
      config_[static_cast<std::uint8_t>(pending_[0] + i - 1)] = pending_[i];
  }
  pending_.clear();
}

}  // namespace vb
