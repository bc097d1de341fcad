# A program-property note holding one property.
	.text
	.globl prop_stack1
prop_stack1:	ret
	.section .note.gnu.property,"a",@note
	.p2align 3
	.word 4
	.word 16
	.word 5
	.asciz "GNU"
	.word 1
	.word 8
	.quad 0x1000
	.p2align 3
