# A program-property note holding one property.
	.text
	.globl prop_or0
prop_or0:	ret
	.section .note.gnu.property,"a",@note
	.p2align 3
	.word 4
	.word 16
	.word 5
	.asciz "GNU"
	.word 0xb0008001
	.word 4
	.word 0
	.p2align 3
