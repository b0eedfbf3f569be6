/*
 * Models two GPIO ports between the register bus, the IOCON pin settings and the nets. A register
 * write changes the stored direction or output words, and apply() then re-drives the pins whose
 * bits changed. Net and IOCON changes arrive through callbacks and take the same route. These
 * paths end in check_input(), which tells the listeners only when the level a pin presents differs
 * from the one last stored. Drive and input level are worked out afresh from IOCON at each call.
 */
#include "gpio.hpp"

#include <cstdio>

namespace vb {

namespace {

using lpc11u14::kPortMask;
using lpc11u14::pin_exists;

constexpr std::uint32_t kBEnd = Gpio::kB + 0x40;  // B: two ports of 0x20 bytes
constexpr std::uint32_t kWEnd = Gpio::kW + 0x100; // W: two ports of 0x80 bytes, each pin a word

// The bits of a 32-bit word that an access touches: offset 0x2002 with size 2 gives 0xFFFF << 16 =
// 0xFFFF0000. Size 4 has its own case because shifting a 32-bit value by 32 is undefined.
std::uint32_t lane_mask(std::uint32_t offset, unsigned size) {
  std::uint32_t m = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
  return m << ((offset & 3) * 8);
}

}  // namespace

Gpio::Gpio(Scheduler& scheduler, Iocon& iocon, std::function<bool()> clock_on)
    : RegisterBlock("GPIO", kRegs, &scheduler), iocon_(iocon) {
  if (clock_on)
    set_clock_gate(std::move(clock_on),
                   "the GPIO clock off (SYSAHBCLKCTRL bit " + std::to_string(lpc11u14::ahb::kGpio) + ")");
  // An IOCON change can alter the pull, the function or the inversion, so the pin is both driven
  // again and read again.
  iocon_.on_change([this](int port, int pin, std::uint32_t) { update_pin(port, pin); });
  // Seeds the stored levels, so that the first check_input() does not announce a pin that has been
  // high from the start.
  for (int port = 0; port < 2; ++port)
    for (int pin = 0; pin < lpc11u14::kPinsPerPort[port]; ++pin)
      pins_[idx(port)][static_cast<std::size_t>(pin)].input = input(port, pin);
}

// All inputs, outputs 0, no mask (the table's reset values).
void Gpio::on_reset() {
  for (int port = 0; port < 2; ++port)
    for (int pin = 0; pin < lpc11u14::kPinsPerPort[port]; ++pin) update_pin(port, pin);
}

void Gpio::attach(int port, int pin, Net& net) {
  // An absent pin is ignored, and so is a second attach: the first net stays.
  if (!pin_exists(port, pin)) return;
  PinState& s = pins_[idx(port)][static_cast<std::size_t>(pin)];
  if (s.net) return;
  char who[32];
  std::snprintf(who, sizeof who, "LPC11U14 P%d.%d", port, pin);
  // Net and slot are filled in before subscribing, because the callback goes through update_pin(),
  // which uses both.
  s.net = &net;
  s.driver = net.add_driver(who);
  net.subscribe([this, port, pin](bool) {
    if (iocon_.mode(port, pin) == 3) update_pin(port, pin);  // repeater follows the level
    else check_input(port, pin);
  });
  update_pin(port, pin);
}

Net* Gpio::net(int port, int pin) const {
  return pin_exists(port, pin) ? pins_[idx(port)][static_cast<std::size_t>(pin)].net : nullptr;
}

// The pull is worked out before the output, since an open-drain 1 falls back to it: with mode 2,
// output 1 gives PullUp and output 0 gives Low.
Drive Gpio::drive(int port, int pin) const {
  if (!pin_exists(port, pin) || !iocon_.admode_digital(port, pin)) return Drive::None;
  Drive pull = Drive::None;
  switch (iocon_.mode(port, pin)) {
    case 1: pull = Drive::PullDown; break;
    case 2: pull = Drive::PullUp; break;
    case 3: {
      // Without a net there is no level to follow, and the repeater pulls down.
      const Net* n = net(port, pin);
      pull = n && n->level() ? Drive::PullUp : Drive::PullDown;
      break;
    }
    default: break;
  }
  std::uint32_t bit = 1u << pin;
  if (iocon_.is_gpio(port, pin) && (dir(port) & bit)) {
    if (!(out(port) & bit)) return Drive::Low;
    return iocon_.open_drain(port, pin) ? pull : Drive::High;
  }
  return pull;
}

bool Gpio::raw_level(int port, int pin) const {
  if (const Net* n = net(port, pin)) return n->level();
  Drive d = drive(port, pin);
  return d == Drive::High || d == Drive::PullUp;
}

bool Gpio::input(int port, int pin) const {
  if (!pin_exists(port, pin) || !iocon_.admode_digital(port, pin)) return false;
  // On two bools != is exclusive or: a high level with INV set reads 0.
  return raw_level(port, pin) != iocon_.inverted(port, pin);
}

std::uint32_t Gpio::port_inputs(int port) const {
  std::uint32_t v = 0;
  for (int pin = 0; pin < lpc11u14::kPinsPerPort[idx(port)]; ++pin)
    if (input(port, pin)) v |= 1u << pin;
  return v;
}

// Drives first, so that the check sees the level the net settles at. If the net calls back during
// drive(), the later check finds nothing new.
void Gpio::update_pin(int port, int pin) {
  if (!pin_exists(port, pin)) return;
  PinState& s = pins_[idx(port)][static_cast<std::size_t>(pin)];
  if (s.net) s.net->drive(s.driver, drive(port, pin));
  check_input(port, pin);
}

void Gpio::check_input(int port, int pin) {
  PinState& s = pins_[idx(port)][static_cast<std::size_t>(pin)];
  bool v = input(port, pin);
  if (v == s.input) return;
  // Stored before the listeners run, so that one that leads back here compares with the new level.
  s.input = v;
  for (auto& fn : input_listeners_) fn(port, pin, v);
}

void Gpio::apply(int port, std::uint32_t old_dir, std::uint32_t old_out) {
  // DIR going from 0x1 to 0x3 gives 0x2, so only pin 1 is driven again.
  std::uint32_t changed = ((old_dir ^ dir(port)) | (old_out ^ out(port))) & kPortMask[idx(port)];
  for (int pin = 0; changed; ++pin, changed >>= 1)
    if (changed & 1) update_pin(port, pin);
}

std::uint32_t Gpio::read_open(std::uint32_t offset, unsigned size, MmioAccess& access) {
  (void)access;
  if (offset < kBEnd) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      // Each byte is its own pin: a halfword at 0x04 covers pins 4 and 5 and reads 0x0101 when
      // both are high. Absent pins give 0.
      std::uint32_t a = offset - kB + i;
      int port = static_cast<int>(a / 0x20), pin = static_cast<int>(a % 0x20);
      if (input(port, pin)) v |= 1u << (8 * i);
    }
    return v;
  }
  if (offset >= kW && offset < kWEnd) {
    // Offset 0x1084 gives rel 0x84: port 1, pin 1.
    std::uint32_t rel = offset - kW;
    int port = static_cast<int>(rel / 0x80), pin = static_cast<int>((rel % 0x80) / 4);
    std::uint32_t word = input(port, pin) ? 0xFFFFFFFFu : 0;
    return (word & lane_mask(offset, size)) >> ((offset & 3) * 8);
  }
  const int index = index_of(offset);
  if (index < 0) {
    record_unknown(offset, false, 0);
    return 0;
  }
  // The table lists each register for port 0 and then port 1, so an odd index means port 1, and
  // index - port names the port 0 entry.
  const int port = index % 2;
  std::uint32_t word = 0;
  switch (index - port) {
    case iDir0: word = dir(port); break;
    case iMask0: word = mask(port); break;
    case iPin0: word = port_inputs(port); break;
    case iMpin0: word = port_inputs(port) & ~mask(port); break;
    case iSet0: word = out(port); break;
    default: break;  // CLR and NOT are write-only
  }
  return (word & lane_mask(offset, size)) >> ((offset & 3) * 8);
}

void Gpio::write_open(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) {
  (void)access;
  // Kept from before the write for apply() to compare with.
  std::uint32_t old_dir[2] = {dir(0), dir(1)};
  std::uint32_t old_out[2] = {out(0), out(1)};
  if (offset < kBEnd) {
    for (unsigned i = 0; i < size; ++i) {
      std::uint32_t a = offset - kB + i;
      int port = static_cast<int>(a / 0x20), pin = static_cast<int>(a % 0x20);
      if (!pin_exists(port, pin)) continue;
      std::uint32_t bit = 1u << pin;
      std::uint32_t& o = out_reg(port);
      o = (value >> (8 * i)) & 1 ? o | bit : o & ~bit;
    }
  } else if (offset >= kW && offset < kWEnd) {
    std::uint32_t rel = offset - kW;
    int port = static_cast<int>(rel / 0x80), pin = static_cast<int>((rel % 0x80) / 4);
    if (pin_exists(port, pin)) {
      std::uint32_t bit = 1u << pin;
      std::uint32_t& o = out_reg(port);
      // Only the bytes written count, and a non-zero bit anywhere in them sets the output.
      bool set = ((value << ((offset & 3) * 8)) & lane_mask(offset, size)) != 0;
      o = set ? o | bit : o & ~bit;
    }
  } else {
    const int index = index_of(offset);
    if (index < 0) {
      record_unknown(offset, true, value);
      return;
    }
    const int port = index % 2;
    // Limiting the lanes to existing pins keeps the bits of absent pins at 0 in the stored words.
    std::uint32_t lanes = lane_mask(offset, size) & kPortMask[idx(port)];
    // The byte 0x0F written at 0x2001 becomes 0x0F00 under lanes 0xFF00; the other bits keep their
    // values.
    std::uint32_t v = (value << ((offset & 3) * 8)) & lanes;
    std::uint32_t& o = out_reg(port);
    switch (index - port) {
      case iDir0: dir_reg(port) = (dir(port) & ~lanes) | v; break;
      case iMask0: mask_reg(port) = (mask(port) & ~lanes) | v; break;
      case iPin0: o = (o & ~lanes) | v; break;
      case iMpin0: {
        // With MASK 0xF0 and outputs 0, writing 0xFF sets only 0x0F.
        std::uint32_t m = lanes & ~mask(port);
        o = (o & ~m) | (v & m);
        break;
      }
      case iSet0: o |= v; break;
      case iClr0: o &= ~v; break;
      case iNot0: o ^= v; break;
      default: break;
    }
  }
  // Pins move only after the whole write is stored, so a word write to B has all four outputs in
  // place before a listener runs.
  for (int port = 0; port < 2; ++port) apply(port, old_dir[port], old_out[port]);
}

}  // namespace vb
