// The slide show against many flash images of random and mutated sectors: valid
// pictures, headers with one field corrupted, data offsets that run past the bytes
// read, random bytes, erased sectors. Each image is shown for a few cycles with
// random transition keys on the real image, and every cycle is checked against what
// the show must do with the bytes it read: which sector it reads next, and every
// frame it sends, drawn only from the 1214 bytes of each picture with the last data
// offset that passed the check (and fits). Besides a fault or a hang, a read outside
// the buffers shows as pixels that did not come from those bytes; the USB RAM past
// the picture buffer, which the show must not touch, is filled with a pattern and
// checked after each image. A write anywhere the chip has no memory (0x20000000,
// where larger parts have a second RAM) is a bus fault, which the run checks for.
//
// The board has no watch on the core's memory accesses, so reads that do not reach
// the glass are not seen.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "chip_map.hpp"
#include "slideshow_support.hpp"

namespace {

using show::Bytes;
using show::Picture;
using show::Transition;

constexpr std::uint32_t kSeed = 0x5EED2026;
constexpr int kImages = 40;
constexpr int kCyclesPerImage = 4;

constexpr std::uint32_t kUsbRam = chip::kUsbSramBase, kUsbRamSize = chip::kUsbSramSize;

// ---- images ------------------------------------------------------------------------------

struct Sector {
  std::string kind;
  Bytes bytes;  // the 1214 bytes the show reads
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  std::uint32_t any32() { return static_cast<std::uint32_t>(rng_()); }

  Bytes random_bytes() {
    Bytes b(show::kRead);
    for (auto& v : b) v = static_cast<std::uint8_t>(below(256));
    return b;
  }

  Sector sector() {
    Bytes pic = show::bmp(show::noise_picture(any32()));
    switch (below(10)) {
      case 0:
      case 1:
      case 2:
        return {"picture", pic};
      case 3: {
        // One checked field off.
        struct Field {
          const char* name;
          std::size_t at;
          int size;
        };
        static constexpr Field fields[] = {{"type", 0, 2},     {"width", 18, 4},      {"height", 22, 4},
                                           {"bits", 28, 2},    {"compression", 30, 4}};
        const Field& f = fields[below(std::size(fields))];
        std::uint32_t good = f.at == 0 ? 0x4D42u : f.at == 28 ? 1u : f.at == 30 ? 0u : 96u;
        std::uint32_t v = below(2) ? good + 1 + below(3) : any32();
        if (f.size == 2) v &= 0xFFFF;
        if (v == good) v ^= 1;
        show::put_le(pic, f.at, v, f.size);
        return {std::string("bad ") + f.name, pic};
      }
      case 4: {
        // A data offset anywhere: inside the header, exactly 62, past the bytes read,
        // or with the 62 only in its low 16 bits.
        static constexpr std::uint32_t picks[] = {0, 1, 14, 54, 61, 62, 63, 64, 100, 1214, 4096, 0xFFFF, 0x1003E};
        std::uint32_t v = below(3) ? picks[below(std::size(picks))] : any32();
        show::put_le(pic, 10, v, 4);
        return {"offset " + std::to_string(v), pic};
      }
      case 5: {
        // Fields the check does not look at: still a picture.
        show::put_le(pic, 2, any32(), 4);
        show::put_le(pic, 14, any32(), 4);
        show::put_le(pic, 34, any32(), 4);
        show::put_le(pic, 46, any32(), 4);
        return {"unchecked fields", pic};
      }
      case 6: {
        // A few random header bytes changed.
        int n = 1 + static_cast<int>(below(4));
        for (int i = 0; i < n; ++i) pic[below(62)] = static_cast<std::uint8_t>(below(256));
        return {"header mutated", pic};
      }
      case 7: {
        // Random bytes behind a header that passes with a random offset.
        Bytes b = random_bytes();
        Bytes head = show::bmp(show::noise_picture(1));
        std::copy(head.begin(), head.begin() + 54, b.begin());
        show::put_le(b, 10, below(2) ? below(80) : any32(), 4);
        return {"random data", b};
      }
      case 8:
        return {"random bytes", random_bytes()};
      default:
        return {"erased", Bytes(show::kRead, 0xFF)};
    }
  }

  // A key byte held at the start of a cycle: mostly the immediate change and the
  // cheap scroll, now and then the column transitions, or a byte that keeps the choice.
  std::uint8_t key() {
    switch (below(20)) {
      case 0: return show::kKeyWipe;
      case 1: return show::kKeyPush;
      case 2:
      case 3:
      case 4: return show::kKeyScroll;
      case 5: {
        static constexpr std::uint8_t other[] = {0x00, 0x30, 0x0C, 0x01, 0xC0, 0xFF};
        return other[below(std::size(other))];
      }
      default: return show::kKeyNone;
    }
  }

 private:
  std::mt19937 rng_;
};

// ---- what the show must do --------------------------------------------------------------

// The show's rules as the store defines them: a sector is a picture when its header
// passes the display's check and its rows fit in the bytes read; the first sector
// that is not one ends the store (its number minus one is the last), but its own
// cycle still shows what it read, with the last good offset (0 before any).
struct Expectation {
  std::uint32_t next = 1, last = 65535;
  bool end_found = false;
  std::uint32_t offset = 0;
  Transition trans = Transition::None;
  bool first = true;
  Bytes on_screen;  // bytes of the picture on the glass

  // Returns the sector to be read and the frames it must produce.
  std::pair<std::uint32_t, std::vector<Picture>> cycle(const std::vector<Sector>& sectors, std::uint8_t key) {
    switch (key) {
      case show::kKeyNone: trans = Transition::None; break;
      case show::kKeyScroll: trans = Transition::Scroll; break;
      case show::kKeyWipe: trans = Transition::Wipe; break;
      case show::kKeyPush: trans = Transition::Push; break;
      default: break;
    }
    const std::uint32_t n = next;
    const Bytes bytes = n < sectors.size() ? sectors[n].bytes : Bytes(show::kRead, 0xFF);
    const auto off = show::ps::bmp_data_offset(bytes);
    if (off && *off <= show::kMaxOffset) {
      offset = *off;
    } else if (!end_found) {
      last = n - 1;
      end_found = true;
    }
    const Picture new_p = show::drawn_from(bytes, offset);
    std::vector<Picture> frames;
    if (first) frames = show::transition_frames(Transition::None, new_p, new_p);
    else frames = show::transition_frames(trans, show::drawn_from(on_screen, offset), new_p);
    first = false;
    on_screen = bytes;
    next = n + 1 > last ? 1 : n + 1;
    return {n, frames};
  }
};

std::string describe(const std::vector<Sector>& sectors) {
  std::ostringstream out;
  for (std::size_t i = 1; i < sectors.size(); ++i) out << " [" << i << ": " << sectors[i].kind << "]";
  return out.str();
}

Bytes pattern(std::uint32_t n, std::uint8_t salt) {
  Bytes b(n);
  for (std::uint32_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 37 + salt) ^ (i >> 5));
  return b;
}

TEST(SlideShowFuzz, RandomAndMutatedSectorsShowOnlyTheBytesReadWithoutAFaultOrAHang) {
  vb::Board board{DEMO_ELF};
  ui::Ui ui{board};
  show::Show slides{board, ui};
  ASSERT_TRUE(ui.boot_to_menu());

  const Bytes usb_tail_fill = pattern(kUsbRamSize - show::kRead, 0x77);

  for (int image = 0; image < kImages; ++image) {
    const std::uint32_t seed = kSeed + static_cast<std::uint32_t>(image);
    Generator gen(seed);
    // Sectors 1..k from the generator, the rest erased; sector 0 is never read.
    std::vector<Sector> sectors(1);
    const std::uint32_t k = 1 + gen.below(4);
    for (std::uint32_t s = 1; s <= k; ++s) sectors.push_back(gen.sector());
    Bytes flash(show::ps::kFlashSize, 0xFF);
    for (std::uint32_t s = 1; s <= k; ++s) show::put_sector(flash, s, sectors[s].bytes);
    const std::string what = "seed " + std::to_string(seed) + " (image " + std::to_string(image) + "):" + describe(sectors);
    SCOPED_TRACE(what);

    board.flash().load(flash);
    // The USB RAM answers only while its clock runs; the show switches it on and
    // leaves it on, so the tail is filled from the second image on.
    const bool usb_on = board.mmio_read(chip::kSysAhbClkCtrl) & chip::ahb_clock(chip::ahb::kUsbSram);
    if (usb_on) board.write_bytes(kUsbRam + show::kRead, usb_tail_fill);

    ASSERT_TRUE(slides.start()) << "not back in the menu\n" << ui::art(ui.glass());
    Expectation want;
    for (int c = 0; c < kCyclesPerImage; ++c) {
      const std::uint8_t key = gen.key();
      auto [sector, frames] = want.cycle(sectors, key);
      // The first cycle's key is read at once; the rest are held through the dwell.
      if (c == 0) board.keys().set_keys(key);
      auto got = slides.cycle(key, vb::sec(12));
      ASSERT_FALSE(board.fault()) << board.fault()->report();
      ASSERT_TRUE(got) << "cycle " << c + 1 << " never reached its dwell (key " << int(key) << ")";
      ASSERT_EQ(slides.last_sector(), sector) << "cycle " << c + 1;
      ASSERT_EQ(show::compare_frames(*got, frames), "") << "cycle " << c + 1 << ", sector " << sector << ", key "
                                                        << int(key);
    }
    board.press_wakeup(true);
    ASSERT_TRUE(board.run_to("activateMenu", vb::sec(6))) << "the show did not end";
    board.press_wakeup(false);
    EXPECT_EQ(show::callback_name(board), "");
    ASSERT_TRUE(ui.wait_for_menu(vb::sec(2)));

    if (usb_on) {
      ASSERT_EQ(board.read_bytes(kUsbRam + show::kRead, kUsbRamSize - show::kRead), usb_tail_fill)
          << "the USB RAM past the picture buffer was written";
    }
    board.lcd().check();
    ASSERT_TRUE(board.lcd().violations().empty()) << board.lcd().violations().front().text;
  }
}

}  // namespace
