# What the plug-in makes of mc.o: shared_common is 9.
	.data
	.globl	shared_common
shared_common:
	.dword	9
