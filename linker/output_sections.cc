/*
 * Decides where output sections made outside the script's own order end up, keeping three linked
 * orders in step: the output file's section list, the list of output-section statements, and the
 * script's statement links. A flag search picks the statement an orphan should follow. Placement
 * then builds the orphan's statement in a detached list and splices it in, leaving cursors in the
 * orphan_placement so that the next orphan of the class lands behind it. The INSERT pass gathers
 * the output sections since the last INSERT as a block and moves that block in each of the three
 * orders. Note placement and the same-name index keep their state in context.placement between
 * calls.
 */
#include "linker/output_sections.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "linker/link_context.h"
#include "linker/placement.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/hash.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// Takes the run first..last (linked among themselves) out of the file's section list.
void unlink_section_run(vexa *abfd, asection *first, asection *last) {
  // Only the outer links of the run are patched, so a run of one section (first == last) works the
  // same way. The list's head and tail pointers take over when the run touches an end.
  if (first->prev != nullptr)
    first->prev->next = last->next;
  else
    abfd->sections = last->next;
  if (last->next != nullptr)
    last->next->prev = first->prev;
  else
    abfd->section_last = first->prev;
  // The outer links are cleared last because the code above still reads them. A caller that needs
  // the old neighbours must fetch them before unlinking.
  first->prev = nullptr;
  last->next = nullptr;
}

// Puts the run first..last in after `after`, or at the head without it.
void link_section_run_after(vexa *abfd, asection *after, asection *first, asection *last) {
  // The successor is read before any link changes. In an empty list both `after` and next are
  // null, so the run becomes head and tail at once.
  asection *next = after != nullptr ? after->next : abfd->sections;
  first->prev = after;
  last->next = next;
  if (next != nullptr)
    next->prev = last;
  else
    abfd->section_last = last;
  if (after != nullptr)
    after->next = first;
  else
    abfd->sections = first;
}

// The ELF section type decides here, not the name. The owner is tested before the ELF data is
// asked for, so sections without an owner or of another format answer false.
bool is_loadable_note(const asection *section) {
  if (section == nullptr || (section->flags & VEXA_SEC_LOAD) == 0 || section->owner == nullptr ||
      !vexa_is_elf(section->owner))
    return false;
  const elf_section_extra *extra = elf_section_extra_of(section);
  return extra != nullptr && extra->own_header.sh_type == SHT_NOTE;
}

// The output section of os, or of the nearest earlier kept statement that has one.
asection *section_at_or_before(lang_output_section_statement_type *os) {
  // The walk starts at os itself and skips statements with a negative constraint, which also hides
  // blocks that apply_inserts has flipped. A null os gives null.
  for (; os != nullptr; os = os->prev)
    if (os->constraint >= 0 && os->output_section != nullptr) return os->output_section;
  return nullptr;
}

// Works on the statements' own prev/next links only. The script links in header.next are separate
// and have to be moved by the caller.
void os_list_remove(lang_state &lang, lang_output_section_statement_type *first,
                    lang_output_section_statement_type *last) {
  if (first->prev != nullptr)
    first->prev->next = last->next;
  else
    lang.os_first = last->next;
  if (last->next != nullptr)
    last->next->prev = first->prev;
  else
    lang.os_last = first->prev;
  first->prev = nullptr;
  last->next = nullptr;
}

// `after` must be a linked statement outside the run. Unlike the section list helper, this one has
// no form for inserting at the head.
void os_list_insert_after(lang_state &lang, lang_output_section_statement_type *after,
                          lang_output_section_statement_type *first, lang_output_section_statement_type *last) {
  last->next = after->next;
  if (after->next != nullptr)
    after->next->prev = last;
  else
    lang.os_last = last;
  after->next = first;
  first->prev = after;
}

// Repairs a statement list's tail after its links were rearranged.
void repair_tail(lang_statement_list_type *list) {
  // The tail is the address of the last next link, not the last statement, so an empty list ends
  // up with its tail pointing at its own head.
  lang_statement_union_type **link = &list->head;
  while (*link != nullptr) link = &(*link)->header.next;
  list->tail = link;
}

// The link, in the list that holds `from`, before the next output-section
// statement after `from` (or before an assignment to "." that leads to it).
lang_statement_union_type **insert_point_after(link_context &context, lang_statement_union_type *from,
                                               bool ignore_first) {
  // Holds the link before a "." assignment that may belong to the next output section. With ". =
  // ALIGN(8); .data : {...}" after `from`, and .data allocated, that link is returned, so an
  // orphan goes ahead of the assignment and .data still gets its alignment.
  lang_statement_union_type **candidate = nullptr;
  lang_statement_union_type **where = &from->header.next;
  for (; *where != nullptr; where = &(*where)->header.next) {
    lang_statement_union_type *s = *where;
    switch (s->header.type) {
      case lang_assignment_statement_enum: {
        const expr_node *exp = s->assignment_statement.exp;
        // Only the first "." assignment of a row is remembered, so the insertion point lies before
        // the whole row. With ignore_first one such assignment is passed over and stays ahead of
        // whatever is inserted.
        if (candidate == nullptr && exp != nullptr && exp->kind == EXPR_ASSIGN &&
            strcmp(exp->assign.destination, ".") == 0) {
          if (ignore_first)
            ignore_first = false;
          else
            candidate = where;
        }
        break;
      }
      case lang_wild_statement_enum:
      case lang_input_section_enum:
      case lang_object_symbols_statement_enum:
      case lang_fill_statement_enum:
      case lang_data_statement_enum:
      case lang_reloc_statement_enum:
      case lang_padding_statement_enum:
      case lang_constructors_statement_enum:
        // These statements stand between the assignment and the next output section, so the "."
        // set earlier was not leading to that section and the candidate is dropped.
        candidate = nullptr;
        ignore_first = false;
        break;
      case lang_output_section_statement_enum: {
        const asection *section = s->output_section_statement.output_section;
        // A section that has input but is not allocated does not need the "." before it. The
        // assignment then stays with what comes earlier, and the point is directly before the
        // section statement.
        if (candidate != nullptr &&
            (section == nullptr || !section->linker_has_input || (section->flags & VEXA_SEC_ALLOC) != 0))
          return candidate;
        return where;
      }
      case lang_input_statement_enum:
      case lang_address_statement_enum:
      case lang_target_statement_enum:
      case lang_output_statement_enum:
      case lang_group_statement_enum:
      case lang_insert_statement_enum: break;
      case lang_input_matcher_enum: internal_error_abort(context.messages, __FILE__, __LINE__, __func__);
    }
  }
  // With no later output section the point is the end of the list, even when a candidate was seen,
  // so trailing "." assignments stay in front.
  return where;
}

// Which statements a flag class accepts: a test on D = T xor L and L.
bool class_accepts(flagword section_flags, flagword difference, flagword statement_flags) {
  // A set bit in D means section and statement differ there. The tests run from the narrowest
  // class to the widest and the first that fits the section decides. For example, a code section
  // and a code statement that differ only in READONLY match, because that bit is not in the code
  // mask.
  constexpr flagword core = VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC | VEXA_SEC_LOAD;
  flagword t = section_flags, d = difference;
  if ((t & (VEXA_SEC_CODE | VEXA_SEC_ALLOC)) == (VEXA_SEC_CODE | VEXA_SEC_ALLOC))
    return (d & (core | VEXA_SEC_CODE | VEXA_SEC_SMALL_DATA | VEXA_SEC_THREAD_LOCAL)) == 0;
  if ((t & (VEXA_SEC_READONLY | VEXA_SEC_ALLOC)) == (VEXA_SEC_READONLY | VEXA_SEC_ALLOC))
    return (d & (core | VEXA_SEC_READONLY | VEXA_SEC_SMALL_DATA)) == 0 ||
           ((d & (core | VEXA_SEC_READONLY)) == 0 && (statement_flags & VEXA_SEC_SMALL_DATA) == 0);
  if ((t & (VEXA_SEC_SMALL_DATA | VEXA_SEC_ALLOC)) == (VEXA_SEC_SMALL_DATA | VEXA_SEC_ALLOC))
    return (d & (core | VEXA_SEC_THREAD_LOCAL)) == 0 ||
           ((statement_flags & VEXA_SEC_SMALL_DATA) != 0 && (t & VEXA_SEC_HAS_CONTENTS) == 0);
  if ((t & (VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC)) == (VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC))
    return (d & (core | VEXA_SEC_SMALL_DATA | VEXA_SEC_THREAD_LOCAL)) == 0;
  if ((t & VEXA_SEC_ALLOC) != 0) return (d & VEXA_SEC_ALLOC) == 0;
  return (d & VEXA_SEC_DEBUGGING) == 0;
}

// The flags a statement shows to the search, or false when the type match refuses it.
bool statement_flags(link_context &context, const lang_output_section_statement_type *os, const asection *section,
                     lang_section_type_match match_type, flagword *flags) {
  // Without an output section there is nothing for match_type to compare, so the flags collected
  // on the statement count and the type match is not asked.
  if (os->output_section == nullptr) {
    *flags = os->flags;
    return true;
  }
  if (match_type != nullptr && !match_type(context.info.output, os->output_section, section->owner, section)) return false;
  *flags = os->output_section->flags;
  return true;
}

// Keeps thread-local sections in one run. With .text, .tdata, .tbss, .data in the script, a loaded
// orphan stops at .tbss and yields .tdata, while a zero-fill orphan takes .tbss and stops at
// .data.
lang_output_section_statement_type *find_thread_local(link_context &context, flagword t) {
  lang_output_section_statement_type *found = nullptr;
  bool seen_thread_local = false;
  for (lang_output_section_statement_type *os = context.script.lang.abs_output_section->next; os != nullptr;
       os = os->next) {
    flagword l = os->output_section != nullptr ? os->output_section->flags : os->flags;
    // LOAD and HAS_CONTENTS are forced on, so the fallback test below looks for a loaded statement
    // with contents even when the orphan itself is zero-fill.
    flagword d = (t | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS) ^ l;
    if ((d & (VEXA_SEC_THREAD_LOCAL | VEXA_SEC_ALLOC)) == 0) {
      // A loaded thread-local section goes before the first zero-fill one.
      if ((t & VEXA_SEC_LOAD) != 0 && (l & VEXA_SEC_LOAD) == 0) break;
      found = os;
      seen_thread_local = true;
    } else if (seen_thread_local) {
      // Going on past the first run could pick a later thread-local statement and split the run.
      break;
    } else if ((d & (VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC | VEXA_SEC_LOAD)) == 0) {
      // Until a thread-local statement is met, the last loaded one with contents is remembered as
      // the place to start such a run.
      found = os;
    }
  }
  return found;
}

// Where a note orphan's section and statement go, when notes decide it.
struct note_choice {
  // False leaves the ordinary anchor placement in force. When it is true, exactly one of the two
  // sections below is set.
  bool decided = false;
  asection *after_section = nullptr;   // N goes after it; null: before first_note
  asection *before_section = nullptr;  // set when N goes before the first note
};

// Handles two cases: a note orphan joins the first run of notes in the output, and an ordinary
// orphan anchored at a note is pushed behind that run. The caller makes sure that the orphan or
// the anchor is a loadable note.
note_choice choose_note_position(link_context &context, asection *orphan, asection *anchor, asection *placed) {
  note_choice choice;
  vexa *output = context.info.output;
  placement_state &state = context.placement;
  if (is_loadable_note(orphan)) {
    bool skip_build_id = context.info.separate_code && context.info.one_rosegment;
    asection *first_note = nullptr, *last_aligned = nullptr;
    for (asection *s = output->sections; s != nullptr; s = s->next) {
      // The orphan's own output section may already be in the list and must not serve as its own
      // neighbour.
      if (s == placed || (skip_build_id && strcmp(s->name, ".note.gnu.build-id") == 0)) continue;
      if (is_loadable_note(s)) {
        if (first_note == nullptr) first_note = s;
        // Notes in falling alignment stay that way: after notes of alignment power 3 and 2, an
        // orphan of power 3 goes behind the first and one of power 2 behind the second.
        if (s->alignment_power >= orphan->alignment_power) last_aligned = s;
      } else if (first_note != nullptr) {
        break;
      }
    }
    // Stored even when null, since later calls for ordinary orphans read it below.
    state.first_orphan_note = first_note;
    if (first_note == nullptr) return choice;
    choice.decided = true;
    if (last_aligned != nullptr)
      choice.after_section = last_aligned;
    else
      choice.before_section = first_note;
    return choice;
  }
  // Until a note orphan has found an existing note, ordinary orphans keep their normal place.
  if (state.first_orphan_note == nullptr) return choice;
  asection *last = anchor;
  for (asection *s = anchor->next; s != nullptr && is_loadable_note(s); s = s->next)
    if (s != placed) last = s;
  choice.decided = true;
  choice.after_section = last;
  return choice;
}

// Searches from `from` to the end, then backwards from its predecessor, so no statement is looked
// at twice. Null means that no statement owns the section.
lang_output_section_statement_type *statement_of_section(lang_output_section_statement_type *from,
                                                         const asection *section) {
  for (lang_output_section_statement_type *os = from; os != nullptr; os = os->next)
    if (os->output_section == section) return os;
  for (lang_output_section_statement_type *os = from != nullptr ? from->prev : nullptr; os != nullptr; os = os->prev)
    if (os->output_section == section) return os;
  return nullptr;
}

}  // namespace

void lang_section_list_remove(link_context &, vexa *abfd, asection *section) {
  unlink_section_run(abfd, section, section);
}

// On an empty list section_last is null, which the helper takes as "insert at the head", so no
// special case is needed.
void lang_section_list_append(link_context &, vexa *abfd, asection *section) {
  link_section_run_after(abfd, abfd->section_last, section, section);
}

void lang_section_list_prepend(link_context &, vexa *abfd, asection *section) {
  link_section_run_after(abfd, nullptr, section, section);
}

void lang_section_list_insert_after(link_context &, vexa *abfd, asection *after, asection *section) {
  link_section_run_after(abfd, after, section, section);
}

// The section must already be unlinked. When `before` is the head its prev is null, which again
// means the head of the list.
void lang_section_list_insert_before(link_context &, vexa *abfd, asection *before, asection *section) {
  link_section_run_after(abfd, before->prev, section, section);
}

namespace {

void build_same_name_index(link_context &context) {
  same_name_index &index = context.placement.same_names;
  // Links sections of equal name into chains in input order, so that asking for the next one is a
  // lookup by section id. Sections without a name get no entry.
  index.by_id.clear();
  // An input's last section is nearly always its newest, so the top id is
  // known without a walk over every section; one that is not grows the index.
  size_t sections = 0;
  unsigned top_id = 0;
  for (vexa *input = context.info.inputs; input != nullptr; input = input->link.next) {
    sections += input->section_count;
    if (input->section_last != nullptr) top_id = std::max(top_id, input->section_last->id);
  }
  index.by_id.assign(size_t(top_id) + 1, same_name_index::link{});
  // The last section seen of each name, in an open-addressed table of
  // twice the sections' room.
  struct slot {
    uint64_t hash;
    asection *last;
  };
  // A power of two lets the mask replace a division, and at least half the slots stay empty, so
  // probing always meets a free one. For 20 sections the room grows from 16 to 32 to 64.
  size_t room = 16;
  while (room < 2 * sections) room *= 2;
  std::vector<slot> table(room, slot{0, nullptr});
  const size_t mask = room - 1;
  for (vexa *input = context.info.inputs; input != nullptr; input = input->link.next)
    for (asection *section = input->sections; section != nullptr; section = section->next) {
      if (section->name == nullptr) continue;
      uint64_t hash = vexa_section_name_hash(section);
      size_t at = hash & mask;
      // A slot is free when its `last` is null, whatever its hash, so a real hash of 0 causes no
      // confusion. Comparing the hashes first spares most string comparisons.
      while (table[at].last != nullptr &&
             (table[at].hash != hash || strcmp(table[at].last->name, section->name) != 0))
        at = (at + 1) & mask;
      if (section->id >= index.by_id.size()) index.by_id.resize(size_t(section->id) + 1);
      // The previous section of this name gets its successor now, and the slot then moves on to
      // this section. The last of a name keeps a null next.
      if (table[at].last != nullptr) index.by_id[table[at].last->id].next = section;
      table[at] = {hash, section};
      index.by_id[section->id] = {section, section->name, nullptr};
    }
  index.built = true;
  // The end of the input list is remembered as a stamp: a different tail later means that inputs
  // were appended and the index has to be rebuilt.
  index.inputs_tail = context.info.inputs_tail;
}

}  // namespace

asection *lang_next_same_name_input_section(link_context &context, asection *section) {
  if (section == nullptr || section->name == nullptr || section->owner == nullptr) return nullptr;
  same_name_index &index = context.placement.same_names;
  // Made again when inputs were added since.
  if (!index.built || index.inputs_tail != context.info.inputs_tail) build_same_name_index(context);
  // A section renamed since is not in the index under its name.
  if (section->id < index.by_id.size()) {
    // An entry counts only if it still belongs to this very section under the same name.
    // Otherwise, as for a section with an id beyond the index, the question goes to
    // vexa_next_section_same_name.
    const same_name_index::link &entry = index.by_id[section->id];
    if (entry.section == section && (entry.name == section->name || strcmp(entry.name, section->name) == 0))
      return entry.next;
  }
  return vexa_next_section_same_name(section->owner, section);
}

lang_output_section_statement_type *lang_find_output_section_by_flags(link_context &context,
                                                                      const asection *section, flagword flags,
                                                                      lang_output_section_statement_type **exact,
                                                                      lang_section_type_match match_type) {
  // Tries ever looser tests: equality in seven flag bits, then the thread-local search or the
  // class rules, and last a retry without the type match. `exact` is written by the first test
  // alone.
  lang_output_section_statement_type *first = context.script.lang.abs_output_section->next;
  constexpr flagword exact_bits = VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY |
                                  VEXA_SEC_CODE | VEXA_SEC_SMALL_DATA | VEXA_SEC_THREAD_LOCAL;
  lang_output_section_statement_type *found = nullptr;
  for (lang_output_section_statement_type *os = first; os != nullptr; os = os->next) {
    flagword l;
    if (!statement_flags(context, os, section, match_type, &l)) continue;
    // There is no break, so the last matching statement in script order wins. The class loop below
    // works the same way.
    if (((flags ^ l) & exact_bits) == 0) found = os;
  }
  if (found != nullptr) {
    if (exact != nullptr) *exact = found;
    return found;
  }
  if ((flags & (VEXA_SEC_THREAD_LOCAL | VEXA_SEC_ALLOC)) == (VEXA_SEC_THREAD_LOCAL | VEXA_SEC_ALLOC) &&
      (flags & VEXA_SEC_CODE) == 0 && (flags & VEXA_SEC_READONLY) == 0)
    return find_thread_local(context, flags);
  for (lang_output_section_statement_type *os = first; os != nullptr; os = os->next) {
    flagword l;
    if (!statement_flags(context, os, section, match_type, &l)) continue;
    if (class_accepts(flags, flags ^ l, l)) found = os;
  }
  // Only allocated sections get the retry. It passes a null match_type, which is what stops the
  // recursion after one level, and a null exact, so a match found there is not reported as exact.
  if (found != nullptr || (flags & VEXA_SEC_ALLOC) == 0 || match_type == nullptr) return found;
  return lang_find_output_section_by_flags(context, section, flags, nullptr, nullptr);
}

uint64_t lang_orphan_name_hash(const asection *section, const char *name) {
  // A statement's name is a copy of the section's: the same text, the same hash.
  return name == section->name || strcmp(name, section->name) == 0 ? vexa_section_name_hash(section)
                                                                    : vexa_hash_string(name);
}

lang_output_section_statement_type *lang_place_orphan_section(link_context &context, asection *section,
                                                              const char *name, int constraint,
                                                              lang_output_section_statement_type *after,
                                                              orphan_placement *place, expr_node *address,
                                                              lang_statement_list_type *child_list) {
  script_context &script = context.script;
  lang_state &lang = script.lang;
  lang_statement_list_type added;
  // With `after`, new statements are caught in this separate list instead of being appended to the
  // current one. They are spliced in further down, once the place is known. The push and the pop
  // must stay paired.
  lang_statement_list_reset(&added);
  if (after != nullptr) push_stat_ptr(script, &added);
  bool loaded = (section->flags & (VEXA_SEC_LOAD | VEXA_SEC_ALLOC)) != 0;
  // An explicit 0 replaces the caller's address in a relocatable link and for sections that take
  // no memory.
  if (vexa_link_relocatable(&context.info) || !loaded) address = expr_new_int(script, 0);

  lang_output_section_statement_type *os =
      lang_begin_output_section_hashed(script, name, lang_orphan_name_hash(section, name), address, normal_section,
                                       nullptr, nullptr, nullptr, nullptr, constraint, 0);
  lang_add_input_section(context, child_list != nullptr ? child_list : &os->children, section, nullptr, nullptr, os);
  // A loaded orphan inherits the memory region, program headers and load region of the statement
  // it follows. Other orphans get the defaults.
  if (after != nullptr && loaded)
    lang_end_output_section(script, nullptr, after->region != nullptr ? after->region->name_list.name : "*default*",
                            after->phdrs, after->lma_region != nullptr ? after->lma_region->name_list.name : nullptr);
  else
    lang_end_output_section(script, nullptr, "*default*", nullptr, nullptr);
  if (after != nullptr) pop_stat_ptr(script);
  // Without `after` the statement already stands in the current list, so nothing has to be moved.
  if (after == nullptr || os->output_section == nullptr) return os;

  // Where the output section goes in the output file.
  orphan_placement unclassed{};
  // A caller without a class gets a blank record, so the code below treats the orphan as the first
  // of its class and the cursors are forgotten on return.
  if (place == nullptr) place = &unclassed;
  vexa *output = context.info.output;
  asection *placed = os->output_section;
  // The first orphan of a class sets the cursor to the link behind the section of `after`, or
  // behind the nearest earlier section. Later orphans find the cursor already moved on.
  if (place->section == nullptr && after != lang.abs_output_section) {
    asection *anchor = after->output_section != nullptr ? after->output_section : section_at_or_before(after->prev);
    // An anchor outside this output file, or the orphan's own section, cannot serve as a
    // neighbour. The head of the list is used instead.
    if (anchor != nullptr && anchor->owner == output && anchor != placed) place->section = &anchor->next;
  }
  if (place->section == nullptr) place->section = &output->sections;
  // The cursor is a link, so what it points to is the section that the orphan should precede. Null
  // means the end of the list.
  asection *anchor = *place->section;
  bool chose_statement = false;
  if (anchor == nullptr) {
    if (placed != output->section_last) {
      lang_section_list_remove(context, output, placed);
      lang_section_list_append(context, output, placed);
    }
  } else {
    note_choice choice;
    if (vexa_is_elf(output) && section->owner != nullptr && vexa_is_elf(section->owner) &&
        (is_loadable_note(section) || is_loadable_note(anchor)))
      choice = choose_note_position(context, section, anchor, placed);
    if (choice.decided) {
      if (choice.after_section != nullptr) {
        // Nothing is moved when the section already stands there. Removing and inserting relative
        // to itself would corrupt the list.
        if (choice.after_section != placed && choice.after_section->next != placed) {
          lang_section_list_remove(context, output, placed);
          lang_section_list_insert_after(context, output, choice.after_section, placed);
        }
        // The note's position overrides the class, so `after` follows it and the script order
        // keeps matching the section order.
        if (lang_output_section_statement_type *note_os = statement_of_section(after, choice.after_section)) {
          after = note_os;
          chose_statement = true;
        }
      } else {
        if (choice.before_section->prev != placed) {
          lang_section_list_remove(context, output, placed);
          lang_section_list_insert_before(context, output, choice.before_section, placed);
        }
        // Going before a note means following the statement in front of it, so that statement must
        // exist. Otherwise the class's own choice stands.
        lang_output_section_statement_type *note_os = statement_of_section(after, choice.before_section);
        if (note_os != nullptr && note_os->prev != nullptr) {
          after = note_os->prev;
          chose_statement = true;
        }
      }
    } else if (anchor != placed && anchor->prev != placed) {
      lang_section_list_remove(context, output, placed);
      lang_section_list_insert_before(context, output, anchor, placed);
    }
  }
  // The next orphan of the class goes in behind this one, so orphans keep the order in which they
  // are placed.
  place->section = &placed->next;

  // Where the statement goes in the script.
  if (added.head != nullptr) {
    // An empty list means that no new statement was caught, so there is nothing to splice and the
    // statement order is left alone.
    lang_statement_union_type **link;
    if (place->stmt == nullptr || chose_statement) {
      link = lang_orphan_insert_point(context, after);
      place->os_after = after;
    } else {
      link = place->stmt;
    }
    // Must be tested before the splice. If the orphan goes in at the very end, the list's tail has
    // to move to the new last link, or the next append would overwrite the orphan.
    bool at_end = link == lang.stat_ptr->tail;
    *added.tail = *link;
    *link = added.head;
    if (at_end) lang.stat_ptr->tail = added.tail;
    place->stmt = added.tail;

    lang_output_section_statement_type *os_after = place->os_after != nullptr ? place->os_after : after;
    // The statement was put on the os list when it was opened, so it is taken out there and linked
    // in again behind its predecessor.
    if (os_after != os) {
      os_list_remove(lang, os, os);
      os_list_insert_after(lang, os_after, os, os);
    }
    place->os_after = os;
  }
  return os;
}

// When `after` is the first output-section statement, the first "." assignment is skipped. With ".
// = 0x10000; .text : {...}" behind it, the point is just before .text, so the start address still
// applies to the orphan.
lang_statement_union_type **lang_orphan_insert_point(link_context &context, lang_output_section_statement_type *after) {
  return insert_point_after(context, reinterpret_cast<lang_statement_union_type *>(after),
                            after == context.script.lang.os_first);
}

namespace {

// The mapping is its own inverse: 0 becomes -2 and back, 5 becomes -7 and back, and -1 stays -1.
// The same formula therefore hides a block and restores it.
void restore_constraints(lang_output_section_statement_type *first, lang_output_section_statement_type *last) {
  for (lang_output_section_statement_type *os = first; os != nullptr; os = os->next) {
    os->constraint = -2 - os->constraint;
    if (os == last) break;
  }
}

// Moves the output sections of the block [first, last] after the section
// of where (or the nearest earlier one).
void move_block_sections(link_context &context, lang_output_section_statement_type *where,
                         lang_output_section_statement_type *first, lang_output_section_statement_type *last) {
  vexa *output = context.info.output;
  if (output == nullptr) return;
  asection *first_section = nullptr, *last_section = nullptr;
  for (lang_output_section_statement_type *os = first; os != nullptr; os = os->next) {
    // Statements without a section in this output file add nothing to the run. If none has one,
    // the section list is left as it is.
    if (os->output_section != nullptr && os->output_section->owner == output) {
      if (first_section == nullptr) first_section = os->output_section;
      last_section = os->output_section;
    }
    if (os == last) break;
  }
  if (first_section == nullptr) return;
  // The "*ABS*" statement stands for the absolute section: the head of the list.
  asection *anchor = nullptr;
  // Goes back from the target until a section turns up, passing over statements that have none or
  // whose constraint is negative.
  for (lang_output_section_statement_type *os = where; os != nullptr && anchor == nullptr; os = os->prev) {
    if (os == context.script.lang.abs_output_section)
      anchor = vexa_abs_section_ptr;
    else if (os->constraint >= 0)
      anchor = os->output_section;
  }
  // With no anchor, or when the block's last section is the anchor itself, moving would have no
  // meaning or would tie the run to itself.
  if (anchor == nullptr || anchor == last_section) return;
  bool to_head = anchor == vexa_abs_section_ptr;
  // The run from the first to the last section moves as one.
  unlink_section_run(output, first_section, last_section);
  link_section_run_after(output, to_head ? nullptr : anchor, first_section, last_section);
}

void apply_inserts(link_context &context, lang_statement_list_type *list, lang_statement_union_type **start) {
  lang_state &lang = context.script.lang;
  lang_output_section_statement_type *first_os = nullptr, *last_os = nullptr;
  bool moved = false;
  lang_statement_union_type **s = start;
  while (*s != nullptr) {
    lang_statement_union_type *statement = *s;
    if (statement->header.type == lang_output_section_statement_enum) {
      lang_output_section_statement_type *os = &statement->output_section_statement;
      // The block must be as contiguous in the os list as it is in the script, because it is moved
      // there as one run. A gap means that the two orders have drifted apart.
      if (last_os != nullptr && last_os->next != os) internal_error_abort(context.messages, __FILE__, __LINE__, __func__);
      // A negative constraint marks the block's statements, so the backward walk for INSERT BEFORE
      // steps over them and cannot pick the block as its own target.
      os->constraint = -2 - os->constraint;
      if (first_os == nullptr) first_os = os;
      last_os = os;
    } else if (statement->header.type == lang_group_statement_enum) {
      lang_statement_list_type &children = statement->group_statement.children;
      // A group has a statement list of its own, so its blocks and INSERTs are handled within it
      // and the tail repaired is the group's.
      apply_inserts(context, &children, &children.head);
    } else if (statement->header.type == lang_insert_statement_enum) {
      const lang_insert_statement_type &insert = statement->insert_statement;
      if (context.info.non_contiguous_regions)
        report_message(context.messages,
                       "warning: INSERT statement in linker script is incompatible with "
                       "--enable-non-contiguous-regions.\n");
      lang_output_section_statement_type *where = lang_lookup_output_section(context.script, insert.where, 0, 0);
      if (where != nullptr && insert.is_before) {
        // BEFORE is turned into AFTER by stepping back to the nearest statement that is not
        // hidden.
        do where = where->prev;
        while (where != nullptr && where->constraint < 0);
      }
      if (where == nullptr) report_message(context.messages, "%F%P: %s not found for insert\n", insert.where);
      // The block may already sit right behind the target. The os list is then left alone, and
      // only the script links and the section list still need attention.
      bool block_follows = first_os != nullptr && first_os->prev == where;
      if (first_os != nullptr) {
        if (where != last_os && !block_follows) {
          os_list_remove(lang, first_os, last_os);
          os_list_insert_after(lang, where, first_os, last_os);
        }
        restore_constraints(first_os, last_os);
        move_block_sections(context, where, first_os, last_os);
      }
      // When the block already follows "*ABS*", a search from there could stop at the block
      // itself. Starting at the INSERT finds the point behind it instead.
      lang_statement_union_type **point =
          where == lang.abs_output_section && block_follows
              ? insert_point_after(context, statement, false)
              : lang_orphan_insert_point(context, where);
      // Cut the block and the INSERT, then put the block in at the point.
      lang_statement_union_type *block = *start;
      // This is the link that held the INSERT, which is the last next link of the block. It stays
      // valid after the cut and receives whatever follows the insertion point.
      lang_statement_union_type **block_end = s;
      *start = statement->header.next;
      // The INSERT leaves the list, and its own next link with it. What that link led to now hangs
      // on start.
      if (point == &statement->header.next) point = start;
      // An INSERT with nothing before it has an empty block, and then only the INSERT itself is
      // dropped.
      if (block != statement) {
        *block_end = *point;
        *point = block;
      }
      moved = true;
      // The scan begins again from start, so a later INSERT gathers a fresh block.
      s = start;
      first_os = last_os = nullptr;
      continue;
    }
    s = &statement->header.next;
  }
  // Output sections after the last INSERT were hidden while being gathered and belong to no move,
  // so they get their constraints back.
  if (first_os != nullptr) restore_constraints(first_os, last_os);
  if (moved) repair_tail(list);
}

}  // namespace

void lang_apply_insert_statements(link_context &context, lang_statement_union_type **start) {
  apply_inserts(context, &context.script.lang.statement_list, start);
}

void lang_move_section_after(vexa *output, asection *after, asection *section) {
  // Nothing to do when the order is already right. Linking a section after itself would make a
  // loop. `after` must not be null.
  if (after == section || after->next == section) return;
  unlink_section_run(output, section, section);
  link_section_run_after(output, after, section, section);
}
