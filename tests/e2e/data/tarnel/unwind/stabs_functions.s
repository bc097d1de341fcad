# A kept function, one nothing reaches with a local type, and a variable nothing reaches.
	.stabs "fn.s",100,0,0,0
	.section .text.kept,"ax",@progbits
	.globl _start
_start:
	.stabs "_start:F(0,1)",36,0,0,_start
	ret
	.stabs "",36,0,0,4
	.section .text.gone,"ax",@progbits
gone:
	.stabs "gone:F(0,1)",36,0,0,gone
	.stabs "local:(0,1)",128,0,0,0
	ret
	.stabs "",36,0,0,4
	.data
	.stabs "var:S(0,1)",38,0,0,var
var:
	.word 1
