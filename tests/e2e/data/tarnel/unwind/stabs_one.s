# A compilation unit whose stabs include the block of inc.h, and _start.
	.stabs "st1.c",100,0,0,.Ltext0
	.text
.Ltext0:
	.stabs "inc.h",0x82,0,0,0
	.stabs "int:t(0,1)=r(0,1);-2147483648;2147483647;",128,0,0,0
	.stabs "",0xa2,0,0,0
	.globl _start
_start:
	ret
