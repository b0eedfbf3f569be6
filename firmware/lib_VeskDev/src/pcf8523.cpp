/*
 * PCF8523 real-time clock and its 1 Hz interrupt.
 *
 * Only pcf8523_read and pcf8523_write put bytes on the bus; everything else
 * passes their result up.
 */
#include "pcf8523.h"

#include "LPC11Uxx.h"
#include "application.h"
#include "gpio.h"
#include "i2c.h"
#include "ls013b4dn04.h"

/* The crystal on this board takes a 7 pF load. */
#define RTC_CRYSTAL_IS_7PF

extern "C" {
volatile uint8_t rtcFlag;
/* One aligned word: registering is a single store. */
uint8_t (*volatile pcf8523_pFunc)(void);
}

namespace {

constexpr uint32_t RTC_CHANNEL_BIT = PINT_CH(RTC_PINT_CHANNEL);

/* Second interrupt on, clock running, 24-hour mode, 7 pF load. */
#ifdef RTC_CRYSTAL_IS_7PF
constexpr uint8_t CTRL1_RUN = PCF8523_CTRL1_SIE;
#else
#error "only the 7 pF crystal load is set up"
#endif
static_assert(CTRL1_RUN == 0x04, "Control_1 run value");
/* Pulsed second interrupt, CLKOUT off, both timers off. */
constexpr uint8_t TMR_CLKOUT_RUN = PCF8523_TMR_TAM | PCF8523_TMR_COF_OFF;
static_assert(TMR_CLKOUT_RUN == 0xB8, "Tmr_CLKOUT_ctrl value");
static_assert(PCF8523_SOFTWARE_RESET == 0x58, "the software reset");

constexpr uint16_t TIME_REGS = sizeof(tRtcTime);

int8_t pcf8523_write(uint8_t *bytes, uint16_t len)
{
    return I2C_write_read(PCF8523_I2C_ADDR, bytes, len, nullptr, 0);
}

int8_t pcf8523_read(uint8_t reg, uint8_t *dst, uint16_t len)
{
    return I2C_write_read(PCF8523_I2C_ADDR, &reg, 1, dst, len);
}

int8_t writeReg(uint8_t reg, uint8_t value)
{
    uint8_t buf[2] = {reg, value};
    return pcf8523_write(buf, 2);
}

} // namespace

extern "C" void pcf8523_registerCallback(uint8_t (*pFunc)(void))
{
    pcf8523_pFunc = pFunc;
}

extern "C" uint8_t pcf8523_readCTRL2(void)
{
    uint8_t value = 0;
    pcf8523_read(PCF8523_REG_CONTROL_2, &value, 1);
    return value;
}

extern "C" int8_t pcf8523_writeCTRL2(uint8_t regVal)
{
    return writeReg(PCF8523_REG_CONTROL_2, regVal);
}

extern "C" int8_t pcf8523_readTime(tRtcTime *pTime)
{
    return pcf8523_read(PCF8523_REG_SECONDS, reinterpret_cast<uint8_t *>(pTime), TIME_REGS);
}

extern "C" int8_t pcf8523_setTime(tRtcTime *pTime)
{
    uint8_t buf[1 + TIME_REGS];
    buf[0] = PCF8523_REG_SECONDS;
    const uint8_t *src = reinterpret_cast<const uint8_t *>(pTime);
    for (uint16_t i = 0; i < TIME_REGS; i++) {
        buf[1 + i] = src[i];
    }
    return pcf8523_write(buf, sizeof(buf));
}

extern "C" void pcf8523_init(void)
{
    rtcFlag = 0;

    pinIocon(PIN_RTC_INT) = PIN_RTC_INT_IOCON;
    pinInput(PIN_RTC_INT);

    writeReg(PCF8523_REG_CONTROL_1, PCF8523_SOFTWARE_RESET);
    writeReg(PCF8523_REG_CONTROL_1, CTRL1_RUN);
    writeReg(PCF8523_REG_TMR_CLKOUT_CTRL, TMR_CLKOUT_RUN);

    GPIOSetFlexInterrupt(RTC_PINT_CHANNEL, PIN_RTC_INT.port, PIN_RTC_INT.bit, 0, 0);
    NVIC_SetPriority(FLEX_INT1_IRQn, 2);
    LPC_SYSCON->STARTERP0 |= STARTERP0_PINT(RTC_PINT_CHANNEL);
    GPIOFlexIntEnable(RTC_PINT_CHANNEL, 0);

    /* Clear every flag the clock may hold: second, alarm, timers, watchdog. */
    (void)pcf8523_readCTRL2();
    pcf8523_writeCTRL2(0);
}

extern "C" void FLEX_INT1_IRQHandler(void)
{
    PWR_SIGNAL_IRQ_START;
    if (LPC_GPIO_PIN_INT->IST & RTC_CHANNEL_BIT) {
        if (LPC_GPIO_PIN_INT->FALL & RTC_CHANNEL_BIT) {
            rtcFlag = 1;
            uint8_t (*callback)(void) = pcf8523_pFunc;
            if (callback == nullptr || callback() == 0) {
                lcd_isr();
            }
            LPC_GPIO_PIN_INT->FALL = RTC_CHANNEL_BIT;
        }
        LPC_GPIO_PIN_INT->IST = RTC_CHANNEL_BIT;
    }
    PWR_SIGNAL_IRQ_END;
}
