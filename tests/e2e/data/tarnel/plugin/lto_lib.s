# What the plug-in makes of lib.ir: ir_lib returns 7.
	.text
	.globl	ir_lib
ir_lib:
	li	a0, 7
	ret
