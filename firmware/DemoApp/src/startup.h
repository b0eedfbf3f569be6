/*
 * Splash picture and credits screen shown once after bring-up.
 */
#ifndef STARTUP_H
#define STARTUP_H

#include <stdint.h>

#define SW_VERSION_STRING "SW ver 2.00"

extern "C" {
/* Splash for 3 s, credits typed out and held for 5 s. Leaves SysTick
 * running at 10 Hz with no hook. */
void lcd_StartupMessage(void);
}

#endif /* STARTUP_H */
