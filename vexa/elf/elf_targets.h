// The ELF target vectors: one record shared by every ELF target, with the
// few values that set one ELF target apart from another given by its
// description. The machine back ends (vexa/riscv/) and the generic ELF
// targets describe their vectors with it.
#pragma once

#include "vexa/archive.h"
#include "vexa/link.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target_record.h"
#include "vexa/elf/elf_core.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/elf/elf_write.h"

// One ELF vector: its header values, its back-end record and the slots that
// a machine back end fills with its own operations.
struct vexa_elf_target_description {
  const char *name;
  // The builder only compares this with ELFCLASS64, so any other value, not just ELFCLASS32,
  // selects the 32-bit recognisers.
  uint8_t elf_class;  // ELFCLASS32 or ELFCLASS64
  // Fills both byteorder and header_byteorder in the vector, so a target whose headers and data
  // differ in byte order cannot be described here.
  vexa_endian byte_order;
  uint8_t match_priority;
  // Stored as a plain pointer, so the twin vector has to live as long as the vector built from
  // this description.
  const vexa_target_vector *other_endian_twin;
  // Reaches the vector as format_extra. The description may be a temporary, but the record pointed
  // to here must outlive the vector.
  const elf_backend_data *backend;

  // Becomes the second entry of the vector's set_format array, the one for objects. The slots from
  // here down to define_start_stop have no default: one left out of an initialiser is null, and
  // the builder copies it on without a check or a substitute.
  bool (*set_object_format)(vexa *);
  // Among the private-data hooks only this merge is chosen per target; copying, initialising and
  // printing use the shared ELF functions.
  bool (*merge_private_file_data)(vexa *, vexa_link_info *);
  // Varies per target, whereas the local-label test is vexa_elf_is_local_label in all vectors
  // built here.
  bool (*is_target_special_symbol)(vexa *, asymbol *);
  const reloc_howto_type *(*howto_for_code)(vexa *, vexa_reloc_code_real_type);
  const reloc_howto_type *(*howto_for_name)(vexa *, const char *);
  bool (*relax_section)(vexa *, asection *, vexa_link_info *, bool *again);
  // The builder does not check that the link slots suit one another, so a description must itself
  // pair this table with link_add_symbols and final_link functions that accept its entries.
  vexa_link_symbol_table *(*link_hash_table_create)(vexa *);
  bool (*link_add_symbols)(vexa *, vexa_link_info *);
  void (*copy_link_hash_symbol_type)(vexa *, vexa_link_hash_entry *, vexa_link_hash_entry *);
  bool (*final_link)(vexa *, vexa_link_info *);
  bool (*merge_sections)(vexa *, vexa_link_info *);
  vexa_link_hash_entry *(*define_start_stop)(vexa_link_info *, const char *, asection *);
  // The one slot with a default: a back end that says nothing gets the shared ELF section
  // collection. Writing an explicit null replaces the default and puts null in the vector.
  bool (*gc_sections)(vexa *, vexa_link_info *) = vexa_elf_collect_unused_sections;
};

// Goes into every vector built here, as the description has no field that could widen or narrow it
// for one target.
inline constexpr flagword vexa_elf_object_flags = 0xcec1ff;
// Also the same for all vectors built here. Both masks are constexpr because the builder must be
// usable in a constant expression.
inline constexpr flagword vexa_elf_section_flags =
    VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_RELOC | VEXA_SEC_READONLY | VEXA_SEC_CODE | VEXA_SEC_DATA |
    VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DEBUGGING | VEXA_SEC_EXCLUDE | VEXA_SEC_SORT_ENTRIES | VEXA_SEC_SMALL_DATA |
    VEXA_SEC_MERGE | VEXA_SEC_STRINGS | VEXA_SEC_GROUP;

// Works by copying the per-target values out of d into one large designated initialiser, with the
// shared ELF and generic functions written in directly. C++ requires those designators to follow
// the member order of vexa_target_vector, so a new slot must be added at its declared place, not
// simply at the end. Nothing keeps a reference to d, which can therefore be a temporary.
constexpr vexa_target_vector vexa_elf_target_vector(const vexa_elf_target_description &d) {
  // Affects check_format alone: ELFCLASS64 gives vexa_elf64_recognise_object and
  // vexa_elf64_recognise_core, otherwise the elf32 pair is used. The writers and table readers are
  // the same functions for both classes.
  bool class64 = d.elf_class == ELFCLASS64;
  // The record passes through this helper with both byte-order fields already set from d. The
  // arrays check_format, set_format and write_contents share one index order, with objects second,
  // archives third and cores fourth, so a change to one must keep its entries lined up with the
  // others. For archives, a 15-character member name and its '/' exactly fill the 16-byte name
  // field of an ar header.
  return vexa_with_byte_order_slots({
      .name = d.name,
      .flavour = vexa_flavour_elf,
      .byteorder = d.byte_order,
      .header_byteorder = d.byte_order,
      .object_flags = vexa_elf_object_flags,
      .section_flags = vexa_elf_section_flags,
      .symbol_leading_char = 0,
      .ar_pad_char = '/',
      .ar_max_namelen = 15,
      .match_priority = d.match_priority,
      .keep_unused_section_symbols = true,

      .check_format = {_vexa_stub_wrong_format,
                       class64 ? vexa_elf64_recognise_object : vexa_elf32_recognise_object,
                       _vexa_generic_archive_check_format,
                       class64 ? vexa_elf64_recognise_core : vexa_elf32_recognise_core},
      .set_format = {_vexa_stub_invalid_false, d.set_object_format, vexa_archive_new_data,
                     vexa_elf_new_core_data},
      .write_contents = {_vexa_stub_invalid_false, vexa_elf_write_object, _vexa_write_archive,
                         vexa_elf_write_core},
      // Closing any descriptor releases the archive members it caches.
      .close_and_cleanup = _vexa_archive_release_members,
      .free_cached_info = vexa_elf_release_caches,

      .new_section_hook = vexa_elf_init_section_data,
      .get_section_contents = _vexa_generic_get_section_contents,

      .copy_private_file_data = vexa_elf_copy_private_file_data,
      .merge_private_file_data = d.merge_private_file_data,
      .init_private_section_data = vexa_elf_init_private_section,
      .copy_private_section_data = vexa_elf_copy_private_section,
      .copy_private_symbol_data = vexa_elf_copy_private_symbol,
      .copy_private_header_data = vexa_elf_copy_private_header,
      .set_private_flags = _vexa_stub_set_private_flags,
      .print_private_file_data = vexa_elf_print_private_data,

      .core_failing_command = vexa_elf_core_failing_command,
      .core_failing_signal = vexa_elf_core_failing_signal,
      .core_matches_executable = vexa_elf_core_matches_executable,
      .core_pid = vexa_elf_core_pid,

      .read_symbol_map = vexa_read_archive_symtab,
      .read_long_name_table = _vexa_generic_read_long_name_table,
      .build_long_name_table = _vexa_generic_build_long_name_table,
      .truncate_arname = vexa_dont_truncate_arname,
      .write_symbol_map = _vexa_write_sysv_symbol_map,
      .read_member_header = _vexa_generic_read_member_header,
      .write_member_header = _vexa_generic_write_member_header,
      .open_next_member = _vexa_generic_open_next_member,
      .member_at_index = _vexa_generic_member_at_index,
      .stat_member = _vexa_generic_stat_member,
      .update_map_timestamp = _vexa_stub_true,

      .symtab_bound = vexa_elf_symtab_bound,
      .read_symtab = vexa_elf_read_symtab,
      .make_empty_symbol = vexa_elf_new_symbol,
      .print_symbol = vexa_elf_print_symbol_line,
      .symbol_info = vexa_elf_symbol_info,
      .symbol_version_string = vexa_elf_symbol_version_string,
      .is_local_label_name = vexa_elf_is_local_label,
      .is_target_special_symbol = d.is_target_special_symbol,
      .get_lineno = _vexa_elf_get_lineno,
      .find_nearest_line = vexa_elf_lookup_nearest_line,
      .find_nearest_line_with_alt = vexa_elf_lookup_nearest_line_alt,
      .find_line = vexa_elf_lookup_symbol_line,
      .find_inliner_info = vexa_elf_lookup_inliner,
      .make_debug_symbol = _vexa_nosyms_make_debug_symbol,
      .read_compact_symbols = vexa_elf_read_compact_symbols,
      .compact_to_symbol = vexa_elf_compact_to_symbol,

      .reloc_bound = vexa_elf_reloc_bound,
      .read_relocs = vexa_elf_read_relocs,
      .set_relocs = _vexa_generic_set_relocs,
      .howto_for_code = d.howto_for_code,
      .howto_for_name = d.howto_for_name,
      .set_arch_mach = vexa_elf_accept_arch_mach,
      .set_section_contents = vexa_elf_store_section_contents,

      // The ELF linker's slots keep their fillers until it exists.
      .headers_size = vexa_elf_headers_size,
      .relocated_section_contents = _vexa_generic_relocated_section_contents,
      .relax_section = d.relax_section,
      .link_hash_table_create = d.link_hash_table_create,
      .link_add_symbols = d.link_add_symbols,
      .link_just_symbols = _vexa_generic_link_just_symbols,
      .copy_link_hash_symbol_type = d.copy_link_hash_symbol_type,
      .final_link = d.final_link,
      .link_split_section = _vexa_stub_link_split_section,
      .link_check_relocs = vexa_elf_scan_all_relocs,
      .gc_sections = d.gc_sections,
      .lookup_section_flags = vexa_elf_parse_section_flag_names,
      .merge_sections = d.merge_sections,
      .is_group_section = vexa_elf_is_group_member,
      .group_name = vexa_elf_group_name_of,
      .discard_group = _vexa_stub_discard_group,
      .dedup_section = vexa_elf_dedup_comdat_section,
      .define_common_symbol = _vexa_default_allocate_common,
      .link_hide_symbol = vexa_elf_hide_link_symbol,
      .define_start_stop = d.define_start_stop,

      .dynamic_symtab_bound = vexa_elf_dynamic_symtab_bound,
      .read_dynamic_symtab = vexa_elf_read_dynamic_symtab,
      .read_synthetic_symtab = vexa_elf_read_synthetic_symtab,
      .dynamic_reloc_bound = vexa_elf_dynamic_reloc_bound,
      .read_dynamic_relocs = vexa_elf_read_dynamic_relocs,

      .other_endian_twin = d.other_endian_twin,
      .format_extra = d.backend,
  });
}
