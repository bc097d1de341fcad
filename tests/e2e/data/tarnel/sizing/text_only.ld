SECTIONS
{
  .text 0x10000 : { *(.text) }
  /DISCARD/ : { *(*) }
}
