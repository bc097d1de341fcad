# A .meta byte that describes nothing.
	.section .meta, "a"
	.byte 0xcc
