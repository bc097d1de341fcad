# The group "foo" again, and data outside the group that points at a label
# of this copy's member, which the link discards.
	.section .text.foo,"axG",@progbits,foo,comdat
	.globl foo
	.weak foo
foo:
in_foo:
	ret
	.data
	.dword in_foo
