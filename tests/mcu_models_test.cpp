// The chip's system blocks on their own: SYSCON's clock tree and PLL lock in
// virtual time, IOCON, the GPIO ports against the pin nets, the pin and group
// interrupts with their IRQ lines, and the PMU's PCON.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "vboard/core/net.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/gpio.hpp"
#include "vboard/mcu/iocon.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/mcu/pint.hpp"
#include "vboard/mcu/pmu.hpp"
#include "vboard/mcu/syscon.hpp"

namespace vb {
namespace {

namespace ahb = lpc11u14::ahb;

constexpr std::uint64_t kMHz = 1'000'000;

// Each access gets a fresh MmioAccess that is then dropped, so tests see the register value alone.
// Pass size 1 or 2 for byte and halfword accesses.
std::uint32_t rd(Mmio& m, std::uint32_t off, unsigned size = 4) {
  MmioAccess a;
  return m.read(off, size, a);
}
void wr(Mmio& m, std::uint32_t off, std::uint32_t v, unsigned size = 4) {
  MmioAccess a;
  m.write(off, v, size, a);
}

// The defaulted comparison lets a test match the whole interrupt log, times included, against a
// literal list.
struct IrqEvent {
  Picos time;
  int irq;
  bool level;
  bool operator==(const IrqEvent&) const = default;
};

// The chip's system blocks wired as the board wires them, a net on every pin.
class Mcu : public ::testing::Test {
 protected:
  // The models are members and already exist when this body runs. Each pin gets its own net before
  // the first register write, so no test meets an unattached pin.
  Mcu() {
    for (int port = 0; port < 2; ++port)
      for (int pin = 0; pin < lpc11u14::kPinsPerPort[port]; ++pin) {
        char name[16];
        std::snprintf(name, sizeof name, "P%d.%d", port, pin);
        nets[{port, pin}] = std::make_unique<Net>(name, sched);
        gpio.attach(port, pin, *nets[{port, pin}]);
      }
    // What SystemInit and GPIOInit switch on: IOCON, pin and group interrupts.
    wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() | 1u << ahb::kIocon | 1u << ahb::kPint |
                                            1u << ahb::kGroup0Int | 1u << ahb::kGroup1Int);
  }

  Net& net(int port, int pin) { return *nets.at({port, pin}); }
  // A device on the pin, as the board's models drive it.
  void probe(int port, int pin, Drive d) {
    // A pin gets one probe driver, made on first use and reused after that. A later call thus
    // changes what the same device drives, and Drive::None lets go, instead of leaving an older
    // driver fighting the new one.
    auto key = std::make_pair(port, pin);
    if (!probes.count(key)) probes[key] = net(port, pin).add_driver("test probe");
    net(port, pin).drive(probes[key], d);
  }
  // Stops exactly at the next event's time, so a test can read sched.now() as the moment it
  // happened. The ASSERT leaves this helper only; the calling test runs on after a failure.
  void run_to_next_event() {
    Picos t = sched.next_time();
    ASSERT_NE(t, kNever) << "nothing scheduled";
    sched.run_until(t);
  }
  // Keeps both the history with its times and the latest level. Reading lines[n] for a line that
  // was never reported yields false.
  void on_irq(int irq, bool level) {
    irq_log.push_back({sched.now(), irq, level});
    lines[irq] = level;
  }

  // Declaration order matters here: members are built top to bottom and destroyed in reverse. The
  // scheduler, the nets and the interrupt records come before the models that refer to them, and
  // syscon comes before the blocks that use it.
  Scheduler sched;
  std::map<std::pair<int, int>, std::unique_ptr<Net>> nets;  // outlive the models
  std::map<std::pair<int, int>, int> probes;
  std::vector<IrqEvent> irq_log;
  std::map<int, bool> lines;
  Syscon syscon{sched};
  // The gate is a callback that asks syscon when it is called, so clearing a clock bit in the
  // middle of a test takes effect without rewiring anything.
  Iocon iocon{sched, [this] { return syscon.ahb_clock(ahb::kIocon); }};
  Gpio gpio{sched, iocon, [this] { return syscon.ahb_clock(ahb::kGpio); }};
  PinInterrupts pint{sched, syscon, gpio, [this](int irq, bool level) { on_irq(irq, level); }};
  GroupInterrupt gint0{0, sched, syscon, gpio, [this](int irq, bool level) { on_irq(irq, level); }};
  GroupInterrupt gint1{1, sched, syscon, gpio, [this](int irq, bool level) { on_irq(irq, level); }};
  Pmu pmu;
};

// ---- SYSCON -------------------------------------------------------------------

class SysconClock : public Mcu {
 protected:
  // PDRUNCFG holds power-down bits: clearing one switches the block on, setting one switches it
  // off. Both helpers read first so that the other blocks keep their state.
  void pd_clear(std::uint32_t bits) { wr(syscon, Syscon::kPdRunCfg, rd(syscon, Syscon::kPdRunCfg) & ~bits); }
  void pd_set(std::uint32_t bits) { wr(syscon, Syscon::kPdRunCfg, rd(syscon, Syscon::kPdRunCfg) | bits); }
  // Writing 1, 0, 1 guarantees a rising edge whatever the register held before, and leaves it at
  // 1. A single write of 1 would do nothing if it was already 1.
  void toggle(std::uint32_t uen) {
    wr(syscon, uen, 1);
    wr(syscon, uen, 0);
    wr(syscon, uen, 1);
  }
  // SystemInit up to a locked system PLL at 48 MHz, main clock still the IRC.
  void lock_pll() {
    // The crystal must be powered and selected as the PLL input, with its own update edge, for the
    // PLL to multiply it.
    pd_clear(lpc11u14::pd::kSysOsc);
    wr(syscon, Syscon::kSysOscCtrl, 0);
    wr(syscon, Syscon::kSysPllClkSel, 1);
    toggle(Syscon::kSysPllClkUen);
    // 0x23 is MSEL 3 and PSEL 1: 12 MHz * 4 = 48 MHz out, with the CCO at 48 * 2 * 2 = 192 MHz,
    // inside its range.
    wr(syscon, Syscon::kSysPllCtrl, 0x23);
    pd_clear(lpc11u14::pd::kSysPll);
    // The two times add up because the lock time starts when the crystal runs, not when the PLL is
    // powered.
    sched.run_until(sched.now() + Syscon::kSysOscStartTime + Syscon::kPllLockTime);
    ASSERT_TRUE(syscon.sys_pll_locked());
  }
  // Select value 3 is the PLL output. This does not wait for lock, which the tests of an unlocked
  // PLL rely on.
  void to_pll() {
    wr(syscon, Syscon::kMainClkSel, 3);
    toggle(Syscon::kMainClkUen);
  }
  // Matches a fragment of the note, so tests do not depend on its full wording.
  bool noted(const std::string& part) const {
    for (const auto& n : syscon.notes())
      if (n.text.find(part) != std::string::npos) return true;
    return false;
  }
};

// Walks the start-up sequence one register at a time and checks after each step what has changed
// and what has not. Virtual time moves only where the test runs the scheduler, so the start and
// lock times are compared exactly.
TEST_F(SysconClock, SystemInitSequenceReaches48MHzOnlyAfterLockAndUpdate) {
  std::vector<std::uint64_t> changes;
  syscon.on_clock_change([&](std::uint64_t hz) { changes.push_back(hz); });
  EXPECT_EQ(syscon.system_clock_hz(), 12 * kMHz);

  pd_clear(lpc11u14::pd::kSysOsc);
  // Register writes take no virtual time, so this is also the time at which the PLL is powered a
  // few lines below.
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
  // The one event due is the crystal's start. The lock is not scheduled until the PLL has an
  // input.
  EXPECT_EQ(sched.next_time(), crystal_on + Syscon::kSysOscStartTime);
  run_to_next_event();
  EXPECT_EQ(syscon.sysosc_hz(), 12 * kMHz);
  const Picos powered_at = sched.now();

  // The lock is an event at exactly the lock time after that; nothing before it.
  EXPECT_EQ(sched.next_time(), powered_at + Syscon::kPllLockTime);
  EXPECT_EQ(rd(syscon, Syscon::kSysPllStat) & 1, 0u);
  // One picosecond short of the lock time, to pin the lock to its exact moment.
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
  // The divider is already 1 after reset, so this write changes no clock and must add nothing to
  // the list of changes checked below.
  wr(syscon, Syscon::kSysAhbClkDiv, 1);
  EXPECT_EQ(syscon.system_clock_hz(), 48 * kMHz);
  // A single entry shows that selecting the source, locking the PLL and rewriting the same divider
  // all went unreported; the update edge alone moved the system clock.
  EXPECT_EQ(changes, std::vector<std::uint64_t>{48 * kMHz});

  // The USB half of SystemInit.
  pd_clear(lpc11u14::pd::kUsbPad);
  pd_clear(lpc11u14::pd::kUsbPll);
  wr(syscon, Syscon::kUsbPllClkSel, 1);
  toggle(Syscon::kUsbPllClkUen);
  wr(syscon, Syscon::kUsbPllCtrl, 0x23);
  EXPECT_EQ(rd(syscon, Syscon::kUsbPllStat) & 1, 0u);
  // The crystal has been running since earlier in the test, so the next event is the USB PLL's
  // lock, with no start-up time before it.
  run_to_next_event();
  EXPECT_EQ(rd(syscon, Syscon::kUsbPllStat) & 1, 1u);
  wr(syscon, Syscon::kUsbClkSel, 0);
  wr(syscon, Syscon::kUsbClkDiv, 1);
  EXPECT_EQ(syscon.usb_clock_hz(), 48 * kMHz);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(syscon.notes().empty()) << syscon.notes().front().text;
}

// Each case replays a list of register writes from the same starting point. The select register is
// sampled at the moment the update enable goes from 0 to 1, and the order of the writes decides
// the outcome.
TEST_F(SysconClock, SelectTakesEffectOnlyOnARisingUpdateEnable) {
  lock_pll();
  using W = std::pair<std::uint32_t, std::uint32_t>;
  constexpr std::uint32_t SEL = Syscon::kMainClkSel, UEN = Syscon::kMainClkUen;
  struct Case {
    const char* what;
    std::vector<W> writes;
    std::uint64_t main_hz;
  };
  // In "0->1 before the select" the edge latches the old select 0, the IRC, and the later 3 waits
  // for an edge that does not come: 12 MHz. In "1->0->1" the second edge picks up the 3: 48 MHz.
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
    // The first 0 makes the following 1 a real edge, whatever the previous case left in the
    // register. The last 0 lets a case start with an edge of its own.
    wr(syscon, UEN, 0);
    wr(syscon, UEN, 1);
    wr(syscon, UEN, 0);
    ASSERT_EQ(syscon.main_clock_hz(), 12 * kMHz);
    // The preparation above leaves the enable at 0, which is what a case that never writes it must
    // read back.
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
  // This is a second SYSCON on the shared scheduler with a different crystal. With 12 MHz on both
  // inputs a wrong selection would not show.
  wr(s, Syscon::kPdRunCfg, rd(s, Syscon::kPdRunCfg) & ~lpc11u14::pd::kSysOsc);
  sched.run_until(sched.now() + Syscon::kSysOscStartTime);
  // The main clock takes the PLL's input directly, so this test never powers the PLL or waits for
  // a lock.
  wr(s, Syscon::kMainClkSel, 1);  // main = PLL input
  wr(s, Syscon::kMainClkUen, 1);
  wr(s, Syscon::kSysPllClkSel, 1);
  EXPECT_EQ(s.main_clock_hz(), 12 * kMHz) << "still the IRC";
  wr(s, Syscon::kSysPllClkUen, 1);
  EXPECT_EQ(s.main_clock_hz(), 10 * kMHz);
}

// The lock timer belongs to the current settings: a new PLLCTRL value drops the lock and starts
// the full time again, and powering the PLL down cancels the pending event.
TEST_F(SysconClock, LockRestartsWhenThePllIsReconfiguredAndStopsWhenPoweredDown) {
  lock_pll();
  wr(syscon, Syscon::kSysPllCtrl, 0x24);  // MSEL 4: 60 MHz, CCO 240 MHz
  EXPECT_FALSE(syscon.sys_pll_locked());
  Picos t = sched.now();
  EXPECT_EQ(sched.next_time(), t + Syscon::kPllLockTime);
  // Half way through the lock the setting changes again. The lock then comes at 1.5 lock times
  // after t, so at t plus one lock time it must still be missing.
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

// 12 MHz * 4 = 48 MHz would be a valid output, but PSEL 0 puts the CCO at 96 MHz. No lock event is
// scheduled at all, so waiting longer would not help.
TEST_F(SysconClock, PllWithItsCcoOutOfRangeNeverLocks) {
  lock_pll();
  wr(syscon, Syscon::kSysPllCtrl, 0x03);  // PSEL 0: CCO = 48 MHz * 2, below 156 MHz
  EXPECT_EQ(sched.next_time(), kNever);
  EXPECT_FALSE(syscon.sys_pll_locked());
  EXPECT_TRUE(noted("CCO"));
}

TEST_F(SysconClock, MainClockFromADeadOrUnlockedSourceIsNoted) {
  struct Case {
    const char* what;
    bool lock_first;
    Picos wait;                      // without the lock: time from powering the crystal and PLL to the switch
    std::uint32_t power_down_after;  // PDRUNCFG bits set after switching
    std::uint64_t main_hz;
    const char* note;
  };
  // In the first case the wait covers the crystal's start but not the lock, so the PLL already
  // delivers 48 MHz, unlocked. With no wait its input is dead and the main clock is 0. The last
  // two switch cleanly and then lose a source that is in use.
  const Case cases[] = {
      {"PLL selected before lock", false, Syscon::kSysOscStartTime, 0, 48 * kMHz, "before SYSPLLSTAT.LOCK"},
      {"PLL selected before the crystal runs", false, 0, 0, 0, "not running"},
      {"crystal powered down under the PLL", true, 0, lpc11u14::pd::kSysOsc, 0, "not running"},
      {"PLL powered down while in use", true, 0, lpc11u14::pd::kSysPll, 0, "not running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the clock tree back to its power-on state, since the case before left the main clock on
    // the PLL, running or dead.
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
    // Powering down comes after the switch, so the note must be raised by the loss of a clock in
    // use, not by the selection.
    if (c.power_down_after) pd_set(c.power_down_after);
    EXPECT_EQ(syscon.main_clock_hz(), c.main_hz);
    EXPECT_EQ(syscon.system_clock_hz(), c.main_hz);
    EXPECT_TRUE(noted(c.note));
    // Three cases expect the same text "not running", so a note left from one would satisfy the
    // next.
    syscon.clear_notes();
  }
}

// The SSP clocks branch off the main clock ahead of the AHB divider. With 48 MHz in, dividers 2
// and 1 give 24 and 48 MHz, and they must hold while the AHB divider runs through its values,
// including 0.
TEST_F(SysconClock, AhbDividerDividesTheSystemClockButNotThePeripheralClocks) {
  lock_pll();
  to_pll();
  wr(syscon, Syscon::kSsp0ClkDiv, 2);
  wr(syscon, Syscon::kSsp1ClkDiv, 1);
  int pclk_changes = 0;
  // Registered after the SSP dividers are set, so the count starts at zero and covers the AHB
  // divider writes alone.
  syscon.on_peripheral_clock_change([&] { ++pclk_changes; });
  // The division is in whole hertz: 48 MHz / 255 gives 188235. A divider of 0 stops the system
  // clock, and the closing 1 shows that it starts again.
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
  EXPECT_EQ(pclk_changes, 0);
  // Zero stops this SSP clock too, and this change does reach the peripheral listener, once.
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
  // The log is a local of the test while syscon belongs to the fixture and outlives it, so the
  // pointer is taken back at the end.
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
    // PDAWAKECFG was copied before the watchdog oscillator is powered here. The two registers
    // therefore differ, and the check after the wake-up can tell that PDRUNCFG was really
    // replaced.
    wr(syscon, Syscon::kPdRunCfg, rd(syscon, Syscon::kPdRunCfg) & ~lpc11u14::pd::kWdtOsc);
    wr(syscon, Syscon::kPdSleepCfg, rd(syscon, Syscon::kPdSleepCfg) & ~0x48u);
    const std::uint32_t awake = rd(syscon, Syscon::kPdAwakeCfg);
    wr(syscon, Syscon::kMainClkSel, c.main_during_sleep);
    toggle(Syscon::kMainClkUen);
    // Drops what the preparation caused, such as the switch to the IRC in the first case, so that
    // the counts and the change list cover the sleep and the wake-up alone.
    rules.clear();
    changes.clear();

    syscon.enter_deep_sleep();
    EXPECT_EQ(syscon.system_clock_hz(), 0u);
    EXPECT_FALSE(syscon.sys_pll_locked());
    EXPECT_FALSE(syscon.sysosc_running());
    EXPECT_FALSE(syscon.powered(lpc11u14::pd::kIrc));
    EXPECT_TRUE(syscon.powered(lpc11u14::pd::kWdtOsc)) << "kept by PDSLEEPCFG";
    // No start or lock event may be left over from before the sleep. The second that passes next
    // would otherwise run it while the clocks are off.
    EXPECT_EQ(sched.next_time(), kNever);
    sched.run_until(sched.now() + sec(1));

    syscon.exit_deep_sleep();
    const Picos woke = sched.now();
    EXPECT_EQ(rd(syscon, Syscon::kPdRunCfg), awake) << "PDAWAKECFG copied to PDRUNCFG";
    EXPECT_EQ(syscon.system_clock_hz(), c.hz_at_wake);
    EXPECT_FALSE(syscon.sysosc_running());
    // The crystal goes through its whole start-up time again after the wake-up, even though it was
    // running before the sleep.
    EXPECT_EQ(sched.next_time(), woke + Syscon::kSysOscStartTime);
    sched.run_until(woke + Syscon::kSysOscStartTime - 1);
    EXPECT_EQ(syscon.system_clock_hz(), c.hz_at_wake) << "one picosecond before the crystal runs";
    EXPECT_EQ(rules.count("pll-unlocked"), 0u);

    run_to_next_event();
    EXPECT_TRUE(syscon.sysosc_running());
    EXPECT_EQ(syscon.system_clock_hz(), c.hz_crystal_running);
    EXPECT_FALSE(syscon.sys_pll_locked());
    // The breach is counted when the crystal starts, because that is when the unlocked PLL begins
    // to clock the core. Before that the main clock is dead, which is no lock breach.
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
    // With the IRC selected the system clock goes to 0, to 12 MHz at the wake-up and to 48 MHz at
    // the final switch. Left on the PLL it is still 0 at the wake-up, which is no change, and
    // jumps to 48 MHz when the crystal runs; the final switch then changes nothing.
    std::vector<std::uint64_t> want = {0, 12 * kMHz, 48 * kMHz};
    if (c.main_during_sleep == 3) want = {0, 48 * kMHz};
    EXPECT_EQ(changes, want);
  }
  syscon.set_rule_log(nullptr);
}

// A PLL fed by the IRC runs as soon as the IRC does: left selected across a sleep,
// it clocks the core unlocked from the wake-up on.
TEST_F(SysconClock, WakeWithThePllOnTheIrcLeftSelectedBreaksTheLockRuleAtOnce) {
  RuleLog rules;
  syscon.set_rule_log(&rules);
  // The PLL input select stays at its reset value, the IRC, so 12 MHz * 4 gives 48 MHz with no
  // crystal involved, and the next event is the lock itself.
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
  // The breach is recorded inside exit_deep_sleep(), with no time passing, because the PLL's input
  // is there at once. The lock follows one lock time later.
  EXPECT_EQ(rules.count("pll-unlocked"), 1u);
  EXPECT_EQ(sched.next_time(), sched.now() + Syscon::kPllLockTime);
  syscon.set_rule_log(nullptr);
}

// PDAWAKECFG takes over at the wake-up with the PLL's power-down bit set, while the main clock
// select still points at the PLL. The core is left without a clock and a note says so.
TEST_F(SysconClock, WakeWithThePllPoweredDownInPdawakecfgStopsTheMainClock) {
  lock_pll();
  to_pll();
  wr(syscon, Syscon::kPdAwakeCfg, rd(syscon, Syscon::kPdRunCfg) | lpc11u14::pd::kSysPll);
  syscon.enter_deep_sleep();
  syscon.exit_deep_sleep();
  EXPECT_EQ(syscon.main_clock_hz(), 0u);
  EXPECT_TRUE(noted("not running"));
}

// Covers the registers that other blocks listen to: the value stored after masking, one call for
// each real change, and the fresh round of calls after a reset.
TEST_F(SysconClock, GatesResetsRoutingAndStatusRegisters) {
  std::vector<std::uint32_t> ahb_seen, preset_seen;
  std::vector<std::pair<int, int>> pintsel_seen;
  syscon.on_sysahbclkctrl_change([&](std::uint32_t v) { ahb_seen.push_back(v); });
  syscon.on_presetctrl_change([&](std::uint32_t v) { preset_seen.push_back(v); });
  syscon.on_pintsel_change([&](int ch, std::uint8_t pin) { pintsel_seen.push_back({ch, pin}); });

  std::uint32_t before = syscon.sysahbclkctrl();
  // Bit 0 is written as 0 and still reads 1, and the read-back value shows which of the other bits
  // are implemented.
  wr(syscon, Syscon::kSysAhbClkCtrl, 0xFFFFFFFE);  // SYS cannot be cleared, reserved bits stay 0
  EXPECT_EQ(syscon.sysahbclkctrl(), 0x0D8DFFFFu);
  EXPECT_TRUE(syscon.ahb_clock(ahb::kUsbSram));
  wr(syscon, Syscon::kSysAhbClkCtrl, before);
  EXPECT_EQ(ahb_seen, (std::vector<std::uint32_t>{0x0D8DFFFFu, before}));

  EXPECT_TRUE(syscon.peripheral_in_reset(lpc11u14::preset::kSsp0));
  // A set bit releases the peripheral from reset: 0x5 frees both SSPs and leaves the I2C held.
  wr(syscon, Syscon::kPresetCtrl, 0x5);
  EXPECT_FALSE(syscon.peripheral_in_reset(lpc11u14::preset::kSsp0));
  EXPECT_TRUE(syscon.peripheral_in_reset(lpc11u14::preset::kI2c));
  EXPECT_FALSE(syscon.peripheral_in_reset(lpc11u14::preset::kSsp1));
  wr(syscon, Syscon::kPresetCtrl, 0x5);  // no change, no call
  EXPECT_EQ(preset_seen, std::vector<std::uint32_t>{0x5});

  wr(syscon, Syscon::kPintSel(2), 12);
  // 0xFF is cut to its low six bits, 63, and the listener receives the value as stored, not as
  // written.
  wr(syscon, Syscon::kPintSel(7), 0xFF);  // six bits
  EXPECT_EQ(syscon.pintsel(2), 12);
  EXPECT_EQ(syscon.pintsel(7), 63);
  EXPECT_EQ(pintsel_seen, (std::vector<std::pair<int, int>>{{2, 12}, {7, 63}}));

  // Bit 8 falls outside the eight channel bits, so 0x106 keeps 0x06.
  wr(syscon, Syscon::kStartErP0, 0x106);
  wr(syscon, Syscon::kStartErP1, 0xFFFFFFFF);
  EXPECT_EQ(syscon.starterp0(), 0x06u);
  EXPECT_EQ(syscon.starterp1(), 0x00383000u);

  EXPECT_EQ(rd(syscon, Syscon::kSysRstStat), 0x1u) << "power-on";
  // Writing 1 clears the power-on flag. The system reset below then sets its own flag, 0x10, and
  // nothing else.
  wr(syscon, Syscon::kSysRstStat, 0x1);
  EXPECT_EQ(rd(syscon, Syscon::kSysRstStat), 0x0u);
  syscon.system_reset();
  EXPECT_EQ(rd(syscon, Syscon::kSysRstStat), 0x10u);
  // A reset re-announces gates, resets and routing at their reset values.
  EXPECT_EQ(ahb_seen.back(), 0x485Fu);
  EXPECT_EQ(preset_seen.back(), 0u);
  // Two calls came from the writes above, then one for each of the eight channels from the reset,
  // channel 7 last.
  ASSERT_EQ(pintsel_seen.size(), 2u + 8u);
  EXPECT_EQ(pintsel_seen.back(), (std::pair<int, int>{7, 0}));
  EXPECT_EQ(rd(syscon, Syscon::kDeviceId), Syscon::kDefaultDeviceId);
  // The device ID ignores writes.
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
  // A SYSCON of its own, because the fixture's has already had clock bits switched on.
  Syscon fresh{sched};
  for (auto [off, v] : cases) EXPECT_EQ(rd(fresh, off), v) << std::hex << off;
  EXPECT_EQ(fresh.system_clock_hz(), 12 * kMHz);
  EXPECT_EQ(fresh.wdtosc_hz(), 0u) << "watchdog oscillator powered down at reset";
  // An offset with no register behind it is recorded with its address, so that firmware touching
  // it can be found.
  rd(fresh, 0x3F0);
  ASSERT_EQ(fresh.unknown_accesses().size(), 1u);
  EXPECT_EQ(fresh.unknown_accesses()[0].offset, 0x3F0u);
}

// ---- IOCON ----------------------------------------------------------------------

class IoconPins : public Mcu {};

// Compares pads of every kind: plain, I2C, analogue-capable, and those whose function 0 is not
// GPIO. Reset 0x90 means pull-up (mode 2 in bits 3 and 4) with digital mode set in bit 7; the I2C
// pads have neither and reset to 0.
TEST_F(IoconPins, ResetValuesFunctionsAndWritableFields) {
  struct Case {
    int port, pin;
    std::uint32_t reset, gpio_func, after_all_ones;
    bool analog_capable;
  };
  const Case cases[] = {
      {0, 0, 0x90, 1, 0x4FF, false},   // RESET
      {0, 4, 0x00, 0, 0x307, false},   // I2C SCL: FUNC and I2CMODE only
      {0, 5, 0x00, 0, 0x307, false},
      {0, 7, 0x90, 0, 0x4FF, false},
      {0, 10, 0x90, 1, 0x4FF, false},  // SWCLK
      {0, 11, 0x90, 1, 0x5FF, true},   // TDI, AD0
      {0, 15, 0x90, 1, 0x5FF, true},   // SWDIO, AD4
      {0, 16, 0x90, 0, 0x5FF, true},   // AD5
      {0, 23, 0x90, 0, 0x5FF, true},   // AD7
      {1, 0, 0x90, 0, 0x4FF, false},
      {1, 29, 0x90, 0, 0x4FF, false},
      {1, 31, 0x90, 0, 0x4FF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "P" << c.port << "." << c.pin);
    std::uint32_t off = Iocon::offset_of(c.port, c.pin);
    EXPECT_EQ(rd(iocon, off), c.reset);
    EXPECT_EQ(Iocon::gpio_func(c.port, c.pin), c.gpio_func);
    EXPECT_EQ(iocon.is_gpio(c.port, c.pin), c.gpio_func == 0);
    // All ones finds the writable bits, since the others read back as 0. Bit 8 appears on the
    // analogue-capable pads and on the I2C pads, where it belongs to the I2C mode.
    wr(iocon, off, 0xFFFFFFFF);
    EXPECT_EQ(rd(iocon, off), c.after_all_ones);
    // With bit 7 at 0 an analogue-capable pad turns analogue, while the others have no such mode
    // and stay digital.
    wr(iocon, off, 0x00);
    EXPECT_EQ(iocon.admode_digital(c.port, c.pin), !c.analog_capable);
  }
  EXPECT_EQ(Iocon::offset_of(1, 0), 0x60u);
  EXPECT_EQ(Iocon::offset_of(1, 31), 0xDCu);
}

// Checks the decoded fields against raw register values, and that the listener runs once per
// changed value, with the port, pin and new value.
TEST_F(IoconPins, FieldAccessorsAndChangeListener) {
  std::vector<std::tuple<int, int, std::uint32_t>> seen;
  iocon.on_change([&](int port, int pin, std::uint32_t v) { seen.push_back({port, pin, v}); });
  const std::pair<std::uint32_t, unsigned> modes[] = {{0x00, 0}, {0x08, 1}, {0x10, 2}, {0x18, 3}};
  for (auto [v, mode] : modes) {
    wr(iocon, Iocon::offset_of(1, 7), v);
    EXPECT_EQ(iocon.mode(1, 7), mode);
  }
  EXPECT_EQ(iocon.mode(0, 4), 0u) << "the I2C pins have no pulls";
  wr(iocon, Iocon::offset_of(0, 9), 0x01);
  EXPECT_EQ(iocon.func(0, 9), 1u);
  EXPECT_FALSE(iocon.is_gpio(0, 9));
  wr(iocon, Iocon::offset_of(0, 9), 0x01);  // same value: no call
  // 0x450 is bit 10 (open drain), bit 6 (invert) and mode 2, the pull-up.
  wr(iocon, Iocon::offset_of(1, 2), 0x450);
  EXPECT_TRUE(iocon.inverted(1, 2));
  EXPECT_TRUE(iocon.open_drain(1, 2));
  EXPECT_TRUE(iocon.open_drain(0, 5));
  using Change = std::tuple<int, int, std::uint32_t>;
  // The first write to P1.7 is 0x00 over a reset value of 0x90, so all four modes count. Index 4
  // is then P0.9 and index 5 is P1.2.
  ASSERT_EQ(seen.size(), 6u) << "four changes of P1.7, one of P0.9 (the repeat is no change), one of P1.2";
  EXPECT_EQ(seen[4], (Change{0, 9, 0x01}));
  EXPECT_EQ(seen[5], (Change{1, 2, 0x450}));
}

TEST_F(IoconPins, ClockOffIgnoresWritesAndReadsZero) {
  // Closes the gate that the fixture opened. The register keeps its contents while it reads 0,
  // which the 0x90 after reopening proves; the write in between was lost, not postponed.
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() & ~(1u << ahb::kIocon));
  wr(iocon, Iocon::offset_of(0, 7), 0x08);
  EXPECT_EQ(rd(iocon, Iocon::offset_of(0, 7)), 0u);
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() | 1u << ahb::kIocon);
  EXPECT_EQ(rd(iocon, Iocon::offset_of(0, 7)), 0x90u);
  EXPECT_EQ(iocon.gated_accesses(), 2u);
  // Two accesses were refused but one note is kept, so a loop on a gated block does not flood the
  // notes.
  EXPECT_EQ(iocon.notes().size(), 1u);
}

// ---- GPIO -----------------------------------------------------------------------

class GpioPorts : public Mcu {
 protected:
  // Builds the port value from the nets themselves, pin n in bit n, so the port registers can be
  // checked against something other than the GPIO model.
  std::uint32_t net_levels(int port) {
    std::uint32_t v = 0;
    for (int pin = 0; pin < lpc11u14::kPinsPerPort[port]; ++pin)
      if (net(port, pin).level()) v |= 1u << pin;
    return v;
  }
};

TEST_F(GpioPorts, PortRegistersDriveAndReadThePins) {
  // Port 1: low half outputs, high half inputs held up by their reset pull-ups.
  struct Step {
    const char* what;
    std::uint32_t reg, value;
    std::uint32_t out, pins;
  };
  // The steps build on each other, so their order matters. NOT turns 0x10 into 0x20 by flipping
  // bits 4 and 5. With mask 0xFF, writing 0xFFFF to MPIN leaves the low byte A5 alone and sets the
  // next byte, giving 0xFFA5.
  const Step steps[] = {
      {"DIR", Gpio::kDir1, 0x0000FFFF, 0x0000, 0xFFFF0000},
      {"SET", Gpio::kSet1, 0x00000011, 0x0011, 0xFFFF0011},
      {"CLR", Gpio::kClr1, 0x00000001, 0x0010, 0xFFFF0010},
      {"NOT", Gpio::kNot1, 0x00000030, 0x0020, 0xFFFF0020},
      {"PIN writes the outputs", Gpio::kPin1, 0x0000A5A5, 0xA5A5, 0xFFFFA5A5},
      {"MASK", Gpio::kMask1, 0x000000FF, 0xA5A5, 0xFFFFA5A5},
      {"MPIN skips masked bits", Gpio::kMpin1, 0x0000FFFF, 0xFFA5, 0xFFFFFFA5},
      {"inputs ignore the output register", Gpio::kSet1, 0xFFFF0000, 0xFFFFFFA5, 0xFFFFFFA5},
      {"DIR back to inputs: pull-ups", Gpio::kDir1, 0x00000000, 0xFFFFFFA5, 0xFFFFFFFF},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    wr(gpio, s.reg, s.value);
    EXPECT_EQ(gpio.out(1), s.out);
    EXPECT_EQ(rd(gpio, Gpio::kSet1), s.out) << "SET reads the output register";
    EXPECT_EQ(net_levels(1), s.pins);
    EXPECT_EQ(rd(gpio, Gpio::kPin1), s.pins);
    // Masked bits read 0 through MPIN: after the MASK step the pins are 0xFFFFA5A5 and MPIN gives
    // 0xFFFFA500.
    EXPECT_EQ(rd(gpio, Gpio::kMpin1), s.pins & ~gpio.mask(1));
  }
  EXPECT_EQ(rd(gpio, Gpio::kClr1), 0u) << "write-only";
  EXPECT_EQ(rd(gpio, Gpio::kNot1), 0u) << "write-only";
}

TEST_F(GpioPorts, PinReadsTheNetForInputsAndOutputs) {
  wr(gpio, Gpio::kDir1, 1u << 3);
  wr(gpio, Gpio::kSet1, 1u << 3);
  probe(1, 20, Drive::Low);  // a device pulls an input low
  EXPECT_EQ(rd(gpio, Gpio::kPin1) & (1u << 20), 0u);
  // The byte registers hold one byte per pin, so port 1 starts 0x20 further on; the word registers
  // take four bytes per pin and start at 0x80. A high pin reads 1 as a byte and all ones as a
  // word.
  EXPECT_EQ(rd(gpio, Gpio::kB + 0x20 + 20, 1), 0u);
  EXPECT_EQ(rd(gpio, Gpio::kW + 0x80 + 4 * 20), 0u);
  probe(1, 20, Drive::None);
  EXPECT_EQ(rd(gpio, Gpio::kB + 0x20 + 20, 1), 1u);
  EXPECT_EQ(rd(gpio, Gpio::kW + 0x80 + 4 * 20), 0xFFFFFFFFu);

  probe(1, 3, Drive::Low);  // fights the output: the net, not the output register, is read
  EXPECT_EQ(net(1, 3).contentions(), 1u);
  EXPECT_EQ(rd(gpio, Gpio::kPin1) & (1u << 3), 0u);
  // The output register still holds the 1 that was written, even though the net is held low
  // against it.
  EXPECT_EQ(gpio.out(1) & (1u << 3), 1u << 3);
}

TEST_F(GpioPorts, ByteWordAndSubWordAccesses) {
  wr(gpio, Gpio::kDir1, 0xFFFFFFFF);
  wr(gpio, Gpio::kB + 0x20 + 5, 0xFF, 1);  // bit 0 counts
  EXPECT_TRUE(net(1, 5).level());
  wr(gpio, Gpio::kB + 0x20 + 5, 0xFE, 1);
  EXPECT_FALSE(net(1, 5).level());
  // Byte lanes map to pins 8 to 11 from the lowest up: 01, 01, 00, 01 sets pins 8, 9 and 11 and
  // clears pin 10.
  wr(gpio, Gpio::kB + 0x20 + 8, 0x01000101);  // a word write covers four byte pins
  EXPECT_EQ(gpio.out(1), (1u << 8) | (1u << 9) | (1u << 11));
  EXPECT_EQ(rd(gpio, Gpio::kB + 0x20 + 8), 0x01000101u);

  // Unlike the byte register, where bit 0 alone counts, this value has bit 0 clear and still
  // drives the pin high.
  wr(gpio, Gpio::kW + 0x80 + 4 * 30, 0x80000000);  // any non-zero value sets
  EXPECT_TRUE(net(1, 30).level());
  EXPECT_EQ(rd(gpio, Gpio::kW + 0x80 + 4 * 30, 2), 0xFFFFu);
  wr(gpio, Gpio::kW + 0x80 + 4 * 30, 0);
  EXPECT_FALSE(net(1, 30).level());

  wr(gpio, Gpio::kClr1, 0xFFFFFFFF);
  wr(gpio, Gpio::kSet1 + 1, 0x01, 1);  // byte lane 1: bit 8
  EXPECT_EQ(gpio.out(1), 1u << 8);
  // A halfword write must leave the other half of DIR as it was, so the low sixteen pins remain
  // outputs.
  wr(gpio, Gpio::kDir1 + 2, 0x00, 2);  // clears DIR bits 16..31 only
  EXPECT_EQ(gpio.dir(1), 0x0000FFFFu);
  EXPECT_EQ(rd(gpio, Gpio::kDir1 + 1, 1), 0xFFu);
}

TEST_F(GpioPorts, PortZeroHasTwentyFourPins) {
  wr(gpio, Gpio::kDir0, 0xFFFFFFFF);
  EXPECT_EQ(rd(gpio, Gpio::kDir0), 0x00FFFFFFu);
  // This would be pin 24, which port 0 lacks. The write is dropped without counting as an unknown
  // access; the two counted below come from the reads of unassigned offsets.
  wr(gpio, Gpio::kB + 24, 1, 1);
  EXPECT_EQ(gpio.out(0), 0u);
  rd(gpio, Gpio::kDir0 + 8);
  rd(gpio, 0x4000 - 4);
  EXPECT_EQ(gpio.unknown_accesses().size(), 2u);
}

TEST_F(GpioPorts, IoconPullsDriveUndrivenInputs) {
  struct Case {
    std::uint32_t iocon;
    Drive drive_before_release;  // what a device drove before letting go
    bool level;                  // the net's level once released
  };
  // Each mode is tried after a high and after a low, since the floating and repeater modes depend
  // on the last level while the pulls do not.
  const Case cases[] = {
      {0x00, Drive::High, true},  {0x00, Drive::Low, false},   // inactive: the wire keeps its level
      {0x08, Drive::High, false}, {0x08, Drive::Low, false},   // pull-down
      {0x10, Drive::High, true},  {0x10, Drive::Low, true},    // pull-up
      {0x18, Drive::High, true},  {0x18, Drive::Low, false},   // repeater: keeps the last level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "IOCON 0x" << std::hex << c.iocon);
    wr(iocon, Iocon::offset_of(1, 9), c.iocon);
    probe(1, 9, c.drive_before_release);
    // Letting go is the step under test: from here the pad's own setting decides the level.
    probe(1, 9, Drive::None);
    EXPECT_EQ(net(1, 9).level(), c.level);
    EXPECT_EQ((rd(gpio, Gpio::kPin1) >> 9) & 1, c.level ? 1u : 0u);
  }
}

// Checks what the pad puts on the wire for each IOCON setting, given the same DIR and output bits.
// The output bits are set first and stay set, so each change of drive comes from IOCON alone until
// a bit is cleared on purpose.
TEST_F(GpioPorts, PeripheralAnalogueInvertedAndOpenDrainPins) {
  wr(gpio, Gpio::kDir0, (1u << 9) | (1u << 11) | (1u << 4));
  wr(gpio, Gpio::kSet0, (1u << 9) | (1u << 11) | (1u << 4));
  EXPECT_EQ(gpio.drive(0, 9), Drive::High);
  wr(iocon, Iocon::offset_of(0, 9), 0x01);  // MOSI0, no pull: left to the SSP
  EXPECT_EQ(gpio.drive(0, 9), Drive::None);
  wr(iocon, Iocon::offset_of(0, 9), 0x11);  // the pad's pull-up stays with the pin
  EXPECT_EQ(gpio.drive(0, 9), Drive::PullUp);
  wr(iocon, Iocon::offset_of(0, 9), 0x00);
  EXPECT_EQ(gpio.drive(0, 9), Drive::High);

  EXPECT_EQ(gpio.drive(0, 11), Drive::PullUp) << "TDI at reset, not GPIO";
  // 0x91 is function 1, GPIO on this pad, with the pull-up and digital mode kept. The output set
  // earlier now reaches the pin.
  wr(iocon, Iocon::offset_of(0, 11), 0x91);
  EXPECT_EQ(gpio.drive(0, 11), Drive::High);

  EXPECT_EQ(gpio.drive(0, 4), Drive::None) << "the I2C pin is open-drain: 1 releases it";
  wr(gpio, Gpio::kClr0, 1u << 4);
  EXPECT_EQ(gpio.drive(0, 4), Drive::Low);

  // The zero in bit 7 selects analogue mode, so the port reads 0 even with a device holding the
  // pin high.
  wr(iocon, Iocon::offset_of(0, 23), 0x01);  // AD7, analogue mode
  EXPECT_EQ(gpio.drive(0, 23), Drive::None);
  probe(0, 23, Drive::High);
  EXPECT_EQ(rd(gpio, Gpio::kPin0) & (1u << 23), 0u) << "analogue pins read 0";

  std::vector<std::tuple<int, int, bool>> changes;
  gpio.on_input_change([&](int port, int pin, bool level) { changes.push_back({port, pin, level}); });
  wr(iocon, Iocon::offset_of(1, 2), 0x50);  // INV with pull-up: the high pin reads 0
  EXPECT_TRUE(net(1, 2).level());
  EXPECT_EQ(rd(gpio, Gpio::kPin1) & (1u << 2), 0u);
  // The listener gets the level after inversion. The wire did not move, yet the value seen by the
  // port fell from 1 to 0, and that is the change reported.
  EXPECT_EQ(changes, (std::vector<std::tuple<int, int, bool>>{{1, 2, false}}));

  wr(iocon, Iocon::offset_of(1, 6), 0x410);  // pseudo open-drain with pull-up
  wr(gpio, Gpio::kDir1, 1u << 6);
  wr(gpio, Gpio::kSet1, 1u << 6);
  // In open-drain mode a 1 releases the pin instead of driving it high, which leaves the pad's
  // pull-up.
  EXPECT_EQ(gpio.drive(1, 6), Drive::PullUp);
}

TEST_F(GpioPorts, ClockOffIgnoresWritesAndReadsZero) {
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() & ~(1u << ahb::kGpio));
  wr(gpio, Gpio::kDir1, 0xFF);
  EXPECT_EQ(gpio.dir(1), 0u);
  EXPECT_EQ(rd(gpio, Gpio::kPin1), 0u);
  EXPECT_TRUE(net(1, 0).level()) << "the pins keep their state";
  // The DIR write and the PIN read count as refused. The dir() accessor looks at the model
  // directly and does not go through the bus.
  EXPECT_EQ(gpio.gated_accesses(), 2u);
}

// With the output register at 0 the eight outputs hold their nets low, so seeing every net high
// after the reset proves that the drivers were released to the pull-ups.
TEST_F(GpioPorts, ResetReturnsEveryPinToAnInput) {
  wr(gpio, Gpio::kDir1, 0xFF);
  gpio.reset();
  EXPECT_EQ(gpio.dir(1), 0u);
  EXPECT_EQ(net_levels(1), 0xFFFFFFFFu);
}

// ---- pin interrupts -------------------------------------------------------------

class PinInterruptTest : public Mcu {
 protected:
  static constexpr std::uint32_t kCh2 = 1u << 2;
  // PINTSEL lives in SYSCON, not in the pin interrupt block. Values 0 to 23 are port 0 and 24 to
  // 55 are port 1.
  void route(int ch, std::uint32_t pin) { wr(syscon, Syscon::kPintSel(ch), pin); }
  std::uint32_t reg(std::uint32_t off) { return rd(pint, off); }
};

TEST_F(PinInterruptTest, EdgeModeLatchesEveryEdgeAndRequestsOnlyEnabledOnes) {
  struct Case {
    bool ienr, ienf;
    bool falling;  // the edge: falling (high -> low) or rising (low -> high)
    bool requested;
  };
  // Both latches record their edge whatever is enabled; IST and the IRQ line need the matching
  // enable as well. A falling edge with IENR alone is therefore latched in FALL but not requested.
  const Case cases[] = {
      {false, false, true, false}, {false, false, false, false}, {true, false, true, false},
      {true, false, false, true},  {false, true, true, true},    {false, true, false, false},
      {true, true, true, true},    {true, true, false, true},
  };
  route(2, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "IENR " << c.ienr << " IENF " << c.ienf << (c.falling ? " falling" : " rising"));
    probe(0, 12, c.falling ? Drive::None : Drive::Low);  // start level: high by pull-up, or low
    // Moving the pin to its start level may itself be an edge, so both latches are cleared (by
    // writing 1) before the enables are set.
    wr(pint, PinInterrupts::kRise, 0xFF);
    wr(pint, PinInterrupts::kFall, 0xFF);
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
  const Picos t0 = sched.now();
  probe(0, 12, Drive::Low);
  sched.run_until(us(3));
  wr(pint, PinInterrupts::kFall, 0);  // writing 0 does nothing
  EXPECT_EQ(reg(PinInterrupts::kIst), kCh2);
  // Clearing the FALL latch is enough to withdraw the request and drop the line. The write to IST
  // after it finds nothing pending and must not add an entry to the log.
  wr(pint, PinInterrupts::kFall, kCh2);
  EXPECT_EQ(reg(PinInterrupts::kIst), 0u);
  wr(pint, PinInterrupts::kIst, kCh2);
  // Exactly two entries: raised at the time of the edge and dropped 3 us into the run, with no
  // repeats in between.
  EXPECT_EQ(irq_log, (std::vector<IrqEvent>{{t0, 2, true}, {us(3), 2, false}}));

  // Writing IST clears both edge latches.
  probe(0, 12, Drive::None);
  probe(0, 12, Drive::Low);
  EXPECT_EQ(reg(PinInterrupts::kRise) | reg(PinInterrupts::kFall), kCh2);
  wr(pint, PinInterrupts::kIst, kCh2);
  EXPECT_EQ(reg(PinInterrupts::kRise) | reg(PinInterrupts::kFall), 0u);
  EXPECT_FALSE(lines[2]);
}

// Set and clear registers change just the bits written as 1: 0x81 and 0x02 set make 0x83, less
// 0x80 leaves 0x03; 0x30 less 0x10 leaves 0x20.
TEST_F(PinInterruptTest, SetAndClearEnableRegisters) {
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

// In level mode IENR enables the request and IENF chooses the active level, 0 for low. Writing IST
// does not clear a latch here, it flips IENF.
TEST_F(PinInterruptTest, LevelModeFollowsThePinAndIstSwitchesTheActiveLevel) {
  route(4, 24 + 7);  // P1.7, high by its pull-up
  constexpr std::uint32_t ch4 = 1u << 4;
  wr(pint, PinInterrupts::kIsel, ch4);
  wr(pint, PinInterrupts::kSienr, ch4);  // level interrupt enabled, IENF 0: active low
  EXPECT_EQ(reg(PinInterrupts::kIst), 0u);
  probe(1, 7, Drive::Low);
  EXPECT_EQ(reg(PinInterrupts::kIst), ch4);
  EXPECT_TRUE(lines[4]);
  wr(pint, PinInterrupts::kIst, ch4);  // now active high
  EXPECT_EQ(reg(PinInterrupts::kIenf), ch4);
  EXPECT_EQ(reg(PinInterrupts::kIst), 0u);
  EXPECT_FALSE(lines[4]);
  // Releasing the pin lets the pull-up raise it to the level that is now active, so the line
  // returns without another register write.
  probe(1, 7, Drive::None);
  EXPECT_TRUE(lines[4]);
  // The pin is still at its active level; removing the enable alone must drop the line.
  wr(pint, PinInterrupts::kCienr, ch4);
  EXPECT_FALSE(lines[4]);
}

TEST_F(PinInterruptTest, PintselRoutesPortZeroAndPortOnePins) {
  struct Case {
    std::uint32_t pintsel;
    int port, pin;
  };
  // Port 1 starts at 24, so 39 is P1.15 and 55 is P1.31, the last valid value.
  const Case cases[] = {{0, 0, 0}, {12, 0, 12}, {23, 0, 23}, {24, 1, 0}, {39, 1, 15}, {55, 1, 31}};
  constexpr std::uint32_t ch5 = 1u << 5;
  wr(pint, PinInterrupts::kSienf, ch5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pintsel);
    route(5, c.pintsel);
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
    // Releasing the pin latched a rising edge, which is cleared so that the next pin starts with
    // empty latches.
    wr(pint, PinInterrupts::kRise, 0xFF);
  }
  // 56 would be a pin past P1.31. The channel is then routed nowhere and routed_pin() reports
  // false.
  route(5, 56);
  int port = 0, pin = 0;
  EXPECT_FALSE(pint.routed_pin(5, port, pin));
}

TEST_F(PinInterruptTest, ReroutingIsNoEdgeAndTheOldPinIsForgotten) {
  probe(0, 3, Drive::Low);
  // The channel's input goes from high to low by the switch alone. Taking that for a falling edge
  // would raise an interrupt no pin caused.
  route(1, 3);  // from P0.0 (high) to P0.3 (low)
  EXPECT_EQ(reg(PinInterrupts::kFall), 0u);
  route(1, 11);
  // P0.3 is no longer routed to the channel, so its rise must leave no trace.
  probe(0, 3, Drive::None);
  EXPECT_EQ(reg(PinInterrupts::kRise), 0u);
  probe(0, 11, Drive::Low);
  EXPECT_EQ(reg(PinInterrupts::kFall), 0x2u);
}

TEST_F(PinInterruptTest, NoEdgesWithoutTheClockButEdgesInDeepSleep) {
  route(1, 11);
  wr(pint, PinInterrupts::kSienf, 0x2);
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() & ~(1u << ahb::kPint));
  probe(0, 11, Drive::Low);
  probe(0, 11, Drive::None);
  // The accessor bypasses the clock gate, so this shows that the edge was not latched at all, not
  // merely hidden by the register reading 0.
  EXPECT_EQ(pint.fall(), 0u);
  EXPECT_EQ(reg(PinInterrupts::kFall), 0u) << "register reads 0 with the clock off";
  EXPECT_EQ(pint.gated_accesses(), 1u);
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() | 1u << ahb::kPint);
  EXPECT_EQ(reg(PinInterrupts::kFall), 0u);

  // Deep sleep stops the system clock while the block's own gate bit stays set, and the edge must
  // still be latched and reach the IRQ line.
  syscon.enter_deep_sleep();
  probe(0, 11, Drive::Low);
  EXPECT_EQ(pint.fall(), 0x2u);
  EXPECT_TRUE(lines[1]) << "the IRQ the start logic wakes on";
}

TEST_F(PinInterruptTest, PatternMatchSelectionIsStoredAndNoted) {
  wr(pint, PinInterrupts::kPmSrc, 0xFFFFFFFF);
  wr(pint, PinInterrupts::kPmCfg, 0xFFFFFFFF);
  wr(pint, PinInterrupts::kPmCtrl, 0xFFFFFFFF);
  // The read-backs show which bits are stored: the low byte of PMSRC, bit 7 of PMCFG and all but
  // the low two bits of PMCTRL read 0. Three writes leave one note.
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
    std::uint32_t ctrl, pol0, pol1;
    bool low_p0_13, low_p1_5;
    bool condition;
  };
  constexpr std::uint32_t b13 = 1u << 13, b5 = 1u << 5;
  // A polarity bit of 1 makes the pin count when high, 0 when low. In the mixed case P0.13 is low
  // with polarity 0 and P1.5 is high with polarity 1, so both hold and the AND is true.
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
    wr(gint0, GroupInterrupt::kCtrl, ctrl | GroupInterrupt::kCtrlInt);
    EXPECT_EQ(gint0.condition(), c.condition);
    EXPECT_EQ(rd(gint0, GroupInterrupt::kCtrl) & GroupInterrupt::kCtrlInt, c.condition ? 1u : 0u);
    EXPECT_EQ(lines[8], c.condition);
  }
}

// Follows the same pin through both trigger modes. INT is latched in both; they differ in whether
// clearing it sticks while the condition is still true.
TEST_F(GroupInterruptTest, EdgeModeLatchesOnceLevelModeHoldsWhileTrue) {
  // P1.5, active low, in group 1.
  wr(gint1, GroupInterrupt::kPortPol1, 0);
  wr(gint1, GroupInterrupt::kPortEna1, 1u << 5);
  EXPECT_FALSE(lines[9]);
  probe(1, 5, Drive::Low);
  EXPECT_TRUE(lines[9]);
  wr(gint1, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlInt);  // edge: clears while still true
  EXPECT_FALSE(lines[9]);
  // The condition becomes false here, and the end of a match is no trigger.
  probe(1, 5, Drive::None);
  EXPECT_FALSE(lines[9]);

  wr(gint1, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlTrig);
  probe(1, 5, Drive::Low);
  EXPECT_TRUE(lines[9]);
  wr(gint1, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlTrig | GroupInterrupt::kCtrlInt);
  EXPECT_TRUE(lines[9]) << "level: set again at once while the condition holds";
  probe(1, 5, Drive::None);
  EXPECT_TRUE(lines[9]) << "INT stays until cleared";
  // With the pin released the condition is false, so this time the clear lasts.
  wr(gint1, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlTrig | GroupInterrupt::kCtrlInt);
  EXPECT_FALSE(lines[9]);
  EXPECT_FALSE(lines[8]) << "group 0 untouched";
  // No entry may come from group 0, which shares the port but has no pins enabled.
  for (const IrqEvent& e : irq_log) EXPECT_EQ(e.irq, 9);
}

// An AND over no pins would be true by plain logic, and in level mode would request for ever. A
// group with no enabled pin must count as false.
TEST_F(GroupInterruptTest, EmptyGroupNeverTriggers) {
  wr(gint0, GroupInterrupt::kCtrl, GroupInterrupt::kCtrlComb | GroupInterrupt::kCtrlTrig);
  EXPECT_FALSE(gint0.condition());
  EXPECT_FALSE(lines[8]);
}

// ---- PMU ------------------------------------------------------------------------

class PmuTest : public Mcu {};

TEST_F(PmuTest, PconModeFlagsAndNodpd) {
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0u);
  wr(pmu, Pmu::kPcon, 2);
  EXPECT_EQ(pmu.power_mode(), 2u);
  pmu.note_sleep_entered();
  // The mode sits in the low bits, and bit 8 records that a sleep was entered.
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x102u);
  wr(pmu, Pmu::kPcon, 1);  // a mode write does not clear the flag
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x101u);
  // Writing 1 to bit 8 clears the flag, and the zero in the low bits resets the mode in the same
  // write.
  wr(pmu, Pmu::kPcon, 0x100);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x000u);

  pmu.note_deep_power_down_wake();
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x800u);
  // One write clears the deep power-down flag (0x800), sets NODPD (0x8) and selects mode 3, which
  // leaves 0xB. Mode 3 with NODPD set is what counts as blocked.
  wr(pmu, Pmu::kPcon, 0x800 | 0x8 | 3);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0xBu);
  EXPECT_TRUE(pmu.deep_power_down_blocked());
  wr(pmu, Pmu::kPcon, 0);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x8u) << "NODPD is cleared only by a power-on reset";
  EXPECT_EQ(rd(pmu, Pmu::kPcon + 1, 1), 0u);
}

// Separates the two kinds of reset: a system reset keeps the general purpose registers and NODPD
// but drops the mode, while reset() clears them all.
TEST_F(PmuTest, GeneralPurposeRegistersSurviveASystemReset) {
  for (int i = 0; i < 4; ++i) wr(pmu, Pmu::kGpreg0 + 4u * static_cast<std::uint32_t>(i), 0x1000u + static_cast<std::uint32_t>(i));
  wr(pmu, Pmu::kGpreg4, 0xFFFFFFFF);
  wr(pmu, Pmu::kPcon, 0x8 | 2);
  pmu.system_reset();
  EXPECT_EQ(pmu.gpreg(3), 0x1003u);
  // The low ten bits of this register are not stored and read 0.
  EXPECT_EQ(rd(pmu, Pmu::kGpreg4), 0xFFFFFC00u);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0x8u);
  pmu.reset();
  EXPECT_EQ(pmu.gpreg(0), 0u);
  EXPECT_EQ(rd(pmu, Pmu::kPcon), 0u);
}

}  // namespace
}  // namespace vb
