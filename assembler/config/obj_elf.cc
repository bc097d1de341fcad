// The ELF object-format layer: its directive table, the symbol directives
// (.type, .size, .symver, .weak, .local, visibility, the common forms,
// .vtable_*, .line), the notes and comments (.ident, .version), the
// attribute directive parser shared with .attribute, and the hooks through
// which the core lets the format act on symbols.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "assembler/config/obj_elf.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_data.h"

namespace {

constexpr unsigned char STT_FUNC_NUMBER = 2;

// What the directives keep of a symbol beyond its ELF record.
struct elf_symbol_data {
  // When set, elf_finish_symbol gives the symbol itself the newest versioned name instead of
  // making aliases. An "@@@" name sets it in obj_elf_symver, and elf_check_symbol_versions sets it
  // for an undefined symbol with a single version.
  bool rename = false;
  // Records a refused .symver name, so that elf_finish_symbol later punts the symbol instead of
  // acting on its versions.
  bool bad_version = false;
  int symver_option = 0;  // 1 local, 2 hidden, 3 remove
  // Owned here and allocated with malloc. It is non-null while a .size expression still waits to
  // be folded; a constant size goes straight to symbol->elf_size and leaves this null.
  expressionS *size = nullptr;
  std::vector<const char *> versions;  // newest first
};
// The keys are raw symbol addresses, so the entries must not outlive the symbols;
// elf_symbols_teardown empties the map.
std::unordered_map<const symbolS *, elf_symbol_data> symbol_data;

// The flag spares the lookup for the many symbols that have no data.
elf_symbol_data &data_of(symbolS *symbol) {
  symbol->flags |= SYMBOL_FORMAT_DATA;
  return symbol_data[symbol];
}

// Unlike data_of, this does not create an entry, so it can be used to ask about a symbol without
// marking it. Null means that no directive has stored anything.
elf_symbol_data *find_data(const symbolS *symbol) {
  if (!(symbol->flags & SYMBOL_FORMAT_DATA)) return nullptr;
  auto found = symbol_data.find(symbol);
  return found != symbol_data.end() ? &found->second : nullptr;
}

// The cast is valid only for a symbol that belongs to the output object, since only there is the
// asymbol the head of an ELF record. For other owners the result is null, and callers must test
// for it.
elf_symbol_record *elf_record(symbolS *symbol) {
  asymbol *bsym = symbol_get_asymbol(symbol);
  if (bsym->owner != output_object) return nullptr;
  return reinterpret_cast<elf_symbol_record *>(bsym);
}

// Null until the first .ident opens the section. It points into the current output object, so
// setup and teardown both reset it.
segT comment_section;

// ".lcomm name, size[, alignment]" in ELF takes an alignment in bytes.
void obj_elf_lcomm_impl(int) { s_common_body(2, [](int, symbolS *s, addressT size) -> symbolS * {
    skip_blank();
    int power;
    if (*line_scan_cursor == ',') {
      // The argument true asks for the alignment as a power of two, the form bss_reserve_symbol
      // takes. A negative result means a bad operand, and null tells the caller that no symbol was
      // made.
      if ((power = parse_alignment_operand(true)) < 0) return nullptr;
    } else {
      // Without an operand the alignment follows the size, as a power of two capped at 3: a size
      // of 6 gives power 2, or 4 bytes, and a size of 100 gives power 3, or 8 bytes.
      power = size >= 8 ? 3 : size >= 4 ? 2 : size >= 2 ? 1 : 0;
    }
    bss_reserve_symbol(s, size, power);
    return s;
  });
}

// ".comm name, size[, alignment]": the alignment in bytes goes into the ELF
// value field; a symbol made ".local" before is allocated in .bss instead.
symbolS *elf_common_parse(int, symbolS *s, addressT size) {
  // The mark is read when the common directive is parsed, so ".local x" has to come before ".comm
  // x, 8" to send x to .bss.
  bool is_local = (symbol_get_asymbol(s)->flags & VEXA_SYM_LOCAL) != 0;
  // The unit depends on is_local: a power of two for the .bss path and a byte count for the
  // st_value path. Zero means that no alignment was given.
  addressT alignment = 0;
  skip_blank();
  if (*line_scan_cursor == ',') {
    char *after = line_scan_cursor + 1;
    while (*after == ' ') ++after;
    // A quoted segment name may stand where the alignment would. Both "bss" and "data", with or
    // without a leading dot, are accepted and make an ordinary common symbol, even after .local.
    if (*after == '"') {
      char *word = after + 1;
      if (*word == '.') ++word;
      if ((strncmp(word, "bss\"", 4) == 0) || (strncmp(word, "data\"", 5) == 0)) {
        line_scan_cursor = strchr(word, '"') + 1;
        is_local = false;
      } else {
        char *close = strchr(after + 1, '"');
        // The length covers both quotes, so "foo" prints as five characters. With no closing quote
        // the message shows the rest of the buffer from the opening one.
        int length = close != nullptr ? int(close - after + 1) : int(strlen(after));
        quisk_error("bad .common segment %.*s", length, after);
        skip_line_rest();
        return nullptr;
      }
    } else {
      int value = parse_alignment_operand(is_local);
      if (value < 0) return nullptr;
      alignment = addressT(value);
    }
  }
  if (is_local) {
    bss_reserve_symbol(s, size, int(alignment));
    S_CLEAR_EXTERNAL(s);
  } else {
    // A common symbol carries its size as its value until the linker allocates it; the alignment
    // therefore needs a place of its own, which is st_value in the ELF record.
    S_SET_VALUE(s, size);
    if (alignment != 0 && symbol_get_asymbol(s)->owner == output_object)
      reinterpret_cast<elf_symbol_record *>(symbol_get_asymbol(s))->internal.st_value = alignment;
    S_SET_EXTERNAL(s);
    S_SET_SEGMENT(s, vexa_com_section_ptr);
  }
  symbol_get_asymbol(s)->flags |= VEXA_SYM_OBJECT;
  return s;
}

void obj_elf_common_impl(int) { s_common_body(0, elf_common_parse); }

// A comma-separated list of names; each gets `apply`.
void symbol_name_list(void (*apply)(symbolS *, int), int argument) {
  for (;;) {
    skip_blanks();
    char *name = read_directive_symbol_name_or_empty();
    if (*name == '\0') quisk_error("Missing symbol name in directive");
    apply(symbol_by_name_or_new(name), argument);
    free(name);
    skip_blanks();
    if (*line_scan_cursor != ',') break;
    ++line_scan_cursor;
    skip_blanks();
    // A comma at the end of the list is accepted, so ".weak a," ends here instead of reporting a
    // missing name.
    if (is_end_of_stmt(*line_scan_cursor)) break;
  }
  expect_line_end();
}

// The symbol named at the cursor for .type, .size and .symver.
symbolS *directive_symbol() {
  skip_blanks();
  char *name = read_directive_symbol_name_or_empty();
  if (*name == '\0') {
    quisk_error("Missing symbol name in directive");
    free(name);
    skip_line_rest();
    return nullptr;
  }
  symbolS *symbol = symbol_by_name_or_new(name);
  free(name);
  return symbol;
}

}  // namespace

// Symbols in the reduced local form answer false. That flag is tested first, so the asymbol is not
// asked for on their behalf.
bool elf_symbol_marked_local(const symbolS *symbol) {
  return (const_cast<symbolS *>(symbol)->flags & SYMBOL_LOCAL_FORM) == 0 &&
         (symbol_get_asymbol(const_cast<symbolS *>(symbol))->flags & VEXA_SYM_LOCAL) != 0;
}

void elf_mark_symbol_local(symbolS *symbol) { symbol_get_asymbol(symbol)->flags |= VEXA_SYM_LOCAL; }

// ".common" (argument 1) keeps its MRI form in MRI mode.
void obj_elf_common(int argument) {
  if (argument != 0 && mri_mode) s_common_mri(0);
  else obj_elf_common_impl(argument);
}
void obj_elf_lcomm(int argument) { obj_elf_lcomm_impl(argument); }

// The symbol comes back from elf_common_parse already typed as an object; adding the thread-local
// flag gives the same pair of flags as ".type x, @tls_object". A failed parse yields null and
// marks nothing.
void obj_elf_tls_common(int) {
  symbolS *symbol = s_common_body(0, elf_common_parse);
  if (symbol != nullptr) symbol_get_asymbol(symbol)->flags |= VEXA_SYM_THREAD_LOCAL;
}

void obj_elf_weak(int) {
  symbol_name_list([](symbolS *s, int) { S_SET_WEAK(s); }, 0);
}

// Undoes an earlier .globl or .weak as well as setting the mark, so the flags do not contradict
// each other. The mark is also what elf_common_parse looks at for a later .comm.
void obj_elf_local(int) {
  symbol_name_list(
      [](symbolS *s, int) {
        S_CLEAR_EXTERNAL(s);
        symbol_get_asymbol(s)->flags &= ~VEXA_SYM_WEAK;
        elf_mark_symbol_local(s);
      },
      0);
}

void obj_elf_visibility(int visibility) {
  symbol_name_list(
      [](symbolS *s, int v) {
        elf_symbol_record *record = elf_record(s);
        if (record == nullptr) QUISK_INTERNAL();
        // Visibility is the low two bits of st_other, and the table passes the ELF value directly
        // (1 internal, 2 hidden, 3 protected). The upper bits are kept: 0x81 under .hidden becomes
        // 0x82.
        record->internal.st_other = (record->internal.st_other & ~3u) | unsigned(v);
      },
      visibility);
}

// Works in two stages: the word is turned into a set of symbol flags, then these are merged with
// the flags the symbol already has. The comma is optional, and the word may follow a quote or one
// of # % @. The numeric spellings are the ELF STT_ values.
void obj_elf_type(int) {
  symbolS *symbol = directive_symbol();
  if (symbol == nullptr) return;
  skip_blanks();
  if (*line_scan_cursor == ',') ++line_scan_cursor;
  skip_blanks();
  if (*line_scan_cursor == '"' || *line_scan_cursor == '#' || *line_scan_cursor == '%' || *line_scan_cursor == '@')
    ++line_scan_cursor;
  char *start = line_scan_cursor;
  while (is_part_of_name(*line_scan_cursor) || (*line_scan_cursor >= '0' && *line_scan_cursor <= '9'))
    ++line_scan_cursor;
  std::string word(start, size_t(line_scan_cursor - start));
  if (*line_scan_cursor == '"') ++line_scan_cursor;
  const flagword FUNCTION = VEXA_SYM_FUNCTION, OBJECT = VEXA_SYM_OBJECT, TLS = VEXA_SYM_THREAD_LOCAL,
                 IFUNC = VEXA_SYM_INDIRECT_FUNCTION, UNIQUE = VEXA_SYM_GNU_UNIQUE;
  flagword type = 0;
  unsigned osabi = unsigned(elf_backend_of(output_object)->osabi);
  asymbol *bsym = symbol_get_asymbol(symbol);
  if (word == "function" || word == "2" || word == "STT_FUNC") {
    type = FUNCTION;
  } else if (word == "object" || word == "1" || word == "STT_OBJECT") {
    type = OBJECT;
  } else if (word == "tls_object" || word == "6" || word == "STT_TLS") {
    type = OBJECT | TLS;
  } else if (word == "notype" || word == "0" || word == "STT_NOTYPE") {
    type = 0;
  } else if (word == "common" || word == "5" || word == "STT_COMMON") {
    type = OBJECT;
    if (!S_IS_COMMON(symbol)) {
      // A volatile symbol may be redefined, so the common symbol is made on a clone. From here on
      // symbol names the clone, and bsym has to be fetched again or the type flags would land on
      // the old one.
      if (S_IS_VOLATILE(symbol)) {
        symbol = symbol_clone(symbol, true);
        S_SET_SEGMENT(symbol, vexa_com_section_ptr);
        S_SET_VALUE(symbol, 0);
        S_SET_EXTERNAL(symbol);
        symbol_set_frag(symbol, absolute_zero_frag);
        S_CLEAR_VOLATILE(symbol);
        bsym = symbol_get_asymbol(symbol);
      } else if (S_IS_DEFINED(symbol) || symbol_is_equate(symbol)) {
        quisk_error("symbol '%s' is already defined", S_GET_NAME(symbol));
      } else {
        S_SET_SEGMENT(symbol, vexa_com_section_ptr);
        S_SET_VALUE(symbol, 0);
        S_SET_EXTERNAL(symbol);
      }
    }
  } else if (word == "gnu_indirect_function" || word == "10" || word == "STT_GNU_IFUNC") {
    type = FUNCTION | IFUNC;
    if (osabi != 0 && osabi != 3 && osabi != 9)
      quisk_error("symbol type \"%s\" is supported only by Quarn and FreeBSD targets", word.c_str());
    // The file-wide bit records that the object uses this extension, in addition to the flag on
    // the symbol.
    elf_data_of(output_object)->bits |= ELF_FILE_HAS_GNU_IFUNC;
  } else if (word == "gnu_unique_object") {
    type = OBJECT | UNIQUE;
    if (osabi != 0 && osabi != 3) quisk_error("symbol type \"%s\" is supported only by Quarn targets", word.c_str());
    elf_data_of(output_object)->bits |= ELF_FILE_HAS_GNU_UNIQUE;
  } else {
    quisk_error("unrecognized symbol type \"%s\"", word.c_str());
  }
  // The mask holds the type flags that the new type replaces. A plain function leaves an existing
  // indirect-function flag alone, and a plain object leaves unique and thread-local alone, so a
  // later, less specific .type does not weaken the symbol.
  flagword mask = FUNCTION | OBJECT;
  if (type != FUNCTION) mask |= IFUNC;
  if (type != OBJECT) mask |= UNIQUE | TLS;
  flagword old = bsym->flags;
  // A common symbol accepts plain object and nothing else, which is also what the word "common"
  // produces. Any other type is an error and strips the type flags in the mask.
  if (S_IS_COMMON(symbol) && type != OBJECT) {
    quisk_error("cannot change type of common symbol '%s'", S_GET_NAME(symbol));
    bsym->flags &= ~mask;
  } else if (type != 0) {
    flagword updated = (old & ~mask) | type;
    // The two values differ exactly when the mask removed a flag the new type does not have.
    // Object to function drops OBJECT and warns; OBJECT|TLS followed by plain object keeps both
    // flags and is silent.
    if (updated != (old | type)) quisk_warning("symbol '%s' already has its type set", S_GET_NAME(symbol));
    bsym->flags = updated;
  } else {
    // Reached for notype and also after an unrecognized word, so both leave the symbol without a
    // type.
    bsym->flags &= ~mask;
  }
  (void)STT_FUNC_NUMBER;
  expect_line_end();
}

// A size that is constant now is stored at once. Anything else, such as ".-foo" across code whose
// length is still open, is kept as an expression for elf_finish_symbol to fold once addresses are
// known.
void obj_elf_size(int) {
  skip_blanks();
  char *name = read_directive_symbol_name();
  if (name == nullptr) return;
  skip_blanks();
  if (*line_scan_cursor != ',') {
    quisk_error("expected comma after name `%s' in .size directive", name);
    free(name);
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  symbolS *symbol = symbol_by_name_or_new(name);
  free(name);
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  if (e.op == OP_ABSENT) {
    quisk_error("missing expression in .size directive");
    // After the error, parsing goes on with a size of zero, so the code below sees a usable
    // constant.
    e.op = OP_CONSTANT;
    e.add_number = 0;
  }
  elf_symbol_data &data = data_of(symbol);
  if (e.op == OP_CONSTANT) {
    symbol->elf_size = e.add_number;
    // A constant replaces an earlier pending expression; if that stayed, elf_finish_symbol would
    // overwrite the new size with the old one.
    free(data.size);
    data.size = nullptr;
  } else {
    if (data.size == nullptr) data.size = static_cast<expressionS *>(checked_malloc(sizeof(expressionS)));
    *data.size = e;
  }
  expect_line_end();
}

// Gives the target its own copy, because each entry frees its expression separately. A target that
// already has an expression keeps it, and constant sizes are not carried over, as they are held in
// elf_size.
void elf_copy_size_expression(symbolS *to, symbolS *from) {
  elf_symbol_data *source = find_data(from);
  if (source == nullptr || source->size == nullptr) return;
  // This may insert into the map and rehash it. The source pointer stays valid because
  // unordered_map does not move its elements.
  elf_symbol_data &target = data_of(to);
  if (target.size != nullptr) return;
  target.size = static_cast<expressionS *>(checked_malloc(sizeof(expressionS)));
  *target.size = *source->size;
}

// Null means either no .size at all or a size that was constant and is already in elf_size.
const expressionS *elf_size_expression(const symbolS *symbol) {
  elf_symbol_data *data = find_data(symbol);
  return data != nullptr ? data->size : nullptr;
}

// Only records the request: the versioned name, the number of @ signs and the option.
// elf_check_symbol_versions later adjusts the names, and elf_finish_symbol turns them into aliases
// or a rename.
void obj_elf_symver(int) {
  symbolS *symbol = directive_symbol();
  if (symbol == nullptr) return;
  skip_blanks();
  if (*line_scan_cursor != ',') {
    quisk_error("expected comma after name in .symver");
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  skip_blanks();
  char *start = line_scan_cursor;
  while (is_part_of_name(*line_scan_cursor) || *line_scan_cursor == '@' ||
         (*line_scan_cursor >= '0' && *line_scan_cursor <= '9'))
    ++line_scan_cursor;
  std::string version(start, size_t(line_scan_cursor - start));
  elf_symbol_data &data = data_of(symbol);
  if (S_IS_COMMON(symbol)) {
    quisk_error("`%s' can't be versioned to common symbol '%s'", version.c_str(), S_GET_NAME(symbol));
    skip_line_rest();
    return;
  }
  size_t at = version.find('@');
  // Names without an @ are refused here, so each stored version contains one.
  // elf_check_symbol_versions relies on that when it compares from the position of the @.
  if (at == std::string::npos) {
    quisk_error("missing version name in `%s' for symbol `%s'", version.c_str(), S_GET_NAME(symbol));
    skip_line_rest();
    return;
  }
  size_t count = 0;
  while (at + count < version.size() && version[at + count] == '@') ++count;
  // One @ names a version, two name the default version, and three rename the symbol itself. For
  // "foo@@@V1" at is 3 and count is 3.
  if (count == 3) {
    if (data.rename) {
      for (const char *v : data.versions)
        if (strstr(v, "@@@") != nullptr && version != v) {
          quisk_error("only one version name with `@@@' is allowed for symbol `%s'", S_GET_NAME(symbol));
          data.bad_version = true;
          skip_line_rest();
          return;
        }
    }
    data.rename = true;
  } else if (count > 3) {
    quisk_error("invalid version name '%s' for symbol `%s'", version.c_str(), S_GET_NAME(symbol));
    data.bad_version = true;
    skip_line_rest();
    return;
  }
  bool present = false;
  for (const char *v : data.versions)
    if (version == v) present = true;
  // Inserting at the front keeps the newest name first, which the rename and
  // elf_fixup_removed_symbol depend on. A duplicate is not stored, so it does not count as a
  // second version.
  if (!present) data.versions.insert(data.versions.begin(), notes_strdup(version.c_str()));
  skip_blanks();
  if (*line_scan_cursor == ',') {
    char *option = line_scan_cursor + 1;
    while (*option == ' ' || *option == '\t') ++option;
    struct named_option {
      const char *name;
      int value;
    };
    static const named_option options[] = {{"local", 1}, {"hidden", 2}, {"remove", 3}};
    for (const named_option &o : options) {
      size_t length = strlen(o.name);
      // The option must end where the word ends, so "hiddenx" does not match. On no match the
      // cursor stays on the comma, and the end-of-line check below deals with it.
      if (strncmp(option, o.name, length) == 0 && !is_part_of_name(option[length])) {
        data.symver_option = o.value;
        line_scan_cursor = option + length;
      }
    }
  }
  expect_line_end();
}

// Appends the string to .comment and then returns to the section and subsection that were current.
// The target hook runs after both switches, so its per-section state follows each change.
void obj_elf_ident(int) {
  segT saved = current_section;
  subsegT saved_sub = current_subsection;
  if (comment_section == nullptr) {
    comment_section = subseg_open(".comment", 0);
    vexa_set_section_flags(comment_section, VEXA_SEC_READONLY | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_MERGE | VEXA_SEC_STRINGS);
    comment_section->entsize = 1;
    elf_section_extra_of(comment_section)->own_header.sh_type = 1;
    // The section is a mergeable string table with one-byte entries, and it starts with an empty
    // string. This is done once, when the section is first opened.
    frag_append_char(0);
  } else {
    subseg_set(comment_section, 0);
  }
  riscv_after_section_switch();
  stringer(8 + 1);
  subseg_set(saved, saved_sub);
  riscv_after_section_switch();
}

// Writes an ELF note whose name is the given text and whose descriptor is empty, then restores the
// previous section.
void obj_elf_version(int) {
  skip_blanks();
  if (*line_scan_cursor != '"') {
    quisk_error("expected quoted string");
    skip_line_rest();
    return;
  }
  int length;
  char *text = take_c_string_operand(&length);
  if (text == nullptr) return;
  segT saved = current_section;
  subsegT saved_sub = current_subsection;
  segT note = subseg_open(".note", 0);
  vexa_set_section_flags(note, VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY);
  section_raise_alignment(note, 2);
  // The name size includes the terminating NUL but not the padding. For "01.01" it is 6: the
  // 12-byte header and the name take 18 bytes, and two zero bytes bring the note to 20, a multiple
  // of four.
  size_t name_size = strlen(text) + 1;
  char *place = frag_reserve_fixed(12);
  md_store_number(place, name_size, 4);
  md_store_number(place + 4, 0, 4);
  md_store_number(place + 8, 1, 4);
  place = frag_reserve_fixed(name_size);
  memcpy(place, text, name_size);
  while (frag_current_fix() % 4 != 0) frag_append_char(0);
  subseg_set(saved, saved_sub);
  expect_line_end();
}

// Changes the line number alone; the file name is read back from the current location and passed
// on unchanged.
void obj_elf_line(int) {
  offsetT line = parse_absolute_value();
  unsigned physical;
  const char *file = quisk_current_location(&physical);
  new_logical_line(file, int(line));
  expect_line_end();
}

void obj_elf_vtable_inherit(int) {
  skip_blanks();
  if (*line_scan_cursor == '#') ++line_scan_cursor;
  char *name = read_directive_symbol_name();
  if (name == nullptr) return;
  symbolS *child = symbol_by_name(name);
  // The child must already have a place, because the fixup is put at its address. The result is
  // kept and acted on after the whole line is parsed, so an unknown child does not leave the
  // cursor in mid-line.
  bool valid = child != nullptr && symbol_get_frag(child) != nullptr;
  if (!valid) quisk_error("expected `%s' to have already been set for .vtable_inherit", name);
  free(name);
  skip_blanks();
  if (*line_scan_cursor != ',') {
    quisk_error("expected comma after name in .vtable_inherit");
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  skip_blanks();
  if (*line_scan_cursor == '#') ++line_scan_cursor;
  symbolS *parent;
  // A lone 0 as parent means that the class has no parent, expressed as the absolute section's
  // symbol. The following character is checked so that a longer operand starting with 0 is not
  // taken for it.
  if (line_scan_cursor[0] == '0' && (is_end_of_stmt(line_scan_cursor[1]) || line_scan_cursor[1] == ' ')) {
    ++line_scan_cursor;
    parent = section_symbol(absolute_section);
  } else {
    char *parent_name = read_directive_symbol_name();
    if (parent_name == nullptr) return;
    parent = symbol_by_name_or_new(parent_name);
    free(parent_name);
  }
  expect_line_end();
  if (!valid) return;
  if (symbol_value_expr_of(child)->op != OP_CONSTANT) QUISK_INTERNAL();
  // The fixup has size zero: it changes no bytes and just carries the child-parent relation to the
  // linker as a relocation.
  fix_new(symbol_get_frag(child), S_GET_VALUE(child), 0, parent, 0, false, VEXA_RELOC_VTABLE_INHERIT);
}

void obj_elf_vtable_entry(int) {
  skip_blanks();
  if (*line_scan_cursor == '#') ++line_scan_cursor;
  symbolS *symbol = directive_symbol();
  if (symbol == nullptr) return;
  skip_blanks();
  if (*line_scan_cursor != ',') {
    quisk_error("expected comma after name in .vtable_entry");
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  skip_blanks();
  if (*line_scan_cursor == '#') ++line_scan_cursor;
  offsetT offset = parse_absolute_value();
  expect_line_end();
  // Marks the current position as using the table slot at this offset. Like the inherit form it
  // has size zero, and the offset travels as the addend.
  fix_new(current_frag, valueT(frag_current_fix()), 0, symbol, offset, false, VEXA_RELOC_VTABLE_ENTRY);
}

// Parses "tag, value" and stores it for the given vendor, returning the tag, or 0 after a reported
// error. The tag is a constant expression if it starts with a digit, otherwise a name looked up in
// the RISC-V table.
int obj_elf_vendor_attribute(int vendor) {
  skip_blanks();
  unsigned tag;
  if (*line_scan_cursor >= '0' && *line_scan_cursor <= '9') {
    expressionS e;
    expr_parse(0, &e, EXPR_MODE_FOLD);
    if (e.op != OP_CONSTANT) {
      quisk_error("expected <tag> , <value>");
      skip_line_rest();
      return 0;
    }
    tag = unsigned(e.add_number);
  } else {
    char *start = line_scan_cursor;
    while (is_part_of_name(*line_scan_cursor) || (*line_scan_cursor >= '0' && *line_scan_cursor <= '9')) ++line_scan_cursor;
    if (line_scan_cursor == start) {
      quisk_error("expected <tag> , <value>");
      skip_line_rest();
      return 0;
    }
    std::string name(start, size_t(line_scan_cursor - start));
    int found = riscv_attribute_tag_from_name(name.c_str());
    if (found == -1) {
      quisk_error("Attribute name not recognised: %s", name.c_str());
      skip_line_rest();
      return 0;
    }
    tag = unsigned(found);
  }
  // The type decides what the value looks like: bit 1 means an integer, bit 2 a string. Type 3
  // therefore expects both, in the order 5, "text", and the comma between them is required.
  int type = _vexa_elf_obj_attrs_arg_type(output_object, vendor, tag);
  skip_blanks();
  if (*line_scan_cursor != ',') {
    quisk_error("expected <tag> , <value>");
    skip_line_rest();
    return 0;
  }
  ++line_scan_cursor;
  skip_blanks();
  unsigned integer = 0;
  if (type & 1) {
    expressionS e;
    expr_parse(0, &e, EXPR_MODE_FOLD);
    if (e.op != OP_CONSTANT) {
      quisk_error("expected numeric constant");
      skip_line_rest();
      return 0;
    }
    integer = unsigned(e.add_number);
    if (type & 2) {
      skip_blanks();
      if (*line_scan_cursor != ',') {
        quisk_error("expected comma");
        skip_line_rest();
        return 0;
      }
      ++line_scan_cursor;
      skip_blanks();
    }
  }
  char *text = nullptr;
  if (type & 2) {
    skip_blanks();
    if (*line_scan_cursor != '"') {
      quisk_error("bad string constant");
      skip_line_rest();
      return 0;
    }
    int length;
    text = take_c_string_operand(&length);
    if (text == nullptr) return 0;
  }
  elf_obj_attr *set;
  if (type == 2) set = vexa_elf_attr_set_string(output_object, vendor, tag, text);
  else if (type == 3) set = vexa_elf_attr_set_int_string(output_object, vendor, tag, integer, text);
  else if (type == 1) set = vexa_elf_attr_set_int(output_object, vendor, tag, integer);
  else QUISK_INTERNAL();
  if (set == nullptr) quisk_fatal_error("error adding attribute: %s", vexa_error_text(vexa_current_error()));
  expect_line_end();
  return int(tag);
}

void obj_elf_object_attribute(int) { obj_elf_vendor_attribute(1); }

// The text, data and bss sections must exist by now, since their section symbols are entered in
// the symbol table here.
void elf_assembler_setup() {
  // Looked up by name, as in the linked-to section of an "o" section.
  for (segT s : {text_section, data_section, bss_section}) symbol_hash_add(section_symbol(s));
  comment_section = nullptr;
}

void elf_assembler_teardown() {
  elf_groups_teardown();
  elf_symbols_teardown();
}

// The size expressions are freed by hand because the entries hold them as raw pointers without a
// destructor. The version strings come from notes_strdup and are not freed here.
void elf_symbols_teardown() {
  for (auto &[symbol, data] : symbol_data) free(data.size);
  symbol_data.clear();
  comment_section = nullptr;
}

// The third column is passed to the handler, which lets one function serve several directives:
// obj_elf_section gets 1 for .pushsection, and obj_elf_visibility gets the visibility to store.
// The row with a null name ends the table.
void elf_pseudo_table_add() {
  static const pseudo_opS table[] = {
      {"attach_to_group", obj_elf_attach_to_group, 0},
      {"comm", obj_elf_common, 0},
      {"common", obj_elf_common, 1},
      {"ident", obj_elf_ident, 0},
      {"lcomm", obj_elf_lcomm, 0},
      {"local", obj_elf_local, 0},
      {"previous", obj_elf_previous, 0},
      {"section", obj_elf_section, 0},
      {"section.s", obj_elf_section, 0},
      {"sect", obj_elf_section, 0},
      {"sect.s", obj_elf_section, 0},
      {"pushsection", obj_elf_section, 1},
      {"popsection", obj_elf_popsection, 0},
      {"size", obj_elf_size, 0},
      {"type", obj_elf_type, 0},
      {"version", obj_elf_version, 0},
      {"weak", obj_elf_weak, 0},
      {"internal", obj_elf_visibility, 1},
      {"hidden", obj_elf_visibility, 2},
      {"protected", obj_elf_visibility, 3},
      {"line", obj_elf_line, 0},
      {"symver", obj_elf_symver, 0},
      {"subsection", obj_elf_subsection, 0},
      {"vtable_inherit", obj_elf_vtable_inherit, 0},
      {"vtable_entry", obj_elf_vtable_entry, 0},
      {"gnu_attribute", obj_elf_object_attribute, 0},
      {"file", dwarf2_directive_file, 0},
      {"loc", dwarf2_directive_loc, 0},
      {"loc_mark_labels", dwarf2_directive_loc_mark_labels, 0},
      {"data", obj_elf_data, 0},
      {"offset", obj_elf_struct, 0},
      {"struct", obj_elf_struct, 0},
      {"text", obj_elf_text, 0},
      {"bss", obj_elf_bss, 0},
      {"tls_common", obj_elf_tls_common, 0},
      {nullptr, nullptr, 0},
  };
  pseudo_table_add(table);
}

void elf_note_file_symbol(const char *name) {
  symbolS *symbol = symbol_make_at(name, absolute_section, absolute_zero_frag, 0);
  symbol_get_asymbol(symbol)->flags |= VEXA_SYM_FILE;
  // ELF wants the file symbol ahead of the other local symbols, so it is moved to the head of the
  // chain. If the head is already a file symbol, the new one stays where it was created.
  if (symbol_chain_root != symbol && !(symbol_get_asymbol(symbol_chain_root)->flags & VEXA_SYM_FILE)) {
    symbol_remove_from_chain(symbol);
    symbol->previous = nullptr;
    symbol->next = symbol_chain_root;
    symbol_chain_root->previous = symbol;
    symbol_chain_root = symbol;
    // The symbol is back in the chain, so it must not keep the removed mark, which
    // elf_fixup_removed_symbol and others read as taken out of the table.
    symbol->flags &= ~SYMBOL_REMOVED;
  }
}

// Folds a .size expression, writes the size, and makes the versioned names.
void elf_finish_symbol(symbolS *symbol, bool *punt) {
  *punt = false;
  if (symbol->flags & SYMBOL_LOCAL_FORM) return;
  if (elf_symbol_data *found = find_data(symbol)) {
    elf_symbol_data &data = *found;
    if (data.size != nullptr) {
      expressionS e = *data.size;
      // The operands may be temporaries off the chain that nothing resolved yet.
      if (e.add_symbol != nullptr) resolve_symbol_value(e.add_symbol);
      if (e.op_symbol != nullptr) resolve_symbol_value(e.op_symbol);
      // Folding works on the local copy, after both operands have been resolved. If the result is
      // still not constant, elf_size keeps its earlier value, and size_check_option decides
      // between an error and a warning.
      expr_try_resolve(&e);
      if (e.op == OP_CONSTANT) {
        symbol->elf_size = e.add_number;
      } else if (size_check_option == 0) {
        quisk_error(".size expression for %s does not evaluate to a constant", S_GET_NAME(symbol));
      } else {
        quisk_warning(".size expression for %s does not evaluate to a constant", S_GET_NAME(symbol));
      }
      free(data.size);
      data.size = nullptr;
    }
    if (!data.versions.empty()) {
      if (data.bad_version) {
        *punt = true;
      } else if (data.rename) {
        // Both the assembler's symbol and its asymbol carry a name and must agree. An "@@@" name
        // has to be shortened by elf_check_symbol_versions before this point, or it would be
        // written out with three signs.
        symbol->name = data.versions.front();
        symbol_get_asymbol(symbol)->name = data.versions.front();
      } else if (S_IS_COMMON(symbol)) {
        quisk_error("`%s' can't be versioned to common symbol '%s'", data.versions.front(), S_GET_NAME(symbol));
        *punt = true;
      } else {
        for (const char *version : data.versions) {
          symbolS *alias = symbol_by_name_or_new(version);
          S_SET_SEGMENT(alias, S_GET_SEGMENT(symbol));
          // The symbol's value already includes the address of its frag. The alias shares that
          // frag, so it gets the offset alone: value 0x108 in a frag at 0x100 gives 8.
          S_SET_VALUE(alias, S_GET_VALUE(symbol) - symbol_get_frag(symbol)->address);
          symbol_set_frag(alias, symbol_get_frag(symbol));
          symbol_copy_attributes(alias, symbol);
          elf_symbol_record *from = elf_record(symbol);
          elf_symbol_record *to = elf_record(alias);
          if (from != nullptr && to != nullptr) to->internal.st_other = from->internal.st_other;
          if (S_IS_WEAK(symbol)) S_SET_WEAK(alias);
          if (S_IS_EXTERNAL(symbol)) S_SET_EXTERNAL(alias);
        }
        // The options act on the original name after the aliases are made. The aliases have
        // therefore already copied its visibility and external state, and hiding or localizing the
        // plain name does not affect them.
        if (data.symver_option == 2) {
          elf_symbol_record *record = elf_record(symbol);
          if (record != nullptr) record->internal.st_other = (record->internal.st_other & ~3u) | 2u;
        } else if (data.symver_option == 3) {
          // A symbol that relocations refer to cannot simply be unlinked. It is marked instead,
          // and elf_fixup_removed_symbol redirects the relocations to the newest version; with
          // several versions that choice would be ambiguous, hence the error.
          if (symbol->flags & SYMBOL_USED_IN_RELOC) {
            if (data.versions.size() > 1)
              quisk_error("symbol '%s' with multiple versions cannot be used in relocation", S_GET_NAME(symbol));
            symbol->flags |= SYMBOL_REMOVED;
          } else {
            symbol_remove_from_chain(symbol);
          }
        } else if (data.symver_option == 1) {
          S_CLEAR_EXTERNAL(symbol);
        }
      }
    }
  }
  if (S_IS_WEAK(symbol) && S_IS_COMMON(symbol))
    quisk_error("symbol `%s' can not be both weak and common", S_GET_NAME(symbol));
  // A zero size leaves st_size in the record as it is.
  if (symbol->elf_size == 0) return;
  if (elf_symbol_record *record = elf_record(symbol)) record->internal.st_size = valueT(symbol->elf_size);
}

// A relocation against a symbol that ".symver ..., remove" took out of the
// table names the symbol's newest versioned name instead.
void elf_fixup_removed_symbol(symbolS **symbol) {
  if (*symbol == nullptr || !((*symbol)->flags & SYMBOL_REMOVED)) return;
  elf_symbol_data *data = find_data(*symbol);
  if (data == nullptr || data->versions.empty()) return;
  // If the versioned name is not in the symbol table, the relocation keeps its original symbol.
  if (symbolS *newest = symbol_by_name(data->versions.front())) *symbol = newest;
}

// Versions of undefined symbols are references: a default version ("@@") is
// refused, "@@@" becomes "@@" on a defined symbol and "@" on an undefined one,
// and versioned or weak undefined symbols nothing uses are dropped.
void elf_check_symbol_versions() {
  for (symbolS *symbol = symbol_chain_root; symbol != nullptr;) {
    // Taken before the body runs, because the symbol may be unlinked from the chain below.
    symbolS *next = symbol->next;
    elf_symbol_data *found = find_data(symbol);
    if (found != nullptr && !found->versions.empty()) {
      elf_symbol_data &data = *found;
      std::string newest = data.versions.front();
      size_t at = newest.find('@');
      bool defined = S_IS_DEFINED(symbol);
      if (data.rename && newest.compare(at, 3, "@@@") == 0) {
        // For "foo@@@V1" at is 3: a defined symbol loses one sign and becomes "foo@@V1", an
        // undefined one loses two and becomes "foo@V1". The stored name is replaced too, since
        // elf_finish_symbol reads it from there.
        newest.erase(at, defined ? 1 : 2);
        data.versions.front() = notes_strdup(newest.c_str());
      }
      if (!defined) {
        if (!data.rename && newest.compare(at, 2, "@@") == 0) {
          quisk_error("invalid attempt to declare external version name as default in symbol `%s'", S_GET_NAME(symbol));
        } else if (data.versions.size() > 1) {
          quisk_error("multiple versions [`%s'|`%s'] for symbol `%s'", data.versions[0], data.versions[1],
                      S_GET_NAME(symbol));
        } else {
          // An undefined symbol has no definition to alias, so the reference itself takes the
          // versioned name. That works for one name only, which is why several versions are
          // refused above.
          data.rename = true;
        }
      }
    }
    bool versioned = found != nullptr && !found->versions.empty();
    if (!S_IS_DEFINED(symbol) && (versioned || S_IS_WEAK(symbol)) &&
        !(symbol->flags & (SYMBOL_USED | SYMBOL_USED_IN_RELOC)))
      symbol_remove_from_chain(symbol);
    symbol = next;
  }
}
