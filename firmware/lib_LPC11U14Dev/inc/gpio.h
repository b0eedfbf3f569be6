/*
 * GPIO ports, pin interrupts and group interrupts.
 *
 * A pin is (port, bit): P0.0..P0.23 and P1.0..P1.31. Bit numbers of 32 or more
 * select no pin; port numbers above 1 select no port.
 */
#ifndef GPIO_H
#define GPIO_H

#include <stdint.h>

#define PORT0       0
#define PORT1       1

#ifdef __cplusplus
extern "C" {
#endif

/* Event counters of the handlers below; they count up and wrap. */
extern volatile uint32_t flex_int3_counter;
extern volatile uint32_t flex_int3_level_counter;
extern volatile uint32_t flex_int3_rising_edge_counter;
extern volatile uint32_t flex_int3_falling_edge_counter;
extern volatile uint32_t flex_int4_counter;
extern volatile uint32_t flex_int4_level_counter;
extern volatile uint32_t flex_int4_rising_edge_counter;
extern volatile uint32_t flex_int4_falling_edge_counter;
extern volatile uint32_t flex_int5_counter;
extern volatile uint32_t flex_int5_level_counter;
extern volatile uint32_t flex_int5_rising_edge_counter;
extern volatile uint32_t flex_int5_falling_edge_counter;
extern volatile uint32_t flex_int6_counter;
extern volatile uint32_t flex_int6_level_counter;
extern volatile uint32_t flex_int6_rising_edge_counter;
extern volatile uint32_t flex_int6_falling_edge_counter;
extern volatile uint32_t flex_int7_counter;
extern volatile uint32_t flex_int7_level_counter;
extern volatile uint32_t flex_int7_rising_edge_counter;
extern volatile uint32_t flex_int7_falling_edge_counter;
extern volatile uint32_t gint0_counter;
extern volatile uint32_t gint0_level_counter;
extern volatile uint32_t gint0_edge_counter;
extern volatile uint32_t gint1_counter;
extern volatile uint32_t gint1_level_counter;
extern volatile uint32_t gint1_edge_counter;

/* Clocks of the GPIO, pin-interrupt and both group-interrupt blocks. */
void GPIOInit(void);
/* dir non-zero: output; 0: input. Read-modify-write: thread mode only. */
void GPIOSetDir(uint32_t portNum, uint32_t bitPosi, uint32_t dir);
/* bitVal non-zero: high; 0: low. One store to SET or CLR, safe from any context. */
void GPIOSetBitValue(uint32_t portNum, uint32_t bitPosi, uint32_t bitVal);
/* Routes the pin to the channel, enables the channel's NVIC line and sets its
 * trigger: sense 0 = edge (event 0 falling, else rising), sense non-zero =
 * level (event 0 active low, else active high). */
void GPIOSetFlexInterrupt(uint32_t channelNum, uint32_t portNum, uint32_t bitPosi,
                          uint32_t sense, uint32_t event);
/* Arms the channel: rising edge / level enable when the channel is in level
 * mode or event is non-zero, falling edge enable otherwise. */
void GPIOFlexIntEnable(uint32_t channelNum, uint32_t event);

void FLEX_INT3_IRQHandler(void);
void FLEX_INT4_IRQHandler(void);
void FLEX_INT5_IRQHandler(void);
void FLEX_INT6_IRQHandler(void);
void FLEX_INT7_IRQHandler(void);
void GINT0_IRQHandler(void);
void GINT1_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif /* GPIO_H */
