# A warning section: the linker reports its text once and keeps no byte of it.
	.section .gnu.warning, ""
	.ascii "do not link me"
	.text
	.globl _start
_start:
	ret
