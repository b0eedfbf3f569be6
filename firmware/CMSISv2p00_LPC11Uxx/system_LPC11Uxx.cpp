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
#define SYSOSCCTRL_Val      0x00000000  /* crystal oscillator, not bypassed, 1-20 MHz range */
#define SYSPLLCLKSEL_Val    0x00000001  /* system PLL input: crystal oscillator */
#define SYSPLLCTRL_Val      0x00000023  /* MSEL 3 (x4), PSEL 1 (/2): 48 MHz out, CCO 192 MHz */
#define MAINCLKSEL_Val      0x00000003  /* main clock: system PLL output */
#define SYSAHBCLKDIV_Val    0x00000001  /* system clock = main clock */
#define USBPLLCLKSEL_Val    0x00000001  /* USB PLL input: crystal oscillator */
#define USBPLLCTRL_Val      0x00000023  /* USB PLL 48 MHz */
#define USBCLKSEL_Val       0x00000000  /* USB clock: USB PLL output */
#define USBCLKDIV_Val       0x00000001  /* USB clock divider 1 */

#define __XTAL              12000000UL

/* PDRUNCFG power-down bits switched here (set = powered down). */
#define PDRUNCFG_SYSOSC_PD  (1UL << 5)
#define PDRUNCFG_SYSPLL_PD  (1UL << 7)
#define PDRUNCFG_USBPLL_PD  (1UL << 8)
#define PDRUNCFG_USBPAD_PD  (1UL << 10)

#define SYSAHBCLKCTRL_IOCON (1UL << 16)

/* Clock-source update registers take the new selection on a 0 -> 1 write of
 * bit 0 and read 1 once it is done; PLL status bit 0 is LOCK. */
#define CLKUEN_ENA          0x01UL
#define PLLSTAT_LOCK        0x01UL

/* The PLL multiplier is MSEL + 1 and the AHB divider divides the PLL output. */
static_assert(__XTAL * ((SYSPLLCTRL_Val & 0x1F) + 1) / SYSAHBCLKDIV_Val == 48000000UL,
              "the clock configuration must give the 48 MHz the timing code assumes");

extern "C" {

uint32_t SystemCoreClock = 48000000UL;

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

    LPC_SYSCON->SYSPLLCLKSEL = SYSPLLCLKSEL_Val;
    LPC_SYSCON->SYSPLLCLKUEN = CLKUEN_ENA;
    LPC_SYSCON->SYSPLLCLKUEN = 0x00;
    LPC_SYSCON->SYSPLLCLKUEN = CLKUEN_ENA;
    while (!(LPC_SYSCON->SYSPLLCLKUEN & CLKUEN_ENA)) {
    }

    LPC_SYSCON->SYSPLLCTRL = SYSPLLCTRL_Val;
    LPC_SYSCON->PDRUNCFG &= ~PDRUNCFG_SYSPLL_PD;
    while (!(LPC_SYSCON->SYSPLLSTAT & PLLSTAT_LOCK)) {
    }

    LPC_SYSCON->MAINCLKSEL = MAINCLKSEL_Val;
    LPC_SYSCON->MAINCLKUEN = CLKUEN_ENA;
    LPC_SYSCON->MAINCLKUEN = 0x00;
    LPC_SYSCON->MAINCLKUEN = CLKUEN_ENA;
    while (!(LPC_SYSCON->MAINCLKUEN & CLKUEN_ENA)) {
    }

    LPC_SYSCON->SYSAHBCLKDIV = SYSAHBCLKDIV_Val;

    LPC_SYSCON->PDRUNCFG &= ~PDRUNCFG_USBPAD_PD;
    LPC_SYSCON->PDRUNCFG &= ~PDRUNCFG_USBPLL_PD;

    LPC_SYSCON->USBPLLCLKSEL = USBPLLCLKSEL_Val;
    LPC_SYSCON->USBPLLCLKUEN = CLKUEN_ENA;
    LPC_SYSCON->USBPLLCLKUEN = 0x00;
    LPC_SYSCON->USBPLLCLKUEN = CLKUEN_ENA;
    while (!(LPC_SYSCON->USBPLLCLKUEN & CLKUEN_ENA)) {
    }

    LPC_SYSCON->USBPLLCTRL = USBPLLCTRL_Val;
    while (!(LPC_SYSCON->USBPLLSTAT & PLLSTAT_LOCK)) {
    }

    LPC_SYSCON->USBCLKSEL = USBCLKSEL_Val;
    LPC_SYSCON->USBCLKDIV = USBCLKDIV_Val;
#endif

    LPC_SYSCON->SYSAHBCLKCTRL |= SYSAHBCLKCTRL_IOCON;
}

} // extern "C"
