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

/* 8-bit frames, SPI mode 0 (CPOL 0, CPHA 0), SCR 7: bit rate = SSP_PCLK /
 * (CPSR * 8). */
constexpr uint32_t SSP_CR0_VALUE = SSP_CR0_DSS(8) | SSP_CR0_FRF_SPI | SSP_CR0_SCR(7);
static_assert(SSP_CR0_VALUE == 0x0707, "CR0 setting");

/* A byte at the display's 750 kHz takes ~260 core cycles at 24 MHz, i.e. a few
 * dozen polls. The bound only stops a port without clock or enable from
 * hanging its caller; a healthy port never comes near it. */
constexpr uint32_t SSP_WAIT_POLLS = 100000;

inline SspRegs port(uint8_t portNum)
{
    return portNum == 0 ? LPC_SSP0 : LPC_SSP1;
}

/* What SSP_IOConfig sets up for a port: the reset and clock bits, the clock
 * divider, the pins of the port's signals in the order they are given their
 * function, and the device's chip select, a GPIO output driven high. */
struct SspWiring {
    uint32_t reset;
    uint32_t clock;
    volatile uint32_t *clockDivider;
    uint32_t divide;
    uint8_t pinCount;
    BoardPin pins[3];
    BoardPin chipSelect;
};

/* SSP0 only sends (no MISO0); SSP1 sends and receives. */
const SspWiring sspWiring[2] = {
    {PRESETCTRL_SSP0_RST_N, SYSAHBCLKCTRL_SSP0, &LPC_SYSCON->SSP0CLKDIV, SSP0_CLKDIV,
     2, {PIN_LCD_MOSI, PIN_LCD_SCK, {}}, PIN_LCD_SCS},
    {PRESETCTRL_SSP1_RST_N, SYSAHBCLKCTRL_SSP1, &LPC_SYSCON->SSP1CLKDIV, SSP1_CLKDIV,
     3, {PIN_FLASH_MISO, PIN_FLASH_MOSI, PIN_FLASH_SCK}, PIN_FLASH_CS},
};

/* The function number is written as two steps on purpose: clear, then OR in. */
inline void setPinFunction(BoardPin pin)
{
    volatile uint32_t &iocon = pinIocon(pin);
    iocon = iocon & ~IOCON_FUNC_MASK;
    iocon = iocon | pin.func;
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
    const SspWiring &w = sspWiring[portNum == 0 ? 0 : 1];

    LPC_SYSCON->PRESETCTRL = LPC_SYSCON->PRESETCTRL | w.reset;
    LPC_SYSCON->SYSAHBCLKCTRL = LPC_SYSCON->SYSAHBCLKCTRL | w.clock;
    *w.clockDivider = w.divide;
    for (uint32_t i = 0; i < w.pinCount; i++) {
        setPinFunction(w.pins[i]);
    }
    LPC_SYSCON->SYSAHBCLKCTRL = LPC_SYSCON->SYSAHBCLKCTRL | SYSAHBCLKCTRL_GPIO;
    setPinFunction(w.chipSelect);
    pinOutput(w.chipSelect);
    pinWrite(w.chipSelect, 1);
}

extern "C" void SSP_Init(uint8_t portNum)
{
    SspRegs ssp = port(portNum);

    ssp->CR0 = SSP_CR0_VALUE;
    ssp->CPSR = (portNum == 0) ? SSP0_CPSR : SSP1_CPSR;
    drainRx(ssp, SSP_FIFO_DEPTH);
    NVIC_EnableIRQ(portNum == 0 ? SSP0_IRQn : SSP1_IRQn);
    ssp->CR1 = SSP_CR1_SSE;                     /* master, no loop-back */
    ssp->IMSC = SSP_IMSC_RORIM | SSP_IMSC_RTIM;  /* RX and TX FIFO interrupts stay masked */
}

extern "C" void SSP_Send(uint8_t portNum, const uint8_t *buf, uint32_t Length)
{
    SspRegs ssp = port(portNum);

    /* The core only waits while the bytes go out: run it at half speed. The
     * SSP clocks hang off the main clock, so the bit rates do not change. */
    uint32_t origClockDividerVal = LPC_SYSCON->SYSAHBCLKDIV;
    LPC_SYSCON->SYSAHBCLKDIV = 2;

    for (uint32_t i = 0; i < Length; i++) {
        if (!waitStatus(ssp, SSP_SR_TNF | SSP_SR_BSY, SSP_SR_TNF)) {
            break;
        }
        ssp->DR = buf[i];
        bool done = (portNum == 0)
                        ? waitStatus(ssp, SSP_SR_BSY, 0)
                        : waitStatus(ssp, SSP_SR_RNE | SSP_SR_BSY, SSP_SR_RNE);
        /* Drop the byte clocked in while this one went out. */
        (void)ssp->DR;
        if (!done) {
            break;
        }
    }

    LPC_SYSCON->SYSAHBCLKDIV = origClockDividerVal;
    drainRx(ssp, SSP_FIFO_DEPTH);
}

extern "C" void SSP_Receive(uint8_t portNum, uint8_t *buf, uint32_t Length)
{
    SspRegs ssp = port(portNum);

    for (uint32_t i = 0; i < Length; i++) {
        ssp->DR = 0xFF;
        if (!waitStatus(ssp, SSP_SR_RNE | SSP_SR_BSY, SSP_SR_RNE)) {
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
    if (regValue & SSP_MIS_RORMIS) {
        overruns = overruns + 1;
        ssp->ICR = SSP_ICR_RORIC;
    }
    if (regValue & SSP_MIS_RTMIS) {
        timeouts = timeouts + 1;
        ssp->ICR = SSP_ICR_RTIC;
    }
    if (regValue & SSP_MIS_RXMIS) {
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
