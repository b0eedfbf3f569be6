/*
 * Cortex-M0 core: the system control space registers (SysTick, NVIC, SCB)
 * and the core functions the drivers use, under their customary names.
 *
 * Include through the device header, which sets __NVIC_PRIO_BITS first.
 */
#ifndef CORE_CM0_H
#define CORE_CM0_H

#include <stddef.h>
#include <stdint.h>

#ifndef __NVIC_PRIO_BITS
#error "include the device header, which declares the priority bits"
#endif

#ifndef __I
#define __I  volatile const
#define __O  volatile
#define __IO volatile
#endif

#define __STATIC_INLINE static inline __attribute__((always_inline))

/* ---- SysTick (0xE000E010) ------------------------------------------------- */
typedef struct {
    __IO uint32_t CTRL;         /* 0x000 ENABLE 0, TICKINT 1, CLKSOURCE 2, COUNTFLAG 16 */
    __IO uint32_t LOAD;         /* 0x004 reload value, 24 bits */
    __IO uint32_t VAL;          /* 0x008 current value; any write clears it and COUNTFLAG */
    __I  uint32_t CALIB;        /* 0x00C */
} SysTick_Type;

static_assert(offsetof(SysTick_Type, CTRL) == 0x000, "SysTick CTRL");
static_assert(offsetof(SysTick_Type, LOAD) == 0x004, "SysTick LOAD");
static_assert(offsetof(SysTick_Type, VAL) == 0x008, "SysTick VAL");
static_assert(offsetof(SysTick_Type, CALIB) == 0x00C, "SysTick CALIB");

#define SysTick_CTRL_ENABLE_Msk     (1UL << 0)
#define SysTick_CTRL_TICKINT_Msk    (1UL << 1)
#define SysTick_CTRL_CLKSOURCE_Msk  (1UL << 2)
#define SysTick_CTRL_COUNTFLAG_Msk  (1UL << 16)
#define SysTick_LOAD_RELOAD_Msk     0x00FFFFFFUL

/* ---- NVIC (0xE000E100) -----------------------------------------------------
 * One word of each enable/pending register covers all 32 lines. Priorities
 * are one byte per line, four lines to a word; only whole words may be
 * accessed on the M0. */
typedef struct {
    __IO uint32_t ISER[1];      /* 0x000 set-enable: write 1 to enable */
    uint32_t reserved_004[31];
    __IO uint32_t ICER[1];      /* 0x080 clear-enable: write 1 to disable */
    uint32_t reserved_084[31];
    __IO uint32_t ISPR[1];      /* 0x100 set-pending */
    uint32_t reserved_104[31];
    __IO uint32_t ICPR[1];      /* 0x180 clear-pending */
    uint32_t reserved_184[31];
    uint32_t reserved_200[64];
    union {
        __IO uint32_t IP[8];    /* 0x300 priority of line 4k+j in bits 8j+7..8j of word k */
        __IO uint32_t IPR[8];
    };
} NVIC_Type;

static_assert(offsetof(NVIC_Type, ISER) == 0x000, "NVIC ISER");
static_assert(offsetof(NVIC_Type, ICER) == 0x080, "NVIC ICER");
static_assert(offsetof(NVIC_Type, ISPR) == 0x100, "NVIC ISPR");
static_assert(offsetof(NVIC_Type, ICPR) == 0x180, "NVIC ICPR");
static_assert(offsetof(NVIC_Type, IP) == 0x300, "NVIC IP");
static_assert(offsetof(NVIC_Type, IPR) == 0x300, "NVIC IPR");
static_assert(offsetof(NVIC_Type, IP[7]) == 0x31C, "NVIC IP7");

/* ---- System control block (0xE000ED00) ------------------------------------
 * SHP[0] is SHPR2 (SVCall priority in bits 31..24), SHP[1] is SHPR3 (PendSV
 * in 23..16, SysTick in 31..24). */
typedef struct {
    __I  uint32_t CPUID;        /* 0x000 */
    __IO uint32_t ICSR;         /* 0x004 interrupt control and state */
    uint32_t reserved_008;      /* no VTOR on the M0 */
    __IO uint32_t AIRCR;        /* 0x00C */
    __IO uint32_t SCR;          /* 0x010 SLEEPONEXIT 1, SLEEPDEEP 2, SEVONPEND 4 */
    __I  uint32_t CCR;          /* 0x014 */
    uint32_t reserved_018;
    __IO uint32_t SHP[2];       /* 0x01C SHPR2, SHPR3 */
    __IO uint32_t SHCSR;        /* 0x024 */
} SCB_Type;

static_assert(offsetof(SCB_Type, CPUID) == 0x000, "SCB CPUID");
static_assert(offsetof(SCB_Type, ICSR) == 0x004, "SCB ICSR");
static_assert(offsetof(SCB_Type, AIRCR) == 0x00C, "SCB AIRCR");
static_assert(offsetof(SCB_Type, SCR) == 0x010, "SCB SCR");
static_assert(offsetof(SCB_Type, CCR) == 0x014, "SCB CCR");
static_assert(offsetof(SCB_Type, SHP) == 0x01C, "SCB SHPR2");
static_assert(offsetof(SCB_Type, SHP[1]) == 0x020, "SCB SHPR3");
static_assert(offsetof(SCB_Type, SHCSR) == 0x024, "SCB SHCSR");

#define SCB_ICSR_PENDSTSET_Msk      (1UL << 26)
#define SCB_ICSR_PENDSTCLR_Msk      (1UL << 25)
#define SCB_ICSR_PENDSVSET_Msk      (1UL << 28)
#define SCB_ICSR_NMIPENDSET_Msk     (1UL << 31)
#define SCB_AIRCR_VECTKEY           (0x05FAUL << 16)
#define SCB_AIRCR_SYSRESETREQ_Msk   (1UL << 2)
#define SCB_SCR_SLEEPONEXIT_Msk     (1UL << 1)
#define SCB_SCR_SLEEPDEEP_Msk       (1UL << 2)
#define SCB_SCR_SEVONPEND_Msk       (1UL << 4)

#define SCS_BASE        0xE000E000UL
#define SysTick_BASE    (SCS_BASE + 0x0010)
#define NVIC_BASE       (SCS_BASE + 0x0100)
#define SCB_BASE        (SCS_BASE + 0x0D00)

#define SysTick         ((SysTick_Type *) SysTick_BASE)
#define NVIC            ((NVIC_Type *) NVIC_BASE)
#define SCB             ((SCB_Type *) SCB_BASE)

/* ---- Instructions --------------------------------------------------------- */
__STATIC_INLINE void __NOP(void) { __asm volatile("nop"); }
__STATIC_INLINE void __WFI(void) { __asm volatile("wfi" ::: "memory"); }
__STATIC_INLINE void __WFE(void) { __asm volatile("wfe" ::: "memory"); }
__STATIC_INLINE void __SEV(void) { __asm volatile("sev"); }
__STATIC_INLINE void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
__STATIC_INLINE void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
__STATIC_INLINE void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
__STATIC_INLINE void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
__STATIC_INLINE void __DMB(void) { __asm volatile("dmb 0xF" ::: "memory"); }

/* ---- NVIC functions --------------------------------------------------------
 * A priority is the number of levels below the most urgent: the byte written
 * is priority << (8 - __NVIC_PRIO_BITS), so with 3 bits priority 1 is 0x20,
 * 2 is 0x40 and 7 (the least urgent) is 0xE0. */
#define NVIC_PRIO_SHIFT         (8U - __NVIC_PRIO_BITS)

__STATIC_INLINE uint32_t NVIC_LineBit(IRQn_Type IRQn)
{
    return 1UL << (static_cast<uint32_t>(IRQn) & 0x1FUL);
}

__STATIC_INLINE void NVIC_EnableIRQ(IRQn_Type IRQn) { NVIC->ISER[0] = NVIC_LineBit(IRQn); }
__STATIC_INLINE void NVIC_DisableIRQ(IRQn_Type IRQn) { NVIC->ICER[0] = NVIC_LineBit(IRQn); }
__STATIC_INLINE void NVIC_SetPendingIRQ(IRQn_Type IRQn) { NVIC->ISPR[0] = NVIC_LineBit(IRQn); }
__STATIC_INLINE void NVIC_ClearPendingIRQ(IRQn_Type IRQn) { NVIC->ICPR[0] = NVIC_LineBit(IRQn); }

__STATIC_INLINE uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn)
{
    return (NVIC->ISPR[0] & NVIC_LineBit(IRQn)) != 0 ? 1U : 0U;
}

/* Byte lane of an exception's priority within its word. */
__STATIC_INLINE uint32_t NVIC_PrioShift(IRQn_Type IRQn)
{
    return (static_cast<uint32_t>(IRQn) & 0x03UL) * 8U;
}

/* Word of SHP[] holding a core exception's priority: SVCall (-5) in SHPR2,
 * PendSV (-2) and SysTick (-1) in SHPR3. */
__STATIC_INLINE uint32_t NVIC_ShpIndex(IRQn_Type IRQn)
{
    return ((static_cast<uint32_t>(IRQn) & 0x0FUL) - 8U) >> 2;
}

__STATIC_INLINE void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority)
{
    uint32_t shift = NVIC_PrioShift(IRQn);
    uint32_t byte = (priority << NVIC_PRIO_SHIFT) & 0xFFUL;
    if (static_cast<int32_t>(IRQn) >= 0) {
        volatile uint32_t &word = NVIC->IP[static_cast<uint32_t>(IRQn) >> 2];
        word = (word & ~(0xFFUL << shift)) | (byte << shift);
    } else {
        volatile uint32_t &word = SCB->SHP[NVIC_ShpIndex(IRQn)];
        word = (word & ~(0xFFUL << shift)) | (byte << shift);
    }
}

__STATIC_INLINE uint32_t NVIC_GetPriority(IRQn_Type IRQn)
{
    uint32_t shift = NVIC_PrioShift(IRQn);
    uint32_t word = static_cast<int32_t>(IRQn) >= 0 ? NVIC->IP[static_cast<uint32_t>(IRQn) >> 2]
                                                      : SCB->SHP[NVIC_ShpIndex(IRQn)];
    return ((word >> shift) & 0xFFUL) >> NVIC_PRIO_SHIFT;
}

__STATIC_INLINE void NVIC_SystemReset(void)
{
    __DSB();
    SCB->AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ_Msk;
    __DSB();
    for (;;) {
    }
}

#endif /* CORE_CM0_H */
