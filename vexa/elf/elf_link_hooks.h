// The back-end hooks that ELF linking calls, each through one function
// that falls back to the generic behaviour when the back end leaves the
// slot empty.
#pragma once

#include "vexa/elf/elf_link.h"

namespace vexa_elf_detail {

// The back end whose hooks a link uses: the output's.
inline const elf_backend_data *link_backend(const vexa_link_info *info) {
  return info->output != nullptr && vexa_is_elf(info->output) ? elf_backend_of(info->output) : nullptr;
}

void hook_copy_indirect(vexa_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind);
void hook_make_local(vexa_link_info *info, elf_link_hash_entry *h, bool force_local);
bool hook_symbol_is_function(const elf_backend_data *bed, unsigned type);
bool hook_is_common(vexa *input, const Elf_Internal_Sym *sym);
asection *hook_common_section(vexa *input, asection *old_section);
void hook_merge_other(vexa *input, elf_link_hash_entry *h, unsigned st_other, bool definition, bool dynamic);
bool hook_report_as_needed(vexa *input, vexa_link_info *info, elf_as_needed_event event);
elf_link_hash_entry *hook_lookup_archive_symbol(vexa *archive, vexa_link_info *info, const char *name);
bool hook_make_dynamic_sections(vexa *dynobj, vexa_link_info *info);

}  // namespace vexa_elf_detail
