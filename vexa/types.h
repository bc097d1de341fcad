// Scalar types, enumerations and forward declarations shared by every part
// of the object-file library.
#pragma once

#include <cstdint>

typedef uint64_t vexa_vma;
typedef int64_t vexa_signed_vma;
typedef uint64_t vexa_size_type;
typedef int64_t file_ptr;
typedef uint64_t ufile_ptr;
typedef uint32_t flagword;
typedef uint8_t vexa_byte;

// What a descriptor holds; the value lives in a 3-bit field.
enum vexa_file_kind : unsigned {
  vexa_format_unknown = 0,
  vexa_format_object = 1,
  vexa_format_archive = 2,
  vexa_format_core = 3,
  vexa_format_kind_count = 4,
};

enum vexa_open_direction : unsigned {
  vexa_direction_none = 0,
  vexa_direction_read = 1,
  vexa_direction_write = 2,
  vexa_direction_both = 3,
};

// What a descriptor knows of its file's size.
enum vexa_size_state : uint8_t { vexa_size_not_asked, vexa_size_unknown, vexa_size_known };

// Byte order of a target vector's data or headers.
enum vexa_endian : unsigned {
  vexa_endian_big = 0,
  vexa_endian_little = 1,
  vexa_endian_unknown = 2,
};

enum vexa_flavour : unsigned {
  vexa_flavour_unknown = 0,
  vexa_flavour_aout,
  vexa_flavour_coff,
  vexa_flavour_ecoff,
  vexa_flavour_xcoff,
  vexa_flavour_elf,
  vexa_flavour_tekhex,
  vexa_flavour_srec,
  vexa_flavour_verilog,
  vexa_flavour_ihex,
  vexa_flavour_som,
  vexa_flavour_msdos,
  vexa_flavour_evax,
  vexa_flavour_mmo,
  vexa_flavour_mach_o,
  vexa_flavour_pef,
  vexa_flavour_pef_xlib,
  vexa_flavour_sym,
  vexa_flavour_count,
};

// Records defined here in the core.
struct vexa;
struct asection;
struct asymbol;
struct vexa_target_vector;
struct vexa_arch_record;
struct vexa_hash_table;
struct vexa_hash_entry;
struct vexa_io_ops;

// Records of other parts of the library, used here only through pointers.
struct arelent;
struct reloc_howto_type;
struct alent;
struct vexa_link_info;
struct vexa_link_symbol_table;
struct vexa_link_hash_entry;
struct vexa_link_order;
struct vexa_flag_request;
struct vexa_map_writer_entry;
struct vexa_symbol_info;
struct elf_segment_plan;
// The relocation code enumeration must be defined with this underlying type.
enum vexa_reloc_code_real_type : unsigned;
