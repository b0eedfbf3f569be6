/*
 * Main menu: six demonstrations, a cursor box moved with the up and down
 * keys, OK to start the highlighted one.
 */
#ifndef MENU_H
#define MENU_H

#include <stdint.h>

/* Menu indexes, as main dispatches on them. */
#define MENU_CLOCK           0
#define MENU_SLIDESHOW       1
#define MENU_GLOBE           2
#define MENU_BALL            3
#define MENU_CLOCK_SETTINGS  4
#define MENU_SYSTICK         5
#define MENU_ITEMS           6

extern "C" {
/* Sleeps between events; returns the chosen index 0..5, or 0 (the clock)
 * after 301 ticks at 5 Hz without a key event. */
uint8_t activateMenu(void);
}

#endif /* MENU_H */
