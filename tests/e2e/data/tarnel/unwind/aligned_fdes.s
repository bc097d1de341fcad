# A "zR" CIE with the DW_EH_PE_aligned FDE encoding and twelve FDEs of
# f, none of which a position-independent output can make pc-relative.
  .text
  .globl f
  .type f,@function
f:
  ret
  .size f, .-f
  .section .eh_frame,"a",@progbits
cie:
  .4byte 16
  .4byte 0
  .byte 1
  .asciz "zR"
  .byte 1, 0x78, 1
  .byte 1, 0x50      # augmentation size, FDE encoding DW_EH_PE_aligned
  .byte 0x0c, 0x02, 0x00
  .rept 12
  .4byte 24
  .4byte . - cie
  .quad f
  .quad 2
  .byte 0, 0, 0, 0
  .endr
