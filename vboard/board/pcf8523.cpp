/*
 * Models a real-time clock without ticking every second: ref_ holds the time registers at a
 * reference point, first_ is the moment of the next increment after it, and current() computes the
 * present time on demand. Code that changes part of this state calls rebase() first, so that
 * elapsed seconds are counted under the old settings. Scheduled events serve second and alarm
 * flags, interrupt pulses and watched clock edges, and all lead to update_int(), which drives the
 * one shared pin. A bus access freezes the counters in start() and releases them in end_access(),
 * which applies at most one held-back increment.
 */
#include "pcf8523.hpp"

namespace vb {

namespace {

// Bits each register keeps (unused bits read 0).
constexpr std::array<std::uint8_t, Pcf8523::kRegCount> kMask{
    0xAF,  // Control_1: bit 6 unused, SR always reads 0
    0xFF,  // Control_2
    0xEF,  // Control_3
    0xFF,  // Seconds: OS and 00..59
    0x7F,  // Minutes
    0x3F,  // Hours
    0x3F,  // Days
    0x07,  // Weekdays
    0x1F,  // Months
    0xFF,  // Years
    0xFF,  // Minute_alarm
    0xBF,  // Hour_alarm
    0xBF,  // Day_alarm
    0x87,  // Weekday_alarm
    0xFF,  // Offset
    0xFF,  // Tmr_CLKOUT_ctrl
    0x07,  // Tmr_A_freq_ctrl
    0xFF,  // Tmr_A_reg
    0x77,  // Tmr_B_freq_ctrl
    0xFF,  // Tmr_B_reg
};

// Nibbles above 9 are accepted and simply weighted: 0x1F gives 1 * 10 + 15 = 25, which to_bcd()
// would write back as 0x25.
int from_bcd(std::uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }
std::uint8_t to_bcd(int v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }

bool leap(int yy) { return yy % 4 == 0; }  // 2000..2099
int days_in_month(int month, int yy) {
  switch (month) {
    case 2: return leap(yy) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;  // also for month values no calendar has
  }
}

// The counters as numbers. Out-of-range values come from writes of counts the
// device never reaches by itself; they are carried at their next increment.
struct Counts {
  int sec, min, hour, day, wday, month, year;  // hour 0..23
};

// Turns register bytes into plain numbers, with hours as 0..23 for valid input in both formats.
// The top bit of the seconds byte is the OS flag and is masked off, so encode() has to be given it
// separately.
Counts decode(const std::array<std::uint8_t, 7>& r, bool h12) {
  Counts c{};
  c.sec = from_bcd(r[0] & 0x7F);
  c.min = from_bcd(r[1] & 0x7F);
  if (h12) {
    int h = from_bcd(r[2] & 0x1F);
    // In 12-hour form 12 counts as 0 before the PM offset is added: 0x12 (12 AM) gives 0 and 0x32
    // (12 PM) gives 12.
    c.hour = (h == 12 ? 0 : h) + ((r[2] & 0x20) ? 12 : 0);
  } else {
    c.hour = from_bcd(r[2] & 0x3F);
  }
  c.day = from_bcd(r[3] & 0x3F);
  c.wday = r[4] & 0x07;
  c.month = from_bcd(r[5] & 0x1F);
  c.year = from_bcd(r[6]);
  return c;
}

std::array<std::uint8_t, 7> encode(const Counts& c, bool h12, std::uint8_t os_bit) {
  std::array<std::uint8_t, 7> r{};
  r[0] = static_cast<std::uint8_t>(os_bit | (to_bcd(c.sec) & 0x7F));
  r[1] = to_bcd(c.min) & 0x7F;
  if (h12) {
    int h = c.hour % 12;
    // The inverse of decode(): hour 0 becomes 0x12, hour 12 becomes 0x32 and hour 13 becomes 0x21.
    r[2] = static_cast<std::uint8_t>((c.hour >= 12 ? 0x20 : 0) | to_bcd(h == 0 ? 12 : h));
  } else {
    r[2] = to_bcd(c.hour) & 0x3F;
  }
  r[3] = to_bcd(c.day) & 0x3F;
  r[4] = static_cast<std::uint8_t>(c.wday & 0x07);
  r[5] = to_bcd(c.month) & 0x1F;
  r[6] = static_cast<std::uint8_t>(to_bcd(c.year % 100));
  return r;
}

void next_day(Counts& c) {
  // The weekday is a counter of its own and is not derived from the date; the unused value 7 also
  // goes to 0.
  c.wday = c.wday >= 6 ? 0 : c.wday + 1;
  // Comparing with the month's length also carries a day that was too large already: day 35 goes
  // to day 1 of the next month.
  if (++c.day <= days_in_month(c.month, c.year)) return;
  c.day = 1;
  if (++c.month <= 12) return;
  c.month = 1;
  c.year = c.year >= 99 ? 0 : c.year + 1;
}

void next_second(Counts& c) {
  // Each stage tests for less than its limit, so a written value such as 75 goes to 0 with a carry
  // at its next increment instead of counting on.
  if (++c.sec < 60) return;
  c.sec = 0;
  if (++c.min < 60) return;
  c.min = 0;
  if (++c.hour < 24) return;
  c.hour = 0;
  next_day(c);
}

// Guards the day-number arithmetic, which is valid only for dates that exist in the calendar.
bool date_in_range(const Counts& c) {
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= days_in_month(c.month, c.year) &&
         c.year <= 99;
}

// Days from 1 January of year 00 to the date.
int day_number(const Counts& c) {
  // (year + 3) / 4 counts the leap years before this one: 0 for year 00, 1 for years 01 to 04, 2
  // for year 05.
  int n = 365 * c.year + (c.year + 3) / 4;
  for (int m = 1; m < c.month; ++m) n += days_in_month(m, c.year);
  return n + c.day - 1;
}

// Expects 0 <= n < kCenturyDays, so the year stays within 0..99. For n = 59, January takes 31, and
// the remaining 28 is less than the 29 days of February 00, giving 29 February. The weekday is
// left alone.
void from_day_number(int n, Counts& c) {
  int y = 0;
  for (;;) {
    int len = leap(y) ? 366 : 365;
    if (n < len) break;
    n -= len;
    ++y;
  }
  int m = 1;
  while (n >= days_in_month(m, y)) {
    n -= days_in_month(m, y);
    ++m;
  }
  c.year = y;
  c.month = m;
  c.day = n + 1;
}

constexpr int kCenturyDays = 36525;  // 00..99 with a leap year every fourth

// Gives the same result as n calls of next_second(), but by arithmetic once all fields are in
// range, so long gaps stay cheap. Fields out of range have to be stepped, because a division would
// carry their excess on instead of resetting them to zero.
void advance(Counts& c, std::uint64_t n) {
  // Out-of-range time of day: step to the carry that brings it back (under an hour).
  while (n && !(c.sec < 60 && c.min < 60 && c.hour < 24)) {
    next_second(c);
    --n;
  }
  if (!n) return;
  std::uint64_t total = static_cast<std::uint64_t>(c.hour * 3600 + c.min * 60 + c.sec) + n;
  std::uint64_t days = total / 86400;
  std::uint64_t tod = total % 86400;
  c.hour = static_cast<int>(tod / 3600);
  c.min = static_cast<int>(tod / 60 % 60);
  c.sec = static_cast<int>(tod % 60);
  // Out-of-range date or weekday: day by day to the carry (under a year).
  while (days && (!date_in_range(c) || c.wday > 6)) {
    next_day(c);
    --days;
  }
  if (!days) return;
  c.wday = static_cast<int>((static_cast<std::uint64_t>(c.wday) + days) % 7);
  // The modulo wraps the century: 31 December 99 is day 36524, and one day more gives 36525 %
  // 36525 = 0, which is 1 January 00.
  from_day_number(static_cast<int>((day_number(c) + days) % kCenturyDays), c);
}

// Days since 1970-01-01 to a civil date and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the end of its year.
  y -= m <= 2;
  // The adjustment makes the division round down for negative years, which keeps yoe within
  // 0..399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days. For 1970-01-01, era is 4 and doe is 135080, so 584388 +
  // 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so the last day of a leap year does not spill
  // into the next year.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 0..9 are March to December and 10..11 are January and
  // February, which belong to the next calendar year.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int weekday_of(int year, int month, int day) {
  std::int64_t z = days_from_civil(year, month, day);
  // z % 7 lies between -6 and 6, and adding 11 makes it positive. Day 0 gives 4 and day -1 gives
  // 3, with Sunday as 0.
  return static_cast<int>(((z % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

}  // namespace

Pcf8523::Pcf8523(Scheduler& scheduler, Net& int1)
    : I2cPart(scheduler, "PCF8523", 0, kAddress), sched_(scheduler), int1_(int1),
      int_driver_(int1.add_driver("PCF8523 INT1")) {
  power_on_reset();
}

Pcf8523::~Pcf8523() {
  // The event callbacks capture this, so none may remain in the scheduler after destruction.
  if (tick_live_) sched_.cancel(tick_event_);
  if (pulse_live_) sched_.cancel(pulse_event_);
  if (clkout_live_) sched_.cancel(clkout_event_);
}

// ---- time keeping ------------------------------------------------------------

std::uint64_t Pcf8523::increments_by(Picos t) const {
  if (!running_ || t < first_) return 0;
  // first_ is itself an increment, hence the + 1: the result is 1 from first_ until just before
  // first_ + 1 s, then 2.
  return (t - first_) / kPicosPerSec + 1;
}

// The result is strictly later than t. At t equal to first_ it is one second after first_, so an
// event that reschedules itself from its own boundary cannot land on the same instant.
Picos Pcf8523::boundary_after(Picos t) const {
  if (t < first_) return first_;
  return first_ + ((t - first_) / kPicosPerSec + 1) * kPicosPerSec;
}

Pcf8523::TimeRegs Pcf8523::current() const {
  if (blocked_ || !running_) return ref_;
  std::uint64_t n = increments_by(sched_.now());
  if (!n) return ref_;
  bool h12 = regs_[kControl1] & CTRL1_12_24;
  Counts before = decode(ref_, h12);
  Counts c = before;
  advance(c, n);
  TimeRegs r = encode(c, h12, ref_[0] & OS);
  // A counter that has not been incremented keeps its byte as written: a nibble
  // above 9 reads back unchanged until its own register counts (re-encoding its
  // number would turn hours 0x1F into 0x25 at the next second). Its count is the
  // same and too little time has passed for it to have gone round.
  constexpr std::uint64_t kDay = 86400;
  // The shortest time, in seconds, in which each counter can go round and show the same value
  // again. Minutes that are unchanged after 3600 increments have really counted and are
  // re-encoded; after fewer they have not moved, and the written byte is kept.
  const std::uint64_t cycle[7] = {0, 3600, kDay, 28 * kDay, 7 * kDay, 365 * kDay, 36525 * kDay};
  const int was[7] = {before.sec, before.min, before.hour, before.day, before.wday, before.month, before.year};
  const int now[7] = {c.sec, c.min, c.hour, c.day, c.wday, c.month, c.year};
  for (int i = 1; i < 7; ++i)
    if (now[i] == was[i] && n < cycle[i]) r[static_cast<std::size_t>(i)] = ref_[static_cast<std::size_t>(i)];
  return r;
}

// Moves the reference to now, keeping the phase of the increments.
void Pcf8523::rebase() {
  // While blocked, ref_ must stay as start() left it, because end_access() needs first_ to see
  // whether an increment fell due.
  if (blocked_ || !running_) return;
  std::uint64_t n = increments_by(sched_.now());
  if (!n) return;
  ref_ = current();
  // After three increments first_ moves on by three seconds, so the next one is still due at the
  // moment it was before.
  first_ += n * kPicosPerSec;
}

Picos Pcf8523::next_increment() const { return running_ ? boundary_after(sched_.now()) : kNever; }

void Pcf8523::set_time(const DateTime& t) {
  Counts c{t.second, t.minute, t.hour, t.day, t.weekday, t.month, t.year % 100};
  bool h12 = regs_[kControl1] & CTRL1_12_24;
  // Setting the time from outside leaves the OS flag as it was, and the new second lasts a full
  // second from now.
  std::uint8_t os = ref_[0] & OS;
  ref_ = encode(c, h12, os);
  first_ = sched_.now() + kPicosPerSec;
  schedule_increments();
}

void Pcf8523::set_time(int year, int month, int day, int hour, int minute, int second) {
  set_time(DateTime{year, month, day, hour, minute, second, weekday_of(year, month, day)});
}

void Pcf8523::set_time(const std::tm& t) {
  // std::tm counts years from 1900 and months from 0; its weekdays start at Sunday = 0, as
  // weekday_of() does.
  set_time(DateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday});
}

void Pcf8523::set_time_epoch(std::int64_t unix_seconds) {
  // Rounds down for times before 1970: -1 gives day -1 and a remainder of 86399, which is
  // 23:59:59.
  std::int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
  std::int64_t rem = unix_seconds - days * 86400;
  int y, m, d;
  civil_from_days(days, y, m, d);
  set_time(DateTime{y, m, d, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                    static_cast<int>(rem % 60), static_cast<int>(((days % 7) + 11) % 7)});
}

Pcf8523::DateTime Pcf8523::time() const {
  Counts c = decode(current(), regs_[kControl1] & CTRL1_12_24);
  return DateTime{2000 + c.year, c.month, c.day, c.hour, c.min, c.sec, c.wday};
}

void Pcf8523::set_oscillator_stop_flag(bool set) {
  rebase();
  ref_[0] = static_cast<std::uint8_t>((ref_[0] & ~OS) | (set ? OS : 0));
}

// Counting never alters OS, so ref_ can be read without computing the present time.
bool Pcf8523::oscillator_stop_flag() const { return ref_[0] & OS; }

// ---- registers -----------------------------------------------------------------

std::uint8_t Pcf8523::peek(std::uint8_t reg) const {
  if (reg >= kRegCount) return 0;
  if (reg >= kSeconds && reg <= kYears) return current()[reg - kSeconds];
  return regs_[reg];
}

std::uint8_t Pcf8523::read_register(std::uint8_t reg) {
  std::uint8_t v = peek(reg);
  // Cleared after v was taken, so this read still returns the flag.
  if (reg == kControl2) regs_[kControl2] &= ~WTAF;  // the watchdog flag clears on reading
  return v;
}

void Pcf8523::write_register(std::uint8_t reg, std::uint8_t value) {
  if (reg >= kRegCount) return;
  std::uint8_t v = value & kMask[reg];
  switch (reg) {
    case kControl1:
      // The unmasked byte is compared, because kMask drops bits of this register.
      if (value == SOFTWARE_RESET) software_reset();
      else set_control1(v);
      return;
    case kControl2:
      // WTAF only clears on reading; the other flags clear on writing 0 and are
      // never set by writing 1.
      regs_[kControl2] = static_cast<std::uint8_t>((regs_[kControl2] & WTAF) |
                                                   (regs_[kControl2] & v & (CTAF | CTBF | SF | AF)) |
                                                   (v & (WTAIE | CTAIE | CTBIE)));
      // Clearing SF or AF can release the interrupt line, so the pin is worked out again.
      update_int();
      return;
    case kControl3:
      // BLF is read-only (the backup battery is fine); BSF clears on writing 0.
      regs_[kControl3] = static_cast<std::uint8_t>((v & 0xE3) | (regs_[kControl3] & v & BSF));
      return;
    case kSeconds: case kMinutes: case kHours: case kDays: case kWeekdays: case kMonths: case kYears:
      // Brings the other counters up to date before one is replaced. During a bus access start()
      // has already done this and the call has no effect. first_ is not moved, so the write does
      // not restart the current second.
      rebase();
      ref_[reg - kSeconds] = v;
      return;
    case kMinuteAlarm: case kHourAlarm: case kDayAlarm: case kWeekdayAlarm:
      regs_[reg] = v;
      // Enabling the first alarm field or disabling the last one decides whether an event per
      // second is needed.
      schedule_increments();
      return;
    case kTmrClkoutCtrl:
      regs_[reg] = v;
      update_int();
      return;
    default:
      regs_[reg] = v;
      return;
  }
}

void Pcf8523::set_control1(std::uint8_t v) {
  std::uint8_t before = regs_[kControl1];
  if ((v & STOP) && !(before & STOP)) {
    // Must come before running_ is cleared, since rebase() does nothing on a stopped clock and the
    // seconds counted so far would be lost.
    rebase();
    running_ = false;  // the prescaler is held in reset
  }
  // current() decodes with the format bit in regs_, so elapsed time has to be settled before the
  // new bit is stored below.
  if ((v & CTRL1_12_24) != (before & CTRL1_12_24)) {
    // The hours register is reinterpreted, not converted.
    rebase();
  }
  regs_[kControl1] = v;
  if (!(v & STOP) && (before & STOP)) {
    running_ = true;
    first_ = sched_.now() + kFirstIncrement;
  }
  schedule_increments();
  update_int();
}

void Pcf8523::reset_registers() {
  regs_[kControl1] = 0x00;
  regs_[kControl2] = 0x00;
  regs_[kControl3] = 0xE0;  // battery switch-over and low detection off
  // Only the disable bit is set; the alarm values already in these registers survive a software
  // reset.
  for (std::uint8_t r : {kMinuteAlarm, kHourAlarm, kDayAlarm, kWeekdayAlarm}) regs_[r] |= AEN;
  regs_[kOffset] = 0x00;
  regs_[kTmrClkoutCtrl] = 0x00;  // CLKOUT 32.768 kHz, pulse modes off
  regs_[kTmrAFreqCtrl] = 0x07;
  regs_[kTmrBFreqCtrl] = 0x07;
  // A pending pulse end is dropped along with its state. The callers run update_int() afterwards,
  // and that releases the pin.
  if (pulse_live_) sched_.cancel(pulse_event_);
  pulse_live_ = false;
  pulse_low_ = false;
}

void Pcf8523::software_reset() {
  ++software_resets_;
  // The time is kept over a software reset, with only OS set to mark it. A clock that was running
  // keeps its phase; a stopped one starts again, because the reset clears STOP.
  rebase();
  bool was_stopped = !running_;
  reset_registers();
  ref_[0] |= OS;
  if (was_stopped) {
    running_ = true;
    first_ = sched_.now() + kFirstIncrement;
  }
  schedule_increments();
  update_int();
}

void Pcf8523::power_on_reset() {
  regs_.fill(0);
  reset_registers();
  running_ = true;
  blocked_ = false;
  pointer_ = RegisterPointer{};
  ref_ = {OS, 0x00, 0x00, 0x01, 0x06, 0x01, 0x00};  // 2000-01-01 00:00:00, Saturday
  first_ = sched_.now() + kPicosPerSec;
  schedule_increments();
  update_int();
}

// Returns 0 both when the output is switched off and when STOP holds a divided clock; update_int()
// looks at the COF bits to tell the two apart.
unsigned Pcf8523::clkout_hz() const {
  static constexpr unsigned kHz[8] = {32768, 16384, 8192, 4096, 1024, 32, 1, 0};
  const unsigned hz = kHz[(regs_[kTmrClkoutCtrl] & COF_MASK) >> 3];
  // The divided-down clocks stop with the prescaler.
  if (hz <= 4096 && (regs_[kControl1] & STOP)) return 0;
  return hz;
}

// Numbers the half periods from time zero, the even ones high and the odd ones low. The product
// needs 128 bits: at 32768 Hz a 64-bit one would overflow after 2^48 ps, about 281 s.
std::uint64_t Pcf8523::clkout_half(Picos t, unsigned hz) const {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * (2u * hz) / kPicosPerSec);
}

Picos Pcf8523::clkout_half_start(std::uint64_t k, unsigned hz) const {
  // The first picosecond at or after k * 10^12 / (2 f).
  const unsigned __int128 num = static_cast<unsigned __int128>(k) * kPicosPerSec;
  // Rounded up so that clkout_half() at this time already returns k. At 32768 Hz the first edge
  // lies at 15258789.0625 ps and is scheduled at 15258790.
  return static_cast<Picos>((num + 2u * hz - 1) / (2u * hz));
}

bool Pcf8523::clkout_level() const {
  const unsigned hz = clkout_hz();
  return hz == 0 || clkout_half(sched_.now(), hz) % 2 == 0;
}

void Pcf8523::set_clkout_watched(bool watched) {
  if (watched == clkout_watched_) return;
  clkout_watched_ = watched;
  update_int();
}

void Pcf8523::set_clkout_edges(bool on) {
  if (on == clkout_forced_) return;
  clkout_forced_ = on;
  update_int();
}

void Pcf8523::clkout_edge() {
  // Must be cleared first; with the flag still set update_int() would believe an edge is pending,
  // and the chain of edges would end.
  clkout_live_ = false;
  update_int();
}

// ---- second and alarm events ---------------------------------------------------

void Pcf8523::schedule_increments() {
  if (tick_live_) sched_.cancel(tick_event_);
  tick_live_ = false;
  bool alarm = false;
  for (std::uint8_t r : {kMinuteAlarm, kHourAlarm, kDayAlarm, kWeekdayAlarm}) alarm |= !(regs_[r] & AEN);
  // The counters need no events of their own, so a tick is scheduled only when the second
  // interrupt or an alarm field is enabled on a running clock.
  if (!running_ || !((regs_[kControl1] & SIE) || alarm)) return;
  tick_event_ = sched_.at(boundary_after(sched_.now()), [this] {
    tick_live_ = false;
    on_increment();
  });
  tick_live_ = true;
}

void Pcf8523::on_increment() {
  if (regs_[kControl1] & SIE) {
    regs_[kControl2] |= SF;
    if (regs_[kTmrClkoutCtrl] & TAM) {
      pulse_low_ = true;
      // A pulse still running is extended: without cancelling its end event, that event would cut
      // the new pulse short.
      if (pulse_live_) sched_.cancel(pulse_event_);
      pulse_event_ = sched_.after(kPulseWidth, [this] {
        pulse_live_ = false;
        pulse_low_ = false;
        update_int();
      });
      pulse_live_ = true;
    }
  }
  // The counters as they are after this increment (still pending while blocked).
  TimeRegs t = ref_;
  if (blocked_) {
    bool h12 = regs_[kControl1] & CTRL1_12_24;
    // During a bus access ref_ lacks this increment, so it is added to a copy for the alarm check,
    // while the registers seen on the bus stay frozen.
    Counts c = decode(ref_, h12);
    advance(c, 1);
    t = encode(c, h12, ref_[0] & OS);
  } else {
    t = current();
  }
  check_alarm(t);
  update_int();
  schedule_increments();
}

void Pcf8523::check_alarm(const TimeRegs& t) {
  // Tested at second 0 only, so AF cleared within a matching minute is not set again by the next
  // second.
  if ((t[0] & 0x7F) != 0) return;  // alarms match on the minute
  bool any = false, match = true;
  auto field = [&](std::uint8_t reg, std::uint8_t now, std::uint8_t mask) {
    // A set AEN bit disables the field. The enabled ones must all match, and they are compared as
    // register bytes, so the hour alarm has to be in the hour format in use.
    if (regs_[reg] & AEN) return;
    any = true;
    match &= (regs_[reg] & mask) == (now & mask);
  };
  field(kMinuteAlarm, t[1], 0x7F);
  field(kHourAlarm, t[2], 0x3F);
  field(kDayAlarm, t[3], 0x3F);
  field(kWeekdayAlarm, t[4], 0x07);
  // match starts out true, so without any an alarm with no enabled field would fire every minute.
  if (any && match) regs_[kControl2] |= AF;
}

// Derives the pin from the present register and pulse state alone, so it can be called after any
// change and as often as needed.
void Pcf8523::update_int() {
  bool pin_is_int = (regs_[kTmrClkoutCtrl] & COF_MASK) == COF_OFF;
  const unsigned hz = clkout_hz();
  const bool edges = hz != 0 && (clkout_watched_ || clkout_forced_);
  // A pending edge is dropped when nobody needs edges any more or when it was computed for another
  // frequency.
  if (clkout_live_ && (!edges || clkout_event_hz_ != hz)) {
    sched_.cancel(clkout_event_);
    clkout_live_ = false;
  }
  if (!pin_is_int) {
    // While the pin carries the clock output, interrupt flags do not reach it. Without a need for
    // edges it is left undriven, and clkout_level() computes the level instead.
    int_low_ = false;
    bool low = false;
    if (edges) {
      const std::uint64_t k = clkout_half(sched_.now(), hz);
      low = k % 2 == 1;
      if (!clkout_live_) {
        clkout_event_hz_ = hz;
        clkout_event_ = sched_.at(clkout_half_start(k + 1, hz), [this] { clkout_edge(); });
        clkout_live_ = true;
      }
    }
    int1_.drive(int_driver_, low ? Drive::Low : Drive::None);
    return;
  }
  bool tam = regs_[kTmrClkoutCtrl] & TAM;
  std::uint8_t c1 = regs_[kControl1], c2 = regs_[kControl2];
  // With TAM set, the second interrupt appears as a timed pulse and SF alone does not hold the
  // pin; an alarm holds it low until AF is cleared or AIE is switched off.
  bool low = pin_is_int && (pulse_low_ || (!tam && (c1 & SIE) && (c2 & SF)) || ((c1 & AIE) && (c2 & AF)));
  int_low_ = low;
  int1_.drive(int_driver_, low ? Drive::Low : Drive::None);
}

// ---- bus adapter ---------------------------------------------------------------

bool Pcf8523::start(bool read) {
  if (!admitted()) return false;
  // A repeated start finds the counters already frozen, so setting the address and then reading
  // happen within one consistent time.
  if (!blocked_) {
    rebase();
    blocked_ = true;
  }
  pointer_.start(read);
  return true;
}

// The register address advances after every byte, from Tmr_B_reg back to Control_1.
bool Pcf8523::write(std::uint8_t byte) {
  if (!powered_) return false;
  // A byte taken by the register pointer is not stored as register data and does not advance the
  // address.
  if (pointer_.take(byte)) return true;
  write_register(pointer_.value, byte);
  pointer_.value = pointer_.value >= kTmrBReg ? 0 : pointer_.value + 1;
  return true;
}

std::uint8_t Pcf8523::read() {
  if (!powered_) return 0xFF;
  std::uint8_t v = read_register(pointer_.value);
  pointer_.value = pointer_.value >= kTmrBReg ? 0 : pointer_.value + 1;
  return v;
}

void Pcf8523::stop() {
  pointer_.stop();
  end_access();
}

void Pcf8523::end_access() {
  // Without a preceding start() nothing was held back, so a stray stop leaves the time alone.
  if (!blocked_) return;
  blocked_ = false;
  Picos now = sched_.now();
  if (running_ && first_ <= now) {
    // One increment was held back; any further ones are lost.
    bool h12 = regs_[kControl1] & CTRL1_12_24;
    Counts c = decode(ref_, h12);
    advance(c, 1);
    ref_ = encode(c, h12, ref_[0] & OS);
    // With increments due at 10.5, 11.5 and 12.5 s and the access ending at 12.7 s, one is
    // applied, two are dropped and the next falls at 13.5 s, in the old phase.
    first_ = boundary_after(now);
    schedule_increments();
  }
}

}  // namespace vb
