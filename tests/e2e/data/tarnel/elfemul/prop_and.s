# A program-property note holding one property.
	.text
	.globl prop_and
prop_and:	ret
	.section .note.gnu.property,"a",@note
	.p2align 3
	.word 4
	.word 16
	.word 5
	.asciz "GNU"
	.word 0xb0000001
	.word 4
	.word 1
	.p2align 3
