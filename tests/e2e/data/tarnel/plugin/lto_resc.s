# What the plug-in makes of resc.ir: ir_func needs m1_sym, which nothing
# asked lib3.a for before; it returns 42.
	.option norelax
	.text
	.globl	ir_func
ir_func:
	addi	sp, sp, -16
	sd	ra, 8(sp)
	call	m1_sym
	li	a0, 42
	ld	ra, 8(sp)
	addi	sp, sp, 16
	ret
