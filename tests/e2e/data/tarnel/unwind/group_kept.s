# The group "foo" as the first input defines it; _start calls its member.
	.section .text.foo,"axG",@progbits,foo,comdat
	.globl foo
	.weak foo
foo:
	ret
	.text
	.globl _start
_start:
	call foo
