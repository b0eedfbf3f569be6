/*
 * Large digit font of the clock: 11 glyphs (0..9, colon) of 16 rows.
 * Glyph g starts at element 16 * g.
 */
#ifndef LPC_WINFREESYSTEM14X16_H
#define LPC_WINFREESYSTEM14X16_H

#include <stdint.h>

#define WINFREESYSTEM14X16_ROWS    16
#define WINFREESYSTEM14X16_GLYPHS  11
#define WINFREESYSTEM14X16_COLON   10
#define WINFREESYSTEM14X16_WORDS   (WINFREESYSTEM14X16_ROWS * WINFREESYSTEM14X16_GLYPHS)

extern "C" {
extern const uint16_t winfreesystem14x16_bits[WINFREESYSTEM14X16_WORDS];
}

#endif /* LPC_WINFREESYSTEM14X16_H */
