# Code (one instruction) and a byte that describes it (SHF_LINK_ORDER).
	.text
	.globl fa
fa:
	ret
	.section .meta, "ao", @progbits, .text
	.byte 0xaa
