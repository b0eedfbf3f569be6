/*
 * PCF8885 touch keys.
 */
#include "pcf8885.h"

#include "LPC11Uxx.h"
#include "application.h"
#include "i2c.h"

extern "C" {
volatile uint8_t capSenseVal;
volatile uint8_t flagCapSenseNew;
/* Destination of every key read: a failed read leaves the last byte. */
uint8_t retVal;
}

namespace {

constexpr uint32_t KEY_CHANNEL_BIT = PINT_CH(KEYS_PINT_CHANNEL);
/* Written to the clock register at bring-up. */
constexpr uint8_t PCF8885_CLOCK_VALUE = 0x14;

/* Key reads per falling edge: the first, and more while INT is still low after
 * one (the read failed, or the keys changed again once it had released INT). A
 * controller that never lets go is given up on, so the handler always ends. */
constexpr uint8_t KEY_READ_TRIES = 3;

bool keyIntLow(void)
{
    return !pinLevel(PIN_KEYS_INT);
}

} // namespace

extern "C" int8_t pcf8885_command(uint8_t command)
{
    return I2C_write_read(PCF8885_I2C_ADDR, &command, 1, nullptr, 0);
}

extern "C" int8_t pcf8885_register_write(uint8_t regAddr, uint8_t regVal)
{
    uint8_t buf[2] = {regAddr, regVal};
    return I2C_write_read(PCF8885_I2C_ADDR, buf, 2, nullptr, 0);
}

extern "C" uint8_t pcf8885_readSense(void)
{
    I2C_write_read(PCF8885_I2C_ADDR, nullptr, 0, &retVal, 1);
    return retVal;
}

extern "C" void pcf8885_init(void)
{
    pinInput(PIN_KEYS_INT);
    PCF8885_SLEEP_PIN_INIT;
    PCF8885_SLEEP_PIN_LOW;

    pcf8885_command(PCF8885_COM_RESET);
    pcf8885_command(PCF8885_COM_CLR_INT);
    pcf8885_command(PCF8885_COM_WAKEUP);
    pcf8885_register_write(PCF8885_REG_WR_CLOCK, PCF8885_CLOCK_VALUE);

    GPIOSetFlexInterrupt(KEYS_PINT_CHANNEL, PIN_KEYS_INT.port, PIN_KEYS_INT.bit, 0, 0);
    NVIC_SetPriority(FLEX_INT2_IRQn, 2);
    LPC_SYSCON->STARTERP0 |= STARTERP0_PINT(KEYS_PINT_CHANNEL);
    GPIOFlexIntEnable(KEYS_PINT_CHANNEL, 0);
}

/* The controller holds INT low until its key byte is read and the channel
 * latches falling edges only, so INT must never be left low: no edge would
 * come again and every later touch would go unread. The edge latch is cleared
 * before the read (in edge mode the IST write clears it as well, so neither
 * may follow the read): a change right after the read that releases INT pulls
 * it low again, and that edge stays latched and brings the handler back,
 * unless the repeated read below has taken it already. Then INT is high again
 * when the handler comes back, and there is nothing to read: one read per
 * falling edge. */
extern "C" void FLEX_INT2_IRQHandler(void)
{
    PWR_SIGNAL_IRQ_START;
    if (LPC_GPIO_PIN_INT->IST & KEY_CHANNEL_BIT) {
        bool fell = (LPC_GPIO_PIN_INT->FALL & KEY_CHANNEL_BIT) != 0;
        if (fell) {
            LPC_GPIO_PIN_INT->FALL = KEY_CHANNEL_BIT;
        }
        LPC_GPIO_PIN_INT->IST = KEY_CHANNEL_BIT;
        if (fell && keyIntLow()) {
            PWR_I2C_ON;
            uint8_t tries = KEY_READ_TRIES;
            do {
                capSenseVal = pcf8885_readSense();
            } while (keyIntLow() && --tries != 0);
            flagCapSenseNew = 1;
        }
    }
    PWR_SIGNAL_IRQ_END;
}
