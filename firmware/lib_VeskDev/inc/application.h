/*
 * Board wiring: every pin the firmware drives or reads, the pin-interrupt
 * channels and the ADC channel the board's signals use, and the switch and
 * signal operations on those pins.
 *
 * Each _INIT makes its pin an output; the others drive it. The power switches
 * (trimmer divider, display, serial flash, I2C devices) conduct while their
 * pin is low. The five power-signal pins P0.17..P0.21 mark, for a current
 * probe, what the firmware is doing: high while it is in progress.
 */
#ifndef APPLICATION_H
#define APPLICATION_H

#include <stdint.h>

#include "LPC11Uxx.h"
#include "gpio.h"

/* A pin of the board: its port and bit, and the IOCON FUNC value of its role
 * here (GPIO, or the on-chip function the board wires to it). */
struct BoardPin {
    uint8_t port;
    uint8_t bit;
    uint8_t func;
};

/* ---- Pins ------------------------------------------------------------------ */
constexpr BoardPin PIN_CLKOUT       = {0, 1, IOCON_FUNC_CLKOUT};      /* clock output when asked for, else spare */
constexpr BoardPin PIN_LCD_SCS      = {0, 2, IOCON_FUNC_GPIO};        /* display chip select, high = selected */
constexpr BoardPin PIN_PARK_HIGH    = {0, 6, IOCON_FUNC_GPIO};        /* no role; the sleep set-up drives it high */
constexpr BoardPin PIN_LED          = {0, 7, IOCON_FUNC_GPIO};        /* high = on */
constexpr BoardPin PIN_LCD_DISP     = {0, 8, IOCON_FUNC_GPIO};        /* display on while high */
constexpr BoardPin PIN_LCD_MOSI     = {0, 9, IOCON_FUNC_MOSI0};
constexpr BoardPin PIN_RTC_INT      = {0, 11, IOCON_FUNC_GPIO_DEBUG}; /* clock's 1 Hz pulse, open drain, pulled up here */
constexpr BoardPin PIN_KEYS_INT     = {0, 12, IOCON_FUNC_GPIO_DEBUG}; /* touch-key controller, low until its byte is read */
constexpr BoardPin PIN_ACCEL_INT1   = {0, 13, IOCON_FUNC_GPIO_DEBUG}; /* never armed */
constexpr BoardPin PIN_ACCEL_INT2   = {0, 14, IOCON_FUNC_GPIO_DEBUG}; /* never armed */
constexpr BoardPin PIN_WAKEUP_KEY   = {0, 16, IOCON_FUNC_GPIO};       /* the 'wakeup' push-button, reads 0 while pressed */
constexpr BoardPin PIN_SIGNAL_SLEEP = {0, 17, IOCON_FUNC_GPIO};
constexpr BoardPin PIN_SIGNAL_IRQ   = {0, 18, IOCON_FUNC_GPIO};
constexpr BoardPin PIN_SIGNAL_48MHZ = {0, 19, IOCON_FUNC_GPIO};
constexpr BoardPin PIN_SIGNAL_12MHZ = {0, 20, IOCON_FUNC_GPIO};
constexpr BoardPin PIN_SIGNAL_XXX   = {0, 21, IOCON_FUNC_GPIO};
constexpr BoardPin PIN_TRIMMER      = {0, 23, IOCON_FUNC_AD7};        /* the trimmer's wiper */
constexpr BoardPin PIN_PWR_ADC      = {1, 13, IOCON_FUNC_GPIO};       /* trimmer divider supply */
constexpr BoardPin PIN_PWR_LCD      = {1, 14, IOCON_FUNC_GPIO};       /* display supply */
constexpr BoardPin PIN_KEYS_SLEEP   = {1, 15, IOCON_FUNC_GPIO};       /* touch-key controller asleep while high */
constexpr BoardPin PIN_PWR_FLASH    = {1, 16, IOCON_FUNC_GPIO};       /* serial flash supply */
constexpr BoardPin PIN_FLASH_CS     = {1, 19, IOCON_FUNC_GPIO};       /* serial flash chip select, low = selected */
constexpr BoardPin PIN_FLASH_SCK    = {1, 20, IOCON_FUNC_SCK1_PIO1_20};
constexpr BoardPin PIN_FLASH_MISO   = {1, 21, IOCON_FUNC_MISO1_PIO1_21};
constexpr BoardPin PIN_FLASH_MOSI   = {1, 22, IOCON_FUNC_MOSI1_PIO1_22};
constexpr BoardPin PIN_PWR_I2C      = {1, 23, IOCON_FUNC_GPIO};       /* supply of the I2C devices */
constexpr BoardPin PIN_LCD_SCK      = {1, 29, IOCON_FUNC_SCK0_PIO1_29};
/* The I2C pins P0.4 (SCL) and P0.5 (SDA) are the chip's only ones. */

/* Pin-interrupt channels of the board's interrupt lines; channel n is NVIC
 * line FLEX_INTn_IRQn. */
#define ACCEL_PINT_CHANNEL      0
#define RTC_PINT_CHANNEL        1
#define KEYS_PINT_CHANNEL       2

/* The trimmer's wiper on P0.23 is ADC channel 7. */
#define TRIMMER_ADC_CHANNEL     7

/* IOCON of the clock's interrupt input: GPIO, pull-up, digital, glitch
 * filter on (FILTR clear). */
#define PIN_RTC_INT_IOCON       (PIN_RTC_INT.func | IOCON_MODE_PULLUP | IOCON_ADMODE)

constexpr uint32_t pinMask(BoardPin p)
{
    return 1UL << p.bit;
}

/* Inlined at every use, so that a board operation is exactly one call of the
 * GPIO driver with constant arguments, and costs no more. */
#define BOARD_INLINE inline __attribute__((always_inline))

BOARD_INLINE void pinOutput(BoardPin p)
{
    GPIOSetDir(p.port, p.bit, 1);
}

BOARD_INLINE void pinInput(BoardPin p)
{
    GPIOSetDir(p.port, p.bit, 0);
}

BOARD_INLINE void pinWrite(BoardPin p, uint32_t level)
{
    GPIOSetBitValue(p.port, p.bit, level);
}

BOARD_INLINE bool pinLevel(BoardPin p)
{
    return (LPC_GPIO->PIN[p.port] & pinMask(p)) != 0;
}

/* The pin's IOCON register: one word per pin, in pin order. */
BOARD_INLINE volatile uint32_t &pinIocon(BoardPin p)
{
    return reinterpret_cast<volatile uint32_t *>(LPC_IOCON_BASE)[IOCON_PIN_INDEX(p.port, p.bit)];
}

/* The demonstrations run while this is false. */
BOARD_INLINE bool wakeupKeyPressed(void)
{
    return !pinLevel(PIN_WAKEUP_KEY);
}

/* ---- Board operations -------------------------------------------------------- */
#define KT_LED_INIT             pinOutput(PIN_LED)
#define KT_LED_ON               pinWrite(PIN_LED, 1)
#define KT_LED_OFF              pinWrite(PIN_LED, 0)

/* OFF does nothing: the switch is never opened once the bring-up has closed it. */
#define PWR_I2C_INIT            pinOutput(PIN_PWR_I2C)
#define PWR_I2C_ON              pinWrite(PIN_PWR_I2C, 0)
#define PWR_I2C_OFF             do { } while (0)

/* All five, in ascending pin order. */
#define PWR_SIGNALS_INIT        do {                 \
        pinOutput(PIN_SIGNAL_SLEEP);                 \
        pinOutput(PIN_SIGNAL_IRQ);                   \
        pinOutput(PIN_SIGNAL_48MHZ);                 \
        pinOutput(PIN_SIGNAL_12MHZ);                 \
        pinOutput(PIN_SIGNAL_XXX);                   \
    } while (0)
#define PWR_SIGNALS_RESET       do {                 \
        pinWrite(PIN_SIGNAL_SLEEP, 0);               \
        pinWrite(PIN_SIGNAL_IRQ, 0);                 \
        pinWrite(PIN_SIGNAL_48MHZ, 0);               \
        pinWrite(PIN_SIGNAL_12MHZ, 0);               \
        pinWrite(PIN_SIGNAL_XXX, 0);                 \
    } while (0)

#define PWR_SIGNAL_SLEEP_START  pinWrite(PIN_SIGNAL_SLEEP, 1)
#define PWR_SIGNAL_SLEEP_END    pinWrite(PIN_SIGNAL_SLEEP, 0)
#define PWR_SIGNAL_IRQ_START    pinWrite(PIN_SIGNAL_IRQ, 1)
#define PWR_SIGNAL_IRQ_END      pinWrite(PIN_SIGNAL_IRQ, 0)
#define PWR_SIGNAL_48MHZ_START  pinWrite(PIN_SIGNAL_48MHZ, 1)
#define PWR_SIGNAL_48MHZ_END    pinWrite(PIN_SIGNAL_48MHZ, 0)
#define PWR_SIGNAL_12MHZ_START  pinWrite(PIN_SIGNAL_12MHZ, 1)
#define PWR_SIGNAL_12MHZ_END    pinWrite(PIN_SIGNAL_12MHZ, 0)
#define PWR_SIGNAL_XXX_START    pinWrite(PIN_SIGNAL_XXX, 1)
#define PWR_SIGNAL_XXX_END      pinWrite(PIN_SIGNAL_XXX, 0)

#define PWR_ADC_INIT            pinOutput(PIN_PWR_ADC)
#define PWR_ADC_ON              pinWrite(PIN_PWR_ADC, 0)
#define PWR_ADC_OFF             pinWrite(PIN_PWR_ADC, 1)

#define LCD_DISP_INIT           pinOutput(PIN_LCD_DISP)
#define LCD_DISP_ON             pinWrite(PIN_LCD_DISP, 1)
#define LCD_DISP_OFF            pinWrite(PIN_LCD_DISP, 0)
#define PWR_LCD_INIT            pinOutput(PIN_PWR_LCD)
#define PWR_LCD_ON              pinWrite(PIN_PWR_LCD, 0)
#define PWR_LCD_OFF             pinWrite(PIN_PWR_LCD, 1)

#define PWR_FLASH_INIT          pinOutput(PIN_PWR_FLASH)
#define PWR_FLASH_ON            pinWrite(PIN_PWR_FLASH, 0)
#define PWR_FLASH_OFF           pinWrite(PIN_PWR_FLASH, 1)

#define PCF8885_SLEEP_PIN_INIT  pinOutput(PIN_KEYS_SLEEP)
#define PCF8885_SLEEP_PIN_HIGH  pinWrite(PIN_KEYS_SLEEP, 1)
#define PCF8885_SLEEP_PIN_LOW   pinWrite(PIN_KEYS_SLEEP, 0)

#define SPI0_SSEL_INIT          pinOutput(PIN_LCD_SCS)
#define SPI0_SSEL_HIGH          pinWrite(PIN_LCD_SCS, 1)
#define SPI0_SSEL_LOW           pinWrite(PIN_LCD_SCS, 0)
#define SPI1_SSEL_INIT          pinOutput(PIN_FLASH_CS)
#define SPI1_SSEL_HIGH          pinWrite(PIN_FLASH_CS, 1)
#define SPI1_SSEL_LOW           pinWrite(PIN_FLASH_CS, 0)

#endif /* APPLICATION_H */
