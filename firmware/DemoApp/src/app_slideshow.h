/*
 * Slide show: the pictures of the serial flash one after another, about five
 * seconds each, with a transition picked by key.
 *
 * Picture store: sector n (n = 1, 2, ...; sector 0 is not used) holds picture
 * n at its start, a 96x96 one-bit BMP with the 62-byte header and palette,
 * then 96 rows of 12 bytes, bottom row first: 1214 bytes. The first sector
 * that does not hold such a picture ends the store.
 */
#ifndef APP_SLIDESHOW_H
#define APP_SLIDESHOW_H

#include <stdint.h>

/* Bytes read per picture: 54-byte headers, 8-byte palette, 1152 bytes of rows. */
#define IMG_BUF_SZ          1214

/* Transition from one picture to the next. */
#define TRANS_NONE          0   /* the new picture at once */
#define TRANS_2             2   /* scroll up */
#define TRANS_3             3   /* wipe from the right */
#define TRANS_4             4   /* push to the left */

/* Keys 0..3 select the transition at the start of each picture cycle. */
#define USE_CAPSENSE_TO_SET_TRANSITION

extern "C" {
/* Runs until the 'wakeup' key is seen pressed at the start of a picture
 * cycle, or until the flash fails (" Init failed", " Load img failed"). */
void applicationSlideshow(void);
}

#endif /* APP_SLIDESHOW_H */
