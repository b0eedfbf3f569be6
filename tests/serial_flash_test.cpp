// The serial flash driver on the real image, as the S25FL004K sees it on SSP1:
// each command in its own chip-select period on P1.19, the identification by JEDEC
// id, the busy poll and its bound, and the read ranges up to the end of the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "firmware_test.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/s25fl004.hpp"
#include "vboard/mcu/ssp.hpp"
#include "scratch_ram.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vb::S25fl004;

constexpr std::uint32_t kBuf = scratch::kBase;  // the fixture's test RAM
constexpr std::uint32_t kFlashSize = 512 * 1024;

// One chip-select period on P1.19 with the SSP1 frames clocked inside it.
struct Transaction {
  vb::Picos start = 0, end = 0;
  Bytes mosi, miso;
};


class SerialFlash : public fw::FirmwareTest {
 protected:
  SerialFlash() : FirmwareTest(scratch::map()) {
    board.net("flash_cs").record_history();
    board.net("flash_power").record_history();
  }

  // Flash contents no two addresses share in a small window, so that a byte from
  // the wrong address shows.
  static Bytes contents() {
    Bytes b(kFlashSize);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) + (i >> 16) * 13);
    return b;
  }

  // From reset through the bring-up's flash set-up, up to the display's.
  void boot() {
    board.flash().load(flash_contents);
    ASSERT_TRUE(board.run_to("lcd_init", vb::sec(2)));
  }

  // The chip-select periods since `since`, each with its frames. Frames clocked
  // while the chip select was high are collected in `unframed`.
  std::vector<Transaction> transactions(vb::Picos since = 0) {
    std::vector<Transaction> out;
    const auto& edges = board.net("flash_cs").history();
    const auto& frames = board.ssp1().log();
    unframed.clear();
    std::size_t f = 0;
    while (f < frames.size() && frames[f].start < since) ++f;
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (edges[e].level || edges[e].time < since) continue;
      Transaction t;
      t.start = edges[e].time;
      t.end = e + 1 < edges.size() ? edges[e + 1].time : vb::kNever;
      for (; f < frames.size() && frames[f].start < t.end; ++f) {
        if (frames[f].start < t.start) {
          unframed.push_back(frames[f]);
          continue;
        }
        t.mosi.push_back(static_cast<std::uint8_t>(frames[f].mosi));
        t.miso.push_back(static_cast<std::uint8_t>(frames[f].miso));
      }
      out.push_back(t);
    }
    for (; f < frames.size(); ++f) unframed.push_back(frames[f]);
    return out;
  }
  // Only the periods that carried bytes. (Setting the chip-select pin up as an output
  // drives it low for a moment before it is driven high; the device takes that as an
  // empty command.)
  std::vector<Transaction> commands(vb::Picos since = 0) {
    std::vector<Transaction> out;
    for (auto& t : transactions(since))
      if (!t.mosi.empty()) out.push_back(t);
    return out;
  }

  std::uint32_t init() { return board.call("s25fl004_init", {}, vb::sec(1)); }
  std::uint32_t read(std::uint32_t offset, std::uint32_t len) {
    return board.call("flash_read", {kBuf, offset, len}, vb::sec(1));
  }
  std::uint32_t sector_size() { return board.call("flash_getSectorSize"); }
  std::uint32_t total_size() { return board.read32("flashTotalSize"); }

  Bytes flash_contents = contents();
  std::vector<vb::SspFrame> unframed;
};

// ---- identification ------------------------------------------------------------------

TEST_F(SerialFlash, BringUpPowersTheDeviceThenReleasesReadsTheIdAndPollsTheStatus) {
  boot();
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(bytes::hex_bytes(cmds[0].mosi), bytes::hex_bytes({0xAB}));
  EXPECT_EQ(bytes::hex_bytes(cmds[1].mosi), bytes::hex_bytes({0x9F, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bytes::hex_bytes(cmds[1].miso), bytes::hex_bytes({0xFF, 0xEF, 0x40, 0x13, 0xEF})) << "four id bytes clocked, three used";
  EXPECT_EQ(bytes::hex_bytes(cmds[2].mosi), bytes::hex_bytes({0x05, 0xFF}));
  EXPECT_EQ(bytes::hex_bytes(cmds[2].miso), bytes::hex_bytes({0xFF, 0x00}));
  EXPECT_TRUE(unframed.empty()) << unframed.size() << " frames went out with the chip select high";

  // The supply came on (P1.16 low) before the first command and stays on.
  const auto& supply = board.net("flash_power").history();
  ASSERT_FALSE(supply.empty());
  EXPECT_FALSE(supply.back().level);
  EXPECT_LT(supply.back().time, cmds[0].start);
  EXPECT_FALSE(board.net_level("flash_power"));

  // Every command was taken: none landed while the device was still waking. (The
  // supply comes on while the sleep set-up still holds P1.19 low; the device waits
  // for the chip select to rise, which the port set-up does before any command.)
  for (const auto& c : board.flash().log()) {
    if (c.bytes > 0) {
      EXPECT_TRUE(c.accepted) << "opcode " << bytes::hex_bytes({c.opcode});
    }
  }
  for (const auto& n : board.flash().notes()) EXPECT_NE(n.text.rfind("command", 0), 0u) << n.text;

  // SPI port 1 at 3 MHz: 8 bits take 2.667 us.
  for (const auto& f : board.ssp1().log()) EXPECT_NEAR(static_cast<double>(f.end - f.start), 8e6 / 3.0, 1.0);

  EXPECT_EQ(sector_size(), 4096u);
  EXPECT_EQ(total_size(), kFlashSize);
}

struct IdCase {
  const char* name;
  std::uint32_t id;
  bool known;
};
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class Identification : public SerialFlash, public ::testing::WithParamInterface<IdCase> {};

TEST_P(Identification, OnlyTheTablesIdIsAccepted) {
  board.flash().set_jedec_id(GetParam().id);
  boot();
  const vb::Picos t0 = board.now();
  EXPECT_EQ(init(), GetParam().known ? 1u : 0u);
  auto cmds = commands(t0);
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[1].miso[1], static_cast<std::uint8_t>(GetParam().id >> 16));
  EXPECT_EQ(sector_size(), GetParam().known ? 4096u : 0u);
  EXPECT_EQ(total_size(), GetParam().known ? kFlashSize : 0u);

  // Without a device ever identified every read is refused, before anything is sent.
  const vb::Picos t1 = board.now();
  const std::size_t edges = board.net("flash_cs").history().size();
  EXPECT_EQ(read(0, 1), GetParam().known ? 1u : 0u);
  if (!GetParam().known) {
    EXPECT_EQ(board.net("flash_cs").history().size(), edges) << "the chip select moved";
    EXPECT_TRUE(commands(t1).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(JedecId, Identification,
                         ::testing::Values(IdCase{"S25FL004K", 0xEF4013, true},
                                           IdCase{"LargerPartSameMaker", 0xEF4014, false},
                                           IdCase{"OtherMemoryType", 0xEF3013, false},
                                           IdCase{"OtherMaker", 0xC22013, false},
                                           IdCase{"BytesReversed", 0x1340EF, false},
                                           IdCase{"AllZero", 0x000000, false},
                                           IdCase{"AllOnes", 0xFFFFFF, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialFlash, ARefusedIdKeepsTheSizesOfTheLastDeviceFound) {
  boot();
  board.flash().set_jedec_id(0xEF4014);
  EXPECT_EQ(init(), 0u);
  EXPECT_EQ(sector_size(), 4096u);
  EXPECT_EQ(total_size(), kFlashSize);
  EXPECT_EQ(read(kFlashSize - 16, 16), 16u);
  EXPECT_EQ(board.read_bytes(kBuf, 16), Bytes(flash_contents.end() - 16, flash_contents.end()));
}

TEST_F(SerialFlash, AMissingDeviceIsNotIdentified) {
  // Nothing on the port: MISO reads all ones, so the status reads busy for ever.
  board.ssp1().detach(&board.flash());
  boot();
  const vb::Picos t0 = board.now();
  EXPECT_EQ(init(), 0u);
  EXPECT_LT(board.now() - t0, vb::ms(200)) << "the busy poll is bounded";
  EXPECT_EQ(read(0, 1), 0u);
}

// ---- the busy poll ---------------------------------------------------------------------

// Makes the device busy from the end of the id read until `polls` status reads have
// seen it busy (for ever with polls < 0).
struct BusyWindow {
  int polls = 0;
  int seen = 0;
  bool armed = false;
};

void busy_after_id(vb::Board& board, std::shared_ptr<BusyWindow> w) {
  board.net("flash_cs").subscribe([&board, w](bool level) {
    if (!level || board.flash().log().empty()) return;
    const auto& c = board.flash().log().back();
    if (c.end != board.now()) return;
    if (c.opcode == S25fl004::kJedec && !w->armed) {
      w->armed = true;
      board.flash().set_busy_stuck(w->polls != 0);
    } else if (c.opcode == S25fl004::kReadStatus1 && w->armed && w->polls > 0 && ++w->seen == w->polls) {
      board.flash().set_busy_stuck(false);
    }
  });
}

class BusyPoll : public SerialFlash, public ::testing::WithParamInterface<int> {};

TEST_P(BusyPoll, AStatusWithBusySetIsReadAgainBeforeTheIdCounts) {
  boot();
  const int polls = GetParam();
  auto w = std::make_shared<BusyWindow>();
  w->polls = polls;
  busy_after_id(board, w);
  const vb::Picos t0 = board.now();
  EXPECT_EQ(init(), 1u);
  auto cmds = commands(t0);
  ASSERT_EQ(cmds.size(), 3u + static_cast<std::size_t>(polls));
  EXPECT_EQ(cmds[1].mosi[0], 0x9F);
  for (int i = 0; i <= polls; ++i) {
    const auto& c = cmds[2 + static_cast<std::size_t>(i)];
    EXPECT_EQ(bytes::hex_bytes(c.mosi), bytes::hex_bytes({0x05, 0xFF})) << "status read " << i;
    EXPECT_EQ(c.miso[1], i < polls ? 0x01 : 0x00) << "status read " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Polls, BusyPoll, ::testing::Values(0, 1, 3));

struct StuckCase {
  const char* name;
  bool from_reset;  // busy before the bring-up, else only once the id has been read
};
void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class StuckBusy : public SerialFlash, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckBusy, ADeviceThatNeverClearsBusyIsNotIdentified) {
  if (GetParam().from_reset) board.flash().set_busy_stuck(true);
  boot();
  if (!GetParam().from_reset) {
    auto w = std::make_shared<BusyWindow>();
    w->polls = -1;
    busy_after_id(board, w);
  }
  const vb::Picos t0 = board.now();
  EXPECT_EQ(init(), 0u);
  const vb::Picos took = board.now() - t0;
  EXPECT_LT(took, vb::ms(200)) << "the busy poll is bounded";
  auto cmds = commands(t0);
  ASSERT_GT(cmds.size(), 3u);
  for (std::size_t i = 2; i < cmds.size(); ++i) ASSERT_EQ(bytes::hex_bytes(cmds[i].miso), bytes::hex_bytes({0xFF, 0x01})) << "status read " << i;
  // Busy from reset the bring-up never identified the device either: reads stay refused.
  EXPECT_EQ(total_size(), GetParam().from_reset ? 0u : kFlashSize);
  if (GetParam().from_reset) {
    EXPECT_EQ(read(0, 1), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Flash, StuckBusy,
                         ::testing::Values(StuckCase{"FromReset", true}, StuckCase{"AfterTheIdRead", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- reads ------------------------------------------------------------------------------

struct RangeCase {
  const char* name;
  std::uint32_t offset, len;
  bool accepted;  // a fast read goes out; the result is then `len`
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class ReadRange : public SerialFlash, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ReadRange, IsReadWithOneFastReadOrRefusedBeforeAnythingIsSent) {
  const auto& c = GetParam();
  boot();
  const Bytes before(1300, 0x5A);
  board.write_bytes(kBuf, before);
  const vb::Picos t0 = board.now();
  const std::size_t edges = board.net("flash_cs").history().size();

  EXPECT_EQ(read(c.offset, c.len), c.accepted ? c.len : 0u);

  auto cmds = commands(t0);
  if (!c.accepted) {
    EXPECT_TRUE(cmds.empty());
    EXPECT_EQ(board.net("flash_cs").history().size(), edges) << "the chip select moved";
    EXPECT_EQ(board.read_bytes(kBuf, 1300), before) << "the buffer was written";
    return;
  }
  ASSERT_EQ(cmds.size(), 1u);
  Bytes mosi{0x0B, static_cast<std::uint8_t>(c.offset >> 16), static_cast<std::uint8_t>(c.offset >> 8),
             static_cast<std::uint8_t>(c.offset), 0x00};
  mosi.resize(5 + c.len, 0xFF);
  EXPECT_EQ(cmds[0].mosi, mosi);
  const Bytes data(flash_contents.begin() + c.offset, flash_contents.begin() + c.offset + c.len);
  Bytes miso(5 + c.len, 0xFF);
  std::copy(data.begin(), data.end(), miso.begin() + 5);
  EXPECT_EQ(cmds[0].miso, miso);
  Bytes got = board.read_bytes(kBuf, 1300);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + c.len), data);
  EXPECT_EQ(Bytes(got.begin() + c.len, got.end()), Bytes(before.begin() + c.len, before.end()))
      << "bytes past the read were written";
  EXPECT_TRUE(unframed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ReadRange,
    ::testing::Values(RangeCase{"PictureEndingAtTheLastByte", kFlashSize - 1214, 1214, true},
                      RangeCase{"PictureOneBytePastTheEnd", kFlashSize - 1213, 1214, false},
                      RangeCase{"LastByte", kFlashSize - 1, 1, true},
                      RangeCase{"FirstByteAfterTheEnd", kFlashSize, 1, false},
                      RangeCase{"SectorOne", 4096, 1214, true},
                      // Length 0 inside the device still sends the command.
                      RangeCase{"EmptyAtZero", 0, 0, true},
                      RangeCase{"EmptyAtTheEnd", kFlashSize, 0, true},
                      RangeCase{"LongerThanTheDevice", 0, kFlashSize + 1, false},
                      // Offset and length whose sum wraps past 4 GB to a small number.
                      RangeCase{"SumWrapsAround", 0xFFFFFFFFu, 2, false},
                      RangeCase{"HugeLength", 16, 0xFFFFFFF0u, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
