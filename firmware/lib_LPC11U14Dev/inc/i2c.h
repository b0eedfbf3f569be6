/*
 * I2C controller as an interrupt-driven master: one transaction at a time.
 *
 * I2C_write_read runs a whole transaction (write, read, or write then read with
 * a repeated START) and busy-waits for it; I2C_IRQHandler advances it by one
 * bus event per interrupt. The caller's wait completes only if the I2C
 * interrupt can preempt it, so callers run in thread mode or in handlers less
 * urgent than priority byte 0x20.
 *
 * Pins: SCL P0.4, SDA P0.5 (function 1).
 */
#ifndef I2C_H
#define I2C_H

#include <stdint.h>

#define I2C_BUFSIZE             32
#define MAX_TIMEOUT             0x0000FFFF

/* Modes of I2CInit. */
#define I2CMASTER               0x01
#define I2CSLAVE                0x02

/* Own address in slave mode. */
#define PCF8594_ADDR            0xA0

/* Engine states (I2CMasterState); 8 to 11 are the failures. */
#define I2C_IDLE                0
#define I2C_BUSY                6
#define I2C_NO_DATA             7
#define I2C_NACK_ON_ADDRESS     8
#define I2C_NACK_ON_DATA        9
#define I2C_ARBITRATION_LOST    10
#define I2C_TIME_OUT            11
#define I2C_OK                  12

/* SCL high and low time in PCLK cycles: 48 MHz / (64 + 64) = 375 kHz. */
#define I2C_SCLH_CYCLES         0x00000040
#define I2C_SCLL_CYCLES         0x00000040

/* Results of I2C_write_read. */
#define I2C_CODE_OK             1
#define I2C_CODE_ERR            50

/* Largest requests the buffers hold: the address byte, the data and, for a
 * write then read, the read address byte all share I2CMasterBuffer. */
#define I2C_MAX_WRITE_LEN       (I2C_BUFSIZE - 1)
#define I2C_MAX_WRITE_READ_LEN  (I2C_BUFSIZE - 2)
#define I2C_MAX_READ_LEN        I2C_BUFSIZE

#ifdef __cplusplus
extern "C" {
#endif

/* The engine, shared by the caller and the interrupt handler. */
extern volatile uint8_t I2CMasterBuffer[I2C_BUFSIZE];
extern volatile uint8_t I2CSlaveBuffer[I2C_BUFSIZE];
extern volatile uint32_t I2CWriteLength;
extern volatile uint32_t I2CReadLength;
extern volatile uint32_t WrIndex;
extern volatile uint32_t RdIndex;
extern volatile uint32_t I2CMasterState;
extern volatile uint32_t timeout;

/* Resets and configures the controller and its pins, enables its interrupt.
 * Returns 1. */
uint32_t I2CInit(uint32_t I2cMode);

/* One transaction with the device at the 7-bit address i2cAddr: writes len
 * bytes of pBuf, then reads len2 bytes into pBuf2. pBuf2 is written only when
 * the transaction succeeds. A request longer than the buffers hold (more than
 * 31 bytes written, 30 before a read, or 32 read) is refused with I2C_CODE_ERR
 * and puts nothing on the bus. */
int8_t I2C_write_read(uint8_t i2cAddr, uint8_t *pBuf, uint16_t len, uint8_t *pBuf2, uint16_t len2);

/* Runs the transaction prepared in the engine; returns the final state. */
uint32_t I2CEngine(void);

void I2C_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif /* I2C_H */
