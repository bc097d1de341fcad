# An input with a build-id note of its own: the output never keeps it.
	.section .note.gnu.build-id, "a", @note
	.balign 4
	.4byte 4, 4, 3
	.asciz "GNU"
	.4byte 0x11111111
