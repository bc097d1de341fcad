# Three functions in sections of their own that nothing calls: f and g of
# default visibility, h hidden.
  .section .text.f,"ax",@progbits
  .globl f
  .type f,@function
f:
  ret
  .section .text.g,"ax",@progbits
  .globl g
  .type g,@function
g:
  ret
  .section .text.h,"ax",@progbits
  .globl h
  .hidden h
  .type h,@function
h:
  ret
