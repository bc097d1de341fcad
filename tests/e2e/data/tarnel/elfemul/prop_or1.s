# A program-property note holding one property.
# (_start marks the first input.)
	.text
	.globl _start
_start:
	.globl prop_or1
prop_or1:	ret
	.section .note.gnu.property,"a",@note
	.p2align 3
	.word 4
	.word 16
	.word 5
	.asciz "GNU"
	.word 0xb0008001
	.word 4
	.word 1
	.p2align 3
