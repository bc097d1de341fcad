.data
.byte 1
.bogus 2
.word 1 junk
.equiv y, 2
.equiv y, 3
lab: .byte 2
lab: .byte 3
.balign 6
.fill 1, 2, 3 , 4
.data
.p2align 64
.byte 256
.skip 0
.fill -1
.balignw 4
.space 1, 0x1234
x: .set x, 1
2147483648: .byte 1
07: .byte 1
.byte 256
.bogus
.bogus
