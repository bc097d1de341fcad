# Sections that collection keeps without a reference from code: my_set (named
# by __start_my_set), a note, a SHF_LINK_ORDER partner of a kept section and
# a section under KEEP; and three that go with nothing reaching them.
  .text
  .globl _start
_start:
  la a0, __start_my_set
  ret
  .section my_set,"a",@progbits
  .quad 1
  .section .note.mine,"a",@note
  .4byte 4, 4, 1
  .asciz "abc"
  .4byte 0
  .section .text.unused,"ax",@progbits
unused:
  ret
  .section .meta.used,"ao",@progbits,_start
  .byte 1
  .section .meta.unused,"ao",@progbits,unused
  .byte 2
  .section .keep.me,"a",@progbits
  .byte 3
  .section .drop.me,"a",@progbits
  .byte 4
