/*
 * LM75B temperature sensor on I2C, address 0x48. Only its configuration
 * register is used: the firmware never reads the temperature.
 */
#ifndef LM75B_H
#define LM75B_H

#include <stdint.h>

#define LM75B_I2C_ADDR        0x48

/* Register pointer values. */
#define LM75B_REG_TEMP        0x00
#define LM75B_REG_CMD         0x01 /* configuration */
#define LM75B_REG_THYST       0x02
#define LM75B_REG_TOS         0x03

/* Configuration: bit 0 SHUTDOWN. */
#define LM75B_CFG_NORMAL      0x00
#define LM75B_CFG_SHUTDOWN    0x01

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the configuration register; returns I2C_CODE_OK or I2C_CODE_ERR. */
int8_t lm75b_config(int8_t config);

#ifdef __cplusplus
}
#endif

#endif /* LM75B_H */
