# A "zPR" CIE whose personality routine pers, a global function of
# default visibility, is named by an absolute 8-byte pointer; the FDE of f
# is pc-relative already.
  .text
  .globl f
  .type f,@function
f:
  ret
  .size f, .-f
  .globl pers
  .type pers,@function
pers:
  ret
  .size pers, .-pers
  .section .eh_frame,"a",@progbits
cie:
  .4byte 28
  .4byte 0
  .byte 1
  .asciz "zPR"
  .byte 1, 0x78, 1
  .byte 10           # augmentation size
  .byte 0x00         # personality: absolute 8 bytes
  .quad pers
  .byte 0x1b         # FDE pointers pc-relative
  .byte 0x0c, 0x02, 0x00, 0, 0
  .4byte 16
  .4byte . - cie
  .4byte f - .
  .4byte 2
  .byte 0, 0, 0, 0
