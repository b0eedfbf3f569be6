// The PMU on its own: PCON's mode, flags and NODPD, and the general-purpose
// registers through a system reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_rig.hpp"

namespace vb {
namespace {

using namespace chip_rig;

// ---- PMU ------------------------------------------------------------------------

class PmuTest : public Mcu {};

TEST_F(PmuTest, PconModeFlagsAndNodpd) {
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0u);
  wr(pmu, Pmu::kPcon, 2);
  EXPECT_EQ(pmu.power_mode(), 2u);
  pmu.note_sleep_entered();
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x102u);
  wr(pmu, Pmu::kPcon, 1);  // a mode write does not clear the flag
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x101u);
  wr(pmu, Pmu::kPcon, 0x100);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x000u);

  pmu.note_deep_power_down_wake();
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x800u);
  wr(pmu, Pmu::kPcon, 0x800 | 0x8 | 3);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0xBu);
  EXPECT_TRUE(pmu.deep_power_down_blocked());
  wr(pmu, Pmu::kPcon, 0);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x8u) << "NODPD is cleared only by a power-on reset";
  EXPECT_EQ(rd(pmu, Pmu::kPcon + 1, 1), 0u);
}

TEST_F(PmuTest, GeneralPurposeRegistersSurviveASystemReset) {
  for (int i = 0; i < 4; ++i) wr(pmu, Pmu::kGpreg0 + 4u * static_cast<std::uint32_t>(i), 0x1000u + static_cast<std::uint32_t>(i));
  wr(pmu, Pmu::kGpreg4, 0xFFFFFFFF);
  wr(pmu, Pmu::kPcon, 0x8 | 2);
  pmu.system_reset();
  EXPECT_EQ(pmu.gpreg(3), 0x1003u);
  EXPECT_EQ(rd(pmu, Pmu::kGpreg4), 0xFFFFFC00u);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x8u);
  pmu.reset();
  EXPECT_EQ(pmu.gpreg(0), 0u);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0u);
}

}  // namespace
}  // namespace vb
