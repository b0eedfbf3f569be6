/*
 * Clock demonstration (time in large digits and the date, drawn from the
 * real-time clock's 1 Hz interrupt, power-down in between) and the clock
 * settings form.
 */
#ifndef APP_CLOCK_H
#define APP_CLOCK_H

#include <stdint.h>

#define WEEKDAY_NAMES       7
#define WEEKDAY_NAME_SIZE   10  /* nine characters, padded with spaces, and the zero */
#define MONTH_NAMES         13  /* entry 0 is empty, then January..December */
#define MONTH_NAME_SIZE     4

extern "C" {
/* In flash: 122 bytes the 4 KB of RAM keep for the stack. Indexed by the
 * clock's weekdays value 0..6, Sunday first. */
extern const char weekdayStrings[WEEKDAY_NAMES][WEEKDAY_NAME_SIZE];
/* Indexed by the month number 0..12. */
extern const char monthStrings[MONTH_NAMES][MONTH_NAME_SIZE];

/* Runs until the 'wakeup' key is seen pressed after a tick. */
void applicationClock(void);
/* The clock's tick callback: redraws the time while the demonstration runs
 * and returns 1 when it did (VCOM toggled and sent), else 0. */
uint8_t app_clock_1hz_tick(void);
/* Edits date, time, weekday and the seconds display; ends on OK (stores the
 * time), Cancel, or a minute without a key. */
void applicationSetClock(void);
}

#endif /* APP_CLOCK_H */
