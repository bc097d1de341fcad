# Needs a1_sym from the first archive.
	.text
	.globl	b1_sym
b1_sym:
	tail	a1_sym
