# One DWARF 5 unit by hand, in the 32-bit format or (with UNIT64 defined)
# the 64-bit one, over the assembler's line table, which is 32-bit unless
# assembled with -gdwarf64. The range-list table is 32-bit either way.
# Lines: _start 3, _start+4 fmt.h:7 (helper_fn inlined at fmt.c line 4),
# _start+8 4; listed 10 and 11; gone 20 and 21. The DWARF function names
# differ from the symbols, to show where a name comes from; gone's range
# list index is past the table, so gone has no DWARF extent.
.ifdef UNIT64
  .macro offset value
    .quad \value
  .endm
.else
  .macro offset value
    .word \value
  .endm
.endif
    .option norelax
    .option norvc
    .text
    .file 0 "/work" "fmt.c"
    .file 1 "/work" "fmt.h"
    .globl _start
_start:
    .loc 0 3 0
    addi a0, a0, 1
.Linl:
    .loc 1 7 0
    addi a0, a0, 2
    .loc 0 4 0
    ret
.Lstart_end:
    .globl listed
listed:
    .loc 0 10 0
    addi a0, a0, 3
    .loc 0 11 0
    ret
    .globl gone
gone:
    .loc 0 20 0
    addi a0, a0, 4
    .loc 0 21 0
    ret
.Lend:

    .section .debug_abbrev,"",@progbits
    .byte 1, 0x11, 1           # compile_unit, children
    .byte 0x03, 0x08           #   name, string
    .byte 0x13, 0x0b           #   language, data1
    .byte 0x10, 0x17           #   stmt_list, sec_offset
    .byte 0x11, 0x01           #   low_pc, addr
    .byte 0x12, 0x06           #   high_pc, data4
    .byte 0x74, 0x17           #   rnglists_base, sec_offset
    .byte 0, 0
    .byte 2, 0x2e, 1           # subprogram, children
    .byte 0x03, 0x08, 0x11, 0x01, 0x12, 0x06, 0, 0
    .byte 3, 0x1d, 0           # inlined_subroutine
    .byte 0x31, 0x13           #   abstract_origin, ref4
    .byte 0x11, 0x01, 0x12, 0x06
    .byte 0x58, 0x0b, 0x59, 0x0b   # call_file, call_line: data1
    .byte 0, 0
    .byte 4, 0x2e, 0           # subprogram: an abstract instance
    .byte 0x03, 0x08, 0x20, 0x0b, 0, 0
    .byte 5, 0x2e, 0           # subprogram with a range list
    .byte 0x03, 0x08, 0x55, 0x23, 0, 0
    .byte 0

    .section .debug_info,"",@progbits
.Lcu:
.ifdef UNIT64
    .word 0xffffffff
    .quad .Lcu_end - .Lcu_start
.else
    .word .Lcu_end - .Lcu_start
.endif
.Lcu_start:
    .half 5
    .byte 1, 8                 # DW_UT_compile, address size
    offset .debug_abbrev
    .byte 1
    .asciz "fmt.c"
    .byte 0x0c                 # C99
    offset .Lline
    .quad _start
    .word .Lend - _start
    offset .Lrng_base
.Lhelper:
    .byte 4
    .asciz "helper_fn"
    .byte 1                    # DW_INL_inlined
    .byte 2
    .asciz "entry_fn"
    .quad _start
    .word .Lstart_end - _start
    .byte 3
    .word .Lhelper - .Lcu
    .quad .Linl
    .word 4
    .byte 0, 4                 # called from fmt.c line 4
    .byte 0
    .byte 5
    .asciz "listed_fn"
    .byte 0                    # rnglistx 0
    .byte 5
    .asciz "gone_fn"
    .byte 5                    # rnglistx 5: past the table
    .byte 0
.Lcu_end:

    .section .debug_rnglists,"",@progbits
    .word .Lrng_end - .Lrng_start
.Lrng_start:
    .half 5
    .byte 8, 0
    .word 1                    # one offset
.Lrng_base:
    .word .Llist - .Lrng_base
.Llist:
    .byte 7                    # DW_RLE_start_length
    .quad listed
    .uleb128 gone - listed
    .byte 0
.Lrng_end:

    .section .debug_line,"",@progbits
.Lline:
