// The generic linker's first half: loading an input's symbols, the state
// machine that adds one symbol to the link hash table, and the archive
// search that loads only the members that define undefined symbols.
#include <cstdlib>
#include <cstring>

#include "vexa/archive.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {

// The order of the enumerators is the order of the rows in action_table, so moving or inserting
// one means changing the table with it.
enum link_row : unsigned {
  row_undefined,
  row_undefined_weak,
  row_defined,
  row_defined_weak,
  row_common,
  row_indirect,
  row_warning,
  row_set_element,
};

// Zero is internal_error, so a cell left out of action_table would abort the link instead of
// passing unnoticed.
enum link_action : uint32_t {
  internal_error = 0,
  make_undefined = 1,
  make_undefined_weak = 2,
  define = 3,
  define_weak = 4,
  make_common = 5,
  mark_referenced = 6,
  report_common = 7,
  report_common_then_define = 8,
  no_action = 9,
  grow_common = 10,
  report_redefinition = 11,
  define_over_indirect = 12,
  make_indirect = 13,
  report_common_then_indirect = 14,
  collect_set_element = 15,
  make_warning_entry = 16,
  warn_or_defer = 17,
  follow_target = 18,
  mark_referenced_then_follow = 19,
  warn_then_follow = 20,
};

// Row: the kind of symbol being added; column: the entry's kind
// (new, undefined, undefined weak, defined, defined weak, common, indirect, warning).
const uint32_t action_table[8][8] = {
    {make_undefined, no_action, make_undefined, mark_referenced, mark_referenced, no_action,
     mark_referenced_then_follow, warn_then_follow},
    {make_undefined_weak, no_action, no_action, mark_referenced, mark_referenced, no_action,
     mark_referenced_then_follow, warn_then_follow},
    {define, define, define, report_redefinition, define, report_common_then_define,
     define_over_indirect, follow_target},
    {define_weak, define_weak, define_weak, no_action, no_action, no_action, no_action,
     follow_target},
    {make_common, make_common, make_common, report_common, make_common, grow_common,
     mark_referenced_then_follow, warn_then_follow},
    {make_indirect, make_indirect, make_indirect, report_redefinition, make_indirect,
     report_common_then_indirect, define_over_indirect, follow_target},
    {make_warning_entry, warn_or_defer, warn_or_defer, warn_or_defer, warn_or_defer, warn_or_defer,
     warn_or_defer, no_action},
    {collect_set_element, collect_set_element, collect_set_element, collect_set_element,
     collect_set_element, collect_set_element, follow_target, follow_target},
};

constexpr flagword global_like_flags =
    VEXA_SYM_INDIRECT | VEXA_SYM_WARNING | VEXA_SYM_GLOBAL | VEXA_SYM_CONSTRUCTOR | VEXA_SYM_WEAK;

// The section counts as well as the flags: an undefined, common or indirect symbol enters the link
// even when its reader set none of the flags above. Everything else is local and is skipped.
bool is_global_like(const asymbol *symbol) {
  return (symbol->flags & global_like_flags) != 0 || vexa_is_und_section(symbol->section) ||
         vexa_is_com_section(symbol->section) || vexa_is_ind_section(symbol->section);
}

// Rounds the size up to a power of two and caps the result at 16 bytes. A 6-byte common gets power
// 3, so 8-byte alignment; a 100-byte one would get 7 and is cut to 4.
unsigned common_alignment_power(vexa_size_type size) {
  unsigned power = vexa_ceil_log2(size);
  return power > 4 ? 4 : power;
}

// The section a common symbol is allocated in, made in `owner` when needed;
// NULL when it cannot be made.
asection *common_section_in(vexa *owner, asection *section) {
  const char *name = section == vexa_com_section_ptr ? "COMMON" : section->name;
  asection *made = vexa_get_or_create_section(owner, name);
  // A standard section does not belong to this input, so its flags are left alone.
  if (made != nullptr && !vexa_is_std_section(made)) made->flags |= VEXA_SEC_ALLOC;
  return made;
}

// The generic common section, or one owned by another input, is replaced by a section made in this
// input. A section that the input owns, or that has no owner, is used as it is.
asection *common_section_for(vexa *input, asection *section) {
  if (section == vexa_com_section_ptr || (section->owner != nullptr && section->owner != input))
    return common_section_in(input, section);
  return section;
}

// An entry counts as being on the undefined list when its next link is set or when it is the tail,
// whose link is null. The mark_referenced action links an entry to itself to pass the same test.
// With plugins active the list proves nothing, and only the two non_ir flags count.
bool is_referenced(const vexa_link_info *info, const vexa_link_hash_entry *h) {
  if (h->non_ir_ref_regular || h->non_ir_ref_dynamic) return true;
  return !info->plugins_active && (h->u.undef.next != nullptr || info->hash->undefs_tail == h);
}

// The input that an entry's warning is reported against.
vexa *entry_input(vexa_link_hash_entry *h) {
  // The step limit ends the walk even if warning entries link in a circle; the result is then NULL
  // by way of the default case.
  for (unsigned steps = 0; h != nullptr && h->kind == vexa_linksym_warning && steps < 64; ++steps)
    h = h->u.i.link;
  if (h == nullptr) return nullptr;
  switch (h->kind) {
    case vexa_linksym_undefined:
    case vexa_linksym_undefined_weak:
      return h->u.undef.owner;
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak:
      return h->u.def.section != nullptr ? h->u.def.section->owner : nullptr;
    case vexa_linksym_common:
      return h->u.c.p != nullptr && h->u.c.p->section != nullptr ? h->u.c.p->section->owner : nullptr;
    default:
      return nullptr;
  }
}

// Accepts the marker with two or three leading underscores: for three, the first is skipped before
// comparing. It only prints a message, and the symbol is still added afterwards.
void check_lto_slim(vexa_link_info *info, vexa *input, const char *name) {
  if (vexa_link_relocatable(info) || name[0] != '_' || name[1] != '_') return;
  const char *rest = name[2] == '_' ? name + 1 : name;
  if (strcmp(rest, "__quarn_lto_slim") == 0)
    _vexa_emit_error_message("%pB: plugin needed to handle lto object", input);
}

void report_loop(vexa *input, const char *name, const char *string) {
  _vexa_emit_error_message("%pB: indirect symbol `%s' to `%s' is a loop", input, name,
                           string != nullptr ? string : "");
  vexa_set_error(vexa_err_unsupported_operation);
}

// Feeds each global-like symbol to the state machine and stores the resulting entry in the
// symbol's udata, tying the input's symbol to the link table. The first failure stops the input,
// leaving the symbols before it already added.
bool add_object_symbols(vexa *input, vexa_link_info *info) {
  if (!vexa_default_link_load_symbols(input)) return false;
  asymbol **symbols = input->outsymbols;
  unsigned count = input->symcount;
  // Entries may be treated as vexa_generic_link_hash_entry only when the table is of the generic
  // type, and symbols are shared with the output only when both use the same target.
  bool same_target = info->output != nullptr && info->output->target == input->target &&
                     info->hash != nullptr && info->hash->type == vexa_link_generic_table;
  for (unsigned i = 0; i < count; ++i) {
    asymbol *p = symbols[i];
    if (p == nullptr || p->name == nullptr || p->section == nullptr || !is_global_like(p)) continue;
    const char *name = p->name;
    const char *string = p->name;
    // An indirect symbol takes two slots: its own name, then a symbol whose name is the target.
    // For the pair "foo", "bar", name is "foo" and string is "bar". The extra increment keeps the
    // second slot from being added as a symbol of its own.
    if (((p->flags & VEXA_SYM_INDIRECT) != 0 || vexa_is_ind_section(p->section)) && i + 1 < count) {
      if (symbols[i + 1] != nullptr && symbols[i + 1]->name != nullptr) string = symbols[i + 1]->name;
      // The order is reversed for a warning: the first slot's name is the message text, and the
      // second slot names the symbol it is about.
      ++i;
    } else if ((p->flags & VEXA_SYM_WARNING) != 0 && i + 1 < count) {
      if (symbols[i + 1] != nullptr && symbols[i + 1]->name != nullptr) name = symbols[i + 1]->name;
      ++i;
    }

    vexa_link_hash_entry *entry = nullptr;
    // Passing copy as false means that a warning's text is kept by pointer, so the input's symbol
    // names must live as long as the link table.
    if (!_vexa_generic_link_add_one_symbol(info, input, name, p->flags, p->section, p->value,
                                           string, false, false, &entry))
      return false;

    // Collecting a set element does not change an entry's kind, so an entry created just for that
    // is still new here. It stands for no real symbol and is not recorded.
    if ((p->flags & VEXA_SYM_CONSTRUCTOR) != 0 &&
        (entry == nullptr || entry->kind == vexa_linksym_new)) {
      p->udata.p = nullptr;
      continue;
    }
    if (same_target && entry != nullptr) {
      vexa_generic_link_hash_entry *g = vexa_generic_entry(entry);
      // The first symbol seen is kept until a better one comes. An undefined symbol never replaces
      // another, a common one replaces only an undefined one, and a definition replaces whatever
      // is there. So undefined, common, defined ends with the definition, while defined then
      // common keeps the definition.
      if (g->sym == nullptr ||
          (!vexa_is_und_section(p->section) &&
           (!vexa_is_com_section(p->section) || vexa_is_und_section(g->sym->section)))) {
        g->sym = p;
        if (vexa_is_com_section(p->section)) p->flags |= VEXA_SYM_OLD_COMMON;
      }
    }
    p->udata.p = entry;
  }
  return true;
}

}  // namespace

// A non-null outsymbols means the input is already loaded, so repeated calls are cheap. The
// archive search depends on this: it loads a member's symbols to examine them, and adding the
// member may then ask for them again.
bool vexa_default_link_load_symbols(vexa *input) {
  if (input->outsymbols != nullptr) return true;
  long bound = input->target->symtab_bound(input);
  if (bound < 0) return false;
  asymbol **symbols = nullptr;
  if (bound > 0) {
    symbols = static_cast<asymbol **>(vexa_pool_alloc(input, (size_t)bound));
    if (symbols == nullptr) return false;
  } else {
    // Room for the terminating NULL, so that a symbol-less input is loaded once.
    symbols = static_cast<asymbol **>(vexa_pool_alloc_zeroed(input, sizeof(asymbol *)));
    if (symbols == nullptr) return false;
  }
  long count = input->target->read_symtab(input, symbols);
  if (count < 0) return false;
  // The bound is in bytes and the count in pointers. With 8-byte pointers, a bound of 24 accepts a
  // count of 3 and rejects 4.
  if (bound > 0 && (unsigned long)count * sizeof(asymbol *) > (unsigned long)bound) {
    // A reader that wrote past its own bound cannot be trusted.
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  // The fields are set only once every check has passed, so after a failed load the input still
  // counts as not loaded.
  input->outsymbols = symbols;
  input->symcount = (unsigned)count;
  return true;
}

// An object contributes all its global-like symbols at once, while an archive goes through its
// index and contributes only the members found to be needed.
bool _vexa_default_link_add_input_symbols(vexa *input, vexa_link_info *info) {
  switch (vexa_kind(input)) {
    case vexa_format_object:
      return add_object_symbols(input, info);
    case vexa_format_archive:
      return _vexa_generic_link_archive_search(input, info, _vexa_generic_member_needed_check);
    default:
      vexa_set_error(vexa_err_format_mismatch);
      return false;
  }
}

bool _vexa_generic_link_add_one_symbol(vexa_link_info *info, vexa *input, const char *name,
                                       flagword flags, asection *section, vexa_vma value,
                                       const char *string, bool copy, bool collect,
                                       vexa_link_hash_entry **entry_inout) {
  // A null name gets a dummy hash, since the hashed variant rejects it before using the hash.
  uint64_t hash = name != nullptr ? vexa_hash_string(name) : 0;
  return _vexa_generic_link_add_one_symbol_hashed(info, input, name, hash, flags, section, value, string, copy,
                                                  collect, entry_inout);
}

// Sorts the symbol into a row, finds its entry, then lets action_table choose a step from the row
// and the entry's kind, repeating while a step moves to another entry. If *entry_inout is non-null
// on entry, it is used instead of a lookup; on success it holds the entry for the name. The hash
// must be that of name, and string_hash, when given, that of string.
bool _vexa_generic_link_add_one_symbol_hashed(vexa_link_info *info, vexa *input, const char *name,
                                              uint64_t hash, flagword flags, asection *section,
                                              vexa_vma value, const char *string, bool copy,
                                              bool collect, vexa_link_hash_entry **entry_inout,
                                              const uint64_t *string_hash) {
  vexa_link_symbol_table *table = info->hash;
  if (table == nullptr || name == nullptr || section == nullptr) {
    if (entry_inout != nullptr) *entry_inout = nullptr;
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }

  link_row row;
  vexa_link_hash_entry *inh = nullptr;
  // The order of these tests decides symbols that fit several rows: indirect wins over everything,
  // and weak is tested before common, so a weak common symbol is treated as a weak definition. The
  // target of an indirect symbol is looked up here, creating a new entry if it has none.
  if (vexa_is_ind_section(section) || (flags & VEXA_SYM_INDIRECT) != 0) {
    row = row_indirect;
    inh = string_hash != nullptr && string != nullptr
              ? vexa_link_lookup_with_wrap_hashed(input, info, string, *string_hash, true, copy, false)
              : vexa_link_lookup_with_wrap(input, info, string, true, copy, false);
    if (inh == nullptr) return false;
  } else if ((flags & VEXA_SYM_WARNING) != 0) {
    row = row_warning;
  } else if ((flags & VEXA_SYM_CONSTRUCTOR) != 0) {
    row = row_set_element;
  } else if (vexa_is_und_section(section)) {
    row = (flags & VEXA_SYM_WEAK) != 0 ? row_undefined_weak : row_undefined;
  } else if ((flags & VEXA_SYM_WEAK) != 0) {
    row = row_defined_weak;
  } else if (vexa_is_com_section(section)) {
    row = row_common;
    check_lto_slim(info, input, name);
  } else {
    row = row_defined;
  }

  vexa_link_hash_entry *h = entry_inout != nullptr ? *entry_inout : nullptr;
  if (h == nullptr) {
    // Only references use the wrapping lookup; a definition is entered under the name it was
    // given. Neither lookup follows links, so the loop below meets indirect and warning entries
    // itself.
    if (row == row_undefined || row == row_undefined_weak)
      h = vexa_link_lookup_with_wrap_hashed(input, info, name, hash, true, copy, false);
    else
      h = vexa_link_hash_lookup_hashed(table, name, hash, true, copy, false);
    if (h == nullptr) {
      if (entry_inout != nullptr) *entry_inout = nullptr;
      return false;
    }
  }

  // The notice is given before the entry changes, so the callback sees the state left by earlier
  // inputs. A false return stops the add.
  if (info->notice_all ||
      (info->notice_set != nullptr && vexa_hash_lookup_hashed(info->notice_set, name, hash, false, false) != nullptr)) {
    if (info->callbacks != nullptr && info->callbacks->report_symbol_notice != nullptr &&
        !info->callbacks->report_symbol_notice(info, h, inh, input, section, value, flags))
      return false;
  }

  // Stored before the loop because h may move along links, while the caller wants the entry for
  // the name itself. Only make_warning_entry changes it later.
  if (entry_inout != nullptr) *entry_inout = h;

  const vexa_link_callback_table *cb = info->callbacks;
  // Each pass moves along an indirection; more passes than entries means a loop.
  uint64_t passes_left = (uint64_t)table->table.count + 4;
  bool cycle;
  do {
    cycle = false;
    if (passes_left-- == 0) {
      report_loop(input, name, h->root.string);
      return false;
    }
    // A value from a linker script is treated as still undefined, so an input's definition
    // replaces it through the define action instead of being reported as a second definition.
    unsigned column = h->ldscript_def ? (unsigned)vexa_linksym_undefined : (unsigned)h->kind;
    if (column > vexa_linksym_warning) VEXA_ABORT();
    uint32_t action = action_table[row][column];
    switch (action) {
      case internal_error:
        VEXA_ABORT();

      // Also reached when a strong reference meets a weak undefined entry, which was not on the
      // undefined list and is appended now.
      case make_undefined:
        h->kind = vexa_linksym_undefined;
        h->u.undef.owner = input;
        vexa_link_append_undefined(table, h);
        break;

      // Not appended to the undefined list, so a weak reference alone does not make the archive
      // search run another pass.
      case make_undefined_weak:
        h->kind = vexa_linksym_undefined_weak;
        h->u.undef.owner = input;
        break;

      // The report must come before the definition is stored, since h->u still holds the common
      // symbol's data until then.
      case report_common_then_define:
        VEXA_ASSERT(h->kind == vexa_linksym_common);
        cb->report_multiple_common(info, h, input, vexa_linksym_defined, 0);
        [[fallthrough]];
      case define:
      case define_weak: {
        vexa_link_symbol_kind old_kind = h->kind;
        h->kind = row == row_defined_weak ? vexa_linksym_defined_weak : vexa_linksym_defined;
        h->u.def.section = section;
        h->u.def.value = value;
        h->linker_def = 0;
        h->ldscript_def = 0;
        if (collect && name[0] == '_') {
          const char *s = name;
          while (*s == '_') ++s;
          if (strncmp(s, "GLOBAL_", 7) == 0 && s[7] != 0 && (s[8] == 'I' || s[8] == 'D') &&
              s[7] == s[9]) {
            // A weak definition has already added its constructor entry.
            if (old_kind == vexa_linksym_defined_weak) VEXA_ABORT();
            cb->add_constructor(info, s[8] == 'I', h->root.string, input, section, value);
          }
        }
        break;
      }

      case make_common: {
        // A new common symbol joins the undefined list as well, because an archive member may
        // still supply a real definition. This has to be tested before the kind is overwritten.
        if (h->kind == vexa_linksym_new) vexa_link_append_undefined(table, h);
        auto *record = static_cast<vexa_link_common_record *>(
            vexa_hash_allocate(&table->table, sizeof(vexa_link_common_record)));
        if (record == nullptr) return false;
        asection *common = common_section_for(input, section);
        if (common == nullptr) return false;
        // The record and section are obtained first, so a failure above does not leave a common
        // entry without its record. For a common symbol, value is the size.
        h->kind = vexa_linksym_common;
        h->u.c.p = record;
        h->u.c.size = value;
        record->alignment_power = common_alignment_power(value);
        record->section = common;
        h->linker_def = 0;
        h->ldscript_def = 0;
        break;
      }

      case mark_referenced:
        // An entry that is not on the undefined list is linked to itself. This leaves the list
        // unchanged but lets is_referenced see that the symbol has been used.
        if (h->u.undef.next == nullptr && table->undefs_tail != h) h->u.undef.next = h;
        break;

      case report_common:
        cb->report_multiple_common(info, h, input, vexa_linksym_common, value);
        break;

      case grow_common:
        VEXA_ASSERT(h->kind == vexa_linksym_common);
        cb->report_multiple_common(info, h, input, vexa_linksym_common, value);
        // The largest size wins: 8 then 20 gives 20, with the alignment and section taken from the
        // larger symbol. An equal or smaller one is only reported.
        if (value > h->u.c.size) {
          asection *common = common_section_for(input, section);
          if (common == nullptr) return false;
          h->u.c.size = value;
          h->u.c.p->alignment_power = common_alignment_power(value);
          h->u.c.p->section = common;
        }
        break;

      case define_over_indirect:
        // Repeating the same indirection is harmless. If the present target is only weakly
        // defined, the loop moves there and applies the row again, so a strong definition
        // overrides the weak one. Any other case is a multiple definition.
        if (h->u.i.link == inh) break;
        if (h->u.i.link != nullptr && h->u.i.link->kind == vexa_linksym_defined_weak) {
          h = h->u.i.link;
          cycle = true;
          break;
        }
        cb->report_multiple_definition(info, h, input, section, value);
        break;

      case report_redefinition:
        cb->report_multiple_definition(info, h, input, section, value);
        break;

      case report_common_then_indirect:
        VEXA_ASSERT(h->kind == vexa_linksym_common);
        cb->report_multiple_common(info, h, input, vexa_linksym_indirect, 0);
        [[fallthrough]];
      case make_indirect:
        // An entry indirect to itself would make every lookup of it loop.
        if (inh == h || (inh->kind == vexa_linksym_indirect && inh->u.i.link == h)) {
          report_loop(input, name, string);
          return false;
        }
        // A target nobody has mentioned becomes an undefined reference from this input, so that
        // archives are searched for it.
        if (inh->kind == vexa_linksym_new) {
          inh->kind = vexa_linksym_undefined;
          inh->u.undef.owner = input;
          vexa_link_append_undefined(table, inh);
        }
        // Existing references pass on to the target.
        if (h->kind != vexa_linksym_new) {
          // Suppose "foo" was undefined and becomes indirect to "bar". The next pass sees an
          // undefined row on an indirect entry, marks "foo" as referenced and moves to "bar", and
          // the pass after that applies the reference to "bar".
          row = row_undefined;
          cycle = true;
        }
        h->kind = vexa_linksym_indirect;
        h->u.i.link = inh;
        break;

      case collect_set_element:
        cb->add_set_element(info, h, VEXA_RELOC_CTOR, input, section, value);
        break;

      case warn_then_follow:
        // The text is cleared once reported, so each warning entry speaks only once. A plugin's
        // dummy input neither triggers the warning nor uses it up.
        if (h->u.i.warning != nullptr && (input->flags & VEXA_PLUGIN_DUMMY) == 0) {
          cb->report_symbol_warning(info, h->u.i.warning, h->root.string, input, nullptr, 0);
          h->u.i.warning = nullptr;
        }
        [[fallthrough]];
      case follow_target:
        if (h->u.i.link == nullptr) VEXA_ABORT();
        h = h->u.i.link;
        cycle = true;
        break;

      case mark_referenced_then_follow:
        if (h->u.undef.next == nullptr && table->undefs_tail != h) h->u.undef.next = h;
        if (h->u.i.link == nullptr) VEXA_ABORT();
        h = h->u.i.link;
        cycle = true;
        break;

      case warn_or_defer:
        // If the symbol has already been referenced, the warning is given at once. Otherwise a
        // warning entry is installed, and the first later reference reports it through
        // warn_then_follow.
        if (is_referenced(info, h)) {
          vexa *where = entry_input(h);
          cb->report_symbol_warning(info, string, h->root.string, where, nullptr, 0);
          if (info->gc_sections && cb->print_info != nullptr)
            cb->print_info(
                "%P: %pB: note: the message above does not take linker garbage collection into "
                "account\n",
                where);
          break;
        }
        [[fallthrough]];
      case make_warning_entry: {
        // The new entry comes from the table's own newfunc, so it has the full size of that
        // table's entry type. The generic part, with name and hash, is copied from h; the new
        // entry then takes h's place in the table and links to it. Pointers to h held elsewhere
        // stay valid but bypass the warning.
        auto *sub = reinterpret_cast<vexa_link_hash_entry *>(
            table->table.newfunc(nullptr, &table->table, h->root.string));
        if (sub == nullptr) return false;
        memcpy(static_cast<void *>(sub), h, sizeof(vexa_link_hash_entry));
        sub->kind = vexa_linksym_warning;
        sub->u.i.link = h;
        if (!copy || string == nullptr) {
          sub->u.i.warning = string;
        } else {
          size_t length = strlen(string) + 1;
          char *kept = static_cast<char *>(vexa_hash_allocate(&table->table, (unsigned)length));
          if (kept == nullptr) return false;
          memcpy(kept, string, length);
          sub->u.i.warning = kept;
        }
        vexa_hash_replace(&table->table, &h->root, &sub->root);
        if (entry_inout != nullptr) *entry_inout = sub;
        break;
      }

      case no_action:
        break;

      default:
        VEXA_ABORT();
    }
  } while (cycle);
  return true;
}

// An archive without an index is accepted only if it has no members at all. Any other outcome,
// including a failure to read the first member, is reported as a missing index.
bool _vexa_archive_without_index(vexa *archive) {
  if (vexa_next_archive_member(archive, nullptr) == nullptr && vexa_current_error() == vexa_err_members_exhausted)
    return true;
  vexa_set_error(vexa_err_archive_index_absent);
  return false;
}

// Scans the index repeatedly until a pass loads nothing that adds undefined symbols. If the index
// lists g from member B before f from member A, and A's f needs g, the first pass skips g and
// loads A, and the second loads B.
bool _vexa_generic_link_archive_search(vexa *archive, vexa_link_info *info,
                                       vexa_member_check_fn check) {
  if (!archive->has_armap) return _vexa_archive_without_index(archive);
  vexa_archive_data *data = vexa_archive_of(archive);
  if (data == nullptr || data->symbol_map == nullptr || data->symbol_count == 0) return true;
  uint64_t count = data->symbol_count;
  vexa_symbol_map_entry *map = data->symbol_map;
  // Per index entry, worked out on the first pass: the name's hash and, once
  // the name is in the link table, its entry (entries stay while the table
  // lives), so that later passes neither hash nor search again.
  struct index_entry {
    uint64_t hash;
    vexa_link_hash_entry *entry;
    bool hashed;
    bool included;
  };
  auto *entries = static_cast<index_entry *>(vexa_heap_alloc_zeroed(count * sizeof(index_entry)));
  if (entries == nullptr) return false;

  // Errors inside the loop clear this flag instead of returning, so that the entries array is
  // freed at the end.
  bool ok = true;
  bool again;
  do {
    again = false;
    uint64_t last_position = ~(uint64_t)0;
    bool needed = false;
    vexa *member = nullptr;
    for (uint64_t i = 0; i < count && ok; ++i) {
      index_entry &e = entries[i];
      if (e.included) continue;
      // Entries that follow a loaded member's entry at the same file position belong to that
      // member and need no further check.
      if (needed && map[i].file_position == last_position) {
        e.included = true;
        continue;
      }
      const char *name = map[i].name;
      if (name == nullptr) {
        vexa_set_error(vexa_err_archive_damaged);
        ok = false;
        break;
      }
      if (e.entry == nullptr) {
        if (!e.hashed) {
          e.hash = vexa_hash_string(name);
          e.hashed = true;
        }
        // A name absent from the table is looked up again on each pass, because loading another
        // member may have added it.
        e.entry = vexa_link_hash_lookup_hashed(info->hash, name, e.hash, false, false, false);
      }
      vexa_link_hash_entry *h = e.entry != nullptr ? vexa_link_follow(info->hash, e.entry) : nullptr;
      // An index name such as "__imp_foo" can also satisfy a reference to plain "foo". The result
      // is not kept in e.entry, since it belongs to a different name.
      if (e.entry == nullptr && info->auto_import != 0 && strncmp(name, "__imp_", 6) == 0)
        h = vexa_link_hash_lookup(info->hash, name + 6, false, false, true);
      if (h == nullptr) continue;
      if (h->kind != vexa_linksym_undefined && h->kind != vexa_linksym_common) {
        // A symbol that is already defined needs nothing more from this index entry. A weak
        // undefined one loads nothing now but stays open, because a member loaded later may turn
        // it into a strong reference.
        if (h->kind != vexa_linksym_undefined_weak) e.included = true;
        continue;
      }
      if (member == nullptr || map[i].file_position != last_position) {
        last_position = map[i].file_position;
        member = vexa_archive_member_at(archive, (file_ptr)last_position, info);
        if (member == nullptr || !vexa_confirm_file_kind(member, vexa_format_object)) {
          ok = false;
          break;
        }
      }
      // The tail is saved so that it can be compared after loading: if it moved, there are new
      // undefined symbols, and entries already passed over may now be wanted.
      vexa_link_hash_entry *tail = info->hash->undefs_tail;
      needed = false;
      if (!check(member, info, h, name, &needed)) {
        ok = false;
        break;
      }
      if (needed) {
        // Walks back over the entries of the same member that were passed before it was needed. If
        // entries 4 to 6 share a position and 6 triggers the load, 6, 5 and 4 are marked; later
        // ones are caught at the top of the loop.
        for (uint64_t mark = i;; --mark) {
          entries[mark].included = true;
          if (mark == 0 || map[mark - 1].file_position != last_position) break;
        }
        if (tail != info->hash->undefs_tail) again = true;
      }
    }
  } while (ok && again);
  free(entries);
  return ok;
}

// Returns false only on failure; a member that is not wanted gives true with *needed false. The
// first symbol that calls for the member adds the whole of it and ends the scan.
bool _vexa_generic_member_needed_check(vexa *member, vexa_link_info *info, vexa_link_hash_entry *,
                                 const char *, bool *needed) {
  *needed = false;
  if (!vexa_default_link_load_symbols(member)) return false;
  vexa_link_symbol_table *table = info->hash;
  for (unsigned i = 0; i < member->symcount; ++i) {
    asymbol *p = member->outsymbols[i];
    if (p == nullptr || p->name == nullptr || p->section == nullptr) continue;
    bool common = vexa_is_com_section(p->section);
    if (!common && (p->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_INDIRECT | VEXA_SYM_WEAK)) == 0) continue;
    vexa_link_hash_entry *h = vexa_link_hash_lookup(table, p->name, false, false, true);
    if (h == nullptr || (h->kind != vexa_linksym_undefined && h->kind != vexa_linksym_common))
      continue;

    // A common symbol pulls in the member only if the undefined entry has no owner, since there is
    // then no input in which to make its section.
    if (!common || (h->kind == vexa_linksym_undefined && h->u.undef.owner == nullptr)) {
      *needed = true;
      vexa *chosen = member;
      // The callback may put another input in place of the member, and that input's own target
      // then adds the symbols.
      if (!info->callbacks->include_archive_member(info, member, p->name, &chosen)) return false;
      if (chosen == nullptr) chosen = member;
      return chosen->target->link_add_symbols(chosen, info);
    }

    if (h->kind == vexa_linksym_undefined) {
      // A common definition in a member satisfies the reference without
      // loading the member.
      vexa *owner = h->u.undef.owner;
      auto *record = static_cast<vexa_link_common_record *>(
          vexa_hash_allocate(&table->table, sizeof(vexa_link_common_record)));
      if (record == nullptr) return false;
      vexa_size_type size = p->value + p->section->vma;
      // The section is made in the input that holds the reference, because this member is not
      // being linked. The entry stays open to the search as common, so a later member with a real
      // definition can still be loaded.
      asection *section = common_section_in(owner, p->section);
      if (section == nullptr) return false;
      h->kind = vexa_linksym_common;
      h->u.c.p = record;
      h->u.c.size = size;
      record->alignment_power = common_alignment_power(size);
      record->section = section;
    } else if (p->value > h->u.c.size) {
      h->u.c.size = p->value;
    }
  }
  return true;
}

// Makes symbols resolve to their addresses without placing the section in the output. With a vma
// of 0x1000, a symbol at offset 0x20 comes out at absolute address 0x1020.
void _vexa_generic_link_just_symbols(asection *section, vexa_link_info *) {
  section->sec_info_type = VEXA_SEC_INFO_JUST_SYMS;
  section->output_section = vexa_abs_section_ptr;
  section->output_offset = section->vma;
}

// Leaves both entries as they are, so a target using this default carries nothing from one to the
// other.
void _vexa_default_copy_symbol_kind(vexa *, vexa_link_hash_entry *, vexa_link_hash_entry *) {}
