# Two exported functions, an exported object of 8 bytes, and a local.
	.text
	.globl _start
	.type _start,@function
_start:
	ret
	.globl helper
	.type helper,@function
helper:
	nop
	ret
	.data
	.globl table
	.type table,@object
table:
	.dword 1
	.size table, 8
	.text
local_one:
	ret
