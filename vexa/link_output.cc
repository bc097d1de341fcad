// The generic final link: the output symbol table, output relocations of a
// relocatable link and the output sections written from their link orders;
// and the link services every linker of the library shares.
#include <cstdlib>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {

// Symbol flags only the link reads.
constexpr flagword sym_keep = 0x20;
// Lets a global or weak symbol go out together with the symbols of the input that owns it, instead
// of waiting for the pass over the hash table.
constexpr flagword sym_not_at_end = 0x400;

constexpr flagword global_like_flags =
    VEXA_SYM_INDIRECT | VEXA_SYM_WARNING | VEXA_SYM_GLOBAL | VEXA_SYM_CONSTRUCTOR | VEXA_SYM_WEAK;

// Undefined, common and indirect symbols count by their section even when no flag marks them,
// because their final value also comes from the hash table.
bool is_global_like(const asymbol *symbol) {
  return (symbol->flags & global_like_flags) != 0 || vexa_is_und_section(symbol->section) ||
         vexa_is_com_section(symbol->section) || vexa_is_ind_section(symbol->section);
}

// Falls back to 1 when the architecture is unset or reports 0, so offsets can be multiplied by the
// result without collapsing to zero.
unsigned octets_per_byte(const vexa *abfd, const asection *section) {
  unsigned ratio = abfd->arch_info != nullptr ? vexa_octets_in_target_byte(abfd, section) : 1;
  return ratio != 0 ? ratio : 1;
}

// An unlinked section keeps its own next and prev pointers, so the test asks whether the list
// still points back at it: its successor's prev, or section_last when it has no successor.
bool removed_from_list(const vexa *abfd, const asection *section) {
  return section->next == nullptr ? abfd->section_last != section : section->next->prev != section;
}

bool in_set(vexa_hash_table *set, const char *name) {
  return set != nullptr && vexa_hash_lookup(set, name, false, false) != nullptr;
}

// The output symbol array grows in the output's pool and always ends with NULL.
struct output_symbols {
  vexa *output;
  // Counts slots, including the one for the closing NULL. It starts at 0, which makes the first
  // append allocate.
  unsigned capacity;
};

// A null symbol appends nothing but still makes sure the array exists and is terminated. For a
// target without HAS_SYMS the call succeeds and stores nothing, so outsymbols stays as it was.
bool append_output_symbol(output_symbols *out, asymbol *symbol) {
  vexa *output = out->output;
  if ((output->target->object_flags & HAS_SYMS) == 0) return true;
  // One slot for the new symbol and one for the NULL behind it. With 123 symbols stored, 125 slots
  // are needed, so a capacity of 124 doubles to 248.
  unsigned needed = output->symcount + (symbol != nullptr ? 2 : 1);
  if (output->outsymbols == nullptr || needed > out->capacity) {
    unsigned capacity = out->capacity != 0 ? out->capacity : 124;
    while (capacity < needed) capacity *= 2;
    auto *grown = static_cast<asymbol **>(vexa_pool_alloc(output, capacity * sizeof(asymbol *)));
    if (grown == nullptr) return false;
    // The earlier array came from the pool and is not freed here; its pointers are copied before
    // outsymbols moves to the new one.
    if (output->outsymbols != nullptr && output->symcount != 0)
      memcpy(grown, output->outsymbols, output->symcount * sizeof(asymbol *));
    output->outsymbols = grown;
    out->capacity = capacity;
  }
  if (symbol != nullptr) output->outsymbols[output->symcount++] = symbol;
  output->outsymbols[output->symcount] = nullptr;
  return true;
}

// The sym and written members belong to generic entries, so code that may run with another kind of
// table asks this first.
bool generic_table(const vexa_link_info *info) {
  return info->hash != nullptr && info->hash->type == vexa_link_generic_table;
}

// The entry of a global-like input symbol, found as the output steps find it.
vexa_link_hash_entry *entry_of(vexa *output, vexa_link_info *info, asymbol *symbol) {
  // An entry already recorded on the symbol saves the lookup and wins over whatever the name would
  // find.
  if (symbol->udata.p != nullptr) return static_cast<vexa_link_hash_entry *>(symbol->udata.p);
  if ((symbol->flags & VEXA_SYM_CONSTRUCTOR) != 0) return nullptr;
  // Undefined references go through the wrapping lookup, while other symbols are looked up under
  // their plain name. A reference may therefore resolve to a different entry than a definition of
  // the same name.
  if (vexa_is_und_section(symbol->section))
    return vexa_link_lookup_with_wrap(output, info, symbol->name, false, false, true);
  return vexa_link_hash_lookup(info->hash, symbol->name, false, false, true);
}

// The end of a chain of indirect and warning links, or NULL for a chain that loops.
vexa_link_hash_entry *final_target(vexa_link_hash_entry *h, unsigned limit) {
  for (unsigned steps = 0;
       h != nullptr && (h->kind == vexa_linksym_indirect || h->kind == vexa_linksym_warning);
       ++steps) {
    // The limit is the number of table entries. A chain without a loop has no more links than
    // that, so exceeding it proves a loop.
    if (steps > limit) return nullptr;
    h = h->u.i.link;
  }
  return h;
}

// Brings each symbol of one input in line with its hash entry, then decides whether it is written
// now. Most global and weak symbols are held back for write_global_symbol. The entry's written
// flag keeps the two passes from emitting the same symbol twice. False means a failure, not that
// nothing was written.
bool output_input_symbols(vexa *output, vexa *input, vexa_link_info *info, output_symbols *out) {
  if (!vexa_default_link_load_symbols(input)) return false;

  if (info->create_object_symbols_section != nullptr) {
    // Adds at most one file symbol per input, tied to its first section that lands in the chosen
    // output section; the break prevents further ones.
    for (asection *s = input->sections; s != nullptr; s = s->next)
      if (s->output_section == info->create_object_symbols_section) {
        asymbol *file_symbol = input->target->make_empty_symbol(input);
        if (file_symbol == nullptr) return false;
        file_symbol->name = input->filename;
        file_symbol->value = 0;
        file_symbol->section = s;
        file_symbol->flags = VEXA_SYM_LOCAL | VEXA_SYM_FILE;
        if (!append_output_symbol(out, file_symbol)) return false;
        break;
      }
  }

  // Symbols can be shared between input and output only when both use the same target, and the
  // shared one is kept in generic entries.
  bool same_target = output->target == input->target && generic_table(info);
  for (unsigned i = 0; i < input->symcount; ++i) {
    asymbol *sym = input->outsymbols[i];
    if (sym == nullptr || sym->section == nullptr) continue;
    vexa_link_hash_entry *h = nullptr;
    if (is_global_like(sym) && sym->name != nullptr) {
      h = entry_of(output, info, sym);
      if (h != nullptr) {
        if (same_target && vexa_generic_entry(h)->sym != nullptr) {
          sym = vexa_generic_entry(h)->sym;
          // The replacement goes back into the input's array because relocations are later read
          // against that array. They then refer to the one symbol that is shared by all inputs
          // with this target.
          input->outsymbols[i] = sym;
        }
        // By now the symbols of the inputs should have been entered in the table, so an entry
        // still in its initial state means the link steps ran out of order.
        if (h->kind == vexa_linksym_new) VEXA_ABORT();
        // An indirect or warning entry takes what its final target holds.
        vexa_link_hash_entry *from = final_target(h, info->hash->table.count);
        // A target that was never filled in is handled like a looping chain: both take the
        // undefined case, which leaves the symbol as the input had it.
        if (from != nullptr && from->kind == vexa_linksym_new) from = nullptr;
        switch (from != nullptr ? from->kind : vexa_linksym_undefined) {
          case vexa_linksym_undefined:
            break;
          case vexa_linksym_undefined_weak:
            sym->flags |= VEXA_SYM_WEAK;
            break;
          // A strong definition overrides what this input said: a weak reference loses its weak
          // flag and takes the value and section of the winning definition.
          case vexa_linksym_defined:
            sym->flags |= VEXA_SYM_GLOBAL;
            sym->flags &= ~(VEXA_SYM_WEAK | VEXA_SYM_CONSTRUCTOR);
            sym->value = from->u.def.value;
            sym->section = from->u.def.section;
            break;
          case vexa_linksym_defined_weak:
            sym->flags |= VEXA_SYM_WEAK;
            sym->flags &= ~VEXA_SYM_CONSTRUCTOR;
            sym->value = from->u.def.value;
            sym->section = from->u.def.section;
            break;
          // A common symbol carries its size as its value. A mere reference moves from the
          // undefined to the common section, while a symbol already in a common section keeps the
          // one it has.
          case vexa_linksym_common:
            sym->value = from->u.c.size;
            sym->flags |= VEXA_SYM_GLOBAL;
            if (!vexa_is_com_section(sym->section)) {
              VEXA_ASSERT(vexa_is_und_section(sym->section));
              sym->section = vexa_com_section_ptr;
            }
            break;
          default:
            VEXA_ABORT();
        }
      }
    }
    if (sym->section == nullptr) continue;

    bool output_it;
    // Read after the switch above, so the tests below see the resolved flags and not those the
    // input came with.
    flagword flags = sym->flags;
    unsigned strip = info->strip_mode;
    // The tests run in order and the first match decides. sym_keep protects a symbol from
    // stripping, but a kept global still goes to the next test and is left to the later pass
    // unless sym_not_at_end is set. Under vexa_strip_some a symbol without a name is dropped, as
    // it cannot be in keep_set.
    if ((flags & sym_keep) == 0 &&
        (strip == vexa_strip_all ||
         (strip == vexa_strip_some && (sym->name == nullptr || !in_set(info->keep_set, sym->name)))))
      output_it = false;
    else if ((flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK | VEXA_SYM_GNU_UNIQUE)) != 0)
      output_it = (flags & sym_not_at_end) != 0 && sym->owner == input;
    else if ((flags & sym_keep) != 0)
      output_it = true;
    else if (vexa_is_ind_section(sym->section))
      output_it = false;
    else if ((flags & VEXA_SYM_DEBUGGING) != 0)
      output_it = strip == vexa_strip_none;
    else if (vexa_is_und_section(sym->section) || vexa_is_com_section(sym->section))
      output_it = false;
    else if ((flags & VEXA_SYM_LOCAL) != 0) {
      // A local symbol that carries a warning is dropped whatever the discard mode says.
      if ((flags & VEXA_SYM_WARNING) != 0) {
        output_it = false;
      } else {
        switch (info->discard_mode) {
          case vexa_discard_all:
            output_it = false;
            break;
          case vexa_discard_none:
            output_it = true;
            break;
          // In a final link, locals in mergeable sections fall through to the local-label test,
          // while locals elsewhere are kept. A relocatable link keeps both.
          case vexa_discard_sec_merge:
            if (vexa_link_relocatable(info) || (sym->section->flags & VEXA_SEC_MERGE) == 0) {
              output_it = true;
              break;
            }
            [[fallthrough]];
          default:
            // Keeps ordinary local names and drops those the input's format treats as local
            // labels.
            output_it = !vexa_symbol_is_local_label(input, sym);
            break;
        }
      }
    } else if ((flags & VEXA_SYM_CONSTRUCTOR) != 0)
      output_it = strip != vexa_strip_all;
    else if ((flags & VEXA_SYM_WARNING) != 0)
      output_it = false;
    else if (flags == 0 && sym->section->owner != nullptr &&
             (sym->section->owner->flags & VEXA_PLUGIN_DUMMY) != 0)
      output_it = false;
    else
      VEXA_ABORT();

    // A symbol cannot be written when its section has no place in the output, either because none
    // was assigned or because the output section has been unlinked since. Absolute symbols need no
    // such place.
    if (output_it && !vexa_is_abs_section(sym->section) &&
        (sym->section->output_section == nullptr || removed_from_list(output, sym->section->output_section)))
      output_it = false;

    if (output_it) {
      if (!append_output_symbol(out, sym)) return false;
      // Tells write_global_symbol to skip this entry, and tells a later symbol relocation that its
      // target is in the output.
      if (h != nullptr && generic_table(info)) vexa_generic_entry(h)->written = true;
    }
  }
  return true;
}

struct global_writer {
  output_symbols *out;
  vexa_link_info *info;
  // Set when the walk stops on an error, because the result of vexa_link_for_each_symbol is not
  // consulted.
  bool failed;
};

// Callback for the walk over the hash table: it emits what the per-input pass held back. True
// continues the walk, also for skipped symbols; false goes together with failed.
bool write_global_symbol(vexa_link_hash_entry *h, void *data) {
  auto *state = static_cast<global_writer *>(data);
  vexa_generic_link_hash_entry *g = vexa_generic_entry(h);
  if (g->written) return true;
  // Set before the strip test, so a stripped entry counts as dealt with too.
  g->written = true;
  unsigned strip = state->info->strip_mode;
  if (strip == vexa_strip_all ||
      (strip == vexa_strip_some && !in_set(state->info->keep_set, h->root.string)))
    return true;
  asymbol *sym = g->sym;
  // No input supplied a symbol for this entry, so a fresh one is made in the output. Its name
  // points at the table's string and is not a copy.
  if (sym == nullptr) {
    vexa *output = state->out->output;
    sym = output->target->make_empty_symbol(output);
    if (sym == nullptr) {
      state->failed = true;
      return false;
    }
    sym->name = h->root.string;
    sym->flags = 0;
  }
  // Fills in section and value from the entry. The global flag is then added to weak and undefined
  // symbols as well.
  _vexa_set_symbol_from_hash(sym, h);
  sym->flags |= VEXA_SYM_GLOBAL;
  if (!append_output_symbol(state->out, sym)) {
    state->failed = true;
    return false;
  }
  return true;
}

// Sizes the relocation array of each output section before anything is written. Reloc link orders
// count one each, and input sections count what reading their relocations returns. It needs the
// inputs' outsymbols, so it runs after the symbol passes.
bool count_output_relocations(vexa *output) {
  for (asection *o = output->sections; o != nullptr; o = o->next) {
    uint64_t count = 0;
    for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type == vexa_section_reloc_link_order || p->type == vexa_symbol_reloc_link_order) {
        ++count;
      } else if (p->type == vexa_input_section_link_order && p->u.indirect.section != nullptr) {
        asection *input_section = p->u.indirect.section;
        vexa *input = input_section->owner;
        long bound = vexa_reloc_bound(input, input_section);
        if (bound < 0) return false;
        // Asks for at least one pointer when the bound is 0, so a null result can only mean that
        // allocation failed.
        auto *relocs = static_cast<arelent **>(vexa_heap_alloc(bound > 0 ? (size_t)bound : sizeof(arelent *)));
        if (relocs == nullptr) return false;
        // The relocations are read for their number alone; the array is freed at once and the link
        // order that copies the section reads them again.
        long n = vexa_read_relocs(input, input_section, relocs, input->outsymbols);
        free(relocs);
        if (n < 0) return false;
        VEXA_ASSERT((unsigned long)n == input_section->reloc_count);
        count += (uint64_t)n;
      }
    }
    if (count > 0) {
      if (count > 0xffffffffu) {
        vexa_set_error(vexa_err_file_oversized);
        return false;
      }
      // Has exactly one slot per counted relocation, so whatever appends later must not add more
      // than was counted here.
      o->orelocation = static_cast<arelent **>(vexa_pool_alloc(output, count * sizeof(arelent *)));
      if (o->orelocation == nullptr) return false;
      o->flags |= VEXA_SEC_RELOC;
    }
    // From here on reloc_count is the index of the next free slot and grows as relocations are
    // appended. It reaches the full count only when the link orders have been processed.
    o->reloc_count = 0;
  }
  return true;
}

bool write_data_link_order(vexa *output, vexa_link_info *info, asection *section,
                           vexa_link_order *order) {
  VEXA_ASSERT((section->flags & VEXA_SEC_HAS_CONTENTS) != 0);
  vexa_size_type size = order->size;
  // An empty order is done before any filler is built.
  if (size == 0) return true;
  vexa_byte *owned = nullptr;
  const vexa_byte *fill = _vexa_data_link_order_bytes(output, info, section, order, &owned);
  if (fill == nullptr) return false;
  // Link order offsets are in target bytes and file locations in octets. Offset 10 on a target
  // with 2 octets per byte is stored at location 20.
  file_ptr location = (file_ptr)(order->offset * octets_per_byte(output, section));
  bool ok = vexa_section_store_bytes(output, section, fill, location, size);
  // Null when the order's own bytes were used directly, in which case free does nothing.
  free(owned);
  return ok;
}

}  // namespace

// Produces the bytes for a data link order. The result is either the order's own pattern or a new
// heap block, which is then also stored in *owned. Callers read the returned pointer and free
// *owned, never the result itself. Null means failure.
const vexa_byte *_vexa_data_link_order_bytes(vexa *output, vexa_link_info *info, const asection *section,
                                             const vexa_link_order *order, vexa_byte **owned) {
  vexa_size_type size = order->size;
  vexa_byte *fill = order->u.data.contents;
  vexa_size_type fill_size = order->u.data.size;
  *owned = nullptr;
  // Without a pattern the architecture supplies the filler and is told whether the section holds
  // code; plain zero fill is the fallback.
  if (fill_size == 0) {
    auto *fill_fn = output->arch_info != nullptr && output->arch_info->fill != nullptr
                        ? output->arch_info->fill
                        : vexa_arch_zero_fill;
    *owned = static_cast<vexa_byte *>(
        fill_fn(size, info->big_endian_link, (section->flags & VEXA_SEC_CODE) != 0));
    return *owned;
  }
  if (fill == nullptr) {
    vexa_set_error(vexa_err_value_invalid);
    return nullptr;
  }
  // A pattern at least as long as the order needs no copy, as the caller reads just the first size
  // bytes.
  if (fill_size >= size) return fill;
  *owned = static_cast<vexa_byte *>(vexa_heap_alloc(size));
  if (*owned == nullptr) return nullptr;
  if (fill_size == 1) {
    memset(*owned, fill[0], size);
  } else {
    vexa_size_type at = 0;
    // Repeats the pattern and cuts the last copy short. For size 10 and a 4-byte pattern, copies
    // go to 0 and 4, and the remaining 2 bytes go to 8.
    for (; size - at >= fill_size; at += fill_size) memcpy(*owned + at, fill, fill_size);
    if (at < size) memcpy(*owned + at, fill, size - at);
  }
  return *owned;
}

// Overwrites section and value with what the hash entry finally holds, but only adds flags and
// never clears them. A symbol that was weak therefore stays marked weak even if the entry is a
// strong definition.
void _vexa_set_symbol_from_hash(asymbol *sym, vexa_link_hash_entry *h) {
  switch (h->kind) {
    case vexa_linksym_new:
      // An entry that was never resolved is acceptable only for a constructor symbol. One without
      // a section is turned into an absolute constructor with value 0.
      if (sym->section != nullptr) {
        VEXA_ASSERT((sym->flags & VEXA_SYM_CONSTRUCTOR) != 0);
      } else {
        sym->flags |= VEXA_SYM_CONSTRUCTOR;
        sym->section = vexa_abs_section_ptr;
        sym->value = 0;
      }
      break;
    case vexa_linksym_undefined:
      sym->section = vexa_und_section_ptr;
      sym->value = 0;
      break;
    case vexa_linksym_undefined_weak:
      sym->section = vexa_und_section_ptr;
      sym->value = 0;
      sym->flags |= VEXA_SYM_WEAK;
      break;
    case vexa_linksym_defined:
      sym->section = h->u.def.section;
      sym->value = h->u.def.value;
      break;
    case vexa_linksym_defined_weak:
      sym->flags |= VEXA_SYM_WEAK;
      sym->section = h->u.def.section;
      sym->value = h->u.def.value;
      break;
    case vexa_linksym_common:
      sym->value = h->u.c.size;
      // A section that is already a common one is kept, since there may be more than the standard
      // common section. A missing or undefined section becomes the standard one.
      if (sym->section == nullptr) {
        sym->section = vexa_com_section_ptr;
      } else if (!vexa_is_com_section(sym->section)) {
        VEXA_ASSERT(vexa_is_und_section(sym->section));
        sym->section = vexa_com_section_ptr;
      }
      break;
    // Links to other entries are not followed here; the symbol keeps what it has.
    case vexa_linksym_indirect:
    case vexa_linksym_warning:
      break;
    default:
      VEXA_ABORT();
  }
}

// Runs the whole generic link. The order matters: symbols first, since reloc link orders need
// entries marked as written; then the relocation arrays, which are counted against the loaded
// symbols; then the section contents, which fill those arrays.
bool _vexa_default_link_output(vexa *output, vexa_link_info *info) {
  output->outsymbols = nullptr;
  output->symcount = 0;
  // Starts at capacity 0 to match the cleared outsymbols, so nothing is appended to an array from
  // an earlier call.
  output_symbols out{output, 0};

  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next)
      if (p->type == vexa_input_section_link_order && p->u.indirect.section != nullptr)
        p->u.indirect.section->linker_mark = 1;

  for (vexa *input = info->inputs; input != nullptr; input = input->link.next)
    if (!output_input_symbols(output, input, info, &out)) return false;

  if (info->hash != nullptr) {
    global_writer writer{&out, info, false};
    vexa_link_for_each_symbol(info->hash, write_global_symbol, &writer);
    if (writer.failed) return false;
  }
  // Guarantees a terminated array even when no symbol was written, provided the target has symbols
  // at all.
  if (!append_output_symbol(&out, nullptr)) return false;

  if (vexa_link_relocatable(info) && !count_output_relocations(output)) return false;

  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      bool ok;
      switch (p->type) {
        case vexa_section_reloc_link_order:
        case vexa_symbol_reloc_link_order:
          ok = _vexa_generic_reloc_link_order(output, info, o, p);
          break;
        case vexa_input_section_link_order:
          // Passes true because output_input_symbols has already resolved the symbols of the
          // inputs.
          ok = _vexa_input_section_link_order(output, info, o, p, true);
          break;
        default:
          ok = _vexa_default_link_order(output, info, o, p);
          break;
      }
      if (!ok) return false;
    }
  return true;
}

// Turns a link order that asks for a relocation into an output relocation and appends it to the
// section. It works only in a relocatable link, after count_output_relocations has provided the
// array.
bool _vexa_generic_reloc_link_order(vexa *output, vexa_link_info *info, asection *section,
                                    vexa_link_order *order) {
  if (!vexa_link_relocatable(info) || section->orelocation == nullptr || order->u.reloc.p == nullptr)
    VEXA_ABORT();
  vexa_link_order_reloc *record = order->u.reloc.p;
  // Comes from the output's pool because the relocation must outlive this call.
  auto *r = static_cast<arelent *>(vexa_pool_alloc_zeroed(output, sizeof(arelent)));
  if (r == nullptr) return false;
  r->address = order->offset;
  r->howto = vexa_howto_for_code(output, record->reloc);
  if (r->howto == nullptr) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }

  const char *target_name;
  if (order->type == vexa_section_reloc_link_order) {
    // Relocations hold the address of a symbol pointer, not the symbol, so this points at the
    // section's own field.
    r->symbol = &record->u.section->symbol;
    target_name = record->u.section->name;
  } else {
    target_name = record->u.name;
    vexa_link_hash_entry *h =
        vexa_link_lookup_with_wrap(output, info, record->u.name, false, false, true);
    // A relocation can only name a symbol that is in the output table. If the entry is missing or
    // was not written, the name is reported and the link fails.
    if (h == nullptr || !generic_table(info) || !vexa_generic_entry(h)->written ||
        vexa_generic_entry(h)->sym == nullptr) {
      info->callbacks->report_reloc_symbol_not_output(info, record->u.name, nullptr, nullptr, 0);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    r->symbol = &vexa_generic_entry(h)->sym;
  }

  // Formats that keep addends in the relocated field get the addend written into the section
  // contents and a relocation addend of 0. Others carry it in the relocation and leave the
  // contents alone.
  if (!r->howto->partial_inplace) {
    r->addend = record->addend;
  } else {
    const reloc_howto_type *howto = r->howto;
    vexa_size_type size = howto->size;
    if (size != 0) {
      auto *buffer = static_cast<vexa_byte *>(vexa_heap_alloc_zeroed(size));
      if (buffer == nullptr) return false;
      // The buffer starts zeroed, so after this call the field holds nothing but the addend.
      vexa_reloc_status_type status = _vexa_relocate_contents(howto, output, record->addend, buffer);
      switch (status) {
        case vexa_reloc_status_ok:
          break;
        // Overflow is reported through the callback but does not fail the call; the bytes are
        // still stored and the relocation is still added.
        case vexa_reloc_status_overflow:
          info->callbacks->report_reloc_overflow(info, nullptr, target_name, howto->name,
                                                 record->addend, nullptr, nullptr, 0);
          break;
        default:
          VEXA_ABORT();
      }
      file_ptr location = (file_ptr)(order->offset * octets_per_byte(output, section));
      bool ok = vexa_section_store_bytes(output, section, buffer, location, size);
      free(buffer);
      if (!ok) return false;
    }
    r->addend = 0;
  }
  // Takes the next slot, using the count that was reset to 0 when the array was allocated.
  section->orelocation[section->reloc_count++] = r;
  return true;
}

// Copies one input section to its place in the output, relocated by the input's target. With
// generic false the caller has not resolved the input's symbols, so that is done here first.
bool _vexa_input_section_link_order(vexa *output, vexa_link_info *info, asection *output_section,
                              vexa_link_order *order, bool generic) {
  VEXA_ASSERT((output_section->flags & VEXA_SEC_HAS_CONTENTS) != 0);
  asection *input_section = order->u.indirect.section;
  if (input_section == nullptr) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if (input_section->size == 0) return true;
  // The order repeats the placement recorded on the input section; both must agree, since the
  // write below uses the section's values.
  VEXA_ASSERT(input_section->output_section == output_section &&
              input_section->output_offset == order->offset && input_section->size == order->size);
  vexa *input = input_section->owner;

  // The input has relocations to pass on but the output section has no array for them, which is
  // reported as a mismatch between the two formats.
  if (vexa_link_relocatable(info) && input_section->reloc_count > 0 &&
      output_section->orelocation == nullptr) {
    _vexa_emit_error_message("attempt to do relocatable link with %s input and %s output",
                             input->target->name, output->target->name);
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }

  if (!generic) {
    if (!vexa_default_link_load_symbols(input)) return false;
    // Relocation reads values from these symbols, so the global ones must hold the final results
    // first. Symbols without an entry keep what the input said.
    for (unsigned i = 0; i < input->symcount; ++i) {
      asymbol *sym = input->outsymbols[i];
      if (sym == nullptr || sym->name == nullptr || !is_global_like(sym)) continue;
      if (vexa_link_hash_entry *h = entry_of(output, info, sym)) _vexa_set_symbol_from_hash(sym, h);
    }
  }

  vexa_byte *contents;
  // Stays null for group contents, which belong to the output section and must not be freed here.
  vexa_byte *owned = nullptr;
  // True only for a group that the linker did not create itself; a linker-created group goes
  // through the ordinary path.
  if ((output_section->flags & (VEXA_SEC_GROUP | VEXA_SEC_LINKER_CREATED)) == VEXA_SEC_GROUP) {
    // The format writes group contents itself; storing one byte starts the output.
    if (!output->output_has_begun &&
        !vexa_section_store_bytes(output, output_section, "", 0, 1))
      return false;
    contents = output_section->contents;
    VEXA_ASSERT(contents != nullptr && input_section->output_offset == 0);
    if (contents == nullptr) {
      vexa_set_error(vexa_err_section_without_contents);
      return false;
    }
  } else {
    owned = input->target->relocated_section_contents(output, info, order, nullptr,
                                                      vexa_link_relocatable(info),
                                                      input->outsymbols);
    if (owned == nullptr) return false;
    contents = owned;
  }
  file_ptr location =
      (file_ptr)(input_section->output_offset * octets_per_byte(output, output_section));
  // The location is scaled to octets but the size is passed unscaled.
  bool ok = vexa_section_store_bytes(output, output_section, contents, location, input_section->size);
  free(owned);
  return ok;
}

// Handles the order types that need no knowledge of the output format. Reloc orders abort here;
// they belong to _vexa_generic_reloc_link_order.
bool _vexa_default_link_order(vexa *output, vexa_link_info *info, asection *section,
                              vexa_link_order *order) {
  switch (order->type) {
    case vexa_input_section_link_order:
      return _vexa_input_section_link_order(output, info, section, order, false);
    case vexa_data_link_order:
      return write_data_link_order(output, info, section, order);
    default:
      VEXA_ABORT();
  }
}

// Appends a zeroed order to the section's list, so orders are processed in the order they were
// created. The caller must set a real type: one left undefined aborts when the link reaches it.
vexa_link_order *vexa_new_link_order(vexa *abfd, asection *section) {
  auto *order = static_cast<vexa_link_order *>(vexa_pool_alloc_zeroed(abfd, sizeof(vexa_link_order)));
  if (order == nullptr) return nullptr;
  order->type = vexa_undefined_link_order;
  // A null tail means the list is empty, and then the head must be set as well.
  if (section->map_tail.link_order != nullptr)
    section->map_tail.link_order->next = order;
  else
    section->map_head.link_order = order;
  section->map_tail.link_order = order;
  return order;
}

// Counts just the orders that add a relocation of their own; relocations of copied input sections
// are not included.
unsigned _vexa_count_reloc_link_orders(vexa_link_order *first) {
  unsigned count = 0;
  for (vexa_link_order *p = first; p != nullptr; p = p->next)
    if (p->type == vexa_section_reloc_link_order || p->type == vexa_symbol_reloc_link_order) ++count;
  return count;
}

// ---- the already-linked table ----

vexa_hash_entry *_vexa_comdat_entry_new(vexa_hash_entry *entry, vexa_hash_table *table,
                                  const char *name) {
  // A non-null entry was already allocated by the caller, perhaps for a larger type, and is only
  // initialised here.
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_comdat_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = vexa_hash_entry_new(entry, table, name);
  // An empty record list marks a name that has been looked up but has no section yet.
  if (entry != nullptr) reinterpret_cast<vexa_comdat_entry *>(entry)->entry = nullptr;
  return entry;
}

bool vexa_comdat_table_init(vexa_link_symbol_table *table) {
  // A second call does nothing, so lookups can call this freely and the table is built on first
  // use.
  if (table->already_linked.table != nullptr) return true;
  return vexa_hash_table_init_sized(&table->already_linked, _vexa_comdat_entry_new, sizeof(vexa_comdat_entry), 42);
}

// Creates the entry when the name is new, so null means failure, not absence. Callers recognise a
// new name by its empty record list.
vexa_comdat_entry *vexa_comdat_table_lookup(vexa_link_symbol_table *table, const char *name) {
  if (!vexa_comdat_table_init(table)) return nullptr;
  return reinterpret_cast<vexa_comdat_entry *>(vexa_hash_lookup(&table->already_linked, name, true, false));
}

bool vexa_comdat_table_insert(vexa_link_symbol_table *table, vexa_comdat_entry *entry, asection *section) {
  auto *record = static_cast<vexa_comdat_record *>(
      vexa_hash_allocate(&table->already_linked, sizeof(vexa_comdat_record)));
  if (record == nullptr) return false;
  record->sec = section;
  // New records go to the front. After sections A and then B are inserted, the list reads B, A.
  record->next = entry->entry;
  entry->entry = record;
  return true;
}

namespace {

// Carries the caller's typed callback through the untyped data pointer of the hash walk.
struct comdat_walk {
  bool (*function)(vexa_comdat_entry *, void *);
  void *data;
};

bool visit_comdat_entry(vexa_hash_entry *entry, void *walk) {
  auto *w = static_cast<comdat_walk *>(walk);
  return w->function(reinterpret_cast<vexa_comdat_entry *>(entry), w->data);
}

}  // namespace

void vexa_comdat_table_for_each(vexa_link_symbol_table *table, bool (*function)(vexa_comdat_entry *, void *),
                                void *data) {
  // The table is built on demand, so a link that never looked up a name has nothing to visit.
  if (table->already_linked.table == nullptr) return;
  comdat_walk walk{function, data};
  vexa_hash_for_each(&table->already_linked, visit_comdat_entry, &walk);
}

// Entries and their records were allocated through the table, so pointers to them must not be used
// afterwards.
void vexa_comdat_table_free(vexa_link_symbol_table *table) { vexa_hash_table_release(&table->already_linked); }

// Returns true when the section is a duplicate to be dropped. Sections are matched by name alone,
// and the first one seen is recorded and kept. Members of groups and sections without the
// link-once flag are left alone.
bool _vexa_default_dedup_section(vexa *, asection *section, vexa_link_info *info) {
  if ((section->flags & VEXA_SEC_LINK_ONCE) == 0 || (section->flags & VEXA_SEC_GROUP) != 0)
    return false;
  vexa_comdat_entry *entry = vexa_comdat_table_lookup(info->hash, section->name);
  if (entry != nullptr && entry->entry != nullptr)
    return _vexa_resolve_duplicate_section(section, entry->entry, info);
  // Failing to record the section is reported, and the section itself is kept.
  if (entry == nullptr || !vexa_comdat_table_insert(info->hash, entry, section))
    info->callbacks->print_message("%F%P: already_linked_table: %E\n");
  return false;
}

// Applies the section's own duplicate policy against the copy already kept. The policies differ in
// what they check and report; a mismatch yields a message but the new section is still dropped.
// The one exception is the replacement of a plug-in's copy.
bool _vexa_resolve_duplicate_section(asection *section, vexa_comdat_record *kept,
                                     vexa_link_info *info) {
  vexa *abfd = section->owner;
  asection *kept_section = kept->sec;
  bool kept_is_dummy = kept_section->owner != nullptr &&
                       (kept_section->owner->flags & VEXA_PLUGIN_DUMMY) != 0;
  auto message = info->callbacks->print_message;
  switch (section->flags & VEXA_SEC_LINK_DUPLICATES) {
    case VEXA_SEC_LINK_DUPLICATES_DISCARD:
      // A real object replaces the plug-in's stand-in.
      if (abfd != nullptr && abfd->lto_output && kept_is_dummy) {
        // The record now names the new section, so later duplicates are compared with it. False
        // tells the caller to keep the section.
        kept->sec = section;
        return false;
      }
      break;
    case VEXA_SEC_LINK_DUPLICATES_ONE_ONLY:
      message("%pB: ignoring duplicate section `%pA'\n", abfd, section);
      break;
    case VEXA_SEC_LINK_DUPLICATES_SAME_SIZE:
      if (kept_is_dummy) break;
      if (section->size != kept_section->size)
        message("%pB: duplicate section `%pA' has different size\n", abfd, section);
      break;
    case VEXA_SEC_LINK_DUPLICATES_SAME_CONTENTS: {
      if (kept_is_dummy) break;
      if (section->size != kept_section->size) {
        message("%pB: duplicate section `%pA' has different size\n", abfd, section);
        break;
      }
      if (section->size == 0) break;
      bool has = (section->flags & VEXA_SEC_HAS_CONTENTS) != 0;
      bool kept_has = (kept_section->flags & VEXA_SEC_HAS_CONTENTS) != 0;
      // Two sections of equal size and without contents have nothing to compare and count as
      // equal.
      if (!has && !kept_has) break;
      vexa_byte *mine = nullptr;
      vexa_byte *theirs = nullptr;
      // The steps are chained so that the comparison runs only when both contents were read; the
      // first failure gives the one message. Both pointers start null, so freeing them afterwards
      // works on every path.
      if (!has || !vexa_malloc_and_get_section(abfd, section, &mine))
        message("%pB: could not read contents of section `%pA'\n", abfd, section);
      else if (!kept_has || !vexa_malloc_and_get_section(kept_section->owner, kept_section, &theirs))
        message("%pB: could not read contents of section `%pA'\n", kept_section->owner, kept_section);
      else if (memcmp(mine, theirs, section->size) != 0)
        message("%pB: duplicate section `%pA' has different contents\n", abfd, section);
      free(mine);
      free(theirs);
      break;
    }
  }
  // The absolute section as output marks the section as discarded, and kept_section records which
  // copy stands in for it.
  section->output_section = vexa_abs_section_ptr;
  section->kept_section = kept_section;
  return true;
}

// Finds the remaining output section that best replaces a removed one, for symbols that were
// defined in it. It takes the nearest usable neighbour on each side and compares flags from most
// to least important, then the address. With no neighbour left, the absolute section is the
// answer.
asection *vexa_pick_kept_section_near(vexa *output, asection *removed, vexa_vma address) {
  asection *prev = removed->prev;
  while (prev != nullptr && ((prev->flags & VEXA_SEC_EXCLUDE) != 0 || removed_from_list(output, prev)))
    prev = prev->prev;
  // Starts from the surviving predecessor because the removed section's own next pointer may be
  // stale. Without a predecessor the search begins at the head of the list.
  asection *next = prev != nullptr ? prev->next : output->sections;
  while (next != nullptr && ((next->flags & VEXA_SEC_EXCLUDE) != 0 || removed_from_list(output, next)))
    next = next->next;

  if (prev == nullptr) return next != nullptr ? next : vexa_abs_section_ptr;
  if (next == nullptr) return prev;
  // Exclusive or leaves the bits in which the two differ. A flag on which both neighbours agree
  // cannot help to choose, so it is skipped.
  flagword differ = prev->flags ^ next->flags;
  flagword next_vs_removed = next->flags ^ removed->flags;
  if ((differ & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_THREAD_LOCAL)) != 0) {
    // The removed section lost its load flag with its contents; prefer loaded.
    if ((next_vs_removed & (VEXA_SEC_ALLOC | VEXA_SEC_THREAD_LOCAL)) != 0 ||
        ((prev->flags & VEXA_SEC_LOAD) != 0 && (next->flags & VEXA_SEC_LOAD) == 0))
      return prev;
    return next;
  }
  // Where only one neighbour matches the removed section, that one wins. If prev is read-only and
  // next is writable, a removed read-only section gives prev.
  if ((differ & VEXA_SEC_READONLY) != 0)
    return (next_vs_removed & VEXA_SEC_READONLY) != 0 ? prev : next;
  if ((differ & VEXA_SEC_CODE) != 0) return (next_vs_removed & VEXA_SEC_CODE) != 0 ? prev : next;
  // Flags do not decide, so the address does: below the start of next it belongs to prev,
  // otherwise to next.
  return address < next->vma ? prev : next;
}

namespace {
struct excluded_fixer {
  vexa *output;
};

bool move_excluded_symbol(vexa_link_hash_entry *h, void *data) {
  if (h->kind != vexa_linksym_defined && h->kind != vexa_linksym_defined_weak) return true;
  vexa *output = static_cast<excluded_fixer *>(data)->output;
  asection *section = h->u.def.section;
  if (section == nullptr || section->output_section == nullptr) return true;
  asection *out = section->output_section;
  // Both conditions are needed: a section that is flagged but still in the list keeps its symbols.
  if ((out->flags & VEXA_SEC_EXCLUDE) == 0 || !removed_from_list(output, out)) return true;
  // Computes the final address, which the move must preserve. Value 0x10 at offset 0x20 in an
  // output section at 0x1000 gives 0x1030; if the kept section is at 0x800, the new value is
  // 0x830.
  vexa_vma value = h->u.def.value + section->output_offset + out->vma;
  asection *kept = vexa_pick_kept_section_near(output, out, value);
  h->u.def.value = value - kept->vma;
  h->u.def.section = kept;
  return true;
}
}  // namespace

// Must run once output sections have addresses, since each moved symbol is rebased from the vma of
// its old section to that of the new one.
void vexa_move_excluded_section_symbols(vexa *output, vexa_link_info *info) {
  if (info->hash == nullptr) return;
  excluded_fixer fixer{output};
  vexa_link_for_each_symbol(info->hash, move_excluded_symbol, &fixer);
}

// Turns a common symbol into a defined one by reserving aligned space at the end of its section.
bool _vexa_default_allocate_common(vexa *output, vexa_link_info *, vexa_link_hash_entry *h) {
  if (h->kind != vexa_linksym_common || h->u.c.p == nullptr || h->u.c.p->section == nullptr) {
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  // Size, alignment and section are read before the entry changes kind, because kind decides which
  // part of u is valid and the writes to u.def may overlay u.c.
  vexa_size_type size = h->u.c.size;
  unsigned power = h->u.c.p->alignment_power;
  asection *section = h->u.c.p->section;
  if (vexa_is_std_section(section)) {
    // The shared standard sections never grow.
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  vexa_vma alignment = power != 0 && power < 64 ? (vexa_vma)octets_per_byte(output, section) << power : 1;
  VEXA_ASSERT(alignment != 0 && (alignment & (0 - alignment)) == alignment);
  if (alignment == 0) alignment = 1;
  // Rounds the section size up to the alignment. With power 3 and one octet per byte the alignment
  // is 8, so a size of 13 becomes 16 and the symbol starts there.
  section->size = (section->size + alignment - 1) & ~(alignment - 1);
  if (power > section->alignment_power) section->alignment_power = power;
  h->kind = vexa_linksym_defined;
  h->u.def.section = section;
  h->u.def.value = section->size;
  section->size += size;
  section->flags |= VEXA_SEC_ALLOC;
  // The space is now allocated memory without file contents, and the section no longer counts as
  // common.
  section->flags &= ~(VEXA_SEC_IS_COMMON | VEXA_SEC_HAS_CONTENTS);
  return true;
}

// Defines a section bound symbol at offset 0 of the section, but only if something refers to it
// and nothing defines it. Null means that nothing was changed, so existing and script definitions
// stay in force.
vexa_link_hash_entry *_vexa_default_section_bound_symbol(vexa_link_info *info, const char *name,
                                                         asection *section) {
  vexa_link_hash_entry *h = vexa_link_hash_lookup(info->hash, name, false, false, true);
  if (h != nullptr &&
      (h->kind == vexa_linksym_undefined || h->kind == vexa_linksym_undefined_weak) &&
      !h->ldscript_def) {
    h->kind = vexa_linksym_defined;
    h->u.def.section = section;
    h->u.def.value = 0;
    h->ldscript_def = 0;
    return h;
  }
  return nullptr;
}

// Picks the version node for a symbol. An exact match ends the search, other patterns rank next,
// and a bare "*" counts only if nothing better matched. With globals "foo*" and locals "*", foobar
// gets the global match, while bar falls to the local one and is hidden.
vexa_version_node *vexa_version_node_for_symbol(vexa_version_node *first, const char *name,
                                                bool *hide) {
  vexa_version_node *global = nullptr, *local = nullptr;
  vexa_version_node *star_global = nullptr, *star_local = nullptr, *existing = nullptr;
  for (vexa_version_node *t = first; t != nullptr; t = t->next) {
    if (t->match == nullptr) continue;
    if (t->globals.list != nullptr) {
      vexa_version_expr *d = nullptr;
      // Passing the previous match back in continues the search behind it, so one name can match
      // several patterns of a node.
      while ((d = t->match(&t->globals, d, name)) != nullptr) {
        if (d->literal || strcmp(d->pattern, "*") != 0)
          global = t;
        else
          star_global = t;
        if (d->has_definition) existing = t;
        d->from_script = 1;
        // A wildcard match keeps looking for a more exact one.
        if (d->literal) break;
      }
      // d is non-null only after the break on a literal match, which ends the search over the
      // remaining nodes too.
      if (d != nullptr) break;
    }
    if (t->locals.list != nullptr) {
      vexa_version_expr *d = nullptr;
      while ((d = t->match(&t->locals, d, name)) != nullptr) {
        if (d->literal || strcmp(d->pattern, "*") != 0)
          local = t;
        else
          star_local = t;
        // An exact local name beats global wildcards found earlier, so both global candidates are
        // dropped.
        if (d->literal) {
          global = nullptr;
          star_global = nullptr;
          break;
        }
      }
      if (d != nullptr) break;
    }
  }
  // The bare global "*" is used only when no more specific pattern matched on either side, and it
  // then comes before a bare local "*".
  if (global == nullptr && local == nullptr) global = star_global;
  if (global != nullptr) {
    *hide = existing == global;
    // A global match is hidden only when the chosen node is also the last one whose matching
    // pattern had has_definition set.
    return global;
  }
  if (local == nullptr) local = star_local;
  if (local != nullptr) {
    *hide = true;
    return local;
  }
  // *hide is left untouched when nothing matches, so callers must initialise it.
  return nullptr;
}

bool vexa_symbol_hidden_by_version(vexa_version_node *first, const char *name) {
  bool hide = false;
  vexa_version_node_for_symbol(first, name, &hide);
  return hide;
}

bool vexa_link_may_split_section(vexa *abfd, asection *section) {
  return abfd->target->link_split_section(abfd, section);
}

bool vexa_link_check_relocs(vexa *abfd, vexa_link_info *info) {
  return abfd->target->link_check_relocs(abfd, info);
}

bool _vexa_check_endian_match(vexa *input, vexa_link_info *info) {
  vexa_endian in = input->target->byteorder;
  vexa_endian out = info->output->target->byteorder;
  // Only a clash of two known byte orders fails. An input or output of unknown order passes, as
  // some formats have none.
  if ((in == vexa_endian_big) != (out == vexa_endian_big) && in != vexa_endian_unknown &&
      out != vexa_endian_unknown) {
    if (in == vexa_endian_big)
      _vexa_emit_error_message("%pB: compiled for a big endian system and target is little endian", input);
    else
      _vexa_emit_error_message("%pB: compiled for a little endian system and target is big endian", input);
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  return true;
}

// Defaults for targets without special needs: sections are not split, the relocation check
// succeeds, headers take no space and hiding a symbol does nothing.
bool _vexa_stub_link_split_section(vexa *, asection *) { return false; }
bool _vexa_stub_link_check_relocs(vexa *, vexa_link_info *) { return true; }
int _vexa_stub_headers_size(vexa *, vexa_link_info *) { return 0; }
void _vexa_stub_link_hide_symbol(vexa *, vexa_link_info *, vexa_link_hash_entry *) {}
