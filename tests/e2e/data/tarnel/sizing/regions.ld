/* Code in rom, data in ram with its load image in rom, bss in ram. */
MEMORY
{
  rom (rx) : ORIGIN = 0x10000, LENGTH = 0x1000
  ram (w) : ORIGIN = 0x20000, LENGTH = 0x100
}
SECTIONS
{
  .text : { *(.text) } > rom
  .data : ALIGN(16) { *(.data) LONG(0xdeadbeef) } > ram AT> rom
  .bss : { *(.bss) } > ram
  _end = .;
  /DISCARD/ : { *(*) }
}
ENTRY(_start)
