# Debugging data beside code that collection removes: a line table of its
# own for .text.f, one for the kept .text, the common .debug_line, and a
# COMDAT group holding nothing but debugging data.
  .text
  .globl _start
_start:
  ret
  .section .text.f,"ax",@progbits
f:
  ret
  .section .debug_line,"",@progbits
  .byte 1
  .section .debug_line.text.f,"",@progbits
  .byte 2
  .section .debug_line.text,"",@progbits
  .byte 3
  .section .debug_types,"G",@progbits,point_type,comdat
  .byte 4, 4
