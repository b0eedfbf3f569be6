/*
 * LS013B4DN04 memory LCD: frame buffer, panel protocol, VCOM, drawing
 * primitives, text and one-bit images.
 *
 * The panel takes, MSB first on SSP0 with SCS high:
 *   line write:  M0|vcom, { address, 12 pixel bytes, 0x00 } per line, 0x00
 *   VCOM:        vcom, 0x00, 0x00
 *   clear:       M2|vcom, 0x00, 0x00
 * Line addresses are taken LSB first by the panel, so the address byte is
 * stored bit-reversed; pixel bytes are not (x = 0 is the first data bit).
 * VCOM must alternate about once a second or the liquid crystal takes a DC
 * bias; every command byte carries the current level in M1.
 */
#include "ls013b4dn04.h"

#include <stddef.h>

#include "font5x7.h"
#include "gpio.h"
#include "ssp.h"
#include "systick.h"

static_assert(sizeof(tLineBuf) == 14, "a panel line is 14 bytes on the wire");
static_assert(sizeof(tFrameBuf) == 1346, "a full-screen write is 1346 bytes");
static_assert(offsetof(tFrameBuf, line) == 1, "line 0 follows the command byte");
static_assert(offsetof(tFrameBuf, trailer) == 1345, "closing byte ends the stream");
static_assert(sizeof(bmpHeader_t) == 54, "BMP file header + information header");

/* Module state keeps plain C symbol names so that it can be inspected by name;
 * only frameBuf and lcdSpiActive are declared for other modules. */
extern "C" {
tFrameBuf frameBuf;
/* The 3-byte short command; only byte 0 is ever written. */
uint8_t shortLcdCommand[3];
/* Current VCOM level: 0 or MLCD_M1. */
volatile uint8_t vcom;
/* A VCOM toggle happened while SSP0 was busy and is still to be sent. */
volatile uint8_t updateVcom;
/* MLCD_M2 when a white clear was asked for while SSP0 was busy. */
volatile uint8_t clrScreen;
/* Set once lcd_init has finished; lcd_isr does nothing before. */
volatile uint8_t lcdActive;
volatile uint8_t lcdSpiActive;

uint8_t bitReverse(uint8_t bData);
void hLine(uint8_t x0, uint8_t y0, uint8_t x1, lcd_color_t color);
void vLine(uint8_t x0, uint8_t y0, uint8_t y1, lcd_color_t color);
}

namespace {

constexpr uint32_t LINE_STRIDE = sizeof(tLineBuf);
constexpr uint32_t SHORT_COMMAND_LEN = sizeof(shortLcdCommand);

/* Largest top-left corner for which the whole 6x8 character cell fits. */
constexpr uint8_t CHAR_MAX_X = 87;
constexpr uint8_t CHAR_MAX_Y = 87;
constexpr uint8_t CHAR_WIDTH = FONT5X7_CELL_WIDTH;
constexpr uint8_t CHAR_HEIGHT = FONT5X7_ROWS;
constexpr uint8_t FONT_FIRST = FONT5X7_FIRST_CHAR;
constexpr uint8_t FONT_END = FONT5X7_FIRST_CHAR + FONT5X7_NUM_GLYPHS;

/* SCS is active high. Each write is one GPIO call; repeats of the same level
 * only stretch the set-up and hold times around the clock burst. */
inline void scs(uint8_t level, uint8_t times)
{
    for (uint8_t i = 0; i < times; i++) {
        pinWrite(PIN_LCD_SCS, level);
    }
}

/* The end of a transfer: SCS held high for `hold` more writes, then dropped. */
inline void deselect(uint8_t hold)
{
    scs(1, hold);
    scs(0, 1);
}

/* A three-byte command (the mode byte and 16 dummy bits) while SCS is high,
 * then the end of the transfer. */
void sendShortCommand(uint8_t mode, uint8_t hold)
{
    shortLcdCommand[0] = mode;
    SSP_Send(0, shortLcdCommand, SHORT_COMMAND_LEN);
    deselect(hold);
}

inline uint8_t *stream()
{
    return reinterpret_cast<uint8_t *>(&frameBuf);
}

inline uint8_t toggledVcom(uint8_t level)
{
    return (level == MLCD_M1) ? 0 : MLCD_M1;
}

/* Runs the short command that was deferred while SSP0 was busy: a VCOM
 * command, a clear command, or both in one. */
void sendDeferredCommand()
{
    if (updateVcom == 0 && clrScreen == 0) {
        return;
    }
    lcdSpiActive = 1;
    updateVcom = 0;
    scs(0, 3);
    scs(1, 3);
    const uint8_t mode = static_cast<uint8_t>(vcom | clrScreen);
    clrScreen = 0;
    sendShortCommand(mode, 2);
    lcdSpiActive = 0;
}

/* Pixel write with the destination computed in full width, so that a corner
 * far outside the panel cannot wrap an 8-bit coordinate back onto it. */
inline void plot(int x, int y, lcd_color_t color)
{
    if (x >= 0 && x < LCD_DISPLAY_WIDTH && y >= 0 && y < LCD_DISPLAY_HEIGHT) {
        lcd_putPixel(static_cast<uint8_t>(x), static_cast<uint8_t>(y), color);
    }
}

inline uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

/* ---- frame buffer and panel protocol ---------------------------------- */

extern "C" uint8_t bitReverse(uint8_t bData)
{
    static const uint8_t lookup[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    return static_cast<uint8_t>((lookup[bData & 0x0F] << 4) + lookup[bData >> 4]);
}

extern "C" void lcd_init(void)
{
    LCD_DISP_INIT;
    LCD_DISP_OFF;
    PWR_LCD_INIT;
    PWR_LCD_ON;

    /* Also makes SCS an output and drives it high. */
    SSP_IOConfig(0);
    SSP_Init(0);

    for (uint8_t i = 0; i < LCD_DISPLAY_HEIGHT; i++) {
        frameBuf.line[i].lineNum = bitReverse(static_cast<uint8_t>(i + 1));
        frameBuf.line[i].trailer = 0;
    }
    frameBuf.trailer = 0;

    lcdSpiActive = 0;
    updateVcom = 0;
    clrScreen = 0;

    lcd_clearScreen(LCD_COLOR_WHITE, 1);
    LCD_DISP_ON;
    lcdActive = 1;
}

extern "C" void lcd_clearScreen(lcd_color_t color, uint8_t updateFlag)
{
    const uint8_t fill = (color == LCD_COLOR_WHITE) ? 0xFF : 0x00;

    for (uint8_t i = 0; i < LCD_DISPLAY_HEIGHT; i++) {
        frameBuf.line[i].lineNum = bitReverse(static_cast<uint8_t>(i + 1));
        for (uint8_t k = 0; k < LCD_BYTES_PER_LINE; k++) {
            frameBuf.line[i].pixels[k] = fill;
        }
    }

    if (updateFlag == 0) {
        return;
    }
    if (color != LCD_COLOR_WHITE) {
        /* The panel's clear command only ever clears to white. */
        lcd_updateScreen(0, LCD_LAST_LINE);
        return;
    }
    if (lcdSpiActive == 1) {
        /* Follows the running update in its deferred step. */
        clrScreen = MLCD_M2;
        return;
    }

    /* Own SSP0 for the clear so that a VCOM tick cannot put its 3 bytes in
     * the middle; a tick that lands here is sent right after. */
    lcdSpiActive = 1;
    scs(1, 2);
    sendShortCommand(static_cast<uint8_t>(vcom | MLCD_M2), 2);
    lcdSpiActive = 0;
    sendDeferredCommand();
}

extern "C" void lcd_updateScreen(uint8_t startLine, uint8_t endLine)
{
    /* Lines past the bottom do not exist; an inverted range sends nothing.
     * Either would otherwise borrow bytes outside the frame buffer. */
    if (endLine > LCD_LAST_LINE) {
        endLine = LCD_LAST_LINE;
    }
    if (startLine > endLine) {
        return;
    }

    lcdSpiActive = 1;
    scs(1, 3);

    /* The stream for lines s..e is sent in place. For s > 0 the command byte
     * borrows line s-1's trailer, the byte right in front of line s's address;
     * the closing zero borrows the byte after line e's trailer (line e+1's
     * address, or the frame trailer). Both are given back afterwards. */
    const uint8_t command = static_cast<uint8_t>(MLCD_M0 | vcom);
    frameBuf.command = command;

    uint8_t *const bytes = stream();
    const uint32_t first = (startLine == 0) ? 0 : LINE_STRIDE * startLine;
    const uint32_t length = LINE_STRIDE * (endLine - startLine + 1u) + 2u;
    const uint32_t closing = first + length - 1u;

    const uint8_t savedFirst = bytes[first];
    const uint8_t savedClosing = bytes[closing];
    bytes[first] = command;
    bytes[closing] = 0x00;

    SSP_Send(0, bytes + first, length);

    if (startLine != 0) {
        bytes[first] = savedFirst;
    }
    bytes[closing] = savedClosing;

    deselect(3);
    lcdSpiActive = 0;

    sendDeferredCommand();
}

extern "C" void lcd_update_vcom(void)
{
    vcom = toggledVcom(vcom);
}

extern "C" void lcd_isr(void)
{
    if (lcdActive == 0) {
        return;
    }
    vcom = toggledVcom(vcom);
    if (lcdSpiActive == 1) {
        /* The transfer on the wire sends it when it is done. */
        updateVcom = 1;
        return;
    }
    scs(1, 4);
    sendShortCommand(vcom, 3);
}

/* ---- drawing primitives ------------------------------------------------ */

extern "C" void lcd_putPixel(uint8_t x, uint8_t y, lcd_color_t color)
{
    if (x >= LCD_DISPLAY_WIDTH || y >= LCD_DISPLAY_HEIGHT) {
        return;
    }
    uint8_t &byte = frameBuf.line[y].pixels[x >> 3];
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
    if (color != LCD_COLOR_WHITE) {
        byte = static_cast<uint8_t>(byte & ~mask); /* black: clear bit */
    } else {
        byte = static_cast<uint8_t>(byte | mask);  /* white: set bit */
    }
}

extern "C" void hLine(uint8_t x0, uint8_t y0, uint8_t x1, lcd_color_t color)
{
    if (x0 > x1) {
        uint8_t t = x0;
        x0 = x1;
        x1 = t;
    }
    /* Counted in full width so that x1 = 255 ends the run. */
    for (unsigned x = x0; x <= x1; x++) {
        lcd_putPixel(static_cast<uint8_t>(x), y0, color);
    }
}

extern "C" void vLine(uint8_t x0, uint8_t y0, uint8_t y1, lcd_color_t color)
{
    if (y0 > y1) {
        uint8_t t = y0;
        y0 = y1;
        y1 = t;
    }
    for (unsigned y = y0; y <= y1; y++) {
        lcd_putPixel(x0, static_cast<uint8_t>(y), color);
    }
}

extern "C" void lcd_line(uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, lcd_color_t color,
                         uint8_t updateFlag)
{
    int16_t dx = static_cast<int16_t>(x1 - x0);
    int16_t dy = static_cast<int16_t>(y1 - y0);

    if (dx == 0) {
        vLine(x0, y0, y1, color);
    } else if (dy == 0) {
        hLine(x0, y0, x1, color);
    } else {
        const int8_t dx_sym = (dx > 0) ? 1 : -1;
        const int8_t dy_sym = (dy > 0) ? 1 : -1;
        dx = static_cast<int16_t>(dx * dx_sym);
        dy = static_cast<int16_t>(dy * dy_sym);
        const int16_t dx_x2 = static_cast<int16_t>(dx * 2);
        const int16_t dy_x2 = static_cast<int16_t>(dy * 2);
        int16_t di;

        /* The minor coordinate steps when di >= 0: both ends are drawn, but
         * A->B and B->A need not cover the same pixels. */
        if (dx >= dy) {
            di = static_cast<int16_t>(dy_x2 - dx);
            while (x0 != x1) {
                lcd_putPixel(x0, y0, color);
                x0 = static_cast<uint8_t>(x0 + dx_sym);
                if (di < 0) {
                    di = static_cast<int16_t>(di + dy_x2);
                } else {
                    di = static_cast<int16_t>(di + dy_x2 - dx_x2);
                    y0 = static_cast<uint8_t>(y0 + dy_sym);
                }
            }
        } else {
            di = static_cast<int16_t>(dx_x2 - dy);
            while (y0 != y1) {
                lcd_putPixel(x0, y0, color);
                y0 = static_cast<uint8_t>(y0 + dy_sym);
                if (di < 0) {
                    di = static_cast<int16_t>(di + dx_x2);
                } else {
                    di = static_cast<int16_t>(di + dx_x2 - dy_x2);
                    x0 = static_cast<uint8_t>(x0 + dx_sym);
                }
            }
        }
        lcd_putPixel(x0, y0, color);
    }

    if (updateFlag != 0) {
        lcd_updateScreen(0, LCD_LAST_LINE);
    }
}

extern "C" void lcd_circle(uint8_t x0, uint8_t y0, uint8_t r, lcd_color_t color,
                           uint8_t updateFlag)
{
    if (r == 0) {
        return;
    }

    /* Each point is clipped before it is narrowed to 8 bits, so arcs that
     * leave the panel never reappear at the opposite edge. */
    const int16_t cx = x0;
    const int16_t cy = y0;
    int16_t yy = r;

    plot(cx, cy + yy, color);
    plot(cx, cy - yy, color);
    plot(cx + yy, cy, color);
    plot(cx - yy, cy, color);

    if (r != 1) {
        int16_t di = static_cast<int16_t>(3 - 2 * r);
        int16_t xx = 0;
        while (xx < yy) {
            if (di < 0) {
                di = static_cast<int16_t>(di + 4 * xx + 6);
            } else {
                di = static_cast<int16_t>(di + 4 * (xx - yy) + 10);
                yy--;
            }
            xx++;
            plot(cx + xx, cy + yy, color);
            plot(cx - xx, cy + yy, color);
            plot(cx + xx, cy - yy, color);
            plot(cx - xx, cy - yy, color);
            plot(cx + yy, cy + xx, color);
            plot(cx - yy, cy + xx, color);
            plot(cx + yy, cy - xx, color);
            plot(cx - yy, cy - xx, color);
        }
    }

    if (updateFlag != 0) {
        lcd_updateScreen(0, LCD_LAST_LINE);
    }
}

extern "C" void lcd_rect(uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, lcd_color_t color)
{
    hLine(x0, y0, x1, color);
    hLine(x0, y1, x1, color);
    vLine(x0, y0, y1, color);
    vLine(x1, y0, y1, color);
    lcd_updateScreen(0, LCD_LAST_LINE);
}

extern "C" void lcd_fillRect(uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, lcd_color_t color)
{
    if (x0 > x1) {
        uint8_t t = x0;
        x0 = x1;
        x1 = t;
    }
    if (y0 > y1) {
        uint8_t t = y0;
        y0 = y1;
        y1 = t;
    }
    if (y0 == y1) {
        hLine(x0, y0, x1, color);
        return;
    }
    if (x0 == x1) {
        vLine(x0, y0, y1, color);
        return;
    }
    for (unsigned y = y0; y <= y1; y++) {
        hLine(x0, static_cast<uint8_t>(y), x1, color);
    }
    lcd_updateScreen(0, LCD_LAST_LINE);
}

/* ---- text and images ---------------------------------------------------- */

extern "C" uint8_t lcd_putChar(uint8_t x, uint8_t y, uint8_t ch, lcd_color_t fb, lcd_color_t bg)
{
    if (x > CHAR_MAX_X || y > CHAR_MAX_Y) {
        return 0;
    }
    if (ch < FONT_FIRST || ch >= FONT_END) {
        ch = ' ';
    }
    const uint8_t *glyph = font5x7[ch - FONT_FIRST];
    for (uint8_t i = 0; i < CHAR_HEIGHT; i++) {
        const uint8_t data = glyph[i];
        for (uint8_t j = 0; j < CHAR_WIDTH; j++) {
            lcd_putPixel(static_cast<uint8_t>(x + j), static_cast<uint8_t>(y + i),
                         (data & font_mask[j]) ? fb : bg);
        }
    }
    return 1;
}

extern "C" void lcd_putString(uint8_t x, uint8_t y, const char *pStr, lcd_color_t fb,
                              lcd_color_t bg, uint8_t msDelay, uint8_t updateFlag)
{
    /* The text row is kept in full width: newlines past the bottom must not
     * wrap back to the top of the panel. */
    unsigned row = y;

    for (;;) {
        const uint8_t ch = static_cast<uint8_t>(*pStr++);
        if (ch == 0) {
            break;
        }
        if (ch == '\n') {
            row += CHAR_HEIGHT;
            x = 0;
            continue;
        }
        const uint8_t cellY = (row > 0xFF) ? 0xFF : static_cast<uint8_t>(row);
        if (lcd_putChar(x, cellY, ch, fb, bg) == 0) {
            break;
        }
        x = static_cast<uint8_t>(x + CHAR_WIDTH);
        if (msDelay != 0) {
            lcd_updateScreen(0, LCD_LAST_LINE);
            sysTickDelay(msDelay);
        }
    }

    if (updateFlag == 1) {
        lcd_updateScreen(0, LCD_LAST_LINE);
    }
}

extern "C" void lcd_copyImage16(uint8_t x, uint8_t y, const uint16_t *img, uint8_t width,
                                uint8_t height, uint8_t updateFlag)
{
    for (unsigned r = 0; r < height; r++) {
        uint16_t word = 0;
        for (unsigned c = 0; c < width; c++) {
            if ((c & 15) == 0) {
                word = *img++;
            }
            plot(static_cast<int>(x + c), static_cast<int>(y + r),
                 (word & 0x8000) ? LCD_COLOR_BLACK : LCD_COLOR_WHITE);
            word = static_cast<uint16_t>(word << 1);
        }
    }
    if (updateFlag != 0) {
        lcd_updateScreen(0, LCD_LAST_LINE);
    }
}

extern "C" void lcd_copyImage8(uint8_t x, uint8_t y, const uint8_t *img, uint8_t width,
                               uint8_t height, uint8_t flipY, uint8_t updateFlag)
{
    for (unsigned r = 0; r < height; r++) {
        /* Flipped, the image is mirrored about the panel's middle row. */
        const int dy = (flipY != 0) ? LCD_LAST_LINE - static_cast<int>(y + r) : static_cast<int>(y + r);
        uint8_t bits = 0;
        for (unsigned c = 0; c < width; c++) {
            if ((c & 7) == 0) {
                bits = *img++;
            }
            plot(static_cast<int>(x + c), dy, (bits & 0x80) ? LCD_COLOR_BLACK : LCD_COLOR_WHITE);
            bits = static_cast<uint8_t>(bits << 1);
        }
    }
    if (updateFlag != 0) {
        lcd_updateScreen(0, LCD_LAST_LINE);
    }
}

extern "C" void lcd_copyImageFull(const uint8_t *img, uint8_t flipY, uint8_t updateFlag)
{
    for (uint8_t r = 0; r < LCD_DISPLAY_HEIGHT; r++) {
        const uint8_t d = (flipY != 0) ? static_cast<uint8_t>(LCD_LAST_LINE - r) : r;
        /* Image polarity (1 = black) is the inverse of the buffer's (1 = white). */
        for (uint8_t k = 0; k < LCD_BYTES_PER_LINE; k++) {
            frameBuf.line[d].pixels[k] = static_cast<uint8_t>(~img[LCD_BYTES_PER_LINE * r + k]);
        }
    }
    if (updateFlag != 0) {
        lcd_updateScreen(0, LCD_LAST_LINE);
    }
}

extern "C" uint32_t lcd_getBmpOffset(const uint8_t *bmp, uint16_t *pOff)
{
    /* Byte by byte, little-endian: the file may sit at any alignment. */
    if (le16(bmp + offsetof(bmpHeader_t, type)) != BMP_TYPE) {
        return 0;
    }
    if (le32(bmp + offsetof(bmpHeader_t, width)) != LCD_DISPLAY_WIDTH) {
        return 0;
    }
    /* A top-down file (height -96) is refused along with every other size. */
    if (le32(bmp + offsetof(bmpHeader_t, height)) != LCD_DISPLAY_HEIGHT) {
        return 0;
    }
    if (le16(bmp + offsetof(bmpHeader_t, bits)) != 1) {
        return 0;
    }
    if (le32(bmp + offsetof(bmpHeader_t, compression)) != 0) {
        return 0;
    }
    *pOff = static_cast<uint16_t>(le32(bmp + offsetof(bmpHeader_t, offset)));
    return 1;
}
