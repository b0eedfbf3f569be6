/*
 * Rotating globe: 50 dots on a sphere turned about two axes, integer only.
 */
#ifndef APP_GLOBE_H
#define APP_GLOBE_H

#include <stdint.h>

#define NUM_OF_DOTS 50

/* A point in fixed point, 32767 = 1.0. */
typedef struct {
    int32_t x;
    int32_t y;
    int32_t z;
} tVertex;

extern "C" {
/* Runs until the 'wakeup' key is seen pressed at the start of a frame, or
 * after 10000 frames. */
void rotatingGlobe(void);
}

#endif /* APP_GLOBE_H */
