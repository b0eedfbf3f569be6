/*
 * Keeps one configuration register per pin and answers questions about a pin's function, pull,
 * inversion and drive. A table built at compile time gives the register block each register's
 * offset, reset value and writable bits. Its order, port 0 then port 1, also indexes the stored
 * values, so the table, the lookups and the write hook must agree on it. Writes that change a
 * value, and resets, are passed on to the listeners.
 */
#include "iocon.hpp"

#include <array>

namespace vb {

namespace {

// Table index of a pin: P0.n is n, P1.n follows port 0's pins.
constexpr std::size_t kPort0Pins = lpc11u14::kPinsPerPort[0];
constexpr std::size_t kPins = kPort0Pins + lpc11u14::kPinsPerPort[1];
constexpr std::uint32_t kDigitalReset = 0x90;

// Pin register names as the user manual writes them, in table order.
constexpr std::array<const char*, kPins> kNames{
    "RESET_PIO0_0", "PIO0_1",  "PIO0_2",  "PIO0_3",  "PIO0_4",  "PIO0_5",  "PIO0_6",        "PIO0_7",
    "PIO0_8",       "PIO0_9",  "SWCLK_PIO0_10", "TDI_PIO0_11", "TMS_PIO0_12", "TDO_PIO0_13", "TRST_PIO0_14",
    "SWDIO_PIO0_15", "PIO0_16", "PIO0_17", "PIO0_18", "PIO0_19", "PIO0_20", "PIO0_21", "PIO0_22", "PIO0_23",
    "PIO1_0",  "PIO1_1",  "PIO1_2",  "PIO1_3",  "PIO1_4",  "PIO1_5",  "PIO1_6",  "PIO1_7",
    "PIO1_8",  "PIO1_9",  "PIO1_10", "PIO1_11", "PIO1_12", "PIO1_13", "PIO1_14", "PIO1_15",
    "PIO1_16", "PIO1_17", "PIO1_18", "PIO1_19", "PIO1_20", "PIO1_21", "PIO1_22", "PIO1_23",
    "PIO1_24", "PIO1_25", "PIO1_26", "PIO1_27", "PIO1_28", "PIO1_29", "PIO1_30", "PIO1_31"};

constexpr std::array<RegDef, kPins> make_table() {
  std::array<RegDef, kPins> t{};
  for (std::size_t i = 0; i < kPins; ++i) {
    int port = i < kPort0Pins ? 0 : 1;
    // Undoes the table index: with 24 pins on port 0, index 30 is port 1, pin 6.
    int pin = static_cast<int>(i < kPort0Pins ? i : i - kPort0Pins);
    // Reset 0x90: function 0, pull-up, bit 7 (ADMODE digital, or reserved) set.
    RegDef d{Iocon::offset_of(port, pin), kNames[i], kDigitalReset, 0};
    switch (Iocon::pad_kind(port, pin)) {
      case PadKind::I2c:
        // These pads have no pull or digital bit to preset, so the common 0x90 does not apply.
        d.reset = 0x00;
        d.writable = Iocon::kFunc | Iocon::kI2cMode;
        break;
      case PadKind::Analog:
        d.writable = Iocon::kFunc | Iocon::kMode | Iocon::kHys | Iocon::kInv | Iocon::kAdmode | Iocon::kFiltr |
                     Iocon::kOd;
        break;
      case PadKind::Digital:
        // Bit 7 is reserved on these pads; it is kept as written (the sleep
        // set-up writes 0x80 to some of them).
        d.writable = Iocon::kFunc | Iocon::kMode | Iocon::kHys | Iocon::kInv | Iocon::kReserved7 | Iocon::kOd;
        break;
    }
    t[i] = d;
  }
  return t;
}

constexpr std::array<RegDef, kPins> kIoconRegs = make_table();
static_assert(regdefs_well_formed(kIoconRegs));
// Checks that port 1 starts right after port 0 (4 * 24 = 0x60) and ends at 0x60 + 4 * 31 = 0xDC.
static_assert(kIoconRegs[kPort0Pins].offset == 0x60 && kIoconRegs[kPins - 1].offset == 0xDC);

// Does no range check; the caller must first make sure that the pin exists.
constexpr std::size_t index_of_pin(int port, int pin) {
  return port == 0 ? static_cast<std::size_t>(pin) : kPort0Pins + static_cast<std::size_t>(pin);
}

}  // namespace

Iocon::Iocon(Scheduler& scheduler, std::function<bool()> clock_on) : RegisterBlock("IOCON", kIoconRegs, &scheduler) {
  // An empty clock_on installs no gate here.
  if (clock_on)
    set_clock_gate(std::move(clock_on),
                   "the IOCON clock off (SYSAHBCLKCTRL bit " + std::to_string(lpc11u14::ahb::kIocon) + ")");
}

std::uint32_t Iocon::raw(int port, int pin) const {
  if (!lpc11u14::pin_exists(port, pin)) return 0;
  return values_[index_of_pin(port, pin)];
}

// Bits 4:3 select the pull: the reset value 0x90 has 10 there, giving 2, pull-up.
unsigned Iocon::mode(int port, int pin) const {
  if (pad_kind(port, pin) == PadKind::I2c) return 0;
  return field_of(raw(port, pin), kMode);
}

bool Iocon::admode_digital(int port, int pin) const {
  return pad_kind(port, pin) != PadKind::Analog || (raw(port, pin) & kAdmode) != 0;
}

bool Iocon::inverted(int port, int pin) const {
  return pad_kind(port, pin) != PadKind::I2c && (raw(port, pin) & kInv) != 0;
}

// The I2C pads have no writable OD bit, so the pad kind has to decide before the register is
// looked at.
bool Iocon::open_drain(int port, int pin) const {
  return pad_kind(port, pin) == PadKind::I2c || (raw(port, pin) & kOd) != 0;
}

void Iocon::on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                     MmioAccess& access) {
  (void)written;
  (void)access;
  // Rewriting the same value is not a change, so listeners are not called.
  if (after == before) return;
  int port = index < kPort0Pins ? 0 : 1;
  int pin = static_cast<int>(index < kPort0Pins ? index : index - kPort0Pins);
  // Listeners run in the order they registered. One must not register another from inside the
  // call, as growing the vector would invalidate this loop.
  for (auto& fn : listeners_) fn(port, pin, after);
}

void Iocon::on_reset() {
  // Every pin's register may have changed: tell the listeners about all of them.
  for (int port = 0; port < lpc11u14::kPorts; ++port)
    for (int pin = 0; pin < lpc11u14::kPinsPerPort[port]; ++pin)
      for (auto& fn : listeners_) fn(port, pin, raw(port, pin));
}

}  // namespace vb
