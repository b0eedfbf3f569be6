#include "pmu.hpp"

#include <array>

namespace vb {

namespace {

constexpr std::array<RegDef, 6> kPmuRegs{{
    {Pmu::kPcon, "PCON", 0x0, Pmu::kPconPm | Pmu::kPconNodpd, Pmu::kPconSleepFlag | Pmu::kPconDpdFlag},
    {Pmu::kGpreg0 + 0x0, "GPREG0", 0x0, 0xFFFFFFFF},
    {Pmu::kGpreg0 + 0x4, "GPREG1", 0x0, 0xFFFFFFFF},
    {Pmu::kGpreg0 + 0x8, "GPREG2", 0x0, 0xFFFFFFFF},
    {Pmu::kGpreg0 + 0xC, "GPREG3", 0x0, 0xFFFFFFFF},
    {Pmu::kGpreg4, "GPREG4", 0x0, 0xFFFFFC00},
}};
static_assert(regdefs_well_formed(kPmuRegs));

}  // namespace

Pmu::Pmu() : RegisterBlock("PMU", kPmuRegs) {}

void Pmu::on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                   MmioAccess& access) {
  (void)after;
  (void)written;
  (void)access;
  if (index == iPcon) values_[iPcon] |= before & kPconNodpd;  // NODPD cannot be cleared by software
}

void Pmu::system_reset() {
  std::array<std::uint32_t, 5> gp{};
  for (std::size_t i = 0; i < gp.size(); ++i) gp[i] = values_[iGpreg0 + i];
  std::uint32_t kept = values_[iPcon] & (kPconNodpd | kPconDpdFlag);
  reset();
  for (std::size_t i = 0; i < gp.size(); ++i) values_[iGpreg0 + i] = gp[i];
  values_[iPcon] |= kept;
}

}  // namespace vb
