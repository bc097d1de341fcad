# One DWARF 5 unit whose functions each inline one function, each inlined
# extent written with another of the indexed range and address forms.
# Function k (k = 0..9) holds four 4-byte instructions at 16k, on lines
# 10k+1 to 10k+4; its inlined function is called from line 10k+9.
# Assemble with -march=rv64g (no compressed nops).
	.file 1 "forms.s"
	.text
	.option norelax

	.macro function name, k
	.globl \name
	.type \name,@function
\name:
	.loc 1 (10*\k+1)
	nop
	.loc 1 (10*\k+2)
	nop
	.loc 1 (10*\k+3)
	nop
	.loc 1 (10*\k+4)
	nop
	.size \name, 16
	.endm

	function f_pair, 0
	function f_endx, 1
	function f_length, 2
	function f_secoff, 3
	function f_addrx1, 4
	function f_addrx2, 5
	function f_addrx3, 6
	function f_addrx4, 7
	function f_addrx, 8
	function f_highx, 9
.Ltext_end:

# The address table: unit length, version 5, address size 8, segment 0.
	.section .debug_addr,"",@progbits
	.long .Laddr_end - .Laddr_version
.Laddr_version:
	.short 5
	.byte 8, 0
.Laddr_base:
	.quad f_pair            # 0
	.quad f_endx+4          # 1
	.quad f_endx+8          # 2
	.quad f_endx+12         # 3
	.quad f_endx+16         # 4
	.quad f_length+4        # 5
	.quad f_length+12       # 6
	.quad f_secoff+4        # 7
	.quad f_secoff+12       # 8
	.quad f_addrx1+4        # 9
	.quad f_addrx2+4        # 10
	.quad f_addrx3+4        # 11
	.quad f_addrx4+4        # 12
	.quad f_addrx+4         # 13
	.quad f_highx+4         # 14
	.quad f_highx+8         # 15
	.quad f_pair            # 16: the functions themselves, 16 to 25
	.quad f_endx
	.quad f_length
	.quad f_secoff
	.quad f_addrx1
	.quad f_addrx2
	.quad f_addrx3
	.quad f_addrx4
	.quad f_addrx
	.quad f_highx
.Laddr_end:

# Range lists: header with four offsets, then the lists (kinds: 0 end,
# 1 base_addressx, 2 startx_endx, 3 startx_length, 4 offset_pair).
	.section .debug_rnglists,"",@progbits
	.long .Lrng_end - .Lrng_version
.Lrng_version:
	.short 5
	.byte 8, 0
	.long 4
.Lrng_base:
	.long .Lrng_unit - .Lrng_base
	.long .Lrng_pair - .Lrng_base
	.long .Lrng_endx - .Lrng_base
	.long .Lrng_length - .Lrng_base
.Lrng_unit:                     # the whole text: index 16 for 160 bytes
	.byte 3, 16, 160
	.byte 0
.Lrng_pair:                     # base f_pair, then [4, 8) and [12, 16)
	.byte 1, 0
	.byte 4, 4, 8
	.byte 4, 12, 16
	.byte 0
.Lrng_endx:                     # [f_endx+4, f_endx+8), [f_endx+12, f_endx+16)
	.byte 2, 1, 2
	.byte 2, 3, 4
	.byte 0
.Lrng_length:                   # 4 bytes from f_length+4 and from f_length+12
	.byte 3, 5, 4
	.byte 3, 6, 4
	.byte 0
.Lrng_secoff:                   # named by its offset, not through the table
	.byte 3, 7, 4
	.byte 3, 8, 4
	.byte 0
.Lrng_end:

# Every number of the abbreviations is below 128: bytes are their LEB128.
	.section .debug_abbrev,"",@progbits
	.byte 1, 0x11, 1         # compile unit, with children
	.byte 0x03, 0x08         # name: string
	.byte 0x13, 0x05         # language: data2
	.byte 0x10, 0x17         # stmt_list: sec_offset
	.byte 0x11, 0x01         # low_pc: addr
	.byte 0x55, 0x23         # ranges: rnglistx, before the bases
	.byte 0x73, 0x17         # addr_base: sec_offset
	.byte 0x74, 0x17         # rnglists_base: sec_offset
	.byte 0, 0
	.byte 2, 0x2e, 1         # subprogram, with children
	.byte 0x03, 0x08         # name
	.byte 0x11, 0x29         # low_pc: addrx1
	.byte 0x12, 0x06         # high_pc: data4 (length)
	.byte 0, 0
	.byte 3, 0x1d, 0         # inlined subroutine, ranges: rnglistx
	.byte 0x03, 0x08, 0x55, 0x23, 0x58, 0x0b, 0x59, 0x0b, 0, 0
	.byte 4, 0x1d, 0         # ranges: sec_offset
	.byte 0x03, 0x08, 0x55, 0x17, 0x58, 0x0b, 0x59, 0x0b, 0, 0
	.byte 5, 0x1d, 0         # low_pc: addrx1, high_pc: data4
	.byte 0x03, 0x08, 0x11, 0x29, 0x12, 0x06, 0x58, 0x0b, 0x59, 0x0b, 0, 0
	.byte 6, 0x1d, 0         # low_pc: addrx2
	.byte 0x03, 0x08, 0x11, 0x2a, 0x12, 0x06, 0x58, 0x0b, 0x59, 0x0b, 0, 0
	.byte 7, 0x1d, 0         # low_pc: addrx3
	.byte 0x03, 0x08, 0x11, 0x2b, 0x12, 0x06, 0x58, 0x0b, 0x59, 0x0b, 0, 0
	.byte 8, 0x1d, 0         # low_pc: addrx4
	.byte 0x03, 0x08, 0x11, 0x2c, 0x12, 0x06, 0x58, 0x0b, 0x59, 0x0b, 0, 0
	.byte 9, 0x1d, 0         # low_pc: addrx
	.byte 0x03, 0x08, 0x11, 0x1b, 0x12, 0x06, 0x58, 0x0b, 0x59, 0x0b, 0, 0
	.byte 10, 0x1d, 0        # low_pc and high_pc: addrx (an end address)
	.byte 0x03, 0x08, 0x11, 0x1b, 0x12, 0x1b, 0x58, 0x0b, 0x59, 0x0b, 0, 0
	.byte 0

	.section .debug_info,"",@progbits
	.long .Linfo_end - .Linfo_version
.Linfo_version:
	.short 5
	.byte 1, 8                  # DW_UT_compile, address size
	.long .debug_abbrev
	.uleb128 1
	.asciz "forms.s"
	.short 0x0c                 # C99: names are linkage names
	.long .Lline_table
	.quad 0
	.uleb128 0
	.long .Laddr_base
	.long .Lrng_base

	.macro subprogram name, k
	.uleb128 2
	.asciz "\name"
	.byte 16+\k
	.long 16
	.endm

	subprogram f_pair, 0
	.uleb128 3
	.asciz "g_pair"
	.uleb128 1
	.byte 1, 9
	.byte 0
	subprogram f_endx, 1
	.uleb128 3
	.asciz "g_endx"
	.uleb128 2
	.byte 1, 19
	.byte 0
	subprogram f_length, 2
	.uleb128 3
	.asciz "g_length"
	.uleb128 3
	.byte 1, 29
	.byte 0
	subprogram f_secoff, 3
	.uleb128 4
	.asciz "g_secoff"
	.long .Lrng_secoff
	.byte 1, 39
	.byte 0
	subprogram f_addrx1, 4
	.uleb128 5
	.asciz "g_addrx1"
	.byte 9
	.long 4
	.byte 1, 49
	.byte 0
	subprogram f_addrx2, 5
	.uleb128 6
	.asciz "g_addrx2"
	.short 10
	.long 4
	.byte 1, 59
	.byte 0
	subprogram f_addrx3, 6
	.uleb128 7
	.asciz "g_addrx3"
	.byte 11, 0, 0
	.long 4
	.byte 1, 69
	.byte 0
	subprogram f_addrx4, 7
	.uleb128 8
	.asciz "g_addrx4"
	.long 12
	.long 4
	.byte 1, 79
	.byte 0
	subprogram f_addrx, 8
	.uleb128 9
	.asciz "g_addrx"
	.uleb128 13
	.long 4
	.byte 1, 89
	.byte 0
	subprogram f_highx, 9
	.uleb128 10
	.asciz "g_highx"
	.uleb128 14
	.uleb128 15
	.byte 1, 99
	.byte 0
	.byte 0
.Linfo_end:

	.section .debug_line,"",@progbits
.Lline_table:
