/*
 * SysTick timebase: a rate in hertz (or stopped), a tick flag and counter,
 * one optional hook called from every tick, and a busy-wait delay on the count.
 */
#ifndef SYSTICK_H
#define SYSTICK_H

#include <stdint.h>

/* Priority 7 (byte 0xE0), the least urgent. */
#define SYSTICK_PRIORITY        7

#ifdef __cplusplus
extern "C" {
#endif

extern volatile uint8_t sysTickFlag;
extern volatile uint32_t sysTickCounter;

/* Clears the hook, then runs the timer at hzTick interrupts a second, or stops
 * it for 0. A rate the 24-bit reload cannot reach (below 3 Hz at 48 MHz)
 * leaves the timer as it was. */
void initSysTickCounter(uint16_t hzTick);
void sysTickHookRegister(void (*pFunc)(void));
void sysTickDelay(uint32_t msDelay);
void SysTick_Handler(void);

#ifdef __cplusplus
}
#endif

#endif /* SYSTICK_H */
