// PMU, the power-management unit at 0x40038000.
//
// PCON (0x000): PM 1:0 selects what the next WFI/WFE with SLEEPDEEP does
// (0 sleep / deep-sleep by SCR alone, 1 deep-sleep, 2 power-down, 3 deep
// power-down); NODPD (bit 3) blocks deep power-down and, once written 1, stays
// set until a power-on reset; SLEEPFLAG (bit 8) is set by the hardware when the
// chip enters any sleep mode, and DPDFLAG (bit 11) when it wakes from deep
// power-down; both clear on a write of 1.
// GPREG0..GPREG3 (0x004..0x010): general-purpose registers kept through every
// reset but a power-on. GPREG4 (0x014): GPDATA 31:11 and WAKEUPHYS (bit 10),
// kept likewise.
// The PMU has no clock gate. Which mode the core enters and for how long is
// the board's business; this block only holds the registers.
#pragma once
#include <cstdint>

#include "vboard/mcu/regs.hpp"

namespace vb {

class Pmu : public RegisterBlock {
 public:
  static constexpr std::uint32_t kPcon = 0x000, kGpreg0 = 0x004, kGpreg4 = 0x014;
  static constexpr std::uint32_t kPconPm = 0x3, kPconNodpd = 0x8, kPconSleepFlag = 0x100, kPconDpdFlag = 0x800;
  static_assert(fields_disjoint({kPconPm, kPconNodpd, kPconSleepFlag, kPconDpdFlag}));

  Pmu();

  // PCON.PM: 0..3.
  unsigned power_mode() const { return values_[iPcon] & kPconPm; }
  bool deep_power_down_blocked() const { return (values_[iPcon] & kPconNodpd) != 0; }
  std::uint32_t pcon() const { return values_[iPcon]; }
  std::uint32_t gpreg(int n) const { return values_[iGpreg0 + static_cast<std::size_t>(n)]; }

  // The board calls these as the chip enters a sleep mode / wakes from deep power-down.
  void note_sleep_entered() { values_[iPcon] |= kPconSleepFlag; }
  void note_deep_power_down_wake() { values_[iPcon] |= kPconDpdFlag; }

  // reset() (RegisterBlock) is the power-on reset. Any other reset keeps the
  // general-purpose registers, NODPD and DPDFLAG.
  void system_reset();

 private:
  enum Index : std::size_t { iPcon, iGpreg0, iGpreg1, iGpreg2, iGpreg3, iGpreg4 };

  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
};

}  // namespace vb
