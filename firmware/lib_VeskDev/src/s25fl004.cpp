/*
 * S25FL004K serial flash: power, wake-up, identification and fast read.
 */
#include "s25fl004.h"

#include "LPC11Uxx.h"
#include "general.h"
#include "ssp.h"

extern "C" {

uint16_t sectorSize;
uint32_t flashTotalSize;

} // extern "C"

namespace {

/* RDID answers manufacturer, memory type and capacity, then repeats. The
 * fourth byte is clocked but not used. */
constexpr uint32_t RDID_LEN = 4;
constexpr uint32_t FAST_READ_HEADER_LEN = 5;

/* No caller starts a program or erase, and a power cycle ends any that was
 * running, so the device is idle by the first status read. The bound is
 * generous: a poll takes two bytes at 3 MHz plus the framing and the clock
 * switching of SSP_Send, about 15 us, so this is some 75 ms, longer than any
 * page program or status write. A device still busy then is not trusted with
 * an identification. */
constexpr uint32_t FLASH_BUSY_POLLS = 5000;

/* Power-up to the first command (tVSL, 10 us; the supply switch's rise comes
 * on top) and release from deep power-down to the next command (tRES1, 3 us).
 * Waited with margin. */
constexpr uint32_t FLASH_POWER_UP_US = 50;
constexpr uint32_t FLASH_RELEASE_US = 5;

/* One chip-select period: the command bytes out, then rxLen bytes in. */
void flashCommand(const uint8_t *cmd, uint32_t cmdLen, uint8_t *rx, uint32_t rxLen)
{
    SPI1_SSEL_LOW;
    SSP_Send(SPI_PORT, cmd, cmdLen);
    if (rxLen != 0) {
        SSP_Receive(SPI_PORT, rx, rxLen);
    }
    SPI1_SSEL_HIGH;
}

} // namespace

extern "C" uint32_t s25fl004_init(void)
{
    /* The sleep set-up leaves the chip select low; /CS must be high while the
     * supply comes up, so it goes up before the switch closes. */
    SPI1_SSEL_INIT;
    SPI1_SSEL_HIGH;
    PWR_FLASH_INIT;
    PWR_FLASH_ON;

    SSP_IOConfig(SPI_PORT);
    SSP_Init(SPI_PORT);
    busyWaitUs(FLASH_POWER_UP_US);

    const uint8_t release[1] = {FLASH_CMD_RES};
    flashCommand(release, sizeof release, nullptr, 0);
    busyWaitUs(FLASH_RELEASE_US);

    const uint8_t readId[1] = {FLASH_CMD_RDID};
    uint8_t id[RDID_LEN] = {0, 0, 0, 0};
    flashCommand(readId, sizeof readId, id, RDID_LEN);

    const uint8_t readStatus[1] = {FLASH_CMD_RDSR1};
    bool idle = false;
    for (uint32_t n = 0; n < FLASH_BUSY_POLLS; n++) {
        uint8_t status = 0;
        flashCommand(readStatus, sizeof readStatus, &status, 1);
        if ((status & STATUS_1_BUSY) == 0) {
            idle = true;
            break;
        }
    }
    if (!idle) {
        return 0;
    }

    const uint32_t jedecId = (static_cast<uint32_t>(id[0]) << 16) |
                             (static_cast<uint32_t>(id[1]) << 8) | id[2];

    for (uint32_t i = 0; i < FLASH_DEVICES; i++) {
        const struct _flash_info &dev = flash_devices[i];
        if (dev.jedec_id == jedecId) {
            sectorSize = dev.sectorSize;
            flashTotalSize = static_cast<uint32_t>(dev.pagesize) * dev.nr_pages;
            return 1;
        }
    }
    return 0;
}

extern "C" uint32_t flash_read(uint8_t *buf, uint32_t offset, uint32_t len)
{
    /* Written as offset > total - len so that a range running past 4 GB is
     * refused too instead of wrapping the sum to a small number. A range that
     * ends exactly at the end of the device is accepted. */
    if (len > flashTotalSize || offset > flashTotalSize - len) {
        return 0;
    }

    const uint8_t cmd[FAST_READ_HEADER_LEN] = {
        FLASH_CMD_FAST_READ,
        static_cast<uint8_t>((offset >> 16) & 0xFF),
        static_cast<uint8_t>((offset >> 8) & 0xFF),
        static_cast<uint8_t>(offset & 0xFF),
        0x00, /* dummy byte */
    };
    flashCommand(cmd, sizeof cmd, buf, len);
    return len;
}

extern "C" uint32_t flash_getSectorSize(void)
{
    return sectorSize;
}
