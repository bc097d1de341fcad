# Needs b1_sym from the other archive.
	.text
	.globl	a2_sym
a2_sym:
	tail	b1_sym
