// The ELF operations of the eight ELF target vectors. The target list
// calls vexa_elf_fill_target on each ELF vector it builds, so that the
// ELF slots and the back-end word come from here.
#pragma once

#include "vexa/reloc.h"
#include "vexa/target.h"
#include "vexa/elf/elf_core.h"
#include "vexa/elf/elf_data.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/elf/elf_synthetic.h"

enum class vexa_elf_target_kind { generic64, generic32, riscv64, riscv32 };

const reloc_howto_type *vexa_elf_generic_howto(unsigned elf_class);

constexpr void vexa_elf_fill_target(vexa_target_vector &v, vexa_elf_target_kind kind) {
  bool riscv = kind == vexa_elf_target_kind::riscv64 || kind == vexa_elf_target_kind::riscv32;
  bool class64 = kind == vexa_elf_target_kind::riscv64 || kind == vexa_elf_target_kind::generic64;
  v.check_format[vexa_format_object] = class64 ? vexa_elf64_recognise_object : vexa_elf32_recognise_object;
  v.set_format[vexa_format_object] = riscv ? riscv_new_object : vexa_elf_new_object_data;
  v.set_format[vexa_format_core] = vexa_elf_new_core_data;
  v.check_format[vexa_format_core] = class64 ? vexa_elf64_recognise_core : vexa_elf32_recognise_core;
  v.core_failing_command = vexa_elf_core_failing_command;
  v.core_failing_signal = vexa_elf_core_failing_signal;
  v.core_matches_executable = vexa_elf_core_matches_executable;
  v.core_pid = vexa_elf_core_pid;
  v.print_private_file_data = vexa_elf_print_private_data;
  v.print_symbol = vexa_elf_print_symbol_line;
  v.symbol_version_string = vexa_elf_symbol_version_string;
  v.read_synthetic_symtab = vexa_elf_read_synthetic_symtab;
  v.free_cached_info = vexa_elf_release_caches;
  v.find_nearest_line = vexa_elf_lookup_nearest_line;
  v.find_nearest_line_with_alt = vexa_elf_lookup_nearest_line_alt;
  v.find_line = vexa_elf_lookup_symbol_line;
  v.find_inliner_info = vexa_elf_lookup_inliner;
  v.new_section_hook = vexa_elf_init_section_data;
  v.get_section_contents = _vexa_generic_get_section_contents;
  v.symtab_bound = vexa_elf_symtab_bound;
  v.read_symtab = vexa_elf_read_symtab;
  v.make_empty_symbol = vexa_elf_new_symbol;
  v.symbol_info = vexa_elf_symbol_info;
  v.is_local_label_name = vexa_elf_is_local_label;
  v.is_target_special_symbol = riscv ? riscv_special_symbol : _vexa_stub_not_special_symbol;
  v.get_lineno = _vexa_elf_get_lineno;
  v.reloc_bound = vexa_elf_reloc_bound;
  v.read_relocs = vexa_elf_read_relocs;
  v.howto_for_code = riscv ? riscv_howto_for_code : vexa_builtin_howto_for_code;
  v.howto_for_name = riscv ? riscv_howto_for_name : _vexa_stub_howto_for_name;
  v.set_arch_mach = vexa_elf_accept_arch_mach;
  v.headers_size = vexa_elf_headers_size;
  v.is_group_section = vexa_elf_is_group_member;
  v.group_name = vexa_elf_group_name_of;
  v.dynamic_symtab_bound = vexa_elf_dynamic_symtab_bound;
  v.read_dynamic_symtab = vexa_elf_read_dynamic_symtab;
  v.dynamic_reloc_bound = vexa_elf_dynamic_reloc_bound;
  v.read_dynamic_relocs = vexa_elf_read_dynamic_relocs;
  switch (kind) {
    case vexa_elf_target_kind::generic64: v.format_extra = &elf64_generic_backend; break;
    case vexa_elf_target_kind::generic32: v.format_extra = &elf32_generic_backend; break;
    case vexa_elf_target_kind::riscv64: v.format_extra = &elf64_riscv_backend; break;
    case vexa_elf_target_kind::riscv32: v.format_extra = &elf32_riscv_backend; break;
  }
}
