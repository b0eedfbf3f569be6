/*
 * PCF8885 capacitive touch-key controller on I2C, address 0x20.
 *
 * A read (no register address) returns the key byte: one bit per key, set =
 * touched. The controller pulls P0.12 low when the key state changes and
 * holds it low until the byte is read; pin interrupt 2 reads the byte into
 * capSenseVal (again, a bounded number of times, while P0.12 stays low) and
 * sets flagCapSenseNew. P1.15 is its sleep input, high = asleep (no sensing,
 * no interrupts).
 */
#ifndef PCF8885_H
#define PCF8885_H

#include <stdint.h>

#include "application.h" /* the board's pin operations */
#include "gpio.h"

#define PCF8885_I2C_ADDR        0x20

/* Key bits, key 0 in the most significant bit. */
#define CAP_KEY_0               0x80
#define CAP_KEY_1               0x40
#define CAP_KEY_2               0x20
#define CAP_KEY_3               0x10
#define CAP_KEY_4               0x08
#define CAP_KEY_5               0x04
#define CAP_KEY_6               0x02
#define CAP_KEY_7               0x01
#define CAP_KEY_NONE            0x00

/* The keys as the board labels them. */
#define CAP_KEY_OK              CAP_KEY_0
#define CAP_KEY_DOWN            CAP_KEY_4
#define CAP_KEY_UP              CAP_KEY_5
#define CAP_KEY_LEFT            CAP_KEY_6
#define CAP_KEY_RIGHT           CAP_KEY_7

/* One-byte commands. */
#define PCF8885_COM_RESET       0x00
#define PCF8885_COM_CLR_INT     0x03
#define PCF8885_COM_WAKEUP      0x06

/* Configuration register written at bring-up. */
#define PCF8885_REG_WR_CLOCK    0x35

#ifdef __cplusplus
extern "C" {
#endif

/* Key byte of the latest reading taken by the key interrupt. */
extern volatile uint8_t capSenseVal;
/* Set to 1 by the key interrupt after it stored a reading; the consumer
 * clears it. */
extern volatile uint8_t flagCapSenseNew;

/* Pins, reset, wake-up and clock set-up of the controller, then the key
 * interrupt on P0.12 (falling edge) as a wake-up source. */
void pcf8885_init(void);
/* One read of the key byte. After a failed read, the byte of the last
 * successful one (0 before the first). */
uint8_t pcf8885_readSense(void);
int8_t pcf8885_command(uint8_t command);
int8_t pcf8885_register_write(uint8_t regAddr, uint8_t regVal);
void FLEX_INT2_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif /* PCF8885_H */
