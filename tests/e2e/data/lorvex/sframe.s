# An SFrame section: version 2, sorted, ABI 3, fixed RA offset -8; two
# functions, three rows (3 + 4 + 3 = 10 row bytes).
	.section .sframe,"a"
	.2byte 0xdee2
	.byte 2, 1, 3, 0, -8, 0
	.4byte 2, 3, 10, 0, 40
# start 0x100, 16 bytes, rows from 0, two rows; 1-byte starts, PC-increment
	.4byte 0x100, 16, 0, 2
	.byte 0, 0
	.2byte 0
# start 0x200, 32 bytes, rows from 7, one row; PC-mask, block of 16
	.4byte 0x200, 32, 7, 1
	.byte 0x10, 16
	.2byte 0
# at 0: CFA sp+16
	.byte 0, 0x03, 16
# at 4: CFA sp+16, FP at CFA-16
	.byte 4, 0x05, 16, -16
# at 0 of the block: CFA fp-8, return address mangled
	.byte 0, 0x82, -8
