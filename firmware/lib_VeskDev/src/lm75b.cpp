/*
 * LM75B temperature sensor: configuration only.
 */
#include "lm75b.h"

#include "i2c.h"

extern "C" int8_t lm75b_config(int8_t config)
{
    uint8_t buf[2] = {LM75B_REG_CMD, static_cast<uint8_t>(config)};
    return I2C_write_read(LM75B_I2C_ADDR, buf, 2, nullptr, 0);
}
