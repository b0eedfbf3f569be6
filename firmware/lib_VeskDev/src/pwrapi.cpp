/*
 * Pin set-up for power-down.
 */
#include "pwrapi.h"

#include "LPC11Uxx.h"

namespace {

/* IOCON values: FUNC 2..0, MODE 4..3 (0x10 = pull-up), ADMODE 7 (0x80 =
 * digital) on the analogue-capable pins. */
constexpr uint32_t IOCON_PINS = sizeof(LPC_IOCON_Type) / sizeof(uint32_t);
static_assert(IOCON_PINS == 56, "one IOCON register per pin, P0.0..P0.23 then P1.0..P1.31");

constexpr uint32_t PORT1_FIRST = 24;
constexpr uint32_t PIN_P0_1 = 1;                  /* CLKOUT or GPIO */
constexpr uint32_t PIN_P0_9 = 9;                  /* MOSI0 or GPIO */
constexpr uint32_t PIN_P1_29 = PORT1_FIRST + 29;  /* SCK0 or GPIO */
constexpr uint32_t FUNC_1 = 0x01;                 /* CLKOUT, MOSI0, SCK0 */

/* Register order, one entry per pin. */
constexpr uint8_t IOCON_SLEEP[IOCON_PINS] = {
    0x00, /* P0.0  RESET, no pull */
    0x00, /* P0.1  GPIO (CLKOUT when asked for) */
    0x00, /* P0.2  display chip select */
    0x00, /* P0.3 */
    0x01, /* P0.4  I2C SCL */
    0x01, /* P0.5  I2C SDA */
    0x00, /* P0.6 */
    0x00, /* P0.7  LED */
    0x00, /* P0.8  display DISP */
    0x00, /* P0.9  GPIO (MOSI0 when asked for) */
    0x10, /* P0.10 SWCLK, pull-up */
    0x91, /* P0.11 GPIO, pull-up, digital: clock interrupt */
    0x81, /* P0.12 GPIO, digital: key interrupt */
    0x81, /* P0.13 GPIO, digital: accelerometer */
    0x81, /* P0.14 GPIO, digital: accelerometer */
    0x90, /* P0.15 SWDIO, pull-up, digital */
    0x80, /* P0.16 GPIO, digital: 'wakeup' key */
    0x00, /* P0.17 power signals P0.17..P0.21 */
    0x00, /* P0.18 */
    0x00, /* P0.19 */
    0x00, /* P0.20 */
    0x00, /* P0.21 */
    0x80, /* P0.22 GPIO, digital */
    0x80, /* P0.23 GPIO, digital (the trimmer's AD7 until ADCInit) */
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, /* P1.0..P1.6 */
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80,       /* P1.7..P1.12 */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, /* P1.13..P1.20 */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, /* P1.21..P1.28 */
    0x00, /* P1.29 GPIO (SCK0 when asked for) */
    0x00, /* P1.30 */
    0x00, /* P1.31 */
};

/* Inputs P0.11..P0.14 and P0.16; every other pin of both ports an output. */
constexpr uint32_t DIR0_SLEEP = 0xFFFE87FF;
constexpr uint32_t DIR1_SLEEP = 0xFFFFFFFF;
/* Low: everything but P0.6 and P0.8 (display on). */
constexpr uint32_t CLR0_SLEEP = 0xFFFFFEBF;
constexpr uint32_t SET0_SLEEP = 0x00000140;
/* Low: everything but P1.13 (trimmer divider off), P1.15 (touch controller
 * asleep) and P1.16 (serial flash off). P1.14 low keeps the display powered,
 * P1.23 low the I2C devices. */
constexpr uint32_t CLR1_SLEEP = 0xFFFE5FFF;
constexpr uint32_t SET1_SLEEP = 0x0001A000;

static_assert(IOCON_SLEEP[23] == 0x80 && IOCON_SLEEP[PORT1_FIRST + 12] == 0x80 &&
                  IOCON_SLEEP[PORT1_FIRST + 13] == 0x00 && IOCON_SLEEP[IOCON_PINS - 1] == 0x00,
              "IOCON table in pin order");
static_assert((CLR0_SLEEP | SET0_SLEEP) == 0xFFFFFFFF && (CLR0_SLEEP & SET0_SLEEP) == 0, "port 0 levels");
static_assert((CLR1_SLEEP | SET1_SLEEP) == 0xFFFFFFFF && (CLR1_SLEEP & SET1_SLEEP) == 0, "port 1 levels");

} // namespace

extern "C" void prepareIoForSleep(uint8_t keepSpi0Active, uint8_t keepClockOutActive)
{
    /* The IOCON block is one word register per pin, in pin order. */
    volatile uint32_t *iocon = reinterpret_cast<volatile uint32_t *>(LPC_IOCON_BASE);
    for (uint32_t pin = 0; pin < IOCON_PINS; pin++) {
        uint32_t value = IOCON_SLEEP[pin];
        if ((pin == PIN_P0_1 && keepClockOutActive) ||
            ((pin == PIN_P0_9 || pin == PIN_P1_29) && keepSpi0Active)) {
            value = FUNC_1;
        }
        iocon[pin] = value;
    }

    /* Port 1's high levels go into the output register before its pins become
     * outputs: at power-on the output register is 0, and making P1.16 an output
     * first would switch the flash on with its chip select P1.19 low, which the
     * flash does not allow (/CS must follow VCC up). Set first, P1.16 goes
     * straight from its pull-up to driven high. On later calls it removes the
     * flash supply before the chip select drops. */
    LPC_GPIO->DIR[0] = DIR0_SLEEP;
    LPC_GPIO->SET[1] = SET1_SLEEP;
    LPC_GPIO->DIR[1] = DIR1_SLEEP;
    LPC_GPIO->CLR[0] = CLR0_SLEEP;
    LPC_GPIO->CLR[1] = CLR1_SLEEP;
    LPC_GPIO->SET[0] = SET0_SLEEP;
}
