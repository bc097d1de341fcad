# Another unit including the same inc.h block.
	.stabs "st2.c",100,0,0,.Ltext0
	.text
.Ltext0:
	.stabs "inc.h",0x82,0,0,0
	.stabs "int:t(0,1)=r(0,1);-2147483648;2147483647;",128,0,0,0
	.stabs "",0xa2,0,0,0
	.globl other
other:
	ret
