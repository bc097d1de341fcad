# An archive member for the member-order test.
	.text
	.globl	m1_sym
m1_sym:
	ret
