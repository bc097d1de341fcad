# Exits with the sizes the linker gave two stretches of code that are never
# run: a call and a tail call, then a lui/addi of a variable in .sdata.
	.text
	.globl	_start
_start:
	lla	a0, .Lcalls_end
	lla	a1, .Lcalls
	sub	a2, a0, a1
	lla	a0, .Lvar_end
	lla	a1, .Lvar
	sub	a0, a0, a1
	add	a0, a0, a2
	li	a7, 93
	ecall
	.p2align 3
.Lcalls:
	call	target
	tail	target
.Lcalls_end:
	.p2align 3
.Lvar:
	lui	a0, %hi(var)
	addi	a0, a0, %lo(var)
.Lvar_end:
target:
	ret

	.section .sdata, "aw"
	.space	0x100
var:
	.word	1
