# The program's entry: main's result becomes the exit status.
	.globl _start
	.text
_start:
	call main
	li a7, 93
	ecall
