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

/* SSPn->CR0: 8-bit frames (DSS = 7), SPI format, CPOL = 0, CPHA = 0 (mode 0),
 * serial clock rate SCR = 7, so bit rate = PCLK / (CPSR * 8). */
#define SSPCR0_DSS_8BIT   0x0007
#define SSPCR0_FRF_SPI    0x0000
#define SSPCR0_SPO        0x0040 /* clock idles high when set */
#define SSPCR0_SPH        0x0080 /* data captured on the second edge when set */
#define SSPCR0_SCR_SHIFT  8
#define SSP_CR0_VALUE     (SSPCR0_DSS_8BIT | SSPCR0_FRF_SPI | (7 << SSPCR0_SCR_SHIFT)) /* 0x0707 */

/* SSPn->CR1 */
#define SSPCR1_LBM        0x01   /* loop-back mode */
#define SSPCR1_SSE        0x02   /* SSP enable */
#define SSPCR1_MS         0x04   /* slave mode when set */
#define SSPCR1_SOD        0x08   /* slave output disable */

/* SSPn->SR */
#define SSPSR_TFE         0x01   /* transmit FIFO empty */
#define SSPSR_TNF         0x02   /* transmit FIFO not full */
#define SSPSR_RNE         0x04   /* receive FIFO not empty */
#define SSPSR_RFF         0x08   /* receive FIFO full */
#define SSPSR_BSY         0x10   /* busy: a frame is being shifted */

/* SSPn->IMSC */
#define SSPIMSC_RORIM     0x01   /* receive overrun */
#define SSPIMSC_RTIM      0x02   /* receive time-out */
#define SSPIMSC_RXIM      0x04   /* receive FIFO at least half full */
#define SSPIMSC_TXIM      0x08   /* transmit FIFO at least half empty */

/* SSPn->MIS */
#define SSPMIS_RORMIS     0x01
#define SSPMIS_RTMIS      0x02
#define SSPMIS_RXMIS      0x04
#define SSPMIS_TXMIS      0x08

/* SSPn->ICR */
#define SSPICR_RORIC      0x01
#define SSPICR_RTIC       0x02

#define FIFOSIZE          8

/* Prescalers: 48 MHz / SSP0CLKDIV 2 / (4 * 8) = 750 kHz for the display,
 * 48 MHz / SSP1CLKDIV 1 / (2 * 8) = 3 MHz for the flash. */
#define SSP0_CLKDIV       2
#define SSP1_CLKDIV       1
#define SSP0_CPSR         4
#define SSP1_CPSR         2

/* Chip selects are software driven; neither loop-back nor slave mode is used. */
#define USE_CS            0
#define LOOPBACK_MODE     0
#define SSP_SLAVE         0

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
