# Two FDEs of _start under a "zR" CIE (pc-relative 4-byte pointers): [_start,
# _start + 8) and [_start + 4, _start + 8), which overlap.
  .text
  .globl _start
_start:
  nop
  nop
  ret
  .section .eh_frame,"a",@progbits
cie:
  .4byte 16
  .4byte 0
  .byte 1
  .asciz "zR"
  .byte 1, 0x78, 1
  .byte 1, 0x1b
  .byte 0x0c, 0x02, 0x00
  .4byte 16
  .4byte . - cie
  .4byte _start - .
  .4byte 8
  .byte 0, 0, 0, 0
  .4byte 16
  .4byte . - cie
  .4byte _start + 4 - .
  .4byte 4
  .byte 0, 0, 0, 0
