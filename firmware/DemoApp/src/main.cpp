/*
 * Board bring-up, in the order the hardware needs it.
 */
#include "LPC11Uxx.h"
#include "app_globe.h"
#include "application.h"
#include "gpio.h"
#include "ls013b4dn04.h"
#include "pmu.h"
#include "startup.h"

int main(void)
{
    /* Power the ADC and the watchdog oscillator. */
    LPC_SYSCON->PDRUNCFG &= ~static_cast<uint32_t>(ADC_PD | WDT_OSC_PD);

    GPIOInit();

    /* P0.1: plain GPIO, no pull resistor. */
    LPC_IOCON->PIO0_1 = 0x00;

    PWR_SIGNALS_INIT;
    PWR_SIGNALS_RESET;
    PWR_SIGNAL_48MHZ_START;

    KT_LED_INIT;
    KT_LED_OFF;

    /* Trimmer divider off until a reading is wanted. */
    PWR_ADC_INIT;
    PWR_ADC_OFF;

    PWR_I2C_INIT;
    PWR_I2C_ON;

    lcd_init();
    lcd_StartupMessage();
    PMU_Init();

    for (;;) {
        rotatingGlobe();
    }
}
