/* Fixed addresses for the symbol values the cases expect. */
ENTRY(_start)
SECTIONS
{
  . = 0x10000;
  .text : { *(.text) }
  . = 0x11000;
  .data : { *(.data) }
  .bss : { *(.bss) }
}
