# The member a relocatable link takes first; it needs the other two.
	.text
	.globl	m3_sym
m3_sym:
	call	m1_sym
	tail	m2_sym
