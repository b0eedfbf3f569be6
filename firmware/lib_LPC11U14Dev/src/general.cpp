/*
 * Small helpers shared by the drivers and the applications.
 */
#include "general.h"

#include "system_LPC11Uxx.h"

/* Every pass of the loop takes more than 4 cycles (loads, an add and a store of
 * the volatile counter, a compare and a branch; about 14 in this build), so
 * counting clock-MHz * us / 4 passes waits at least that long. */
void busyWaitUs(uint32_t us)
{
    const uint32_t passes = (SystemCoreClock / 1000000UL) * us / 4;
    for (volatile uint32_t n = 0; n < passes; n = n + 1) {
    }
}
