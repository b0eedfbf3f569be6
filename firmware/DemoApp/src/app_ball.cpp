/*
 * Bouncing ball.
 *
 * Positions are in thousandths of a pixel, velocities in thousandths of a
 * pixel per frame. The x and y readings, less their means at start, go through
 * a one-eighth low-pass filter and a dead zone of +-7 and then accelerate the
 * ball by 15 per unit; friction takes 9 % a frame, a wall 0.4 %. Screen y
 * grows downwards, hence the opposite sign of the y term.
 *
 * Divisions truncate toward zero and right shifts are arithmetic. The
 * products are formed in 64 bits: a reading far off the calibration (the
 * filter reaches +-32768) drives the velocity to about 5e6, whose product
 * with 910 or 996 no longer fits 32 bits. Within 32 bits the results are the
 * same.
 */
#include "app_ball.h"

#include "LPC11Uxx.h"
#include "adxl345.h"
#include "application.h"
#include "ls013b4dn04.h"
#include "screen.h"

extern "C" {
/* Latest readings x, y, z; x and y are replaced by the values that move the
 * ball. */
int16_t buffer[3];
/* Mean x and y readings at start (element 2 unused). */
int16_t midScale[3];
/* Filter state; carried over from one run to the next. */
int16_t filtX;
int16_t filtY;
int32_t gXPos;
int32_t gYPos;
int32_t gXMov;
int32_t gYMov;
}

namespace {

constexpr int32_t WIDTH = LCD_DISPLAY_WIDTH;
constexpr int32_t HEIGHT = LCD_DISPLAY_HEIGHT;
constexpr uint8_t RADIUS = 5;
/* Per-mille factors: friction every frame, loss at a wall. */
constexpr int32_t SLOWDOWN = 910;
constexpr int32_t COLLISIONSLOWDOWN = 996;

/* DATA_FORMAT of the bring-up (full resolution, +-16 g) with INT_INVERT. */
constexpr uint8_t BALL_DATA_FORMAT = ADXL345_DATA_FORMAT_INIT | ADXL345_INT_INVERT;
static_assert(BALL_DATA_FORMAT == 0x2B, "the ball's data format");

constexpr uint32_t CALIBRATION_READINGS = 32;
constexpr int32_t DEAD_ZONE = 7;
constexpr int32_t GAIN = 15;
constexpr int32_t PER_MILLE = 1000;

constexpr int32_t SCALE = 1000;                    /* units per pixel */
constexpr int32_t START_POS = (WIDTH / 2) * SCALE; /* pixel 48 on both axes */
static_assert(WIDTH == HEIGHT, "one start position and one set of bounds for both axes");
/* Rounded centres 7..88: the outline (radius 5) stays strictly inside the
 * border at 1 and 94. */
constexpr int32_t POS_MAX = 88499;
constexpr int32_t POS_MIN_OUT = 6499; /* at or below: into the left or top wall */

static_assert((POS_MAX + SCALE / 2) / SCALE + RADIUS < 94, "ball inside the right border");
static_assert((POS_MIN_OUT + 1 + SCALE / 2) / SCALE - RADIUS > 1, "ball inside the left border");

/* One eighth of the new difference plus seven eighths of the old value,
 * rounded down; both to 16 bits. */
inline int16_t lowPass(int16_t reading, int16_t mid, int16_t state)
{
    int16_t diff = static_cast<int16_t>(reading - mid);
    return static_cast<int16_t>((diff + 7 * static_cast<int32_t>(state)) >> 3);
}

inline int16_t deadZone(int16_t value)
{
    return (value >= -DEAD_ZONE && value <= DEAD_ZONE) ? 0 : value;
}

inline int32_t slowedDown(int32_t velocity, int32_t push)
{
    return static_cast<int32_t>((static_cast<int64_t>(SLOWDOWN) * velocity +
                                 static_cast<int64_t>(SLOWDOWN * GAIN) * push) / PER_MILLE);
}

inline int32_t bounced(int32_t velocity)
{
    return static_cast<int32_t>((-static_cast<int64_t>(COLLISIONSLOWDOWN) * velocity) / PER_MILLE);
}

/* Upper wall, then lower: the step that crossed is undone and the velocity
 * turned round, so the ball never enters a wall. */
inline void walls(int32_t &pos, int32_t &mov)
{
    if (pos > POS_MAX) {
        pos -= mov;
        mov = bounced(mov);
    }
    if (pos <= POS_MIN_OUT) {
        pos -= mov;
        mov = bounced(mov);
    }
}

inline uint8_t toPixel(int32_t pos)
{
    return static_cast<uint8_t>((pos + SCALE / 2) / SCALE);
}

inline uint16_t *readings()
{
    return reinterpret_cast<uint16_t *>(buffer);
}

} // namespace

extern "C" void applicationBall(void)
{
    adxl345_setDataFormatControl(BALL_DATA_FORMAT);
    adxl345_setDataRate(ADXL345_3200HZ);
    adxl345_setPowerControl(MeasurementMode);

    gXPos = START_POS;
    gYPos = START_POS;
    gXMov = 0;
    gYMov = 0;

    int32_t sumX = 0;
    int32_t sumY = 0;
    for (uint32_t i = 0; i < CALIBRATION_READINGS; i++) {
        adxl345_getOutput(readings());
        sumX += buffer[ADXL345_X];
        sumY += buffer[ADXL345_Y];
    }
    midScale[ADXL345_X] = static_cast<int16_t>(sumX / static_cast<int32_t>(CALIBRATION_READINGS));
    midScale[ADXL345_Y] = static_cast<int16_t>(sumY / static_cast<int32_t>(CALIBRATION_READINGS));

    do {
        adxl345_getOutput(readings());

        filtX = lowPass(buffer[ADXL345_X], midScale[ADXL345_X], filtX);
        buffer[ADXL345_X] = filtX;
        filtY = lowPass(buffer[ADXL345_Y], midScale[ADXL345_Y], filtY);
        buffer[ADXL345_Y] = filtY;

        buffer[ADXL345_X] = deadZone(filtX);
        buffer[ADXL345_Y] = deadZone(filtY);

        gXMov = slowedDown(gXMov, buffer[ADXL345_X]);
        gYMov = slowedDown(gYMov, -static_cast<int32_t>(buffer[ADXL345_Y]));

        gYPos += gYMov;
        gXPos += gXMov;

        walls(gXPos, gXMov);
        walls(gYPos, gYMov);

        /* The frame is sent with the border alone first, then with the ball
         * by the circle's update. */
        screenFrame(0);
        lcd_circle(toPixel(gXPos), toPixel(gYPos), RADIUS, LCD_COLOR_BLACK, 1);
    } while (!wakeupKeyPressed());

    adxl345_setPowerControl(0);
}
