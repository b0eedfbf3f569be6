/*
 * The parts the demonstrations' screens share: the border, the underlined
 * title and the footer that says how to get back to the menu.
 */
#ifndef SCREEN_H
#define SCREEN_H

#include <stdint.h>

extern "C" {
/* The panel cleared to white (sent at once when updateFlag is non-zero),
 * then a one-pixel border at 1..94, sent with it. */
void screenFrame(uint8_t updateFlag);
/* The title at (6, 4), underlined twice, at y 12 and 14, from x 5 to
 * underlineEnd; drawn, not sent. */
void screenTitle(const char *title, uint8_t underlineEnd);
/* A rule across the panel at ruleY, then "Return to menu", "by pressing",
 * "'wakeup' key" at y 68, 76 and 84; the frame is sent. */
void screenReturnFooter(uint8_t ruleY);
}

#endif /* SCREEN_H */
