# An allocated relocation section that no statement names (the assembler
# gives a .rela name the RELA type, with a warning).
	.text
	.globl _start
_start:
	ret
	.section .rela.foo, "a"
	.8byte 0, 0, 0
