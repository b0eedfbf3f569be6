/*
 * SSP0 / SSP1 as polled SPI masters.
 *
 * Port 0 carries the memory LCD and only ever sends; port 1 carries the serial
 * flash and sends and receives. One byte is in flight at a time. The SSP
 * interrupts are enabled only to count receive overruns and receive time-outs.
 * Chip selects are plain GPIO pins moved by the device drivers.
 */
#ifndef SSP_H
#define SSP_H

#include <stdint.h>

#include "application.h" /* the board's pin operations */

/* Prescalers: 48 MHz / SSP0CLKDIV 2 / (4 * 8) = 750 kHz for the display,
 * 48 MHz / SSP1CLKDIV 1 / (2 * 8) = 3 MHz for the flash. */
#define SSP0_CLKDIV       2
#define SSP1_CLKDIV       1
#define SSP0_CPSR         4
#define SSP1_CPSR         2

#ifdef __cplusplus
extern "C" {
#endif

/* Statistics, only ever incremented by the interrupt handlers. */
extern volatile uint32_t interruptOverRunStat0;
extern volatile uint32_t interruptRxTimeoutStat0;
extern volatile uint32_t interruptRxStat0;
extern volatile uint32_t interruptOverRunStat1;
extern volatile uint32_t interruptRxTimeoutStat1;
extern volatile uint32_t interruptRxStat1;

/* portNum 0 selects SSP0, any other value SSP1. */
void SSP_IOConfig(uint8_t portNum);
void SSP_Init(uint8_t portNum);
void SSP_Send(uint8_t portNum, const uint8_t *buf, uint32_t Length);
void SSP_Receive(uint8_t portNum, uint8_t *buf, uint32_t Length);

void SSP0_IRQHandler(void);
void SSP1_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif /* SSP_H */
