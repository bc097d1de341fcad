# main returns ir_lib(), which only an archive member (claimed) declares.
	.option norelax
	.text
	.globl	main
main:
	tail	ir_lib
