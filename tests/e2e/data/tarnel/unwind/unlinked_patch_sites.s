# Patch-site records of _start: without a link to the code (no "o" flag)
# collection cannot tell which function each belongs to.
  .text
  .globl _start
_start:
  ret
  .section __patchable_function_entries,"a",@progbits
  .quad _start
