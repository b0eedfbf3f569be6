// The SysTick timebase and the sleep modes on the real image: reloads, rejected
// rates, the delay, the hook; the three sleep modes with their registers, which
// interrupts end each of them, and the time the board spends in each; the main
// clock across deep-sleep and power-down: on the IRC through the crystal's start-up
// and the PLL's lock, the wake-up interrupt held until the PLL clocks the core
// again, and what the chip does to a sleep that leaves the main clock on the PLL.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "chip_map.hpp"
#include "display_support.hpp"
#include "firmware_test.hpp"
#include "vboard/mcu/syscon.hpp"

namespace {

constexpr std::uint32_t kSysTickCtrl = chip::scs::kSystCsr, kSysTickLoad = chip::scs::kSystRvr,
                        kSysTickVal = chip::scs::kSystCvr;
constexpr std::uint32_t kShpr3 = chip::scs::kShpr3, kScr = chip::scs::kScr;
constexpr std::uint32_t kSleepDeep = chip::scs::kScrSleepDeep;
constexpr std::uint32_t kPcon = chip::pmu(vb::Pmu::kPcon);
using vb::Syscon;
constexpr std::uint32_t kStartErP0 = chip::syscon(Syscon::kStartErP0), kStartErP1 = chip::syscon(Syscon::kStartErP1);
constexpr std::uint32_t kPdSleepCfg = chip::syscon(Syscon::kPdSleepCfg), kPdAwakeCfg = chip::syscon(Syscon::kPdAwakeCfg);
constexpr std::uint32_t kPdRunCfg = chip::kPdRunCfg, kMainClkSel = chip::syscon(Syscon::kMainClkSel);
constexpr std::uint32_t kPintIst = chip::pint(vb::PinInterrupts::kIst);
constexpr std::uint64_t kCoreHz = 48000000, kIrcHz = 12000000;
// From the wake-up to a locked PLL: the crystal's start-up, then the lock.
constexpr vb::Picos kWakeWait = vb::Syscon::kSysOscStartTime + vb::Syscon::kPllLockTime;

double ms_of(vb::Picos t) { return static_cast<double>(t) / static_cast<double>(vb::kPicosPerMs); }

// The chip as main finds it: 48 MHz, nothing armed, SysTick stopped.
class Timebase : public fw::FirmwareTest {
 protected:
  Timebase() : FirmwareTest(scratch::map()) {}
  void SetUp() override {
    ASSERT_TRUE(board.run_to("main"));
    board.call("GPIOInit");
    spare_ = board.pin(0, 3).add_driver("test probe");
    board.syscon().on_clock_change([this](std::uint64_t hz) { clock_changes_.push_back({board.now(), hz}); });
  }
  void TearDown() override {
    FirmwareTest::TearDown();
    // Nor anything else SYSCON would not like.
    if (board.rules().total() == 0)
      for (const auto& n : board.syscon().notes()) ADD_FAILURE() << n.text;
  }

  std::uint32_t counter() { return board.read32("sysTickCounter"); }
  void rate(std::uint32_t hz) { board.call("initSysTickCounter", {hz}); }
  // Times the virtual clock spends in a call.
  vb::Picos timed_call(const std::string& fn, std::initializer_list<std::uint32_t> args,
                       vb::Picos timeout = vb::sec(10)) {
    vb::Picos t0 = board.now();
    board.call(fn, args, timeout);
    return board.now() - t0;
  }
  // A hook in RAM that toggles P0.3 (GPIO NOT0), so each call shows as an edge:
  //   ldr r0, =NOT0; movs r1, #8; str r1, [r0]; bx lr
  std::uint32_t toggle_hook() {
    board.call("GPIOSetDir", {0, 3, 1});
    return disp::put_thumb(board, disp::kSram1, {0x4801, 0x2108, 0x6001, 0x4770}, {chip::gpio(vb::Gpio::kNot0)});
  }
  // Pin interrupt 3 on the spare pin P0.3, falling edge, as the drivers arm theirs;
  // `start_logic` also lets it end deep-sleep and power-down.
  void arm_spare_pin_interrupt(bool start_logic) {
    board.call("GPIOSetFlexInterrupt", {3, 0, 3, 0, 0});
    board.call("GPIOFlexIntEnable", {3, 0});
    std::uint32_t erp0 = board.mmio_read(kStartErP0);
    board.mmio_write(kStartErP0, start_logic ? erp0 | 0x8 : erp0 & ~0x8u);
  }
  // A 1 ms low pulse on P0.3 at `t`.
  void pulse_spare_pin(vb::Picos t) {
    board.scheduler().at(t, [this] { board.pin(0, 3).drive(spare_, vb::Drive::Low); });
    board.scheduler().at(t + vb::ms(1), [this] { board.pin(0, 3).drive(spare_, vb::Drive::None); });
  }
  std::uint32_t sleep_config() { return board.mmio_read(kPdSleepCfg) & ~0x48u; }
  vb::Picos time_in(vb::PowerMode m) { return board.stats().time_in_mode[static_cast<int>(m)]; }
  // The first read of the pin interrupts' status at or after `t`: the handler
  // (FLEX_INT3_IRQHandler reads IST first thing) has started. Needs the MMIO log.
  vb::Picos handler_start_after(vb::Picos t) const {
    for (const auto& e : board.mmio_log())
      if (!e.write && e.address == kPintIst && e.time >= t) return e.time;
    return vb::kNever;
  }
  // The system clock as SYSCON announced it at time `t`.
  std::uint64_t clock_at(vb::Picos t) const {
    std::uint64_t hz = kCoreHz;
    for (const auto& [when, c] : clock_changes_)
      if (when <= t) hz = c;
    return hz;
  }

  int spare_ = -1;
  std::vector<std::pair<vb::Picos, std::uint64_t>> clock_changes_;
};

// ---- SysTick ------------------------------------------------------------------------------

TEST_F(Timebase, RatesSetReloadPriorityAndControlAndTickAtThatPeriod) {
  struct Case {
    std::uint32_t hz, load, wait_ms;
  };
  const Case cases[] = {{3, 15999999, 2000}, {5, 9599999, 1000}, {10, 4799999, 1000},
                        {1000, 47999, 20},   {4092, 11729, 5},   {65535, 731, 1}};
  std::uint32_t hook = toggle_hook();
  // PendSV's priority byte, which shares the register, must survive.
  board.mmio_write(kShpr3, 0x00800000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz");
    std::uint32_t shpr3 = board.mmio_read(kShpr3);
    board.log_mmio(true);
    board.clear_mmio_log();
    rate(c.hz);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    for (const auto& e : board.mmio_log())
      if (e.write && (e.address == kSysTickCtrl || e.address == kSysTickLoad || e.address == kSysTickVal ||
                      e.address == kShpr3))
        writes.emplace_back(e.address, e.value);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {
        {kSysTickLoad, c.load}, {kShpr3, (shpr3 & 0x00FFFFFF) | 0xE0000000}, {kSysTickVal, 0}, {kSysTickCtrl, 7}};
    EXPECT_EQ(writes, want);
    EXPECT_EQ(board.mmio_read(kShpr3), 0xC0800000u) << "0xE0 keeps the two bits an M0 implements; PendSV's byte stays";
    EXPECT_EQ(board.read16(board.address_of("sysTickRate")), c.hz);
    board.log_mmio(false);

    board.call("sysTickHookRegister", {hook});
    vb::Net& p03 = board.pin(0, 3);
    p03.record_history();
    std::uint32_t n0 = counter();
    board.call("sysTickDelay", {c.wait_ms});
    std::uint32_t ticks = counter() - n0;
    ASSERT_GE(ticks, 2u);
    ASSERT_EQ(p03.history().size(), ticks) << "the hook runs once per tick";
    const double period_ns = 1e9 * (c.load + 1.0) / kCoreHz;
    for (std::size_t i = 1; i < p03.history().size(); ++i)
      EXPECT_NEAR(static_cast<double>(p03.history()[i].time - p03.history()[i - 1].time) / 1000.0, period_ns, 200.0)
          << "tick " << i;
  }
}

TEST_F(Timebase, ARejectedRateKeepsTheRunningRateButDropsTheHook) {
  std::uint32_t hook = toggle_hook();
  for (std::uint32_t bad : {2u, 1u}) {
    SCOPED_TRACE(testing::Message() << bad << " Hz after 10 Hz");
    rate(10);
    board.call("sysTickHookRegister", {hook});
    board.log_mmio(true);
    board.clear_mmio_log();
    rate(bad);
    for (const auto& e : board.mmio_log())
      EXPECT_FALSE(e.write && e.address >= kSysTickCtrl && e.address <= kSysTickVal) << "SysTick touched";
    board.log_mmio(false);
    EXPECT_EQ(board.mmio_read(kSysTickLoad), 4799999u);
    EXPECT_EQ(board.mmio_read(kSysTickCtrl) & 0x7, 0x7u);
    EXPECT_EQ(board.read32("sysTickPFunc"), 0u);
    // The delay still counts at the rate the timer runs at: 1000 ms are 10 ticks.
    board.pin(0, 3).record_history();
    std::uint32_t n0 = counter();
    vb::Picos took = timed_call("sysTickDelay", {1000});
    EXPECT_EQ(counter() - n0, 10u);
    EXPECT_GT(ms_of(took), 900.0);
    EXPECT_LE(ms_of(took), 1000.0);
    EXPECT_TRUE(board.pin(0, 3).history().empty()) << "the hook was cleared";
  }
  // Stopped, a rejected rate leaves it stopped.
  rate(0);
  rate(2);
  EXPECT_EQ(board.mmio_read(kSysTickCtrl) & 0x1, 0u);
  EXPECT_LT(ms_of(timed_call("sysTickDelay", {1000})), 1.0);
}

TEST_F(Timebase, ZeroStopsTheTimerAndClearsTheHook) {
  std::uint32_t hook = toggle_hook();
  rate(10);
  board.call("sysTickHookRegister", {hook});
  std::uint32_t load = board.mmio_read(kSysTickLoad);
  rate(0);
  EXPECT_EQ(board.mmio_read(kSysTickCtrl) & 0x7, 0x6u) << "only the enable bit cleared";
  EXPECT_EQ(board.mmio_read(kSysTickLoad), load);
  EXPECT_EQ(board.read32("sysTickPFunc"), 0u);
  EXPECT_LT(ms_of(timed_call("sysTickDelay", {1000})), 1.0);
  // Half a second of plain sleep, ended by a pin: no tick in it.
  arm_spare_pin_interrupt(false);
  std::uint32_t n0 = counter();
  pulse_spare_pin(board.now() + vb::ms(500));
  board.call("GPIOSetDir", {0, 3, 0});
  EXPECT_GE(ms_of(timed_call("PMU_Sleep", {0, sleep_config()})), 500.0);
  EXPECT_EQ(counter(), n0);
}

TEST_F(Timebase, ChangingTheRateDropsTheHook) {
  std::uint32_t hook = toggle_hook();
  rate(5);
  board.call("sysTickHookRegister", {hook});
  board.pin(0, 3).record_history();
  board.call("sysTickDelay", {1000});
  EXPECT_EQ(board.pin(0, 3).history().size(), 5u);
  rate(7);
  board.pin(0, 3).record_history();
  std::uint32_t n0 = counter();
  board.call("sysTickDelay", {1000});
  EXPECT_EQ(counter() - n0, 7u);
  EXPECT_TRUE(board.pin(0, 3).history().empty());
}

TEST_F(Timebase, EveryTickSetsTheFlagToOne) {
  rate(10);
  for (std::uint8_t before : {0, 1, 7}) {
    board.write8(board.address_of("sysTickFlag"), before);
    board.call("sysTickDelay", {100});
    EXPECT_EQ(board.read8("sysTickFlag"), 1) << "flag was " << int(before);
  }
}

// The delay waits msDelay * rate / 1000 whole ticks, truncated; the first one may come
// at any moment, here right after a fresh start of the timer.
TEST_F(Timebase, DelayWaitsWholeTicksOfTheCurrentRate) {
  struct Case {
    std::uint32_t hz, ms, ticks;
  };
  const Case cases[] = {{10, 99, 0},    {10, 100, 1}, {10, 300, 3}, {10, 25, 0}, {1000, 25, 25},
                        {4092, 1, 4},   {3, 334, 1},  {3, 333, 0},  {0, 1000, 0}, {50, 1999, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " ms at " << c.hz << " Hz");
    rate(c.hz);
    std::uint32_t n0 = counter();
    vb::Picos took = timed_call("sysTickDelay", {c.ms});
    EXPECT_EQ(counter() - n0, c.ticks);
    if (c.ticks == 0) {
      EXPECT_LT(ms_of(took), 0.1);
    } else {
      // The call's own return adds a few microseconds.
      double period = 1000.0 / c.hz;
      EXPECT_GT(ms_of(took), (c.ticks - 1) * period);
      EXPECT_LT(ms_of(took), c.ticks * period + 0.01);
    }
  }
}

TEST_F(Timebase, DelayCountsAcrossTheCounterWrap) {
  rate(10);
  board.write32(board.address_of("sysTickCounter"), 0xFFFFFFFE);
  vb::Picos took = timed_call("sysTickDelay", {300});
  EXPECT_EQ(counter(), 1u) << "three ticks, through the wrap";
  EXPECT_GT(ms_of(took), 200.0);
}

// Long delays at 4096 Hz, where 32-bit products wrap: 1048577 ms is 4294971 ticks,
// while msDelay * rate would wrap to 4096 (4 ticks); 1048576000 ms is past 2^32
// ticks, while (msDelay / 1000) * rate would wrap to 0. After a second (4096 ticks)
// each must still be waiting.
TEST_F(Timebase, DelaysOfALongTimeDoNotWrapIntoShortOnes) {
  for (std::uint32_t ms : {1048577u, 1048576000u}) {
    SCOPED_TRACE(testing::Message() << ms << " ms");
    vb::Board b{DEMO_ELF};
    ASSERT_TRUE(b.run_to("main"));
    b.call("initSysTickCounter", {4096});
    std::uint32_t n0 = b.read32("sysTickCounter");
    EXPECT_THROW(b.call("sysTickDelay", {ms}, vb::sec(1)), vb::Error);
    EXPECT_GE(b.read32("sysTickCounter") - n0, 4000u);
  }
}

// ---- power modes ------------------------------------------------------------------------------

TEST_F(Timebase, PmuInitPowersAdcAndWatchdogOscAndLeavesThePinWakeUpsAlone) {
  std::uint32_t pd = board.mmio_read(kPdRunCfg) | 0x50;
  board.mmio_write(kPdRunCfg, pd);
  board.mmio_write(kStartErP0, 0x0E);
  board.mmio_write(kStartErP1, 0);
  board.call("PMU_Init");
  EXPECT_EQ(board.mmio_read(kPdRunCfg), pd & ~0x50u);
  EXPECT_EQ(board.mmio_read(kStartErP0), 0x0Eu);
  EXPECT_EQ(board.mmio_read(kStartErP1), 0x3000u);
}

// Each mode ended by the spare pin 50 ms in (SysTick stopped, so nothing else can end
// it); mode values other than 1 and 2 are plain sleep.
TEST_F(Timebase, SleepModesSetTheirRegistersAndReturnAfterTheWakeUp) {
  struct Case {
    std::uint32_t mode;
    vb::PowerMode slept;
    bool deep;
    std::uint32_t pcon;
  };
  const Case cases[] = {{2, vb::PowerMode::PowerDown, true, 2}, {0, vb::PowerMode::Sleep, false, 0},
                        {1, vb::PowerMode::DeepSleep, true, 1}, {3, vb::PowerMode::Sleep, false, 0},
                        {2, vb::PowerMode::PowerDown, true, 2}, {7, vb::PowerMode::Sleep, false, 0},
                        {0xFFFFFFFF, vb::PowerMode::Sleep, false, 0}};
  rate(0);
  arm_spare_pin_interrupt(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "PMU_Sleep(" << c.mode << ")");
    std::uint32_t x = sleep_config();
    std::uint32_t pd_run = board.mmio_read(kPdRunCfg);
    std::uint32_t handled = board.read32("flex_int3_counter");
    vb::Picos in_mode = time_in(c.slept);
    vb::Picos t0 = board.now();
    pulse_spare_pin(t0 + vb::ms(50));
    vb::PowerMode during = vb::PowerMode::Active;
    board.scheduler().at(t0 + vb::ms(25), [&] { during = board.power_mode(); });
    vb::Picos took = timed_call("PMU_Sleep", {c.mode, x});

    EXPECT_EQ(during, c.slept);
    // A deep mode wakes on the IRC and returns once the PLL is locked again.
    const vb::Picos wake = c.deep ? kWakeWait : 0;
    EXPECT_GE(took, vb::ms(50) + wake);
    EXPECT_LT(took, vb::ms(51) + wake);
    EXPECT_EQ(board.read32("flex_int3_counter"), handled + 1) << "returns after the handler ran";
    EXPECT_EQ(board.mmio_read(kMainClkSel), 3u) << "main clock on the PLL output again";
    EXPECT_FALSE(board.cpu().primask());
    EXPECT_EQ((board.mmio_read(kScr) & kSleepDeep) != 0, c.deep);
    EXPECT_EQ(board.mmio_read(kPcon) & vb::Pmu::kPconPm, c.pcon);
    EXPECT_EQ(board.mmio_read(kPdSleepCfg), x);
    EXPECT_EQ(board.mmio_read(kPdAwakeCfg), pd_run);
    EXPECT_EQ(board.mmio_read(kPdRunCfg), pd_run) << "woke with the same blocks powered";
    EXPECT_EQ(board.stats().core_clock_hz, kCoreHz) << "the PLL is back";
    EXPECT_NEAR(ms_of(time_in(c.slept) - in_mode), 50.0, 0.5);
  }
}

TEST_F(Timebase, PlainSleepEndsWithTheNextTick) {
  rate(10);
  std::uint32_t n0 = counter();
  vb::Picos asleep = time_in(vb::PowerMode::Sleep);
  vb::Picos took = timed_call("PMU_Sleep", {0, sleep_config()});
  EXPECT_EQ(counter(), n0 + 1);
  EXPECT_LT(took, vb::ms(100) + vb::us(10));
  EXPECT_GT(took, vb::ms(99)) << "the timer was just restarted";
  EXPECT_NEAR(ms_of(time_in(vb::PowerMode::Sleep) - asleep), ms_of(took), 0.05);
}

// In deep-sleep and power-down SysTick neither counts nor wakes the core; only a pin
// interrupt enabled in the start logic ends the sleep.
TEST_F(Timebase, DeepModesSleepThroughSysTickAndWakeOnlyThroughTheStartLogic) {
  struct Case {
    std::uint32_t mode;
    vb::PowerMode slept;
  };
  const Case cases[] = {{2, vb::PowerMode::PowerDown}, {1, vb::PowerMode::DeepSleep}};
  rate(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "PMU_Sleep(" << c.mode << ")");
    arm_spare_pin_interrupt(false);
    std::uint32_t n0 = counter();
    vb::Picos t0 = board.now();
    vb::Picos in_mode = time_in(c.slept), active = time_in(vb::PowerMode::Active);
    // An edge the start logic does not pass, then the start logic opened and another edge.
    pulse_spare_pin(t0 + vb::ms(500));
    std::vector<vb::PowerMode> seen;
    for (int at : {300, 700, 1100}) board.scheduler().at(t0 + vb::ms(at), [&] { seen.push_back(board.power_mode()); });
    board.scheduler().at(t0 + vb::ms(1000), [&] { board.mmio_write(kStartErP0, board.mmio_read(kStartErP0) | 0x8); });
    pulse_spare_pin(t0 + vb::ms(1500));
    vb::Picos took = timed_call("PMU_Sleep", {c.mode, sleep_config()});

    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], c.slept);
    EXPECT_EQ(seen[1], c.slept) << "woken by a pin the start logic does not pass";
    EXPECT_GE(took, vb::ms(1000));
    EXPECT_LE(took, vb::ms(1501));
    EXPECT_EQ(counter(), n0) << "SysTick counted in a deep mode";
    EXPECT_NEAR(ms_of(time_in(c.slept) - in_mode), ms_of(took - kWakeWait), 0.5);
    EXPECT_LT(ms_of(time_in(vb::PowerMode::Active) - active), ms_of(kWakeWait) + 0.5) << "awake: the wake-up wait";
    EXPECT_EQ(board.stats().core_clock_hz, kCoreHz);
    // SysTick runs again once awake (and the last pulse passes meanwhile).
    n0 = counter();
    board.call("sysTickDelay", {600});
    EXPECT_EQ(counter() - n0, 6u);
  }
}

// ---- the main clock across deep-sleep and power-down ------------------------------------------

// PMU_Sleep puts the main clock on the IRC before WFI and holds the wake-up interrupt
// (PRIMASK) until the PLL has locked and clocks the core again: the wake-up takes the
// crystal's start-up and the lock, on the IRC, and the handler runs at 48 MHz. The
// power-down case is the clock's and the slide show's every second.
TEST_F(Timebase, DeepModesWakeOnTheIrcAndRunTheWakeUpHandlerOnTheLockedPll) {
  struct Case {
    std::uint32_t mode;
    vb::PowerMode slept;
  };
  const Case cases[] = {{2, vb::PowerMode::PowerDown}, {1, vb::PowerMode::DeepSleep}};
  rate(0);
  arm_spare_pin_interrupt(true);
  board.log_mmio(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "PMU_Sleep(" << c.mode << ")");
    board.clear_mmio_log();
    clock_changes_.clear();
    const vb::Picos t0 = board.now(), edge = t0 + vb::ms(20);
    pulse_spare_pin(edge);
    vb::Picos took = timed_call("PMU_Sleep", {c.mode, sleep_config()});

    // 48 -> 12 MHz before WFI, stopped asleep, the IRC from the edge on, the PLL
    // once it has locked.
    ASSERT_EQ(clock_changes_.size(), 4u);
    EXPECT_EQ(clock_changes_[0].second, kIrcHz);
    EXPECT_LT(clock_changes_[0].first, t0 + vb::us(5)) << "the IRC selected just before WFI";
    EXPECT_EQ(clock_changes_[1].second, 0u);
    EXPECT_EQ(clock_changes_[2], std::make_pair(edge, kIrcHz));
    EXPECT_EQ(clock_changes_[3].second, kCoreHz);
    const vb::Picos relocked = clock_changes_[3].first;
    EXPECT_GE(relocked, edge + kWakeWait);
    EXPECT_LT(relocked, edge + kWakeWait + vb::us(2)) << "switched back within a poll or two of LOCK";

    // The wake-up time, edge to handler: the wait, and the handler on 48 MHz.
    const vb::Picos handler = handler_start_after(edge);
    ASSERT_NE(handler, vb::kNever);
    EXPECT_GT(handler, relocked);
    EXPECT_LT(handler, relocked + vb::us(2));
    EXPECT_EQ(clock_at(handler), kCoreHz);
    EXPECT_EQ(board.read32("SystemCoreClock"), kCoreHz);
    EXPECT_LT(took, edge - t0 + kWakeWait + vb::us(10));
    EXPECT_FALSE(board.cpu().primask()) << "interrupts unmasked again";
    std::printf("PMU_Sleep(%u): wake-up, edge to handler, %.1f us\n", c.mode,
                static_cast<double>(handler - edge) / static_cast<double>(vb::kPicosPerUs));
  }
  EXPECT_EQ(board.rules().count("pll-unlocked"), 0u);
}

// A sleep without the IRC in between: the mode registers set and WFI with the main
// clock on the PLL output, run from RAM as thread code. On wake-up the
// core has no clock until the crystal runs, and then runs from the PLL before it has
// locked. The board reports that.
TEST_F(Timebase, ASleepThatLeavesTheMainClockOnThePllBreaksTheLockRule) {
  rate(0);
  arm_spare_pin_interrupt(true);
  board.mmio_write(kPdAwakeCfg, board.mmio_read(kPdRunCfg));
  board.mmio_write(kPdSleepCfg, sleep_config());
  board.mmio_write(kScr, board.mmio_read(kScr) | kSleepDeep);
  board.mmio_write(kPcon, 2);
  const std::uint32_t stub = disp::put_thumb(board, disp::kSram1 + 0x40, {0xBF30, 0x4770}, {});  // wfi; bx lr
  const std::uint32_t back = disp::kSram1 + 0x80;

  board.log_mmio(true);
  board.clear_mmio_log();
  clock_changes_.clear();
  const vb::Picos edge = board.now() + vb::ms(20);
  pulse_spare_pin(edge);
  vb::Cortex& cpu = board.cpu();
  std::array<std::uint32_t, 16> saved{};
  for (int r = 0; r < 16; ++r) saved[static_cast<std::size_t>(r)] = cpu.reg(r);
  cpu.set_reg(13, (saved[13] - 64) & ~7u);
  cpu.set_reg(14, back | 1u);
  cpu.set_reg(15, stub & ~1u);
  cpu.set_halt_address(back);
  ASSERT_TRUE(board.run_until([&] { return !cpu.sleeping() && cpu.reg(15) == back; }, vb::sec(1)));
  cpu.set_halt_address(0);
  for (int r = 0; r < 16; ++r) cpu.set_reg(r, saved[static_cast<std::size_t>(r)]);

  ASSERT_EQ(board.rules().count("pll-unlocked"), 1u);
  breaks_rule("pll-unlocked", 1);
  const vb::RuleViolation& v = board.rules().kept().front();
  EXPECT_EQ(v.device, "SYSCON");
  EXPECT_EQ(v.time, edge + vb::Syscon::kSysOscStartTime) << "when the crystal runs and the PLL clocks the core";
  // No clock from the edge until the crystal runs, then 48 MHz from the unlocked PLL;
  // the handler only starts then.
  ASSERT_EQ(clock_changes_.size(), 2u);
  EXPECT_EQ(clock_changes_[0].second, 0u);
  EXPECT_EQ(clock_changes_[1], std::make_pair(edge + vb::Syscon::kSysOscStartTime, kCoreHz));
  const vb::Picos handler = handler_start_after(edge);
  EXPECT_GT(handler, edge + vb::Syscon::kSysOscStartTime);
  EXPECT_LT(handler, edge + vb::Syscon::kSysOscStartTime + vb::us(2));
  EXPECT_FALSE(board.syscon().sys_pll_locked()) << "the handler ran on the unlocked PLL";
}

// A PLL that does not lock within PMU_Sleep's bound (here the crystal powered down
// during the wake-up wait) leaves the core on the IRC: slow, but on a valid clock,
// the sleep returns and the handler has run.
TEST_F(Timebase, APllThatDoesNotLockLeavesTheCoreOnTheIrc) {
  rate(0);
  arm_spare_pin_interrupt(true);
  const vb::Picos edge = board.now() + vb::ms(20);
  pulse_spare_pin(edge);
  board.scheduler().at(edge + vb::ms(1), [this] {
    board.mmio_write(kPdRunCfg, board.mmio_read(kPdRunCfg) | vb::lpc11u14::pd::kSysOsc);
  });
  std::uint32_t handled = board.read32("flex_int3_counter");
  vb::Picos took = timed_call("PMU_Sleep", {2, sleep_config()});
  EXPECT_EQ(board.read32("flex_int3_counter"), handled + 1);
  EXPECT_EQ(board.mmio_read(kMainClkSel), 0u);
  EXPECT_EQ(board.stats().core_clock_hz, kIrcHz);
  EXPECT_FALSE(board.cpu().primask());
  // The bound: about 20 ms of polls on the IRC after the wake-up.
  EXPECT_GT(took, vb::ms(20) + vb::ms(15));
  EXPECT_LT(took, vb::ms(20) + vb::ms(30));
  EXPECT_EQ(board.rules().count("pll-unlocked"), 0u);
}

}  // namespace
