# A DWARF frame section of 16 bytes.
	.section .eh_frame, "a"
	.zero 16
