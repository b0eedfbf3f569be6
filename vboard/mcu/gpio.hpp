// The GPIO ports on the AHB (mapped with Bus::map_gpio at lpc11u14::kGpioBase).
//
// Registers (port 0 has pins 0..23, port 1 pins 0..31; other bits read 0 and
// ignore writes; the offsets are in the list below):
//   B    one byte a pin: reads the pin as 0/1, writes the output bit from bit 0
//   W    one word a pin: reads 0 or 0xFFFFFFFF, any non-zero write sets the output
//   DIR  1 = output
//   MASK 1 = pin masked for MPIN
//   PIN  reads the pins; writes the output register
//   MPIN as PIN, masked pins read 0 and are not written
//   SET  reads the output register; 1 bits set outputs
//   CLR  write-only (reads 0); 1 bits clear outputs
//   NOT  write-only (reads 0); 1 bits toggle outputs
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
// With the GPIO clock off (SYSAHBCLKCTRL bit 6, `clock_on`) the register block's
// clock gate is closed; pins keep their drive.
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

class Gpio : public RegisterBlock {
 public:
  // The byte and word pin registers: B at kB + 0x20 * port + pin, W at kW + 0x80 *
  // port + 4 * pin.
  static constexpr std::uint32_t kB = 0x0000, kW = 0x1000;
  // The port registers, two each (port 0, port 1). DIR, MASK and the output
  // register (read at SET) are stored; the others act in read_open/write_open.
#define VB_GPIO_REGISTERS(R)               \
  R(Dir0, "DIR0", 0x2000, 0, 0, 0)         \
  R(Dir1, "DIR1", 0x2004, 0, 0, 0)         \
  R(Mask0, "MASK0", 0x2080, 0, 0, 0)       \
  R(Mask1, "MASK1", 0x2084, 0, 0, 0)       \
  R(Pin0, "PIN0", 0x2100, 0, 0, 0)         \
  R(Pin1, "PIN1", 0x2104, 0, 0, 0)         \
  R(Mpin0, "MPIN0", 0x2180, 0, 0, 0)       \
  R(Mpin1, "MPIN1", 0x2184, 0, 0, 0)       \
  R(Set0, "SET0", 0x2200, 0, 0, 0)         \
  R(Set1, "SET1", 0x2204, 0, 0, 0)         \
  R(Clr0, "CLR0", 0x2280, 0, 0, 0)         \
  R(Clr1, "CLR1", 0x2284, 0, 0, 0)         \
  R(Not0, "NOT0", 0x2300, 0, 0, 0)         \
  R(Not1, "NOT1", 0x2304, 0, 0, 0)
  VB_REGISTERS(VB_GPIO_REGISTERS);

  // `clock_on`: SYSAHBCLKCTRL bit 6. Empty = always on. The IOCON model must
  // outlive this one.
  Gpio(Scheduler& scheduler, Iocon& iocon, std::function<bool()> clock_on = {});
  Gpio(const Gpio&) = delete;
  Gpio& operator=(const Gpio&) = delete;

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

  std::uint32_t dir(int port) const { return values_[iDir0 + idx(port)]; }
  std::uint32_t out(int port) const { return values_[iSet0 + idx(port)]; }
  std::uint32_t mask(int port) const { return values_[iMask0 + idx(port)]; }
  // What the model drives onto the pin's net now.
  Drive drive(int port, int pin) const;

 private:
  struct PinState {
    Net* net = nullptr;
    int driver = -1;
    bool input = false;  // last value announced to the listeners
  };
  static std::size_t idx(int port) { return port == 0 ? 0 : 1; }
  std::uint32_t& dir_reg(int port) { return values_[iDir0 + idx(port)]; }
  std::uint32_t& out_reg(int port) { return values_[iSet0 + idx(port)]; }
  std::uint32_t& mask_reg(int port) { return values_[iMask0 + idx(port)]; }

  std::uint32_t read_open(std::uint32_t offset, unsigned size, MmioAccess& access) override;
  void write_open(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) override;
  void on_reset() override;

  bool raw_level(int port, int pin) const;  // net level, or own drive without a net
  void update_pin(int port, int pin);       // re-drive, then re-check the input
  void check_input(int port, int pin);
  void apply(int port, std::uint32_t old_dir, std::uint32_t old_out);

  Iocon& iocon_;
  std::array<std::array<PinState, 32>, 2> pins_{};
  std::vector<std::function<void(int, int, bool)>> input_listeners_;
};

}  // namespace vb
