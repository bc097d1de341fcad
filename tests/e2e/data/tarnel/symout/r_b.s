# helper returns; value holds helper + 2.
	.option norelax
	.option norvc
	.text
	.globl	helper
	.type	helper, @function
helper:
	ret
	.size	helper, .-helper
	.data
	.p2align 3
	.globl	value
	.type	value, @object
value:
	.quad	helper + 2
	.size	value, 8
