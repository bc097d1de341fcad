# No flags, fixed FP offset -16, no fixed RA offset; one function of 300
# bytes with 2-byte row starts and 2-byte offsets (3 + 2 + 3 + 4 = 12 row
# bytes), then a function without rows.
	.section .sframe,"a"
	.2byte 0xdee2
	.byte 2, 0, 3, -16, 0, 0
	.4byte 2, 2, 12, 0, 40
	.4byte 0x10, 300, 0, 2
	.byte 1, 0
	.2byte 0
	.4byte 0x400, 8, 12, 0
	.byte 0, 0
	.2byte 0
# at 0: CFA sp+8 (one 2-byte offset: count 1, size code 1)
	.2byte 0
	.byte 0x23
	.2byte 8
# at 0x104: CFA sp+400, RA at CFA-8
	.2byte 0x104
	.byte 0x25
	.2byte 400, -8
