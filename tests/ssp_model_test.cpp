// The SSP model on its own: wire timing of the status bits, FIFOs, interrupts,
// clock gate and reset, loopback and device selection, and the devices' data-sheet
// limits (SPI mode, SCK, MISO on its pin) with their breaches in the rule log.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/ssp.hpp"

namespace vb {
namespace {

// An SPI device with a settable chip select that answers from a script.
class ScriptedDevice : public SpiDevice {
 public:
  bool selected() const override { return select; }
  std::uint16_t transfer(std::uint16_t mosi, unsigned bits) override {
    seen.push_back({mosi, bits});
    if (answers.empty()) return 0;
    std::uint16_t a = answers.front();
    answers.pop_front();
    return a;
  }
  const char* name() const override { return "scripted"; }
  unsigned spi_modes() const override { return modes; }
  std::uint64_t max_sck_hz() const override { return max_sck; }

  struct Seen {
    std::uint16_t mosi;
    unsigned bits;
  };
  bool select = true;
  unsigned modes = kMode0 | kMode1 | kMode2 | kMode3;
  std::uint64_t max_sck = 0;
  std::deque<std::uint16_t> answers;
  std::vector<Seen> seen;
};

class SspTest : public ::testing::Test {
 protected:
  SspTest()
      : ssp(vb::lpc11u14::kSsp1Port, sched, [this] { return pclk; }, [this] { return usable; },
            [this](bool level) { irq_edges.push_back({sched.now(), level}); }) {
    ssp.attach(&dev);
    ssp.set_rule_log(&rules);
  }

  std::uint32_t rd(std::uint32_t off) {
    MmioAccess a;
    return ssp.read(off, 4, a);
  }
  void wr(std::uint32_t off, std::uint32_t v) {
    MmioAccess a;
    ssp.write(off, v, 4, a);
  }
  bool sr(std::uint32_t bit) { return (rd(Ssp::kSr) & bit) != 0; }
  // The firmware's set-up: 8-bit SPI mode 0 with SCR 7, then enabled as master.
  void setup(std::uint32_t cpsr, std::uint32_t cr0 = 0x0707) {
    wr(Ssp::kCr0, cr0);
    wr(Ssp::kCpsr, cpsr);
    wr(Ssp::kCr1, Ssp::kCr1Sse);
  }
  // Step to the next scheduled event, as the core does when it fast-forwards a
  // polling loop. Fails the test if there is nothing to wait for.
  void next_event() {
    Picos t = sched.next_time();
    ASSERT_NE(t, kNever) << "status poll would wait for ever: no event scheduled";
    sched.run_until(t);
  }

  struct IrqEdge {
    Picos time;
    bool level;
  };
  Scheduler sched;
  RuleLog rules;
  std::uint64_t pclk = 48'000'000;
  bool usable = true;
  std::vector<IrqEdge> irq_edges;
  ScriptedDevice dev;
  Ssp ssp;
};

// ---- wire timing ---------------------------------------------------------------

struct TimingCase {
  const char* what;
  std::uint64_t pclk;
  std::uint32_t cpsr;
  std::uint32_t cr0;
  Picos frame;  // expected frame time, worked out by hand
};

class SspTimingTest : public SspTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(SspTimingTest, BusyAndReceiveChangeExactlyAtTheEndOfTheFrame) {
  const TimingCase& c = GetParam();
  pclk = c.pclk;
  setup(c.cpsr, c.cr0);
  dev.answers = {0xA5C3};
  sched.set_now(us(7));
  const Picos t0 = sched.now();
  wr(Ssp::kDr, 0x3C5A);
  EXPECT_TRUE(sr(Ssp::kSrBsy));
  EXPECT_TRUE(sr(Ssp::kSrTfe)) << "the frame left the FIFO for the shift register";
  EXPECT_FALSE(sr(Ssp::kSrRne));

  sched.run_until(t0 + c.frame - 1);
  EXPECT_TRUE(sr(Ssp::kSrBsy)) << "one picosecond before the last bit";
  EXPECT_FALSE(sr(Ssp::kSrRne));
  EXPECT_TRUE(dev.seen.empty());

  sched.run_until(t0 + c.frame);
  EXPECT_FALSE(sr(Ssp::kSrBsy));
  EXPECT_TRUE(sr(Ssp::kSrRne));
  const unsigned bits = (c.cr0 & 0xF) + 1;
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
  ASSERT_EQ(dev.seen.size(), 1u);
  EXPECT_EQ(dev.seen[0].mosi, 0x3C5A & mask);
  EXPECT_EQ(dev.seen[0].bits, bits);
  EXPECT_EQ(rd(Ssp::kDr), 0xA5C3u & mask);
  EXPECT_FALSE(sr(Ssp::kSrRne));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SspTimingTest,
    ::testing::Values(
        // SSP0 as the display driver sets it: 48 MHz / 2, CPSR 4, SCR 7: 750 kHz.
        TimingCase{"port0_750kHz", 24'000'000, 4, 0x0707, 10'666'666},
        // SSP1 for the flash: 48 MHz / 1, CPSR 2, SCR 7: 3 MHz.
        TimingCase{"port1_3MHz", 48'000'000, 2, 0x0707, 2'666'666},
        // 16-bit frames, CPHA/CPOL set, 12 MHz / (2 * 2): 64 PCLK cycles.
        TimingCase{"sixteen_bits", 12'000'000, 2, 0x01CF, 5'333'333},
        // 4-bit frames at the slowest divider: 254 * 256 cycles per bit.
        TimingCase{"four_bits_slowest", 1'000'000, 254, 0xFF03, 260'096'000'000},
        // An odd divider is stored even: 5 acts as 4.
        TimingCase{"odd_divider", 24'000'000, 5, 0x0707, 10'666'666}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SspTest, BackToBackFramesFollowWithoutGap) {
  pclk = 24'000'000;
  setup(4);
  const Picos frame = 10'666'666;
  const Picos t0 = sched.now();
  for (std::uint32_t b : {0x11u, 0x22u, 0x33u}) wr(Ssp::kDr, b);
  ASSERT_EQ(ssp.tx_level(), 2u);

  sched.run_until(t0 + frame);
  EXPECT_TRUE(sr(Ssp::kSrRne));
  EXPECT_TRUE(sr(Ssp::kSrBsy)) << "two more frames to go";
  sched.run_until(t0 + 3 * frame - 1);
  EXPECT_TRUE(sr(Ssp::kSrBsy));
  sched.run_until(t0 + 3 * frame);
  EXPECT_FALSE(sr(Ssp::kSrBsy));

  ASSERT_EQ(ssp.log().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ssp.log()[i].start, t0 + i * frame);
    EXPECT_EQ(ssp.log()[i].end, t0 + (i + 1) * frame);
  }
  EXPECT_EQ(ssp.rx_level(), 3u);
}

TEST_F(SspTest, TransmitFifoFullClearsTnfUntilAFrameLeaves) {
  pclk = 24'000'000;
  wr(Ssp::kCr0, 0x0707);
  wr(Ssp::kCpsr, 4);
  // Port disabled: the FIFO just fills.
  for (int i = 0; i < 7; ++i) wr(Ssp::kDr, static_cast<std::uint32_t>(i));
  EXPECT_TRUE(sr(Ssp::kSrTnf));
  EXPECT_TRUE(sr(Ssp::kSrBsy)) << "BSY also means frames wait in the transmit FIFO";
  wr(Ssp::kDr, 7);
  EXPECT_FALSE(sr(Ssp::kSrTnf));
  EXPECT_FALSE(sr(Ssp::kSrTfe));
  wr(Ssp::kDr, 8);  // lost
  EXPECT_EQ(ssp.tx_level(), 8u);
  EXPECT_FALSE(ssp.notes().empty());

  // Enabling moves the first frame into the shift register at once.
  const Picos t0 = sched.now();
  wr(Ssp::kCr1, Ssp::kCr1Sse);
  EXPECT_TRUE(sr(Ssp::kSrTnf));
  wr(Ssp::kDr, 9);
  EXPECT_FALSE(sr(Ssp::kSrTnf)) << "8 in the FIFO plus 1 on the wire";
  sched.run_until(t0 + 10'666'666 - 1);
  EXPECT_FALSE(sr(Ssp::kSrTnf));
  sched.run_until(t0 + 10'666'666);
  EXPECT_TRUE(sr(Ssp::kSrTnf));
  sched.run_until(t0 + ms(1));
  ASSERT_EQ(dev.seen.size(), 9u);
  EXPECT_EQ(dev.seen[0].mosi, 0);
  EXPECT_EQ(dev.seen[7].mosi, 7);
  EXPECT_EQ(dev.seen[8].mosi, 9);
}

// The display driver's send loop, driven only by scheduled events: wait for TNF
// with BSY clear, write, wait for BSY clear, read and drop. If any of the bits it
// polls changed without an event the loop could not finish.
TEST_F(SspTest, PolledSendCompletesOnScheduledEventsAlone) {
  pclk = 24'000'000;
  setup(4);
  const std::vector<std::uint8_t> bytes = {0x80, 0x98, 0x00};
  const Picos t0 = sched.now();
  for (std::uint8_t b : bytes) {
    while ((rd(Ssp::kSr) & (Ssp::kSrTnf | Ssp::kSrBsy)) != Ssp::kSrTnf) next_event();
    wr(Ssp::kDr, b);
    while (rd(Ssp::kSr) & Ssp::kSrBsy) next_event();
    rd(Ssp::kDr);
  }
  EXPECT_EQ(sched.now(), t0 + 3 * 10'666'666);
  ASSERT_EQ(dev.seen.size(), 3u);
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(dev.seen[i].mosi, bytes[i]);
  EXPECT_EQ(ssp.rx_level(), 0u);
}

TEST_F(SspTest, DataRegisterReadIsASideEffect) {
  MmioAccess dr, status;
  ssp.read(Ssp::kDr, 4, dr);
  ssp.read(Ssp::kSr, 4, status);
  EXPECT_TRUE(dr.side_effect);
  EXPECT_FALSE(status.side_effect);
}

// ---- interrupts -------------------------------------------------------------

TEST_F(SspTest, OverrunLosesTheFrameAndRaisesRorUntilCleared) {
  pclk = 48'000'000;
  setup(2);
  wr(Ssp::kImsc, Ssp::kImscRorim);
  dev.answers = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int i = 0; i < 8; ++i) wr(Ssp::kDr, 0xFF);
  sched.run_until(sched.now() + us(100));
  EXPECT_TRUE(sr(Ssp::kSrRff));
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRorris, 0u);
  EXPECT_FALSE(ssp.irq_level());

  const Picos t1 = sched.now();
  wr(Ssp::kDr, 0xFF);
  sched.run_until(t1 + 2'666'666);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRorris, Ssp::kRisRorris);
  EXPECT_EQ(rd(Ssp::kMis) & Ssp::kMisRormis, Ssp::kMisRormis);
  ASSERT_FALSE(irq_edges.empty());
  EXPECT_EQ(irq_edges.back().time, t1 + 2'666'666);
  EXPECT_TRUE(irq_edges.back().level);
  EXPECT_TRUE(ssp.log().back().overrun);
  EXPECT_EQ(ssp.log().back().miso, 9);

  wr(Ssp::kIcr, Ssp::kIcrRoric);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRorris, 0u);
  // RTIM is masked, so only the overrun drove the line.
  EXPECT_FALSE(ssp.irq_level());
  for (std::uint32_t expect = 1; expect <= 8; ++expect) EXPECT_EQ(rd(Ssp::kDr), expect) << "the 9th frame was dropped";
  EXPECT_FALSE(sr(Ssp::kSrRne));
}

TEST_F(SspTest, ReceiveTimeoutAfter32IdleBitPeriods) {
  pclk = 24'000'000;  // 32 PCLK cycles per bit
  setup(4);
  wr(Ssp::kImsc, Ssp::kImscRorim | Ssp::kImscRtim);
  const Picos frame = 10'666'666;
  const Picos timeout = 32 * Picos{1'333'333};  // 32 bit periods of 1.333333 us
  const Picos t0 = sched.now();
  wr(Ssp::kDr, 0x55);
  wr(Ssp::kDr, 0x66);
  // Data arrives at t0+frame and t0+2*frame; the time-out counts from the last.
  sched.run_until(t0 + 2 * frame + timeout - 1);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRtris, 0u);
  sched.run_until(t0 + 2 * frame + timeout);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRtris, Ssp::kRisRtris);
  EXPECT_TRUE(ssp.irq_level());

  wr(Ssp::kIcr, Ssp::kIcrRtic);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRtris, 0u);
  EXPECT_FALSE(ssp.irq_level());

  // A read restarts the count while data remains.
  const Picos t1 = sched.now();
  EXPECT_EQ(rd(Ssp::kDr), 0u);  // the scripted device answered 0
  sched.run_until(t1 + timeout - 1);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRtris, 0u);
  sched.run_until(t1 + timeout);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRtris, Ssp::kRisRtris);
  // Reading the FIFO empty withdraws it as well.
  rd(Ssp::kDr);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRtris, 0u);
  EXPECT_FALSE(ssp.irq_level());
  sched.run_until(sched.now() + ms(1));
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRtris, 0u);
}

TEST_F(SspTest, FifoLevelInterruptsFollowHalfFullAndHalfEmpty) {
  wr(Ssp::kCr0, 0x0707);
  wr(Ssp::kCpsr, 2);
  EXPECT_EQ(rd(Ssp::kRis), Ssp::kRisTxris) << "reset value: the empty FIFO is half empty";
  wr(Ssp::kImsc, Ssp::kImscTxim);
  EXPECT_TRUE(ssp.irq_level());
  for (int i = 0; i < 4; ++i) wr(Ssp::kDr, 0);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisTxris, Ssp::kRisTxris) << "4 of 8 is still half empty";
  wr(Ssp::kDr, 0);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisTxris, 0u);
  EXPECT_FALSE(ssp.irq_level());

  wr(Ssp::kImsc, Ssp::kImscRxim);
  wr(Ssp::kCr1, Ssp::kCr1Sse);
  const Picos frame = 2'666'666;
  const Picos t0 = sched.now();
  sched.run_until(t0 + 4 * frame - 1);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRxris, 0u);
  sched.run_until(t0 + 4 * frame);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRxris, Ssp::kRisRxris);
  EXPECT_TRUE(ssp.irq_level());
  rd(Ssp::kDr);
  EXPECT_EQ(rd(Ssp::kRis) & Ssp::kRisRxris, 0u);
  EXPECT_FALSE(ssp.irq_level());
}

// ---- clock gate and reset ----------------------------------------------------

TEST_F(SspTest, GatedBlockReadsZeroAndIgnoresWrites) {
  wr(Ssp::kCr0, 0x0707);
  usable = false;
  EXPECT_EQ(rd(Ssp::kCr0), 0u);
  EXPECT_EQ(rd(Ssp::kSr), 0u);
  wr(Ssp::kCr0, 0x000F);
  wr(Ssp::kDr, 0x12);
  EXPECT_EQ(ssp.gated_accesses(), 4u);
  usable = true;
  EXPECT_EQ(rd(Ssp::kCr0), 0x0707u);
  EXPECT_EQ(ssp.tx_level(), 0u);
}

TEST_F(SspTest, ResetDropsTheFrameOnTheWireAndRestoresResetValues) {
  pclk = 24'000'000;
  setup(4);
  wr(Ssp::kImsc, 0xF);
  wr(Ssp::kDr, 0x01);
  wr(Ssp::kDr, 0x02);
  sched.run_until(sched.now() + us(3));
  ASSERT_TRUE(ssp.shifting());

  ssp.hold_in_reset(true);
  EXPECT_FALSE(ssp.shifting());
  EXPECT_FALSE(ssp.irq_level());
  EXPECT_EQ(rd(Ssp::kSr), 0u) << "held in reset: reads 0";
  wr(Ssp::kCr1, Ssp::kCr1Sse);
  sched.run_until(sched.now() + ms(1));
  EXPECT_TRUE(dev.seen.empty());

  ssp.hold_in_reset(false);
  EXPECT_EQ(rd(Ssp::kCr0), 0u);
  EXPECT_EQ(rd(Ssp::kCr1), 0u);
  EXPECT_EQ(rd(Ssp::kCpsr), 0u);
  EXPECT_EQ(rd(Ssp::kImsc), 0u);
  EXPECT_EQ(rd(Ssp::kSr), Ssp::kSrTfe | Ssp::kSrTnf);
  EXPECT_EQ(rd(Ssp::kRis), Ssp::kRisTxris);
  EXPECT_EQ(sched.pending(), 0u);
}

TEST_F(SspTest, FrameWaitsForAPeripheralClock) {
  pclk = 0;
  setup(2);
  wr(Ssp::kDr, 0x42);
  sched.run_until(ms(1));
  EXPECT_TRUE(sr(Ssp::kSrBsy));
  EXPECT_FALSE(ssp.shifting());
  pclk = 48'000'000;
  const Picos t0 = sched.now();
  ssp.clock_changed();
  sched.run_until(t0 + 2'666'666);
  EXPECT_FALSE(sr(Ssp::kSrBsy));
  ASSERT_EQ(dev.seen.size(), 1u);
}

// ---- what the frame meets on the wire ----------------------------------------

TEST_F(SspTest, LoopbackReturnsTheTransmittedFrameWithoutTheDevices) {
  pclk = 48'000'000;
  wr(Ssp::kCr0, 0x0707);
  wr(Ssp::kCpsr, 2);
  wr(Ssp::kCr1, Ssp::kCr1Sse | Ssp::kCr1Lbm);
  wr(Ssp::kDr, 0x9A);
  sched.run_until(ms(1));
  EXPECT_EQ(rd(Ssp::kDr), 0x9Au);
  EXPECT_TRUE(dev.seen.empty());
  EXPECT_TRUE(ssp.log().back().loopback);
}

TEST_F(SspTest, OnlySelectedDevicesTakePartAndAnIdleMisoReadsOnes) {
  ScriptedDevice other;
  ssp.attach(&other);
  other.select = false;
  dev.answers = {0x12};
  pclk = 48'000'000;
  setup(2);
  wr(Ssp::kDr, 0xA1);
  sched.run_until(ms(1));
  dev.select = false;
  wr(Ssp::kDr, 0xA2);
  sched.run_until(ms(2));
  ASSERT_EQ(dev.seen.size(), 1u);
  EXPECT_TRUE(other.seen.empty());
  EXPECT_EQ(rd(Ssp::kDr), 0x12u);
  EXPECT_EQ(rd(Ssp::kDr), 0xFFu) << "nobody drives MISO";
  EXPECT_EQ(ssp.log()[1].devices, 0);
}

TEST_F(SspTest, FramesReachNoDeviceWhileThePinsAreNotRouted) {
  bool routed = false;
  ssp.set_pins_routed([&] { return routed; });
  dev.answers = {0x00};
  pclk = 48'000'000;
  setup(2);
  wr(Ssp::kDr, 0x5A);
  sched.run_until(ms(1));
  EXPECT_TRUE(dev.seen.empty());
  EXPECT_TRUE(ssp.log().back().unrouted);
  EXPECT_EQ(rd(Ssp::kDr), 0xFFu);
  routed = true;
  wr(Ssp::kDr, 0x5B);
  sched.run_until(ms(2));
  ASSERT_EQ(dev.seen.size(), 1u);
  EXPECT_EQ(dev.seen[0].mosi, 0x5B);
}

TEST_F(SspTest, SlaveModeAndReservedSettingsAreNoted) {
  wr(Ssp::kCr0, 0x0712);  // DSS 2 is reserved, FRF 1 is TI
  wr(Ssp::kCr1, Ssp::kCr1Ms | Ssp::kCr1Sse);
  wr(Ssp::kDr, 1);
  sched.run_until(ms(1));
  EXPECT_TRUE(dev.seen.empty()) << "a slave waits for an external clock";
  EXPECT_GE(ssp.notes().size(), 3u);
  wr(Ssp::kCr1, Ssp::kCr1Sse);  // MS cannot change while enabled
  EXPECT_EQ(rd(Ssp::kCr1), Ssp::kCr1Sse | Ssp::kCr1Ms);
}

// ---- the devices' data-sheet limits --------------------------------------------

// A frame in a mode the device does not take: what the device samples and what the
// port reads follow from the clock edges (see ssp.hpp). The frame before leaves
// MOSI at 1, which a device one bit late takes first.
struct ModeCase {
  const char* what;
  unsigned device_modes;
  std::uint32_t cpol_cpha;  // CR0 bits 7:6
  std::uint16_t device_saw;
  std::uint16_t port_read;
  bool breach;
};

class SspModeTest : public SspTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SspModeTest, AFrameInAModeTheDeviceDoesNotTakeIsGarbledAsTheEdgesSay) {
  const ModeCase& c = GetParam();
  dev.modes = c.device_modes;
  setup(2, 0x0707 | c.cpol_cpha);
  dev.answers = {0xFF, 0x3C};
  wr(Ssp::kDr, 0x01);  // leaves MOSI high
  wr(Ssp::kDr, 0xA5);
  sched.run_until(ms(1));
  ASSERT_EQ(dev.seen.size(), 2u);
  EXPECT_EQ(dev.seen[1].mosi, c.device_saw);
  rd(Ssp::kDr);
  EXPECT_EQ(rd(Ssp::kDr), c.port_read);
  EXPECT_EQ(ssp.log().back().mode_mismatch, c.breach);
  // One report for the setting, not one per frame.
  EXPECT_EQ(rules.count("spi-mode"), c.breach ? 1u : 0u);
  if (c.breach) {
    ASSERT_FALSE(rules.kept().empty());
    EXPECT_EQ(rules.kept()[0].device, "scripted");
    EXPECT_NE(rules.kept()[0].text.find("SPI mode"), std::string::npos) << rules.kept()[0].text;
  }
}

constexpr unsigned kM0 = SpiDevice::kMode0, kM03 = SpiDevice::kMode0 | SpiDevice::kMode3;
INSTANTIATE_TEST_SUITE_P(
    Edges, SspModeTest,
    ::testing::Values(
        ModeCase{"Mode0DeviceInMode0", kM0, 0x00, 0xA5, 0x3C, false},
        // Data launched on the rising edge the device samples on: one bit late.
        ModeCase{"Mode0DeviceInMode1", kM0, 0x80, 0xD2, 0x3C, true},
        ModeCase{"Mode0DeviceInMode2", kM0, 0x40, 0xA5, 0x3C, true},
        // Its first bit is out on the first falling edge, before the port samples.
        ModeCase{"Mode0DeviceInMode3", kM0, 0xC0, 0xA5, 0x79, true},
        ModeCase{"Mode03DeviceInMode1", kM03, 0x80, 0xD2, 0x3C, true},
        // Idle-high clock: it waits for the falling edge the port samples on.
        ModeCase{"Mode03DeviceInMode2", kM03, 0x40, 0xA5, 0x9E, true},
        ModeCase{"Mode03DeviceInMode3", kM03, 0xC0, 0xA5, 0x3C, false}),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.what); });

TEST_F(SspTest, ModeBreachIsReportedAgainAfterCr0Changes) {
  dev.modes = kM0;
  setup(2, 0x0787);
  dev.answers = {0, 0, 0};
  wr(Ssp::kDr, 1);
  wr(Ssp::kDr, 2);
  sched.run_until(ms(1));
  EXPECT_EQ(rules.count("spi-mode"), 1u);
  wr(Ssp::kCr0, 0x0707);
  wr(Ssp::kDr, 3);
  sched.run_until(ms(2));
  EXPECT_EQ(rules.count("spi-mode"), 1u) << "mode 0 is the device's";
  wr(Ssp::kCr0, 0x07C7);
  wr(Ssp::kDr, 4);
  sched.run_until(ms(3));
  EXPECT_EQ(rules.count("spi-mode"), 2u);
}

TEST_F(SspTest, SckAboveTheDevicesLimitIsReportedAndTheFrameStillGoes) {
  dev.max_sck = 1'000'000;
  struct Case {
    std::uint32_t cpsr;
    std::uint64_t sck;
    bool breach;
  };
  // 48 MHz / (CPSDVSR * 8): 1.5 MHz, then 750 kHz, then exactly the limit.
  for (const Case c : {Case{4, 1'500'000, true}, Case{8, 750'000, false}, Case{6, 1'000'000, false}}) {
    SCOPED_TRACE(c.cpsr);
    rules.clear();
    dev.seen.clear();
    setup(c.cpsr);
    wr(Ssp::kDr, 0x42);
    sched.run_until(sched.now() + ms(1));
    ASSERT_EQ(dev.seen.size(), 1u);
    EXPECT_EQ(dev.seen[0].mosi, 0x42);
    EXPECT_EQ(rules.count("spi-speed"), c.breach ? 1u : 0u);
    rd(Ssp::kDr);
  }
}

TEST_F(SspTest, MisoOffItsPinReadsZeroAndIsReportedWhenADeviceIsSelected) {
  bool routed = false;
  ssp.set_miso_routed([&] { return routed; });
  dev.answers = {0x5A, 0x5A};
  setup(2);
  wr(Ssp::kDr, 0xFF);
  wr(Ssp::kDr, 0xFF);
  sched.run_until(ms(1));
  EXPECT_EQ(rd(Ssp::kDr), 0x00u);
  EXPECT_EQ(rd(Ssp::kDr), 0x00u);
  EXPECT_TRUE(ssp.log().back().miso_unrouted);
  EXPECT_EQ(rules.count("spi-miso"), 1u) << "once until MISO is routed again";
  dev.select = false;
  wr(Ssp::kDr, 0xFF);
  sched.run_until(ms(2));
  EXPECT_EQ(rd(Ssp::kDr), 0x00u) << "the input is on no pad";
  EXPECT_EQ(rules.count("spi-miso"), 1u) << "no device, no data expected";
  routed = true;
  dev.select = true;
  dev.answers = {0x5A};
  wr(Ssp::kDr, 0xFF);
  sched.run_until(ms(3));
  EXPECT_EQ(rd(Ssp::kDr), 0x5Au);
}

TEST_F(SspTest, ManualBreachesAmongTheNotesReachTheRuleLog) {
  wr(Ssp::kCpsr, 4);
  wr(Ssp::kCpsr, 1);          // CPSDVSR below 2 (bit 0 reads 0: it holds 0)
  wr(Ssp::kCr0, 0x0702);      // DSS 2 is reserved
  for (int i = 0; i < 9; ++i) wr(Ssp::kDr, i);  // the ninth finds the FIFO full
  EXPECT_EQ(rules.count("ssp-register"), 3u);
  usable = false;
  rd(Ssp::kSr);
  rd(Ssp::kSr);
  EXPECT_EQ(rules.count("clock-off"), 1u) << "the first access, as the note";
  for (const auto& v : rules.kept()) EXPECT_EQ(v.device, "SSP1");
}

}  // namespace
}  // namespace vb
