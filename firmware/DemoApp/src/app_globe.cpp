/*
 * Rotating globe: 50 dots on a sphere of radius 32767, turned about y and z
 * each frame and projected orthographically into a circle of radius 32.
 *
 * Integer only. Angles are 16-bit, 65536 = full turn; sine and cosine are
 * 16-bit with 32767 = 1.0, from short odd/even polynomials over -1/8..+1/8
 * turn and quadrant folding. Right shifts are arithmetic (floor); the
 * divisions by 0x7FFF truncate toward zero.
 */
#include "app_globe.h"

#include "LPC11Uxx.h"
#include "application.h"
#include "ls013b4dn04.h"

extern "C" {

short _sin(short y);
short _cos(short y);
short isine(short x);
short icosine(short x);
void rotate_y(uint32_t angle);
void rotate_z(uint32_t angle);

/* The globe; every vertex lies on the sphere of radius 32767 (to one unit). */
extern const tVertex gVtx[NUM_OF_DOTS];
const tVertex gVtx[NUM_OF_DOTS] = {
    { -21585,   17597,  -17265}, /*  0 */
    {  28493,   -7790,   14183}, /*  1 */
    {  13031,   27845,   11338}, /*  2 */
    {  10822,   29162,  -10304}, /*  3 */
    {  19517,  -25865,   -4876}, /*  4 */
    {   1283,   30949,  -10687}, /*  5 */
    { -23097,   12297,   19723}, /*  6 */
    { -17162,    1188,   27888}, /*  7 */
    { -29007,   -1547,   15163}, /*  8 */
    {  -8182,  -31729,    -197}, /*  9 */
    {  11599,  -28575,  -11073}, /* 10 */
    {  25963,   12182,   15850}, /* 11 */
    {    106,   10547,  -31023}, /* 12 */
    { -24312,    3053,  -21755}, /* 13 */
    {   9966,  -18803,  -24916}, /* 14 */
    {  17598,   -6037,  -26973}, /* 15 */
    {  23321,   17149,  -15353}, /* 16 */
    {  -3265,    8867,  -31376}, /* 17 */
    { -23639,   13701,   18087}, /* 18 */
    {  -2433,  -22123,  -24049}, /* 19 */
    {  21284,  -11349,  -22179}, /* 20 */
    { -21407,   24683,   -2486}, /* 21 */
    { -32011,   -4336,    5495}, /* 22 */
    { -20191,   22605,   12450}, /* 23 */
    {  14752,  -23540,   17376}, /* 24 */
    {  -8961,  -17292,  -26351}, /* 25 */
    { -18078,   13561,  -23727}, /* 26 */
    {  10730,  -23639,   19994}, /* 27 */
    { -18718,   17555,   20376}, /* 28 */
    {  13626,  -22837,   19144}, /* 29 */
    { -24695,  -19036,  -10073}, /* 30 */
    {  11935,   22275,   20859}, /* 31 */
    {  -2182,  -28801,  -15474}, /* 32 */
    {  21428,  -21867,  -11678}, /* 33 */
    { -19601,   21558,  -14991}, /* 34 */
    {  24512,   10876,  -18830}, /* 35 */
    {  12385,   27881,   11956}, /* 36 */
    {  26982,   15618,  -10088}, /* 37 */
    { -16954,   19591,   20061}, /* 38 */
    {  -6027,   22699,  -22850}, /* 39 */
    {   5453,   28825,  -14598}, /* 40 */
    { -20155,  -16252,  -20083}, /* 41 */
    { -15962,   11757,  -26089}, /* 42 */
    { -29175,  -11289,   -9750}, /* 43 */
    { -15370,     604,  -28933}, /* 44 */
    {  26009,   19868,   -1575}, /* 45 */
    {  24722,  -17277,  -12806}, /* 46 */
    {  -4527,   25836,  -19639}, /* 47 */
    { -22224,   10442,   21697}, /* 48 */
    { -10388,   24393,  -19255}, /* 49 */
};

/* Working copy, refilled from gVtx every frame so errors never accumulate. */
tVertex workBuff[NUM_OF_DOTS];
tVertex *gRVtx;

}

namespace {

constexpr int32_t FIX_ONE = 0x7FFF;

/* Sine polynomial coefficients (y in 1/65536 turn, result 32767 = 1.0). */
constexpr int32_t s1 = 25735;
constexpr int32_t s3 = 10577;
constexpr int32_t s5 = 635;
/* Cosine polynomial coefficients. */
constexpr int32_t c0 = 0x7FFF;
constexpr int32_t c2 = 20202;
constexpr int32_t c4 = 4036;

constexpr uint16_t FRAME_ANGLE_STEP = 250;
/* 10000 frames * 250 = 2500000 = 9632 (mod 65536): the first repeat of this
 * value ends the demonstration after exactly 10000 frames. */
constexpr uint16_t FRAME_ANGLE_END = 9632;

constexpr uint8_t CENTRE = 48;
constexpr uint8_t RADIUS = 32;

inline short low16(int32_t v)
{
    return static_cast<short>(static_cast<uint16_t>(v));
}

} // namespace

/* Sine over -8192..8191 (an eighth of a turn either way). */
extern "C" short _sin(short y)
{
    int32_t z = (static_cast<int32_t>(y) * y) >> 12;
    int32_t prod = (s5 * z) >> 15;
    int32_t sum = s3 - prod;
    prod = (sum * z) >> 16;
    sum = s1 - prod;
    return low16((sum * y) >> 13);
}

/* Cosine over -8192..8191. */
extern "C" short _cos(short y)
{
    int32_t z = (static_cast<int32_t>(y) * y) >> 12;
    int32_t prod = (c4 * z) >> 16;
    int32_t sum = c2 - prod;
    prod = (sum * z) >> 15;
    return low16(c0 - prod);
}

extern "C" short isine(short x)
{
    /* Nearest quarter turn, then the remainder in -8192..8191. */
    const uint16_t shifted = static_cast<uint16_t>(x + 8192);
    const int32_t n = (shifted >> 14) & 3;
    const short a = low16(x - n * 0x4000);
    switch (n) {
    case 0:
        return _sin(a);
    case 1:
        return _cos(a);
    case 2:
        return low16(-_sin(a));
    default:
        return low16(-_cos(a));
    }
}

extern "C" short icosine(short x)
{
    return isine(low16(x + 0x4000));
}

namespace {

/* Turns every working vertex by angle in the plane of the coordinates p and q,
 * from p towards q. */
__attribute__((always_inline)) inline void rotate(uint32_t angle, int32_t tVertex::*p, int32_t tVertex::*q)
{
    const int32_t ca = icosine(low16(static_cast<int32_t>(angle)));
    const int32_t sa = isine(low16(static_cast<int32_t>(angle)));
    for (uint32_t i = 0; i < NUM_OF_DOTS; i++) {
        const int32_t a = workBuff[i].*p;
        const int32_t b = workBuff[i].*q;
        workBuff[i].*p = (ca * a - sa * b) / FIX_ONE;
        workBuff[i].*q = (sa * a + ca * b) / FIX_ONE;
    }
}

} // namespace

/* About y: z towards x. */
extern "C" void rotate_y(uint32_t angle)
{
    rotate(angle, &tVertex::z, &tVertex::x);
}

/* About z: x towards y. */
extern "C" void rotate_z(uint32_t angle)
{
    rotate(angle, &tVertex::x, &tVertex::y);
}

extern "C" void rotatingGlobe(void)
{
    gRVtx = workBuff;
    uint16_t frameAngle = 0;

    for (;;) {
        if (wakeupKeyPressed()) {
            return;
        }

        lcd_clearScreen(LCD_COLOR_WHITE, 0);
        lcd_putString(6, 1, "Press 'wakeup'", LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
        lcd_putString(75, 10, "key", LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
        lcd_putString(6, 77, "to", LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
        lcd_putString(6, 85, "return to menu", LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
        lcd_circle(CENTRE, CENTRE, RADIUS, LCD_COLOR_BLACK, 0);

        for (uint32_t i = 0; i < NUM_OF_DOTS; i++) {
            workBuff[i] = gVtx[i];
        }
        rotate_y(static_cast<uint32_t>(frameAngle) * 4);
        rotate_z(frameAngle);

        /* Front hemisphere only (z >= 0), orthographic projection. */
        for (uint32_t i = 0; i < NUM_OF_DOTS; i++) {
            const tVertex &v = gRVtx[i];
            if (v.z < 0) {
                continue;
            }
            const int32_t px = (v.x * RADIUS) / FIX_ONE;
            const int32_t py = (v.y * RADIUS) / FIX_ONE;
            lcd_putPixel(static_cast<uint8_t>(px + CENTRE), static_cast<uint8_t>(py + CENTRE),
                         LCD_COLOR_BLACK);
        }

        lcd_updateScreen(0, LCD_LAST_LINE);

        frameAngle = static_cast<uint16_t>(frameAngle + FRAME_ANGLE_STEP);
        if (frameAngle == FRAME_ANGLE_END) {
            return;
        }
    }
}
