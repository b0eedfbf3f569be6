/*
 * Clock demonstration and clock settings.
 *
 * The clock draws nothing from thread mode once its static screen is up: the
 * real-time clock's 1 Hz interrupt runs app_clock_1hz_tick, which reads the
 * time, draws it and sends the band of the big digits to the panel, while the
 * thread sits in power-down. In minute mode (updateSeconds 0) the clock chip
 * is read only once a minute; the ticks in between count shadowSeconds.
 *
 * Time values are the clock's packed-BCD register bytes; the big digits and
 * the date text come straight from their nibbles.
 */
#include "app_clock.h"

#include "LPC11Uxx.h"
#include "adxl345.h"
#include "application.h"
#include "general.h"
#include "i2c.h"
#include "lpc_winfreesystem14x16.h"
#include "ls013b4dn04.h"
#include "pcf8523.h"
#include "pcf8885.h"
#include "pmu.h"
#include "pwrapi.h"
#include "screen.h"
#include "systick.h"

typedef uint8_t tU8;

extern "C" {

const char weekdayStrings[WEEKDAY_NAMES][WEEKDAY_NAME_SIZE] = {
    "Sunday   ", "Monday   ", "Tuesday  ", "Wednesday", "Thursday ", "Friday   ", "Saturday ",
};

const char monthStrings[MONTH_NAMES][MONTH_NAME_SIZE] = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

/* 1: hours, minutes and seconds, every second; 0: hours and minutes, once a
 * minute. Set by the settings form, kept until reset. */
volatile uint8_t updateSeconds = 1;
/* Minute mode: seconds counted by the ticks since the clock was last read. */
volatile uint8_t shadowSeconds;
/* Minute mode: draw at the next tick. */
volatile uint8_t timeToRedraw;
/* 1 until the first redraw after start: that one sends the whole panel. */
volatile uint8_t redrawFirstTime;
/* The tick callback draws only while this is 1. */
volatile uint8_t clockAppActive;
/* Last time read from the clock. */
volatile tRtcTime currTime;

tU8 bcd2i(tU8 bcd);

} // extern "C"

namespace {

/* Big digits: 16 rows at y 24; the panel band 24..40 carries them. */
constexpr uint8_t DIGITS_Y = 24;
constexpr uint8_t DIGITS_LAST_LINE = 40;
constexpr uint8_t DIGIT_W = 8;
constexpr uint8_t COLON_W = 4;
constexpr uint8_t X_HOUR_10 = 6;
constexpr uint8_t X_HOUR_1 = 14;
constexpr uint8_t X_COLON_1 = 22;
constexpr uint8_t X_MIN_10 = 26;
constexpr uint8_t X_MIN_1 = 34;
constexpr uint8_t X_COLON_2 = 42;
constexpr uint8_t X_SEC_10 = 46;
constexpr uint8_t X_SEC_1 = 54;

constexpr uint8_t WEEKDAY_X = 6;
constexpr uint8_t WEEKDAY_Y = 44;
constexpr uint8_t MONTH_X = 6;
constexpr uint8_t DATE_LINE_Y = 54;
constexpr uint8_t DAY_YEAR_X = 30; /* one blank cell after the month name */

/* The seconds without the oscillator-stop flag. */
constexpr uint8_t SECONDS_MASK = static_cast<uint8_t>(~PCF8523_SECONDS_OS);
constexpr uint8_t MINUTE_SECONDS = 60;

/* Shown for a weekday or month the tables do not have; as wide as the names,
 * so they cover whatever name was there before. */
const char UNKNOWN_WEEKDAY[WEEKDAY_NAME_SIZE] = "---      ";
const char UNKNOWN_MONTH[MONTH_NAME_SIZE] = "---";

inline uint8_t highNibble(uint8_t bcd)
{
    return static_cast<uint8_t>(bcd >> 4);
}

inline uint8_t lowNibble(uint8_t bcd)
{
    return static_cast<uint8_t>(bcd & 0x0F);
}

/* The clock's weekday field has three bits (0..7) and the settings form can
 * produce months 13..19, so both lookups are bounded. */
const char *weekdayName(uint8_t weekdays)
{
    return weekdays < WEEKDAY_NAMES ? weekdayStrings[weekdays] : UNKNOWN_WEEKDAY;
}

const char *monthName(uint8_t months)
{
    uint8_t month = bcd2i(months);
    return month < MONTH_NAMES ? monthStrings[month] : UNKNOWN_MONTH;
}

/* Glyph g of the big font: 0..9 the digits, 10 the colon. A register nibble
 * above 10 has no glyph; its cell is left blank rather than drawn from past
 * the end of the font. */
void drawBigGlyph(uint8_t x, uint8_t glyph, uint8_t width)
{
    if (glyph < WINFREESYSTEM14X16_GLYPHS) {
        lcd_copyImage16(x, DIGITS_Y, &winfreesystem14x16_bits[glyph * WINFREESYSTEM14X16_ROWS], width,
                        WINFREESYSTEM14X16_ROWS, 0);
    } else {
        lcd_fillRect(x, DIGITS_Y, static_cast<uint8_t>(x + width - 1),
                     static_cast<uint8_t>(DIGITS_Y + WINFREESYSTEM14X16_ROWS - 1), LCD_COLOR_WHITE);
    }
}

/* currTime is filled only from a successful read, so a failed one leaves the
 * previous time to be drawn again. */
void readCurrentTime()
{
    tRtcTime t;
    if (pcf8523_readTime(&t) == I2C_CODE_OK) {
        currTime.seconds = t.seconds;
        currTime.minutes = t.minutes;
        currTime.hours = t.hours;
        currTime.days = t.days;
        currTime.weekdays = t.weekdays;
        currTime.months = t.months;
        currTime.years = t.years;
    }
}

void drawTime()
{
    uint8_t hours = currTime.hours;
    uint8_t minutes = currTime.minutes;
    uint8_t seconds = currTime.seconds;

    drawBigGlyph(X_HOUR_10, highNibble(hours), DIGIT_W);
    drawBigGlyph(X_HOUR_1, lowNibble(hours), DIGIT_W);
    drawBigGlyph(X_COLON_1, WINFREESYSTEM14X16_COLON, COLON_W);
    drawBigGlyph(X_MIN_10, highNibble(minutes), DIGIT_W);
    drawBigGlyph(X_MIN_1, lowNibble(minutes), DIGIT_W);
    if (updateSeconds == 1) {
        drawBigGlyph(X_COLON_2, WINFREESYSTEM14X16_COLON, COLON_W);
        drawBigGlyph(X_SEC_10, highNibble(seconds & SECONDS_MASK), DIGIT_W);
        drawBigGlyph(X_SEC_1, lowNibble(seconds), DIGIT_W);
    }
}

/* "DD 20YY" after the month name. */
void drawDate()
{
    uint8_t days = currTime.days;
    uint8_t years = currTime.years;

    lcd_putString(WEEKDAY_X, WEEKDAY_Y, weekdayName(currTime.weekdays), LCD_COLOR_BLACK,
                  LCD_COLOR_WHITE, 0, 0);
    lcd_putString(MONTH_X, DATE_LINE_Y, monthName(currTime.months), LCD_COLOR_BLACK, LCD_COLOR_WHITE,
                  0, 0);

    char text[8];
    text[0] = decimalDigit(highNibble(days));
    text[1] = decimalDigit(lowNibble(days));
    text[2] = ' ';
    text[3] = '2';
    text[4] = '0';
    text[5] = decimalDigit(highNibble(years));
    text[6] = decimalDigit(lowNibble(years));
    text[7] = '\0';
    lcd_putString(DAY_YEAR_X, DATE_LINE_Y, text, LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
}

} // namespace

extern "C" tU8 bcd2i(tU8 bcd)
{
    return static_cast<tU8>((bcd >> 4) * 10 + (bcd & 0x0F));
}

extern "C" uint8_t app_clock_1hz_tick(void)
{
    if (clockAppActive != 1) {
        return 0;
    }

    if (updateSeconds == 1) {
        readCurrentTime();
    } else {
        shadowSeconds = static_cast<uint8_t>(shadowSeconds + 1);
        if (shadowSeconds >= MINUTE_SECONDS) {
            readCurrentTime();
            shadowSeconds = bcd2i(currTime.seconds & SECONDS_MASK);
            timeToRedraw = 1;
        }
    }

    if (!(updateSeconds == 1 || (updateSeconds == 0 && timeToRedraw == 1))) {
        return 0;
    }
    timeToRedraw = 0;

    drawTime();
    drawDate();

    lcd_update_vcom();
    /* The date lines lie outside the digit band: they reach the panel with the
     * first redraw and with the one at midnight, when the date changes. The
     * oscillator-stop flag is no part of the time: it stays set from the
     * clock's power-on until the seconds are written with it clear, which
     * nothing here does, and it must not keep midnight from being seen. */
    if ((currTime.hours == 0x00 && currTime.minutes == 0x00 &&
         (currTime.seconds & SECONDS_MASK) == 0x00) ||
        redrawFirstTime == 1) {
        lcd_updateScreen(0, LCD_LAST_LINE);
    } else {
        lcd_updateScreen(DIGITS_Y, DIGITS_LAST_LINE);
    }

    redrawFirstTime = 0;
    return 1;
}

extern "C" void applicationClock(void)
{
    pcf8523_registerCallback(app_clock_1hz_tick);

    screenFrame(1);
    screenTitle("Clock App", 58);
    screenReturnFooter(66);

    /* Written while clockAppActive is still 0, so the callback leaves them be;
     * the first tick then draws at once. */
    if (updateSeconds == 0) {
        readCurrentTime();
        shadowSeconds = bcd2i(currTime.seconds & SECONDS_MASK);
        timeToRedraw = 1;
    }

    adxl345_setPowerControl(0);
    /* Touch controller asleep: no key interrupts while the clock runs. */
    PCF8885_SLEEP_PIN_HIGH;

    clockAppActive = 1;
    prepareIoForSleep(KEEP_SPI0_ACTIVE, MAKE_CLKOUT_INACTIVE);
    redrawFirstTime = 1;

    /* Only the 1 Hz interrupt wakes the core here, so the key is looked at
     * once a second, right after each tick. */
    while (!wakeupKeyPressed()) {
        PMU_Sleep(MCU_POWER_DOWN, LPC_SYSCON->PDSLEEPCFG & ~PMU_SLEEP_CFG_KEEP);
    }

    clockAppActive = 0;
    pcf8523_registerCallback(nullptr);
    PCF8885_SLEEP_PIN_LOW;
}

/* ---- clock settings ------------------------------------------------------ */

#define CURSOR_YEAR_1   0
#define CURSOR_YEAR_2   1
#define CURSOR_MONTH_1  2
#define CURSOR_MONTH_2  3
#define CURSOR_DAY_1    4
#define CURSOR_DAY_2    5
#define CURSOR_HOUR_1   6
#define CURSOR_HOUR_2   7
#define CURSOR_MIN_1    8
#define CURSOR_MIN_2    9
#define CURSOR_WEEKDAY  10
#define CURSOR_UPD_SEC  11
#define CURSOR_OK       12
#define CURSOR_CANCEL   13
#define CURSOR_NUM      14

#define DATE_Y          18
#define TIME_Y          30
#define DAY_Y           42
#define UPD_SEC_Y       54
#define BUTTON_Y        76

#define CLOCK_SET_DELAY 300

namespace {

/* A minute without a key: 200 polls of 300 ms, left at the poll after. */
constexpr uint32_t CLOCK_SET_IDLE_MS = 59999;

constexpr uint8_t SET_MODE_X = 48;
constexpr uint8_t SET_MODE_Y = UPD_SEC_Y + 8;
constexpr uint8_t SET_WEEKDAY_X = 38;
constexpr uint8_t OK_LABEL_X = 21;
constexpr uint8_t CANCEL_LABEL_X = 53;
constexpr uint8_t BUTTON_LABEL_Y = BUTTON_Y + 3;

/* The ten digit fields, in cursor order: the register byte, which nibble, and
 * where the digit is drawn. Each is one 6-pixel cell; a separator cell sits
 * between the pairs (x 52 and 73 on the date line, 52 on the time line). */
struct DigitField {
    uint8_t tRtcTime::*reg;
    bool tens;
    uint8_t x;
    uint8_t y;
};

const DigitField digitFields[CURSOR_WEEKDAY] = {
    {&tRtcTime::years, true, 38, DATE_Y},    {&tRtcTime::years, false, 45, DATE_Y},
    {&tRtcTime::months, true, 59, DATE_Y},   {&tRtcTime::months, false, 66, DATE_Y},
    {&tRtcTime::days, true, 80, DATE_Y},     {&tRtcTime::days, false, 87, DATE_Y},
    {&tRtcTime::hours, true, 38, TIME_Y},    {&tRtcTime::hours, false, 45, TIME_Y},
    {&tRtcTime::minutes, true, 59, TIME_Y},  {&tRtcTime::minutes, false, 66, TIME_Y},
};

/* Each limit looks only at the digit it depends on, as it is now: changing a
 * tens digit never corrects the units beside it. */
int32_t digitLimit(int32_t cursor, const tRtcTime &time)
{
    switch (cursor) {
    case CURSOR_MONTH_1:
        return 1;
    case CURSOR_MONTH_2:
        return highNibble(time.months) == 0 ? 9 : 2;
    case CURSOR_DAY_1:
        return time.months == 0x02 ? 2 : 3;
    case CURSOR_DAY_2:
        return highNibble(time.days) == 3 ? 1 : 9;
    case CURSOR_HOUR_1:
        return 2;
    case CURSOR_HOUR_2:
        return highNibble(time.hours) == 2 ? 3 : 9;
    case CURSOR_MIN_1:
        return 5;
    default: /* years, minute units */
        return 9;
    }
}

void putNormal(uint8_t x, uint8_t y, const char *text, uint8_t updateFlag = 0)
{
    lcd_putString(x, y, text, LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, updateFlag);
}

/* White on black; every highlighted draw sends the whole frame. */
void putHighlighted(uint8_t x, uint8_t y, const char *text)
{
    lcd_putString(x, y, text, LCD_COLOR_WHITE, LCD_COLOR_BLACK, 0, 1);
}

inline uint8_t fieldDigit(const tRtcTime &time, const DigitField &f)
{
    uint8_t b = time.*(f.reg);
    return f.tens ? highNibble(b) : lowNibble(b);
}

void drawForm(const tRtcTime &time, char *ch)
{
    for (uint32_t i = 0; i < CURSOR_WEEKDAY; i++) {
        const DigitField &f = digitFields[i];
        ch[0] = decimalDigit(fieldDigit(time, f));
        putNormal(f.x, f.y, ch);
        if (i == CURSOR_YEAR_2) {
            putNormal(52, DATE_Y, "-");
        } else if (i == CURSOR_MONTH_2) {
            putNormal(73, DATE_Y, "-");
        } else if (i == CURSOR_HOUR_2) {
            putNormal(52, TIME_Y, ":");
        }
    }
    putNormal(SET_WEEKDAY_X, DAY_Y, weekdayName(time.weekdays));
    putNormal(SET_MODE_X, SET_MODE_Y, updateSeconds != 0 ? "Yes " : "No ");
    lcd_rect(6, BUTTON_Y, 45, 89, LCD_COLOR_BLACK);
    putNormal(OK_LABEL_X, BUTTON_LABEL_Y, "OK");
    lcd_rect(49, BUTTON_Y, 90, 89, LCD_COLOR_BLACK);
    putNormal(CANCEL_LABEL_X, BUTTON_LABEL_Y, "Cancel", 1);
}

/* UP and DOWN step the digit, wrapping within 0..limit. */
void editDigit(int32_t cursor, uint8_t key, tRtcTime &time, char *ch)
{
    const DigitField &f = digitFields[cursor];
    int32_t d = fieldDigit(time, f);
    if (key == CAP_KEY_UP) {
        d++;
    } else if (key == CAP_KEY_DOWN) {
        d--;
    }
    int32_t limit = digitLimit(cursor, time);
    if (d > limit) {
        d = 0;
    }
    if (d == -1) {
        d = limit;
    }

    uint8_t &b = time.*(f.reg);
    if (f.tens) {
        b = static_cast<uint8_t>((d << 4) | lowNibble(b));
    } else {
        b = static_cast<uint8_t>((b & 0xF0) | d);
    }
    ch[0] = decimalDigit(static_cast<uint32_t>(d));
    putHighlighted(f.x, f.y, ch);
}

void editWeekday(uint8_t key, tRtcTime &time)
{
    int32_t v = time.weekdays;
    if (key == CAP_KEY_UP) {
        v++;
    } else if (key == CAP_KEY_DOWN) {
        v--;
    }
    if (v > WEEKDAY_NAMES - 1) {
        v = 0;
    }
    if (v == -1) {
        v = WEEKDAY_NAMES - 1;
    }
    time.weekdays = static_cast<uint8_t>(v);
    lcd_fillRect(SET_WEEKDAY_X, DAY_Y, 93, 50, LCD_COLOR_WHITE);
    putHighlighted(SET_WEEKDAY_X, DAY_Y, weekdayStrings[v]);
}

/* Runs the field under the cursor; true when the form is done. */
bool handleField(int32_t cursor, uint8_t key, tRtcTime &time, char *ch)
{
    if (cursor < CURSOR_WEEKDAY) {
        editDigit(cursor, key, time, ch);
        return false;
    }
    switch (cursor) {
    case CURSOR_WEEKDAY:
        editWeekday(key, time);
        return false;
    case CURSOR_UPD_SEC:
        /* Takes effect at once; Cancel does not undo it. */
        if (key == CAP_KEY_DOWN || key == CAP_KEY_UP) {
            updateSeconds = (updateSeconds == 0) ? 1 : 0;
        }
        putHighlighted(SET_MODE_X, SET_MODE_Y, updateSeconds != 0 ? "Yes" : "No ");
        return false;
    case CURSOR_OK:
        putHighlighted(OK_LABEL_X, BUTTON_LABEL_Y, "OK");
        if (key == CAP_KEY_OK) {
            pcf8523_setTime(&time);
            return true;
        }
        return false;
    default: /* CURSOR_CANCEL */
        putHighlighted(CANCEL_LABEL_X, BUTTON_LABEL_Y, "Cancel");
        return key == CAP_KEY_OK;
    }
}

} // namespace

extern "C" void applicationSetClock(void)
{
    /* Shown, and stored by OK, if the clock cannot be read: 2000-01-01
     * 00:00:00, a Saturday. */
    tRtcTime time = {0x00, 0x00, 0x00, 0x01, 0x06, 0x01, 0x00};
    char ch[2] = {0, 0};

    screenFrame(1);
    initSysTickCounter(10);
    pcf8523_readTime(&time);

    screenTitle("Set Clock App", 82);
    putNormal(6, DATE_Y, "Date: ");
    putNormal(6, TIME_Y, "Time: ");
    putNormal(6, DAY_Y, "Day: ");
    putNormal(6, UPD_SEC_Y, "Update each ");
    putNormal(6, SET_MODE_Y, "second: ");

    int32_t cursor = CURSOR_YEAR_1;
    uint32_t inactiveCnt = 0;
    uint8_t cursorChanged = 1;

    for (;;) {
        sysTickDelay(CLOCK_SET_DELAY);
        uint8_t key = pcf8885_readSense();

        if (inactiveCnt * CLOCK_SET_DELAY > CLOCK_SET_IDLE_MS) {
            return;
        }

        bool activity = cursorChanged != 0 || key != 0;
        inactiveCnt++;
        if (!activity) {
            cursorChanged = 0;
            continue;
        }

        if (key == CAP_KEY_RIGHT) {
            cursor++;
            cursorChanged = 1;
        } else if (key == CAP_KEY_LEFT) {
            cursor--;
            cursorChanged = 1;
        }
        if (cursor > CURSOR_NUM - 1) {
            cursor = 0;
        }
        if (cursor < 0) {
            cursor = CURSOR_NUM - 1;
        }

        if (cursorChanged) {
            drawForm(time, ch);
        }
        inactiveCnt = 0;

        if (handleField(cursor, key, time, ch)) {
            return;
        }
        cursorChanged = 0;
    }
}
