/* .text at 0x10000; everything else placed as orphans. */
SECTIONS
{
  .text 0x10000 : { *(.text) }
}
ENTRY(_start)
