/*
 * Pin set-up for power-down.
 */
#include "pwrapi.h"

#include "LPC11Uxx.h"
#include "application.h"

namespace {

constexpr uint32_t IOCON_PINS = sizeof(LPC_IOCON_Type) / sizeof(uint32_t);
static_assert(IOCON_PINS == 56, "one IOCON register per pin, P0.0..P0.23 then P1.0..P1.31");

/* The IOCON values of the table, no pull resistor unless named. */
constexpr uint8_t GPIO = IOCON_FUNC_GPIO;
constexpr uint8_t GPIO_DIGITAL = IOCON_FUNC_GPIO | IOCON_ADMODE; /* bit 7 as at reset */
constexpr uint8_t DEBUG_PIN_GPIO_DIGITAL = IOCON_FUNC_GPIO_DEBUG | IOCON_ADMODE;
constexpr uint8_t RESET = IOCON_FUNC_RESET;
constexpr uint8_t I2C_SCL = IOCON_FUNC_SCL;
constexpr uint8_t I2C_SDA = IOCON_FUNC_SDA;
constexpr uint8_t SWCLK_PULLUP = IOCON_FUNC_SWCLK | IOCON_MODE_PULLUP;
constexpr uint8_t SWDIO_PULLUP_DIGITAL = IOCON_FUNC_SWDIO | IOCON_MODE_PULLUP | IOCON_ADMODE;
constexpr uint8_t RTC_INT = PIN_RTC_INT_IOCON;

static_assert(GPIO == 0x00 && GPIO_DIGITAL == 0x80 && DEBUG_PIN_GPIO_DIGITAL == 0x81 && RESET == 0x00 &&
                  I2C_SCL == 0x01 && I2C_SDA == 0x01 && SWCLK_PULLUP == 0x10 && SWDIO_PULLUP_DIGITAL == 0x90 &&
                  RTC_INT == 0x91,
              "the sleep values of the pins");

/* Register order, one entry per pin. */
constexpr uint8_t IOCON_SLEEP[IOCON_PINS] = {
    RESET,                  /* P0.0  RESET */
    GPIO,                   /* P0.1  (CLKOUT when asked for) */
    GPIO,                   /* P0.2  display chip select */
    GPIO,                   /* P0.3 */
    I2C_SCL,                /* P0.4 */
    I2C_SDA,                /* P0.5 */
    GPIO,                   /* P0.6 */
    GPIO,                   /* P0.7  LED */
    GPIO,                   /* P0.8  display DISP */
    GPIO,                   /* P0.9  (MOSI0 when asked for) */
    SWCLK_PULLUP,           /* P0.10 */
    RTC_INT,                /* P0.11 clock interrupt */
    DEBUG_PIN_GPIO_DIGITAL, /* P0.12 key interrupt */
    DEBUG_PIN_GPIO_DIGITAL, /* P0.13 accelerometer */
    DEBUG_PIN_GPIO_DIGITAL, /* P0.14 accelerometer */
    SWDIO_PULLUP_DIGITAL,   /* P0.15 */
    GPIO_DIGITAL,           /* P0.16 'wakeup' key */
    GPIO,                   /* P0.17 power signals P0.17..P0.21 */
    GPIO,                   /* P0.18 */
    GPIO,                   /* P0.19 */
    GPIO,                   /* P0.20 */
    GPIO,                   /* P0.21 */
    GPIO_DIGITAL,           /* P0.22 */
    GPIO_DIGITAL,           /* P0.23 (the trimmer's AD7 until ADCInit) */
    GPIO_DIGITAL, GPIO_DIGITAL, GPIO_DIGITAL, GPIO_DIGITAL, GPIO_DIGITAL, GPIO_DIGITAL, GPIO_DIGITAL, /* P1.0..P1.6 */
    GPIO_DIGITAL, GPIO_DIGITAL, GPIO_DIGITAL, GPIO_DIGITAL, GPIO_DIGITAL, GPIO_DIGITAL,               /* P1.7..P1.12 */
    GPIO, GPIO, GPIO, GPIO, GPIO, GPIO, GPIO, GPIO, /* P1.13..P1.20 */
    GPIO, GPIO, GPIO, GPIO, GPIO, GPIO, GPIO, GPIO, /* P1.21..P1.28 */
    GPIO,                   /* P1.29 (SCK0 when asked for) */
    GPIO,                   /* P1.30 */
    GPIO,                   /* P1.31 */
};

static_assert(IOCON_SLEEP[23] == 0x80 && IOCON_SLEEP[IOCON_PORT1_FIRST + 12] == 0x80 &&
                  IOCON_SLEEP[IOCON_PORT1_FIRST + 13] == 0x00 && IOCON_SLEEP[IOCON_PINS - 1] == 0x00,
              "IOCON table in pin order");

/* The pins whose function a caller may keep. */
constexpr uint32_t CLKOUT_PIN = IOCON_PIN_INDEX(PIN_CLKOUT.port, PIN_CLKOUT.bit);
constexpr uint32_t MOSI0_PIN = IOCON_PIN_INDEX(PIN_LCD_MOSI.port, PIN_LCD_MOSI.bit);
constexpr uint32_t SCK0_PIN = IOCON_PIN_INDEX(PIN_LCD_SCK.port, PIN_LCD_SCK.bit);
/* One test for the three: CLKOUT, MOSI0 and SCK0 are function 1 of their pins. */
constexpr uint8_t KEPT_FUNC = PIN_CLKOUT.func;
static_assert(PIN_LCD_MOSI.func == KEPT_FUNC && PIN_LCD_SCK.func == KEPT_FUNC, "one function number");

template <uint32_t N>
constexpr uint32_t portMask(uint8_t port, const BoardPin (&pins)[N])
{
    uint32_t mask = 0;
    for (uint32_t i = 0; i < N; i++) {
        if (pins[i].port == port) {
            mask |= pinMask(pins[i]);
        }
    }
    return mask;
}

/* The interrupt inputs stay inputs, so that they can wake the core; every
 * other pin of both ports becomes an output. */
constexpr BoardPin SLEEP_INPUTS[] = {PIN_RTC_INT, PIN_KEYS_INT, PIN_ACCEL_INT1, PIN_ACCEL_INT2, PIN_WAKEUP_KEY};
/* Driven high: the display on, the trimmer divider and the serial flash
 * unpowered, the touch controller asleep, and P0.6. Every other output is
 * driven low: the display stays powered and the I2C devices too. */
constexpr BoardPin SLEEP_HIGH[] = {PIN_PARK_HIGH, PIN_LCD_DISP, PIN_PWR_ADC, PIN_KEYS_SLEEP, PIN_PWR_FLASH};

constexpr uint32_t DIR0_SLEEP = ~portMask(0, SLEEP_INPUTS);
constexpr uint32_t DIR1_SLEEP = ~portMask(1, SLEEP_INPUTS);
constexpr uint32_t SET0_SLEEP = portMask(0, SLEEP_HIGH);
constexpr uint32_t SET1_SLEEP = portMask(1, SLEEP_HIGH);
constexpr uint32_t CLR0_SLEEP = ~SET0_SLEEP;
constexpr uint32_t CLR1_SLEEP = ~SET1_SLEEP;

static_assert(DIR0_SLEEP == 0xFFFE87FF && DIR1_SLEEP == 0xFFFFFFFF, "the sleep directions");
static_assert(SET0_SLEEP == 0x00000140 && CLR0_SLEEP == 0xFFFFFEBF, "the sleep levels of port 0");
static_assert(SET1_SLEEP == 0x0001A000 && CLR1_SLEEP == 0xFFFE5FFF, "the sleep levels of port 1");

} // namespace

extern "C" void prepareIoForSleep(uint8_t keepSpi0Active, uint8_t keepClockOutActive)
{
    /* The IOCON block is one word register per pin, in pin order. */
    volatile uint32_t *iocon = reinterpret_cast<volatile uint32_t *>(LPC_IOCON_BASE);
    for (uint32_t pin = 0; pin < IOCON_PINS; pin++) {
        uint32_t value = IOCON_SLEEP[pin];
        if ((pin == CLKOUT_PIN && keepClockOutActive) ||
            ((pin == MOSI0_PIN || pin == SCK0_PIN) && keepSpi0Active)) {
            value = KEPT_FUNC;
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
