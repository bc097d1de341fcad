# The regular object of the plug-in tests: main calls ir_func, which the
# claimed file declares and the plug-in's real object defines; helper is
# what that object calls back.
	.option norelax
	.text
	.globl	main
main:
	addi	sp, sp, -16
	sd	ra, 8(sp)
	call	ir_func
	ld	ra, 8(sp)
	addi	sp, sp, 16
	ret
	.globl	helper
helper:
	li	a0, 2
	ret
