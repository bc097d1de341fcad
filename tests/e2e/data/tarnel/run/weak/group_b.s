# The same weak foo_C2 in a group of another signature: both groups stay.
	.section .text.foo_C2,"axG",@progbits,foo_C5,comdat
	.weak foo_C2
	.type foo_C2,@function
foo_C2:	li a0, 2
	ret
	.section .text.use_b,"ax",@progbits
	.globl use_b
	.type use_b,@function
use_b:	addi sp,sp,-16
	sd ra,8(sp)
	call foo_C2
	ld ra,8(sp)
	addi sp,sp,16
	ret
