/*
 * Gives a place to input sections that still have none, then checks and reports on the finished
 * layout: address wraps and overlaps, full memory regions, the entry address, region usage and CTF
 * diagnostics. The public functions share their state through the link_context, chiefly the output
 * descriptor, the script's statements and regions, and the message streams. Orphans must be placed
 * before addresses are assigned, while the address checks and the entry point read the addresses
 * that result. Problems are reported as messages, not return values.
 */
#include "linker/checks.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ctf/ctf.h"
#include "linker/emulation.h"
#include "linker/link_context.h"
#include "linker/placement.h"
#include "linker/sizing.h"
#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/link.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// An orphan is dropped when stripping removes its debug data, when it is marked excluded, when it
// takes no memory and the output has no section headers to find it by, or when it is a group
// section and groups are being resolved.
bool is_discarded_orphan(const link_context &context, const asection *s) {
  const vexa_link_info &info = context.info;
  if ((s->flags & VEXA_SEC_DEBUGGING) != 0 &&
      (info.strip_mode == vexa_strip_debugger || info.strip_mode == vexa_strip_all))
    return true;
  if ((s->flags & VEXA_SEC_EXCLUDE) != 0) return true;
  if ((s->flags & VEXA_SEC_ALLOC) == 0 && context.config.no_section_header) return true;
  return (s->flags & VEXA_SEC_GROUP) != 0 && info.resolve_section_groups;
}

bool force_common_definition(const link_context &context) {
  return context.settings.force_common_definition || context.script.lang.force_common_definition;
}

bool matches_unique_pattern(link_context &context, const char *name) {
  // lang_name_match returns zero for a match, in the manner of strcmp.
  for (const std::string &pattern : context.script.lang.unique_section_names)
    if (lang_name_match(context, pattern.c_str(), name) == 0) return true;
  return false;
}

void place_orphan(link_context &context, vexa *abfd, asection *s) {
  script_context &script = context.script;
  bool relocatable = vexa_link_relocatable(&context.info);
  // Commons go to `.bss`, whose statement is looked up once and kept in the placement state. A
  // relocatable link leaves them without an output section unless definition of commons is forced,
  // so that a later link can still merge them.
  if (s->name[0] == 'C' && strcmp(s->name, "COMMON") == 0) {
    if (relocatable && !force_common_definition(context)) return;
    lang_output_section_statement_type *&common = context.placement.default_common_section;
    if (common == nullptr) common = lang_lookup_output_section(script, ".bss", 0, 1);
    lang_add_input_section(context, &common->children, s, nullptr, nullptr, common);
    return;
  }
  uint8_t handling = context.config.orphan_handling;
  // Placement goes on after the error, so one run can report all the unplaced orphans.
  if (handling == orphan_error)
    report_message(context.messages, "%X%P: error: unplaced orphan section `%pA' from `%pB'\n", s, abfd);
  lang_output_section_statement_type *os = nullptr;
  if (handling == orphan_discard) {
    os = lang_lookup_output_section(script, "/DISCARD/", 0, 1);
  } else {
    int constraint = 0;
    const vexa_target_vector *target = abfd->target;
    // SPECIAL keeps the orphan apart from output sections of the same name. It is used when all
    // orphans are to be unique, when the target says the section belongs to an unresolved group,
    // or when the name matches a unique pattern.
    if (context.config.unique_orphan_sections ||
        (!context.info.resolve_section_groups && target != nullptr && target->is_group_section != nullptr &&
         target->is_group_section(abfd, s)) ||
        matches_unique_pattern(context, s->name))
      constraint = SPECIAL;
    // The emulation has the first say. If it returns a statement, it has dealt with the section
    // itself, and adding the section again below would be wrong; null means one is looked up by
    // name and filled here.
    os = emul_place_unassigned_section(context, s, s->name, constraint);
    bool own_statement = os == nullptr;
    if (own_statement)
      os = lang_lookup_output_section_hashed(script, s->name, vexa_section_name_hash(s), constraint, 1);
    if (handling == orphan_warn)
      report_message(context.messages, "%P: warning: orphan section `%pA' from `%pB' being placed in section `%s'\n",
                     s, abfd, os->name);
    if (!own_statement) return;
  }
  // In a relocatable link, and for sections that are neither allocated nor loaded, addresses start
  // at 0. An address that is already set is kept.
  if (os->addr_tree == nullptr && (relocatable || (s->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD)) == 0))
    os->addr_tree = expr_new_int(script, 0);
  lang_add_input_section(context, &os->children, s, nullptr, nullptr, os);
}

// What the overlap checks read of an output section, taken in the one walk
// over the output's sections: the sorts and the checks then read a packed
// array instead of each section's record again.
struct checked_section {
  asection *section;
  uint64_t lma, vma, size;  // size in target bytes
  unsigned id;
  // `reported` carries over from the load address pass to the virtual address pass, so a section
  // is not reported twice.
  bool load, reported;
};

uint64_t address_mask(const link_context &context) {
  vexa *output = context.info.output;
  // For 32 bits the mask is 0xffffffff. Widths of 0 and of 64 or more give all ones, because
  // shifting a 64-bit value by 64 is undefined.
  unsigned bits = output != nullptr ? vexa_arch_address_width(output) : 64;
  return bits == 0 || bits >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << bits) - 1;
}

// The orders of section_order_by_lma and section_order_by_vma.
bool checked_before_by_lma(const checked_section &a, const checked_section &b) {
  // Equal addresses are ordered by section id, which keeps the order of the messages the same from
  // run to run.
  return a.lma != b.lma ? a.lma < b.lma : a.id < b.id;
}
bool checked_before_by_vma(const checked_section &a, const checked_section &b) {
  return a.vma != b.vma ? a.vma < b.vma : a.id < b.id;
}

// Reports every section of the list whose range starts at or before the end
// of the one before it (or after a range that wrapped).
void report_overlaps(link_context &context, std::vector<checked_section> &order, bool by_lma) {
  const checked_section *previous = nullptr;
  uint64_t previous_start = 0, previous_end = 0;
  for (checked_section &c : order) {
    if (by_lma && !c.load) continue;
    uint64_t start = by_lma ? c.lma : c.vma;
    // The end is inclusive: start 0x1000 and size 0x100 end at 0x10ff. A next section at 0x10ff
    // overlaps, one at 0x1100 does not.
    uint64_t end = start + c.size - 1;
    // An end below its own start means the previous range wrapped, so whatever follows it counts
    // as overlapping.
    if (previous != nullptr && (previous_end >= start || previous_end < previous_start) && !(c.reported && !by_lma)) {
      report_message(context.messages,
                     by_lma ? "%X%P: section %s LMA [%V,%V] overlaps section %s LMA [%V,%V]\n"
                            : "%X%P: section %s VMA [%V,%V] overlaps section %s VMA [%V,%V]\n",
                     c.section->name, start, end, previous->section->name, previous_start, previous_end);
      c.reported = true;
    }
    previous = &c;
    previous_start = start;
    previous_end = end;
  }
}

// A relocatable link that collects garbage keeps only what a defined root reaches.
bool has_defined_gc_root(link_context &context) {
  if (context.info.hash == nullptr) return false;
  for (const char *name : context.gc_root_names) {
    vexa_link_hash_entry *h = vexa_link_hash_lookup(context.info.hash, name, false, false, true);
    if (h == nullptr || (h->kind != vexa_linksym_defined && h->kind != vexa_linksym_defined_weak)) continue;
    asection *s = h->u.def.section;
    // A symbol in one of the four standard sections points to no input section that collection
    // could start from, so it does not count as a root.
    if (s != vexa_abs_section_ptr && s != vexa_und_section_ptr && s != vexa_com_section_ptr &&
        s != vexa_ind_section_ptr)
      return true;
  }
  return false;
}

void print_used_percentage(FILE *stream, uint64_t used, uint64_t length) {
  // A region of length zero has no percentage, and the test avoids dividing by zero.
  if (length == 0) return;
  fprintf(stream, "    %6.2f%%", (double)used * 100.0 / (double)length);
}

}  // namespace

void lang_handle_orphans(link_context &context) {
  vexa *output = context.info.output;
  lang_statement_union_type *head = context.script.lang.file_chain.head;
  // Each orphan may name an output section of its own: the tables make room
  // for them all at once rather than growing thousands of times.
  size_t unplaced = 0;
  for (lang_input_statement_type *f = head != nullptr ? &head->input_statement : nullptr; f != nullptr; f = f->next)
    if (f->the_vexa != nullptr)
      for (asection *s = f->the_vexa->sections; s != nullptr; s = s->next) unplaced += s->output_section == nullptr;
  context.script.lang.os_table.reserve(context.script.lang.os_table.size() + unplaced);
  if (output != nullptr) vexa_reserve_sections(output, unplaced);
  for (lang_input_statement_type *f = head != nullptr ? &head->input_statement : nullptr; f != nullptr; f = f->next) {
    lang_input_statement_type &input = *f;
    vexa *abfd = input.the_vexa;
    if (abfd == nullptr) continue;
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      if (s->output_section != nullptr) continue;
      // Just-symbols inputs contribute addresses, not contents. Their sections are handed to the
      // target's hook, if it has one, and never placed as orphans.
      if ((input.flags & input_just_syms) != 0) {
        if (output != nullptr && output->target != nullptr && output->target->link_just_symbols != nullptr)
          output->target->link_just_symbols(s, &context.info);
        continue;
      }
      // Pointing at the absolute section marks the orphan as dealt with while keeping its contents
      // out of the output.
      if (is_discarded_orphan(context, s)) {
        s->output_section = vexa_abs_section_ptr;
        continue;
      }
      place_orphan(context, abfd, s);
    }
  }
}

void lang_check_address_overlaps(link_context &context) {
  vexa *output = context.info.output;
  if (output != nullptr) {
    uint64_t mask = address_mask(context);
    bool overlaps_checked = output->section_count >= 2;
    std::vector<checked_section> order;
    if (overlaps_checked) order.reserve(output->section_count);
    for (asection *s = output->sections; s != nullptr; s = s->next) {
      if ((s->flags & VEXA_SEC_ALLOC) == 0) continue;
      unsigned opb = vexa_octets_in_target_byte(output, s);
      // Section sizes are in octets while addresses count target bytes; a reported ratio of 0 is
      // treated as 1.
      uint64_t size = s->size / (opb == 0 ? 1 : opb);
      // An end of exactly 0 is allowed, since the section then fills the space to its top. With 32
      // bits, 0xfffff000 plus 0x1000 gives 0 and passes; plus 0x1800 it gives 0x800, below the
      // start, and is reported.
      uint64_t vma_end = (s->vma + size) & mask, lma_end = (s->lma + size) & mask;
      if (vma_end != 0 && vma_end < (s->vma & mask))
        report_message(context.messages, "%X%P: section %s VMA wraps around address space\n", s->name);
      else if (lma_end != 0 && lma_end < (s->lma & mask))
        report_message(context.messages, "%X%P: section %s LMA wraps around address space\n", s->name);
      // Empty sections cannot overlap, and thread-local sections without load contents, such as
      // `.tbss`, take up no room at their address.
      if (overlaps_checked && s->size != 0 &&
          (s->flags & (VEXA_SEC_THREAD_LOCAL | VEXA_SEC_LOAD)) != VEXA_SEC_THREAD_LOCAL)
        order.push_back({s, s->lma, s->vma, size, s->id, (s->flags & VEXA_SEC_LOAD) != 0, false});
    }
    if (order.size() >= 2) {
      // The output list is nearly always in address order already.
      if (!std::is_sorted(order.begin(), order.end(), checked_before_by_lma))
        std::stable_sort(order.begin(), order.end(), checked_before_by_lma);
      report_overlaps(context, order, true);
      if (!std::is_sorted(order.begin(), order.end(), checked_before_by_vma))
        std::stable_sort(order.begin(), order.end(), checked_before_by_vma);
      // Two sections starting together are taken for overlays.
      bool overlays = false;
      // Relies on the sort by virtual address, which puts equal starts side by side. A single such
      // pair turns off the virtual address check for the whole output, while the load address
      // check has already been made.
      for (size_t i = 1; i < order.size() && !overlays; ++i) overlays = order[i].vma == order[i - 1].vma;
      if (!overlays) report_overlaps(context, order, false);
    }
  }
  for (lang_memory_region_type *r = context.script.lang.region_first; r != nullptr; r = r->next) {
    if (!r->had_full_message) continue;
    // With origin 0, length 0x100 and a current position of 0x101, the excess is 1 and the
    // singular wording is used.
    unsigned long over = (unsigned long)(r->current - (r->origin + r->length));
    report_message(context.messages,
                   over == 1 ? "%X%P: region `%s' overflowed by %lu byte\n"
                             : "%X%P: region `%s' overflowed by %lu bytes\n",
                   r->name_list.name, over);
  }
}

void lang_set_entry_point(link_context &context) {
  vexa_link_info &info = context.info;
  lang_state &lang = context.script.lang;
  vexa *output = info.output;
  bool relocatable = vexa_link_relocatable(&info);
  bool shared = info.output_type == vexa_link_output_shared;
  bool warn = true;
  // In a shared or plain relocatable link an entry point is optional, so a missing one is worth a
  // warning only if the user named it on the command line.
  if ((relocatable && !info.gc_sections) || shared) warn = lang.entry_from_cmdline;
  if (relocatable && info.gc_sections && !info.gc_keep_exported && !has_defined_gc_root(context))
    report_message(context.messages, "%F%P: --gc-sections requires a defined symbol root specified by -e or -u\n");
  const char *entry = lang.entry_symbol;
  // A default entry is not the user's choice, so its absence is never warned about.
  if (entry == nullptr) {
    entry = lang.default_entry_symbol;
    warn = false;
  }
  if (entry == nullptr || output == nullptr) return;
  // The entry is resolved in order as a defined symbol, as a number, and as the start of `.text`.
  // A symbol whose section has no output section does not qualify and falls through to the later
  // choices.
  vexa_link_hash_entry *h =
      info.hash != nullptr ? vexa_link_hash_lookup(info.hash, entry, false, false, true) : nullptr;
  if (h != nullptr && (h->kind == vexa_linksym_defined || h->kind == vexa_linksym_defined_weak) &&
      h->u.def.section->output_section != nullptr) {
    asection *s = h->u.def.section;
    // A symbol at 0x10 in an input section placed 0x200 into an output section at 0x10000 gives
    // 0x10210.
    uint64_t value = h->u.def.value + s->output_offset + s->output_section->vma;
    if (!vexa_store_entry_address(output, value))
      report_message(context.messages, "%F%P: %s: can't set start address\n", entry);
    return;
  }
  // A number written as the entry symbol is the address itself.
  char *end = nullptr;
  errno = 0;
  // Base 0 accepts `0x8000` as hexadecimal and `010` as octal 8. An empty name leaves `end` null
  // and fails the test below, which also refuses trailing text, overflow, and the sign or leading
  // space that strtoull itself would accept.
  unsigned long long number = *entry != '\0' ? strtoull(entry, &end, 0) : 0;
  if (end != nullptr && *end == '\0' && errno == 0 && *entry != '-' && *entry != '+' && *entry != ' ') {
    if (!vexa_store_entry_address(output, (uint64_t)number))
      report_message(context.messages, "%F%P: can't set start address\n");
    return;
  }
  // Only an executable falls back to `.text`; other outputs keep their start address unset.
  asection *text = vexa_link_executable(&info) ? vexa_find_section(output, ".text") : nullptr;
  if (text != nullptr) {
    if (warn)
      report_message(context.messages, "%P: warning: cannot find entry symbol %s; defaulting to %V\n", entry,
                     text->vma);
    if (!vexa_store_entry_address(output, text->vma))
      report_message(context.messages, "%F%P: can't set start address\n");
  } else if (warn) {
    report_message(context.messages, "%P: warning: cannot find entry symbol %s; not setting start address\n", entry);
  }
}

void print_region_size(link_context &context, uint64_t size) {
  FILE *stream = context.messages.info_stream;
  constexpr uint64_t gb = (uint64_t)1 << 30, mb = (uint64_t)1 << 20, kb = (uint64_t)1 << 10;
  // Uses the largest unit that divides the size exactly: 65536 prints as 64 KB, 65537 as 65537 B.
  // Zero is divisible by every unit, so it is excluded and printed in bytes. The leading space in
  // the last format keeps all forms equally wide.
  if (size != 0 && size % gb == 0)
    fprintf(stream, "%10lu GB", (unsigned long)(size / gb));
  else if (size != 0 && size % mb == 0)
    fprintf(stream, "%10lu MB", (unsigned long)(size / mb));
  else if (size != 0 && size % kb == 0)
    fprintf(stream, "%10lu KB", (unsigned long)(size / kb));
  else
    fprintf(stream, " %10lu B", (unsigned long)size);
}

// Every declared region, in declaration order; "*default*", which only
// stands for sections placed in no region, is left out by name, so the
// last declared region is reported even when no section used the default.
void lang_report_region_usage(link_context &context) {
  FILE *stream = context.messages.info_stream;
  fputs("Memory region         Used Size  Region Size  %age Used\n", stream);
  for (lang_memory_region_type *r = context.script.lang.region_first; r != nullptr; r = r->next) {
    if (strcmp(r->name_list.name, "*default*") == 0) continue;
    // Taken from the region's current position, so an overfull region shows more than 100%: 0x180
    // bytes used of 0x100 print as 150.00%.
    uint64_t used = r->current - r->origin;
    fprintf(stream, "%16s: ", r->name_list.name);
    print_region_size(context, used);
    print_region_size(context, r->length);
    print_used_percentage(stream, used, r->length);
    fputc('\n', stream);
  }
}

void lang_report_ctf_errors(link_context &context, ctf_dict *dictionary)
{
  ctf_iterator *iterator = nullptr;
  bool is_warning = false;
  int error = 0;
  // The iterator starts null and carries the position between calls. Each text belongs to the
  // caller and is freed after printing.
  while (char *text = ctf_next_diagnostic(dictionary, &iterator, &is_warning, &error)) {
    report_message(context.messages, "%s: %s\n", is_warning ? "CTF warning" : "CTF error", text);
    free(text);
  }
  // Reaching the end of the list also sets an error code, the one for a finished iteration. Any
  // other code means the diagnostics themselves could not be read.
  if (error != CTF_ERR_ITERATION_END)
    report_message(context.messages, "CTF error: cannot get CTF errors: `%s'\n", ctf_error_message(error));
  // The dictionary may be null, in which case there is no last error to ask for.
  if (dictionary && ctf_last_error(dictionary) == CTF_ERR_INTERNAL)
    report_internal_error(context.messages, __FILE__, __LINE__);
}
