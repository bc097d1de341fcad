# The object the test plug-in adds once all symbols are read: it defines
# what the claimed file declared. ir_func returns
# helper() + ir_weak() + ir_comdat() + ir_common = 2 + 0 + 40 + 0.
	.option norelax
	.text
	.globl	ir_func
ir_func:
	addi	sp, sp, -16
	sd	ra, 8(sp)
	sd	s0, 0(sp)
	call	helper
	mv	s0, a0
	call	ir_weak
	add	s0, s0, a0
	call	ir_comdat
	add	s0, s0, a0
	lla	a1, ir_common
	ld	a1, 0(a1)
	add	a0, s0, a1
	ld	s0, 0(sp)
	ld	ra, 8(sp)
	addi	sp, sp, 16
	ret
	.weak	ir_weak
ir_weak:
	li	a0, 0
	ret
	.globl	ir_comdat
ir_comdat:
	li	a0, 40
	ret
	.comm	ir_common, 8, 8
