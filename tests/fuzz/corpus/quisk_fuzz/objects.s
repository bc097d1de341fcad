	.data
lab:	.byte 1, 2, 3 # comment
	.word 0x11223344
	.ascii "hi"
	.section .rodata,"a"
	.globl msg
msg:	.string "ok"
	.quad lab + 2
	.data
	.byte 1, -1, 255
	.hword 0x1234
	.short -2
	.int 0x11223344
	.long 1
	.word 2
	.quad -1
	.octa 1
	.2byte 0x55aa
	.4byte 0x01020304
	.8byte 0x0102030405060708
	.dc.b 9
	.dc.w 10
	.dc.l 11
	.dc.a 12
	.data
	.ascii "ab"
	.asciz "c"
	.string16 "AB"
	.base64 "QUJD"
	.uleb128 300
	.sleb128 -1, 64
	.float 1.0
	.double 1.5
	.float16 1.0
	.fill 2, 2, 0x0102
	.space 3, 0x41
	.balign 8, 0xee
	.byte 7
	.p2align 2,,1
	.byte 8
	.balignw 4, 0x1234
	.dcb.b 2, 5
	.ds.w 1
	.text 1
	.byte 2
	.text 0
	.byte 1
	.text 2
	.byte 3
	.data
start:
1:	.byte 1b - start + 1
	.byte 1f - start
1:	.org start + 4, 0xaa
	.set val, 5
	.equ val2, val * 2
	.byte val, val2
	x == y + 1
	y = 3
	.byte x
	.globl gsym
gsym:	.byte 0x7f
	.weakref wa, wtarget
	.quad wa
	.lcomm lbuf, 6
	.section .rodata,"a"
	.byte 0x22
	.reloc 0, R_RISCV_NONE
.data
.byte 256
.bogus
.byte 256
.comm buf, 16, 8
.local lc
.comm lc, 6, 4
