/*
 * Splash picture: a complete 96x96 one-bit BMP file in program memory.
 */
#ifndef PIC01_H
#define PIC01_H

#include <stdint.h>

#define PIC01_SIZE 1216

extern "C" {
extern const uint8_t pic01[PIC01_SIZE];
}

#endif /* PIC01_H */
