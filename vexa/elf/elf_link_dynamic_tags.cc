// The standard .dynamic entries a back end asks for while the dynamic
// sections are sized (their values come with the final link), and the
// search for a dynamic relocation that would patch read-only memory.
#include "vexa/elf/elf_link.h"
#include "vexa/error.h"
#include "vexa/section.h"

namespace {

// Queues .dynamic entries, most with value zero as a placeholder, and checks symbols' dynamic
// relocations for one that lands in read-only output. The append function adds the debug, PLT and
// relocation-table tags first. It then walks the link table, where each symbol's relocation list
// is searched and a hit sets the text relocation bit in info->flags. That bit alone decides
// whether DT_TEXTREL is queued last. False means failure from the append function, but only "stop
// walking" from the walk callback.
enum : uint64_t {
  DT_PLTRELSZ_TAG = 2,
  DT_PLTGOT_TAG = 3,
  DT_RELA_TAG = 7,
  DT_RELASZ_TAG = 8,
  DT_RELAENT_TAG = 9,
  DT_REL_TAG = 17,
  DT_RELSZ_TAG = 18,
  DT_RELENT_TAG = 19,
  DT_PLTREL_TAG = 20,
  DT_DEBUG_TAG = 21,
  DT_TEXTREL_TAG = 22,
  DT_JMPREL_TAG = 23,
};
constexpr uint64_t DF_TEXTREL_FLAG = 4;

bool empty(const asection *s) { return s == nullptr || s->size == 0; }

struct text_relocation_walk {
  vexa_link_info *info;
};

bool note_one(vexa_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<text_relocation_walk *>(data);
  return elf_note_text_relocation(reinterpret_cast<elf_link_hash_entry *>(entry), walk->info);
}

}  // namespace

// The read-only test is made on the output section, yet the input section is returned, because
// callers name its owner in messages. Entries with no output section are passed over.
asection *vexa_elf_find_readonly_dynreloc(elf_link_hash_entry *h) {
  for (elf_dyn_relocs *p = h->dynamic_relocs; p != nullptr; p = p->next) {
    const asection *out = p->sec != nullptr ? p->sec->output_section : nullptr;
    if (out != nullptr && (out->flags & VEXA_SEC_READONLY) != 0) return p->sec;
  }
  return nullptr;
}

// False ends the walk at the first hit and is not an error. Indirect entries are skipped and the
// walk goes on.
bool elf_note_text_relocation(elf_link_hash_entry *h, vexa_link_info *info) {
  if (h->base.kind == vexa_linksym_indirect) return true;
  asection *section = vexa_elf_find_readonly_dynreloc(h);
  if (section == nullptr) return true;
  // Set before the callbacks are tested, so the result is recorded even when nothing can be
  // printed.
  info->flags |= DF_TEXTREL_FLAG;
  const vexa_link_callback_table *callbacks = info->callbacks;
  if (callbacks != nullptr && callbacks->print_map_info != nullptr)
    callbacks->print_map_info("%pB: dynamic relocation against `%pT' in read-only section `%pA'\n", section->owner,
                              h->base.root.string, section);
  if (info->textrel_check != 0 && callbacks != nullptr && callbacks->print_message != nullptr)
    callbacks->print_message("%P: %pB: warning: relocation against `%s' in read-only section `%pA'\n",
                             section->owner, h->base.root.string, section);
  // Only the first such symbol is named.
  return false;
}

bool vexa_elf_append_standard_dynamic_tags(vexa *output, vexa_link_info *info, bool relocations) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr || !htab->dyn_sections_made) return true;
  const elf_backend_data *bed = elf_backend_of(output);
  bool rela = (bed->flags & ELF_BACKEND_RELA_PLTS_AND_COPIES) != 0;
  auto add = [info](uint64_t tag, uint64_t value) { return vexa_elf_append_dynamic_tag(info, tag, value); };

  if (vexa_link_executable(info) && !add(DT_DEBUG_TAG, 0)) return false;
  if (!empty(htab->plt) && !add(DT_PLTGOT_TAG, 0)) return false;
  // DT_PLTREL's value is itself a tag and is final here: 7 when the back end uses RELA for its
  // PLT, 17 for REL.
  if (!empty(htab->relplt) &&
      (!add(DT_PLTRELSZ_TAG, 0) || !add(DT_PLTREL_TAG, rela ? DT_RELA_TAG : DT_REL_TAG) || !add(DT_JMPREL_TAG, 0)))
    return false;
  if (!relocations) return true;
  const elf_class_ops *ops = elf_class_ops_of(output);
  if (rela) {
    // The entry size follows from the ELF class, so unlike the address and total size it is stored
    // now.
    if (!add(DT_RELA_TAG, 0) || !add(DT_RELASZ_TAG, 0) || !add(DT_RELAENT_TAG, ops->rela_bytes)) return false;
  } else if (!add(DT_REL_TAG, 0) || !add(DT_RELSZ_TAG, 0) || !add(DT_RELENT_TAG, ops->rel_bytes)) {
    return false;
  }
  // With the bit already set the answer is known, so the walk and its messages are skipped.
  if ((info->flags & DF_TEXTREL_FLAG) == 0) {
    text_relocation_walk walk{info};
    // A warning entry's relocations are those of the entry it wraps.
    vexa_link_for_each_symbol(info->hash, note_one, &walk);
  }
  if ((info->flags & DF_TEXTREL_FLAG) == 0) return true;
  if (htab->has_ifunc_resolvers && info->callbacks != nullptr && info->callbacks->print_message != nullptr)
    info->callbacks->print_message(
        "%P: warning: Quarn indirect functions with DT_TEXTREL may result in a segfault at runtime; recompile with "
        "%s\n",
        info->output_type == vexa_link_output_shared ? "-fPIC" : "-fPIE");
  return add(DT_TEXTREL_TAG, 0);
}
