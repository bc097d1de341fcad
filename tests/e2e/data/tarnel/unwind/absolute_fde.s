# One function with a CIE of no augmentation and an FDE whose addresses
# are absolute 8-byte words.
  .text
  .globl f
  .type f,@function
f:
  addi sp, sp, -16
  addi sp, sp, 16
  ret
  .size f, .-f
  .section .eh_frame,"a",@progbits
  .balign 8
cie:
  .4byte 12          # length
  .4byte 0           # CIE id
  .byte 1            # version
  .byte 0            # augmentation ""
  .byte 1            # code alignment
  .byte 0x78         # data alignment -8
  .byte 1            # return column
  .byte 0x0c, 0x02, 0x00   # DW_CFA_def_cfa sp, 0
fde:
  .4byte 20
  .4byte fde + 4 - cie
  .quad f            # initial location, absolute
  .quad 12           # range
