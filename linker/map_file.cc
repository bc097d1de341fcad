/*
 * Writes the link map: discarded inputs, memory regions, then every script statement with its
 * address, size and symbols. lang_print_map walks the statement list through
 * lang_print_one_statement, which calls itself for nested statements. The printers share one
 * lang_map_state, whose print dot follows the output position and must be moved in statement
 * order, because assignments are evaluated again against it. Symbol tables are gathered at first
 * need and kept until the map ends. The as-needed and common-symbol lists are separate entry
 * points that use the map stream but not that state.
 */
#include "linker/map_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "linker/emulation.h"
#include "linker/input_search.h"
#include "linker/link_context.h"
#include "linker/sizing.h"
#include "support/demangle.h"
#include "support/hex_text.h"
#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_constants.h"
#include "vexa/elf/elf_data.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

// Per-link state of the map writer: the print dot, the symbols of each
// input section (built in one walk of the link table) and the output's
// symbol table for --print-map-locals (read once).
struct lang_map_state {
  // Each output section sets it to its start, then data, padding, relocations and input sections
  // move it on. It is in the target's bytes, not octets.
  uint64_t print_dot = 0;
  bool lists_built = false;
  // The defined symbols of input sections, grouped by section (in the
  // link table's order within a group) for a search by section.
  struct section_symbol {
    const asection *section;
    vexa_link_hash_entry *entry;
  };
  std::vector<section_symbol> symbols;
  bool output_symbols_read = false;
  // Filled only when the output is not read by the ELF route of sorted_locals.
  std::vector<asymbol *> output_symbols;
  // The output's named local symbols by output section, in address order
  // (symbol-table order among equal addresses), so that each input section
  // finds its own by a search rather than a walk of the whole table.
  struct local_symbol {
    uint64_t address;
    // Position in the symbol table. It restores table order after the search by address.
    size_t index;
    const char *name;
  };
  bool locals_sorted = false;
  std::unordered_map<const asection *, std::vector<local_symbol>> locals;
  input_name_cache input_names;
};

// Writes in pieces of at most the length of the constant. A count of zero or less writes nothing,
// so callers need not check their column arithmetic.
void write_blanks(FILE *stream, int count) {
  static constexpr char blanks[] = "                                ";
  constexpr int most = (int)sizeof blanks - 1;
  for (; count > 0; count -= most) fwrite(blanks, 1, (size_t)(count < most ? count : most), stream);
}

namespace {

// Addresses start at this column. A name that would reach column 15 or beyond ends its line first,
// so at least two blanks separate a name from its address.
constexpr int name_column = 16;

lang_map_state &map_state(link_context &context) {
  if (context.sizing.map == nullptr) context.sizing.map = std::make_shared<lang_map_state>();
  return *context.sizing.map;
}

FILE *map_stream(link_context &context) { return context.config.map_file; }

void spaces(FILE *map, int count) { write_blanks(map, count); }

// Octets per target byte. It never returns 0, because the printers divide sizes by it.
unsigned opb_of(link_context &context, const asection *section) {
  vexa *output = context.info.output;
  unsigned ratio = output != nullptr ? vexa_octets_in_target_byte(output, section) : 1;
  return ratio == 0 ? 1 : ratio;
}

// The buffer must hold at least 32 characters. Without an output there is no target width to
// follow, and 16 digits are used.
void address_text(link_context &context, char *buffer, uint64_t value) {
  if (context.info.output != nullptr)
    vexa_format_address(context.info.output, buffer, value);
  else
    snprintf(buffer, 32, "%016" PRIx64, value);
}

// One of the map's most frequent lines, up to the name that ends it, built
// in a buffer and written at once; the message formatter is kept for the
// names (%pB, %pT), which it alone knows how to show.
struct map_line {
  // The append functions do not check the room left, so a new kind of line must be measured first.
  // The widest now is the size before relaxing: with a 16-digit address it takes 35 blanks, up to
  // 18 characters of size and 24 of text, 77 in all.
  char text[96];
  size_t length = 0;

  void blanks(int count) {
    for (; count > 0; --count) text[length++] = ' ';
  }
  void literal(const char *part) {
    size_t size = strlen(part);
    memcpy(text + length, part, size);
    length += size;
  }
  // "0x" and the address in the output's width, as %V gives it.
  void address(link_context &context, uint64_t value) {
    char buffer[32];
    address_text(context, buffer, value);
    literal("0x");
    literal(buffer);
  }
  // A size as %W gives it: 0x and its digits, right-aligned in ten columns.
  void size(uint64_t value) {
    // 0x1f4 has three digits, so five blanks go before "0x1f4" to make ten columns. With more than
    // eight digits the blank count is zero or negative, nothing is padded and the line just grows.
    int count = hex_digit_count(value);
    blanks(8 - count);
    literal("0x");
    length = size_t(put_hex_digits(text + length, value, count) - text);
  }
  void write(FILE *map) const { fwrite(text, 1, length, map); }
};

// Having an output section is not enough: it must belong to this link's output. A section assigned
// to one with another owner, such as the absolute section, counts as not placed.
bool in_output(link_context &context, const asection *s) {
  return s->output_section != nullptr && s->output_section->owner == context.info.output &&
         context.info.output != nullptr;
}

bool defined(const vexa_link_hash_entry *h) {
  return h->kind == vexa_linksym_defined || h->kind == vexa_linksym_defined_weak;
}

struct list_builder {
  const vexa *output;
  std::vector<lang_map_state::section_symbol> *symbols;
};

// Keeps only defined symbols, so later code may read u.def of every entry collected. Symbols
// without an owning input, or whose section is the output's own, can't appear under an input
// section. It returns true in every case so that the walk goes on.
bool collect_symbol(vexa_link_hash_entry *h, void *data) {
  auto &builder = *static_cast<list_builder *>(data);
  if (!defined(h)) return true;
  asection *s = h->u.def.section;
  if (s == nullptr || s->owner == nullptr || s->owner == builder.output) return true;
  builder.symbols->push_back({s, h});
  return true;
}

// std::less gives a total order over unrelated pointers, which the plain operator does not
// promise. The sort and the search in lang_print_input_section must use this same order.
bool section_before(const lang_map_state::section_symbol &a, const lang_map_state::section_symbol &b) {
  return std::less<const asection *>()(a.section, b.section);
}

void build_symbol_lists(link_context &context) {
  lang_map_state &state = map_state(context);
  // Without a hash table the flag stays clear, so a later call can still build the lists.
  if (state.lists_built || context.info.hash == nullptr) return;
  state.lists_built = true;
  list_builder builder{context.info.output, &state.symbols};
  vexa_link_for_each_symbol(context.info.hash, collect_symbol, &builder);
  // The stable sort keeps the link table's order within each section's group.
  std::stable_sort(state.symbols.begin(), state.symbols.end(), section_before);
}

// Carries the arguments of lang_print_section_symbol through the one data pointer that the table
// walk passes on.
struct section_symbol_walk {
  link_context *context;
  asection *section;
};

bool print_symbol_of_section(vexa_link_hash_entry *h, void *data) {
  auto &walk = *static_cast<section_symbol_walk *>(data);
  lang_print_section_symbol(*walk.context, h, walk.section);
  return true;
}

// The symbols as the target's own reader gives them, read at most once. Every failure leaves the
// list empty, so the map lacks local symbols but is still written.
const std::vector<asymbol *> &output_symbols(link_context &context) {
  lang_map_state &state = map_state(context);
  if (state.output_symbols_read) return state.output_symbols;
  // Set before the attempt, so that a failed read is not repeated for each input section.
  state.output_symbols_read = true;
  vexa *output = context.info.output;
  if (output == nullptr || output->target == nullptr || output->target->symtab_bound == nullptr ||
      output->target->read_symtab == nullptr)
    return state.output_symbols;
  // The output is still open for writing: what it wrote last may wait in
  // its stream's buffer, where reading the file back would not find it.
  if (vexa_file_flush(output) != 0) return state.output_symbols;
  long bound = output->target->symtab_bound(output);
  if (bound < 1) return state.output_symbols;
  // The bound is in bytes of pointer table. The extra slot keeps the vector from being empty and
  // leaves room for a null after the last symbol.
  std::vector<asymbol *> symbols((size_t)bound / sizeof(asymbol *) + 1, nullptr);
  long count = output->target->read_symtab(output, symbols.data());
  // A count of zero or a negative error result leaves the list empty.
  if (count > 0) state.output_symbols.assign(symbols.begin(), symbols.begin() + count);
  return state.output_symbols;
}

// The named locals of an ELF output, filed as the generic symbol read
// would file them, from its symbol records read a piece at a time: a
// debugging build's output holds a great many unnamed locals, and symbol
// records for them all would be megabytes of heap for a few hundred lines.
// Only symbols in one of the output's own sections are kept, as no other
// section holds an input section. False, with nothing filed, when the
// table cannot be read.
bool collect_elf_locals(vexa *output, lang_map_state &state) {
  elf_file_data *data = elf_data_of(output);
  Elf_Internal_Shdr *hdr = &data->symtab_hdr;
  size_t count = (size_t)(hdr->sh_size / elf_class_ops_of(output)->sizeof_sym);
  // Decides below whether a symbol's value is already an address or needs its section's start
  // added.
  bool absolute = (output->flags & (EXEC_P | DYNAMIC)) != 0;
  constexpr size_t piece = 4096;
  // One buffer serves all pieces and is no larger than the table: 10000 symbols are read as 4096,
  // 4096 and 1808.
  std::vector<Elf_Internal_Sym> records(count < piece ? count : piece);
  for (size_t first = 0; first < count; first += piece) {
    size_t length = count - first < piece ? count - first : piece;
    if (vexa_elf_get_elf_syms(output, hdr, length, first, records.data(), nullptr, nullptr) == nullptr) {
      // Pieces read earlier have already filed names. They are dropped so that the map shows
      // either all the locals or none.
      state.locals.clear();
      return false;
    }
    for (size_t at = 0; at < length; ++at) {
      const Elf_Internal_Sym &sym = records[at];
      // The table's first record is not a symbol.
      if (first + at == 0 || elf_st_bind(sym.st_info) != STB_LOCAL) continue;
      // A section symbol may have no name of its own in the record. It is let through here, and
      // dropped below if the name lookup finds none either.
      if (sym.st_name == 0 && elf_st_type(sym.st_info) != STT_SECTION) continue;
      // These indexes name no section of the output, so there is no list to file the symbol under.
      if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS || sym.st_shndx == SHN_COMMON) continue;
      asection *section = vexa_elf_section_from_index(output, sym.st_shndx);
      if (section == nullptr) continue;
      const char *name = vexa_elf_symbol_name(output, hdr, &sym, nullptr);
      // Names that start with '$' are left out here and in the generic route of sorted_locals, so
      // both show the same symbols.
      if (name == nullptr || *name == '\0' || name[0] == '$') continue;
      // An executable's values are addresses, a relocatable's offsets.
      uint64_t address = absolute ? sym.st_value : sym.st_value + section->vma;
      // The record's place in the whole table, not in the current piece, serves as the index, so
      // that order holds across pieces.
      state.locals[section].push_back({address, first + at, name});
    }
  }
  // What the generic read leaves: the count of symbols, less the null one.
  output->symcount = count > 1 ? (unsigned)(count - 1) : 0;
  return true;
}

// Files the output's named locals by output section and sorts each list by address, once per map.
// print_local_symbols depends on that order for its binary search.
const std::unordered_map<const asection *, std::vector<lang_map_state::local_symbol>> &sorted_locals(
    link_context &context) {
  lang_map_state &state = map_state(context);
  if (state.locals_sorted) return state.locals;
  state.locals_sorted = true;
  vexa *output = context.info.output;
  // The record-by-record route stands in for the stock ELF reader only. A target that puts its own
  // functions in these slots is read through them, by the generic route.
  if (output != nullptr && vexa_is_elf(output) && output->target->symtab_bound == vexa_elf_symtab_bound &&
      output->target->read_symtab == vexa_elf_read_symtab) {
    // As the generic read: the table is read from the file, once it is all there.
    if (vexa_file_flush(output) == 0 && vexa_elf_symtab_bound(output) >= 1) collect_elf_locals(output, state);
  } else {
    const std::vector<asymbol *> &symbols = output_symbols(context);
    for (size_t index = 0; index < symbols.size(); ++index) {
      asymbol *sym = symbols[index];
      if (sym == nullptr || (sym->flags & VEXA_SYM_LOCAL) == 0 || sym->section == nullptr) continue;
      const char *name = sym->name;
      if (name == nullptr || *name == '\0' || name[0] == '$') continue;
      // A generic symbol's value is relative to its section, so the section's start is added to
      // get the address that the search uses.
      state.locals[sym->section].push_back({sym->value + sym->section->vma, index, name});
    }
  }
  // Symbols were filed in table order, so the stable sort leaves those at one address in that
  // order.
  for (auto &[output_section, list] : state.locals)
    std::stable_sort(list.begin(), list.end(),
                     [](const auto &a, const auto &b) { return a.address < b.address; });
  return state.locals;
}

// Lists the locals from the input section's start up to the print dot, so the caller must move the
// dot past the section first. An input section at 0x1000 with size 0x20 takes addresses 0x1000 to
// 0x101f when the dot is at 0x1020, and a local at 0x1020 is left to what follows.
void print_local_symbols(link_context &context, asection *section, uint64_t start) {
  FILE *map = map_stream(context);
  vexa *output = context.info.output;
  uint64_t end = map_state(context).print_dot;
  const auto &locals = sorted_locals(context);
  auto found = locals.find(section->output_section);
  // No locals were filed for this output section, or the table could not be read.
  if (found == locals.end()) return;
  const std::vector<lang_map_state::local_symbol> &list = found->second;
  auto first = std::lower_bound(list.begin(), list.end(), start,
                                [](const auto &entry, uint64_t address) { return entry.address < address; });
  std::vector<lang_map_state::local_symbol> in_range;
  for (auto at = first; at != list.end() && at->address < end; ++at) in_range.push_back(*at);
  // Listed in symbol-table order, as a walk of the table would give them.
  std::sort(in_range.begin(), in_range.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
  for (const lang_map_state::local_symbol &entry : in_range) {
    const char *name = entry.name;
    // Labels that the target treats as compiler-local, where it has such a test, are noise in a
    // map.
    if (output->target->is_local_label_name != nullptr && output->target->is_local_label_name(output, name)) continue;
    uint64_t address = entry.address;
    // A global of that name describes the symbol already, unless it is
    // defined in a plug-in's linker-made descriptor; an entry that is not
    // defined does not.
    vexa_link_hash_entry *h =
        context.info.hash != nullptr ? vexa_link_hash_lookup(context.info.hash, name, false, false, true) : nullptr;
    if (h != nullptr && defined(h)) {
      const vexa *owner = h->u.def.section != nullptr ? h->u.def.section->owner : nullptr;
      // Both flags must be set for the global to be ignored. With only one of them the global
      // counts as a real definition and the local line is dropped.
      if (owner == nullptr || (owner->flags & (VEXA_MADE_BY_LINKER | VEXA_PLUGIN_DUMMY)) !=
                                  (VEXA_MADE_BY_LINKER | VEXA_PLUGIN_DUMMY))
        continue;
    }
    map_line line;
    line.blanks(name_column);
    line.address(context, address);
    line.literal("        (local) ");
    line.write(map);
    fputs(name, map);
    putc('\n', map);
  }
}

// Prints nothing for an empty list. The trailing blank separates the exclusion from the pattern
// that the caller prints next.
void print_name_list(link_context &context, FILE *map, const name_list_type *list) {
  if (list == nullptr) return;
  report_to_file(context.messages, map, "EXCLUDE_FILE(%s", list->name);
  for (const name_list_type *n = list->next; n != nullptr; n = n->next) fprintf(map, " %s", n->name);
  fputs(") ", map);
}

// Rebuilds the pattern as script text, for example " *(SORT_BY_NAME(.text.*) .text)", then prints
// the statements the pattern matched, which are its children.
void print_wild_statement(link_context &context, lang_wild_statement_type &w,
                          lang_output_section_statement_type *os) {
  FILE *map = map_stream(context);
  putc(' ', map);
  print_name_list(context, map, w.exclude_name_list);
  if (w.filenames_sorted) fputs("SORT_BY_NAME(", map);
  if (w.filenames_reversed) fputs("REVERSE(", map);
  fputs(w.filename != nullptr ? w.filename : "*", map);
  if (w.filenames_reversed) putc(')', map);
  if (w.filenames_sorted) putc(')', map);
  putc('(', map);
  // Indexed by the sort kind of a section pattern, so the rows must stay in the order of that
  // enumeration. The second member counts the parentheses left open by the text.
  static const struct {
    const char *open;
    int closing;
  } sorts[] = {{"", 0},
               {"SORT_BY_NAME(", 1},
               {"SORT_BY_ALIGNMENT(", 1},
               {"SORT_BY_NAME(SORT_BY_ALIGNMENT(", 2},
               {"SORT_BY_ALIGNMENT(SORT_BY_NAME(", 2},
               {"SORT_NONE(", 1},
               {"SORT_BY_INIT_PRIORITY(", 1}};
  for (section_spec_type *spec = w.section_list; spec != nullptr; spec = spec->next) {
    int closing = 0;
    // A sort kind beyond the table's last row is printed without a wrapper instead of being used
    // as an index.
    if (spec->sorted <= by_init_priority) {
      fputs(sorts[spec->sorted].open, map);
      closing = sorts[spec->sorted].closing;
    }
    // REVERSE goes inside the sort: a reversed SORT_BY_NAME pattern opens two parentheses, and the
    // loop below closes both.
    if (spec->reversed) {
      fputs("REVERSE(", map);
      ++closing;
    }
    print_name_list(context, map, spec->exclude_name_list);
    fputs(spec->name != nullptr ? spec->name : "*", map);
    for (; closing > 0; --closing) putc(')', map);
    if (spec->next != nullptr) putc(' ', map);
  }
  fputs(")\n", map);
  for (lang_statement_union_type *s = w.children.head; s != nullptr; s = s->header.next)
    lang_print_one_statement(context, s, os);
}

// Evaluates the assignment again at the current print dot and shows the result in a 34-column
// field before the expression. An assignment to the dot also moves the print dot, so that what
// follows is shown at the right place.
void print_assignment(link_context &context, lang_assignment_statement_type &assignment,
                      lang_output_section_statement_type *os) {
  FILE *map = map_stream(context);
  lang_map_state &state = map_state(context);
  script_context &script = context.script;
  expr_node *exp = assignment.exp;
  spaces(map, name_column);
  bool is_assert = exp->kind == EXPR_ASSERT;
  bool is_dot = !is_assert && strcmp(exp->assign.destination, ".") == 0;
  // An assertion is folded through its operand, so the map shows the value of the tested
  // expression.
  const expr_node *tree = is_assert ? exp->assert_.operand : exp;
  asection *osec = os->output_section != nullptr ? os->output_section : vexa_abs_section_ptr;
  // PROVIDE is not evaluated here. It gets the fixed text "[!provide]" whether or not the symbol
  // was needed.
  bool folded = exp->kind != EXPR_PROVIDE;
  context.sizing.source_refers_to_destination = false;
  // Starts as true, so the value of a named assignment is shown directly only if the flag is
  // cleared during the fold. Otherwise the symbol's final value is looked up.
  context.sizing.last_assignment_refers = true;
  if (folded) expr_fold_with_dot(script, tree, os, osec, &state.print_dot);
  char buffer[48];
  const char *text = buffer;
  if (folded && script.expr.result.valid) {
    bool named = !is_assert && !is_dot && !context.sizing.last_assignment_refers;
    if (is_assert || is_dot || named) {
      uint64_t value = script.expr.result.value;
      // The result may be relative to a section, and the map shows addresses: a value of 0x10 in a
      // section at 0x1000 is shown as 0x1010.
      if (script.expr.result.section != nullptr) value += script.expr.result.section->vma;
      buffer[0] = '0';
      buffer[1] = 'x';
      address_text(context, buffer + 2, value);
      if (is_dot) state.print_dot = value;
    } else {
      // The fold's result is not taken as the symbol's value here. The final one comes from the
      // link table and stands in brackets to mark the difference.
      vexa_link_hash_entry *h = context.info.hash != nullptr
                                    ? vexa_link_hash_lookup(context.info.hash, exp->assign.destination, false, false,
                                                            true)
                                    : nullptr;
      if (h != nullptr && defined(h)) {
        asection *s = h->u.def.section;
        uint64_t value = h->u.def.value + s->output_offset + (s->output_section != nullptr ? s->output_section->vma : 0);
        buffer[0] = '[';
        buffer[1] = '0';
        buffer[2] = 'x';
        address_text(context, buffer + 3, value);
        strcat(buffer + 3, "]");
      } else {
        text = "[unresolved]";
      }
    }
  } else {
    text = exp->kind == EXPR_PROVIDE ? "[!provide]" : "*undef*";
  }
  fprintf(map, "%-34s", text);
  expr_print_to(script, map, exp);
  putc('\n', map);
}

void print_data_statement(link_context &context, lang_data_statement_type &data) {
  FILE *map = map_stream(context);
  unsigned opb = opb_of(context, data.output_section);
  spaces(map, name_column);
  uint64_t address = data.output_offset + (data.output_section != nullptr ? data.output_section->vma : 0);
  unsigned size;
  const char *name;
  switch (data.type) {
    case BYTE: size = 1, name = "BYTE"; break;
    case SHORT: size = 2, name = "SHORT"; break;
    case LONG: size = 4, name = "LONG"; break;
    case QUAD: size = 8, name = "QUAD"; break;
    case SQUAD: size = 8, name = "SQUAD"; break;
    default: internal_error_abort(context.messages, __FILE__, __LINE__, "print_data_statement");
  }
  // A datum fills at least one target byte: with two octets to a byte, BYTE is raised to 2 and
  // shown as size 1, so the dot still moves.
  if (size < opb) size = opb;
  report_to_file(context.messages, map, "0x%V %W %s 0x%v", address, (uint64_t)(size / opb), name, data.value);
  // A plain number was already shown as the value, so only a real expression is added after it.
  if (data.exp->kind != EXPR_VALUE) {
    putc(' ', map);
    expr_print_to(context.script, map, data.exp);
  }
  putc('\n', map);
  // Set from the statement's own address, not added to the old dot, so an earlier difference is
  // not carried on.
  map_state(context).print_dot = address + size / opb;
}

void print_padding(link_context &context, lang_padding_statement_type &pad) {
  FILE *map = map_stream(context);
  unsigned opb = opb_of(context, pad.output_section);
  fputs(" *fill*", map);
  // " *fill*" takes seven columns, and these blanks bring the address to the usual column.
  spaces(map, name_column - 7);
  uint64_t address = pad.output_offset + (pad.output_section != nullptr ? pad.output_section->vma : 0);
  report_to_file(context.messages, map, "0x%V %W ", address, (uint64_t)(pad.size / opb));
  // A missing fill pattern shows no bytes at all, not zeros.
  if (pad.fill != nullptr)
    for (uint64_t i = 0; i < pad.fill->size; ++i) fprintf(map, "%02x", pad.fill->data[i]);
  putc('\n', map);
  map_state(context).print_dot = address + pad.size / opb;
}

void print_reloc_statement(link_context &context, lang_reloc_statement_type &reloc) {
  FILE *map = map_stream(context);
  unsigned opb = opb_of(context, reloc.output_section);
  spaces(map, name_column);
  uint64_t address = reloc.output_offset + (reloc.output_section != nullptr ? reloc.output_section->vma : 0);
  // Without a howto the size is 0 and the dot stays at the statement's address.
  unsigned size = reloc.howto != nullptr ? reloc.howto->size : 0;
  report_to_file(context.messages, map, "0x%V %W RELOC %s ", address, (uint64_t)(size / opb),
                 reloc.howto != nullptr ? reloc.howto->name : "");
  // The symbol's name is preferred, as in "name+addend". The section's name stands in when there
  // is none.
  fprintf(map, "%s+", reloc.name != nullptr ? reloc.name : reloc.section != nullptr ? reloc.section->name : "");
  expr_print_to(context.script, map, reloc.addend_exp);
  putc('\n', map);
  map_state(context).print_dot = address + size / opb;
}

void print_output_section_statement(link_context &context, lang_output_section_statement_type *os) {
  FILE *map = map_stream(context);
  asection *section = os->output_section;
  // The absolute section stands for statements outside any output section. It gets no heading and
  // leaves the dot alone; only its children are printed.
  if (os != context.script.lang.abs_output_section) {
    fprintf(map, "\n%s", os->name);
    if (section != nullptr) {
      lang_map_state &state = map_state(context);
      // The children count from the section's start, so the dot must be set before they are
      // printed. A statement that got no section prints just its name and keeps the old dot.
      state.print_dot = section->vma;
      int length = (int)strlen(os->name);
      // ".init_array" has 11 characters and gets five blanks. A name of 15 or more ends its line,
      // and the address follows on the next after 16 blanks.
      if (length >= name_column - 1) {
        putc('\n', map);
        length = 0;
      }
      spaces(map, name_column - length);
      unsigned opb = opb_of(context, section);
      report_to_file(context.messages, map, "0x%V %W", section->vma, (uint64_t)(section->size / opb));
      if (section->vma != section->lma) report_to_file(context.messages, map, " load address 0x%V", section->lma);
      // The section has its own expression for the dot, and folding it moves the print dot before
      // the children are printed.
      if (os->update_dot_tree != nullptr)
        expr_fold_with_dot(context.script, os->update_dot_tree, os, vexa_abs_section_ptr, &state.print_dot);
    }
    putc('\n', map);
  }
  for (lang_statement_union_type *s = os->children.head; s != nullptr; s = s->header.next)
    lang_print_one_statement(context, s, os);
}

void print_discarded_sections(link_context &context) {
  FILE *map = map_stream(context);
  bool any = false;
  lang_statement_union_type *head = context.script.lang.file_chain.head;
  for (lang_input_statement_type *f = head != nullptr ? &head->input_statement : nullptr; f != nullptr; f = f->next) {
    vexa *abfd = f->the_vexa;
    // Inputs read only for their symbols, linker-made descriptors and shared libraries contribute
    // no sections to discard, so they would only fill the list with false entries.
    if (abfd == nullptr || (f->flags & input_just_syms) != 0 || (abfd->flags & (VEXA_MADE_BY_LINKER | DYNAMIC)) != 0)
      continue;
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      // Linker-created and kept sections are not listed even when they did not reach the output.
      if (in_output(context, s) || (s->flags & (VEXA_SEC_LINKER_CREATED | VEXA_SEC_KEEP)) != 0) continue;
      // The heading waits for the first discarded section, so that an empty list can be replaced
      // by the sentence at the end.
      if (!any) fputs("\nDiscarded input sections\n\n", map);
      any = true;
      lang_print_input_section(context, s, true);
    }
  }
  if (!any) fputs("\nThere are no discarded input sections\n", map);
}

// Letters come in the order of the table, not in the order the script gave them: a region declared
// "rwx" is shown as "xrw".
void print_region_flags(FILE *map, uint32_t flags) {
  static const struct {
    uint32_t bit;
    char letter;
  } letters[] = {{region_alloc, 'a'}, {region_code, 'x'}, {region_readonly, 'r'}, {region_data, 'w'}, {region_load, 'l'}};
  for (const auto &l : letters)
    if ((flags & l.bit) != 0) putc(l.letter, map);
}

void print_memory_configuration(link_context &context) {
  FILE *map = map_stream(context);
  fputs("\nMemory Configuration\n\n", map);
  fprintf(map, "%-16s %-18s %-18s %s\n", "Name", "Origin", "Length", "Attributes");
  for (lang_memory_region_type *r = context.script.lang.region_first; r != nullptr; r = r->next) {
    char buffer[32];
    fprintf(map, "%-16s", r->name_list.name);
    address_text(context, buffer, r->origin);
    fprintf(map, " 0x%-16s", buffer);
    address_text(context, buffer, r->length);
    // The length is padded to 17 columns only when attributes follow. The negative width aligns
    // left, and 0 adds no blanks at the end of the line.
    fprintf(map, " 0x%*s", r->flags != 0 || r->not_flags != 0 ? -17 : 0, buffer);
    print_region_flags(map, r->flags);
    // Attributes a section must not have follow a '!', as in the script's own syntax.
    if (r->not_flags != 0) {
      putc('!', map);
      print_region_flags(map, r->not_flags);
    }
    putc('\n', map);
  }
}

}  // namespace

// Prints the whole map in a fixed order, or nothing without a map stream. Layout must be finished,
// because the addresses are read from the sections and the expressions are folded in the final
// phase.
void lang_print_map(link_context &context) {
  FILE *map = map_stream(context);
  if (map == nullptr) return;
  // The expression hooks must be in place before the first fold, which the statement walk below
  // may reach at once.
  lang_install_expr_hooks(context);
  print_remap_table(context);
  if (context.config.print_map_discarded) print_discarded_sections(context);
  print_memory_configuration(context);
  fputs("\nLinker script and memory map\n\n", map);
  // With reduced memory use no lists are built, and lang_print_input_section walks the whole link
  // table for each section instead: slower, but without the extra storage.
  if (!context.info.reduce_memory_overheads) build_symbol_lists(context);
  // In the fixed phase the assignments are folded with final addresses, which is what the map has
  // to show.
  context.script.expr.phase = lang_fixed_phase;
  ++context.sizing.statement_iteration;
  for (lang_statement_union_type *s = context.script.lang.statement_list.head; s != nullptr; s = s->header.next)
    lang_print_one_statement(context, s, context.script.lang.abs_output_section);
  if (context.emulation != nullptr) emul_write_map_extras(context, map);
  // Frees the symbol lists and cached names, and lets a later use start again with a dot of zero.
  context.sizing.map.reset();
}

// Chooses the printer for one statement. The printers for groups, patterns and output sections
// come back here for their children, and os is the output section whose assignments are folded on
// the way.
void lang_print_one_statement(link_context &context, lang_statement_union_type *s,
                              lang_output_section_statement_type *os) {
  FILE *map = map_stream(context);
  switch (s->header.type) {
    case lang_constructors_statement_enum:
      // The set statements sit in one list of the script, not under this statement. They are
      // printed where CONSTRUCTORS stands, and without sets nothing is printed.
      if (lang_statement_union_type *set = context.script.lang.constructor_list.head) {
        fputs(context.script.lang.sort_constructors ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n", map);
        for (; set != nullptr; set = set->header.next) lang_print_one_statement(context, set, os);
      }
      break;
    case lang_output_section_statement_enum: print_output_section_statement(context, &s->output_section_statement); break;
    case lang_assignment_statement_enum: print_assignment(context, s->assignment_statement, os); break;
    case lang_address_statement_enum:
      fprintf(map, "Address of section %s set to ", s->address_statement.section_name);
      expr_print_to(context.script, map, s->address_statement.address);
      putc('\n', map);
      break;
    case lang_data_statement_enum: print_data_statement(context, s->data_statement); break;
    case lang_fill_statement_enum: {
      fputs(" FILL mask 0x", map);
      fill_type *fill = s->fill_statement.fill;
      for (uint64_t i = 0; fill != nullptr && i < fill->size; ++i) fprintf(map, "%02x", fill->data[i]);
      putc('\n', map);
      break;
    }
    case lang_group_statement_enum:
      fputs("START GROUP\n", map);
      for (lang_statement_union_type *c = s->group_statement.children.head; c != nullptr; c = c->header.next)
        lang_print_one_statement(context, c, os);
      fputs("END GROUP\n", map);
      break;
    case lang_input_section_enum: lang_print_input_section(context, s->input_section.section, false); break;
    case lang_input_statement_enum:
      if (s->input_statement.filename != nullptr) fprintf(map, "LOAD %s\n", s->input_statement.filename);
      break;
    case lang_insert_statement_enum:
      fprintf(map, "INSERT %s %s\n", s->insert_statement.is_before ? "BEFORE" : "AFTER", s->insert_statement.where);
      break;
    case lang_output_statement_enum: {
      // The script's output format, else the one the emulation chose.
      const char *target = context.script.lang.output_target != nullptr ? context.script.lang.output_target
                                                                         : context.settings.default_target;
      fprintf(map, "OUTPUT(%s", s->output_statement.name);
      if (target != nullptr) fprintf(map, " %s", target);
      fputs(")\n", map);
      break;
    }
    case lang_padding_statement_enum: print_padding(context, s->padding_statement); break;
    case lang_reloc_statement_enum: print_reloc_statement(context, s->reloc_statement); break;
    case lang_target_statement_enum: fprintf(map, "TARGET(%s)\n", s->target_statement.target); break;
    case lang_wild_statement_enum: print_wild_statement(context, s->wild_statement, os); break;
    case lang_object_symbols_statement_enum: fputs(" CREATE_OBJECT_SYMBOLS\n", map); break;
    // A new statement kind needs a case here. Until then its number is written to the map and the
    // link stops with an internal error.
    default:
      fprintf(map, "Fail with %d\n", (int)s->header.type);
      internal_error_abort(context.messages, __FILE__, __LINE__, "print_statement");
  }
}

// Prints an input section's name, address, size and file, then its symbols if it was placed. It
// also moves the print dot, which print_local_symbols and later assignments use.
void lang_print_input_section(link_context &context, asection *section, bool discarded) {
  FILE *map = map_stream(context);
  if (map == nullptr) return;
  lang_map_state &state = map_state(context);
  unsigned opb = opb_of(context, section);
  uint64_t size = section->size;
  putc(' ', map);
  fputs(section->name, map);
  // Counts the blank written before the name, so a name of 14 characters already ends the line.
  int length = 1 + (int)strlen(section->name);
  if (length >= name_column - 1) {
    putc('\n', map);
    length = 0;
  }
  spaces(map, name_column - length);
  bool placed = in_output(context, section);
  uint64_t address;
  if (placed) {
    address = section->output_section->vma + section->output_offset;
  } else {
    // A section that is not in the output has no address of its own and is shown at the current
    // dot. Its size is shown as 0 in the script part, where it takes no room, and in full in the
    // discarded list.
    address = state.print_dot;
    if (!discarded) size = 0;
  }
  char buffer[32];
  address_text(context, buffer, address);
  map_line line;
  line.literal("0x");
  line.literal(buffer);
  line.literal(" ");
  line.size(size / opb);
  line.literal(" ");
  line.write(map);
  // The same file name is repeated for each of its sections, so it comes from the cache instead of
  // being formatted again.
  state.input_names.write(context.messages, map, section->owner);
  putc('\n', map);
  if (section->rawsize != 0 && section->rawsize != size) {
    map_line before;
    // The 3 covers "0x" and the blank after the address, so the old size stands right under the
    // new one: with 16 digits that is 35 blanks.
    before.blanks(name_column + 3 + (int)strlen(buffer));
    before.size(section->rawsize / opb);
    before.literal(" (size before relaxing)\n");
    before.write(map);
  }
  // A section outside the output defines no address, so neither its symbols are listed nor the dot
  // moved.
  if (!placed) return;
  if (context.info.reduce_memory_overheads) {
    section_symbol_walk walk{&context, section};
    if (context.info.hash != nullptr) vexa_link_for_each_symbol(context.info.hash, print_symbol_of_section, &walk);
  } else {
    build_symbol_lists(context);
    // Finds the section's group by the order build_symbol_lists sorted in. The null entry in the
    // key is not looked at by the comparison.
    auto [first, last] = std::equal_range(state.symbols.begin(), state.symbols.end(),
                                          lang_map_state::section_symbol{section, nullptr}, section_before);
    // Sorts inside the group only, so the order by section that other searches need is kept.
    // Symbols with one value stay in link table order.
    std::stable_sort(first, last, [](const auto &a, const auto &b) { return a.entry->u.def.value < b.entry->u.def.value; });
    for (auto at = first; at != last; ++at) lang_print_section_symbol(context, at->entry, section);
  }
  // The dot only goes forward here: a section that ends before the current dot, such as an empty
  // one, does not pull it back.
  if (state.print_dot < address + size / opb) state.print_dot = address + size / opb;
  // Must follow the update of the dot, which is the upper end of the range searched for locals.
  if (context.config.print_map_locals) print_local_symbols(context, section, address);
}

// Prints the symbol only if it is defined in this very section. The walk over the whole table in
// lang_print_input_section relies on this test to pick out a section's symbols.
void lang_print_section_symbol(link_context &context, vexa_link_hash_entry *h, asection *section) {
  if (!defined(h) || h->u.def.section != section) return;
  FILE *map = map_stream(context);
  uint64_t value = h->u.def.value + section->output_offset +
                   (section->output_section != nullptr ? section->output_section->vma : 0);
  map_line line;
  line.blanks(name_column);
  line.address(context, value);
  line.blanks(16);
  line.write(map);
  report_to_file(context.messages, map, "%pT\n", h->root.string);
}

// Prints up to count statements to the error stream; a negative count prints to the end of the
// list.
void lang_debug_print_statements(link_context &context, lang_statement_union_type *s, int count) {
  FILE *saved = context.config.map_file;
  // The printers take their stream from the configuration, so it is swapped for the call and must
  // be put back afterwards, or the real map would go to the error stream.
  context.config.map_file = context.messages.error_stream;
  for (; s != nullptr && count != 0; s = s->header.next, --count)
    lang_print_one_statement(context, s, context.script.lang.abs_output_section);
  fflush(context.config.map_file);
  context.config.map_file = saved;
}

// Lists which file and symbol made each as-needed library part of the link. The second column
// starts at 30: a library name of 28 characters gets two blanks, and one of 29 or more ends its
// line.
void lang_print_as_needed(link_context &context) {
  FILE *map = map_stream(context);
  if (map == nullptr || context.messages.as_needed.empty()) return;
  fputs("\nAs-needed library included to satisfy reference by file (symbol)\n\n", map);
  for (const link_messages::as_needed_record &record : context.messages.as_needed) {
    fputs(record.library.c_str(), map);
    int length = (int)record.library.size();
    if (length >= 29) {
      putc('\n', map);
      length = 0;
    }
    spaces(map, 30 - length);
    if (record.by != nullptr) report_to_file(context.messages, map, "%pB ", record.by);
    report_to_file(context.messages, map, "(%pT)\n", record.symbol.c_str());
  }
}

// Takes a symbol that is still common, with its size in the entry, or one that has just been given
// its place in a section. Other kinds are ignored.
void lang_print_common_symbol(link_context &context, vexa_link_hash_entry *h) {
  if (h->kind == vexa_linksym_common) {
    lang_print_common_symbol_sized(context, h->root.string, h->u.c.size,
                                   h->u.c.p != nullptr && h->u.c.p->section != nullptr ? h->u.c.p->section->owner
                                                                                         : nullptr);
    return;
  }
  // Just defined: the common is the last thing in its section, so it runs
  // from its value to the section's end.
  if (h->kind != vexa_linksym_defined || h->u.def.section == nullptr) return;
  asection *section = h->u.def.section;
  // With a section size of 0x40 and the symbol at 0x30, the common has 0x10 bytes. A value past
  // the end gives 0 and not a wrapped difference.
  uint64_t size = section->size >= h->u.def.value ? section->size - h->u.def.value : 0;
  lang_print_common_symbol_sized(context, h->root.string, size, section->owner);
}

void lang_print_common_symbol_sized(link_context &context, const char *name, uint64_t size, vexa *file) {
  FILE *map = map_stream(context);
  if (map == nullptr) return;
  // The flag is kept outside the map state, so the heading is printed once per link even though
  // lang_print_map drops that state.
  if (!context.sizing.map_common_heading_done) {
    context.sizing.map_common_heading_done = true;
    fputs("\nAllocating common symbols\n", map);
    fputs("Common symbol       size              file\n\n", map);
  }
  // The demangled name is allocated for this call and freed below. When there is none, the name is
  // shown as it is in the symbol table.
  char *demangled = context.info.output != nullptr
                        ? vexa_demangle_symbol_name(context.info.output, name,
                                                    (int)(DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2))
                        : nullptr;
  const char *shown = demangled != nullptr ? demangled : name;
  fputs(shown, map);
  // Measured before the free, since the shown text may be the freed string.
  int length = (int)strlen(shown);
  free(demangled);
  if (length >= 19) {
    putc('\n', map);
    length = 0;
  }
  // The digits are made into text first, so that "0x" stands right before them and the padding
  // goes after them. A 64-bit size needs at most 16 digits.
  char digits[24];
  snprintf(digits, sizeof digits, "%" PRIx64, size);
  fprintf(map, "%*s0x%-16s", 20 - length, "", digits);
  report_to_file(context.messages, map, "%pB\n", file);
}

input_name_cache::~input_name_cache() {
  // The stream must be closed before its buffer is freed, because closing writes to the buffer and
  // sets text_ for the last time. If no stream was opened, text_ is still freed.
  if (memory_ != nullptr) fclose(memory_);
  free(text_);
}

// Formats each input's name once into a growing memory stream and copies it from there afterwards.
// The descriptor's address is the key, so a name changed later would not be noticed.
void input_name_cache::write(link_messages &messages, FILE *stream, const vexa *input) {
  auto found = names_.find(input);
  if (found == names_.end()) {
    if (memory_ == nullptr) memory_ = open_memstream(&text_, &size_);
    // size_ is current only because the previous call flushed the stream. The new name starts
    // where the last one ended.
    size_t start = size_;
    if (memory_ != nullptr) report_to_file(messages, memory_, "%pB", input);
    // The flush brings text_ and size_ up to date. If the memory stream can't be opened or
    // flushed, the name is written straight to the map and not cached.
    if (memory_ == nullptr || fflush(memory_) != 0) {
      report_to_file(messages, stream, "%pB", input);
      return;
    }
    // Spans hold offsets and not pointers, because the buffer may move when the stream grows.
    found = names_.emplace(input, span{start, size_ - start}).first;
  }
  fwrite(text_ + found->second.start, 1, found->second.length, stream);
}
