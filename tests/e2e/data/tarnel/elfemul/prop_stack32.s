# A program-property note holding one property.
	.text
	.globl prop_stack32
prop_stack32:	ret
	.section .note.gnu.property,"a",@note
	.p2align 2
	.word 4
	.word 12
	.word 5
	.asciz "GNU"
	.word 1
	.word 4
	.word 0x1000
	.p2align 2
