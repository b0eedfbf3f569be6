/*
 * Slide show.
 *
 * One picture is read per cycle, into the buffer that is not on screen, so a
 * transition has the old and the new picture in memory at once: buf1 in local
 * RAM and buf2 at the start of the USB RAM, which nothing else uses. The flash
 * is powered only from its init until the picture has been read; the dwell is
 * spent in power-down and counted by the real-time clock's 1 Hz tick.
 *
 * Picture rows are in file order, row 0 the bottom one: file row r belongs on
 * screen row 95 - r.
 */
#include "app_slideshow.h"

#include "LPC11Uxx.h"
#include "application.h"
#include "ls013b4dn04.h"
#include "pcf8523.h"
#include "pcf8885.h"
#include "pmu.h"
#include "pwrapi.h"
#include "s25fl004.h"

namespace {

static_assert(IMG_BUF_SZ <= LPC_USBRAM_SIZE, "a picture fits the USB RAM");

constexpr uint8_t PIC_SIZE = LCD_DISPLAY_WIDTH;     /* pixels, both ways: the panel's */
static_assert(LCD_DISPLAY_WIDTH == LCD_DISPLAY_HEIGHT, "a square panel");
constexpr uint32_t PIC_ROW_BYTES = PIC_SIZE / 8;    /* 12 */
constexpr uint32_t PIC_DATA_SZ = PIC_ROW_BYTES * PIC_SIZE; /* 1152 */
/* The show reads PIC_DATA_SZ bytes from the data offset on: beyond this
 * offset it would read past the bytes read from the flash. The store's
 * pictures have 62, exactly this. */
constexpr uint16_t PIC_OFFSET_MAX = IMG_BUF_SZ - PIC_DATA_SZ;
static_assert(PIC_OFFSET_MAX == 62, "the store's pictures fill the buffer exactly");

constexpr uint8_t LAST_LINE = PIC_SIZE - 1;
/* Steps of the scroll: 0, 3, ..., 96, 33 frames. */
constexpr uint8_t SCROLL_STEP = 3;
static_assert(PIC_SIZE % SCROLL_STEP == 0, "the scroll ends with the new picture in place");

constexpr uint16_t DWELL_TICKS = 5;
constexpr uint32_t FIRST_PICTURE = 1;
constexpr uint32_t LAST_VALID_UNKNOWN = 65535;

/* Error texts, typed out at 25 ms a character over whatever is on screen. */
constexpr uint8_t MSG_X = 6;
constexpr uint8_t MSG_Y = 4;
constexpr uint8_t MSG_DELAY_MS = 25;
const char INIT_FAILED[] = " Init failed";
const char LOAD_FAILED[] = " Load img failed";

const uint8_t bitMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

inline lcd_color_t pixelColor(uint8_t pixel)
{
    return pixel != 0 ? LCD_COLOR_BLACK : LCD_COLOR_WHITE;
}

void showError(const char *text)
{
    lcd_putString(MSG_X, MSG_Y, text, LCD_COLOR_BLACK, LCD_COLOR_WHITE, MSG_DELAY_MS, 1);
}

} // namespace

extern "C" {

uint8_t buf1[IMG_BUF_SZ];
/* The USB RAM is not clocked at reset, so nothing is linked into it: the
 * buffer is reached through its address. */
uint8_t *buf2 = reinterpret_cast<uint8_t *>(LPC_USBRAM_BASE);

/* Dwell ticks left; counted down by the 1 Hz tick. */
volatile uint16_t tickCnt;

/* Picture (sector) to load next. */
uint32_t nextImg;
/* Last picture of the store once its end has been found (lastFound 1). */
uint32_t lastValid;
uint32_t lastFound;
/* Buffer the next picture is read into, and the one on screen (NULL before
 * the first picture of a run). */
uint8_t *pImgNext;
uint8_t *pImgPrev;
/* Data offset of the last picture that passed the check. */
uint16_t offset;
/* Transition of the next picture change, and the key byte of this cycle. */
uint8_t trans;
uint8_t key;

uint8_t app_slide_1hz_tick(void);
uint8_t getPicturePixel(uint8_t *pImg, uint8_t x, uint8_t y);
void trans2(uint8_t *pNew, uint8_t *pOld);
void trans3(uint8_t *pNew, uint8_t *pOld);
void trans4(uint8_t *pNew, uint8_t *pOld);

} // extern "C"

extern "C" uint8_t app_slide_1hz_tick(void)
{
    if (tickCnt != 0) {
        tickCnt = static_cast<uint16_t>(tickCnt - 1);
    }
    /* VCOM is left to the tick handler's lcd_isr. */
    return 0;
}

/* y counts rows in file order (0 = bottom row of the picture). */
extern "C" uint8_t getPicturePixel(uint8_t *pImg, uint8_t x, uint8_t y)
{
    return pImg[y * PIC_ROW_BYTES + x / 8] & bitMask[x & 7];
}

/* Scroll up: the new picture rises from the bottom edge, pushing the old one
 * out at the top. */
extern "C" void trans2(uint8_t *pNew, uint8_t *pOld)
{
    for (uint8_t h = 0; h <= PIC_SIZE; h = static_cast<uint8_t>(h + SCROLL_STEP)) {
        /* Top h rows of the new picture (file rows 96 - h .. 95) into the
         * bottom h screen rows. With h = 0 nothing is read. */
        lcd_copyImage8(0, 0, pNew + PIC_ROW_BYTES * (PIC_SIZE - h), PIC_SIZE, h, 1, 0);
        /* The old picture moved up by h rows into screen rows 0 .. 95 - h;
         * this call sends the frame. */
        lcd_copyImage8(0, h, pOld, PIC_SIZE, static_cast<uint8_t>(PIC_SIZE - h), 1, 1);
    }
}

/* Wipe from the right: columns from c on show the new picture, those left of
 * it the old one; c runs from 96 (all old) to 0 (all new). */
extern "C" void trans3(uint8_t *pNew, uint8_t *pOld)
{
    for (int c = PIC_SIZE; c >= 0; c--) {
        for (uint8_t r = 0; r < PIC_SIZE; r++) {
            for (uint8_t x = 0; x < PIC_SIZE; x++) {
                uint8_t *pImg = (x < c) ? pOld : pNew;
                lcd_putPixel(x, static_cast<uint8_t>(LAST_LINE - r), pixelColor(getPicturePixel(pImg, x, r)));
            }
        }
        lcd_updateScreen(0, LAST_LINE);
    }
}

/* Push to the left: the old picture slides out to the left while the new one
 * enters from the right, one column a frame; b is the first column of the new
 * picture on screen, from 96 down to 0. */
extern "C" void trans4(uint8_t *pNew, uint8_t *pOld)
{
    for (int b = PIC_SIZE; b >= 0; b--) {
        const int s = PIC_SIZE - b;
        for (int x = 0; x < PIC_SIZE; x++) {
            for (int y = LAST_LINE; y >= 0; y--) {
                const uint8_t fileRow = static_cast<uint8_t>(LAST_LINE - y);
                const uint8_t pixel = (x < b) ? getPicturePixel(pOld, static_cast<uint8_t>(x + s), fileRow)
                                              : getPicturePixel(pNew, static_cast<uint8_t>(x - b), fileRow);
                lcd_putPixel(static_cast<uint8_t>(x), static_cast<uint8_t>(y), pixelColor(pixel));
            }
        }
        lcd_updateScreen(0, LAST_LINE);
    }
}

extern "C" void applicationSlideshow(void)
{
    LPC_SYSCON->SYSAHBCLKCTRL = LPC_SYSCON->SYSAHBCLKCTRL | SYSAHBCLKCTRL_USBSRAM;
    lcd_clearScreen(LCD_COLOR_WHITE, 1);

    if (s25fl004_init() == 0) {
        /* The init left the supply on; nothing will read the flash now. */
        PWR_FLASH_OFF;
        showError(INIT_FAILED);
        pcf8523_registerCallback(nullptr);
        return;
    }

    const uint32_t sectorSize = flash_getSectorSize();
    pcf8523_registerCallback(app_slide_1hz_tick);
    nextImg = FIRST_PICTURE;
    lastValid = LAST_VALID_UNKNOWN;
    lastFound = 0;
    pImgNext = buf1;
    pImgPrev = nullptr;
    offset = 0;
    trans = TRANS_NONE;

    while (!wakeupKeyPressed()) {
        /* Touch controller awake until the dwell's first sleep set-up. */
        PCF8885_SLEEP_PIN_LOW;
        key = pcf8885_readSense();
#ifdef USE_CAPSENSE_TO_SET_TRANSITION
        /* Exactly one of keys 0..3; any other byte keeps the choice. */
        switch (key) {
        case CAP_KEY_0:
            trans = TRANS_NONE;
            break;
        case CAP_KEY_1:
            trans = TRANS_2;
            break;
        case CAP_KEY_2:
            trans = TRANS_3;
            break;
        case CAP_KEY_3:
            trans = TRANS_4;
            break;
        default:
            break;
        }
#endif

        if (s25fl004_init() == 0) {
            PWR_FLASH_OFF;
            showError(INIT_FAILED);
            break;
        }
        const uint32_t got = flash_read(pImgNext, sectorSize * nextImg, IMG_BUF_SZ);
        PWR_FLASH_OFF;
        if (got == 0) {
            /* The range runs past the end of the device: every sector up to
             * the last one held a picture. */
            showError(LOAD_FAILED);
            break;
        }

        /* A header whose data would run past the bytes read is no picture
         * either; offset keeps the last good value, so whatever this sector
         * holds is shown from inside the buffer. */
        uint16_t dataOffset = 0;
        if (lcd_getBmpOffset(pImgNext, &dataOffset) == 1 && dataOffset <= PIC_OFFSET_MAX) {
            offset = dataOffset;
        } else if (lastFound == 0) {
            lastValid = nextImg - 1;
            lastFound = 1;
        }

        uint8_t *pNew = pImgNext + offset;
        uint8_t *pAfter;
        if (pImgPrev == nullptr) {
            lcd_copyImageFull(pNew, 1, 1);
            pAfter = buf2;
        } else {
            /* Both pictures with the new one's offset. */
            uint8_t *pOld = pImgPrev + offset;
            switch (trans) {
            case TRANS_2:
                trans2(pNew, pOld);
                break;
            case TRANS_3:
                trans3(pNew, pOld);
                break;
            case TRANS_4:
                trans4(pNew, pOld);
                break;
            default:
                lcd_copyImageFull(pNew, 1, 1);
                break;
            }
            pAfter = pImgPrev;
        }

        nextImg = nextImg + 1;
        if (nextImg > lastValid) {
            nextImg = FIRST_PICTURE;
        }

        /* Five ticks: four to five seconds after the transition. Only the
         * clock's tick wakes the core; the sleep set-up also puts the touch
         * controller to sleep. */
        tickCnt = DWELL_TICKS;
        while (tickCnt != 0) {
            prepareIoForSleep(KEEP_SPI0_ACTIVE, MAKE_CLKOUT_INACTIVE);
            PMU_Sleep(MCU_POWER_DOWN, LPC_SYSCON->PDSLEEPCFG & ~PMU_SLEEP_CFG_KEEP);
        }

        pImgPrev = pImgNext;
        pImgNext = pAfter;
    }

    pcf8523_registerCallback(nullptr);
}
