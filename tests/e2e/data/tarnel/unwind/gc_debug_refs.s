# A COMDAT group of code and debugging data that nothing but .debug_info
# reaches, and only through its string.
  .text
  .globl _start
_start:
  ret
  .section .text.g,"axG",@progbits,g_group,comdat
g:
  ret
  .section .debug_str.g,"G",@progbits,g_group,comdat
g_name:
  .asciz "g"
  .section .debug_loc.g,"G",@progbits,g_group,comdat
  .byte 7
  .section .debug_info,"",@progbits
  .quad g_name
