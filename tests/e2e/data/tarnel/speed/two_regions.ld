/* .data overflows both its region and its load region. */
MEMORY
{
  rom (rx) : ORIGIN = 0x10000, LENGTH = 8
  ram (w) : ORIGIN = 0x80000, LENGTH = 4
}
SECTIONS
{
  .text : { *(.text) } > rom
  .data : { *(.data) LONG(1) LONG(2) } > ram AT> rom
  /DISCARD/ : { *(*) }
}
