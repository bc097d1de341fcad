// The per-library data the linker reads and sets, another library's
// DT_NEEDED list, and placing a copy-relocated variable.
#include <cstring>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_merge.h"
#include "vexa/elf/elf_synthetic.h"

namespace {

// Answers the linker's questions about one library or section, and does two pieces of link work.
// The small accessors read per-file data or the link's symbol table and give a neutral result (0,
// null or true) when the file or table is not ELF. The needed-list reader decodes a library's
// .dynamic section into pool records. The copy-relocation code grows the section it is given, and
// the merge pass registers input sections before merging them in one run.
bool is_elf_object(vexa *abfd) { return abfd != nullptr && vexa_is_elf(abfd) && elf_data_of(abfd) != nullptr; }

}  // namespace

void vexa_elf_set_library_class(vexa *abfd, unsigned library_class) {
  // Only the low four bits are kept, so 0x13 is stored as 3. A file that is not ELF is passed over
  // silently, and the getter then answers 0 for it.
  if (is_elf_object(abfd)) elf_data_of(abfd)->library_class = (uint8_t)(library_class & 0xf);
}

unsigned vexa_elf_get_library_class(vexa *abfd) {
  return is_elf_object(abfd) ? elf_data_of(abfd)->library_class : 0;
}

// The list belongs to the whole link, so the file argument is ignored.
vexa_needed_entry *vexa_elf_needed_list(vexa *, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  return htab != nullptr ? htab->needed_list : nullptr;
}

vexa_needed_entry *vexa_elf_runpath_list(vexa *, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  return htab != nullptr ? htab->runpath_list : nullptr;
}

// True with an empty list means there was nothing to read; false means a read, lookup or
// allocation failed, and the list may then hold the entries made so far. Each entry is put at the
// head, so a library that needs A then B yields B, A.
bool vexa_elf_get_vexa_needed_list(vexa *abfd, vexa_needed_entry **list) {
  *list = nullptr;
  if (!is_elf_object(abfd)) return true;
  asection *dyn = vexa_find_section(abfd, ".dynamic");
  if (dyn == nullptr || dyn->size == 0 || (dyn->flags & VEXA_SEC_HAS_CONTENTS) == 0) return true;
  if (vexa_elf_section_index(abfd, dyn) == SHN_BAD) return false;
  vexa_byte *contents = nullptr;
  if (!vexa_elf_map_section_contents(abfd, dyn, &contents)) return false;
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  // The sh_link of .dynamic is the index of the string table its names are offsets into.
  unsigned link = elf_section_extra_of(dyn)->own_header.sh_link;
  bool ok = true;
  // A partial entry at the end is not read: with 16-byte entries and a size of 40, those at 0 and
  // 16 are decoded and the last 8 bytes are left.
  for (vexa_size_type at = 0; at + ops->dyn_bytes <= dyn->size; at += ops->dyn_bytes) {
    Elf_Internal_Dyn d;
    ops->swap_dyn_in(abfd, contents + at, &d);
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag != DT_NEEDED) continue;
    // The lookup takes a 32-bit offset, so a larger d_val is refused here; the cast would
    // otherwise cut it down to some other name.
    const char *name = d.d_val <= 0xffffffffu ? vexa_elf_section_string(abfd, link, (unsigned)d.d_val) : nullptr;
    auto *n = name != nullptr ? static_cast<vexa_needed_entry *>(vexa_pool_alloc(abfd, sizeof(vexa_needed_entry)))
                              : nullptr;
    // Leaves the loop instead of returning, so that the mapped contents are still released below.
    if (n == nullptr) {
      ok = false;
      break;
    }
    n->by = abfd;
    n->name = name;
    n->next = *list;
    *list = n;
  }
  _vexa_elf_munmap_section_contents(dyn, contents);
  return ok;
}

// A section the link made itself often has no ELF type of its own until it
// is written, which gives it the type its flags say (an output section
// begun from one carries the mark too).
static uint32_t type_for_matching(const asection *s) {
  uint32_t type = elf_section_extra_of(s)->own_header.sh_type;
  if (type == SHT_NULL && (s->flags & VEXA_SEC_LINKER_CREATED) != 0) return vexa_elf_section_type_for_flags(s->flags);
  return type;
}

bool vexa_elf_match_section_types(vexa *a, asection *sa, vexa *b, asection *sb) {
  // With a side missing or not ELF there are no types to compare, and the pair counts as matching.
  if (sa == nullptr || sb == nullptr || !is_elf_object(a) || !is_elf_object(b)) return true;
  return type_for_matching(sa) == type_for_matching(sb);
}

bool vexa_elf_place_copy_reloc_symbol(vexa_link_info *info, elf_link_hash_entry *h, asection *dynbss) {
  asection *sec = h->base.u.def.section;
  // Starts from the section's alignment and lowers it until the symbol's value is a multiple of
  // it. With power 5 and value 0x48, 32 and 16 do not divide 0x48 but 8 does, so power 3 is used.
  unsigned power = sec != nullptr ? sec->alignment_power : 0;
  while (power > 0 && (h->base.u.def.value & ((vexa_vma(1) << power) - 1)) != 0) --power;
  if (power >= 63) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if (power > dynbss->alignment_power) dynbss->alignment_power = power;
  vexa_size_type mask = (vexa_size_type(1) << power) - 1;
  // Rounds the section's end up to the alignment: size 21 with mask 7 gives 28 & ~7 = 24, and a
  // 4-byte variable then makes the size 28.
  vexa_size_type offset = dynbss->size + mask < dynbss->size ? ~vexa_size_type(0) : (dynbss->size + mask) & ~mask;
  // From here the symbol is defined by its copy; `sec` still holds the old section, which the
  // message below names.
  h->base.u.def.section = dynbss;
  h->base.u.def.value = offset;
  dynbss->size = offset + h->symbol_size;
  if (h->shared_protected_def) {
    const elf_backend_data *bed = dynbss->owner != nullptr && vexa_is_elf(dynbss->owner) ? elf_backend_of(dynbss->owner) : nullptr;
    bool extern_protected = bed != nullptr && (bed->flags & ELF_BACKEND_EXTERN_PROTECTED_DATA) != 0;
    // A positive setting allows such copies, a negative one leaves it to the back end's flag, and
    // zero does not allow them. The message does not fail the link.
    if (!(info->extern_protected_data > 0 || (info->extern_protected_data < 0 && extern_protected)) &&
        info->callbacks != nullptr && info->callbacks->print_message != nullptr)
      info->callbacks->print_message("%P: copy reloc against protected `%pT' is dangerous\n", h->base.root.string, sec);
  }
  return true;
}

// Compares the vectors by identity, so two separate vectors with equal contents do not match.
bool vexa_elf_same_target_relocs(const vexa_target_vector *input, const vexa_target_vector *output) {
  return input == output;
}

namespace {

// A section dropped from its merge group is written as it came.
void forget_merge(vexa *, asection *section) {
  VEXA_ASSERT(section->sec_info_type == VEXA_SEC_INFO_MERGE);
  section->sec_info_type = VEXA_SEC_INFO_NONE;
}

}  // namespace

bool vexa_elf_merge_mergeable_sections(vexa *output, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return true;
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    // The ELF test has to come first, since the class is read from ELF data. Inputs of another
    // class than the output's are left unmerged.
    if (!vexa_is_elf(input) || elf_is_shared_library(input) ||
        elf_class_ops_of(input)->elf_class != elf_class_ops_of(output)->elf_class)
      continue;
    for (asection *section = input->sections; section != nullptr; section = section->next) {
      if ((section->flags & VEXA_SEC_MERGE) == 0 || section->output_section == nullptr ||
          vexa_is_abs_section(section->output_section))
        continue;
      if (!_vexa_add_merge_section(input, &htab->merge_state, section, &section->format_spare)) return false;
      // Only a section that was given a merge record is marked; forget_merge asserts this mark
      // when it takes a section out again.
      if (section->format_spare != nullptr) section->sec_info_type = VEXA_SEC_INFO_MERGE;
    }
  }
  // Runs once after every input has been walked, so that sections from different inputs can be
  // merged together.
  if (htab->merge_state != nullptr && !_vexa_run_section_merge(output, info, htab->merge_state, forget_merge))
    return false;
  return true;
}
