/*
 * Systick-rate power demonstration.
 *
 * Once a second the real-time clock's tick reads the trimmer (ADC channel 7,
 * 0..1023), sets SysTick to four times the reading (at least 5 Hz, at most
 * 4092 Hz, a reload of 11729 at 48 MHz) and draws the rate. The SysTick hook
 * runs the same floating-point work at every interrupt, so the load per second
 * is proportional to the rate shown.
 */
#include "app_systick.h"

#include "LPC11Uxx.h"
#include "adc.h"
#include "application.h"
#include "general.h"
#include "ls013b4dn04.h"
#include "pcf8523.h"
#include "pmu.h"
#include "screen.h"
#include "systick.h"

namespace {

constexpr uint16_t RATE_PER_COUNT = 4;
/* SysTick's 24-bit reload reaches down to 3 Hz at 48 MHz; readings 0 and 1
 * would ask for 0 Hz (stopped) and 4 Hz. */
constexpr uint16_t RATE_MIN = 5;
static_assert(SYSTEM_CORE_CLOCK_HZ / RATE_MIN <= SysTick_LOAD_RELOAD_Msk + 1, "slowest rate within the reload");
static_assert(SYSTEM_CORE_CLOCK_HZ / (1023 * RATE_PER_COUNT) - 1 == 11729, "fastest rate's reload");

constexpr uint8_t START_RATE_HZ = 5;
constexpr uint32_t HOOK_ITERATIONS = 15;
constexpr double HOOK_FACTOR = 3.14;

constexpr uint8_t RATE_X = 42; /* over "xxxx" of "Rate: xxxx Hz" at x 6 */
constexpr uint8_t RATE_Y = 20;

} // namespace

extern "C" {

/* The rate as drawn: four digits, leading zeros included. */
char messageString[5];
/* Current rate in Hz. */
uint16_t adcVal;

uint8_t app_systick_1hz_tick(void);
void app_systick_hook(void);

} // extern "C"

extern "C" void app_systick_hook(void)
{
    PWR_SIGNAL_XXX_START;
    /* Both in memory on every use: the work is the chain integer to float,
     * float to double, double multiply, double to float, done by the run-time
     * library (no FPU). Nothing reads d. */
    volatile uint32_t i;
    [[maybe_unused]] volatile float d;
    for (i = 0; i < HOOK_ITERATIONS; i = i + 1) {
        d = static_cast<float>(static_cast<double>(static_cast<float>(i)) * HOOK_FACTOR);
    }
    PWR_SIGNAL_XXX_END;
}

extern "C" uint8_t app_systick_1hz_tick(void)
{
    adcVal = static_cast<uint16_t>(ADCRead(TRIMMER_ADC_CHANNEL) * RATE_PER_COUNT);
    if (adcVal < RATE_MIN) {
        adcVal = RATE_MIN;
    }

    messageString[0] = decimalDigit(adcVal / 1000);
    messageString[1] = decimalDigit((adcVal / 100) % 10);
    messageString[2] = decimalDigit((adcVal / 10) % 10);
    messageString[3] = decimalDigit(adcVal % 10);
    messageString[4] = '\0';

    /* This callback sends the update that carries the VCOM change. */
    lcd_update_vcom();
    lcd_putString(RATE_X, RATE_Y, messageString, LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 1);

    /* Setting the rate clears the hook: put it back. */
    initSysTickCounter(adcVal);
    sysTickHookRegister(app_systick_hook);
    return 1;
}

extern "C" void applicationSystick(void)
{
    PWR_ADC_INIT;
    PWR_ADC_ON;
    /* Also gives P0.23 back its analogue function after the sleep set-up. */
    ADCInit(ADC_CLK);

    screenFrame(1);
    screenTitle("Systick vs pow", 89);
    lcd_putString(6, 20, "Rate: xxxx Hz", LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
    lcd_putString(6, 31, "Measure curr-", LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
    lcd_putString(6, 39, "ent consumpt-", LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
    lcd_putString(6, 47, "ion relative", LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
    lcd_putString(6, 55, "to rate.", LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
    screenReturnFooter(65);

    initSysTickCounter(START_RATE_HZ);
    pcf8523_registerCallback(app_systick_1hz_tick);
    sysTickHookRegister(app_systick_hook);

    /* Plain sleep keeps SysTick running; every SysTick or clock interrupt
     * wakes the core and the key is read again. */
    while (!wakeupKeyPressed()) {
        PMU_Sleep(MCU_SLEEP, LPC_SYSCON->PDSLEEPCFG & ~PMU_SLEEP_CFG_KEEP);
    }

    initSysTickCounter(0);
    PWR_ADC_OFF;
    pcf8523_registerCallback(nullptr);
    sysTickHookRegister(nullptr);
}
