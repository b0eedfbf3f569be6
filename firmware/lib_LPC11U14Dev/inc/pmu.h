/*
 * Power modes: sleep, deep-sleep and power-down, each ended by an interrupt.
 */
#ifndef PMU_H
#define PMU_H

#include <stdint.h>

#include "LPC11Uxx.h"

/* Sleep modes of PMU_Sleep: the value of PCON's PM field. */
#define MCU_SLEEP          PCON_PM_SLEEP
#define MCU_DEEP_SLEEP     PCON_PM_DEEPSLEEP
#define MCU_POWER_DOWN     PCON_PM_POWERDOWN

/* The blocks every caller keeps powered through deep-sleep and power-down:
 * the brown-out detector and the watchdog oscillator. Callers pass
 * LPC_SYSCON->PDSLEEPCFG & ~PMU_SLEEP_CFG_KEEP. */
#define PMU_SLEEP_CFG_KEEP (PDSLEEPCFG_BOD_PD | PDSLEEPCFG_WDTOSC_PD)

#ifdef __cplusplus
extern "C" {
#endif

void PMU_Init(void);
/* SleepCtrl is the value for PDSLEEPCFG. Returns after the interrupt that
 * woke the core has been handled. In deep-sleep and power-down the core
 * sleeps and wakes on the IRC, with interrupts masked until the main clock is
 * back on the PLL (once locked), so the wake-up handler runs at the full
 * clock; plain sleep keeps the clock and masks nothing. */
void PMU_Sleep(uint32_t SleepMode, uint32_t SleepCtrl);

#ifdef __cplusplus
}
#endif

#endif /* PMU_H */
