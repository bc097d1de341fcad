# An ordinary object that needs m3_sym from the archive.
	.data
	.dword	m3_sym
