# Two FDEs under one CIE: gone's, which a global label marks, then
# _start's, which a local and a global label mark.
  .section .text.gone,"ax",@progbits
gone:
  nop
  ret
  .text
  .globl _start
_start:
  ret
  .section .eh_frame,"a",@progbits
cie:
  .4byte 12
  .4byte 0
  .byte 1, 0, 1, 0x78, 1
  .byte 0x0c, 0x02, 0x00
  .globl dropped_mark
dropped_mark:
  .4byte 20
  .4byte . - cie
  .quad gone
  .quad 4
  .globl global_mark
global_mark:
local_mark:
  .4byte 20
  .4byte . - cie
  .quad _start
  .quad 2
  .4byte 0
