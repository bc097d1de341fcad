# Strings merged with those of strings_at_end.py: "abc" ends "xyzabc", and
# equals the string there without its terminator.
	.text
	.globl	_start
_start:
	ret
	.section .rodata.str1.1,"aMS",@progbits,1
	.globl	t_xyzabc
	.type	t_xyzabc, @object
t_xyzabc:
	.asciz	"xyzabc"
	.globl	t_abc
	.type	t_abc, @object
t_abc:
	.asciz	"abc"
