// Pin interrupts (GPIO_PIN_INT) and the two GPIO group interrupts (GINT0, GINT1).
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
// - Register access with the clock enable clear: the register block's clock gate.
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
  static constexpr int kChannels = lpc11u14::kPinInterruptChannels;
  // Channel n's bit in ISEL..IST.
  static constexpr std::uint32_t kChannelMask = field(0, kChannels);
  // PMCTRL fields.
  static constexpr std::uint32_t kPmCtrlSelPmatch = 1u << 0, kPmCtrlEnaRxev = 1u << 1, kPmCtrlPmat = field(24, 8);
  static_assert(fields_disjoint({kPmCtrlSelPmatch, kPmCtrlEnaRxev, kPmCtrlPmat}));

  // SIENR, CIENR, SIENF and CIENF are write-only: they set or clear IENR and IENF
  // bits. IST is computed on read; a write acts in on_write. PMAT reads 0.
#define VB_PINT_REGISTERS(R)                                                   \
  R(Isel, "ISEL", 0x00, 0, kChannelMask, 0)                                    \
  R(Ienr, "IENR", 0x04, 0, kChannelMask, 0)                                    \
  R(Sienr, "SIENR", 0x08, 0, 0, 0)                                             \
  R(Cienr, "CIENR", 0x0C, 0, 0, 0)                                             \
  R(Ienf, "IENF", 0x10, 0, kChannelMask, 0)                                    \
  R(Sienf, "SIENF", 0x14, 0, 0, 0)                                             \
  R(Cienf, "CIENF", 0x18, 0, 0, 0)                                             \
  R(Rise, "RISE", 0x1C, 0, 0, kChannelMask)                                    \
  R(Fall, "FALL", 0x20, 0, 0, kChannelMask)                                    \
  R(Ist, "IST", 0x24, 0, 0, 0)                                                 \
  R(PmCtrl, "PMCTRL", 0x28, 0, kPmCtrlSelPmatch | kPmCtrlEnaRxev, 0)           \
  R(PmSrc, "PMSRC", 0x2C, 0, 0xFFFFFF00, 0)                                    \
  R(PmCfg, "PMCFG", 0x30, 0, 0xFFFFFF7F, 0)
  VB_REGISTERS(VB_PINT_REGISTERS);

  // Subscribes to the syscon's PINTSEL changes and the GPIO inputs; both must
  // outlive this model.
  PinInterrupts(Scheduler& scheduler, Syscon& syscon, Gpio& gpio, IrqLine irq);

  std::uint32_t ist() const;             // IST as it reads
  std::uint32_t fall() const { return values_[iFall]; }
  bool irq_level(int ch) const { return (irq_levels_ >> ch) & 1u; }
  // The (port, pin) channel `ch` watches, or false for a selection of no pin.
  bool routed_pin(int ch, int& port, int& pin) const;

 private:
  std::uint32_t read_open(std::uint32_t offset, unsigned size, MmioAccess& access) override;
  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  bool clocked() const { return syscon_.ahb_clock(lpc11u14::ahb::kPint); }
  bool sample(int ch) const;
  void pin_changed(int port, int pin, bool level);
  void rerouted(int ch);
  void update_irqs();

  Syscon& syscon_;
  Gpio& gpio_;
  IrqLine irq_;
  std::uint32_t levels_ = 0;      // last sampled level of each channel's pin
  std::uint32_t irq_levels_ = 0;  // IRQ lines as last driven
  bool pmatch_noted_ = false;
};

class GroupInterrupt : public RegisterBlock {
 public:
  static constexpr std::uint32_t kCtrlInt = 1u << 0, kCtrlComb = 1u << 1, kCtrlTrig = 1u << 2;
  static_assert(fields_disjoint({kCtrlInt, kCtrlComb, kCtrlTrig}));

#define VB_GINT_REGISTERS(R)                                                    \
  R(Ctrl, "CTRL", 0x000, 0, kCtrlComb | kCtrlTrig, kCtrlInt)                    \
  R(PortPol0, "PORT_POL0", 0x020, 0xFFFFFFFF, 0xFFFFFFFF, 0)                    \
  R(PortPol1, "PORT_POL1", 0x024, 0xFFFFFFFF, 0xFFFFFFFF, 0)                    \
  R(PortEna0, "PORT_ENA0", 0x040, 0, 0xFFFFFFFF, 0)                             \
  R(PortEna1, "PORT_ENA1", 0x044, 0, 0xFFFFFFFF, 0)
  VB_REGISTERS(VB_GINT_REGISTERS);

  // `group` 0 or 1: IRQ 8 or 9, clock enable bit 23 or 24. Syscon and GPIO must
  // outlive this model.
  GroupInterrupt(int group, Scheduler& scheduler, Syscon& syscon, Gpio& gpio, IrqLine irq);

  int irq_number() const { return group_ == 0 ? lpc11u14::irq::kGint0 : lpc11u14::irq::kGint1; }
  bool condition() const;  // the combined group condition now
  bool irq_level() const { return irq_level_; }

 private:
  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  bool clocked() const {
    return syscon_.ahb_clock(group_ == 0 ? lpc11u14::ahb::kGroup0Int : lpc11u14::ahb::kGroup1Int);
  }
  void evaluate();  // after any input or configuration change

  int group_;
  Syscon& syscon_;
  Gpio& gpio_;
  IrqLine irq_;
  bool last_condition_ = false;
  bool irq_level_ = false;
};

}  // namespace vb
