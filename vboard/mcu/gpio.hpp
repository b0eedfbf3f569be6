// The GPIO ports on the AHB at 0x50000000 (mapped with Bus::map_gpio).
//
// Register map (port 0 has pins 0..23, port 1 pins 0..31; other bits read 0 and
// ignore writes):
//   B[port][pin]  0x0000 + 0x20 * port + pin   byte: reads the pin as 0/1, writes the output bit from bit 0
//   W[port][pin]  0x1000 + 0x80 * port + 4*pin word: reads 0 or 0xFFFFFFFF, any non-zero write sets the output
//   DIR[port]     0x2000 + 4 * port            1 = output
//   MASK[port]    0x2080 + 4 * port            1 = pin masked for MPIN
//   PIN[port]     0x2100 + 4 * port            reads the pins; writes the output register
//   MPIN[port]    0x2180 + 4 * port            as PIN, masked pins read 0 and are not written
//   SET[port]     0x2200 + 4 * port            reads the output register; 1 bits set outputs
//   CLR[port]     0x2280 + 4 * port            write-only (reads 0); 1 bits clear outputs
//   NOT[port]     0x2300 + 4 * port            write-only (reads 0); 1 bits toggle outputs
// Byte and halfword accesses to the port registers act on their lanes only.
//
// Pins and nets: the board attaches a Net to each chip pin; the GPIO model owns
// one driver slot on it and drives, from DIR, the output register and the pin's
// IOCON register:
// - IOCON function is GPIO and DIR = 1: High / Low. With open-drain (the I2C
//   pins always, others with OD) a 1 releases the pin to its pull.
// - otherwise (an input, or a pin handed to a peripheral or to the debug / reset
//   function): the pad's IOCON pull: PullUp, PullDown, None, or in repeater mode
//   the pull towards the level the net has. The pull resistor sits in the pad and
//   works whatever the function; a peripheral that drives the pin does so through
//   its own driver slot (the transaction-level SSP and I2C models drive none).
// - an analogue-mode pin (ADMODE 0) drives nothing.
// Reads (PIN, B, W) give the level of the net for every pin, input or output,
// inverted where IOCON INV is set; analogue-mode pins read 0. A pin with no net
// attached reads what the model itself drives (a floating pin reads 0).
//
// With the GPIO clock off (SYSAHBCLKCTRL bit 6, `clock_on`), register reads
// return 0 and writes are ignored, as on the chip; pins keep their drive. Each
// such access is counted and the first noted.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/core/mmio.hpp"
#include "vboard/core/net.hpp"
#include "vboard/mcu/iocon.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/mcu/regs.hpp"

namespace vb {

class Gpio : public Mmio {
 public:
  static constexpr std::uint32_t kB = 0x0000, kW = 0x1000, kDir = 0x2000, kMask = 0x2080, kPin = 0x2100,
                                 kMpin = 0x2180, kSet = 0x2200, kClr = 0x2280, kNot = 0x2300;

  // `clock_on`: SYSAHBCLKCTRL bit 6. Empty = always on. The IOCON model must
  // outlive this one.
  Gpio(Scheduler& scheduler, Iocon& iocon, std::function<bool()> clock_on = {});
  Gpio(const Gpio&) = delete;
  Gpio& operator=(const Gpio&) = delete;

  std::uint32_t read(std::uint32_t offset, unsigned size, MmioAccess& access) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) override;
  const char* name() const override { return "GPIO"; }

  // Registers to their reset values (all inputs, outputs 0, no mask).
  void reset();

  // Connects chip pin (port, pin) to `net` (which must outlive this model) and
  // drives it at once. Once per pin.
  void attach(int port, int pin, Net& net);
  Net* net(int port, int pin) const;

  // The value the pin presents to GPIO reads and to the pin and group interrupts:
  // the net's level (INV applied), 0 for analogue-mode and absent pins.
  bool input(int port, int pin) const;
  std::uint32_t port_inputs(int port) const;  // all pins of a port, as PIN reads
  // After every change of input(port, pin).
  void on_input_change(std::function<void(int port, int pin, bool level)> fn) {
    input_listeners_.push_back(std::move(fn));
  }

  std::uint32_t dir(int port) const { return ports_[idx(port)].dir; }
  std::uint32_t out(int port) const { return ports_[idx(port)].out; }
  std::uint32_t mask(int port) const { return ports_[idx(port)].mask; }
  // What the model drives onto the pin's net now.
  Drive drive(int port, int pin) const;

  const std::vector<UnknownAccess>& unknown_accesses() const { return unknown_; }
  std::uint64_t gated_accesses() const { return gated_accesses_; }
  const std::vector<ModelNote>& notes() const { return notes_.all(); }
  // Breaches of the user manual among the notes go to the rule log too.
  void set_rule_log(RuleLog* rules) { notes_.set_rule_log(rules, "GPIO"); }

 private:
  struct PinState {
    Net* net = nullptr;
    int driver = -1;
    bool input = false;  // last value announced to the listeners
  };
  struct Port {
    std::uint32_t dir = 0, out = 0, mask = 0;
    std::array<PinState, 32> pins{};
  };
  static std::size_t idx(int port) { return port == 0 ? 0 : 1; }

  bool raw_level(int port, int pin) const;  // net level, or own drive without a net
  void update_pin(int port, int pin);       // re-drive, then re-check the input
  void check_input(int port, int pin);
  void apply(int port, std::uint32_t old_dir, std::uint32_t old_out);
  std::uint32_t read_word(std::uint32_t offset, bool& known) const;
  void gated(bool write);

  Scheduler& scheduler_;
  Iocon& iocon_;
  std::function<bool()> clock_on_;
  std::array<Port, 2> ports_{};
  std::vector<std::function<void(int, int, bool)>> input_listeners_;
  std::vector<UnknownAccess> unknown_;
  std::uint64_t gated_accesses_ = 0;
  bool gated_noted_ = false;
  NoteLog notes_;
};

}  // namespace vb
