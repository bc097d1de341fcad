# Members of two archives that need each other (object_only.case).
	.text
	.globl	a1_sym
a1_sym:
	ret
