// Symbol selection of the copier and the stripper: the symbol-name tables
// and the two file forms that fill them, redefinitions, --add-symbol, and
// the choice of output symbols with their names and bindings.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "support/alloc.h"
#include "support/filenames.h"
#include "toolbase/toolbase.h"
#include "tools/copier.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_queries.h"
#include "vexa/reloc.h"
#include "vexa/vexa.h"

namespace {

// Turns the symbol options of the command line into tables, then uses them to choose and rewrite
// the symbols of an output. copier_settings_begin makes the tables first; the option parsers and
// the two file readers then fill them in copier_config, which the rest of the code reads. For an
// input, mark_relocation_symbols notes the symbols that kept relocations need, either in a byte
// array or as a flag on the record. select_output_symbols must run after it: it walks the input
// table once, renames, decides what stays, changes bindings and places the added symbols.
constexpr size_t redefinition_name_initial_buffer = 100;
constexpr size_t symbol_table_initial_slots = 16;

struct symbol_flag_word {
  const char *word;
  flagword flags;
};

// Words are matched whole and without regard to case, and the first fitting row wins. The error
// text in parse_add_symbol spells out the accepted words separately, so a new row has to be added
// there as well.
constexpr symbol_flag_word symbol_flag_words[] = {
    {"local", VEXA_SYM_LOCAL},
    {"global", VEXA_SYM_GLOBAL},
    {"export", VEXA_SYM_GLOBAL},
    {"debug", VEXA_SYM_DEBUGGING},
    {"function", VEXA_SYM_FUNCTION},
    {"weak", VEXA_SYM_WEAK},
    {"section", VEXA_SYM_SECTION_SYM},
    {"constructor", VEXA_SYM_CONSTRUCTOR},
    {"warning", VEXA_SYM_WARNING},
    {"indirect", VEXA_SYM_INDIRECT},
    {"file", VEXA_SYM_FILE},
    {"object", VEXA_SYM_OBJECT},
    {"synthetic", VEXA_SYM_SYNTHETIC},
    {"indirect-function", VEXA_SYM_INDIRECT_FUNCTION | VEXA_SYM_FUNCTION},
    {"unique-object", VEXA_SYM_GNU_UNIQUE | VEXA_SYM_OBJECT},
};

constexpr const char before_word[] = "before=";
// The terminator is taken off, so this is 7, the offset at which the symbol name starts in a
// "before=" word.
constexpr size_t before_word_length = sizeof before_word - 1;
constexpr const char lto_slim_symbol[] = "__quarn_lto_slim";

constexpr unsigned char elf_visibility_mask = 0x3;
constexpr unsigned char elf_visibility_internal = 1;
constexpr unsigned char elf_visibility_hidden = 2;

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// Carries the answer across the table walk: found holds the result so far and is only final once
// the walk has ended.
struct pattern_walk {
  const char *name;
  bool found;
};

// A "!" pattern that matches ends the walk with "no"; so it always wins.
int match_symbol_pattern(void **slot, void *data)
{
  auto *walk = static_cast<pattern_walk *>(data);
  const char *pattern = static_cast<const char *>(*slot);
  if (pattern[0] == '!') {
    if (fnmatch(pattern + 1, walk->name, 0) == 0) {
      walk->found = false;
      return 0;
    }
  } else if (fnmatch(pattern, walk->name, 0) == 0) {
    // The walk goes on after a plain match, because a "!" pattern may still follow in table order.
    // With "foo*" and "!foobar" the name "foobar" gets "no" whichever comes first.
    walk->found = true;
  }
  return 1;
}

// Fills a table from the lines of a symbol-list buffer (ended by "\n\0").
void parse_symbol_list(const char *file_name, char *buffer, size_t length, symbol_table_kind table)
{
  // The lines are cut up in place and the names go into the table as pointers into this buffer,
  // not as copies.
  char *end = buffer + length;
  int line_number = 1;
  for (char *line = buffer; line < end; ++line_number) {
    char *eol = line;
    while (eol < end && *eol != '\n' && *eol != '\r')
      ++eol;
    char *next = eol;
    if (next < end) {
      // The line end is saved before a zero overwrites it, since the pair test below still needs
      // to know which character it was.
      char c = *next;
      *next++ = '\0';
      // "\r\n" or "\n\r" counts as one line end; taken as two, it would add an empty line and put
      // the line numbers of later messages out. "\n\n" stays two lines.
      if (next < end && ((c == '\n' && *next == '\r') || (c == '\r' && *next == '\n')))
        ++next;
    }
    // Everything from "#" on is cut off before the name is looked for, so "foo#bar" gives "foo"
    // and a line with only a comment gives an empty name.
    char *hash = static_cast<char *>(memchr(line, '#', size_t(eol - line)));
    if (hash)
      *hash = '\0', eol = hash;
    char *name = line;
    while (name < eol && is_blank(*name))
      ++name;
    char *name_end = name;
    while (name_end < eol && *name_end && !is_blank(*name_end))
      ++name_end;
    // The first blank ends the name. "foo bar" adds "foo" and warns about the rest, while blanks
    // alone after the name pass without a message.
    if (name_end < eol && is_blank(*name_end)) {
      *name_end = '\0';
      char *rest = name_end + 1;
      while (rest < eol && is_blank(*rest))
        ++rest;
      if (rest < eol && *rest)
        nonfatal_message("%s:%d: Ignoring rubbish found on this line", file_name, line_number);
    }
    // Blank and comment lines end with name_end equal to name and add nothing.
    if (name_end > name)
      add_symbol_to_table(name, table);
    line = next;
  }
}

// A growing name buffer for the redefinition file.
struct name_buffer {
  // The memory starts out unset, so clear() has to run before text is read as a string;
  // read_redefinition_file does so for each line that is not a comment.
  char *text = static_cast<char *>(checked_malloc(redefinition_name_initial_buffer));
  size_t capacity = redefinition_name_initial_buffer;
  size_t length = 0;
  void push(int c)
  {
    // One byte is held back for the terminator: at length 99 with capacity 100 the buffer doubles
    // to 200 before the character is stored. The text is therefore a complete string after each
    // push.
    if (length + 1 >= capacity) {
      capacity *= 2;
      text = static_cast<char *>(checked_realloc(text, capacity));
    }
    text[length++] = char(c);
    text[length] = '\0';
  }
  void clear() { length = 0, text[0] = '\0'; }
  ~name_buffer() { free(text); }
};

bool ends_redefinition_name(int c)
{
  // EOF is tested as an int, which is why the callers keep the result of getc in an int. "#" ends
  // a name even without a blank before it.
  return c == EOF || is_blank(c) || c == '\n' || c == '\r' || c == '\0' || c == '#';
}

int skip_comment(FILE *file)
{
  // Returns the newline or EOF that stopped it, so the caller can tell a finished line from the
  // end of the file.
  int c;
  while ((c = getc(file)) != EOF && c != '\n')
    ;
  return c;
}

hashval_t redefinition_hash(const void *entry)
{
  // Hash and equality read old_name alone, so a lookup key may leave new_name null.
  return htab_string_hash(static_cast<const symbol_redefinition *>(entry)->old_name);
}

int redefinition_equal(const void *entry, const void *key)
{
  return strcmp(static_cast<const symbol_redefinition *>(entry)->old_name,
                static_cast<const symbol_redefinition *>(key)->old_name) == 0;
}

void free_redefinition(void *entry)
{
  // The record owns both strings. The table of targets holds the same new_name pointer but has no
  // delete function, so the string is freed only here.
  auto *record = static_cast<symbol_redefinition *>(entry);
  free(const_cast<char *>(record->old_name));
  free(const_cast<char *>(record->new_name));
  free(record);
}

const char *pool_copy(vexa *abfd, const char *text, size_t length)
{
  // The text needs no terminator of its own, as the length is given. The copy is allocated from
  // abfd and is not freed by the code here.
  auto *copy = static_cast<char *>(vexa_alloc_or_die(abfd, length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

bool is_hidden_elf_symbol(const asymbol *symbol)
{
  // Only the low two bits of the ELF "other" byte hold the visibility: 0x82 masks to 2, which is
  // hidden. Synthetic symbols and those without ELF fields count as not hidden.
  vexa_elf_symbol_view view;
  if ((symbol->flags & VEXA_SYM_SYNTHETIC) || !vexa_elf_symbol_fields(symbol, &view))
    return false;
  unsigned visibility = view.other & elf_visibility_mask;
  return visibility == elf_visibility_hidden || visibility == elf_visibility_internal;
}

// The new name under the leading-character options and the symbol prefix.
const char *adjust_leading_char(vexa *input, vexa *output, asymbol *symbol, const char *name)
{
  char leading_in = char(input->target->symbol_leading_char);
  char leading_out = char(output->target->symbol_leading_char);
  flagword flags = symbol->flags;
  // The section is read only when its answer counts: most targets have no
  // leading character, and a large table's sections lie all over memory.
  auto global_like = [&] {
    return (flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK)) || vexa_is_und_section(symbol->section) ||
           vexa_is_com_section(symbol->section);
  };
  // With change_leading_char any name that has the input's leading character loses it. With
  // remove_leading_char alone, only global, weak, undefined and common symbols do, so a local
  // "_tmp" keeps its underscore.
  bool remove = leading_in != '\0' && name[0] == leading_in &&
                (copier_config.change_leading_char || (copier_config.remove_leading_char && global_like()));
  // A name that lacks the input's leading character gets none for the output either: with "_" on
  // the input side, "_main" is converted but "foo" stays "foo". If the input target has no such
  // character, each name gets the output's one.
  bool add = copier_config.change_leading_char && leading_out != 0 &&
             (leading_in == 0 || name[0] == leading_in);
  const char *prefix = copier_config.symbol_prefix;
  // One character replaces another, so a copy of the same length will do. With a prefix the name
  // grows and takes the longer way below.
  if (remove && add && !prefix) {
    char *copy = const_cast<char *>(pool_copy(output, name, strlen(name)));
    copy[0] = leading_out;
    return copy;
  }
  if (remove)
    ++name;
  if (add || prefix) {
    size_t prefix_length = prefix ? strlen(prefix) : 0;
    size_t name_length = strlen(name);
    // Room for a leading character, the prefix, the name and the terminator. With "_" on both
    // sides under change_leading_char and prefix "p_", "_main" becomes "_p_main": the leading
    // character goes before the prefix.
    auto *result = static_cast<char *>(vexa_alloc_or_die(output, 1 + prefix_length + name_length + 1));
    char *out = result;
    if (add)
      *out++ = leading_out;
    memcpy(out, prefix, prefix_length);
    memcpy(out + prefix_length, name, name_length + 1);
    return result;
  }
  return name;
}

asymbol *make_added_symbol(vexa *output, const added_symbol *record)
{
  // The symbol shares the record's name pointer, so the record has to outlive it.
  asymbol *symbol = output->target->make_empty_symbol(output);
  if (!symbol)
    fatal_library_error(nullptr);
  symbol->name = record->name;
  symbol->value = vexa_vma(record->value);
  symbol->flags = record->flags;
  if (record->section_name) {
    // The section is looked up in the output, so the output's sections must exist by now; an
    // unknown name is fatal. Without a section name the symbol becomes absolute.
    asection *section = vexa_find_section(output, record->section_name);
    if (!section)
      fatal_message("Section %s not found", record->section_name);
    symbol->section = section;
  } else {
    symbol->section = vexa_abs_section_ptr;
  }
  return symbol;
}

bool section_symbol_is_used(const asymbol *symbol)
{
  // A section symbol in the table may be a different record from the section's own one. It counts
  // as used when the section's own record has the keep flag.
  return (symbol->flags & VEXA_SYM_SECTION_SYM) && symbol->section && symbol->section->symbol &&
         (symbol->section->symbol->flags & VEXA_SYM_KEEP);
}

// `common`: whether the symbol's section is the common one, which the
// caller keeps for a run of symbols of one section.
bool symbol_is_kept(vexa *input, const asymbol *symbol, bool common, bool *used_in_reloc)
{
  flagword flags = symbol->flags;
  const asection *section = symbol->section;
  copier_strip_mode mode = copier_config.strip_mode;
  // This test comes before the keep flag, so under strip_mode_all even a symbol named by a
  // relocation goes. Only the keep rules in select_output_symbols can bring it back.
  if (mode == strip_mode_all)
    return false;
  // The out flag tells the caller that dropping this symbol by name would leave a relocation
  // without it.
  if ((flags & VEXA_SYM_KEEP) || section_symbol_is_used(symbol)) {
    *used_in_reloc = true;
    return true;
  }
  bool global_or_weak = (flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK)) != 0;
  // In a file that is neither executable nor dynamic, a later link may need these symbols, so they
  // stay even under strip_mode_unneeded.
  if (!(input->flags & (EXEC_P | DYNAMIC)) && (global_or_weak || common))
    return true;
  // Only an indirect symbol or a global one can class as 'I': the letter's
  // section-name checks are left to those.
  if ((vexa_is_ind_section(section) || (flags & VEXA_SYM_GLOBAL)) && vexa_symbol_class_letter(symbol) == 'I')
    return true;
  // What gets here is from a linked file, or is undefined without a global or weak flag; only
  // strip_mode_unneeded drops it.
  if (global_or_weak || common || vexa_is_und_section(section))
    return mode != strip_mode_unneeded;
  if (flags & VEXA_SYM_DEBUGGING)
    return mode != strip_mode_debug && mode != strip_mode_unneeded && !copier_config.convert_debugging;
  // Has to come before the tests for locals below, which would otherwise drop symbols of COFF
  // link-once sections.
  if (input->target->flavour == vexa_flavour_coff && section && (section->flags & VEXA_SEC_LINK_ONCE))
    return true;
  // A plain local of an object file ends here under strip_mode_unneeded and is dropped, but had a
  // relocation named it, the keep flag would have answered first.
  if (mode == strip_mode_unneeded || copier_config.discard_mode == discard_mode_all_locals)
    return false;
  if (copier_config.discard_mode == discard_mode_local_labels && vexa_symbol_is_local_label(input, symbol))
    return false;
  return true;
}

void change_binding(asymbol *symbol)
{
  // The name tables are asked with the symbol's final name, as select_output_symbols stores
  // renames before it calls this.
  flagword &flags = symbol->flags;
  bool undefined = vexa_is_und_section(symbol->section);
  const char *name = symbol->name;
  bool global_or_weak = (flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK)) != 0;
  // An empty keep-global list means that no such limit was asked for. Without this test, each
  // defined global would be missing from the list and turn local.
  bool has_keep_global = htab_live_count(copier_config.symbol_tables[symbols_to_keep_global]) != 0;
  if (!undefined && global_or_weak &&
      (symbol_name_in_table(name, symbols_to_localize) ||
       (has_keep_global && !symbol_name_in_table(name, symbols_to_keep_global)) ||
       (copier_config.localize_hidden && is_hidden_elf_symbol(symbol)))) {
    flags &= ~(VEXA_SYM_GLOBAL | VEXA_SYM_WEAK);
    flags |= VEXA_SYM_LOCAL;
  } else if (!undefined && (flags & VEXA_SYM_LOCAL) && !(flags & VEXA_SYM_FILE) &&
             symbol_name_in_table(name, symbols_to_globalize)) {
    flags &= ~(VEXA_SYM_LOCAL | VEXA_SYM_FILE);
    flags |= VEXA_SYM_GLOBAL;
  }
  // This comes after the two changes above and sees their result: a symbol just made global can
  // turn weak at once. Undefined symbols, which those changes pass over, can be weakened too.
  if ((flags & (VEXA_SYM_GLOBAL | VEXA_SYM_GNU_UNIQUE) || undefined) &&
      (copier_config.weaken_all || symbol_name_in_table(symbol->name, symbols_to_weaken))) {
    flags &= ~(VEXA_SYM_GLOBAL | VEXA_SYM_GNU_UNIQUE);
    flags |= VEXA_SYM_WEAK;
  }
}

bool is_lto_slim_name(const char *name)
{
  // The name is also accepted with one more underscore in front.
  if (name[0] == '_' && strcmp(name + 1, lto_slim_symbol) == 0)
    return true;
  return strcmp(name, lto_slim_symbol) == 0;
}

htab_t new_string_set()
{
  // The null delete function means that a set does not own its strings; their memory is managed by
  // whoever put them in.
  return htab_new_with_allocator(symbol_table_initial_slots, htab_string_hash, htab_string_eq, nullptr,
                                 checked_calloc, free);
}

} // namespace

void copier_settings_begin()
{
  // The redefinition table doubles as the sign that setup is done, so a second call does not
  // replace tables that may already be filled. This has to run before any option adds a name,
  // since the adding functions do not test for a missing table.
  if (copier_config.redefinitions)
    return;
  for (htab_t &table : copier_config.symbol_tables)
    table = new_string_set();
  copier_config.redefinitions = htab_new_with_allocator(symbol_table_initial_slots, redefinition_hash,
                                                        redefinition_equal, free_redefinition,
                                                        checked_calloc, free);
  copier_config.redefinition_targets = new_string_set();
}

void add_symbol_to_table(const char *name, symbol_table_kind table)
{
  // The pointer is stored without a copy, so the text must live as long as the table is used. For
  // a duplicate, the first pointer stays.
  void **slot = htab_slot(copier_config.symbol_tables[table], name, HTAB_INSERT);
  if (*slot == nullptr)
    *slot = const_cast<char *>(name);
}

bool symbol_name_in_table(const char *name, symbol_table_kind table)
{
  htab_t set = copier_config.symbol_tables[table];
  // A table not yet made answers like an empty one.
  if (!set || htab_live_count(set) == 0)
    return false;
  // Without wildcards one hash lookup decides, and "!" or "*" in a name is taken literally. With
  // them, each query may walk the whole table.
  if (!copier_config.wildcard)
    return htab_lookup(set, name) != nullptr;
  // The answer starts as "no", so a list with only "!" patterns matches nothing.
  pattern_walk walk{name, false};
  htab_for_each_no_shrink(set, match_symbol_pattern, &walk);
  return walk.found;
}

void read_symbol_list_file(const char *file_name, symbol_table_kind table)
{
  off_t size = get_regular_file_size(file_name);
  // An empty file sets the exit status and leaves the table as it was, but the run goes on.
  if (size == 0) {
    copier_config.exit_status = 1;
    return;
  }
  FILE *file = fopen(file_name, "r");
  if (!file)
    fatal_message("cannot open '%s': %s", file_name, error_text(errno));
  // A directory or special file has no size to go by: read what it gives.
  size_t capacity = size > 0 ? size_t(size) + 2 : 4096;
  auto *buffer = static_cast<char *>(checked_malloc(capacity));
  size_t length = 0;
  for (;;) {
    // Two bytes are held back for the closing newline and terminator. A file of 10 bytes gets
    // capacity 12 and a single read of up to 10; with no known size, 4094 bytes are read first and
    // the buffer doubles as long as it comes back full.
    length += fread(buffer + length, 1, capacity - 2 - length, file);
    if (ferror(file) || length == 0)
      fatal_message("%s: fread failed", file_name);
    if (size > 0 || length < capacity - 2)
      break;
    capacity *= 2;
    buffer = static_cast<char *>(checked_realloc(buffer, capacity));
  }
  fclose(file);
  // The added newline gives an unfinished last line a byte where its name can be terminated. The
  // length passed on counts this newline but not the zero.
  buffer[length] = '\n';
  buffer[length + 1] = '\0';
  free(copier_config.symbol_list_buffers[table]);
  copier_config.symbol_list_buffers[table] = buffer;
  parse_symbol_list(file_name, buffer, length + 1, table);
}

void add_symbol_redefinition(const char *source, const char *old_name, const char *new_name)
{
  // Both directions must be unique: an old name has one new name, and two old names may not end up
  // as the same symbol. The source is used only in the messages.
  symbol_redefinition key{old_name, nullptr};
  if (htab_lookup(copier_config.redefinitions, &key))
    fatal_message("%s: Multiple redefinition of symbol \"%s\"", source, old_name);
  if (htab_lookup(copier_config.redefinition_targets, new_name))
    fatal_message("%s: Symbol \"%s\" is target of more than one redefinition", source, new_name);
  // The strings are copied because the callers free or reuse theirs. The targets table then
  // borrows the record's own new_name as its key.
  auto *record = static_cast<symbol_redefinition *>(checked_malloc(sizeof(symbol_redefinition)));
  record->old_name = checked_strdup(old_name);
  record->new_name = checked_strdup(new_name);
  *htab_slot(copier_config.redefinitions, record, HTAB_INSERT) = record;
  *htab_slot(copier_config.redefinition_targets, record->new_name, HTAB_INSERT) =
      const_cast<char *>(record->new_name);
}

const char *redefined_symbol_name(const char *name)
{
  // The table is asked once and the result is not looked up again: with a=b and b=c, "a" becomes
  // "b", not "c".
  symbol_redefinition key{name, nullptr};
  auto *record = static_cast<symbol_redefinition *>(htab_lookup(copier_config.redefinitions, &key));
  return record ? record->new_name : nullptr;
}

void parse_redefine_sym(const char *argument)
{
  // The first "=" separates the names, so "a=b=c" renames "a" to "b=c".
  const char *equals = strchr(argument, '=');
  if (!equals)
    fatal_message("bad format for %s", "--redefine-sym");
  char *old_name = checked_strndup(argument, size_t(equals - argument));
  add_symbol_redefinition("--redefine-sym", old_name, equals + 1);
  free(old_name);
}

void read_redefinition_file(const char *file_name)
{
  FILE *file = fopen(file_name, "r");
  if (!file)
    fatal_message("couldn't open symbol redefinition file %s (error: %s)", file_name, error_text(errno));
  name_buffer old_name, new_name;
  int line_number = 1;
  // The loop reads the first character of a line and its body consumes the rest with the newline,
  // so line_number stays right for messages. A comment line may end the file without a newline.
  for (int c; (c = getc(file)) != EOF; ++line_number) {
    if (c == '#') {
      if (skip_comment(file) == EOF)
        break;
      continue;
    }
    old_name.clear();
    new_name.clear();
    for (; !ends_redefinition_name(c); c = getc(file))
      old_name.push(c);
    while (is_blank(c))
      c = getc(file);
    if (c == EOF)
      fatal_message("%s:%d: premature end of file", file_name, line_number);
    // An empty line gets here too, with no old name, and is fatal; only lines that start with "#"
    // may lack a pair of names.
    if (c == '#' || c == '\n' || c == '\r')
      fatal_message("%s:%d: missing new symbol name", file_name, line_number);
    for (; !ends_redefinition_name(c); c = getc(file))
      new_name.push(c);
    while (is_blank(c))
      c = getc(file);
    // After the new name only blanks, a comment and the line end may follow, and "\r" has to be
    // followed by "\n".
    if (c == '#')
      c = skip_comment(file);
    else if (c == '\r' && (c = getc(file)) != '\n' && c != EOF)
      fatal_message("%s:%d: garbage found at end of line", file_name, line_number);
    // The last pair needs its newline: a file that stops right after the new name is refused.
    if (c == EOF)
      fatal_message("%s:%d: premature end of file", file_name, line_number);
    if (c != '\n')
      fatal_message("%s:%d: garbage found at end of line", file_name, line_number);
    // A line that starts with a blank has an empty old name and is passed over without a message.
    if (old_name.length)
      add_symbol_redefinition(file_name, old_name.text, new_name.text);
  }
  fclose(file);
}

void parse_add_symbol(const char *argument)
{
  const char *equals = strchr(argument, '=');
  if (!equals)
    fatal_message("bad format for %s", "--add-symbol");
  auto *record = static_cast<added_symbol *>(checked_calloc(1, sizeof(added_symbol)));
  record->name = checked_strndup(argument, size_t(equals - argument));
  const char *value_text = equals + 1;
  const char *comma = strchr(value_text, ',');
  const char *colon = strchr(value_text, ':');
  // A colon separates the section only when it stands before the first comma. In
  // "foo=.text:0x10,global" it does, while in "foo=16,before=a:b" it belongs to the symbol name.
  if (colon && (!comma || colon < comma)) {
    record->section_name = checked_strndup(value_text, size_t(colon - value_text));
    value_text = colon + 1;
  }
  char *end;
  // Base 0 takes the usual C forms: "0x10" is 16 and "010" is 8.
  record->value = strtol(value_text, &end, 0);
  record->flags = VEXA_SYM_GLOBAL;
  if (*end == ',') {
    // A flag list replaces the default: "foo=0,function" gives a symbol with the function flag and
    // no global one.
    record->flags = 0;
    for (const char *word = end + 1;;) {
      const char *next = strchr(word, ',');
      size_t length = next ? size_t(next - word) : strlen(word);
      const symbol_flag_word *match = nullptr;
      // The lengths must agree as well, so "indirect" does not take the row of
      // "indirect-function", nor "func" that of "function".
      for (const symbol_flag_word &row : symbol_flag_words)
        if (strlen(row.word) == length && strncasecmp(word, row.word, length) == 0) {
          match = &row;
          break;
        }
      if (match) {
        record->flags |= match->flags;
      } else if (length > before_word_length && strncasecmp(word, before_word, before_word_length) == 0) {
        // When "before=" is given more than once, the last one counts and the earlier string is
        // freed.
        free(record->before);
        record->before = checked_strndup(word + before_word_length, length - before_word_length);
      } else {
        // The word ends at a comma, not at a zero, so the message needs a terminated copy.
        char *copy = checked_strndup(word, length);
        nonfatal_message("unrecognized symbol flag `%s'", copy);
        free(copy);
        fatal_message("supported flags: %s",
                      "local, global, export, debug, function, weak, section, constructor, "
                      "warning, indirect, file, object, synthetic, indirect-function, "
                      "unique-object, before=<othersym>");
      }
      if (!next)
        break;
      word = next + 1;
    }
  }
  // Records naming a symbol to go before stand at the front, newest first.
  if (record->before) {
    record->next = copier_config.added_symbols;
    copier_config.added_symbols = record;
    // The first record is also the tail, so later plain records are appended behind it. Adding A,
    // then B with "before=", then C, then D with "before=" gives D, B, A, C. The walk in
    // select_output_symbols relies on this grouping.
    if (!copier_config.added_symbols_tail)
      copier_config.added_symbols_tail = record;
  } else {
    if (copier_config.added_symbols_tail)
      copier_config.added_symbols_tail->next = record;
    else
      copier_config.added_symbols = record;
    copier_config.added_symbols_tail = record;
  }
  ++copier_config.added_symbol_count;
}

namespace {

// A symbol a kept relocation names stays, unless it is a standard section's.
void keep_named_symbol(asymbol **slot)
{
  if (!slot || !*slot)
    return;
  asymbol *symbol = *slot;
  if (symbol != vexa_abs_section_ptr->symbol && symbol != vexa_und_section_ptr->symbol &&
      symbol != vexa_com_section_ptr->symbol)
    symbol->flags |= VEXA_SYM_KEEP;
}

struct symbol_marks {
  asymbol **symbols;
  unsigned char *marks;
  size_t count;
};

// The records lie all over memory and a large object's relocations name
// them in no order: a byte of the table's marks is much nearer.
bool keep_symbol_of(void *context, arelent *relocation)
{
  auto *marking = static_cast<symbol_marks *>(context);
  // The symbol field points at a slot of the table, so the difference is its index. A slot before
  // the table turns into a huge unsigned number and fails the range test; such symbols get the
  // flag directly.
  size_t place = size_t(relocation->symbol - marking->symbols);
  if (marking->marks && place < marking->count)
    marking->marks[place] = 1;
  else
    keep_named_symbol(relocation->symbol);
  return true;
}

} // namespace

bool mark_relocation_symbols(vexa *input, asection *input_section, asymbol **symbols, unsigned char *marks,
                             size_t marked_count)
{
  // A section that is not copied takes its relocations with it, so they keep no symbol.
  if (!input_section->output_section)
    return true;
  // Only the symbols are wanted: an ELF object's entries are decoded from
  // the file one at a time, with the checks and messages of reading them,
  // and no record is made for each (the copy reads them again as it writes).
  if (input->format == vexa_format_object && vexa_is_elf(input) && input->format_data) {
    symbol_marks marking{symbols, symbols ? marks : nullptr, marked_count};
    int walked = vexa_elf_walk_section_relocs(input, input_section, symbols, keep_symbol_of, &marking);
    // Zero means that the walk did not handle the section, and the general reading below takes
    // over. A positive result is success and a negative one failure.
    if (walked != 0)
      return walked > 0;
  }
  long bound = vexa_reloc_bound(input, input_section);
  // A format that cannot have relocations at all is no failure: there is simply nothing to mark.
  if (bound < 0)
    return bound == -1 && vexa_current_error() == vexa_err_unsupported_operation;
  if (bound == 0)
    return true;
  auto **relocs = static_cast<arelent **>(checked_malloc(size_t(bound)));
  long count = vexa_read_relocs(input, input_section, relocs, symbols);
  if (count < 0) {
    free(relocs);
    return false;
  }
  // The symbols lie all over memory: each is asked for some entries before
  // it is marked, and its slot before that.
  constexpr long ahead = 16;
  auto ask_slot = [&](long i) {
    if (relocs[i]->symbol)
      __builtin_prefetch(relocs[i]->symbol);
  };
  auto ask_symbol = [&](long i) {
    if (relocs[i]->symbol && *relocs[i]->symbol)
      __builtin_prefetch(&(*relocs[i]->symbol)->flags, 1);
  };
  // The first 32 slots and 16 symbols are asked for up front; after that, entry i asks for slot
  // i+32 and symbol i+16. A slot thus has 16 entries of time to arrive before it is read to find
  // its symbol.
  for (long i = 0; i < count && i < 2 * ahead; ++i)
    ask_slot(i);
  for (long i = 0; i < count && i < ahead; ++i)
    ask_symbol(i);
  for (long i = 0; i < count; ++i) {
    if (i + 2 * ahead < count)
      ask_slot(i + 2 * ahead);
    if (i + ahead < count)
      ask_symbol(i + ahead);
    keep_named_symbol(relocs[i]->symbol);
  }
  free(relocs);
  return true;
}

bool select_output_symbols(vexa *input, vexa *output, asymbol **output_symbols,
                           asymbol **input_symbols, long *symbol_count, const unsigned char *marks)
{
  // output_symbols needs room for the input's count, the added symbols and a closing null.
  long in_count = *symbol_count;
  long out_count = 0;
  bool ok = true;
  bool renaming = htab_live_count(copier_config.redefinitions) != 0 || copier_config.section_renames;
  // Without a request that changes a binding, change_binding leaves every
  // symbol as it is: a large table is spared its lookups.
  bool binding_changes = copier_config.localize_hidden || copier_config.weaken_all;
  for (symbol_table_kind table : {symbols_to_localize, symbols_to_keep_global, symbols_to_globalize, symbols_to_weaken})
    if (copier_config.symbol_tables[table] && htab_live_count(copier_config.symbol_tables[table]))
      binding_changes = true;
  // What no option asks for is not asked of each symbol: a name changes
  // only by a leading character or a prefix, and an empty list names none.
  bool names_adjusted = copier_config.symbol_prefix || copier_config.change_leading_char ||
                        (copier_config.remove_leading_char && input->target->symbol_leading_char != 0);
  auto names_some = [](symbol_table_kind table) {
    return copier_config.symbol_tables[table] && htab_live_count(copier_config.symbol_tables[table]) != 0;
  };
  bool named_to_strip = names_some(symbols_to_strip), named_unneeded = names_some(symbols_to_strip_unneeded),
       named_to_keep = names_some(symbols_to_keep);
  // Whether a symbol stays follows from its flags and its section alone
  // when no name is asked about, changed or added, and it is no global (whose
  // letter may count): a run of alike symbols of a section takes the first
  // one's answer.
  bool answers_by_flags = !renaming && !names_adjusted && !named_to_strip && !named_unneeded && !named_to_keep &&
                          !copier_config.added_symbols && copier_config.discard_mode != discard_mode_local_labels;
  bool answered = false, answered_keep = false;
  asection *answered_section = nullptr;
  flagword answered_flags = 0;
  enum : unsigned char { dropped_unknown, dropped_no, dropped_yes };
  // Indexed by section index, so that section_is_dropped runs at most once for each section that
  // has a place here.
  std::vector<unsigned char> dropped(input->section_count, dropped_unknown);
  // Symbols come grouped by section: the last one's answers serve the next.
  asection *last_section = nullptr, *last_dropped_section = nullptr;
  bool last_common = false, last_dropped = false;
  for (long i = 0; i < in_count; ++i) {
    // A mark is kept in the record as the walk reaches it: no symbol's
    // answer reads another table symbol's flags.
    if (marks && marks[i])
      keep_named_symbol(&input_symbols[i]);
    asymbol *symbol = input_symbols[i];
    const char *name = symbol->name;

    // The "before=" records stand at the front, so the walk can stop at the first one without. The
    // match is against the input's name, before any renaming, and the added symbol goes in even if
    // the named one is then dropped.
    for (added_symbol *record = copier_config.added_symbols; record && record->before; record = record->next) {
      if (record->before[0] == '\0' || strcmp(record->before, name) != 0)
        continue;
      free(record->before);
      // An empty string marks the record as placed. It must not become null, which would end the
      // walk above early and make the last loop add the symbol again.
      record->before = checked_strdup("");
      output_symbols[out_count++] = make_added_symbol(output, record);
      break;
    }

    // A redefinition comes first, a section rename only for a section symbol without one, and the
    // leading character and prefix last. The strip and keep lists below therefore have to name
    // symbols as they appear in the output.
    if (renaming) {
      if (is_lto_slim_name(name))
        fatal_message("redefining symbols does not work on LTO-compiled object files");
      const char *new_name = redefined_symbol_name(name);
      if (!new_name && (symbol->flags & VEXA_SYM_SECTION_SYM)) {
        if (const section_rename *rename = find_section_rename(name))
          new_name = rename->new_name;
      }
      if (new_name)
        name = new_name;
    }
    if (names_adjusted)
      name = adjust_leading_char(input, output, symbol, name);
    // Stored only when changed: a record left clean is not written back.
    if (name != symbol->name)
      symbol->name = name;

    // A local of a section whose answer for the same flags is known takes
    // it: nothing else of the symbol's own counts then.
    bool keep;
    // The flags compared include the keep flag set at the top of the loop, so a symbol that a
    // relocation needs does not take the answer of one that is not needed.
    if (answers_by_flags && answered && symbol->section == answered_section && symbol->flags == answered_flags &&
        !(symbol->flags & VEXA_SYM_GLOBAL) && !vexa_is_ind_section(symbol->section)) {
      keep = answered_keep;
    } else {
      bool used_in_reloc = false;
      if (symbol->section != last_section) {
        last_section = symbol->section;
        last_common = vexa_is_com_section(last_section);
      }
      keep = symbol_is_kept(input, symbol, last_common, &used_in_reloc);
      // The strip list wins over a relocation's need, but the conflict is reported and makes the
      // result false. The walk goes on, so further conflicts are reported as well.
      if (keep && named_to_strip && symbol_name_in_table(name, symbols_to_strip)) {
        keep = false;
        if (used_in_reloc) {
          nonfatal_message("not stripping symbol `%s' because it is named in a relocation", name);
          ok = false;
        }
      } else if (keep && named_unneeded && !(symbol->flags & VEXA_SYM_KEEP) &&
                 symbol_name_in_table(name, symbols_to_strip_unneeded)) {
        keep = false;
      }
      // The keep list and keep_file_symbols override the strip mode and both strip lists, but not
      // the test for dropped sections that follows.
      if (!keep && ((copier_config.keep_file_symbols && (symbol->flags & VEXA_SYM_FILE)) ||
                    (named_to_keep && symbol_name_in_table(name, symbols_to_keep))))
        keep = true;
      // The standard sections are no input section and never dropped. Each
      // section is asked once: a large table has hundreds of symbols a section.
      if (keep && symbol->section == last_dropped_section && last_dropped_section) {
        keep = !last_dropped;
      } else if (keep && symbol->section && symbol->section->owner == input) {
        asection *section = symbol->section;
        // A section whose index is past the end of the vector is asked about directly, without
        // keeping the answer.
        if (section->index < dropped.size()) {
          if (dropped[section->index] == dropped_unknown)
            dropped[section->index] = section_is_dropped(input, section) ? dropped_yes : dropped_no;
          keep = dropped[section->index] == dropped_no;
          last_dropped_section = section;
          last_dropped = !keep;
        } else if (section_is_dropped(input, section)) {
          keep = false;
        }
      }
      answered = answers_by_flags;
      answered_section = symbol->section;
      // The flags are noted before change_binding alters them, since the next symbol is compared
      // with its binding still unchanged.
      answered_flags = symbol->flags;
      answered_keep = keep;
    }
    if (!keep)
      continue;
    if (binding_changes)
      change_binding(symbol);
    output_symbols[out_count++] = symbol;
  }

  // Here the symbols without "before=" go to the end, in the order they were given. A "before="
  // string that is not empty yet means its symbol was not found, which is fatal.
  for (added_symbol *record = copier_config.added_symbols; record; record = record->next) {
    if (record->before && record->before[0])
      fatal_message("'before=%s' not found", record->before);
    if (!record->before)
      output_symbols[out_count++] = make_added_symbol(output, record);
  }
  output_symbols[out_count] = nullptr;
  *symbol_count = out_count;
  return ok;
}
