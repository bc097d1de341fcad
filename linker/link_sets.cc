// Constructor and link sets.
#include "linker/link_sets.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "linker/expr.h"
#include "linker/link_context.h"
#include "linker/messages.h"
#include "vexa/descriptor.h"
#include "vexa/link.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// The state is made on first use by whichever entry point comes first, so ctor_sets_build also
// works in a link that added no sets: it then finds an empty list.
ctor_sets_state &state_of(link_context &context)
{
  if (!context.ctor_sets)
    context.ctor_sets = std::make_shared<ctor_sets_state>();
  return *context.ctor_sets;
}

// Null when the section, its owner or the owner's target is missing. ctor_set_add_entry compares
// formats only when both names are known, so a section without an owner fits into any set.
const char *target_name_of(const asection *section)
{
  return section && section->owner && section->owner->target ? section->owner->target->name : nullptr;
}

// The howto of the set's relocation, from the output target or, in a final
// link, from the first element's own target; none after the error is said.
const reloc_howto_type *set_howto(link_context &context, const constructor_set &set)
{
  vexa *output = context.info.output;
  if (const reloc_howto_type *howto = vexa_howto_for_code(output, set.reloc))
    return howto;
  const char *set_name = set.entry->root.string;
  const char *code_name = vexa_reloc_code_to_name(set.reloc);
  // A relocatable link writes the set's relocations into the output itself, so the output's target
  // must know the code. Only a final link, which stores plain values, may borrow the howto of the
  // first element's target.
  if (vexa_link_relocatable(&context.info)) {
    report_message(context.messages, "%X%P: %s does not support reloc %s for set %s\n", output->target->name,
                   code_name, set_name);
    return nullptr;
  }
  asection *section = set.elements ? set.elements->section : nullptr;
  if (!section || !section->owner) {
    report_message(context.messages, "%X%P: special section %s does not support reloc %s for set %s\n",
                   section ? section->name : "", code_name, set_name);
    return nullptr;
  }
  if (const reloc_howto_type *howto = vexa_howto_for_code(section->owner, set.reloc))
    return howto;
  report_message(context.messages, "%X%P: %s does not support reloc %s for set %s\n", section->owner->target->name,
                 code_name, set_name);
  return nullptr;
}

int data_kind_for(link_context &context, const reloc_howto_type &howto, const char *set_name)
{
  switch (howto.size & 0xf) {
  case 1: return BYTE;
  case 2: return SHORT;
  case 4: return LONG;
  case 8: return howto.complain_on_overflow == complain_overflow_signed ? SQUAD : QUAD;
  default:
    report_message(context.messages, "%X%P: unsupported size %d for set %s\n", int(howto.size & 0xf), set_name);
    // LONG lets the caller go on after the error. It agrees with the size of 4 that
    // ctor_sets_build falls back to for its alignment.
    return LONG;
  }
}

// Symbols start at column 20. A set name of 18 characters is followed by 2 blanks, while one of 19
// or more ends its line and the element starts after 20 blanks on the next. An element without a
// name is shown by its place in its section.
void print_map_element(link_context &context, const constructor_set &set, const set_element &element,
                       bool &header_printed)
{
  link_messages &messages = context.messages;
  if (!header_printed) {
    report_map_info(messages, "\nSet                 Symbol\n\n");
    header_printed = true;
  }
  const char *name = set.entry->root.string;
  report_map_info(messages, "%s", name);
  size_t column = strlen(name);
  if (column >= 19) {
    map_newline(messages);
    column = 0;
  }
  map_pad_spaces(messages, int(20 - column));
  if (element.name)
    report_map_info(messages, "%pT\n", element.name);
  else
    report_map_info(messages, "%G\n", element.section->owner, element.section, element.value);
}

// Numbers the elements in list order before sorting, which gives ctor_priority_order its
// tie-break, then relinks the same nodes. The tail is rebuilt too, since ctor_set_add_entry
// appends through it.
void sort_elements(constructor_set &set)
{
  std::vector<std::pair<set_element *, uint64_t>> numbered;
  uint64_t order = 0;
  for (set_element *element = set.elements; element; element = element->next)
    numbered.emplace_back(element, order++);
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto &a, const auto &b) {
    return ctor_priority_order(a.first, a.second, b.first, b.second);
  });
  set.elements = nullptr;
  set.tail = &set.elements;
  for (auto &[element, number] : numbered) {
    *set.tail = element;
    set.tail = &element->next;
  }
  *set.tail = nullptr;
}

}  // namespace

void ctor_set_add_entry(link_context &context, vexa_link_hash_entry *entry, vexa_reloc_code_real_type reloc,
                        const char *name, asection *section, vexa_vma value)
{
  ctor_sets_state &state = state_of(context);
  // The lookup creates an empty slot for a new entry, and the reference lets the code below fill
  // that slot without a second search.
  constructor_set *&found = state.set_of[entry];
  if (!found) {
    found = static_cast<constructor_set *>(lang_obstack_alloc(context.script, sizeof(constructor_set)));
    *found = constructor_set{state.sets, entry, reloc, 0, nullptr, nullptr};
    // The tail of an empty set points at its own head pointer, so the append below needs no
    // special case for the first element.
    found->tail = &found->elements;
    state.sets = found;
  } else {
    if (found->reloc != reloc) {
      report_message(context.messages, "%X%P: different relocs used in set %s\n", entry->root.string);
      return;
    }
    if (found->elements) {
      const char *first = target_name_of(found->elements->section);
      const char *added = target_name_of(section);
      if (first && added && strcmp(first, added) != 0) {
        report_message(context.messages, "%X%P: different object file formats composing set %s\n",
                       entry->root.string);
        return;
      }
    }
  }
  auto *element = static_cast<set_element *>(lang_obstack_alloc(context.script, sizeof(set_element)));
  *element = set_element{nullptr, name, section, value};
  *found->tail = element;
  found->tail = &element->next;
  ++found->count;
}

// For "_GLOBAL_.I.65535" the leading underscore is skipped and "GLOBAL_" matched, which leaves
// ".I.65535": separator '.', kind 'I', the same separator, then the number 65535. A null name or
// any other form gives -1.
int ctor_priority_of(const char *name)
{
  const char *at = name ? name : "";
  while (*at == '_')
    ++at;
  if (strncmp(at, "GLOBAL_", 7) != 0)
    return -1;
  at += 7;
  char separator = at[0];
  // The order of these tests keeps the reads inside the string: each character is known not to be
  // the terminator before the next one is looked at.
  if (separator == '\0' || (at[1] != 'I' && at[1] != 'D') || at[2] != separator ||
      !isdigit(static_cast<unsigned char>(at[3])))
    return -1;
  // The number that starts at the digit; one too large to hold stays the largest.
  long priority = 0;
  for (at += 3; isdigit(static_cast<unsigned char>(*at)); ++at)
    priority = std::min(priority * 10 + (*at - '0'), long(INT32_MAX));
  return int(priority);
}

bool ctor_priority_order(const set_element *a, uint64_t a_order, const set_element *b, uint64_t b_order)
{
  // Names without a priority count as -1 and so go after every numbered one, even one with
  // priority 0.
  int a_priority = ctor_priority_of(a->name), b_priority = ctor_priority_of(b->name);
  if (a_priority != b_priority)
    return a_priority > b_priority;
  return a_order < b_order;
}

void ctor_sets_build(link_context &context)
{
  ctor_sets_state &state = state_of(context);
  if (state.built)
    return;
  state.built = true;
  script_context &script = context.script;
  if (script.lang.sort_constructors)
    for (constructor_set *set = state.sets; set; set = set->next)
      sort_elements(*set);
  // The statements made from here to pop_stat_ptr go into the constructor list, not to the place
  // the script has reached. Each push needs its pop.
  lang_statement_list_reset(&script.lang.constructor_list);
  push_stat_ptr(script, &script.lang.constructor_list);
  bool relocatable = vexa_link_relocatable(&context.info);
  bool header_printed = false;
  // The list runs from the newest set to the oldest, so the set made last is laid out first.
  for (constructor_set *set = state.sets; set; set = set->next) {
    vexa_link_hash_entry *entry = set->entry;
    if (entry->kind == vexa_linksym_defined || entry->kind == vexa_linksym_defined_weak)
      continue;  // the script defines the set symbol itself
    const reloc_howto_type *howto = set_howto(context, *set);
    if (!howto)
      continue;
    const char *set_name = entry->root.string;
    int kind = data_kind_for(context, *howto, set_name);
    // This must agree with data_kind_for: sizes 1, 2 and 8 stand as they are, and 4 covers LONG
    // and the unsupported sizes.
    unsigned size = (howto->size & 0xf) == 1 || (howto->size & 0xf) == 2 || (howto->size & 0xf) == 8
                        ? unsigned(howto->size & 0xf)
                        : 4;
    // With 8-byte entries and two elements the statements are: align the dot to 8, set symbol =
    // dot, the count 2, the two elements and a 0, which takes 32 bytes from the symbol on.
    lang_new_assignment_statement(
        script, expr_new_assign(script, ".", expr_new_unary(script, ALIGN_K, expr_new_int(script, size)), false));
    lang_new_assignment_statement(script, expr_new_assign(script, set_name, expr_new_name(script, NAME, "."), false));
    lang_new_data_statement(script, kind, expr_new_int(script, set->count));
    for (set_element *element = set->elements; element; element = element->next) {
      if (context.config.map_file)
        print_map_element(context, *set, *element, header_printed);
      // Sections that hold elements are marked as kept, which also leaves them out of the map's
      // list of discarded sections. The absolute section is shared and is not marked.
      if (element->section && !vexa_is_abs_section(element->section))
        element->section->flags |= VEXA_SEC_KEEP;
      // A relocatable link leaves the address open and emits a relocation against the section or
      // name, with the value as addend. A final link stores the element's address as data.
      if (relocatable)
        lang_new_reloc_statement(script, int(set->reloc), howto, element->section, element->name,
                                 expr_new_int(script, element->value));
      else
        lang_new_data_statement(script, kind, expr_new_section_value(script, element->section, element->value));
    }
    lang_new_data_statement(script, kind, expr_new_int(script, 0));
  }
  pop_stat_ptr(script);
}
