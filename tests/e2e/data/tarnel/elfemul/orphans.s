# One section for each orphan row the test checks; the names are in no
# statement of the built-in script.
	.globl _start
	.text
_start:
	lla a0, value
	lw a0, 0(a0)
	lla a1, zeroed
	lw a1, 0(a1)
	add a0, a0, a1
	lla a1, fixed
	lbu a1, 0(a1)
	add a0, a0, a1
	li a7, 93
	ecall

	.section .note.custom, "a", @note
	.balign 4
	.4byte 4, 4, 1
	.asciz "QRN"
	.4byte 42

	.section .myconst, "a"
fixed:
	.byte 2

	.section .mydata, "aw"
	.balign 4
value:
	.4byte 40

	.section .mybss, "aw", @nobits
	.balign 4
zeroed:
	.zero 4

	.section .mynotes, ""
	.ascii "kept, not loaded"
