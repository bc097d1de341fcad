SECTIONS {
  .text 0x10000 : { *(.text) }
  .rodata 0x30000 : { *(.rodata .rodata.*) }
}
