// The last layout step of an ELF link: input sections that carry
// SHF_LINK_ORDER are sorted into the order of the sections they describe,
// sections are mapped to segments, and both repeat with a new layout until
// nothing moves. Also the CTF hooks of the ELF emulations.
#include "linker/segment_map.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ctf/ctf.h"
#include "linker/emulation_elf.h"
#include "linker/link_context.h"
#include "linker/sizing.h"
#include "support/alloc.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_strtab.h"
#include "vexa/elf/elf_write.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

constexpr int map_segments_passes = 10;
// Passes in which any change of the program-header size asks for a new
// layout; later only growth does, so that the loop settles.
constexpr int passes_allowing_shrink = 4;
// Small: most output sections hold one input section, and an orphan link
// has tens of thousands of them.
constexpr size_t first_link_order_capacity = 4;

bool is_elf_output(const vexa *output) { return output && vexa_is_elf(output); }

// The record is one block, header then entries, so that freeing the
// statement's data word frees it all.
link_order_record *grow_record(lang_output_section_statement_type *os)
{
  auto *record = static_cast<link_order_record *>(os->data);
  size_t capacity = record ? record->capacity * 2 : first_link_order_capacity;
  if (record && record->count < record->capacity)
    return record;
  record = static_cast<link_order_record *>(
      checked_realloc(record, sizeof(link_order_record) + capacity * sizeof(link_order_entry)));
  if (!os->data) {
    record->count = 0;
    record->ordered = 0;
  }
  record->capacity = capacity;
  record->entries = reinterpret_cast<link_order_entry *>(record + 1);
  os->data = record;
  return record;
}

asection *linked_to_section(const asection *section)
{
  if (!section->owner || !vexa_is_elf(section->owner) || !section->used_by_format)
    return nullptr;
  return elf_section_extra_of(section)->linked_to;
}

bool counts_as_ordered(const asection *section)
{
  return !(section->flags & VEXA_SEC_LINKER_CREATED) && linked_to_section(section) != nullptr;
}

// Whether the input section takes a place in its output section's record.
bool takes_record_place(link_context &context, const lang_input_section_type *statement,
                        const lang_output_section_statement_type *current)
{
  asection *out = statement->section->output_section;
  const flagword tls_load = VEXA_SEC_LOAD | VEXA_SEC_THREAD_LOCAL;
  return current && out && out->owner == context.info.output && !(out->flags & VEXA_SEC_EXCLUDE) &&
         ((out->flags & VEXA_SEC_HAS_CONTENTS) || (out->flags & tls_load) == tls_load);
}

void note_input_section(lang_input_section_type *statement, lang_output_section_statement_type *current)
{
  link_order_record *record = grow_record(current);
  record->entries[record->count] = {statement, record->count};
  ++record->count;
  if (counts_as_ordered(statement->section))
    ++record->ordered;
}

vexa_vma load_address(const asection *section)
{
  return (section->output_section ? section->output_section->lma : 0) + section->output_offset;
}

vexa_vma virtual_address(const asection *section)
{
  return (section->output_section ? section->output_section->vma : 0) + section->output_offset;
}

template <class T>
int order_of(T a, T b)
{
  return a < b ? -1 : a > b ? 1 : 0;
}

void sort_run(link_order_entry *first, link_order_entry *last, bool final_link)
{
  std::sort(first, last, [final_link](const link_order_entry &a, const link_order_entry &b) {
    return compare_link_order(a, b, final_link) < 0;
  });
}

// Calls visit(statement, output section statement) for every input section
// statement under `list`, in the order of the walks, within the output
// section statements that are kept.
template <class Visit>
void for_each_input_section(lang_statement_union_type *list, lang_output_section_statement_type *current,
                            Visit visit)
{
  struct pending_list {
    lang_statement_union_type *next;
    lang_output_section_statement_type *current;
  };
  std::vector<pending_list> pending;
  for (lang_statement_union_type *statement = list;;) {
    if (!statement) {
      if (pending.empty())
        break;
      statement = pending.back().next;
      current = pending.back().current;
      pending.pop_back();
      continue;
    }
    lang_statement_union_type *inner = nullptr;
    lang_output_section_statement_type *inner_current = current;
    switch (statement->header.type) {
    case lang_wild_statement_enum: inner = statement->wild_statement.children.head; break;
    case lang_group_statement_enum: inner = statement->group_statement.children.head; break;
    case lang_output_section_statement_enum:
      if (statement->output_section_statement.constraint != -1) {
        inner = statement->output_section_statement.children.head;
        inner_current = &statement->output_section_statement;
      }
      break;
    case lang_input_section_enum: visit(&statement->input_section, current); break;
    default: break;
    }
    if (inner) {
      pending.push_back({statement->header.next, current});
      statement = inner;
      current = inner_current;
    } else {
      statement = statement->header.next;
    }
  }
}

}  // namespace

void link_order_scan(link_context &context, lang_statement_union_type *list,
                     lang_output_section_statement_type *current)
{
  // Only an output section with an ordered input section needs a record
  // (one without is never sorted). Most links have none: the first walk
  // looks for them alone, and only when it finds one does a second walk
  // give every input section of those output sections its place.
  std::unordered_set<const lang_output_section_statement_type *> ordered;
  auto find = [&](lang_input_section_type *statement, lang_output_section_statement_type *os) {
    if (counts_as_ordered(statement->section) && takes_record_place(context, statement, os))
      ordered.insert(os);
  };
  for_each_input_section(list, current, find);
  if (ordered.empty())
    return;
  auto place = [&](lang_input_section_type *statement, lang_output_section_statement_type *os) {
    if (takes_record_place(context, statement, os) && ordered.count(os))
      note_input_section(statement, os);
  };
  for_each_input_section(list, current, place);
}

int compare_link_order(const link_order_entry &a, const link_order_entry &b, bool final_link)
{
  const asection *a_link = linked_to_section(a.statement->section);
  const asection *b_link = linked_to_section(b.statement->section);
  if (!a_link || !b_link) {
    if (a_link != b_link)
      return a_link ? 1 : -1;
    return order_of(a.scan_position, b.scan_position);
  }
  if (int order = order_of(load_address(a_link), load_address(b_link)))
    return order;
  if (final_link)
    if (int order = order_of(a_link->size, b_link->size))
      return order;
  if (int order = order_of(virtual_address(a_link), virtual_address(b_link)))
    return order;
  return order_of(a.scan_position, b.scan_position);
}

bool sort_link_order_record(link_order_record &record, bool final_link)
{
  link_order_entry *entries = record.entries;
  size_t count = record.count;
  for (size_t start = 0; start < count;) {
    size_t end = start + 1;
    while (end < count && entries[end].statement->pattern == entries[start].statement->pattern)
      ++end;
    if (end - start > 1)
      sort_run(entries + start, entries + end, final_link);
    start = end;
  }
  bool moved = false;
  for (size_t i = 0; i < count && !moved; ++i)
    moved = entries[i].scan_position != i;
  if (!moved)
    return false;
  // The statements stay where they are; each takes the section that the
  // sort put at its position.
  std::vector<lang_input_section_type *> statement_at(count);
  std::vector<asection *> section_at(count);
  for (size_t i = 0; i < count; ++i) {
    statement_at[entries[i].scan_position] = entries[i].statement;
    section_at[i] = entries[i].statement->section;
  }
  for (size_t i = 0; i < count; ++i) {
    statement_at[i]->section = section_at[i];
    entries[i] = {statement_at[i], i};
  }
  return true;
}

void map_segments(link_context &context, bool need_layout)
{
  vexa_link_info &info = context.info;
  vexa *output = info.output;
  bool elf_output = is_elf_output(output);
  bool relocatable = vexa_link_relocatable(&info);
  int passes_left = map_segments_passes;
  do {
    lang_relax_all_sections(context, need_layout);
    need_layout = false;
    if (elf_output) {
      elf_emulation_state &state = elf_state_of(context);
      if (!state.link_order_scanned) {
        link_order_scan(context, context.script.lang.statement_list.head, nullptr);
        state.link_order_scanned = true;
      }
      for (lang_output_section_statement_type *os = context.script.lang.os_first; os; os = os->next) {
        auto *record = static_cast<link_order_record *>(os->data);
        if (!record || record->ordered == 0)
          continue;
        if (relocatable && record->ordered != record->count)
          report_message(context.messages, "%F%P: %pA has both ordered and unordered sections\n", os->output_section);
        if (record->count > 1 && sort_link_order_record(*record, !relocatable))
          need_layout = true;
      }
    }
    if (elf_output && !relocatable) {
      elf_output_block *out = elf_output_of(output);
      uint64_t old_size = out->program_header_size;
      // Without PHDRS the map is made afresh for the new layout.
      if (!context.script.lang.phdr_list)
        out->segment_plan = nullptr;
      if (!vexa_elf_build_segment_map(output, &info, &need_layout))
        report_message(context.messages, "%F%P: map sections to segments failed: %E\n");
      if (old_size != out->program_header_size) {
        if (map_segments_passes - passes_left < passes_allowing_shrink || old_size < out->program_header_size)
          need_layout = true;
        else
          out->program_header_size = old_size;
      }
    }
  } while (need_layout && --passes_left);
  if (passes_left == 0)
    report_message(context.messages, "%F%P: looping in map_segments\n");
}

bool elf_ctf_emit_early_query(link_context &context) { return !is_elf_output(context.info.output); }

const char *elf_ctf_next_string(uint32_t *offset, void *argument)
{
  auto *walk = static_cast<elf_ctf_string_walk *>(argument);
  uint64_t count = vexa_elf_strtab_count(walk->strtab);
  while (walk->next < count) {
    uint64_t at = 0;
    const char *text = vexa_elf_strtab_string(walk->strtab, walk->next++, &at);
    if (!text)
      continue;  // no longer referenced: not in the written table
    if (at > UINT32_MAX)
      return nullptr;
    *offset = uint32_t(at);
    return text;
  }
  walk->next = 1;
  return nullptr;
}

void elf_ctf_take_strtab(link_context &context, ctf_dict *output, elf_strtab_pool *strtab)
{
  if (!output || !strtab || !is_elf_output(context.info.output))
    return;
  elf_ctf_string_walk walk{strtab};
  if (ctf_link_set_string_source(output, elf_ctf_next_string, &walk) < 0)
    report_message(context.messages, "%P: warning: CTF strtab association failed; strings will not be shared: %s\n",
                   ctf_error_message(ctf_last_error(output)));
}

void elf_ctf_note_dynsym(link_context &context, ctf_dict *output, unsigned long index,
                         const Elf_Internal_Sym *symbol)
{
  if (!output)
    return;
  if (!symbol) {
    if (ctf_link_bind_symbols(output) < 0)
      report_message(context.messages,
                     "%P: warning: CTF symbol shuffling failed; CTF will not be tied to symbols: %s\n",
                     ctf_error_message(ctf_last_error(output)));
    return;
  }
  // Named by its offset in the output string table, which the CTF output
  // already took as its string source.
  ctf_link_symbol record{nullptr,
                         uint32_t(symbol->st_name),
                         1,
                         uint32_t(index),
                         uint32_t(symbol->st_shndx),
                         uint32_t(symbol->st_info & 0xf),
                         uint32_t(symbol->st_value)};
  if (ctf_link_note_symbol(output, &record) < 0)
    report_message(context.messages,
                   "%P: warning: CTF symbol addition failed; CTF will not be tied to symbols: %s\n",
                   ctf_error_message(ctf_last_error(output)));
}
