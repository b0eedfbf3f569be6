/*
 * GPIO ports, pin interrupts and group interrupts.
 */
#include "gpio.h"

#include "LPC11Uxx.h"
#include "general.h"

extern "C" {
// Static storage starts these counters at zero and nothing here resets them, so a reader compares
// two samples; unsigned subtraction stays right across one wrap.
volatile uint32_t flex_int3_counter;
volatile uint32_t flex_int3_level_counter;
volatile uint32_t flex_int3_rising_edge_counter;
volatile uint32_t flex_int3_falling_edge_counter;
volatile uint32_t flex_int4_counter;
volatile uint32_t flex_int4_level_counter;
volatile uint32_t flex_int4_rising_edge_counter;
volatile uint32_t flex_int4_falling_edge_counter;
volatile uint32_t flex_int5_counter;
volatile uint32_t flex_int5_level_counter;
volatile uint32_t flex_int5_rising_edge_counter;
volatile uint32_t flex_int5_falling_edge_counter;
volatile uint32_t flex_int6_counter;
volatile uint32_t flex_int6_level_counter;
volatile uint32_t flex_int6_rising_edge_counter;
volatile uint32_t flex_int6_falling_edge_counter;
volatile uint32_t flex_int7_counter;
volatile uint32_t flex_int7_level_counter;
volatile uint32_t flex_int7_rising_edge_counter;
volatile uint32_t flex_int7_falling_edge_counter;
volatile uint32_t gint0_counter;
volatile uint32_t gint0_level_counter;
volatile uint32_t gint0_edge_counter;
volatile uint32_t gint1_counter;
volatile uint32_t gint1_level_counter;
volatile uint32_t gint1_edge_counter;
}

namespace {

/* DIR, SET and CLR exist for ports 0 and 1 only; anything above would index
 * past them into the reserved space. */
constexpr bool validPort(uint32_t portNum)
{
    return portNum <= PORT1;
}

// A separate load and store, not an atomic step. Each counter is passed in by one handler only, so
// no two handlers here update the same one.
inline void bump(volatile uint32_t &counter)
{
    counter = counter + 1;
}

/* Counts one entry of a pin-interrupt channel in edge or level mode and
 * clears what it saw. A level interrupt is left set: it keeps firing for as
 * long as the level lasts. */
inline void flexIntCount(uint32_t mask, volatile uint32_t &entries, volatile uint32_t &levels,
                         volatile uint32_t &risingEdges, volatile uint32_t &fallingEdges)
{
    // Counted before the status test, so an entry that finds the channel's IST bit clear still
    // shows up here but in none of the other three counters.
    bump(entries);
    if (!(LPC_GPIO_PIN_INT->IST & mask)) {
        return;
    }
    if (LPC_GPIO_PIN_INT->ISEL & mask) {
        // The early return matters: a one written to IST in level mode would switch the channel's
        // active level instead of clearing it. While the level lasts the handler is entered again,
        // and both entries and levels go up each time.
        bump(levels);
        return;
    }
    // If both edges are latched, the rising one is counted and the falling one is not.
    if (LPC_GPIO_PIN_INT->RISE & mask) {
        bump(risingEdges);
        LPC_GPIO_PIN_INT->RISE = mask;
    } else if (LPC_GPIO_PIN_INT->FALL & mask) {
        bump(fallingEdges);
        LPC_GPIO_PIN_INT->FALL = mask;
    }
    // In edge mode this clears both edge latches of the channel. Without it a latched edge would
    // keep the interrupt requested.
    LPC_GPIO_PIN_INT->IST = mask;
}

inline void groupIntCount(LPC_GPIO_GROUP_INTx_Type *group, volatile uint32_t &entries,
                          volatile uint32_t &levels, volatile uint32_t &edges)
{
    bump(entries);
    if (group->CTRL & GINT_CTRL_INT) {
        if (group->CTRL & GINT_CTRL_TRIG) {
            bump(levels);
        } else {
            bump(edges);
        }
        // INT is cleared by writing a one. It has just read as one, so the OR writes it back along
        // with the unchanged trigger and combine settings.
        group->CTRL |= GINT_CTRL_INT;
    }
}

} // namespace

extern "C" {

// Has to run before the other functions touch the port, pin-interrupt or group registers, which do
// not work without their clocks.
void GPIOInit(void)
{
    LPC_SYSCON->SYSAHBCLKCTRL |= SYSAHBCLKCTRL_GPIO;
    LPC_SYSCON->SYSAHBCLKCTRL |= SYSAHBCLKCTRL_PINT | SYSAHBCLKCTRL_GROUP0INT | SYSAHBCLKCTRL_GROUP1INT;
}

void GPIOSetDir(uint32_t portNum, uint32_t bitPosi, uint32_t dir)
{
    if (!validPort(portNum)) {
        return;
    }
    // A bit number of 32 or more gives mask 0, so both branches write DIR back unchanged.
    uint32_t mask = bitMask32(bitPosi);
    if (dir) {
        LPC_GPIO->DIR[portNum] |= mask;
    } else {
        LPC_GPIO->DIR[portNum] &= ~mask;
    }
}

void GPIOSetBitValue(uint32_t portNum, uint32_t bitPosi, uint32_t bitVal)
{
    if (!validPort(portNum)) {
        return;
    }
    // SET and CLR act only on the ones written: bit 5 stores 0x20 and leaves the other 31 pins
    // alone, and mask 0 changes nothing.
    uint32_t mask = bitMask32(bitPosi);
    if (bitVal) {
        LPC_GPIO->SET[portNum] = mask;
    } else {
        LPC_GPIO->CLR[portNum] = mask;
    }
}

void GPIOSetFlexInterrupt(uint32_t channelNum, uint32_t portNum, uint32_t bitPosi,
                          uint32_t sense, uint32_t event)
{
    if (channelNum < PINT_CHANNELS) {
        // PINTSEL numbers the pins of both ports in one sequence, so a port 1 pin is offset by the
        // number of the first port 1 pin.
        LPC_SYSCON->PINTSEL[channelNum] = (portNum == PORT0) ? bitPosi : bitPosi + IOCON_PORT1_FIRST;
        NVIC_EnableIRQ(static_cast<IRQn_Type>(FLEX_INT0_IRQn + channelNum));
    }

    uint32_t mask = bitMask32(channelNum);
    if (sense == 0) {
        /* Edge: only the asked-for edge is enabled here; the other keeps its state. */
        LPC_GPIO_PIN_INT->ISEL &= ~mask;
        if (event == 0) {
            LPC_GPIO_PIN_INT->IENF |= mask;
        } else {
            LPC_GPIO_PIN_INT->IENR |= mask;
        }
    } else {
        /* Level: IENR enables, IENF picks the active level (1 = high). */
        LPC_GPIO_PIN_INT->ISEL |= mask;
        LPC_GPIO_PIN_INT->IENR |= mask;
        if (event == 0) {
            LPC_GPIO_PIN_INT->IENF &= ~mask;
        } else {
            LPC_GPIO_PIN_INT->IENF |= mask;
        }
    }
}

// Reads the mode from ISEL, so GPIOSetFlexInterrupt must have set the channel up first. For an
// edge channel, event 0 arms the falling edge; for a level channel event is ignored and the active
// level in IENF stays as it was.
void GPIOFlexIntEnable(uint32_t channelNum, uint32_t event)
{
    uint32_t mask = bitMask32(channelNum);
    /* SIENR and SIENF are write-only set registers: a one arms, a zero leaves
     * the bit alone, so a plain store touches only this channel. */
    if ((LPC_GPIO_PIN_INT->ISEL & mask) || event) {
        LPC_GPIO_PIN_INT->SIENR = mask;
    } else {
        LPC_GPIO_PIN_INT->SIENF = mask;
    }
}

// The five channel handlers differ only in mask and counters. C linkage keeps their names
// unmangled, so a vector table can refer to them.
void FLEX_INT3_IRQHandler(void)
{
    flexIntCount(PINT_CH(3), flex_int3_counter, flex_int3_level_counter,
                 flex_int3_rising_edge_counter, flex_int3_falling_edge_counter);
}

void FLEX_INT4_IRQHandler(void)
{
    flexIntCount(PINT_CH(4), flex_int4_counter, flex_int4_level_counter,
                 flex_int4_rising_edge_counter, flex_int4_falling_edge_counter);
}

void FLEX_INT5_IRQHandler(void)
{
    flexIntCount(PINT_CH(5), flex_int5_counter, flex_int5_level_counter,
                 flex_int5_rising_edge_counter, flex_int5_falling_edge_counter);
}

void FLEX_INT6_IRQHandler(void)
{
    flexIntCount(PINT_CH(6), flex_int6_counter, flex_int6_level_counter,
                 flex_int6_rising_edge_counter, flex_int6_falling_edge_counter);
}

void FLEX_INT7_IRQHandler(void)
{
    flexIntCount(PINT_CH(7), flex_int7_counter, flex_int7_level_counter,
                 flex_int7_rising_edge_counter, flex_int7_falling_edge_counter);
}

// A group interrupt combines several pins, so the counters tell level from edge triggers but not
// which pin or edge direction was the cause.
void GINT0_IRQHandler(void)
{
    groupIntCount(LPC_GPIO_GROUP_INT0, gint0_counter, gint0_level_counter, gint0_edge_counter);
}

void GINT1_IRQHandler(void)
{
    groupIntCount(LPC_GPIO_GROUP_INT1, gint1_counter, gint1_level_counter, gint1_edge_counter);
}

} // extern "C"
