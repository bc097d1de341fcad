# One FDE of _start with 8-byte pc-relative pointers, which reach any
# distance in .eh_frame itself.
  .text
  .globl _start
_start:
  nop
  ret
  .section .eh_frame,"a",@progbits
cie:
  .4byte 16
  .4byte 0
  .byte 1
  .asciz "zR"
  .byte 1, 0x78, 1
  .byte 1, 0x1c
  .byte 0x0c, 0x02, 0x00
  .4byte 24
  .4byte . - cie
  .8byte _start - .
  .8byte 8
  .byte 0, 0, 0, 0
