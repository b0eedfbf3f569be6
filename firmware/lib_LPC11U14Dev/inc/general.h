/*
 * Small helpers shared by the drivers and the applications.
 */
#ifndef GENERAL_H
#define GENERAL_H

#include <stdint.h>

/* The character of the decimal digit d, 0..9. */
constexpr char decimalDigit(uint32_t d)
{
    return static_cast<char>('0' + d);
}

/* Bit n of a 32-bit register, 0 for n >= 32. A shift by 32 or more is
 * undefined in C++: the M0's register shift gives 0, but the compiler may
 * assume it never happens, so the range is tested instead. */
constexpr uint32_t bitMask32(uint32_t n)
{
    return n < 32U ? (1UL << n) : 0UL;
}

static_assert(bitMask32(0) == 0x1UL && bitMask32(31) == 0x80000000UL, "bit mask");
static_assert(bitMask32(32) == 0 && bitMask32(0xFFFFFFFFUL) == 0, "bit mask out of range");

/* Waits at least `us` microseconds, and less than two microseconds more, by
 * counting cycles at SystemCoreClock: the power-up times of the board's parts,
 * before SysTick runs. */
extern "C" void busyWaitUs(uint32_t us);

#endif /* GENERAL_H */
