// Pieces the simple formats share: the base target vector, the sorted list of
// data chunks the hex writers collect, a buffered character reader over a
// descriptor, and hexadecimal helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/char_class.h"
#include "vexa/archive.h"
#include "vexa/descriptor.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target_record.h"

// ---- slot fillers of this folder ----

int _vexa_formats_no_stat_member(vexa *member, struct stat *status);
void _vexa_formats_generic_symbol_info(vexa *abfd, asymbol *symbol, vexa_symbol_info *info);
int _vexa_formats_headers_size(vexa *abfd, vexa_link_info *info);
bool _vexa_formats_relax_section(vexa *abfd, asection *section, vexa_link_info *info, bool *again);
bool _vexa_formats_link_split_section(vexa *abfd, asection *section);
bool _vexa_formats_link_check_relocs(vexa *abfd, vexa_link_info *info);
bool _vexa_formats_dedup_section(vexa *abfd, asection *section, vexa_link_info *info);
void _vexa_formats_link_hide_symbol(vexa *abfd, vexa_link_info *info, vexa_link_hash_entry *entry);
// An unknown architecture is accepted; others go through the registry.
bool _vexa_formats_set_arch_accepting_unknown(vexa *abfd, vexa_arch_kind arch, unsigned long mach);

// What sets one of these formats apart: its header values and its own
// operations; a slot left out keeps the shared filler named here.
struct formats_target_description {
  const char *name;
  vexa_flavour flavour;
  flagword object_flags;
  flagword section_flags;
  uint8_t match_priority;
  vexa_cleanup (*recognise)(vexa *) = _vexa_stub_wrong_format;
  bool (*new_object)(vexa *) = _vexa_stub_invalid_false;
  bool (*write_object)(vexa *) = _vexa_stub_invalid_false;
  bool (*get_section_contents)(vexa *, asection *, void *, file_ptr, vexa_size_type) =
      _vexa_generic_get_section_contents;
  long (*symtab_bound)(vexa *) = _vexa_stub_no_symtab_bound;
  long (*read_symtab)(vexa *, asymbol **) = _vexa_nosyms_read_symtab;
  asymbol *(*make_empty_symbol)(vexa *) = _vexa_default_new_symbol;
  void (*print_symbol)(vexa *, FILE *, asymbol *, vexa_print_symbol_type) = _vexa_nosyms_print_symbol;
  bool (*set_arch_mach)(vexa *, vexa_arch_kind, unsigned long) = vexa_arch_mach_set_default;
  bool (*set_section_contents)(vexa *, asection *, const void *, file_ptr, vexa_size_type) =
      _vexa_default_write_section_bytes;
  // The format carries symbols: the generic symbol operations serve it.
  bool has_symbols = false;
  // A memory image takes no part in a link: the link slots refuse.
  bool links = true;
};

// A vector with no byte order, no archives and no relocations.
constexpr vexa_target_vector formats_target_vector(const formats_target_description &d) {
  return vexa_with_byte_order_slots({
      .name = d.name,
      .flavour = d.flavour,
      .byteorder = vexa_endian_unknown,
      .header_byteorder = vexa_endian_unknown,
      .object_flags = d.object_flags,
      .section_flags = d.section_flags,
      .symbol_leading_char = 0,
      .ar_pad_char = ' ',
      .ar_max_namelen = 16,
      .match_priority = d.match_priority,
      .keep_unused_section_symbols = true,

      .check_format = {_vexa_stub_wrong_format, d.recognise, _vexa_stub_wrong_format, _vexa_stub_wrong_format},
      .set_format = {_vexa_stub_invalid_false, d.new_object, _vexa_stub_invalid_false, _vexa_stub_invalid_false},
      .write_contents = {_vexa_stub_invalid_false, d.write_object, _vexa_stub_invalid_false,
                         _vexa_stub_invalid_false},
      // What they allocate lives in the descriptor's pool; a link's output
      // also frees its link table.
      .close_and_cleanup = _vexa_archive_release_members,
      .free_cached_info = _vexa_drop_cached_data,

      .new_section_hook = _vexa_default_section_created,
      .get_section_contents = d.get_section_contents,

      .copy_private_file_data = _vexa_stub_copy_private_data,
      .merge_private_file_data = _vexa_stub_merge_private_file_data,
      .init_private_section_data = _vexa_stub_init_private_section_data,
      .copy_private_section_data = _vexa_stub_copy_private_section_data,
      .copy_private_symbol_data = _vexa_stub_copy_private_symbol_data,
      .copy_private_header_data = _vexa_stub_copy_private_data,
      .set_private_flags = _vexa_stub_set_private_flags,
      .print_private_file_data = _vexa_stub_print_private_file_data,

      .core_failing_command = _vexa_stub_core_failing_command,
      .core_failing_signal = _vexa_stub_core_failing_signal,
      .core_matches_executable = _vexa_stub_core_matches_executable,
      .core_pid = _vexa_stub_core_pid,

      .read_symbol_map = _vexa_stub_invalid_false,
      .read_long_name_table = _vexa_stub_invalid_false,
      .build_long_name_table = _vexa_stub_build_long_name_table,
      .truncate_arname = _vexa_stub_truncate_arname,
      .write_symbol_map = _vexa_stub_write_symbol_map,
      .read_member_header = _vexa_stub_invalid_null,
      .write_member_header = _vexa_stub_write_member_header,
      .open_next_member = _vexa_stub_open_next_member,
      .member_at_index = _vexa_stub_member_at_index,
      .stat_member = _vexa_formats_no_stat_member,
      .update_map_timestamp = _vexa_stub_invalid_false,

      .symtab_bound = d.symtab_bound,
      .read_symtab = d.read_symtab,
      .make_empty_symbol = d.make_empty_symbol,
      .print_symbol = d.print_symbol,
      .symbol_info = d.has_symbols ? _vexa_formats_generic_symbol_info : _vexa_nosyms_symbol_info,
      .symbol_version_string = _vexa_nosyms_symbol_version_string,
      .is_local_label_name = d.has_symbols ? _vexa_generic_is_local_label_name : _vexa_nosyms_is_local_label_name,
      .is_target_special_symbol = _vexa_stub_not_special_symbol,
      .get_lineno = _vexa_nosyms_get_lineno,
      .find_nearest_line = _vexa_nosyms_find_nearest_line,
      .find_nearest_line_with_alt = _vexa_nosyms_find_nearest_line_with_alt,
      .find_line = _vexa_nosyms_find_line,
      .find_inliner_info = _vexa_nosyms_find_inliner_info,
      .make_debug_symbol = _vexa_nosyms_make_debug_symbol,
      .read_compact_symbols = d.has_symbols ? _vexa_generic_read_compact_symbols : _vexa_nosyms_read_compact_symbols,
      .compact_to_symbol = d.has_symbols ? _vexa_generic_compact_to_symbol : _vexa_nosyms_compact_to_symbol,

      .reloc_bound = _vexa_stub_empty_reloc_bound,
      .read_relocs = _vexa_stub_read_no_relocs,
      .set_relocs = _vexa_stub_set_relocs,
      .howto_for_code = _vexa_stub_howto_for_code,
      .howto_for_name = _vexa_stub_howto_for_name,
      .set_arch_mach = d.set_arch_mach,
      .set_section_contents = d.set_section_contents,

      .headers_size = _vexa_formats_headers_size,
      .relocated_section_contents =
          d.links ? _vexa_generic_relocated_section_contents : _vexa_nolink_relocated_section_contents,
      .relax_section = d.links ? _vexa_formats_relax_section : _vexa_nolink_relax_section,
      .link_hash_table_create = d.links ? _vexa_default_link_table_create : _vexa_nolink_link_hash_table_create,
      .link_add_symbols = d.links ? _vexa_default_link_add_input_symbols : _vexa_stub_link_invalid_false,
      .link_just_symbols = d.links ? _vexa_generic_link_just_symbols : _vexa_nolink_link_just_symbols,
      .copy_link_hash_symbol_type =
          d.links ? _vexa_default_copy_symbol_kind : _vexa_nolink_copy_link_hash_symbol_type,
      .final_link = d.links ? _vexa_default_link_output : _vexa_stub_link_invalid_false,
      .link_split_section = d.links ? _vexa_formats_link_split_section : _vexa_nolink_link_split_section,
      .link_check_relocs = _vexa_formats_link_check_relocs,
      .gc_sections = d.links ? _vexa_generic_gc_sections : _vexa_stub_link_invalid_false,
      .lookup_section_flags = d.links ? _vexa_generic_lookup_section_flags : _vexa_nolink_lookup_section_flags,
      .merge_sections = d.links ? _vexa_generic_merge_sections : _vexa_stub_link_invalid_false,
      .is_group_section = d.links ? _vexa_stub_is_group_section : _vexa_nolink_is_group_section,
      .group_name = d.links ? _vexa_stub_group_name : _vexa_nolink_group_name,
      .discard_group = d.links ? _vexa_stub_discard_group : _vexa_nolink_discard_group,
      .dedup_section = d.links ? _vexa_formats_dedup_section : _vexa_nolink_dedup_section,
      .define_common_symbol = d.links ? _vexa_default_allocate_common : _vexa_nolink_define_common_symbol,
      .link_hide_symbol = _vexa_formats_link_hide_symbol,
      .define_start_stop = d.links ? _vexa_default_section_bound_symbol : _vexa_nolink_define_start_stop,

      .dynamic_symtab_bound = _vexa_stub_invalid_minus_one,
      .read_dynamic_symtab = _vexa_nosyms_read_symtab,
      .read_synthetic_symtab = _vexa_nosyms_read_synthetic_symtab,
      .dynamic_reloc_bound = _vexa_stub_invalid_minus_one,
      .read_dynamic_relocs = _vexa_stub_read_dynamic_relocs,

      .other_endian_twin = nullptr,
      .format_extra = nullptr,
  });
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
  hex_data_chunk *last_inserted;  // where the search of the next insertion may start
};

// Appended when not below the tail, else put before the first chunk at or
// above its address: the list stays in ascending order. Runs of rising
// addresses inserted in the middle (gap filling) cost one step each.
void _vexa_hex_chunk_insert(hex_chunk_list *list, hex_data_chunk *chunk);
// A copy of the bytes in a chunk already allocated by the caller; false when
// memory runs out.
bool _vexa_hex_chunk_fill(vexa *abfd, hex_data_chunk *chunk, const void *data, vexa_size_type count,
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
inline void _vexa_put_upper_hex_byte(char *p, unsigned value) {
  p[0] = hex_upper_digits[(value >> 4) & 0xf];
  p[1] = hex_upper_digits[value & 0xf];
}

// A character for a message: itself when printable, else "\\%03o" of its code.
void _vexa_describe_char_for_message(int c, char out[8]);

// A pool copy of `length` bytes of `text` with a terminating NUL, or NULL.
char *_vexa_formats_pool_strndup(vexa *abfd, const char *text, size_t length);
// A pool name ".sec%d" for the descriptor's next section, or NULL.
char *_vexa_formats_next_section_name(vexa *abfd);
