// IOCON, the pin configuration block: one register per pin,
// PIO0_0..PIO0_23 at 4 * n, PIO1_0..PIO1_31 at 0x60 + 4 * n.
//
// Three kinds of pad:
// - digital pins: FUNC 2:0, MODE 4:3 (0 inactive, 1 pull-down, 2 pull-up,
//   3 repeater), HYS 5, INV 6, bit 7 reserved (reads as written, 1 at reset),
//   OD 10 (pseudo open-drain). Reset 0x90: function 0, pull-up.
// - analogue-capable pins P0.11..P0.16, P0.22, P0.23: as digital, with bit 7
//   ADMODE (1 digital, 0 analogue) and bit 8 FILTR. Reset 0x90: digital.
// - the I2C pins P0.4, P0.5: FUNC 2:0 and I2CMODE 9:8 only; true open-drain
//   with no pull resistors. Reset 0x00.
//
// Function 0 is GPIO on every pin except P0.0 (RESET), P0.10 (SWCLK) and
// P0.11..P0.15 (TDI, TMS, TDO, TRST, SWDIO), where GPIO is function 1 and the
// reset function is the debug / reset one.
//
// Register access with the IOCON clock off (SYSAHBCLKCTRL bit 16, given as
// `clock_on`): the register block's clock gate. The pads keep their configuration.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/mcu/regs.hpp"

namespace vb {

enum class PadKind : std::uint8_t { Digital, Analog, I2c };

class Iocon : public RegisterBlock {
 public:
  static constexpr std::uint32_t kFunc = field(0, 3), kMode = field(3, 2), kHys = 1u << 5, kInv = 1u << 6,
                                 kAdmode = 1u << 7, kFiltr = 1u << 8, kI2cMode = field(8, 2), kOd = 1u << 10;
  static_assert(fields_disjoint({kFunc, kMode, kHys, kInv, kAdmode, kFiltr, kOd}));
  static_assert(fields_disjoint({kFunc, kI2cMode}));
  // Bit 7 of the digital pads: reserved, 1 at reset.
  static constexpr std::uint32_t kReserved7 = 1u << 7;
  // I2CMODE values (P0.4, P0.5): standard / fast-mode I2C, GPIO, Fast-mode Plus.
  static constexpr std::uint32_t kI2cModeStandard = 0u << 8, kI2cModeGpio = 1u << 8, kI2cModeFastPlus = 2u << 8;

  static constexpr std::uint32_t offset_of(int port, int pin) {
    return port == 0 ? 4u * static_cast<std::uint32_t>(pin) : 0x60u + 4u * static_cast<std::uint32_t>(pin);
  }
  static constexpr PadKind pad_kind(int port, int pin) {
    if (port == 0 && (pin == 4 || pin == 5)) return PadKind::I2c;
    if (port == 0 && ((pin >= 11 && pin <= 16) || pin == 22 || pin == 23)) return PadKind::Analog;
    return PadKind::Digital;
  }
  // The FUNC value that makes the pin a GPIO.
  static constexpr std::uint32_t gpio_func(int port, int pin) {
    return port == 0 && (pin == 0 || (pin >= 10 && pin <= 15)) ? 1u : 0u;
  }

  // `clock_on`: the IOCON AHB clock (SYSAHBCLKCTRL bit 16). Empty = always on.
  explicit Iocon(Scheduler& scheduler, std::function<bool()> clock_on = {});

  // The register of a pin as stored (pins that do not exist read 0).
  std::uint32_t raw(int port, int pin) const;
  std::uint32_t func(int port, int pin) const { return raw(port, pin) & kFunc; }
  bool is_gpio(int port, int pin) const { return func(port, pin) == gpio_func(port, pin); }
  // 0 inactive, 1 pull-down, 2 pull-up, 3 repeater; always 0 on the I2C pins.
  unsigned mode(int port, int pin) const;
  // False only on an analogue-capable pin with ADMODE 0.
  bool admode_digital(int port, int pin) const;
  bool inverted(int port, int pin) const;
  // Open-drain output: always on the I2C pins, OD on the others.
  bool open_drain(int port, int pin) const;

  // After every write that changes a pin's register: (port, pin, new value).
  void on_change(std::function<void(int port, int pin, std::uint32_t value)> fn) {
    listeners_.push_back(std::move(fn));
  }

 private:
  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  std::vector<std::function<void(int, int, std::uint32_t)>> listeners_;
};

}  // namespace vb
