ENTRY(_start)
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS;
  .text : { *(.text .text.*) }
  .sorted : { sorted_start = .; *(REVERSE(SORT_BY_NAME(.s.*))) sorted_end = .; }
  .rodata : { *(.rodata .rodata.*) }
  /DISCARD/ : { *(.gone) }
}
