/* An image linked for 8 KB of local RAM, the stack from 0x10002000 down: on the
   LPC11U14, with its 4 KB, the stack starts above the RAM. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 32K
  RAM (rwx)  : ORIGIN = 0x10000000, LENGTH = 8K
}
ENTRY(reset)
SECTIONS
{
  .text : {
    KEEP(*(.vectors))
    *(.text*)
  } > FLASH
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  /DISCARD/ : { *(.ARM.exidx*) *(.data*) *(.bss*) }
}
