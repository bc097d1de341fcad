# The entry point of the relaxed freestanding run: sets gp (never relaxed
# against itself), calls main and exits with its result.
	.text
	.globl	_start
_start:
	.option	push
	.option	norelax
	lla	gp, __global_pointer$
	.option	pop
	call	main
	li	a7, 93
	ecall
