/*
 * LPC11U14 device header: interrupt numbers and the register blocks of the
 * on-chip peripherals the firmware drives, at their bus addresses, under the
 * register names of the LPC11U1x user manual.
 *
 * Every register is pinned to its offset by a static_assert below its block,
 * so a miscounted reserved gap fails the build instead of writing to the
 * neighbouring register. The register fields the firmware uses follow each
 * block, named <block>_<register>_<field> after the manual (the SYSCON and PMU
 * registers, whose names are unique, without the block): this header is the
 * one place a bit position or a field value is written down.
 */
#ifndef LPC11UXX_H
#define LPC11UXX_H

#include <stddef.h>
#include <stdint.h>

/* Access qualifiers of the register blocks. A write to a read-only register
 * does not compile; write-only registers read back as undefined. */
#define __I  volatile const
#define __O  volatile
#define __IO volatile

/* ---- Interrupt numbers ----------------------------------------------------
 * Negative: core exceptions (vector slot = 16 + number). 0..31: the NVIC
 * lines of the LPC11U14 (vector slot = 16 + line). Lines 10..13, 28, 29 and
 * 31 are not connected. */
typedef enum IRQn {
    Reset_IRQn           = -15,
    NonMaskableInt_IRQn  = -14,
    HardFault_IRQn       = -13,
    SVCall_IRQn          = -5,
    PendSV_IRQn          = -2,
    SysTick_IRQn         = -1,

    FLEX_INT0_IRQn       = 0,  /* pin interrupt 0 */
    FLEX_INT1_IRQn       = 1,
    FLEX_INT2_IRQn       = 2,
    FLEX_INT3_IRQn       = 3,
    FLEX_INT4_IRQn       = 4,
    FLEX_INT5_IRQn       = 5,
    FLEX_INT6_IRQn       = 6,
    FLEX_INT7_IRQn       = 7,
    GINT0_IRQn           = 8,  /* GPIO group interrupt 0 */
    GINT1_IRQn           = 9,
    SSP1_IRQn            = 14,
    I2C_IRQn             = 15,
    TIMER_16_0_IRQn      = 16,
    TIMER_16_1_IRQn      = 17,
    TIMER_32_0_IRQn      = 18,
    TIMER_32_1_IRQn      = 19,
    SSP0_IRQn            = 20,
    UART_IRQn            = 21,
    USB_IRQn             = 22,
    USB_FIQ_IRQn         = 23,
    ADC_IRQn             = 24,
    WDT_IRQn             = 25,
    BOD_IRQn             = 26,
    FMC_IRQn             = 27,
    USBWAKEUP_IRQn       = 30,
} IRQn_Type;

/* Core configuration read by the core functions. The header declares three
 * priority bits (priority p is the byte p << 5); the Cortex-M0 implements the
 * top two of them, so the byte's bit 5 reads back as 0. */
#define __CM0_REV               0x0000
#define __MPU_PRESENT           0
#define __NVIC_PRIO_BITS        3
#define __Vendor_SysTickConfig  0

#include "core_cm0.h"
#include "system_LPC11Uxx.h"

/* ---- I2C controller (0x40000000) ----------------------------------------- */
typedef struct {
    __IO uint32_t CONSET;       /* 0x000 control set: AA, SI, STO, STA, I2EN */
    __I  uint32_t STAT;         /* 0x004 status code (bits 7..3) */
    __IO uint32_t DAT;          /* 0x008 data */
    __IO uint32_t ADR0;         /* 0x00C own slave address 0 */
    __IO uint32_t SCLH;         /* 0x010 SCL high time, in PCLK cycles */
    __IO uint32_t SCLL;         /* 0x014 SCL low time, in PCLK cycles */
    __O  uint32_t CONCLR;       /* 0x018 control clear: AAC, SIC, STAC, I2ENC */
    __IO uint32_t MMCTRL;       /* 0x01C monitor mode control */
    __IO uint32_t ADR1;         /* 0x020 */
    __IO uint32_t ADR2;         /* 0x024 */
    __IO uint32_t ADR3;         /* 0x028 */
    __I  uint32_t DATA_BUFFER;  /* 0x02C monitor mode data */
    __IO uint32_t MASK[4];      /* 0x030 slave address masks 0..3 */
} LPC_I2C_Type;

static_assert(offsetof(LPC_I2C_Type, CONSET) == 0x000, "I2C CONSET");
static_assert(offsetof(LPC_I2C_Type, STAT) == 0x004, "I2C STAT");
static_assert(offsetof(LPC_I2C_Type, DAT) == 0x008, "I2C DAT");
static_assert(offsetof(LPC_I2C_Type, ADR0) == 0x00C, "I2C ADR0");
static_assert(offsetof(LPC_I2C_Type, SCLH) == 0x010, "I2C SCLH");
static_assert(offsetof(LPC_I2C_Type, SCLL) == 0x014, "I2C SCLL");
static_assert(offsetof(LPC_I2C_Type, CONCLR) == 0x018, "I2C CONCLR");
static_assert(offsetof(LPC_I2C_Type, MMCTRL) == 0x01C, "I2C MMCTRL");
static_assert(offsetof(LPC_I2C_Type, ADR1) == 0x020, "I2C ADR1");
static_assert(offsetof(LPC_I2C_Type, ADR2) == 0x024, "I2C ADR2");
static_assert(offsetof(LPC_I2C_Type, ADR3) == 0x028, "I2C ADR3");
static_assert(offsetof(LPC_I2C_Type, DATA_BUFFER) == 0x02C, "I2C DATA_BUFFER");
static_assert(offsetof(LPC_I2C_Type, MASK) == 0x030, "I2C MASK");

/* CONSET: a one sets the bit; CONCLR: a one clears it (zeros do nothing). */
#define I2C_CONSET_AA           (1u << 2)  /* assert acknowledge: ACK the next byte received */
#define I2C_CONSET_SI           (1u << 3)  /* interrupt flag: a bus event is done, SCL held low */
#define I2C_CONSET_STO          (1u << 4)  /* send a STOP */
#define I2C_CONSET_STA          (1u << 5)  /* send a START, or a repeated START */
#define I2C_CONSET_I2EN         (1u << 6)  /* interface enable */
#define I2C_CONCLR_AAC          (1u << 2)  /* clear AA */
#define I2C_CONCLR_SIC          (1u << 3)  /* clear SI: the controller goes on with the next bus event */
#define I2C_CONCLR_STAC         (1u << 5)  /* clear STA */
#define I2C_CONCLR_I2ENC        (1u << 6)  /* clear I2EN: the interface lets go of the bus */

/* STAT codes of the master modes (bits 7..3; bits 2..0 read 0). */
#define I2C_STAT_BUS_ERROR      0x00u  /* START or STOP out of place */
#define I2C_STAT_START          0x08u  /* START sent */
#define I2C_STAT_REP_START      0x10u  /* repeated START sent */
#define I2C_STAT_SLA_W_ACK      0x18u  /* SLA+W sent, ACK received */
#define I2C_STAT_SLA_W_NACK     0x20u  /* SLA+W sent, NACK received */
#define I2C_STAT_DATA_W_ACK     0x28u  /* data byte sent, ACK received */
#define I2C_STAT_DATA_W_NACK    0x30u  /* data byte sent, NACK received */
#define I2C_STAT_ARB_LOST       0x38u  /* arbitration lost */
#define I2C_STAT_SLA_R_ACK      0x40u  /* SLA+R sent, ACK received */
#define I2C_STAT_SLA_R_NACK     0x48u  /* SLA+R sent, NACK received */
#define I2C_STAT_DATA_R_ACK     0x50u  /* data byte received, ACK returned */
#define I2C_STAT_DATA_R_NACK    0x58u  /* data byte received, NACK returned */
#define I2C_STAT_NO_INFO        0xF8u  /* nothing to report, SI clear */

/* ---- ADC (0x4001C000) ------------------------------------------------------ */
typedef struct {
    __IO uint32_t CR;           /* 0x000 control: SEL 7..0, CLKDIV 15..8, BURST, START 26..24 */
    __IO uint32_t GDR;          /* 0x004 global data: last conversion */
    uint32_t reserved_008;
    __IO uint32_t INTEN;        /* 0x00C interrupt enable */
    __I  uint32_t DR[8];        /* 0x010 channel data: result 15..6, OVERRUN 30, DONE 31 */
    __I  uint32_t STAT;         /* 0x030 DONE and OVERRUN flags of all channels */
} LPC_ADC_Type;

static_assert(offsetof(LPC_ADC_Type, CR) == 0x000, "ADC CR");
static_assert(offsetof(LPC_ADC_Type, GDR) == 0x004, "ADC GDR");
static_assert(offsetof(LPC_ADC_Type, INTEN) == 0x00C, "ADC INTEN");
static_assert(offsetof(LPC_ADC_Type, DR) == 0x010, "ADC DR");
static_assert(offsetof(LPC_ADC_Type, DR[7]) == 0x02C, "ADC DR7");
static_assert(offsetof(LPC_ADC_Type, STAT) == 0x030, "ADC STAT");

#define ADC_CR_SEL_MASK         (0xFFu << 0)   /* SEL: channel n converts when bit n is set */
#define ADC_CR_SEL(ch)          (1u << (ch))
#define ADC_CR_CLKDIV_SHIFT     8              /* CLKDIV: ADC clock = PCLK / (CLKDIV + 1), 4.5 MHz at most */
#define ADC_CR_CLKDIV_MAX       0xFFu
#define ADC_CR_BURST            (1u << 16)     /* convert the selected channels continuously */
#define ADC_CR_START_MASK       (7u << 24)     /* START: 0 idle */
#define ADC_CR_START_NOW        (1u << 24)     /* START = 1: one conversion now */
#define ADC_CR_EDGE             (1u << 27)

/* GDR and DRn: a read clears DONE and OVERRUN. */
#define ADC_DR_V_VREF(dr)       (((dr) >> 6) & 0x3FFu)  /* V_VREF: the 10-bit result, bits 15..6 */
#define ADC_DR_OVERRUN          (1u << 30)     /* a result was overwritten before it was read */
#define ADC_DR_DONE             (1u << 31)     /* a conversion completed */

/* ---- Power management unit (0x40038000) ------------------------------------ */
typedef struct {
    __IO uint32_t PCON;         /* 0x000 power control: PM 2..0, SLEEPFLAG, DPDFLAG */
    __IO uint32_t GPREG[4];     /* 0x004 general purpose 0..3, kept through deep power-down */
    __IO uint32_t GPREG4;       /* 0x014 general purpose 4 and WAKEUP pin hysteresis */
} LPC_PMU_Type;

static_assert(offsetof(LPC_PMU_Type, PCON) == 0x000, "PMU PCON");
static_assert(offsetof(LPC_PMU_Type, GPREG) == 0x004, "PMU GPREG0");
static_assert(offsetof(LPC_PMU_Type, GPREG[3]) == 0x010, "PMU GPREG3");
static_assert(offsetof(LPC_PMU_Type, GPREG4) == 0x014, "PMU GPREG4");

/* PCON: PM selects what WFI enters with SCB SLEEPDEEP set (clear: sleep). */
#define PCON_PM_MASK            (7u << 0)
#define PCON_PM_SLEEP           0u   /* sleep, or deep-sleep with SLEEPDEEP */
#define PCON_PM_DEEPSLEEP       1u
#define PCON_PM_POWERDOWN       2u
#define PCON_PM_DEEPPOWERDOWN   3u
#define PCON_NODPD              (1u << 3)   /* deep power-down locked out */
#define PCON_SLEEPFLAG          (1u << 8)   /* a sleep mode was entered; write 1 to clear */
#define PCON_DPDFLAG            (1u << 11)  /* deep power-down was entered; write 1 to clear */

/* ---- SSP0 (0x40040000), SSP1 (0x40058000) ---------------------------------- */
typedef struct {
    __IO uint32_t CR0;          /* 0x000 DSS 3..0, FRF 5..4, CPOL 6, CPHA 7, SCR 15..8 */
    __IO uint32_t CR1;          /* 0x004 LBM, SSE, MS, SOD */
    __IO uint32_t DR;           /* 0x008 data: write to the TX FIFO, read from the RX FIFO */
    __I  uint32_t SR;           /* 0x00C TFE, TNF, RNE, RFF, BSY */
    __IO uint32_t CPSR;         /* 0x010 clock prescaler, even 2..254 */
    __IO uint32_t IMSC;         /* 0x014 interrupt mask set/clear */
    __I  uint32_t RIS;          /* 0x018 raw interrupt status */
    __I  uint32_t MIS;          /* 0x01C masked interrupt status */
    __O  uint32_t ICR;          /* 0x020 interrupt clear: RORIC, RTIC */
} LPC_SSPx_Type;

static_assert(offsetof(LPC_SSPx_Type, CR0) == 0x000, "SSP CR0");
static_assert(offsetof(LPC_SSPx_Type, CR1) == 0x004, "SSP CR1");
static_assert(offsetof(LPC_SSPx_Type, DR) == 0x008, "SSP DR");
static_assert(offsetof(LPC_SSPx_Type, SR) == 0x00C, "SSP SR");
static_assert(offsetof(LPC_SSPx_Type, CPSR) == 0x010, "SSP CPSR");
static_assert(offsetof(LPC_SSPx_Type, IMSC) == 0x014, "SSP IMSC");
static_assert(offsetof(LPC_SSPx_Type, RIS) == 0x018, "SSP RIS");
static_assert(offsetof(LPC_SSPx_Type, MIS) == 0x01C, "SSP MIS");
static_assert(offsetof(LPC_SSPx_Type, ICR) == 0x020, "SSP ICR");

/* CR0: bit rate = SSP_PCLK / (CPSDVSR * (SCR + 1)). */
#define SSP_CR0_DSS(bits)       ((bits) - 1u)  /* DSS: frames of 4..16 bits */
#define SSP_CR0_FRF_SPI         (0u << 4)      /* FRF: SPI frames */
#define SSP_CR0_CPOL            (1u << 6)      /* clock idles high */
#define SSP_CR0_CPHA            (1u << 7)      /* data captured on the second clock edge of a frame */
#define SSP_CR0_SCR(n)          ((n) << 8)     /* SCR: serial clock rate, 0..255 */
#define SSP_CR1_LBM             (1u << 0)      /* loop-back mode */
#define SSP_CR1_SSE             (1u << 1)      /* SSP enable */
#define SSP_CR1_MS              (1u << 2)      /* slave mode */
#define SSP_CR1_SOD             (1u << 3)      /* slave output disable */
#define SSP_SR_TFE              (1u << 0)      /* transmit FIFO empty */
#define SSP_SR_TNF              (1u << 1)      /* transmit FIFO not full */
#define SSP_SR_RNE              (1u << 2)      /* receive FIFO not empty */
#define SSP_SR_RFF              (1u << 3)      /* receive FIFO full */
#define SSP_SR_BSY              (1u << 4)      /* busy: a frame is shifted or the transmit FIFO is not empty */
/* IMSC, RIS and MIS share the layout: mask set, raw and masked status. */
#define SSP_IMSC_RORIM          (1u << 0)      /* receive overrun */
#define SSP_IMSC_RTIM           (1u << 1)      /* receive time-out */
#define SSP_IMSC_RXIM           (1u << 2)      /* receive FIFO at least half full */
#define SSP_IMSC_TXIM           (1u << 3)      /* transmit FIFO at least half empty */
#define SSP_MIS_RORMIS          (1u << 0)
#define SSP_MIS_RTMIS           (1u << 1)
#define SSP_MIS_RXMIS           (1u << 2)
#define SSP_MIS_TXMIS           (1u << 3)
#define SSP_ICR_RORIC           (1u << 0)      /* clear the receive overrun */
#define SSP_ICR_RTIC            (1u << 1)      /* clear the receive time-out */
#define SSP_FIFO_DEPTH          8u             /* frames in each of the transmit and receive FIFOs */

/* ---- Pin configuration (0x40044000) -----------------------------------------
 * One register per pin, in pin order, its fields below the block. Pins whose
 * reset function is not GPIO carry it in the manual's name; the plain PIO0_n
 * name is the same register. */
typedef struct {
    union { __IO uint32_t RESET_PIO0_0;  __IO uint32_t PIO0_0;  };  /* 0x000 */
    __IO uint32_t PIO0_1;                                            /* 0x004 */
    __IO uint32_t PIO0_2;                                            /* 0x008 */
    __IO uint32_t PIO0_3;                                            /* 0x00C */
    __IO uint32_t PIO0_4;                                            /* 0x010 SCL */
    __IO uint32_t PIO0_5;                                            /* 0x014 SDA */
    __IO uint32_t PIO0_6;                                            /* 0x018 */
    __IO uint32_t PIO0_7;                                            /* 0x01C */
    __IO uint32_t PIO0_8;                                            /* 0x020 */
    __IO uint32_t PIO0_9;                                            /* 0x024 */
    union { __IO uint32_t SWCLK_PIO0_10; __IO uint32_t PIO0_10; };  /* 0x028 */
    union { __IO uint32_t TDI_PIO0_11;   __IO uint32_t PIO0_11; };  /* 0x02C */
    union { __IO uint32_t TMS_PIO0_12;   __IO uint32_t PIO0_12; };  /* 0x030 */
    union { __IO uint32_t TDO_PIO0_13;   __IO uint32_t PIO0_13; };  /* 0x034 */
    union { __IO uint32_t TRST_PIO0_14;  __IO uint32_t PIO0_14; };  /* 0x038 */
    union { __IO uint32_t SWDIO_PIO0_15; __IO uint32_t PIO0_15; };  /* 0x03C */
    __IO uint32_t PIO0_16;                                           /* 0x040 */
    __IO uint32_t PIO0_17;                                           /* 0x044 */
    __IO uint32_t PIO0_18;                                           /* 0x048 */
    __IO uint32_t PIO0_19;                                           /* 0x04C */
    __IO uint32_t PIO0_20;                                           /* 0x050 */
    __IO uint32_t PIO0_21;                                           /* 0x054 */
    __IO uint32_t PIO0_22;                                           /* 0x058 */
    __IO uint32_t PIO0_23;                                           /* 0x05C */
    __IO uint32_t PIO1_0;                                            /* 0x060 */
    __IO uint32_t PIO1_1;
    __IO uint32_t PIO1_2;
    __IO uint32_t PIO1_3;
    __IO uint32_t PIO1_4;
    __IO uint32_t PIO1_5;
    __IO uint32_t PIO1_6;
    __IO uint32_t PIO1_7;
    __IO uint32_t PIO1_8;
    __IO uint32_t PIO1_9;
    __IO uint32_t PIO1_10;
    __IO uint32_t PIO1_11;
    __IO uint32_t PIO1_12;
    __IO uint32_t PIO1_13;
    __IO uint32_t PIO1_14;
    __IO uint32_t PIO1_15;
    __IO uint32_t PIO1_16;
    __IO uint32_t PIO1_17;
    __IO uint32_t PIO1_18;
    __IO uint32_t PIO1_19;
    __IO uint32_t PIO1_20;
    __IO uint32_t PIO1_21;
    __IO uint32_t PIO1_22;
    __IO uint32_t PIO1_23;
    __IO uint32_t PIO1_24;
    __IO uint32_t PIO1_25;
    __IO uint32_t PIO1_26;
    __IO uint32_t PIO1_27;
    __IO uint32_t PIO1_28;
    __IO uint32_t PIO1_29;
    __IO uint32_t PIO1_30;
    __IO uint32_t PIO1_31;                                           /* 0x0DC */
} LPC_IOCON_Type;

static_assert(offsetof(LPC_IOCON_Type, RESET_PIO0_0) == 0x000, "IOCON PIO0_0");
static_assert(offsetof(LPC_IOCON_Type, PIO0_0) == 0x000, "IOCON PIO0_0");
static_assert(offsetof(LPC_IOCON_Type, PIO0_1) == 0x004, "IOCON PIO0_1");
static_assert(offsetof(LPC_IOCON_Type, PIO0_2) == 0x008, "IOCON PIO0_2");
static_assert(offsetof(LPC_IOCON_Type, PIO0_3) == 0x00C, "IOCON PIO0_3");
static_assert(offsetof(LPC_IOCON_Type, PIO0_4) == 0x010, "IOCON PIO0_4");
static_assert(offsetof(LPC_IOCON_Type, PIO0_5) == 0x014, "IOCON PIO0_5");
static_assert(offsetof(LPC_IOCON_Type, PIO0_6) == 0x018, "IOCON PIO0_6");
static_assert(offsetof(LPC_IOCON_Type, PIO0_7) == 0x01C, "IOCON PIO0_7");
static_assert(offsetof(LPC_IOCON_Type, PIO0_8) == 0x020, "IOCON PIO0_8");
static_assert(offsetof(LPC_IOCON_Type, PIO0_9) == 0x024, "IOCON PIO0_9");
static_assert(offsetof(LPC_IOCON_Type, SWCLK_PIO0_10) == 0x028, "IOCON PIO0_10");
static_assert(offsetof(LPC_IOCON_Type, PIO0_10) == 0x028, "IOCON PIO0_10");
static_assert(offsetof(LPC_IOCON_Type, TDI_PIO0_11) == 0x02C, "IOCON PIO0_11");
static_assert(offsetof(LPC_IOCON_Type, PIO0_11) == 0x02C, "IOCON PIO0_11");
static_assert(offsetof(LPC_IOCON_Type, TMS_PIO0_12) == 0x030, "IOCON PIO0_12");
static_assert(offsetof(LPC_IOCON_Type, PIO0_12) == 0x030, "IOCON PIO0_12");
static_assert(offsetof(LPC_IOCON_Type, TDO_PIO0_13) == 0x034, "IOCON PIO0_13");
static_assert(offsetof(LPC_IOCON_Type, PIO0_13) == 0x034, "IOCON PIO0_13");
static_assert(offsetof(LPC_IOCON_Type, TRST_PIO0_14) == 0x038, "IOCON PIO0_14");
static_assert(offsetof(LPC_IOCON_Type, PIO0_14) == 0x038, "IOCON PIO0_14");
static_assert(offsetof(LPC_IOCON_Type, SWDIO_PIO0_15) == 0x03C, "IOCON PIO0_15");
static_assert(offsetof(LPC_IOCON_Type, PIO0_15) == 0x03C, "IOCON PIO0_15");
static_assert(offsetof(LPC_IOCON_Type, PIO0_16) == 0x040, "IOCON PIO0_16");
static_assert(offsetof(LPC_IOCON_Type, PIO0_17) == 0x044, "IOCON PIO0_17");
static_assert(offsetof(LPC_IOCON_Type, PIO0_18) == 0x048, "IOCON PIO0_18");
static_assert(offsetof(LPC_IOCON_Type, PIO0_19) == 0x04C, "IOCON PIO0_19");
static_assert(offsetof(LPC_IOCON_Type, PIO0_20) == 0x050, "IOCON PIO0_20");
static_assert(offsetof(LPC_IOCON_Type, PIO0_21) == 0x054, "IOCON PIO0_21");
static_assert(offsetof(LPC_IOCON_Type, PIO0_22) == 0x058, "IOCON PIO0_22");
static_assert(offsetof(LPC_IOCON_Type, PIO0_23) == 0x05C, "IOCON PIO0_23");
static_assert(offsetof(LPC_IOCON_Type, PIO1_0) == 0x060, "IOCON PIO1_0");
static_assert(offsetof(LPC_IOCON_Type, PIO1_1) == 0x064, "IOCON PIO1_1");
static_assert(offsetof(LPC_IOCON_Type, PIO1_2) == 0x068, "IOCON PIO1_2");
static_assert(offsetof(LPC_IOCON_Type, PIO1_3) == 0x06C, "IOCON PIO1_3");
static_assert(offsetof(LPC_IOCON_Type, PIO1_4) == 0x070, "IOCON PIO1_4");
static_assert(offsetof(LPC_IOCON_Type, PIO1_5) == 0x074, "IOCON PIO1_5");
static_assert(offsetof(LPC_IOCON_Type, PIO1_6) == 0x078, "IOCON PIO1_6");
static_assert(offsetof(LPC_IOCON_Type, PIO1_7) == 0x07C, "IOCON PIO1_7");
static_assert(offsetof(LPC_IOCON_Type, PIO1_8) == 0x080, "IOCON PIO1_8");
static_assert(offsetof(LPC_IOCON_Type, PIO1_9) == 0x084, "IOCON PIO1_9");
static_assert(offsetof(LPC_IOCON_Type, PIO1_10) == 0x088, "IOCON PIO1_10");
static_assert(offsetof(LPC_IOCON_Type, PIO1_11) == 0x08C, "IOCON PIO1_11");
static_assert(offsetof(LPC_IOCON_Type, PIO1_12) == 0x090, "IOCON PIO1_12");
static_assert(offsetof(LPC_IOCON_Type, PIO1_13) == 0x094, "IOCON PIO1_13");
static_assert(offsetof(LPC_IOCON_Type, PIO1_14) == 0x098, "IOCON PIO1_14");
static_assert(offsetof(LPC_IOCON_Type, PIO1_15) == 0x09C, "IOCON PIO1_15");
static_assert(offsetof(LPC_IOCON_Type, PIO1_16) == 0x0A0, "IOCON PIO1_16");
static_assert(offsetof(LPC_IOCON_Type, PIO1_17) == 0x0A4, "IOCON PIO1_17");
static_assert(offsetof(LPC_IOCON_Type, PIO1_18) == 0x0A8, "IOCON PIO1_18");
static_assert(offsetof(LPC_IOCON_Type, PIO1_19) == 0x0AC, "IOCON PIO1_19");
static_assert(offsetof(LPC_IOCON_Type, PIO1_20) == 0x0B0, "IOCON PIO1_20");
static_assert(offsetof(LPC_IOCON_Type, PIO1_21) == 0x0B4, "IOCON PIO1_21");
static_assert(offsetof(LPC_IOCON_Type, PIO1_22) == 0x0B8, "IOCON PIO1_22");
static_assert(offsetof(LPC_IOCON_Type, PIO1_23) == 0x0BC, "IOCON PIO1_23");
static_assert(offsetof(LPC_IOCON_Type, PIO1_24) == 0x0C0, "IOCON PIO1_24");
static_assert(offsetof(LPC_IOCON_Type, PIO1_25) == 0x0C4, "IOCON PIO1_25");
static_assert(offsetof(LPC_IOCON_Type, PIO1_26) == 0x0C8, "IOCON PIO1_26");
static_assert(offsetof(LPC_IOCON_Type, PIO1_27) == 0x0CC, "IOCON PIO1_27");
static_assert(offsetof(LPC_IOCON_Type, PIO1_28) == 0x0D0, "IOCON PIO1_28");
static_assert(offsetof(LPC_IOCON_Type, PIO1_29) == 0x0D4, "IOCON PIO1_29");
static_assert(offsetof(LPC_IOCON_Type, PIO1_30) == 0x0D8, "IOCON PIO1_30");
static_assert(offsetof(LPC_IOCON_Type, PIO1_31) == 0x0DC, "IOCON PIO1_31");
static_assert(sizeof(LPC_IOCON_Type) == 0x0E0, "IOCON size");

/* Fields of every pin register. */
#define IOCON_FUNC_MASK         (7u << 0)   /* FUNC: the pin's function, numbered per pin */
#define IOCON_MODE_MASK         (3u << 3)   /* MODE: the pin's resistor */
#define IOCON_MODE_INACTIVE     (0u << 3)
#define IOCON_MODE_PULLDOWN     (1u << 3)
#define IOCON_MODE_PULLUP       (2u << 3)
#define IOCON_MODE_REPEATER     (3u << 3)
#define IOCON_HYS               (1u << 5)   /* input hysteresis */
#define IOCON_INV               (1u << 6)   /* input inverted */
#define IOCON_ADMODE            (1u << 7)   /* analogue-capable pins: 1 digital, 0 analogue; reserved (1 at reset) elsewhere */
#define IOCON_FILTR             (1u << 8)   /* analogue-capable pins: 1 turns the 10 ns glitch filter off */
#define IOCON_I2CMODE_MASK      (3u << 8)   /* P0.4, P0.5: 0 I2C standard/fast, 1 GPIO, 2 Fast-mode Plus */
#define IOCON_OD                (1u << 10)  /* pseudo open-drain output */

/* FUNC values the firmware selects. GPIO is function 0 on every pin but P0.0
 * (RESET) and P0.10..P0.15 (SWCLK, TDI, TMS, TDO, TRST, SWDIO), where it is
 * function 1. */
#define IOCON_FUNC_GPIO         0u
#define IOCON_FUNC_GPIO_DEBUG   1u   /* GPIO on P0.0 and P0.10..P0.15 */
#define IOCON_FUNC_RESET        0u   /* P0.0 */
#define IOCON_FUNC_SWCLK        0u   /* P0.10 */
#define IOCON_FUNC_SWDIO        0u   /* P0.15 */
#define IOCON_FUNC_CLKOUT       1u   /* P0.1 */
#define IOCON_FUNC_SCL          1u   /* P0.4 */
#define IOCON_FUNC_SDA          1u   /* P0.5 */
#define IOCON_FUNC_MOSI0        1u   /* P0.9 */
#define IOCON_FUNC_SCK0_PIO1_29 1u   /* P1.29 */
#define IOCON_FUNC_AD7          1u   /* P0.23 */
#define IOCON_FUNC_SCK1_PIO1_20 2u   /* P1.20 */
#define IOCON_FUNC_MISO1_PIO1_21 2u  /* P1.21 */
#define IOCON_FUNC_MOSI1_PIO1_22 2u  /* P1.22 */

/* A pin's index among the IOCON registers and in PINTSEL: P0.0..P0.23 are
 * 0..23, P1.0..P1.31 are 24..55. */
#define IOCON_PORT1_FIRST       24u
#define IOCON_PIN_INDEX(port, bit) ((port) == 0 ? (bit) : IOCON_PORT1_FIRST + (bit))

/* ---- System control (0x40048000) -------------------------------------------
 * Clock, reset and power configuration. A set bit in PDRUNCFG, PDSLEEPCFG or
 * PDAWAKECFG powers the block down (now, in deep-sleep/power-down, after wake). */
typedef struct {
    __IO uint32_t SYSMEMREMAP;      /* 0x000 */
    __IO uint32_t PRESETCTRL;       /* 0x004 peripheral reset: 0 SSP0, 1 I2C, 2 SSP1 (1 = released) */
    __IO uint32_t SYSPLLCTRL;       /* 0x008 MSEL 4..0, PSEL 6..5 */
    __I  uint32_t SYSPLLSTAT;       /* 0x00C bit 0 LOCK */
    __IO uint32_t USBPLLCTRL;       /* 0x010 */
    __I  uint32_t USBPLLSTAT;       /* 0x014 bit 0 LOCK */
    uint32_t reserved_018[2];
    __IO uint32_t SYSOSCCTRL;       /* 0x020 BYPASS 0, FREQRANGE 1 */
    __IO uint32_t WDTOSCCTRL;       /* 0x024 */
    uint32_t reserved_028[2];
    __IO uint32_t SYSRSTSTAT;       /* 0x030 */
    uint32_t reserved_034[3];
    __IO uint32_t SYSPLLCLKSEL;     /* 0x040 0 IRC, 1 crystal */
    __IO uint32_t SYSPLLCLKUEN;     /* 0x044 write 0 then 1 to take the new source */
    __IO uint32_t USBPLLCLKSEL;     /* 0x048 */
    __IO uint32_t USBPLLCLKUEN;     /* 0x04C */
    uint32_t reserved_050[8];
    __IO uint32_t MAINCLKSEL;       /* 0x070 0 IRC, 1 PLL input, 2 WDT osc, 3 PLL output */
    __IO uint32_t MAINCLKUEN;       /* 0x074 */
    __IO uint32_t SYSAHBCLKDIV;     /* 0x078 system clock = main clock / DIV */
    uint32_t reserved_07C;
    __IO uint32_t SYSAHBCLKCTRL;    /* 0x080 AHB clock enables */
    uint32_t reserved_084[4];
    __IO uint32_t SSP0CLKDIV;       /* 0x094 */
    __IO uint32_t UARTCLKDIV;       /* 0x098 */
    __IO uint32_t SSP1CLKDIV;       /* 0x09C */
    uint32_t reserved_0A0[8];
    __IO uint32_t USBCLKSEL;        /* 0x0C0 0 USB PLL out, 1 main clock */
    __IO uint32_t USBCLKUEN;        /* 0x0C4 */
    __IO uint32_t USBCLKDIV;        /* 0x0C8 */
    uint32_t reserved_0CC[5];
    __IO uint32_t CLKOUTSEL;        /* 0x0E0 */
    __IO uint32_t CLKOUTUEN;        /* 0x0E4 */
    __IO uint32_t CLKOUTDIV;        /* 0x0E8 */
    uint32_t reserved_0EC[5];
    __I  uint32_t PIOPORCAP0;       /* 0x100 pin levels latched at power-on */
    __I  uint32_t PIOPORCAP1;       /* 0x104 */
    uint32_t reserved_108[18];
    __IO uint32_t BODCTRL;          /* 0x150 */
    __IO uint32_t SYSTCKCAL;        /* 0x154 */
    uint32_t reserved_158[6];
    __IO uint32_t IRQLATENCY;       /* 0x170 */
    __IO uint32_t NMISRC;           /* 0x174 */
    __IO uint32_t PINTSEL[8];       /* 0x178 pin of pin interrupt n: P0.0..23 = 0..23, P1.0..31 = 24..55 */
    __IO uint32_t USBCLKCTRL;       /* 0x198 */
    __I  uint32_t USBCLKST;         /* 0x19C */
    uint32_t reserved_1A0[25];
    __IO uint32_t STARTERP0;        /* 0x204 wake-up from pin interrupt n (bit n) */
    uint32_t reserved_208[3];
    __IO uint32_t STARTERP1;        /* 0x214 wake-up from WDT (12), BOD (13), USB (19), GINT0/1 (20, 21) */
    uint32_t reserved_218[6];
    __IO uint32_t PDSLEEPCFG;       /* 0x230 */
    __IO uint32_t PDAWAKECFG;       /* 0x234 */
    __IO uint32_t PDRUNCFG;         /* 0x238 */
    uint32_t reserved_23C[110];
    __I  uint32_t DEVICE_ID;        /* 0x3F4 */
} LPC_SYSCON_Type;

static_assert(offsetof(LPC_SYSCON_Type, SYSMEMREMAP) == 0x000, "SYSCON SYSMEMREMAP");
static_assert(offsetof(LPC_SYSCON_Type, PRESETCTRL) == 0x004, "SYSCON PRESETCTRL");
static_assert(offsetof(LPC_SYSCON_Type, SYSPLLCTRL) == 0x008, "SYSCON SYSPLLCTRL");
static_assert(offsetof(LPC_SYSCON_Type, SYSPLLSTAT) == 0x00C, "SYSCON SYSPLLSTAT");
static_assert(offsetof(LPC_SYSCON_Type, USBPLLCTRL) == 0x010, "SYSCON USBPLLCTRL");
static_assert(offsetof(LPC_SYSCON_Type, USBPLLSTAT) == 0x014, "SYSCON USBPLLSTAT");
static_assert(offsetof(LPC_SYSCON_Type, SYSOSCCTRL) == 0x020, "SYSCON SYSOSCCTRL");
static_assert(offsetof(LPC_SYSCON_Type, WDTOSCCTRL) == 0x024, "SYSCON WDTOSCCTRL");
static_assert(offsetof(LPC_SYSCON_Type, SYSRSTSTAT) == 0x030, "SYSCON SYSRSTSTAT");
static_assert(offsetof(LPC_SYSCON_Type, SYSPLLCLKSEL) == 0x040, "SYSCON SYSPLLCLKSEL");
static_assert(offsetof(LPC_SYSCON_Type, SYSPLLCLKUEN) == 0x044, "SYSCON SYSPLLCLKUEN");
static_assert(offsetof(LPC_SYSCON_Type, USBPLLCLKSEL) == 0x048, "SYSCON USBPLLCLKSEL");
static_assert(offsetof(LPC_SYSCON_Type, USBPLLCLKUEN) == 0x04C, "SYSCON USBPLLCLKUEN");
static_assert(offsetof(LPC_SYSCON_Type, MAINCLKSEL) == 0x070, "SYSCON MAINCLKSEL");
static_assert(offsetof(LPC_SYSCON_Type, MAINCLKUEN) == 0x074, "SYSCON MAINCLKUEN");
static_assert(offsetof(LPC_SYSCON_Type, SYSAHBCLKDIV) == 0x078, "SYSCON SYSAHBCLKDIV");
static_assert(offsetof(LPC_SYSCON_Type, SYSAHBCLKCTRL) == 0x080, "SYSCON SYSAHBCLKCTRL");
static_assert(offsetof(LPC_SYSCON_Type, SSP0CLKDIV) == 0x094, "SYSCON SSP0CLKDIV");
static_assert(offsetof(LPC_SYSCON_Type, UARTCLKDIV) == 0x098, "SYSCON UARTCLKDIV");
static_assert(offsetof(LPC_SYSCON_Type, SSP1CLKDIV) == 0x09C, "SYSCON SSP1CLKDIV");
static_assert(offsetof(LPC_SYSCON_Type, USBCLKSEL) == 0x0C0, "SYSCON USBCLKSEL");
static_assert(offsetof(LPC_SYSCON_Type, USBCLKUEN) == 0x0C4, "SYSCON USBCLKUEN");
static_assert(offsetof(LPC_SYSCON_Type, USBCLKDIV) == 0x0C8, "SYSCON USBCLKDIV");
static_assert(offsetof(LPC_SYSCON_Type, CLKOUTSEL) == 0x0E0, "SYSCON CLKOUTSEL");
static_assert(offsetof(LPC_SYSCON_Type, CLKOUTUEN) == 0x0E4, "SYSCON CLKOUTUEN");
static_assert(offsetof(LPC_SYSCON_Type, CLKOUTDIV) == 0x0E8, "SYSCON CLKOUTDIV");
static_assert(offsetof(LPC_SYSCON_Type, PIOPORCAP0) == 0x100, "SYSCON PIOPORCAP0");
static_assert(offsetof(LPC_SYSCON_Type, PIOPORCAP1) == 0x104, "SYSCON PIOPORCAP1");
static_assert(offsetof(LPC_SYSCON_Type, BODCTRL) == 0x150, "SYSCON BODCTRL");
static_assert(offsetof(LPC_SYSCON_Type, SYSTCKCAL) == 0x154, "SYSCON SYSTCKCAL");
static_assert(offsetof(LPC_SYSCON_Type, IRQLATENCY) == 0x170, "SYSCON IRQLATENCY");
static_assert(offsetof(LPC_SYSCON_Type, NMISRC) == 0x174, "SYSCON NMISRC");
static_assert(offsetof(LPC_SYSCON_Type, PINTSEL) == 0x178, "SYSCON PINTSEL");
static_assert(offsetof(LPC_SYSCON_Type, PINTSEL[7]) == 0x194, "SYSCON PINTSEL7");
static_assert(offsetof(LPC_SYSCON_Type, USBCLKCTRL) == 0x198, "SYSCON USBCLKCTRL");
static_assert(offsetof(LPC_SYSCON_Type, USBCLKST) == 0x19C, "SYSCON USBCLKST");
static_assert(offsetof(LPC_SYSCON_Type, STARTERP0) == 0x204, "SYSCON STARTERP0");
static_assert(offsetof(LPC_SYSCON_Type, STARTERP1) == 0x214, "SYSCON STARTERP1");
static_assert(offsetof(LPC_SYSCON_Type, PDSLEEPCFG) == 0x230, "SYSCON PDSLEEPCFG");
static_assert(offsetof(LPC_SYSCON_Type, PDAWAKECFG) == 0x234, "SYSCON PDAWAKECFG");
static_assert(offsetof(LPC_SYSCON_Type, PDRUNCFG) == 0x238, "SYSCON PDRUNCFG");
static_assert(offsetof(LPC_SYSCON_Type, DEVICE_ID) == 0x3F4, "SYSCON DEVICE_ID");

/* PRESETCTRL: a block is held in reset while its bit is 0. */
#define PRESETCTRL_SSP0_RST_N   (1u << 0)
#define PRESETCTRL_I2C_RST_N    (1u << 1)
#define PRESETCTRL_SSP1_RST_N   (1u << 2)

/* SYSPLLCTRL and USBPLLCTRL: output = input * (MSEL + 1); the CCO runs at
 * output * 2 * 2^PSEL and must stay within 156..320 MHz. */
#define SYSPLLCTRL_MSEL(m)      ((m) << 0)     /* multiplier minus one, 0..31 */
#define SYSPLLCTRL_MSEL_MASK    (0x1Fu << 0)
#define SYSPLLCTRL_PSEL(p)      ((p) << 5)     /* post divider 2 * 2^PSEL, PSEL 0..3 */
#define PLLSTAT_LOCK            (1u << 0)      /* SYSPLLSTAT, USBPLLSTAT: the PLL is locked */

#define SYSOSCCTRL_BYPASS       (1u << 0)      /* crystal oscillator bypassed: an external clock on XTALIN */
#define SYSOSCCTRL_FREQRANGE    (1u << 1)      /* 0: 1..20 MHz crystal, 1: 15..25 MHz */

/* SYSPLLCLKSEL and USBPLLCLKSEL: the PLL's input. */
#define PLLCLKSEL_IRC           0u
#define PLLCLKSEL_SYSOSC        1u             /* the crystal oscillator */
/* SYSPLLCLKUEN, USBPLLCLKUEN, MAINCLKUEN, USBCLKUEN, CLKOUTUEN: the new
 * select is taken on a 0 -> 1 write of ENA. */
#define CLKUEN_ENA              (1u << 0)

#define MAINCLKSEL_SEL_MASK     (3u << 0)
#define MAINCLKSEL_IRC          0u
#define MAINCLKSEL_PLLIN        1u             /* the system PLL's input */
#define MAINCLKSEL_WDTOSC       2u
#define MAINCLKSEL_PLLOUT       3u             /* the system PLL's output */
#define USBCLKSEL_USBPLLOUT     0u
#define USBCLKSEL_MAINCLK       1u

/* SYSAHBCLKCTRL: a block's registers are clocked while its bit is 1. */
#define SYSAHBCLKCTRL_SYS        (1u << 0)   /* reads 1 */
#define SYSAHBCLKCTRL_ROM        (1u << 1)
#define SYSAHBCLKCTRL_RAM0       (1u << 2)
#define SYSAHBCLKCTRL_FLASHREG   (1u << 3)
#define SYSAHBCLKCTRL_FLASHARRAY (1u << 4)
#define SYSAHBCLKCTRL_I2C        (1u << 5)
#define SYSAHBCLKCTRL_GPIO       (1u << 6)
#define SYSAHBCLKCTRL_CT16B0     (1u << 7)
#define SYSAHBCLKCTRL_CT16B1     (1u << 8)
#define SYSAHBCLKCTRL_CT32B0     (1u << 9)
#define SYSAHBCLKCTRL_CT32B1     (1u << 10)
#define SYSAHBCLKCTRL_SSP0       (1u << 11)
#define SYSAHBCLKCTRL_USART      (1u << 12)
#define SYSAHBCLKCTRL_ADC        (1u << 13)
#define SYSAHBCLKCTRL_USB        (1u << 14)
#define SYSAHBCLKCTRL_WWDT       (1u << 15)
#define SYSAHBCLKCTRL_IOCON      (1u << 16)
#define SYSAHBCLKCTRL_SSP1       (1u << 18)
#define SYSAHBCLKCTRL_PINT       (1u << 19)  /* pin interrupts */
#define SYSAHBCLKCTRL_GROUP0INT  (1u << 23)
#define SYSAHBCLKCTRL_GROUP1INT  (1u << 24)
#define SYSAHBCLKCTRL_RAM1       (1u << 26)
#define SYSAHBCLKCTRL_USBSRAM    (1u << 27)  /* the USB RAM at 0x20004000; off at reset */

/* PDRUNCFG, and PDAWAKECFG with the same bits: a block is powered down while
 * its bit is 1. */
#define PDRUNCFG_IRCOUT_PD      (1u << 0)
#define PDRUNCFG_IRC_PD         (1u << 1)
#define PDRUNCFG_FLASH_PD       (1u << 2)
#define PDRUNCFG_BOD_PD         (1u << 3)
#define PDRUNCFG_ADC_PD         (1u << 4)
#define PDRUNCFG_SYSOSC_PD      (1u << 5)
#define PDRUNCFG_WDTOSC_PD      (1u << 6)
#define PDRUNCFG_SYSPLL_PD      (1u << 7)
#define PDRUNCFG_USBPLL_PD      (1u << 8)
#define PDRUNCFG_USBPAD_PD      (1u << 10)
/* PDSLEEPCFG: the two blocks that may stay powered in deep-sleep and power-down. */
#define PDSLEEPCFG_BOD_PD       (1u << 3)
#define PDSLEEPCFG_WDTOSC_PD    (1u << 6)

/* PINTSEL[n]: the pin of pin-interrupt channel n, by IOCON_PIN_INDEX. */
#define PINTSEL_INTPIN_MASK     0x3Fu

/* STARTERP0 and STARTERP1: the interrupts that wake the core from deep-sleep
 * and power-down. */
#define STARTERP0_PINT(n)       (1u << (n))  /* PINTn: pin-interrupt channel n */
#define STARTERP1_WWDTINT       (1u << 12)
#define STARTERP1_BODINT        (1u << 13)
#define STARTERP1_USB_WAKEUP    (1u << 19)
#define STARTERP1_GPIOINT0      (1u << 20)
#define STARTERP1_GPIOINT1      (1u << 21)

/* ---- Pin interrupts (0x4004C000) -------------------------------------------
 * Bit n of every register is pin-interrupt channel n. ISEL: 0 edge, 1 level.
 * IENR: rising edge / level enable. IENF: falling edge enable, or in level
 * mode the active level (1 = high). The S- and C- registers set and clear
 * bits of IENR/IENF by writing ones; RISE, FALL and IST clear by writing ones. */
typedef struct {
    __IO uint32_t ISEL;         /* 0x000 */
    __IO uint32_t IENR;         /* 0x004 */
    __O  uint32_t SIENR;        /* 0x008 */
    __O  uint32_t CIENR;        /* 0x00C */
    __IO uint32_t IENF;         /* 0x010 */
    __O  uint32_t SIENF;        /* 0x014 */
    __O  uint32_t CIENF;        /* 0x018 */
    __IO uint32_t RISE;         /* 0x01C rising edge detected */
    __IO uint32_t FALL;         /* 0x020 falling edge detected */
    __IO uint32_t IST;          /* 0x024 interrupt status; a write of 1 in level mode flips IENF */
    __IO uint32_t PMCTRL;       /* 0x028 pattern match control */
    __IO uint32_t PMSRC;        /* 0x02C */
    __IO uint32_t PMCFG;        /* 0x030 */
} LPC_GPIO_PIN_INT_Type;

static_assert(offsetof(LPC_GPIO_PIN_INT_Type, ISEL) == 0x000, "PINT ISEL");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, IENR) == 0x004, "PINT IENR");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, SIENR) == 0x008, "PINT SIENR");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, CIENR) == 0x00C, "PINT CIENR");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, IENF) == 0x010, "PINT IENF");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, SIENF) == 0x014, "PINT SIENF");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, CIENF) == 0x018, "PINT CIENF");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, RISE) == 0x01C, "PINT RISE");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, FALL) == 0x020, "PINT FALL");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, IST) == 0x024, "PINT IST");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, PMCTRL) == 0x028, "PINT PMCTRL");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, PMSRC) == 0x02C, "PINT PMSRC");
static_assert(offsetof(LPC_GPIO_PIN_INT_Type, PMCFG) == 0x030, "PINT PMCFG");

#define PINT_CHANNELS           8u
#define PINT_CH(n)              (1u << (n))  /* channel n's bit in ISEL..IST */

/* ---- GPIO group interrupts 0 (0x4005C000) and 1 (0x40060000) ----------------
 * CTRL: INT 0 (flag, write 1 to clear), COMB 1 (0 OR, 1 AND of the enabled
 * pins), TRIG 2 (0 edge, 1 level). PORT_POL: 1 = pin active high.
 * PORT_ENA: 1 = pin takes part in the group. */
typedef struct {
    __IO uint32_t CTRL;         /* 0x000 */
    uint32_t reserved_004[7];
    __IO uint32_t PORT_POL[2];  /* 0x020 */
    uint32_t reserved_028[6];
    __IO uint32_t PORT_ENA[2];  /* 0x040 */
} LPC_GPIO_GROUP_INTx_Type;

static_assert(offsetof(LPC_GPIO_GROUP_INTx_Type, CTRL) == 0x000, "GINT CTRL");
static_assert(offsetof(LPC_GPIO_GROUP_INTx_Type, PORT_POL) == 0x020, "GINT PORT_POL");
static_assert(offsetof(LPC_GPIO_GROUP_INTx_Type, PORT_ENA) == 0x040, "GINT PORT_ENA");
static_assert(offsetof(LPC_GPIO_GROUP_INTx_Type, PORT_ENA[1]) == 0x044, "GINT PORT_ENA1");

#define GINT_CTRL_INT           (1u << 0)   /* interrupt flag; write 1 to clear */
#define GINT_CTRL_COMB          (1u << 1)   /* 0: OR of the enabled pins, 1: AND */
#define GINT_CTRL_TRIG          (1u << 2)   /* 0: edge, 1: level */

/* ---- GPIO ports (AHB, 0x50000000) ------------------------------------------
 * B[n] / W[n]: the level of one pin as a byte / word, pin n of port 0 at
 * index n, pin n of port 1 at index 32 + n. The port registers take bit n
 * for pin n. SET reads back the output latch; CLR and NOT write ones only. */
typedef struct {
    __IO uint8_t  B[64];            /* 0x0000 */
    uint8_t reserved_0040[0x1000 - 0x0040];
    __IO uint32_t W[64];            /* 0x1000 */
    uint32_t reserved_1100[(0x2000 - 0x1100) / 4];
    __IO uint32_t DIR[2];           /* 0x2000 1 = output */
    uint32_t reserved_2008[30];
    __IO uint32_t MASK[2];          /* 0x2080 1 = pin masked out of MPIN */
    uint32_t reserved_2088[30];
    __IO uint32_t PIN[2];           /* 0x2100 pin levels; a write sets the outputs */
    uint32_t reserved_2108[30];
    __IO uint32_t MPIN[2];          /* 0x2180 PIN through MASK */
    uint32_t reserved_2188[30];
    __IO uint32_t SET[2];           /* 0x2200 1 = drive high */
    uint32_t reserved_2208[30];
    __O  uint32_t CLR[2];           /* 0x2280 1 = drive low */
    uint32_t reserved_2288[30];
    __O  uint32_t NOT[2];           /* 0x2300 1 = toggle */
} LPC_GPIO_Type;

static_assert(offsetof(LPC_GPIO_Type, B) == 0x0000, "GPIO B");
static_assert(offsetof(LPC_GPIO_Type, B[32]) == 0x0020, "GPIO B port 1");
static_assert(offsetof(LPC_GPIO_Type, W) == 0x1000, "GPIO W");
static_assert(offsetof(LPC_GPIO_Type, W[32]) == 0x1080, "GPIO W port 1");
static_assert(offsetof(LPC_GPIO_Type, DIR) == 0x2000, "GPIO DIR");
static_assert(offsetof(LPC_GPIO_Type, MASK) == 0x2080, "GPIO MASK");
static_assert(offsetof(LPC_GPIO_Type, PIN) == 0x2100, "GPIO PIN");
static_assert(offsetof(LPC_GPIO_Type, MPIN) == 0x2180, "GPIO MPIN");
static_assert(offsetof(LPC_GPIO_Type, SET) == 0x2200, "GPIO SET");
static_assert(offsetof(LPC_GPIO_Type, CLR) == 0x2280, "GPIO CLR");
static_assert(offsetof(LPC_GPIO_Type, NOT) == 0x2300, "GPIO NOT");
static_assert(offsetof(LPC_GPIO_Type, NOT[1]) == 0x2304, "GPIO NOT1");

/* ---- Memory map --------------------------------------------------------------- */
#define LPC_FLASH_BASE          0x00000000UL
#define LPC_RAM_BASE            0x10000000UL
#define LPC_SRAM1_BASE          0x20000000UL
#define LPC_USBRAM_BASE         0x20004000UL
#define LPC_USBRAM_SIZE         0x800UL
#define LPC_APB0_BASE           0x40000000UL
#define LPC_AHB_BASE            0x50000000UL

#define LPC_I2C_BASE            (LPC_APB0_BASE + 0x00000)
#define LPC_WWDT_BASE           (LPC_APB0_BASE + 0x04000)
#define LPC_USART_BASE          (LPC_APB0_BASE + 0x08000)
#define LPC_CT16B0_BASE         (LPC_APB0_BASE + 0x0C000)
#define LPC_CT16B1_BASE         (LPC_APB0_BASE + 0x10000)
#define LPC_CT32B0_BASE         (LPC_APB0_BASE + 0x14000)
#define LPC_CT32B1_BASE         (LPC_APB0_BASE + 0x18000)
#define LPC_ADC_BASE            (LPC_APB0_BASE + 0x1C000)
#define LPC_PMU_BASE            (LPC_APB0_BASE + 0x38000)
#define LPC_FLASHCTRL_BASE      (LPC_APB0_BASE + 0x3C000)
#define LPC_SSP0_BASE           (LPC_APB0_BASE + 0x40000)
#define LPC_IOCON_BASE          (LPC_APB0_BASE + 0x44000)
#define LPC_SYSCON_BASE         (LPC_APB0_BASE + 0x48000)
#define LPC_GPIO_PIN_INT_BASE   (LPC_APB0_BASE + 0x4C000)
#define LPC_SSP1_BASE           (LPC_APB0_BASE + 0x58000)
#define LPC_GPIO_GROUP_INT0_BASE (LPC_APB0_BASE + 0x5C000)
#define LPC_GPIO_GROUP_INT1_BASE (LPC_APB0_BASE + 0x60000)
#define LPC_USB_BASE            (LPC_APB0_BASE + 0x80000)
#define LPC_GPIO_BASE           (LPC_AHB_BASE + 0x00000)

#define LPC_I2C             ((LPC_I2C_Type *) LPC_I2C_BASE)
#define LPC_ADC             ((LPC_ADC_Type *) LPC_ADC_BASE)
#define LPC_PMU             ((LPC_PMU_Type *) LPC_PMU_BASE)
#define LPC_SSP0            ((LPC_SSPx_Type *) LPC_SSP0_BASE)
#define LPC_SSP1            ((LPC_SSPx_Type *) LPC_SSP1_BASE)
#define LPC_IOCON           ((LPC_IOCON_Type *) LPC_IOCON_BASE)
#define LPC_SYSCON          ((LPC_SYSCON_Type *) LPC_SYSCON_BASE)
#define LPC_GPIO_PIN_INT    ((LPC_GPIO_PIN_INT_Type *) LPC_GPIO_PIN_INT_BASE)
#define LPC_GPIO_GROUP_INT0 ((LPC_GPIO_GROUP_INTx_Type *) LPC_GPIO_GROUP_INT0_BASE)
#define LPC_GPIO_GROUP_INT1 ((LPC_GPIO_GROUP_INTx_Type *) LPC_GPIO_GROUP_INT1_BASE)
#define LPC_GPIO            ((LPC_GPIO_Type *) LPC_GPIO_BASE)

#endif /* LPC11UXX_H */
