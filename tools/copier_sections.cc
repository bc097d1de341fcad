// Section requests of the copier and the stripper: the options that name
// sections, the section-flag words, and matching requests against the
// input's section names during the copy.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "support/alloc.h"
#include "support/filenames.h"
#include "toolbase/toolbase.h"
#include "tools/copier.h"
#include "vexa/section.h"

namespace {

// Turns the text of section options into entries on the lists of copier_config, and later tells
// which request or rename applies to a given section name. Each option parser splits its argument
// at a sign such as "=", checks both halves and stores copies of the text. Options that name the
// same pattern share one request, whose bits say which of its values are in force. Parsing must
// come before lookup, since a lookup sees just what has been stored by then. The parsers count on
// fatal_message not returning: the code after a failed check uses the pointer that was tested.
struct section_flag_word {
  const char *word;
  flagword flag;
};

// In this order: a prefix of a word matches the first word it begins.
constexpr section_flag_word section_flag_words[] = {
    {"alloc", VEXA_SEC_ALLOC},          {"load", VEXA_SEC_LOAD},
    {"noload", VEXA_SEC_NEVER_LOAD},    {"readonly", VEXA_SEC_READONLY},
    {"debug", VEXA_SEC_DEBUGGING},      {"code", VEXA_SEC_CODE},
    {"data", VEXA_SEC_DATA},            {"rom", VEXA_SEC_ROM},
    {"exclude", VEXA_SEC_EXCLUDE},      {"share", VEXA_SEC_FORMAT_FLAG_1},
    {"contents", VEXA_SEC_HAS_CONTENTS}, {"merge", VEXA_SEC_MERGE},
    {"strings", VEXA_SEC_STRINGS},      {"large", 0x10000000},
};

// Must stay above 0: read_section_file grows its buffer by doubling, which would get nowhere from
// 0.
constexpr size_t section_file_initial_buffer = 4096;

// A request may hold one bit of this pair, not both; check_request_bits compares against the whole
// mask for that reason.
constexpr unsigned vma_bits = section_request_set_vma | section_request_alter_vma;
constexpr unsigned lma_bits = section_request_set_lma | section_request_alter_lma;

// The caller owns the copy. The end pointer must not lie before the text, or the length would wrap
// to a huge size.
char *text_before(const char *text, const char *end) { return checked_strndup(text, size_t(end - text)); }

// Must run before the new bits are merged into the request. Copy against remove is tested between
// old and new bits, while the address tests look at the union of both.
void check_request_bits(const section_request *request, unsigned bits)
{
  unsigned all = request->bits | bits;
  if (((bits & section_request_copy) && (request->bits & section_request_remove)) ||
      ((bits & section_request_remove) && (request->bits & section_request_copy)))
    fatal_message("error: %s both copied and removed", request->pattern);
  if ((all & vma_bits) == vma_bits)
    fatal_message("error: %s both sets and alters VMA", request->pattern);
  if ((all & lma_bits) == lma_bits)
    fatal_message("error: %s both sets and alters LMA", request->pattern);
}

} // namespace

// Works in two ways. In add mode the name is a pattern, compared letter by letter, and the result
// is its one entry, made if needed. Otherwise the name is a real section name, matched against the
// patterns that carry one of the wanted bits, and the result may be null.
section_request *find_section_request(const char *name, bool add_mode, unsigned bits)
{
  if (add_mode) {
    for (section_request *request = copier_config.section_requests; request; request = request->next)
      if (strcmp(request->pattern, name) == 0) {
        check_request_bits(request, bits);
        request->bits |= bits;
        return request;
      }
    // The zeroed memory leaves the entry unused and its values at 0 until a parser fills them in.
    auto *request = static_cast<section_request *>(checked_calloc(1, sizeof(section_request)));
    request->pattern = checked_strdup(name);
    request->bits = bits;
    request->next = copier_config.section_requests;
    copier_config.section_requests = request;
    return request;
  }

  // A matching "!" pattern wins wherever it stands in the list.
  section_request *found = nullptr;
  // The scan goes on after a match because a later "!" entry can still veto it. With ".text*" and
  // "!.text.hot" stored, ".text.hot" gives null and ".text.cold" gives the first entry. New
  // entries go in front, so among several matches the one added last wins.
  for (section_request *request = copier_config.section_requests; request; request = request->next) {
    if (!(request->bits & bits))
      continue;
    if (request->pattern[0] == '!') {
      if (fnmatch(request->pattern + 1, name, 0) == 0) {
        request->used = true;
        return nullptr;
      }
    } else if (!found && fnmatch(request->pattern, name, 0) == 0) {
      found = request;
    }
  }
  if (found)
    found->used = true;
  return found;
}

void add_remove_section_request(const char *pattern)
{
  find_section_request(pattern, true, section_request_remove);
  // -R .rela.text also drops the relocations that apply to .text.
  if (strncmp(pattern, ".rel", 4) == 0) {
    // The fifth character decides how much to skip: ".rela.text" skips 5 and ".rel.text" skips 4,
    // both leaving ".text". A bare ".rela" leaves nothing and adds no second request.
    const char *target = pattern + (pattern[4] == 'a' ? 5 : 4);
    if (*target)
      find_section_request(target, true, section_request_remove_relocs);
  }
  copier_config.sections_removed = true;
}

void add_copy_section_request(const char *pattern)
{
  find_section_request(pattern, true, section_request_copy);
  copier_config.sections_copied = true;
}

flagword parse_section_flags(const char *text)
{
  flagword flags = 0;
  for (const char *word = text;;) {
    const char *comma = strchr(word, ',');
    // The length stops at the comma, so the comparison ignores case and accepts short forms:
    // "READ" means readonly, "co" means code, and "con" is needed to reach contents. A word longer
    // than the table's word does not match it.
    size_t length = comma ? size_t(comma - word) : strlen(word);
    const section_flag_word *match = nullptr;
    for (const section_flag_word &row : section_flag_words)
      if (strncasecmp(word, row.word, length) == 0) {
        match = &row;
        break;
      }
    if (!match) {
      char *copy = checked_strndup(word, length);
      nonfatal_message("unrecognized section flag `%s'", copy);
      free(copy);
      fatal_message("supported flags: %s",
                    "alloc, load, noload, readonly, debug, code, data, rom, exclude, contents, "
                    "merge, strings, (COFF specific) share, (ELF x86-64 specific) large");
    }
    flags |= match->flag;
    if (!comma)
      return flags;
    word = comma + 1;
  }
}

// The request takes over the buffer; its capacity may be larger than the size recorded.
void read_section_file(section_file_request *request)
{
  FILE *file = fopen(request->file_name, "r");
  if (!file)
    fatal_message("cannot open: %s: %s", request->file_name, error_text(errno));
  size_t capacity = section_file_initial_buffer;
  size_t length = 0;
  auto *buffer = static_cast<vexa_byte *>(checked_malloc(capacity));
  for (;;) {
    length += fread(buffer + length, 1, capacity - length, file);
    if (ferror(file))
      fatal_message("%s: fread failed", request->file_name);
    // With errors ruled out, a short read means the end of the file. A file of exactly 4096 bytes
    // fills the buffer, so it grows to 8192 and the next read adds nothing.
    if (length < capacity)
      break;
    capacity *= 2;
    buffer = static_cast<vexa_byte *>(checked_realloc(buffer, capacity));
  }
  fclose(file);
  request->contents = buffer;
  request->size = length;
}

void parse_change_section_option(const char *argument, const char *option_name,
                                 unsigned set_bits, unsigned alter_bits, bool store_vma,
                                 bool store_lma)
{
  // "=" is looked for first so that a name may hold the other signs: ".my-data=0x100" splits after
  // ".my-data".
  const char *sign = strchr(argument, '=');
  if (!sign)
    sign = strchr(argument, '+');
  if (!sign)
    sign = strchr(argument, '-');
  if (!sign)
    fatal_message("bad format for %s", option_name);
  char *name = text_before(argument, sign);
  section_request *request = find_section_request(name, true, *sign == '=' ? set_bits : alter_bits);
  free(name);
  auto value = vexa_signed_vma(parse_number_or_die(sign + 1, option_name));
  // Negating as unsigned avoids signed overflow for the lowest value.
  if (*sign == '-')
    value = vexa_signed_vma(0 - uint64_t(value));
  if (store_vma)
    request->vma_value = value;
  if (store_lma)
    request->lma_value = value;
}

void parse_set_section_flags(const char *argument)
{
  const char *equals = strchr(argument, '=');
  if (!equals)
    fatal_message("bad format for %s", "--set-section-flags");
  char *name = text_before(argument, equals);
  section_request *request = find_section_request(name, true, section_request_set_flags);
  free(name);
  // The flags are assigned, not merged, so a later option for the same pattern replaces the
  // earlier set.
  request->flags = parse_section_flags(equals + 1);
}

void parse_set_section_alignment(const char *argument)
{
  const char *equals = strchr(argument, '=');
  if (!equals)
    fatal_message("bad format for --set-section-alignment: argument needed");
  long alignment = strtol(equals + 1, nullptr, 10);
  // This also catches text without digits, for which strtol gives 0.
  if (alignment < 1)
    fatal_message("bad format for --set-section-alignment: numeric argument needed");
  if ((alignment & (alignment - 1)) != 0)
    fatal_message("bad format for --set-section-alignment: alignment is not a power of two");
  char *name = text_before(argument, equals);
  section_request *request = find_section_request(name, true, section_request_set_alignment);
  free(name);
  // Finds the exponent by shifting: 16 gives 4 and 1 gives 0. The power-of-two check above makes
  // the result exact.
  unsigned power = 0;
  while ((1L << power) < alignment)
    ++power;
  request->alignment_power = power;
}

void parse_rename_section(const char *argument)
{
  const char *equals = strchr(argument, '=');
  if (!equals || equals == argument)
    fatal_message("bad format for %s", "--rename-section");
  const char *comma = strchr(equals + 1, ',');
  const char *new_end = comma ? comma : equals + strlen(equals);
  if (new_end == equals + 1)
    fatal_message("bad format for %s", "--rename-section");
  // Without a comma the marker value is stored, so a rename that gives no flags can be told from
  // one that does.
  flagword flags = comma ? parse_section_flags(comma + 1) : section_rename_keeps_flags;
  char *old_name = text_before(argument, equals);
  char *new_name = text_before(equals + 1, new_end);
  for (section_rename *rename = copier_config.section_renames; rename; rename = rename->next)
    if (strcmp(rename->old_name, old_name) == 0) {
      // Repeating the same rename is harmless; a different target or other flags for the same old
      // name is fatal. The list thus holds one entry per old name.
      if (strcmp(rename->new_name, new_name) == 0 && rename->flags == flags) {
        free(old_name);
        free(new_name);
        return;
      }
      fatal_message("Multiple renames of section %s", old_name);
    }
  auto *rename = static_cast<section_rename *>(checked_calloc(1, sizeof(section_rename)));
  rename->old_name = old_name;
  rename->new_name = new_name;
  rename->flags = flags;
  rename->next = copier_config.section_renames;
  copier_config.section_renames = rename;
}

// Compares whole names, not patterns, and gives null when the section keeps its name.
const section_rename *find_section_rename(const char *name)
{
  for (const section_rename *rename = copier_config.section_renames; rename; rename = rename->next)
    if (strcmp(rename->old_name, name) == 0)
      return rename;
  return nullptr;
}

void parse_section_file_option(const char *argument, const char *option_name, bool update)
{
  const char *equals = strchr(argument, '=');
  if (!equals)
    fatal_message("bad format for %s", option_name);
  auto *request = static_cast<section_file_request *>(checked_calloc(1, sizeof(section_file_request)));
  request->section_name = text_before(argument, equals);
  request->file_name = checked_strdup(equals + 1);
  section_file_request *&list = update ? copier_config.sections_to_update : copier_config.sections_to_add;
  request->next = list;
  list = request;
  // The contents are read while the option is parsed, so a file that can't be opened stops the run
  // here.
  read_section_file(request);
}

// Just records the names; the output file is not opened at this point.
void parse_dump_section(const char *argument)
{
  const char *equals = strchr(argument, '=');
  if (!equals)
    fatal_message("bad format for %s", "--dump-section");
  auto *request = static_cast<section_dump_request *>(checked_calloc(1, sizeof(section_dump_request)));
  request->section_name = text_before(argument, equals);
  request->file_name = checked_strdup(equals + 1);
  request->next = copier_config.sections_to_dump;
  copier_config.sections_to_dump = request;
}
