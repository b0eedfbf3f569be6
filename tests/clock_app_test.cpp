// The clock and the clock settings on the real image, entered from the menu with
// the touch keys. The clock: what it reads from the real-time clock each second or
// each minute, what it sends to the panel and what the panel then shows, the core in
// power-down in between, and the way back with the 'wakeup' key. The settings: the
// form read on entry, the digit limits, the cursor, and what OK, Cancel and the
// one-minute time-out leave in the clock chip.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "ui_driver.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/syscon.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
using vb::I2cLogEntry;
using vb::Pcf8523;
using vb::Picos;

// A wake-up from power-down to a locked PLL: the crystal's start-up, then the lock.
constexpr Picos kWakeWait = vb::Syscon::kSysOscStartTime + vb::Syscon::kPllLockTime;

// The times a net rose.
std::vector<Picos> pulses_from(const std::vector<vb::Edge>& history) {
  std::vector<Picos> out;
  for (const vb::Edge& e : history)
    if (e.level) out.push_back(e.time);
  return out;
}

using bytes::hex;
using bytes::reversed;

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

class Clock : public fw::FirmwareTest {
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
    board.net("pwr_irq").record_history();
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
  for (const chip::PinFunction& f : {chip::pinfunc::kMosi0, chip::pinfunc::kSck0Pio1_29})
    EXPECT_EQ(board.mmio_read(chip::iocon(f.port, f.pin)) & vb::Iocon::kFunc, f.func)
        << "P" << f.port << "." << f.pin << " kept for SSP0";
  board.i2c().clear_log();
  board.lcd().clear_transfers();
  board.pin(0, 11).clear_history();
  // The core clock at each start of the handler's marker pulse.
  auto clock_at_handler = std::make_shared<std::vector<std::uint64_t>>();
  board.net("pwr_irq").subscribe([this, clock_at_handler](bool high) {
    if (high) clock_at_handler->push_back(board.syscon().system_clock_hz());
  });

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
    // Line addresses, sent least significant bit first: lines 1..96 (y 0..95), or
    // 25..41 for the band y 24..40.
    int first = s == 0 ? 0 : 24, count = frame.lines_written;
    for (int i = 0; i < count && static_cast<std::size_t>(1 + 14 * i) < frame.bytes.size(); ++i)
      EXPECT_EQ(frame.bytes[static_cast<std::size_t>(1 + 14 * i)].value, reversed(static_cast<std::uint8_t>(first + i + 1)))
          << "line " << first + i;
    EXPECT_NE(board.lcd().vcom(), vcom) << "VCOM turns with the update itself";
    vcom = board.lcd().vcom();
    EXPECT_EQ(digits(), clock_text(now));
    if (s == 0) expect_date(now);
  }
  // Each tick wakes the core on the IRC, which waits for the crystal and the PLL's
  // lock (kWakeWait) before the handler runs at 48 MHz. The awake time of the six
  // seconds is those waits and the handlers' (P0.18 high), and a little.
  vb::BoardStats s1 = board.stats();
  Picos awake = s1.time_in_mode[0] - s0.time_in_mode[0];
  Picos handlers = 0;
  auto h = board.net("pwr_irq").history();
  for (std::size_t i = 1; i < h.size(); ++i)
    if (!h[i].level && h[i - 1].level) handlers += h[i].time - h[i - 1].time;
  EXPECT_GT(handlers, 0u);
  EXPECT_GT(awake, handlers + 6 * kWakeWait);
  EXPECT_LT(awake, handlers + 6 * (kWakeWait + vb::us(100)));
  EXPECT_EQ(*clock_at_handler, std::vector<std::uint64_t>(6, 48'000'000)) << "every handler on the PLL";
  std::vector<Picos> ticks;
  for (const vb::Edge& e : board.pin(0, 11).history())
    if (!e.level) ticks.push_back(e.time);
  auto p = pulses_from(h);
  ASSERT_EQ(ticks.size(), 6u);
  ASSERT_EQ(p.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_GE(p[i] - ticks[i], kWakeWait) << "tick " << i;
    EXPECT_LT(p[i] - ticks[i], kWakeWait + vb::us(5)) << "tick " << i;
  }
  EXPECT_EQ(board.rules().count("pll-unlocked"), 0u);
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

namespace {

// ---- the clock settings ------------------------------------------------------------------------

constexpr int kCursorOk = 12, kCursorCancel = 13, kCursorWeekday = 10, kCursorMode = 11;
// Where each digit field is drawn, in cursor order.
constexpr std::pair<int, int> kDigitAt[] = {{38, 18}, {45, 18}, {59, 18}, {66, 18}, {80, 18},
                                            {87, 18}, {38, 30}, {45, 30}, {59, 30}, {66, 30}};

class Settings : public fw::FirmwareTest {
 protected:
  void SetUp() override { ASSERT_TRUE(user.boot_to_menu()); }

  // From the menu into the settings, the clock chip at `t`, until the first poll has
  // drawn the form with the years' tens digit highlighted. `entry` is the record the
  // form was read from.
  void enter(const Pcf8523::DateTime& t, const std::function<void()>& before = {}) {
    board.rtc().set_time(t);
    board.rtc().set_oscillator_stop_flag(false);
    if (before) before();
    board.i2c().clear_log();
    board.net("pwr_irq").record_history();
    scanned_ = 0;
    polls_ = 0;
    ASSERT_TRUE(user.open(ui::kMenuClockSettings));
    ASSERT_TRUE(user.wait_for(6, 4, "Set Clock App", vb::sec(1)));
    ASSERT_TRUE(board.run_until([&] { return user.shows(53, 79, "Cancel") && highlighted_at(0); }, vb::sec(1)));
    for (const std::string& tx : user.transactions())
      if (auto r = record_of(tx)) {
        entry = *r;
        break;
      }
    cursor_ = 0;
  }

  // Key reads from thread mode (the form's polls); the key handler's own reads come
  // with the marker pin P0.18 high.
  int polls() {
    const auto& log = board.i2c().log();
    const auto& irq = board.net("pwr_irq").history();
    for (; scanned_ + 2 < log.size(); ++scanned_) {
      const I2cLogEntry& s = log[scanned_];
      const I2cLogEntry& a = log[scanned_ + 1];
      if (s.kind != I2cLogEntry::Kind::Start || a.kind != I2cLogEntry::Kind::Address || a.byte != 0x41) continue;
      bool in_handler = false;
      for (const vb::Edge& e : irq) {
        if (e.time > s.time) break;
        in_handler = e.level;
      }
      if (in_handler) continue;
      ++polls_;
      last_poll_read_ = log[scanned_ + 2].byte;
    }
    return polls_;
  }
  std::uint8_t last_poll_read() {
    polls();
    return last_poll_read_;
  }
  // Clears the bus log; the polls counted so far stay counted.
  void clear_bus_log() {
    polls();
    board.i2c().clear_log();
    scanned_ = 0;
  }
  bool wait_polls(int n, Picos timeout) {
    return board.run_until([&] { return polls() >= n; }, timeout);
  }
  // Fingers on `keys` for exactly one poll, off again as soon as it has read them
  // (an OK still held when the form ends would be taken by the menu as a choice).
  void key(std::uint8_t keys) {
    ASSERT_TRUE(board.run_until([&] { return board.i2c().idle(); }, vb::ms(5)));
    int p = polls();
    board.keys().touch(keys);
    ASSERT_TRUE(wait_polls(p + 1, vb::ms(400)));
    ASSERT_TRUE(board.run_until([&] { return board.i2c().idle(); }, vb::ms(5)));
    board.keys().release(keys);
    // Done with the poll: back in the delay before the next (or, the form left,
    // asleep in the menu), the panel deselected.
    ASSERT_TRUE(board.run_until(
        [&] {
          return !board.net("lcd_cs").level() &&
                 (board.cpu().sleeping() || board.image().describe(board.cpu().reg(15)).rfind("sysTickDelay", 0) == 0);
        },
        vb::ms(300)));
  }
  void move_to(int target) {
    int right = (target - cursor_ + 14) % 14;
    for (int i = 0; i < std::min(right, 14 - right); ++i) key(right <= 7 ? ui::kRight : ui::kLeft);
    cursor_ = target;
    ASSERT_TRUE(highlighted_at(target)) << "cursor " << target;
  }
  // The field under `cursor` drawn white on black.
  bool highlighted_at(int cursor) {
    if (cursor < kCursorWeekday) {
      auto [x, y] = kDigitAt[cursor];
      ui::Picture p = user.glass();
      for (char d = '0'; d <= '9'; ++d)
        if (ui::text_at(p, user.font(), x, y, std::string(1, d), true)) return true;
      return false;
    }
    if (cursor == kCursorWeekday) {
      for (const char* w : kWeekdays)
        if (user.shows(38, 42, w, true)) return true;
      return user.shows(38, 42, "---      ", true);
    }
    if (cursor == kCursorMode) return user.shows(48, 62, "Yes", true) || user.shows(48, 62, "No ", true);
    if (cursor == kCursorOk) return user.shows(21, 79, "OK", true);
    return user.shows(53, 79, "Cancel", true);
  }
  std::vector<std::string> clock_writes() {
    std::vector<std::string> out;
    for (const std::string& t : user.transactions())
      if (t.rfind("S D0+ 03+ ", 0) == 0 && t.find("Sr") == std::string::npos) out.push_back(t);
    return out;
  }

  ui::Ui user{board};
  Bytes entry;
  int cursor_ = 0;

 private:
  std::size_t scanned_ = 0;
  int polls_ = 0;
  std::uint8_t last_poll_read_ = 0;
};

// The form shows the record read on entry; with no answer from the clock it starts
// at 2000-01-01 00:00 on a Saturday, and OK stores that.
TEST_F(Settings, TheFormShowsTheRecordReadOnEntry) {
  struct Case {
    const char* what;
    bool clock_answers;
    int weekday;
    const char *date, *time, *weekday_text;
  };
  for (const Case& c : {Case{"clock answering", true, 6, "31-07-19", "12:07", "Saturday "},
                        Case{"weekday 7", true, 7, "31-07-19", "12:07", "---      "},
                        Case{"clock not answering", false, 6, "00-01-01", "00:00", "Saturday "}}) {
    SCOPED_TRACE(c.what);
    enter({2031, 7, 19, 12, 7, 33, c.weekday}, [&] {
      if (!c.clock_answers) board.i2c().set_nack_from(Pcf8523::kAddress, 0);
    });
    if (c.clock_answers) {
      ASSERT_EQ(entry.size(), 7u);
    }
    board.i2c().clear_faults();
    const std::pair<std::pair<int, int>, std::string> texts[] = {
        // The digits and the mode overwrite the trailing blanks of the labels.
        {{6, 18}, "Date:"},       {{6, 30}, "Time:"},     {{6, 42}, "Day: "}, {{6, 54}, "Update each "},
        {{6, 62}, "second:"},    {{48, 62}, "Yes "},     {{21, 79}, "OK"},   {{53, 79}, "Cancel"},
        {{52, 18}, "-"},          {{73, 18}, "-"},        {{52, 30}, ":"},    {{38, 42}, c.weekday_text},
    };
    for (const auto& [at, s] : texts) EXPECT_TRUE(user.shows(at.first, at.second, s)) << s << " at " << at.first;
    std::string date = c.date, time = c.time;
    std::string shown;
    for (int f = 0; f < 10; ++f) {
      auto [x, y] = kDigitAt[f];
      shown += user.text(x, y, 1, f == 0);
    }
    EXPECT_EQ(shown, date.substr(0, 2) + date.substr(3, 2) + date.substr(6, 2) + time.substr(0, 2) + time.substr(3, 2));
    EXPECT_TRUE(highlighted_at(0));
    if (!c.clock_answers) {
      clear_bus_log();
      move_to(kCursorOk);
      key(ui::kOk);
      EXPECT_EQ(clock_writes(), Strings{"S D0+ 03+ 00+ 00+ 00+ 01+ 06+ 01+ 00+ P"});
      ASSERT_TRUE(user.wait_for_menu(vb::sec(1)));
    } else {
      move_to(kCursorCancel);
      key(ui::kOk);
      ASSERT_TRUE(user.wait_for_menu(vb::sec(1)));
    }
  }
}

// UP and DOWN on one digit within its limit, which looks only at the digit it
// depends on; OK then stores the edited record with the seconds byte read on entry.
struct DigitCase {
  const char* name;
  Pcf8523::DateTime t;
  std::uint8_t months;  // written over the month register when not 0xFF
  int cursor;
  std::uint8_t key;
  const char* shown;  // the field afterwards
  int reg;            // the record byte the edit changes ...
  std::uint8_t value; // ... and its new value
};

void PrintTo(const DigitCase& c, std::ostream* os) { *os << c.name; }

class DigitLimits : public Settings, public ::testing::WithParamInterface<DigitCase> {};

TEST_P(DigitLimits, OneStepWrapsWithinTheFieldsLimitAndOkStoresIt) {
  const DigitCase& c = GetParam();
  enter(c.t, [&] {
    if (c.months != 0xFF) board.rtc().write_register(Pcf8523::kMonths, c.months);
  });
  ASSERT_EQ(entry.size(), 7u);
  move_to(c.cursor);
  key(c.key);
  if (c.cursor < kCursorWeekday) {
    auto [x, y] = kDigitAt[c.cursor];
    EXPECT_TRUE(user.shows(x, y, c.shown, true)) << "reads '" << user.text(x, y, 1, true) << "'";
  } else {
    EXPECT_TRUE(user.shows(38, 42, c.shown, true)) << "reads '" << user.text(38, 42, 9, true) << "'";
  }
  clear_bus_log();
  move_to(kCursorOk);
  key(ui::kOk);
  Bytes stored = entry;
  stored[static_cast<std::size_t>(c.reg)] = c.value;
  EXPECT_EQ(clock_writes(), Strings{time_write(stored)});
  ASSERT_TRUE(user.wait_for_menu(vb::sec(1)));
  EXPECT_EQ(board.rtc().peek(static_cast<std::uint8_t>(Pcf8523::kSeconds + c.reg)), c.value);
}

enum Reg { kSec, kMin, kHour, kDay, kWday, kMonth, kYear };
const DigitCase kDigitCases[] = {
    {"YearsTens9Up", {2095, 3, 14, 10, 20, 30, 0}, 0xFF, 0, ui::kUp, "0", kYear, 0x05},
    {"YearsUnits0Down", {2030, 3, 14, 10, 20, 30, 0}, 0xFF, 1, ui::kDown, "9", kYear, 0x39},
    {"MonthUnits2UpUnderTens1", {2031, 12, 14, 10, 20, 30, 0}, 0xFF, 3, ui::kUp, "0", kMonth, 0x10},
    {"MonthUnits0DownUnderTens1", {2031, 10, 14, 10, 20, 30, 0}, 0xFF, 3, ui::kDown, "2", kMonth, 0x12},
    {"MonthUnits9UpUnderTens0", {2031, 9, 14, 10, 20, 30, 0}, 0xFF, 3, ui::kUp, "0", kMonth, 0x00},
    {"MonthUnits0DownUnderTens0", {2031, 1, 14, 10, 20, 30, 0}, 0x00, 3, ui::kDown, "9", kMonth, 0x09},
    {"MonthTensUpFrom09Gives19", {2031, 9, 14, 10, 20, 30, 0}, 0xFF, 2, ui::kUp, "1", kMonth, 0x19},
    {"FebruaryDaysTens2Up", {2031, 2, 25, 10, 20, 30, 2}, 0xFF, 4, ui::kUp, "0", kDay, 0x05},
    {"FebruaryDaysTens0Down", {2031, 2, 5, 10, 20, 30, 3}, 0xFF, 4, ui::kDown, "2", kDay, 0x25},
    {"JulyDaysTens3Up", {2031, 7, 30, 10, 20, 30, 3}, 0xFF, 4, ui::kUp, "0", kDay, 0x00},
    {"JulyDaysTens2UpGives3", {2031, 7, 29, 10, 20, 30, 2}, 0xFF, 4, ui::kUp, "3", kDay, 0x39},
    {"DaysUnits1UpUnderTens3", {2031, 7, 31, 10, 20, 30, 4}, 0xFF, 5, ui::kUp, "0", kDay, 0x30},
    {"HoursUnits3UpUnderTens2", {2031, 7, 19, 23, 20, 30, 6}, 0xFF, 7, ui::kUp, "0", kHour, 0x20},
    {"HoursUnits9UpUnderTens1", {2031, 7, 19, 19, 20, 30, 6}, 0xFF, 7, ui::kUp, "0", kHour, 0x10},
    {"HoursTens2Up", {2031, 7, 19, 21, 20, 30, 6}, 0xFF, 6, ui::kUp, "0", kHour, 0x01},
    {"MinutesTens0Down", {2031, 7, 19, 21, 7, 30, 6}, 0xFF, 8, ui::kDown, "5", kMin, 0x57},
    {"MinutesUnits9Up", {2031, 7, 19, 21, 49, 30, 6}, 0xFF, 9, ui::kUp, "0", kMin, 0x40},
    {"OkOnADigitChangesNothing", {2031, 7, 19, 21, 49, 30, 6}, 0xFF, 9, ui::kOk, "9", kMin, 0x49},
    {"TwoKeysChangeNothing", {2031, 7, 19, 21, 49, 30, 6}, 0xFF, 9, 0x0C, "9", kMin, 0x49},
    {"WeekdaySundayDown", {2031, 7, 20, 21, 49, 30, 0}, 0xFF, kCursorWeekday, ui::kDown, "Saturday ", kWday, 6},
    {"WeekdaySaturdayUp", {2031, 7, 19, 21, 49, 30, 6}, 0xFF, kCursorWeekday, ui::kUp, "Sunday   ", kWday, 0},
    // The clock's weekday field has three bits: 7 is above the names. The key that
    // brings the cursor onto the field already runs its handler, which turns 7
    // into 0 (Sunday); UP then gives Monday, DOWN Saturday.
    {"Weekday7Up", {2031, 7, 19, 21, 49, 30, 7}, 0xFF, kCursorWeekday, ui::kUp, "Monday   ", kWday, 1},
    {"Weekday7Down", {2031, 7, 19, 21, 49, 30, 7}, 0xFF, kCursorWeekday, ui::kDown, "Saturday ", kWday, 6},
};
INSTANTIATE_TEST_SUITE_P(Form, DigitLimits, ::testing::ValuesIn(kDigitCases),
                         [](const ::testing::TestParamInfo<DigitCase>& i) { return std::string(i.param.name); });

// RIGHT on Cancel goes round to the years' tens digit, LEFT from there back to Cancel.
TEST_F(Settings, TheCursorWrapsAroundBothWays) {
  enter({2031, 7, 19, 12, 7, 33, 6});
  key(ui::kLeft);
  EXPECT_TRUE(highlighted_at(kCursorCancel));
  EXPECT_FALSE(highlighted_at(0));
  EXPECT_TRUE(user.shows(38, 18, "3")) << "back in normal video";
  key(ui::kRight);
  EXPECT_TRUE(highlighted_at(0));
  EXPECT_TRUE(user.shows(53, 79, "Cancel"));
  key(ui::kLeft);
  key(ui::kLeft);
  EXPECT_TRUE(highlighted_at(kCursorOk));
}

// Cancel stores nothing, and the 'wakeup' key does nothing here; the seconds mode
// changed on the form is kept all the same, and the clock runs in it.
TEST_F(Settings, CancelStoresNothingButKeepsTheSecondsMode) {
  enter({2031, 7, 19, 12, 7, 33, 6});
  move_to(kCursorMode);
  key(ui::kUp);
  EXPECT_TRUE(user.shows(48, 62, "No ", true));
  EXPECT_EQ(board.read8("updateSeconds"), 0);
  board.press_wakeup(true);
  ASSERT_TRUE(board.run_for(vb::sec(1)));
  board.press_wakeup(false);
  EXPECT_TRUE(user.shows(6, 4, "Set Clock App"));
  move_to(kCursorCancel);
  key(ui::kOk);
  ASSERT_TRUE(user.wait_for_menu(vb::sec(1)));
  EXPECT_TRUE(clock_writes().empty()) << clock_writes().front();
  EXPECT_EQ(user.menu_cursor(), ui::kMenuClockSettings);
  EXPECT_EQ(board.read8("updateSeconds"), 0);

  // The clock now draws hours and minutes and reads the chip once at entry.
  clear_bus_log();
  ASSERT_TRUE(user.open(ui::kMenuClock));
  ASSERT_TRUE(user.wait_for(6, 4, "Clock App", vb::sec(1)));
  ASSERT_TRUE(board.run_for(vb::sec(3)));
  int reads = 0;
  for (const std::string& t : user.transactions()) reads += record_of(t).has_value();
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(ui::blank(user.glass(), 42, 24, 61, 39)) << "no seconds";
}

// After the last key the form waits 200 polls; the next one ends it without
// storing, even when that poll reads a key.
TEST_F(Settings, AMinuteWithoutAKeyEndsTheFormWithoutStoring) {
  enter({2031, 7, 19, 12, 7, 33, 6});
  move_to(kCursorOk);
  // The poll that read the last key was active; count the quiet ones after it.
  int last_active = polls();
  Picos last_key = board.now();
  ASSERT_TRUE(wait_polls(last_active + 200, vb::sec(61)));
  ASSERT_TRUE(board.run_for(vb::ms(50)));
  EXPECT_TRUE(user.shows(21, 79, "OK", true)) << "the 200th quiet poll keeps the form";
  ASSERT_TRUE(board.run_until([&] { return board.i2c().idle(); }, vb::ms(5)));
  // A key for the 201st poll: it is not acted on.
  board.keys().touch(ui::kRight);
  ASSERT_TRUE(user.wait_for_menu(vb::ms(400)));
  board.keys().release(ui::kRight);
  Picos ended = board.now();
  EXPECT_EQ(polls(), last_active + 201);
  EXPECT_EQ(last_poll_read(), ui::kRight) << "the last poll read the key and left all the same";
  EXPECT_GT(ended - last_key, vb::sec(60));
  EXPECT_LT(ended - last_key, vb::sec(61));
  EXPECT_TRUE(clock_writes().empty()) << clock_writes().front();
  EXPECT_EQ(user.menu_cursor(), ui::kMenuClockSettings);
}

}  // namespace
