// The built-in linker scripts: 30 variants for each of the four emulations,
// made from two templates. A template line may start with "{conditions}"
// (comma-separated flags, "!" negates; all must hold); "@NAME" lines split
// the executable template into blocks that --rosegment reorders; @FMT@,
// @START@, @WS@ and @RS@ stand for the emulation's target, the text start,
// the word size and the relro-end size.
#include "linker/builtin_scripts.h"

#include <cstring>
#include <string>
#include <string_view>

#include "linker/emulation.h"
#include "linker/link_context.h"

namespace {

// The executable, position-independent and shared-library scripts. Blocks:
// the head, @RODYN (.interp to .rela.plt), @CODE (code, text end symbols and
// the start of read-only data), @REST.
constexpr std::string_view executable_template = R"SCRIPT(OUTPUT_FORMAT("@FMT@", "@FMT@", "@FMT@")
OUTPUT_ARCH(riscv)
ENTRY(_start)
SEARCH_DIR("=/usr/local/riscv64-unknown-freebsd14.4/lib"); SEARCH_DIR("=/lib"); SEARCH_DIR("=/usr/lib"); SEARCH_DIR("=/usr/local/lib"); SEARCH_DIR("=/usr/lib32");
SECTIONS
{
{!SC}  /* Read-only sections, merged into text segment: */
{!SH}  PROVIDE (__executable_start = SEGMENT_START("text-segment", @START@));
  . = SEGMENT_START("text-segment", @START@) + SIZEOF_HEADERS;
  /* Place the build-id as close to the ELF headers as possible.  This
     maximises the chance the build-id will be present in core files,
     which SARVO can then use to locate the associated debuginfo file.  */
  .note.gnu.build-id  : { *(.note.gnu.build-id) }
@RODYN
{!SH}  .interp         : { *(.interp) }
  .hash           : { *(.hash) }
  .gnu.hash       : { *(.gnu.hash) }
  .dynsym         : { *(.dynsym) }
  .dynstr         : { *(.dynstr) }
  .gnu.version    : { *(.gnu.version) }
  .gnu.version_d  : { *(.gnu.version_d) }
  .gnu.version_r  : { *(.gnu.version_r) }
{!CR}  .rela.init      : { *(.rela.init) }
{!CR}  .rela.text      : { *(.rela.text .rela.text.* .rela.gnu.linkonce.t.*) }
{!CR}  .rela.fini      : { *(.rela.fini) }
{!CR}  .rela.rodata    : { *(.rela.rodata .rela.rodata.* .rela.gnu.linkonce.r.*) }
{!CR}  .rela.data.rel.ro   : { *(.rela.data.rel.ro .rela.data.rel.ro.* .rela.gnu.linkonce.d.rel.ro.*) }
{!CR}  .rela.data      : { *(.rela.data .rela.data.* .rela.gnu.linkonce.d.*) }
{!CR}  .rela.tdata	  : { *(.rela.tdata .rela.tdata.* .rela.gnu.linkonce.td.*) }
{!CR}  .rela.tbss	  : { *(.rela.tbss .rela.tbss.* .rela.gnu.linkonce.tb.*) }
{!CR}  .rela.ctors     : { *(.rela.ctors) }
{!CR}  .rela.dtors     : { *(.rela.dtors) }
{!CR}  .rela.got       : { *(.rela.got) }
{!CR}  .rela.sdata     : { *(.rela.sdata .rela.sdata.* .rela.gnu.linkonce.s.*) }
{!CR}  .rela.sbss      : { *(.rela.sbss .rela.sbss.* .rela.gnu.linkonce.sb.*) }
{!CR}  .rela.sdata2    : { *(.rela.sdata2 .rela.sdata2.* .rela.gnu.linkonce.s2.*) }
{!CR}  .rela.sbss2     : { *(.rela.sbss2 .rela.sbss2.* .rela.gnu.linkonce.sb2.*) }
{!CR}  .rela.bss       : { *(.rela.bss .rela.bss.* .rela.gnu.linkonce.b.*) }
{!CR}  .rela.ifunc     : { *(.rela.ifunc) }
{CR}  .rela.dyn       :
{CR}    {
{CR}      *(.rela.init)
{CR}      *(.rela.text .rela.text.* .rela.gnu.linkonce.t.*)
{CR}      *(.rela.fini)
{CR}      *(.rela.rodata .rela.rodata.* .rela.gnu.linkonce.r.*)
{CR}      *(.rela.data .rela.data.* .rela.gnu.linkonce.d.*)
{CR}      *(.rela.tdata .rela.tdata.* .rela.gnu.linkonce.td.*)
{CR}      *(.rela.tbss .rela.tbss.* .rela.gnu.linkonce.tb.*)
{CR}      *(.rela.ctors)
{CR}      *(.rela.dtors)
{CR}      *(.rela.got)
{CR}      *(.rela.sdata .rela.sdata.* .rela.gnu.linkonce.s.*)
{CR}      *(.rela.sbss .rela.sbss.* .rela.gnu.linkonce.sb.*)
{CR}      *(.rela.sdata2 .rela.sdata2.* .rela.gnu.linkonce.s2.*)
{CR}      *(.rela.sbss2 .rela.sbss2.* .rela.gnu.linkonce.sb2.*)
{CR}      *(.rela.bss .rela.bss.* .rela.gnu.linkonce.b.*)
{CR}      *(.rela.ifunc)
{CR}    }
  .rela.plt       :
    {
      *(.rela.plt)
{!PIE}      PROVIDE_HIDDEN (__rela_iplt_start = .);
      *(.rela.iplt)
{!PIE}      PROVIDE_HIDDEN (__rela_iplt_end = .);
    }
@CODE
{SC,!RO}  /* Align the text segment.  */
{SC,!RO}  . = ALIGN(CONSTANT (MAXPAGESIZE));
  /* Start of the executable code region.  */
  .init           :
  {
    KEEP (*(SORT_NONE(.init)))
  }
  .plt            : { *(.plt) *(.iplt) }
  .text           :
  {
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    *(.text.exit .text.exit.*)
    *(.text.startup .text.startup.*)
    *(.text.hot .text.hot.*)
    *(SORT(.text.sorted.*))
    *(.text .stub .text.* .gnu.linkonce.t.*)
    /* .gnu.warning sections are handled specially by elf.em.  */
    *(.gnu.warning)
  }
  .fini           :
  {
    KEEP (*(SORT_NONE(.fini)))
  }
  PROVIDE (__etext = .);
  PROVIDE (_etext = .);
  PROVIDE (etext = .);
{SC}  /* Align the text segment.  */
{SC}  . = ALIGN(CONSTANT (MAXPAGESIZE));
  /* Start of the Read Only Data region.  */
{SC}  /* Adjust the address for the rodata segment.  We want to adjust up to
{SC}     the same address within the page on the next page up.  */
{SC}  . = SEGMENT_START("rodata-segment", ALIGN(CONSTANT (MAXPAGESIZE)) + (. & (CONSTANT (MAXPAGESIZE) - 1)));
@REST
  .rodata         : { *(.rodata .rodata.* .gnu.linkonce.r.*) }
  .rodata1        : { *(.rodata1) }
{!SH}  .sdata2         :
{!SH}  {
{!SH}    *(.sdata2 .sdata2.* .gnu.linkonce.s2.*)
{!SH}  }
{!SH}  .sbss2          : { *(.sbss2 .sbss2.* .gnu.linkonce.sb2.*) }
  .eh_frame_hdr   : { *(.eh_frame_hdr) *(.eh_frame_entry .eh_frame_entry.*) }
  .eh_frame       : ONLY_IF_RO { KEEP (*(.eh_frame)) *(.eh_frame.*) }
  .sframe         : ONLY_IF_RO { *(.sframe) *(.sframe.*) }
  .gcc_except_table   : ONLY_IF_RO { *(.gcc_except_table .gcc_except_table.*) }
  .gnu_extab   : ONLY_IF_RO { *(.gnu_extab*) }
  /* These sections are generated by the Sun/Oracle C++ compiler.  */
  .exception_ranges   : ONLY_IF_RO { *(.exception_ranges*) }
  /* Various note sections.  Placed here so that they are always included
     in the read-only segment and not treated as orphan sections.  The
     current orphan handling algorithm does place note sections after R/O
     data, but this is not guaranteed to always be the case.  */
  .note.build-id :      { *(.note.build-id) }
  .note.GNU-stack :     { *(.note.GNU-stack) }
  .note.gnu-property :  { *(.note.gnu-property) }
  .note.ABI-tag :       { *(.note.ABI-tag) }
  .note.package :       { *(.note.package) }
  .note.dlopen :        { *(.note.dlopen) }
  .note.netbsd.ident :  { *(.note.netbsd.ident) }
  .note.openbsd.ident : { *(.note.openbsd.ident) }
  /* Start of the Read Write Data region.  */
  /* Adjust the address for the data segment.  We want to adjust up to
     the same address within the page on the next page up.  */
{!N}  . = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));
{N}  . = .;
  /* Exception handling.  */
  .eh_frame       : ONLY_IF_RW { KEEP (*(.eh_frame)) *(.eh_frame.*) }
  .sframe         : ONLY_IF_RW { *(.sframe) *(.sframe.*) }
  .gnu_extab      : ONLY_IF_RW { *(.gnu_extab) }
  .gcc_except_table   : ONLY_IF_RW { *(.gcc_except_table .gcc_except_table.*) }
  .exception_ranges   : ONLY_IF_RW { *(.exception_ranges*) }
  /* Thread Local Storage sections.  */
  .tdata	  :
   {
{!SH}     PROVIDE_HIDDEN (__tdata_start = .);
     *(.tdata .tdata.* .gnu.linkonce.td.*)
   }
  .tbss		  : { *(.tbss .tbss.* .gnu.linkonce.tb.*) *(.tcommon) }
  .preinit_array    :
  {
{!SH}    PROVIDE_HIDDEN (__preinit_array_start = .);
    KEEP (*(.preinit_array))
{!SH}    PROVIDE_HIDDEN (__preinit_array_end = .);
  }
  .init_array    :
  {
{!SH}    PROVIDE_HIDDEN (__init_array_start = .);
    KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP (*(.init_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .ctors))
{!SH}    PROVIDE_HIDDEN (__init_array_end = .);
  }
  .fini_array    :
  {
{!SH}    PROVIDE_HIDDEN (__fini_array_start = .);
    KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
    KEEP (*(.fini_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .dtors))
{!SH}    PROVIDE_HIDDEN (__fini_array_end = .);
  }
  .ctors          :
  {
    /* qcomp uses crtbegin.o to find the start of
       the constructors, so we make sure it is
       first.  Because this is a wildcard, it
       doesn't matter if the user does not
       actually link against crtbegin.o; the
       linker won't look for a file to match a
       wildcard.  The wildcard also means that it
       doesn't matter which directory crtbegin.o
       is in.  */
    KEEP (*crtbegin.o(.ctors))
    KEEP (*crtbegin?.o(.ctors))
    /* We don't want to include the .ctor section from
       the crtend.o file until after the sorted ctors.
       The .ctor section from the crtend file contains the
       end of ctors marker and it must be last */
    KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) .ctors))
    KEEP (*(SORT(.ctors.*)))
    KEEP (*(.ctors))
  }
  .dtors          :
  {
    KEEP (*crtbegin.o(.dtors))
    KEEP (*crtbegin?.o(.dtors))
    KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) .dtors))
    KEEP (*(SORT(.dtors.*)))
    KEEP (*(.dtors))
  }
  .jcr            : { KEEP (*(.jcr)) }
  .data.rel.ro : { *(.data.rel.ro.local* .gnu.linkonce.d.rel.ro.local.*) *(.data.rel.ro .data.rel.ro.* .gnu.linkonce.d.rel.ro.*) }
  .dynamic        : { *(.dynamic) }
{!RN}  .got            : { *(.got) *(.igot) }
{!RN,!N}  . = DATA_SEGMENT_RELRO_END (SIZEOF (.got.plt) >= @RS@ ? @RS@ : 0, .);
{!RN}  .got.plt        : { *(.got.plt) *(.igot.plt) }
{RN}  .got            : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
{RN}  . = DATA_SEGMENT_RELRO_END (0, .);
  .data           :
  {
{!SH}    __DATA_BEGIN__ = .;
    *(.data .data.* .gnu.linkonce.d.*)
    SORT(CONSTRUCTORS)
  }
  .data1          : { *(.data1) }
  /* We want the small data sections together, so single-instruction offsets
     can access them all, and initialized data all before uninitialized, so
     we can shorten the on-disk segment size.  */
  .sdata          :
  {
{!SH}    __SDATA_BEGIN__ = .;
    *(.srodata.cst16) *(.srodata.cst8) *(.srodata.cst4) *(.srodata.cst2) *(.srodata .srodata.*)
{SH}    *(.sdata2 .sdata2.* .gnu.linkonce.s2.*)
    *(.sdata .sdata.* .gnu.linkonce.s.*)
  }
{!SH}  _edata = .;
{SH}  PROVIDE (_edata = .);
  PROVIDE (edata = .);
  . = ALIGN(ALIGNOF(NEXT_SECTION));
{!SH}  __bss_start = .;
{SH}  PROVIDE (__bss_start = .);
  .sbss           :
  {
{SH}    *(.sbss2 .sbss2.* .gnu.linkonce.sb2.*)
    *(.dynsbss)
    *(.sbss .sbss.* .gnu.linkonce.sb.*)
    *(.scommon)
  }
  .bss            :
  {
    *(.dynbss)
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    /* Align here to ensure that in the common case of there only being one
       type of .bss section, the section occupies space up to _end.
       Align after .bss to ensure correct alignment even if the
       .bss section disappears because there are no input sections.
       FIXME: Why do we need it? When there is no .bss section, we do not
       pad the .data section.  */
      . = ALIGN(. != 0 ? @WS@ / 8 : 1);
  }
  . = ALIGN(@WS@ / 8);
  /* Start of the Large Data region.  */
  . = SEGMENT_START("ldata-segment", .);
  . = ALIGN(@WS@ / 8);
{!SH}  __BSS_END__ = .;
{!SH}    __global_pointer$ = MIN(__SDATA_BEGIN__ + 0x800,
{!SH}		            MAX(__DATA_BEGIN__ + 0x800, __BSS_END__ - 0x800));
{!SH}  _end = .;
{SH}  PROVIDE (_end = .);
  PROVIDE (end = .);
{!N}  . = DATA_SEGMENT_END (.);
  /* Start of the Tiny Data region.  */
  /* Stabs debugging sections.  */
  .stab          0 : { *(.stab) }
  .stabstr       0 : { *(.stabstr) }
  .stab.excl     0 : { *(.stab.excl) }
  .stab.exclstr  0 : { *(.stab.exclstr) }
  .stab.index    0 : { *(.stab.index) }
  .stab.indexstr 0 : { *(.stab.indexstr) }
  .comment 0 (INFO) : { *(.comment); LINKER_VERSION; }
  .gnu.build.attributes : { *(.gnu.build.attributes .gnu.build.attributes.*) }
  /* DWARF debug sections.
     Symbols in the DWARF debugging sections are relative to the beginning
     of the section so we begin them at 0.  */
  /* DWARF 1.  */
  .debug          0 : { *(.debug) }
  .line           0 : { *(.line) }
  /* Quarn DWARF 1 extensions.  */
  .debug_srcinfo  0 : { *(.debug_srcinfo) }
  .debug_sfnames  0 : { *(.debug_sfnames) }
  /* DWARF 1.1 and DWARF 2.  */
  .debug_aranges  0 : { *(.debug_aranges) }
  .debug_pubnames 0 : { *(.debug_pubnames) }
  /* DWARF 2.  */
  .debug_info     0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev   0 : { *(.debug_abbrev) }
  .debug_line     0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame    0 : { *(.debug_frame) }
  .debug_str      0 : { *(.debug_str) }
  .debug_loc      0 : { *(.debug_loc) }
  .debug_macinfo  0 : { *(.debug_macinfo) }
  /* SGI/MIPS DWARF 2 extensions.  */
  .debug_weaknames 0 : { *(.debug_weaknames) }
  .debug_funcnames 0 : { *(.debug_funcnames) }
  .debug_typenames 0 : { *(.debug_typenames) }
  .debug_varnames  0 : { *(.debug_varnames) }
  /* DWARF 3.  */
  .debug_pubtypes 0 : { *(.debug_pubtypes) }
  .debug_ranges   0 : { *(.debug_ranges) }
  /* DWARF 5.  */
  .debug_addr     0 : { *(.debug_addr) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_macro    0 : { *(.debug_macro) }
  .debug_names    0 : { *(.debug_names) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_sup      0 : { *(.debug_sup) }
  .gnu.attributes 0 : { KEEP (*(.gnu.attributes)) }
  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*) *(.gnu_object_only) }
}
)SCRIPT";

// The relocatable scripts (-r, and -Ur with UR).
constexpr std::string_view relocatable_template = R"SCRIPT(OUTPUT_FORMAT("@FMT@", "@FMT@", "@FMT@")
OUTPUT_ARCH(riscv)
SECTIONS
{
  /* Place the build-id as close to the ELF headers as possible.  This
     maximises the chance the build-id will be present in core files,
     which SARVO can then use to locate the associated debuginfo file.  */
  .note.gnu.build-id 0: { *(.note.gnu.build-id) }
  .interp       0 : { *(.interp) }
  .hash         0 : { *(.hash) }
  .gnu.hash     0 : { *(.gnu.hash) }
  .dynsym       0 : { *(.dynsym) }
  .dynstr       0 : { *(.dynstr) }
  .gnu.version  0 : { *(.gnu.version) }
  .gnu.version_d 0: { *(.gnu.version_d) }
  .gnu.version_r 0: { *(.gnu.version_r) }
  .rela.init    0 : { *(.rela.init) }
  .rela.text    0 : { *(.rela.text) }
  .rela.fini    0 : { *(.rela.fini) }
  .rela.rodata  0 : { *(.rela.rodata) }
  .rela.data.rel.ro 0 : { *(.rela.data.rel.ro) }
  .rela.data    0 : { *(.rela.data) }
  .rela.tdata	0 : { *(.rela.tdata) }
  .rela.tbss	0 : { *(.rela.tbss) }
  .rela.ctors   0 : { *(.rela.ctors) }
  .rela.dtors   0 : { *(.rela.dtors) }
  .rela.got     0 : { *(.rela.got) }
  .rela.sdata   0 : { *(.rela.sdata) }
  .rela.sbss    0 : { *(.rela.sbss) }
  .rela.sdata2  0 : { *(.rela.sdata2) }
  .rela.sbss2   0 : { *(.rela.sbss2) }
  .rela.bss     0 : { *(.rela.bss) }
  .rela.ifunc   0 : { *(.rela.ifunc) }
  .rela.plt     0 :
    {
      *(.rela.plt)
    }
  /* Start of the executable code region.  */
  .init         0 :
  {
    KEEP (*(SORT_NONE(.init)))
  }
  .plt          0 : { *(.plt) }
  .text         0 :
  {
    *(.text .stub)
    /* .gnu.warning sections are handled specially by elf.em.  */
    *(.gnu.warning)
  }
  .fini         0 :
  {
    KEEP (*(SORT_NONE(.fini)))
  }
  /* Start of the Read Only Data region.  */
  .rodata       0 : { *(.rodata) }
  .rodata1      0 : { *(.rodata1) }
  .sdata2       0 :
  {
    *(.sdata2)
  }
  .sbss2        0 : { *(.sbss2) }
  .eh_frame_hdr 0 : { *(.eh_frame_hdr) }
  .eh_frame     0 : ONLY_IF_RO { KEEP (*(.eh_frame)) }
  .sframe       0 : ONLY_IF_RO { *(.sframe) }
  .gcc_except_table 0 : ONLY_IF_RO { *(.gcc_except_table) }
  .gnu_extab 0 : ONLY_IF_RO { *(.gnu_extab*) }
  /* These sections are generated by the Sun/Oracle C++ compiler.  */
  .exception_ranges 0 : ONLY_IF_RO { *(.exception_ranges) }
  /* Various note sections.  Placed here so that they are always included
     in the read-only segment and not treated as orphan sections.  The
     current orphan handling algorithm does place note sections after R/O
     data, but this is not guaranteed to always be the case.  */
  .note.build-id :      { *(.note.build-id) }
  .note.GNU-stack :     { *(.note.GNU-stack) }
  .note.gnu-property :  { *(.note.gnu-property) }
  .note.ABI-tag :       { *(.note.ABI-tag) }
  .note.package :       { *(.note.package) }
  .note.dlopen :        { *(.note.dlopen) }
  .note.netbsd.ident :  { *(.note.netbsd.ident) }
  .note.openbsd.ident : { *(.note.openbsd.ident) }
  /* Start of the Read Write Data region.  */
  /* Exception handling.  */
  .eh_frame     0 : ONLY_IF_RW { KEEP (*(.eh_frame)) }
  .sframe       0 : ONLY_IF_RW { *(.sframe) }
  .gnu_extab    0 : ONLY_IF_RW { *(.gnu_extab) }
  .gcc_except_table 0 : ONLY_IF_RW { *(.gcc_except_table) }
  .exception_ranges 0 : ONLY_IF_RW { *(.exception_ranges) }
  /* Thread Local Storage sections.  */
  .tdata	0 :
   {
     *(.tdata)
   }
  .tbss		0 : { *(.tbss) }
  .jcr          0 : { KEEP (*(.jcr)) }
  .dynamic      0 : { *(.dynamic) }
  .got          0 : { *(.got) }
  .got.plt      0 : { *(.got.plt) }
  .data         0 :
  {
    *(.data)
{UR}    SORT(CONSTRUCTORS)
  }
  .data1        0 : { *(.data1) }
  /* We want the small data sections together, so single-instruction offsets
     can access them all, and initialized data all before uninitialized, so
     we can shorten the on-disk segment size.  */
  .sdata        0 :
  {
    *(.sdata)
  }
  .sbss         0 :
  {
    *(.sbss)
  }
  .bss          0 :
  {
    *(.bss)
    /* Align here to ensure that in the common case of there only being one
       type of .bss section, the section occupies space up to _end.
       Align after .bss to ensure correct alignment even if the
       .bss section disappears because there are no input sections.
       FIXME: Why do we need it? When there is no .bss section, we do not
       pad the .data section.  */
  }
  /* Start of the Large Data region.  */
  /* Start of the Tiny Data region.  */
  /* Stabs debugging sections.  */
  .stab          0 : { *(.stab) }
  .stabstr       0 : { *(.stabstr) }
  .stab.excl     0 : { *(.stab.excl) }
  .stab.exclstr  0 : { *(.stab.exclstr) }
  .stab.index    0 : { *(.stab.index) }
  .stab.indexstr 0 : { *(.stab.indexstr) }
  .comment 0 (INFO) : { *(.comment); LINKER_VERSION; }
  .gnu.build.attributes : { *(.gnu.build.attributes) }
  /* DWARF debug sections.
     Symbols in the DWARF debugging sections are relative to the beginning
     of the section so we begin them at 0.  */
  /* DWARF 1.  */
  .debug          0 : { *(.debug) }
  .line           0 : { *(.line) }
  /* Quarn DWARF 1 extensions.  */
  .debug_srcinfo  0 : { *(.debug_srcinfo) }
  .debug_sfnames  0 : { *(.debug_sfnames) }
  /* DWARF 1.1 and DWARF 2.  */
  .debug_aranges  0 : { *(.debug_aranges) }
  .debug_pubnames 0 : { *(.debug_pubnames) }
  /* DWARF 2.  */
  .debug_info     0 : { *(.debug_info) }
  .debug_abbrev   0 : { *(.debug_abbrev) }
  .debug_line     0 : { *(.debug_line) }
  .debug_frame    0 : { *(.debug_frame) }
  .debug_str      0 : { *(.debug_str) }
  .debug_loc      0 : { *(.debug_loc) }
  .debug_macinfo  0 : { *(.debug_macinfo) }
  /* SGI/MIPS DWARF 2 extensions.  */
  .debug_weaknames 0 : { *(.debug_weaknames) }
  .debug_funcnames 0 : { *(.debug_funcnames) }
  .debug_typenames 0 : { *(.debug_typenames) }
  .debug_varnames  0 : { *(.debug_varnames) }
  /* DWARF 3.  */
  .debug_pubtypes 0 : { *(.debug_pubtypes) }
  .debug_ranges   0 : { *(.debug_ranges) }
  /* DWARF 5.  */
  .debug_addr     0 : { *(.debug_addr) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_macro    0 : { *(.debug_macro) }
  .debug_names    0 : { *(.debug_names) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_sup      0 : { *(.debug_sup) }
  .gnu.attributes 0 : { KEEP (*(.gnu.attributes)) }
}
)SCRIPT";

}  // namespace

namespace {

// These bits are what a variant row is made of and what the conditions on the template lines test.
// A new bit also needs a name in flag_of before a template line can refer to it.
enum script_flag : unsigned {
  flag_pie = 0x1,         // PIE or shared library: text starts at 0
  // Set through the SH constant, which brings flag_pie along. A {!PIE} line is therefore left out
  // of shared libraries too, such as the __rela_iplt_start symbol, while a {!SH} line stays in PIE
  // scripts.
  flag_shared = 0x2,
  // Gathers the input relocation sections into a single .rela.dyn output section; when clear, each
  // kind gets an output section of its own. The .rela.plt section stays separate in both cases.
  flag_combreloc = 0x4,
  // Starts a new page, by CONSTANT (MAXPAGESIZE), after the code and, unless flag_rosegment is
  // set, before it. That keeps the code off the pages that hold read-only data; when clear, these
  // sections follow one another with no page alignment between them.
  flag_separate_code = 0x8,
  // Drops the alignment in front of the code and makes build_script emit the code block before
  // @RODYN, so that the dynamic tables and relocations land beside .rodata after the code. The
  // variant table sets it only together with flag_separate_code, whose lines supply the page break
  // behind the code.
  flag_rosegment = 0x10,
  // Puts the .got.plt input into .got and ends the relro region after it. With immediate binding
  // the PLT slots are filled at startup, so they can become read-only with the rest; when clear,
  // .got.plt comes after the relro end because lazy binding still writes to it.
  flag_relro_now = 0x20,
  // Leaves out the DATA_SEGMENT_ALIGN, DATA_SEGMENT_RELRO_END and DATA_SEGMENT_END statements, so
  // the data follows the read-only sections without any page adjustment.
  flag_omagic = 0x40,     // -N
  // Tested only in the relocatable template, where it adds SORT(CONSTRUCTORS) to .data.
  flag_ur = 0x80,         // -Ur
};

// One script: its heading, the flags its template lines are filtered by, and the template to use.
// Two rows may share the same flags; variants 4 and 30 both have none and yield texts that differ
// only in the heading.
struct script_variant {
  const char *header;  // the first line, without the newline
  unsigned flags;
  // Selects relocatable_template, which has no "@NAME" marker lines and so is emitted whole and in
  // its written order.
  bool relocatable;
};

// Short forms that keep the variant rows readable. The conditions in the templates do not use
// these constants; their names are looked up in flag_of.
constexpr unsigned CR = flag_combreloc, SC = flag_separate_code, RO = flag_rosegment, RN = flag_relro_now;
// SH here holds two bits, while the name "SH" in a template condition tests flag_shared alone. The
// two agree as long as every shared variant is built from this constant.
constexpr unsigned PIE = flag_pie, SH = flag_pie | flag_shared;

// In the order of the variant numbers 1 to 30.
constexpr script_variant script_variants[builtin_script_variant_count] = {
    {"/* Script for -Ur */", flag_ur, true},
    {"/* Script for -r */", 0, true},
    {"/* Script for -N */", flag_omagic, false},
    {"/* Script for -n */", 0, false},
    {"/* Script for -pie -z combreloc -z separate-code -z relro -z now --rosegment */", PIE | CR | SC | RN | RO, false},
    {"/* Script for -pie -z combreloc -z separate-code -z relro -z now */", PIE | CR | SC | RN, false},
    {"/* Script for -pie -z combreloc -z relro -z now */", PIE | CR | RN, false},
    {"/* Script for -pie -z combreloc -z separate-code --rosegment */", PIE | CR | SC | RO, false},
    {"/* Script for -pie -z combreloc -z separate-code */", PIE | CR | SC, false},
    {"/* Script for -pie -z combreloc */", PIE | CR, false},
    {"/* Script for -pie -z separate-code --rosegment */", PIE | SC | RO, false},
    {"/* Script for -pie -z separate-code */", PIE | SC, false},
    {"/* Script for -pie */", PIE, false},
    {"/* Script for -shared -z combreloc -z separate-code -z relro -z now --rosegment */", SH | CR | SC | RN | RO, false},
    {"/* Script for -shared -z combreloc -z separate-code -z relro -z now */", SH | CR | SC | RN, false},
    {"/* Script for -shared -z combreloc -z relro -z now */", SH | CR | RN, false},
    {"/* Script for -shared -z combreloc -z separate-code --rosegment */", SH | CR | SC | RO, false},
    {"/* Script for -shared -z combreloc -z separate-code */", SH | CR | SC, false},
    {"/* Script for -shared -z combreloc */", SH | CR, false},
    {"/* Script for -shared -z separate-code --rosegment */", SH | SC | RO, false},
    {"/* Script for -shared -z separate-code */", SH | SC, false},
    {"/* Script for -shared */", SH, false},
    {"/* Script for -z combreloc -z separate-code -z relro -z now */", CR | SC | RN, false},
    {"/* Script for -z combreloc -z relro -z now */", CR | RN, false},
    {"/* Script for -z combreloc -z separate-code --rosegment */", CR | SC | RO, false},
    {"/* Script for -z combreloc -z separate-code */", CR | SC, false},
    {"/* Script for -z combreloc */", CR, false},
    {"/* Script for -z separate-code --rosegment */", SC | RO, false},
    {"/* Script for -z separate-code */", SC, false},
    {"/* Default linker script, for normal executables */", 0, false},
};

// The texts that replace @FMT@, @WS@ and @RS@. They are strings because they are pasted into the
// script and the arithmetic is left to the script's reader: "ALIGN(@WS@ / 8)" becomes "ALIGN(64 /
// 8)", an alignment of 8 bytes.
struct emulation_words {
  const char *target;
  const char *word_size;
  // The number of leading .got.plt bytes that the relro region may cover when flag_relro_now is
  // clear. The script uses it only if the section is at least that large: "SIZEOF (.got.plt) >= 16
  // ? 16 : 0" gives 0 for a shorter or empty section.
  const char *relro_size;
};

// Indexed directly by the emulation index, so the rows must stay in the order of the emulation
// numbers. The relro size is two words of the target: 2 * 64 / 8 = 16 and 2 * 32 / 8 = 8.
constexpr emulation_words emulation_script_words[emulation_count] = {
    {"elf64-littleriscv", "64", "16"},
    {"elf32-littleriscv", "32", "8"},
    {"elf64-bigriscv", "64", "16"},
    {"elf32-bigriscv", "32", "8"},
};

// Turns a condition name from a template into its bit. An unknown name gives 0, which no flag set
// can match: a plain condition with that name never holds and a negated one always does. A
// misspelt name is therefore not reported; its line just vanishes from, or stays in, every script.
unsigned flag_of(std::string_view name)
{
  static constexpr struct {
    std::string_view name;
    unsigned flag;
  } names[] = {{"PIE", flag_pie}, {"SH", flag_shared},  {"CR", flag_combreloc}, {"SC", flag_separate_code},
               {"RO", flag_rosegment}, {"RN", flag_relro_now}, {"N", flag_omagic}, {"UR", flag_ur}};
  // Whole names are compared, so "N" is not mistaken for "RN".
  for (const auto &entry : names)
    if (entry.name == name)
      return entry.flag;
  return 0;
}

// Whether a template line's conditions hold for the flags.
bool conditions_hold(std::string_view conditions, unsigned flags)
{
  // An empty list passes without a test, which append_block relies on for a bare "{" line. As an
  // example, "SC,!RO" with SC and CR set passes both rounds and holds; with RO set as well, the
  // second round fails and the line is dropped.
  while (!conditions.empty()) {
    size_t comma = conditions.find(',');
    // For the last condition comma is npos, and substr then takes all that is left.
    std::string_view condition = conditions.substr(0, comma);
    // Reading the first character needs a non-empty condition, so a template must not contain two
    // commas in a row or a list that starts with one.
    bool negated = condition.front() == '!';
    if (negated)
      condition.remove_prefix(1);
    // The condition fails when "the flag is set" equals "the condition is negated": a set flag
    // under "!" or a clear flag without it. One failure settles the whole list.
    if (((flags & flag_of(condition)) != 0) == negated)
      return false;
    conditions = comma == std::string_view::npos ? std::string_view() : conditions.substr(comma + 1);
  }
  return true;
}

// Copies one line to the script, replacing the fields on the way, and ends it with a newline. The
// flags matter only for the text start. Replacement texts go straight to the output and are not
// scanned again, so a value could contain "@" without harm.
void append_substituted(std::string &out, std::string_view line, const emulation_words &words, unsigned flags)
{
  // The order must match the values array below, and the bound of the index loop must match the
  // number of entries; a new field needs a change in all three places.
  static constexpr std::string_view fields[] = {"@FMT@", "@START@", "@WS@", "@RS@"};
  for (size_t position = 0; position < line.size();) {
    size_t at = line.find('@', position);
    // No further "@": the rest of the line is plain text. A line without fields is copied here in
    // one step, and an empty line does not enter the loop at all.
    if (at == std::string_view::npos) {
      out.append(line.substr(position));
      break;
    }
    // The text between the last field and this "@" must go out before the replacement does.
    out.append(line.substr(position, at - position));
    bool replaced = false;
    for (size_t index = 0; index < 4 && !replaced; ++index)
      if (line.substr(at, fields[index].size()) == fields[index]) {
        // The text start depends on flag_pie alone. Shared libraries carry that bit too, so they
        // also start at 0, and the other scripts start at 0x10000.
        const char *values[] = {words.target, (flags & flag_pie) ? "0" : "0x10000", words.word_size,
                                words.relro_size};
        out.append(values[index]);
        // Continues after the closing "@" of the field. Otherwise that "@" would be taken for the
        // start of another field.
        position = at + fields[index].size();
        replaced = true;
      }
    // An "@" that starts no known field is kept as it stands. Moving on by one character
    // guarantees progress, so the loop ends for any line.
    if (!replaced) {
      out.push_back('@');
      position = at + 1;
    }
  }
  // Restores the newline that append_block cut off. A last line that had none gets one as well.
  out.push_back('\n');
}

// Appends the lines of one block (up to the next "@" line or the end).
void append_block(std::string &out, std::string_view block, const emulation_words &words, unsigned flags)
{
  // Takes one line off the front of the block in each round. The rest is cut before the conditions
  // are tested, so the continue for a dropped line cannot loop on the same line.
  while (!block.empty()) {
    size_t newline = block.find('\n');
    std::string_view line = block.substr(0, newline);
    block = newline == std::string_view::npos ? std::string_view() : block.substr(newline + 1);
    // Only a brace in the first column introduces conditions. Indented braces belong to the script
    // and pass through, and a conditional brace is written after its prefix, as in "{!SH}  {".
    if (!line.empty() && line.front() == '{') {
      // The brace that opens SECTIONS stands alone in the first column and has no "}", so close is
      // npos. The substr below then yields an empty list, since only the one character is there to
      // skip, and an empty list holds.
      size_t close = line.find('}');
      if (!conditions_hold(line.substr(1, close - 1), flags))
        continue;
      // Strips the prefix: "{SC,!RO}" has its "}" at index 7, so 8 characters go. For the bare "{"
      // line npos + 1 wraps to 0, nothing is removed, and the brace reaches the script.
      line.remove_prefix(close + 1);
    }
    append_substituted(out, line, words, flags);
  }
}

// The text between the marker line "@name\n" and the next marker (or the end).
std::string_view template_block(std::string_view text, std::string_view marker)
{
  // An empty marker asks for the head, the text from the very start to the first marker line.
  size_t start = 0;
  if (!marker.empty()) {
    // The marker has to be present, as the result is used without a check, and its first
    // occurrence counts, so the same characters must not appear earlier in the template.
    start = text.find(marker);
    // Skips the marker and its newline. For "@CODE" that is 5 + 1 characters, which means nothing
    // may follow the name on a marker line.
    start += marker.size() + 1;
  }
  // A marker is recognised only at the start of a line, so fields such as @WS@ inside a line do
  // not end a block, but no template line may begin with a field. Since the search starts behind
  // the marker's own newline, each block needs at least one line; otherwise it would run on into
  // the next block.
  size_t end = text.find("\n@", start);
  // The + 1 keeps the newline of the block's last line and leaves out the next "@". The last
  // block, @REST, has no marker after it and runs to the end of the template.
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end + 1 - start);
}

// Puts a script together from its heading and the filtered template blocks. Neither index is
// checked here; builtin_script_text has already done so.
std::string build_script(int emulation_index, int variant)
{
  // Variant numbers start at 1 and the table at 0.
  const script_variant &chosen = script_variants[variant - 1];
  const emulation_words &words = emulation_script_words[emulation_index];
  std::string out = chosen.header;
  out.push_back('\n');
  // These scripts have no block order to choose, so the whole template goes through the line
  // filter at once.
  if (chosen.relocatable) {
    append_block(out, relocatable_template, words, chosen.flags);
    return out;
  }
  std::string_view text = executable_template;
  // The head comes first in every order, which keeps the build-id note directly behind the ELF
  // headers.
  append_block(out, template_block(text, ""), words, chosen.flags);
  std::string_view rodyn = template_block(text, "@RODYN"), code = template_block(text, "@CODE");
  // With --rosegment the code goes ahead of the dynamic tables. The code block ends by moving the
  // address to the read-only data segment, so @RODYN and then @REST are placed in that segment. In
  // the normal order @RODYN precedes the code and only @REST follows the move.
  if (chosen.flags & flag_rosegment) {
    append_block(out, code, words, chosen.flags);
    append_block(out, rodyn, words, chosen.flags);
  } else {
    append_block(out, rodyn, words, chosen.flags);
    append_block(out, code, words, chosen.flags);
  }
  append_block(out, template_block(text, "@REST"), words, chosen.flags);
  return out;
}

// The bit of the ELF DT_FLAGS word that asks the dynamic linker to resolve all symbols at load
// time; -z now sets it.
constexpr uint64_t DF_BIND_NOW = 0x8;

}  // namespace

// Returns the script text for an emulation index from 0 and a variant from 1 to 30, or null when
// either is out of range. The text belongs to this function and callers must not free it.
const char *builtin_script_text(int emulation_index, int variant)
{
  if (emulation_index < 0 || emulation_index >= emulation_count || variant < 1 ||
      variant > builtin_script_variant_count)
    return nullptr;
  // Constant texts, each made once on first use.
  static std::string made[emulation_count][builtin_script_variant_count];
  // A reference into the static table, so the text built below is stored for later calls.
  std::string &text = made[emulation_index][variant - 1];
  // Empty means not built yet. That works because a finished script contains at least its heading
  // line, so it can never be empty.
  if (text.empty())
    text = build_script(emulation_index, variant);
  // The pointer stays valid until the program's static objects are destroyed, because a filled
  // entry is not changed again.
  return text.c_str();
}

// Picks the variant number from the link options. The result always lies between 1 and 30, so it
// can be passed to builtin_script_text unchecked. The numbers are tied to the row order of
// script_variants; moving a row there means changing the arithmetic here.
int builtin_script_variant(const link_context &context)
{
  const vexa_link_info &info = context.info;
  // Relocatable output is decided first, as none of the options tested further down has any effect
  // on its scripts.
  if (vexa_link_relocatable(&info))
    return context.config.build_constructors ? 1 : 2;
  // Tested before demand paging, so a link with both settings off gets the -N script and not the
  // -n one.
  if (!context.config.text_read_only)
    return 3;
  if (!context.config.magic_demand_paged)
    return 4;
  bool cr = info.combreloc, sc = info.separate_code, ro = info.one_rosegment, rr = info.relro;
  bool now = (info.flags & DF_BIND_NOW) != 0;
  // The rules for PIE and shared libraries; executables lack the first one.
  int rank;
  // The chain runs from the most specific combination to the least, and the first match wins. Were
  // the plain cr test placed higher, it would hide the ranks that also ask for sc or now. Rank 8
  // is left for links with neither combined relocations nor separate code.
  if (cr && sc && ro && now)
    rank = 0;
  else if (cr && sc && now)
    rank = 1;
  else if (cr && rr && now)
    rank = 2;
  else if (cr && sc && ro)
    rank = 3;
  else if (cr && sc)
    rank = 4;
  else if (cr)
    rank = 5;
  else if (sc && ro)
    rank = 6;
  else if (sc)
    rank = 7;
  else
    rank = 8;
  // PIE and shared variants form two blocks of nine rows in rank order, starting at 5 and 14. A
  // shared library with combreloc and separate code only has rank 4 and gets 14 + 4 = 18, the
  // "-shared -z combreloc -z separate-code" row.
  switch (info.output_type) {
  case vexa_link_output_pie: return 5 + rank;
  case vexa_link_output_shared: return 14 + rank;
  // Executables have eight rows, 23 to 30, with none for rank 0. Ranks 0 and 1 therefore share 23,
  // and the code stays behind the dynamic tables there even if --rosegment was given. The others
  // follow on: rank 2 gives 24 and rank 8 gives 30, the default script.
  default: return rank == 0 ? 23 : 22 + rank;
  }
}

// Joins the two steps above: choose the variant, then fetch or build its text. Null can come back
// only for an emulation index that is out of range.
const char *builtin_script_for_link(int emulation_index, const link_context &context)
{
  return builtin_script_text(emulation_index, builtin_script_variant(context));
}
