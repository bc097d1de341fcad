# An ordinary object that also carries the plug-in's text in a section:
# the plug-in claims it, and its own definition (5) is not used.
	.data
	.globl	shared_common
shared_common:
	.dword	5
	.section .tarnel_ir, "", @progbits
	.ascii	"TARNEL-IR\nsym DEF DEFAULT shared_common\nobject lto_common.o\n"
	.byte	0
