// The clock and the clock settings on the real image, entered from the menu with
// the touch keys. The clock: what it reads from the real-time clock each second or
// each minute, what it sends to the panel and what the panel then shows, the core in
// power-down in between, and the way back with the 'wakeup' key. The settings: the
// form read on entry, the digit limits, the cursor, and what OK, Cancel and the
// one-minute time-out leave in the clock chip.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ui_driver.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/mcu/i2c.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
using vb::I2cLogEntry;
using vb::Pcf8523;
using vb::Picos;

constexpr std::uint32_t kIocon = 0x40044000;

std::string hex(std::uint8_t b) {
  char s[4];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// "S D0+ 03+ Sr D1+ ss+ mm+ hh+ dd+ wd+ mo+ yy- P" for a record.
std::string time_read(const Bytes& r) {
  std::string s = "S D0+ 03+ Sr D1+";
  for (std::size_t i = 0; i < 7; ++i) s += " " + hex(r[i]) + (i < 6 ? "+" : "-");
  return s + " P";
}
std::string time_write(const Bytes& r) {
  std::string s = "S D0+ 03+";
  for (std::uint8_t b : r) s += " " + hex(b) + "+";
  return s + " P";
}
// The record a time read carried, or nothing if `t` is no time read.
std::optional<Bytes> record_of(const std::string& t) {
  if (t.rfind("S D0+ 03+ Sr D1+ ", 0) != 0) return std::nullopt;
  std::istringstream in(t.substr(17));
  Bytes r;
  std::string tok;
  while (in >> tok && tok != "P") r.push_back(static_cast<std::uint8_t>(std::stoul(tok.substr(0, 2), nullptr, 16)));
  if (r.size() != 7) return std::nullopt;
  return r;
}

const char* const kWeekdays[] = {"Sunday   ", "Monday   ", "Tuesday  ", "Wednesday", "Thursday ", "Friday   ",
                                 "Saturday "};
const char* const kMonths[] = {"", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- the clock --------------------------------------------------------------------------------

// Big digits: x and width of each cell, left to right (hh : mm : ss).
struct Cell {
  int x, width;
};
constexpr Cell kCells[] = {{6, 8}, {14, 8}, {22, 4}, {26, 8}, {34, 8}, {42, 4}, {46, 8}, {54, 8}};
constexpr int kDigitsY = 24;

class Clock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(user.boot_to_menu()); }

  // From the menu (box on "Clock") into the clock, with the clock chip at `t`, until
  // the core first powers down. The bus log and the panel's transfers start with the
  // clock's own entry (after the OK key's read).
  void enter(const Pcf8523::DateTime& t, bool oscillator_stopped = false) {
    board.rtc().set_time(t);
    board.rtc().set_oscillator_stop_flag(oscillator_stopped);
    enter();
  }
  void enter() {
    ASSERT_EQ(user.menu_cursor(), ui::kMenuClock);
    board.i2c().clear_log();
    board.keys().touch(ui::kOk);
    ASSERT_TRUE(board.run_until([&] { return !board.i2c().log().empty() && board.i2c().idle(); }, vb::ms(5)));
    ASSERT_EQ(user.transactions(), Strings{"S 41+ 80- P"});
    board.i2c().clear_log();
    board.lcd().clear_transfers();
    ASSERT_TRUE(user.wait_for(6, 84, "'wakeup' key", vb::ms(500)));
    ASSERT_TRUE(board.run_until([&] { return board.power_mode() == vb::PowerMode::PowerDown; }, vb::ms(100)));
    board.keys().release(ui::kOk);  // the controller is asleep by now and does not see it
    board.net("pwr_irq").clear_history();
  }
  // Runs until the next 1 Hz tick has been handled (its marker pulse has ended).
  void tick() {
    const auto& h = board.net("pwr_irq").history();
    std::size_t falls = 0;
    for (const vb::Edge& e : h) falls += !e.level;
    ASSERT_TRUE(board.run_until(
        [&] {
          std::size_t f = 0;
          for (const vb::Edge& e : h) f += !e.level;
          return f > falls;
        },
        vb::sec(2)));
  }
  // The big digits on the glass as text ("12:07:35", a blank cell is ' ', an
  // unknown one '?').
  std::string digits() {
    ui::Picture p = user.glass();
    std::string s;
    for (const Cell& c : kCells) {
      if (ui::blank(p, c.x, kDigitsY, c.x + c.width - 1, kDigitsY + 15)) {
        s += ' ';
        continue;
      }
      int g = ui::read_big_glyph(p, user.big_font(), c.x, kDigitsY, c.width);
      s += g < 0 ? '?' : g == 10 ? ':' : static_cast<char>('0' + g);
    }
    return s;
  }
  std::string clock_text(const Pcf8523::DateTime& t) {
    char s[16];
    std::snprintf(s, sizeof s, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return s;
  }
  std::string date_text(const Pcf8523::DateTime& t) {
    char s[16];
    std::snprintf(s, sizeof s, "%02d 20%02d", t.day, t.year % 100);
    return s;
  }
  void expect_date(const Pcf8523::DateTime& t) {
    EXPECT_TRUE(user.shows(6, 44, kWeekdays[t.weekday])) << "weekday reads '" << user.text(6, 44, 9) << "'";
    EXPECT_TRUE(user.shows(6, 54, kMonths[t.month])) << "month reads '" << user.text(6, 54, 3) << "'";
    EXPECT_TRUE(user.shows(30, 54, date_text(t))) << "day and year read '" << user.text(30, 54, 7) << "'";
  }
  Bytes record_now() {
    Bytes r;
    for (int i = 0; i < 7; ++i) r.push_back(board.rtc().peek(static_cast<std::uint8_t>(Pcf8523::kSeconds + i)));
    return r;
  }
  std::vector<vb::LcdTransfer> line_writes() {
    std::vector<vb::LcdTransfer> out;
    for (const auto& t : board.lcd().transfers())
      if (t.lines_written > 0) out.push_back(t);
    return out;
  }

  vb::Board board{DEMO_ELF};
  ui::Ui user{board};
};

// Every second: one read of the seven time registers, the digits drawn from it, and
// the band of lines 24..40 sent with VCOM turned; the first redraw sends the whole
// panel with the date. In between the core is powered down.
TEST_F(Clock, SecondsModeReadsAndRedrawsEverySecond) {
  const Pcf8523::DateTime start{2031, 7, 19, 12, 7, 33, 6};
  enter(start);
  EXPECT_EQ(user.transactions(), Strings{"S 3A+ 2D+ 00+ P"}) << "the accelerometer goes to standby on entry";
  EXPECT_TRUE(board.keys().asleep()) << "no key interrupts while the clock runs";
  EXPECT_EQ(board.mmio_read(kIocon + 4 * 9) & 7u, 1u) << "MOSI0 kept";
  EXPECT_EQ(board.mmio_read(kIocon + 4 * (24 + 29)) & 7u, 1u) << "SCK0 kept";
  board.i2c().clear_log();
  board.lcd().clear_transfers();

  vb::BoardStats s0 = board.stats();
  bool vcom = board.lcd().vcom();
  for (int s = 0; s < 6; ++s) {
    SCOPED_TRACE(testing::Message() << "tick " << s);
    std::size_t tx = user.transactions().size(), tr = board.lcd().transfers().size();
    tick();
    Pcf8523::DateTime now = board.rtc().time();
    Strings t = user.transactions();
    ASSERT_EQ(t.size(), tx + 1);
    EXPECT_EQ(t.back(), time_read(record_now()));
    ASSERT_EQ(board.lcd().transfers().size(), tr + 1);
    const vb::LcdTransfer& frame = board.lcd().transfers().back();
    EXPECT_EQ(frame.lines_written, s == 0 ? 96 : 17);
    EXPECT_EQ(frame.bytes.size(), s == 0 ? 1346u : 240u);
    EXPECT_NE(board.lcd().vcom(), vcom) << "VCOM turns with the update itself";
    vcom = board.lcd().vcom();
    EXPECT_EQ(digits(), clock_text(now));
    if (s == 0) expect_date(now);
  }
  // The awake time of the six seconds is the handlers' (P0.18 high), and a little.
  vb::BoardStats s1 = board.stats();
  Picos awake = s1.time_in_mode[0] - s0.time_in_mode[0];
  Picos handlers = 0;
  auto h = board.net("pwr_irq").history();
  for (std::size_t i = 1; i < h.size(); ++i)
    if (!h[i].level && h[i - 1].level) handlers += h[i].time - h[i - 1].time;
  EXPECT_GT(handlers, 0u);
  EXPECT_LT(awake, handlers + 6 * vb::us(100));
  EXPECT_EQ(s1.time_in_mode[1] - s0.time_in_mode[1], 0u) << "never plain sleep";
  ASSERT_TRUE(board.run_for(vb::ms(500)));
  EXPECT_EQ(board.power_mode(), vb::PowerMode::PowerDown);
}

// The digits select their glyphs straight from the register nibbles.
TEST_F(Clock, TheDigitsAreTheTimeTheClockChipHolds) {
  enter({2031, 7, 19, 12, 7, 33, 6});
  tick();
  const Pcf8523::DateTime times[] = {
      {2031, 7, 19, 12, 7, 34, 6}, {2040, 2, 29, 0, 0, 59, 3}, {2031, 7, 19, 9, 59, 58, 6},
      {2031, 7, 19, 20, 38, 16, 6}, {2031, 7, 19, 23, 41, 4, 6},
  };
  for (const auto& t : times) {
    SCOPED_TRACE(clock_text(t));
    board.rtc().set_time(t);  // the next increment, and its tick, a second from now
    tick();
    EXPECT_EQ(digits(), clock_text(board.rtc().time()));
  }
}

// The redraw at 00:00:00 sends the whole panel, so the new date shows; the one at
// 23:59:59 sends only the digit band. The oscillator-stop flag in the seconds byte
// does not keep midnight from being seen.
TEST_F(Clock, MidnightSendsTheWholePanelWithTheNewDate) {
  struct Case {
    Pcf8523::DateTime before;  // 23:59:57
    bool oscillator_stopped;
    Pcf8523::DateTime after;   // the next day, 00:00:00
  };
  const Case cases[] = {
      {{2031, 7, 19, 23, 59, 57, 6}, false, {2031, 7, 20, 0, 0, 0, 0}},
      {{2031, 7, 19, 23, 59, 57, 6}, true, {2031, 7, 20, 0, 0, 0, 0}},
      {{2031, 12, 31, 23, 59, 57, 3}, true, {2032, 1, 1, 0, 0, 0, 4}},
  };
  enter({2030, 1, 1, 8, 0, 0, 2});
  tick();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << date_text(c.before) << (c.oscillator_stopped ? ", oscillator-stop flag set" : ""));
    board.rtc().set_time(c.before);
    board.rtc().set_oscillator_stop_flag(c.oscillator_stopped);
    tick();  // 23:59:58
    tick();  // 23:59:59
    EXPECT_EQ(digits(), "23:59:59");
    EXPECT_EQ(line_writes().back().lines_written, 17);
    board.lcd().clear_transfers();
    tick();  // 00:00:00
    EXPECT_EQ(board.rtc().time(), c.after);
    ASSERT_EQ(line_writes().size(), 1u);
    EXPECT_EQ(line_writes().back().lines_written, 96);
    EXPECT_EQ(digits(), "00:00:00");
    expect_date(c.after);
    tick();  // 00:00:01: the band again
    EXPECT_EQ(line_writes().back().lines_written, 17);
  }
}

// Minute mode: the clock chip is read at entry and then once a minute, when the
// seconds counted since reach 60; the first tick draws at once; the ticks between
// only turn VCOM. The seconds cells stay blank.
TEST_F(Clock, MinuteModeReadsOnceAMinute) {
  struct Case {
    int seconds;              // at entry
    bool oscillator_stopped;  // 0x85 counts as 5
    int first_read;           // the tick that reads the clock again
  };
  for (const Case c : {Case{50, false, 10}, Case{5, true, 55}}) {
    SCOPED_TRACE(testing::Message() << "entered at second " << c.seconds << (c.oscillator_stopped ? ", OS set" : ""));
    board.write8(board.address_of("updateSeconds"), 0);
    // Land the entry just after a whole second, so that the entry read sees `seconds`.
    enter({2031, 7, 19, 12, 7, c.seconds, 6}, c.oscillator_stopped);
    Strings entry = user.transactions();
    ASSERT_EQ(entry.size(), 2u);
    std::optional<Bytes> read = record_of(entry[0]);
    ASSERT_TRUE(read.has_value()) << entry[0];
    EXPECT_EQ((*read)[0], (c.oscillator_stopped ? 0x80 : 0) | (c.seconds / 10 << 4 | c.seconds % 10));
    EXPECT_EQ(entry[1], "S 3A+ 2D+ 00+ P");
    EXPECT_EQ(board.read8("shadowSeconds"), c.seconds);

    board.i2c().clear_log();
    board.lcd().clear_transfers();
    std::uint64_t vcom0 = board.lcd().counters().vcom_commands;
    std::vector<int> reads, draws;
    for (int k = 1; k <= c.first_read + 61; ++k) {
      std::size_t tx = user.transactions().size(), lw = line_writes().size();
      tick();
      if (user.transactions().size() > tx) reads.push_back(k);
      if (line_writes().size() > lw) draws.push_back(k);
      if (k == 1) {
        EXPECT_EQ(digits(), "12:07   ") << "hours and minutes only";
        EXPECT_EQ(line_writes().back().lines_written, 96);
      }
    }
    EXPECT_EQ(reads, (std::vector<int>{c.first_read, c.first_read + 60}));
    EXPECT_EQ(draws, (std::vector<int>{1, c.first_read, c.first_read + 60}));
    for (const std::string& t : user.transactions()) EXPECT_TRUE(record_of(t).has_value()) << t;
    // Every other tick turned VCOM through a command of its own.
    EXPECT_EQ(board.lcd().counters().vcom_commands - vcom0, static_cast<std::uint64_t>(c.first_read + 61 - 3));
    EXPECT_EQ(digits(), clock_text(board.rtc().time()).substr(0, 5) + "   ");
    board.press_wakeup(true);
    ASSERT_TRUE(user.wait_for_menu(vb::sec(2)));
    board.press_wakeup(false);
  }
}

// The 'wakeup' key is looked at once a second, right after the tick: a press between
// two ticks is not seen; one held across a tick ends the clock after that tick.
TEST_F(Clock, TheWakeupKeyHeldAcrossATickReturnsToTheMenu) {
  enter({2031, 7, 19, 12, 7, 33, 6});
  tick();
  ASSERT_TRUE(board.run_for(vb::ms(200)));
  board.press_wakeup(true);
  ASSERT_TRUE(board.run_for(vb::ms(500)));
  board.press_wakeup(false);
  tick();
  ASSERT_TRUE(board.run_for(vb::ms(100)));
  EXPECT_TRUE(user.shows(6, 4, "Clock App")) << "a press between ticks is not seen";
  EXPECT_EQ(board.power_mode(), vb::PowerMode::PowerDown);

  ASSERT_TRUE(board.run_for(vb::ms(300)));
  board.press_wakeup(true);
  Picos pressed = board.now();
  tick();
  Picos ticked = board.now();
  ASSERT_TRUE(user.wait_for_menu(vb::ms(200)));
  board.press_wakeup(false);
  EXPECT_LT(ticked - pressed, vb::sec(1));
  EXPECT_EQ(board.read32("pcf8523_pFunc"), 0u) << "the callback is removed";
  EXPECT_FALSE(board.pin(1, 15).level()) << "the touch controller is awake again";
  EXPECT_FALSE(board.keys().asleep());
  EXPECT_EQ(user.menu_cursor(), ui::kMenuClock);
  // From now on each tick only turns VCOM.
  board.i2c().clear_log();
  std::uint64_t vcom = board.lcd().counters().vcom_commands;
  ASSERT_TRUE(board.run_for(vb::sec(3)));
  EXPECT_TRUE(board.i2c().log().empty());
  EXPECT_EQ(board.lcd().counters().vcom_commands - vcom, 3u);
}

// Register values outside the calendar draw no lookup past the tables: a month
// above 12 or a weekday above 6 reads "---", a nibble above the font's ten digits
// and colon leaves its cell blank, a month 00 draws nothing.
TEST_F(Clock, ValuesOutsideTheTablesDrawDashesOrBlanks) {
  struct Case {
    const char* what;
    std::uint8_t hours, minutes, weekday, months;
    const char* digits;
    const char* weekday_text;
    const char* month_text;
  };
  const Case cases[] = {
      {"month 13, weekday 7, hours 1F", 0x1F, 0x07, 7, 0x13, "1 :07:1?", "---      ", "---"},
      {"month 00, minutes 5A", 0x12, 0x5A, 3, 0x00, "12:5::1?", "Wednesday", "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.rtc().set_time(2031, 7, 19, 0, 0, 10);
    board.rtc().write_register(Pcf8523::kHours, c.hours);
    board.rtc().write_register(Pcf8523::kMinutes, c.minutes);
    board.rtc().write_register(Pcf8523::kWeekdays, c.weekday);
    board.rtc().write_register(Pcf8523::kMonths, c.months);
    board.rtc().set_oscillator_stop_flag(false);
    enter();
    tick();  // the first redraw: the whole panel
    std::string d = digits();
    std::string want = c.digits;
    want[7] = d[7];  // the seconds units run on
    EXPECT_EQ(d, want);
    EXPECT_TRUE(user.shows(6, 44, c.weekday_text)) << user.text(6, 44, 9);
    EXPECT_TRUE(user.shows(6, 54, c.month_text)) << user.text(6, 54, 3);
    EXPECT_TRUE(user.shows(30, 54, "19 2031")) << user.text(30, 54, 7);
    board.press_wakeup(true);
    ASSERT_TRUE(user.wait_for_menu(vb::sec(2)));
    board.press_wakeup(false);
  }
}

}  // namespace
