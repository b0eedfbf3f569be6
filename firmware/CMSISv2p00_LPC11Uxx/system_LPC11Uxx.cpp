/*
 * Clock set-up from reset: crystal, system PLL to 48 MHz, main clock switch,
 * USB PLL, IOCON clock.
 *
 * Every wait below is unbounded: with a dead crystal or a PLL that never
 * locks there is no clock to fall back to that the rest of the firmware was
 * built for, so the start-up stays here.
 */
#include "LPC11Uxx.h"

#define CLOCK_SETUP         1

/* Crystal oscillator, not bypassed, 1..20 MHz range. */
#define SYSOSCCTRL_Val      0u
/* The system PLL from the crystal: MSEL 3 (x4), PSEL 1 (/2 after the CCO):
 * 48 MHz out, CCO 192 MHz. The USB PLL the same. */
#define SYSPLLCTRL_Val      (SYSPLLCTRL_MSEL(3) | SYSPLLCTRL_PSEL(1))
#define USBPLLCTRL_Val      SYSPLLCTRL_Val
#define SYSAHBCLKDIV_Val    1u  /* system clock = main clock */
#define USBCLKDIV_Val       1u  /* USB clock divider 1 */

#define __XTAL              12000000UL

static_assert(SYSPLLCTRL_Val == 0x23, "PLL setting");
/* The PLL multiplier is MSEL + 1 and the AHB divider divides the PLL output. */
static_assert(__XTAL * ((SYSPLLCTRL_Val & SYSPLLCTRL_MSEL_MASK) + 1) / SYSAHBCLKDIV_Val == SYSTEM_CORE_CLOCK_HZ,
              "the clock configuration must give the 48 MHz the timing code assumes");

namespace {

/* A clock select takes the new source on a 0 -> 1 write of its update
 * enable, which reads 1 once the switch is done. */
inline void selectClock(volatile uint32_t &select, volatile uint32_t &update, uint32_t source)
{
    select = source;
    update = CLKUEN_ENA;
    update = 0;
    update = CLKUEN_ENA;
    while (!(update & CLKUEN_ENA)) {
    }
}

} // namespace

extern "C" {

uint32_t SystemCoreClock = SYSTEM_CORE_CLOCK_HZ;

void SystemInit(void)
{
#if (CLOCK_SETUP)
    volatile uint32_t i;

    LPC_SYSCON->PDRUNCFG &= ~PDRUNCFG_SYSOSC_PD;
    LPC_SYSCON->SYSOSCCTRL = SYSOSCCTRL_Val;
    /* Give the crystal time to start before the PLL is pointed at it. */
    for (i = 0; i < 200; i++) {
        __NOP();
    }

    selectClock(LPC_SYSCON->SYSPLLCLKSEL, LPC_SYSCON->SYSPLLCLKUEN, PLLCLKSEL_SYSOSC);

    LPC_SYSCON->SYSPLLCTRL = SYSPLLCTRL_Val;
    LPC_SYSCON->PDRUNCFG &= ~PDRUNCFG_SYSPLL_PD;
    while (!(LPC_SYSCON->SYSPLLSTAT & PLLSTAT_LOCK)) {
    }

    selectClock(LPC_SYSCON->MAINCLKSEL, LPC_SYSCON->MAINCLKUEN, MAINCLKSEL_PLLOUT);

    LPC_SYSCON->SYSAHBCLKDIV = SYSAHBCLKDIV_Val;

    LPC_SYSCON->PDRUNCFG &= ~PDRUNCFG_USBPAD_PD;
    LPC_SYSCON->PDRUNCFG &= ~PDRUNCFG_USBPLL_PD;

    selectClock(LPC_SYSCON->USBPLLCLKSEL, LPC_SYSCON->USBPLLCLKUEN, PLLCLKSEL_SYSOSC);

    LPC_SYSCON->USBPLLCTRL = USBPLLCTRL_Val;
    while (!(LPC_SYSCON->USBPLLSTAT & PLLSTAT_LOCK)) {
    }

    LPC_SYSCON->USBCLKSEL = USBCLKSEL_USBPLLOUT;
    LPC_SYSCON->USBCLKDIV = USBCLKDIV_Val;
#endif

    LPC_SYSCON->SYSAHBCLKCTRL |= SYSAHBCLKCTRL_IOCON;
}

} // extern "C"
