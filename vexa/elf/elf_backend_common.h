// What every ELF back-end record of this library shares.
#pragma once

#include "vexa/error.h"
#include "vexa/elf/elf_core.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_final_link_symbols.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_properties.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/elf/elf_write.h"

// The generic fillers and values; a back end starts from this record and
// changes what is its own.
constexpr elf_backend_data vexa_elf_default_backend(const elf_class_ops *ops, bool class64) {
  // Value-initialised, so a slot not assigned below stays as the braces leave it; a back end that
  // needs such a slot must set it after this call.
  elf_backend_data b{};
  b.dyn_section_flags = 0x104103;
  b.make_section_from_header = vexa_elf_make_section_from_header;
  b.special_section_lookup = vexa_elf_section_type_attr;
  b.make_sections_from_segment = vexa_elf_make_section_from_segment;
  b.link_error_reporter = _vexa_emit_error_message;
  // Only the pointer is kept, so the table must live as long as the back-end records that refer to
  // it.
  b.class_ops = ops;
  b.init_secondary_relocs = vexa_elf_init_secondary_relocs;
  b.read_secondary_relocs = vexa_elf_read_secondary_relocs;
  b.output_secondary_relocs = vexa_elf_output_secondary_relocs;
  b.finish_output_header = vexa_elf_finish_output_header;
  b.fill_file_header = vexa_elf_fill_file_header;
  b.adjust_headers = vexa_elf_adjust_headers;
  b.plt_reloc_section = vexa_elf_plt_reloc_section;
  b.copy_section_links = vexa_elf_copy_section_links;
  b.dynamic_reloc_class = vexa_elf_reloc_class_default;
  b.symbol_is_function = vexa_elf_symbol_is_function;
  b.function_extent = vexa_elf_function_extent;
  // The next two slots follow class64 while the class operations come from ops, and nothing here
  // checks that the two agree. A caller must pass a matching pair, such as elf64_class_ops with
  // true; a mixed pair would still compile.
  b.object_from_memory = class64 ? vexa_elf64_object_from_memory : vexa_elf32_object_from_memory;
  b.core_find_build_id = class64 ? vexa_elf64_core_find_build_id : vexa_elf32_core_find_build_id;
  b.lookup_archive_symbol = vexa_elf_lookup_archive_symbol;
  b.report_as_needed = vexa_elf_report_as_needed;
  b.copy_indirect_symbol = vexa_elf_copy_indirect_symbol;
  b.make_symbol_local = vexa_elf_make_symbol_local;
  b.is_common_symbol = vexa_elf_is_common_symbol;
  b.common_shndx = vexa_elf_common_shndx;
  b.get_common_section = vexa_elf_get_common_section;
  b.got_entry_size = vexa_elf_got_entry_size;
  b.symbol_goes_in_hash = vexa_elf_symbol_goes_in_hash;
  b.inputs_compatible = vexa_elf_same_target_relocs;
  b.discarded_reloc_action = vexa_elf_discarded_reloc_action;
  b.emit_section_relocs = vexa_elf_emit_section_relocs;
  b.merge_link_properties = _vexa_elf_merge_link_properties;
  b.tls_alignment = 1;
  b.stack_alignment = 16;
  // Returned by value, so each back end changes its own copy and not a shared default. Every step
  // can be evaluated at compile time, which lets a caller initialise a constinit record from the
  // result.
  return b;
}
