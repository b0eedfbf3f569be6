/*
 * 10-bit ADC, polled single conversions.
 */
#include "adc.h"

#include "LPC11Uxx.h"

namespace {

/* PDRUNCFG bit 4: converter powered down when set. */
constexpr uint32_t PDRUNCFG_ADC_PD = 0x10;
/* SYSAHBCLKCTRL bit 13: converter register clock. */
constexpr uint32_t AHBCLK_ADC = 0x2000;

/* IOCON PIO0_23: FUNC 2..0, the low bit of MODE (bit 3), ADMODE (bit 7, set =
 * digital). Cleared together, then FUNC 1 = AD7 with ADMODE clear = analogue. */
constexpr uint32_t IOCON_AD7_CLEAR = 0x8F;
constexpr uint32_t IOCON_AD7_FUNC = 0x01;

/* CR fields. */
constexpr uint32_t CR_SEL_MASK = 0xFF;            /* channel select, 7..0 */
constexpr uint32_t CR_CLKDIV_SHIFT = 8;           /* clock divider, 15..8 */
constexpr uint32_t CR_CLKDIV_MAX = 0xFF;
constexpr uint32_t CR_START_NOW = 0x01000000;     /* START field 26..24 = 001 */
constexpr uint32_t CR_START_CLEAR = 0xF8FFFFFF;   /* START field = 000: idle */

constexpr uint32_t DR_RESULT_SHIFT = 6;           /* result in bits 15..6 */
constexpr uint32_t DR_RESULT_MASK = 0x3FF;

/* A conversion takes 11 converter clocks: 4.6 us at 2.4 MHz, a few dozen
 * polls; even with the slowest divider (48 MHz / 256) it is a few hundred.
 * The bound only keeps an unpowered or unclocked converter from holding the
 * caller (the clock interrupt) for ever. */
constexpr uint32_t ADC_DONE_POLLS = 10000;

} // namespace

extern "C" void ADCInit(uint32_t ADC_Clk)
{
    LPC_SYSCON->PDRUNCFG = LPC_SYSCON->PDRUNCFG & ~PDRUNCFG_ADC_PD;
    LPC_SYSCON->SYSAHBCLKCTRL = LPC_SYSCON->SYSAHBCLKCTRL | AHBCLK_ADC;

    /* Two read-modify-writes on purpose: clear, then set. */
    LPC_IOCON->PIO0_23 = LPC_IOCON->PIO0_23 & ~IOCON_AD7_CLEAR;
    LPC_IOCON->PIO0_23 = LPC_IOCON->PIO0_23 | IOCON_AD7_FUNC;

    /* Converter clock = PCLK / (CLKDIV + 1), PCLK being the system clock. A
     * request above PCLK gives divider 0 instead of wrapping to all ones, and
     * one below PCLK / 256 (or 0) the slowest divider instead of spilling into
     * BURST and START. ADC_CLK at 48 MHz: 48 MHz / 2.4 MHz - 1 = 19. */
    uint32_t divider = CR_CLKDIV_MAX;
    if (ADC_Clk != 0) {
        uint32_t quotient = (SystemCoreClock / LPC_SYSCON->SYSAHBCLKDIV) / ADC_Clk;
        divider = (quotient == 0) ? 0 : quotient - 1;
        if (divider > CR_CLKDIV_MAX) {
            divider = CR_CLKDIV_MAX;
        }
    }
    LPC_ADC->CR = divider << CR_CLKDIV_SHIFT;
}

extern "C" uint32_t ADCRead(uint8_t channelNum)
{
    if (channelNum >= ADC_NUM) {
        channelNum = 0;
    }

    LPC_ADC->CR = LPC_ADC->CR & ~CR_SEL_MASK;
    LPC_ADC->CR = LPC_ADC->CR | CR_START_NOW | (1UL << channelNum);

    /* Reading DRn clears its DONE and OVERRUN bits: keep the value that had them. */
    uint32_t regVal = 0;
    bool done = false;
    for (uint32_t n = 0; n < ADC_DONE_POLLS; n++) {
        regVal = LPC_ADC->DR[channelNum];
        if (regVal & ADC_DONE) {
            done = true;
            break;
        }
    }

    LPC_ADC->CR = LPC_ADC->CR & CR_START_CLEAR;

    if (!done || (regVal & ADC_OVERRUN)) {
        return 0;
    }
    return (regVal >> DR_RESULT_SHIFT) & DR_RESULT_MASK;
}
