# foo_C2 in a group of its own name, weak.
	.section .text.foo_C2,"axG",@progbits,foo_C2,comdat
	.weak foo_C2
	.type foo_C2,@function
foo_C2:	li a0, 1
	ret
	.text
	.globl _start
	.type _start,@function
# Exits with foo_C2() * 16 + use_b().
_start:	call foo_C2
	mv s0, a0
	call use_b
	slli s0, s0, 4
	add a0, a0, s0
	li a7, 93
	ecall
