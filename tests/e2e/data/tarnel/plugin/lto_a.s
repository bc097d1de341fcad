# What the plug-in makes of a.ir: the functions regular code calls.
	.text
	.globl	ir_used
ir_used:
	ret
	.globl	wrapped
wrapped:
	ret
	.globl	__wrap_w2
__wrap_w2:
	ret
