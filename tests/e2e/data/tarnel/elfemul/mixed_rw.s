# Writable .mixed.
	.section .mixed, "aw"
	.byte 2
