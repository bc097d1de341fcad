/* Everything in .text at 0x10000; the rest is discarded. */
SECTIONS
{
  .text 0x10000 : { *(.text) }
  /DISCARD/ : { *(*) }
}
ENTRY(_start)
