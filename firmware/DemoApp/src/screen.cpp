/*
 * Shared screen parts.
 */
#include "screen.h"

#include "ls013b4dn04.h"

namespace {

constexpr uint8_t BORDER_FIRST = 1;
constexpr uint8_t BORDER_LAST = LCD_LAST_LINE - 1;
constexpr uint8_t TEXT_X = 6;

void putText(uint8_t y, const char *text, uint8_t updateFlag)
{
    lcd_putString(TEXT_X, y, text, LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, updateFlag);
}

} // namespace

// Comes first on a screen, since the clear wipes whatever was drawn before it.
extern "C" void screenFrame(uint8_t updateFlag)
{
    lcd_clearScreen(LCD_COLOR_WHITE, updateFlag);
    lcd_rect(BORDER_FIRST, BORDER_FIRST, BORDER_LAST, BORDER_LAST, LCD_COLOR_BLACK);
}

extern "C" void screenTitle(const char *title, uint8_t underlineEnd)
{
    putText(4, title, 0);
    lcd_line(5, 12, underlineEnd, 12, LCD_COLOR_BLACK, 0);
    lcd_line(5, 14, underlineEnd, 14, LCD_COLOR_BLACK, 0);
}

extern "C" void screenReturnFooter(uint8_t ruleY)
{
    // From x 2 to 93 the rule meets the border columns at 1 and 94 without overdrawing them.
    lcd_line(2, ruleY, 93, ruleY, LCD_COLOR_BLACK, 0);
    putText(68, "Return to menu", 0);
    putText(76, "by pressing", 0);
    // Only this line passes 1, so a caller's title and text drawn with flag 0 must come before the
    // footer to be sent with it.
    putText(84, "'wakeup' key", 1);
}
