# An ordinary object with a COMDAT group: main returns inl(), 5.
	.section .text.inl,"axG",@progbits,inl,comdat
	.globl	inl
inl:
	li	a0, 5
	ret
	.text
	.globl	main
main:
	tail	inl
