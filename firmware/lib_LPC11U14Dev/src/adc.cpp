/*
 * 10-bit ADC, polled single conversions.
 */
#include "adc.h"

#include "LPC11Uxx.h"

namespace {

static_assert(ADC_NUM == sizeof(LPC_ADC->DR) / sizeof(LPC_ADC->DR[0]), "one DR per channel");

/* P0.23 as AD7: FUNC, MODE's low bit and ADMODE cleared together, then FUNC
 * AD7 with ADMODE clear = analogue. MODE's high bit (the pull-up) stays. */
static_assert(PIN_TRIMMER.func == IOCON_FUNC_AD7, "the trimmer on AD7");
constexpr uint32_t IOCON_AD7_CLEAR = IOCON_FUNC_MASK | IOCON_MODE_PULLDOWN | IOCON_ADMODE;
static_assert(IOCON_AD7_CLEAR == 0x8F, "the bits cleared on P0.23");

/* A conversion takes 11 converter clocks: 4.6 us at 2.4 MHz, a few dozen
 * polls; even with the slowest divider (48 MHz / 256) it is a few hundred.
 * The bound only keeps an unpowered or unclocked converter from holding the
 * caller (the clock interrupt) for ever. */
constexpr uint32_t ADC_DONE_POLLS = 10000;

} // namespace

extern "C" void ADCInit(uint32_t ADC_Clk)
{
    LPC_SYSCON->PDRUNCFG = LPC_SYSCON->PDRUNCFG & ~PDRUNCFG_ADC_PD;
    LPC_SYSCON->SYSAHBCLKCTRL = LPC_SYSCON->SYSAHBCLKCTRL | SYSAHBCLKCTRL_ADC;

    /* Two read-modify-writes on purpose: clear, then set. */
    volatile uint32_t &iocon = pinIocon(PIN_TRIMMER);
    iocon = iocon & ~IOCON_AD7_CLEAR;
    iocon = iocon | PIN_TRIMMER.func;

    /* Converter clock = PCLK / (CLKDIV + 1), PCLK being the system clock. A
     * request above PCLK gives divider 0 instead of wrapping to all ones, and
     * one below PCLK / 256 (or 0) the slowest divider instead of spilling into
     * BURST and START. ADC_CLK at 48 MHz: 48 MHz / 2.4 MHz - 1 = 19. */
    uint32_t divider = ADC_CR_CLKDIV_MAX;
    if (ADC_Clk != 0) {
        uint32_t quotient = (SystemCoreClock / LPC_SYSCON->SYSAHBCLKDIV) / ADC_Clk;
        divider = (quotient == 0) ? 0 : quotient - 1;
        if (divider > ADC_CR_CLKDIV_MAX) {
            divider = ADC_CR_CLKDIV_MAX;
        }
    }
    LPC_ADC->CR = divider << ADC_CR_CLKDIV_SHIFT;
}

extern "C" uint32_t ADCRead(uint8_t channelNum)
{
    if (channelNum >= ADC_NUM) {
        channelNum = 0;
    }

    LPC_ADC->CR = LPC_ADC->CR & ~ADC_CR_SEL_MASK;
    LPC_ADC->CR = LPC_ADC->CR | ADC_CR_START_NOW | ADC_CR_SEL(channelNum);

    /* Reading DRn clears its DONE and OVERRUN bits: keep the value that had them. */
    uint32_t regVal = 0;
    bool done = false;
    for (uint32_t n = 0; n < ADC_DONE_POLLS; n++) {
        regVal = LPC_ADC->DR[channelNum];
        if (regVal & ADC_DR_DONE) {
            done = true;
            break;
        }
    }

    LPC_ADC->CR = LPC_ADC->CR & ~ADC_CR_START_MASK;

    if (!done || (regVal & ADC_DR_OVERRUN)) {
        return 0;
    }
    return ADC_DR_V_VREF(regVal);
}
