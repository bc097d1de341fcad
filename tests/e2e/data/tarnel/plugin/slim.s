# An intermediate-code object as a compiler would make one: a section
# ".gnu.lto_.lto." whose header says slim (a non-zero major version in its
# first two bytes, a non-zero byte 4), and the plug-in's text.
	.section .gnu.lto_.lto.1, "e", @progbits
	.byte	1, 0, 0, 0, 1, 0, 0, 0
	.section .tarnel_ir, "e", @progbits
	.ascii	"TARNEL-IR\nsym DEF DEFAULT ir_func\nsym WEAKDEF DEFAULT ir_weak\nsym UNDEF DEFAULT helper\n"
	.ascii	"sym COMMON DEFAULT ir_common size=8\nsym DEF DEFAULT ir_comdat comdat=ir_group\nobject lto.o\n"
	.byte	0
