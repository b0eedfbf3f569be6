// The parts as strict as their data sheets, on the real image: a wrong setting in
// the firmware (SPI mode, SCK, MISO routing, SCL, a command before a part's
// power-up time, the flash's chip select at power-up, the clock's CLKOUT left on
// with P0.11 armed) is caught: the part sees what the real one would, and the
// breach is in the board's rule log. The bring-up itself breaks none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "vboard/board/adxl345.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/lm75b.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/s25fl004.hpp"
#include "vboard/mcu/i2c.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vb::Picos;

using chip::kSysAhbClkCtrl;
constexpr std::uint32_t kUsbRamClock = chip::ahb_clock(chip::ahb::kUsbSram);
constexpr std::uint32_t kBuf = chip::kUsbSramBase;  // USB RAM, with its clock on
constexpr std::uint32_t kIoconPio1_21 = chip::iocon(1, 21);
constexpr std::uint32_t kI2cCodeOk = 1, kI2cCodeErr = 50;
constexpr int kPinInt1Irq = 1;

std::string rules_text(const vb::RuleLog& rules) {
  std::string s;
  for (const auto& v : rules.kept()) s += vb::format_time(v.time) + " " + v.device + " " + v.kind + ": " + v.text + "\n";
  return s;
}

// The board past the bring-up of every device, at the splash screen: the flash is
// powered and identified, SSP0 and SSP1 and the I2C master are set up.
class StrictParts : public fw::FirmwareTest {
 protected:
  void SetUp() override {
    board.flash().load(contents());
    ASSERT_TRUE(board.run_to("lcd_StartupMessage", vb::sec(2)));
    ASSERT_EQ(board.rules().total(), 0u) << rules_text(board.rules());
    board.mmio_write(kSysAhbClkCtrl, board.mmio_read(kSysAhbClkCtrl) | kUsbRamClock);
  }
  // A byte pattern no two nearby addresses share.
  static Bytes contents() {
    Bytes b(vb::S25fl004::kSize);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return b;
  }
  // The firmware's read of `n` bytes from `offset`, as the slide show makes it.
  Bytes flash_read(std::uint32_t offset, std::uint32_t n) {
    EXPECT_EQ(board.call("flash_read", {kBuf, offset, n}), n);
    return board.read_bytes(kBuf, n);
  }
  Bytes stored(std::uint32_t offset, std::uint32_t n) {
    const auto& c = board.flash().contents();
    return Bytes(c.begin() + offset, c.begin() + offset + n);
  }
  void gpio(int port, int bit, int level) {
    board.call("GPIOSetBitValue", {static_cast<std::uint32_t>(port), static_cast<std::uint32_t>(bit),
                                   static_cast<std::uint32_t>(level)});
  }

};

// ---- SPI ---------------------------------------------------------------------

// The flash takes modes 0 and 3. In mode 1 its commands arrive a bit late (the fast
// read's 0x0B as 0x85, after the 0xFF the last status poll left on MOSI: an opcode
// it does not know); in mode 2 its data come back a bit late behind a 1.
struct FlashModeCase {
  const char* what;
  std::uint32_t cpol_cpha;
  bool breach;
};

class FlashMode : public StrictParts, public ::testing::WithParamInterface<FlashModeCase> {};

TEST_P(FlashMode, AReadInAModeTheFlashDoesNotTakeIsGarbledAndReported) {
  const FlashModeCase& c = GetParam();
  if (c.breach) breaks_rule("spi-mode", 1);
  if (c.cpol_cpha == 0x80) breaks_rule("flash-command", 1);
  board.mmio_write(chip::ssp1(vb::Ssp::kCr0), 0x0707 | c.cpol_cpha);
  const std::uint32_t offset = 5 * 4096 + 17;
  const Bytes got = flash_read(offset, 16);
  const Bytes want = stored(offset, 16);
  Bytes expect = want;
  if (c.cpol_cpha == 0x80) expect.assign(16, 0xFF);
  if (c.cpol_cpha == 0x40)
    for (auto& b : expect) b = static_cast<std::uint8_t>(0x80 | (b >> 1));
  EXPECT_EQ(got, expect);
  EXPECT_EQ(board.rules().count("spi-mode"), c.breach ? 1u : 0u) << rules_text(board.rules());
  if (c.breach) EXPECT_EQ(board.rules().kept()[0].device, "flash");
  if (c.cpol_cpha == 0x80) EXPECT_EQ(board.rules().count("flash-command"), 1u) << "0x85 is no command";

  // The driver's own set-up, mode 0, reads right again.
  board.mmio_write(chip::ssp1(vb::Ssp::kCr0), 0x0707);
  EXPECT_EQ(flash_read(offset, 16), want);
}

INSTANTIATE_TEST_SUITE_P(Modes, FlashMode,
                         ::testing::Values(FlashModeCase{"Mode1", 0x80, true}, FlashModeCase{"Mode2", 0x40, true},
                                           FlashModeCase{"Mode3", 0xC0, false}),
                         [](const auto& i) { return std::string(i.param.what); });

// The panel takes mode 0 only: in mode 1 the write command's 0x80 arrives as 0x40,
// a VCOM-only command, and the picture stays as it was.
TEST_F(StrictParts, APanelUpdateInMode1IsGarbledAndReported) {
  breaks_rule("spi-mode", 1);
  const auto before = board.lcd().image();
  board.mmio_write(chip::ssp0(vb::Ssp::kCr0), 0x0787);
  board.call("lcd_clearScreen", {1, 1});  // black, sent as a full-screen update
  EXPECT_TRUE(board.lcd().image() == before) << "no line reached the glass";
  EXPECT_EQ(board.rules().count("spi-mode"), 1u) << rules_text(board.rules());
  ASSERT_FALSE(board.rules().kept().empty());
  EXPECT_EQ(board.rules().kept()[0].device, "panel");

  board.mmio_write(chip::ssp0(vb::Ssp::kCr0), 0x0707);
  board.call("lcd_clearScreen", {1, 1});
  EXPECT_TRUE(board.lcd().pixel(0, 0) && board.lcd().pixel(95, 95)) << "mode 0 paints it black";
}

// 1 MHz is the panel's limit; the driver's 750 kHz is inside it. At 1.5 MHz the
// frame still arrives (the model does not guess at a failure) but it is reported.
TEST_F(StrictParts, APanelClockedAbove1MHzIsReported) {
  breaks_rule("spi-speed", 1);
  board.mmio_write(chip::ssp0(vb::Ssp::kCpsr), 2);  // 24 MHz / (2 * 8)
  board.call("lcd_clearScreen", {1, 1});
  EXPECT_EQ(board.rules().count("spi-speed"), 1u) << rules_text(board.rules());
  EXPECT_NE(board.rules().kept()[0].text.find("1.500 MHz"), std::string::npos) << board.rules().kept()[0].text;
  EXPECT_TRUE(board.lcd().pixel(0, 0));
}

// MISO1 is P1.21's function 2. On GPIO the port's input is on no pad: a read sees 0.
TEST_F(StrictParts, AReadWithMisoOffItsPinSeesZeroAndIsReported) {
  breaks_rule("spi-miso", 1);
  board.mmio_write(kIoconPio1_21, 0x00);
  EXPECT_EQ(flash_read(4096, 8), Bytes(8, 0x00));
  EXPECT_EQ(board.rules().count("spi-miso"), 1u) << rules_text(board.rules());
  EXPECT_EQ(board.call("s25fl004_init"), 1u) << "the driver's own set-up routes it again";
  EXPECT_EQ(flash_read(4096, 8), stored(4096, 8));
}

// ---- I2C ---------------------------------------------------------------------

// SCL = 48 MHz / (SCLH + SCLL). The driver's 375 kHz suits every part. The LM75B and
// the ADXL345 take 400 kHz, the PCF8523 and PCF8885 1 MHz; above 400 kHz the pads
// must be in Fast-mode Plus as well, which the firmware never selects.
TEST_F(StrictParts, APartClockedPastItsSclLimitDoesNotAnswer) {
  breaks_rule("i2c-speed");  // counted case by case below
  struct Case {
    const char* what;
    std::uint32_t half;
    std::uint32_t lm75b, pcf8523;  // I2C_write_read's result for each
    unsigned part_reports, controller_reports;
  };
  const Case cases[] = {
      {"375 kHz", 64, kI2cCodeOk, kI2cCodeOk, 0, 0},
      {"480 kHz", 50, kI2cCodeErr, kI2cCodeOk, 1, 1},
      {"1.2 MHz", 20, kI2cCodeErr, kI2cCodeErr, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.rules().clear();
    board.mmio_write(chip::i2c(vb::I2c::kSclh), c.half);
    board.mmio_write(chip::i2c(vb::I2c::kScll), c.half);
    EXPECT_EQ(board.call("lm75b_config", {vb::Lm75b::SHUTDOWN}), c.lm75b);
    EXPECT_EQ(board.temperature_sensor().shut_down(), c.lm75b == kI2cCodeOk);
    board.call("lm75b_config", {0});
    const std::uint32_t status = board.call("pcf8523_writeCTRL2", {0});
    EXPECT_EQ(status, c.pcf8523);
    unsigned part = 0, controller = 0;
    for (const auto& v : board.rules().kept()) {
      EXPECT_EQ(v.kind, "i2c-speed") << v.text;
      (v.device == "I2C" ? controller : part) += 1;
    }
    EXPECT_EQ(part, c.part_reports) << rules_text(board.rules());
    EXPECT_EQ(controller, c.controller_reports) << rules_text(board.rules());
  }
}

// ---- power-up ----------------------------------------------------------------

// The bring-up waits out the accelerometer's 1.1 ms turn-on after the I2C supply
// comes up, before the first transaction; every device's settings took.
TEST(BringUpPowerUp, TheFirstI2cTransactionWaitsOutTheTurnOnTime) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_to("lcd_init", vb::sec(2)));
  const auto& power = board.net("i2c_power").history();
  auto on = std::find_if(power.begin(), power.end(), [](const vb::Edge& e) { return !e.level; });
  ASSERT_NE(on, power.end());
  ASSERT_FALSE(board.i2c().log().empty());
  EXPECT_GE(board.i2c().log().front().time - on->time, vb::Adxl345::kPowerUpTime);
  EXPECT_EQ(board.accelerometer().peek(vb::Adxl345::BW_RATE), 0x0E);
  EXPECT_EQ(board.rules().total(), 0u) << rules_text(board.rules());
}

// The sleep set-up at power-on never closes the flash's switch; the flash driver
// raises the chip select before it does. So the flash's supply comes up once in the
// bring-up, with /CS high, and tVSL passes before the first command.
TEST(BringUpPowerUp, TheFlashComesUpOnceWithItsChipSelectHigh) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_to("lcd_init", vb::sec(2)));
  const auto& power = board.net("flash_power").history();
  std::vector<Picos> ups;
  for (const vb::Edge& e : power)
    if (!e.level) ups.push_back(e.time);
  ASSERT_EQ(ups.size(), 1u) << "the supply came up more than once";
  // The chip select's level at that instant, and its first fall after it.
  bool cs_high = true;
  Picos first_select = vb::kNever;
  for (const vb::Edge& e : board.net("flash_cs").history()) {
    if (e.time <= ups[0]) cs_high = e.level;
    else if (!e.level && first_select == vb::kNever) first_select = e.time;
  }
  EXPECT_TRUE(cs_high);
  EXPECT_GE(first_select - ups[0], vb::S25fl004::kTvsl);
  EXPECT_EQ(board.rules().total(), 0u) << rules_text(board.rules());
}

// What the order used to be: directions first, then levels. At power-on that makes
// P1.16 and P1.19 outputs low together: the flash's supply comes up with /CS low.
TEST(BringUpPowerUp, DirectionsBeforeLevelsAtPowerOnAreCaught) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_to("prepareIoForSleep", vb::sec(1)));
  using vb::Gpio;
  const std::pair<std::uint32_t, std::uint32_t> stores[] = {{Gpio::kDir0, 0xFFFE87FF}, {Gpio::kDir1, 0xFFFFFFFF},
                                                            {Gpio::kClr0, 0xFFFFFEBF}, {Gpio::kClr1, 0xFFFE5FFF},
                                                            {Gpio::kSet0, 0x00000140}, {Gpio::kSet1, 0x0001A000}};
  for (auto [offset, value] : stores) board.mmio_write(chip::gpio(offset), value);
  EXPECT_EQ(board.rules().count("cs-low-at-power-up"), 1u) << rules_text(board.rules());
}

TEST_F(StrictParts, TheFlashSwitchedOnWithItsChipSelectLowIsReported) {
  breaks_rule("cs-low-at-power-up", 1);
  gpio(1, 16, 1);
  gpio(1, 19, 0);
  gpio(1, 16, 0);
  EXPECT_EQ(board.rules().count("cs-low-at-power-up"), 1u) << rules_text(board.rules());
  gpio(1, 19, 1);
  board.run_for(vb::ms(1));
  EXPECT_EQ(flash_read(64, 4), stored(64, 4)) << "it takes commands once /CS has risen";
}

// A read straight after the switch closes comes within tVSL: ignored, all ones.
TEST_F(StrictParts, AFlashCommandWithinTvslOfItsSupplyIsIgnored) {
  breaks_rule("power-up", 1);
  gpio(1, 16, 1);
  board.run_for(vb::ms(1));
  gpio(1, 16, 0);
  EXPECT_EQ(flash_read(64, 4), Bytes(4, 0xFF));
  EXPECT_EQ(board.rules().count("power-up"), 1u) << rules_text(board.rules());
  EXPECT_EQ(board.rules().kept()[0].device, "flash");
  board.run_for(vb::S25fl004::kTvsl);
  EXPECT_EQ(flash_read(64, 4), stored(64, 4));
}

// The accelerometer switched on and at once set to measure: not acknowledged.
TEST_F(StrictParts, TheAccelerometerWithinItsTurnOnTimeDoesNotAnswer) {
  breaks_rule("power-up", 1);
  gpio(1, 23, 1);
  board.run_for(vb::ms(1));
  gpio(1, 23, 0);
  EXPECT_EQ(board.call("adxl345_setPowerControl", {vb::Adxl345::MEASURE}), kI2cCodeErr);
  EXPECT_FALSE(board.accelerometer().measuring());
  EXPECT_EQ(board.rules().count("power-up"), 1u) << rules_text(board.rules());
  EXPECT_EQ(board.rules().kept()[0].device, "I2C 0x1d");
  board.run_for(vb::Adxl345::kPowerUpTime);
  EXPECT_EQ(board.call("adxl345_setPowerControl", {vb::Adxl345::MEASURE}), kI2cCodeOk);
  EXPECT_TRUE(board.accelerometer().measuring());
}

// The panel switched on and updated at once: the SCS period is ignored.
TEST_F(StrictParts, APanelUpdateWithinItsPowerUpTimeIsIgnored) {
  breaks_rule("power-up", 1);
  board.call("lcd_clearScreen", {1, 0});  // black in the frame buffer only
  gpio(1, 14, 1);
  board.run_for(vb::ms(1));
  gpio(1, 14, 0);
  const auto lines = board.lcd().counters().lines_written;
  board.call("lcd_updateScreen", {0, 95});
  EXPECT_EQ(board.lcd().counters().lines_written, lines);
  EXPECT_EQ(board.rules().count("power-up"), 1u) << rules_text(board.rules());
  EXPECT_EQ(board.rules().kept()[0].device, "panel");
  board.run_for(vb::MemoryLcd::kPowerUpTime);
  board.call("lcd_updateScreen", {0, 95});
  EXPECT_EQ(board.lcd().counters().lines_written, lines + 96);
}

// ---- the chip's own rules among the blocks' notes ------------------------------------

// A register access with the block's clock off is lost on the chip: reported under
// the block's name.
TEST_F(StrictParts, RegisterAccessWithTheBlocksClockOffIsReported) {
  breaks_rule("clock-off");  // once a block, counted below
  struct Case {
    const char* device;
    std::uint32_t clock_bit;
    std::uint32_t address;
  };
  const Case cases[] = {{"IOCON", chip::ahb::kIocon, chip::kIoconBase},
                        {"GPIO", chip::ahb::kGpio, chip::gpio(vb::Gpio::kDir0)},
                        {"GPIO_PIN_INT", chip::ahb::kPint, chip::kPintBase},
                        {"ADC", chip::ahb::kAdc, chip::kAdcBase},
                        {"SSP1", chip::ahb::kSsp1, chip::kSsp1Port.base}};
  const std::uint32_t clocks = board.mmio_read(kSysAhbClkCtrl);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    board.rules().clear();
    board.mmio_write(kSysAhbClkCtrl, clocks & ~(1u << c.clock_bit));
    board.mmio_read(c.address);
    board.mmio_write(kSysAhbClkCtrl, clocks | (1u << c.clock_bit));
    ASSERT_EQ(board.rules().count("clock-off"), 1u) << rules_text(board.rules());
    EXPECT_EQ(board.rules().kept()[0].device, c.device);
  }
  board.mmio_write(kSysAhbClkCtrl, clocks);
}

// ---- the clock's CLKOUT ------------------------------------------------------------

// The bring-up writes COF = 111 before it routes P0.11 to pin interrupt 1: the pin
// interrupt never sees the 32.768 kHz clock, and the first interrupt is the first
// second's.
TEST(BringUpClkout, TheClockOutputIsOffBeforeP0_11IsWatched) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_until([&] { return !board.net("rtc_int").level(); }, vb::sec(2)));
  const auto& edges = board.net("rtc_int").history();
  auto fall = std::find_if(edges.begin(), edges.end(), [](const vb::Edge& e) { return !e.level; });
  ASSERT_NE(fall, edges.end());
  EXPECT_GE(fall->time, vb::sec(1)) << "the first fall is the first second";
  for (const auto& e : board.irq_log())
    if (e.irq == kPinInt1Irq && e.level) EXPECT_GE(e.time, vb::sec(1));
  EXPECT_FALSE(board.rtc().clkout_edges_scheduled());
}

// Had the clock been reset (COF = 000 again) with P0.11 armed, as a bring-up in the
// other order would leave it, every falling edge of its 32.768 kHz clock latches
// pin interrupt 1: a storm the real board would take.
TEST_F(StrictParts, ClkoutWithP0_11ArmedIsAStormOfPinInterrupts) {
  ASSERT_TRUE(board.run_to("activateMenu", vb::sec(20)));
  const std::size_t before = board.irq_log().size();
  board.rtc().write_register(vb::Pcf8523::kControl1, vb::Pcf8523::SOFTWARE_RESET);
  EXPECT_TRUE(board.rtc().clkout_edges_scheduled());
  board.run_for(vb::ms(1));
  std::size_t raised = 0;
  for (std::size_t i = before; i < board.irq_log().size(); ++i)
    raised += board.irq_log()[i].irq == kPinInt1Irq && board.irq_log()[i].level;
  EXPECT_GE(raised, 10u) << "32 falling edges in the millisecond";
  std::size_t falls = 0;
  for (const auto& e : board.net("rtc_int").history()) falls += !e.level && e.time >= board.now() - vb::ms(1);
  EXPECT_GE(falls, 32u);
}

}  // namespace
