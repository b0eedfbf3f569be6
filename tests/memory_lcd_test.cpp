// The memory LCD panel fed through the SSP0 model with the display driver's byte
// streams, its protocol checks, and the views of its picture (PNG, terminal).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/ssp.hpp"
#include "vboard/ui/mono_image.hpp"
#include "vboard/ui/png_export.hpp"
#include "vboard/ui/terminal_view.hpp"

namespace vb {
namespace {

using Pattern = std::function<bool(int x, int y)>;  // true = black

// Two pictures with no symmetry, so that a mirrored byte, a swapped line or an
// inverted colour shows.
bool pattern_a(int x, int y) { return ((x / 3 + y / 5) % 2 == 0) != (x == y) || (y == 0 && x < 5); }
bool pattern_b(int x, int y) { return (x + 2 * y) % 11 < 4; }

// ---- the display driver's byte streams -------------------------------------------

constexpr std::uint8_t kWrite = 0x80, kVcomHi = 0x40, kClear = 0x20;

using bytes::reversed;

// Line pixels as the frame buffer holds them: x = 8k in bit 7 of byte k, set = white.
using LineBytes = std::array<std::uint8_t, 12>;
// The array starts as all zeros, which is an all-black line, and each white pixel then sets its
// bit. Pixel x = 9 lands in byte 9 / 8 = 1 under the mask 0x80 >> 1 = 0x40.
LineBytes line_bytes(const Pattern& black, int y) {
  LineBytes b{};
  for (int x = 0; x < 96; ++x)
    if (!black(x, y)) b[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  return b;
}

// Line write of lines s..e: command, then per line address, 12 pixel bytes, 0x00,
// then one closing 0x00.
std::vector<std::uint8_t> line_write(const Pattern& black, int s, int e, std::uint8_t vcom = 0) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(kWrite | vcom)};
  for (int y = s; y <= e; ++y) {
    // Lines are numbered from 1 on the wire and the address goes out with its low bit first, while
    // the port shifts each byte high bit first, so the byte is mirrored here. Row 24 becomes 25 =
    // 0x19 and is sent as 0x98.
    out.push_back(reversed(static_cast<std::uint8_t>(y + 1)));
    for (std::uint8_t p : line_bytes(black, y)) out.push_back(p);
    out.push_back(0x00);
  }
  out.push_back(0x00);
  return out;
}
// The mode bits sit in the first byte, and the two zero bytes supply the dummy clocks a command
// needs. A mode byte sent without them is a ShortCommand violation, as the protocol cases below
// check.
std::vector<std::uint8_t> short_command(std::uint8_t mode) { return {mode, 0x00, 0x00}; }

TEST(LcdStreams, MatchTheDriversLayout) {
  auto full = line_write(pattern_a, 0, 95);
  // One command byte, 96 lines of 14 bytes (address, 12 pixel bytes, zero) and the closing zero: 1
  // + 1344 + 1 = 1346. The address of row y is therefore at index 1 + 14 * y.
  EXPECT_EQ(full.size(), 1346u);
  EXPECT_EQ(full[1], 0x80);     // line number 1
  EXPECT_EQ(full[1 + 14 * 95], 0x06);  // line number 96
  auto part = line_write(pattern_a, 24, 40, kVcomHi);
  // Both ends of the range are included, so rows 24 to 40 are 17 lines: 1 + 17 * 14 + 1 = 240.
  EXPECT_EQ(part.size(), 240u);
  EXPECT_EQ(part[0], 0xC0);
  EXPECT_EQ(part[1], 0x98);
  EXPECT_EQ(part[1 + 14 * 16], 0x94);
  EXPECT_EQ(line_write(pattern_a, 95, 95).size(), 16u);
}

// ---- fixture: SSP0 at the display driver's rate, the panel on it -------------------

class LcdTest : public ::testing::Test {
 public:
  // The port asks this callback for its input clock. 24 MHz divided by the prescaler 4 and by 7 +
  // 1 from CR0 gives 750 kHz, the rate that the timing check in the full-screen test depends on.
  LcdTest() : ssp(vb::lpc11u14::kSsp0Port, sched, [] { return std::uint64_t{24'000'000}; }, {}, {}) {
    MemoryLcd::Options o;
    o.noise_at_power_up = false;
    rebuild(o);
    MmioAccess a;
    // The low byte 0x07 selects 8-bit frames and the high byte 0x07 the clock divider 8. Format
    // and prescaler are written before the enable bit, so the port starts with its final settings.
    ssp.write(Ssp::kCr0, 0x0707, 4, a);
    ssp.write(Ssp::kCpsr, 4, 4, a);
    ssp.write(Ssp::kCr1, Ssp::kCr1Sse, 4, a);
    power_on();
    set(disp, disp_d, true);
  }

  // The supply switch closes while its pin is low; the panel takes its first
  // SCS period after its power-up time.
  void power_on() {
    set(power, power_d, false);
    wait(MemoryLcd::kPowerUpTime);
  }

  // A new panel on the same nets and port, as the board wires it.
  void rebuild(const MemoryLcd::Options& o) {
    // The port was given a raw pointer, so the old panel has to be detached before the assignment
    // below destroys it. On the first call from the constructor there is no panel yet.
    if (lcd) ssp.detach(lcd.get());
    lcd = std::make_unique<MemoryLcd>(sched, scs, disp, power, o);
    ssp.attach(lcd.get());
    // The panel gets a way to ask whether the port is in the middle of a frame. The lambda
    // captures the fixture, which owns both the panel and the port.
    lcd->set_clock_probe([this] { return ssp.shifting(); });
  }
  void set(Net& net, int driver, bool high) {
    // Time advances before the edge, not after it, so sched.now() is still the exact time of the
    // edge when set() returns. The VCOM test takes its power-on time this way.
    wait(us(1));  // one GPIO write
    net.drive(driver, high ? Drive::High : Drive::Low);
  }
  void wait(Picos d) { sched.run_until(sched.now() + d); }
  // SSP_Send's loop: one byte in flight, the status polled until the next event.
  void send(const std::vector<std::uint8_t>& bytes) {
    // Each byte waits for an idle port, then for the end of its own shift, and then takes the
    // received frame out of the data register. Without that read the receive FIFO would fill up
    // during a long transfer.
    MmioAccess a;
    for (std::uint8_t b : bytes) {
      while ((ssp.read(Ssp::kSr, 4, a) & (Ssp::kSrTnf | Ssp::kSrBsy)) != Ssp::kSrTnf) step();
      ssp.write(Ssp::kDr, b, 4, a);
      while (ssp.read(Ssp::kSr, 4, a) & Ssp::kSrBsy) step();
      ssp.read(Ssp::kDr, 4, a);
    }
  }
  // Time jumps straight to the next scheduled event, so the polling loops cost no idle steps. They
  // count on a busy port having an event pending.
  void step() { sched.run_until(sched.next_time()); }
  // One SCS-high period around `bytes`.
  void transfer(const std::vector<std::uint8_t>& bytes) {
    set(scs, scs_d, true);
    send(bytes);
    set(scs, scs_d, false);
  }
  // This makes two SCS periods, and tests that call it start with one clear, 96 written lines and
  // two transfers already on the counters.
  void paint(const Pattern& p) {
    transfer(short_command(kClear));
    transfer(line_write(p, 0, 95));
  }
  // Compares the visible picture, which pixel() reports as true for black. Every mismatch is
  // counted, but only the first five are printed, because the short-circuit evaluates wrong++ on a
  // mismatch alone.
  void expect_image(const std::function<bool(int, int)>& black, const char* what) {
    int wrong = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x)
        if (lcd->pixel(x, y) != black(x, y) && wrong++ < 5)
          ADD_FAILURE() << what << ": pixel (" << x << "," << y << ") should be " << (black(x, y) ? "black" : "white");
    EXPECT_EQ(wrong, 0) << what;
  }
  std::string violation_list() const {
    std::string s;
    for (const auto& v : lcd->violations()) s += std::string(to_string(v.kind)) + ": " + v.text + "\n";
    return s;
  }

  // The nets, the port and the panel are all constructed with the scheduler, so it has to be
  // declared first. Destruction runs in reverse, which removes the panel before the port, the nets
  // and the scheduler.
  Scheduler sched;
  Net scs{"P0.2", sched}, disp{"P0.8", sched}, power{"P1.14", sched, true};
  // Each net hands out a driver number that later drive() calls must pass, so these initialisers
  // have to follow the nets themselves.
  int scs_d = scs.add_driver("test"), disp_d = disp.add_driver("test"), power_d = power.add_driver("test");
  Ssp ssp;
  std::unique_ptr<MemoryLcd> lcd;
};

TEST_F(LcdTest, FullScreenUpdateShowsTheFrameBuffer) {
  paint(pattern_a);
  expect_image(pattern_a, "after lcd_updateScreen(0, 95)");
  EXPECT_EQ(lcd->counters().lines_written, 96u);
  // The clear that paint() sends first is not counted as a frame and adds no written lines.
  EXPECT_EQ(lcd->counters().frames, 1u);
  EXPECT_EQ(lcd->counters().clears, 1u);
  EXPECT_TRUE(lcd->violations().empty()) << violation_list();
  ASSERT_EQ(lcd->transfers().size(), 2u);
  // The last record is the line write; the one before it is the clear command.
  const LcdTransfer& t = lcd->transfers().back();
  EXPECT_EQ(t.bytes.size(), 1346u);
  EXPECT_EQ(t.mode, 0x80);
  EXPECT_EQ(t.lines_written, 96);
  EXPECT_TRUE(t.clean);
  EXPECT_LT(t.scs_rise, t.bytes.front().time);
  EXPECT_LT(t.bytes.back().time, t.scs_fall);
  // 1346 bytes at 750 kHz, one byte in flight at a time.
  EXPECT_EQ(t.bytes.back().time - t.bytes.front().time, Picos{1345} * 10'666'666);
  // What the views get.
  const ui::MonoImage view = ui::MonoImage::from_rows(lcd->image());
  ASSERT_EQ(view.width, 96);
  ASSERT_EQ(view.height, 96);
  EXPECT_TRUE(view.dark == ui::MonoImage(96, 96, pattern_a).dark);
}

struct PartialCase {
  const char* what;
  int first, last;
};
// LcdTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class LcdPartialTest : public LcdTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(LcdPartialTest, OnlyTheSentLinesChange) {
  const PartialCase& c = GetParam();
  paint(pattern_b);
  // paint() has already added 96 lines, so the check below uses the difference. For rows 24 to 40
  // it must be 17.
  const auto lines_before = lcd->counters().lines_written;
  transfer(line_write(pattern_a, c.first, c.last));
  // The two patterns differ, so a line written to the wrong row shows both where it landed and
  // where it is missing.
  expect_image([&](int x, int y) { return y >= c.first && y <= c.last ? pattern_a(x, y) : pattern_b(x, y); }, c.what);
  EXPECT_EQ(lcd->counters().lines_written - lines_before, static_cast<std::uint64_t>(c.last - c.first + 1));
  EXPECT_TRUE(lcd->violations().empty()) << violation_list();
}

INSTANTIATE_TEST_SUITE_P(Ranges, LcdPartialTest,
                         ::testing::Values(PartialCase{"clock_digits", 24, 40}, PartialCase{"first_line", 0, 0},
                                           PartialCase{"last_line", 95, 95}, PartialCase{"all_but_last", 0, 94},
                                           PartialCase{"all_but_first", 1, 95}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(LcdTest, VcomAndClearCommands) {
  paint(pattern_a);
  int changes = 0;
  // The callback is set after the first paint, so that painting does not count towards the changes
  // checked below.
  lcd->set_on_image_change([&] { ++changes; });

  transfer(short_command(kVcomHi));
  EXPECT_TRUE(lcd->vcom());
  expect_image(pattern_a, "a VCOM command leaves the picture");
  transfer(short_command(0x00));
  EXPECT_FALSE(lcd->vcom());
  transfer(line_write(pattern_a, 3, 3, kVcomHi));
  EXPECT_TRUE(lcd->vcom()) << "a line write carries the level too";
  // The level goes 0 to 1 with the first command, back to 0 with the second and to 1 again with
  // the line write, which makes three toggles. The line write is not a VCOM command, so that
  // counter stays at two.
  EXPECT_EQ(lcd->counters().vcom_toggles, 3u);
  EXPECT_EQ(lcd->counters().vcom_commands, 2u);
  // Row 3 was rewritten with the pixels it already held, and writing identical content does not
  // report an image change.
  EXPECT_EQ(changes, 0);

  transfer(short_command(kClear | kVcomHi));
  expect_image([](int, int) { return false; }, "after the clear command");
  EXPECT_TRUE(lcd->vcom());
  EXPECT_EQ(lcd->counters().clears, 2u);
  // Clearing the whole panel is reported as one change, not one for each line or pixel.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(lcd->violations().empty()) << violation_list();
}

TEST_F(LcdTest, LongerClosingRunOfZerosIsAccepted) {
  // The stream already ends in two zeros, one belonging to row 11 and one closing the transfer.
  // The extra zeros stand where a line address could come, yet a run of nothing but zeros must not
  // be taken for address 0.
  auto s = line_write(pattern_a, 10, 11);
  s.push_back(0x00);
  s.push_back(0x00);
  transfer(s);
  EXPECT_EQ(lcd->counters().lines_written, 2u);
  EXPECT_TRUE(lcd->violations().empty()) << violation_list();
}

// ---- protocol violations ---------------------------------------------------------

std::vector<std::uint8_t> one_line(std::uint8_t address_byte, std::size_t pixel_bytes, bool trailer) {
  std::vector<std::uint8_t> s{kWrite, address_byte};
  for (std::size_t i = 0; i < pixel_bytes; ++i) s.push_back(0xF0);
  // The zero after the pixels belongs to a complete line, so a shortened line goes without it. The
  // trailer is the separate zero that closes the transfer.
  if (pixel_bytes == 12) s.push_back(0x00);
  if (trailer) s.push_back(0x00);
  return s;
}

struct ViolationCase {
  const char* what;
  // The action drives the fixture from outside the class, which is why the fixture's members are
  // public. It must leave exactly one violation and end with its faulty transfer as the last
  // record.
  std::function<void(LcdTest&)> act;
  LcdViolationKind kind;
};
class LcdViolationTest : public LcdTest, public ::testing::WithParamInterface<ViolationCase> {};

TEST_P(LcdViolationTest, IsFlaggedOnce) {
  const ViolationCase& c = GetParam();
  paint(pattern_b);
  ASSERT_TRUE(lcd->violations().empty()) << violation_list();
  const Picos start = sched.now();
  c.act(*this);
  // A hard assertion, because the checks below index the first entry.
  ASSERT_EQ(lcd->violations().size(), 1u) << violation_list();
  EXPECT_EQ(lcd->violations()[0].kind, c.kind) << violation_list();
  EXPECT_GE(lcd->violations()[0].time, start);
  EXPECT_LE(lcd->violations()[0].time, sched.now());
  EXPECT_FALSE(lcd->transfers().back().clean);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, LcdViolationTest,
    ::testing::Values(
        ViolationCase{"address_0", [](LcdTest& t) { t.transfer(one_line(0x00, 12, true)); },
                      LcdViolationKind::BadAddress},
        ViolationCase{"address_97", [](LcdTest& t) { t.transfer(one_line(reversed(97), 12, true)); },
                      LcdViolationKind::BadAddress},
        ViolationCase{"short_line", [](LcdTest& t) { t.transfer(one_line(0x80, 5, false)); },
                      LcdViolationKind::ShortLine},
        ViolationCase{"missing_trailer", [](LcdTest& t) { t.transfer(one_line(0x80, 12, false)); },
                      LcdViolationKind::MissingTrailer},
        ViolationCase{"command_without_dummy_bits", [](LcdTest& t) { t.transfer({kVcomHi}); },
                      LcdViolationKind::ShortCommand},
        ViolationCase{"write_without_lines", [](LcdTest& t) { t.transfer({kWrite, 0x00}); },
                      LcdViolationKind::NoLines},
        ViolationCase{"write_and_clear",
                      [](LcdTest& t) {
                        auto s = line_write(pattern_a, 5, 5);
                        // The line itself stays valid and only the mode byte changes, from 0x80 to
                        // 0xA0, so the conflict is the single thing to report.
                        s[0] |= kClear;
                        t.transfer(s);
                      },
                      LcdViolationKind::ModeConflict},
        ViolationCase{"write_unpowered",
                      [](LcdTest& t) {
                        // The supply switch is on while its pin is low, so driving it high cuts
                        // the power. The 96 lines that follow must give one violation in total,
                        // not one each.
                        t.set(t.power, t.power_d, true);
                        t.transfer(line_write(pattern_a, 0, 95));
                      },
                      LcdViolationKind::Unpowered},
        ViolationCase{"scs_falls_mid_byte",
                      [](LcdTest& t) {
                        t.set(t.scs, t.scs_d, true);
                        MmioAccess a;
                        // The byte is written directly because send() would return only after it
                        // had been shifted out, too late to drop SCS inside it.
                        t.ssp.write(Ssp::kDr, kVcomHi, 4, a);
                        // Eight bits take about 10.7 us at 750 kHz, so 5 us ends within the fourth
                        // bit.
                        t.wait(us(5));
                        t.scs.drive(t.scs_d, Drive::Low);
                        // This is long enough for the port to finish the byte after SCS has gone
                        // low, so a second report caused by the remaining bits would be seen too.
                        t.wait(us(20));
                      },
                      LcdViolationKind::ScsMidFrame}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(LcdTest, ViolationsKeepOtherLinesIntact) {
  paint(pattern_b);
  // Line 10 cut short, then a valid line 11 in a later transfer.
  auto cut = line_write(pattern_a, 10, 10);
  // Eight bytes leave the command, the address and 6 of the 12 pixel bytes.
  cut.resize(8);
  transfer(cut);
  transfer(line_write(pattern_a, 11, 11));
  // Row 10 must keep its old picture completely, including the 48 pixels that did arrive: a line
  // takes effect as a whole or not at all.
  expect_image([](int x, int y) { return y == 11 ? pattern_a(x, y) : pattern_b(x, y); }, "after a cut line");
}

// ---- VCOM must alternate ------------------------------------------------------

enum class Detect { Watchdog, NextTransfer, ExplicitCheck };
class LcdVcomTest : public LcdTest, public ::testing::WithParamInterface<Detect> {};

TEST_P(LcdVcomTest, StuckVcomIsReportedOncePerStuckPeriod) {
  MemoryLcd::Options o;
  o.noise_at_power_up = false;
  // With the watchdog off, a stuck level is noticed only when something makes the panel look,
  // either a transfer or a call to check().
  o.vcom_watchdog = GetParam() == Detect::Watchdog;
  // Power cycle so the new panel sees the supply come on at a known time.
  set(power, power_d, true);
  rebuild(o);
  RuleLog rules;
  lcd->set_rule_log(&rules);
  set(power, power_d, false);
  const Picos on = sched.now();  // the supply came on with the last pin write

  sched.run_until(on + sec(2));
  lcd->check();
  // The limit is exclusive: a report needs more than 2 s without a change of level.
  EXPECT_TRUE(lcd->violations().empty()) << "2 s exactly is still allowed";

  switch (GetParam()) {
    case Detect::Watchdog:
      // One picosecond past the limit, the smallest step of the clock, so the watchdog has to fire
      // at exactly this time.
      sched.run_until(on + sec(2) + 1);
      break;
    case Detect::NextTransfer:
      sched.run_until(on + sec(3));
      EXPECT_TRUE(lcd->violations().empty());
      transfer(short_command(0x00));  // same level: no alternation
      break;
    case Detect::ExplicitCheck:
      sched.run_until(on + sec(3));
      EXPECT_TRUE(lcd->violations().empty());
      lcd->check();
      break;
  }
  ASSERT_EQ(lcd->violations().size(), 1u) << violation_list();
  EXPECT_EQ(lcd->violations()[0].kind, LcdViolationKind::VcomStuck);
  if (GetParam() == Detect::Watchdog) {
    EXPECT_EQ(lcd->violations()[0].time, on + sec(2) + 1);
  }

  sched.run_until(on + sec(6));
  lcd->check();
  // The level has still not changed, so this is the same stuck period and must not be reported
  // again.
  EXPECT_EQ(lcd->violations().size(), 1u);

  // Alternating once a second keeps it quiet; stopping again is a new report.
  std::uint8_t level = 0;
  for (int i = 0; i < 10; ++i) {
    // The command level alternates between 0x40 and 0x00. The first change ends the stuck period
    // and so arms the next report.
    level ^= kVcomHi;
    transfer(short_command(level));
    sched.run_until(sched.now() + sec(1));
    lcd->check();
  }
  EXPECT_EQ(lcd->violations().size(), 1u) << violation_list();
  // The last toggle is already about 1 s old, so this ends roughly 4 s after it, well past the
  // limit. With the watchdog on, the report comes during the run and check() must not add another.
  sched.run_until(sched.now() + sec(3));
  lcd->check();
  EXPECT_EQ(lcd->violations().size(), 2u);
  // The board's rule log has both, under the panel's name.
  EXPECT_EQ(rules.total(), 2u);
  EXPECT_EQ(rules.count("panel-vcom-stuck"), 2u);
  ASSERT_FALSE(rules.kept().empty());
  EXPECT_EQ(rules.kept()[0].device, "panel");
}

INSTANTIATE_TEST_SUITE_P(Detection, LcdVcomTest,
                         ::testing::Values(Detect::Watchdog, Detect::NextTransfer, Detect::ExplicitCheck));

TEST_F(LcdTest, UnpoweredPanelDoesNotWatchVcom) {
  set(power, power_d, true);
  // Five times the limit that applies to a powered panel.
  sched.run_until(sched.now() + sec(10));
  lcd->check();
  EXPECT_TRUE(lcd->violations().empty()) << violation_list();
}

// ---- DISP and supply ----------------------------------------------------------

TEST_F(LcdTest, DispOffShowsWhiteButKeepsTheMemory) {
  paint(pattern_a);
  int changes = 0;
  lcd->set_on_image_change([&] { ++changes; });
  set(disp, disp_d, false);
  expect_image([](int, int) { return false; }, "DISP low");
  // memory() still holds the stored picture while pixel() shows what is visible. This pixel is
  // black in the pattern, so the two differ while DISP is low.
  EXPECT_EQ(lcd->memory()[0][0], pattern_a(0, 0));
  transfer(line_write(pattern_b, 50, 50));  // written while off, shown once on
  set(disp, disp_d, true);
  expect_image([](int x, int y) { return y == 50 ? pattern_b(x, y) : pattern_a(x, y); }, "DISP high again");
  // Switching DISP off and on gives the two changes. The line written in between was not visible
  // at that time and reports nothing.
  EXPECT_EQ(changes, 2);
}

// The default options leave noise at power-up on. The new panel is built with the supply off, so
// the power_on() that follows is its first.
TEST_F(LcdTest, SupplyLossForgetsThePicture) {
  MemoryLcd::Options o;  // arbitrary content at power-up
  set(power, power_d, true);
  rebuild(o);
  power_on();
  int black = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) black += lcd->pixel(x, y);
  // The bounds are 2304 and 6912 of the 9216 pixels, wide enough for any mixed content but not for
  // a nearly uniform picture.
  EXPECT_GT(black, 96 * 96 / 4) << "an uncleared panel shows arbitrary content";
  EXPECT_LT(black, 96 * 96 * 3 / 4);
  // This is a copy, taken before painting changes the memory. The same panel must come up with the
  // same content after its second power-up, which shows that the noise is repeatable.
  const MemoryLcd::Image power_up = lcd->memory();
  paint(pattern_a);
  set(power, power_d, true);
  expect_image([](int, int) { return false; }, "unpowered");
  power_on();
  EXPECT_TRUE(lcd->memory() == power_up) << "the old picture did not survive";
  transfer(short_command(kClear));
  expect_image([](int, int) { return false; }, "cleared after power-up");
  EXPECT_TRUE(lcd->violations().empty()) << violation_list();
}

TEST_F(LcdTest, ResetClearsTheRecordsAndReadsThePinsAgain) {
  paint(pattern_a);
  // A lone mode byte is a ShortCommand violation, so reset() has a record to remove besides the
  // counters.
  transfer({kVcomHi});
  ASSERT_FALSE(lcd->violations().empty());
  set(scs, scs_d, true);
  lcd->reset();
  EXPECT_TRUE(lcd->violations().empty());
  EXPECT_EQ(lcd->counters().lines_written, 0u);
  EXPECT_FALSE(lcd->vcom());
  ASSERT_EQ(lcd->transfers().size(), 1u) << "SCS is high: a transfer is open";
  // SCS is already high and the panel opened a transfer when it read the pins, so only the bytes
  // are sent. Calling transfer() here would drive SCS high a second time.
  send(short_command(kClear));
  set(scs, scs_d, false);
  EXPECT_EQ(lcd->counters().clears, 1u);
  EXPECT_TRUE(lcd->violations().empty()) << violation_list();
}

// ---- views ---------------------------------------------------------------------

ui::MonoImage mono(const Pattern& p) { return ui::MonoImage(96, 96, p); }

struct PngCase {
  const char* what;
  ui::PngStyle style;
  int scale;
};
class PngExportTest : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngExportTest, WritesAReadableFileOfTheRightSize) {
  const PngCase& c = GetParam();
  const std::string path = ::testing::TempDir() + "lcd_" + c.what + ".png";
  std::string error;
  ASSERT_TRUE(ui::write_png(path, mono(pattern_a), {c.scale, c.style}, error)) << error;

  png_image img;
  // libpng's simplified API expects the structure zeroed, with only the version filled in, before
  // reading begins.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << img.message;
  EXPECT_EQ(img.width, static_cast<png_uint_32>(96 * c.scale));
  EXPECT_EQ(img.height, static_cast<png_uint_32>(96 * c.scale));
  // This has to be checked before the next line replaces the format: at this point it still
  // describes the file, and only the panel style is in colour.
  EXPECT_EQ((img.format & PNG_FORMAT_FLAG_COLOR) != 0, c.style == ui::PngStyle::Panel);
  // libpng converts to 8-bit gray on reading, so one threshold serves both styles. The buffer size
  // below depends on this format and must be computed after it.
  img.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) << img.message;
  int wrong = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      // Both corners of the scaled pixel.
      for (int d : {0, c.scale - 1}) {
        // A row is 96 * scale bytes long. At scale 3, pixel (2, 1) with d = 2 is row 5, column 8:
        // 5 * 288 + 8 = 1448. Checking the top left and bottom right corners catches a scaled
        // block that is shifted or too small.
        std::uint8_t v = px[static_cast<std::size_t>((y * c.scale + d) * 96 * c.scale + x * c.scale + d)];
        if ((v < 128) != pattern_a(x, y)) ++wrong;
      }
    }
  EXPECT_EQ(wrong, 0);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Styles, PngExportTest,
                         ::testing::Values(PngCase{"plain_1x", ui::PngStyle::Plain, 1},
                                           PngCase{"plain_4x", ui::PngStyle::Plain, 4},
                                           PngCase{"panel_3x", ui::PngStyle::Panel, 3}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(PngExport, ReportsErrorsInsteadOfFailingHard) {
  std::string error;
  EXPECT_FALSE(ui::write_png("/nonexistent-dir/screen.png", mono(pattern_a), {}, error));
  EXPECT_NE(error.find("/nonexistent-dir/screen.png"), std::string::npos) << error;
  // Emptied before each further call, so that text left from the previous failure cannot satisfy
  // the check.
  error.clear();
  // A scale of 0 would give a picture without pixels and has to be refused, as does the empty
  // image below.
  EXPECT_FALSE(ui::write_png(::testing::TempDir() + "x.png", mono(pattern_a), {0, ui::PngStyle::Plain}, error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(ui::write_png(::testing::TempDir() + "x.png", ui::MonoImage{}, {}, error));
  EXPECT_FALSE(error.empty());
}

TEST(TerminalView, HalfBlocksPairTwoRows) {
  // 4x4:  X.X.    rows 0 and 1 -> "█▄▀ "
  //       XX..
  //       ....    rows 2 and 3 -> "   ▄"
  //       ...X
  ui::MonoImage m(4, 4);
  for (auto [x, y] : {std::pair{0, 0}, {2, 0}, {0, 1}, {1, 1}, {3, 3}}) m.set(x, y, true);
  EXPECT_EQ(ui::render_half_blocks(m), "\u2588\u2584\u2580 \n   \u2584\n");
  // The second argument inverts the picture, so each character becomes its complement: full block
  // and space change places, as do the upper and lower half.
  EXPECT_EQ(ui::render_half_blocks(m, true), " \u2580\u2584\u2588\n\u2588\u2588\u2588\u2580\n");
  // An odd last row pairs with white.
  ui::MonoImage odd(2, 3);
  odd.set(1, 2, true);
  EXPECT_EQ(ui::render_half_blocks(odd), "  \n \u2580\n");
}

TEST(TerminalView, BrailleTakesTwoByFourPixels) {
  ui::MonoImage m(4, 4);
  m.set(0, 0, true);  // dot 1
  m.set(1, 3, true);  // dot 8
  m.set(2, 1, true);  // second cell, dot 2
  // Braille characters start at U+2800 and dot n sets bit n - 1. Dots 1 and 8 give 0x01 + 0x80 =
  // 0x81 and dot 2 gives 0x02.
  EXPECT_EQ(ui::render_braille(m), "\u2881\u2802\n");
}

TEST(TerminalView, PanelSizedRenderings) {
  auto img = mono(pattern_a);
  auto count_lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  // Characters in the first line: UTF-8 bytes that start a character.
  auto first_line_cells = [](const std::string& s) {
    std::string line = s.substr(0, s.find('\n'));
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a three-byte block
    // character counts once.
    return std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  std::string half = ui::render_half_blocks(img);
  // Each character covers 1 by 2 pixels here, hence 48 lines of 96. A braille cell covers 2 by 4,
  // hence 24 lines of 48.
  EXPECT_EQ(count_lines(half), 48);
  EXPECT_EQ(first_line_cells(half), 96);
  std::string braille = ui::render_braille(img);
  EXPECT_EQ(count_lines(braille), 24);
  EXPECT_EQ(first_line_cells(braille), 48);
}

TEST(TerminalView, AnsiFrameRedrawsInPlace) {
  ui::AnsiFrameOptions o;
  o.status = "t=1.000s";
  std::string f = ui::ansi_frame(mono(pattern_a), o);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(f.rfind("\x1b[?25l\x1b[H", 0), 0u) << "hides the cursor, then home";
  EXPECT_EQ(f.find("\x1b[2J"), std::string::npos) << "never clears the screen";
  EXPECT_NE(f.find("\x1b[48;1H"), std::string::npos) << "row 48 is the last picture row";
  // Terminal rows count from 1, so 48 text rows end at row 48 and the status goes on row 49. There
  // the colours are reset first, and the rest of the row is erased after the text, so a longer old
  // status leaves nothing behind.
  EXPECT_NE(f.find("\x1b[49;1H\x1b[0mt=1.000s\x1b[K"), std::string::npos);
  EXPECT_EQ(f.substr(f.size() - 4), "\x1b[0m");
  // Same picture, same frame: a live view can skip identical frames.
  EXPECT_EQ(f, ui::ansi_frame(mono(pattern_a), o));
  o.row = 3;
  o.col = 5;
  // With an offset the picture no longer starts in the corner, so the plain home sequence must be
  // gone.
  EXPECT_EQ(ui::ansi_frame(mono(pattern_a), o).find("\x1b[H"), std::string::npos);
}

// The panel takes a frame's bits in runs where it can: the same streams, sent as
// one-bit transfers and as frames of 1 to 16 bits at the same instants, leave
// the same memory, counters, records and violations. The streams are line
// writes and commands with bits flipped, cut short and run on, so that lines
// start, end and go wrong inside frames of every size.
TEST(LcdFrameSizes, SameResultBitByBitAndInWholeFrames) {
  const unsigned seed = 5;
  std::mt19937 rng(seed);
  Scheduler sched;
  // These panels have no port: the test hands bits straight to transfer() and drives the nets
  // itself. Both share one scheduler, so their recorded times can be compared directly.
  struct Panel {
    Net scs, disp, power;
    int scs_d, disp_d, power_d;
    std::unique_ptr<MemoryLcd> lcd;
    Panel(Scheduler& s, const std::string& name)
        : scs(name + ".scs", s), disp(name + ".disp", s), power(name + ".power", s, true),
          scs_d(scs.add_driver("test")), disp_d(disp.add_driver("test")), power_d(power.add_driver("test")) {
      lcd = std::make_unique<MemoryLcd>(s, scs, disp, power);
      power.drive(power_d, Drive::Low);
      disp.drive(disp_d, Drive::High);
    }
  };
  Panel bitwise(sched, "a"), framed(sched, "b");
  sched.run_until(sched.now() + ms(1));
  const Pattern pattern = [](int x, int y) { return ((x * 7 + y * 3) / 5) % 2 == 0; };
  for (int period = 0; period < 400; ++period) {
    std::vector<std::uint8_t> bytes;
    if (rng() % 4 == 0) {
      bytes = short_command(rng() % 2 ? kVcomHi : kClear);
    } else {
      const int first = static_cast<int>(rng() % 96);
      // One to four lines, with the end clamped to the last row. A first row of 94 with three more
      // gives 94 to 95.
      bytes = line_write(pattern, first, std::min(95, first + static_cast<int>(rng() % 4)), rng() % 2 ? kVcomHi : 0);
    }
    std::vector<unsigned> bits;
    for (std::uint8_t b : bytes)
      for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1u);
    // Flips come before the cut because the cut can leave no bits at all, and the modulo needs a
    // size above zero. An empty stream is still useful: an SCS period without any clock.
    for (unsigned flips = rng() % 3; flips > 0; --flips) bits[rng() % bits.size()] ^= 1u;
    if (rng() % 3 == 0) bits.resize(rng() % bits.size());
    if (rng() % 4 == 0)
      for (unsigned n = rng() % 40; n > 0; --n) bits.push_back(rng() % 2);

    for (Panel* p : {&bitwise, &framed}) p->scs.drive(p->scs_d, Drive::High);
    for (std::size_t at = 0; at < bits.size();) {
      sched.run_until(sched.now() + us(10));
      // One to 16 bits, limited to what is left, so frame borders drift across the borders of
      // bytes and lines.
      const unsigned n = std::min<std::size_t>(1 + rng() % 16, bits.size() - at);
      std::uint16_t frame = 0;
      for (unsigned i = 0; i < n; ++i, ++at) {
        // The clock stands still inside this loop, so the single bits carry the same time as the
        // whole frame that follows them.
        bitwise.lcd->transfer(static_cast<std::uint16_t>(bits[at]), 1);
        // The first bit ends up highest, as on the wire: the bits 1, 0, 1 become frame 5 with n =
        // 3.
        frame = static_cast<std::uint16_t>(frame << 1 | bits[at]);
      }
      framed.lcd->transfer(frame, n);
    }
    for (Panel* p : {&bitwise, &framed}) p->scs.drive(p->scs_d, Drive::Low);
    sched.run_until(sched.now() + us(50));
    // Compared after each period, so a failure names the stream that first made the memories
    // differ.
    ASSERT_TRUE(bitwise.lcd->memory() == framed.lcd->memory()) << "period " << period << " seed " << seed;
  }
  const MemoryLcd& a = *bitwise.lcd;
  const MemoryLcd& b = *framed.lcd;
  EXPECT_EQ(a.counters().transfers, b.counters().transfers);
  EXPECT_EQ(a.counters().frames, b.counters().frames);
  EXPECT_EQ(a.counters().lines_written, b.counters().lines_written);
  EXPECT_EQ(a.counters().clears, b.counters().clears);
  EXPECT_EQ(a.counters().vcom_commands, b.counters().vcom_commands);
  EXPECT_EQ(a.counters().vcom_toggles, b.counters().vcom_toggles);
  EXPECT_EQ(a.counters().bits, b.counters().bits);
  // Guards against an empty success: two panels that rejected everything would agree as well.
  EXPECT_GT(a.counters().lines_written, 100u);
  // The sizes must match before the loop indexes both lists with one counter. The same holds for
  // the transfer records below.
  ASSERT_EQ(a.violations().size(), b.violations().size()) << "seed " << seed;
  std::set<LcdViolationKind> kinds;
  for (std::size_t i = 0; i < a.violations().size(); ++i) {
    EXPECT_EQ(a.violations()[i].time, b.violations()[i].time) << i;
    EXPECT_EQ(a.violations()[i].kind, b.violations()[i].kind) << i;
    EXPECT_EQ(a.violations()[i].text, b.violations()[i].text) << i;
    kinds.insert(a.violations()[i].kind);
  }
  // The streams reach the violations of a line's and a command's structure.
  for (LcdViolationKind k : {LcdViolationKind::BadAddress, LcdViolationKind::ShortLine,
                             LcdViolationKind::ShortCommand, LcdViolationKind::MissingTrailer})
    EXPECT_TRUE(kinds.contains(k)) << to_string(k) << " never raised; seed " << seed;
  ASSERT_EQ(a.transfers().size(), b.transfers().size());
  for (std::size_t i = 0; i < a.transfers().size(); ++i) {
    EXPECT_EQ(a.transfers()[i].lines_written, b.transfers()[i].lines_written) << i;
    EXPECT_EQ(a.transfers()[i].clean, b.transfers()[i].clean) << i;
    EXPECT_EQ(a.transfers()[i].mode, b.transfers()[i].mode) << i;
  }
}

}  // namespace
}  // namespace vb
