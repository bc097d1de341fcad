.data
a: .byte 1
.org a
.byte 2
.space undef_count
.word 1f
loop = loop + 1
z = 1 / zero
zero = 0
d = a - t
.text
t: .byte 0
.equ big, 1 << other
.section .rodata
.uleb128 undefined_leb
.byte 1
# 20 "orig.c"
.bogus
#APP
  .bogus2   # comment
#NO_APP
.linefile 7 "other.c" 1
.bogus3
.linefile -1 "x"
