// A part on the board's I2C bus: its 7-bit address, its supply (all the parts
// share the bus's power switch) with the power-up time its data sheet asks for,
// and the rule-log label its address gives ("I2C 0x1d"). The board wires every
// part the same way through this interface.
//
// RegisterPointer is the register pointer most such parts have: the first byte
// written after the address (for writing) selects the register; the bytes after
// it are data, and reads start at the register it selected.
#pragma once
#include <cstdint>

#include "power_up.hpp"
#include "vboard/core/buses.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"

namespace vb {

class I2cPart : public I2cDevice {
 public:
  // `part`: the part's name for the rule texts; `power_up`: its power-up time.
  // The supply is taken as on and settled (a model built alone, as the model
  // tests do); on the board it comes up through set_powered().
  I2cPart(Scheduler& scheduler, const char* part, Picos power_up, std::uint8_t address)
      : supply_(scheduler, part, power_up), address_(address) {
    supply_.reset(powered_);
  }

  std::uint8_t address() const { return address_; }
  // The bus's supply switched: a part coming up starts from its power-on reset,
  // one going down lets its outputs go.
  void set_powered(bool on) {
    if (on == powered_) return;
    powered_ = on;
    supply_.set(on);
    if (on) supply_came_up();
    else supply_went_down();
  }
  bool powered() const { return powered_; }
  // Breaches of the part's data sheet go to the rule log, under its address.
  void set_rule_log(RuleLog* rules) { supply_.set_rule_log(rules, i2c_device_label(address_)); }
  // Every register as at the first power-up.
  virtual void power_on_reset() = 0;

 protected:
  virtual void supply_came_up() { power_on_reset(); }
  virtual void supply_went_down() {}
  // The address matched: acknowledged only once the supply has been up for the
  // power-up time; otherwise the breach is reported.
  bool admitted() { return supply_.admit("addressed"); }

  PowerUp supply_;
  bool powered_ = true;

 private:
  std::uint8_t address_;
};

struct RegisterPointer {
  std::uint8_t value = 0;
  bool expected = false;  // the next written byte is the pointer

  // After the address byte: a write begins with the pointer.
  void start(bool read) { expected = !read; }
  // A written byte: true when it was the pointer (and set it).
  bool take(std::uint8_t byte) {
    if (!expected) return false;
    value = byte;
    expected = false;
    return true;
  }
  void stop() { expected = false; }
};

}  // namespace vb
