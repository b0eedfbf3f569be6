// PMU, the power-management unit.
//
// PCON (0x000): PM 2:0 selects what the next WFI/WFE with SLEEPDEEP does
// (0 sleep / deep-sleep by SCR alone, 1 deep-sleep, 2 power-down, 3 deep
// power-down; 4..7 reserved, taken as 0 by the board); NODPD (bit 3) blocks deep
// power-down and, once written 1, stays set until a power-on reset; SLEEPFLAG
// (bit 8) is set by the hardware when the chip enters any sleep mode, and DPDFLAG
// (bit 11) when it wakes from deep power-down; both clear on a write of 1.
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
  // PCON fields.
  static constexpr std::uint32_t kPconPm = field(0, 3), kPconNodpd = 1u << 3, kPconSleepFlag = 1u << 8,
                                 kPconDpdFlag = 1u << 11;
  static_assert(fields_disjoint({kPconPm, kPconNodpd, kPconSleepFlag, kPconDpdFlag}));
  static constexpr std::uint32_t kPmSleep = 0, kPmDeepSleep = 1, kPmPowerDown = 2, kPmDeepPowerDown = 3;
  // GPREG4 fields.
  static constexpr std::uint32_t kGpreg4WakeupHys = 1u << 10, kGpreg4GpData = field(11, 21);
  static_assert(fields_disjoint({kGpreg4WakeupHys, kGpreg4GpData}));

#define VB_PMU_REGISTERS(R)                                                                     \
  R(Pcon, "PCON", 0x000, 0x0, kPconPm | kPconNodpd, kPconSleepFlag | kPconDpdFlag)              \
  R(Gpreg0, "GPREG0", 0x004, 0x0, 0xFFFFFFFF, 0)                                                \
  R(Gpreg1, "GPREG1", 0x008, 0x0, 0xFFFFFFFF, 0)                                                \
  R(Gpreg2, "GPREG2", 0x00C, 0x0, 0xFFFFFFFF, 0)                                                \
  R(Gpreg3, "GPREG3", 0x010, 0x0, 0xFFFFFFFF, 0)                                                \
  R(Gpreg4, "GPREG4", 0x014, 0x0, kGpreg4WakeupHys | kGpreg4GpData, 0)
  VB_REGISTERS(VB_PMU_REGISTERS);

  Pmu();

  // PCON.PM: 0..7.
  unsigned power_mode() const { return values_[iPcon] & kPconPm; }
  bool deep_power_down_blocked() const { return (values_[iPcon] & kPconNodpd) != 0; }
  std::uint32_t gpreg(int n) const { return values_[iGpreg0 + static_cast<std::size_t>(n)]; }

  // The board calls these as the chip enters a sleep mode / wakes from deep power-down.
  void note_sleep_entered() { values_[iPcon] |= kPconSleepFlag; }
  void note_deep_power_down_wake() { values_[iPcon] |= kPconDpdFlag; }

  // reset() (RegisterBlock) is the power-on reset. Any other reset keeps the
  // general-purpose registers, NODPD and DPDFLAG.
  void system_reset();

 private:
  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
};

}  // namespace vb
