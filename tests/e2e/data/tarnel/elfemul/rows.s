# A thread-local orphan beside .tdata, and a debugging section that no
# statement names.
	.text
	.globl _start
_start:
	ret
	.section .mytdata,"awT",@progbits
	.4byte 1
	.section .debug_custom,""
	.byte 1
	.section .tdata,"awT",@progbits
	.4byte 2
