/*
 * Power modes.
 */
#include "pmu.h"

#include "LPC11Uxx.h"

extern "C" void PMU_Init(void)
{
    /* Power the ADC and the watchdog oscillator. */
    LPC_SYSCON->PDRUNCFG = LPC_SYSCON->PDRUNCFG & ~static_cast<uint32_t>(ADC_PD | WDT_OSC_PD);
    /* STARTERP0 (pin-interrupt wake-ups) belongs to the device drivers. */
    LPC_SYSCON->STARTERP1 = PMU_STARTERP1_WAKEUP;
}

extern "C" void PMU_Sleep(uint32_t SleepMode, uint32_t SleepCtrl)
{
    /* Wake with the same blocks powered as now. */
    LPC_SYSCON->PDAWAKECFG = LPC_SYSCON->PDRUNCFG;
    LPC_SYSCON->PDSLEEPCFG = SleepCtrl;

    if (SleepMode == MCU_DEEP_SLEEP || SleepMode == MCU_POWER_DOWN) {
        SCB->SCR = SCB->SCR | NVIC_LP_SLEEPDEEP;
        LPC_PMU->PCON = SleepMode;
    } else {
        SCB->SCR = SCB->SCR & ~static_cast<uint32_t>(NVIC_LP_SLEEPDEEP);
        LPC_PMU->PCON = MCU_SLEEP;
    }

    __WFI();
}
