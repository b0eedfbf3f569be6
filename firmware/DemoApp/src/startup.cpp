/*
 * Splash picture and credits screen.
 */
#include "startup.h"

#include "ls013b4dn04.h"
#include "pic01.h"
#include "screen.h"
#include "systick.h"

/* Waits MS milliseconds on a fresh 10 Hz tick count (100 ms per tick). */
#define DELAY(MS)                                                   \
    do {                                                            \
        sysTickCounter = 0;                                         \
        initSysTickCounter(10);                                     \
        while (sysTickCounter < static_cast<uint32_t>((MS) / 100)) { \
        }                                                           \
    } while (0)

namespace {

constexpr uint8_t TYPE_MS = 25;

void typeLine(uint8_t x, uint8_t y, const char *text, uint8_t msDelay)
{
    lcd_putString(x, y, text, LCD_COLOR_BLACK, LCD_COLOR_WHITE, msDelay, 1);
}

} // namespace

extern "C" void lcd_StartupMessage(void)
{
    uint16_t offset = 0;

    /* The BMP stores its rows bottom-up: copy with the rows flipped. */
    if (lcd_getBmpOffset(pic01, &offset)) {
        lcd_copyImage8(0, 0, pic01 + offset, LCD_DISPLAY_WIDTH, LCD_DISPLAY_HEIGHT, 1, 1);
    }
    DELAY(3000);

    screenFrame(1);
    typeLine(6, 4, "Thank you for", TYPE_MS);
    typeLine(6, 12, "using...", TYPE_MS);
    typeLine(6, 24, "The VESK board", TYPE_MS);
    typeLine(12, 32, "- powered by", TYPE_MS);
    typeLine(24, 40, "Quorvalink", TYPE_MS);

    /* Box around the three middle lines, then a drop shadow one pixel
     * outside its bottom and right edges, starting two pixels in. */
    lcd_line(3, 22, 91, 22, LCD_COLOR_BLACK, 0);
    lcd_line(91, 22, 91, 48, LCD_COLOR_BLACK, 0);
    lcd_line(91, 48, 3, 48, LCD_COLOR_BLACK, 0);
    lcd_line(3, 48, 3, 22, LCD_COLOR_BLACK, 0);
    lcd_line(5, 49, 92, 49, LCD_COLOR_BLACK, 0);
    lcd_line(92, 24, 92, 49, LCD_COLOR_BLACK, 1);

    typeLine(4, 59, "Developed by", TYPE_MS);
    typeLine(4, 67, "Kelvaron", TYPE_MS);
    typeLine(4, 75, "Tuvessa", TYPE_MS);
    typeLine(4, 84, SW_VERSION_STRING, 0);

    DELAY(5000);
}
