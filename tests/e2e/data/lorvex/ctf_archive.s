# CTF archives (64-bit little-endian fields: magic, model 2, count, name
# table offset, member area offset 40 + 16 x count, then the entries sorted
# by name: name offset, member offset; each member is its length, counting
# its own 8 bytes, and a dictionary, at multiples of 8).
#   .ctf         members .ctf (the parent), child1, child2
#   .ctf.kids    child1 alone (its parent ".ctf" is not in it)
#   .ctf.parent  the parent dictionary alone, not in an archive
#   .ctf.base    members base (the parent) and kid, whose parent is "base"
	.macro K kind, root, vlen
	.4byte (\kind << 26) | (\root << 25) | \vlen
	.endm
	.macro HEADER p, flags, parent
	.2byte 0xdff2
	.byte 4, \flags
	.4byte 0, \parent, 0
	.4byte \p\()_data-\p\()_data, \p\()_obj-\p\()_data, \p\()_fn-\p\()_data, \p\()_oidx-\p\()_data
	.4byte \p\()_fidx-\p\()_data, \p\()_vars-\p\()_data, \p\()_types-\p\()_data, \p\()_strs-\p\()_data
	.4byte \p\()_end-\p\()_strs
	.endm
# The parent: 1 int, 2 struct s { int a; }.
	.macro PARENT p
	HEADER \p, 2, 0
\p\()_data:
\p\()_obj:
\p\()_fn:
\p\()_oidx:
\p\()_fidx:
\p\()_vars:
\p\()_types:
	.4byte 1
	K 1, 1, 0
	.4byte 4, (1 << 24) | 32
	.4byte 5
	K 6, 1, 1
	.4byte 4
	.4byte 7, 0, 1
\p\()_strs:
	.asciz ""
	.asciz "int"
	.asciz "s"
	.asciz "a"
\p\()_end:
	.endm
# child1: types 0x80000001 int * and 0x80000002 struct s *, both pointing
# at the parent's types; data objects named through a sorted index.
	.macro CHILD1 p, parent
	HEADER \p, 6, 1
\p\()_data:
\p\()_obj:
	.4byte 0x80000001, 0x80000002, 1
\p\()_fn:
\p\()_oidx:
	.4byte \p\()_alpha-\p\()_strs, \p\()_beta-\p\()_strs, \p\()_gamma-\p\()_strs
\p\()_fidx:
\p\()_vars:
\p\()_types:
	.4byte 0
	K 3, 1, 0
	.4byte 1
	.4byte 0
	K 3, 1, 0
	.4byte 2
\p\()_strs:
	.asciz ""
	.asciz "\parent"
\p\()_alpha: .asciz "alpha"
\p\()_beta: .asciz "beta"
\p\()_gamma: .asciz "gamma"
\p\()_end:
	.endm
# child2: 0x80000001 a function returning int with the argument
# 0x80000002, const int; functions named through an unsorted index.
	.macro CHILD2 p
	HEADER \p, 2, 1
\p\()_data:
\p\()_obj:
\p\()_fn:
	.4byte 0x80000001, 0x80000001
\p\()_oidx:
\p\()_fidx:
	.4byte \p\()_zeta-\p\()_strs, \p\()_eta-\p\()_strs
\p\()_vars:
\p\()_types:
	.4byte 0
	K 5, 1, 1
	.4byte 1, 0x80000002, 0
	.4byte 0
	K 12, 1, 0
	.4byte 1
\p\()_strs:
	.asciz ""
	.asciz ".ctf"
\p\()_zeta: .asciz "zeta"
\p\()_eta: .asciz "eta"
\p\()_end:
	.endm
	.macro MEMBER p, area, body:vararg
	.balign 8
\p:	.8byte \p\()_mend-\p
	\body
\p\()_mend:
	.endm

	.section .ctf,"",@progbits
a:	.8byte 0x8b47f2a4d7623eeb, 2, 3, a_names-a, a_members-a
	.8byte a_n0-a_names, a_m0-a_members
	.8byte a_n1-a_names, a_m1-a_members
	.8byte a_n2-a_names, a_m2-a_members
a_members:
	MEMBER a_m0, a_members, PARENT a0
	MEMBER a_m1, a_members, CHILD1 a1, .ctf
	MEMBER a_m2, a_members, CHILD2 a2
	.balign 8
a_names:
a_n0:	.asciz ".ctf"
a_n1:	.asciz "child1"
a_n2:	.asciz "child2"

	.section .ctf.kids,"",@progbits
k:	.8byte 0x8b47f2a4d7623eeb, 2, 1, k_names-k, k_members-k
	.8byte k_n0-k_names, k_m0-k_members
k_members:
	MEMBER k_m0, k_members, CHILD1 k1, .ctf
	.balign 8
k_names:
k_n0:	.asciz "child1"

	.section .ctf.parent,"",@progbits
	PARENT p0

	.section .ctf.base,"",@progbits
b:	.8byte 0x8b47f2a4d7623eeb, 2, 2, b_names-b, b_members-b
	.8byte b_n0-b_names, b_m0-b_members
	.8byte b_n1-b_names, b_m1-b_members
b_members:
	MEMBER b_m0, b_members, PARENT b0
	MEMBER b_m1, b_members, CHILD1 b1, base
	.balign 8
b_names:
b_n0:	.asciz "base"
b_n1:	.asciz "kid"
