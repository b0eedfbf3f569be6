/*
 * Device support: the clock set-up run from reset, and the core clock it
 * leaves behind.
 */
#ifndef SYSTEM_LPC11UXX_H
#define SYSTEM_LPC11UXX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The core clock SystemInit sets up, in Hz: 12 MHz crystal, system PLL x4,
 * AHB divider 1. */
#define SYSTEM_CORE_CLOCK_HZ 48000000UL

/* SYSTEM_CORE_CLOCK_HZ once SystemInit has run. Initialised data, never
 * written at run time. */
extern uint32_t SystemCoreClock;

/* Brings the core from the 12 MHz internal oscillator to 48 MHz from the
 * crystal, powers and clocks the USB PLL, and enables the IOCON clock. */
void SystemInit(void);

#ifdef __cplusplus
}
#endif

#endif /* SYSTEM_LPC11UXX_H */
