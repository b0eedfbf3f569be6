// SYSCON on its own: the clock tree and the PLLs' lock in virtual time, the update
// enables, the dividers, deep-sleep and the wake-up's clocks, the gates, resets and
// routing, and the reset values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_rig.hpp"

namespace vb {
namespace {

using namespace chip_rig;

// ---- SYSCON -------------------------------------------------------------------

class SysconClock : public Mcu {
 protected:
  // A set bit in PDRUNCFG powers a block down, so clearing bits switches blocks on. The
  // read-modify-write keeps the state of the other blocks.
  void pd_clear(std::uint32_t bits) { wr(syscon, Syscon::kPdRunCfg, rd(syscon, Syscon::kPdRunCfg) & ~bits); }
  void pd_set(std::uint32_t bits) { wr(syscon, Syscon::kPdRunCfg, rd(syscon, Syscon::kPdRunCfg) | bits); }
  // Ends with a 0 to 1 step whatever the enable held before. The enable is left at 1, so a later
  // update that only wrote 1 would be no edge; the 0 in the middle makes the helper repeatable.
  void toggle(std::uint32_t uen) {
    wr(syscon, uen, 1);
    wr(syscon, uen, 0);
    wr(syscon, uen, 1);
  }
  // SystemInit up to a locked system PLL at 48 MHz, main clock still the IRC.
  void lock_pll() {
    // The PLL counts its lock time from the moment its input runs, so the wait is the crystal's
    // start-up time plus the lock time. 0x23 gives MSEL 3 and PSEL 1: 12 MHz * 4 = 48 MHz out,
    // with the CCO at 48 * 2 * 2 = 192 MHz, inside its range.
    pd_clear(lpc11u14::pd::kSysOsc);
    wr(syscon, Syscon::kSysOscCtrl, 0);
    wr(syscon, Syscon::kSysPllClkSel, 1);
    toggle(Syscon::kSysPllClkUen);
    wr(syscon, Syscon::kSysPllCtrl, 0x23);
    pd_clear(lpc11u14::pd::kSysPll);
    sched.run_until(sched.now() + Syscon::kSysOscStartTime + Syscon::kPllLockTime);
    ASSERT_TRUE(syscon.sys_pll_locked());
  }
  // Switches the main clock to the PLL output without asking for a lock; the tests of an unlocked
  // or dead PLL rely on that. Call lock_pll() first where a proper 48 MHz is wanted.
  void to_pll() {
    wr(syscon, Syscon::kMainClkSel, 3);
    toggle(Syscon::kMainClkUen);
  }
  // Looks for a piece of text in the notes gathered so far. A test that runs several cases has to
  // clear the notes between them, or an older note answers for a newer case.
  bool noted(const std::string& part) const {
    for (const auto& n : syscon.notes())
      if (n.text.find(part) != std::string::npos) return true;
    return false;
  }
};

// Walks the start-up register by register and checks the clocks between the steps, where
// lock_pll() would jump straight to the end. The recorded changes show at the end that the system
// clock moved exactly once.
TEST_F(SysconClock, SystemInitSequenceReaches48MHzOnlyAfterLockAndUpdate) {
  std::vector<std::uint64_t> changes;
  syscon.on_clock_change([&](std::uint64_t hz) { changes.push_back(hz); });
  EXPECT_EQ(syscon.system_clock_hz(), 12 * kMHz);

  pd_clear(lpc11u14::pd::kSysOsc);
  const Picos crystal_on = sched.now();
  wr(syscon, Syscon::kSysOscCtrl, 0);
  wr(syscon, Syscon::kSysPllClkSel, 1);
  toggle(Syscon::kSysPllClkUen);
  EXPECT_EQ(rd(syscon, Syscon::kSysPllClkUen) & 1, 1u);
  wr(syscon, Syscon::kSysPllCtrl, 0x23);
  pd_clear(lpc11u14::pd::kSysPll);

  // The crystal runs after its start-up time; until then the PLL has nothing to
  // lock to.
  EXPECT_EQ(syscon.sysosc_hz(), 0u);
  // The PLL is powered already, yet the next event is the crystal's start and not a lock: no lock
  // is scheduled while the PLL's input stands still.
  EXPECT_EQ(sched.next_time(), crystal_on + Syscon::kSysOscStartTime);
  run_to_next_event();
  EXPECT_EQ(syscon.sysosc_hz(), 12 * kMHz);
  const Picos powered_at = sched.now();

  // The lock is an event at exactly the lock time after that; nothing before it.
  EXPECT_EQ(sched.next_time(), powered_at + Syscon::kPllLockTime);
  EXPECT_EQ(rd(syscon, Syscon::kSysPllStat) & 1, 0u);
  // One picosecond short of the lock time, so a lock that comes early is caught as well as one
  // that comes late.
  sched.run_until(powered_at + Syscon::kPllLockTime - 1);
  EXPECT_EQ(rd(syscon, Syscon::kSysPllStat) & 1, 0u);
  wr(syscon, Syscon::kMainClkSel, 3);  // selected, not yet updated
  EXPECT_EQ(syscon.main_clock_hz(), 12 * kMHz);
  sched.run_until(powered_at + Syscon::kPllLockTime);
  EXPECT_EQ(rd(syscon, Syscon::kSysPllStat) & 1, 1u);
  EXPECT_EQ(syscon.system_clock_hz(), 12 * kMHz) << "lock alone does not switch the main clock";

  toggle(Syscon::kMainClkUen);
  EXPECT_EQ(rd(syscon, Syscon::kMainClkUen) & 1, 1u);
  EXPECT_EQ(syscon.main_clock_hz(), 48 * kMHz);
  // The divider is 1 from reset, so this write alters nothing and adds no second entry to the
  // recorded changes.
  wr(syscon, Syscon::kSysAhbClkDiv, 1);
  EXPECT_EQ(syscon.system_clock_hz(), 48 * kMHz);
  EXPECT_EQ(changes, std::vector<std::uint64_t>{48 * kMHz});

  // The USB half of SystemInit.
  pd_clear(lpc11u14::pd::kUsbPad);
  // The crystal has been running since the first half, so the USB PLL has one event ahead of it,
  // its lock, and a single run_to_next_event() reaches it.
  pd_clear(lpc11u14::pd::kUsbPll);
  wr(syscon, Syscon::kUsbPllClkSel, 1);
  toggle(Syscon::kUsbPllClkUen);
  wr(syscon, Syscon::kUsbPllCtrl, 0x23);
  EXPECT_EQ(rd(syscon, Syscon::kUsbPllStat) & 1, 0u);
  run_to_next_event();
  EXPECT_EQ(rd(syscon, Syscon::kUsbPllStat) & 1, 1u);
  wr(syscon, Syscon::kUsbClkSel, 0);
  wr(syscon, Syscon::kUsbClkDiv, 1);
  EXPECT_EQ(syscon.usb_clock_hz(), 48 * kMHz);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(syscon.notes().empty()) << syscon.notes().front().text;
}

// Each case is a list of writes replayed from the same start: main clock on the IRC, update enable
// at 0. The select is latched at the moment the enable goes from 0 to 1, so a select written after
// that edge waits for the next one. In "1->0->1" the first edge latches the old 0, and the second
// latches 3 and gives 48 MHz.
TEST_F(SysconClock, SelectTakesEffectOnlyOnARisingUpdateEnable) {
  lock_pll();
  using W = std::pair<std::uint32_t, std::uint32_t>;
  constexpr std::uint32_t SEL = Syscon::kMainClkSel, UEN = Syscon::kMainClkUen;
  struct Case {
    const char* what;
    std::vector<W> writes;
    std::uint64_t main_hz;
  };
  const Case cases[] = {
      {"select alone", {{SEL, 3}}, 12 * kMHz},
      {"select then 0->1", {{SEL, 3}, {UEN, 1}}, 48 * kMHz},
      {"0->1 before the select", {{UEN, 1}, {SEL, 3}}, 12 * kMHz},
      {"1->1 is no edge", {{UEN, 1}, {SEL, 3}, {UEN, 1}}, 12 * kMHz},
      {"1->0->1", {{UEN, 1}, {SEL, 3}, {UEN, 0}, {UEN, 1}}, 48 * kMHz},
      {"later select not latched", {{SEL, 3}, {UEN, 1}, {SEL, 0}}, 48 * kMHz},
      {"and latched on the next edge", {{SEL, 3}, {UEN, 1}, {SEL, 0}, {UEN, 0}, {UEN, 1}}, 12 * kMHz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Back to the IRC with the update enable at 0.
    wr(syscon, SEL, 0);
    // The 0, 1, 0 sequence makes an edge that latches the IRC select, whatever the last case left
    // in the enable, and then leaves it at 0 so that a case's first write of 1 counts as an edge.
    wr(syscon, UEN, 0);
    wr(syscon, UEN, 1);
    wr(syscon, UEN, 0);
    ASSERT_EQ(syscon.main_clock_hz(), 12 * kMHz);
    // Starts at 0 because the set-up above ends there; "select alone" never writes the enable and
    // must still read 0.
    std::uint32_t last_uen = 0;
    for (auto [reg, v] : c.writes) {
      wr(syscon, reg, v);
      if (reg == UEN) last_uen = v;
    }
    EXPECT_EQ(syscon.main_clock_hz(), c.main_hz);
    EXPECT_EQ(rd(syscon, UEN), last_uen) << "UEN reads what was written";
  }
}

TEST_F(SysconClock, PllInputSelectNeedsItsOwnUpdate) {
  // A 10 MHz crystal tells the PLL's two inputs apart.
  Syscon s{sched, 10 * kMHz};
  // This instance has its own registers, so its crystal must be powered and given its start-up
  // time here. The PLL itself stays powered down: the main clock is taken from the PLL's input,
  // which does not need it.
  wr(s, Syscon::kPdRunCfg, rd(s, Syscon::kPdRunCfg) & ~lpc11u14::pd::kSysOsc);
  sched.run_until(sched.now() + Syscon::kSysOscStartTime);
  wr(s, Syscon::kMainClkSel, 1);  // main = PLL input
  wr(s, Syscon::kMainClkUen, 1);
  wr(s, Syscon::kSysPllClkSel, 1);
  EXPECT_EQ(s.main_clock_hz(), 12 * kMHz) << "still the IRC";
  wr(s, Syscon::kSysPllClkUen, 1);
  // The main clock follows its source at once: a new PLL input reaches it with no further edge on
  // the main clock's own update enable.
  EXPECT_EQ(s.main_clock_hz(), 10 * kMHz);
}

// With lock time T, the first write at t would lock at t + T. The second write at t + T/2 discards
// that, so at t + T the PLL is still unlocked and the lock comes at t + 3T/2.
TEST_F(SysconClock, LockRestartsWhenThePllIsReconfiguredAndStopsWhenPoweredDown) {
  lock_pll();
  wr(syscon, Syscon::kSysPllCtrl, 0x24);  // MSEL 4: 60 MHz, CCO 240 MHz
  EXPECT_FALSE(syscon.sys_pll_locked());
  Picos t = sched.now();
  EXPECT_EQ(sched.next_time(), t + Syscon::kPllLockTime);
  sched.run_until(t + Syscon::kPllLockTime / 2);
  wr(syscon, Syscon::kSysPllCtrl, 0x23);  // changed again while locking: starts over
  sched.run_until(t + Syscon::kPllLockTime);
  EXPECT_FALSE(syscon.sys_pll_locked());
  run_to_next_event();
  EXPECT_TRUE(syscon.sys_pll_locked());
  EXPECT_EQ(sched.now(), t + Syscon::kPllLockTime / 2 + Syscon::kPllLockTime);

  pd_set(lpc11u14::pd::kSysPll);
  EXPECT_FALSE(syscon.sys_pll_locked());
  EXPECT_EQ(sched.next_time(), kNever) << "no lock pending for an unpowered PLL";
  EXPECT_EQ(syscon.sys_pll_out_hz(), 0u);
}

TEST_F(SysconClock, PllWithItsCcoOutOfRangeNeverLocks) {
  lock_pll();
  // MSEL 3 with PSEL 0 puts the CCO at 96 MHz. The lock held until now is dropped and no new lock
  // event is scheduled, so waiting longer would not help.
  wr(syscon, Syscon::kSysPllCtrl, 0x03);  // PSEL 0: CCO = 48 MHz * 2, below 156 MHz
  EXPECT_EQ(sched.next_time(), kNever);
  EXPECT_FALSE(syscon.sys_pll_locked());
  EXPECT_TRUE(noted("CCO"));
}

// A main clock switched to a bad source is not refused. A PLL with a running input but no lock
// passes its nominal 48 MHz on, while one without input or power gives 0 Hz; both leave a note.
// The last two cases lose the source after a proper switch, so the check also has to happen on
// power changes.
TEST_F(SysconClock, MainClockFromADeadOrUnlockedSourceIsNoted) {
  struct Case {
    const char* what;
    bool lock_first;
    Picos wait;                      // without the lock: time from powering the crystal and PLL to the switch
    std::uint32_t power_down_after;  // PDRUNCFG bits set after switching
    std::uint64_t main_hz;
    const char* note;
  };
  const Case cases[] = {
      {"PLL selected before lock", false, Syscon::kSysOscStartTime, 0, 48 * kMHz, "before SYSPLLSTAT.LOCK"},
      {"PLL selected before the crystal runs", false, 0, 0, 0, "not running"},
      {"crystal powered down under the PLL", true, 0, lpc11u14::pd::kSysOsc, 0, "not running"},
      {"PLL powered down while in use", true, 0, lpc11u14::pd::kSysPll, 0, "not running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one scheduler whose time runs on, so the registers are put back to their
    // reset values while the waits are taken relative to the current time.
    syscon.reset();
    wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() | 1u << ahb::kIocon);
    if (c.lock_first) {
      lock_pll();
    } else {
      pd_clear(lpc11u14::pd::kSysOsc);
      wr(syscon, Syscon::kSysPllClkSel, 1);
      toggle(Syscon::kSysPllClkUen);
      wr(syscon, Syscon::kSysPllCtrl, 0x23);
      pd_clear(lpc11u14::pd::kSysPll);
      sched.run_until(sched.now() + c.wait);
    }
    to_pll();
    if (c.power_down_after) pd_set(c.power_down_after);
    EXPECT_EQ(syscon.main_clock_hz(), c.main_hz);
    // The AHB divider is 1 after the reset, so the system clock equals the main clock, also when
    // that is 0.
    EXPECT_EQ(syscon.system_clock_hz(), c.main_hz);
    EXPECT_TRUE(noted(c.note));
    // Three of the cases look for the same words, "not running"; without this an earlier case's
    // note would satisfy a later one.
    syscon.clear_notes();
  }
}

TEST_F(SysconClock, AhbDividerDividesTheSystemClockButNotThePeripheralClocks) {
  lock_pll();
  to_pll();
  wr(syscon, Syscon::kSsp0ClkDiv, 2);
  wr(syscon, Syscon::kSsp1ClkDiv, 1);
  int pclk_changes = 0;
  // Registered after the PLL switch and the SSP dividers are set, so that those changes are not
  // counted.
  syscon.on_peripheral_clock_change([&] { ++pclk_changes; });
  // A divider of 0 stops the clock instead of dividing by zero, and the final 1 shows that it
  // comes back. For 255 the result is whole hertz, 48000000 / 255 = 188235, rounded down.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {1, 48 * kMHz}, {2, 24 * kMHz}, {3, 16 * kMHz}, {255, 48 * kMHz / 255}, {0, 0}, {1, 48 * kMHz}};
  for (auto [div, hz] : cases) {
    SCOPED_TRACE(div);
    wr(syscon, Syscon::kSysAhbClkDiv, div);
    EXPECT_EQ(syscon.system_clock_hz(), hz);
    EXPECT_EQ(syscon.main_clock_hz(), 48 * kMHz);
    EXPECT_EQ(syscon.ssp_clock_hz(0), 24 * kMHz);
    EXPECT_EQ(syscon.ssp_clock_hz(1), 48 * kMHz);
  }
  // The SSP clocks are divided from the main clock, ahead of the AHB divider, so none of the six
  // writes may announce a peripheral clock change.
  EXPECT_EQ(pclk_changes, 0);
  wr(syscon, Syscon::kSsp0ClkDiv, 0);
  EXPECT_EQ(syscon.ssp_clock_hz(0), 0u);
  EXPECT_EQ(pclk_changes, 1);
}

// Deep-sleep powers the crystal and the PLL down; PDAWAKECFG powers them again, and
// the main clock gets what its select finds: the IRC at once, or from the PLL
// output nothing until the crystal has started and then the unlocked PLL.
TEST_F(SysconClock, DeepSleepStopsTheClocksAndTheWakeUpWaitsForCrystalAndLock) {
  struct Case {
    const char* what;
    std::uint32_t main_during_sleep;  // MAINCLKSEL at WFI
    std::uint64_t hz_at_wake;         // from the wake-up until the crystal runs
    std::uint64_t hz_crystal_running; // from then until LOCK
    std::uint64_t pll_unlocked;       // violations
  };
  const Case cases[] = {
      {"IRC selected before WFI", 0, 12 * kMHz, 12 * kMHz, 0},
      {"main clock left on the PLL", 3, 0, 48 * kMHz, 1},
  };
  RuleLog rules;
  syscon.set_rule_log(&rules);
  std::vector<std::uint64_t> changes;
  syscon.on_clock_change([&](std::uint64_t hz) { changes.push_back(hz); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    syscon.reset();
    lock_pll();
    to_pll();
    // PMU_Sleep: PDAWAKECFG = PDRUNCFG, PDSLEEPCFG with BOD and WDT oscillator kept on.
    wr(syscon, Syscon::kPdAwakeCfg, rd(syscon, Syscon::kPdRunCfg));
    wr(syscon, Syscon::kPdRunCfg, rd(syscon, Syscon::kPdRunCfg) & ~lpc11u14::pd::kWdtOsc);
    wr(syscon, Syscon::kPdSleepCfg, rd(syscon, Syscon::kPdSleepCfg) & ~0x48u);
    const std::uint32_t awake = rd(syscon, Syscon::kPdAwakeCfg);
    wr(syscon, Syscon::kMainClkSel, c.main_during_sleep);
    toggle(Syscon::kMainClkUen);
    // The set-up has caused clock changes of its own; from here on the records hold just the
    // sleep, the wake-up and the switch back.
    rules.clear();
    changes.clear();

    syscon.enter_deep_sleep();
    // Zero in both cases: the IRC is powered down in deep-sleep too, so selecting it beforehand
    // does not keep the core clocked.
    EXPECT_EQ(syscon.system_clock_hz(), 0u);
    EXPECT_FALSE(syscon.sys_pll_locked());
    EXPECT_FALSE(syscon.sysosc_running());
    EXPECT_FALSE(syscon.powered(lpc11u14::pd::kIrc));
    EXPECT_TRUE(syscon.powered(lpc11u14::pd::kWdtOsc)) << "kept by PDSLEEPCFG";
    EXPECT_EQ(sched.next_time(), kNever);
    // A long sleep shows that the crystal's start-up and the lock are timed from the wake-up and
    // not from the moment of falling asleep.
    sched.run_until(sched.now() + sec(1));

    syscon.exit_deep_sleep();
    const Picos woke = sched.now();
    EXPECT_EQ(rd(syscon, Syscon::kPdRunCfg), awake) << "PDAWAKECFG copied to PDRUNCFG";
    EXPECT_EQ(syscon.system_clock_hz(), c.hz_at_wake);
    EXPECT_FALSE(syscon.sysosc_running());
    EXPECT_EQ(sched.next_time(), woke + Syscon::kSysOscStartTime);
    sched.run_until(woke + Syscon::kSysOscStartTime - 1);
    EXPECT_EQ(syscon.system_clock_hz(), c.hz_at_wake) << "one picosecond before the crystal runs";
    EXPECT_EQ(rules.count("pll-unlocked"), 0u);

    run_to_next_event();
    EXPECT_TRUE(syscon.sysosc_running());
    EXPECT_EQ(syscon.system_clock_hz(), c.hz_crystal_running);
    EXPECT_FALSE(syscon.sys_pll_locked());
    // With the PLL left selected, the breach comes when the crystal starts: the PLL then clocks
    // the core at 48 MHz without a lock. Before that it gave no clock at all, which does not count
    // as this breach.
    EXPECT_EQ(rules.count("pll-unlocked"), c.pll_unlocked);
    EXPECT_EQ(rules.total(), c.pll_unlocked);
    EXPECT_EQ(sched.next_time(), woke + Syscon::kSysOscStartTime + Syscon::kPllLockTime);
    run_to_next_event();
    EXPECT_TRUE(syscon.sys_pll_locked());
    EXPECT_EQ(rules.total(), c.pll_unlocked) << "LOCK itself is no breach";

    // Back on the PLL once it is locked, as the wake-up of PMU_Sleep does.
    wr(syscon, Syscon::kMainClkSel, 3);
    toggle(Syscon::kMainClkUen);
    EXPECT_EQ(syscon.system_clock_hz(), 48 * kMHz);
    EXPECT_EQ(rules.total(), c.pll_unlocked);
    // Only a new frequency is announced. From the IRC that is 0 at sleep, 12 MHz at the wake-up
    // and 48 MHz at the switch. With the PLL left selected the clock stays 0 at the wake-up, goes
    // to 48 MHz with the crystal, and neither the lock nor the repeated select changes it.
    std::vector<std::uint64_t> want = {0, 12 * kMHz, 48 * kMHz};
    if (c.main_during_sleep == 3) want = {0, 48 * kMHz};
    EXPECT_EQ(changes, want);
  }
  // The log is a local of this test and syscon belongs to the fixture, so the pointer is taken
  // back before the log goes away.
  syscon.set_rule_log(nullptr);
}

// A PLL fed by the IRC runs as soon as the IRC does: left selected across a sleep,
// it clocks the core unlocked from the wake-up on.
TEST_F(SysconClock, WakeWithThePllOnTheIrcLeftSelectedBreaksTheLockRuleAtOnce) {
  RuleLog rules;
  syscon.set_rule_log(&rules);
  // The PLL's input select is left at its reset value, the IRC, which already runs. No crystal
  // start comes first, so the next event is the lock itself.
  wr(syscon, Syscon::kSysPllCtrl, 0x23);
  pd_clear(lpc11u14::pd::kSysPll);
  run_to_next_event();
  ASSERT_TRUE(syscon.sys_pll_locked());
  to_pll();
  wr(syscon, Syscon::kPdAwakeCfg, rd(syscon, Syscon::kPdRunCfg));
  syscon.enter_deep_sleep();
  sched.run_until(sched.now() + ms(10));
  EXPECT_EQ(rules.total(), 0u);
  syscon.exit_deep_sleep();
  EXPECT_EQ(syscon.system_clock_hz(), 48 * kMHz);
  EXPECT_EQ(rules.count("pll-unlocked"), 1u);
  // The lock is counted from the wake-up directly, with no crystal start-up time before it.
  EXPECT_EQ(sched.next_time(), sched.now() + Syscon::kPllLockTime);
  syscon.set_rule_log(nullptr);
}

TEST_F(SysconClock, WakeWithThePllPoweredDownInPdawakecfgStopsTheMainClock) {
  lock_pll();
  to_pll();
  // The wake-up copies PDAWAKECFG to PDRUNCFG, so this bit leaves the PLL off while the main clock
  // select still points at it.
  wr(syscon, Syscon::kPdAwakeCfg, rd(syscon, Syscon::kPdRunCfg) | lpc11u14::pd::kSysPll);
  syscon.enter_deep_sleep();
  syscon.exit_deep_sleep();
  EXPECT_EQ(syscon.main_clock_hz(), 0u);
  EXPECT_TRUE(noted("not running"));
}

TEST_F(SysconClock, GatesResetsRoutingAndStatusRegisters) {
  std::vector<std::uint32_t> ahb_seen, preset_seen;
  std::vector<std::pair<int, int>> pintsel_seen;
  syscon.on_sysahbclkctrl_change([&](std::uint32_t v) { ahb_seen.push_back(v); });
  syscon.on_presetctrl_change([&](std::uint32_t v) { preset_seen.push_back(v); });
  syscon.on_pintsel_change([&](int ch, std::uint8_t pin) { pintsel_seen.push_back({ch, pin}); });

  std::uint32_t before = syscon.sysahbclkctrl();
  wr(syscon, Syscon::kSysAhbClkCtrl, 0xFFFFFFFE);  // SYS cannot be cleared, reserved bits stay 0
  EXPECT_EQ(syscon.sysahbclkctrl(), 0x0D8DFFFFu);
  EXPECT_TRUE(syscon.ahb_clock(ahb::kUsbSram));
  wr(syscon, Syscon::kSysAhbClkCtrl, before);
  // Each write that changed the gates made one call, and the value passed is the one stored after
  // masking, not the one written.
  EXPECT_EQ(ahb_seen, (std::vector<std::uint32_t>{0x0D8DFFFFu, before}));

  EXPECT_TRUE(syscon.peripheral_in_reset(lpc11u14::preset::kSsp0));
  // A 1 releases a block from reset and a 0 holds it there. 0x5 sets bits 0 and 2, which frees
  // SSP0 and SSP1 and keeps the I2C block, bit 1, in reset.
  wr(syscon, Syscon::kPresetCtrl, 0x5);
  EXPECT_FALSE(syscon.peripheral_in_reset(lpc11u14::preset::kSsp0));
  EXPECT_TRUE(syscon.peripheral_in_reset(lpc11u14::preset::kI2c));
  EXPECT_FALSE(syscon.peripheral_in_reset(lpc11u14::preset::kSsp1));
  wr(syscon, Syscon::kPresetCtrl, 0x5);  // no change, no call
  EXPECT_EQ(preset_seen, std::vector<std::uint32_t>{0x5});

  wr(syscon, Syscon::kPintSel(2), 12);
  wr(syscon, Syscon::kPintSel(7), 0xFF);  // six bits
  EXPECT_EQ(syscon.pintsel(2), 12);
  EXPECT_EQ(syscon.pintsel(7), 63);
  EXPECT_EQ(pintsel_seen, (std::vector<std::pair<int, int>>{{2, 12}, {7, 63}}));

  // Bits outside the implemented ones are dropped on the write: 0x106 loses bit 8 and reads back
  // as 0x06.
  wr(syscon, Syscon::kStartErP0, 0x106);
  wr(syscon, Syscon::kStartErP1, 0xFFFFFFFF);
  EXPECT_EQ(syscon.starterp0(), 0x06u);
  EXPECT_EQ(syscon.starterp1(), 0x00383000u);

  EXPECT_EQ(rd(syscon, Syscon::kSysRstStat), 0x1u) << "power-on";
  // Writing a 1 clears the flag, so the 0x10 read after the next reset is that reset's own cause
  // and not a leftover.
  wr(syscon, Syscon::kSysRstStat, 0x1);
  EXPECT_EQ(rd(syscon, Syscon::kSysRstStat), 0x0u);
  syscon.system_reset();
  EXPECT_EQ(rd(syscon, Syscon::kSysRstStat), 0x10u);
  // A reset re-announces gates, resets and routing at their reset values.
  EXPECT_EQ(ahb_seen.back(), 0x485Fu);
  EXPECT_EQ(preset_seen.back(), 0u);
  // Two calls come from the writes above and eight from the reset, one for each channel, including
  // those that were already at 0. A listener can thus rebuild its whole routing from the calls.
  ASSERT_EQ(pintsel_seen.size(), 2u + 8u);
  EXPECT_EQ(pintsel_seen.back(), (std::pair<int, int>{7, 0}));
  EXPECT_EQ(rd(syscon, Syscon::kDeviceId), Syscon::kDefaultDeviceId);
  wr(syscon, Syscon::kDeviceId, 0);
  EXPECT_EQ(rd(syscon, Syscon::kDeviceId), Syscon::kDefaultDeviceId);
}

TEST_F(SysconClock, ResetValuesOfTheClockAndPowerRegisters) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {Syscon::kSysMemRemap, 0x2},   {Syscon::kPresetCtrl, 0x0},   {Syscon::kSysAhbClkDiv, 0x1},
      {Syscon::kWdtOscCtrl, 0xA0},   {Syscon::kIrqLatency, 0x10},  {Syscon::kPdSleepCfg, 0xFFFF},
      {Syscon::kPdAwakeCfg, 0xEDF0}, {Syscon::kPdRunCfg, 0xEDF0},  {Syscon::kUsbClkDiv, 0x1},
      {Syscon::kSysAhbClkCtrl, 0x485F},
  };
  // An instance of its own, so that nothing done to the fixture's SYSCON can colour the reset
  // values.
  Syscon fresh{sched};
  for (auto [off, v] : cases) EXPECT_EQ(rd(fresh, off), v) << std::hex << off;
  EXPECT_EQ(fresh.system_clock_hz(), 12 * kMHz);
  EXPECT_EQ(fresh.wdtosc_hz(), 0u) << "watchdog oscillator powered down at reset";
  // A read at an offset that is no known register is recorded with its offset. Exactly one entry
  // also shows that the registers read in the table above were all recognised.
  rd(fresh, 0x3F0);
  ASSERT_EQ(fresh.unknown_accesses().size(), 1u);
  EXPECT_EQ(fresh.unknown_accesses()[0].offset, 0x3F0u);
}

}  // namespace
}  // namespace vb
