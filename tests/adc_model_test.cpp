// The ADC model with the trimmer on AD7: conversion timing on the scheduler,
// read-to-clear flags, overrun, interrupts, burst mode, power and clock gates,
// and what channel 7 sees with the divider or the pin function off.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vboard/board/trimmer.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/adc.hpp"

namespace vb {
namespace {

// Fixture holding one converter with hand-operated surroundings. Simulated time stands still until
// a test runs the scheduler, so a test can look at the state just before and just after a
// conversion ends. The converter gets pclk, clocked, powered and ad7_analog through callbacks that
// read these members, so assigning to one is enough to change its conditions.
class AdcTest : public ::testing::Test {
 protected:
  AdcTest() : divider_switch("P1.13", sched, true), trimmer(divider_switch) { rebuild(Adc::Options{}); }

  // Replaces the converter with one in its reset state. The input and pin callbacks belong to the
  // Adc object, so they have to be attached again each time; the net, the trimmer position and
  // irq_edges carry over from before.
  void rebuild(Adc::Options options) {
    adc = std::make_unique<Adc>(
        sched, [this] { return pclk; }, [this] { return clocked; }, [this] { return powered; },
        [this](bool level) { irq_edges.push_back(level); }, options);
    adc->set_input(7, [this] { return trimmer.wiper_volts(); });
    adc->set_pin_analog(7, [this] { return ad7_analog; });
    // The net outlives the converter, so its driver is added on the first call only; a second
    // rebuild, as in the noise test, reuses the index.
    if (switch_drv < 0) switch_drv = divider_switch.add_driver("mcu");
    divider_switch.drive(switch_drv, Drive::Low);  // divider powered
  }

  // Word read; side_effect, when given, receives the model's report on whether this read changed
  // any state.
  std::uint32_t rd(std::uint32_t off, bool* side_effect = nullptr) {
    MmioAccess a;
    const std::uint32_t v = adc->read(off, 4, a);
    if (side_effect) *side_effect = a.side_effect;
    return v;
  }
  void wr(std::uint32_t off, std::uint32_t v) {
    MmioAccess a;
    adc->write(off, v, 4, a);
  }
  std::string notes_text() const {
    std::string s;
    for (const auto& n : adc->notes()) s += n.text + "\n";
    return s;
  }

  // The firmware's ADCInit at 48 MHz with a 2.4 MHz request: CLKDIV 19.
  void init() { wr(Adc::kCr, 0x00001300); }
  // The firmware's ADCRead: select, start, poll the channel's DONE (jumping to the
  // next event whenever a poll sees nothing new, as the core fast-forwards), stop.
  // Returns the value read last, 0 if the poll would hang.
  std::uint32_t convert(int ch) {
    // Clears SEL but keeps CLKDIV and START. It starts nothing as long as START is already 0,
    // which the last write of this function ensures for the next call.
    wr(Adc::kCr, rd(Adc::kCr) & ~0xFFu);
    wr(Adc::kCr, rd(Adc::kCr) | Adc::kStartNow | (1u << ch));
    std::uint32_t v = 0;
    for (;;) {
      v = rd(Adc::kDr(ch));
      if (v & Adc::kDone) break;
      const Picos t = sched.next_time();
      // With no event pending, time has nothing to advance to and DONE can never appear. This
      // early return leaves START set in CR.
      if (t == kNever) return 0;
      sched.run_until(t);
    }
    // Clears START, bits 24 to 26, and keeps the rest: 0x01001380 becomes 0x00001380.
    wr(Adc::kCr, rd(Adc::kCr) & 0xF8FFFFFFu);
    return v;
  }
  // The ten-bit result sits in bits 6 to 15, so code 512 is stored as 0x8000.
  static std::uint32_t result(std::uint32_t dr) { return (dr >> 6) & 0x3FF; }

  // Declared ahead of the net and the converter because both are built on it; members are
  // destroyed in reverse order, so it also outlasts them.
  Scheduler sched;
  std::uint64_t pclk = 48'000'000;
  bool clocked = true;
  bool powered = true;
  bool ad7_analog = true;
  // Every level the converter reports on its interrupt line, oldest first.
  std::vector<bool> irq_edges;
  Net divider_switch;
  int switch_drv = -1;
  Trimmer trimmer;
  std::unique_ptr<Adc> adc;
};

// ---- results -----------------------------------------------------------------------

TEST_F(AdcTest, TrimmerPositionGivesRoundedCode) {
  struct Case {
    double position;
    std::uint32_t code;
  };
  // round(f * 3.3 / 3.3 * 1023)
  const Case cases[] = {{0.0, 0}, {1.0, 1023}, {0.5, 512}, {0.25, 256}, {0.001, 1}, {0.0004, 0}, {1.5, 1023}};
  // Worked values: 0.5 gives 511.5 and rounds up to 512, 0.25 gives 255.75 and so 256, 0.001 gives
  // 1.023 and so 1, 0.0004 gives 0.41 and so 0. Position 1.5 is past the end stop and must read as
  // full scale.
  init();
  for (const Case& c : cases) {
    trimmer.set_position(c.position);
    const std::uint32_t dr = convert(7);
    EXPECT_TRUE(dr & Adc::kDone);
    EXPECT_FALSE(dr & Adc::kOverrun);
    EXPECT_EQ(result(dr), c.code) << "position " << c.position;
  }
}

TEST_F(AdcTest, ChannelSevenReadsNearGroundWithoutDividerOrAnaloguePin) {
  init();
  trimmer.set_position(0.8);
  // 0.8 * 1023 = 818.4, so 818. This first reading proves the path works, so the zeros below come
  // from the one condition changed each time.
  ASSERT_EQ(result(convert(7)), 818u);
  divider_switch.drive(switch_drv, Drive::High);  // PWR_ADC_OFF
  EXPECT_EQ(result(convert(7)), 0u);
  divider_switch.drive(switch_drv, Drive::Low);
  ad7_analog = false;  // P0.23 back in digital mode after the sleep pin set-up
  EXPECT_EQ(result(convert(7)), 0u);
  ad7_analog = true;
  EXPECT_EQ(result(convert(7)), 818u);
  EXPECT_EQ(result(convert(3)), 0u) << "a channel with nothing attached";
}

// ---- timing -----------------------------------------------------------------------

TEST_F(AdcTest, ConversionTakesElevenAdcClocksAndEndsInAnEvent) {
  struct Case {
    std::uint64_t pclk;
    std::uint32_t clkdiv;
  };
  // All three settings give a 2.4 MHz converter clock, for example 48 MHz / 20 or 12 MHz / 5.
  // Eleven clocks are 220, 55 and 110 cycles of pclk, about 4.58 us each.
  const Case cases[] = {{48'000'000, 19}, {12'000'000, 4}, {24'000'000, 9}};
  for (const Case& c : cases) {
    pclk = c.pclk;
    // Sets the divider with START at 0, so the conversion timed below begins at the second write.
    wr(Adc::kCr, c.clkdiv << 8);
    const Picos start = sched.now();
    wr(Adc::kCr, (c.clkdiv << 8) | Adc::kStartNow | 0x80);
    const Picos end = start + cycles_to_picos(11ull * (c.clkdiv + 1), c.pclk);
    EXPECT_TRUE(adc->converting());
    EXPECT_EQ(sched.next_time(), end) << "pclk " << c.pclk;
    // One picosecond before the end, the finest step of the clock, so a conversion that finishes
    // early is caught.
    sched.run_until(end - 1);
    // Preset to the opposite of what is expected, so the check passes only if the read really
    // reports no side effect.
    bool side_effect = true;
    EXPECT_FALSE(rd(Adc::kDr(7), &side_effect) & Adc::kDone);
    EXPECT_FALSE(side_effect) << "a poll that sees nothing may be fast-forwarded";
    sched.run_until(end);
    EXPECT_TRUE(rd(Adc::kDr(7), &side_effect) & Adc::kDone);
    EXPECT_TRUE(side_effect) << "the read that clears DONE";
    wr(Adc::kCr, c.clkdiv << 8);
  }
}

TEST_F(AdcTest, AdcClockAboveLimitIsNotedButConverts) {
  wr(Adc::kCr, 0x00000900);  // 48 MHz / 10 = 4.8 MHz
  EXPECT_EQ(adc->adc_clock_hz(), 4'800'000u);
  trimmer.set_position(1.0);
  EXPECT_EQ(result(convert(7)), 1023u);
  EXPECT_NE(notes_text().find("4.5 MHz"), std::string::npos);
  // convert writes CR three times, each with the same CLKDIV, so a note made per write or per
  // start would raise this count.
  const std::size_t notes = adc->notes().size();
  convert(7);
  EXPECT_EQ(adc->notes().size(), notes) << "noted once per setting";
}

// ---- flags --------------------------------------------------------------------------

TEST_F(AdcTest, ReadsClearTheirOwnDoneFlags) {
  init();
  trimmer.set_position(0.5);
  wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x80);
  sched.run_until(sched.next_time());
  // One conversion sets two separate DONE flags, in GDR and in DR7. The mask keeps the channel
  // DONE bits 0 to 7 and the overrun bits 8 to 15, and leaves out ADINT, which is set here as
  // well.
  EXPECT_EQ(rd(Adc::kStat) & 0xFFFF, 0x0080u);
  const std::uint32_t gdr = rd(Adc::kGdr);
  EXPECT_TRUE(gdr & Adc::kDone);
  EXPECT_EQ((gdr & Adc::kChn) >> 24, 7u);
  EXPECT_EQ(result(gdr), 512u);
  EXPECT_FALSE(rd(Adc::kGdr) & Adc::kDone) << "GDR read clears GDR.DONE";
  EXPECT_TRUE(rd(Adc::kStat) & 0x80) << "but not DR7's";
  EXPECT_TRUE(rd(Adc::kDr(7)) & Adc::kDone);
  bool side_effect = true;
  const std::uint32_t again = rd(Adc::kDr(7), &side_effect);
  EXPECT_FALSE(again & Adc::kDone);
  EXPECT_FALSE(side_effect);
  EXPECT_EQ(result(again), 512u) << "the result stays";
  EXPECT_EQ(rd(Adc::kStat) & 0xFFFF, 0u);
}

TEST_F(AdcTest, UnreadResultOverwrittenSetsOverrun) {
  init();
  trimmer.set_position(0.5);
  // DR7 is not read between the two rounds, so the second result lands on one whose DONE is still
  // set.
  for (int i = 0; i < 2; ++i) {
    wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x80);
    sched.run_until(sched.next_time());
  }
  // Overrun flags lie eight bits above the DONE flags, so channel 7 has bit 15.
  EXPECT_TRUE(rd(Adc::kStat) & (0x80u << 8));
  const std::uint32_t dr = rd(Adc::kDr(7));
  EXPECT_EQ(dr & (Adc::kDone | Adc::kOverrun), Adc::kDone | Adc::kOverrun);
  EXPECT_FALSE(rd(Adc::kDr(7)) & Adc::kOverrun) << "cleared by the read";
  EXPECT_FALSE(rd(Adc::kGdr) & Adc::kOverrun) << "the CR write of the second start cleared GDR.DONE";
}

TEST_F(AdcTest, CrWriteClearsGlobalDone) {
  init();
  wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x80);
  sched.run_until(sched.next_time());
  // START is 0 here, so this write selects channel 7 without converting. What is checked is the
  // write itself: it drops the global DONE and leaves the channel's own flag alone.
  wr(Adc::kCr, 0x1380);
  EXPECT_FALSE(rd(Adc::kGdr) & Adc::kDone);
  EXPECT_TRUE(rd(Adc::kDr(7)) & Adc::kDone);
}

// ---- interrupt ------------------------------------------------------------------------

TEST_F(AdcTest, InterruptFollowsEnabledDoneFlags) {
  init();
  EXPECT_EQ(rd(Adc::kInten), 0x100u) << "reset: global DONE only";
  wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x80);
  sched.run_until(sched.next_time());
  EXPECT_EQ(irq_edges, (std::vector<bool>{true}));
  EXPECT_TRUE(rd(Adc::kStat) & Adc::kStatAdint);
  // DR7's DONE is still set after this read, but only the global flag is enabled, so the line
  // falls.
  rd(Adc::kGdr);
  EXPECT_EQ(irq_edges, (std::vector<bool>{true, false}));

  irq_edges.clear();
  // Channel 7's DONE from the first conversion is still unread at this point. The single rise
  // expected below therefore also shows that a new result arriving with the flag already set adds
  // no second edge.
  wr(Adc::kInten, 0x80);  // channel 7 only
  wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x80);
  sched.run_until(sched.next_time());
  EXPECT_EQ(irq_edges, (std::vector<bool>{true}));
  rd(Adc::kGdr);
  EXPECT_EQ(irq_edges, (std::vector<bool>{true})) << "GDR is not enabled";
  rd(Adc::kDr(7));
  EXPECT_EQ(irq_edges, (std::vector<bool>{true, false}));
}

// ---- starts that do not convert --------------------------------------------------------

TEST_F(AdcTest, StartsThatConvertNothingAreNoted) {
  struct Case {
    const char* what;
    std::uint32_t cr;
    const char* note;
  };
  const Case cases[] = {
      {"no channel", 0x1300 | Adc::kStartNow, "no channel"},
      {"edge start", 0x1380 | 0x02000000, "not modelled"},
  };
  for (const Case& c : cases) {
    adc->clear_notes();
    wr(Adc::kCr, c.cr);
    EXPECT_FALSE(adc->converting()) << c.what;
    // An empty schedule means that no conversion was queued, not merely that none has finished.
    EXPECT_EQ(sched.next_time(), kNever) << c.what;
    EXPECT_NE(notes_text().find(c.note), std::string::npos) << c.what << ": " << notes_text();
    wr(Adc::kCr, 0x1300);
  }
}

TEST_F(AdcTest, SeveralChannelsInSoftwareModeConvertTheLowest) {
  init();
  trimmer.set_position(1.0);
  // 0x88 selects channels 3 and 7. Channel 3 has no input attached but still completes and sets
  // its DONE, which is enough to show which one was chosen.
  wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x88);
  sched.run_until(sched.next_time());
  EXPECT_TRUE(rd(Adc::kDr(3)) & Adc::kDone);
  EXPECT_FALSE(rd(Adc::kDr(7)) & Adc::kDone);
  EXPECT_NE(notes_text().find("several"), std::string::npos);
}

// ---- power and clock --------------------------------------------------------------------

TEST_F(AdcTest, UnclockedBlockReadsZeroAndIgnoresWrites) {
  clocked = false;
  wr(Adc::kCr, 0x1300);
  // INTEN is 0x100 after reset, so a 0 here comes from the gated clock and not from the register's
  // content.
  EXPECT_EQ(rd(Adc::kInten), 0u);
  clocked = true;
  EXPECT_EQ(rd(Adc::kCr), 0u) << "the write was lost";
  // The CR write and the INTEN read count; the CR read made with the clock back on does not.
  EXPECT_EQ(adc->gated_accesses(), 2u);
}

TEST_F(AdcTest, PoweredDownConverterNeverFinishes) {
  init();
  powered = false;
  wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x80);
  EXPECT_EQ(sched.next_time(), kNever) << "the driver's poll for DONE would never end";
  EXPECT_NE(notes_text().find("powered down"), std::string::npos);

  powered = true;
  // The refused start left nothing pending, so restoring power is not enough and START has to be
  // written again.
  wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x80);
  powered = false;  // power lost in the middle
  // The end event still comes at its time, but power is checked again there and no result is
  // delivered.
  sched.run_until(sched.next_time());
  EXPECT_FALSE(rd(Adc::kDr(7)) & Adc::kDone);
}

// ---- burst -------------------------------------------------------------------------------

TEST_F(AdcTest, BurstConvertsSelectedChannelsInTurnWithFewerBits) {
  // 0.3 * 1023 = 306.9, so 307. With seven bits the low three read as 0: 307 becomes 304, and full
  // scale 1023 becomes 1016.
  adc->set_input(0, [] { return 3.3 * 0.3; });  // code 307 = 0b100110011
  trimmer.set_position(1.0);
  const std::uint32_t clks = 3;                   // 8 clocks, 7 bits
  // BURST runs the conversions without START; 0x81 selects channels 0 and 7.
  wr(Adc::kCr, 0x1300 | Adc::kCrBurst | (clks << 17) | 0x81);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    const Picos before = sched.now();
    sched.run_until(sched.next_time());
    // Eight converter clocks of 20 pclk cycles each are 160 cycles, about 3.33 us. The equal
    // spacing also shows that each conversion follows the last without a gap.
    EXPECT_EQ(sched.now() - before, cycles_to_picos(8 * 20, 48'000'000));
    order.push_back(static_cast<int>((rd(Adc::kGdr) & Adc::kChn) >> 24));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 7, 0, 7}));
  EXPECT_EQ(result(rd(Adc::kDr(0))), 307u & ~7u);
  EXPECT_EQ(result(rd(Adc::kDr(7))), 1023u & ~7u);
  wr(Adc::kCr, 0x1381);  // BURST off: the running conversion ends, no more
  sched.run_until(sched.next_time());
  EXPECT_EQ(sched.next_time(), kNever);
}

// ---- noise ---------------------------------------------------------------------------------

TEST_F(AdcTest, NoiseStaysWithinItsBoundAndRepeatsForTheSameSeed) {
  const std::uint32_t seed = 2024;
  Adc::Options noisy;
  noisy.noise_lsb = 2.0;
  noisy.noise_seed = seed;
  auto run = [&] {
    // A new converter starts its noise sequence from the seed again; without this the second run
    // would continue the first one's sequence.
    rebuild(noisy);
    init();
    std::vector<std::uint32_t> codes;
    for (int i = 0; i < 50; ++i) codes.push_back(result(convert(7)));
    return codes;
  };
  trimmer.set_position(0.5);  // exact 511.5
  const auto first = run();
  const auto second = run();
  EXPECT_EQ(first, second) << "seed " << seed;
  // Guards against noise that is never applied, which would satisfy both the bounds and the repeat
  // check.
  bool varied = false;
  for (std::uint32_t c : first) {
    // Two codes either side of 511.5 span 509.5 to 513.5, which round to 510 and 514, so the lower
    // limit leaves one code to spare.
    EXPECT_GE(c, 509u) << "seed " << seed;
    EXPECT_LE(c, 514u) << "seed " << seed;
    varied |= c != first[0];
  }
  EXPECT_TRUE(varied) << "seed " << seed;
}

// The notes that are breaches of the user manual or data sheet reach the board's rule
// log; what the model does not support stays a note only.
TEST_F(AdcTest, ManualBreachesAmongTheNotesReachTheRuleLog) {
  RuleLog rules;
  adc->set_rule_log(&rules);
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* kind;  // nullptr: a note, no breach
  };
  // The actions run only when the loop calls them. Those that switch power or clock off switch it
  // back on themselves, so the next case starts from working conditions.
  const Case cases[] = {
      {"ADC clock above 4.5 MHz", [&] { wr(Adc::kCr, 0x0000 | Adc::kStartNow | 0x80); }, "adc-clock"},
      {"no channel", [&] { wr(Adc::kCr, 0x1300 | Adc::kStartNow); }, "adc-register"},
      {"several channels", [&] { wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x88); }, "adc-register"},
      {"powered down", [&] { powered = false; wr(Adc::kCr, 0x1300 | Adc::kStartNow | 0x80); powered = true; },
       "adc-power"},
      {"clock off", [&] { clocked = false; rd(Adc::kCr); clocked = true; }, "clock-off"},
      {"edge start (not modelled)", [&] { wr(Adc::kCr, 0x1380 | 0x02000000); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rules.clear();
    adc->clear_notes();
    c.act();
    // Far longer than a conversion, so a breach reported at its end would be counted too.
    sched.run_until(sched.now() + ms(1));
    // Returns CR to idle before the counts are checked, so the total of one also shows that this
    // write adds no breach.
    wr(Adc::kCr, 0x1300);
    EXPECT_FALSE(adc->notes().empty());
    // Every case must leave a note, but only those with a kind may reach the log, and exactly
    // once.
    EXPECT_EQ(rules.total(), c.kind ? 1u : 0u) << notes_text();
    if (c.kind) {
      EXPECT_EQ(rules.count(c.kind), 1u);
      EXPECT_EQ(rules.kept()[0].device, "ADC");
    }
  }
}

}  // namespace
}  // namespace vb
