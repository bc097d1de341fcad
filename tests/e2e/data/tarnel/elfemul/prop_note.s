# A ".note.gnu.property" note of one property, set with --defsym: TYPE,
# its data size SIZE and VALUE (a word, or eight bytes when SIZE is 8),
# padded to 2**ALIGN bytes (3 in 64-bit ELF, 2 in 32-bit). The descriptor
# is the property's type and size words and its padded data. START, when
# defined, gives the program its _start.
	.text
	.ifdef START
	.globl _start
_start:
	.endif
	ret
	.section .note.gnu.property,"a",@note
	.p2align ALIGN
	.word 4
	.word 8 + ((SIZE + (1 << ALIGN) - 1) & ~((1 << ALIGN) - 1))
	.word 5
	.asciz "GNU"
	.word TYPE
	.word SIZE
	.if SIZE == 8
	.quad VALUE
	.else
	.word VALUE
	.endif
	.p2align ALIGN
