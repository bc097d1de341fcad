// The generic ELF vectors: files of any machine, read and written without a
// machine back end; they know no relocation types and link through the
// library's generic linker.
#include "vexa/elf/elf_targets.h"

#include "vexa/elf/elf_link.h"
#include "vexa/error.h"
#include "vexa/reloc.h"

namespace {

// Reports one relocated section and marks the whole input as failed. The callback cannot stop the
// section walk, so an input with three relocated sections gets three messages. Sections without
// VEXA_SEC_RELOC leave `failed` as it was, so a later clean section cannot undo an earlier
// failure.
void warn_relocs(vexa *input, asection *section, void *failed, const char *message) {
  if ((section->flags & VEXA_SEC_RELOC) == 0) return;
  _vexa_emit_error_message(message, input, int(elf_data_of(input)->ehdr.e_machine));
  vexa_set_error(vexa_err_format_mismatch);
  *static_cast<bool *>(failed) = true;
}

// Relocations stay opaque here, so linking them could only go wrong.
bool add_symbols(vexa *input, vexa_link_info *info, void (*warn)(vexa *, asection *, void *)) {
  // `failed` reaches the callback as a void pointer and must stay a bool, because warn_relocs
  // casts it back to one. The walk finishes before the decision, so a refused input never gets to
  // vexa_elf_add_link_input and adds no symbols to the link.
  bool failed = false;
  vexa_map_over_sections(input, warn, &failed);
  return !failed && vexa_elf_add_link_input(input, info);
}

// Builds the description that the four vectors share. Only the name, class, byte order and twin
// vary, and the class also picks the back end and the add-symbols function. It has to stay
// constexpr, since the constinit vectors below are initialised from its result.
constexpr vexa_elf_target_description generic_elf(const char *name, uint8_t elf_class, vexa_endian order,
                                                  const vexa_target_vector *twin) {
  bool class64 = elf_class == ELFCLASS64;
  return {
      .name = name,
      .elf_class = elf_class,
      .byte_order = order,
      .match_priority = 2,
      .other_endian_twin = twin,
      .backend = class64 ? &elf64_generic_backend : &elf32_generic_backend,
      .set_object_format = vexa_elf_new_object_data,
      .merge_private_file_data = _vexa_stub_merge_private_file_data,
      .is_target_special_symbol = _vexa_stub_not_special_symbol,
      .howto_for_code = vexa_builtin_howto_for_code,
      .howto_for_name = _vexa_stub_howto_for_name,
      .relax_section = _vexa_generic_relax_section,
      .link_hash_table_create = _vexa_default_link_table_create,
      .link_add_symbols = class64 ? elf64_generic_add_symbols : elf32_generic_add_symbols,
      .copy_link_hash_symbol_type = _vexa_default_copy_symbol_kind,
      .final_link = _vexa_default_link_output,
      .merge_sections = _vexa_generic_merge_sections,
      .define_start_stop = _vexa_default_section_bound_symbol,
  };
}

}  // namespace

// The section callback has no parameter for a message, so each class has its own wrapper that
// supplies the text.
void elf64_generic_warn_relocs(vexa *input, asection *section, void *failed) {
  warn_relocs(input, section, failed, "%pB: Relocations in generic ELF (EM: %d)");
}

void elf32_generic_warn_relocs(vexa *input, asection *section, void *failed) {
  warn_relocs(input, section, failed, "%pB: relocations in generic ELF (EM: %d)");
}

bool elf64_generic_add_symbols(vexa *input, vexa_link_info *info) {
  return add_symbols(input, info, elf64_generic_warn_relocs);
}

bool elf32_generic_add_symbols(vexa *input, vexa_link_info *info) {
  return add_symbols(input, info, elf32_generic_warn_relocs);
}

// The two byte orders of a class name each other as twins. Only the twin's address is taken, so it
// may be defined further down, and constinit rules out any start-up order problem between the
// vectors.
constinit const vexa_target_vector elf64_little_generic_vec = vexa_elf_target_vector(
    generic_elf("elf64-little", ELFCLASS64, vexa_endian_little, &elf64_big_generic_vec));
constinit const vexa_target_vector elf64_big_generic_vec = vexa_elf_target_vector(
    generic_elf("elf64-big", ELFCLASS64, vexa_endian_big, &elf64_little_generic_vec));
constinit const vexa_target_vector elf32_little_generic_vec = vexa_elf_target_vector(
    generic_elf("elf32-little", ELFCLASS32, vexa_endian_little, &elf32_big_generic_vec));
constinit const vexa_target_vector elf32_big_generic_vec = vexa_elf_target_vector(
    generic_elf("elf32-big", ELFCLASS32, vexa_endian_big, &elf32_little_generic_vec));
