/*
 * 10-bit ADC: one set-up call that powers and clocks the converter and makes
 * P0.23 analogue input AD7, and one polled single conversion. The converter's
 * interrupt is not used. The board's only analogue signal is the trimmer on
 * channel 7, whose divider is powered through P1.13 (low = powered).
 */
#ifndef ADC_H
#define ADC_H

#include <stdint.h>

#include "application.h" /* the board's pin operations */
#include "gpio.h"

/* Converter clock asked for by the callers, in Hz (at most 4.5 MHz allowed). */
#define ADC_CLK         2400000

#define ADC_NUM         8            /* channels */

#ifdef __cplusplus
extern "C" {
#endif

/* Powers and clocks the converter, sets P0.23 to AD7 and programs the clock
 * divider for ADC_Clk (no channel selected, nothing started). */
void ADCInit(uint32_t ADC_Clk);
/* Converts one channel (ADC_NUM or more selects channel 0) and returns the
 * result 0..1023; 0 on an overrun or when no conversion completes. */
uint32_t ADCRead(uint8_t channelNum);

#ifdef __cplusplus
}
#endif

#endif /* ADC_H */
