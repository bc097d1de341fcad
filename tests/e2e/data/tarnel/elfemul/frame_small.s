# A DWARF frame section of 8 bytes: too small to count.
	.section .eh_frame, "a"
	.zero 8
