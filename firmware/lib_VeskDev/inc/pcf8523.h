/*
 * PCF8523 real-time clock on I2C, address 0x68, and its 1 Hz interrupt.
 *
 * The clock's interrupt output (open drain, P0.11 with the pull-up) pulses
 * once a second; pin interrupt 1 takes the falling edge, sets rtcFlag and runs
 * the registered tick callback, or toggles the display's VCOM when there is
 * none or it did not. The time registers are read and written as one
 * seven-byte burst; the register address advances after every byte.
 */
#ifndef PCF8523_H
#define PCF8523_H

#include <stdint.h>

#define PCF8523_I2C_ADDR                0x68

/* Register addresses. */
#define PCF8523_REG_CONTROL_1           0x00
#define PCF8523_REG_CONTROL_2           0x01
#define PCF8523_REG_CONTROL_3           0x02
#define PCF8523_REG_SECONDS             0x03
#define PCF8523_REG_MINUTES             0x04
#define PCF8523_REG_HOURS               0x05
#define PCF8523_REG_DAYS                0x06
#define PCF8523_REG_WEEKDAYS            0x07
#define PCF8523_REG_MONTHS              0x08
#define PCF8523_REG_YEARS               0x09
#define PCF8523_REG_MINUTE_ALARM        0x0A
#define PCF8523_REG_HOUR_ALARM          0x0B
#define PCF8523_REG_DAY_ALARM           0x0C
#define PCF8523_REG_WEEKDAY_ALARM       0x0D
#define PCF8523_REG_OFFSET              0x0E
#define PCF8523_REG_TMR_CLKOUT_CTRL     0x0F
#define PCF8523_REG_TMR_A_FREQ_CTRL     0x10
#define PCF8523_REG_TMR_A_REG           0x11
#define PCF8523_REG_TMR_B_FREQ_CTRL     0x12
#define PCF8523_REG_TMR_B_REG           0x13

/* Control_1 */
#define PCF8523_CTRL1_CAP_SEL           0x80 /* crystal load: 0 = 7 pF, 1 = 12.5 pF */
#define PCF8523_CTRL1_T                 0x40 /* unused, 0 */
#define PCF8523_CTRL1_STOP              0x20 /* time circuits frozen */
#define PCF8523_CTRL1_SR                0x10 /* software reset; reads 0 */
#define PCF8523_CTRL1_12_24             0x08 /* 12-hour mode */
#define PCF8523_CTRL1_SIE               0x04 /* second interrupt enable */
#define PCF8523_CTRL1_AIE               0x02 /* alarm interrupt enable */
#define PCF8523_CTRL1_CIE               0x01 /* correction interrupt enable */

/* The software reset is this one value written to Control_1: SR with T and
 * 12_24 set. */
#define PCF8523_SOFTWARE_RESET          (PCF8523_CTRL1_T | PCF8523_CTRL1_SR | PCF8523_CTRL1_12_24)

/* Tmr_CLKOUT_ctrl */
#define PCF8523_TMR_TAM                 0x80 /* timer A / second interrupt: pulsed */
#define PCF8523_TMR_TBM                 0x40 /* timer B interrupt: pulsed */
#define PCF8523_TMR_COF_OFF             0x38 /* CLKOUT disabled */
#define PCF8523_TMR_TAC_MASK            0x06 /* timer A mode, 00 = off */
#define PCF8523_TMR_TBC                 0x01 /* timer B enable */

/* Seconds register bit 7: the oscillator stopped since it was last cleared. */
#define PCF8523_SECONDS_OS              0x80

/* The seven time registers 0x03..0x09 in register order, packed BCD as the
 * clock stores them (weekdays a plain 0..6). */
typedef struct {
    uint8_t seconds;
    uint8_t minutes;
    uint8_t hours;
    uint8_t days;
    uint8_t weekdays;
    uint8_t months;
    uint8_t years;
} tRtcTime;

static_assert(sizeof(tRtcTime) == 7, "one burst of the seven time registers");

#ifdef __cplusplus
extern "C" {
#endif

/* Set to 1 by every tick; cleared only by pcf8523_init. */
extern volatile uint8_t rtcFlag;

/* Resets the clock, starts its once-a-second pulse and arms pin interrupt 1
 * on P0.11 as an interrupt and a wake-up source. */
void pcf8523_init(void);
/* The tick callback runs inside the 1 Hz interrupt. Non-zero: it toggled VCOM
 * itself and sent an update carrying it; zero: the handler calls lcd_isr.
 * NULL removes it. */
void pcf8523_registerCallback(uint8_t (*pFunc)(void));
/* Control_2; 0 when the read fails. */
uint8_t pcf8523_readCTRL2(void);
int8_t pcf8523_writeCTRL2(uint8_t regVal);
/* The record is filled only when the read succeeds. */
int8_t pcf8523_readTime(tRtcTime *pTime);
int8_t pcf8523_setTime(tRtcTime *pTime);
void FLEX_INT1_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif /* PCF8523_H */
