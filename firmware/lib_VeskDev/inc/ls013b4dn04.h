/*
 * LS013B4DN04 96x96 one-bit memory LCD on SSP0.
 *
 * The frame buffer is laid out as the exact byte stream the panel takes for a
 * full-screen write, so an update is a single SPI transfer straight out of RAM.
 * In the frame buffer a set bit is a white pixel; in images handed to the
 * drawing calls a set bit is black.
 *
 * Wiring: SCS (chip select, active high) P0.2, DISP P0.8, power switch P1.14
 * (low = powered), MOSI0 P0.9, SCK0 P1.29.
 */
#ifndef LS013B4DN04_H
#define LS013B4DN04_H

#include <stdint.h>

#include "application.h" /* the board's pin operations */
#include "gpio.h"

#define LCD_DISPLAY_WIDTH   96
#define LCD_DISPLAY_HEIGHT  96
#define LCD_BYTES_PER_LINE  (LCD_DISPLAY_WIDTH / 8)
#define LCD_LAST_LINE       (LCD_DISPLAY_HEIGHT - 1)

/* Mode byte, sent MSB first: M0 M1 M2, then five dummy bits. */
#define MLCD_M0   0x80 /* M0: data update mode (write lines); clear: display mode */
#define MLCD_M1   0x40 /* M1: the VCOM level, set = high */
#define MLCD_M2   0x20 /* M2: all clear, the whole panel white */

/* Colours: 0 is white, any other value draws black. */
enum lcd_color_t : uint8_t {
    LCD_COLOR_WHITE = 0,
    LCD_COLOR_BLACK = 1,
};

/* One panel line as it goes over the wire. */
typedef struct {
    uint8_t lineNum;                    /* 1-based line number, bit order reversed */
    uint8_t pixels[LCD_BYTES_PER_LINE]; /* x = 8k in bit 7 of byte k; set = white */
    uint8_t trailer;                    /* 0 at rest: the 8 dummy bits after the line */
} tLineBuf;

/* The whole screen as one line-write stream: 1346 bytes. */
typedef struct {
    uint8_t command;                    /* MLCD_M0 | vcom, rebuilt before every update */
    tLineBuf line[LCD_DISPLAY_HEIGHT];
    uint8_t trailer;                    /* 0: the closing 8 dummy bits */
} tFrameBuf;

/* 96x96 one-bit BMP as stored in flash and program memory. */
#define BMP_TYPE 0x4D42 /* "BM" */

typedef struct __attribute__((packed)) {
    uint16_t type;
    uint32_t size;
    uint32_t reserved;
    uint32_t offset;
    uint32_t headerSize;
    int32_t width;
    int32_t height;
    uint16_t plane;
    uint16_t bits;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xres;
    int32_t yres;
    uint32_t ncolors;
    uint32_t nimportant_colors;
} bmpHeader_t;

extern "C" {

extern tFrameBuf frameBuf;
/* 1 while lcd_updateScreen (or the immediate clear) owns SSP0. */
extern volatile uint8_t lcdSpiActive;

/* Frame buffer and panel protocol. */
void lcd_init(void);
void lcd_clearScreen(lcd_color_t color, uint8_t updateFlag);
void lcd_updateScreen(uint8_t startLine, uint8_t endLine);
void lcd_update_vcom(void);
void lcd_isr(void);

/* Drawing primitives; none of them reads back from the panel. */
void lcd_putPixel(uint8_t x, uint8_t y, lcd_color_t color);
void lcd_line(uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, lcd_color_t color, uint8_t updateFlag);
void lcd_circle(uint8_t x0, uint8_t y0, uint8_t r, lcd_color_t color, uint8_t updateFlag);
void lcd_rect(uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, lcd_color_t color);
void lcd_fillRect(uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, lcd_color_t color);

/* Text and images. */
uint8_t lcd_putChar(uint8_t x, uint8_t y, uint8_t ch, lcd_color_t fb, lcd_color_t bg);
void lcd_putString(uint8_t x, uint8_t y, const char *pStr, lcd_color_t fb, lcd_color_t bg,
                   uint8_t msDelay, uint8_t updateFlag);
void lcd_copyImage16(uint8_t x, uint8_t y, const uint16_t *img, uint8_t width, uint8_t height,
                     uint8_t updateFlag);
void lcd_copyImage8(uint8_t x, uint8_t y, const uint8_t *img, uint8_t width, uint8_t height,
                    uint8_t flipY, uint8_t updateFlag);
void lcd_copyImageFull(const uint8_t *img, uint8_t flipY, uint8_t updateFlag);
uint32_t lcd_getBmpOffset(const uint8_t *bmp, uint16_t *pOff);

}

#endif /* LS013B4DN04_H */
