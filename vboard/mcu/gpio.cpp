#include "gpio.hpp"

#include <cstdio>

namespace vb {

namespace {

using lpc11u14::kPortMask;
using lpc11u14::pin_exists;

constexpr std::uint32_t kBEnd = 0x40;     // B: two ports of 0x20 bytes
constexpr std::uint32_t kWEnd = 0x1100;   // W: two ports of 0x80 bytes
constexpr std::uint32_t kRegEnd = 0x2308;

std::uint32_t lane_mask(std::uint32_t offset, unsigned size) {
  std::uint32_t m = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
  return m << ((offset & 3) * 8);
}

// Port register block and port number of a word offset in 0x2000..0x2307, or false.
bool port_register(std::uint32_t word, std::uint32_t& base, int& port) {
  if (word < Gpio::kDir || word >= kRegEnd) return false;
  std::uint32_t rel = word - Gpio::kDir;
  if ((rel & 0x7F) > 4) return false;  // each block has two words, then a gap up to the next 0x80
  base = Gpio::kDir + (rel & ~0x7Fu);
  port = static_cast<int>((rel & 0x7F) / 4);
  return true;
}

}  // namespace

Gpio::Gpio(Scheduler& scheduler, Iocon& iocon, std::function<bool()> clock_on)
    : scheduler_(scheduler), iocon_(iocon), clock_on_(std::move(clock_on)) {
  iocon_.on_change([this](int port, int pin, std::uint32_t) { update_pin(port, pin); });
  for (int port = 0; port < 2; ++port)
    for (int pin = 0; pin < lpc11u14::kPinsPerPort[port]; ++pin)
      ports_[idx(port)].pins[static_cast<std::size_t>(pin)].input = input(port, pin);
}

void Gpio::reset() {
  for (int port = 0; port < 2; ++port) {
    Port& p = ports_[idx(port)];
    p.dir = p.out = p.mask = 0;
    for (int pin = 0; pin < lpc11u14::kPinsPerPort[port]; ++pin) update_pin(port, pin);
  }
  unknown_.clear();
  gated_noted_ = false;
}

void Gpio::attach(int port, int pin, Net& net) {
  if (!pin_exists(port, pin)) return;
  PinState& s = ports_[idx(port)].pins[static_cast<std::size_t>(pin)];
  if (s.net) return;
  char who[32];
  std::snprintf(who, sizeof who, "LPC11U14 P%d.%d", port, pin);
  s.net = &net;
  s.driver = net.add_driver(who);
  net.subscribe([this, port, pin](bool) {
    if (iocon_.mode(port, pin) == 3) update_pin(port, pin);  // repeater follows the level
    else check_input(port, pin);
  });
  update_pin(port, pin);
}

Net* Gpio::net(int port, int pin) const {
  return pin_exists(port, pin) ? ports_[idx(port)].pins[static_cast<std::size_t>(pin)].net : nullptr;
}

Drive Gpio::drive(int port, int pin) const {
  if (!pin_exists(port, pin) || !iocon_.admode_digital(port, pin)) return Drive::None;
  Drive pull = Drive::None;
  switch (iocon_.mode(port, pin)) {
    case 1: pull = Drive::PullDown; break;
    case 2: pull = Drive::PullUp; break;
    case 3: {
      const Net* n = net(port, pin);
      pull = n && n->level() ? Drive::PullUp : Drive::PullDown;
      break;
    }
    default: break;
  }
  const Port& p = ports_[idx(port)];
  std::uint32_t bit = 1u << pin;
  if (iocon_.is_gpio(port, pin) && (p.dir & bit)) {
    if (!(p.out & bit)) return Drive::Low;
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
  return raw_level(port, pin) != iocon_.inverted(port, pin);
}

std::uint32_t Gpio::port_inputs(int port) const {
  std::uint32_t v = 0;
  for (int pin = 0; pin < lpc11u14::kPinsPerPort[idx(port)]; ++pin)
    if (input(port, pin)) v |= 1u << pin;
  return v;
}

void Gpio::update_pin(int port, int pin) {
  if (!pin_exists(port, pin)) return;
  PinState& s = ports_[idx(port)].pins[static_cast<std::size_t>(pin)];
  if (s.net) s.net->drive(s.driver, drive(port, pin));
  check_input(port, pin);
}

void Gpio::check_input(int port, int pin) {
  PinState& s = ports_[idx(port)].pins[static_cast<std::size_t>(pin)];
  bool v = input(port, pin);
  if (v == s.input) return;
  s.input = v;
  for (auto& fn : input_listeners_) fn(port, pin, v);
}

void Gpio::apply(int port, std::uint32_t old_dir, std::uint32_t old_out) {
  const Port& p = ports_[idx(port)];
  std::uint32_t changed = ((old_dir ^ p.dir) | (old_out ^ p.out)) & kPortMask[idx(port)];
  for (int pin = 0; changed; ++pin, changed >>= 1)
    if (changed & 1) update_pin(port, pin);
}

void Gpio::gated(bool write) {
  ++gated_accesses_;
  if (!gated_noted_) {
    gated_noted_ = true;
    notes_.breach(scheduler_.now(), "clock-off", std::string("GPIO: register ") + (write ? "write" : "read") +
                                     " with the GPIO clock off (SYSAHBCLKCTRL bit 6): " +
                                     (write ? "ignored" : "reads 0"));
  }
}

std::uint32_t Gpio::read_word(std::uint32_t word, bool& known) const {
  std::uint32_t base = 0;
  int port = 0;
  known = port_register(word, base, port);
  if (!known) return 0;
  const Port& p = ports_[idx(port)];
  switch (base) {
    case kDir: return p.dir;
    case kMask: return p.mask;
    case kPin: return port_inputs(port);
    case kMpin: return port_inputs(port) & ~p.mask;
    case kSet: return p.out;
    default: return 0;  // CLR and NOT are write-only
  }
}

std::uint32_t Gpio::read(std::uint32_t offset, unsigned size, MmioAccess& access) {
  (void)access;
  if (clock_on_ && !clock_on_()) {
    gated(false);
    return 0;
  }
  if (offset < kBEnd) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      std::uint32_t a = offset + i;
      int port = static_cast<int>(a / 0x20), pin = static_cast<int>(a % 0x20);
      if (input(port, pin)) v |= 1u << (8 * i);
    }
    return v;
  }
  if (offset >= kW && offset < kWEnd) {
    std::uint32_t rel = offset - kW;
    int port = static_cast<int>(rel / 0x80), pin = static_cast<int>((rel % 0x80) / 4);
    std::uint32_t word = input(port, pin) ? 0xFFFFFFFFu : 0;
    return (word & lane_mask(offset, size)) >> ((offset & 3) * 8);
  }
  bool known = false;
  std::uint32_t word = read_word(offset & ~3u, known);
  if (!known) {
    unknown_.push_back({offset, false, 0});
    return 0;
  }
  return (word & lane_mask(offset, size)) >> ((offset & 3) * 8);
}

void Gpio::write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) {
  (void)access;
  if (clock_on_ && !clock_on_()) {
    gated(true);
    return;
  }
  std::uint32_t old_dir[2] = {ports_[0].dir, ports_[1].dir};
  std::uint32_t old_out[2] = {ports_[0].out, ports_[1].out};
  if (offset < kBEnd) {
    for (unsigned i = 0; i < size; ++i) {
      std::uint32_t a = offset + i;
      int port = static_cast<int>(a / 0x20), pin = static_cast<int>(a % 0x20);
      if (!pin_exists(port, pin)) continue;
      std::uint32_t bit = 1u << pin;
      Port& p = ports_[idx(port)];
      p.out = (value >> (8 * i)) & 1 ? p.out | bit : p.out & ~bit;
    }
  } else if (offset >= kW && offset < kWEnd) {
    std::uint32_t rel = offset - kW;
    int port = static_cast<int>(rel / 0x80), pin = static_cast<int>((rel % 0x80) / 4);
    if (pin_exists(port, pin)) {
      std::uint32_t bit = 1u << pin;
      Port& p = ports_[idx(port)];
      bool set = ((value << ((offset & 3) * 8)) & lane_mask(offset, size)) != 0;
      p.out = set ? p.out | bit : p.out & ~bit;
    }
  } else {
    std::uint32_t base = 0;
    int port = 0;
    if (!port_register(offset & ~3u, base, port)) {
      unknown_.push_back({offset, true, value});
      return;
    }
    Port& p = ports_[idx(port)];
    std::uint32_t lanes = lane_mask(offset, size) & kPortMask[idx(port)];
    std::uint32_t v = (value << ((offset & 3) * 8)) & lanes;
    switch (base) {
      case kDir: p.dir = (p.dir & ~lanes) | v; break;
      case kMask: p.mask = (p.mask & ~lanes) | v; break;
      case kPin: p.out = (p.out & ~lanes) | v; break;
      case kMpin: {
        std::uint32_t m = lanes & ~p.mask;
        p.out = (p.out & ~m) | (v & m);
        break;
      }
      case kSet: p.out |= v; break;
      case kClr: p.out &= ~v; break;
      case kNot: p.out ^= v; break;
      default: break;
    }
  }
  for (int port = 0; port < 2; ++port) apply(port, old_dir[port], old_out[port]);
}

}  // namespace vb
