// Symbols: the generic operations the target vectors share, class letters,
// the dumper's flag columns and the no-symbols family.
#include "vexa/symbol.h"

#include <cstdlib>
#include <cstring>

#include "support/char_class.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/target.h"

// Holds the symbol operations that target vectors can share: creating symbols, handing a list to
// an output descriptor, classifying and printing them, and reading a table as an array of
// pointers. Classification goes from the symbol's special sections and flags to its section's name
// and flags, and the summary builds on the resulting letter. The last group serves formats without
// symbols, where most operations fail with an error and a few do nothing. The array below marks an
// unreadable name by its address, so code compares pointers with it, not text.
const char vexa_unreadable_name[] = "";

// The memory is zeroed, so the new symbol has no section, flags or name until the caller sets
// them. Returns null when the pool cannot supply it.
asymbol *_vexa_default_new_symbol(vexa *abfd) {
  asymbol *symbol = static_cast<asymbol *>(vexa_pool_alloc_zeroed(abfd, sizeof(asymbol)));
  if (symbol != nullptr) symbol->owner = abfd;
  return symbol;
}

// Only for an object descriptor that is not readable. The array is kept by pointer, not copied, so
// it must stay valid as long as the descriptor uses it.
bool vexa_store_symbol_list(vexa *abfd, asymbol **symbols, unsigned count) {
  if (abfd->format != vexa_format_object || vexa_readable(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  abfd->outsymbols = symbols;
  abfd->symcount = count;
  return true;
}

bool vexa_symbol_is_local_label(vexa *abfd, const asymbol *symbol) {
  // Global, weak, section and file symbols are never local labels, whatever their names; only the
  // rest are put to the target's name test.
  if ((symbol->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK | VEXA_SYM_SECTION_SYM | VEXA_SYM_FILE)) != 0)
    return false;
  if (symbol->name == nullptr || symbol->name == vexa_unreadable_name) return false;
  return abfd->target->is_local_label_name(abfd, symbol->name);
}

bool _vexa_generic_is_local_label_name(vexa *abfd, const char *name) {
  // Targets that prefix names with an underscore mark local labels with 'L', the others with a
  // dot. Under the second rule ".L5" and ".text" both match; an empty name matches neither.
  char local = abfd->target->symbol_leading_char == '_' ? 'L' : '.';
  return name[0] == local;
}

namespace {

// Letter from a Windows-style section name, 0 when the name gives none.
int letter_from_section_name(const char *name) {
  static const struct {
    const char *prefix;
    char letter;
  } table[] = {{".drectve", 'i'}, {".edata", 'e'}, {".idata", 'i'}, {".pdata", 'p'}};
  for (const auto &row : table) {
    size_t n = strlen(row.prefix);
    if (strncmp(name, row.prefix, n) != 0) continue;
    // The prefix must be the whole name or be followed by a digit, '$' or '.'. So ".idata$2" gives
    // 'i', while ".idatax" gives nothing and falls back to the section flags.
    char next = name[n];
    if (next == '\0' || char_is_digit((unsigned char)next) || next == '$' || next == '.')
      return row.letter;
  }
  return 0;
}

// The first match decides, so order matters: a known name beats the flags, and code beats data.
// Read-only data gives 'r', while a read-only section with contents that is neither code nor data
// gives 'n'.
int letter_from_section(const asection *section) {
  if (vexa_is_abs_section(section)) return 'a';
  if (section->name != nullptr) {
    int letter = letter_from_section_name(section->name);
    if (letter != 0) return letter;
  }
  flagword f = section->flags;
  if (f & VEXA_SEC_CODE) return 't';
  if (f & VEXA_SEC_DATA) {
    if (f & VEXA_SEC_READONLY) return 'r';
    if (f & VEXA_SEC_SMALL_DATA) return 'g';
    return 'd';
  }
  if ((f & VEXA_SEC_HAS_CONTENTS) == 0) return (f & VEXA_SEC_SMALL_DATA) ? 's' : 'b';
  if (f & VEXA_SEC_DEBUGGING) return 'N';
  if (f & VEXA_SEC_READONLY) return 'n';
  return '?';
}

}  // namespace

// Special sections are tested before symbol flags, and weak before local or global, so a weak
// global is 'W' and not 'T'. For weak symbols lower case means undefined: 'w' against 'W'.
int vexa_symbol_class_letter(const asymbol *symbol) {
  if (symbol == nullptr || symbol->section == nullptr) return '?';
  const asection *section = symbol->section;
  flagword f = symbol->flags;
  if (section->flags & VEXA_SEC_IS_COMMON) return (section->flags & VEXA_SEC_SMALL_DATA) ? 'c' : 'C';
  if (vexa_is_und_section(section)) {
    if (f & VEXA_SYM_WEAK) return (f & VEXA_SYM_OBJECT) ? 'v' : 'w';
    return 'U';
  }
  if (vexa_is_ind_section(section)) return 'I';
  if (f & VEXA_SYM_INDIRECT_FUNCTION) return 'i';
  if (f & VEXA_SYM_WEAK) return (f & VEXA_SYM_OBJECT) ? 'V' : 'W';
  if (f & VEXA_SYM_GNU_UNIQUE) return 'u';
  if ((f & (VEXA_SYM_LOCAL | VEXA_SYM_GLOBAL)) == 0) return '?';
  int letter = letter_from_section(section);
  // Upper case marks a global symbol: a code section's 't' becomes 'T'. Letters already upper
  // case, such as 'N', read the same for both.
  if (f & VEXA_SYM_GLOBAL) letter = char_to_upper((unsigned char)letter);
  return letter;
}

// These are the letters the undefined-section branch above can return, so the two must change
// together.
bool vexa_is_undefined_class_letter(int letter) {
  return letter == 'U' || letter == 'v' || letter == 'w';
}

void vexa_symbol_summary(const asymbol *symbol, vexa_symbol_info *info) {
  info->type = (char)vexa_symbol_class_letter(symbol);
  // Undefined symbols report 0, as they have no address yet. Otherwise value 0x20 in a section at
  // 0x401000 gives 0x401020.
  if (vexa_is_undefined_class_letter(info->type) || symbol->section == nullptr)
    info->value = 0;
  else
    info->value = symbol->value + symbol->section->vma;
  info->name = symbol->name == vexa_unreadable_name ? "<corrupt>" : symbol->name;
}

// Prints the address, a space and seven one-character columns, with blanks for unset flags so that
// rows line up. Where flags share a column, the first one tested wins. A global function shows
// 'g', five blanks and 'F'; '!' flags a symbol marked both local and global.
void vexa_print_symbol_value_and_flags(vexa *abfd, FILE *stream, const asymbol *symbol) {
  flagword f = symbol->flags;
  vexa_vma value = symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
  vexa_print_address_value(abfd, stream, value);
  char c1 = ' ';
  if ((f & VEXA_SYM_LOCAL) && (f & VEXA_SYM_GLOBAL))
    c1 = '!';
  else if (f & VEXA_SYM_LOCAL)
    c1 = 'l';
  else if (f & VEXA_SYM_GLOBAL)
    c1 = 'g';
  else if (f & VEXA_SYM_GNU_UNIQUE)
    c1 = 'u';
  char c5 = (f & VEXA_SYM_INDIRECT) ? 'I' : (f & VEXA_SYM_INDIRECT_FUNCTION) ? 'i' : ' ';
  char c6 = (f & VEXA_SYM_DEBUGGING) ? 'd' : (f & VEXA_SYM_DYNAMIC) ? 'D' : ' ';
  char c7 = (f & VEXA_SYM_FUNCTION) ? 'F' : (f & VEXA_SYM_FILE) ? 'f' : (f & VEXA_SYM_OBJECT) ? 'O' : ' ';
  fprintf(stream, " %c%c%c%c%c%c%c", c1, (f & VEXA_SYM_WEAK) ? 'w' : ' ',
          (f & VEXA_SYM_CONSTRUCTOR) ? 'C' : ' ', (f & VEXA_SYM_WARNING) ? 'W' : ' ', c5, c6, c7);
}

// The target's bound is a size in bytes, and 0 means there is nothing to read. On success the
// caller takes over the heap array; with a result of 0 or -1 nothing is handed out and both
// outputs stay as they were. Each failure here is reported as absent symbols, even a failed
// allocation.
long _vexa_generic_read_compact_symbols(vexa *abfd, bool dynamic, void **array_out,
                                        unsigned *element_size_out) {
  long bound = dynamic ? abfd->target->dynamic_symtab_bound(abfd) : abfd->target->symtab_bound(abfd);
  if (bound < 0) {
    vexa_set_error(vexa_err_symbols_absent);
    return -1;
  }
  if (bound == 0) return 0;
  asymbol **array = static_cast<asymbol **>(vexa_heap_alloc((size_t)bound));
  if (array == nullptr) {
    vexa_set_error(vexa_err_symbols_absent);
    return -1;
  }
  long count = dynamic ? abfd->target->read_dynamic_symtab(abfd, array)
                       : abfd->target->read_symtab(abfd, array);
  if (count < 0) {
    free(array);
    vexa_set_error(vexa_err_symbols_absent);
    return -1;
  }
  if (count == 0) {
    free(array);
    return 0;
  }
  *array_out = array;
  *element_size_out = sizeof(asymbol *);
  return count;
}

// Each element of the array read above is itself a symbol pointer, so one load gives the symbol
// and the spare symbol argument goes unused.
asymbol *_vexa_generic_compact_to_symbol(vexa *, bool, const void *, const void *element,
                                         asymbol *) {
  return *static_cast<asymbol *const *>(element);
}

// ---- formats without symbols or line information ----

// Writes nothing: the matching bound may have been 0 bytes.
long _vexa_nosyms_read_symtab(vexa *, asymbol **) { return 0; }
void _vexa_nosyms_print_symbol(vexa *, FILE *, asymbol *, vexa_print_symbol_type) {}
// Leaves *info untouched, so a caller must not count on its fields being filled in.
void _vexa_nosyms_symbol_info(vexa *, asymbol *, vexa_symbol_info *) {}

const char *_vexa_nosyms_symbol_version_string(vexa *, asymbol *, bool, bool *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return nullptr;
}
// Plain false without an error: no name is a local label here.
bool _vexa_nosyms_is_local_label_name(vexa *, const char *) { return false; }
alent *_vexa_nosyms_get_lineno(vexa *, asymbol *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return nullptr;
}
// Fails without writing the outputs; the other line lookups below do the same.
bool _vexa_nosyms_find_nearest_line(vexa *, asymbol **, asection *, vexa_vma, const char **,
                                    const char **, unsigned *, unsigned *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return false;
}
bool _vexa_nosyms_find_nearest_line_with_alt(vexa *, const char *, asymbol **, asection *,
                                             vexa_vma, const char **, const char **, unsigned *,
                                             unsigned *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return false;
}
bool _vexa_nosyms_find_line(vexa *, asymbol **, asymbol *, const char **, unsigned *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return false;
}
bool _vexa_nosyms_find_inliner_info(vexa *, const char **, const char **, unsigned *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return false;
}
asymbol *_vexa_nosyms_make_debug_symbol(vexa *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return nullptr;
}
// Unlike the plain table read, which succeeds with 0 symbols, this one returns -1 and sets an
// error, so callers have to tell the two results apart.
long _vexa_nosyms_read_compact_symbols(vexa *, bool, void **, unsigned *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return -1;
}
asymbol *_vexa_nosyms_compact_to_symbol(vexa *, bool, const void *, const void *, asymbol *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return nullptr;
}
long _vexa_nosyms_read_synthetic_symtab(vexa *, long, asymbol **, long, asymbol **, asymbol **) {
  vexa_set_error(vexa_err_unsupported_operation);
  return -1;
}
