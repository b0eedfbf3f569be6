/*
 * Board bring-up, in the order the hardware needs it.
 */
#include "LPC11Uxx.h"
#include "adc.h"
#include "adxl345.h"
#include "app_ball.h"
#include "app_clock.h"
#include "app_globe.h"
#include "app_slideshow.h"
#include "app_systick.h"
#include "application.h"
#include "general.h"
#include "gpio.h"
#include "i2c.h"
#include "lm75b.h"
#include "ls013b4dn04.h"
#include "menu.h"
#include "pcf8523.h"
#include "pcf8885.h"
#include "pmu.h"
#include "pwrapi.h"
#include "s25fl004.h"
#include "startup.h"

namespace {
constexpr uint32_t I2C_POWER_UP_US = 1500;
} // namespace

int main(void)
{
    /* Power the ADC and the watchdog oscillator. */
    LPC_SYSCON->PDRUNCFG &= ~(PDRUNCFG_ADC_PD | PDRUNCFG_WDTOSC_PD);

    GPIOInit();

    /* Every pin parked until its driver sets it up. */
    prepareIoForSleep(MAKE_SPI0_INACTIVE, MAKE_CLKOUT_INACTIVE);

    /* P0.1: plain GPIO, no pull resistor. */
    pinIocon(PIN_CLKOUT) = IOCON_FUNC_GPIO | IOCON_MODE_INACTIVE;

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
    /* The sleep set-up above closed the I2C devices' switch. The accelerometer
     * takes commands only after its turn-on time, 1.1 ms from its supply; the
     * others are ready sooner. Waited with margin for the supply's rise. */
    busyWaitUs(I2C_POWER_UP_US);

    ADCInit(ADC_CLK);
    I2CInit(I2CMASTER);
    lm75b_config(LM75B_CFG_NORMAL);
    /* Configured, then left in standby until an application measures. */
    adxl345_init();
    adxl345_setPowerControl(0);
    /* Registered first: pcf8523_init arms the tick that calls it. */
    pcf8523_registerCallback(app_clock_1hz_tick);
    pcf8523_init();
    pcf8885_init();
    /* Powers and identifies the flash; the slide show checks it again. */
    s25fl004_init();

    lcd_init();
    lcd_StartupMessage();
    PMU_Init();

    for (;;) {
        uint8_t index = activateMenu();
        if (index > MENU_SYSTICK) {
            continue;
        }
        switch (index) {
        case MENU_CLOCK:
            applicationClock();
            break;
        case MENU_SLIDESHOW:
            applicationSlideshow();
            break;
        case MENU_GLOBE:
            rotatingGlobe();
            break;
        case MENU_BALL:
            applicationBall();
            break;
        case MENU_CLOCK_SETTINGS:
            applicationSetClock();
            break;
        case MENU_SYSTICK:
            applicationSystick();
            break;
        default:
            break;
        }
    }
}
