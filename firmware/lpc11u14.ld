/*
 * LPC11U14 memory layout.
 *
 * Flash: vector table at 0, then the section table that ResetISR walks, then
 * code, constants and the load image of the initialised data.
 * Local RAM: initialised data from its start, zeroed data after it, the stack
 * from the top down. The second RAM and the USB RAM get data sections of
 * their own (input sections .sram1.data/.sram1.bss, .ramusb2.data/.ramusb2.bss),
 * empty in this build; the USB RAM serves as a run-time buffer through its
 * address.
 */

MEMORY
{
    MFlash128 (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
    RamLoc8   (rwx) : ORIGIN = 0x10000000, LENGTH = 8K
    SRAM1_2   (rwx) : ORIGIN = 0x20000000, LENGTH = 2K
    RamUsb2   (rwx) : ORIGIN = 0x20004000, LENGTH = 2K
}

__top_MFlash128 = ORIGIN(MFlash128) + LENGTH(MFlash128);
__top_RamLoc8   = ORIGIN(RamLoc8) + LENGTH(RamLoc8);
__top_SRAM1_2   = ORIGIN(SRAM1_2) + LENGTH(SRAM1_2);
__top_RamUsb2   = ORIGIN(RamUsb2) + LENGTH(RamUsb2);

_vStackTop = __top_RamLoc8;

/* Room the zeroed data must leave below the stack top. The deepest stack is
 * thread code preempted by a pin-interrupt handler running an I2C transaction,
 * itself preempted by the I2C handler. */
__min_stack_size = 1024;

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
        LONG(LOADADDR(.data_SRAM1_2));
        LONG(ADDR(.data_SRAM1_2));
        LONG(SIZEOF(.data_SRAM1_2));
        __data_section_table_end = .;
        __bss_section_table = .;
        LONG(ADDR(.bss));
        LONG(SIZEOF(.bss));
        LONG(ADDR(.bss_RamUsb2));
        LONG(SIZEOF(.bss_RamUsb2));
        LONG(ADDR(.bss_SRAM1_2));
        LONG(SIZEOF(.bss_SRAM1_2));
        __bss_section_table_end = .;
        __section_table_end = .;

        /* Driver entry points stay in the image whether or not the
         * application calls them yet: the board tests call them by name. */
        KEEP(*lib_LPC11U14Dev*(.text .text.*))
        KEEP(*lib_VeskDev*(.text .text.*))

        *(.text .text.*)
        *(.rodata .rodata.* .constdata .constdata.*)
        . = ALIGN(4);
    } > MFlash128

    /* Unwind tables of the run-time library's helpers (division); the
     * firmware itself is built without exceptions. */
    .ARM.extab : ALIGN(4)
    {
        *(.ARM.extab* .gnu.linkonce.armextab.*)
    } > MFlash128

    .ARM.exidx : ALIGN(4)
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > MFlash128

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
    } > MFlash128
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
    } > RamLoc8 AT > MFlash128

    /* Load image of the initialised data. */
    _etext = LOADADDR(.data);

    .data_RamUsb2 : ALIGN(4)
    {
        PROVIDE(__start_data_RamUsb2 = .);
        *(.ramusb2.data .ramusb2.data.*)
        . = ALIGN(4);
        PROVIDE(__end_data_RamUsb2 = .);
    } > RamUsb2 AT > MFlash128

    .data_SRAM1_2 : ALIGN(4)
    {
        PROVIDE(__start_data_SRAM1_2 = .);
        *(.sram1.data .sram1.data.*)
        . = ALIGN(4);
        PROVIDE(__end_data_SRAM1_2 = .);
    } > SRAM1_2 AT > MFlash128

    .bss_RamUsb2 (NOLOAD) : ALIGN(4)
    {
        PROVIDE(__start_bss_RamUsb2 = .);
        *(.ramusb2.bss .ramusb2.bss.*)
        . = ALIGN(4);
        PROVIDE(__end_bss_RamUsb2 = .);
    } > RamUsb2

    .bss_SRAM1_2 (NOLOAD) : ALIGN(4)
    {
        PROVIDE(__start_bss_SRAM1_2 = .);
        *(.sram1.bss .sram1.bss.*)
        . = ALIGN(4);
        PROVIDE(__end_bss_SRAM1_2 = .);
    } > SRAM1_2

    .bss (NOLOAD) : ALIGN(4)
    {
        _bss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RamLoc8

    ASSERT(_vStackTop - _ebss >= __min_stack_size,
           "local RAM: less than __min_stack_size left for the stack")
    /* The USB RAM's clock (SYSAHBCLKCTRL bit 27) is off at reset, so
     * ResetISR could not fill or clear it. */
    ASSERT(SIZEOF(.data_RamUsb2) == 0 && SIZEOF(.bss_RamUsb2) == 0,
           "USB RAM: nothing may be linked into it, it is not clocked at reset")
}
