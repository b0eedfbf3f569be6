// The pin and group interrupts on their own: edge and level modes, the enables,
// PINTSEL routing, the clock, the pattern-match engine's selection, and the group
// interrupts' OR and AND over both ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_rig.hpp"

namespace vb {
namespace {

using namespace chip_rig;

// ---- pin interrupts -------------------------------------------------------------

class PinInterruptTest : public Mcu {
 protected:
  static constexpr std::uint32_t kCh2 = 1u << 2;
  // PINTSEL lives in the system control block, so routing goes through syscon while the rest of
  // the channel's setup goes through pint. Pin numbers run on across the ports: 0 to 23 are P0.0
  // to P0.23, and P1.0 starts at 24.
  void route(int ch, std::uint32_t pin) { wr(syscon, Syscon::kPintSel(ch), pin); }
  // Goes over the bus, so it reads 0 while the block's clock is gated; pint.fall() looks at the
  // latch directly instead.
  std::uint32_t reg(std::uint32_t off) { return rd(pint, off); }
};

// The eight rows are every mix of the two enables and the edge direction. With IENR alone and a
// falling edge, FALL still becomes 4 while IST stays 0 and the line stays low.
TEST_F(PinInterruptTest, EdgeModeLatchesEveryEdgeAndRequestsOnlyEnabledOnes) {
  struct Case {
    bool ienr, ienf;
    bool falling;  // the edge: falling (high -> low) or rising (low -> high)
    bool requested;
  };
  const Case cases[] = {
      {false, false, true, false}, {false, false, false, false}, {true, false, true, false},
      {true, false, false, true},  {false, true, true, true},    {false, true, false, false},
      {true, true, true, true},    {true, true, false, true},
  };
  route(2, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "IENR " << c.ienr << " IENF " << c.ienf << (c.falling ? " falling" : " rising"));
    probe(0, 12, c.falling ? Drive::None : Drive::Low);  // start level: high by pull-up, or low
    // Setting the start level may itself be an edge after the previous case, so both latches are
    // cleared after it; ones clear, and 0xFF covers all eight channels.
    wr(pint, PinInterrupts::kRise, 0xFF);
    wr(pint, PinInterrupts::kFall, 0xFF);
    // Written directly rather than through the set registers, so that an enable left by the
    // previous case is dropped.
    wr(pint, PinInterrupts::kIenr, c.ienr ? kCh2 : 0);
    wr(pint, PinInterrupts::kIenf, c.ienf ? kCh2 : 0);
    ASSERT_EQ(reg(PinInterrupts::kIst), 0u);
    probe(0, 12, c.falling ? Drive::Low : Drive::None);
    EXPECT_EQ(reg(PinInterrupts::kFall), c.falling ? kCh2 : 0u);
    EXPECT_EQ(reg(PinInterrupts::kRise), c.falling ? 0u : kCh2);
    EXPECT_EQ(reg(PinInterrupts::kIst), c.requested ? kCh2 : 0u);
    EXPECT_EQ(lines[2], c.requested);
  }
}

TEST_F(PinInterruptTest, HandlerClearsFallThenIstAndTheLineDrops) {
  route(2, 12);
  wr(pint, PinInterrupts::kSienf, kCh2);
  // probe() acts without advancing simulated time, so the rising request is logged at exactly t0.
  const Picos t0 = sched.now();
  probe(0, 12, Drive::Low);
  // Time moves on so that the drop gets a timestamp of its own.
  sched.run_until(us(3));
  wr(pint, PinInterrupts::kFall, 0);  // writing 0 does nothing
  EXPECT_EQ(reg(PinInterrupts::kIst), kCh2);
  wr(pint, PinInterrupts::kFall, kCh2);
  EXPECT_EQ(reg(PinInterrupts::kIst), 0u);
  // The request is already gone here, so this second step of the handler must add no event; the
  // exact log comparison below checks that.
  wr(pint, PinInterrupts::kIst, kCh2);
  EXPECT_EQ(irq_log, (std::vector<IrqEvent>{{t0, 2, true}, {us(3), 2, false}}));

  // Writing IST clears both edge latches.
  probe(0, 12, Drive::None);
  probe(0, 12, Drive::Low);
  EXPECT_EQ(reg(PinInterrupts::kRise) | reg(PinInterrupts::kFall), kCh2);
  wr(pint, PinInterrupts::kIst, kCh2);
  // The OR is zero only if both latches are clear, including RISE, which latched on the release
  // although IENR is off.
  EXPECT_EQ(reg(PinInterrupts::kRise) | reg(PinInterrupts::kFall), 0u);
  EXPECT_FALSE(lines[2]);
}

TEST_F(PinInterruptTest, SetAndClearEnableRegisters) {
  // Ones written to a set register add to the enables and zeros leave them alone: 0x81 then 0x02
  // gives 0x83, and clearing 0x80 leaves 0x03.
  wr(pint, PinInterrupts::kSienr, 0x81);
  wr(pint, PinInterrupts::kSienr, 0x02);
  wr(pint, PinInterrupts::kCienr, 0x80);
  wr(pint, PinInterrupts::kSienf, 0x30);
  wr(pint, PinInterrupts::kCienf, 0x10);
  EXPECT_EQ(reg(PinInterrupts::kIenr), 0x03u);
  EXPECT_EQ(reg(PinInterrupts::kIenf), 0x20u);
  EXPECT_EQ(reg(PinInterrupts::kSienr), 0u) << "write-only";
  EXPECT_EQ(reg(PinInterrupts::kCienf), 0u) << "write-only";
}

TEST_F(PinInterruptTest, LevelModeFollowsThePinAndIstSwitchesTheActiveLevel) {
  // The offset of 24 skips the port 0 pins, so the PINTSEL value is 31.
  route(4, 24 + 7);  // P1.7, high by its pull-up
  constexpr std::uint32_t ch4 = 1u << 4;
  wr(pint, PinInterrupts::kIsel, ch4);
  wr(pint, PinInterrupts::kSienr, ch4);  // level interrupt enabled, IENF 0: active low
  EXPECT_EQ(reg(PinInterrupts::kIst), 0u);
  probe(1, 7, Drive::Low);
  EXPECT_EQ(reg(PinInterrupts::kIst), ch4);
  EXPECT_TRUE(lines[4]);
  // In level mode this write flips the IENF bit instead of clearing a latch. The pin is still low,
  // so the request ends because low is no longer the active level.
  wr(pint, PinInterrupts::kIst, ch4);  // now active high
  EXPECT_EQ(reg(PinInterrupts::kIenf), ch4);
  EXPECT_EQ(reg(PinInterrupts::kIst), 0u);
  EXPECT_FALSE(lines[4]);
  probe(1, 7, Drive::None);
  EXPECT_TRUE(lines[4]);
  // The pin is still at its active level; removing the enable alone drops the line.
  wr(pint, PinInterrupts::kCienr, ch4);
  EXPECT_FALSE(lines[4]);
}

TEST_F(PinInterruptTest, PintselRoutesPortZeroAndPortOnePins) {
  struct Case {
    std::uint32_t pintsel;
    int port, pin;
  };
  // The rows sit on both sides of the port boundary: 23 is the last port 0 pin, 24 is P1.0, and 55
  // - 24 = 31 gives the last port 1 pin.
  const Case cases[] = {{0, 0, 0}, {12, 0, 12}, {23, 0, 23}, {24, 1, 0}, {39, 1, 15}, {55, 1, 31}};
  constexpr std::uint32_t ch5 = 1u << 5;
  wr(pint, PinInterrupts::kSienf, ch5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pintsel);
    route(5, c.pintsel);
    // Starting from -1 keeps an output that was not filled in from passing as port 0 or pin 0.
    int port = -1, pin = -1;
    ASSERT_TRUE(pint.routed_pin(5, port, pin));
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(pin, c.pin);
    // Another pin's edge is not this channel's.
    int other_pin = c.pin == 1 ? 2 : 1;
    probe(c.port, other_pin, Drive::Low);
    EXPECT_EQ(reg(PinInterrupts::kFall) & ch5, 0u);
    probe(c.port, c.pin, Drive::Low);
    EXPECT_EQ(reg(PinInterrupts::kIst), ch5);
    EXPECT_TRUE(lines[5]);
    wr(pint, PinInterrupts::kIst, ch5);
    probe(c.port, c.pin, Drive::None);
    probe(c.port, other_pin, Drive::None);
    // Releasing the routed pin latched a rising edge even without IENR, so it is cleared before
    // the next case.
    wr(pint, PinInterrupts::kRise, 0xFF);
  }
  // One past P1.31, the highest routable pin.
  route(5, 56);
  int port = 0, pin = 0;
  EXPECT_FALSE(pint.routed_pin(5, port, pin));
}

TEST_F(PinInterruptTest, ReroutingIsNoEdgeAndTheOldPinIsForgotten) {
  probe(0, 3, Drive::Low);
  route(1, 3);  // from P0.0 (high) to P0.3 (low)
  EXPECT_EQ(reg(PinInterrupts::kFall), 0u);
  // Moves from a low pin to a high one, which must not count as a rise either; the RISE check
  // below covers this and the later release of P0.3.
  route(1, 11);
  probe(0, 3, Drive::None);
  EXPECT_EQ(reg(PinInterrupts::kRise), 0u);
  // Shows that the channel still detects edges on its new pin after the two reroutes.
  probe(0, 11, Drive::Low);
  EXPECT_EQ(reg(PinInterrupts::kFall), 0x2u);
}

TEST_F(PinInterruptTest, NoEdgesWithoutTheClockButEdgesInDeepSleep) {
  route(1, 11);
  wr(pint, PinInterrupts::kSienf, 0x2);
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() & ~(1u << ahb::kPint));
  // The pin goes low and returns high, so no level difference is left to be found when the clock
  // comes back.
  probe(0, 11, Drive::Low);
  probe(0, 11, Drive::None);
  // Read past the bus on purpose: the register read that follows is then the single gated access
  // counted.
  EXPECT_EQ(pint.fall(), 0u);
  EXPECT_EQ(reg(PinInterrupts::kFall), 0u) << "register reads 0 with the clock off";
  EXPECT_EQ(pint.gated_accesses(), 1u);
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() | 1u << ahb::kPint);
  // Edges missed while the clock was off are lost, not delivered late.
  EXPECT_EQ(reg(PinInterrupts::kFall), 0u);

  syscon.enter_deep_sleep();
  probe(0, 11, Drive::Low);
  EXPECT_EQ(pint.fall(), 0x2u);
  EXPECT_TRUE(lines[1]) << "the IRQ the start logic wakes on";
}

TEST_F(PinInterruptTest, PatternMatchSelectionIsStoredAndNoted) {
  wr(pint, PinInterrupts::kPmSrc, 0xFFFFFFFF);
  wr(pint, PinInterrupts::kPmCfg, 0xFFFFFFFF);
  wr(pint, PinInterrupts::kPmCtrl, 0xFFFFFFFF);
  // Bits that do not read back show as zeros: the low byte here, bit 7 of PMCFG, and all but the
  // low two bits of PMCTRL. Three writes leave a single note.
  EXPECT_EQ(reg(PinInterrupts::kPmSrc), 0xFFFFFF00u);
  EXPECT_EQ(reg(PinInterrupts::kPmCfg), 0xFFFFFF7Fu);
  EXPECT_EQ(reg(PinInterrupts::kPmCtrl), 0x3u);
  EXPECT_EQ(pint.notes().size(), 1u);
}

// ---- group interrupts -----------------------------------------------------------

class GroupInterruptTest : public Mcu {};

TEST_F(GroupInterruptTest, OrAndAndOverBothPortsWithPolarity) {
  // Group members: P0.13 and P1.5, both high by their pull-ups.
  struct Case {
    const char* what;
    // A polarity bit of 0 makes that pin active low and 1 active high. In the mixed row P0.13
    // counts when low and P1.5 when high, so pulling down P0.13 alone satisfies the AND.
    std::uint32_t ctrl, pol0, pol1;
    bool low_p0_13, low_p1_5;
    bool condition;
  };
  constexpr std::uint32_t b13 = 1u << 13, b5 = 1u << 5;
  const Case cases[] = {
      {"OR active low, none low", 0, 0, 0, false, false, false},
      {"OR active low, one low", 0, 0, 0, true, false, true},
      {"OR active low, other low", 0, 0, 0, false, true, true},
      {"AND active low, one low", GroupInterrupt::kCtrlComb, 0, 0, true, false, false},
      {"AND active low, both low", GroupInterrupt::kCtrlComb, 0, 0, true, true, true},
      {"AND mixed polarity", GroupInterrupt::kCtrlComb, 0, b5, true, false, true},
      {"OR active high, both high", 0, b13, b5, false, false, true},
      {"OR active high, both low", 0, b13, b5, true, true, false},
  };
  // Evaluated in level mode, INT cleared last: INT then shows the condition
  // itself, whatever the order of the configuration writes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t ctrl = c.ctrl | GroupInterrupt::kCtrlTrig;
    wr(gint0, GroupInterrupt::kCtrl, ctrl);
    wr(gint0, GroupInterrupt::kPortPol0, c.pol0);
    wr(gint0, GroupInterrupt::kPortPol1, c.pol1);
    wr(gint0, GroupInterrupt::kPortEna0, b13);
    wr(gint0, GroupInterrupt::kPortEna1, b5);
    probe(0, 13, c.low_p0_13 ? Drive::Low : Drive::None);
    probe(1, 5, c.low_p1_5 ? Drive::Low : Drive::None);
    // Writing INT as 1 clears it, and level mode sets it again at once if the condition holds. In
    // the last row INT is still set from the row before, when both pins were high; only this
    // clear, after both went low, brings it to 0.
    wr(gint0, GroupInterrupt::kCtrl, ctrl | GroupInterrupt::kCtrlInt);
    EXPECT_EQ(gint0.condition(), c.condition);
    EXPECT_EQ(rd(gint0, GroupInterrupt::kCtrl) & GroupInterrupt::kCtrlInt, c.condition ? 1u : 0u);
    EXPECT_EQ(lines[8], c.condition);
  }
}

TEST_F(GroupInterruptTest, EdgeModeLatchesOnceLevelModeHoldsWhileTrue) {
  // P1.5, active low, in group 1.
  wr(gint1, GroupInterrupt::kPortPol1, 0);
  // Enabled after the polarity is set, so the high pin joins the group as inactive and raises
  // nothing.
  wr(gint1, GroupInterrupt::kPortEna1, 1u << 5);
  EXPECT_FALSE(lines[9]);
  probe(1, 5, Drive::Low);
  EXPECT_TRUE(lines[9]);
  // CTRL is written whole, so leaving out the TRIG bit keeps the group in edge mode.
  wr(gint1, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlInt);  // edge: clears while still true
  EXPECT_FALSE(lines[9]);
  // The condition turning false is not a trigger; edge mode latches when it becomes true.
  probe(1, 5, Drive::None);
  EXPECT_FALSE(lines[9]);

  // Switched while the pin is high, so the change of mode raises no request by itself.
  wr(gint1, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlTrig);
  probe(1, 5, Drive::Low);
  EXPECT_TRUE(lines[9]);
  wr(gint1, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlTrig | GroupInterrupt::kCtrlInt);
  EXPECT_TRUE(lines[9]) << "level: set again at once while the condition holds";
  probe(1, 5, Drive::None);
  EXPECT_TRUE(lines[9]) << "INT stays until cleared";
  wr(gint1, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlTrig | GroupInterrupt::kCtrlInt);
  EXPECT_FALSE(lines[9]);
  EXPECT_FALSE(lines[8]) << "group 0 untouched";
  // Goes through the whole log, so even a brief pulse on another line would be caught, not just a
  // wrong final state.
  for (const IrqEvent& e : irq_log) EXPECT_EQ(e.irq, 9);
}

TEST_F(GroupInterruptTest, EmptyGroupNeverTriggers) {
  // AND in level mode is the hardest setting for an empty group: an AND over no members would be
  // true by plain logic and would hold INT set.
  wr(gint0, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlComb | GroupInterrupt::kCtrlTrig);
  EXPECT_FALSE(gint0.condition());
  EXPECT_FALSE(lines[8]);
}

}  // namespace
}  // namespace vb
