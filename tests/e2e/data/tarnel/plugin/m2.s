# An archive member for the member-order test.
	.text
	.globl	m2_sym
m2_sym:
	ret
