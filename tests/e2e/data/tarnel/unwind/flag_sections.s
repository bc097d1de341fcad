# Three sections of the flags their names say (4, 8 and 2 bytes), and code.
	.section .sec.ro,"a"
	.word 1
	.section .sec.rw,"aw"
	.dword 2
	.section .sec.x,"ax"
	.half 3
	.text
	.globl _start
_start:
	ret
