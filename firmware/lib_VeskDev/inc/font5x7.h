/*
 * Small fixed-pitch font: a 5x7 body in a 6x8 cell, printable ASCII 32..127.
 *
 * Glyph g = code - 32 is eight bytes, rows top to bottom; bit 7 is the left
 * column. Only bits 7..3 are used, so the sixth column is always background.
 * Rows 0..6 hold the body; row 7 is used only by descenders (, ; _ g j p q y).
 */
#ifndef FONT5X7_H
#define FONT5X7_H

#include <stdint.h>

#define FONT5X7_FIRST_CHAR  32
#define FONT5X7_NUM_GLYPHS  96
#define FONT5X7_ROWS        8   /* the cell's height */
#define FONT5X7_CELL_WIDTH  6

extern "C" {
extern const uint8_t font5x7[FONT5X7_NUM_GLYPHS][FONT5X7_ROWS];
/* Column masks: entry j selects column j of a glyph row. */
extern const uint8_t font_mask[8];
}

#endif /* FONT5X7_H */
