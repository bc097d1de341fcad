// The PE image vector for 64-bit RISC-V: images are read through the COFF
// reader and written by the PE writer; archives use the common format;
// links go through the generic linker.
#include "vexa/archive.h"
#include "vexa/descriptor.h"
#include "vexa/formats/pe_coff.h"
#include "vexa/formats/pe_write.h"
#include "vexa/link.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target_record.h"

// A constant table of function pointers, with no logic of its own: the library handles this format
// by calling through these slots. Objects are recognised by `pe_image_object_p` and written by
// `pe_write_image_contents`, the archive slots use the common archive routines, and a link runs
// the `_vexa_default_` steps, with COFF code supplying section garbage collection and link-once
// checks. `check_format`, `set_format` and `write_contents` are positional and share one order,
// with objects second and archives third, so entries must not be moved. The last position can be
// recognised, but its creation and writing slots fail. `constinit` requires the table to be built
// at compile time, so it is usable before any dynamic initialiser runs.
constinit const vexa_target_vector riscv64_pei_little_vec = vexa_with_byte_order_slots({
    .name = "pei-riscv64-little",
    .flavour = vexa_flavour_coff,
    .byteorder = vexa_endian_little,
    .header_byteorder = vexa_endian_little,
    .object_flags = 0xc1bf,
    .section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_RELOC | VEXA_SEC_READONLY | VEXA_SEC_CODE |
                     VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DEBUGGING | VEXA_SEC_EXCLUDE |
                     VEXA_SEC_LINK_ONCE | VEXA_SEC_LINK_DUPLICATES,
    .symbol_leading_char = 0,
    .ar_pad_char = '/',
    .ar_max_namelen = 15,
    .match_priority = 0,
    .keep_unused_section_symbols = true,

    .check_format = {_vexa_stub_wrong_format, vexa_coff::pe_image_object_p, _vexa_generic_archive_check_format,
                     vexa_coff::pe_image_object_p},
    .set_format = {_vexa_stub_invalid_false, vexa_coff::pe_new_object_data, vexa_archive_new_data,
                   _vexa_stub_invalid_false},
    .write_contents = {_vexa_stub_invalid_false, vexa_coff::pe_write_image_contents, _vexa_write_archive,
                       _vexa_stub_invalid_false},
    .close_and_cleanup = _vexa_archive_release_members,
    .free_cached_info = vexa_coff::coff_release_cached_data,

    .new_section_hook = vexa_coff::coff_new_section_setup,
    .get_section_contents = _vexa_generic_get_section_contents,

    .copy_private_file_data = vexa_coff::pe_copy_private_header_data,
    .merge_private_file_data = _vexa_stub_merge_private_file_data,
    .init_private_section_data = _vexa_stub_init_private_section_data,
    .copy_private_section_data = vexa_coff::pe_copy_section_private_data,
    .copy_private_symbol_data = _vexa_stub_copy_private_symbol_data,
    .copy_private_header_data = _vexa_stub_copy_private_data,
    .set_private_flags = _vexa_stub_set_private_flags,
    .print_private_file_data = vexa_coff::pe_print_private_headers,

    .core_failing_command = _vexa_stub_core_failing_command,
    .core_failing_signal = _vexa_stub_core_failing_signal,
    .core_matches_executable = _vexa_stub_core_matches_executable,
    .core_pid = _vexa_stub_core_pid,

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

    .symtab_bound = vexa_coff::coff_symbol_array_size,
    .read_symtab = vexa_coff::coff_build_symbol_list,
    .make_empty_symbol = vexa_coff::coff_new_symbol,
    .print_symbol = vexa_coff::coff_describe_symbol,
    .symbol_info = vexa_coff::coff_symbol_summary,
    .symbol_version_string = _vexa_nosyms_symbol_version_string,
    .is_local_label_name = vexa_coff::coff_is_local_label_name,
    .is_target_special_symbol = _vexa_stub_not_special_symbol,
    .get_lineno = vexa_coff::coff_get_lineno,
    .find_nearest_line = vexa_coff::coff_find_nearest_line,
    .find_nearest_line_with_alt = _vexa_nosyms_find_nearest_line_with_alt,
    .find_line = _vexa_nosyms_find_line,
    .find_inliner_info = vexa_coff::coff_find_inliner_info,
    .make_debug_symbol = _vexa_nosyms_make_debug_symbol,
    .read_compact_symbols = _vexa_generic_read_compact_symbols,
    .compact_to_symbol = _vexa_generic_compact_to_symbol,

    .reloc_bound = vexa_coff::coff_reloc_array_size,
    .read_relocs = vexa_coff::coff_read_relocations,
    .set_relocs = _vexa_generic_set_relocs,
    .howto_for_code = _vexa_stub_howto_for_code,
    .howto_for_name = _vexa_stub_howto_for_name,
    .set_arch_mach = vexa_coff::pe_set_arch_mach,
    .set_section_contents = vexa_coff::coff_store_section_contents,

    .headers_size = _vexa_stub_headers_size,
    .relocated_section_contents = _vexa_generic_relocated_section_contents,
    .relax_section = _vexa_generic_relax_section,
    .link_hash_table_create = _vexa_default_link_table_create,
    .link_add_symbols = _vexa_default_link_add_input_symbols,
    .link_just_symbols = _vexa_generic_link_just_symbols,
    .copy_link_hash_symbol_type = _vexa_default_copy_symbol_kind,
    .final_link = _vexa_default_link_output,
    .link_split_section = _vexa_stub_link_split_section,
    .link_check_relocs = _vexa_stub_link_check_relocs,
    .gc_sections = vexa_coff::coff_collect_unused_sections,
    .lookup_section_flags = _vexa_generic_lookup_section_flags,
    .merge_sections = _vexa_generic_merge_sections,
    .is_group_section = _vexa_stub_is_group_section,
    .group_name = vexa_coff::coff_group_name,
    .discard_group = _vexa_stub_discard_group,
    .dedup_section = vexa_coff::coff_check_already_linked,
    .define_common_symbol = _vexa_default_allocate_common,
    .link_hide_symbol = _vexa_stub_link_hide_symbol,
    .define_start_stop = _vexa_default_section_bound_symbol,

    .dynamic_symtab_bound = _vexa_stub_invalid_minus_one,
    .read_dynamic_symtab = _vexa_nosyms_read_symtab,
    .read_synthetic_symtab = _vexa_nosyms_read_synthetic_symtab,
    .dynamic_reloc_bound = _vexa_stub_invalid_minus_one,
    .read_dynamic_relocs = _vexa_stub_read_dynamic_relocs,

    .other_endian_twin = nullptr,
    .format_extra = &vexa_coff::pe_backend_table,
});
