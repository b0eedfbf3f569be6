/*
 * Main menu.
 *
 * SysTick runs at 5 Hz while the menu is open: it times the key repeat and the
 * inactivity fall-back, and wakes the core from plain sleep. Key events come
 * from the touch-key interrupt (capSenseVal, flagCapSenseNew).
 */
#include "menu.h"

#include "LPC11Uxx.h"
#include "application.h"
#include "ls013b4dn04.h"
#include "pcf8885.h"
#include "pmu.h"
#include "screen.h"
#include "systick.h"

extern "C" {
/* Item under the cursor; the menu reopens on it. */
uint8_t cursorPos;
/* CAP_KEY_UP or CAP_KEY_DOWN while the key that last moved the cursor is
 * held, 0 once a key event reports every key released. */
uint8_t keyPressed;
/* Ticks since that key last moved the cursor. */
uint8_t keyPressCounter;
/* Ticks since the last key event. */
uint16_t inactivityCounter;

void renderMenu(uint8_t oldCursorPos, uint8_t newCursorPos);
void menuHandleKeyUp(void);
void menuHandleKeyDown(void);
}

namespace {

constexpr uint8_t MENU_TICK_HZ = 5;
/* A held key moves again on the fourth tick after a move, then every tick. */
constexpr uint8_t REPEAT_AFTER_TICKS = 3;
/* 301 ticks without a key event, about 60 s. */
constexpr uint16_t INACTIVITY_TICKS = 300;

constexpr uint8_t UP_DOWN_MASK = CAP_KEY_UP | CAP_KEY_DOWN;
constexpr uint8_t LAST_ITEM = MENU_ITEMS - 1;

const char *const menuItems[MENU_ITEMS] = {
    "Clock",
    "Slide show",
    "Rotating globe",
    "Bouncing ball",
    "Clock settings",
    "Systick rate",
};

/* Item i: text at (8, 18 + 10i), box (4, 16 + 10i)-(92, 26 + 10i), marker
 * pixel (6, 21 + 10i). Neighbouring boxes share an edge. */
constexpr uint8_t TEXT_X = 8;
constexpr uint8_t TEXT_Y0 = 18;
constexpr uint8_t BOX_X0 = 4;
constexpr uint8_t BOX_X1 = 92;
constexpr uint8_t BOX_Y0 = 16;
constexpr uint8_t BOX_HEIGHT = 10;
constexpr uint8_t MARKER_X = 6;
constexpr uint8_t MARKER_Y0 = 21;
constexpr uint8_t ITEM_PITCH = 10;

void drawBox(uint8_t item, lcd_color_t color)
{
    uint8_t y1 = static_cast<uint8_t>(BOX_Y0 + ITEM_PITCH * item);
    uint8_t y2 = static_cast<uint8_t>(y1 + BOX_HEIGHT);
    lcd_line(BOX_X0, y1, BOX_X1, y1, color, 0);
    lcd_line(BOX_X0, y2, BOX_X1, y2, color, 0);
    lcd_line(BOX_X0, y1, BOX_X0, y2, color, 0);
    lcd_line(BOX_X1, y1, BOX_X1, y2, color, 0);
}

} // namespace

extern "C" void renderMenu(uint8_t oldCursorPos, uint8_t newCursorPos)
{
    if (oldCursorPos == newCursorPos) {
        screenFrame(1);
        screenTitle("Main Menu", 58);
        for (uint8_t i = 0; i < MENU_ITEMS; i++) {
            lcd_putPixel(MARKER_X, static_cast<uint8_t>(MARKER_Y0 + ITEM_PITCH * i), LCD_COLOR_BLACK);
        }
    }

    drawBox(oldCursorPos, LCD_COLOR_WHITE);
    for (uint8_t i = 0; i < MENU_ITEMS; i++) {
        lcd_putString(TEXT_X, static_cast<uint8_t>(TEXT_Y0 + ITEM_PITCH * i), menuItems[i],
                      LCD_COLOR_BLACK, LCD_COLOR_WHITE, 0, 0);
    }
    /* Drawn last, so an edge shared with the old box ends up black. */
    drawBox(newCursorPos, LCD_COLOR_BLACK);

    lcd_updateScreen(0, LCD_LAST_LINE);
}

extern "C" void menuHandleKeyUp(void)
{
    uint8_t oldCursor = cursorPos;
    cursorPos = (oldCursor == 0) ? LAST_ITEM : static_cast<uint8_t>(oldCursor - 1);
    keyPressed = CAP_KEY_UP;
    keyPressCounter = 0;
    renderMenu(oldCursor, cursorPos);
}

extern "C" void menuHandleKeyDown(void)
{
    uint8_t oldCursor = cursorPos;
    cursorPos = static_cast<uint8_t>(oldCursor + 1);
    if (cursorPos > LAST_ITEM) {
        cursorPos = 0;
    }
    keyPressed = CAP_KEY_DOWN;
    keyPressCounter = 0;
    renderMenu(oldCursor, cursorPos);
}

extern "C" uint8_t activateMenu(void)
{
    renderMenu(cursorPos, cursorPos);
    initSysTickCounter(MENU_TICK_HZ);
    inactivityCounter = 0;
    PCF8885_SLEEP_PIN_LOW;

    for (;;) {
        PMU_Sleep(MCU_SLEEP, LPC_SYSCON->PDSLEEPCFG & ~PMU_SLEEP_CFG_KEEP);

        if (flagCapSenseNew == 1) {
            flagCapSenseNew = 0;
            /* One look at the reading: the key interrupt may replace it. */
            uint8_t keys = capSenseVal;
            if (keyPressed == 0 && (keys & UP_DOWN_MASK) == CAP_KEY_UP) {
                menuHandleKeyUp();
            } else if (keyPressed == 0 && (keys & UP_DOWN_MASK) == CAP_KEY_DOWN) {
                menuHandleKeyDown();
            } else if (keys & CAP_KEY_OK) {
                initSysTickCounter(0);
                return cursorPos;
            } else if (keyPressed != 0 && keys == CAP_KEY_NONE) {
                keyPressed = 0;
            }
            inactivityCounter = 0;
        } else if (sysTickFlag == 1) {
            sysTickFlag = 0;
            if (keyPressed != 0) {
                keyPressCounter = static_cast<uint8_t>(keyPressCounter + 1);
                if (keyPressCounter > REPEAT_AFTER_TICKS && (capSenseVal & keyPressed)) {
                    if (keyPressed == CAP_KEY_UP) {
                        menuHandleKeyUp();
                    } else if (keyPressed == CAP_KEY_DOWN) {
                        menuHandleKeyDown();
                    }
                    keyPressCounter = REPEAT_AFTER_TICKS;
                }
            }
            inactivityCounter = static_cast<uint16_t>(inactivityCounter + 1);
            if (inactivityCounter > INACTIVITY_TICKS) {
                initSysTickCounter(0);
                cursorPos = 0;
                return 0;
            }
        }
    }
}
