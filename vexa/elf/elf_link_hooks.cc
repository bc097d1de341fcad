// The generic fillers of the ELF back-end slots that linking uses, the
// calls through those slots, and the small link helpers every ELF vector
// shares: common symbols, symbol types, section start and stop symbols,
// and the dynamic relocation section of an input section.
#include "vexa/elf/elf_link_hooks.h"

#include <cstring>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"

namespace vexa_elf_detail {

// Sends each link-time request to the back end's own function when its slot is filled, and
// otherwise to the generic one. Copying and localizing symbols follow the output's back end, while
// most other hooks ask that of the file they are handed. The generic answers come next, then the
// code that turns a section's start or stop name into a definition. Last come the finder and the
// maker of dynamic relocation sections, which share one cached pointer per input section.
void hook_copy_indirect(vexa_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind) {
  const elf_backend_data *bed = link_backend(info);
  if (bed != nullptr && bed->copy_indirect_symbol != nullptr)
    bed->copy_indirect_symbol(info, dir, ind);
  else
    vexa_elf_copy_indirect_symbol(info, dir, ind);
}

void hook_make_local(vexa_link_info *info, elf_link_hash_entry *h, bool force_local) {
  const elf_backend_data *bed = link_backend(info);
  if (bed != nullptr && bed->make_symbol_local != nullptr)
    bed->make_symbol_local(info, h, force_local);
  else
    vexa_elf_make_symbol_local(info, h, force_local);
}

// The back end's answer replaces the generic one entirely, so a filled slot must also accept the
// ordinary function types. `bed` may be null.
bool hook_symbol_is_function(const elf_backend_data *bed, unsigned type) {
  if (bed != nullptr && bed->symbol_is_function != nullptr) return bed->symbol_is_function(type);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

// The input must be ELF, as its back end is used unchecked.
bool hook_is_common(vexa *input, const Elf_Internal_Sym *sym) {
  const elf_backend_data *bed = elf_backend_of(input);
  return bed->is_common_symbol != nullptr ? bed->is_common_symbol(input, sym) : vexa_elf_is_common_symbol(input, sym);
}

asection *hook_common_section(vexa *input, asection *old_section) {
  const elf_backend_data *bed = elf_backend_of(input);
  return bed->get_common_section != nullptr ? bed->get_common_section(old_section)
                                            : vexa_elf_get_common_section(old_section);
}

// There is no generic fallback: without a slot, or with an input that is null or not ELF, the
// entry is left as it was.
void hook_merge_other(vexa *input, elf_link_hash_entry *h, unsigned st_other, bool definition, bool dynamic) {
  if (input == nullptr || !vexa_is_elf(input)) return;
  const elf_backend_data *bed = elf_backend_of(input);
  if (bed->merge_symbol_other != nullptr) bed->merge_symbol_other(h, st_other, definition, dynamic);
}

bool hook_report_as_needed(vexa *input, vexa_link_info *info, elf_as_needed_event event) {
  const elf_backend_data *bed = elf_backend_of(input);
  return bed->report_as_needed != nullptr ? bed->report_as_needed(input, info, event)
                                          : vexa_elf_report_as_needed(input, info, event);
}

elf_link_hash_entry *hook_lookup_archive_symbol(vexa *archive, vexa_link_info *info, const char *name) {
  // An archive need not be ELF itself, so its format is tested before its back end is asked.
  const elf_backend_data *bed = vexa_is_elf(archive) ? elf_backend_of(archive) : nullptr;
  return bed != nullptr && bed->lookup_archive_symbol != nullptr ? bed->lookup_archive_symbol(archive, info, name)
                                                                 : vexa_elf_lookup_archive_symbol(archive, info, name);
}

// The one hook here whose empty slot is an error, since there is no generic way to make these
// sections.
bool hook_make_dynamic_sections(vexa *dynobj, vexa_link_info *info) {
  const elf_backend_data *bed = elf_backend_of(dynobj);
  if (bed->make_dynamic_sections != nullptr) return bed->make_dynamic_sections(dynobj, info);
  vexa_set_error(vexa_err_unsupported_operation);
  return false;
}

}  // namespace vexa_elf_detail

// Knows the standard common index alone; a target with further common indices has to fill the
// slot.
bool vexa_elf_is_common_symbol(vexa *, const Elf_Internal_Sym *sym) { return sym->st_shndx == SHN_COMMON; }

unsigned vexa_elf_common_shndx(const asection *) { return SHN_COMMON; }

asection *vexa_elf_get_common_section(const asection *) { return vexa_com_section_ptr; }

// One address per entry whatever the symbol: 64 / 8 = 8 bytes, or 4 for a 32-bit class.
vexa_vma vexa_elf_got_entry_size(vexa *output, vexa_link_info *, elf_link_hash_entry *, vexa *, unsigned long) {
  return elf_class_ops_of(output)->address_bits / 8;
}

void vexa_elf_copy_symbol_type(vexa *, vexa_link_hash_entry *dest, vexa_link_hash_entry *src) {
  elf_link_hash_entry *to = elf_entry(dest);
  elf_link_hash_entry *from = elf_entry(src);
  to->type = from->type;
  to->machine_private = from->machine_private;
  // Type and machine_private are overwritten, but visibility goes through the merge function,
  // which also takes account of what `dest` already has.
  elf_merge_symbol_visibility(nullptr, to, from->other, nullptr, true, false);
}

// Returns the entry when it was defined here, and null when the name is not in the table or its
// present definition has to stand.
vexa_link_hash_entry *vexa_elf_define_section_bounds_symbol(vexa_link_info *info, const char *name,
                                                             asection *section) {
  vexa_link_hash_entry *found = vexa_link_hash_lookup(info->hash, name, false, false, true);
  // A definition from the linker script wins over the one made here.
  if (found == nullptr || found->ldscript_def) return nullptr;
  elf_link_hash_entry *h = elf_entry(found);
  bool undefined = found->kind == vexa_linksym_undefined || found->kind == vexa_linksym_undefined_weak;
  // Besides undefined symbols, this takes over one that a regular object refers to or a shared
  // library defines, provided no regular object defines it and it is not common.
  if (!undefined && !((h->ref_by_regular || h->def_by_dynamic) && !h->def_by_regular && found->kind != vexa_linksym_common))
    return nullptr;
  // Read before def_by_dynamic is cleared below; otherwise a symbol known only from a library's
  // definition would not be added to the dynamic symbols again.
  bool was_dynamic = h->ref_by_dynamic || h->def_by_dynamic;
  h->version_info.verdef = nullptr;
  found->kind = vexa_linksym_defined;
  found->u.def.section = section;
  // Start and stop names both get value 0 here; bounded_section records which section they belong
  // to.
  found->u.def.value = 0;
  h->def_by_regular = 1;
  h->def_by_dynamic = 0;
  h->section_bound_symbol = 1;
  h->u2.bounded_section = section;
  // Names such as .startof.NAME are forced local and skip the visibility and dynamic symbol steps.
  if (name[0] == '.') {
    vexa_elf_detail::hook_make_local(info, h, true);
  } else {
    // A visibility the symbol already has is kept. For a default one only the low two bits change:
    // other 0x60 with a setting of 3 becomes 0x63.
    if (elf_visibility(h->other) == STV_DEFAULT)
      h->other = (h->other & ~3u) | ((unsigned)info->start_stop_visibility & 3);
    if (was_dynamic) vexa_elf_add_dynamic_symbol(info, h);
  }
  return found;
}

namespace {

// ".rela" or ".rel" and the section's name, from `abfd`'s pool.
char *dynamic_reloc_name(vexa *abfd, asection *section, bool is_rela) {
  if (section->name == nullptr) return nullptr;
  const char *prefix = is_rela ? ".rela" : ".rel";
  // The 1 is for the closing NUL: .rela and .text need 5 + 5 + 1 = 11 bytes.
  size_t length = strlen(prefix) + strlen(section->name) + 1;
  char *name = static_cast<char *>(vexa_pool_alloc(abfd, length));
  if (name == nullptr) return nullptr;
  strcpy(name, prefix);
  strcat(name, section->name);
  return name;
}

// Gives a reference, so that assigning to it fills the section's cache. There is one slot for both
// forms: once it is set, later calls return it without looking at is_rela.
asection *&dynamic_reloc_slot(asection *section) { return elf_section_extra_of(section)->dynamic_reloc_section; }

}  // namespace

asection *vexa_elf_find_dynamic_reloc_section(vexa *abfd, asection *section, bool is_rela) {
  asection *&slot = dynamic_reloc_slot(section);
  if (slot != nullptr) return slot;
  char *name = dynamic_reloc_name(abfd, section, is_rela);
  if (name == nullptr) return nullptr;
  // A failed search stores null, so the next call searches again and can find a section made in
  // the meantime.
  slot = vexa_find_linker_made_section(abfd, name);
  return slot;
}

// The name comes from `abfd`'s pool, but the section is sought and made in `dynobj`. Input
// sections of the same name therefore share one: .data of two objects both lead to .rela.data.
asection *vexa_elf_new_dynamic_reloc_section(asection *section, vexa *dynobj, unsigned alignment, vexa *abfd,
                                             bool is_rela) {
  asection *&slot = dynamic_reloc_slot(section);
  if (slot != nullptr) return slot;
  char *name = dynamic_reloc_name(abfd, section, is_rela);
  if (name == nullptr) return nullptr;
  asection *reloc = vexa_find_linker_made_section(dynobj, name);
  // A section found by name keeps its flags, alignment and type; the arguments matter only when a
  // new one is made.
  if (reloc == nullptr) {
    flagword flags = 0x104108;
    // Relocations against memory that is loaded at run time must be loaded as well, for the
    // dynamic loader to read them.
    if ((section->flags & VEXA_SEC_ALLOC) != 0) flags |= VEXA_SEC_ALLOC | VEXA_SEC_LOAD;
    // The alignment is a power of two's exponent, so 3 means 8 bytes. Above 62 no section is made
    // and the result is null.
    if (alignment <= 62) {
      reloc = vexa_add_section_with_flags(dynobj, name, flags);
      if (reloc != nullptr) {
        reloc->alignment_power = alignment;
        // Set to agree with the prefix that is_rela chose for the name.
        elf_section_extra_of(reloc)->own_header.sh_type = is_rela ? SHT_RELA : SHT_REL;
      }
    }
  }
  slot = reloc;
  return reloc;
}
