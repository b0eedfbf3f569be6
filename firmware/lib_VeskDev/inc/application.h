/*
 * Board wiring: the switch and signal operations on the board's pins.
 *
 * Each _INIT makes its pin an output; the others drive it. The power switches
 * (P1.13 trimmer divider, P1.14 display, P1.16 serial flash, P1.23 I2C
 * devices) conduct while their pin is low.
 * The five power-signal pins P0.17..P0.21 mark, for a current probe, what the
 * firmware is doing: high while it is in progress.
 *
 * Drivers that share a pin with this header define the same operations under
 * a guard; whichever header comes first provides them.
 */
#ifndef APPLICATION_H
#define APPLICATION_H

#include "gpio.h"

/* LED on P0.7, high = on. */
#define KT_LED_INIT             GPIOSetDir(0, 7, 1)
#define KT_LED_ON               GPIOSetBitValue(0, 7, 1)
#define KT_LED_OFF              GPIOSetBitValue(0, 7, 0)

/* Power of the I2C devices on P1.23. OFF does nothing: the switch is never
 * opened once the bring-up has closed it. */
#define PWR_I2C_INIT            GPIOSetDir(1, 23, 1)
#define PWR_I2C_ON              GPIOSetBitValue(1, 23, 0)
#define PWR_I2C_OFF             do { } while (0)

/* Power-signal pins. */
#ifndef PWR_SIGNALS_INIT
#define PWR_SIGNALS_INIT        do {                 \
        GPIOSetDir(0, 17, 1);                        \
        GPIOSetDir(0, 18, 1);                        \
        GPIOSetDir(0, 19, 1);                        \
        GPIOSetDir(0, 20, 1);                        \
        GPIOSetDir(0, 21, 1);                        \
    } while (0)
#define PWR_SIGNALS_RESET       do {                 \
        GPIOSetBitValue(0, 17, 0);                   \
        GPIOSetBitValue(0, 18, 0);                   \
        GPIOSetBitValue(0, 19, 0);                   \
        GPIOSetBitValue(0, 20, 0);                   \
        GPIOSetBitValue(0, 21, 0);                   \
    } while (0)
#endif

#define PWR_SIGNAL_SLEEP_START  GPIOSetBitValue(0, 17, 1)
#define PWR_SIGNAL_SLEEP_END    GPIOSetBitValue(0, 17, 0)
#define PWR_SIGNAL_IRQ_START    GPIOSetBitValue(0, 18, 1)
#define PWR_SIGNAL_IRQ_END      GPIOSetBitValue(0, 18, 0)
#define PWR_SIGNAL_48MHZ_START  GPIOSetBitValue(0, 19, 1)
#define PWR_SIGNAL_48MHZ_END    GPIOSetBitValue(0, 19, 0)
#define PWR_SIGNAL_12MHZ_START  GPIOSetBitValue(0, 20, 1)
#define PWR_SIGNAL_12MHZ_END    GPIOSetBitValue(0, 20, 0)
#define PWR_SIGNAL_XXX_START    GPIOSetBitValue(0, 21, 1)
#define PWR_SIGNAL_XXX_END      GPIOSetBitValue(0, 21, 0)

/* Trimmer divider power on P1.13. */
#define PWR_ADC_INIT            GPIOSetDir(1, 13, 1)
#define PWR_ADC_ON              GPIOSetBitValue(1, 13, 0)
#define PWR_ADC_OFF             GPIOSetBitValue(1, 13, 1)

/* Display: DISP on P0.8 (high = on), power on P1.14. */
#define LCD_DISP_INIT           GPIOSetDir(0, 8, 1)
#define LCD_DISP_ON             GPIOSetBitValue(0, 8, 1)
#define LCD_DISP_OFF            GPIOSetBitValue(0, 8, 0)
#define PWR_LCD_INIT            GPIOSetDir(1, 14, 1)
#define PWR_LCD_ON              GPIOSetBitValue(1, 14, 0)
#define PWR_LCD_OFF             GPIOSetBitValue(1, 14, 1)

/* Serial flash power on P1.16. */
#define PWR_FLASH_INIT          GPIOSetDir(1, 16, 1)
#define PWR_FLASH_ON            GPIOSetBitValue(1, 16, 0)
#define PWR_FLASH_OFF           GPIOSetBitValue(1, 16, 1)

/* Touch-key controller sleep pin P1.15, high = asleep. */
#define PCF8885_SLEEP_PIN_HIGH  GPIOSetBitValue(1, 15, 1)
#define PCF8885_SLEEP_PIN_LOW   GPIOSetBitValue(1, 15, 0)

/* Chip selects: display P0.2 (active high), serial flash P1.19 (active low). */
#define SPI0_SSEL_INIT          GPIOSetDir(0, 2, 1)
#define SPI0_SSEL_HIGH          GPIOSetBitValue(0, 2, 1)
#define SPI0_SSEL_LOW           GPIOSetBitValue(0, 2, 0)
#define SPI1_SSEL_INIT          GPIOSetDir(1, 19, 1)
#define SPI1_SSEL_HIGH          GPIOSetBitValue(1, 19, 1)
#define SPI1_SSEL_LOW           GPIOSetBitValue(1, 19, 0)

#endif /* APPLICATION_H */
