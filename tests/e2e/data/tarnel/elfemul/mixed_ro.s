# Read-only .mixed, with the entry.
	.text
	.globl _start
_start:
	ret
	.section .mixed, "a"
	.byte 1
