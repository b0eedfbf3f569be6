/*
 * Turns a list of faults into calls on the board's I2C and flash hooks. schedule() runs begin() at
 * once or as a scheduler event, and queues end() for a fault with a duration. For holds, dead
 * devices and a busy flash the two share counters, so a hook is switched only at the first start
 * and the last end.
 */
#include "faults.hpp"

#include "vboard/board/s25fl004.hpp"
#include "vboard/mcu/i2c.hpp"

namespace vb::app {

void FaultInjector::schedule(const std::vector<InjectedFault>& faults) {
  for (const InjectedFault& f : faults) {
    // The event holds its own copy of the fault, so the caller's list may go away; the injector
    // itself must outlive the events.
    if (f.from_start) begin(f);
    else board_.scheduler().at(f.at, [this, f] { begin(f); });
    // A fault at 2 s for 500 ms ends at 2.5 s.
    if (f.duration) board_.scheduler().at((f.from_start ? 0 : f.at) + *f.duration, [this, f] { end(f); });
  }
}

void FaultInjector::begin(const InjectedFault& f) {
  switch (f.kind) {
    case FaultKind::I2cNack:
      // From the address byte on: the device does not answer at all.
      if (dead_[f.value]++ == 0) board_.i2c().set_nack_from(static_cast<std::uint8_t>(f.value), 0);
      break;
    case FaultKind::I2cHold:
      if (holds_++ == 0) board_.i2c().hold_bus_low(true);
      break;
    case FaultKind::I2cArbitration: board_.i2c().lose_arbitration_at(0); break;
    case FaultKind::FlashId: board_.flash().set_jedec_id(f.value); break;
    case FaultKind::FlashBusy:
      if (busy_++ == 0) board_.flash().set_busy_stuck(true);
      break;
  }
}

void FaultInjector::end(const InjectedFault& f) {
  switch (f.kind) {
    case FaultKind::I2cNack:
      if (--dead_[f.value] == 0) board_.i2c().clear_nack(static_cast<std::uint8_t>(f.value));
      break;
    case FaultKind::I2cHold:
      if (--holds_ == 0) board_.i2c().hold_bus_low(false);
      break;
    case FaultKind::FlashBusy:
      if (--busy_ == 0) board_.flash().set_busy_stuck(false);
      break;
    case FaultKind::I2cArbitration:
    case FaultKind::FlashId: break;  // take no duration
  }
}

}  // namespace vb::app
