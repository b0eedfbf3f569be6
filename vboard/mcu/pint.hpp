// Pin interrupts (GPIO_PIN_INT at 0x4004C000) and the two GPIO group interrupts
// (GINT0 at 0x4005C000, GINT1 at 0x40060000).
//
// Pin interrupts: eight channels; channel n watches the pin SYSCON PINTSEL[n]
// selects (0..23 P0.n, 24..55 P1.(n - 24), 56..63 no pin) and drives IRQ n.
// - RISE and FALL latch every edge of the selected pin, whatever the enables
//   and the mode ("all edges are detected for all pins selected by PINTSEL,
//   regardless of whether they are interrupt-enabled"); writing 1 clears.
// - Edge mode (ISEL 0): IST[n] = RISE[n] & IENR[n] | FALL[n] & IENF[n]; writing
//   1 to IST clears both RISE[n] and FALL[n].
// - Level mode (ISEL 1): IST[n] = IENR[n] & (pin == IENF[n]) (IENF is the active
//   level, 1 high); writing 1 to IST toggles IENF[n].
// - IRQ line n is high while IST[n] is set.
// - Edges are latched only while the block's clock enable (SYSAHBCLKCTRL bit 19)
//   is set. The detectors work asynchronously from it, so they keep working in
//   sleep, deep-sleep and power-down, when the clocks themselves are stopped.
// - Re-routing a channel (PINTSEL write) takes the new pin's level as the
//   reference without counting an edge.
// - The pattern-match engine (PMCTRL, PMSRC, PMCFG) is not modelled: its
//   registers are stored, and selecting it (PMCTRL.SEL_PMATCH) is noted while the
//   channels keep working as plain pin interrupts.
// - Register access with the clock enable clear: reads 0, writes ignored, noted.
//
// Group interrupt: CTRL bit 0 INT (write 1 clears), bit 1 COMB (0 OR, 1 AND),
// bit 2 TRIG (0 edge, 1 level); PORT_POL0/1 (1 = active high, reset all ones),
// PORT_ENA0/1 (1 = pin in the group). The condition is the OR (or AND) over
// the enabled pins of "pin level == polarity"; a group with no enabled pin is
// false. Edge mode sets INT on each false -> true change of the condition
// (configuration writes included); level mode sets INT while the condition holds,
// so a write of 1 to INT only clears it once the condition has gone. The IRQ
// line (8 or 9) is high while INT is set. Detection needs the group's clock
// enable (bit 23 / 24), like the pin interrupts.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/mcu/gpio.hpp"
#include "vboard/mcu/regs.hpp"
#include "vboard/mcu/syscon.hpp"

namespace vb {

// The NVIC lines: called with (IRQ number, new level) on every change.
using IrqLine = std::function<void(int irq, bool level)>;

class PinInterrupts : public RegisterBlock {
 public:
  static constexpr std::uint32_t kIsel = 0x00, kIenr = 0x04, kSienr = 0x08, kCienr = 0x0C, kIenf = 0x10,
                                 kSienf = 0x14, kCienf = 0x18, kRise = 0x1C, kFall = 0x20, kIst = 0x24,
                                 kPmCtrl = 0x28, kPmSrc = 0x2C, kPmCfg = 0x30;
  static constexpr int kChannels = lpc11u14::kPinInterruptChannels;

  // Subscribes to the syscon's PINTSEL changes and the GPIO inputs; both must
  // outlive this model.
  PinInterrupts(Scheduler& scheduler, Syscon& syscon, Gpio& gpio, IrqLine irq);

  std::uint32_t read(std::uint32_t offset, unsigned size, MmioAccess& access) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) override;

  std::uint32_t ist() const;             // IST as it reads
  std::uint32_t rise() const { return values_[iRise]; }
  std::uint32_t fall() const { return values_[iFall]; }
  bool irq_level(int ch) const { return (irq_levels_ >> ch) & 1u; }
  // The (port, pin) channel `ch` watches, or false for a selection of no pin.
  bool routed_pin(int ch, int& port, int& pin) const;

  std::uint64_t gated_accesses() const { return gated_accesses_; }
  const std::vector<ModelNote>& notes() const { return notes_.all(); }
  // Breaches of the user manual among the notes go to the rule log too.
  void set_rule_log(RuleLog* rules) { notes_.set_rule_log(rules, "GPIO_PIN_INT"); }

 private:
  enum Index : std::size_t { iIsel, iIenr, iSienr, iCienr, iIenf, iSienf, iCienf, iRise, iFall, iIst, iPmCtrl, iPmSrc, iPmCfg };

  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  bool clocked() const { return syscon_.ahb_clock(lpc11u14::ahb::kPint); }
  bool sample(int ch) const;
  void pin_changed(int port, int pin, bool level);
  void rerouted(int ch);
  void update_irqs();
  void gated(bool write);

  Scheduler& scheduler_;
  Syscon& syscon_;
  Gpio& gpio_;
  IrqLine irq_;
  std::uint32_t levels_ = 0;      // last sampled level of each channel's pin
  std::uint32_t irq_levels_ = 0;  // IRQ lines as last driven
  std::uint64_t gated_accesses_ = 0;
  bool gated_noted_ = false;
  bool pmatch_noted_ = false;
  NoteLog notes_;
};

class GroupInterrupt : public RegisterBlock {
 public:
  static constexpr std::uint32_t kCtrl = 0x000, kPortPol0 = 0x020, kPortPol1 = 0x024, kPortEna0 = 0x040,
                                 kPortEna1 = 0x044;
  static constexpr std::uint32_t kCtrlInt = 0x1, kCtrlComb = 0x2, kCtrlTrig = 0x4;
  static_assert(fields_disjoint({kCtrlInt, kCtrlComb, kCtrlTrig}));

  // `group` 0 or 1: IRQ 8 or 9, clock enable bit 23 or 24. Syscon and GPIO must
  // outlive this model.
  GroupInterrupt(int group, Scheduler& scheduler, Syscon& syscon, Gpio& gpio, IrqLine irq);

  std::uint32_t read(std::uint32_t offset, unsigned size, MmioAccess& access) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) override;

  int group() const { return group_; }
  int irq_number() const { return group_ == 0 ? lpc11u14::irq::kGint0 : lpc11u14::irq::kGint1; }
  bool condition() const;  // the combined group condition now
  bool irq_level() const { return irq_level_; }

  std::uint64_t gated_accesses() const { return gated_accesses_; }
  const std::vector<ModelNote>& notes() const { return notes_.all(); }
  void set_rule_log(RuleLog* rules) { notes_.set_rule_log(rules, group_ == 0 ? "GINT0" : "GINT1"); }

 private:
  enum Index : std::size_t { iCtrl, iPol0, iPol1, iEna0, iEna1 };

  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  bool clocked() const {
    return syscon_.ahb_clock(group_ == 0 ? lpc11u14::ahb::kGroup0 : lpc11u14::ahb::kGroup1);
  }
  void evaluate();  // after any input or configuration change
  void gated(bool write);

  int group_;
  Scheduler& scheduler_;
  Syscon& syscon_;
  Gpio& gpio_;
  IrqLine irq_;
  bool last_condition_ = false;
  bool irq_level_ = false;
  std::uint64_t gated_accesses_ = 0;
  bool gated_noted_ = false;
  NoteLog notes_;
};

}  // namespace vb
