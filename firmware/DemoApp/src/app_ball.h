/*
 * Bouncing ball: a ball that rolls with the board's tilt, read from the
 * accelerometer, and bounces off the frame.
 */
#ifndef APP_BALL_H
#define APP_BALL_H

#include <stdint.h>

extern "C" {
/* Calibrates on the board's attitude at start, then runs frames back to back
 * until the 'wakeup' key is seen pressed after a frame; leaves the
 * accelerometer in standby. */
void applicationBall(void);
}

#endif /* APP_BALL_H */
