# The regular object of the resolution table: it defines reg_def, main,
# __wrap_wrapped and __wrap_w5, calls ir_used and (wrapped) w2, and calls
# the real wrapped from its wrapper. main returns 3.
	.option norelax
	.text
	.globl	main
main:
	addi	sp, sp, -16
	sd	ra, 8(sp)
	call	ir_used
	call	wrapped
	call	w2
	li	a0, 3
	ld	ra, 8(sp)
	addi	sp, sp, 16
	ret
	.globl	__wrap_wrapped
__wrap_wrapped:
	tail	__real_wrapped
	.globl	__wrap_w5
__wrap_w5:
	ret
	.globl	reg_def
reg_def:
	ret
