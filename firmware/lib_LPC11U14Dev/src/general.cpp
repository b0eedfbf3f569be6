/*
 * Small helpers shared by the drivers and the applications.
 */
#include "general.h"

#include "system_LPC11Uxx.h"

namespace {

/* One pass of the wait loop below: SUBS (1 cycle) and a taken BNE (3 cycles
 * on the Cortex-M0) with the code in zero-wait-state memory; flash wait
 * states only lengthen it. */
constexpr uint32_t CYCLES_PER_PASS = 4;

} // namespace

/* The loop is written in assembly so that its shape, and with it the cycles a
 * pass takes, does not depend on the compiler (GCC reads Thumb inline
 * assembly in the divided syntax, where this SUB is the 16-bit flag-setting
 * SUBS). The passes are rounded up; the last BNE falls through in 1 cycle, and
 * the set-up (the call, a multiplication and the run-time library's division,
 * some 80 cycles) more than makes up for it, so a wait is never shorter than
 * asked and at 48 MHz less than 2 us longer. */
extern "C" void busyWaitUs(uint32_t us)
{
    uint32_t passes = ((SystemCoreClock / 1000000UL) * us + CYCLES_PER_PASS - 1) / CYCLES_PER_PASS;
    if (passes == 0) {
        return;
    }
    __asm volatile("1:\n\t"
                   "sub %0, #1\n\t"
                   "bne 1b"
                   : "+l"(passes)
                   :
                   : "cc");
}
