// Numbers of the ELF file format: identification bytes, file types,
// machines, section types and flags, reserved section indices, symbol
// bindings and types, program-header types, dynamic tags and note types.
#pragma once

#include <cstdint>

enum elf_ident_index : unsigned {
  EI_MAG0 = 0,
  EI_MAG1 = 1,
  EI_MAG2 = 2,
  EI_MAG3 = 3,
  EI_CLASS = 4,
  EI_DATA = 5,
  EI_VERSION = 6,
  EI_OSABI = 7,
  EI_ABIVERSION = 8,
  EI_NIDENT = 16,
};

enum elf_ident_value : unsigned {
  ELFCLASSNONE = 0,
  ELFCLASS32 = 1,
  ELFCLASS64 = 2,
  ELFDATANONE = 0,
  ELFDATA2LSB = 1,
  ELFDATA2MSB = 2,
  EV_NONE = 0,
  EV_CURRENT = 1,
  ELFOSABI_NONE = 0,
  ELFOSABI_GNU = 3,
  ELFOSABI_FREEBSD = 9,
};

enum elf_file_type : unsigned {
  ET_NONE = 0,
  ET_REL = 1,
  ET_EXEC = 2,
  ET_DYN = 3,
  ET_CORE = 4,
};

enum elf_machine : unsigned {
  EM_NONE = 0,
  EM_SPARC = 2,
  EM_386 = 3,
  EM_88K = 6,
  EM_SPARCV9 = 43,
  EM_S390 = 22,
  EM_X86_64 = 62,
  EM_RISCV = 243,
  EM_ALPHA = 0x9026,     // before an official number was assigned
  EM_S390_OLD = 0xa390,
};

enum elf_section_type : uint32_t {
  SHT_NULL = 0,
  SHT_PROGBITS = 1,
  SHT_SYMTAB = 2,
  SHT_STRTAB = 3,
  SHT_RELA = 4,
  SHT_HASH = 5,
  SHT_DYNAMIC = 6,
  SHT_NOTE = 7,
  SHT_NOBITS = 8,
  SHT_REL = 9,
  SHT_SHLIB = 10,
  SHT_DYNSYM = 11,
  SHT_INIT_ARRAY = 14,
  SHT_FINI_ARRAY = 15,
  SHT_PREINIT_ARRAY = 16,
  SHT_GROUP = 17,
  SHT_SYMTAB_SHNDX = 18,
  SHT_RELR = 19,
  SHT_LOOS = 0x60000000,
  SHT_GNU_ATTRIBUTES = 0x6ffffff5,
  SHT_GNU_HASH = 0x6ffffff6,
  SHT_GNU_LIBLIST = 0x6ffffff7,
  SHT_GNU_OBJECT_ONLY = 0x6ffffff9,
  SHT_GNU_verdef = 0x6ffffffd,
  SHT_GNU_verneed = 0x6ffffffe,
  SHT_GNU_versym = 0x6fffffff,
  SHT_HIOS = 0x6fffffff,
  SHT_LOPROC = 0x70000000,
  SHT_RISCV_ATTRIBUTES = 0x70000003,
  SHT_HIPROC = 0x7fffffff,
  SHT_LOUSER = 0x80000000,
};

enum elf_section_flag : uint64_t {
  SHF_WRITE = 0x1,
  SHF_ALLOC = 0x2,
  SHF_EXECINSTR = 0x4,
  SHF_MERGE = 0x10,
  SHF_STRINGS = 0x20,
  SHF_INFO_LINK = 0x40,
  SHF_LINK_ORDER = 0x80,
  SHF_OS_NONCONFORMING = 0x100,
  SHF_GROUP = 0x200,
  SHF_TLS = 0x400,
  SHF_COMPRESSED = 0x800,
  SHF_GNU_RETAIN = 0x200000,
  SHF_GNU_MBIND = 0x1000000,
  SHF_EXCLUDE = 0x80000000,
};

// Reserved section indices as the internal records hold them: the 16-bit
// range 0xff00..0xffff moved up to 0xffffff00..0xffffffff.
enum elf_reserved_index : uint32_t {
  SHN_UNDEF = 0,
  SHN_LORESERVE = 0xffffff00,
  SHN_LOPROC = 0xffffff00,
  SHN_HIPROC = 0xffffff1f,
  SHN_LOOS = 0xffffff20,
  SHN_HIOS = 0xffffff3f,
  SHN_ABS = 0xfffffff1,
  SHN_COMMON = 0xfffffff2,
  SHN_XINDEX = 0xffffffff,
  SHN_HIRESERVE = 0xffffffff,
  SHN_BAD = 0xfffffeffu,  // a section without an ELF index
};

// The same indices in the 16-bit field of the file.
enum elf_external_index : uint32_t {
  SHN_LORESERVE_EXTERNAL = 0xff00,
  SHN_ABS_EXTERNAL = 0xfff1,
  SHN_COMMON_EXTERNAL = 0xfff2,
  SHN_XINDEX_EXTERNAL = 0xffff,
};

inline constexpr uint32_t PN_XNUM = 0xffff;

enum elf_symbol_binding : unsigned {
  STB_LOCAL = 0,
  STB_GLOBAL = 1,
  STB_WEAK = 2,
  STB_GNU_UNIQUE = 10,
};

enum elf_symbol_type : unsigned {
  STT_NOTYPE = 0,
  STT_OBJECT = 1,
  STT_FUNC = 2,
  STT_SECTION = 3,
  STT_FILE = 4,
  STT_COMMON = 5,
  STT_TLS = 6,
  STT_RELC = 8,
  STT_SRELC = 9,
  STT_GNU_IFUNC = 10,
};

enum elf_segment_type : uint64_t {
  PT_NULL = 0,
  PT_LOAD = 1,
  PT_DYNAMIC = 2,
  PT_INTERP = 3,
  PT_NOTE = 4,
  PT_SHLIB = 5,
  PT_PHDR = 6,
  PT_TLS = 7,
  PT_GNU_RELRO = 0x6474e552,
};

enum elf_dynamic_tag : uint64_t {
  DT_NULL = 0,
  DT_NEEDED = 1,
  DT_HASH = 4,
  DT_STRTAB = 5,
  DT_SYMTAB = 6,
  DT_STRSZ = 10,
  DT_SYMENT = 11,
  DT_SONAME = 14,
  DT_RPATH = 15,
  DT_RUNPATH = 29,
  DT_AUDIT = 0x6ffffefc,
  DT_FLAGS_1 = 0x6ffffffb,
  DT_GNU_HASH = 0x6ffffef5,
  DT_VERSYM = 0x6ffffff0,
  DT_VERDEF = 0x6ffffffc,
  DT_VERDEFNUM = 0x6ffffffd,
  DT_VERNEED = 0x6ffffffe,
  DT_VERNEEDNUM = 0x6fffffff,
};

inline constexpr uint64_t DF_1_PIE = 0x08000000;

inline constexpr unsigned elf_st_bind(unsigned info) { return info >> 4; }
inline constexpr unsigned elf_st_type(unsigned info) { return info & 0xf; }
inline constexpr unsigned elf_st_info(unsigned bind, unsigned type) { return (bind << 4) + (type & 0xf); }

// Printable name of a section type, or NULL for one without a name.
const char *_vexa_elf_section_type_name(uint32_t type);

// Note types. Core files number their notes by the owner's system; the
// generic ones first, then those of each system's owner name.
enum elf_note_type : uint32_t {
  NT_PRSTATUS = 1,
  NT_FPREGSET = 2,
  NT_PRPSINFO = 3,
  NT_AUXV = 6,
  NT_PSINFO = 13,      // Solaris
  NT_LWPSTATUS = 16,   // Solaris
  NT_LWPSINFO = 17,    // Solaris
  NT_WIN32PSTATUS = 18,
  NT_X86_XSTATE = 0x202,
  NT_ARM_VFP = 0x400,
  NT_ARM_TLS = 0x401,
  NT_FILE = 0x46494c45,     // "FILE"
  NT_SIGINFO = 0x53494749,  // "SIGI"

  // Owner "GNU" (and "Quarn").
  NT_GNU_BUILD_ID = 3,
  NT_GNU_PROPERTY_TYPE_0 = 5,
  // Owner "stapsdt".
  NT_STAPSDT = 3,

  // Owner "FreeBSD".
  NT_FREEBSD_THRMISC = 7,
  NT_FREEBSD_PROCSTAT_PROC = 8,
  NT_FREEBSD_PROCSTAT_FILES = 9,
  NT_FREEBSD_PROCSTAT_VMMAP = 10,
  NT_FREEBSD_PROCSTAT_AUXV = 16,
  NT_FREEBSD_PTLWPINFO = 17,
  NT_FREEBSD_X86_SEGBASES = 0x200,

  // Owner "NetBSD-CORE"; register notes start at the first machine type.
  NT_NETBSDCORE_PROCINFO = 1,
  NT_NETBSDCORE_AUXV = 2,
  NT_NETBSDCORE_LWPSTATUS = 24,
  NT_NETBSDCORE_FIRSTMACH = 32,

  // Owner "OpenBSD".
  NT_OPENBSD_PROCINFO = 10,
  NT_OPENBSD_AUXV = 11,
  NT_OPENBSD_REGS = 20,
  NT_OPENBSD_FPREGS = 21,
  NT_OPENBSD_XFPREGS = 22,
  NT_OPENBSD_WCOOKIE = 23,

  // Owner "QNX".
  QNT_CORE_INFO = 7,
  QNT_CORE_STATUS = 8,
  QNT_CORE_GREG = 9,
  QNT_CORE_FPREG = 10,
};
