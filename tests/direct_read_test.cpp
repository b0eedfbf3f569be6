// The status registers the bus reads straight from the models' stored values
// (SSP SR, I2C STAT, ADC data registers) read the same as through the whole
// register block: with the MMIO log on, every read takes the whole way, so each
// state is read both ways. The clock gate and the ports' reset close them as
// they close the block; the block's accesses too go by the gate as the board
// last refreshed it, which must be the gate as its function has it now.
#include <gtest/gtest.h>

#include "chip_map.hpp"
#include "firmware_test.hpp"

namespace {

using namespace chip;

class DirectRead : public fw::FirmwareTest {
 protected:
  // The register read directly, then the same read through the block.
  // A read the gate refuses is counted by the block both ways.
  std::uint32_t read_both_ways(std::uint32_t addr) {
    EXPECT_EQ(*board.ssp0().gate_seen_open(), board.ssp0().gate_open()) << "the refreshed gate is stale";
    const std::uint64_t gated = board.ssp0().gated_accesses();
    const std::uint32_t direct = board.mmio_read(addr);
    const std::uint64_t gated_direct = board.ssp0().gated_accesses() - gated;
    board.log_mmio(true);
    const std::uint32_t whole = board.mmio_read(addr);
    board.log_mmio(false);
    EXPECT_EQ(direct, whole) << std::hex << addr;
    EXPECT_EQ(gated_direct, board.ssp0().gated_accesses() - gated - gated_direct) << std::hex << addr;
    return direct;
  }
};

TEST_F(DirectRead, SspStatusFollowsTheFifosTheGateAndTheReset) {
  breaks_rule("clock-off");  // each time the gate closes
  const std::uint32_t sr = ssp0(Ssp::kSr);
  EXPECT_EQ(read_both_ways(sr), 0u) << "held in reset after power-on";
  EXPECT_EQ(board.ssp0().gated_accesses(), 2u);

  board.mmio_write(syscon(Syscon::kPresetCtrl), 1u << preset::kSsp0);
  board.mmio_write(syscon(Syscon::kSsp0ClkDiv), 1);
  EXPECT_EQ(read_both_ways(sr), Ssp::kSrTfe | Ssp::kSrTnf);
  board.mmio_write(ssp0(Ssp::kCr0), 0x0007);
  board.mmio_write(ssp0(Ssp::kCpsr), 2);
  board.mmio_write(ssp0(Ssp::kCr1), Ssp::kCr1Sse);
  for (int i = 0; i < 3; ++i) board.mmio_write(ssp0(Ssp::kDr), 0xA5);
  EXPECT_EQ(read_both_ways(sr), Ssp::kSrTnf | Ssp::kSrBsy) << "one frame shifting, two waiting";
  board.run_for(vb::us(10));
  EXPECT_EQ(read_both_ways(sr), Ssp::kSrTfe | Ssp::kSrTnf | Ssp::kSrRne) << "three frames received";
  // The port keeps SSP_PCLK as SYSCON last announced it: a new divider takes
  // effect from the next frame.
  board.mmio_write(syscon(Syscon::kSsp0ClkDiv), 2);
  board.mmio_write(ssp0(Ssp::kDr), 0x5A);
  board.run_for(vb::us(10));
  const auto& frames = board.ssp0().log();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3].end - frames[3].start, 2 * (frames[0].end - frames[0].start));

  // The block's clock off: the register reads 0 as the block does.
  const std::uint32_t clocks = board.mmio_read(kSysAhbClkCtrl);
  board.mmio_write(kSysAhbClkCtrl, clocks & ~ahb_clock(ahb::kSsp0));
  EXPECT_EQ(read_both_ways(sr), 0u);
  board.mmio_write(kSysAhbClkCtrl, clocks);
  EXPECT_EQ(read_both_ways(sr), Ssp::kSrTfe | Ssp::kSrTnf | Ssp::kSrRne);
  // Held in reset again: the FIFOs empty, and the register reads 0 until released.
  board.mmio_write(syscon(Syscon::kPresetCtrl), 0);
  EXPECT_EQ(read_both_ways(sr), 0u);
  board.mmio_write(syscon(Syscon::kPresetCtrl), 1u << preset::kSsp0);
  EXPECT_EQ(read_both_ways(sr), Ssp::kSrTfe | Ssp::kSrTnf);
}

}  // namespace
