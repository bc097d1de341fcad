// Pieces the simple formats share: the base target vector, the sorted list of
// data chunks the hex writers collect, a buffered character reader over a
// descriptor, and hexadecimal helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/char_class.h"
#include "vexa/descriptor.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

// ---- slot fillers of this folder ----

int formats_no_stat_member(vexa *member, struct stat *status);
void formats_generic_symbol_info(vexa *abfd, asymbol *symbol, vexa_symbol_info *info);
int formats_headers_size(vexa *abfd, vexa_link_info *info);
bool formats_relax_section(vexa *abfd, asection *section, vexa_link_info *info, bool *again);
bool formats_link_split_section(vexa *abfd, asection *section);
bool formats_link_check_relocs(vexa *abfd, vexa_link_info *info);
bool formats_dedup_section(vexa *abfd, asection *section, vexa_link_info *info);
void formats_link_hide_symbol(vexa *abfd, vexa_link_info *info, vexa_link_hash_entry *entry);
// An unknown architecture is accepted; others go through the registry.
bool formats_set_arch_accepting_unknown(vexa *abfd, vexa_arch_kind arch, unsigned long mach);

struct formats_vector_header {
  const char *name;
  vexa_flavour flavour;
  flagword object_flags;
  flagword section_flags;
  uint8_t match_priority;
};

// A vector with no byte order, no archives, no relocations and no symbols;
// each format replaces the slots that are its own.
constexpr vexa_target_vector formats_base_vector(const formats_vector_header &h) {
  vexa_target_vector v{};
  v.name = h.name;
  v.flavour = h.flavour;
  v.byteorder = vexa_endian_unknown;
  v.header_byteorder = vexa_endian_unknown;
  v.object_flags = h.object_flags;
  v.section_flags = h.section_flags;
  v.symbol_leading_char = 0;
  v.ar_pad_char = ' ';
  v.ar_max_namelen = 16;
  v.match_priority = h.match_priority;
  v.keep_unused_section_symbols = true;

  // Data of unknown order is taken as big-endian.
  v.data_get64 = vexa_load_be64;
  v.data_get64_signed = vexa_load_be64_signed;
  v.data_put64 = vexa_store_be64;
  v.data_get32 = vexa_load_be32;
  v.data_get32_signed = vexa_load_be32_signed;
  v.data_put32 = vexa_store_be32;
  v.data_get16 = vexa_load_be16;
  v.data_get16_signed = vexa_load_be16_signed;
  v.data_put16 = vexa_store_be16;
  v.header_get64 = vexa_load_be64;
  v.header_get64_signed = vexa_load_be64_signed;
  v.header_put64 = vexa_store_be64;
  v.header_get32 = vexa_load_be32;
  v.header_get32_signed = vexa_load_be32_signed;
  v.header_put32 = vexa_store_be32;
  v.header_get16 = vexa_load_be16;
  v.header_get16_signed = vexa_load_be16_signed;
  v.header_put16 = vexa_store_be16;

  for (unsigned k = 0; k < vexa_format_kind_count; ++k) {
    v.check_format[k] = _vexa_stub_wrong_format;
    v.set_format[k] = _vexa_stub_invalid_false;
    v.write_contents[k] = _vexa_stub_invalid_false;
  }
  // Everything these formats allocate lives in the descriptor's pool.
  v.close_and_cleanup = _vexa_stub_true;
  v.free_cached_info = _vexa_drop_cached_data;
  v.new_section_hook = _vexa_default_section_created;
  v.get_section_contents = _vexa_generic_get_section_contents;

  v.copy_private_file_data = _vexa_stub_copy_private_data;
  v.merge_private_file_data = _vexa_stub_merge_private_file_data;
  v.init_private_section_data = _vexa_stub_init_private_section_data;
  v.copy_private_section_data = _vexa_stub_copy_private_section_data;
  v.copy_private_symbol_data = _vexa_stub_copy_private_symbol_data;
  v.copy_private_header_data = _vexa_stub_copy_private_data;
  v.set_private_flags = _vexa_stub_set_private_flags;
  v.print_private_file_data = _vexa_stub_print_private_file_data;

  v.core_failing_command = _vexa_stub_core_failing_command;
  v.core_failing_signal = _vexa_stub_core_failing_signal;
  v.core_matches_executable = _vexa_stub_core_matches_executable;
  v.core_pid = _vexa_stub_core_pid;

  v.read_symbol_map = _vexa_stub_invalid_false;
  v.read_long_name_table = _vexa_stub_invalid_false;
  v.build_long_name_table = _vexa_stub_build_long_name_table;
  v.truncate_arname = _vexa_stub_truncate_arname;
  v.write_symbol_map = _vexa_stub_write_symbol_map;
  v.read_member_header = _vexa_stub_invalid_null;
  v.write_member_header = _vexa_stub_write_member_header;
  v.open_next_member = _vexa_stub_open_next_member;
  v.member_at_index = _vexa_stub_member_at_index;
  v.stat_member = formats_no_stat_member;
  v.update_map_timestamp = _vexa_stub_invalid_false;

  v.symtab_bound = _vexa_stub_no_symtab_bound;
  v.read_symtab = _vexa_nosyms_read_symtab;
  v.make_empty_symbol = _vexa_default_new_symbol;
  v.print_symbol = _vexa_nosyms_print_symbol;
  v.symbol_info = _vexa_nosyms_symbol_info;
  v.symbol_version_string = _vexa_nosyms_symbol_version_string;
  v.is_local_label_name = _vexa_nosyms_is_local_label_name;
  v.is_target_special_symbol = _vexa_stub_not_special_symbol;
  v.get_lineno = _vexa_nosyms_get_lineno;
  v.find_nearest_line = _vexa_nosyms_find_nearest_line;
  v.find_nearest_line_with_alt = _vexa_nosyms_find_nearest_line_with_alt;
  v.find_line = _vexa_nosyms_find_line;
  v.find_inliner_info = _vexa_nosyms_find_inliner_info;
  v.make_debug_symbol = _vexa_nosyms_make_debug_symbol;
  v.read_compact_symbols = _vexa_nosyms_read_compact_symbols;
  v.compact_to_symbol = _vexa_nosyms_compact_to_symbol;

  v.reloc_bound = _vexa_stub_empty_reloc_bound;
  v.read_relocs = _vexa_stub_read_no_relocs;
  v.set_relocs = _vexa_stub_set_relocs;
  v.howto_for_code = _vexa_stub_howto_for_code;
  v.howto_for_name = _vexa_stub_howto_for_name;
  v.set_arch_mach = vexa_arch_mach_set_default;
  v.set_section_contents = _vexa_default_write_section_bytes;

  v.headers_size = formats_headers_size;
  v.relocated_section_contents = _vexa_nolink_relocated_section_contents;
  v.relax_section = formats_relax_section;
  v.link_hash_table_create = _vexa_nolink_link_hash_table_create;
  v.link_add_symbols = _vexa_stub_link_invalid_false;
  v.link_just_symbols = _vexa_nolink_link_just_symbols;
  v.copy_link_hash_symbol_type = _vexa_nolink_copy_link_hash_symbol_type;
  v.final_link = _vexa_stub_link_invalid_false;
  v.link_split_section = formats_link_split_section;
  v.link_check_relocs = formats_link_check_relocs;
  v.gc_sections = _vexa_generic_gc_sections;
  v.lookup_section_flags = _vexa_generic_lookup_section_flags;
  v.merge_sections = _vexa_generic_merge_sections;
  v.is_group_section = _vexa_stub_is_group_section;
  v.group_name = _vexa_stub_group_name;
  v.discard_group = _vexa_stub_discard_group;
  v.dedup_section = formats_dedup_section;
  v.define_common_symbol = _vexa_nolink_define_common_symbol;
  v.link_hide_symbol = formats_link_hide_symbol;
  v.define_start_stop = _vexa_nolink_define_start_stop;

  v.dynamic_symtab_bound = _vexa_stub_invalid_minus_one;
  v.read_dynamic_symtab = _vexa_nosyms_read_symtab;
  v.read_synthetic_symtab = _vexa_nosyms_read_synthetic_symtab;
  v.dynamic_reloc_bound = _vexa_stub_invalid_minus_one;
  v.read_dynamic_relocs = _vexa_stub_read_dynamic_relocs;

  v.other_endian_twin = nullptr;
  v.format_extra = nullptr;
  return v;
}

// The symbol slots of formats that do carry symbols.
constexpr void formats_use_generic_symbols(vexa_target_vector &v) {
  v.symbol_info = formats_generic_symbol_info;
  v.is_local_label_name = _vexa_generic_is_local_label_name;
  v.read_compact_symbols = _vexa_generic_read_compact_symbols;
  v.compact_to_symbol = _vexa_generic_compact_to_symbol;
}

// ---- data chunks collected for writing ----

struct hex_data_chunk {
  hex_data_chunk *next;
  vexa_byte *data;  // pool copy
  vexa_vma where;
  vexa_size_type size;
};

struct hex_chunk_list {
  hex_data_chunk *head;
  hex_data_chunk *tail;
};

// Appended when not below the tail, else put before the first chunk at or
// above its address: the list stays in ascending order.
void hex_chunk_insert(hex_chunk_list *list, hex_data_chunk *chunk);
// A copy of the bytes in a chunk already allocated by the caller; false when
// memory runs out.
bool hex_chunk_fill(vexa *abfd, hex_data_chunk *chunk, const void *data, vexa_size_type count,
                    vexa_vma where);

// ---- reading characters ----

// Reads a descriptor a block at a time from a start position. The end of the
// file and a read error are told apart: at the end the library error is
// "file truncated", after an error it is whatever the I/O layer set.
class hex_char_reader {
 public:
  explicit hex_char_reader(vexa *abfd) : abfd_(abfd) {}
  // Seeks to `position`; false with the error set.
  bool start(file_ptr position);
  // The next byte, or -1 at the end or on an error.
  int get() {
    if (next_ < length_) return buffer_[next_++];
    if (!fill()) return -1;
    return buffer_[next_++];
  }
  // `count` bytes into `out`; false when the file ended first or reading failed.
  bool read(char *out, size_t count);
  // File position of the byte that get() returns next.
  file_ptr position() const { return base_ + (file_ptr)next_; }
  bool at_end() const { return ended_; }
  bool failed() const { return failed_; }

 private:
  bool fill();

  vexa *abfd_;
  file_ptr base_ = 0;
  size_t next_ = 0;
  size_t length_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  unsigned char buffer_[4096];
};

// ---- hexadecimal ----

inline constexpr char hex_upper_digits[] = "0123456789ABCDEF";

inline bool is_hex_char(int c) { return c >= 0 && hex_value_valid((unsigned char)c); }
// Two characters as a byte, without a digit check (a non-digit counts 99).
inline unsigned hex_pair_value(const char *p) {
  return ((unsigned)hex_value_table[(unsigned char)p[0]] * 16u +
          hex_value_table[(unsigned char)p[1]]) & 0xffu;
}
inline void put_hex_byte(char *p, unsigned value) {
  p[0] = hex_upper_digits[(value >> 4) & 0xf];
  p[1] = hex_upper_digits[value & 0xf];
}

// A character for a message: itself when printable, else "\\%03o" of its code.
void describe_char_for_message(int c, char out[8]);

// A pool copy of `length` bytes of `text` with a terminating NUL, or NULL.
char *formats_pool_strndup(vexa *abfd, const char *text, size_t length);
// A pool name ".sec%d" for the descriptor's next section, or NULL.
char *formats_next_section_name(vexa *abfd);
