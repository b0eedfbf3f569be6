/*
 * Turns GPIO input changes into interrupt lines in two ways: eight channels that each follow one
 * selected pin, and a group that combines many pins into one condition. Both subscribe to the GPIO
 * in their constructors and keep the last state seen, so that edges can be told from steady
 * levels. Input changes, register writes and resets lead to a recalculation that drives a line
 * only when its level differs from the last one. With the clock off that state is still tracked,
 * but no new edge or group interrupt is latched.
 */
#include "pint.hpp"

namespace vb {

namespace {

using namespace lpc11u14;

}  // namespace

// ---- pin interrupts -------------------------------------------------------------

PinInterrupts::PinInterrupts(Scheduler& scheduler, Syscon& syscon, Gpio& gpio, IrqLine irq)
    : RegisterBlock("GPIO_PIN_INT", kRegs, &scheduler), syscon_(syscon), gpio_(gpio), irq_(std::move(irq)) {
  set_clock_gate([this] { return clocked(); }, "the pin-interrupt clock off (SYSAHBCLKCTRL bit " +
                                                   std::to_string(ahb::kPint) + ")");
  // The callbacks hold this, so the object must stay at its address for as long as they can be
  // called.
  syscon_.on_pintsel_change([this](int ch, std::uint8_t) { rerouted(ch); });
  gpio_.on_input_change([this](int port, int pin, bool level) { pin_changed(port, pin, level); });
  // Starts from the present pin levels, so a pin that is already high is not later taken for a
  // rising edge.
  for (int ch = 0; ch < kChannels; ++ch)
    if (sample(ch)) levels_ |= 1u << ch;
}

// Splits the selection into port and pin: 30 is port 1, pin 6. From 56 up no pin is selected, and
// port and pin are left untouched.
bool PinInterrupts::routed_pin(int ch, int& port, int& pin) const {
  int sel = syscon_.pintsel(ch);
  if (sel >= kPintselPins) return false;
  port = sel < kPintselPort1First ? 0 : 1;
  pin = sel < kPintselPort1First ? sel : sel - kPintselPort1First;
  return true;
}

// A channel with no pin counts as low.
bool PinInterrupts::sample(int ch) const {
  int port = 0, pin = 0;
  return routed_pin(ch, port, pin) && gpio_.input(port, pin);
}

// Pending state is worked out on demand from the latches, enables and levels. In level mode IENR
// is the enable and IENF the active level: with both set, the channel is pending while its pin is
// high; with IENF clear, while it is low.
std::uint32_t PinInterrupts::ist() const {
  std::uint32_t isel = values_[iIsel], ienr = values_[iIenr], ienf = values_[iIenf];
  std::uint32_t edge = ~isel & ((values_[iRise] & ienr) | (values_[iFall] & ienf));
  std::uint32_t level = isel & ienr & ~(levels_ ^ ienf);
  return (edge | level) & kChannelMask;
}

void PinInterrupts::pin_changed(int port, int pin, bool level) {
  bool any = false;
  for (int ch = 0; ch < kChannels; ++ch) {
    int p = 0, n = 0;
    // Several channels may select the same pin, so the search goes on after a match.
    if (!routed_pin(ch, p, n) || p != port || n != pin) continue;
    std::uint32_t bit = 1u << ch;
    if (((levels_ & bit) != 0) == level) continue;
    levels_ = level ? levels_ | bit : levels_ & ~bit;
    // Edges are latched whatever the enables say, so enabling a channel later can make an earlier
    // edge pending at once.
    if (clocked()) values_[level ? iRise : iFall] |= bit;
    any = true;
  }
  if (any) update_irqs();
}

// Takes over the new pin's level without latching an edge, since switching pins is not a
// transition.
void PinInterrupts::rerouted(int ch) {
  std::uint32_t bit = 1u << ch;
  levels_ = sample(ch) ? levels_ | bit : levels_ & ~bit;
  update_irqs();
}

void PinInterrupts::update_irqs() {
  std::uint32_t now = ist();
  // Going from 0101 to 0110 gives 0011: channel 0 is lowered, channel 1 raised, and channel 2 is
  // not signalled again.
  std::uint32_t diff = now ^ irq_levels_;
  irq_levels_ = now;
  if (!irq_) return;
  for (int ch = 0; ch < kChannels; ++ch)
    if (diff & (1u << ch)) irq_(irq::kPinInt0 + ch, (now >> ch) & 1u);
}

std::uint32_t PinInterrupts::read_open(std::uint32_t offset, unsigned size, MmioAccess& access) {
  if ((offset & ~3u) == kIst) {
    // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
    std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    return (ist() >> ((offset & 3) * 8)) & mask;
  }
  return RegisterBlock::read_open(offset, size, access);
}

void PinInterrupts::on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                             MmioAccess& access) {
  (void)before;
  (void)after;
  (void)access;
  // The set and clear registers act on the ones just written, so the written value is used, not
  // the stored one.
  std::uint32_t w = written & kChannelMask;
  switch (index) {
    case iSienr: values_[iIenr] |= w; break;
    case iCienr: values_[iIenr] &= ~w; break;
    case iSienf: values_[iIenf] |= w; break;
    case iCienf: values_[iIenf] &= ~w; break;
    case iIst: {
      // Splits the ones by channel mode: writing 0x03 with ISEL 0x02 clears both latches of
      // channel 0 and flips the active level of channel 1.
      std::uint32_t edge = w & ~values_[iIsel], level = w & values_[iIsel];
      values_[iRise] &= ~edge;
      values_[iFall] &= ~edge;
      values_[iIenf] ^= level;  // level mode: switch the active level
      break;
    }
    case iPmCtrl:
      if ((values_[iPmCtrl] & kPmCtrlSelPmatch) && !pmatch_noted_) {
        pmatch_noted_ = true;
        note("GPIO_PIN_INT: PMCTRL selects the pattern-match engine, which is not modelled; the channels "
                   "keep working as plain pin interrupts");
      }
      break;
    default: break;
  }
  update_irqs();
}

void PinInterrupts::on_reset() {
  levels_ = 0;
  for (int ch = 0; ch < kChannels; ++ch)
    if (sample(ch)) levels_ |= 1u << ch;
  pmatch_noted_ = false;
  update_irqs();
}

// ---- group interrupts -------------------------------------------------------------

GroupInterrupt::GroupInterrupt(int group, Scheduler& scheduler, Syscon& syscon, Gpio& gpio, IrqLine irq)
    : RegisterBlock(group == 0 ? "GINT0" : "GINT1", kRegs, &scheduler), group_(group == 0 ? 0 : 1),
      syscon_(syscon), gpio_(gpio), irq_(std::move(irq)) {
  set_clock_gate([this] { return clocked(); }, "the group's clock off");
  // The stored enables are read at each change, so later writes to them take effect without
  // subscribing again.
  gpio_.on_input_change([this](int port, int pin, bool) {
    // Only a pin of the group can change its condition.
    if ((values_[port == 0 ? iPortEna0 : iPortEna1] >> pin) & 1u) evaluate();
  });
  last_condition_ = condition();
}

// A pin is active when its level equals its polarity bit. With enables 11, polarity 01 and inputs
// 11, only pin 0 is active: the OR condition holds, the AND one does not.
bool GroupInterrupt::condition() const {
  bool any = false, all = true, enabled = false;
  for (int port = 0; port < kPorts; ++port) {
    std::uint32_t ena = values_[port == 0 ? iPortEna0 : iPortEna1] & kPortMask[port];
    std::uint32_t pol = values_[port == 0 ? iPortPol0 : iPortPol1];
    std::uint32_t active = ~(gpio_.port_inputs(port) ^ pol) & ena;
    enabled |= ena != 0;
    any |= active != 0;
    all &= active == ena;
  }
  // With no pin enabled, all is still true; the enabled test keeps an empty group from meeting the
  // AND condition.
  return (values_[iCtrl] & kCtrlComb) ? enabled && all : any;
}

void GroupInterrupt::evaluate() {
  bool c = condition();
  if (clocked()) {
    bool level_mode = (values_[iCtrl] & kCtrlTrig) != 0;
    // Level mode sets the bit on each evaluation while the condition holds; edge mode needs it to
    // have been false before. Nothing here clears the bit when the condition ends.
    if (level_mode ? c : (c && !last_condition_)) values_[iCtrl] |= kCtrlInt;
  }
  // Updated with the clock off too, so an edge missed then is not latched once the clock returns.
  last_condition_ = c;
  bool level = (values_[iCtrl] & kCtrlInt) != 0;
  if (level != irq_level_) {
    irq_level_ = level;
    if (irq_) irq_(irq_number(), level);
  }
}

void GroupInterrupt::on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                              MmioAccess& access) {
  (void)index;
  (void)before;
  (void)after;
  (void)written;
  (void)access;
  evaluate();
}

void GroupInterrupt::on_reset() {
  // Must come before evaluate, or a condition already true could count as a new edge.
  last_condition_ = condition();
  evaluate();
}

}  // namespace vb
