// The copier's stabs writer: --debugging walks the input's debugging model
// and writes it back as ".stab" and ".stabstr". Types are built as stabs
// type strings on a stack; definitions that need a name are written out as
// records at once.
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "debuginfo/debug_model.h"
#include "support/alloc.h"
#include "support/filenames.h"
#include "toolbase/toolbase.h"
#include "tools/copier_stabs.h"
#include "vexa/vexa.h"

namespace {

// Writes a debugging model as stabs: fixed-size symbol records plus a table of the strings they
// point to. debug_walk_write calls the slots of stab_write_callbacks, and they share one
// stab_write_state. Type slots pop their operands from a stack of type strings and push the
// combined string; slots for names, variables and functions pop the finished type and append a
// record. Operands must therefore be pushed before the slot that uses them. Some addresses are
// known later than their record, so the state remembers which records to patch. At the end the
// records and strings are copied out and stored in two sections of the output.
enum stab_write_type : uint8_t {
  N_FUN = 36,
  N_GSYM = 32,
  N_STSYM = 38,
  N_RSYM = 64,
  N_SLINE = 68,
  N_SO = 100,
  N_LSYM = 128,
  N_SOL = 132,
  N_PSYM = 160,
  N_LBRAC = 192,
  N_RBRAC = 224,
};

// Layout used by append_symbol: string offset in 4 bytes, type in 1, an unused byte, description
// in 2, value in 4.
constexpr size_t stab_record_size = 12;
constexpr size_t initial_symbol_room = 500;
constexpr flagword debugging_section_flags = VEXA_SEC_DEBUGGING | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY;

// One operand on the type stack. The string is either a reference such as "7" or a text that
// defines a type, such as "7=*3"; in both cases the index is 7. Built-in types have a negative
// index.
struct stab_type_entry {
  stab_type_entry *next;
  std::string string;
  long index;  // 0 when the string is not a plain number
  unsigned size;
  // Set when the string holds a definition that would be lost if the entry were dropped. Types
  // built from this entry take the mark over.
  bool definition;
  // A struct or class being built.
  bool has_fields;
  std::string fields;
  std::vector<std::string> baseclasses;
  bool has_methods;
  std::string methods;
  std::string vtable;
};

// What is known of a struct or class by its id. An index of 0 means that no number has been given
// out yet, and the size stays 0 until the type is started.
struct stab_tagged_type {
  long index;
  const char *tag;
  debug_type_kind kind;
  unsigned size;
};

struct stab_typedef {
  long index;
  unsigned size;
};

struct stab_write_state {
  vexa *output;
  vexa_endian order;
  std::vector<vexa_byte> symbols;
  // Points at the keys of string_offsets, which stay in place when the map grows. The order is
  // that of the offsets handed out.
  std::vector<const char *> strings;
  // Starts at 1 because offset 0 is the empty string, used by records without a text.
  size_t string_size = 1;
  std::unordered_map<std::string, size_t> string_offsets;
  stab_type_entry *top = nullptr;
  long type_index = 1;
  long void_index = 0;
  // Type numbers by size less one, then signed or unsigned; 0 means not defined yet.
  long int_index[8][2] = {};
  long float_index[16] = {};
  // The three caches are indexed by the target's type number and hold the number of the type
  // derived from it, or 0 if there is none.
  std::vector<long> pointer_cache;
  std::vector<long> function_cache;
  std::vector<long> reference_cache;
  std::vector<stab_tagged_type> tagged_types;
  std::unordered_map<std::string, stab_typedef> typedefs;
  // Byte offsets of records that still wait for an address; -1 when none waits. The next
  // stab_start_block fills them in.
  long so_offset = -1;
  long fun_offset = -1;
  uint64_t highest_text = 0;
  // Open blocks, counting the one around the whole function as 1.
  int nesting = 0;
  uint64_t function_start = 0;
  // Offset of a block whose opening record has been put off, or -1.
  int64_t pending_lbrac = -1;
  const char *line_file = nullptr;
  bool value_too_wide = false;
};

stab_write_state &state_of(void *p) { return *static_cast<stab_write_state *>(p); }

std::string format(const char *text, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *text, ...)
{
  va_list args;
  va_start(args, text);
  char *formatted = checked_vasprintf(text, args);
  va_end(args);
  std::string result(formatted);
  free(formatted);
  return result;
}

// Writes in the output's byte order. For a width of 4 the first byte is shifted by 24 in
// big-endian order and by 0 in little-endian order. The bytes must already exist in the symbol
// buffer.
void put_bytes(stab_write_state &s, size_t offset, uint64_t value, unsigned width)
{
  for (unsigned i = 0; i < width; ++i) {
    unsigned shift = s.order == vexa_endian_big ? 8 * (width - 1 - i) : 8 * i;
    s.symbols[offset + i] = (vexa_byte)(value >> shift);
  }
}

// A stab value holds 32 bits; one that needs more cannot be written.
bool fits_stab_value(uint64_t value)
{
  // Accepts 0 to 0xffffffff and, for negative offsets, 0xffffffff80000000 and up, which is
  // -2147483648 to -1 as a 64-bit value. The low 32 bits are enough to tell what was meant.
  return value <= UINT32_MAX || value >= ~uint64_t{0} - INT32_MAX;
}

// Appends one record. On a value that is too wide it reports, adds nothing and returns false,
// which the slots pass on to stop the walk.
bool append_symbol(stab_write_state &s, uint8_t type, unsigned description, uint64_t value, const char *string)
{
  if (!fits_stab_value(value)) {
    nonfatal_message("%s: stab value %#" PRIx64 " does not fit in 32 bits", s.output->filename, value);
    s.value_too_wide = true;
    return false;
  }
  size_t string_offset = 0;
  if (string) {
    // The current table size is offered as the offset; if the string is already there, its old
    // offset is kept and the table doesn't grow. The size includes one byte for the terminator.
    auto [place, inserted] = s.string_offsets.emplace(string, s.string_size);
    if (inserted) {
      s.strings.push_back(place->first.c_str());
      s.string_size += place->first.size() + 1;
    }
    string_offset = place->second;
  }
  if (s.symbols.capacity() < s.symbols.size() + stab_record_size)
    s.symbols.reserve(std::max(initial_symbol_room, s.symbols.capacity() * 2));
  size_t offset = s.symbols.size();
  s.symbols.resize(offset + stab_record_size);
  put_bytes(s, offset, string_offset, 4);
  s.symbols[offset + 4] = type;
  s.symbols[offset + 5] = 0;
  put_bytes(s, offset + 6, description, 2);
  put_bytes(s, offset + 8, value, 4);
  return true;
}

bool emit(stab_write_state &s, uint8_t type, const std::string &string, uint64_t value = 0)
{
  return append_symbol(s, type, 0, value, string.c_str());
}

// Patches the value field, 8 bytes into a record already written. The offset is that of the
// record's start.
void set_record_value(stab_write_state &s, long offset, uint64_t value)
{
  put_bytes(s, (size_t)offset + 8, value, 4);
}

void push(stab_write_state &s, std::string string, long index, bool definition, unsigned size)
{
  stab_type_entry *entry = new stab_type_entry{};
  entry->next = s.top;
  entry->string = std::move(string);
  entry->index = index;
  entry->definition = definition;
  entry->size = size;
  s.top = entry;
}

void push_number(stab_write_state &s, long index, unsigned size)
{
  push(s, format("%ld", index), index, false, size);
}

// The top entry, taken off the stack; null when it is empty.
stab_type_entry *pop(stab_write_state &s)
{
  stab_type_entry *entry = s.top;
  if (entry)
    s.top = entry->next;
  return entry;
}

// Doubles the cache until the index fits, with new slots at 0. The index must not be negative, and
// the reference holds until the same cache grows again.
long &cached(std::vector<long> &cache, long index)
{
  if ((size_t)index >= cache.size()) {
    size_t room = std::max<size_t>(10, cache.size());
    while (room <= (size_t)index)
      room *= 2;
    cache.resize(room, 0);
  }
  return cache[(size_t)index];
}

// Puts a modifier in front of the top type. A first pointer to type 3 becomes "7=*3" and the cache
// notes 7 under 3; the next one is just "7".
bool derive_type(stab_write_state &s, char modifier, unsigned size, std::vector<long> *cache)
{
  stab_type_entry *t = pop(s);
  if (!t)
    return false;
  // Without a positive number there is nothing to index the cache by, so the text is built in
  // place: a pointer to built-in type -16 becomes "*-16", with no number of its own.
  if (!cache || t->index <= 0) {
    push(s, format("%c%s", modifier, t->string.c_str()), 0, t->definition, size);
  } else {
    long &slot = cached(*cache, t->index);
    // A target that carries a definition can't be replaced by the cached number, since its text
    // would vanish; it gets a new number and the cache moves on to that.
    if (slot != 0 && !t->definition) {
      push_number(s, slot, size);
    } else {
      long index = s.type_index++;
      slot = index;
      push(s, format("%ld=%c%s", index, modifier, t->string.c_str()), index, true, size);
    }
  }
  delete t;
  return true;
}

// The stabs reader gives a field of bit position and size 0 the "ignore"
// visibility; it is written as public, the form stabs has for it.
const char *visibility_text(debug_visibility visibility)
{
  switch (visibility) {
  case DEBUG_VISIBILITY_PROTECTED: return "/1";
  case DEBUG_VISIBILITY_PRIVATE: return "/0";
  case DEBUG_VISIBILITY_PUBLIC:
  case DEBUG_VISIBILITY_IGNORE: return "";
  default: abort();
  }
}

char visibility_character(debug_visibility visibility)
{
  switch (visibility) {
  case DEBUG_VISIBILITY_PROTECTED: return '1';
  case DEBUG_VISIBILITY_PRIVATE: return '0';
  case DEBUG_VISIBILITY_PUBLIC:
  case DEBUG_VISIBILITY_IGNORE: return '2';
  default: abort();
  }
}

// ---- the slots ----

bool stab_start_compilation_unit(void *p, const char *filename)
{
  // Uses N_SOL, the record for a change of source file, so the type numbers given out so far stay
  // in use. The name's pointer is kept for stab_line_number and must remain valid.
  stab_write_state &s = state_of(p);
  s.line_file = filename;
  return emit(s, N_SOL, filename);
}

bool stab_placeholder_type(void *p)
{
  stab_write_state &s = state_of(p);
  if (s.void_index != 0) {
    push_number(s, s.void_index, 0);
    return true;
  }
  // Stands for a type that isn't known. The number isn't saved as void_index: the entry isn't
  // marked as a definition, so its text may be dropped, and later references to the number would
  // then point at nothing.
  long index = s.type_index++;
  push(s, format("%ld=%ld", index, index), index, false, 0);
  return true;
}

bool stab_void_type(void *p)
{
  stab_write_state &s = state_of(p);
  if (s.void_index != 0) {
    push_number(s, s.void_index, 0);
    return true;
  }
  long index = s.type_index++;
  s.void_index = index;
  // A type defined as itself is how stabs spells void. It is marked as a definition, so the text
  // gets written and void_index can be reused.
  push(s, format("%ld=%ld", index, index), index, true, 0);
  return true;
}

bool stab_int_type(void *p, unsigned size, bool is_unsigned)
{
  stab_write_state &s = state_of(p);
  if (size < 1 || size > 8) {
    nonfatal_message("stab_int_type: bad size %u", size);
    return false;
  }
  long &slot = s.int_index[size - 1][is_unsigned ? 1 : 0];
  if (slot != 0) {
    push_number(s, slot, size);
    return true;
  }
  long index = s.type_index++;
  slot = index;
  std::string string = format("%ld=r%ld;", index, index);
  unsigned bits = 8 * size;
  if (!is_unsigned) {
    // The range names its own number as its base. Size 1 gives "1=r1;-128;127;" when the next
    // number is 1.
    int64_t high = bits == 64 ? INT64_MAX : (int64_t)((uint64_t{1} << (bits - 1)) - 1);
    string += format("%" PRId64 ";%" PRId64 ";", -high - 1, high);
  } else if (size == 8) {
    string += "0;-1;";
  } else {
    string += format("0;%" PRId64 ";", (int64_t)((uint64_t{1} << bits) - 1));
  }
  push(s, string, index, true, size);
  return true;
}

bool stab_float_type(void *p, unsigned size)
{
  stab_write_state &s = state_of(p);
  if (size >= 1 && size <= 16 && s.float_index[size - 1] != 0) {
    push_number(s, s.float_index[size - 1], size);
    return true;
  }
  // A float is written as a range over the 4-byte int, with its size as the low bound and 0 as the
  // high one. If the int is new, its definition lands inside this string, so it has to be built
  // first. With int as type 1, an 8-byte float reads "2=r1;8;0;".
  if (!stab_int_type(p, 4, false))
    return false;
  stab_type_entry *int_type = pop(s);
  long index = s.type_index++;
  // Sizes outside 1 to 16 have no cache slot and get a new number at each use.
  if (size >= 1 && size <= 16)
    s.float_index[size - 1] = index;
  push(s, format("%ld=r%s;%u;0;", index, int_type->string.c_str(), size), index, true, size);
  delete int_type;
  return true;
}

bool stab_complex_type(void *p, unsigned size)
{
  stab_write_state &s = state_of(p);
  long index = s.type_index++;
  // The range is over itself and gives the size of one part; the entry's size counts both parts. A
  // size of 8 gives "5=r5;8;0;" and 16 bytes. Nothing is cached here.
  push(s, format("%ld=r%ld;%u;0;", index, index, size), index, true, 2 * size);
  return true;
}

bool stab_bool_type(void *p, unsigned size)
{
  // Negative numbers name types built into stabs, so no definition is needed. Sizes other than 1,
  // 2 and 8 use -16.
  long index = size == 1 ? -21 : size == 2 ? -22 : size == 8 ? -33 : -16;
  push_number(state_of(p), index, size);
  return true;
}

bool stab_enum_type(void *p, const char *tag, const char **names, int64_t *values)
{
  stab_write_state &s = state_of(p);
  if (!names) {
    if (!tag)
      return false;
    // Without a list of names the enum is not defined here, so a cross-reference by tag is pushed.
    push(s, format("xe%s:", tag), 0, false, 4);
    return true;
  }
  long index = 0;
  std::string string;
  if (tag) {
    index = s.type_index++;
    string = format("%s:T%ld=e", tag, index);
  } else {
    string = "e";
  }
  for (size_t i = 0; names[i]; ++i)
    string += format("%s:%" PRId64 ",", names[i], values[i]);
  string += ";";
  // An enum with a tag is written at once, for example "color:T5=ered:0,green:1,;", and its users
  // get the plain number 5. Without a tag the text itself goes on the stack.
  if (tag) {
    if (!emit(s, N_LSYM, string))
      return false;
    push_number(s, index, 4);
  } else {
    push(s, string, 0, false, 4);
  }
  return true;
}

bool stab_pointer_type(void *p) { return derive_type(state_of(p), '*', 4, &state_of(p).pointer_cache); }

bool stab_function_type(void *p, int argcount, bool)
{
  stab_write_state &s = state_of(p);
  // The arguments lie above the return type. Stabs function types have no room for them, so they
  // are dropped, but one that defines a type is first written as a typedef without a name, or
  // later references to its number would fail.
  for (int i = 0; i < argcount; ++i) {
    stab_type_entry *arg = pop(s);
    if (!arg)
      return false;
    bool ok = !arg->definition || emit(s, N_LSYM, ":t" + arg->string);
    delete arg;
    if (!ok)
      return false;
  }
  return derive_type(s, 'f', 0, &s.function_cache);
}

bool stab_reference_type(void *p) { return derive_type(state_of(p), '&', 4, &state_of(p).reference_cache); }

bool stab_range_type(void *p, int64_t low, int64_t high)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *t = pop(s);
  if (!t)
    return false;
  // Keeps the size and definition mark of the base type; a range of type 1 from 0 to 9 becomes
  // "r1;0;9;".
  push(s, format("r%s;%" PRId64 ";%" PRId64 ";", t->string.c_str(), low, high), 0, t->definition, t->size);
  delete t;
  return true;
}

bool stab_array_type(void *p, int64_t low, int64_t high, bool stringp)
{
  stab_write_state &s = state_of(p);
  // The index range was pushed after the element type, so it comes off first. Deleting null is
  // harmless, so one check covers both.
  stab_type_entry *range = pop(s);
  stab_type_entry *element = pop(s);
  if (!range || !element) {
    delete range;
    delete element;
    return false;
  }
  long index = 0;
  std::string prefix;
  // The string attribute "@S;" can stand only in a definition, so such an array takes a number and
  // counts as one.
  if (stringp) {
    index = s.type_index++;
    prefix = format("%ld=@S;", index);
  }
  // An upper bound below the lower one means no elements. Ten 4-byte ints, from 0 to 9, give 40.
  unsigned size = high < low ? 0 : (unsigned)(element->size * (uint64_t)(high - low + 1));
  push(s,
       prefix + format("ar%s;%" PRId64 ";%" PRId64 ";%s", range->string.c_str(), low, high, element->string.c_str()),
       index, range->definition || element->definition || stringp, size);
  delete range;
  delete element;
  return true;
}

bool stab_set_type(void *p, bool bitstringp)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *t = pop(s);
  if (!t)
    return false;
  long index = 0;
  std::string prefix;
  // As for arrays, the attribute needs a definition to hang on, hence the number.
  if (bitstringp) {
    index = s.type_index++;
    prefix = format("%ld=@S;", index);
  }
  push(s, prefix + "S" + t->string, index, t->definition || bitstringp, 0);
  delete t;
  return true;
}

bool stab_offset_type(void *p)
{
  stab_write_state &s = state_of(p);
  // The target type is on top and the class it belongs to below it; the text names them the other
  // way round.
  stab_type_entry *target = pop(s);
  stab_type_entry *base = pop(s);
  if (!target || !base) {
    delete target;
    delete base;
    return false;
  }
  push(s, "@" + base->string + "," + target->string, 0, base->definition || target->definition, 0);
  delete target;
  delete base;
  return true;
}

// Takes the domain from the top, then the arguments from last to first, then the return type. The
// text has the domain, the return type and the arguments in order: "#5,1,2,3;" is a method of 5
// that returns 1.
bool stab_method_type(void *p, bool domain, int argcount, bool varargs)
{
  stab_write_state &s = state_of(p);
  if (!domain && !stab_placeholder_type(p))
    return false;
  stab_type_entry *domain_type = pop(s);
  if (!domain_type)
    return false;
  bool definition = domain_type->definition;
  std::vector<std::string> args;
  bool ok = true;
  // A negative count means the arguments aren't known, so neither they nor the closing entry is
  // written.
  if (argcount >= 0) {
    args.resize((size_t)argcount);
    for (int i = argcount - 1; i >= 0; --i) {
      stab_type_entry *arg = pop(s);
      if (!arg) {
        ok = false;
        break;
      }
      args[(size_t)i] = arg->string;
      definition |= arg->definition;
      delete arg;
    }
    // A fixed argument list ends in a void-like type; leaving it out marks the method as taking
    // variable arguments.
    if (ok && !varargs) {
      stab_placeholder_type(p);
      stab_type_entry *empty = pop(s);
      args.push_back(empty->string);
      delete empty;
    }
  }
  stab_type_entry *returned = ok ? pop(s) : nullptr;
  if (!returned) {
    delete domain_type;
    return false;
  }
  definition |= returned->definition;
  std::string string = "#" + domain_type->string + "," + returned->string;
  for (const std::string &arg : args)
    string += "," + arg;
  string += ";";
  push(s, string, 0, definition, 0);
  delete domain_type;
  delete returned;
  return true;
}

bool stab_const_type(void *p)
{
  stab_write_state &s = state_of(p);
  // The size is read before derive_type pops the entry. No cache is passed, so the result has no
  // number of its own.
  return s.top && derive_type(s, 'k', s.top->size, nullptr);
}

bool stab_volatile_type(void *p)
{
  stab_write_state &s = state_of(p);
  return s.top && derive_type(s, 'B', s.top->size, nullptr);
}

// Grows by doubling, as the type caches do, with empty entries. The reference holds until the next
// growth.
stab_tagged_type &tagged_entry(stab_write_state &s, unsigned id)
{
  if (id >= s.tagged_types.size()) {
    size_t room = std::max<size_t>(10, s.tagged_types.size());
    while (room <= id)
      room *= 2;
    s.tagged_types.resize(room, stab_tagged_type{0, nullptr, DEBUG_KIND_ILLEGAL, 0});
  }
  return s.tagged_types[id];
}

// Pushes an open struct or union that collects members until its end slot is called. An id of 0
// means it has no number, and the text then starts straight at the "s" or "u".
bool start_struct(stab_write_state &s, const char *tag, unsigned id, bool structp, unsigned size)
{
  long index = 0;
  std::string start;
  if (id > 0) {
    stab_tagged_type &entry = tagged_entry(s, id);
    // A number already handed out by stab_tagged_type_ref is kept, so that earlier references
    // reach this definition.
    if (entry.index == 0) {
      entry.index = s.type_index++;
      entry.tag = tag;
    }
    entry.kind = DEBUG_KIND_ILLEGAL;
    entry.size = size;
    index = entry.index;
    start = format("%ld=", index);
  }
  push(s, start + format("%c%u", structp ? 's' : 'u', size), index, id > 0, size);
  s.top->has_fields = true;
  return true;
}

bool stab_start_struct_type(void *p, const char *tag, unsigned id, bool structp, unsigned size)
{
  return start_struct(state_of(p), tag, id, structp, size);
}

// The struct or class entry below a member's type.
stab_type_entry *struct_below(stab_write_state &s)
{
  return s.top && s.top->has_fields ? s.top : nullptr;
}

bool stab_struct_field(void *p, const char *name, uint64_t bitpos, uint64_t bitsize, debug_visibility visibility)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *field = pop(s);
  if (!field)
    return false;
  stab_type_entry *owner = struct_below(s);
  if (!owner) {
    delete field;
    return false;
  }
  // A size of 0 means the whole type, so it is taken from the type's bytes. If that is 0 too, the
  // field is still written, after a warning.
  if (bitsize == 0) {
    bitsize = 8 * (uint64_t)field->size;
    if (bitsize == 0)
      nonfatal_message("%s: warning: unknown size for field `%s' in struct", s.output->filename, name ? name : "");
  }
  // A public int of type 1 at the start of the struct adds "x:1,0,32;".
  owner->fields += format("%s:%s%s,%" PRId64 ",%" PRId64 ";", name ? name : "", visibility_text(visibility),
                          field->string.c_str(), (int64_t)bitpos, (int64_t)bitsize);
  owner->definition |= field->definition;
  delete field;
  return true;
}

bool stab_end_struct_type(void *p)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *entry = pop(s);
  if (!entry || !entry->has_fields) {
    delete entry;
    return false;
  }
  // Joins the parts into one string, such as "5=s8x:1,0,32;y:1,32,32;;". The new entry isn't open,
  // so it can serve as a member's type itself.
  push(s, entry->string + entry->fields + ";", entry->index, entry->definition, entry->size);
  delete entry;
  return true;
}

bool stab_start_class_type(void *p, const char *tag, unsigned id, bool structp, unsigned size, bool vptr,
                           bool ownvptr)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *holder = nullptr;
  // The type that holds the vtable pointer lies on top and must come off before the class is
  // pushed over it.
  if (vptr && !ownvptr) {
    holder = pop(s);
    if (!holder)
      return false;
  }
  if (!start_struct(s, tag, id, structp, size)) {
    delete holder;
    return false;
  }
  if (vptr) {
    if (ownvptr) {
      // A class that holds its own vtable pointer refers to itself by number, so it can't be
      // without one. The entry stays on the stack, where free_type_stack finds it.
      if (s.top->index <= 0)
        return false;
      s.top->vtable = format("~%%%ld", s.top->index);
    } else {
      s.top->vtable = "~%" + holder->string;
      s.top->definition |= holder->definition;
    }
  }
  delete holder;
  return true;
}

bool stab_class_static_field(void *p, const char *name, const char *physname, debug_visibility visibility)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *field = pop(s);
  if (!field)
    return false;
  stab_type_entry *owner = struct_below(s);
  if (!owner) {
    delete field;
    return false;
  }
  // After the type come a colon and the linker's name, where an ordinary field has its position
  // and size.
  owner->fields += format("%s:%s%s:%s;", name ? name : "", visibility_text(visibility), field->string.c_str(),
                          physname ? physname : "");
  owner->definition |= field->definition;
  delete field;
  return true;
}

bool stab_class_baseclass(void *p, uint64_t bitpos, bool is_virtual, debug_visibility visibility)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *base = pop(s);
  if (!base)
    return false;
  stab_type_entry *owner = struct_below(s);
  if (!owner) {
    delete base;
    return false;
  }
  // The two leading characters are virtual or not, then the visibility: a public, non-virtual base
  // of type 4 at bit 0 becomes "020,4;". The bases are kept apart because their count has to be
  // written before them.
  owner->baseclasses.push_back(format("%c%c%" PRId64 ",%s;", is_virtual ? '1' : '0',
                                      visibility_character(visibility), (int64_t)bitpos, base->string.c_str()));
  owner->definition |= base->definition;
  delete base;
  return true;
}

bool stab_class_start_method(void *p, const char *name)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *owner = struct_below(s);
  if (!owner)
    return false;
  owner->has_methods = true;
  // Opens a method name; its variants are appended after it until stab_class_end_method closes the
  // group with ";".
  owner->methods += format("%s::", name ? name : "");
  return true;
}

// Expects the method type on top, the context type below it if there is one, and the open class
// below both. Both types are freed on each way out.
bool emit_method_variant(stab_write_state &s, const char *physname, debug_visibility visibility, bool is_static,
                         bool is_const, bool is_volatile, uint64_t voffset, bool context)
{
  stab_type_entry *method = pop(s);
  if (!method)
    return false;
  stab_type_entry *context_type = nullptr;
  if (context) {
    context_type = pop(s);
    if (!context_type || (method->definition && !s.top)) {
      delete method;
      delete context_type;
      return false;
    }
  }
  stab_type_entry *owner = s.top;
  if (!owner || !owner->has_methods) {
    delete method;
    delete context_type;
    return false;
  }
  char kind = is_static ? '?' : context ? '*' : '.';
  // Const adds 1 and volatile adds 2 to the letter, so the four combinations give A to D. A public
  // const method with a context ends in "2B*", followed by the table offset and the context type.
  owner->methods += format("%s:%s;%c%c%c", method->string.c_str(), physname ? physname : "",
                           visibility_character(visibility), 'A' + (is_const ? 1 : 0) + (is_volatile ? 2 : 0), kind);
  if (context)
    owner->methods += format("%" PRId64 ";%s;", (int64_t)voffset, context_type->string.c_str());
  owner->definition |= method->definition || (context_type && context_type->definition);
  delete method;
  delete context_type;
  return true;
}

bool stab_class_method_variant(void *p, const char *physname, debug_visibility visibility, bool is_const,
                               bool is_volatile, uint64_t voffset, bool context)
{
  return emit_method_variant(state_of(p), physname, visibility, false, is_const, is_volatile, voffset, context);
}

bool stab_class_static_method_variant(void *p, const char *physname, debug_visibility visibility, bool is_const,
                                      bool is_volatile)
{
  return emit_method_variant(state_of(p), physname, visibility, true, is_const, is_volatile, 0, false);
}

bool stab_class_end_method(void *p)
{
  stab_write_state &s = state_of(p);
  if (!s.top || !s.top->has_methods)
    return false;
  s.top->methods += ";";
  return true;
}

bool stab_end_class_type(void *p)
{
  stab_write_state &s = state_of(p);
  // Changes the entry in place, so a failure leaves it on the stack. The parts must follow the
  // order of the format: bases, fields, methods, closing ";", then the vtable holder.
  stab_type_entry *entry = s.top;
  if (!entry || !entry->has_fields)
    return false;
  std::string string = entry->string;
  if (!entry->baseclasses.empty()) {
    // The count tells the reader how many bases follow, as in "!1,020,4;".
    string += format("!%u,", (unsigned)entry->baseclasses.size());
    for (const std::string &base : entry->baseclasses)
      string += base;
  }
  string += entry->fields;
  if (entry->has_methods)
    string += entry->methods;
  string += ";";
  // The reader skips past a ";" after the holder of the vtable pointer;
  // without it the class could not be read back.
  if (!entry->vtable.empty())
    string += entry->vtable + ";";
  entry->string = string;
  // Closes the class: with the marks still set, struct_below would go on adding members to a
  // finished text.
  entry->has_fields = false;
  entry->has_methods = false;
  return true;
}

bool stab_named_type_ref(void *p, const char *name)
{
  stab_write_state &s = state_of(p);
  auto found = s.typedefs.find(name ? name : "");
  // Succeeds only after stab_define_typedef has recorded the name, so a typedef has to be written
  // before it is used.
  if (found == s.typedefs.end() || found->second.index <= 0)
    return false;
  push_number(s, found->second.index, found->second.size);
  return true;
}

bool stab_tagged_type_ref(void *p, const char *tag, unsigned id, debug_type_kind kind)
{
  stab_write_state &s = state_of(p);
  // Without an id (an enum, or a type known only by its tag) a number of
  // its own would never be defined: refer to the tag instead.
  if (id == 0) {
    if (!tag)
      return false;
    char letter = kind == DEBUG_KIND_ENUM ? 'e' : kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_UNION_CLASS ? 'u' : 's';
    push(s, format("x%c%s:", letter, tag), 0, false, 0);
    return true;
  }
  stab_tagged_type &entry = tagged_entry(s, id);
  // A reference ahead of the definition reserves the number; start_struct takes it up later. Until
  // then the size is 0, so a field of this type may bring the warning about an unknown size.
  if (entry.index == 0) {
    entry.index = s.type_index++;
    entry.tag = tag;
    entry.kind = kind;
  }
  push_number(s, entry.index, entry.size);
  return true;
}

bool stab_define_typedef(void *p, const char *name)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *t = pop(s);
  if (!t)
    return false;
  long index = t->index;
  bool ok;
  // A type with a positive index already carries its number, giving "name:t5" or "name:t5=*3".
  // Others get one here, so "*-16" becomes "name:t6=*-16" and can be referred to later.
  if (index <= 0) {
    index = s.type_index++;
    ok = emit(s, N_LSYM, format("%s:t%ld=%s", name, index, t->string.c_str()));
  } else {
    ok = emit(s, N_LSYM, format("%s:t%s", name, t->string.c_str()));
  }
  // The number and size are kept for stab_named_type_ref; a second typedef of the same name
  // replaces the first.
  s.typedefs[name] = {index, t->size};
  delete t;
  return ok;
}

bool stab_define_tag(void *p, const char *name)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *t = pop(s);
  if (!t)
    return false;
  // The type string has to bring its own number, as none is added here.
  bool ok = emit(s, N_LSYM, format("%s:T%s", name, t->string.c_str()));
  delete t;
  return ok;
}

bool stab_int_constant(void *p, const char *name, int64_t value)
{
  // A constant N of 5 becomes "N:c=i5"; the letter after "=" tells integers, floats and typed
  // values apart.
  return emit(state_of(p), N_LSYM, format("%s:c=i%" PRId64, name, value));
}

bool stab_float_constant(void *p, const char *name, double value)
{
  return emit(state_of(p), N_LSYM, format("%s:c=f%g", name, value));
}

bool stab_constant_of_type(void *p, const char *name, int64_t value)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *t = pop(s);
  if (!t)
    return false;
  // The type comes before the value, so a definition inside it is written along with the constant.
  bool ok = emit(s, N_LSYM, format("%s:c=e%s,%" PRId64, name, t->string.c_str(), value));
  delete t;
  return ok;
}

bool stab_variable(void *p, const char *name, debug_variable_kind kind, uint64_t value)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *t = pop(s);
  if (!t)
    return false;
  uint8_t type;
  const char *letter;
  std::string string = t->string;
  switch (kind) {
  case DEBUG_VARIABLE_GLOBAL: type = N_GSYM; letter = "G"; break;
  case DEBUG_VARIABLE_STATIC: type = N_STSYM; letter = "S"; break;
  case DEBUG_VARIABLE_LOCAL_STATIC: type = N_STSYM; letter = "V"; break;
  case DEBUG_VARIABLE_LOCAL:
    type = N_LSYM;
    letter = "";
    // A local has no letter before its type, so the type must begin with a digit to be told from
    // one. "-16" therefore becomes "9=-16".
    if (!(string[0] >= '0' && string[0] <= '9'))
      string = format("%ld=%s", s.type_index++, string.c_str());
    break;
  case DEBUG_VARIABLE_REGISTER: type = N_RSYM; letter = "r"; break;
  default: abort();
  }
  bool ok = emit(s, type, format("%s:%s%s", name, letter, string.c_str()), value);
  delete t;
  return ok;
}

bool stab_start_function(void *p, const char *name, bool global)
{
  stab_write_state &s = state_of(p);
  // Refuses to start while a block is open or while the last function still waits for its address;
  // a second offset would overwrite the first.
  if (s.nesting != 0 || s.fun_offset != -1)
    return false;
  stab_type_entry *t = pop(s);
  if (!t)
    return false;
  // Taken before the record is appended, when the buffer's size is where the record will start.
  // The value stays 0 until the first block gives the address.
  s.fun_offset = (long)s.symbols.size();
  bool ok = emit(s, N_FUN, format("%s:%c%s", name, global ? 'F' : 'f', t->string.c_str()));
  delete t;
  return ok;
}

bool stab_function_parameter(void *p, const char *name, debug_parameter_kind kind, uint64_t value)
{
  stab_write_state &s = state_of(p);
  stab_type_entry *t = pop(s);
  if (!t)
    return false;
  uint8_t type;
  char letter;
  // Record type and letter go together: values on the stack use N_PSYM and those in registers
  // N_RSYM, with a separate letter when the parameter is passed by reference.
  switch (kind) {
  case DEBUG_PARAMETER_STACK: type = N_PSYM; letter = 'p'; break;
  case DEBUG_PARAMETER_REGISTER: type = N_RSYM; letter = 'P'; break;
  case DEBUG_PARAMETER_REFERENCE: type = N_PSYM; letter = 'v'; break;
  case DEBUG_PARAMETER_REGISTER_REFERENCE: type = N_RSYM; letter = 'a'; break;
  default: abort();
  }
  bool ok = emit(s, type, format("%s:%c%s", name, letter, t->string.c_str()), value);
  delete t;
  return ok;
}

// Writes the opening record that was put off, if any. The mark is cleared even on failure.
bool emit_pending_lbrac(stab_write_state &s)
{
  if (s.pending_lbrac == -1)
    return true;
  bool ok = append_symbol(s, N_LBRAC, 0, (uint64_t)s.pending_lbrac, nullptr);
  s.pending_lbrac = -1;
  return ok;
}

bool stab_start_block(void *p, uint64_t address)
{
  stab_write_state &s = state_of(p);
  // The first block to start supplies the address for the leading N_SO record; a function's first
  // block does so for its N_FUN record. Clearing the offsets keeps later blocks from changing
  // them.
  if (s.so_offset != -1) {
    set_record_value(s, s.so_offset, address);
    s.so_offset = -1;
  }
  if (s.fun_offset != -1) {
    set_record_value(s, s.fun_offset, address);
    s.fun_offset = -1;
  }
  // The outermost block is the function itself and gets no record; its address becomes the base
  // for the offsets that follow.
  if (s.nesting++ == 0) {
    s.function_start = address;
    return true;
  }
  if (!emit_pending_lbrac(s))
    return false;
  // The opening record has to follow the variables declared in the block, so it waits for the next
  // block start or end. With the function at 0x1000 and a block at 0x1010, 0x10 is kept.
  s.pending_lbrac = (int64_t)(address - s.function_start);
  return true;
}

bool stab_end_block(void *p, uint64_t address)
{
  stab_write_state &s = state_of(p);
  // The highest address seen becomes the value of the closing N_SO record.
  if (address > s.highest_text)
    s.highest_text = address;
  // A block without inner blocks still has its opening record waiting, and that must come before
  // the closing one.
  if (!emit_pending_lbrac(s))
    return false;
  if (s.nesting <= 0)
    return false;
  // The count is tested before it drops: at 2 an inner block ends and gets a record, at 1 the
  // function ends and gets none.
  if (s.nesting-- != 1)
    return append_symbol(s, N_RBRAC, 0, address - s.function_start, nullptr);
  return true;
}

// Nothing is left to do, as the end of the outermost block has already brought the nesting back to
// 0.
bool stab_end_function(void *) { return true; }

bool stab_line_number(void *p, const char *filename, uint64_t line, uint64_t address)
{
  stab_write_state &s = state_of(p);
  if (!s.line_file)
    return false;
  if (address > s.highest_text)
    s.highest_text = address;
  // The file record is written only on a change, and carries the full address, while line records
  // are relative to the start of the function.
  if (filename_compare(filename, s.line_file) != 0) {
    if (!emit(s, N_SOL, filename, address))
      return false;
    s.line_file = filename;
  }
  return append_symbol(s, N_SLINE, (unsigned)line, address - s.function_start, nullptr);
}

// A new unit and a new source file share one slot function, so neither resets the state. The walk
// passes the state back as the first argument of each slot.
const debug_write_callbacks stab_write_callbacks = {
    .start_compilation_unit = stab_start_compilation_unit,
    .start_source = stab_start_compilation_unit,
    .placeholder_type = stab_placeholder_type,
    .void_type = stab_void_type,
    .int_type = stab_int_type,
    .float_type = stab_float_type,
    .complex_type = stab_complex_type,
    .bool_type = stab_bool_type,
    .enum_type = stab_enum_type,
    .pointer_type = stab_pointer_type,
    .function_type = stab_function_type,
    .reference_type = stab_reference_type,
    .range_type = stab_range_type,
    .array_type = stab_array_type,
    .set_type = stab_set_type,
    .offset_type = stab_offset_type,
    .method_type = stab_method_type,
    .const_type = stab_const_type,
    .volatile_type = stab_volatile_type,
    .start_struct_type = stab_start_struct_type,
    .struct_field = stab_struct_field,
    .end_struct_type = stab_end_struct_type,
    .start_class_type = stab_start_class_type,
    .class_static_field = stab_class_static_field,
    .class_baseclass = stab_class_baseclass,
    .class_start_method = stab_class_start_method,
    .class_method_variant = stab_class_method_variant,
    .class_static_method_variant = stab_class_static_method_variant,
    .class_end_method = stab_class_end_method,
    .end_class_type = stab_end_class_type,
    .named_type_ref = stab_named_type_ref,
    .tagged_type_ref = stab_tagged_type_ref,
    .define_typedef = stab_define_typedef,
    .define_tag = stab_define_tag,
    .int_constant = stab_int_constant,
    .float_constant = stab_float_constant,
    .constant_of_type = stab_constant_of_type,
    .variable = stab_variable,
    .start_function = stab_start_function,
    .function_parameter = stab_function_parameter,
    .start_block = stab_start_block,
    .end_block = stab_end_block,
    .end_function = stab_end_function,
    .line_number = stab_line_number,
};

// Needed after a failed walk, which can leave operands or open structs behind.
void free_type_stack(stab_write_state &s)
{
  while (stab_type_entry *entry = pop(s))
    delete entry;
}

}  // namespace

// Hands over two allocated buffers, which the caller frees. On failure it returns false and leaves
// the output arguments untouched.
bool stab_write_sections(vexa *output, debug_model *model, vexa_byte **symbols_out, size_t *symbol_size_out,
                         vexa_byte **strings_out, size_t *string_size_out)
{
  stab_write_state s;
  s.output = output;
  s.order = output->target && output->target->byteorder == vexa_endian_big ? vexa_endian_big : vexa_endian_little;
  s.symbols.reserve(initial_symbol_room);
  // Keeps the first record free as a header; its value can be filled in only when the string table
  // is complete.
  s.symbols.resize(stab_record_size, 0);
  // The N_SO record comes right after the header, at offset 12, and waits there for the first
  // block's address.
  s.so_offset = (long)s.symbols.size();
  // The order matters: the opening N_SO, then the whole walk, then a closing N_SO without a name.
  // An opening record still pending after the walk means that a block was never closed, which
  // counts as failure.
  bool ok = append_symbol(s, N_SO, 0, 0, output->filename) && debug_walk_write(model, &stab_write_callbacks, &s) &&
            s.pending_lbrac == -1 && append_symbol(s, N_SO, 0, s.highest_text, nullptr);
  free_type_stack(s);
  if (!ok)
    return false;
  // The header's value tells the reader how large the string table is.
  put_bytes(s, 8, s.string_size, 4);

  vexa_byte *symbols = static_cast<vexa_byte *>(checked_malloc(s.symbols.size()));
  memcpy(symbols, s.symbols.data(), s.symbols.size());
  vexa_byte *strings = static_cast<vexa_byte *>(checked_malloc(s.string_size));
  strings[0] = 0;
  size_t offset = 1;
  // Copying in the order of insertion puts each string at the offset its records already hold, the
  // first one at 1.
  for (const char *string : s.strings) {
    size_t length = strlen(string) + 1;
    memcpy(strings + offset, string, length);
    offset += length;
  }
  *symbols_out = symbols;
  *symbol_size_out = s.symbols.size();
  *strings_out = strings;
  *string_size_out = s.string_size;
  return true;
}

// Builds the sections in memory first, so a model that can't be written adds no section to the
// output.
bool emit_converted_debug_info(vexa *output, debug_model *model)
{
  vexa_flavour flavour = output->target->flavour;
  if (flavour != vexa_flavour_elf && flavour != vexa_flavour_coff) {
    nonfatal_message("don't know how to write debugging information for %s", output->target->name);
    return false;
  }
  vexa_byte *symbols = nullptr;
  vexa_byte *strings = nullptr;
  size_t symbol_size = 0;
  size_t string_size = 0;
  if (!stab_write_sections(output, model, &symbols, &symbol_size, &strings, &string_size))
    return false;
  asection *stab = vexa_add_section_with_flags(output, ".stab", debugging_section_flags);
  asection *stabstr = vexa_add_section_with_flags(output, ".stabstr", debugging_section_flags);
  // The sizes are set before the bytes are stored, and the chain stops at the first failure, so
  // null sections are not used.
  bool ok = stab && stabstr && vexa_section_store_size(stab, symbol_size) &&
            vexa_section_store_size(stabstr, string_size);
  if (ok) {
    // Records are made of fields of up to 4 bytes, hence an alignment of 2 to the power 2; strings
    // need none.
    stab->alignment_power = 2;
    stabstr->alignment_power = 0;
  } else {
    report_library_error_in(nullptr, output, nullptr, "can't create debugging section");
  }
  if (ok && (!vexa_section_store_bytes(output, stab, symbols, 0, symbol_size) ||
             !vexa_section_store_bytes(output, stabstr, strings, 0, string_size))) {
    report_library_error_in(nullptr, output, nullptr, "can't set debugging section contents");
    ok = false;
  }
  // Reached whether or not the stores worked, so the buffers are freed on both paths.
  free(symbols);
  free(strings);
  return ok;
}
