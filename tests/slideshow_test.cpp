// The slide show on the real image: the pictures of the serial flash in store
// order, each read whole into the buffer not on screen and put on the glass through
// the transition the keys picked, the dwell in power-down with the flash off, the end
// of the store, the error texts, and the clock callback taken away on every way out.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "slideshow_support.hpp"
#include "vboard/mcu/ssp.hpp"

namespace {

using show::Picture;
using show::Transition;

constexpr std::uint32_t kBuf2 = chip::kUsbSramBase;  // the USB RAM

// `text` typed over `bg` in opaque 6x8 cells from (x, y), black on white.
Picture with_text(Picture bg, const ui::Font& f, int x, int y, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 6; ++c) {
        int px = x + 6 * static_cast<int>(i) + c, py = y + r;
        if (px < 96 && py < 96) bg[py][px] = f.ink(static_cast<unsigned char>(text[i]), r, c);
      }
  return bg;
}

class SlideShow : public fw::FirmwareTest {
 protected:
  void boot(const show::Bytes& image) {
    flash_image = image;
    board.flash().load(image);
    ASSERT_TRUE(ui.boot_to_menu()) << ui::art(ui.glass());
  }
  Picture sector_picture(std::uint32_t n, std::uint32_t offset = show::kMaxOffset) const {
    return show::drawn_from(show::sector_bytes(flash_image, n), offset);
  }
  // The store's pictures 1..n.
  static std::vector<Picture> pictures(int n, std::uint32_t seed = 1) {
    std::vector<Picture> out;
    for (int i = 0; i < n; ++i) out.push_back(show::noise_picture(seed + static_cast<std::uint32_t>(i)));
    return out;
  }

  ui::Ui ui{board};
  show::Show slides{board, ui};
  show::Bytes flash_image;
};

// ---- the store ---------------------------------------------------------------------------

TEST_F(SlideShow, ThreePicturesAndAnErasedFourthCycleInStoreOrderWithFiveTickDwells) {
  board.net("rtc_int").record_history();
  boot(show::store(pictures(3)));
  ASSERT_TRUE(slides.start());
  // The erased fourth sector ends the store; its own cycle still shows what it read
  // (all ones: black) with the last good offset, then the show starts over.
  const std::uint32_t sectors[] = {1, 2, 3, 4, 1, 2, 3, 1, 2};
  std::vector<vb::Picos> read_at;
  std::vector<vb::Picos> dwell_from;
  std::vector<vb::Picos> power_down_before;
  for (std::size_t i = 0; i < std::size(sectors); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    auto frames = slides.cycle();
    ASSERT_TRUE(frames) << ui::art(ui.glass());
    const auto read = slides.reads().all().back();
    EXPECT_EQ(read.address, sectors[i] * show::kSector);
    EXPECT_EQ(read.bytes, 5 + show::kRead) << "opcode, three address bytes, dummy, then the picture";
    read_at.push_back(read.time);
    dwell_from.push_back(board.now());
    power_down_before.push_back(board.stats().time_in_mode[static_cast<int>(vb::PowerMode::PowerDown)]);

    Picture want = sectors[i] == 4 ? show::all(true) : sector_picture(sectors[i]);
    ASSERT_EQ(frames->size(), 1u) << "no transition chosen: one full update";
    EXPECT_EQ(show::frame_diff(frames->back().glass, want), "");

    // The picture went into the buffer not on screen: buf1 and the USB RAM take turns,
    // and the previous picture is still in the other one.
    const std::uint32_t into = i % 2 == 0 ? board.address_of("buf1") : kBuf2;
    const std::uint32_t other = i % 2 == 0 ? kBuf2 : board.address_of("buf1");
    EXPECT_EQ(board.read_bytes(into, show::kRead), show::sector_bytes(flash_image, sectors[i]));
    if (i > 0) {
      EXPECT_EQ(board.read_bytes(other, show::kRead), show::sector_bytes(flash_image, sectors[i - 1]));
    }

    // The dwell: power-down, flash switched off, touch controller asleep, the show's
    // own tick callback counting.
    EXPECT_EQ(board.power_mode(), vb::PowerMode::PowerDown);
    EXPECT_TRUE(board.net_level("flash_power"));
    EXPECT_EQ(board.flash().state(), vb::S25fl004::State::Unpowered);
    EXPECT_TRUE(board.keys().asleep());
    EXPECT_EQ(show::callback_name(board), "app_slide_1hz_tick");
  }
  // The dwell counts five clock ticks from its start: the picture stays four to five
  // seconds, and a tick that falls between the read and the dwell does not count.
  const auto& rtc = board.net("rtc_int").history();
  for (std::size_t i = 1; i < read_at.size(); ++i) {
    SCOPED_TRACE("dwell after read " + std::to_string(i));
    vb::Picos dwell = read_at[i] - dwell_from[i - 1];
    EXPECT_GT(dwell, vb::sec(4));
    EXPECT_LE(dwell, vb::sec(5) + vb::ms(5));
    auto ticks = std::count_if(rtc.begin(), rtc.end(), [&](const vb::Edge& e) {
      return !e.level && e.time > dwell_from[i - 1] && e.time < read_at[i];
    });
    EXPECT_EQ(ticks, 5);
  }
  for (std::size_t i = 1; i + 1 < power_down_before.size(); ++i)
    EXPECT_GT(power_down_before[i + 1] - power_down_before[i], (read_at[i + 1] - read_at[i]) * 95 / 100)
        << "cycle " << i + 1 << " spent less than 95% of its time in power-down";
}

struct BadFirstSector {
  const char* name;
  std::function<show::Bytes()> bytes;  // sector 1 as stored
};
void PrintTo(const BadFirstSector& c, std::ostream* os) { *os << c.name; }

class InvalidFirstSector : public SlideShow, public ::testing::WithParamInterface<BadFirstSector> {};

TEST_P(InvalidFirstSector, IsReadAgainEveryCycleAndDrawnFromOffsetZero) {
  show::Bytes image = show::store(pictures(3));
  show::put_sector(image, 1, GetParam().bytes());
  boot(image);
  ASSERT_TRUE(slides.start());
  // No picture ever passed the check, so the raw bytes are drawn from offset 0; the
  // pictures behind it are never reached.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    auto frames = slides.cycle();
    ASSERT_TRUE(frames);
    EXPECT_EQ(slides.last_sector(), 1u);
    EXPECT_EQ(show::frame_diff(ui.glass(), sector_picture(1, 0)), "");
  }
}

show::Bytes noise_bytes(std::uint32_t seed) {
  show::Bytes b(show::kRead);
  std::uint32_t s = seed;
  for (auto& v : b) {
    s = s * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(s >> 16);
  }
  return b;
}
show::Bytes picture_with(std::size_t at, std::uint32_t value, int size) {
  show::Bytes b = show::bmp(show::noise_picture(77));
  show::put_le(b, at, value, size);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Store, InvalidFirstSector,
    ::testing::Values(BadFirstSector{"Erased", [] { return show::Bytes(show::kRead, 0xFF); }},
                      BadFirstSector{"RandomBytes", [] { return noise_bytes(5); }},
                      BadFirstSector{"Width95", [] { return picture_with(18, 95, 4); }},
                      BadFirstSector{"TopDown", [] { return picture_with(22, static_cast<std::uint32_t>(-96), 4); }},
                      BadFirstSector{"FourBitsPerPixel", [] { return picture_with(28, 4, 2); }},
                      BadFirstSector{"Compressed", [] { return picture_with(30, 1, 4); }},
                      // Rows from 63 on would end past the 1214 bytes read.
                      BadFirstSector{"DataOffset63", [] { return picture_with(10, 63, 4); }},
                      BadFirstSector{"DataOffsetFFFF", [] { return picture_with(10, 0xFFFF, 4); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- transitions -------------------------------------------------------------------------

struct TransitionCase {
  std::uint8_t key;
  Transition transition;
};
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << show::name(c.transition); }

class Transitions : public SlideShow, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(Transitions, SendEveryFrameFromTheOldPictureToTheNew) {
  boot(show::store(pictures(2)));
  ASSERT_TRUE(slides.start());
  ASSERT_TRUE(slides.cycle());
  auto frames = slides.cycle(GetParam().key);
  ASSERT_TRUE(frames);
  EXPECT_EQ(slides.last_sector(), 2u);
  auto want = show::transition_frames(GetParam().transition, sector_picture(1), sector_picture(2));
  EXPECT_EQ(show::compare_frames(*frames, want), "") << show::name(GetParam().transition);
  // Frames follow each other without a pause, and the dwell starts after the last.
  for (std::size_t i = 1; i < frames->size(); ++i)
    EXPECT_LT((*frames)[i].time - (*frames)[i - 1].time, vb::ms(60)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Keys, Transitions,
                         ::testing::Values(TransitionCase{show::kKeyNone, Transition::None},
                                           TransitionCase{show::kKeyScroll, Transition::Scroll},
                                           TransitionCase{show::kKeyWipe, Transition::Wipe},
                                           TransitionCase{show::kKeyPush, Transition::Push}),
                         [](const auto& info) {
                           std::string n = show::name(info.param.transition);
                           std::erase(n, ' ');
                           return n;
                         });

TEST_F(SlideShow, BothPicturesOfATransitionAreAddressedWithTheNewPicturesOffset) {
  // Picture 2 keeps its rows from byte 50 on (the header check takes any offset up to
  // 62); the wipe then takes the old picture's rows from 50 as well.
  show::Bytes image = show::store(pictures(2));
  show::Bytes second = show::sector_bytes(image, 2);
  show::put_le(second, 10, 50, 4);
  show::put_sector(image, 2, second);
  boot(image);
  ASSERT_TRUE(slides.start());
  ASSERT_TRUE(slides.cycle());
  auto frames = slides.cycle(show::kKeyWipe);
  ASSERT_TRUE(frames);
  EXPECT_EQ(show::compare_frames(*frames, show::transition_frames(Transition::Wipe, sector_picture(1, 50),
                                                                  sector_picture(2, 50))),
            "");
}

TEST_F(SlideShow, AKeyAtTheStartOfACyclePicksTheTransitionForThatAndLaterChanges) {
  boot(show::store(pictures(3)));
  // Sectors 1, 2, 3, 4 (erased: black), 1, 2. The first picture never has a
  // transition; a byte with two keys, or none, keeps the choice.
  struct Step {
    std::optional<std::uint8_t> held;
    std::uint32_t sector;
    Transition expect;
  };
  const Step steps[] = {
      {show::kKeyWipe, 1, Transition::None},  // held from the very start of the show
      {std::nullopt, 2, Transition::Wipe},
      {0x30, 3, Transition::Wipe},
      {show::kKeyNone, 4, Transition::None},
      {show::kKeyScroll, 1, Transition::Scroll},
      {show::kKeyPush, 2, Transition::Push},
  };
  ASSERT_TRUE(slides.start(*steps[0].held));
  Picture on_glass = show::all(false);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    auto frames = slides.cycle(i == 0 ? std::nullopt : steps[i].held);
    ASSERT_TRUE(frames);
    ASSERT_EQ(slides.last_sector(), steps[i].sector);
    Picture next = steps[i].sector == 4 ? show::all(true) : sector_picture(steps[i].sector);
    EXPECT_EQ(show::compare_frames(*frames, show::transition_frames(steps[i].expect, on_glass, next)), "")
        << "expected " << show::name(steps[i].expect);
    on_glass = next;
  }
}

// ---- the wakeup key ------------------------------------------------------------------------

struct WakeupCase {
  const char* name;
  bool during_transition;  // pressed while the scroll runs, else during the dwell
  bool held_into_next_cycle;
};
void PrintTo(const WakeupCase& c, std::ostream* os) { *os << c.name; }

class Wakeup : public SlideShow, public ::testing::WithParamInterface<WakeupCase> {};

TEST_P(Wakeup, IsSeenOnlyAtTheStartOfACycle) {
  boot(show::store(pictures(3)));
  ASSERT_TRUE(slides.start());
  ASSERT_TRUE(slides.cycle());
  const auto& c = GetParam();
  if (c.during_transition) {
    // The scroll of the second picture takes about a second: press and release in it.
    board.keys().set_keys(show::kKeyScroll);
    const std::size_t reads = slides.reads().count();
    ASSERT_TRUE(board.run_until([&] { return slides.reads().count() > reads; }, vb::sec(6)));
    board.keys().set_keys(0);
    const std::size_t frames = slides.recorder().size();
    ASSERT_TRUE(board.run_until([&] { return slides.recorder().size() >= frames + 5; }, vb::sec(1)));
    board.press_wakeup(true);
    board.run_for(vb::ms(200));
    EXPECT_NE(board.power_mode(), vb::PowerMode::PowerDown) << "the scroll should still be running";
    board.press_wakeup(false);
    ASSERT_TRUE(board.run_until([&] { return board.power_mode() == vb::PowerMode::PowerDown; }, vb::sec(3)));
  } else {
    board.run_for(vb::ms(500));
    board.press_wakeup(true);
    board.run_for(vb::sec(2));
    if (!c.held_into_next_cycle) board.press_wakeup(false);
  }
  const std::size_t reads = slides.reads().count();
  const vb::Picos dwell_seen = board.now();
  if (c.held_into_next_cycle) {
    // The show ends at the start of the next cycle, within the five ticks of the dwell,
    // without reading another picture.
    ASSERT_TRUE(board.run_to("activateMenu", vb::sec(6)));
    EXPECT_LT(board.now() - dwell_seen, vb::sec(5));
    EXPECT_EQ(slides.reads().count(), reads);
    board.press_wakeup(false);
    EXPECT_EQ(show::callback_name(board), "");
    EXPECT_TRUE(ui.wait_for_menu(vb::sec(2)));
  } else {
    auto frames = slides.cycle();
    ASSERT_TRUE(frames) << "the show stopped";
    EXPECT_EQ(show::callback_name(board), "app_slide_1hz_tick");
  }
}

INSTANTIATE_TEST_SUITE_P(Key, Wakeup,
                         ::testing::Values(WakeupCase{"PressedAndReleasedInTheDwell", false, false},
                                           WakeupCase{"PressedAndReleasedInATransition", true, false},
                                           WakeupCase{"HeldIntoTheNextCycle", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- errors -------------------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  int pictures;   // in the store
  int shown;      // cycles that succeed before the failure
  std::function<void(vb::Board&)> before_boot;
  std::function<void(vb::Board&)> in_last_dwell;  // after the last good cycle
  const char* text;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Errors : public SlideShow, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(Errors, TypeTheirTextOverTheScreenAndReturnToTheMenu) {
  const auto& c = GetParam();
  if (c.before_boot) c.before_boot(board);
  boot(show::store(pictures(c.pictures)));
  EXPECT_EQ(show::callback_name(board), "app_clock_1hz_tick") << "the bring-up registers the clock's tick";
  ASSERT_TRUE(slides.start());
  Picture bg = show::all(false);
  for (int i = 0; i < c.shown; ++i) {
    auto frames = slides.cycle();
    ASSERT_TRUE(frames) << "cycle " << i + 1;
    ASSERT_EQ(slides.last_sector(), static_cast<std::uint32_t>(i + 1));
    bg = ui.glass();
  }
  if (c.shown > 0) {
    EXPECT_EQ(show::frame_diff(bg, sector_picture(static_cast<std::uint32_t>(c.shown))), "");
  }
  if (c.in_last_dwell) c.in_last_dwell(board);
  const std::size_t from = slides.recorder().size();
  const std::size_t reads = slides.reads().count();
  ASSERT_TRUE(board.run_to("activateMenu", vb::sec(10))) << "the show did not end";
  EXPECT_EQ(slides.reads().count(), reads) << "a read was sent after all";

  // Typed out: the panel is updated after each character, then once more. A cell
  // whose left edge would lie past x 87 ends the string, so the longer text loses
  // its last character on the 96-pixel panel.
  const std::string text = std::string(c.text).substr(0, (87 - 6) / 6 + 1);
  std::vector<Picture> want;
  for (std::size_t n = 1; n <= text.size(); ++n) want.push_back(with_text(bg, ui.font(), 6, 4, text.substr(0, n)));
  want.push_back(want.back());
  auto frames = slides.recorder().since(from);
  ASSERT_GE(frames.size(), want.size());
  for (std::size_t i = 0; i + want.size() < frames.size(); ++i)
    EXPECT_EQ(show::frame_diff(frames[i].glass, bg), "") << "frame " << i << " before the text";
  frames.erase(frames.begin(), frames.end() - static_cast<std::ptrdiff_t>(want.size()));
  EXPECT_EQ(show::compare_frames(frames, want), "");
  EXPECT_EQ(ui.text(6, 4, static_cast<int>(text.size())), text);

  EXPECT_EQ(show::callback_name(board), "") << "every way out removes the 1 Hz callback";
  EXPECT_TRUE(board.net_level("flash_power")) << "the flash supply is left on";
  EXPECT_TRUE(ui.wait_for_menu(vb::sec(2)));
}

INSTANTIATE_TEST_SUITE_P(
    Flash, Errors,
    ::testing::Values(
        ErrorCase{"NoDeviceOnThePort", 3, 0, [](vb::Board& b) { b.ssp1().detach(&b.flash()); }, nullptr,
                  " Init failed"},
        ErrorCase{"UnknownId", 3, 0, [](vb::Board& b) { b.flash().set_jedec_id(0xEF4014); }, nullptr,
                  " Init failed"},
        ErrorCase{"IdChangesAfterTwoPictures", 3, 2, nullptr,
                  [](vb::Board& b) { b.flash().set_jedec_id(0xC22013); }, " Init failed"},
        // Busy for ever: the init gives up after a bounded number of status reads.
        ErrorCase{"DeviceStuckBusy", 3, 1, nullptr, [](vb::Board& b) { b.flash().set_busy_stuck(true); },
                  " Init failed"},
        // Every sector valid: the read of sector 128 lies past the end of the device.
        ErrorCase{"StoreFullToSector127", 127, 127, nullptr, nullptr, " Load img failed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
