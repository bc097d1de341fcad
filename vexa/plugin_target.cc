// The vector of the plug-in format, which hands link-time-optimisation
// objects to loadable plug-ins.
#include "vexa/arch.h"
#include "vexa/archive.h"
#include "vexa/core_file.h"
#include "vexa/descriptor.h"
#include "vexa/link.h"
#include "vexa/plugin.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target_record.h"

// Only two kinds of file work through this vector. Objects can be recognised, through
// plugin_object_recognizer, but neither set up nor written; archives can be recognised, created
// and written with the generic archive routines. The four entries of check_format, set_format and
// write_contents are positional, so the object handler must stay second and the archive handler
// third in all three. Symbol reading goes to the plug-in's own functions, while relocation reading
// is wired to empty stubs. constinit makes the table a compile-time constant, so code running
// during static initialisation can already use it.
constinit const vexa_target_vector plugin_vec = vexa_with_byte_order_slots({
    .name = "plugin",
    .flavour = vexa_flavour_unknown,
    .byteorder = vexa_endian_little,
    .header_byteorder = vexa_endian_little,
    .object_flags = 0x1ff,
    .section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_RELOC | VEXA_SEC_CODE | VEXA_SEC_DATA |
                     VEXA_SEC_ROM | VEXA_SEC_HAS_CONTENTS,
    .symbol_leading_char = 0,
    .ar_pad_char = '/',
    .ar_max_namelen = 15,
    .match_priority = 255,
    .keep_unused_section_symbols = true,

    .check_format = {_vexa_stub_wrong_format, plugin_object_recognizer, _vexa_generic_archive_check_format,
                     _vexa_stub_wrong_format},
    .set_format = {_vexa_stub_invalid_false, _vexa_stub_invalid_false, vexa_archive_new_data,
                   _vexa_stub_invalid_false},
    .write_contents = {_vexa_stub_invalid_false, _vexa_stub_invalid_false, _vexa_write_archive,
                       _vexa_stub_invalid_false},
    .close_and_cleanup = _vexa_archive_release_members,
    .free_cached_info = _vexa_drop_cached_data,

    .new_section_hook = _vexa_default_section_created,
    .get_section_contents = _vexa_generic_get_section_contents,

    .copy_private_file_data = _vexa_plugin_unreachable_copy_file,
    .merge_private_file_data = _vexa_stub_merge_private_file_data,
    .init_private_section_data = _vexa_stub_init_private_section_data,
    .copy_private_section_data = _vexa_plugin_unreachable_copy_section,
    .copy_private_symbol_data = _vexa_plugin_unreachable_copy_symbol,
    .copy_private_header_data = _vexa_stub_copy_private_data,
    .set_private_flags = _vexa_stub_set_private_flags,
    .print_private_file_data = _vexa_plugin_unreachable_print_private,

    .core_failing_command = _vexa_plugin_unreachable_core_command,
    .core_failing_signal = _vexa_plugin_unreachable_core_number,
    .core_matches_executable = _vexa_generic_core_matches_executable,
    .core_pid = _vexa_plugin_unreachable_core_number,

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

    .symtab_bound = _vexa_plugin_symtab_bound,
    .read_symtab = plugin_symbols,
    .make_empty_symbol = _vexa_default_new_symbol,
    .print_symbol = _vexa_plugin_unreachable_print_symbol,
    .symbol_info = _vexa_plugin_symbol_info,
    .symbol_version_string = _vexa_nosyms_symbol_version_string,
    .is_local_label_name = _vexa_nosyms_is_local_label_name,
    .is_target_special_symbol = _vexa_stub_not_special_symbol,
    .get_lineno = _vexa_nosyms_get_lineno,
    .find_nearest_line = _vexa_nosyms_find_nearest_line,
    .find_nearest_line_with_alt = _vexa_nosyms_find_nearest_line_with_alt,
    .find_line = _vexa_nosyms_find_line,
    .find_inliner_info = _vexa_nosyms_find_inliner_info,
    .make_debug_symbol = _vexa_nosyms_make_debug_symbol,
    .read_compact_symbols = _vexa_generic_read_compact_symbols,
    .compact_to_symbol = _vexa_generic_compact_to_symbol,

    .reloc_bound = _vexa_stub_empty_reloc_bound,
    .read_relocs = _vexa_stub_read_no_relocs,
    .set_relocs = _vexa_stub_set_relocs,
    .howto_for_code = _vexa_stub_howto_for_code,
    .howto_for_name = _vexa_stub_howto_for_name,
    .set_arch_mach = vexa_arch_mach_set_default,
    .set_section_contents = _vexa_default_write_section_bytes,

    .headers_size = _vexa_plugin_unreachable_headers_size,
    .relocated_section_contents = _vexa_generic_relocated_section_contents,
    .relax_section = _vexa_generic_relax_section,
    .link_hash_table_create = _vexa_default_link_table_create,
    .link_add_symbols = _vexa_default_link_add_input_symbols,
    .link_just_symbols = _vexa_generic_link_just_symbols,
    .copy_link_hash_symbol_type = _vexa_default_copy_symbol_kind,
    .final_link = _vexa_default_link_output,
    .link_split_section = _vexa_stub_link_split_section,
    .link_check_relocs = _vexa_stub_link_check_relocs,
    .gc_sections = _vexa_generic_gc_sections,
    .lookup_section_flags = _vexa_generic_lookup_section_flags,
    .merge_sections = _vexa_generic_merge_sections,
    .is_group_section = _vexa_stub_is_group_section,
    .group_name = _vexa_stub_group_name,
    .discard_group = _vexa_stub_discard_group,
    .dedup_section = _vexa_default_dedup_section,
    .define_common_symbol = _vexa_default_allocate_common,
    .link_hide_symbol = _vexa_stub_link_hide_symbol,
    .define_start_stop = _vexa_default_section_bound_symbol,

    .dynamic_symtab_bound = _vexa_stub_invalid_minus_one,
    .read_dynamic_symtab = _vexa_nosyms_read_symtab,
    .read_synthetic_symtab = _vexa_nosyms_read_synthetic_symtab,
    .dynamic_reloc_bound = _vexa_stub_invalid_minus_one,
    .read_dynamic_relocs = _vexa_stub_read_dynamic_relocs,

    .other_endian_twin = nullptr,
    .format_extra = nullptr,
});
