// The debugging model from the symbol table of a COFF object: file symbols,
// functions with their .bf/.ef pairs and line numbers, .bb/.eb blocks,
// variables and parameters, and the structure, union and enumeration tags
// whose members follow them as further symbols.
#include "debuginfo/coff_debug_reader.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "debuginfo/stabs_reader.h"
#include "toolbase/toolbase.h"
#include "vexa/error.h"
#include "vexa/formats/coff.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {

// Walks a COFF symbol table once, in order, and turns it into calls on a debug_model. One cursor
// is shared by the main loop and the type parser, so reading a structure or enumeration also
// consumes the symbols of its members. A function symbol is only remembered; it is recorded when
// its .bf arrives and closed at its .ef. Other symbols first have their type word decoded, level
// by level, and are then recorded by storage class. Types are kept by raw symbol index, which lets
// a symbol refer to a tag that is defined later.
enum : uint8_t {
  C_AUTO = 1,
  C_EXT = 2,
  C_STAT = 3,
  C_REG = 4,
  C_EXTDEF = 5,
  C_ULABEL = 7,
  C_MOS = 8,
  C_ARG = 9,
  C_STRTAG = 10,
  C_MOU = 11,
  C_UNTAG = 12,
  C_TPDEF = 13,
  C_USTATIC = 14,
  C_ENTAG = 15,
  C_MOE = 16,
  C_REGPARM = 17,
  C_FIELD = 18,
  C_BLOCK = 100,
  C_FCN = 101,
  C_EOS = 102,
  C_FILE = 103,
  C_LINE = 104,
  C_ALIAS = 105,
  C_HIDDEN = 106,
  C_WEAKEXT = 127,
  C_EFCN = 255,
};

enum : unsigned { DT_PTR = 1, DT_FCN = 2, DT_ARY = 3 };

// Where the walk over the canonical symbols stands.
struct coff_symbol_cursor {
  // The walk advances through this array by position, while tag and end indexes in the entries use
  // raw numbering; both counters must move together.
  asymbol **symbols;
  long symbol_count;
  long position;
  long next_raw_index;  // raw indexes count each symbol and its aux entries
};

// Types by the raw index of the symbol that defines them, in blocks of 16
// slots that never move, so that an indirect type can point into one.
struct coff_type_table {
  debug_model *model;
  std::unordered_map<long, stabs_type_block *> blocks;
};

// Finds or creates the block that covers the index. With 16 slots, index 37 gives base 32 and slot
// 5; the masking needs a slot count that is a power of two. The map holds only pointers to blocks,
// so a rehash leaves slot addresses valid.
debug_type **coff_get_slot(coff_type_table &table, long index)
{
  const long base = index & ~(long)(stabs_type_block_slots - 1);
  stabs_type_block *&block = table.blocks[base];
  if (block == nullptr) {
    block = static_cast<stabs_type_block *>(debug_alloc_zeroed(table.model, sizeof(stabs_type_block)));
    block->base = (int32_t)base;
  }
  return &block->slots[index - base];
}

// Structures nested deeper than this in a file's members are read as
// without their members, which then follow as ordinary symbols: a file
// cannot make the reader recurse without bound.
constexpr unsigned max_member_nesting = 256;

// State of one walk, passed by reference through the recursive type parser so that nested reads
// advance the same cursor and fill the same table.
struct coff_reader {
  vexa *abfd;
  debug_model *model;
  vexa_coff_type_encoding encoding;
  coff_symbol_cursor cursor;
  coff_type_table types;
  unsigned nesting = 0;  // structures and enumerations being read

  // The outermost derivation sits in the lowest derived bits. With base mask 0xf, derived mask
  // 0x30 and shifts of 4 and 2, type 0x94 gives 1, a pointer.
  unsigned first_level(unsigned type) const { return (type & encoding.derived_mask) >> encoding.derived_shift; }
  // Shifts the derived levels down by one and puts the base type back. In the same encoding 0x94
  // becomes 0x24, a function, and then 0x4, a plain int.
  unsigned remove_level(unsigned type) const
  {
    return ((type >> encoding.type_shift) & ~encoding.base_mask) | (type & encoding.base_mask);
  }
};

// Member offsets, enumerator values and register numbers go through this sum too, so they stay
// plain values only when the section is null or has a vma of 0.
vexa_vma symbol_address(const asymbol *symbol, const vexa_coff_syment &entry)
{
  return entry.value + (symbol->section != nullptr ? symbol->section->vma : 0);
}

// One symbol as the walk reads it: its raw entry and, when asked for and
// present, its first aux entry.
struct coff_entry {
  asymbol *symbol;
  vexa_coff_syment syment;
  vexa_coff_auxent aux;
  bool has_aux;
  long raw_index;
  vexa_vma address;  // value + section address
  vexa_coff_auxent *aux_or_null() { return has_aux ? &aux : nullptr; }
};

// Reads the cursor's symbol (and its first aux entry when `with_aux`) and
// moves past the symbol and all its aux entries.
bool read_next_entry(coff_reader &r, coff_entry *e, bool with_aux)
{
  e->symbol = r.cursor.symbols[r.cursor.position];
  if (!vexa_coff_get_syment(r.abfd, e->symbol, &e->syment)) {
    nonfatal_message("vexa_coff_get_syment failed: %s", vexa_error_text(vexa_current_error()));
    return false;
  }
  e->raw_index = r.cursor.next_raw_index;
  ++r.cursor.position;
  // Aux entries take raw indexes but no place in the symbol array: a symbol at raw index 10 with
  // two aux entries puts the next one at 13.
  r.cursor.next_raw_index += 1 + e->syment.aux_count;
  e->address = symbol_address(e->symbol, e->syment);
  e->has_aux = false;
  if (with_aux && e->syment.aux_count != 0) {
    if (!vexa_coff_get_auxent(r.abfd, e->symbol, 0, &e->aux)) {
      nonfatal_message("vexa_coff_get_auxent failed: %s", vexa_error_text(vexa_current_error()));
      return false;
    }
    e->has_aux = true;
  }
  return true;
}

debug_type *parse_coff_type(coff_reader &r, long raw_index, unsigned type, vexa_coff_auxent *aux, bool use_aux);

// Consumes member symbols from the shared cursor until C_EOS, the tag's end index or the end of
// the table, whichever comes first. A member that fails to parse fails the whole structure.
debug_type *coff_parse_struct_type(coff_reader &r, unsigned base_type, const vexa_coff_auxent &tag)
{
  std::vector<debug_field *> fields;
  fields.reserve(10);
  bool done = false;
  while (!done && r.cursor.next_raw_index < (long)tag.end_index && r.cursor.position < r.cursor.symbol_count) {
    coff_entry e;
    if (!read_next_entry(r, &e, true))
      return nullptr;
    uint64_t bit_position = 0, bit_size = 0;
    switch (e.syment.storage_class) {
      case C_MOS:
      case C_MOU:
        // The value is a byte offset here, so offset 6 becomes bit 48. The size stays 0, as only
        // bit-fields give one.
        bit_position = 8 * e.address;
        break;
      case C_FIELD:
        // A bit-field's value already counts bits, and its width comes from the aux entry.
        bit_position = e.address;
        bit_size = e.has_aux ? e.aux.size : 0;
        break;
      case C_EOS:
        done = true;
        // Goes back to the loop test, which now ends the loop, so the end marker does not become a
        // field.
        continue;
    }
    debug_type *member_type = parse_coff_type(r, e.raw_index, e.syment.type, e.aux_or_null(), true);
    if (member_type == nullptr)
      return nullptr;
    debug_field *field =
        debug_make_field(r.model, e.symbol->name, member_type, bit_position, bit_size, DEBUG_VISIBILITY_PUBLIC);
    if (field == nullptr)
      return nullptr;
    fields.push_back(field);
  }
  // The vector dies on return, so the fields are copied to model memory, with one extra place for
  // the null that ends the list.
  auto **list = static_cast<debug_field **>(debug_alloc(r.model, (fields.size() + 1) * sizeof(debug_field *)));
  for (size_t i = 0; i < fields.size(); ++i)
    list[i] = fields[i];
  list[fields.size()] = nullptr;
  return debug_make_struct_type(r.model, base_type == 8, tag.size, list);
}

// Works like the structure reader, but symbols other than enumerators and the end marker are
// passed over. Names and values are collected in step, so equal positions belong together.
debug_type *coff_parse_enum_type(coff_reader &r, const vexa_coff_auxent &tag)
{
  std::vector<const char *> names;
  std::vector<int64_t> values;
  bool done = false;
  while (!done && r.cursor.next_raw_index < (long)tag.end_index && r.cursor.position < r.cursor.symbol_count) {
    coff_entry e;
    if (!read_next_entry(r, &e, false))
      return nullptr;
    if (e.syment.storage_class == C_MOE) {
      names.push_back(e.symbol->name);
      values.push_back((int64_t)e.address);
    } else if (e.syment.storage_class == C_EOS) {
      done = true;
    }
  }
  // Both arrays get one extra element; the null name marks the end, and the value beside it is
  // only padding.
  auto **name_list = static_cast<const char **>(debug_alloc(r.model, (names.size() + 1) * sizeof(const char *)));
  auto *value_list = static_cast<int64_t *>(debug_alloc(r.model, (values.size() + 1) * sizeof(int64_t)));
  for (size_t i = 0; i < names.size(); ++i) {
    name_list[i] = names[i];
    value_list[i] = values[i];
  }
  name_list[names.size()] = nullptr;
  value_list[names.size()] = 0;
  return debug_make_enum_type(r.model, name_list, value_list);
}

// Resolves the innermost part of a type: a reference to a tag, a built-in type, or a structure,
// union or enumeration defined by this very symbol.
debug_type *parse_coff_base_type(coff_reader &r, long raw_index, unsigned type, vexa_coff_auxent *aux, bool use_aux)
{
  // A positive tag index means the type is defined by another symbol and wins over the base type
  // code. The signed cast makes zero and values above the int32 range count as no tag.
  if (aux != nullptr && (int32_t)aux->tag_index > 0) {
    debug_type **slot = coff_get_slot(r.types, (long)aux->tag_index);
    if (*slot != nullptr)
      return *slot;
    // The tag has not been stored yet, as with a structure holding a pointer to itself. The
    // indirect type keeps the slot's address and sees whatever is stored there later.
    return debug_make_indirect_type(r.model, slot, nullptr);
  }
  debug_model *model = r.model;
  debug_type *result;
  const char *name = nullptr;
  switch (type) {
    case 0:
    case 1: result = debug_make_void_type(model); name = "void"; break;
    case 2: result = debug_make_int_type(model, 1, false); name = "char"; break;
    case 3: result = debug_make_int_type(model, 2, false); name = "short"; break;
    case 4: result = debug_make_int_type(model, 4, false); name = "int"; break;
    case 5: result = debug_make_int_type(model, 4, false); name = "long"; break;
    case 6: result = debug_make_float_type(model, 4); name = "float"; break;
    case 7: result = debug_make_float_type(model, 8); name = "double"; break;
    case 8:
    case 9:
    case 10: {
      // Members are read only if the aux entry describes this symbol's own tag. Array elements
      // arrive with use_aux false, because their aux entry was used for dimensions.
      const bool members = aux != nullptr && use_aux && r.nesting < max_member_nesting;
      // No return lies between the increment and the decrement, so the count is restored even when
      // reading the members fails.
      ++r.nesting;
      if (type == 10)
        result = members ? coff_parse_enum_type(r, *aux) : debug_make_enum_type(model, nullptr, nullptr);
      else
        result = members ? coff_parse_struct_type(r, type, *aux) : debug_make_struct_type(model, type == 8, 0, nullptr);
      --r.nesting;
      break;
    }
    case 12: result = debug_make_int_type(model, 1, true); name = "unsigned char"; break;
    case 13: result = debug_make_int_type(model, 2, true); name = "unsigned short"; break;
    case 14: result = debug_make_int_type(model, 4, true); name = "unsigned int"; break;
    case 15: result = debug_make_int_type(model, 4, true); name = "unsigned long"; break;
    case 16: result = debug_make_float_type(model, 12); name = "long double"; break;
    default: result = debug_make_void_type(model); break;
  }
  // Built-in types get their C name; structures, enumerations and unknown codes keep a null name
  // and stay unnamed here.
  if (result != nullptr && name != nullptr)
    result = debug_name_type(model, name, result);
  // Stored only after the members were read, so references to this index from within them become
  // indirect types.
  if (result != nullptr)
    *coff_get_slot(r.types, raw_index) = result;
  return result;
}

// Peels one derived level per call and builds the type on the way back, so the base type is made
// first. The raw index travels unchanged to the base type, which is stored under it.
debug_type *parse_coff_type(coff_reader &r, long raw_index, unsigned type, vexa_coff_auxent *aux, bool use_aux)
{
  if ((type & ~r.encoding.base_mask) == 0)
    return parse_coff_base_type(r, raw_index, type, aux, use_aux);
  const unsigned rest = r.remove_level(type);
  switch (r.first_level(type)) {
    case DT_PTR: {
      debug_type *target = parse_coff_type(r, raw_index, rest, aux, use_aux);
      return target == nullptr ? nullptr : debug_make_pointer_type(r.model, target);
    }
    case DT_FCN: {
      debug_type *returned = parse_coff_type(r, raw_index, rest, aux, use_aux);
      // The type word says nothing about parameters, so the argument list is null; parameters
      // arrive as symbols of their own.
      return returned == nullptr ? nullptr : debug_make_function_type(r.model, returned, nullptr, false);
    }
    case DT_ARY: {
      int64_t count = 0;
      if (aux != nullptr) {
        // Each level takes one dimension; the next level finds its own first.
        uint16_t *dimensions = aux->dimensions;
        // For int a[3][5] the dimensions are 3, 5, 0, 0. This level takes 3 and shifts the rest to
        // 5, 0, 0, 0, so the element level finds 5. The shift changes the caller's copy of the aux
        // entry, which is read afresh for each symbol.
        count = dimensions[0];
        int i = 0;
        for (; dimensions[i] != 0 && i < 3; ++i)
          dimensions[i] = dimensions[i + 1];
        dimensions[i] = 0;
      }
      // The aux entry is still passed on for further dimensions and for a tag index, but with
      // use_aux false no members are read from it.
      debug_type *element = parse_coff_type(r, raw_index, rest, aux, false);
      if (element == nullptr)
        return nullptr;
      debug_type *index = parse_coff_base_type(r, raw_index, 4, nullptr, false);
      if (index == nullptr)
        return nullptr;
      // The upper bound is inclusive, so 3 elements give 0 to 2; with no aux entry the count is 0
      // and the bound is -1.
      return debug_make_array_type(r.model, element, index, 0, count - 1, false);
    }
    // Reached when a level is empty while higher bits are still set, such as 0x44 in the encoding
    // with derived mask 0x30. The null result ends the whole walk.
    default:
      nonfatal_message("parse_coff_type: Bad type code 0x%x", type);
      return nullptr;
  }
}

// Maps a storage class to the matching record call. The type must be parsed already, and a false
// result stops the walk.
bool coff_record_symbol(coff_reader &r, const coff_entry &e, debug_type *type, bool within_function)
{
  const vexa_vma address = e.address;
  const asymbol *symbol = e.symbol;
  debug_model *model = r.model;
  switch (e.syment.storage_class) {
    case C_AUTO: return debug_record_variable(model, symbol->name, type, DEBUG_VARIABLE_LOCAL, address);
    case C_EXT:
    case C_WEAKEXT: return debug_record_variable(model, symbol->name, type, DEBUG_VARIABLE_GLOBAL, address);
    case C_STAT:
      // The same class serves file-level and function-level statics; only the position between .bf
      // and .ef tells them apart.
      return debug_record_variable(model, symbol->name, type,
                                   within_function ? DEBUG_VARIABLE_LOCAL_STATIC : DEBUG_VARIABLE_STATIC, address);
    case C_REG: return debug_record_variable(model, symbol->name, type, DEBUG_VARIABLE_REGISTER, address);
    case C_ARG: return debug_record_parameter(model, symbol->name, type, DEBUG_PARAMETER_STACK, address);
    case C_REGPARM: return debug_record_parameter(model, symbol->name, type, DEBUG_PARAMETER_REGISTER, address);
    case C_TPDEF: return debug_name_type(model, symbol->name, type) != nullptr;
    case C_STRTAG:
    case C_UNTAG:
    case C_ENTAG: {
      // The tagged type replaces the bare one in the slot, so indirect types made while the
      // members were read end up at the tagged version.
      debug_type *tagged = debug_tag_type(model, symbol->name, type);
      if (tagged == nullptr)
        return false;
      *coff_get_slot(r.types, e.raw_index) = tagged;
      return true;
    }
    // Members left in the stream when their structure was read without them land here and are
    // dropped without error.
    default: return true;
  }
}

}  // namespace

bool coff_read_debug_symbols(vexa *abfd, asymbol **symbols, long symbol_count, debug_model *model)
{
  // Raw counting starts at 0 with the first symbol, so the array must be complete and in table
  // order for tag indexes to match.
  coff_reader r{abfd, model, {}, {symbols, symbol_count, 0, 0}, {model, {}}};
  if (!vexa_coff_get_type_encoding(abfd, &r.encoding))
    return false;

  // The function whose .bf is still to come.
  const char *function_name = nullptr;
  int function_class = 0;
  unsigned function_type = 0;
  alent *function_lines = nullptr;
  vexa_vma function_end = 0;
  bool within_function = false;
  // Raw indexes start at 0, so -1 matches no symbol until a file symbol has been seen.
  long next_file = -1;

  while (r.cursor.position < r.cursor.symbol_count) {
    coff_entry e;
    if (!read_next_entry(r, &e, true))
      return false;
    const vexa_coff_syment &entry = e.syment;
    // A file symbol's value is the raw index of the next file symbol. If something else stands
    // there, the files are over and the global symbols have begun.
    if (e.raw_index == next_file && entry.storage_class != C_FILE && !debug_set_filename(model, "*globals*"))
      return false;
    const vexa_vma address = e.address;
    const char *name = e.symbol->name;

    switch (entry.storage_class) {
      case C_FILE:
        next_file = (long)entry.value;
        if (!debug_set_filename(model, name))
          return false;
        continue;
      case C_STAT:
        if (entry.type == 0)
          continue;  // a section symbol
        [[fallthrough]];
      case C_EXT:
      case C_WEAKEXT:
        // Functions are held back until .bf, whose aux entry gives the first source line.
        if (r.first_level(entry.type) == DT_FCN) {
          function_name = name;
          function_class = entry.storage_class;
          function_type = entry.type;
          // Line entries are looked up through the function's symbol, so they must be fetched now
          // and kept for .bf.
          function_lines = abfd->target->get_lineno(abfd, e.symbol);
          // Without an aux entry the end stays 0, and the address of .ef decides alone.
          function_end = e.has_aux ? address + e.aux.function_size : 0;
          continue;
        }
        break;
      case C_EXTDEF:
      case C_ULABEL:
      case C_USTATIC:
      case C_LINE:
      case C_ALIAS:
      case C_HIDDEN:
      case C_EFCN:
        continue;
      case C_BLOCK:
        if (strcmp(name, ".bb") == 0) {
          if (!debug_start_block(model, address))
            return false;
        } else if (strcmp(name, ".eb") == 0) {
          if (!debug_end_block(model, address))
            return false;
        }
        continue;
      case C_FCN:
        if (strcmp(name, ".bf") == 0) {
          // The name is cleared after each .bf, so a second one without a new function symbol also
          // fails here.
          if (function_name == nullptr) {
            nonfatal_message("%ld: .bf without preceding function", e.raw_index);
            return false;
          }
          // Taking off the function level leaves the return type. With no aux entry, a returned
          // structure has neither tag nor members.
          debug_type *returned = parse_coff_type(r, e.raw_index, r.remove_level(function_type), nullptr, false);
          if (returned == nullptr)
            return false;
          if (!debug_record_function(model, function_name, returned,
                                     function_class == C_EXT || function_class == C_WEAKEXT, address))
            return false;
          if (function_lines != nullptr) {
            const vexa_vma base = e.symbol->section != nullptr ? e.symbol->section->vma : 0;
            const uint64_t first_line = e.has_aux ? e.aux.line_number : 1;
            for (alent *line = function_lines + 1; line->line_number != 0; ++line)
              if (!debug_record_line(model, line->line_number + first_line - 1, base + line->u.offset))
                return false;
          }
          function_name = nullptr;
          within_function = true;
        } else if (strcmp(name, ".ef") == 0) {
          if (!within_function) {
            nonfatal_message("%ld: unexpected .ef\n", e.raw_index);
            return false;
          }
          // Takes the later of the two ends: start 0x100 with size 0x40 gives 0x140, which wins
          // over an .ef at 0x13c.
          vexa_vma end = address > function_end ? address : function_end;
          if (!debug_end_function(model, end))
            return false;
          function_end = 0;
          within_function = false;
        }
        continue;
    }

    // May consume further symbols: for a structure or enumeration the cursor stands after its
    // members when this returns.
    debug_type *type = parse_coff_type(r, e.raw_index, entry.type, e.aux_or_null(), true);
    if (type == nullptr)
      return false;
    if (!coff_record_symbol(r, e, type, within_function))
      return false;
  }
  return true;
}
