/*
 * I2C master: one interrupt-driven transaction at a time.
 *
 * The engine variables are shared by I2C_write_read (which prepares them and
 * busy-waits) and I2C_IRQHandler (which walks the controller's status codes).
 * Status codes are those of the controller's master-transmitter and
 * master-receiver modes.
 */
#include "i2c.h"

#include "LPC11Uxx.h"
#include "application.h"

extern "C" {
volatile uint8_t I2CMasterBuffer[I2C_BUFSIZE];
volatile uint8_t I2CSlaveBuffer[I2C_BUFSIZE];
volatile uint32_t I2CWriteLength;
volatile uint32_t I2CReadLength;
volatile uint32_t WrIndex;
volatile uint32_t RdIndex;
volatile uint32_t I2CMasterState = I2C_IDLE;
volatile uint32_t timeout;
}

namespace {

/* IOCON of P0.4 and P0.5: FUNC, MODE and HYS cleared; the I2CMODE bits stay
 * as they are. */
constexpr uint32_t IOCON_I2C_CLEAR = IOCON_FUNC_MASK | IOCON_MODE_MASK | IOCON_HYS;
static_assert(IOCON_I2C_CLEAR == 0x3F, "the bits cleared on the I2C pins");

/* NVIC lines of the pin interrupts whose handlers start transactions of their
 * own: the real-time clock's, the touch keys' and the accelerometer's (never
 * armed here). Pin-interrupt channel n is NVIC line n. */
constexpr uint32_t I2C_USER_IRQ_LINES =
    PINT_CH(RTC_PINT_CHANNEL) | PINT_CH(KEYS_PINT_CHANNEL) | PINT_CH(ACCEL_PINT_CHANNEL);
static_assert(FLEX_INT0_IRQn == 0, "pin-interrupt channel n is NVIC line n");

/* A new START clears the engine and the buffers, so a handler that started a
 * transaction while another was on the bus would destroy it. Those handlers
 * are kept out for the length of one transaction; an edge that comes in the
 * meantime stays pending and is served as soon as the lines are enabled
 * again. Only the lines that were enabled are touched. In the handlers
 * themselves this changes nothing: they share one priority and cannot
 * preempt each other, and disabling the active line does not end it. */
inline uint32_t holdI2cUsers()
{
    uint32_t held = NVIC->ISER[0] & I2C_USER_IRQ_LINES;
    NVIC->ICER[0] = held;
    __DSB();
    __ISB();
    return held;
}

inline void releaseI2cUsers(uint32_t held)
{
    NVIC->ISER[0] = held;
}

inline bool requestFits(uint16_t len, uint16_t len2)
{
    if (len2 == 0) {
        return len <= I2C_MAX_WRITE_LEN;
    }
    if (len == 0) {
        return len2 <= I2C_MAX_READ_LEN;
    }
    return len <= I2C_MAX_WRITE_READ_LEN && len2 <= I2C_MAX_READ_LEN;
}

/* Next byte of I2CMasterBuffer onto the bus. The lengths are checked before a
 * transaction starts; the bound only keeps a status code out of sequence from
 * reading past the buffer. */
inline void sendNextByte()
{
    uint32_t i = WrIndex;
    LPC_I2C->DAT = (i < I2C_BUFSIZE) ? I2CMasterBuffer[i] : 0xFF;
    WrIndex = i + 1;
}

inline void storeReceivedByte()
{
    uint32_t i = RdIndex;
    uint8_t b = static_cast<uint8_t>(LPC_I2C->DAT);
    if (i < I2C_BUFSIZE) {
        I2CSlaveBuffer[i] = b;
    }
    RdIndex = i + 1;
}

/* Acknowledge the byte to come unless it is the last one: the device then
 * sees a NACK after the last byte and the controller reports DATA_R_NACK. */
inline void ackNextUnlessLast()
{
    if (RdIndex + 1 < I2CReadLength) {
        LPC_I2C->CONSET = I2C_CONSET_AA;
    } else {
        LPC_I2C->CONCLR = I2C_CONCLR_AAC;
    }
}

inline void stopWith(uint32_t state)
{
    LPC_I2C->CONSET = I2C_CONSET_STO;
    I2CMasterState = state;
}

} // namespace

extern "C" uint32_t I2CInit(uint32_t I2cMode)
{
    LPC_SYSCON->PRESETCTRL |= PRESETCTRL_I2C_RST_N;
    LPC_SYSCON->SYSAHBCLKCTRL |= SYSAHBCLKCTRL_I2C;

    LPC_IOCON->PIO0_4 &= ~IOCON_I2C_CLEAR; /* SCL */
    LPC_IOCON->PIO0_4 |= IOCON_FUNC_SCL;
    LPC_IOCON->PIO0_5 &= ~IOCON_I2C_CLEAR; /* SDA */
    LPC_IOCON->PIO0_5 |= IOCON_FUNC_SDA;

    LPC_I2C->CONCLR = I2C_CONCLR_AAC | I2C_CONCLR_SIC | I2C_CONCLR_STAC | I2C_CONCLR_I2ENC;

    LPC_I2C->SCLL = I2C_SCLL_CYCLES;
    LPC_I2C->SCLH = I2C_SCLH_CYCLES;

    if (I2cMode == I2CSLAVE) {
        LPC_I2C->ADR0 = PCF8594_ADDR;
    }

    /* Priority 1 (byte 0x20): more urgent than the pin interrupts (0x40) whose
     * handlers wait for transactions to complete. */
    NVIC_EnableIRQ(I2C_IRQn);
    NVIC_SetPriority(I2C_IRQn, 1);

    LPC_I2C->CONSET = I2C_CONSET_I2EN;
    return 1;
}

extern "C" uint32_t I2CEngine(void)
{
    RdIndex = 0;
    WrIndex = 0;
    timeout = 0;

    LPC_I2C->CONSET = I2C_CONSET_STA;
    I2CMasterState = I2C_BUSY;

    /* Counts polls since the last I2C interrupt; the handler sets it back to 0. */
    while (I2CMasterState == I2C_BUSY) {
        if (timeout >= MAX_TIMEOUT) {
            I2CMasterState = I2C_TIME_OUT;
            break;
        }
        timeout = timeout + 1;
    }

    LPC_I2C->CONCLR = I2C_CONCLR_STAC;

    if (I2CMasterState == I2C_TIME_OUT) {
        /* A controller left in the middle of a byte would finish it once the bus
         * comes free and go on from the engine variables of whatever request came
         * next, sending its bytes as data of this one. Switching the interface
         * off lets go of the bus and drops the transfer (STO, SI and the state
         * are cleared with I2EN); switched on again it is idle. */
        LPC_I2C->CONCLR = I2C_CONCLR_I2ENC | I2C_CONCLR_SIC | I2C_CONCLR_AAC;
        LPC_I2C->CONSET = I2C_CONSET_I2EN;
    }
    return I2CMasterState;
}

extern "C" int8_t I2C_write_read(uint8_t i2cAddr, uint8_t *pBuf, uint16_t len, uint8_t *pBuf2,
                                 uint16_t len2)
{
    if (!requestFits(len, len2) || (len != 0 && pBuf == nullptr) || (len2 != 0 && pBuf2 == nullptr)) {
        return I2C_CODE_ERR;
    }

    /* The top bit of a 7-bit address falls off the address byte. */
    uint8_t addrWrite = static_cast<uint8_t>(i2cAddr << 1);
    uint8_t addrRead = static_cast<uint8_t>(addrWrite | 0x01);

    uint32_t held = holdI2cUsers();

    for (uint32_t i = 0; i < I2C_BUFSIZE; i++) {
        I2CMasterBuffer[i] = 0;
        I2CSlaveBuffer[i] = 0;
    }

    if (len2 == 0 || len != 0) {
        /* Write, or write then read: address, data, then the read address
         * right after the data (sent after the repeated START). */
        I2CWriteLength = static_cast<uint32_t>(len) + 1;
        I2CReadLength = len2;
        I2CMasterBuffer[0] = addrWrite;
        for (uint32_t i = 0; i < len; i++) {
            I2CMasterBuffer[i + 1] = pBuf[i];
        }
        if (len2 != 0) {
            I2CMasterBuffer[len + 1] = addrRead;
        }
    } else {
        /* Read only. */
        I2CWriteLength = 1;
        I2CReadLength = len2;
        I2CMasterBuffer[0] = addrRead;
    }

    uint32_t state = I2CEngine();
    bool ok = (state == I2C_OK || state == I2C_NO_DATA);

    if (ok) {
        for (uint32_t i = 0; i < len2; i++) {
            pBuf2[i] = I2CSlaveBuffer[i];
        }
    }

    releaseI2cUsers(held);
    return ok ? I2C_CODE_OK : I2C_CODE_ERR;
}

extern "C" void I2C_IRQHandler(void)
{
    timeout = 0;

    /* Every path ends by clearing SI, which lets the controller go on with the
     * next bus event; after a START, STA is cleared with it. */
    uint32_t clear = I2C_CONCLR_SIC;
    uint8_t status = static_cast<uint8_t>(LPC_I2C->STAT);
    switch (status) {
    case I2C_STAT_START:
        WrIndex = 0;
        sendNextByte(); /* address byte */
        clear |= I2C_CONCLR_STAC;
        break;

    case I2C_STAT_REP_START:
        RdIndex = 0;
        sendNextByte(); /* read address byte, right after the data */
        clear |= I2C_CONCLR_STAC;
        break;

    case I2C_STAT_SLA_W_ACK:
        if (I2CWriteLength == 1) {
            stopWith(I2C_NO_DATA);
        } else {
            sendNextByte();
        }
        break;

    case I2C_STAT_DATA_W_ACK:
        if (WrIndex < I2CWriteLength) {
            sendNextByte();
        } else if (I2CReadLength != 0) {
            LPC_I2C->CONSET = I2C_CONSET_STA; /* repeated START */
        } else {
            stopWith(I2C_OK);
        }
        break;

    case I2C_STAT_SLA_W_NACK:
    case I2C_STAT_SLA_R_NACK:
        stopWith(I2C_NACK_ON_ADDRESS);
        break;

    case I2C_STAT_DATA_W_NACK:
        stopWith(I2C_NACK_ON_DATA);
        break;

    case I2C_STAT_SLA_R_ACK:
        ackNextUnlessLast();
        break;

    case I2C_STAT_DATA_R_ACK:
        storeReceivedByte();
        ackNextUnlessLast();
        break;

    case I2C_STAT_DATA_R_NACK:
        storeReceivedByte();
        stopWith(I2C_OK);
        break;

    default:
        /* Arbitration lost, bus error, or a slave-mode code. */
        I2CMasterState = I2C_ARBITRATION_LOST;
        break;
    }
    LPC_I2C->CONCLR = clear;
}
