/*
 * ADXL345 three-axis accelerometer on I2C, address 0x1D (SDO high).
 *
 * Multi-byte reads advance the register address after every byte; the data
 * registers hold each axis low byte first, two's complement.
 * Interrupt outputs: INT1 P0.13, INT2 P0.14 (inputs; never armed here).
 */
#ifndef ADXL345_H
#define ADXL345_H

#include <stdint.h>

#define ADXL345_I2C_ADDR            0x1D

/* Registers. */
#define ADXL345_DEVID_REG           0x00
#define ADXL345_THRESH_TAP_REG      0x1D
#define ADXL345_OFSX_REG            0x1E
#define ADXL345_OFSY_REG            0x1F
#define ADXL345_OFSZ_REG            0x20
#define ADXL345_DUR_REG             0x21
#define ADXL345_LATENT_REG          0x22
#define ADXL345_WINDOW_REG          0x23
#define ADXL345_THRESH_ACT_REG      0x24
#define ADXL345_THRESH_INACT_REG    0x25
#define ADXL345_TIME_INACT_REG      0x26
#define ADXL345_ACT_INACT_CTL_REG   0x27
#define ADXL345_THRESH_FF_REG       0x28
#define ADXL345_TIME_FF_REG         0x29
#define ADXL345_TAP_AXES_REG        0x2A
#define ADXL345_ACT_TAP_STATUS_REG  0x2B
#define ADXL345_BW_RATE_REG         0x2C
#define ADXL345_POWER_CTL_REG       0x2D
#define ADXL345_INT_ENABLE_REG      0x2E
#define ADXL345_INT_MAP_REG         0x2F
#define ADXL345_INT_SOURCE_REG      0x30
#define ADXL345_DATA_FORMAT_REG     0x31
#define ADXL345_DATAX0_REG          0x32
#define ADXL345_DATAX1_REG          0x33
#define ADXL345_DATAY0_REG          0x34
#define ADXL345_DATAY1_REG          0x35
#define ADXL345_DATAZ0_REG          0x36
#define ADXL345_DATAZ1_REG          0x37
#define ADXL345_FIFO_CTL            0x38
#define ADXL345_FIFO_STATUS         0x39

/* BW_RATE: rate code in bits 3..0, LOW_POWER in bit 4. */
#define ADXL345_3200HZ              0x0F
#define ADXL345_1600HZ              0x0E
#define ADXL345_800HZ               0x0D
#define ADXL345_400HZ               0x0C
#define ADXL345_200HZ               0x0B
#define ADXL345_100HZ               0x0A
#define ADXL345_50HZ                0x09
#define ADXL345_25HZ                0x08
#define ADXL345_12HZ5               0x07
#define ADXL345_6HZ25               0x06
#define ADXL345_BW_RATE_LOW_POWER   0x10

/* POWER_CTL: the Measure bit; 0 is standby. */
#define MeasurementMode             0x08

/* DATA_FORMAT */
#define ADXL345_INT_INVERT          0x20 /* interrupts active low */
#define ADXL345_FULL_RES            0x08 /* 3.9 mg/LSB at every range */
#define ADXL345_RANGE_16G           0x03 /* Range, bits 1..0 */
/* Written at bring-up: full resolution, +-16 g. */
#define ADXL345_DATA_FORMAT_INIT    (ADXL345_FULL_RES | ADXL345_RANGE_16G)

/* Order of the readings. */
#define ADXL345_X                   0
#define ADXL345_Y                   1
#define ADXL345_Z                   2

#ifdef __cplusplus
extern "C" {
#endif

/* Set by the pin-interrupt 0 handler: flag 1 and the INT_SOURCE byte. */
extern volatile uint8_t accelFlag;
extern volatile uint8_t accelIrqSrc;

/* Rate, format and offsets; the power mode is left alone. */
void adxl345_init(void);
/* x, y, z as the device's 16-bit two's-complement values; all 0 when the read
 * fails. */
void adxl345_getOutput(uint16_t *readings);
uint32_t adxl345_setPowerControl(uint8_t settings);
uint32_t adxl345_setDataFormatControl(uint8_t settings);
/* Sets the rate code and keeps the low-power bit. */
uint32_t adxl345_setDataRate(uint8_t rate);
/* 0 when the read fails. */
uint8_t adxl345_getInterruptSource(void);
void FLEX_INT0_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif /* ADXL345_H */
