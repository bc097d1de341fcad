# Reads the second byte of the ELF magic through __ehdr_start: "E", 69.
	.globl _start
	.text
_start:
	lla a0, __ehdr_start
	lbu a0, 1(a0)
	li a7, 93
	ecall
