SECTIONS {
  .d 0x1000 : { *(.data.a) *(.data.b) BYTE(0x55) SHORT(0x6677) . = ALIGN(16); LONG(0x8899aabb) } =0xa1
  .e : { *(.data.c) . += 3; *(.data.d) } =0x0102
}
