/*
 * The serial flash devices the driver recognises, searched in order.
 *
 * Kept in a source of its own: compiled together with the driver, the one
 * entry would be folded into the search as constants and the table itself
 * would drop out of the image.
 */
#include "s25fl004.h"

extern "C" const struct _flash_info flash_devices[FLASH_DEVICES] = {
    /* 2048 pages of 256 bytes: 512 KB, 128 sectors of 4 KB. */
    {"S25FL004K", 0xEF4013, 2048, 256, 4096, 0},
};
