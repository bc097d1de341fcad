# An ordinary object that needs a2_sym.
	.data
	.dword	a2_sym
