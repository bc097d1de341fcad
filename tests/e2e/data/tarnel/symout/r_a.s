# _start loads `value` (helper + 2, in r_b.s), calls helper and exits with
# value - helper; `spot` is a local label.
	.option norelax
	.option norvc
	.text
	.globl	_start
	.type	_start, @function
_start:
	lui	a0, %hi(value)
	addi	a0, a0, %lo(value)
spot:
	ld	a1, 0(a0)
	jal	ra, helper
	lui	a2, %hi(helper)
	addi	a2, a2, %lo(helper)
	sub	a0, a1, a2
	li	a7, 93
	ecall
	.size	_start, .-_start
