/*
 * Reset entry, exception vector table and default handlers.
 *
 * The vector table sits at address 0, where the boot ROM and the core look for
 * it: slot 0 is the initial stack pointer, the others handler addresses. The
 * boot ROM runs the image only if the 32-bit sum of slots 0..7 is zero; slot 7
 * is left 0 here and filled in by the build after linking.
 *
 * Every handler name is weak, so a driver that defines the same name takes its
 * slot. Names with plain C linkage: the table is built from them and the
 * debugger and the board tests find them under these names.
 */
#include "LPC11Uxx.h"

#define WEAK        __attribute__((weak))
#define ALIAS(f)    __attribute__((weak, alias(#f)))

extern "C" {

/* Linker-defined. */
extern unsigned int _vStackTop;
extern unsigned int __data_section_table;
extern unsigned int __data_section_table_end;
extern unsigned int __bss_section_table_end;

void ResetISR(void);
void __main(void);
void data_init(unsigned int romstart, unsigned int start, unsigned int len);
void bss_init(unsigned int start, unsigned int len);

WEAK void NMI_Handler(void);
WEAK void HardFault_Handler(void);
WEAK void SVCall_Handler(void);
WEAK void PendSV_Handler(void);
WEAK void SysTick_Handler(void);
void IntDefaultHandler(void);

void FLEX_INT0_IRQHandler(void) ALIAS(IntDefaultHandler);
void FLEX_INT1_IRQHandler(void) ALIAS(IntDefaultHandler);
void FLEX_INT2_IRQHandler(void) ALIAS(IntDefaultHandler);
void FLEX_INT3_IRQHandler(void) ALIAS(IntDefaultHandler);
void FLEX_INT4_IRQHandler(void) ALIAS(IntDefaultHandler);
void FLEX_INT5_IRQHandler(void) ALIAS(IntDefaultHandler);
void FLEX_INT6_IRQHandler(void) ALIAS(IntDefaultHandler);
void FLEX_INT7_IRQHandler(void) ALIAS(IntDefaultHandler);
void GINT0_IRQHandler(void) ALIAS(IntDefaultHandler);
void GINT1_IRQHandler(void) ALIAS(IntDefaultHandler);
void SSP1_IRQHandler(void) ALIAS(IntDefaultHandler);
void I2C_IRQHandler(void) ALIAS(IntDefaultHandler);
void TIMER16_0_IRQHandler(void) ALIAS(IntDefaultHandler);
void TIMER16_1_IRQHandler(void) ALIAS(IntDefaultHandler);
void TIMER32_0_IRQHandler(void) ALIAS(IntDefaultHandler);
void TIMER32_1_IRQHandler(void) ALIAS(IntDefaultHandler);
void SSP0_IRQHandler(void) ALIAS(IntDefaultHandler);
void UART_IRQHandler(void) ALIAS(IntDefaultHandler);
void USB_IRQHandler(void) ALIAS(IntDefaultHandler);
void USB_FIQHandler(void) ALIAS(IntDefaultHandler);
void ADC_IRQHandler(void) ALIAS(IntDefaultHandler);
void WDT_IRQHandler(void) ALIAS(IntDefaultHandler);
void BOD_IRQHandler(void) ALIAS(IntDefaultHandler);
void FMC_IRQHandler(void) ALIAS(IntDefaultHandler);
void USBWakeup_IRQHandler(void) ALIAS(IntDefaultHandler);

typedef void (*tVectorEntry)(void);

/* 16 core exception slots, then NVIC lines 0..31. Declared extern first: a
 * const object would otherwise have internal linkage. */
extern const tVectorEntry g_pfnVectors[48];
__attribute__((section(".isr_vector"), used))
const tVectorEntry g_pfnVectors[48] = {
    reinterpret_cast<tVectorEntry>(&_vStackTop),  /* 0: initial stack pointer */
    ResetISR,                                   /* 1 */
    NMI_Handler,                                /* 2 */
    HardFault_Handler,                          /* 3 */
    nullptr, nullptr, nullptr,                  /* 4..6 */
    nullptr,                                    /* 7: vector checksum, set after linking */
    nullptr, nullptr, nullptr,                  /* 8..10 */
    SVCall_Handler,                             /* 11 */
    nullptr, nullptr,                           /* 12..13 */
    PendSV_Handler,                             /* 14 */
    SysTick_Handler,                            /* 15 */

    FLEX_INT0_IRQHandler,                       /* line 0 */
    FLEX_INT1_IRQHandler,                       /* 1 */
    FLEX_INT2_IRQHandler,                       /* 2 */
    FLEX_INT3_IRQHandler,                       /* 3 */
    FLEX_INT4_IRQHandler,                       /* 4 */
    FLEX_INT5_IRQHandler,                       /* 5 */
    FLEX_INT6_IRQHandler,                       /* 6 */
    FLEX_INT7_IRQHandler,                       /* 7 */
    GINT0_IRQHandler,                           /* 8 */
    GINT1_IRQHandler,                           /* 9 */
    nullptr, nullptr, nullptr, nullptr,         /* 10..13 */
    SSP1_IRQHandler,                            /* 14 */
    I2C_IRQHandler,                             /* 15 */
    TIMER16_0_IRQHandler,                       /* 16 */
    TIMER16_1_IRQHandler,                       /* 17 */
    TIMER32_0_IRQHandler,                       /* 18 */
    TIMER32_1_IRQHandler,                       /* 19 */
    SSP0_IRQHandler,                            /* 20 */
    UART_IRQHandler,                            /* 21 */
    USB_IRQHandler,                             /* 22 */
    USB_FIQHandler,                             /* 23 */
    ADC_IRQHandler,                             /* 24 */
    WDT_IRQHandler,                             /* 25 */
    BOD_IRQHandler,                             /* 26 */
    FMC_IRQHandler,                             /* 27 */
    nullptr, nullptr,                           /* 28..29 */
    USBWakeup_IRQHandler,                       /* 30 */
    nullptr,                                    /* 31 */
};

/* Copies in whole words while fewer than len bytes are done, so a length that
 * is not a multiple of 4 is rounded up. The linker aligns every region and
 * its length to 4, so the rounding never reaches past a section. */
__attribute__((noinline)) void data_init(unsigned int romstart, unsigned int start, unsigned int len)
{
    const unsigned int *src = reinterpret_cast<const unsigned int *>(romstart);
    unsigned int *dst = reinterpret_cast<unsigned int *>(start);
    for (unsigned int copied = 0; copied < len; copied += sizeof(unsigned int)) {
        *dst++ = *src++;
    }
}

__attribute__((noinline)) void bss_init(unsigned int start, unsigned int len)
{
    unsigned int *dst = reinterpret_cast<unsigned int *>(start);
    for (unsigned int cleared = 0; cleared < len; cleared += sizeof(unsigned int)) {
        *dst++ = 0;
    }
}

/* C++ does not let a program call main itself; the start hook reaches it
 * through its symbol under another name. */
int main_entry(void) __asm__("main");

__attribute__((noinline)) void __main(void)
{
    main_entry();
}

/* The stack pointer already holds slot 0 and interrupts are enabled. */
void ResetISR(void)
{
    const unsigned int *entry = &__data_section_table;

    /* Load address, run address, length per RAM region. */
    while (entry < &__data_section_table_end) {
        unsigned int load = *entry++;
        unsigned int run = *entry++;
        unsigned int len = *entry++;
        data_init(load, run, len);
    }
    /* The zeroed-data run follows directly: address, length per region. */
    while (entry < &__bss_section_table_end) {
        unsigned int start = *entry++;
        unsigned int len = *entry++;
        bss_init(start, len);
    }

    SystemInit();
    __main();

    for (;;) {
    }
}

void NMI_Handler(void)
{
    for (;;) {
    }
}

void HardFault_Handler(void)
{
    for (;;) {
    }
}

void SVCall_Handler(void)
{
    for (;;) {
    }
}

void PendSV_Handler(void)
{
    for (;;) {
    }
}

void SysTick_Handler(void)
{
    for (;;) {
    }
}

void IntDefaultHandler(void)
{
    for (;;) {
    }
}

} // extern "C"
