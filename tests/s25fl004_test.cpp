// The S25FL004K serial flash model on its own and behind the SSP model: command
// decoding, power and deep power-down, timing windows, contents and the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "vboard/board/s25fl004.hpp"
#include "vboard/core/error.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/ssp.hpp"

namespace vb {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FlashTest : public ::testing::Test {
 protected:
  // Both lines are active low. They are driven High before the model is built, so each test starts
  // with the flash unpowered and deselected.
  FlashTest() : cs("P1.19", sched, true), power("P1.16", sched, true) {
    cs_drv = cs.add_driver("mcu");
    power_drv = power.add_driver("mcu");
    cs.drive(cs_drv, Drive::High);
    power.drive(power_drv, Drive::High);  // switch open: unpowered
    flash = std::make_unique<S25fl004>(sched, cs, power);
    flash->set_rule_log(&rules);
  }

  // Switching the supply on waits out tPUW, the longest the data sheet asks before
  // a command (tVSL before the first, tPUW before a program or erase), as a
  // driver must.
  void supply(bool on) {
    power.drive(power_drv, on ? Drive::Low : Drive::High);
    if (on) advance(S25fl004::kTpuw);
  }
  void select(bool on) { cs.drive(cs_drv, on ? Drive::Low : Drive::High); }
  // One /CS period: send `out`, then clock `n_in` bytes of 0xFF and return what came back.
  Bytes command(const Bytes& out, std::size_t n_in = 0) {
    // The bytes go straight to the model with no SSP in between and the scheduler does not run, so
    // a whole command takes no simulated time. Commands that depend on their exact length, such as
    // an erase, take effect at the select(false).
    select(true);
    for (std::uint8_t b : out) flash->transfer(b, 8);
    Bytes in;
    for (std::size_t i = 0; i < n_in; ++i) in.push_back(static_cast<std::uint8_t>(flash->transfer(0xFF, 8)));
    select(false);
    return in;
  }
  // Serves as a probe in many tests: EF 40 13 means the device is listening, three FF that it is
  // ignoring commands.
  Bytes read_id() { return command({S25fl004::kJedec}, 3); }
  // Runs the events due up to and including the target time, so a busy period or wake-up ending
  // exactly then is over on return.
  void advance(Picos d) { sched.run_until(sched.now() + d); }
  std::string notes_text() const {
    std::string s;
    for (const auto& n : flash->notes()) s += n.text + "\n";
    return s;
  }
  // A recognisable pattern: byte i holds (i * 7 + (i >> 8)) & 0xFF.
  static Bytes pattern(std::size_t n) {
    // The i >> 8 term tells pages apart: 256 * 7 is 0 in eight bits, so without it every page
    // would hold the same bytes; with it byte 0 is 0 and byte 256 is 1. The pattern repeats after
    // 64 KiB.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return b;
  }

  // Members are destroyed in reverse order, so the flash goes before the nets, the rule log and
  // the scheduler it was given.
  Scheduler sched;
  RuleLog rules;
  Net cs, power;
  int cs_drv = -1, power_drv = -1;
  std::unique_ptr<S25fl004> flash;
};

// ---- identification --------------------------------------------------------------

TEST_F(FlashTest, JedecIdAnswersTheConfiguredIdRepeating) {
  struct Case {
    std::uint32_t id;
    Bytes expect;  // four bytes clocked after 0x9F
  };
  const Case cases[] = {
      {S25fl004::kJedecId, {0xEF, 0x40, 0x13, 0xEF}},
      {0xC22013, {0xC2, 0x20, 0x13, 0xC2}},
  };
  supply(true);
  for (const Case& c : cases) {
    flash->set_jedec_id(c.id);
    EXPECT_EQ(command({S25fl004::kJedec}, 4), c.expect) << std::hex << c.id;
  }
}

TEST_F(FlashTest, ReleaseClockedFurtherReturnsTheDeviceId) {
  supply(true);
  EXPECT_EQ(command({S25fl004::kRelease, 0, 0, 0}, 2), (Bytes{0x12, 0x12}));
  // Here the last address bit picks which byte leads: 0 starts with the manufacturer's 0xEF, 1
  // with the device ID, and the two then alternate.
  EXPECT_EQ(command({S25fl004::kManufacturerId, 0, 0, 0}, 4), (Bytes{0xEF, 0x12, 0xEF, 0x12}));
  EXPECT_EQ(command({S25fl004::kManufacturerId, 0, 0, 1}, 2), (Bytes{0x12, 0xEF}));
}

// Frames of other sizes carry the same bit stream.
TEST_F(FlashTest, FramesOfAnySizeCarryTheSameBitStream) {
  supply(true);
  // The 44 bits are padded with ones to whole frames: 11 frames of 4 bits, 6 of 8, 4 of 12 and 3
  // of 16. With 12 bits the opcode ends inside the first frame, 0x9FF, so its answer must already
  // hold the first four ID bits: 0xFFE.
  for (unsigned bits : {4u, 8u, 12u, 16u}) {
    // 0x9F then 36 bits of ones; collect the answer bits after the opcode.
    std::vector<int> out_bits;
    for (int i = 7; i >= 0; --i) out_bits.push_back((0x9F >> i) & 1);
    while (out_bits.size() < 8 + 36) out_bits.push_back(1);
    while (out_bits.size() % bits) out_bits.push_back(1);
    select(true);
    std::vector<int> in_bits;
    for (std::size_t at = 0; at < out_bits.size(); at += bits) {
      std::uint16_t mosi = 0;
      for (unsigned k = 0; k < bits; ++k) mosi = static_cast<std::uint16_t>((mosi << 1) | out_bits[at + k]);
      const std::uint16_t miso = flash->transfer(mosi, bits);
      for (int k = static_cast<int>(bits) - 1; k >= 0; --k) in_bits.push_back((miso >> k) & 1);
    }
    select(false);
    std::uint32_t id = 0;
    for (int k = 8; k < 32; ++k) id = (id << 1) | static_cast<std::uint32_t>(in_bits[static_cast<std::size_t>(k)]);
    EXPECT_EQ(id, 0xEF4013u) << bits << "-bit frames";
    for (int k = 0; k < 8; ++k) EXPECT_EQ(in_bits[static_cast<std::size_t>(k)], 1) << "MISO high during the opcode";
  }
}

// ---- power ---------------------------------------------------------------------

TEST_F(FlashTest, UnpoweredDeviceDoesNotAnswer) {
  EXPECT_EQ(flash->state(), S25fl004::State::Unpowered);
  EXPECT_EQ(read_id(), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(flash->transfer(0x9F, 16), 0xFFFF);
  EXPECT_GT(flash->unpowered_bytes(), 0u);
  EXPECT_TRUE(flash->log().empty());
  supply(true);
  EXPECT_EQ(flash->state(), S25fl004::State::Standby);
  EXPECT_EQ(read_id(), (Bytes{0xEF, 0x40, 0x13}));
}

TEST_F(FlashTest, PowerCycleLeavesDeepPowerDownAndKeepsContents) {
  supply(true);
  flash->load(pattern(64));
  command({S25fl004::kWriteEnable});
  command({S25fl004::kDeepPowerDown});
  EXPECT_EQ(flash->state(), S25fl004::State::DeepPowerDown);
  EXPECT_EQ(read_id(), (Bytes{0xFF, 0xFF, 0xFF}));
  // The supply goes off and on again in the same instant, since supply(false) lets no time pass;
  // that edge alone must reset the volatile state.
  supply(false);
  supply(true);
  EXPECT_EQ(flash->state(), S25fl004::State::Standby);
  EXPECT_FALSE(flash->write_enabled()) << "WEL is volatile";
  EXPECT_EQ(read_id(), (Bytes{0xEF, 0x40, 0x13}));
  EXPECT_EQ(command({S25fl004::kRead, 0, 0, 0}, 4), (Bytes{pattern(4)}));
}

TEST_F(FlashTest, ChipSelectLowAtPowerUpIsIgnoredUntilItRises) {
  select(true);
  supply(true);
  // tPUW has passed by now, so it is the missing falling edge of /CS, not the timing, that makes
  // the device ignore these bytes.
  flash->transfer(S25fl004::kJedec, 8);
  EXPECT_EQ(flash->transfer(0xFF, 8), 0xFF);
  select(false);
  ASSERT_FALSE(flash->log().empty());
  EXPECT_FALSE(flash->log().back().accepted);
  EXPECT_EQ(read_id(), (Bytes{0xEF, 0x40, 0x13}));
}

// The data sheet's power-up: /CS high as the supply comes up, tVSL before the
// first /CS fall, tPUW before a program or erase; and nothing clocked unpowered.
TEST_F(FlashTest, PowerUpRulesAreReportedAndTheCommandsIgnored) {
  flash->load(pattern(16));
  struct Case {
    const char* what;
    Picos wait;      // from the supply coming up to the command
    Bytes command;   // a read of the first bytes, or a write enable and a sector erase
    const char* kind;
    bool takes;
  };
  const Case cases[] = {
      // /CS falling in the same instant as the supply: low at power-up.
      {"selected with the supply", 0, {S25fl004::kRead, 0, 0, 0}, "cs-low-at-power-up", false},
      {"read 1 us after", us(1), {S25fl004::kRead, 0, 0, 0}, "power-up", false},
      {"read just before tVSL", S25fl004::kTvsl - 1, {S25fl004::kRead, 0, 0, 0}, "power-up", false},
      {"read at tVSL", S25fl004::kTvsl, {S25fl004::kRead, 0, 0, 0}, nullptr, true},
      {"erase before tPUW", ms(9), {S25fl004::kSectorErase, 0, 0, 0}, "power-up", false},
      {"erase at tPUW", S25fl004::kTpuw, {S25fl004::kSectorErase, 0, 0, 0}, nullptr, true},
  };
  // Each round starts with the supply off and /CS high, and drives the supply itself because
  // supply(true) would wait out tPUW.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flash->load(pattern(16));
    rules.clear();
    power.drive(power_drv, Drive::Low);
    advance(c.wait);
    Bytes got;
    if (c.command[0] == S25fl004::kRead) {
      got = command(c.command, 2);
      EXPECT_EQ(got, c.takes ? Bytes{pattern(2)} : (Bytes{0xFF, 0xFF}));
    } else {
      // At 9 ms a write enable is allowed, so it adds no report and the erase alone accounts for
      // the one breach. The array changes as soon as the erase is accepted, so no wait for its end
      // is needed before looking.
      command({S25fl004::kWriteEnable});
      command(c.command);
      EXPECT_EQ(flash->contents()[0], c.takes ? 0xFF : pattern(1)[0]) << "erased or not";
    }
    EXPECT_EQ(rules.total(), c.kind ? 1u : 0u);
    if (c.kind) {
      EXPECT_EQ(rules.count(c.kind), 1u);
      EXPECT_EQ(rules.kept()[0].device, "flash");
    }
    advance(ms(1));
    power.drive(power_drv, Drive::High);
    advance(ms(1));
  }

  // Chip select held low while the supply comes up: reported at once.
  rules.clear();
  select(true);
  supply(true);
  EXPECT_EQ(rules.count("cs-low-at-power-up"), 1u);
  select(false);
  EXPECT_EQ(read_id(), (Bytes{0xEF, 0x40, 0x13}));
  EXPECT_EQ(rules.total(), 1u);

  // Clocked with the supply off: once per chip-select period.
  rules.clear();
  supply(false);
  // Each read_id clocks four bytes but is reported once.
  read_id();
  read_id();
  EXPECT_EQ(rules.count("power-up"), 2u);
}

TEST_F(FlashTest, ReadDataTakesAtMost50MHzAndTheOtherCommands104) {
  // A port clocked faster than this chip can, to reach the flash's limits.
  std::uint64_t pclk = 240'000'000;
  Ssp ssp(vb::lpc11u14::kSsp1Port, sched, [&] { return pclk; }, [] { return true; }, {});
  ssp.set_rule_log(&rules);
  ssp.attach(flash.get());
  auto wr = [&](std::uint32_t off, std::uint32_t v) {
    MmioAccess a;
    ssp.write(off, v, 4, a);
  };
  supply(true);
  wr(Ssp::kCpsr, 2);
  wr(Ssp::kCr1, Ssp::kCr1Sse);
  struct Case {
    std::uint32_t scr;  // SCK = 240 MHz / (2 * (SCR + 1))
    std::uint8_t opcode;
    bool breach;
  };
  // SCR 0, 1 and 2 give 120, 60 and 40 MHz. 60 MHz is within the 104 MHz of a fast read but beyond
  // the 50 MHz of a plain read, so the limit has to follow the opcode.
  for (const Case c : {Case{1, S25fl004::kFastRead, false}, Case{1, S25fl004::kRead, true},
                       Case{2, S25fl004::kRead, false}, Case{0, S25fl004::kFastRead, true}}) {
    SCOPED_TRACE(testing::Message() << "SCR " << c.scr << " opcode " << int(c.opcode));
    rules.clear();
    wr(Ssp::kCr0, 0x0007 | (c.scr << 8));
    select(true);
    for (std::uint8_t b : {c.opcode, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
      wr(Ssp::kDr, b);
    // The slowest case needs 48 bits at 40 MHz, 1.2 us, so the wire is idle before /CS rises.
    sched.run_until(sched.now() + us(10));
    select(false);
    // Emptying the receive FIFO keeps one case's frames from filling it for the next.
    for (int i = 0; i < 8; ++i) {
      MmioAccess a;
      ssp.read(Ssp::kDr, 4, a);
    }
    // A breach counts once for the command, not once for each of its six frames.
    EXPECT_EQ(rules.count("spi-speed"), c.breach ? 1u : 0u);
  }
}

// ---- deep power-down -----------------------------------------------------------------

TEST_F(FlashTest, DeepPowerDownRefusesAllButReleaseThenWakesAfterTres1) {
  supply(true);
  command({S25fl004::kDeepPowerDown});
  EXPECT_EQ(command({S25fl004::kReadStatus1}, 1), (Bytes{0xFF}));
  EXPECT_FALSE(flash->log().back().accepted);

  command({S25fl004::kRelease});
  // No time passes inside command(), so this is the moment /CS rose and tRES1 began.
  const Picos released = sched.now();
  EXPECT_EQ(flash->state(), S25fl004::State::Waking);
  EXPECT_EQ(sched.next_time(), released + S25fl004::kTres1) << "the wake-up is a scheduled event";
  // One picosecond short of the end: the device still ignores commands here and answers at exactly
  // tRES1.
  sched.run_until(released + S25fl004::kTres1 - 1);
  EXPECT_EQ(read_id(), (Bytes{0xFF, 0xFF, 0xFF})) << "still within tRES1";
  EXPECT_NE(notes_text().find("tRES1"), std::string::npos);
  sched.run_until(released + S25fl004::kTres1);
  EXPECT_EQ(flash->state(), S25fl004::State::Standby);
  EXPECT_EQ(read_id(), (Bytes{0xEF, 0x40, 0x13}));
}

TEST_F(FlashTest, ReleaseFromStandbyNeedsNoWait) {
  supply(true);
  // With no deep power-down to leave, the release starts no tRES1 wait and the next command is
  // taken at once.
  command({S25fl004::kRelease});
  EXPECT_EQ(flash->state(), S25fl004::State::Standby);
  EXPECT_EQ(read_id(), (Bytes{0xEF, 0x40, 0x13}));
}

TEST_F(FlashTest, DeepPowerDownNeedsExactlyOneByte) {
  supply(true);
  // The opcode takes effect only when /CS rises, which is how a second byte can still cancel it.
  command({S25fl004::kDeepPowerDown, 0x00});
  EXPECT_EQ(flash->state(), S25fl004::State::Standby);
  EXPECT_FALSE(flash->log().back().accepted);
}

// ---- reads -----------------------------------------------------------------------

TEST_F(FlashTest, ReadsStreamDataAndWrapAtTheEnd) {
  struct Case {
    std::uint8_t opcode;
    unsigned dummies;
  };
  const Case cases[] = {{S25fl004::kFastRead, 1}, {S25fl004::kRead, 0}};
  supply(true);
  const Bytes contents = pattern(S25fl004::kSize);
  flash->load(contents);
  for (const Case& c : cases) {
    // The last address is two bytes before the end of the 0x80000-byte array, so its five bytes
    // come from 0x7FFFE, 0x7FFFF, 0, 1 and 2.
    for (std::uint32_t addr : {0x000000u, 0x001000u, 0x07FFFEu}) {
      Bytes cmd{c.opcode, static_cast<std::uint8_t>(addr >> 16), static_cast<std::uint8_t>(addr >> 8),
                static_cast<std::uint8_t>(addr)};
      cmd.insert(cmd.end(), c.dummies, 0x00);
      const Bytes got = command(cmd, 5);
      for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(got[i], contents[(addr + i) % S25fl004::kSize])
            << "opcode " << int{c.opcode} << " addr " << addr << " byte " << i;
    }
  }
}

TEST_F(FlashTest, LogRecordsTimeOpcodeAddressAndByteCount) {
  supply(true);
  advance(us(5));
  const Picos start = sched.now();
  select(true);
  for (std::uint8_t b : Bytes{S25fl004::kFastRead, 0x07, 0xFB, 0x42, 0x00}) flash->transfer(b, 8);
  // 0x80000 - 0x7FB42 is 1214, so this read ends with the array's last byte and does not wrap.
  for (int i = 0; i < 1214; ++i) flash->transfer(0xFF, 8);
  advance(us(2));
  select(false);
  ASSERT_EQ(flash->log().size(), 1u);
  const FlashCommand& c = flash->log().back();
  EXPECT_EQ(c.time, start);
  EXPECT_EQ(c.end, start + us(2));
  EXPECT_EQ(c.opcode, S25fl004::kFastRead);
  EXPECT_TRUE(c.has_address);
  EXPECT_EQ(c.address, 0x07FB42u);
  // Opcode, address and dummy bytes count along with the data: 1219 in all.
  EXPECT_EQ(c.bytes, 5u + 1214u);
  EXPECT_TRUE(c.accepted);
}

// ---- status, busy, program and erase -----------------------------------------------

TEST_F(FlashTest, StatusRepeatsAndFollowsAProgramToItsEnd) {
  supply(true);
  flash->set_busy_times(us(700), ms(30));
  EXPECT_EQ(command({S25fl004::kReadStatus1}, 3), (Bytes{0x00, 0x00, 0x00}));
  command({S25fl004::kWriteEnable});
  EXPECT_EQ(command({S25fl004::kReadStatus1}, 1), (Bytes{S25fl004::kStatusWel}));
  command({S25fl004::kPageProgram, 0x00, 0x01, 0x10, 0x0F, 0xF0});
  const Picos started = sched.now();
  // 0x03 is BUSY, 0x01, with WEL, 0x02, which stays set until the program ends.
  EXPECT_EQ(command({S25fl004::kReadStatus1}, 2), (Bytes{0x03, 0x03}));
  EXPECT_EQ(command({S25fl004::kJedec}, 1), (Bytes{0xFF})) << "only status reads while busy";
  EXPECT_EQ(sched.next_time(), started + us(700));
  sched.run_until(started + us(700));
  EXPECT_EQ(command({S25fl004::kReadStatus1}, 1), (Bytes{0x00})) << "BUSY and WEL clear at the end";
  EXPECT_EQ(flash->contents()[0x110], 0x0F);
  EXPECT_EQ(flash->contents()[0x111], 0xF0);
  EXPECT_EQ(flash->contents()[0x112], 0xFF);
}

TEST_F(FlashTest, ProgramOnlyClearsBitsAndWrapsInsideThePage) {
  supply(true);
  command({S25fl004::kWriteEnable});
  command({S25fl004::kPageProgram, 0x00, 0x02, 0xFF, 0x3C, 0xA5});  // last byte of page 2, then wraps
  // Jumps to the end of the program; while busy the device would ignore the write enable that
  // follows.
  sched.run_until(sched.next_time());
  EXPECT_EQ(flash->contents()[0x2FF], 0x3C);
  // 0x3C went to the start address 0x2FF, and 0xA5 goes to 0x200 at the page's start, leaving
  // 0x300 erased.
  EXPECT_EQ(flash->contents()[0x200], 0xA5);
  EXPECT_EQ(flash->contents()[0x300], 0xFF);
  command({S25fl004::kWriteEnable});
  command({S25fl004::kPageProgram, 0x00, 0x02, 0xFF, 0xF0});
  sched.run_until(sched.next_time());
  EXPECT_EQ(flash->contents()[0x2FF], 0x30) << "0x3C & 0xF0";
}

TEST_F(FlashTest, WritesWithoutWriteEnableAreRefused) {
  supply(true);
  command({S25fl004::kPageProgram, 0x00, 0x00, 0x00, 0x00});
  command({S25fl004::kSectorErase, 0x00, 0x00, 0x00});
  EXPECT_EQ(flash->contents()[0], 0xFF);
  // An erase of a blank array would leave it 0xFF as well, so contents alone cannot show that the
  // erase was refused; busy() does.
  EXPECT_FALSE(flash->busy());
  EXPECT_NE(notes_text().find("write enable"), std::string::npos);
}

TEST_F(FlashTest, SectorEraseClearsOneSectorAndNeedsExactlyFourBytes) {
  supply(true);
  flash->load(Bytes(3 * S25fl004::kSectorSize, 0x00));
  command({S25fl004::kWriteEnable});
  command({S25fl004::kSectorErase, 0x00, 0x10, 0x00, 0x00});  // five bytes: refused
  EXPECT_EQ(flash->contents()[0x1000], 0x00);
  // The refused erase did not use up the write enable, so none is sent again. 0x1ABC falls in the
  // sector from 0x1000 to 0x1FFF, and its neighbours must keep their zeros.
  command({S25fl004::kSectorErase, 0x00, 0x1A, 0xBC});  // anywhere in sector 1
  EXPECT_TRUE(flash->busy());
  EXPECT_EQ(flash->contents()[0x0FFF], 0x00);
  EXPECT_EQ(flash->contents()[0x1000], 0xFF);
  EXPECT_EQ(flash->contents()[0x1FFF], 0xFF);
  EXPECT_EQ(flash->contents()[0x2000], 0x00);
}

TEST_F(FlashTest, StuckBusyReadsBusyForEver) {
  supply(true);
  flash->set_busy_stuck(true);
  EXPECT_EQ(command({S25fl004::kReadStatus1}, 3), (Bytes{0x01, 0x01, 0x01}));
  // Code waiting on the scheduler gets no event to end this state; only set_busy_stuck(false)
  // does, and at once.
  EXPECT_EQ(sched.next_time(), kNever) << "nothing will ever clear it";
  EXPECT_EQ(read_id(), (Bytes{0xFF, 0xFF, 0xFF}));
  flash->set_busy_stuck(false);
  EXPECT_EQ(read_id(), (Bytes{0xEF, 0x40, 0x13}));
}

TEST_F(FlashTest, UnknownOpcodeIsIgnoredAndNoted) {
  supply(true);
  // The line reads high after an opcode the device does not know, the same as with the supply off.
  EXPECT_EQ(command({0x77}, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_FALSE(flash->log().back().accepted);
  EXPECT_NE(notes_text().find("0x77"), std::string::npos);
}

// ---- contents --------------------------------------------------------------------

class FlashFileTest : public FlashTest {
 protected:
  std::string path(const char* name) { return std::string(BUILD_DIR) + "/s25fl004_test_" + name; }
  void write(const std::string& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

TEST_F(FlashFileTest, ShortFileIsPaddedErased) {
  const std::string p = path("short.img");
  write(p, Bytes{1, 2, 3});
  flash->load_file(p);
  EXPECT_EQ(flash->contents()[0], 1);
  EXPECT_EQ(flash->contents()[2], 3);
  EXPECT_EQ(flash->contents()[3], 0xFF);
  EXPECT_EQ(flash->contents()[S25fl004::kSize - 1], 0xFF);
  std::remove(p.c_str());
}

TEST_F(FlashFileTest, LongOrMissingFileIsRefusedNamingIt) {
  const std::string p = path("long.img");
  write(p, Bytes(S25fl004::kSize + 1, 0));
  try {
    flash->load_file(p);
    FAIL() << "a file longer than the array was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
    // 524288 is kSize, 512 KiB, so the message tells the user the limit as well as the file.
    EXPECT_NE(std::string(e.what()).find("524288"), std::string::npos) << e.what();
  }
  std::remove(p.c_str());
  const std::string missing = path("missing.img");
  try {
    flash->load_file(missing);
    FAIL() << "a missing file was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(flash->load(Bytes(S25fl004::kSize, 0)));
}

// ---- behind the SSP, as the firmware drives it ---------------------------------------

TEST_F(FlashTest, FirmwareSequenceThroughTheSspPort) {
  Ssp ssp(vb::lpc11u14::kSsp1Port, sched, [] { return std::uint64_t{48'000'000}; }, [] { return true; }, {});
  ssp.attach(flash.get());
  flash->load(pattern(S25fl004::kSize));
  auto wr = [&](std::uint32_t off, std::uint32_t v) {
    MmioAccess a;
    ssp.write(off, v, 4, a);
  };
  auto rd = [&](std::uint32_t off) {
    MmioAccess a;
    return ssp.read(off, 4, a);
  };
  // Send bytes and collect what came back, waiting for the wire as a polling loop would.
  auto exchange = [&](const Bytes& out) {
    Bytes in;
    for (std::uint8_t b : out) {
      wr(Ssp::kDr, b);
      while (!(rd(Ssp::kSr) & Ssp::kSrRne)) {
        // Jumping to the next event moves time on towards the end of the frame on the wire;
        // without it the loop would spin at one instant.
        const Picos t = sched.next_time();
        // Nothing scheduled means no frame can arrive, so the loop fails here and does not run for
        // ever.
        if (t == kNever) {
          ADD_FAILURE() << "no frame in progress";
          return in;
        }
        sched.run_until(t);
      }
      // Each byte sent brings back one byte, so reading DR here keeps the FIFO empty and in lines
      // up with out.
      in.push_back(static_cast<std::uint8_t>(rd(Ssp::kDr)));
    }
    return in;
  };
  // With CPSR 2 and SCR 0, SCK is 48 MHz / 2 = 24 MHz, within the limit of each command used here.
  wr(Ssp::kCr0, 0x0007);  // 8 bits, SPI mode 0, SCR 0
  wr(Ssp::kCpsr, 2);
  wr(Ssp::kCr1, Ssp::kCr1Sse);

  supply(true);
  select(true);
  exchange({S25fl004::kRelease});
  select(false);
  // /CS must rise and fall again, or the next opcode would be taken as more bytes of the release.
  select(true);
  const Bytes id = exchange({S25fl004::kJedec, 0xFF, 0xFF, 0xFF, 0xFF});
  select(false);
  // The first byte came in while the opcode went out and carries no answer.
  EXPECT_EQ(Bytes(id.begin() + 1, id.end()), (Bytes{0xEF, 0x40, 0x13, 0xEF}));
  select(true);
  EXPECT_EQ(exchange({S25fl004::kReadStatus1, 0xFF})[1], 0x00);
  select(false);
  const std::uint32_t offset = 3 * S25fl004::kSectorSize;
  select(true);
  // /CS stays low across both exchanges, so the 16 bytes continue the read at 0x003000, which is 3
  // * 4096. The fifth byte sent is the dummy a fast read needs.
  exchange({S25fl004::kFastRead, 0x00, 0x30, 0x00, 0x00});
  const Bytes data = exchange(Bytes(16, 0xFF));
  select(false);
  const Bytes want = pattern(S25fl004::kSize);
  EXPECT_EQ(data, Bytes(want.begin() + offset, want.begin() + offset + 16));

  // Supply off: the port reads all ones.
  supply(false);
  select(true);
  // The port still clocks its frames with the flash unpowered, so exchange() returns as before.
  EXPECT_EQ(exchange({S25fl004::kJedec, 0xFF}), (Bytes{0xFF, 0xFF}));
  select(false);
}

}  // namespace
}  // namespace vb
