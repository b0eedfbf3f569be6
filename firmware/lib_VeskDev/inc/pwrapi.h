/*
 * Pin set-up for the lowest current before the core enters power-down.
 *
 * Every pin of both ports is rewritten: the debug, reset and I2C pins keep
 * their functions, the interrupt inputs from the real-time clock (P0.11), the
 * touch keys (P0.12), the accelerometer (P0.13, P0.14) and the 'wakeup' key
 * (P0.16) stay inputs, and every other pin becomes an output at its resting
 * level. Pins turned into GPIO here are not given their functions back; a
 * driver that needs one sets its pins up again.
 */
#ifndef PWRAPI_H
#define PWRAPI_H

#include <stdint.h>

/* keepSpi0Active: MOSI0 (P0.9) and SCK0 (P1.29) keep their SPI function, so
 * code that runs between sleeps can still write the display. */
#define KEEP_SPI0_ACTIVE       1
#define MAKE_SPI0_INACTIVE     0
/* keepClockOutActive: P0.1 is switched to its clock-output function. */
#define KEEP_CLKOUT_ACTIVE     1
#define MAKE_CLKOUT_INACTIVE   0

#ifdef __cplusplus
extern "C" {
#endif

void prepareIoForSleep(uint8_t keepSpi0Active, uint8_t keepClockOutActive);

#ifdef __cplusplus
}
#endif

#endif /* PWRAPI_H */
