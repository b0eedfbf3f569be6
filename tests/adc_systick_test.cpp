// The ADC driver and the SysTick-rate demonstration on the real image: the
// converter's register sequence for a single conversion, the channel fall-back, an
// overrun and a converter that never finishes; then the demonstration as the user
// sees and measures it: its screen, the rate that follows the trimmer once a second,
// the P0.21 pulses of the SysTick hook at that rate, the current that rises with it,
// and the way back to the menu with everything it switched on undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "ui_driver.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/board/trimmer.hpp"
#include "vboard/mcu/adc.hpp"

namespace {

constexpr std::uint32_t kAdcCr = chip::adc(vb::Adc::kCr), kAdcDr7 = chip::adc(vb::Adc::kDr7);
constexpr std::uint32_t kIoconPio0_23 = chip::iocon(0, 23);
constexpr std::uint32_t kAdcPd = chip::pd::kAdc, kAdcClock = chip::ahb_clock(chip::ahb::kAdc);
using chip::kPdRunCfg, chip::kSysAhbClkCtrl, chip::scs::kSystCsr, chip::scs::kSystRvr;
constexpr std::uint32_t kCore = 48'000'000;

// Trimmer position for a converter reading (the wiper at reading / 1023 of the supply).
double position_for(int reading) { return reading / 1023.0; }

std::vector<std::uint32_t> cr_writes(const std::vector<vb::MmioEvent>& log) {
  std::vector<std::uint32_t> out;
  for (const auto& e : log)
    if (e.write && e.address == kAdcCr) out.push_back(e.value);
  return out;
}

// ---- the driver --------------------------------------------------------------------------

class AdcDriver : public fw::FirmwareTest {
 protected:
  void SetUp() override {
    board.log_mmio(true);
    ASSERT_TRUE(board.run_to("lcd_init", vb::sec(2)));
    // The trimmer's divider is left off by the bring-up; switch it on as the
    // demonstration does.
    board.call("GPIOSetBitValue", {1, 13, 0});
    board.clear_mmio_log();
  }
  std::uint32_t adc_read(std::uint32_t channel) { return board.call("ADCRead", {channel}, vb::sec(1)); }
};

TEST(AdcInit, BringUpPowersClocksAndRoutesTheConverterAndWritesOnlyItsDivider) {
  vb::Board board{DEMO_ELF};
  board.log_mmio(true);
  ASSERT_TRUE(board.run_to("lcd_init", vb::sec(2)));
  EXPECT_EQ(cr_writes(board.mmio_log()), std::vector<std::uint32_t>{0x00001300})
      << "48 MHz / (19 + 1) = 2.4 MHz, no channel, no burst, no start";
  EXPECT_EQ(board.adc().adc_clock_hz(), 2'400'000u);
  EXPECT_EQ(board.mmio_read(kPdRunCfg) & kAdcPd, 0u) << "ADC_PD";
  EXPECT_NE(board.mmio_read(kSysAhbClkCtrl) & kAdcClock, 0u) << "ADC clock";
  EXPECT_EQ(board.mmio_read(kIoconPio0_23) & 0x8F, 0x01u) << "P0.23 as AD7 in analogue mode";
  EXPECT_EQ(board.adc().conversions(), 0u);
}

struct ReadCase {
  const char* name;
  std::uint32_t channel;   // as passed
  int converted;           // the channel the converter is started on
  int reading;             // trimmer position as a reading
  std::uint32_t result;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class AdcRead : public AdcDriver, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(AdcRead, StartsOneConversionOfTheChannelAndReturnsItsResult) {
  const auto& c = GetParam();
  board.trimmer().set_position(position_for(c.reading));
  const auto conversions = board.adc().conversions();
  EXPECT_EQ(adc_read(c.channel), c.result);
  EXPECT_EQ(board.adc().conversions(), conversions + 1);
  // Channel select cleared, start with the channel's bit, start field cleared again;
  // the divider stays throughout.
  const std::uint32_t sel = 1u << c.converted;
  EXPECT_EQ(cr_writes(board.mmio_log()),
            (std::vector<std::uint32_t>{0x00001300, 0x01001300 | sel, 0x00001300 | sel}));
  EXPECT_FALSE(board.adc().converting());
}

INSTANTIATE_TEST_SUITE_P(
    Channels, AdcRead,
    ::testing::Values(ReadCase{"TrimmerFullScale", 7, 7, 1023, 1023}, ReadCase{"TrimmerAtGround", 7, 7, 0, 0},
                      ReadCase{"TrimmerReadingTwo", 7, 7, 2, 2}, ReadCase{"TrimmerHalfWay", 7, 7, 512, 512},
                      // Out-of-range channels convert channel 0, whose pin is not analogue.
                      ReadCase{"Channel8IsChannel0", 8, 0, 1023, 0}, ReadCase{"Channel9IsChannel0", 9, 0, 1023, 0},
                      ReadCase{"Channel255IsChannel0", 255, 0, 1023, 0},
                      ReadCase{"Channel3StaysDigital", 3, 3, 1023, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdcDriver, AnOverwrittenResultReadsAsZero) {
  // The test's own conversions leave CR.START at 001, so the driver's first CR write
  // (SEL cleared, START kept) starts one with no channel.
  breaks_rule("adc-register", 1);
  board.trimmer().set_position(1.0);
  // Two conversions of channel 7 with nobody reading DR7: the second overwrites the
  // first and sets OVERRUN. The driver's own conversion then finds DONE with it.
  for (int i = 0; i < 2; ++i) {
    board.mmio_write(kAdcCr, 0x01001380);
    ASSERT_TRUE(board.run_until([&] { return !board.adc().converting(); }, vb::ms(1)));
  }
  EXPECT_EQ(adc_read(7), 0u);
  // Without the overrun the same reading is full scale.
  board.run_for(vb::ms(1));
  (void)board.mmio_read(kAdcDr7);
  EXPECT_EQ(adc_read(7), 1023u);
}

struct DeadCase {
  const char* name;
  std::uint32_t reg, set_bits, clear_bits;
  const char* rule;  // the one the driver then breaks: the test's doing
};
void PrintTo(const DeadCase& c, std::ostream* os) { *os << c.name; }

class DeadConverter : public AdcDriver, public ::testing::WithParamInterface<DeadCase> {};

TEST_P(DeadConverter, ReadsZeroInsteadOfWaitingForEver) {
  const auto& c = GetParam();
  breaks_rule(c.rule, 1);
  board.trimmer().set_position(1.0);
  board.mmio_write(c.reg, (board.mmio_read(c.reg) | c.set_bits) & ~c.clear_bits);
  const vb::Picos t0 = board.now();
  EXPECT_EQ(adc_read(7), 0u);
  EXPECT_LT(board.now() - t0, vb::ms(50)) << "the wait for DONE is bounded";
}

INSTANTIATE_TEST_SUITE_P(Converter, DeadConverter,
                         ::testing::Values(DeadCase{"PoweredDown", kPdRunCfg, kAdcPd, 0, "adc-power"},
                                           DeadCase{"ClockOff", kSysAhbClkCtrl, 0, kAdcClock, "clock-off"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the demonstration -----------------------------------------------------------------

constexpr int kMenuSystick = 5;

class SystickDemo : public fw::FirmwareTest {
 protected:
  // Power-on, menu, "Systick rate", with the trimmer at `reading`.
  void enter(int reading) {
    board.net("rtc_int").record_history();
    board.net("pwr_busy").record_history();
    board.trimmer().set_position(position_for(reading));
    ASSERT_TRUE(ui.boot_to_menu());
    ASSERT_TRUE(ui.open(kMenuSystick));
    ASSERT_TRUE(ui.wait_for(6, 4, "Systick vs pow", vb::sec(1))) << ui::art(ui.glass());
  }
  std::size_t rtc_ticks() const {
    const auto& h = const_cast<vb::Board&>(board).net("rtc_int").history();
    return static_cast<std::size_t>(std::count_if(h.begin(), h.end(), [](const vb::Edge& e) { return !e.level; }));
  }
  // Runs to the next clock tick and a little past it, so that its callback has run.
  vb::Picos next_second() {
    const std::size_t n = rtc_ticks();
    EXPECT_TRUE(board.run_until([&] { return rtc_ticks() > n; }, vb::ms(1100)));
    const vb::Picos tick = board.now();
    board.run_for(vb::ms(50));
    return tick;
  }
  // Rising edges of P0.21 in [from, to).
  std::vector<vb::Picos> pulses(vb::Picos from, vb::Picos to) {
    std::vector<vb::Picos> out;
    for (const auto& e : board.net("pwr_busy").history())
      if (e.level && e.time >= from && e.time < to) out.push_back(e.time);
    return out;
  }
  std::string hook() {
    std::uint32_t f = board.read32("sysTickPFunc");
    if (f == 0) return "";
    const vb::Symbol* s = board.image().symbol_at(f & ~1u);
    return s ? s->name : "?";
  }
  std::string callback() {
    std::uint32_t f = board.read32("pcf8523_pFunc");
    if (f == 0) return "";
    const vb::Symbol* s = board.image().symbol_at(f & ~1u);
    return s ? s->name : "?";
  }
  // Average current over the next `d`.
  double current_over(vb::Picos d) {
    const double q0 = board.power().total_charge_uc();
    const vb::Picos t0 = board.power().total_time();
    board.run_for(d);
    const double q1 = board.power().total_charge_uc();
    const vb::Picos t1 = board.power().total_time();
    return (q1 - q0) / (static_cast<double>(t1 - t0) / vb::kPicosPerSec);
  }

  ui::Ui ui{board};
};

// The screen as drawn on entry: frame, title, rules, texts, rate placeholder.
ui::Picture entry_screen(const ui::Font& f, const std::string& rate) {
  ui::Picture p{};
  auto hline = [&](int x0, int x1, int y) {
    for (int x = x0; x <= x1; ++x) p[y][x] = true;
  };
  hline(1, 94, 1);
  hline(1, 94, 94);
  for (int y = 1; y <= 94; ++y) p[y][1] = p[y][94] = true;
  hline(5, 89, 12);
  hline(5, 89, 14);
  hline(2, 93, 65);
  auto text = [&](int x, int y, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 6; ++c) p[y + r][x + 6 * static_cast<int>(i) + c] = f.ink(static_cast<unsigned char>(s[i]), r, c);
  };
  text(6, 4, "Systick vs pow");
  text(6, 20, "Rate: " + rate + " Hz");
  text(6, 31, "Measure curr-");
  text(6, 39, "ent consumpt-");
  text(6, 47, "ion relative");
  text(6, 55, "to rate.");
  text(6, 68, "Return to menu");
  text(6, 76, "by pressing");
  text(6, 84, "'wakeup' key");
  return p;
}

TEST_F(SystickDemo, ScreenShowsThePlaceholderUntilTheFirstSecondThenTheRate) {
  enter(100);
  EXPECT_EQ(ui.text(6, 20, 13), "Rate: xxxx Hz");
  EXPECT_EQ(ui::art(ui.glass()), ui::art(entry_screen(ui.font(), "xxxx")));
  EXPECT_EQ(callback(), "app_systick_1hz_tick");
  EXPECT_EQ(hook(), "app_systick_hook");
  EXPECT_EQ(board.mmio_read(kSystRvr), kCore / 5 - 1) << "5 Hz until the first second";
  next_second();
  EXPECT_EQ(ui::art(ui.glass()), ui::art(entry_screen(ui.font(), "0400")));
}

TEST_F(SystickDemo, RateFollowsTheTrimmerEverySecondAndTheHookPulsesP0_21AtIt) {
  // Readings in the order the knob is turned, one a second: the rate is four times
  // the reading, never below 5 Hz, drawn with leading zeros.
  struct Step {
    int reading;
    unsigned rate;
    const char* shown;
  };
  const Step steps[] = {{0, 5, "0005"}, {1023, 4092, "4092"}, {2, 8, "0008"},
                        {100, 400, "0400"}, {1, 5, "0005"}, {1023, 4092, "4092"}};
  enter(steps[0].reading);
  std::uint64_t toggles = board.lcd().counters().vcom_toggles;
  for (const Step& s : steps) {
    SCOPED_TRACE("reading " + std::to_string(s.reading));
    board.trimmer().set_position(position_for(s.reading));
    const vb::Picos tick = next_second();
    EXPECT_EQ(ui.text(6, 20, 13), std::string("Rate: ") + s.shown + " Hz");
    EXPECT_EQ(board.mmio_read(kSystRvr), kCore / s.rate - 1);
    EXPECT_EQ(board.mmio_read(kSystCsr) & 0x7, 0x7u) << "core clock, interrupt, enabled";
    EXPECT_EQ(hook(), "app_systick_hook") << "setting the rate clears the hook; it must be registered again";
    // The callback sends its own VCOM change with the update.
    EXPECT_EQ(board.lcd().counters().vcom_toggles, toggles + 1);
    toggles = board.lcd().counters().vcom_toggles;

    // The pulses of the hook in the quiet middle of the second: one per SysTick period.
    const vb::Picos from = tick + vb::ms(100), to = tick + vb::ms(900);
    board.run_for(to - board.now());
    auto p = pulses(from, to);
    const double period = static_cast<double>(vb::kPicosPerSec) / s.rate;
    const double expected = static_cast<double>(to - from) / period;
    EXPECT_NEAR(static_cast<double>(p.size()), expected, 1.0);
    ASSERT_GE(p.size(), 2u);
    std::vector<vb::Picos> gaps;
    for (std::size_t i = 1; i < p.size(); ++i) gaps.push_back(p[i] - p[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_NEAR(static_cast<double>(gaps[gaps.size() / 2]), period, static_cast<double>(vb::us(1)));
  }
}

TEST_F(SystickDemo, EstimatedCurrentRisesWithTheTrimmer) {
  enter(0);
  std::vector<double> currents;
  for (int reading : {0, 256, 512, 1023}) {
    board.trimmer().set_position(position_for(reading));
    next_second();
    next_second();
    currents.push_back(current_over(vb::sec(3)));
  }
  for (std::size_t i = 1; i < currents.size(); ++i)
    EXPECT_GT(currents[i], currents[i - 1] * 1.05) << "reading step " << i << ": " << currents[i - 1] << " uA then "
                                                   << currents[i] << " uA";
}

class SystickExit : public SystickDemo, public ::testing::WithParamInterface<int> {};

TEST_P(SystickExit, WakeupEndsTheDemoWithinOnePeriodAndUndoesItsSetUp) {
  const int reading = GetParam();
  enter(reading);
  next_second();
  next_second();
  const unsigned rate = std::max(5u, 4u * static_cast<unsigned>(reading));
  board.press_wakeup(true);
  const vb::Picos pressed = board.now();
  ASSERT_TRUE(board.run_to("activateMenu", vb::sec(1)));
  EXPECT_LT(board.now() - pressed, vb::kPicosPerSec / rate + vb::ms(2));
  board.press_wakeup(false);
  EXPECT_EQ(board.mmio_read(kSystCsr) & 0x1, 0u) << "SysTick stopped";
  EXPECT_EQ(hook(), "");
  EXPECT_EQ(callback(), "");
  EXPECT_TRUE(board.net_level("adc_power")) << "trimmer divider switched off";
  EXPECT_EQ(board.mmio_read(kPdRunCfg) & kAdcPd, 0u) << "the converter itself stays powered";
  EXPECT_TRUE(ui.wait_for_menu(vb::sec(2)));
  // Back in the menu nothing pulses P0.21 any more.
  const vb::Picos t = board.now();
  board.run_for(vb::sec(2));
  EXPECT_TRUE(pulses(t, board.now()).empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, SystickExit, ::testing::Values(0, 1023),
                         [](const auto& info) { return "Reading" + std::to_string(info.param); });

}  // namespace
