# main returns shared_common, a common symbol here; an archive member
# defines it as data, so the member is examined for that definition before
# it is loaded.
	.option norelax
	.text
	.globl	main
main:
	lla	a0, shared_common
	ld	a0, 0(a0)
	ret
	.comm	shared_common, 8, 8
