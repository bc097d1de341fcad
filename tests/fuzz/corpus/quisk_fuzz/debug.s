	.file 1 "a.c"
	.file 2 "/src" "b.c"
	.text 0
	.globl f
	.type f, @function
f:	.cfi_startproc
	.loc 1 1 view .LVa
	addi sp, sp, -16
	.cfi_def_cfa_offset 16
	.loc 2 2 prologue_end
	.loc 1 5 view -0
	.text 1
	.loc 1 3 view .LVc
	nop
	.text 0
	ret
	.cfi_endproc
	.size f, .Lend - f
.Lend:
	.section .text.b,"ax",@progbits
	.type g, @function
g:	.loc 1 9 is_stmt 0 discriminator 3
	nop
	.size g, . - g
	.data
	.quad .LVa, .LVc
