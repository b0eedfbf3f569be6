/*
 * Power modes.
 *
 * Deep-sleep and power-down power the crystal oscillator and the system PLL
 * down (PDSLEEPCFG keeps only the brown-out detector and the watchdog
 * oscillator on). On wake-up PDAWAKECFG powers them again, but the crystal
 * needs its start-up time and the PLL its lock time, and the main clock select
 * is left as it was: a main clock still on the PLL output would stop until the
 * crystal runs and then come from a PLL that is not locked. So the main clock
 * goes to the IRC before WFI, as the user manual asks, and back to the PLL once
 * SYSPLLSTAT reports LOCK.
 *
 * The wake-up interrupt's handler runs before the instruction after WFI, which
 * would put the clock's 1 Hz work (I2C reads, the panel's SPI) and the key
 * reads on the 12 MHz IRC: every bus a quarter of its rate, and SystemCoreClock
 * wrong for as long. PRIMASK is therefore set around WFI: WFI still wakes on an
 * interrupt that is pending and enabled, the clock is put back with the
 * interrupt held, and the handler runs at 48 MHz as soon as PRIMASK is cleared.
 * This is the one place the system masks interrupts, for the wake-up wait only
 * (crystal start-up and PLL lock, a few milliseconds); plain sleep keeps the
 * main clock and masks nothing.
 */
#include "pmu.h"

#include "LPC11Uxx.h"

namespace {

/* Polls of SYSPLLSTAT before the wake-up gives up on the PLL: some 9 cycles
 * each on the 12 MHz IRC, about 20 ms in all, ten times what the crystal's
 * start-up and the PLL's lock take together. */
constexpr uint32_t PLL_LOCK_POLLS = 30000;

/* The select takes effect on the 0 -> 1 edge of the update enable. */
void selectMainClock(uint32_t source)
{
    LPC_SYSCON->MAINCLKSEL = source;
    LPC_SYSCON->MAINCLKUEN = 0;
    LPC_SYSCON->MAINCLKUEN = CLKUEN_ENA;
}

bool waitPllLock(void)
{
    for (uint32_t n = PLL_LOCK_POLLS; n != 0; n--) {
        if (LPC_SYSCON->SYSPLLSTAT & PLLSTAT_LOCK) {
            return true;
        }
    }
    return false;
}

/* Back to the main clock used before the sleep. A PLL that does not lock in
 * time (a crystal that no longer starts) leaves the core on the IRC: the
 * firmware then runs slow, but on a valid clock, and SystemCoreClock only
 * overstates it, so delays and bus rates derived from it err long and slow.
 * The next deep-sleep tries again. */
void restoreMainClock(uint32_t source)
{
    if (source == MAINCLKSEL_PLLOUT && !waitPllLock()) {
        return;
    }
    selectMainClock(source);
}

} // namespace

extern "C" void PMU_Init(void)
{
    /* Power the ADC and the watchdog oscillator. */
    LPC_SYSCON->PDRUNCFG = LPC_SYSCON->PDRUNCFG & ~(PDRUNCFG_ADC_PD | PDRUNCFG_WDTOSC_PD);
    /* STARTERP0 (pin-interrupt wake-ups) belongs to the device drivers. */
    LPC_SYSCON->STARTERP1 = STARTERP1_WWDTINT | STARTERP1_BODINT;
}

extern "C" void PMU_Sleep(uint32_t SleepMode, uint32_t SleepCtrl)
{
    /* Wake with the same blocks powered as now. */
    LPC_SYSCON->PDAWAKECFG = LPC_SYSCON->PDRUNCFG;
    LPC_SYSCON->PDSLEEPCFG = SleepCtrl;

    if (SleepMode == MCU_DEEP_SLEEP || SleepMode == MCU_POWER_DOWN) {
        SCB->SCR = SCB->SCR | SCB_SCR_SLEEPDEEP_Msk;
        LPC_PMU->PCON = SleepMode;

        __disable_irq();
        uint32_t mainClock = LPC_SYSCON->MAINCLKSEL & MAINCLKSEL_SEL_MASK;
        if (mainClock != MAINCLKSEL_IRC) {
            selectMainClock(MAINCLKSEL_IRC);
        }
        __WFI();
        if (mainClock != MAINCLKSEL_IRC) {
            restoreMainClock(mainClock);
        }
        __enable_irq();
    } else {
        SCB->SCR = SCB->SCR & ~SCB_SCR_SLEEPDEEP_Msk;
        LPC_PMU->PCON = MCU_SLEEP;
        __WFI();
    }
}
