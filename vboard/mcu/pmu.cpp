/*
 * Adds to the plain register table a bit that sticks once written and a reset that carries some
 * values across the power-on one.
 */
#include "pmu.hpp"

#include <array>

namespace vb {

Pmu::Pmu() : RegisterBlock("PMU", kRegs) {}

void Pmu::on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                   MmioAccess& access) {
  (void)after;
  (void)written;
  (void)access;
  if (index == iPcon) values_[iPcon] |= before & kPconNodpd;  // NODPD cannot be cleared by software
}

void Pmu::system_reset() {
  std::array<std::uint32_t, iGpreg4 - iGpreg0 + 1> gp{};
  for (std::size_t i = 0; i < gp.size(); ++i) gp[i] = values_[iGpreg0 + i];
  // PM and SLEEPFLAG are left out, so they go back to 0.
  std::uint32_t kept = values_[iPcon] & (kPconNodpd | kPconDpdFlag);
  reset();
  for (std::size_t i = 0; i < gp.size(); ++i) values_[iGpreg0 + i] = gp[i];
  values_[iPcon] |= kept;
}

}  // namespace vb
