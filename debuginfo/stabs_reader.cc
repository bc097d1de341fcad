// The stab handler: what each stab type does to the model, and the symbol
// strings (name, symbol descriptor, type) of the symbol stabs.
#include <cstdlib>
#include <cstring>

#include "debuginfo/stabs_reader.h"
#include "support/alloc.h"
#include "support/char_class.h"
#include "support/filenames.h"

namespace {

// Turns one stab entry at a time into calls on the debug model. The entry handler first opens a
// unit whose name is complete, then acts on the stab type; symbol entries fall out of its switch
// into the symbol-string parser, which chooses the action by descriptor letter. Reader state links
// successive entries: the pending unit name, the open function with its offsets and end, the block
// depth, the include stack with its type files, and the queued variables. Entries must therefore
// arrive in section order. A false result means the entry was rejected.
constexpr uint32_t compiled_mark_one = 1;
constexpr uint32_t compiled_mark_two = 2;

// A symbol without a descriptor letter goes straight to its type: a plain number, a pair such as
// "(0,1)", or a negative number. In "x:1" the character after the colon already belongs to the
// type, so the caller must not step over it.
bool is_type_start(char c)
{
  return (c >= '0' && c <= '9') || c == '(' || c == '-';
}

std::string include_key(const char *name, uint64_t value);

// Queued variables go into the model first, while the function is still open to receive them. The
// state is reset only when both calls succeed; function_end returns to debug_no_address so that a
// bound found for this function can't cut the next one short.
bool end_function(debug_model *model, stabs_reader_state *state, uint64_t address)
{
  if (!stabs_flush_pending_variables(model, state) || !debug_end_function(model, address))
    return false;
  state->within_function = false;
  state->function_end = debug_no_address;
  return true;
}

// Opens the unit of a pending N_SO name.
bool open_pending_unit(debug_model *model, stabs_reader_state *state)
{
  // This copy stays behind in main_filename, which N_EINCL needs long after so_name has been
  // freed.
  char *name = debug_copy_text(model, state->so_name, strlen(state->so_name));
  if (!debug_set_filename(model, name))
    return false;
  state->main_filename = name;
  free(state->so_name);
  // A null so_name marks the unit as opened; otherwise the next entry would open it again from
  // freed text.
  state->so_name = nullptr;
  // Compiler marks and type numbers belong to one unit. They are cleared before the entry that
  // caused the opening is handled, so an N_OPT directly after the N_SO still takes effect.
  state->gcc_compiled = 0;
  state->optimised = false;
  if (!state->sections)
    state->file_start_offset = state->so_value;
  stabs_reset_type_files(state);
  return true;
}

}  // namespace

// Locals of an open function are queued, because the block they belong to may not have started
// yet; the next N_LBRAC, N_RBRAC or function end flushes them. Globals, file statics and variables
// outside a function go to the model at once, as do those of a unit that is optimised and has no
// compiler mark.
bool stabs_record_variable(debug_model *model, stabs_reader_state *state, const char *name,
                           debug_type *type, debug_variable_kind kind, uint64_t value)
{
  if (kind == DEBUG_VARIABLE_GLOBAL || kind == DEBUG_VARIABLE_STATIC || !state->within_function ||
      (state->gcc_compiled == 0 && state->optimised))
    return debug_record_variable(model, name, type, kind, value);
  stabs_pending_variable *pending =
      static_cast<stabs_pending_variable *>(debug_alloc_zeroed(model, sizeof(stabs_pending_variable)));
  *pending = {state->pending_variables, name, type, kind, value};
  // New variables go to the head, so the list runs from the newest to the oldest.
  state->pending_variables = pending;
  return true;
}

bool stabs_handle_entry(debug_model *model, stabs_reader_state *state, int type, int description,
                        uint64_t value, const char *string)
{
  // A directory and a file name may come as two N_SO entries with the same value, so the unit
  // stays pending while they continue. "/src/" and then "a.c" at 0x1000 give the single unit
  // "/src/a.c". Any other entry, an empty N_SO included, opens the unit before it is handled.
  if (state->so_name && !(type == N_SO && *string && value == state->so_value) &&
      !open_pending_unit(model, state))
    return false;

  switch (type) {
  case N_SO:
    if (state->within_function) {
      // Before a named N_SO the function may have ended earlier, so a lower function_end wins. An
      // empty N_SO gives the end itself and its value is used as it stands.
      uint64_t end = *string && state->function_end < value ? state->function_end : value;
      if (!end_function(model, state, end))
        return false;
    }
    if (!*string)
      return true;
    if (!state->so_name)
      state->so_name = checked_strdup(string);
    else if (*string == '/') {
      // An absolute name stands alone and replaces the directory gathered so far.
      free(state->so_name);
      state->so_name = checked_strdup(string);
    } else {
      state->so_name = concat_strings_replacing(state->so_name, state->so_name, string, (const char *)nullptr);
    }
    state->so_value = value;
    return true;

  case N_FUN:
    if (!*string) {
      if (state->within_function) {
        // With sections the value of an empty N_FUN counts from the function's start: a start of
        // 0x100 and a value of 0x20 end it at 0x120.
        if (state->sections)
          value += state->function_start_offset;
        if (!end_function(model, state, value))
          return false;
      }
      return true;
    }
    // Keeps the lowest address at which the open function can end. With function_end at 0x180, a
    // value of 0x140 lowers it to 0x140. The function is not closed here, since only the
    // descriptor, read after the switch, tells whether a new one starts.
    if (state->within_function && (state->function_end == debug_no_address || state->function_end > value))
      state->function_end = value;
    break;

  case N_OPT:
    if (strcmp(string, "qcomp2_compiled.") == 0)
      state->gcc_compiled = compiled_mark_two;
    else if (strcmp(string, "qcomp_compiled.") == 0)
      state->gcc_compiled = compiled_mark_one;
    else
      state->optimised = true;
    return true;

  case N_SLINE:
    return debug_record_line(model, (uint64_t)description,
                             value + (state->within_function ? state->function_start_offset : 0));

  case N_BINCL: {
    stabs_include_record *include =
        static_cast<stabs_include_record *>(debug_alloc_zeroed(model, sizeof(stabs_include_record)));
    include->name = debug_copy_text(model, string, strlen(string));
    include->hash = value;
    // The number must be taken before the type file is added, because the new file's number is the
    // old count.
    include->file_number = state->type_file_count;
    stabs_add_type_file(state, nullptr);
    include->next = state->includes;
    state->includes = include;
    include->next_on_stack = state->include_stack;
    state->include_stack = include;
    state->index->includes[include_key(include->name, value)] = include;
    return debug_start_source(model, include->name);
  }

  case N_SOL: return debug_start_source(model, debug_copy_text(model, string, strlen(string)));

  case N_EINCL: {
    if (stabs_include_record *popped = state->include_stack) {
      state->include_stack = popped->next_on_stack;
      // Keeps the types the header defined, so that a later N_EXCL of the same name and value can
      // share them. The bounds check matters when a new unit has reset the type files since the
      // N_BINCL, leaving fewer of them.
      if (popped->file_number < state->type_file_count)
        popped->types = state->type_files[popped->file_number];
    }
    return debug_start_source(model, state->include_stack ? state->include_stack->name : state->main_filename);
  }

  case N_EXCL: {
    auto known = state->index->includes.find(include_key(string, value));
    stabs_include_record *found = known == state->index->includes.end() ? nullptr : known->second;
    if (!found) {
      stabs_set_current_string(string);
      stabs_warning("Undefined N_EXCL");
    }
    // A type file is added even for an unknown include. Type numbers name files by position, so
    // without the empty one each later file of the unit would be off by one.
    stabs_add_type_file(state, found ? found->types : nullptr);
    return true;
  }

  case N_LBRAC:
    if (description == 1 && state->optimised)
      return true;
    if (!state->within_function) {
      fprintf(stderr, "N_LBRAC not within function\n");
      return false;
    }
    // The block is opened before the flush, so variables listed ahead of the N_LBRAC land inside
    // the new block.
    if (!debug_start_block(model, value + state->file_start_offset + state->function_start_offset) ||
        !stabs_flush_pending_variables(model, state))
      return false;
    ++state->block_depth;
    return true;

  case N_RBRAC:
    if (description == 1 && state->optimised)
      return true;
    // Here the flush comes first, while the block being closed can still take the variables queued
    // since the last bracket.
    if (!stabs_flush_pending_variables(model, state) ||
        !debug_end_block(model, value + state->file_start_offset + state->function_start_offset))
      return false;
    // The depth is tested before it drops: at 1 the entry is accepted and leaves 0, at 0 it is
    // rejected.
    if (state->block_depth-- <= 0) {
      fprintf(stderr, "Too many N_RBRACs\n");
      return false;
    }
    return true;

  case N_BCOMM: return debug_start_common_block(model, string);
  case N_ECOMM: return debug_end_common_block(model, string);

  case 0x0c:
  case N_WARNING:
  case 0x1f:
  case N_MAIN:
  case N_OBJ:
  case N_ENDM: return true;

  default: break;
  }

  // A symbol; a descriptor "F" or "f" starts a new function.
  const char *colon = strchr(string, ':');
  if (colon && (colon[1] == 'F' || colon[1] == 'f')) {
    if (state->within_function) {
      // The old function ends at the lower of the two addresses. With function_end at 0x140 and a
      // new function at 0x150 it ends at 0x140.
      uint64_t end = state->function_end < value ? state->function_end : value;
      if (!end_function(model, state, end))
        return false;
    }
    if (state->sections)
      state->function_start_offset = value;
    state->within_function = true;
  }
  return stabs_parse_symbol_string(model, state, type, value, string);
}

// ---- symbol strings ----

namespace {

// The address of a global variable: its symbol's, when the table has it.
uint64_t global_address(stabs_reader_state *state, const char *name, uint64_t value)
{
  if (!name)
    return value;
  stabs_lookup_index &index = *state->index;
  if (!index.symbols_indexed) {
    index.symbols_indexed = true;
    char leading = state->descriptor->target ? (char)state->descriptor->target->symbol_leading_char : 0;
    for (long i = 0; i < state->symbol_count; ++i) {
      asymbol *symbol = state->symbols[i];
      const char *symbol_name = symbol->name;
      if (!symbol_name)
        continue;
      if (leading && *symbol_name == leading)
        ++symbol_name;
      // The keys are views into the symbols' own names, so the symbol table must outlive the
      // index.
      index.symbols.emplace(std::string_view(symbol_name), symbol);
    }
  }
  auto found = index.symbols.find(std::string_view(name));
  if (found == index.symbols.end())
    return value;
  asymbol *symbol = found->second;
  return symbol->value + (symbol->section ? symbol->section->vma : 0);
}

std::string include_key(const char *name, uint64_t value)
{
  // The zero byte keeps name and number apart: without it "a1" with value 2 and "a" with value 12
  // would both give "a12".
  return std::string(name) + '\0' + std::to_string(value);
}

// Reads the ";"-separated types after a function's return type and drops them. They are still
// parsed, because a type string may define a type number that later stabs use.
bool skip_argument_types(debug_model *model, stabs_reader_state *state, const char **p, const char *end)
{
  while (*p < end && **p == ';') {
    ++*p;
    if (!stabs_parse_type(model, state, nullptr, p, nullptr, end))
      return false;
  }
  return true;
}

// Handles the text after descriptor "c": "=i5" is an integer, "=r1.5" a float, and "=e(0,3),2" the
// value 2 of type (0,3).
bool parse_constant(debug_model *model, stabs_reader_state *state, const char *name, const char *p,
                    const char *end)
{
  if (*p != '=') {
    stabs_bad();
    return false;
  }
  ++p;
  switch (*p) {
  case 'r': return debug_record_float_constant(model, name, strtod(p + 1, nullptr));
  case 'i': return debug_record_int_constant(model, name, strtol(p + 1, nullptr, 10));
  case 'e': {
    ++p;
    debug_type *type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    if (!type)
      return false;
    if (*p != ',') {
      stabs_bad();
      return false;
    }
    return debug_record_typed_constant(model, name, type, strtol(p + 1, nullptr, 10));
  }
  default: stabs_bad(); return false;
  }
}

}  // namespace

bool stabs_parse_symbol_string(debug_model *model, stabs_reader_state *state, int stab_type,
                               uint64_t value, const char *string)
{
  stabs_set_current_string(string);
  const char *end = string + strlen(string);
  const char *p = string;
  for (;;) {
    p = strchr(p, ':');
    if (!p) {
      stabs_bad();
      return false;
    }
    // A double colon belongs to a qualified name, so "A::f:F1" is split at the third colon and the
    // name is "A::f".
    if (p[1] != ':')
      break;
    p += 2;
  }
  const char *name = nullptr;
  size_t name_length = (size_t)(p - string);
  // An empty name or a single space leaves the name null, which the tag and typedef cases take as
  // "nothing to name".
  if (name_length > 0 && !(name_length == 1 && *string == ' ')) {
    if (*string == '$' && name_length >= 2) {
      switch (string[1]) {
      case 'e': name = "eh_throw"; break;
      case 't': name = "this"; break;
      case 'X':
      case '_':
      case 'v': break;
      default: stabs_warning("unknown C++ encoded name"); break;
      }
    }
    if (!name)
      name = debug_copy_text(model, string, name_length);
  }

  ++p;
  char descriptor = *p;
  if (descriptor == '\0') {
    stabs_bad();
    return false;
  }
  // After this p stands at the type or the descriptor's own text, whether or not there was a
  // descriptor letter.
  if (!is_type_start(descriptor))
    ++p;

  debug_type *type;
  debug_type **slot = nullptr;
  switch (descriptor) {
  case 'c': return parse_constant(model, state, name, p, end);

  case 'C': {
    type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    return type && debug_record_label(model, name, type, value);
  }

  case 'f':
  case 'F':
    type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    if (!type || !debug_record_function(model, name, type, descriptor == 'F', value))
      return false;
    return skip_argument_types(model, state, &p, end);

  case 'G':
    type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    return type && debug_record_variable(model, name, type, DEBUG_VARIABLE_GLOBAL,
                                         global_address(state, name, value));

  case 'P':
    // In an N_FUN stab this descriptor describes a function without defining a parameter, so its
    // types are read and nothing is recorded.
    if (stab_type == N_FUN) {
      type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
      return type && skip_argument_types(model, state, &p, end);
    }
    [[fallthrough]];
  case 'R':
    type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    return type && debug_record_parameter(model, name, type, DEBUG_PARAMETER_REGISTER, value);

  case 'S':
    type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    return type && debug_record_variable(model, name, type, DEBUG_VARIABLE_STATIC, value);

  case 't':
    type = stabs_parse_type(model, state, name, &p, &slot, end);
    if (!type)
      return false;
    if (!name)
      return true;
    type = debug_name_type(model, name, type);
    if (!type)
      return false;
    // The slot of the type number now refers to the named type. Without this, later references by
    // number would reach the type without its name.
    if (slot)
      *slot = type;
    return true;

  case 'T': {
    // "Tt" defines a tag and a typedef of the same name in one stab; the slot is set to the tagged
    // type first and ends at the typedef.
    bool also_typedef = *p == 't';
    if (also_typedef)
      ++p;
    type = stabs_parse_type(model, state, name, &p, &slot, end);
    if (!type)
      return false;
    if (!name)
      return true;
    debug_type *tagged = debug_tag_type(model, name, type);
    if (!tagged)
      return false;
    stabs_note_tag(model, state, name, tagged);
    if (slot)
      *slot = tagged;
    if (!state->self_crossref)
      stabs_resolve_pending_tag(state, name, tagged);
    if (also_typedef) {
      debug_type *named = debug_name_type(model, name, tagged);
      if (!named)
        return false;
      if (slot)
        *slot = named;
    }
    return true;
  }

  case 'V':
    type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    return type && stabs_record_variable(model, state, name, type, DEBUG_VARIABLE_LOCAL_STATIC, value);

  case 'r':
    type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    return type && stabs_record_variable(model, state, name, type, DEBUG_VARIABLE_REGISTER, value);

  case 'Y':
    // p stands after the "Y".
    if (end - p >= 3 && p[1] == 'n' && p[2] == '0' && strchr(p + 3, ';'))
      return true;
    stabs_bad();
    return false;

  case 'a':
  case 'v':
    type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    return type && debug_record_parameter(model, name, type,
                                          descriptor == 'a' ? DEBUG_PARAMETER_REGISTER_REFERENCE
                                                            : DEBUG_PARAMETER_REFERENCE,
                                          value);

  case 'p':
    // "pF1" is a parameter that points to a function returning type 1; the null argument list says
    // that its parameters are unknown.
    if (*p == 'F') {
      ++p;
      debug_type *returned = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
      type = returned ? debug_make_pointer_type(model, debug_make_function_type(model, returned, nullptr, false))
                      : nullptr;
    } else {
      type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    }
    return type && debug_record_parameter(model, name, type, DEBUG_PARAMETER_STACK, value);

  case 'X':
  case 'l':
  case 's':
    type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    return type && stabs_record_variable(model, state, name, type, DEBUG_VARIABLE_LOCAL, value);

  default:
    if (is_type_start(descriptor)) {
      type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
      return type && stabs_record_variable(model, state, name, type, DEBUG_VARIABLE_LOCAL, value);
    }
    stabs_bad();
    return false;
  }
}
