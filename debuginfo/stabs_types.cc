// Stabs type strings: type numbers and their slots, the grammar of types,
// cross references to tags, XCOFF builtins, ranges, Sun builtins, floating
// types, enumerations and arrays.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debuginfo/stabs_reader.h"
#include "support/alloc.h"

namespace {

// Nesting of type strings that only hostile input reaches.
constexpr unsigned max_parse_depth = 1000;

// Only the pointer is kept, so a string passed to stabs_set_current_string must stay alive while
// anything can still report on it.
const char *current_string = "";
// Set while a number is read a second time, so that it warns once.
bool quiet_numbers = false;

// The '-' admits the negative numbers of XCOFF builtins. stabs_parse_type also uses this test
// after '@', to tell an attribute such as "@s16;" from an offset type such as "@5,6".
bool is_type_start(char c)
{
  return (c >= '0' && c <= '9') || c == '(' || c == '-';
}

// Each half goes through uint32_t first, because a sign-extended base would otherwise spread ones
// over the file number. File 2 with base 16 gives 0x0000000200000010.
uint64_t block_key(int32_t file, int32_t base)
{
  return ((uint64_t)(uint32_t)file << 32) | (uint32_t)base;
}

struct xcoff_builtin {
  const char *name;
  debug_type_kind kind;
  // In bytes, as passed to the debug_make_* functions.
  unsigned size;
  bool is_unsigned;
};

// Numbers -1 to -34; -19 ("stringptr") has no type.
constexpr xcoff_builtin xcoff_builtins[xcoff_builtin_count] = {
    {"int", DEBUG_KIND_INT, 4, false},
    {"char", DEBUG_KIND_INT, 1, false},
    {"short", DEBUG_KIND_INT, 2, false},
    {"long", DEBUG_KIND_INT, 4, false},
    {"unsigned char", DEBUG_KIND_INT, 1, true},
    {"signed char", DEBUG_KIND_INT, 1, false},
    {"unsigned short", DEBUG_KIND_INT, 2, true},
    {"unsigned int", DEBUG_KIND_INT, 4, true},
    {"unsigned", DEBUG_KIND_INT, 4, true},
    {"unsigned long", DEBUG_KIND_INT, 4, true},
    {"void", DEBUG_KIND_VOID, 0, false},
    {"float", DEBUG_KIND_FLOAT, 4, false},
    {"double", DEBUG_KIND_FLOAT, 8, false},
    {"long double", DEBUG_KIND_FLOAT, 8, false},
    {"integer", DEBUG_KIND_INT, 4, false},
    {"boolean", DEBUG_KIND_BOOL, 4, false},
    {"short real", DEBUG_KIND_FLOAT, 4, false},
    {"real", DEBUG_KIND_FLOAT, 8, false},
    {"stringptr", DEBUG_KIND_ILLEGAL, 0, false},
    {"character", DEBUG_KIND_INT, 1, true},
    {"logical*1", DEBUG_KIND_BOOL, 1, false},
    {"logical*2", DEBUG_KIND_BOOL, 2, false},
    {"logical*4", DEBUG_KIND_BOOL, 4, false},
    {"logical", DEBUG_KIND_BOOL, 4, false},
    {"complex", DEBUG_KIND_COMPLEX, 8, false},
    {"double complex", DEBUG_KIND_COMPLEX, 16, false},
    {"integer*1", DEBUG_KIND_INT, 1, false},
    {"integer*2", DEBUG_KIND_INT, 2, false},
    {"integer*4", DEBUG_KIND_INT, 4, false},
    {"wchar", DEBUG_KIND_INT, 2, false},
    {"long long", DEBUG_KIND_INT, 8, false},
    {"unsigned long long", DEBUG_KIND_INT, 8, true},
    {"logical*8", DEBUG_KIND_BOOL, 8, false},
    {"integer*8", DEBUG_KIND_INT, 8, false},
};

// Covers the kinds that the table can turn into types. DEBUG_KIND_ILLEGAL falls to the default,
// and the null result makes stabs_find_type fail for that number. The sign matters for integers
// alone.
debug_type *make_builtin(debug_model *model, debug_type_kind kind, unsigned size, bool is_unsigned)
{
  switch (kind) {
  case DEBUG_KIND_INT: return debug_make_int_type(model, size, is_unsigned);
  case DEBUG_KIND_FLOAT: return debug_make_float_type(model, size);
  case DEBUG_KIND_BOOL: return debug_make_bool_type(model, size);
  case DEBUG_KIND_COMPLEX: return debug_make_complex_type(model, size);
  case DEBUG_KIND_VOID: return debug_make_void_type(model);
  default: return nullptr;
  }
}

// Steps over c only when it is there. On a mismatch the bad stab is already reported, so callers
// just return failure without a message of their own.
bool expect(const char **p, char c)
{
  if (**p != c) {
    stabs_bad();
    return false;
  }
  ++*p;
  return true;
}

// Holds the counter by reference and lowers it on scope exit, so the many early returns of
// stabs_parse_type cannot leave parse_depth too high.
struct depth_guard {
  unsigned &depth;
  explicit depth_guard(unsigned &d) : depth(d) { ++depth; }
  ~depth_guard() { --depth; }
};

debug_type *parse_range_type(debug_model *model, stabs_reader_state *state, const char *name, const char **cursor,
                             const stabs_type_number *defined, const char *end);
debug_type *parse_sun_builtin_type(debug_model *model, const char **cursor, const char *end);
debug_type *parse_sun_float_type(debug_model *model, const char **cursor, const char *end);
debug_type *parse_enum_type(debug_model *model, const char **cursor, const char *end);
debug_type *parse_array_type(debug_model *model, stabs_reader_state *state, const char **cursor, bool stringp,
                             const char *end);

}  // namespace

void stabs_set_current_string(const char *string) { current_string = string ? string : ""; }

void stabs_bad() { fprintf(stderr, "Bad stab: %s\n", current_string); }

void stabs_warning(const char *reason) { fprintf(stderr, "Warning: %s: %s\n", reason, current_string); }

// Reads an optional '-' and then octal, hex or decimal digits by C prefix, leaving the cursor
// after the last digit used. With an overflow pointer the value must fit a signed 64-bit integer:
// otherwise the flag is set and the nearest limit returned, without a warning. The flag is never
// cleared, so callers start it at false. Without the pointer the full unsigned range is allowed,
// and overflow warns and gives 0. Negative values come back in two's complement, ready for a cast
// to int64_t.
uint64_t stabs_parse_number(const char **cursor, bool *overflow, const char *end)
{
  const char *p = *cursor;
  // Zero here looks the same as a real 0. Callers notice a missing number by checking the
  // character that must follow it.
  if (p >= end || *p == '\0')
    return 0;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  unsigned base = 10;
  // The prefix counts only if a hex digit follows it. In "0x;" the 0 is read as an octal number
  // and the cursor stops at 'x'.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && p + 2 < end &&
      ((p[2] >= '0' && p[2] <= '9') || (p[2] >= 'a' && p[2] <= 'f') || (p[2] >= 'A' && p[2] <= 'F'))) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading zero is not skipped, so a lone "0" still reads as one digit. "017" gives 15.
    base = 8;
  }
  uint64_t value = 0;
  bool overflowed = false;
  for (; p < end; ++p) {
    unsigned digit;
    if (*p >= '0' && *p <= '9')
      digit = (unsigned)(*p - '0');
    else if (*p >= 'a' && *p <= 'f')
      digit = (unsigned)(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F')
      digit = (unsigned)(*p - 'A' + 10);
    else
      break;
    // A digit too large for the base ends the number instead of failing: "089" reads as 0 and
    // stops at '8'.
    if (digit >= base)
      break;
    // Tested before multiplying, since the product itself could wrap. After an overflow the loop
    // goes on eating digits, so that the cursor still ends behind the whole number.
    if (value > (UINT64_MAX - digit) / base)
      overflowed = true;
    else
      value = value * base + digit;
  }
  *cursor = p;
  if (overflow) {
    // Signed: the magnitude must fit in 63 bits (64 for the lowest value).
    if (overflowed || (!negative && value > (uint64_t)INT64_MAX) ||
        (negative && value > (uint64_t)INT64_MAX + 1)) {
      *overflow = true;
      return negative ? (uint64_t)INT64_MIN : (uint64_t)INT64_MAX;
    }
    // Unsigned subtraction wraps by definition, so even the lowest value, with magnitude 2^63, is
    // negated without signed overflow.
    return negative ? 0 - value : value;
  }
  if (overflowed) {
    if (!quiet_numbers)
      stabs_warning("numeric overflow");
    return 0;
  }
  return negative ? ~value + 1 : value;
}

// Accepts "12", meaning file 0 and index 12, or "(2,5)", meaning file 2 and index 5. The cursor
// moves only on success. The plain form always succeeds, giving index 0 when there are no digits,
// so callers must look at what follows.
bool stabs_parse_type_number(const char **cursor, stabs_type_number *number, const char *end)
{
  const char *p = *cursor;
  if (*p != '(') {
    number->file = 0;
    number->index = (int32_t)stabs_parse_number(&p, nullptr, end);
    *cursor = p;
    return true;
  }
  ++p;
  number->file = (int32_t)stabs_parse_number(&p, nullptr, end);
  if (*p != ',') {
    stabs_bad();
    return false;
  }
  ++p;
  number->index = (int32_t)stabs_parse_number(&p, nullptr, end);
  if (*p != ')') {
    stabs_bad();
    return false;
  }
  *cursor = p + 1;
  return true;
}

// Goes back to a single empty file 0, the one that plain numbers use. Only the array of list heads
// is freed, as the blocks are allocated from the model. Both index maps point at blocks of the old
// lists and must be cleared along with them.
void stabs_reset_type_files(stabs_reader_state *state)
{
  free(state->type_files);
  state->type_file_count = 1;
  state->type_files = static_cast<stabs_type_block **>(checked_calloc(1, sizeof(stabs_type_block *)));
  state->index->blocks.clear();
  state->index->last_blocks.clear();
}

// Gives the list the next file number. It may already hold blocks: stabs_find_slot finds those by
// walking the list and indexes them on first use. Moving the array is harmless to slot addresses,
// which lie inside the blocks.
void stabs_add_type_file(stabs_reader_state *state, stabs_type_block *list)
{
  state->type_files = static_cast<stabs_type_block **>(
      checked_realloc(state->type_files, ((size_t)state->type_file_count + 1) * sizeof(stabs_type_block *)));
  state->type_files[state->type_file_count++] = list;
}

// Returns the address of a number's slot, adding a zeroed block to the sorted list if none covers
// it. Blocks are linked and not moved, so the address can be handed to indirect types and filled
// later. Null means an unknown file or a negative index.
debug_type **stabs_find_slot(stabs_reader_state *state, debug_model *model, stabs_type_number number)
{
  if (number.file < 0 || number.file >= state->type_file_count) {
    fprintf(stderr, "Type file number %d out of range\n", number.file);
    return nullptr;
  }
  if (number.index < 0)
    return nullptr;
  // Rounds down to the start of a block, which needs the slot count to be a power of two. With 16
  // slots, for example, index 37 has base 32 and offset 5.
  int32_t base = number.index & ~(int32_t)(stabs_type_block_slots - 1);
  unsigned offset = (unsigned)(number.index - base);
  stabs_lookup_index &index = *state->index;
  auto found = index.blocks.find(block_key(number.file, base));
  if (found != index.blocks.end())
    return &found->second->slots[offset];

  // The list is sorted by base; types mostly come in rising order, so a
  // new block usually goes after the file's last one.
  stabs_type_block **link = &state->type_files[number.file];
  auto last = index.last_blocks.find(number.file);
  // The shortcut holds only if the remembered block lies before the wanted base. Otherwise the
  // place may be anywhere earlier, and the walk starts from the head.
  if (last != index.last_blocks.end() && last->second->base < base) {
    link = &last->second->next;
  } else {
    while (*link && (*link)->base < base)
      link = &(*link)->next;
  }
  // Still needed after the shortcut: if the same list is also reached under another file number,
  // blocks may have been added behind the remembered one.
  while (*link && (*link)->base < base)
    link = &(*link)->next;
  stabs_type_block *block;
  // The block can be in the list yet missing from the index when the list came in through
  // stabs_add_type_file.
  if (*link && (*link)->base == base) {
    block = *link;
  } else {
    block = static_cast<stabs_type_block *>(debug_alloc_zeroed(model, sizeof(stabs_type_block)));
    block->base = base;
    block->next = *link;
    *link = block;
  }
  index.blocks.emplace(block_key(number.file, base), block);
  // Without a successor this block has the highest base, so later searches for higher numbers can
  // start from it.
  if (!block->next)
    index.last_blocks[number.file] = block;
  return &block->slots[offset];
}

// Filling the slot also serves indirect types that stabs_find_type created earlier with this
// slot's address. A second definition of the same number replaces the first. Fails where
// stabs_find_slot does, so a negative number cannot be defined.
bool stabs_record_type(debug_model *model, stabs_reader_state *state, stabs_type_number number,
                       debug_type *type)
{
  debug_type **slot = stabs_find_slot(state, model, number);
  if (!slot)
    return false;
  *slot = type;
  return true;
}

// Negative numbers in file 0 are XCOFF builtins, made on first use and then cached. Other numbers
// go through their slot, and one not yet defined still yields a type, so stabs may refer to types
// that are defined later.
debug_type *stabs_find_type(debug_model *model, stabs_reader_state *state, stabs_type_number number)
{
  if (number.file == 0 && number.index < 0) {
    // Keeps the table index below within 0 to 33: -1 maps to entry 0 ("int") and -34 to entry 33.
    if (number.index < -xcoff_builtin_count) {
      fprintf(stderr, "Unrecognized XCOFF type %d\n", number.index);
      return nullptr;
    }
    debug_type *&cached = state->xcoff_types[-number.index - 1];
    if (cached)
      return cached;
    const xcoff_builtin &builtin = xcoff_builtins[-number.index - 1];
    debug_type *type = make_builtin(model, builtin.kind, builtin.size, builtin.is_unsigned);
    if (!type)
      return nullptr;
    cached = debug_name_type(model, builtin.name, type);
    return cached;
  }
  debug_type **slot = stabs_find_slot(state, model, number);
  if (!slot)
    return nullptr;
  if (*slot)
    return *slot;
  // The slot is empty, so the result is tied to its address and not to its present content. Each
  // call before the definition makes a new indirect type.
  return debug_make_indirect_type(model, slot, nullptr);
}

// Registers a defined tag for stabs_find_tagged_type. The first definition of a name is kept,
// unless a later one belongs to the same unit and its file stands earlier in the unit's list.
void stabs_note_tag(debug_model *model, stabs_reader_state *state, const char *name, debug_type *tagged)
{
  stabs_tag_entry entry{tagged, model->current_unit, model->current_file};
  auto [place, inserted] = state->index->tags.emplace(std::string_view(name), entry);
  if (inserted || place->second.unit != entry.unit || place->second.file == entry.file)
    return;
  // The first file of the unit in list order wins, as a search would find.
  for (debug_source_file *file = entry.unit->files; file; file = file->next) {
    // The known file is met first, so the old entry stays. Meeting the new file first replaces it.
    if (file == place->second.file)
      return;
    if (file == entry.file) {
      place->second = entry;
      return;
    }
  }
}

// Looks among defined tags, then among pending ones, and otherwise creates a pending tag with an
// indirect type bound to its slot. Further references to the same undefined name share that
// indirect type. The name is given with a length because it is cut out of a stab and need not end
// in a null character.
debug_type *stabs_find_tagged_type(debug_model *model, stabs_reader_state *state, const char *name,
                                   size_t length, debug_type_kind kind)
{
  std::string_view key(name, length);
  auto defined = state->index->tags.find(key);
  if (defined != state->index->tags.end())
    return defined->second.type;
  auto pending = state->index->pending_tags.find(key);
  if (pending != state->index->pending_tags.end()) {
    // An illegal kind marks a tag whose kind was not known so far. Once a real kind is set, later
    // references do not change it.
    if (pending->second->kind == DEBUG_KIND_ILLEGAL)
      pending->second->kind = kind;
    return pending->second->indirect;
  }
  char *copy = debug_copy_text(model, name, length);
  stabs_pending_tag *tag = static_cast<stabs_pending_tag *>(debug_alloc_zeroed(model, sizeof(stabs_pending_tag)));
  tag->name = copy;
  tag->kind = kind;
  tag->indirect = debug_make_indirect_type(model, &tag->slot, copy);
  tag->next = state->pending_tags;
  state->pending_tags = tag;
  state->index->pending_tags.emplace(std::string_view(copy, length), tag);
  return tag->indirect;
}

// Storing the type in the slot completes the references handed out before the tag was defined. A
// name nobody was waiting for is no error.
void stabs_resolve_pending_tag(stabs_reader_state *state, const char *name, debug_type *type)
{
  auto pending = state->index->pending_tags.find(std::string_view(name));
  if (pending == state->index->pending_tags.end())
    return;
  pending->second->slot = type;
  pending->second->resolved = true;
  // Only the lookup entry goes. The record stays in state->pending_tags, marked as resolved,
  // because the indirect type was given the address of its slot.
  state->index->pending_tags.erase(pending);
}

namespace {

// Parses what follows 'x': a kind letter, the tag name and a colon. "sfoo:" refers to struct foo,
// and the cursor ends after the colon.
debug_type *parse_cross_reference(debug_model *model, stabs_reader_state *state, const char *name,
                                  const char **cursor)
{
  const char *p = *cursor;
  debug_type_kind kind;
  switch (*p) {
  case 's': kind = DEBUG_KIND_STRUCT; break;
  case 'u': kind = DEBUG_KIND_UNION; break;
  case 'e': kind = DEBUG_KIND_ENUM; break;
  case '\0': stabs_bad(); return nullptr;
  default:
    // The unknown letter is still consumed and the tag taken for a struct, so parsing can go on.
    stabs_warning("unrecognized cross reference type");
    kind = DEBUG_KIND_STRUCT;
    break;
  }
  ++p;
  const char *colon = strchr(p, ':');
  if (!colon) {
    stabs_bad();
    return nullptr;
  }
  const char *angle = strchr(p, '<');
  // A template name may hold "::" inside its angle brackets, so the first colon need not end it.
  // For "vec<a::b>:" the depth is 1 at the inner colons, which are passed over, and the scan stops
  // at the last colon with the name "vec<a::b>".
  if (angle && angle < colon && colon[1] == ':') {
    int depth = 0;
    const char *q = p;
    for (;; ++q) {
      if (*q == '\0') {
        stabs_bad();
        return nullptr;
      }
      if (*q == '<')
        ++depth;
      else if (*q == '>')
        --depth;
      else if (*q == ':' && depth == 0)
        break;
    }
    colon = q;
  }
  size_t length = (size_t)(colon - p);
  // Marks a type defined as a reference to a tag of its own name. Nested types in this code are
  // parsed with a null name, so they do not set the flag.
  if (name && strlen(name) == length && strncmp(name, p, length) == 0)
    state->self_crossref = true;
  debug_type *type = stabs_find_tagged_type(model, state, p, length, kind);
  *cursor = colon + 1;
  return type;
}

// The method type of "#": "##" return ";" or domain "," return {"," argument} ";".
debug_type *parse_method_type(debug_model *model, stabs_reader_state *state, const char **cursor,
                              const char *end)
{
  const char *p = *cursor;
  if (*p == '#') {
    ++p;
    debug_type *returned = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    if (!returned)
      return nullptr;
    if (*p == ';')
      ++p;
    *cursor = p;
    return debug_make_method_type(model, returned, nullptr, nullptr, false);
  }
  debug_type *domain = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
  if (!domain || !expect(&p, ','))
    return nullptr;
  debug_type *returned = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
  if (!returned)
    return nullptr;
  std::vector<debug_type *> args;
  while (*p == ',') {
    ++p;
    debug_type *arg = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    if (!arg)
      return nullptr;
    args.push_back(arg);
  }
  if (!expect(&p, ';'))
    return nullptr;
  bool varargs = true;
  // A closing void argument means a fixed parameter list and is not itself a parameter. Arguments
  // {int, void} give one parameter without varargs, while {int} alone, or an empty list, gives
  // varargs.
  if (!args.empty() && debug_get_type_kind(model, args.back()) == DEBUG_KIND_VOID) {
    args.pop_back();
    varargs = false;
  }
  // Allocated from the model because the method type receives the array, while the vector dies on
  // return. The extra element holds the null that ends the list.
  debug_type **array = static_cast<debug_type **>(debug_alloc(model, (args.size() + 1) * sizeof(debug_type *)));
  for (size_t i = 0; i < args.size(); ++i)
    array[i] = args[i];
  array[args.size()] = nullptr;
  *cursor = p;
  return debug_make_method_type(model, returned, domain, array, varargs);
}

}  // namespace

// Reads one type: an optional "number=", then attributes, then either another number or a
// descriptor letter with its operands. "5=*3" makes a pointer to type 3 and stores it in slot 5,
// whereas a bare "5" just looks the type up. Operands are parsed by recursion, and any number they
// define is recorded on the way. Null means failure. slot_out receives an address only when a
// nonnegative number is being defined.
debug_type *stabs_parse_type(debug_model *model, stabs_reader_state *state, const char *name,
                             const char **cursor, debug_type ***slot_out, const char *end)
{
  if (slot_out)
    *slot_out = nullptr;
  const char *p = *cursor;
  if (p >= end)
    return nullptr;
  depth_guard guard(state->parse_depth);
  // Checked after the guard has counted this level, so the refused call is counted down again as
  // well.
  if (state->parse_depth > max_parse_depth) {
    stabs_bad();
    return nullptr;
  }
  state->self_crossref = false;

  stabs_type_number number{0, 0};
  bool defining = false;
  if (is_type_start(*p)) {
    if (!stabs_parse_type_number(&p, &number, end))
      return nullptr;
    if (*p != '=') {
      *cursor = p;
      return stabs_find_type(model, state, number);
    }
    defining = true;
    if (slot_out && number.file >= 0 && number.index >= 0)
      *slot_out = stabs_find_slot(state, model, number);
    ++p;
  }

  unsigned size = 0;
  bool has_size = false;
  bool stringp = false;
  // '@' before a type number begins an offset type, not an attribute. The loop leaves it for the
  // switch below.
  while (*p == '@' && !is_type_start(p[1])) {
    const char *attribute = p + 1;
    const char *semicolon = strchr(attribute, ';');
    if (!semicolon || semicolon >= end) {
      stabs_bad();
      return nullptr;
    }
    // The size is in bits: "@s16;" gives 2 bytes. Sizes under 8 bits are ignored, and unknown
    // attributes are skipped up to their semicolon.
    if (*attribute == 's') {
      const char *q = attribute + 1;
      uint64_t bits = stabs_parse_number(&q, nullptr, semicolon);
      if (bits >= 8) {
        size = (unsigned)(bits / 8);
        has_size = true;
      }
    } else if (*attribute == 'S') {
      stringp = true;
    }
    p = semicolon + 1;
  }

  debug_type *type = nullptr;
  char descriptor = p < end ? *p : '\0';
  if (is_type_start(descriptor)) {
    // Reads ahead on a copy of the cursor. Unless the number turns out to be the one being
    // defined, the recursive call reads it again from p, and that is the reading that may warn.
    const char *q = p;
    stabs_type_number other;
    quiet_numbers = true;
    bool read = stabs_parse_type_number(&q, &other, end);
    quiet_numbers = false;
    if (!read)
      return nullptr;
    // A type defined as itself, as in "5=5", is how void is written.
    if (defining && other.file == number.file && other.index == number.index) {
      type = debug_make_void_type(model);
      p = q;
    } else {
      type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    }
  } else {
    ++p;
    switch (descriptor) {
    case '*':
      type = debug_make_pointer_type(model, stabs_parse_type(model, state, nullptr, &p, nullptr, end));
      break;
    case '&':
      type = debug_make_reference_type(model, stabs_parse_type(model, state, nullptr, &p, nullptr, end));
      break;
    case 'k': type = debug_make_const_type(model, stabs_parse_type(model, state, nullptr, &p, nullptr, end)); break;
    case 'B':
      type = debug_make_volatile_type(model, stabs_parse_type(model, state, nullptr, &p, nullptr, end));
      break;
    case 'f':
      type = debug_make_function_type(model, stabs_parse_type(model, state, nullptr, &p, nullptr, end), nullptr,
                                      false);
      break;
    case 'S':
      type = debug_make_set_type(model, stabs_parse_type(model, state, nullptr, &p, nullptr, end), stringp);
      break;
    case '#': type = parse_method_type(model, state, &p, end); break;
    case '@':
      if (is_type_start(*p)) {
        debug_type *base = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
        if (!base || !expect(&p, ','))
          return nullptr;
        type = debug_make_offset_type(model, base, stabs_parse_type(model, state, nullptr, &p, nullptr, end));
      } else {
        stabs_bad();
        return nullptr;
      }
      break;
    case 'a':
      if (*p != 'r') {
        stabs_bad();
        return nullptr;
      }
      ++p;
      type = parse_array_type(model, state, &p, stringp, end);
      break;
    case 'b': type = parse_sun_builtin_type(model, &p, end); break;
    case 'R': type = parse_sun_float_type(model, &p, end); break;
    case 'e': type = parse_enum_type(model, &p, end); break;
    case 'r': type = parse_range_type(model, state, name, &p, defining ? &number : nullptr, end); break;
    case 's':
    case 'u':
      type = stabs_parse_struct_type(model, state, name, &p, descriptor == 's', defining ? number : stabs_type_number{0, 0},
                                     end);
      break;
    case 'x': type = parse_cross_reference(model, state, name, &p); break;
    default: stabs_bad(); return nullptr;
    }
  }
  if (!type)
    return nullptr;
  *cursor = p;
  // Recorded only after the body is parsed. Until then a reference to this number from inside
  // finds the empty slot and gets an indirect type, which is how recursive types work.
  if (defining && !stabs_record_type(model, state, number, type))
    return nullptr;
  if (has_size && !debug_record_type_size(model, type, size))
    return nullptr;
  return type;
}

namespace {

// Parses "index;lower;upper;". Basic types are written as ranges too, with their size and sign
// implied by the bounds, so the known patterns are tried first and only the rest become real
// ranges. The order of the tests matters, as several patterns overlap.
debug_type *parse_range_type(debug_model *model, stabs_reader_state *state, const char *name, const char **cursor,
                             const stabs_type_number *defined, const char *end)
{
  const char *p = *cursor;
  const char *index_start = p;
  stabs_type_number index_number;
  if (!stabs_parse_type_number(&p, &index_number, end))
    return nullptr;
  // True for a type such as "1=r1;0;127;", which names itself as index type. It has no other type
  // to rest on, so it must match one of the basic patterns.
  bool self = defined && index_number.file == defined->file && index_number.index == defined->index;
  bool index_defined_here = false;
  if (*p == '=') {
    // Goes back to the start so that stabs_parse_type sees the whole definition and records it.
    // The result is fetched again by number further down.
    p = index_start;
    if (!stabs_parse_type(model, state, nullptr, &p, nullptr, end))
      return nullptr;
    index_defined_here = true;
    // The semicolon is optional here, because some inner types, such as a range, have already
    // consumed their own.
    if (*p == ';')
      ++p;
  } else if (*p == ';') {
    ++p;
  }
  // The text is kept because an overflowing bound is clamped, after which its value no longer
  // tells which limit was written.
  const char *lower_text = p;
  bool lower_overflow = false;
  int64_t lower = (int64_t)stabs_parse_number(&p, &lower_overflow, end);
  if (!expect(&p, ';'))
    return nullptr;
  const char *upper_text = p;
  bool upper_overflow = false;
  int64_t upper = (int64_t)stabs_parse_number(&p, &upper_overflow, end);
  if (!expect(&p, ';'))
    return nullptr;
  *cursor = p;

  if ((lower_overflow || upper_overflow) && !index_defined_here) {
    auto text_is = [](const char *text, const char *expected) {
      return strncmp(text, expected, strlen(expected)) == 0;
    };
    // Octal limits of 64-bit integers. The lower text is 2^63, the bit pattern of the lowest
    // signed value, and too large for the signed reading. The unsigned upper limit below is 2^64 -
    // 1.
    if (text_is(lower_text, "01000000000000000000000;") && text_is(upper_text, "0777777777777777777777;"))
      return debug_make_int_type(model, 8, false);
    if (!lower_overflow && lower == 0 && text_is(upper_text, "01777777777777777777777;"))
      return debug_make_int_type(model, 8, true);
    stabs_warning("numeric overflow");
  }

  if (!index_defined_here) {
    if (self && lower == 0 && upper == 0)
      return debug_make_void_type(model);
    // Must come before the float test, which accepts the same bounds. A lower bound of 8 with
    // upper 0 is an 8-byte complex if self-referring and an 8-byte float otherwise.
    if (self && upper == 0 && lower > 0)
      return debug_make_complex_type(model, (unsigned)lower);
    if (upper == 0 && lower > 0)
      return debug_make_float_type(model, (unsigned)lower);
    // These bounds say unsigned but give no width. The name decides for the two long long types,
    // and 4 bytes is assumed for the rest.
    if (lower == 0 && upper == -1) {
      if (name && strcmp(name, "long long int") == 0)
        return debug_make_int_type(model, 8, false);
      if (name && strcmp(name, "long long unsigned int") == 0)
        return debug_make_int_type(model, 8, true);
      return debug_make_int_type(model, 4, true);
    }
    if (self && lower == 0 && upper == 127)
      return debug_make_int_type(model, 1, false);
    // Bounds from the file may be extreme: negate and step them wrapping.
    uint64_t ulower = (uint64_t)lower;
    uint64_t uupper = (uint64_t)upper;
    if (lower != 0) {
      // A negative lower bound with upper 0 gives the size in bytes of an unsigned type. If the
      // type does not refer to itself only -8 is read this way, so that "-5;0;" stays a real
      // range.
      if (upper == 0 && lower < 0 && (self || lower == -8))
        return debug_make_int_type(model, (unsigned)(0 - ulower), true);
      // Matches the full span of a signed type, with the lower bound written as negative or as
      // unsigned. For upper 127 both -128 (-127 - 1) and 128 (127 + 1) pass and give a 1-byte
      // integer. Spans with no matching width, such as -2 to 1, fall through to a real range.
      if (ulower == 0 - uupper - 1 || ulower == uupper + 1) {
        if (upper == 127)
          return debug_make_int_type(model, 1, false);
        if (upper == INT64_MAX)
          return debug_make_int_type(model, 8, false);
        if (upper == 2147483647)
          return debug_make_int_type(model, 4, false);
        if (upper == 32767)
          return debug_make_int_type(model, 2, false);
      }
    } else {
      // Here the negated upper bound is the size in bytes: "0;-2;" is a 2-byte unsigned type. An
      // upper bound of -1 was dealt with above.
      if (upper < 0)
        return debug_make_int_type(model, (unsigned)(0 - uupper), true);
      if (upper == 4294967295LL)
        return debug_make_int_type(model, 4, true);
      if (upper == 65535)
        return debug_make_int_type(model, 2, true);
      if (upper == 255)
        return debug_make_int_type(model, 1, true);
    }
  }
  // No basic pattern matched, and a type cannot serve as its own index type.
  if (self) {
    stabs_bad();
    return nullptr;
  }
  debug_type *index_type = stabs_find_type(model, state, index_number);
  if (!index_type) {
    stabs_warning("missing index type");
    index_type = debug_make_int_type(model, 4, false);
  }
  return debug_make_range_type(model, index_type, lower, upper);
}

// Parses a sign letter, an optional format letter and three numbers, of which only the last, the
// width in bits, is used. "s4;0;32;" gives a signed integer of 32 >> 3 = 4 bytes, and a width of 0
// means void.
debug_type *parse_sun_builtin_type(debug_model *model, const char **cursor, const char *end)
{
  const char *p = *cursor;
  bool is_unsigned;
  if (*p == 's')
    is_unsigned = false;
  else if (*p == 'u')
    is_unsigned = true;
  else {
    stabs_bad();
    return nullptr;
  }
  ++p;
  if (*p == 'c' || *p == 'b' || *p == 'v')
    ++p;
  stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ';'))
    return nullptr;
  stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ';'))
    return nullptr;
  uint64_t bits = stabs_parse_number(&p, nullptr, end);
  if (*p == ';')
    ++p;
  *cursor = p;
  if (bits == 0)
    return debug_make_void_type(model);
  return debug_make_int_type(model, (unsigned)(bits >> 3), is_unsigned);
}

// Reads "kind;bytes;". Kinds 3, 4 and 5 are complex and any other is a plain float, so "1;8;" is
// an 8-byte float.
debug_type *parse_sun_float_type(debug_model *model, const char **cursor, const char *end)
{
  const char *p = *cursor;
  uint64_t kind = stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ';'))
    return nullptr;
  uint64_t bytes = stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ';'))
    return nullptr;
  *cursor = p;
  if (kind == 3 || kind == 4 || kind == 5)
    return debug_make_complex_type(model, (unsigned)bytes);
  return debug_make_float_type(model, (unsigned)bytes);
}

// Parses "name:value," pairs up to ';', a lone ',' or the end of the text. "red:0,green:1,;" gives
// two constants. The comma is required after the last pair too.
debug_type *parse_enum_type(debug_model *model, const char **cursor, const char *end)
{
  const char *p = *cursor;
  // A leading '-' introduces a prefix that ends at the first colon. It is skipped, as the
  // constants start after it.
  if (*p == '-') {
    const char *colon = strchr(p, ':');
    if (!colon) {
      stabs_bad();
      return nullptr;
    }
    p = colon + 1;
  }
  std::vector<const char *> names;
  std::vector<int64_t> values;
  while (p < end && *p != '\0' && *p != ',' && *p != ';') {
    const char *colon = strchr(p, ':');
    if (!colon) {
      stabs_bad();
      return nullptr;
    }
    names.push_back(debug_copy_text(model, p, (size_t)(colon - p)));
    p = colon + 1;
    values.push_back((int64_t)stabs_parse_number(&p, nullptr, end));
    if (!expect(&p, ','))
      return nullptr;
  }
  if (*p == ';')
    ++p;
  *cursor = p;
  // Copied from the vectors into model memory, which the enum type is given. Names end with a null
  // pointer, and the values get a matching extra 0, so an empty enumeration still has valid
  // arrays.
  const char **name_array = static_cast<const char **>(debug_alloc(model, (names.size() + 1) * sizeof(char *)));
  int64_t *value_array = static_cast<int64_t *>(debug_alloc(model, (values.size() + 1) * sizeof(int64_t)));
  for (size_t i = 0; i < names.size(); ++i) {
    name_array[i] = names[i];
    value_array[i] = values[i];
  }
  name_array[names.size()] = nullptr;
  value_array[values.size()] = 0;
  return debug_make_enum_type(model, name_array, value_array);
}

// Parses "index;lower;upper;element" after "ar". In "1;0;9;3" the index type is 1, the bounds are
// 0 to 9 and the elements have type 3.
debug_type *parse_array_type(debug_model *model, stabs_reader_state *state, const char **cursor, bool stringp,
                             const char *end)
{
  const char *p = *cursor;
  const char *q = p;
  stabs_type_number index_number;
  if (!stabs_parse_type_number(&q, &index_number, end))
    return nullptr;
  debug_type *index_type;
  // A bare 0 as index type stands for int and is not looked up in its slot. With '=' behind it, it
  // is a definition and takes the normal path.
  if (index_number.file == 0 && index_number.index == 0 && *q != '=') {
    index_type = debug_find_named_type(model, "int");
    if (!index_type)
      index_type = debug_make_int_type(model, 4, false);
    p = q;
  } else {
    index_type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
  }
  if (!index_type || !expect(&p, ';'))
    return nullptr;
  bool adjustable = false;
  auto skip_adjustable = [&]() {
    // A character that cannot start a number marks a bound that is not constant. Only that one
    // character is skipped, and the number after it is still read to keep the cursor in step.
    if (*p != '\0' && *p != '-' && !(*p >= '0' && *p <= '9')) {
      ++p;
      adjustable = true;
    }
  };
  skip_adjustable();
  int64_t lower = (int64_t)stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ';'))
    return nullptr;
  skip_adjustable();
  int64_t upper = (int64_t)stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ';'))
    return nullptr;
  debug_type *element = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
  if (!element)
    return nullptr;
  *cursor = p;
  // One such bound is enough to drop both: the array gets 0 to -1, even if the other bound was a
  // constant.
  if (adjustable) {
    lower = 0;
    upper = -1;
  }
  return debug_make_array_type(model, element, index_type, lower, upper, stringp);
}

}  // namespace
