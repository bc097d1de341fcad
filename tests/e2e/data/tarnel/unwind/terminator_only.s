# .eh_frame holding only a terminator.
  .text
  .globl _start
_start:
  ret
  .section .eh_frame,"a",@progbits
  .4byte 0
