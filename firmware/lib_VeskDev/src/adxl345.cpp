/*
 * ADXL345 accelerometer.
 *
 * Only SingleByteRead, SingleByteWrite and multiByteRead touch the bus. Their
 * destinations start at 0, so a read that fails yields zeros.
 */
#include "adxl345.h"

#include "LPC11Uxx.h"
#include "application.h"
#include "gpio.h"
#include "i2c.h"

extern "C" {
// Set to 1 by FLEX_INT0_IRQHandler on a falling edge; nothing in this driver sets it back to 0.
volatile uint8_t accelFlag;
// Interrupt source byte read for the latest edge. It is stored after accelFlag is set, and a
// failed read leaves 0 here.
volatile uint8_t accelIrqSrc;

/* Out of line, so that the image keeps it for the debugger and the board
 * tests to call by name even where its two callers would take it inline. */
__attribute__((noinline)) uint8_t SingleByteRead(uint8_t regAddr);
int SingleByteWrite(uint8_t address, uint8_t data);
void multiByteRead(uint8_t address, uint8_t *output, uint16_t size);
}

namespace {

/* Bring-up values. */
constexpr uint8_t OFSX_INIT = 0xFD; /* -3 */
constexpr uint8_t OFSY_INIT = 0x03; /* +3 */
constexpr uint8_t OFSZ_INIT = 0xFE; /* -2 */

constexpr uint16_t DATA_BYTES = 6;

constexpr uint32_t ACCEL_CHANNEL_BIT = PINT_CH(ACCEL_PINT_CHANNEL);

} // namespace

// A result of 0 can mean a register holding 0 or a failed transfer, since the bus status is
// dropped.
extern "C" uint8_t SingleByteRead(uint8_t regAddr)
{
    uint8_t value = 0;
    I2C_write_read(ADXL345_I2C_ADDR, &regAddr, 1, &value, 1);
    return value;
}

// Register address and value go out in one two-byte write; the bus status is returned.
extern "C" int SingleByteWrite(uint8_t address, uint8_t data)
{
    uint8_t buf[2] = {address, data};
    return I2C_write_read(ADXL345_I2C_ADDR, buf, 2, nullptr, 0);
}

// Sends the start address, then reads size bytes into output. No status is returned, so the caller
// presets the buffer.
extern "C" void multiByteRead(uint8_t address, uint8_t *output, uint16_t size)
{
    I2C_write_read(ADXL345_I2C_ADDR, &address, 1, output, size);
}

extern "C" void adxl345_init(void)
{
    SingleByteWrite(ADXL345_BW_RATE_REG, ADXL345_1600HZ);
    SingleByteWrite(ADXL345_DATA_FORMAT_REG, ADXL345_DATA_FORMAT_INIT);
    SingleByteWrite(ADXL345_OFSX_REG, OFSX_INIT);
    SingleByteWrite(ADXL345_OFSY_REG, OFSY_INIT);
    SingleByteWrite(ADXL345_OFSZ_REG, OFSZ_INIT);

    pinInput(PIN_ACCEL_INT1);
    pinInput(PIN_ACCEL_INT2);
}

// Reads all three axes in one transfer, low byte first. Bytes 0xFD, 0xFF give 255 * 256 + 253 =
// 0xFFFD, which is -3 once the caller treats it as signed.
extern "C" void adxl345_getOutput(uint16_t *readings)
{
    uint8_t buffer[DATA_BYTES] = {0, 0, 0, 0, 0, 0};
    multiByteRead(ADXL345_DATAX0_REG, buffer, DATA_BYTES);
    readings[ADXL345_X] = static_cast<uint16_t>(buffer[1] * 256 + buffer[0]);
    readings[ADXL345_Y] = static_cast<uint16_t>(buffer[3] * 256 + buffer[2]);
    readings[ADXL345_Z] = static_cast<uint16_t>(buffer[5] * 256 + buffer[4]);
}

extern "C" uint32_t adxl345_setPowerControl(uint8_t settings)
{
    return static_cast<uint32_t>(SingleByteWrite(ADXL345_POWER_CTL_REG, settings));
}

extern "C" uint32_t adxl345_setDataFormatControl(uint8_t settings)
{
    return static_cast<uint32_t>(SingleByteWrite(ADXL345_DATA_FORMAT_REG, settings));
}

// Keeps only the low-power bit of the old register value and ORs in rate unmasked.
extern "C" uint32_t adxl345_setDataRate(uint8_t rate)
{
    uint8_t value = SingleByteRead(ADXL345_BW_RATE_REG) & ADXL345_BW_RATE_LOW_POWER;
    value = static_cast<uint8_t>(value | rate);
    return static_cast<uint32_t>(SingleByteWrite(ADXL345_BW_RATE_REG, value));
}

// On the ADXL345, reading this register also clears latched event bits such as activity and tap.
extern "C" uint8_t adxl345_getInterruptSource(void)
{
    return SingleByteRead(ADXL345_INT_SOURCE_REG);
}

extern "C" void FLEX_INT0_IRQHandler(void)
{
    PWR_SIGNAL_IRQ_START;
    if (LPC_GPIO_PIN_INT->IST & ACCEL_CHANNEL_BIT) {
        if (LPC_GPIO_PIN_INT->FALL & ACCEL_CHANNEL_BIT) {
            accelFlag = 1;
            PWR_I2C_ON;
            accelIrqSrc = adxl345_getInterruptSource();
            LPC_GPIO_PIN_INT->FALL = ACCEL_CHANNEL_BIT;
        }
        // Done even when no falling edge was latched, so the channel does not stay pending.
        LPC_GPIO_PIN_INT->IST = ACCEL_CHANNEL_BIT;
    }
    PWR_SIGNAL_IRQ_END;
}
