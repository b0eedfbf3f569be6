/*
 * Systick-rate power demonstration: the SysTick rate follows the trimmer, and
 * every SysTick interrupt does a fixed piece of software floating-point work
 * framed by a pulse on P0.21, so that the board's current can be measured
 * against the interrupt load.
 */
#ifndef APP_SYSTICK_H
#define APP_SYSTICK_H

#include <stdint.h>

extern "C" {
/* Sleeps between interrupts until the 'wakeup' key is seen pressed; leaves
 * SysTick stopped, the trimmer divider unpowered and no callback or hook. */
void applicationSystick(void);
}

#endif /* APP_SYSTICK_H */
