/*
 * SSP0 / SSP1 as polled SPI masters, one byte in flight at a time.
 */
#include "ssp.h"

#include "LPC11Uxx.h"
#include "gpio.h"

extern "C" {
volatile uint32_t interruptOverRunStat0;
volatile uint32_t interruptRxTimeoutStat0;
volatile uint32_t interruptRxStat0;
volatile uint32_t interruptOverRunStat1;
volatile uint32_t interruptRxTimeoutStat1;
volatile uint32_t interruptRxStat1;
}

namespace {

using SspRegs = decltype(LPC_SSP0);

/* PRESETCTRL: 0 = SSP0_RST_N, 2 = SSP1_RST_N (a set bit releases the reset). */
constexpr uint32_t PRESET_SSP0 = 0x1;
constexpr uint32_t PRESET_SSP1 = 0x4;
/* SYSAHBCLKCTRL clock enables. */
constexpr uint32_t AHBCLK_GPIO = 0x40;
constexpr uint32_t AHBCLK_SSP0 = 0x800;
constexpr uint32_t AHBCLK_SSP1 = 0x40000;
/* IOCON FUNC field, bits 2..0. */
constexpr uint32_t IOCON_FUNC_MASK = 0x07;

/* A byte at the display's 750 kHz takes ~260 core cycles at 24 MHz, i.e. a few
 * dozen polls. The bound only stops a port without clock or enable from
 * hanging its caller; a healthy port never comes near it. */
constexpr uint32_t SSP_WAIT_POLLS = 100000;

inline SspRegs port(uint8_t portNum)
{
    return portNum == 0 ? LPC_SSP0 : LPC_SSP1;
}

/* The function number is written as two steps on purpose: clear, then OR in. */
inline void setPinFunction(volatile uint32_t &iocon, uint32_t func)
{
    iocon = iocon & ~IOCON_FUNC_MASK;
    iocon = iocon | func;
}

/* Polls SR until (SR & mask) == want; false when the bound ran out. */
inline bool waitStatus(SspRegs ssp, uint32_t mask, uint32_t want)
{
    for (uint32_t n = 0; n < SSP_WAIT_POLLS; n++) {
        if ((ssp->SR & mask) == want) {
            return true;
        }
    }
    return false;
}

inline void drainRx(SspRegs ssp, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        (void)ssp->DR;
    }
}

} // namespace

extern "C" void SSP_IOConfig(uint8_t portNum)
{
    if (portNum == 0) {
        LPC_SYSCON->PRESETCTRL = LPC_SYSCON->PRESETCTRL | PRESET_SSP0;
        LPC_SYSCON->SYSAHBCLKCTRL = LPC_SYSCON->SYSAHBCLKCTRL | AHBCLK_SSP0;
        LPC_SYSCON->SSP0CLKDIV = SSP0_CLKDIV;
        setPinFunction(LPC_IOCON->PIO0_9, 1);  /* MOSI0 */
        setPinFunction(LPC_IOCON->PIO1_29, 1); /* SCK0 */
        LPC_SYSCON->SYSAHBCLKCTRL = LPC_SYSCON->SYSAHBCLKCTRL | AHBCLK_GPIO;
        setPinFunction(LPC_IOCON->PIO0_2, 0);  /* display chip select as GPIO */
        SPI0_SSEL_INIT;
        SPI0_SSEL_HIGH;
    } else {
        LPC_SYSCON->PRESETCTRL = LPC_SYSCON->PRESETCTRL | PRESET_SSP1;
        LPC_SYSCON->SYSAHBCLKCTRL = LPC_SYSCON->SYSAHBCLKCTRL | AHBCLK_SSP1;
        LPC_SYSCON->SSP1CLKDIV = SSP1_CLKDIV;
        setPinFunction(LPC_IOCON->PIO1_21, 2); /* MISO1 */
        setPinFunction(LPC_IOCON->PIO1_22, 2); /* MOSI1 */
        setPinFunction(LPC_IOCON->PIO1_20, 2); /* SCK1 */
        LPC_SYSCON->SYSAHBCLKCTRL = LPC_SYSCON->SYSAHBCLKCTRL | AHBCLK_GPIO;
        setPinFunction(LPC_IOCON->PIO1_19, 0); /* flash chip select as GPIO */
        SPI1_SSEL_INIT;
        SPI1_SSEL_HIGH;
    }
}

extern "C" void SSP_Init(uint8_t portNum)
{
    SspRegs ssp = port(portNum);

    ssp->CR0 = SSP_CR0_VALUE;
    ssp->CPSR = (portNum == 0) ? SSP0_CPSR : SSP1_CPSR;
    drainRx(ssp, FIFOSIZE);
    NVIC_EnableIRQ(portNum == 0 ? SSP0_IRQn : SSP1_IRQn);
    ssp->CR1 = SSPCR1_SSE;                     /* master, no loop-back */
    ssp->IMSC = SSPIMSC_RORIM | SSPIMSC_RTIM;  /* RX and TX FIFO interrupts stay masked */
}

extern "C" void SSP_Send(uint8_t portNum, const uint8_t *buf, uint32_t Length)
{
    SspRegs ssp = port(portNum);

    /* The core only waits while the bytes go out: run it at half speed. The
     * SSP clocks hang off the main clock, so the bit rates do not change. */
    uint32_t origClockDividerVal = LPC_SYSCON->SYSAHBCLKDIV;
    LPC_SYSCON->SYSAHBCLKDIV = 2;

    for (uint32_t i = 0; i < Length; i++) {
        if (!waitStatus(ssp, SSPSR_TNF | SSPSR_BSY, SSPSR_TNF)) {
            break;
        }
        ssp->DR = buf[i];
        bool done = (portNum == 0)
                        ? waitStatus(ssp, SSPSR_BSY, 0)
                        : waitStatus(ssp, SSPSR_RNE | SSPSR_BSY, SSPSR_RNE);
        /* Drop the byte clocked in while this one went out. */
        (void)ssp->DR;
        if (!done) {
            break;
        }
    }

    LPC_SYSCON->SYSAHBCLKDIV = origClockDividerVal;
    drainRx(ssp, FIFOSIZE);
}

extern "C" void SSP_Receive(uint8_t portNum, uint8_t *buf, uint32_t Length)
{
    SspRegs ssp = port(portNum);

    for (uint32_t i = 0; i < Length; i++) {
        ssp->DR = 0xFF;
        if (!waitStatus(ssp, SSPSR_RNE | SSPSR_BSY, SSPSR_RNE)) {
            /* Nothing came in: report what an idle, pulled-up MISO reads. */
            for (; i < Length; i++) {
                buf[i] = 0xFF;
            }
            break;
        }
        buf[i] = static_cast<uint8_t>(ssp->DR);
    }
}

namespace {

/* Counts what raised the port's interrupt and clears the two causes that ICR
 * clears. RXMIS is masked in IMSC; counted should it ever fire. */
void countSspInterrupt(LPC_SSPx_Type *ssp, volatile uint32_t &overruns,
                       volatile uint32_t &timeouts, volatile uint32_t &rx)
{
    uint32_t regValue = ssp->MIS;
    if (regValue & SSPMIS_RORMIS) {
        overruns = overruns + 1;
        ssp->ICR = SSPICR_RORIC;
    }
    if (regValue & SSPMIS_RTMIS) {
        timeouts = timeouts + 1;
        ssp->ICR = SSPICR_RTIC;
    }
    if (regValue & SSPMIS_RXMIS) {
        rx = rx + 1;
    }
}

} // namespace

extern "C" void SSP0_IRQHandler(void)
{
    countSspInterrupt(LPC_SSP0, interruptOverRunStat0, interruptRxTimeoutStat0, interruptRxStat0);
}

extern "C" void SSP1_IRQHandler(void)
{
    countSspInterrupt(LPC_SSP1, interruptOverRunStat1, interruptRxTimeoutStat1, interruptRxStat1);
}
