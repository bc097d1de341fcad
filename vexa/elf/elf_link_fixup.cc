// Symbol flag fix-up before dynamic sections are sized, and the walks that
// number dynamic symbols (local ones first) and turn their string indexes
// into offsets.
#include "vexa/error.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_link_hooks.h"
#include "vexa/elf/elf_strtab.h"

using namespace vexa_elf_detail;

namespace {

// Settles each symbol's reference and definition flags, then numbers the dynamic symbols and
// converts their name indexes. The fix-up first infers flags that the input format left unset,
// lets the back end adjust them, and only then decides on local binding and weak aliases, since
// those decisions read the flags. The numbering walks share one counter through their count
// argument, and they rely on made_local being settled.
bool is_defined(const elf_link_hash_entry *h) {
  return h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak;
}

bool owner_is_elf(const asection *s) { return s->owner != nullptr && vexa_is_elf(s->owner); }

}  // namespace

bool elf_fix_symbol_flags(elf_link_hash_entry *h, elf_symbol_fix_info *eif) {
  vexa_link_info *info = eif->info;
  // Flags of such a symbol have to be inferred. If it is undefined, or its definition sits in an
  // ELF input, the foreign file merely refers to it; otherwise the definition counts as a regular
  // one.
  if (h->foreign_format) {
    elf_link_hash_entry *d = elf_follow_links(h);
    if (!is_defined(d)) {
      h->ref_by_regular = h->strong_ref_by_regular = 1;
    } else if (d->base.u.def.section != nullptr && owner_is_elf(d->base.u.def.section)) {
      h->ref_by_regular = h->strong_ref_by_regular = 1;
    } else {
      h->def_by_regular = 1;
    }
    // A shared library is involved, so the symbol needs a dynamic index. The failure is also
    // stored in eif, where it outlives the walk.
    if (h->dynamic_index == -1 && (h->def_by_dynamic || h->ref_by_dynamic)) {
      if (!vexa_elf_add_dynamic_symbol(info, h)) {
        eif->failed = true;
        return false;
      }
    }
  } else if (is_defined(h) && !h->def_by_regular) {
    asection *s = h->base.u.def.section;
    if (s != nullptr && ((s->owner != nullptr && !vexa_is_elf(s->owner)) ||
                         (s->owner == nullptr && vexa_is_abs_section(s) && !h->def_by_dynamic)))
      h->def_by_regular = 1;
  }

  const elf_backend_data *bed = link_backend(info);
  if (bed != nullptr && bed->final_symbol_fixup != nullptr && !bed->final_symbol_fixup(info, h)) return false;

  // Runs after the back end's fix-up, so it sees any flags changed there.
  if (h->base.kind == vexa_linksym_defined && !h->def_by_regular && h->ref_by_regular && !h->def_by_dynamic) {
    asection *s = h->base.u.def.section;
    if (s != nullptr && !elf_is_shared_library(s->owner) && !elf_is_plugin_input(s->owner)) h->def_by_regular = 1;
  }

  unsigned visibility = elf_visibility(h->other);
  // The branches are exclusive and the first match wins. The last one passes true only for
  // internal or hidden visibility, so a protected or symbolically bound symbol passes false.
  if (h->base.kind == vexa_linksym_undefined && h->output_index == -3) {
    hook_make_local(info, h, true);
  } else if (h->base.kind == vexa_linksym_undefined_weak && visibility != STV_DEFAULT) {
    hook_make_local(info, h, true);
  } else if (vexa_link_executable(info) && h->version_state == elf_version_hidden && h->def_by_regular &&
             !h->force_dynamic && !h->ref_by_dynamic && !info->export_dynamic) {
    hook_make_local(info, h, true);
  } else if (h->wants_plt_entry && vexa_link_pic(info) && elf_link_table_of(info) != nullptr && h->def_by_regular &&
             (vexa_elf_symbolic_binding(info, h) || visibility != STV_DEFAULT)) {
    hook_make_local(info, h, visibility == STV_INTERNAL || visibility == STV_HIDDEN);
  }

  if (h->in_alias_ring && h->u.alias != nullptr) {
    elf_link_hash_entry *def = h->u.alias;
    // Follows the ring to the entry whose in_alias_ring is clear, which is the real definition;
    // the step limit bounds a ring that never reaches one.
    for (unsigned steps = 0; def->in_alias_ring && def->u.alias != nullptr && def != h && steps < (1u << 20); ++steps)
      def = def->u.alias;
    if (def->def_by_regular || def->base.kind != vexa_linksym_defined) {
      // The ring no longer stands for one shared-library definition.
      elf_link_hash_entry *p = def->u.alias != nullptr ? def->u.alias : h;
      for (unsigned steps = 0; p != nullptr && p != def && p->in_alias_ring && steps < (1u << 20); ++steps) {
        p->in_alias_ring = 0;
        p = p->u.alias;
      }
      h->in_alias_ring = 0;
    } else {
      elf_link_hash_entry *sym = elf_follow_links(h);
      VEXA_ASSERT(is_defined(sym) && def->def_by_dynamic);
      hook_copy_indirect(info, def, sym);
    }
  }
  return true;
}

// The increment comes first, so numbering from zero leaves index 0 for ELF's null symbol. With two
// local symbols and then a global one, a shared count yields 1, 2 and 3.
bool elf_number_local_dynamic_symbol(elf_link_hash_entry *h, uint64_t *count) {
  if (h->made_local && h->dynamic_index != -1) h->dynamic_index = (int64_t)++*count;
  return true;
}

bool elf_number_global_dynamic_symbol(elf_link_hash_entry *h, uint64_t *count) {
  if (!h->made_local && h->dynamic_index != -1) h->dynamic_index = (int64_t)++*count;
  return true;
}

// Replaces the pool index with a string offset in the same field, so it must run once per symbol.
bool elf_finalise_dynstr_offset(elf_link_hash_entry *h, elf_strtab_pool *dynstr) {
  if (h->dynamic_index != -1) h->dynstr_entry = vexa_elf_strtab_offset(dynstr, h->dynstr_entry);
  return true;
}
