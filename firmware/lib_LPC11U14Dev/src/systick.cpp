/*
 * SysTick timebase.
 */
#include "systick.h"

#include "LPC11Uxx.h"

/* Module state keeps plain C symbol names so that it can be inspected by name;
 * only the flag and the counter are declared for other modules. */
extern "C" {
volatile uint8_t sysTickFlag;
volatile uint32_t sysTickCounter;
/* One aligned word: the handler loads it once and calls what it loaded. */
void (*volatile sysTickPFunc)(void);
/* Rate the timer actually runs at, in Hz; 0 = stopped. */
volatile uint16_t sysTickRate;
}

extern "C" void initSysTickCounter(uint16_t hzTick)
{
    sysTickPFunc = nullptr;

    if (hzTick == 0) {
        sysTickRate = 0;
        SysTick->CTRL = SysTick->CTRL & ~SysTick_CTRL_ENABLE_Msk;
        return;
    }

    uint32_t ticks = SystemCoreClock / hzTick;
    if (ticks > SysTick_LOAD_RELOAD_Msk) {
        /* The timer keeps its old rate (or stays stopped), and so does the
         * rate the delay counts with. */
        return;
    }
    sysTickRate = hzTick;

    SysTick->LOAD = ticks - 1;
    NVIC_SetPriority(SysTick_IRQn, SYSTICK_PRIORITY);
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
}

extern "C" void sysTickHookRegister(void (*pFunc)(void))
{
    sysTickPFunc = pFunc;
}

extern "C" void sysTickDelay(uint32_t msDelay)
{
    /* msDelay * rate / 1000, split so that the product cannot wrap:
     * (1000q + r) * rate / 1000 = q * rate + r * rate / 1000 exactly. */
    uint32_t rate = sysTickRate;
    uint32_t q = msDelay / 1000;
    uint32_t r = msDelay % 1000;
    uint32_t whole = q * rate;
    if (rate != 0 && whole / rate != q) {
        whole = UINT32_MAX;
    }
    uint32_t part = (r * rate) / 1000;
    uint32_t value = (whole > UINT32_MAX - part) ? UINT32_MAX : whole + part;
    if (value == 0) {
        return;
    }

    /* Elapsed ticks as a difference, so a counter wrap does not end the wait early. */
    uint32_t start = sysTickCounter;
    while (sysTickCounter - start < value) {
    }
}

extern "C" void SysTick_Handler(void)
{
    sysTickFlag = 1;
    sysTickCounter = sysTickCounter + 1;
    void (*hook)(void) = sysTickPFunc;
    if (hook != nullptr) {
        hook();
    }
}
