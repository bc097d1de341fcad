// Function and variable entries of a unit: the two-pass scan of its
// debugging entries, abstract origins and specifications, and the name
// indexes used after many symbol lookups.
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "support/dwarf_names.h"
#include "vexa/descriptor.h"
#include "vexa/dwarf2_internal.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/target.h"

namespace {

// Form code of a reference whose value is an offset into the debugging entries of the alternate
// file; _vexa_resolve_abstract_origin opens and loads that file when it meets one.
constexpr uint32_t FORM_GNU_ref_alt = 0x1f20;
// Bounds two recursions separately: the steps along one chain of origins, and the nesting of unit
// preparations that such chains can start.
constexpr unsigned MAX_ORIGIN_DEPTH = 100;

// The last number reported as missing by the entry scan, process-wide.
uint32_t last_missing_abbrev = ~0u;

void dwarf_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Emits the message and then sets the error value, in that order, so the error left behind is
// vexa_err_value_invalid whatever the message code does. Callers only have to return false.
void dwarf_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  _vexa_emit_error_message_va(format, args);
  va_end(args);
  vexa_set_error(vexa_err_value_invalid);
}

bool is_function_tag(uint32_t tag) {
  return tag == DW_TAG_subprogram || tag == DW_TAG_entry_point || tag == DW_TAG_inlined_subroutine;
}

bool is_variable_tag(uint32_t tag) { return tag == DW_TAG_variable || tag == DW_TAG_member; }

// Reverses a singly linked list in place through the given link member and returns the new head;
// null stays null. No node is allocated, so it cannot fail. The scan uses it on lists that were
// built by putting each new entry at the head.
template <typename T>
T *reverse_list(T *head, T *T::*link) {
  T *reversed = nullptr;
  while (head != nullptr) {
    T *next = head->*link;
    head->*link = reversed;
    reversed = head;
    head = next;
  }
  return reversed;
}

// Replaces *target in either case: without a decoded line table there is nothing to look the
// number up in, and a name set earlier becomes null.
void set_file_name(const char **target, comp_unit *unit, uint64_t number) {
  *target = unit->line_table != nullptr
                ? _vexa_line_file_name_kept(unit->line_table, (unsigned)number, unit->stash->owner)
                : nullptr;
}

// Fills a function entry from its attributes, `p` at the first one; its
// ranges go to `trie_root` too unless that is null.
bool fill_function(comp_unit *unit, dwarf_function_entry *func, const dwarf_abbrev_entry *abbrev, byte_reader &p,
                   range_trie_node **trie_root) {
  // The bounds are gathered here and used only after the loop, because attributes may come in any
  // order and a relative high_pc needs low_pc first.
  uint64_t low_pc = 0, high_pc = 0;
  bool high_relative = false, extent_unknown = false;
  for (uint32_t i = 0; i < abbrev->attribute_count; ++i) {
    dwarf_attribute_value attr;
    if (!_vexa_read_attribute(&attr, &abbrev->attributes[i], unit, p)) return false;
    bool integer = _vexa_form_is_integer(&attr);
    switch (attr.name) {
      case DW_AT_call_file:
        if (integer) set_file_name(&func->caller_file, unit, attr.u.val);
        break;
      case DW_AT_call_line:
        if (integer) func->caller_line = (uint32_t)attr.u.val;
        break;
      case DW_AT_abstract_origin:
      case DW_AT_specification:
        // The origin writes into the same fields this entry fills. It keeps a name that is already
        // set unless it brings a linkage name, while its file and line replace those read so far;
        // later attributes of this entry replace them again.
        if (integer && !_vexa_resolve_abstract_origin(unit, &attr, 0, &func->name, &func->is_linkage,
                                                &func->file, &func->line))
          return false;
        break;
      case DW_AT_name:
        // A plain name only fills a gap. As a linkage name overwrites without this test, it wins
        // whichever of the two comes first.
        if (func->name == nullptr && _vexa_form_is_string(&attr)) {
          func->name = attr.u.str;
          // Where the language does not mangle, the plain name is the symbol's name too, so it is
          // marked as a linkage name.
          if (!_vexa_language_mangles_names(unit->lang)) func->is_linkage = true;
        }
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        if (_vexa_form_is_string(&attr) && attr.u.str != nullptr) {
          func->name = attr.u.str;
          func->is_linkage = true;
        }
        break;
      case DW_AT_low_pc:
        // An address that could not be determined drops the whole low/high pair, since one known
        // bound gives no usable range. Ranges read from DW_AT_ranges are kept.
        if (attr.unknown) extent_unknown = true;
        else if (integer) low_pc = attr.u.val;
        break;
      case DW_AT_high_pc:
        if (attr.unknown) {
          extent_unknown = true;
        } else if (integer) {
          high_pc = attr.u.val;
          // The form decides the meaning: an address form gives the end itself, another integer
          // form the length from low_pc.
          high_relative = !high_pc_is_address(attr.form);
        }
        break;
      case DW_AT_ranges:
        if (ranges_form(&attr) &&
            !_vexa_read_ranges_attribute(unit, &func->arange, trie_root, &attr))
          return false;
        break;
      case DW_AT_decl_file:
        if (integer) set_file_name(&func->file, unit, attr.u.val);
        break;
      case DW_AT_decl_line:
        if (integer) func->line = (uint32_t)attr.u.val;
        break;
      default:
        break;
    }
  }
  // Zero means that no usable high_pc was read, so an entry with only a low_pc adds no range.
  // Example: low_pc 0x1000 with a relative high_pc of 0x40 gives the range from 0x1000 up to, not
  // including, 0x1040.
  if (high_pc != 0 && !extent_unknown) {
    if (high_relative) high_pc += low_pc;
    if (!_vexa_add_unit_range(unit, &func->arange, trie_root, low_pc, high_pc)) return false;
  }
  return true;
}

// Fills a variable entry from its attributes, `p` at the first one.
bool fill_variable(comp_unit *unit, dwarf_variable_entry *var, const dwarf_abbrev_entry *abbrev, byte_reader &p) {
  // Returns false only when an attribute cannot be read. The entry comes in zeroed apart from its
  // tag, offset and stack flag, so whatever is not found stays null or 0.
  for (uint32_t i = 0; i < abbrev->attribute_count; ++i) {
    dwarf_attribute_value attr;
    if (!_vexa_read_attribute(&attr, &abbrev->attributes[i], unit, p)) return false;
    bool integer = _vexa_form_is_integer(&attr);
    switch (attr.name) {
      case DW_AT_specification:
        if (integer && attr.u.val != 0) {
          // A variable entry has no linkage flag, so the one the resolver may set goes to a local
          // that is not read. A failed specification is only reported and the remaining attributes
          // are still read, whereas fill_function gives up on a failed origin.
          bool dropped;
          if (!_vexa_resolve_abstract_origin(unit, &attr, 0, &var->name, &dropped, &var->file,
                                       &var->line))
            _vexa_emit_error_message(
                "DWARF error: could not find variable specification at offset 0x%lx",
                (unsigned long)attr.u.val);
        }
        break;
      case DW_AT_name:
        // Unlike in fill_function, the entry's own name replaces one taken from a specification
        // read before it.
        if (_vexa_form_is_string(&attr)) var->name = attr.u.str;
        break;
      case DW_AT_decl_file:
        if (integer) set_file_name(&var->file, unit, attr.u.val);
        break;
      case DW_AT_decl_line:
        if (integer) var->line = (uint32_t)attr.u.val;
        break;
      case DW_AT_external:
        // An external variable has static storage even when no location is given, as in a
        // declaration.
        if (integer && attr.u.val != 0) var->stack = false;
        break;
      case DW_AT_location:
        switch (attr.form) {
          case DW_FORM_block: case DW_FORM_block1: case DW_FORM_block2: case DW_FORM_block4:
          case DW_FORM_exprloc:
            // An expression that starts with DW_OP_addr places the variable at a fixed address, so
            // it is not on the stack.
            if (attr.u.blk->data != nullptr && attr.u.blk->size > 0 &&
                attr.u.blk->data[0] == DW_OP_addr) {
              var->stack = false;
              // The operand is taken only when it is the rest of the expression: with 8-byte
              // addresses the block must be 9 bytes, the opcode and the address. With more
              // operations behind it the variable still counts as static, but its address stays 0.
              if (attr.u.blk->size == unit->addr_size + 1u) {
                byte_reader q = _vexa_dwarf_reader(unit->abfd, attr.u.blk->data + 1,
                                             attr.u.blk->data + attr.u.blk->size);
                var->addr = q.unsigned_of(unit->addr_size);
              }
            } else if (attr.u.blk->data != nullptr && attr.u.blk->size > 1 &&
                       attr.u.blk->data[0] == DW_OP_addrx) {
              // DWARF 5 names static addresses through .debug_addr.
              var->stack = false;
              byte_reader q = _vexa_dwarf_reader(unit->abfd, attr.u.blk->data + 1,
                                           attr.u.blk->data + attr.u.blk->size);
              uint64_t index = q.uleb128();
              // The index has a variable length, so the check is that reading it ended exactly at
              // the end of the block; otherwise the address is left at 0.
              if (!q.failed() && q.at_end()) var->addr = _vexa_fetch_indexed_address(unit, index);
            }
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// One step of a walk over a unit's entries: the next entry's offset and
// abbreviation, or the end of a list of children (the level lowered), or a
// failure with the error set: the entries run out, or a number names no
// abbreviation (reported once a number).
enum class entry_step { entry, end_of_children, failed };

// On `entry` the reader stands at the first attribute. The caller must then read or skip all
// attributes and raise the level if the entry has children, or the next call would start in the
// wrong place. Walks start at level 0 and end when the level falls below it.
inline entry_step next_entry(comp_unit *unit, byte_reader &p, int &level, uint64_t &offset,
                             dwarf_abbrev_entry *&abbrev) {
  if (exhausted(p)) return entry_step::failed;
  offset = p.position();
  uint32_t number = (uint32_t)p.uleb128();
  // Number 0 is the null entry that closes a list of siblings; it has no abbreviation and no
  // attributes.
  if (number == 0) {
    --level;
    return entry_step::end_of_children;
  }
  abbrev = _vexa_lookup_abbrev(number, unit->abbrevs);
  if (abbrev == nullptr) {
    // Only the message is held back for a repeated number; the error is set and the walk fails
    // each time.
    if (number != last_missing_abbrev) {
      last_missing_abbrev = number;
      _vexa_emit_error_message("DWARF error: could not find abbrev number %u", number);
    }
    vexa_set_error(vexa_err_value_invalid);
    return entry_step::failed;
  }
  return entry_step::entry;
}

// Builds the unit's function and variable tables. The first pass creates the entries with their
// offsets and caller links while skipping attributes; the second goes back to each offset and
// fills the entry. The line table must have been decoded before, as file names are taken from it.
// Entries come from the arena and stay there on failure.
bool scan_unit_for_symbols(comp_unit *unit) {
  // For each level of the current path, the function entry open there, or null for another kind of
  // entry. It doubles in size when the nesting goes deeper than 32 levels.
  std::vector<dwarf_function_entry *> nested(32, nullptr);
  // Offsets of entries count from the unit's header.
  byte_reader entries = _vexa_dwarf_reader(unit->abfd, unit->info_ptr_unit, unit->end_ptr);
  size_t first_child = (size_t)(unit->first_child_die_ptr - unit->info_ptr_unit);

  // First pass: make the entries and link inlined subroutines to callers.
  byte_reader p = entries;
  p.seek(first_child);
  int level = 0;
  while (level >= 0) {
    uint64_t offset = 0;
    dwarf_abbrev_entry *abbrev = nullptr;
    entry_step step = next_entry(unit, p, level, offset, abbrev);
    if (step == entry_step::end_of_children) continue;
    if (step == entry_step::failed) return false;
    if ((size_t)level >= nested.size()) nested.resize(nested.size() * 2, nullptr);
    if (is_function_tag(abbrev->tag)) {
      auto *func = static_cast<dwarf_function_entry *>(
          vexa_pool_alloc_zeroed(unit->stash->owner, sizeof(dwarf_function_entry)));
      if (func == nullptr) return false;
      func->tag = abbrev->tag;
      func->unit_offset = offset;
      func->prev_func = unit->function_table;
      unit->function_table = func;
      unit->number_of_functions++;
      // The caller is the nearest function entry above. Example: for a subprogram at level 0, a
      // lexical block at level 1 and an inlined subroutine at level 2, slot 1 is null and slot 0
      // gives the subprogram. Without an enclosing function the link stays null.
      if (func->tag == DW_TAG_inlined_subroutine)
        for (int i = level - 1; i >= 0; --i)
          if (nested[i] != nullptr) {
            func->caller_func = nested[i];
            break;
          }
      nested[level] = func;
    } else {
      nested[level] = nullptr;
      if (is_variable_tag(abbrev->tag)) {
        auto *var = static_cast<dwarf_variable_entry *>(
            vexa_pool_alloc_zeroed(unit->stash->owner, sizeof(dwarf_variable_entry)));
        if (var == nullptr) return false;
        var->tag = abbrev->tag;
        // Assumed to be on the stack until fill_variable finds the external flag or a static
        // address. Variables still marked so are left out of the name index.
        var->stack = true;
        var->unit_offset = offset;
        var->prev_var = unit->variable_table;
        unit->variable_table = var;
      }
    }
    // Moves the reader past the attributes to the next entry; their sizes depend on the forms, so
    // they must be stepped through even though nothing is kept.
    if (!_vexa_skip_attributes(abbrev, unit, p)) return false;
    if (abbrev->has_children) {
      ++level;
      if ((size_t)level >= nested.size()) nested.resize(nested.size() * 2, nullptr);
      nested[level] = nullptr;
    }
  }
  // Entries were put at the head, so the lists run backwards. Until they are reversed again below,
  // prev_func and prev_var lead to the following entry of the unit.
  unit->function_table = reverse_list(unit->function_table, &dwarf_function_entry::prev_func);
  unit->variable_table = reverse_list(unit->variable_table, &dwarf_variable_entry::prev_var);

  // Second pass: fill them from their attributes. Both lists run in the
  // order of the entries, so merging them visits each function and variable
  // entry where it stands, in the order of the walk, without decoding the
  // entries between them again.
  dwarf_function_entry *next_func = unit->function_table;
  dwarf_variable_entry *next_var = unit->variable_table;
  bool ok = true;
  while (ok && (next_func != nullptr || next_var != nullptr)) {
    dwarf_function_entry *func = nullptr;
    dwarf_variable_entry *var = nullptr;
    uint64_t offset;
    // Takes whichever list has the lower offset. Example: functions at 0x2d and 0x90 and a
    // variable at 0x50 are filled in the order 0x2d, 0x50, 0x90. Offsets never tie, because an
    // entry goes into one list only.
    if (next_var == nullptr || (next_func != nullptr && next_func->unit_offset < next_var->unit_offset)) {
      func = next_func;
      next_func = func->prev_func;
      offset = func->unit_offset;
    } else {
      var = next_var;
      next_var = var->prev_var;
      offset = var->unit_offset;
    }
    p = entries;
    p.seek((size_t)offset);
    // Reading the number again also brings the reader to the first attribute, where the fill
    // functions expect it.
    dwarf_abbrev_entry *abbrev = _vexa_lookup_abbrev((uint32_t)p.uleb128(), unit->abbrevs);
    if (p.failed() || abbrev == nullptr) {
      // Leaves the loop rather than the function, so that both lists are turned back below even on
      // failure.
      ok = false;
      break;
    }

    ok = func != nullptr ? fill_function(unit, func, abbrev, p, &unit->file->trie_root)
                         : fill_variable(unit, var, abbrev, p);
  }
  // Restores the order that the link names describe: the last entry of the unit at the head, each
  // link leading to an earlier one.
  unit->function_table = reverse_list(unit->function_table, &dwarf_function_entry::prev_func);
  unit->variable_table = reverse_list(unit->variable_table, &dwarf_variable_entry::prev_var);
  return ok;
}

// Constructor called by the hash table. A null entry means that space for the larger derived
// record must be taken here, before the base constructor fills its part; the casts rely on the
// base lying at the start of the record.
vexa_hash_entry *name_index_entry_new(vexa_hash_entry *entry, vexa_hash_table *table,
                                      const char *string) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(name_index_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = vexa_hash_entry_new(entry, table, string);
  if (entry != nullptr) reinterpret_cast<name_index_entry *>(entry)->head = nullptr;
  return entry;
}

// Adds one more entry under a name. Equal names share one hash entry and are chained in front, so
// the newest insertion is met first. Nodes come from the table's own memory and go with it.
bool insert_name(name_index_table *table, const char *name, void *info) {
  auto *entry = reinterpret_cast<name_index_entry *>(vexa_hash_lookup(&table->base, name, true, false));
  if (entry == nullptr) return false;
  auto *node = static_cast<name_index_node *>(vexa_hash_allocate(&table->base, sizeof(name_index_node)));
  if (node == nullptr) return false;
  node->info = info;
  node->next = entry->head;
  entry->head = node;
  return true;
}

}  // namespace

// Tells whether a plain name may differ from the symbol's name. Codes that are not listed,
// including unknown ones, answer true, so their plain names are not taken for linkage names.
bool _vexa_language_mangles_names(uint32_t lang) {
  switch (lang) {
    case 0x01: case 0x02: case 0x05: case 0x06: case 0x07: case 0x09: case 0x0c: case 0x0f:
    case 0x12: case 0x1d: case 0x2c: case 0x2d: case 0x31: case 0x3e: case 0x3f: case 0x8001:
    case 0x8004: case 0x8006: case 0x8007: case 0x8765:
      return false;
    default:
      return true;
  }
}

// Finds the function holding an address without building the unit's tables. *function is null
// unless the answer is `found`. This walk does not set caller_func, and file names are null if the
// unit's line table is not decoded.
once_answer _vexa_function_answer_once(comp_unit *unit, uint64_t address, dwarf_function_entry **function) {
  *function = nullptr;
  if (unit->first_child_die_ptr >= unit->end_ptr) return once_answer::none;
  byte_reader p = _vexa_dwarf_reader(unit->abfd, unit->info_ptr_unit, unit->end_ptr);
  p.seek((size_t)(unit->first_child_die_ptr - unit->info_ptr_unit));
  // The entries one walk, each function entry filled where it stands (its
  // ranges kept out of the trie), the others stepped over. Among the ranges
  // that hold the address the shortest wins, the later entry among equals,
  // as in the table of the prepared unit.
  dwarf_function_entry *best = nullptr;
  uint64_t best_length = 0;
  // Two records are enough for the whole walk: the best so far and one being filled. They trade
  // places when a better one is found, so at most two are taken from the arena.
  dwarf_function_entry *scratch = nullptr;
  int level = 0;
  while (level >= 0) {
    uint64_t offset = 0;
    dwarf_abbrev_entry *abbrev = nullptr;
    entry_step step = next_entry(unit, p, level, offset, abbrev);
    if (step == entry_step::end_of_children) continue;
    if (step == entry_step::failed) return once_answer::failed;
    if (is_function_tag(abbrev->tag)) {
      if (scratch == nullptr) {
        scratch = static_cast<dwarf_function_entry *>(
            vexa_pool_alloc(unit->stash->owner, sizeof(dwarf_function_entry)));
        if (scratch == nullptr) return once_answer::failed;
      }
      *scratch = dwarf_function_entry{};
      // The record was cleared just above because it may hold a rejected entry, whose name would
      // block the new one and whose ranges would count as its own.
      scratch->tag = abbrev->tag;
      scratch->unit_offset = offset;
      if (!fill_function(unit, scratch, abbrev, p, nullptr)) return once_answer::failed;
      bool holds = false;
      uint64_t shortest = 0;
      for (const address_range *r = &scratch->arange; r != nullptr; r = r->next) {
        // Ranges include their low end and exclude their high end; empty or inverted ones hold
        // nothing.
        if (r->low >= r->high || address < r->low || address >= r->high) continue;
        uint64_t length = r->high - r->low;
        if (!holds || length < shortest) shortest = length;
        holds = true;
      }
      // Example: for address 0x1044, a function over 0x1000 to 0x1100 has length 0x100 and a
      // subroutine inlined at 0x1040 to 0x1050 has length 0x10, so the inlined one wins. The equal
      // sign lets a nested entry with the same extent, which comes later, replace its parent.
      if (holds && (best == nullptr || shortest <= best_length)) {
        best_length = shortest;
        std::swap(best, scratch);
      }
    } else if (!_vexa_skip_attributes(abbrev, unit, p)) {
      return once_answer::failed;
    }
    if (abbrev->has_children) ++level;
  }
  if (best == nullptr) return once_answer::none;
  *function = best;
  return once_answer::found;
}

// Decodes the line table and then scans the entries. Every failure marks the unit with its error
// flag. A unit without a line program fails at once.
bool _vexa_comp_unit_prepare_lookup_slow(comp_unit *unit) {
  if (!unit->stmtlist) {
    unit->error = true;
    return false;
  }
  // Must be stored before the scan. The scan needs it for file names, and an origin that leads
  // from another unit back to this one finds it set and does not prepare this unit a second time.
  unit->line_table = _vexa_decode_line_info(unit);
  if (unit->line_table == nullptr) {
    unit->error = true;
    return false;
  }
  // Origins in other units prepare those units in turn; a hostile chain
  // through many units must not exhaust the stack.
  static unsigned preparing_depth = 0;
  if (preparing_depth >= MAX_ORIGIN_DEPTH) {
    dwarf_error("DWARF error: abstract instance recursion detected");
    unit->error = true;
    return false;
  }
  ++preparing_depth;
  // A unit whose entry has no children has nothing to scan and counts as done. The depth is
  // lowered again on success and failure alike.
  bool scanned = unit->first_child_die_ptr >= unit->end_ptr || scan_unit_for_symbols(unit);
  --preparing_depth;
  if (!scanned) {
    unit->error = true;
    return false;
  }
  return true;
}

// Follows a reference to another entry and collects its name, file and line, going on through
// specifications. What is not found is left as the caller had it. The work has two steps: find the
// unit that holds the entry, then read the entry with that unit's abbreviations, language and line
// table.
bool _vexa_resolve_abstract_origin(comp_unit *unit, const dwarf_attribute_value *attr, unsigned depth,
                             const char **name, bool *is_linkage, const char **filename,
                             unsigned *linenumber) {
  if (depth >= MAX_ORIGIN_DEPTH) {
    dwarf_error("DWARF error: abstract instance recursion detected");
    return false;
  }
  uint64_t die_ref = attr->u.val;
  dwarf2_debug *stash = unit->stash;
  const vexa_byte *info_ptr;
  const vexa_byte *info_end;
  comp_unit *holder = unit;

  if (attr->form == DW_FORM_ref_addr || attr->form == FORM_GNU_ref_alt) {
    dwarf2_debug_file *file;
    if (attr->form == DW_FORM_ref_addr) {
      // A section offset of 0 is taken as no origin at all and is not an error.
      if (die_ref == 0) return true;
      file = unit->file;
      // Checked before the offset is added to the buffer, so the pointer formed below stays inside
      // the section.
      if (die_ref >= file->dwarf_info_size) {
        dwarf_error("DWARF error: invalid abstract instance DIE ref");
        return false;
      }
    } else {
      file = &stash->alt;
      if (file->abfd == nullptr && !_vexa_dwarf_open_alt_file(stash, nullptr)) {
        dwarf_error("DWARF error: unable to read alt ref %lu", (unsigned long)die_ref);
        return false;
      }
      // The position for reading units is set only when the section has just been loaded; doing it
      // each time would throw away the progress of earlier lookups.
      bool first_load = file->dwarf_info_buffer == nullptr;
      if (!_vexa_load_debug_section_bytes(file, &stash->debug_sections[debug_info_alt],
                                    die_ref, &file->dwarf_info_buffer, &file->dwarf_info_size)) {
        dwarf_error("DWARF error: unable to read alt ref %lu", (unsigned long)die_ref);
        return false;
      }
      if (first_load) file->info_ptr = file->dwarf_info_buffer;
      // Only a first guess, null if no unit has been read yet; the test below checks whether it
      // really holds the entry.
      holder = file->all_comp_units;
    }
    info_ptr = file->dwarf_info_buffer + die_ref;
    info_end = file->dwarf_info_buffer + file->dwarf_info_size;
    if (holder == nullptr || holder->file != file || info_ptr < holder->info_ptr_unit ||
        info_ptr >= holder->end_ptr) {
      // Units already known are searched first. After that, further units are read one at a time
      // until one covers the entry or no more come, so a forward reference reads no more units
      // than it needs.
      holder = _vexa_find_unit_holding(file, info_ptr);
      while (holder == nullptr) {
        comp_unit *next = _vexa_stash_comp_unit(stash, file);
        if (next == nullptr) break;
        if (info_ptr >= next->info_ptr_unit && info_ptr < next->end_ptr) holder = next;
      }
      if (holder == nullptr) {
        dwarf_error("DWARF error: unable to locate abstract instance DIE ref %lu",
                    (unsigned long)die_ref);
        return false;
      }
    }
    // Narrowed from the section to the unit, so that reading the entry cannot run into the next
    // unit.
    info_end = holder->end_ptr;
  } else {
    uint64_t unit_length = unit->end_ptr - unit->info_ptr_unit;
    // Other forms count from the unit's header. Offset 0 would be the header itself, and an offset
    // equal to the length lies just past the end. Example: with the header at 0x200, a reference
    // of 0x35 means the entry at 0x235.
    if (die_ref == 0 || die_ref >= unit_length) {
      dwarf_error("DWARF error: invalid abstract instance DIE ref");
      return false;
    }
    info_ptr = unit->info_ptr_unit + die_ref;
    info_end = unit->end_ptr;
  }

  // Abbreviation numbers have meaning only within the unit that holds the entry, hence the
  // holder's table and not that of the referring unit.
  byte_reader entry = _vexa_dwarf_reader(holder->abfd, info_ptr, info_end);
  uint32_t number = (uint32_t)entry.uleb128();
  // The reference leads to a null entry, which has nothing to offer; this counts as success.
  if (number == 0) return true;
  dwarf_abbrev_entry *abbrev = _vexa_lookup_abbrev(number, holder->abbrevs);
  if (abbrev == nullptr) {
    dwarf_error("DWARF error: could not find abbrev number %u", number);
    return false;
  }
  for (uint32_t i = 0; i < abbrev->attribute_count; ++i) {
    dwarf_attribute_value value;
    // An unreadable attribute ends the collection but not the lookup: what was found so far is
    // kept and the result is true.
    if (!_vexa_read_attribute(&value, &abbrev->attributes[i], holder, entry)) break;
    switch (value.name) {
      case DW_AT_name:
        if (*name == nullptr && _vexa_form_is_string(&value)) {
          *name = value.u.str;
          if (!_vexa_language_mangles_names(holder->lang)) *is_linkage = true;
        }
        break;
      case DW_AT_specification:
        // A definition may leave its name to the declaration it completes. The depth grows with
        // each step, so references that form a loop end with an error.
        if (_vexa_form_is_integer(&value) &&
            !_vexa_resolve_abstract_origin(holder, &value, depth + 1, name, is_linkage, filename,
                                     linenumber))
          return false;
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        if (_vexa_form_is_string(&value) && value.u.str != nullptr) {
          *name = value.u.str;
          *is_linkage = true;
        }
        break;
      case DW_AT_decl_file:
        // The holder's own line table names its files; it may not be decoded yet.
        if (holder != unit && holder->line_table == nullptr && !comp_unit_prepare_lookup(holder)) {
          vexa_set_error(vexa_err_value_invalid);
          return false;
        }
        // The name is kept for the arena of the referring unit's state, because it ends up in that
        // unit's function or variable entry.
        if (_vexa_form_is_integer(&value) && holder->line_table != nullptr) {
          *filename = _vexa_line_file_name_kept(holder->line_table, (unsigned)value.u.val, unit->stash->owner);
        }
        break;
      case DW_AT_decl_line:
        if (_vexa_form_is_integer(&value)) *linenumber = (unsigned)value.u.val;
        break;
      default:
        break;
    }
  }
  return true;
}

// Returns an empty index, or null when memory runs out, with nothing left allocated. Release it
// with _vexa_free_name_index.
name_index_table *_vexa_create_name_index() {
  auto *table = static_cast<name_index_table *>(calloc(1, sizeof(name_index_table)));
  if (table == nullptr) return nullptr;
  if (!vexa_hash_table_init(&table->base, name_index_entry_new, sizeof(name_index_entry))) {
    free(table);
    return nullptr;
  }
  return table;
}

// Accepts null. The hash table's memory, with the entries and nodes in it, must go before the
// record that leads to it.
void _vexa_free_name_index(name_index_table *table) {
  if (table == nullptr) return;
  vexa_hash_table_release(&table->base);
  free(table);
}

// Brings the name indexes up to date with the units read so far. hash_units_head remembers the
// newest unit indexed, so each call adds only those read since; both hash tables must already
// exist.
bool _vexa_build_unit_lookup_tables(dwarf2_debug *stash) {
  if (stash->f.all_comp_units == stash->hash_units_head) return true;
  // prev_unit leads from older to newer units. Example: with A and B indexed and C and D read
  // since, the loop starts at C, goes on to D and ends; on the first call it starts at the oldest
  // unit.
  comp_unit *each = stash->hash_units_head != nullptr ? stash->hash_units_head->prev_unit
                                                      : stash->f.last_comp_unit;
  for (; each != nullptr; each = each->prev_unit) {
    if (!comp_unit_prepare_lookup(each)) {
      stash->info_hash_status = 2;
      return false;
    }
    // The table runs from the unit's last function to its first and insert_name puts each in
    // front, so among equal names in a unit the earliest is met first, and newer units come before
    // older ones.
    for (dwarf_function_entry *f = each->function_table; f != nullptr; f = f->prev_func)
      if (f->name != nullptr && !insert_name(stash->funcinfo_hash_table, f->name, f)) {
        stash->info_hash_status = 2;
        return false;
      }
    // Only variables with static storage, a name and a known file are indexed; locals on the stack
    // have no fixed address to match with a symbol.
    for (dwarf_variable_entry *v = each->variable_table; v != nullptr; v = v->prev_var)
      if (!v->stack && v->file != nullptr && v->name != nullptr &&
          !insert_name(stash->varinfo_hash_table, v->name, v)) {
        stash->info_hash_status = 2;
        return false;
      }
    each->cached = true;
  }
  // Moved forward only after every new unit went in; the failing exits above leave it where it
  // was.
  stash->hash_units_head = stash->f.all_comp_units;
  return true;
}
