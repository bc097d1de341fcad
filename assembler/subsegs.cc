// Sections and their numbered subsections: the per-section assembler data,
// the per-subsection frag chains, the switch between them and section symbols.
#include <cstring>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "vexa/descriptor.h"
#include "vexa/target.h"

// Keeps, for each section, a list of frag chains ordered by subsection number, and makes one of
// them current. Changing place saves current_frag in the chain being left, finds or inserts the
// chain wanted, and loads its frag; current_section, current_subsection, current_frchain and
// current_frag describe the result. Per-section data hangs on the section's userdata and is made
// on first use. subsegs_begin must come first, as it sets the absolute and undefined sections and
// the starting state.
segT text_section;
segT data_section;
segT bss_section;
segT undefined_section;
segT absolute_section;
segT register_section;
segT expression_section;
bool frags_chained;

namespace {

// Stands in as current_frag until a section is opened. No chain is current then, so it does not
// get saved into one.
fragS dummy_frag;

frchain *new_frchain(segT section, subsegT subsection) {
  auto *chain = static_cast<frchain *>(notes_calloc(1, sizeof(frchain)));
  chain->subsection = subsection;
  chain->has_pool = section != absolute_section;
  if (chain->has_pool) {
    frag_start_chain(chain);
  } else {
    // The absolute section gathers no bytes, so its chains share one frag and have no pool.
    chain->first_frag = chain->last_frag = chain->current_frag = absolute_zero_frag;
  }
  return chain;
}

}  // namespace

void subsegs_begin() {
  absolute_section = vexa_abs_section_ptr;
  undefined_section = vexa_und_section_ptr;
  // The library's fixed sections outlive a run; their data is made again.
  absolute_section->userdata = nullptr;
  undefined_section->userdata = nullptr;
  current_frchain = nullptr;
  current_frag = &dummy_frag;
  dummy_frag.kind = FRAG_FILL;
}

// Changes the section and subsection but leaves current_frchain and current_frag alone, so new
// data would still go to the old chain. subseg_set_rest completes the switch.
void subseg_switch_quiet(segT section, subsegT subsection) {
  current_section = section;
  current_subsection = subsection;
  if (section->userdata == nullptr) section->userdata = notes_calloc(1, sizeof(seg_info_type));
}

static void subseg_set_rest(segT section, subsegT subsection) {
  if (current_frchain != nullptr && current_frag != nullptr) {
    current_frchain->current_frag = current_frag;
    // Data is added at the end of a chain, so the current frag must also be its last one, both
    // here on leaving and below on entering.
    if (current_frchain->last_frag != current_frag) QUISK_INTERNAL();
  }
  subseg_switch_quiet(section, subsection);
  seg_info_type *info = seg_info(section);
  // Holding the address of the link lets a chain go in at the head or in the middle the same way.
  // With subsections 0 and 2 present, asking for 1 stops at the link to 2 and inserts there.
  frchain **link = &info->frchain_root;
  while (*link != nullptr && (*link)->subsection < subsection) link = &(*link)->next;
  frchain *chain = *link;
  if (chain == nullptr || chain->subsection != subsection) {
    frchain *made = new_frchain(section, subsection);
    made->next = chain;
    *link = made;
    chain = made;
  }
  current_frchain = chain;
  current_frag = chain->current_frag;
  if (chain->last_frag != current_frag) QUISK_INTERNAL();
}

// Finds the section or makes it, without switching to it. With force_new a second section of the
// same name is added, so the shortcut for the current section must not answer.
segT subseg_find_section(const char *name, bool force_new) {
  if (!force_new && current_section != nullptr && strcmp(current_section->name, name) == 0) return current_section;
  // A section already made keeps the name it was made with: the copy is
  // only for a new one (a directive may name its section on every line).
  // The standard sections' names ("*ABS*" and the like) take the library's
  // own path, which answers them before its table.
  segT section = nullptr;
  if (!force_new && !output_object->output_has_begun && name[0] != '*')
    section = vexa_find_section(output_object, name);
  if (section == nullptr || section->name == nullptr)
    section = force_new ? vexa_add_section(output_object, notes_strdup(name))
                        : vexa_get_or_create_section(output_object, notes_strdup(name));
  if (section == nullptr)
    quisk_fatal_error("can't create section %s: %s", name, vexa_error_text(vexa_current_error()));
  if (section->userdata == nullptr) {
    section->output_section = section;
    section->userdata = notes_calloc(1, sizeof(seg_info_type));
  }
  return section;
}

segT subseg_open(const char *name, subsegT subsection) {
  segT section = subseg_find_section(name, false);
  subseg_set_rest(section, subsection);
  return section;
}

segT subseg_open_unique(const char *name, subsegT subsection) {
  segT section = subseg_find_section(name, true);
  subseg_set_rest(section, subsection);
  return section;
}

// The pending symbol is cleared even when the place does not change. The test for a null chain
// covers a section that was set before any chain was opened.
void subseg_set(segT section, subsegT subsection) {
  mri_common_pending_symbol = nullptr;
  if (section != current_section || subsection != current_subsection || current_frchain == nullptr)
    subseg_set_rest(section, subsection);
}

// The symbol is made once and kept in the section's data, so later calls return the same one. The
// section must already have its userdata.
symbolS *section_symbol(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr) QUISK_INTERNAL();
  if (info->sym != nullptr) return info->sym;
  const char *name = section->symbol != nullptr && section->symbol->name != nullptr ? section->symbol->name : section->name;
  symbolS *s;
  // Once the symbol chain is frozen, the new symbol is kept off the list and no lookup by name is
  // made.
  if (symbol_chain_frozen) {
    s = symbol_make_unlisted(name, section, absolute_zero_frag, 0);
  } else {
    s = symbol_by_name(name);
    // A symbol of this name defined in another section is left alone and a new one is made. An
    // undefined one is taken over, so earlier references to the name resolve to the section.
    if (s == nullptr || (S_GET_SEGMENT(s) != section && S_GET_SEGMENT(s) != undefined_section)) {
      s = symbol_make_at(name, section, absolute_zero_frag, 0);
    } else if (S_GET_SEGMENT(s) == undefined_section) {
      symbol_get_asymbol(s);
      S_SET_SEGMENT(s, section);
      symbol_set_frag(s, absolute_zero_frag);
    }
  }
  S_CLEAR_EXTERNAL(s);
  // Uses the section's own library symbol where there is one, so that both sides refer to a single
  // object; otherwise the assembler's symbol is flagged as a section symbol.
  if (section->owner != nullptr && section->symbol != nullptr) {
    asymbol *own = section->symbol;
    symbol_get_asymbol(s);
    own->value = 0;
    s->bsym = own;
  } else {
    symbol_get_asymbol(s)->flags |= VEXA_SYM_SECTION_SYM;
  }
  info->sym = s;
  return s;
}

bool section_is_code_p(segT section) { return (section->flags & VEXA_SEC_CODE) != 0; }

bool section_has_contents(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr) return false;
  for (frchain *chain = info->frchain_root; chain != nullptr; chain = chain->next) {
    for (fragS *frag = chain->first_frag; frag != nullptr; frag = frag->next) {
      if (frag->fixed_size != 0) return true;
      // Bytes still being written are not yet in fixed_size; they show as the pool pointer having
      // moved beyond the start of the frag. For the active chain the global current_frag is the
      // up-to-date one, since the chain's copy is refreshed on leaving.
      if (frag == chain->current_frag && chain->has_pool && chain->pool_next != frag->bytes &&
          (chain != current_frchain || current_frag == frag))
        return true;
    }
  }
  return false;
}

// Allocated space without contents in the output: .bss and its kind.
bool section_without_contents(segT section) {
  // Without userdata there are no flags to read below, so the answer is false.
  if (section == absolute_section || section->userdata == nullptr) return false;
  return (section->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS)) == VEXA_SEC_ALLOC ||
         (seg_info(section)->flags & SEGINFO_BSS) != 0;
}

bool section_is_ordinary(segT section) {
  return section != absolute_section && section != undefined_section && section != register_section &&
         section != expression_section;
}

// The power is an exponent, so 4 means 16 bytes. Alignment is raised but not lowered, and powers
// above 62 are ignored without a message.
void section_raise_alignment(segT section, unsigned power) {
  if (section == absolute_section || power > 62) return;
  if (power > section->alignment_power) section->alignment_power = power;
}

void subsegs_print_statistics(FILE *stream) {
  fputs("frag chains:\n", stream);
  for (asection *section = output_object->sections; section != nullptr; section = section->next) {
    // Passes over the library's starred sections and those for which no assembler data was made.
    if (section->name[0] == '*' || section->userdata == nullptr) continue;
    for (frchain *chain = seg_info(section)->frchain_root; chain != nullptr; chain = chain->next) {
      int count = 0;
      for (fragS *frag = chain->first_frag; frag != nullptr; frag = frag->next) ++count;
      fprintf(stream, "\n\t%p %-10s\t%10d frags\n", static_cast<void *>(chain), section->name, count);
    }
  }
}
