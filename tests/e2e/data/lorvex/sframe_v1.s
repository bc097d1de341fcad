# A version-1 header with both flags and no functions.
	.section .sframe,"a"
	.2byte 0xdee2
	.byte 1, 3, 3, 0, 0, 0
	.4byte 0, 0, 0, 0, 0
