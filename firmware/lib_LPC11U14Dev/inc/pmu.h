/*
 * Power modes: sleep, deep-sleep and power-down, each ended by an interrupt.
 */
#ifndef PMU_H
#define PMU_H

#include <stdint.h>

/* Sleep modes: value written to LPC_PMU->PCON (PM field). */
#define MCU_SLEEP          0
#define MCU_DEEP_SLEEP     1
#define MCU_POWER_DOWN     2

/* SCB->SCR: SLEEPDEEP selects deep-sleep / power-down on WFI. */
#ifndef NVIC_LP_SLEEPDEEP
#define NVIC_LP_SLEEPDEEP  0x04
#endif

/* Power-down bits of PDRUNCFG, PDSLEEPCFG and PDAWAKECFG (set = powered down). */
#ifndef IRC_OUT_PD
#define IRC_OUT_PD         0x01
#endif
#ifndef IRC_PD
#define IRC_PD             0x02
#endif
#ifndef FLASH_PD
#define FLASH_PD           0x04
#endif
#ifndef BOD_PD
#define BOD_PD             0x08
#endif
#ifndef ADC_PD
#define ADC_PD             0x10
#endif
#ifndef SYS_OSC_PD
#define SYS_OSC_PD         0x20
#endif
#ifndef WDT_OSC_PD
#define WDT_OSC_PD         0x40
#endif
#ifndef SYS_PLL_PD
#define SYS_PLL_PD         0x80
#endif

/* STARTERP1: bit 12 watchdog interrupt, bit 13 brown-out interrupt. */
#define PMU_STARTERP1_WAKEUP  0x3000

#ifdef __cplusplus
extern "C" {
#endif

void PMU_Init(void);
/* SleepCtrl is the value for PDSLEEPCFG; callers pass
 * LPC_SYSCON->PDSLEEPCFG & ~(BOD_PD | WDT_OSC_PD). Returns after the
 * interrupt that woke the core has been handled. In deep-sleep and power-down
 * the core sleeps and wakes on the IRC, with interrupts masked until the main
 * clock is back on the PLL (once locked), so the wake-up handler runs at the
 * full clock; plain sleep keeps the clock and masks nothing. */
void PMU_Sleep(uint32_t SleepMode, uint32_t SleepCtrl);

#ifdef __cplusplus
}
#endif

#endif /* PMU_H */
