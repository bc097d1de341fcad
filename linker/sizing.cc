/*
 * Gives output sections their addresses and sizes by walking the statement tree and moving dot
 * past inputs, data, padding and assignments. A reset puts the regions back at their origins and
 * saves each section's size as its raw size; the sizing walk then rebuilds the sizes, and the
 * assignment walk folds the expressions against that layout. During a fold, hooks let the
 * evaluator read and define symbols and ask for section sizes and addresses, and counters tell
 * whether an answer dates from the present round. Relaxation and the data segment adjustments
 * repeat the reset and the walk, so the walks reuse pads and overwrite earlier results.
 */
#include "linker/sizing.h"

#include <cstring>

#include "linker/link_context.h"
#include "linker/phases.h"
#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/link.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// The output-section flag that keeps a size from being recomputed.
constexpr flagword fixed_size_flag = 0x800;

asection *abs_section() { return vexa_abs_section_ptr; }

// Rounds up to a multiple of 2^power: 0x1001 with power 4 has the mask 0xf and gives 0x1010.
// Shifting by 64 or more would be undefined, so such a power gives 0; a value within the last step
// below 2^64 wraps to 0 as well.
uint64_t align_power(uint64_t value, unsigned power) {
  if (power >= 64) return 0;
  uint64_t mask = ((uint64_t)1 << power) - 1;
  return (value + mask) & ~mask;
}

// Rounds down: 8 gives 3, 6 gives 2, and both 0 and 1 give 0.
unsigned log2_of(unsigned value) {
  unsigned n = 0;
  while (value > 1) {
    value >>= 1;
    ++n;
  }
  return n;
}

// Stores a value only when it changes: the walks repeat over tens of
// thousands of sections whose fields mostly keep their values, and a line
// only read stays clean, with nothing to write back.
template <class T>
void store_changed(T &field, T value) {
  if (field != value) field = value;
}

// Section sizes count octets, while addresses and dot count target bytes. With a shift of 1, a
// size of 6 octets spans 3 addresses, and so does one of 7, as the shift drops the odd octet.
uint64_t to_addr(const lang_sizing_state &state, uint64_t size) { return size >> state.opb_shift; }
uint64_t to_size(const lang_sizing_state &state, uint64_t address) { return address << state.opb_shift; }

// Asked once a walk: with one octet a byte in the architecture no section
// has another ratio.
void note_octets(link_context &context) {
  const vexa *output = context.info.output;
  context.sizing.one_octet_bytes = output == nullptr || vexa_octets_in_target_byte(output, nullptr) <= 1;
  // init_opb does nothing while the flag is set, so the shift has to be zeroed here; otherwise a
  // ratio left by an earlier section would stay in force for the whole walk.
  if (context.sizing.one_octet_bytes) context.sizing.opb_shift = 0;
}

// Sets the shared shift that to_addr and to_size use, so it has to run before sizes of another
// output section are converted. It relies on the flag that note_octets left.
void init_opb(link_context &context, const asection *section) {
  if (context.sizing.one_octet_bytes) return;
  vexa *output = context.info.output;
  if (output == nullptr) {
    context.sizing.opb_shift = 0;
    return;
  }
  unsigned ratio = vexa_octets_in_target_byte(output, section);
  context.sizing.opb_shift = log2_of(ratio == 0 ? 1 : ratio);
}

bool relocatable(const link_context &context) { return vexa_link_relocatable(&context.info); }

bool elf_output(const link_context &context) {
  const vexa *output = context.info.output;
  return output != nullptr && output->target != nullptr && output->target->flavour == vexa_flavour_elf;
}

// Not allocated, or a zero-fill thread-local section.
bool ignore_section(const asection *s) {
  return (s->flags & VEXA_SEC_ALLOC) == 0 ||
         (s->flags & (VEXA_SEC_THREAD_LOCAL | VEXA_SEC_LOAD)) == VEXA_SEC_THREAD_LOCAL;
}
// Such a section keeps its size, but outside a relocatable link dot does not advance past it, so
// the section after it can start at the same address.
bool is_tbss(const asection *s) {
  return (s->flags & (VEXA_SEC_THREAD_LOCAL | VEXA_SEC_LOAD)) == VEXA_SEC_THREAD_LOCAL;
}

// Unlinking leaves the section's own next and prev untouched, so a dropped section shows by its
// neighbour no longer pointing back. In the list A, B, C with B dropped, B still names C as next,
// but the prev of C is A. A section without a next is compared with the end of the list instead.
bool removed_from_output(const vexa *output, const asection *s) {
  if (output == nullptr) return false;
  return s->next != nullptr ? s->next->prev != s : output->section_last != s;
}

[[noreturn]] void internal_error(link_context &context, const char *function) {
  internal_error_abort(context.messages, __FILE__, __LINE__, function);
}

lang_memory_region_type *default_region(link_context &context) {
  return lang_find_memory_region(context.script, "*default*", false);
}

// Statements outside any output section are walked with the absolute statement as the enclosing
// one, and both walks read its output section, so it must be filled in before either starts.
void prepare_abs_statement(link_context &context) {
  lang_output_section_statement_type *abs = context.script.lang.abs_output_section;
  if (abs != nullptr && abs->output_section == nullptr) abs->output_section = abs_section();
}

// Folds a tree of a statement; the link-table hooks name the statement's
// place in their messages.
void fold(link_context &context, const expr_node *tree, lang_output_section_statement_type *os, asection *section,
          uint64_t *dot) {
  context.sizing.folding = tree;
  expr_fold_with_dot(context.script, tree, os, section, dot);
  // Cleared so that a message raised outside a fold does not name the place of an earlier
  // statement.
  context.sizing.folding = nullptr;
}

// The first region whose attributes fit the section, else null.
lang_memory_region_type *memory_fitting(link_context &context, const asection *section) {
  flagword flags = section->flags;
  // An allocated section that is neither read-only nor code counts as data for the match. Only the
  // local copy changes; the section keeps its own flags.
  if ((flags & (VEXA_SEC_ALLOC | VEXA_SEC_READONLY | VEXA_SEC_CODE)) == VEXA_SEC_ALLOC) flags |= VEXA_SEC_DATA;
  // One shared attribute is enough, but a single excluded one rules the region out. List order
  // decides between several that fit, and a region without attributes is not picked here.
  for (lang_memory_region_type *r = context.script.lang.region_first; r != nullptr; r = r->next)
    if ((r->flags & flags) != 0 && (r->not_flags & flags) == 0) return r;
  return nullptr;
}

unsigned data_size(link_context &context, const lang_data_statement_type &data, const char *function) {
  unsigned size;
  switch (data.type) {
    case QUAD:
    case SQUAD: size = 8; break;
    case LONG: size = 4; break;
    case SHORT: size = 2; break;
    case BYTE: size = 1; break;
    default: internal_error(context, function);
  }
  // Dot can't move by less than one target byte. With a shift of 1 a BYTE of 1 octet is raised to
  // 2, while with a shift of 0 the minimum is 1 and changes nothing.
  unsigned minimum = (unsigned)to_size(context.sizing, 1);
  return size < minimum ? minimum : size;
}

// A relocation without a howto takes up no room.
unsigned reloc_size(const lang_reloc_statement_type &reloc) {
  return reloc.howto != nullptr ? reloc.howto->size : 0;
}

// The fill of pads in sections without one: no bytes, shared by all.
fill_type *empty_fill(link_context &context) {
  fill_type *&fill = context.sizing.empty_fill;
  if (fill == nullptr) {
    fill = static_cast<fill_type *>(lang_obstack_alloc(context.script, sizeof(fill_type)));
    fill->size = 0;
    fill->data[0] = 0;
  }
  return fill;
}

// The size is set from the end address, not added to, so callers pass the dot reached and may
// repeat the call. With the section at 0x1000, an end of 0x1010 and a shift of 0, the size becomes
// 0x10. A lower end gives a smaller size again.
void grow_output(asection *o, uint64_t end_in_addresses, const lang_sizing_state &state) {
  if ((o->flags & fixed_size_flag) == 0) o->size = to_size(state, end_in_addresses - o->vma);
}

// Padding at `link`: reuses the pad just before it (`previous`) or at it.
void insert_padding(link_context &context, lang_statement_union_type **link, lang_statement_union_type *previous,
                    fill_type *fill, uint64_t size, asection *output_section, uint64_t dot) {
  lang_statement_union_type *pad = nullptr;
  // Sizing walks repeat, so a pad left by an earlier walk is taken up again instead of lengthening
  // the list each time. Only a pad of the same output section qualifies.
  if (previous != nullptr && previous->header.type == lang_padding_statement_enum &&
      previous->padding_statement.output_section == output_section) {
    pad = previous;
  } else if (*link != nullptr && (*link)->header.type == lang_padding_statement_enum &&
             (*link)->padding_statement.output_section == output_section) {
    // This is how an assignment that moves dot finds its old pad: it passes the link behind
    // itself, and the pad of the walk before sits there.
    pad = *link;
  } else {
    pad = static_cast<lang_statement_union_type *>(
        lang_obstack_alloc(context.script, sizeof(lang_padding_statement_type)));
    memset(static_cast<void *>(pad), 0, sizeof(lang_padding_statement_type));
    pad->header.type = lang_padding_statement_enum;
    // The new pad goes in front of the statement at the link, so the link leads to the pad
    // afterwards. Callers must therefore hold the displaced statement by its own pointer or
    // reference, as size_input_section does.
    pad->header.next = *link;
    *link = pad;
    pad->padding_statement.output_section = output_section;
    // Set for a new pad only: a reused one keeps the fill it was made with, while its offset and
    // size are renewed below.
    pad->padding_statement.fill = fill != nullptr ? fill : empty_fill(context);
  }
  pad->padding_statement.output_offset = dot - output_section->vma;
  pad->padding_statement.size = size;
  grow_output(output_section, dot + to_addr(context.sizing, size), context.sizing);
}

// The evaluator leaves 1 or 2 in the segment record when the tree just folded holds the start or
// the end of the RELRO range. Every sizing walk brings the same statement here again, so only a
// different statement in the slot is an error.
void check_relro_statement(link_context &context, lang_statement_union_type *s) {
  data_segment_record &seg = context.script.expr.segment;
  lang_statement_union_type **slot = seg.relro == 1   ? &context.sizing.relro_start_stat
                                     : seg.relro == 2 ? &context.sizing.relro_end_stat
                                                      : nullptr;
  if (slot == nullptr) return;
  if (*slot == nullptr) {
    *slot = s;
  } else if (*slot != s) {
    // Only a script brings a second one: an INSERT or a script of its own
    // beside the built-in one. There is one RELRO range, so one start and
    // one end.
    auto place = [](const lang_statement_union_type *statement) {
      const expr_node *tree = statement->assignment_statement.exp;
      return script_location{tree != nullptr ? tree->file : nullptr, tree != nullptr ? tree->line : 0};
    };
    script_location first = place(*slot), again = place(s);
    if (seg.relro == 1)
      report_message(context.messages,
                     "%F%P: DATA_SEGMENT_ALIGN at %pS and again at %pS: the RELRO range has one start\n", &first,
                     &again);
    else
      report_message(context.messages,
                     "%F%P: DATA_SEGMENT_RELRO_END at %pS and again at %pS: the RELRO range has one end\n", &first,
                     &again);
  }
}


// With tens of thousands of output sections their statements and sections
// no longer stay in the caches between walks, and following the links one
// at a time would wait on each.  The order of the walk before names the
// statements to come: their lines are asked for some steps ahead, the
// deeper ones once the statement itself has arrived.
void prefetch_ahead(const std::vector<lang_statement_union_type *> &order, size_t i) {
  // The recorded order is a hint: a statement that has moved since costs a useless prefetch. At 6
  // and 3 steps ahead the recorded statement is read, not just asked for, so the entries must
  // still point at existing statements. On the first walk the order is empty and nothing is asked
  // for.
  const size_t count = order.size();
  if (i + 12 < count) {
    const char *far = reinterpret_cast<const char *>(order[i + 12]);
    __builtin_prefetch(far);
    __builtin_prefetch(far + 64);
    __builtin_prefetch(far + 128);
  }
  if (i + 6 < count) {
    const lang_statement_union_type *n = order[i + 6];
    if (n->header.type == lang_output_section_statement_enum) {
      const lang_output_section_statement_type &os = n->output_section_statement;
      __builtin_prefetch(os.children.head);
      if (const asection *o = os.output_section) {
        __builtin_prefetch(&o->flags);
        __builtin_prefetch(&o->vma);
        __builtin_prefetch(&o->alignment_power);
      }
    }
  }
  if (i + 3 < count) {
    const lang_statement_union_type *n = order[i + 3];
    if (n->header.type == lang_output_section_statement_enum) {
      const lang_statement_union_type *child = n->output_section_statement.children.head;
      if (child != nullptr && child->header.type == lang_input_section_enum) {
        if (const asection *in = child->input_section.section) {
          __builtin_prefetch(&in->flags);
          __builtin_prefetch(&in->vma);
          __builtin_prefetch(&in->alignment_power);
        }
      }
    }
  }
}

// The statement of an output section that holds one input section and
// nothing else (the shape of every orphan), else null.
lang_statement_union_type *lone_input_section(const lang_output_section_statement_type *os) {
  lang_statement_union_type *only = os->children.head;
  return only != nullptr && only->header.next == nullptr && only->header.type == lang_input_section_enum ? only
                                                                                                         : nullptr;
}

// Notes the statement met at step i of the root list, after asking for the ones ahead.
void note_root_step(std::vector<lang_statement_union_type *> &order, size_t i, lang_statement_union_type *s) {
  prefetch_ahead(order, i);
  // Entries beyond the present step are still those of the walk before, which is what the prefetch
  // looks ahead into. A walk that ends cuts the list to its own number of steps, so a shorter list
  // leaves no old tail.
  if (i < order.size()) order[i] = s;
  else order.push_back(s);
}

// Holds what stays fixed during one sizing walk, together with lookups remembered for its length.
// lang_size_sections_1 makes a new object each time, so that no memo outlives a change of regions
// or settings between walks.
struct sizing_walk {
  link_context &context;
  // Null when targets are not to relax; otherwise set to true when a target wants another trip.
  // The walk never sets it back to false, so the caller does that before it starts.
  bool *relax;
  bool check_regions;

  // Found once a walk: every output section of a script without MEMORY asks
  // for them, and a region keeps its place and its name.
  lang_memory_region_type *default_memo = nullptr;
  const lang_memory_region_type *named_memo_region = nullptr;
  bool named_memo = false;

  lang_sizing_state &state() { return context.sizing; }
  lang_memory_region_type *default_region() {
    if (default_memo == nullptr) default_memo = ::default_region(context);
    return default_memo;
  }
  // The regions stay as they are through a walk, and most output sections
  // share their flags with the one before.
  flagword fitting_flags = 0;
  lang_memory_region_type *fitting_memo = nullptr;
  // Flags of 0 and a null region are both valid memo contents, so a separate bit says whether the
  // memo has been filled.
  bool fitting_known = false;
  lang_memory_region_type *fitting(const asection *section) {
    if (!fitting_known || fitting_flags != section->flags) {
      fitting_memo = memory_fitting(context, section);
      fitting_flags = section->flags;
      fitting_known = true;
    }
    return fitting_memo;
  }
  // The name is compared only when the region differs from the one asked about before. The region
  // must not be null.
  bool named_default(const lang_memory_region_type *region) {
    if (region != named_memo_region) {
      named_memo_region = region;
      named_memo = strcmp(region->name_list.name, "*default*") == 0;
    }
    return named_memo;
  }

  // Found once a walk.
  const bool relocatable = vexa_link_relocatable(&context.info);
  const bool non_contiguous = context.info.non_contiguous_regions != 0;
  const bool plain_walk = context.sizing.one_octet_bytes && !relocatable && !non_contiguous;

  void set_start(const lang_output_section_statement_type *os, asection *section, uint64_t newdot,
                 uint64_t dotdelta, int section_alignment);
  // Inline in both callers: the short path takes it for every orphan.
  [[gnu::always_inline]] void follow_load_address(const lang_output_section_statement_type *os,
                                                  asection *section, const lang_memory_region_type *r, uint64_t dot,
                                                  int section_alignment);
  lang_statement_union_type *plain_input(const lang_output_section_statement_type *os);
  uint64_t size_plain_output_section(lang_output_section_statement_type *os, uint64_t dot);
  uint64_t size_output_section(lang_output_section_statement_type *os, uint64_t dot);
  // Inline in both callers: it is the step taken most often.
  [[gnu::always_inline]] uint64_t size_input_section(lang_statement_union_type **link,
                                                     lang_statement_union_type *previous,
                                                     lang_output_section_statement_type *os, fill_type *fill,
                                                     bool *removed, uint64_t dot);
  uint64_t walk(lang_statement_union_type **prev, lang_output_section_statement_type *os, fill_type *fill,
                uint64_t dot);
};

// Sets the address an output section starts at, with the warning for a
// start that moved: in the first walk by an alignment pad, later from where
// the walk before put it.
void sizing_walk::set_start(const lang_output_section_statement_type *os, asection *section, uint64_t newdot,
                            uint64_t dotdelta, int section_alignment) {
  // Must run before the new address is stored, because the old one is still needed for comparison.
  // An iteration count of 0, as in a mark walk ahead of any sizing walk, gives no warning.
  if (context.config.warn_section_align || os->addr_tree != nullptr) {
    int64_t diff = 0;
    if (state().sizing_iteration == 1) {
      diff = (int64_t)dotdelta;
    } else if (state().sizing_iteration > 1) {
      diff = (int64_t)(newdot - section->vma);
      // A move by a multiple of the alignment is not reported: with power 4 a start that moved by
      // 0x20 stays silent and one that moved by 0x8 is named. With power 0 no move is reported.
      if (section_alignment >= 64 || (diff & (((int64_t)1 << section_alignment) - 1)) == 0) diff = 0;
    }
    if (diff != 0)
      report_message(context.messages, "%P: warning: start of section %s changed by %ld\n", os->name, (long)diff);
  }
  section->vma = newdot;
  // A starting value: a load base, a load region or follow_load_address may replace it once the
  // contents are sized.
  section->lma = newdot;
  section->output_offset = 0;
}

// A section without a load address or load region of its own lies as far
// past the load address of the one before in its region as it lies past
// that one's address, unless dot moved backwards.
inline void sizing_walk::follow_load_address(const lang_output_section_statement_type *os, asection *section,
                                             const lang_memory_region_type *r, uint64_t dot, int section_alignment) {
  // With no leading section in the region yet, or for an unallocated section, the load address
  // remains equal to the address, as set_start left it.
  if (r->last_os == nullptr || (section->flags & VEXA_SEC_ALLOC) == 0) return;
  asection *last = r->last_os->output_section;
  if (dot < last->vma && section->size != 0 && dot + to_addr(state(), section->size) <= last->vma) {
    // Dot moved backwards: the load address stays the address.
    if (last->vma != last->lma)
      report_message(context.messages, "%P: warning: dot moved backwards before `%s'\n", os->name);
  } else {
    // With the last section at address 0x1000 and load address 0x8000, one at 0x1200 loads at
    // 0x8200. An overlay section is instead packed right behind the last one's load image: 0x8000
    // and a size of 0x100 give 0x8100.
    uint64_t lma = os->sectype == overlay_section ? last->lma + to_addr(state(), last->size)
                                                   : section->vma + last->lma - last->vma;
    // The distance carried over from the last section need not be a multiple of this section's
    // alignment, so the result is aligned again.
    if (section_alignment > 0) lma = align_power(lma, (unsigned)section_alignment);
    section->lma = lma;
  }
}

// Whether the sections that follow in the region take their load address
// from this one.
bool leads_load_addresses(const asection *section, const lang_memory_region_type *r, uint64_t dot) {
  // A section with contents leads. An empty one does so if it comes first in the region and has a
  // load address apart from its address, or if it does not lie below the section leading now.
  return !ignore_section(section) &&
         (section->size != 0 || (r->last_os == nullptr && section->vma != section->lma) ||
          (r->last_os != nullptr && dot >= r->last_os->output_section->vma));
}

// The output section statement of the shape nearly every orphan has, else
// null: its one input section, no address, load address, load region,
// subsection alignment, block size or dot expression, placed in the default
// region of a walk where that is the only region, every byte one octet, and
// input sections are not moved between regions.  For it the general steps
// reduce to those of size_plain_output_section.
lang_statement_union_type *sizing_walk::plain_input(const lang_output_section_statement_type *os) {
  // The remembered default region stays null until the general path or an assignment outside the
  // sections has looked it up, so statements met before that take the general path. So does a
  // statement without a region, and it then gets one stored, which can let it through here in the
  // next walk.
  const lang_memory_region_type *region = os->region;
  if (!plain_walk || region == nullptr || region != default_memo || region->next != nullptr ||
      context.script.lang.region_first != region)
    return nullptr;
  if (os->addr_tree != nullptr || os->load_base != nullptr || os->lma_region != nullptr ||
      os->subsection_alignment != nullptr || os->update_dot_tree != nullptr)
    return nullptr;
  if (os->constraint == -1 || os->block_value > 1 || os->ignored || os->sectype != normal_section) return nullptr;
  const asection *section = os->output_section;
  if (section == nullptr || section == abs_section()) return nullptr;
  return lone_input_section(os);
}

// size_output_section for a statement plain_input accepts.  The region of
// the statement is found again as the default one, and no message about it
// can apply; the block size of one and the one octet a byte leave the size
// as the input section made it.
uint64_t sizing_walk::size_plain_output_section(lang_output_section_statement_type *os, uint64_t dot) {
  asection *section = os->output_section;
  lang_memory_region_type *r = os->region;
  const int section_alignment = (int)section->alignment_power;
  const uint64_t newdot = align_power(r->current, (unsigned)section_alignment);
  set_start(os, section, newdot, newdot - r->current, section_alignment);
  bool removed;
  // The returned dot is not needed: the input's size has gone into the output section, and dot is
  // worked out from that below. The removed flag can't come back true, as a plain walk has no
  // non-contiguous regions.
  size_input_section(&os->children.head, nullptr, os, os->fill, &removed, newdot);
  // Stamped only once the contents are sized. Until the stamp equals the reset count,
  // section_size_hook answers with the raw size and section_address_hook fails.
  os->vma_set_in_reset = state().region_resets;

  dot = section->vma;
  follow_load_address(os, section, r, dot, section_alignment);
  os->lma_set_in_reset = state().region_resets;
  if (leads_load_addresses(section, r, dot)) r->last_os = os;

  dot += !is_tbss(section) ? section->size : 0;
  // A section that is neither allocated nor loaded leaves the region's position alone, so the next
  // section starts where it would have started without it.
  if ((section->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD)) != 0) {
    r->current = dot;
    if (check_regions) lang_check_region_fit(context, os, r, nullptr, section->vma);
  }
  return dot;
}

uint64_t sizing_walk::size_output_section(lang_output_section_statement_type *os, uint64_t dot) {
  if (plain_input(os) != nullptr) return size_plain_output_section(os, dot);
  script_context &script = context.script;
  expr_state &expr = script.expr;
  // The ratio can differ between sections, so this comes before any size of this one is converted.
  init_opb(context, os->output_section);
  if (os->constraint == -1) return dot;

  if (os->addr_tree != nullptr) {
    // The fold gets a copy, so the address expression can read dot but affects it only through its
    // result.
    uint64_t folded_dot = dot;
    fold(context, os->addr_tree, os, abs_section(), &folded_dot);
    if (expr.result.valid) {
      // A result relative to a section is made absolute: 0x20 in a section at 0x4000 gives 0x4020.
      dot = expr.result.value + (expr.result.section != nullptr ? expr.result.section->vma : 0);
    } else if (expr.phase != lang_mark_phase) {
      // In the mark walk an address that can't be evaluated yet is let pass, and dot simply stays;
      // in the other phases it is reported.
      script_location where{os->addr_tree->file, os->addr_tree->line};
      report_message(context.messages,
                     "%F%P:%pS: non constant or forward reference address expression for section %s\n", &where,
                     os->name);
    }
  }
  asection *section = os->output_section;
  // An address expression has moved dot by now even though there is no section to place, and the
  // caller goes on from there.
  if (section == nullptr) return dot;

  uint64_t newdot = dot, dotdelta = 0;
  int section_alignment = 0;
  if (section == abs_section()) {
    // Results in the absolute section have its address added to them, as above, so the address
    // must stay 0.
    if (section->vma != 0) internal_error(context, "lang_size_sections_1");
  } else {
    // Without an address expression the section starts where its region has got to, not at the dot
    // passed in. With one it starts at that address, aligned only if the statement itself asks for
    // an alignment.
    if (os->addr_tree == nullptr) {
      lang_memory_region_type *region = os->region;
      // An allocated or loaded section in the default region is matched afresh in each walk,
      // because the match depends on its flags and those can gain VEXA_SEC_ALLOC when an
      // assignment moves dot inside it.
      if (region == nullptr || ((section->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD)) != 0 && named_default(region))) {
        lang_memory_region_type *fitting = this->fitting(section);
        store_changed(os->region, fitting != nullptr ? fitting : default_region());
      }
      lang_memory_region_type *first = script.lang.region_first;
      // Asked in the first counted walk only, so later walks don't repeat the message. The last
      // two tests say that the script has some region besides the default one: either the list
      // starts with another, or something follows it.
      if (state().sizing_iteration == 1 && check_regions && !relocatable && !os->ignored &&
          !ignore_section(section) && named_default(os->region) && first != nullptr &&
          (strcmp(first->name_list.name, "*default*") != 0 || first->next != nullptr)) {
        if (context.settings.check_section_addresses != 0)
          report_message(context.messages, "%F%P: error: no memory region specified for loadable section `%s'\n",
                         section->name);
        else
          report_message(context.messages, "%P: warning: no memory region specified for loadable section `%s'\n",
                         section->name);
      }
      newdot = os->region->current;
      section_alignment = (int)section->alignment_power;
    } else if (os->section_alignment != nullptr) {
      section_alignment = expr_eval_power(script, os->section_alignment, os, "section alignment");
      if (section_alignment < 0) section_alignment = 0;
    }
    uint64_t savedot = newdot;
    newdot = align_power(newdot, (unsigned)section_alignment);
    // The size of the alignment pad: a region at 0x1004 and an alignment power of 4 give 0x1010
    // and a pad of 0xc. A load region that aligns with the input adds the same amount.
    dotdelta = newdot - savedot;
    set_start(os, section, newdot, dotdelta, section_alignment);
  }

  // Most orphans hold one input section: it is sized without a walk over a
  // list of one.  Only non-contiguous regions remove a statement.
  if (lone_input_section(os) != nullptr && !non_contiguous) {
    bool removed;
    size_input_section(&os->children.head, nullptr, os, os->fill, &removed, newdot);
  } else {
    walk(&os->children.head, os, os->fill, newdot);
  }
  os->vma_set_in_reset = state().region_resets;

  if (section == abs_section() || os->ignored) {
    // An absolute or ignored statement must not have gathered any size from its contents, as no
    // address space is set aside for it below.
    if (section->size != 0) internal_error(context, "lang_size_sections_1");
  } else {
    dot = section->vma;
    uint64_t block = os->block_value > 1 ? os->block_value : 1;
    // Rounds the end up to the block size, which has to be a power of two for the mask to work. A
    // start of 0x1000, a size of 0x123 and a block of 0x10 end at 0x1130, so the size becomes
    // 0x130.
    uint64_t after = (dot + to_addr(state(), section->size) + block - 1) & ~(block - 1);
    if ((section->flags & fixed_size_flag) == 0) section->size = to_size(state(), after - section->vma);
  }

  // The load address.
  lang_memory_region_type *r = os->region != nullptr ? os->region : default_region();
  // An explicit load base wins over a load region, and only a section with neither of them follows
  // the load address of the one before.
  if (os->load_base != nullptr) {
    section->lma = expr_eval_address(script, os->load_base, 0, "load base");
  } else if (os->lma_region != nullptr) {
    uint64_t lma = os->lma_region->current;
    // Adding the pad of the address keeps address and load address moving in step, even where the
    // load address is then not aligned by itself.
    if (os->align_lma_with_input) {
      lma += dotdelta;
    } else {
      // The alignment found above belongs to the section's own region. In a different load region
      // only an alignment written in the statement counts, and a negative answer means there is
      // none.
      if (os->lma_region != os->region) {
        section_alignment = expr_eval_power(script, os->section_alignment, os, "section alignment");
        if (section_alignment < 0) section_alignment = 0;
      }
      if (section_alignment > 0) lma = align_power(lma, (unsigned)section_alignment);
    }
    section->lma = lma;
  } else {
    follow_load_address(os, section, r, dot, section_alignment);
  }
  // A stamp apart from that of the address, since the load address is known later:
  // section_load_address_hook refuses to answer before this point.
  os->lma_set_in_reset = state().region_resets;

  // The first section of an overlay leads even when it is empty. A section with a load region of
  // its own never does, and in a relocatable link none does, so load addresses there are not
  // carried from section to section.
  if ((leads_load_addresses(section, r, dot) || os->sectype == first_overlay_section) &&
      os->lma_region == nullptr && !relocatable)
    r->last_os = os;

  if (section == abs_section() || os->ignored) return dot;

  // From here on the variable holds the address space the section takes up, no longer its
  // alignment pad.
  dotdelta = !is_tbss(section) || relocatable ? to_addr(state(), section->size) : 0;
  dot += dotdelta;
  // Folded once the end of the section is known and before the region's position is stored, so a
  // move of dot made here shifts the sections that follow in the region.
  if (os->update_dot_tree != nullptr) fold(context, os->update_dot_tree, os, abs_section(), &dot);
  if (os->region != nullptr && (section->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD)) != 0) {
    os->region->current = dot;
    if (check_regions) lang_check_region_fit(context, os, os->region, os->addr_tree, section->vma);
    // When both regions are the same, the position stored above already covers the section. A
    // separate load region advances from the load address: 0x8000 with a size of 0x100 leaves it
    // at 0x8100. A section without contents to load takes no room there unless its two addresses
    // are kept in step.
    if (os->lma_region != nullptr && os->lma_region != os->region &&
        ((section->flags & VEXA_SEC_LOAD) != 0 || os->align_lma_with_input)) {
      os->lma_region->current = section->lma + dotdelta;
      if (check_regions) lang_check_region_fit(context, os, os->lma_region, nullptr, section->lma);
    }
  }
  return dot;
}

// Places one input section at dot and returns the dot behind it. The link leading to the statement
// is passed, not the statement, so that a pad can go in front of it, and the removed flag tells
// the walk to unhook the statement.
inline uint64_t sizing_walk::size_input_section(lang_statement_union_type **link,
                                                lang_statement_union_type *previous,
                                                lang_output_section_statement_type *os, fill_type *fill,
                                                bool *removed, uint64_t dot) {
  lang_input_section_type &is = (*link)->input_section;
  asection *i = is.section;
  // Relaxing can change the section's size, so it comes before anything here measures it. A
  // request for another trip by any section is enough to repeat the whole walk.
  if (relax != nullptr) {
    bool again = false;
    vexa *owner = i->owner;
    if (owner != nullptr && owner->target != nullptr && owner->target->relax_section != nullptr &&
        !owner->target->relax_section(owner, i, &context.info, &again))
      report_message(context.messages, "%F%P: can't relax section: %E\n");
    if (again) *relax = true;
  }
  asection *o = os->output_section;
  *removed = false;
  auto &assigned = state().assigned_output;
  if (non_contiguous) {
    // When several statements match an input, the first with room for it keeps it; the others find
    // it assigned elsewhere and give up their statement.
    auto it = assigned.find(i);
    if (it != assigned.end() && it->second != o) {
      *removed = true;
      return dot;
    }
  }
  if (i->sec_info_type == VEXA_SEC_INFO_JUST_SYMS) {
    // The offset is chosen so that the output address plus the offset gives back the section's own
    // address. A section below the output address makes the subtraction wrap, and the addition
    // wraps back. Dot does not move.
    i->output_offset = i->vma - o->vma;
  } else if ((i->flags & VEXA_SEC_EXCLUDE) != 0 || os->ignored) {
    // It gets a place at dot, so that values based on its offset still work out, but takes no room
    // and causes no padding.
    i->output_offset = dot - o->vma;
  } else {
    if (os->subsection_alignment != nullptr) {
      int power = expr_eval_power(context.script, os->subsection_alignment, os, "subsection alignment");
      // Replaces the alignment of both the input and the output section, also by a smaller one. A
      // negative power leaves both as they are.
      if (power >= 0) i->alignment_power = o->alignment_power = (unsigned)power;
    }
    // The start of the output section has already been chosen in this walk, so a power raised here
    // affects that start only from the next walk on.
    if (o->alignment_power < i->alignment_power) o->alignment_power = i->alignment_power;
    // With dot at 0x1003 and a power of 2 the pad is 1 long and the section starts at 0x1004.
    uint64_t alignment_needed = align_power(dot, i->alignment_power) - dot;
    if (alignment_needed != 0) {
      insert_padding(context, link, previous, fill, to_size(state(), alignment_needed), o, dot);
      dot += alignment_needed;
    }
    if (non_contiguous && os->region != nullptr) {
      uint64_t end = os->region->origin + os->region->length;
      // With a region ending at 0x2000 and dot at 0x1f00, a section of 0x100 still fits and one of
      // 0x200 does not. The latter is given up here and left to a later statement that matches it.
      if (dot + to_addr(state(), i->size) > end) {
        if ((i->flags & VEXA_SEC_LINKER_CREATED) != 0)
          report_message(context.messages,
                         "%F%P: Output section `%pA' not large enough for the linker-created stubs section "
                         "`%pA'.\n",
                         i->output_section, i);
        if (i->rawsize != 0 && i->rawsize != i->size)
          report_message(context.messages,
                         "%F%P: Relaxation not supported with --enable-non-contiguous-regions (section `%pA' "
                         "would overflow `%pA' after it changed size).\n",
                         i, i->output_section);
        *removed = true;
        // Dot goes to the end of the region, so that later non-empty inputs of this statement do
        // not slip into the gap ahead of the one that did not fit.
        dot = end;
        i->output_section = nullptr;
        return dot;
      }
    }
    store_changed(i->output_offset, dot - o->vma);
    dot += to_addr(state(), i->size);
    grow_output(o, dot, state());
    if (non_contiguous) {
      // The statement that found room holds the section now.
      assigned[i] = o;
      i->output_section = o;
    }
  }
  return dot;
}

// Walks one list and calls itself for nested ones, returning the dot behind them. It carries the
// link leading to the current statement, so that pads can be put in front and statements taken
// out, and the statement before it, so that a pad there can be reused.
uint64_t sizing_walk::walk(lang_statement_union_type **prev, lang_output_section_statement_type *os,
                           fill_type *fill, uint64_t dot) {
  script_context &script = context.script;
  expr_state &expr = script.expr;
  lang_statement_union_type *previous = nullptr;
  lang_statement_union_type **link = prev;
  const bool root = prev == &script.lang.statement_list.head;
  size_t step = 0;
  while (*link != nullptr) {
    lang_statement_union_type *s = *link;
    if (root) note_root_step(state().root_order, step++, s);
    bool removed = false;
    switch (s->header.type) {
      case lang_output_section_statement_enum: dot = size_output_section(&s->output_section_statement, dot); break;
      case lang_constructors_statement_enum: dot = walk(&script.lang.constructor_list.head, os, fill, dot); break;
      case lang_data_statement_enum: {
        lang_data_statement_type &data = s->data_statement;
        asection *o = os->output_section;
        data.output_offset = dot - o->vma;
        data.output_section = o;
        // The expression gets a copy of dot, and its value is not kept: lang_do_assignments_1
        // folds it again and stores it. Only the size matters here.
        uint64_t fold_dot = dot;
        fold(context, data.exp, os, abs_section(), &fold_dot);
        dot += to_addr(state(), data_size(context, data, "lang_size_sections_1"));
        grow_output(o, dot, state());
        break;
      }
      case lang_reloc_statement_enum: {
        lang_reloc_statement_type &reloc = s->reloc_statement;
        asection *o = os->output_section;
        reloc.output_offset = dot - o->vma;
        reloc.output_section = o;
        dot += to_addr(state(), reloc_size(reloc));
        grow_output(o, dot, state());
        break;
      }
      case lang_wild_statement_enum: dot = walk(&s->wild_statement.children.head, os, fill, dot); break;
      case lang_object_symbols_statement_enum:
        context.info.create_object_symbols_section = os->output_section;
        // The section may end up without contents, and this flag makes
        // lang_drop_empty_output_sections leave it in place.
        os->output_section->flags |= VEXA_SEC_KEEP;
        break;
      case lang_output_statement_enum:
      case lang_target_statement_enum: break;
      case lang_input_section_enum: {
        dot = size_input_section(link, previous, os, fill, &removed, dot);
        break;
      }
      case lang_input_statement_enum: break;
      case lang_fill_statement_enum:
        s->fill_statement.output_section = os->output_section;
        // Applies to the rest of this list and the lists nested in it. It is a local copy, so the
        // enclosing list keeps its own fill.
        fill = s->fill_statement.fill;
        break;
      case lang_assignment_statement_enum: {
        uint64_t newdot = dot;
        const expr_node *tree = s->assignment_statement.exp;
        // Cleared before the fold and again after the check, so that the check sees only what this
        // tree has set, also when an unneeded PROVIDE is not folded at all.
        expr.segment.relro = 0;
        if (lang_provide_needed(context, tree)) fold(context, tree, os, os->output_section, &newdot);
        check_relro_statement(context, s);
        expr.segment.relro = 0;
        // Has to come after the fold, where assign_symbol_hook turns a PROVIDE that took effect
        // into EXPR_PROVIDED. The mark keeps lang_drop_empty_output_sections from ignoring a
        // statement that sets a symbol.
        if ((tree->kind == EXPR_PROVIDED || tree->kind == EXPR_ASSIGN) && strcmp(tree->assign.destination, ".") != 0)
          os->update_dot = true;
        if (!os->ignored) {
          if (os == script.lang.abs_output_section) {
            // Output sections start at the position of their region and not at dot, so an
            // assignment to dot between them has to move the default region to have an effect.
            default_region()->current = newdot;
          } else if (newdot != dot) {
            // After the assignment: it may read "." before the move.
            insert_padding(context, &s->header.next, s, fill, to_size(state(), newdot - dot), os->output_section, dot);
            // Steps onto the pad, so that the loop continues behind it. Visiting it as a statement
            // of its own would set its size back to 0.
            s = s->header.next;
            // Moving dot sets space aside in the section, which makes it allocated. Noalloc
            // sections are left out, and noload ones too unless the output is ELF.
            if (os->sectype != noalloc_section && (os->sectype != noload_section || elf_output(context)))
              os->output_section->flags |= VEXA_SEC_ALLOC;
          }
          dot = newdot;
        }
        break;
      }
      case lang_padding_statement_enum:
        // A pad counts for nothing until it is claimed again: an input section behind it that
        // still needs alignment finds it as the previous statement and fills in its size. A pad no
        // longer needed stays in the list with size 0.
        s->padding_statement.size = 0;
        s->padding_statement.output_offset = dot - os->output_section->vma;
        break;
      case lang_group_statement_enum: dot = walk(&s->group_statement.children.head, os, fill, dot); break;
      case lang_insert_statement_enum:
      case lang_address_statement_enum: break;
      default: internal_error(context, "lang_size_sections_1");
    }
    if (removed) {
      // The statement may sit behind a pad inserted for it.
      lang_statement_union_type **at = link;
      while (*at != s) at = &(*at)->header.next;
      // A pad that went in ahead of the removed statement now precedes whatever follows, so it
      // becomes the previous statement and can be reused for the next input.
      if (at != link) previous = *link;
      *at = s->header.next;
      // The link already leads to the statement after the removed one, so it is not advanced.
      link = at;
    } else {
      previous = s;
      link = &s->header.next;
    }
  }
  if (root) state().root_order.resize(step);
  return dot;
}

// ---- the evaluator's view of the link ----

lang_output_section_statement_type *find_statement(link_context &context, const char *name) {
  // A statement really named NEXT_SECTION comes first. Otherwise the name stands for the next
  // statement behind the one being evaluated that has an output section and a non-negative
  // constraint, and for the absolute statement when none is left.
  lang_output_section_statement_type *os = lang_lookup_output_section(context.script, name, 0, 0);
  if (os != nullptr || strcmp(name, "NEXT_SECTION") != 0) return os;
  lang_output_section_statement_type *from = context.script.expr.os;
  for (lang_output_section_statement_type *next = from != nullptr ? from->next : nullptr; next != nullptr;
       next = next->next)
    if (next->constraint >= 0 && next->output_section != nullptr) return next;
  return context.script.lang.abs_output_section;
}

bool symbol_value_hook(void *cookie, const char *name, uint64_t *value, asection **section) {
  link_context &context = *static_cast<link_context *>(cookie);
  expr_state &expr = context.script.expr;
  lang_sizing_state &state = context.sizing;
  if (context.info.hash == nullptr) return false;
  vexa_link_hash_entry *h =
      vexa_link_lookup_with_wrap(context.info.output, &context.info, name, true, true, true);
  if (h == nullptr) {
    if (expr.phase != lang_first_phase) report_message(context.messages, "%F%P: vexa_link_hash_lookup failed: %E\n");
    return false;
  }
  // While the right side of an assignment is evaluated, the symbols it reads are noted. One source
  // read twice still counts as one; a second, different one sets the flag that keeps its type from
  // being copied.
  if (expr.assign_name != nullptr) {
    if (state.assign_source != nullptr && state.assign_source != h) state.several_sources = true;
    state.assign_source = h;
    // The destination is read in its own assignment, as in x = x + 1. That is harmless only if the
    // script has already given it an absolute value in this same walk; otherwise the value is a
    // leftover, and assign_symbol_hook holds the assignment back.
    if (strcmp(h->root.string, expr.assign_name) == 0) {
      auto it = state.definedness.find(h->root.string);
      // The iteration is stored as its low 8 bits, so the running count is masked the same way for
      // the comparison.
      bool this_iteration = it != state.definedness.end() && h->ldscript_def &&
                            h->kind == vexa_linksym_defined && h->u.def.section == abs_section() &&
                            it->second.iteration == (state.statement_iteration & 0xff);
      if (!this_iteration) state.source_refers_to_destination = true;
    }
  }
  if (h->kind == vexa_linksym_defined || h->kind == vexa_linksym_defined_weak) {
    asection *s = h->u.def.section;
    // Given relative to the output section: a symbol at 0x10 in an input placed at offset 0x200
    // gives 0x210. In the first sizing walk the offset of an input further on may not be settled
    // yet.
    if (s->output_section != nullptr) {
      *value = h->u.def.value + s->output_offset;
      *section = s->output_section;
      return true;
    }
    // Inputs may still lack an output section in the first and mark phases. Later that is
    // reported, but the symbol's own value is returned so that evaluation goes on.
    if (expr.phase != lang_first_phase && expr.phase != lang_mark_phase) {
      const expr_node *tree = state.folding;
      script_location where{tree != nullptr ? tree->file : nullptr, tree != nullptr ? tree->line : 0};
      report_message(context.messages, "%X%P:%pS: unresolvable symbol `%s' referenced in expression\n", &where,
                     name);
    }
    *value = h->u.def.value;
    *section = s;
    return true;
  }
  if (h->kind == vexa_linksym_new) lang_make_referenced_undefined(context.info.hash, h);
  return false;
}

bool symbol_defined_hook(void *cookie, const char *name) {
  link_context &context = *static_cast<link_context *>(cookie);
  if (context.info.hash == nullptr) return false;
  vexa_link_hash_entry *h =
      vexa_link_lookup_with_wrap(context.info.output, &context.info, name, false, false, true);
  if (h == nullptr) return false;
  if (h->kind != vexa_linksym_defined && h->kind != vexa_linksym_defined_weak && h->kind != vexa_linksym_common)
    return false;
  // A script definition counts only if it was made in this walk or the symbol was defined by
  // something else before the script took it over. So a DEFINED test placed ahead of the
  // assignment is false in the second walk too, although the hash table still holds the value from
  // the first.
  if (!h->ldscript_def) return true;
  auto it = context.sizing.definedness.find(h->root.string);
  if (it == context.sizing.definedness.end()) return true;
  return it->second.by_object || it->second.iteration == (context.sizing.statement_iteration & 0xff);
}

void clear_assignment_tracking(lang_sizing_state &state) {
  state.assign_source = nullptr;
  state.several_sources = false;
  state.source_refers_to_destination = false;
}

void assign_symbol_hook(void *cookie, const expr_node *node, const expr_result &result) {
  link_context &context = *static_cast<link_context *>(cookie);
  expr_state &expr = context.script.expr;
  lang_sizing_state &state = context.sizing;
  vexa_link_info &info = context.info;
  const char *name = node->assign.destination;
  bool refers = state.source_refers_to_destination;
  state.last_assignment_refers = refers;
  vexa_link_hash_entry *source = state.several_sources ? nullptr : state.assign_source;
  // The notes are copied out and cleared before the first return, so that no path leaves them
  // behind for the next assignment.
  clear_assignment_tracking(state);
  if (info.hash == nullptr) return;
  if (node->kind == EXPR_PROVIDE) {
    vexa_link_hash_entry *h = vexa_link_hash_lookup(info.hash, name, false, false, true);
    if (h == nullptr || !(h->kind == vexa_linksym_new || h->kind == vexa_linksym_undefined ||
                          h->kind == vexa_linksym_undefined_weak || h->linker_def))
      return;
  }
  // An assignment such as x = x + 1 would add 1 in each walk, so one that reads its own earlier
  // value takes effect only in the final or fixed phase.
  if (!(expr.phase == lang_final_phase || expr.phase == lang_fixed_phase || !refers)) return;
  // Once defined, the symbol would no longer pass lang_provide_needed, and its value would stay
  // that of the first walk. As EXPR_PROVIDED the tree is folded like a plain assignment from now
  // on and follows the layout.
  if (node->kind == EXPR_PROVIDE) const_cast<expr_node *>(node)->kind = EXPR_PROVIDED;
  vexa_link_hash_entry *h = vexa_link_hash_lookup(info.hash, name, true, true, false);
  if (h == nullptr) {
    report_message(context.messages, "%F%P:%s: hash creation failed\n", name);
    return;
  }
  expr_result r = result;
  if (!r.valid) {
    // A result that could not be worked out leaves a known symbol alone. A new one gets 0 in the
    // current section for the time being, so that it exists, and a later walk overwrites it.
    if (h->kind != vexa_linksym_new) return;
    r = expr_result{0, nullptr, expr.section, true};
  }
  if (r.section == nullptr) r.section = expr.section != nullptr ? expr.section : abs_section();

  lang_definedness &d = state.definedness[h->root.string];
  // Must be looked at before the entry is overwritten below. It remembers that the symbol had a
  // definition from outside the script, which symbol_defined_hook asks for later.
  if (!h->ldscript_def && (h->kind == vexa_linksym_defined || h->kind == vexa_linksym_defined_weak ||
                           h->kind == vexa_linksym_common))
    d.by_object = true;
  d.iteration = state.statement_iteration & 0xff;
  d.final_section = abs_section();
  // Only a number assigned in the final phase and marked as relative is tied to the section around
  // dot; expr_finalize_symbols does the conversion. In other cases the absolute section stands for
  // no conversion.
  if (expr.phase == lang_final_phase && expr.rel_from_abs && r.section == abs_section())
    d.final_section = lang_section_of_dot(context);

  if (h->kind == vexa_linksym_defined && !h->ldscript_def && !h->linker_def &&
      h->u.def.section->output_section != nullptr && h->u.def.section != abs_section() && !refers &&
      info.callbacks != nullptr && info.callbacks->report_multiple_definition != nullptr) {
    // The setting is raised for this one report and then put back, so that other duplicate
    // definitions are treated as configured.
    uint64_t saved = info.warn_multiple_definition;
    info.warn_multiple_definition = 1;
    info.callbacks->report_multiple_definition(&info, h, info.output, r.section, r.value);
    info.warn_multiple_definition = saved;
  }

  // In the fixed phase symbols no longer change: the evaluator's result is replaced by the value
  // the symbol already has, so the rest of the expression sees that one.
  if (expr.phase == lang_fixed_phase) {
    if (h->kind == vexa_linksym_defined || h->kind == vexa_linksym_defined_weak) {
      expr.result.value = h->u.def.value;
      expr.result.section = h->u.def.section;
    }
    return;
  }
  h->kind = vexa_linksym_defined;
  h->u.def.value = r.value;
  h->u.def.section = r.section;
  h->ldscript_def = 1;
  // A tree without a source line counts as made by the linker. Such a definition can still be
  // replaced by a PROVIDE, and redefining it is not reported as a duplicate.
  h->linker_def = node->line == 0;
  h->rel_from_abs = expr.rel_from_abs;
  const vexa_target_vector *target = info.output != nullptr ? info.output->target : nullptr;
  if (node->assign.hidden && target != nullptr && target->link_hide_symbol != nullptr)
    target->link_hide_symbol(info.output, &info, h);
  // Set when exactly one symbol was read, as in a = b, where a takes over the type of b. With two
  // sources there is no single type to copy.
  if (source != nullptr) {
    if (target != nullptr && target->copy_link_hash_symbol_type != nullptr)
      target->copy_link_hash_symbol_type(info.output, h, source);
    source->non_ir_ref_regular = 1;
  }
}

bool section_size_hook(void *cookie, const char *name, uint64_t *size) {
  link_context &context = *static_cast<link_context *>(cookie);
  lang_output_section_statement_type *os = find_statement(context, name);
  if (os == nullptr || os->output_section == nullptr) return false;
  init_opb(context, os->output_section);
  // A section not yet sized since the last reset has its size cleared, while its raw size holds
  // that of the round before. A SIZEOF ahead of its section thus sees the earlier size and can
  // converge over the walks.
  bool sized = os->vma_set_in_reset == context.sizing.region_resets;
  uint64_t octets = sized ? os->output_section->size : os->output_section->rawsize;
  *size = to_addr(context.sizing, octets);
  return true;
}

bool section_alignment_hook(void *cookie, const char *name, uint64_t *alignment) {
  link_context &context = *static_cast<link_context *>(cookie);
  lang_output_section_statement_type *os = find_statement(context, name);
  if (os == nullptr || os->output_section == nullptr) return false;
  *alignment = os->output_section->alignment_power < 64 ? (uint64_t)1 << os->output_section->alignment_power : 0;
  return true;
}

bool section_address_hook(void *cookie, const char *name, uint64_t *address, asection **section) {
  link_context &context = *static_cast<link_context *>(cookie);
  lang_output_section_statement_type *os = find_statement(context, name);
  // An address from before the last reset is not given out, and the stamp comes only after the
  // contents are sized, so a section asking for its own address gets no answer during that walk.
  // The answer is offset 0 in the section, not an absolute number, so it stays tied to the
  // section.
  if (os == nullptr || os->output_section == nullptr || os->vma_set_in_reset != context.sizing.region_resets) return false;
  *address = 0;
  *section = os->output_section;
  return true;
}

bool section_load_address_hook(void *cookie, const char *name, uint64_t *address) {
  link_context &context = *static_cast<link_context *>(cookie);
  lang_output_section_statement_type *os = find_statement(context, name);
  if (os == nullptr || os->output_section == nullptr || os->lma_set_in_reset != context.sizing.region_resets) return false;
  if (os->load_base != nullptr) {
    // The fold overwrites the evaluator's state; the caller only reads the value.
    expr_state saved = context.script.expr;
    *address = expr_eval_address(context.script, os->load_base, 0, "load base");
    context.script.expr = saved;
  } else {
    *address = os->output_section->lma;
  }
  return true;
}

uint64_t headers_size_hook(void *cookie) {
  link_context &context = *static_cast<link_context *>(cookie);
  vexa *output = context.info.output;
  if (output == nullptr || output->target == nullptr || output->target->headers_size == nullptr) return 0;
  int size = output->target->headers_size(output, &context.info);
  unsigned ratio = vexa_octets_in_target_byte(output, nullptr);
  // Converts octets to addresses: 0x238 octets at a ratio of 2 give 0x11c. A negative size counts
  // as 0, and a ratio of 0 is taken as 1 to avoid dividing by zero.
  return size < 0 ? 0 : (uint64_t)size / (ratio == 0 ? 1 : ratio);
}

}  // namespace

// A PROVIDE does nothing, its source is not even evaluated, unless the
// symbol is referenced and not defined (or defined by the linker itself).
bool lang_provide_needed(link_context &context, const expr_node *tree) {
  if (tree->kind != EXPR_PROVIDE) return true;
  if (context.info.hash == nullptr) return false;
  vexa_link_hash_entry *h = vexa_link_hash_lookup(context.info.hash, tree->assign.destination, false, false, true);
  return h != nullptr && (h->kind == vexa_linksym_new || h->kind == vexa_linksym_undefined ||
                          h->kind == vexa_linksym_undefined_weak || h->linker_def);
}

void lang_install_expr_hooks(link_context &context) {
  expr_link_hooks &hooks = context.script.expr.hooks;
  // The page sizes and -z relro may change until the walks start.
  hooks.relro = context.info.relro != 0;
  // Taken over on each call, unlike the function pointers below, which are set once. A page size
  // of 0 leaves the value the hooks already have.
  if (context.info.maxpagesize != 0) hooks.maxpagesize = context.info.maxpagesize;
  if (context.info.commonpagesize != 0) hooks.commonpagesize = context.info.commonpagesize;
  if (context.sizing.expr_hooks_installed) return;
  context.sizing.expr_hooks_installed = true;
  hooks.context = &context;
  hooks.symbol_value = symbol_value_hook;
  hooks.symbol_defined = symbol_defined_hook;
  hooks.assign_symbol = assign_symbol_hook;
  hooks.section_size = section_size_hook;
  hooks.section_alignment = section_alignment_hook;
  hooks.section_address = section_address_hook;
  hooks.section_load_address = section_load_address_hook;
  hooks.headers_size = headers_size_hook;
}

// Turns absolute symbols into section-relative ones: 0x4010 tied to a section at 0x4000 becomes
// 0x10 in it. The section addresses must be final by then, as the value moves with the section
// afterwards. A symbol already converted is no longer absolute, so a second call skips it.
void expr_finalize_symbols(link_context &context) {
  if (context.info.hash == nullptr) return;
  for (auto &[name, d] : context.sizing.definedness) {
    if (d.final_section == nullptr || d.final_section == abs_section()) continue;
    vexa_link_hash_entry *h = vexa_link_hash_lookup(context.info.hash, name.c_str(), false, false, true);
    if (h == nullptr || h->kind != vexa_linksym_defined || h->u.def.section != abs_section()) continue;
    h->u.def.value -= d.final_section->vma;
    h->u.def.section = d.final_section;
  }
}

uint64_t lang_size_sections_1(link_context &context, lang_statement_union_type **prev,
                              lang_output_section_statement_type *output_section_statement, fill_type *fill,
                              uint64_t dot, bool *relax, bool check_regions) {
  // Has to come before the walk object is made, since its plain_walk member reads the flag set
  // here.
  note_octets(context);
  sizing_walk walk{context, relax, check_regions};
  return walk.walk(prev, output_section_statement, fill, dot);
}

// Runs one walk over the whole script from dot 0. It does not reset the regions, so a caller that
// walks again has to call lang_reset_regions in between.
void lang_size_pass(link_context &context, bool *relax, bool check_regions) {
  context.sizing.segment_break_memo = {};
  lang_install_expr_hooks(context);
  prepare_abs_statement(context);
  lang_sizing_state &state = context.sizing;
  // This count dates symbol definitions and advances in sizing and assignment walks alike. The one
  // below leaves out mark walks, so the messages meant for the first sizing walk appear in the
  // first real one.
  ++state.statement_iteration;
  if (context.script.expr.phase != lang_mark_phase) ++state.sizing_iteration;
  lang_size_sections_1(context, &context.script.lang.statement_list.head, context.script.lang.abs_output_section,
                       nullptr, 0, relax, check_regions);
}

void lang_reset_regions(link_context &context) {
  script_context &script = context.script;
  for (lang_memory_region_type *r = script.lang.region_first; r != nullptr; r = r->next) {
    r->current = r->origin;
    r->last_os = nullptr;
  }
  // No statement has its addresses set in the new count.
  ++context.sizing.region_resets;
  vexa *output = context.info.output;
  if (output == nullptr) return;
  // The list order of the reset before names the sections to ask for ahead.
  std::vector<asection *> &order = context.sizing.section_order;
  size_t step = 0;
  for (asection *s = output->sections; s != nullptr; s = s->next, ++step) {
    if (step + 8 < order.size()) {
      const asection *ahead = order[step + 8];
      __builtin_prefetch(&ahead->next);
      __builtin_prefetch(&ahead->size);
    }
    if (step < order.size()) order[step] = s;
    else order.push_back(s);
    // The size is saved before it is cleared, because section_size_hook and
    // lang_drop_empty_output_sections read the raw size. Two resets without a walk in between
    // would leave both at 0, except for sections with a fixed size.
    s->rawsize = s->size;
    if ((s->flags & fixed_size_flag) == 0) s->size = 0;
  }
  order.resize(step);
}

// Sizes everything once and then, if the script marked the end of a data segment, decides whether
// another walk with an adjusted base is worthwhile. The regions must have been reset by the
// caller; the resets here only serve the extra walks.
void lang_size_all_sections(link_context &context, bool *relax, bool check_regions) {
  expr_state &expr = context.script.expr;
  data_segment_record &seg = expr.segment;
  expr.phase = lang_allocating_phase;
  seg.phase = exp_seg_none;
  lang_size_pass(context, relax, check_regions);
  if (seg.phase != exp_seg_end_seen) {
    seg.phase = exp_seg_done;
    return;
  }
  vexa_link_info &info = context.info;
  vexa *output = info.output;
  if (info.relro && seg.relro_end != 0) {
    uint64_t old_base = seg.base;
    uint64_t relro_end = seg.relro_end;
    // Rounds up by division, so the page size need not be a power of two: 0x5234 with pages of
    // 0x1000 gives 0x6000.
    if (seg.relropagesize > 1) relro_end = (relro_end + seg.relropagesize - 1) / seg.relropagesize * seg.relropagesize;
    uint64_t desired_end = relro_end - seg.relro_offset;
    // Move the RELRO sections up in thought so that the last ends at a page boundary.
    if (output != nullptr) {
      // Goes from the last section to the first, because where a section has to start depends on
      // where the one after it starts.
      for (asection *s = output->section_last; s != nullptr; s = s->prev) {
        if ((s->flags & VEXA_SEC_ALLOC) == 0) continue;
        if (s->vma < seg.base || s->vma >= seg.relro_end - seg.relro_offset) continue;
        init_opb(context, s);
        uint64_t size = is_tbss(s) ? 0 : to_addr(context.sizing, s->size);
        uint64_t start = desired_end - size;
        // Aligning downwards leaves the gap behind the section. With an end of 0x6000, a size of
        // 0x234 and a power of 4, the start goes from 0x5dcc to 0x5dc0, and that is where the
        // section before has to end.
        if (s->alignment_power < 64) start &= ~(((uint64_t)1 << s->alignment_power) - 1);
        desired_end = start;
      }
    }
    seg.phase = exp_seg_relro_adjust;
    // The adjustment may only raise the base; a lower one would put the segment over what lies
    // before it.
    if (desired_end < seg.base) internal_error(context, "lang_size_relro_segment_1");
    seg.base = desired_end;
    lang_reset_regions(context);
    lang_size_pass(context, relax, check_regions);
    // With the new base the alignment pads can come out differently and push the end past the page
    // boundary aimed at. The old base is then restored, and a third walk brings all addresses back
    // in line with it.
    if (seg.relro_end > relro_end) {
      seg.base = old_base;
      lang_reset_regions(context);
      lang_size_pass(context, relax, check_regions);
    }
    info.relro_start = seg.base;
    info.relro_end = seg.relro_end;
    return;
  }
  uint64_t page = seg.commonpagesize;
  if (page != 0) {
    // The part of the first page from the base on, as the mask takes the distance to the next page
    // boundary. The next value is the part of the last page in use. The page size must be a power
    // of two here.
    uint64_t first = -seg.base & (page - 1);
    uint64_t last = seg.end & (page - 1);
    // If both parts together fit in one page, another placement can save one. With pages of
    // 0x1000, a base of 0x1e00 and an end of 0x3100 they are 0x200 and 0x100, so the walk is
    // repeated. Base and end in the same page leave nothing to save.
    if (first != 0 && last != 0 && ((seg.base ^ seg.end) & ~(page - 1)) != 0 && first + last <= page) {
      seg.phase = exp_seg_adjust;
      lang_reset_regions(context);
      lang_size_pass(context, relax, check_regions);
      return;
    }
  }
  seg.phase = exp_seg_done;
}

void lang_relax_all_sections(link_context &context, bool need_layout) {
  vexa_link_info &info = context.info;
  if (info.relaxation_setting == 0 || info.relaxation_setting == 1) {
    // relax_pass holds the count until here and the current pass from here on.
    int passes = info.relax_pass;
    info.relax_pass = 0;
    for (int pass = 0; pass < passes; ++pass) {
      bool again;
      // Raised before each trip, so the first one of a pass is number 0.
      info.relax_trip = -1;
      do {
        if (info.relax_trip + 1 >= relax_trip_limit) {
          // A target that keeps asking for trips would hang the link.
          report_message(context.messages, "%X%P: error: relaxation pass %d did not settle after %d trips\n", pass,
                         relax_trip_limit);
          break;
        }
        ++info.relax_trip;
        // Symbols are brought up to the layout of the trip before, then the sizes are cleared,
        // then the sections are relaxed and sized anew. Assignments have to come first, as they
        // read the addresses and sizes that the reset makes stale.
        lang_run_assignments(context, lang_assigning_phase);
        lang_reset_regions(context);
        again = false;
        // Region limits are not checked during trips, as sections may still shrink; the walk at
        // the end checks them.
        lang_size_all_sections(context, &again, false);
      } while (again);
      ++info.relax_pass;
    }
    need_layout = true;
  }
  if (need_layout) {
    lang_run_assignments(context, lang_assigning_phase);
    lang_reset_regions(context);
    // The last layout passes no relax flag, so targets no longer change sections, and region
    // overflows are reported against the sizes that stay.
    lang_size_all_sections(context, nullptr, true);
  }
}

// Folds the script's assignments against the layout as it stands. It resets no region and sizes no
// section, so it can run between layouts and once more after the last.
void lang_run_assignments(link_context &context, lang_phase phase) {
  lang_install_expr_hooks(context);
  prepare_abs_statement(context);
  lang_sizing_state &state = context.sizing;
  context.script.expr.phase = phase;
  ++state.statement_iteration;
  // lang_section_of_dot reads both of these, and the walk before left them at its last section, so
  // they start over.
  state.current_section = nullptr;
  state.prefer_next_section = false;
  note_octets(context);
  bool found_end = false;
  lang_do_assignments_1(context, context.script.lang.statement_list.head, context.script.lang.abs_output_section,
                        nullptr, 0, &found_end);
}

namespace {

// Dot past an input section in the assignment walk.
uint64_t input_section_end(const lang_sizing_state &state, const asection *in, uint64_t dot) {
  // Alignment is not added here: the pads of the sizing walk are statements of their own and move
  // dot when the walk comes to them.
  return (in->flags & VEXA_SEC_EXCLUDE) == 0 ? dot + to_addr(state, in->size) : dot;
}

}  // namespace

// Retraces dot through a finished layout and stores the values of assignments, data and
// relocations. Unlike the sizing walk it inserts no pads and leaves sizes alone. The flag passed
// along turns true at the assignment of the end symbol, and each output section statement reached
// later records it.
uint64_t lang_do_assignments_1(link_context &context, lang_statement_union_type *s,
                               lang_output_section_statement_type *current_os, fill_type *fill, uint64_t dot,
                               bool *found_end) {
  script_context &script = context.script;
  expr_state &expr = script.expr;
  lang_sizing_state &state = context.sizing;
  const bool root = s != nullptr && s == script.lang.statement_list.head;
  size_t step = 0;
  for (; s != nullptr; s = s->header.next) {
    if (root) note_root_step(state.root_order, step++, s);
    switch (s->header.type) {
      case lang_constructors_statement_enum:
        dot = lang_do_assignments_1(context, script.lang.constructor_list.head, current_os, fill, dot, found_end);
        break;
      case lang_output_section_statement_enum: {
        lang_output_section_statement_type *os = &s->output_section_statement;
        if (os->after_end != *found_end) os->after_end = *found_end;  // store_changed, for a bit field
        init_opb(context, os->output_section);
        uint64_t newdot = dot;
        if (os->output_section != nullptr) {
          // Unallocated sections do not become the current one, so a symbol set after them still
          // belongs to the last allocated section before.
          if (!os->ignored && (os->output_section->flags & VEXA_SEC_ALLOC) != 0) {
            state.current_section = os->output_section;
            state.prefer_next_section = false;
          }
          newdot = os->output_section->vma;
        }
        if (const lang_statement_union_type *only = lone_input_section(os)) {
          // A list of one input section only moves dot, and the end of the
          // output section replaces that dot where there is one.
          if (os->output_section == nullptr) newdot = input_section_end(state, only->input_section.section, newdot);
        } else {
          newdot = lang_do_assignments_1(context, os->children.head, os, os->fill, newdot, found_end);
        }
        if (!os->ignored) {
          if (os->output_section != nullptr) {
            // The end comes from the section's own size and not from the dot the contents led to,
            // since rounding to a block or a fixed size can make the two differ.
            newdot = os->output_section->vma;
            if (!is_tbss(os->output_section) || relocatable(context))
              newdot += to_addr(state, os->output_section->size);
            if (os->update_dot_tree != nullptr)
              fold(context, os->update_dot_tree, os, abs_section(), &newdot);
          }
          dot = newdot;
        }
        break;
      }
      case lang_wild_statement_enum:
        dot = lang_do_assignments_1(context, s->wild_statement.children.head, current_os, fill, dot, found_end);
        break;
      case lang_object_symbols_statement_enum:
      case lang_output_statement_enum:
      case lang_target_statement_enum: break;
      case lang_data_statement_enum: {
        lang_data_statement_type &data = s->data_statement;
        fold(context, data.exp, current_os, abs_section(), &dot);
        if (expr.result.valid) {
          data.value = expr.result.value;
          if (expr.result.section != nullptr) data.value += expr.result.section->vma;
        } else if (expr.phase == lang_final_phase) {
          report_message(context.messages, "%F%P: invalid data statement\n");
        }
        dot += to_addr(state, data_size(context, data, "lang_do_assignments_1"));
        break;
      }
      case lang_reloc_statement_enum: {
        lang_reloc_statement_type &reloc = s->reloc_statement;
        fold(context, reloc.addend_exp, current_os, abs_section(), &dot);
        if (expr.result.valid) reloc.addend_value = expr.result.value;
        else if (expr.phase == lang_final_phase) report_message(context.messages, "%F%P: invalid reloc statement\n");
        dot += to_addr(state, reloc_size(reloc));
        break;
      }
      case lang_input_section_enum: dot = input_section_end(state, s->input_section.section, dot); break;
      case lang_input_statement_enum: break;
      case lang_fill_statement_enum: fill = s->fill_statement.fill; break;
      case lang_assignment_statement_enum: {
        state.current_assignment = s;
        const expr_node *tree = s->assignment_statement.exp;
        if (tree->kind != EXPR_ASSERT) {
          const char *p = tree->assign.destination;
          // After a move of dot between output sections, symbols belong with the section to come.
          // The flag holds until the walk enters the next allocated section.
          if (current_os == script.lang.abs_output_section && strcmp(p, ".") == 0) state.prefer_next_section = true;
          while (*p == '_') ++p;
          // With leading underscores skipped, end, _end and __end all match, while __bss_end does
          // not.
          if (strcmp(p, "end") == 0) *found_end = true;
        }
        asection *section = current_os->output_section != nullptr ? current_os->output_section : vexa_und_section_ptr;
        if (lang_provide_needed(context, tree)) fold(context, tree, current_os, section, &dot);
        break;
      }
      case lang_padding_statement_enum: dot += to_addr(state, s->padding_statement.size); break;
      case lang_group_statement_enum:
        dot = lang_do_assignments_1(context, s->group_statement.children.head, current_os, fill, dot, found_end);
        break;
      case lang_insert_statement_enum:
      case lang_address_statement_enum: break;
      default: internal_error(context, "lang_do_assignments_1");
    }
  }
  if (root) state.root_order.resize(step);
  return dot;
}

// No statement before the link is known here, so only a pad standing at the link itself is reused.
void lang_insert_padding(link_context &context, lang_statement_union_type **link, fill_type *fill, uint64_t size,
                         asection *output_section, uint64_t dot) {
  insert_padding(context, link, nullptr, fill, size, output_section, dot);
}

void lang_check_region_fit(link_context &context, lang_output_section_statement_type *os,
                           lang_memory_region_type *region, const expr_node *tree, uint64_t base) {
  uint64_t end = region->origin + region->length;
  // The used length is compared and not the end address, which could wrap for a region at the top
  // of the address space.
  bool overflow = region->current < region->origin || region->current - region->origin > region->length;
  // A region that reaches the very top has an end of 0, and a section filling it exactly leaves
  // the position at 0 too, which looks as if it lay below the origin. A section start other than 0
  // shows that the position wrapped, so this is a full region and no overflow.
  if (!overflow || (region->current == end && base != 0)) return;
  vexa *output = context.info.output;
  if (tree != nullptr) {
    report_message(context.messages, "%X%P: address 0x%v of %pB section `%s' is not within region `%s'\n",
                   region->current, output, os->output_section->name, region->name_list.name);
  } else if (!region->had_full_message) {
    // Later sections in a full region would overflow as well, so only the first is named.
    // Addresses given by an expression are each reported, above.
    region->had_full_message = true;
    report_message(context.messages, "%X%P: %pB section `%s' will not fit in region `%s'\n", output,
                   os->output_section->name, region->name_list.name);
  }
}

// Finds the output section a symbol set at dot belongs to. This is the current one unless there is
// none yet or dot has been moved since; then it searches forward from the current assignment.
asection *lang_section_of_dot(link_context &context) {
  lang_sizing_state &state = context.sizing;
  vexa *output = context.info.output;
  auto last_allocated_from = [](asection *s) -> asection * {
    while (s != nullptr && ((s->flags & VEXA_SEC_ALLOC) == 0 || (s->flags & VEXA_SEC_THREAD_LOCAL) != 0))
      s = s->prev;
    return s != nullptr ? s : abs_section();
  };
  if (state.current_section == nullptr || state.prefer_next_section) {
    lang_statement_union_type *stmt = state.current_assignment;
    while (stmt != nullptr && stmt->header.type != lang_output_section_statement_enum) stmt = stmt->header.next;
    lang_output_section_statement_type *os = stmt != nullptr ? &stmt->output_section_statement : nullptr;
    // Skips statements whose section is missing, excluded or dropped, and stops at the first one
    // behind the end symbol. The marks of statements further on come from an earlier assignment
    // walk, as this one has not reached them yet.
    while (os != nullptr && !os->after_end &&
           (os->output_section == nullptr || (os->output_section->flags & VEXA_SEC_EXCLUDE) != 0 ||
            removed_from_output(output, os->output_section)))
      os = os->next;
    // A section behind the end symbol is not taken when there is a current one: the symbol then
    // stays with the current section, found below.
    if (state.current_section == nullptr || os == nullptr || !os->after_end) {
      asection *s = os != nullptr ? os->output_section : output != nullptr ? output->section_last : nullptr;
      return last_allocated_from(s);
    }
  }
  // The current section may have been dropped: the symbol then belongs to
  // the nearest kept section before it (a removed section keeps its links),
  // or, with none before it, to the first allocated one.
  asection *s = state.current_section;
  while (s != nullptr && ((s->flags & VEXA_SEC_EXCLUDE) != 0 || (s->flags & VEXA_SEC_ALLOC) == 0 ||
                          (s->flags & VEXA_SEC_THREAD_LOCAL) != 0 || removed_from_output(output, s)))
    s = s->prev;
  if (s != nullptr) return s;
  for (s = output != nullptr ? output->sections : nullptr; s != nullptr; s = s->next)
    if ((s->flags & VEXA_SEC_ALLOC) != 0 && (s->flags & VEXA_SEC_THREAD_LOCAL) == 0) return s;
  return abs_section();
}

// An input that keeps an empty output section: a linker-made section sized
// later (.dynsym, .dynstr), or any input when relocations are emitted.  The
// inputs sit under the wild statements that matched them.
static bool holds_needed_input(const link_context &context, lang_statement_union_type *head) {
  for (lang_statement_union_type *c = head; c != nullptr; c = c->header.next) {
    if (c->header.type == lang_wild_statement_enum) {
      if (holds_needed_input(context, c->wild_statement.children.head)) return true;
      continue;
    }
    if (c->header.type != lang_input_section_enum) continue;
    const asection *in = c->input_section.section;
    if ((in->flags & VEXA_SEC_EXCLUDE) == 0 &&
        ((in->flags & VEXA_SEC_LINKER_CREATED) != 0 || context.info.emit_relocations))
      return true;
  }
  return false;
}

// Unlinks the output sections that came out empty. It needs the sizes of a whole walk in the raw
// size, which is why the mark walk is followed by a reset here, and why a caller that has already
// made that walk must have reset the regions too.
void lang_drop_empty_output_sections(link_context &context) {
  expr_state &expr = context.script.expr;
  // The phase stays at mark, as after the mark walk, until sizing sets its own.
  if (expr.phase != lang_mark_phase) {
    expr.phase = lang_mark_phase;
    expr.segment.phase = exp_seg_none;
    lang_size_pass(context, nullptr, false);
    lang_reset_regions(context);
  }
  vexa *output = context.info.output;
  for (lang_output_section_statement_type *os = context.script.lang.os_first; os != nullptr; os = os->next) {
    asection *s = os->output_section;
    if (os->constraint < 0 || s == nullptr) continue;
    // The mark pass left the size as the raw size after the reset.
    if (s->rawsize != 0 || (s->flags & VEXA_SEC_KEEP) != 0 || removed_from_output(output, s)) continue;
    if (holds_needed_input(context, os->children.head)) continue;
    // A statement that assigns symbols has to go on being evaluated in later walks, so it is not
    // ignored even though its section goes.
    if (!os->update_dot) os->ignored = true;
    s->flags |= VEXA_SEC_EXCLUDE;
    if (output != nullptr) {
      // Only the neighbours are relinked. The section's own next and prev must stay, because
      // removed_from_output recognises it by them and lang_section_of_dot walks back from it.
      if (s->prev != nullptr) s->prev->next = s->next;
      else output->sections = s->next;
      if (s->next != nullptr) s->next->prev = s->prev;
      else output->section_last = s->prev;
      --output->section_count;
    }
  }
}

// Can add a break to the caller's decision but never takes one back. Besides a change between code
// and other sections under separate code, a change of memory region starts a new segment.
bool lang_segment_break_check(link_context &context, vexa *, asection *section, asection *previous,
                              bool new_segment) {
  if (new_segment) return true;
  if (section == nullptr || previous == nullptr) return false;
  if (context.info.separate_code &&
      ((section->flags & VEXA_SEC_CODE) != 0) != ((previous->flags & VEXA_SEC_CODE) != 0))
    return true;
  auto &memo = context.sizing.segment_break_memo;
  const size_t statements = context.script.lang.os_table.size();
  auto statement_of = [&](const asection *s) {
    const char *name = s->name;
    // When sections are checked in order, the section of one call is the previous one of the next,
    // so its statement is already at hand. The number of statements is part of the key, so that
    // one added in between makes the memo miss.
    if (memo.name == name && memo.statements == statements && name != nullptr) return memo.os;
    // The statement that made the section is the one its name finds when
    // no earlier statement has the name and it is kept.
    auto *maker = static_cast<lang_output_section_statement_type *>(s->userdata);
    if (maker != nullptr && !maker->name_taken && maker->constraint >= 0) return maker;
    lang_output_section_statement_type *os =
        lang_lookup_output_section_hashed(context.script, name, vexa_section_name_hash(s), 0, 0);
    while (os != nullptr && os->constraint < 0) os = lang_next_same_name_section(context.script, os, 0);
    return os;
  };
  lang_output_section_statement_type *b = statement_of(previous);
  lang_output_section_statement_type *a = statement_of(section);
  memo.name = section->name;
  memo.statements = statements;
  memo.os = a;
  if (a == nullptr || b == nullptr) return false;
  // Regions are compared by address. A section without a statement has given no break by this
  // point.
  return a->region != b->region;
}

// Sections at the same address, such as empty ones, are ordered by id, so the outcome does not
// depend on the order they came in.
bool section_order_by_lma(const asection *a, const asection *b) {
  return a->lma != b->lma ? a->lma < b->lma : a->id < b->id;
}
bool section_order_by_vma(const asection *a, const asection *b) {
  return a->vma != b->vma ? a->vma < b->vma : a->id < b->id;
}
