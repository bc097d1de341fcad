# A compact frame section.
	.section .eh_frame_entry, "a"
	.byte 1
