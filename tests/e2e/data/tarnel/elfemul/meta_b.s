# Code (two instructions) and a byte that describes it (SHF_LINK_ORDER).
	.text
	.globl fb
fb:
	nop
	ret
	.section .meta, "ao", @progbits, .text
	.byte 0xbb
