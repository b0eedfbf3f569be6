/*
 * S25FL004K 4 Mbit SPI serial flash on SSP1, read only.
 *
 * Wiring: supply switch P1.16 (low = powered), chip select P1.19 (active low),
 * SCK1 P1.20, MISO1 P1.21, MOSI1 P1.22. SPI mode 0, most significant bit first.
 * Every command is one chip-select period: /CS low, command and data, /CS high.
 */
#ifndef S25FL004_H
#define S25FL004_H

#include <stdint.h>

#include "application.h" /* the board's pin operations */
#include "gpio.h"

/* SSP port of the flash. */
#define SPI_PORT                1

/* Commands. */
#define FLASH_CMD_RES           0xAB /* release from deep power-down */
#define FLASH_CMD_RDID          0x9F /* JEDEC id: manufacturer, memory type, capacity */
#define FLASH_CMD_RDSR1         0x05 /* status register 1 */
#define FLASH_CMD_FAST_READ     0x0B /* 24-bit address, one dummy byte, then data */

/* Status register 1. */
#define STATUS_1_BUSY           (1 << 0) /* program, erase or status write in progress */

/* One known device. */
struct _flash_info {
    const char *name;
    uint32_t jedec_id;   /* id byte 0 << 16 | byte 1 << 8 | byte 2 */
    uint32_t nr_pages;
    uint16_t pagesize;   /* bytes per page */
    uint16_t sectorSize; /* bytes per erase sector */
    uint8_t flags;       /* 0; not examined */
};

#define FLASH_DEVICES           1

#ifdef __cplusplus
extern "C" {
#endif

extern const struct _flash_info flash_devices[FLASH_DEVICES];

/* Sizes of the device last identified; 0 until the first success. */
extern uint16_t sectorSize;
extern uint32_t flashTotalSize;

/* Switches the supply on (and leaves it on), sets up SSP1, releases the device
 * from deep power-down and identifies it. 1 and the sizes recorded when its
 * id is in flash_devices; 0 and the sizes kept otherwise, also when the
 * device stays busy. */
uint32_t s25fl004_init(void);
/* Reads len bytes from flash address offset into buf. len, or 0 (nothing
 * sent, buf untouched) when the range does not lie inside the device. */
uint32_t flash_read(uint8_t *buf, uint32_t offset, uint32_t len);
uint32_t flash_getSectorSize(void);

#ifdef __cplusplus
}
#endif

#endif /* S25FL004_H */
