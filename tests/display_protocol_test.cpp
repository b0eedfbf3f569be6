// The memory LCD's protocol on the real image: what SSP0, the chip select and the
// panel see for the set-up, line writes of every range, the VCOM and clear
// commands, deferred commands and ticks that land in the middle of a transfer.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "chip_map.hpp"
#include "display_support.hpp"
#include "firmware_test.hpp"

namespace {

using disp::bytes_of;
using disp::kFrameBytes;
using disp::panel_transfers;

constexpr std::uint8_t kVcomHigh = 0x40;
constexpr int kPintRtcIrq = 1;  // pin interrupt 1 carries the clock's tick

// From reset: the bring-up as main runs it.
class FromReset : public fw::FirmwareTest {
 protected:
};

TEST_F(FromReset, InitPowersThePanelClearsItWhiteAndSwitchesItOn) {
  ASSERT_TRUE(board.run_to("lcd_init"));
  board.log_mmio(true);
  board.lcd().clear_transfers();
  board.ssp0().clear_log();
  vb::Net& disp_net = board.net("lcd_disp");
  disp_net.record_history();
  ASSERT_TRUE(board.run_to("lcd_StartupMessage"));

  // One command reached the panel: the clear, with VCOM low.
  auto transfers = panel_transfers(board);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(bytes_of(transfers[0]), (std::vector<std::uint8_t>{0x20, 0x00, 0x00}));
  EXPECT_TRUE(transfers[0].clean);
  // SSP_IOConfig raises SCS once; the clear adds its own two highs and drops it.
  EXPECT_EQ(disp::scs_script(board.mmio_log()), "H3 D3 H2 L1");

  // Powered all along; DISP dropped before the first byte and raised only after the
  // clear went out.
  EXPECT_TRUE(board.lcd().powered());
  EXPECT_FALSE(board.net("lcd_power").level());
  const auto& edges = disp_net.history();
  ASSERT_FALSE(edges.empty());
  EXPECT_TRUE(edges.back().level);
  EXPECT_GE(edges.back().time, transfers[0].scs_fall);
  for (std::size_t i = 0; i + 1 < edges.size(); ++i)
    EXPECT_LT(edges[i].time, transfers[0].bytes.front().time) << "DISP changed while the clear was sent";
  EXPECT_TRUE(board.lcd().display_on());
  // The power-up pattern is gone: memory and glass white.
  EXPECT_EQ(board.lcd().memory(), disp::white()) << disp::diff(board.lcd().memory(), disp::white());
  EXPECT_EQ(board.lcd().image(), disp::white());

  // SSP0 as the panel needs it: SPI mode 0, 8 bits, 750 kHz from 48 MHz / 2 / (4 * 8).
  EXPECT_EQ(board.mmio_read(disp::kSsp0 + vb::Ssp::kCr0), 0x0707u);
  EXPECT_EQ(board.mmio_read(disp::kSsp0 + vb::Ssp::kCpsr), 4u);
  EXPECT_EQ(board.mmio_read(disp::kSsp0 + vb::Ssp::kCr1), 0x2u);
  EXPECT_EQ(board.mmio_read(chip::syscon(vb::Syscon::kSsp0ClkDiv)), 2u);
  ASSERT_EQ(board.ssp0().log().size(), 3u);
  for (const auto& f : board.ssp0().log()) {
    EXPECT_EQ(f.devices, 1) << "the panel took part";
    EXPECT_NEAR(static_cast<double>(f.end - f.start), 8e12 / 750e3, 1000.0) << "8 bits at 750 kHz";
  }

  // Buffer at rest: addresses bit-reversed, white pixels, zero trailers.
  auto frame = disp::frame_bytes(board);
  for (int y = 0; y < disp::kSize; ++y) {
    EXPECT_EQ(frame[disp::line_num_at(y)], disp::reversed(static_cast<std::uint8_t>(y + 1))) << "line " << y;
    EXPECT_EQ(frame[disp::trailer_at(y)], 0) << "line " << y;
    for (int k = 0; k < 12; ++k) ASSERT_EQ(frame[disp::pixels_at(y) + k], 0xFF) << "line " << y;
  }
  EXPECT_EQ(frame[1], 0x80);
  EXPECT_EQ(frame[disp::line_num_at(95)], 0x06);
  EXPECT_EQ(frame[kFrameBytes - 1], 0);
  EXPECT_EQ(board.read8("lcdActive"), 1);
  EXPECT_EQ(board.read8("lcdSpiActive"), 0);
  EXPECT_EQ(board.read8("updateVcom"), 0);
  EXPECT_EQ(board.read8("clrScreen"), 0);
  EXPECT_EQ(board.read8("vcom"), 0);
  EXPECT_TRUE(board.lcd().violations().empty()) << disp::violations_text(board.lcd());
}

TEST_F(FromReset, TickBeforeInitLeavesVcomAloneAndSendsNothing) {
  ASSERT_TRUE(board.run_to("lcd_init"));
  board.log_mmio(true);
  board.call("lcd_isr");
  EXPECT_EQ(board.read8("vcom"), 0);
  EXPECT_EQ(board.read8("updateVcom"), 0);
  EXPECT_EQ(board.ssp0().frames_total(), 0u);
  EXPECT_EQ(disp::scs_script(board.mmio_log()), "");
  ASSERT_TRUE(board.run_to("lcd_StartupMessage"));
  auto transfers = panel_transfers(board);
  ASSERT_FALSE(transfers.empty());
  EXPECT_EQ(bytes_of(transfers.back())[0], 0x20) << "the first command still carries VCOM low";
}

// The panel's driver, every SCS rise counted.
class Panel : public disp::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    board.net("lcd_cs").subscribe([this](bool level) {
      if (level) ++rises_;
      if (level && on_rise_) on_rise_(rises_);
    });
  }
  void TearDown() override {
    PanelTest::TearDown();
    // Nor anything the port does not support.
    for (const auto& n : board.ssp0().notes())
      if (!gated_ok_ || n.text.find("clock off") == std::string::npos) ADD_FAILURE() << n.text;
  }

  void set_vcom(std::uint8_t level) {
    if (board.read8("vcom") != level) board.call("lcd_update_vcom");
    ASSERT_EQ(board.read8("vcom"), level);
  }
  // Pixel bytes from a fixed seed; addresses and trailers stay as the driver keeps them.
  void fill_pixels(std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < disp::kSize; ++y) {
      std::vector<std::uint8_t> px(12);
      for (auto& b : px) b = static_cast<std::uint8_t>(rng());
      board.write_bytes(frame_ + disp::pixels_at(y), px);
    }
  }
  // The buffer and 32 bytes on each side of it.
  std::vector<std::uint8_t> surroundings() { return board.read_bytes(frame_ - 32, kFrameBytes + 64); }
  void start_record() {
    board.lcd().clear_transfers();
    board.ssp0().clear_log();
    board.log_mmio(true);
    board.clear_mmio_log();
    rises_ = 0;
  }
  // Every SSP0 frame of the record went out inside one SCS-high period.
  void expect_frames_inside_transfers(const std::vector<vb::LcdTransfer>& transfers) {
    std::size_t bytes = 0;
    for (const auto& t : transfers) bytes += t.bytes.size();
    EXPECT_EQ(board.ssp0().log().size(), bytes) << "frames sent while SCS was low";
    for (const auto& f : board.ssp0().log()) {
      bool inside = false;
      for (const auto& t : transfers) inside |= f.start >= t.scs_rise && f.end <= t.scs_fall;
      EXPECT_TRUE(inside) << "frame 0x" << std::hex << f.mosi << " at " << vb::format_time(f.start);
    }
  }

  int rises_ = 0;
  std::function<void(int)> on_rise_;
  bool gated_ok_ = false;  // the test switches SSP0's clock off on purpose
};

TEST_F(Panel, LineWriteSendsExactlyTheLinesAskedAndGivesTheBorrowedBytesBack) {
  struct Case {
    int s, e;
    std::uint8_t vcom;
    std::uint8_t first_address, last_address;
  };
  const Case cases[] = {
      {0, 95, 0, 0x80, 0x06},  {0, 95, kVcomHigh, 0x80, 0x06}, {24, 40, 0, 0x98, 0x94},
      {24, 40, kVcomHigh, 0x98, 0x94}, {0, 0, 0, 0x80, 0x80},  {95, 95, kVcomHigh, 0x06, 0x06},
      {1, 94, 0, 0x40, 0xFA},  {0, 94, kVcomHigh, 0x80, 0xFA}, {94, 95, 0, 0xFA, 0x06},
  };
  std::uint32_t seed = 20240611;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lines " << c.s << ".." << c.e << " vcom 0x" << std::hex << int(c.vcom)
                                    << std::dec << " seed " << seed);
    set_vcom(c.vcom);
    fill_pixels(seed++);
    auto before = surroundings();
    auto frame = disp::frame_bytes(board);
    auto glass = board.lcd().memory();
    start_record();
    board.call("lcd_updateScreen", {static_cast<std::uint32_t>(c.s), static_cast<std::uint32_t>(c.e)});

    auto transfers = panel_transfers(board);
    ASSERT_EQ(transfers.size(), 1u);
    auto sent = bytes_of(transfers[0]);
    std::size_t n = 14 * static_cast<std::size_t>(c.e - c.s + 1) + 2;
    ASSERT_EQ(sent.size(), n);
    EXPECT_EQ(sent, disp::line_write_stream(frame, c.s, c.e, c.vcom));
    EXPECT_EQ(sent[0], 0x80 | c.vcom);
    EXPECT_EQ(sent[1], c.first_address);
    EXPECT_EQ(sent[n - 15], c.last_address);
    EXPECT_EQ(sent[n - 1], 0);
    EXPECT_EQ(transfers[0].lines_written, c.e - c.s + 1);
    EXPECT_TRUE(transfers[0].clean);
    EXPECT_EQ(disp::scs_script(board.mmio_log()), (testing::Message() << "H3 D" << n << " H3 L1").GetString());
    expect_frames_inside_transfers(transfers);

    // Byte for byte as before but the command byte, which is set even when not sent.
    auto after = surroundings();
    EXPECT_EQ(after[32], 0x80 | c.vcom);
    after[32] = before[32];
    EXPECT_EQ(after, before);
    if (c.s == 0 && c.e == 95) {
      EXPECT_EQ(sent, disp::frame_bytes(board)) << "the buffer is the stream";
    }

    // The panel took exactly those lines.
    auto want = glass;
    auto buffer = disp::buffer_picture(frame);
    for (int y = c.s; y <= c.e; ++y) want[y] = buffer[y];
    EXPECT_EQ(board.lcd().memory(), want) << disp::diff(board.lcd().memory(), want);
    EXPECT_EQ(board.read8("lcdSpiActive"), 0);
  }
}

TEST_F(Panel, LinesPastTheBottomAreClampedAndAnInvertedRangeSendsNothing) {
  struct Case {
    std::uint32_t s, e;
    int sent_s, sent_e;  // -1: nothing on the wire
  };
  const Case cases[] = {{0, 96, 0, 95},   {10, 255, 10, 95}, {95, 200, 95, 95},
                        {40, 39, -1, -1}, {96, 96, -1, -1},  {200, 100, -1, -1}, {255, 255, -1, -1}};
  std::uint32_t seed = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lcd_updateScreen(" << c.s << ", " << c.e << ") seed " << seed);
    fill_pixels(seed++);
    auto before = surroundings();
    auto frame = disp::frame_bytes(board);
    std::uint8_t vcom = board.read8("vcom");
    start_record();
    board.call("lcd_updateScreen", {c.s, c.e});
    auto transfers = panel_transfers(board);
    auto after = surroundings();
    if (c.sent_s < 0) {
      EXPECT_TRUE(transfers.empty());
      EXPECT_EQ(board.ssp0().log().size(), 0u);
      EXPECT_EQ(disp::scs_script(board.mmio_log()), "") << "SCS not even touched";
      EXPECT_EQ(after, before);
    } else {
      ASSERT_EQ(transfers.size(), 1u);
      EXPECT_EQ(bytes_of(transfers[0]), disp::line_write_stream(frame, c.sent_s, c.sent_e, vcom));
      after[32] = before[32];
      EXPECT_EQ(after, before) << "nothing borrowed past the frame trailer";
    }
    EXPECT_EQ(board.read8("lcdSpiActive"), 0);
  }
}

TEST_F(Panel, ClearScreenFillsTheBufferAndSendsByColourAndFlag) {
  enum class Sends { Nothing, ClearCommand, FullWrite };
  struct Case {
    std::uint32_t color, flag;
    std::uint8_t vcom;
    Sends sends;
  };
  const Case cases[] = {
      {0, 1, 0, Sends::ClearCommand},   {0, 1, kVcomHigh, Sends::ClearCommand}, {1, 1, 0, Sends::FullWrite},
      {2, 1, kVcomHigh, Sends::FullWrite}, {255, 1, 0, Sends::FullWrite},       {0, 0, 0, Sends::Nothing},
      {1, 0, kVcomHigh, Sends::Nothing},   {7, 0, 0, Sends::Nothing},           {0, 2, 0, Sends::ClearCommand},
  };
  std::uint32_t seed = 4242;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << c.color << " flag " << c.flag << " vcom " << int(c.vcom)
                                    << " seed " << seed);
    set_vcom(c.vcom);
    fill_pixels(seed++);
    board.call("lcd_updateScreen", {0, 95});  // the glass shows the pattern
    // Damaged line addresses are rewritten by the clear.
    board.write8(frame_ + disp::line_num_at(7), 0x00);
    board.write8(frame_ + disp::line_num_at(95), 0xFF);
    auto glass = board.lcd().memory();
    auto clears = board.lcd().counters().clears;
    start_record();
    board.call("lcd_clearScreen", {c.color, c.flag});

    bool black = c.color != 0;
    auto frame = disp::frame_bytes(board);
    for (int y = 0; y < disp::kSize; ++y) {
      ASSERT_EQ(frame[disp::line_num_at(y)], disp::reversed(static_cast<std::uint8_t>(y + 1))) << "line " << y;
      ASSERT_EQ(frame[disp::trailer_at(y)], 0) << "line " << y;
      for (int k = 0; k < 12; ++k) ASSERT_EQ(frame[disp::pixels_at(y) + k], black ? 0x00 : 0xFF) << "line " << y;
    }
    auto transfers = panel_transfers(board);
    vb::MemoryLcd::Image all_black;
    for (auto& row : all_black) row.fill(true);
    switch (c.sends) {
      case Sends::Nothing:
        EXPECT_TRUE(transfers.empty());
        EXPECT_EQ(disp::scs_script(board.mmio_log()), "");
        EXPECT_EQ(board.lcd().memory(), glass);
        break;
      case Sends::ClearCommand:
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_EQ(bytes_of(transfers[0]), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x20 | c.vcom), 0, 0}));
        EXPECT_EQ(disp::scs_script(board.mmio_log()), "H2 D3 H2 L1");
        EXPECT_EQ(board.lcd().counters().clears, clears + 1);
        EXPECT_EQ(board.lcd().memory(), disp::white());
        break;
      case Sends::FullWrite:
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_EQ(bytes_of(transfers[0]), frame) << "a full write; the clear command only clears to white";
        EXPECT_EQ(disp::scs_script(board.mmio_log()), "H3 D1346 H3 L1");
        EXPECT_EQ(board.lcd().counters().clears, clears);
        EXPECT_EQ(board.lcd().memory(), all_black);
        break;
    }
    expect_frames_inside_transfers(transfers);
    EXPECT_EQ(board.read8("lcdSpiActive"), 0);
    EXPECT_EQ(board.read8("clrScreen"), 0);
  }
}

TEST_F(Panel, VcomToggleSendsNothingAndTheNextCommandCarriesIt) {
  start_record();
  std::uint8_t v0 = board.read8("vcom");
  board.call("lcd_update_vcom");
  EXPECT_EQ(board.read8("vcom"), v0 ^ kVcomHigh);
  board.call("lcd_update_vcom");
  EXPECT_EQ(board.read8("vcom"), v0);
  board.call("lcd_update_vcom");
  EXPECT_EQ(board.ssp0().log().size(), 0u);
  EXPECT_EQ(disp::scs_script(board.mmio_log()), "");
  board.call("lcd_updateScreen", {0, 0});
  board.call("lcd_clearScreen", {0, 1});
  auto transfers = panel_transfers(board);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(bytes_of(transfers[0])[0], 0x80 | (v0 ^ kVcomHigh));
  EXPECT_EQ(bytes_of(transfers[1])[0], 0x20 | (v0 ^ kVcomHigh));
  EXPECT_EQ(board.lcd().vcom(), (v0 ^ kVcomHigh) != 0);
}

// A tick of the clock's 1 Hz line (pin interrupt 1, the firmware's lcd_isr path) at a
// chosen moment of a transfer: its 3 bytes never go out inside another transfer.
TEST_F(Panel, TickGoesOutAloneWhenIdleAndAfterTheTransferItInterrupts) {
  disp::RtcLine rtc(board);
  struct Case {
    const char* what;
    std::function<void()> action;
    vb::Picos tick_after_rise;  // kNever: tick with SSP0 idle
    std::string script;
    std::vector<std::size_t> sizes;  // panel transfers, the last one the VCOM command
  };
  const Case cases[] = {
      {"idle", [&] { board.call("sysTickDelay", {0}); }, vb::kNever, "H4 D3 H3 L1", {3}},
      {"full update", [&] { board.call("lcd_updateScreen", {0, 95}); }, vb::ms(5),
       "H3 D1346 H3 L4 H3 D3 H2 L1", {1346, 3}},
      {"clock band update", [&] { board.call("lcd_updateScreen", {24, 40}); }, vb::ms(1),
       "H3 D240 H3 L4 H3 D3 H2 L1", {240, 3}},
      {"immediate white clear", [&] { board.call("lcd_clearScreen", {0, 1}); }, vb::us(15),
       "H2 D3 H2 L4 H3 D3 H2 L1", {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t v0 = board.read8("vcom");
    auto frame = disp::frame_bytes(board);
    start_record();
    std::size_t irqs = board.irq_log().size();
    // Short pulses, over before the next case starts.
    if (c.tick_after_rise == vb::kNever) {
      rtc.pulse_now(vb::us(100));
    } else {
      on_rise_ = [&](int n) {
        if (n == 1) rtc.pulse_at(board.now() + c.tick_after_rise, vb::us(100));
      };
    }
    c.action();
    on_rise_ = nullptr;

    std::uint8_t v1 = v0 ^ kVcomHigh;
    EXPECT_EQ(board.read8("vcom"), v1);
    EXPECT_EQ(board.read8("updateVcom"), 0);
    EXPECT_EQ(board.read8("lcdSpiActive"), 0);
    auto transfers = panel_transfers(board);
    ASSERT_EQ(transfers.size(), c.sizes.size());
    for (std::size_t i = 0; i < transfers.size(); ++i) EXPECT_EQ(transfers[i].bytes.size(), c.sizes[i]) << i;
    EXPECT_EQ(bytes_of(transfers.back()), (std::vector<std::uint8_t>{v1, 0, 0}));
    if (transfers.size() == 2) {
      // The interrupted transfer went out whole with the level it started with.
      auto first = bytes_of(transfers[0]);
      EXPECT_EQ(first[0] & kVcomHigh, v0);
      if (c.sizes[0] == 1346) {
        EXPECT_EQ(first, disp::line_write_stream(frame, 0, 95, v0));
      }
      if (c.sizes[0] == 240) {
        EXPECT_EQ(first, disp::line_write_stream(frame, 24, 40, v0));
      }
      if (c.sizes[0] == 3) {
        EXPECT_EQ(first, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x20 | v0), 0, 0}));
      }
      // ... and the tick did arrive while it was on the wire.
      bool inside = false;
      for (std::size_t i = irqs; i < board.irq_log().size(); ++i) {
        const auto& e = board.irq_log()[i];
        inside |= e.irq == kPintRtcIrq && e.level && e.time > transfers[0].bytes.front().time &&
                  e.time < transfers[0].bytes.back().time;
      }
      EXPECT_TRUE(inside) << "the tick missed the transfer";
    }
    EXPECT_EQ(disp::scs_script(board.mmio_log()), c.script);
    expect_frames_inside_transfers(transfers);
    EXPECT_EQ(board.lcd().vcom(), v1 != 0);
  }
}

TEST_F(Panel, TickDuringTheDeferredCommandIsSentAgainAfterTheNextUpdate) {
  disp::RtcLine rtc(board);
  std::uint8_t v0 = board.read8("vcom");
  start_record();
  on_rise_ = [&](int n) {
    // Short pulses: the second must find the line high again.
    if (n == 1) rtc.pulse_at(board.now() + vb::ms(2), vb::ms(1));    // in the update
    if (n == 2) rtc.pulse_at(board.now() + vb::us(30), vb::us(100));  // in its deferred VCOM command
  };
  board.call("lcd_updateScreen", {0, 95});
  on_rise_ = nullptr;
  auto transfers = panel_transfers(board);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(bytes_of(transfers[1]), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(v0 ^ kVcomHigh), 0, 0}));
  // Toggled twice; the second toggle waits for the next transfer.
  EXPECT_EQ(board.read8("vcom"), v0);
  EXPECT_EQ(board.read8("updateVcom"), 1);

  board.clear_mmio_log();
  board.lcd().clear_transfers();
  board.call("lcd_updateScreen", {0, 0});
  transfers = panel_transfers(board);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(bytes_of(transfers[0])[0], 0x80 | v0);
  EXPECT_EQ(bytes_of(transfers[1]), (std::vector<std::uint8_t>{v0, 0, 0}));
  EXPECT_EQ(board.read8("updateVcom"), 0);
  EXPECT_EQ(disp::scs_script(board.mmio_log()), "H3 D16 H3 L4 H3 D3 H2 L1");
}

// A 1 Hz callback that asks for a white clear while thread code is sending: the clear
// waits for the transfer and goes out with the tick's new level as one command.
TEST_F(Panel, ClearAskedForDuringAnUpdateGoesOutWithTheTickAsOneCommand) {
  // uint8_t cb(void) { lcd_clearScreen(LCD_COLOR_WHITE, 1); return 0; }  -- 0 lets the handler call lcd_isr
  std::uint32_t cb = disp::put_thumb(board, disp::kSram1,
                                     {0xB510, 0x2000, 0x2101, 0x4A02, 0x4790, 0x2000, 0xBD10, 0x46C0},
                                     {board.address_of("lcd_clearScreen") | 1u});
  std::uint32_t saved = board.read32("pcf8523_pFunc");
  board.call("pcf8523_registerCallback", {cb});
  board.call("lcd_clearScreen", {1, 0});  // black buffer, so the clear shows
  board.call("lcd_updateScreen", {0, 95});
  ASSERT_EQ(board.lcd().memory()[50][50], true);

  disp::RtcLine rtc(board);
  std::uint8_t v0 = board.read8("vcom");
  auto clears = board.lcd().counters().clears;
  start_record();
  on_rise_ = [&](int n) {
    if (n == 1) rtc.pulse_at(board.now() + vb::ms(3), vb::us(100));
  };
  board.call("lcd_updateScreen", {0, 95});
  on_rise_ = nullptr;
  board.call("pcf8523_registerCallback", {saved});

  auto transfers = panel_transfers(board);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0].bytes.size(), 1346u);
  EXPECT_EQ(transfers[0].lines_written, 96);
  EXPECT_EQ(bytes_of(transfers[1]), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x20 | (v0 ^ kVcomHigh)), 0, 0}));
  EXPECT_EQ(disp::scs_script(board.mmio_log()), "H3 D1346 H3 L4 H3 D3 H2 L1");
  EXPECT_EQ(board.lcd().counters().clears, clears + 1);
  EXPECT_EQ(board.lcd().memory(), disp::white());
  EXPECT_EQ(board.read8("clrScreen"), 0);
  EXPECT_EQ(board.read8("updateVcom"), 0);
  expect_frames_inside_transfers(transfers);
}

// SSP_Send on the display's port: one byte in flight, the core halved meanwhile, the
// divider it found put back, the receive FIFO drained; port 1 left alone.
TEST_F(Panel, SendKeepsOneByteInFlightAndPutsTheDividerBack) {
  struct Case {
    std::uint32_t divider, length;
  };
  const Case cases[] = {{1, 3}, {3, 3}, {1, 0}, {1, 9}};
  const std::uint32_t buf = disp::kSram1 + 0x100;
  board.write_bytes(buf, {0xA5, 0x01, 0x80, 0xFF, 0x00, 0x3C, 0x11, 0x22, 0x33});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "divider " << c.divider << " length " << c.length);
    board.mmio_write(disp::kSysAhbClkDiv, c.divider);
    start_record();
    board.call("SSP_Send", {0, buf, c.length});
    EXPECT_EQ(board.mmio_read(disp::kSysAhbClkDiv), c.divider);
    EXPECT_EQ(board.stats().core_clock_hz, 48000000u / c.divider);

    // Accesses in order: D = DR write, R = DR read, S = SR read, 2/d = divider writes.
    std::string seq;
    std::vector<std::uint32_t> sent;
    std::uint32_t last_sr = 0;
    for (const auto& e : board.mmio_log()) {
      ASSERT_FALSE(e.address - chip::kSsp1Port.base < chip::kApbSlot) << "SSP1 touched";
      if (e.address == disp::kSsp0 + vb::Ssp::kSr && !e.write) {
        last_sr = e.value;
      } else if (e.address == disp::kSsp0Dr && e.write) {
        EXPECT_EQ(last_sr & 0x12, 0x02u) << "written with the port busy or the FIFO full";
        seq += 'D';
        sent.push_back(e.value);
      } else if (e.address == disp::kSsp0Dr) {
        seq += 'R';
      } else if (e.address == disp::kSysAhbClkDiv && e.write) {
        seq += e.value == 2 && seq.find('2') == std::string::npos ? '2' : 'd';
        if (seq.back() == 'd') {
          EXPECT_EQ(e.value, c.divider);
        }
      }
    }
    std::string want = "2";
    for (std::uint32_t i = 0; i < c.length; ++i) want += "DR";
    want += "dRRRRRRRR";
    EXPECT_EQ(seq, want);
    auto data = board.read_bytes(buf, c.length);
    EXPECT_EQ(sent, (std::vector<std::uint32_t>(data.begin(), data.end())));
    const auto& log = board.ssp0().log();
    ASSERT_EQ(log.size(), c.length);
    for (std::size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i].start, log[i - 1].end) << "two bytes in flight";
    EXPECT_EQ(board.ssp0().rx_level(), 0u);
  }
  board.mmio_write(disp::kSysAhbClkDiv, 1);
}

// A port without its clock never becomes ready: the driver gives up instead of
// hanging, puts the divider back and leaves SCS low and SSP0 free.
TEST_F(Panel, UpdateOnAPortWithoutClockReturnsAndFreesTheSelect) {
  std::uint32_t ahb = board.mmio_read(disp::kSysAhbClkCtrl);
  gated_ok_ = true;
  breaks_rule("clock-off", 1);
  board.mmio_write(disp::kSysAhbClkCtrl, ahb & ~chip::ahb_clock(chip::ahb::kSsp0));
  start_record();
  board.call("lcd_updateScreen", {0, 95}, vb::sec(2));
  EXPECT_EQ(board.ssp0().log().size(), 0u);
  EXPECT_FALSE(board.net("lcd_cs").level());
  EXPECT_EQ(board.read8("lcdSpiActive"), 0);
  EXPECT_EQ(board.mmio_read(disp::kSysAhbClkDiv), 1u);
  board.lcd().clear_violations();  // SCS framed nothing: not a panel matter here

  board.mmio_write(disp::kSysAhbClkCtrl, ahb);
  board.lcd().clear_transfers();
  board.call("lcd_updateScreen", {0, 95});
  auto transfers = panel_transfers(board);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(bytes_of(transfers[0]), disp::frame_bytes(board)) << "the port works again";
}

}  // namespace
