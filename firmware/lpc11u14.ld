/*
 * LPC11U14 memory layout: 32 KB flash, 4 KB local RAM, 2 KB USB RAM (LPC11U1x
 * data sheet, "Memory": 32 kB flash, 6 kB SRAM = 4 kB main + 2 kB USB SRAM).
 *
 * Flash: vector table at 0, then the section table that ResetISR walks, then
 * code, constants and the load image of the initialised data.
 * Local RAM: initialised data from its start, zeroed data after it, the stack
 * from the top down.
 * USB RAM: a data section of its own (input sections .ramusb2.data/.ramusb2.bss),
 * empty in this build; it serves as a run-time buffer through its address.
 * Second RAM: the 2 KB SRAM1 at 0x20000000 exists only on the larger LPC11U3x
 * parts. Its region has length 0, so that anything placed in .sram1.data or
 * .sram1.bss overflows it and the section table's entry for it stays at length 0.
 */

MEMORY
{
    MFlash32   (rx)  : ORIGIN = 0x00000000, LENGTH = 32K
    RamLoc4    (rwx) : ORIGIN = 0x10000000, LENGTH = 4K
    SRAM1_none (rwx) : ORIGIN = 0x20000000, LENGTH = 0
    RamUsb2    (rwx) : ORIGIN = 0x20004000, LENGTH = 2K
}

__top_MFlash32 = ORIGIN(MFlash32) + LENGTH(MFlash32);
__top_RamLoc4  = ORIGIN(RamLoc4) + LENGTH(RamLoc4);
__top_RamUsb2  = ORIGIN(RamUsb2) + LENGTH(RamUsb2);

_vStackTop = __top_RamLoc4;

/* Room the zeroed data must leave below the stack top. The deepest stack is
 * the menu redrawing its box (main, activateMenu, renderMenu, drawBox, lcd_line,
 * lcd_updateScreen, SSP_Send: 272 bytes of frames as -fstack-usage gives them),
 * preempted by SysTick's handler (32 bytes of exception frame + 12), itself by
 * the key interrupt reading the controller over I2C (32 + 72), by the I2C
 * interrupt (32 + 16) and, at priority 0 above them all, by an SSP handler
 * counting an overrun (32), with up to 4 bytes of frame alignment at each of the
 * four entries: 516, rounded to 8. On the virtual board a tour of every screen with keys
 * changing throughout reached 376 bytes. The weekday and month names live in
 * flash so that the 4 KB hold this worst case. */
__min_stack_size = 520;

ENTRY(ResetISR)

SECTIONS
{
    .text : ALIGN(4)
    {
        FILL(0xff)
        __vectors_start__ = .;
        KEEP(*(.isr_vector))
        __vectors_end__ = .;

        /* Section table, read by ResetISR. Regions in the order local RAM,
         * USB RAM, second RAM. */
        . = ALIGN(4);
        __section_table_start = .;
        __data_section_table = .;
        LONG(LOADADDR(.data));
        LONG(ADDR(.data));
        LONG(SIZEOF(.data));
        LONG(LOADADDR(.data_RamUsb2));
        LONG(ADDR(.data_RamUsb2));
        LONG(SIZEOF(.data_RamUsb2));
        LONG(LOADADDR(.data_SRAM1));
        LONG(ADDR(.data_SRAM1));
        LONG(SIZEOF(.data_SRAM1));
        __data_section_table_end = .;
        __bss_section_table = .;
        LONG(ADDR(.bss));
        LONG(SIZEOF(.bss));
        LONG(ADDR(.bss_RamUsb2));
        LONG(SIZEOF(.bss_RamUsb2));
        LONG(ADDR(.bss_SRAM1));
        LONG(SIZEOF(.bss_SRAM1));
        __bss_section_table_end = .;
        __section_table_end = .;

        /* Driver entry points stay in the image whether or not the
         * application calls them yet: the board tests call them by name. */
        KEEP(*lib_LPC11U14Dev*(.text .text.*))
        KEEP(*lib_VeskDev*(.text .text.*))

        *(.text .text.*)
        *(.rodata .rodata.* .constdata .constdata.*)
        . = ALIGN(4);
    } > MFlash32

    /* Unwind tables of the run-time library's helpers (division); the
     * firmware itself is built without exceptions. */
    .ARM.extab : ALIGN(4)
    {
        *(.ARM.extab* .gnu.linkonce.armextab.*)
    } > MFlash32

    .ARM.exidx : ALIGN(4)
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > MFlash32

    /* Static constructors and destructors would need run-time code that the
     * start-up does not have: everything is constant-initialised instead. */
    .init_array : ALIGN(4)
    {
        __init_array_start = .;
        KEEP(*(.preinit_array*))
        KEEP(*(.init_array*))
        KEEP(*(.ctors*))
        KEEP(*(.fini_array*))
        KEEP(*(.dtors*))
        __init_array_end = .;
    } > MFlash32
    ASSERT(SIZEOF(.init_array) == 0,
           "static initialisation at run time: make the object constexpr or constant-initialised")

    . = ALIGN(4);

    /* Local RAM: initialised data first, so it starts at 0x10000000. */
    .data : ALIGN(4)
    {
        _data = .;
        *(vtable)
        *(.ramfunc*)
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RamLoc4 AT > MFlash32

    /* Load image of the initialised data. */
    _etext = LOADADDR(.data);

    .data_RamUsb2 : ALIGN(4)
    {
        PROVIDE(__start_data_RamUsb2 = .);
        *(.ramusb2.data .ramusb2.data.*)
        . = ALIGN(4);
        PROVIDE(__end_data_RamUsb2 = .);
    } > RamUsb2 AT > MFlash32

    .data_SRAM1 : ALIGN(4)
    {
        PROVIDE(__start_data_SRAM1 = .);
        *(.sram1.data .sram1.data.*)
        . = ALIGN(4);
        PROVIDE(__end_data_SRAM1 = .);
    } > SRAM1_none AT > MFlash32

    .bss_RamUsb2 (NOLOAD) : ALIGN(4)
    {
        PROVIDE(__start_bss_RamUsb2 = .);
        *(.ramusb2.bss .ramusb2.bss.*)
        . = ALIGN(4);
        PROVIDE(__end_bss_RamUsb2 = .);
    } > RamUsb2

    .bss_SRAM1 (NOLOAD) : ALIGN(4)
    {
        PROVIDE(__start_bss_SRAM1 = .);
        *(.sram1.bss .sram1.bss.*)
        . = ALIGN(4);
        PROVIDE(__end_bss_SRAM1 = .);
    } > SRAM1_none

    .bss (NOLOAD) : ALIGN(4)
    {
        _bss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RamLoc4

    /* The stack's reserve as a section of its own, so that the region's use
     * (--print-memory-usage, "region overflowed") counts data + zeroed data +
     * reserve against the 4 KB. The stack itself grows down from _vStackTop and
     * may use all that the zeroed data leave. */
    .stack_reserve (NOLOAD) : ALIGN(8)
    {
        . = . + __min_stack_size;
    } > RamLoc4

    ASSERT(_vStackTop - _ebss >= __min_stack_size,
           "local RAM: data + zeroed data leave less than __min_stack_size for the stack")
    ASSERT(SIZEOF(.data_SRAM1) == 0 && SIZEOF(.bss_SRAM1) == 0,
           "second RAM: the LPC11U14 has none")
    /* The USB RAM's clock (SYSAHBCLKCTRL bit 27) is off at reset, so
     * ResetISR could not fill or clear it. */
    ASSERT(SIZEOF(.data_RamUsb2) == 0 && SIZEOF(.bss_RamUsb2) == 0,
           "USB RAM: nothing may be linked into it, it is not clocked at reset")
}
