// Reading a file's debugging information into a model: the stab section
// pairs (or stabs in an a.out symbol table), continuation of strings, the
// start and end of one stabs reading and the ring of recent entries.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "debuginfo/coff_debug_reader.h"
#include "debuginfo/stabs_reader.h"
#include "support/alloc.h"
#include "support/char_class.h"
#include "toolbase/toolbase.h"
#include "vexa/byte_reader.h"
#include "vexa/stabs.h"

namespace {

struct stab_section_pair {
  const char *entries;
  const char *strings;
};

// Every pair is tried, in this order, and a file holding several has them all read into one model.
constexpr stab_section_pair stab_section_pairs[] = {
    {".stab", ".stabstr"},
    {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"},
    {"$SARVO_SYMBOLS$", "$SARVO_STRINGS$"},
};

constexpr unsigned recent_entry_count = 16;

// The slot owns its text; a null text marks a slot not yet used.
struct recent_entry {
  uint32_t type;
  uint32_t description;
  uint64_t value;
  char *text;
};

recent_entry recent_entries[recent_entry_count];
// The slot to be written next, which in a full ring is also the oldest one.
unsigned recent_index;

}  // namespace

// Keeps its own copy of the text, because callers free a joined string once the entry is handled.
void stabs_record_recent_entry(int type, int description, uint64_t value, const char *text)
{
  recent_entry &slot = recent_entries[recent_index];
  free(slot.text);
  slot = {(uint32_t)type, (uint32_t)description, value, checked_strdup(text)};
  recent_index = (recent_index + 1) % recent_entry_count;
}

void stabs_dump_recent_entries()
{
  fprintf(stderr, "Last stabs entries before error:\n");
  fprintf(stderr, "n_type n_desc n_value  string\n");
  for (unsigned n = 0; n < recent_entry_count; ++n) {
    // Starting at recent_index prints oldest first: after 18 entries the index is 2, so slots 2 to
    // 15 come out, then 0 and 1. In a ring not yet full the unused slots are skipped.
    const recent_entry &slot = recent_entries[(recent_index + n) % recent_entry_count];
    if (!slot.text)
      continue;
    if (slot.type == 0)
      fprintf(stderr, "HdrSym");
    else if (const char *name = vexa_stab_type_name((int)slot.type))
      fprintf(stderr, "%-6s", name);
    else
      fprintf(stderr, "%-6d", (int)slot.type);
    fprintf(stderr, " %-6d ", (int)slot.description);
    fprintf(stderr, "%08lx", (unsigned long)slot.value);
    if (slot.type != 0)
      fprintf(stderr, " %s", slot.text);
    fprintf(stderr, "\n");
  }
}

void stabs_clear_recent_entries()
{
  for (recent_entry &slot : recent_entries) {
    free(slot.text);
    slot.text = nullptr;
  }
  recent_index = 0;
}

// The state starts zeroed, with one empty type file and no known function end. The caller must
// pass it to stabs_finish_reading, whatever the outcome of the reading.
stabs_reader_state *stabs_begin_reading(debug_model *, vexa *descriptor, bool sections,
                                        asymbol **symbols, long symbol_count)
{
  stabs_reader_state *state = static_cast<stabs_reader_state *>(checked_calloc(1, sizeof(stabs_reader_state)));
  state->descriptor = descriptor;
  state->sections = sections;
  state->symbols = symbols;
  state->symbol_count = symbol_count;
  state->type_file_count = 1;
  state->type_files = static_cast<stabs_type_block **>(checked_calloc(1, sizeof(stabs_type_block *)));
  state->function_end = debug_no_address;
  state->index = new stabs_lookup_index;
  return state;
}

// Records the waiting variables from the head of the list. The head moves on only after a success,
// so on failure the rejected variable is still first.
bool stabs_flush_pending_variables(debug_model *model, stabs_reader_state *state)
{
  while (stabs_pending_variable *pending = state->pending_variables) {
    if (!debug_record_variable(model, pending->name, pending->type, pending->kind, pending->value))
      return false;
    state->pending_variables = pending->next;
  }
  return true;
}

// Frees the state whether or not it succeeds, so the pointer is dead afterwards. With emit false
// nothing more goes into the model, which is how a failed reading is dropped.
bool stabs_finish_reading(debug_model *model, stabs_reader_state *state, bool emit)
{
  bool ok = true;
  if (emit) {
    // The variables have to be flushed while the function is still open, before debug_end_function
    // closes it.
    if (state->within_function &&
        (!stabs_flush_pending_variables(model, state) || !debug_end_function(model, state->function_end)))
      ok = false;
    for (stabs_pending_tag *tag = state->pending_tags; ok && tag; tag = tag->next) {
      if (tag->resolved)
        continue;
      // A tag that was referred to but never defined becomes an undefined type; if its kind was
      // never learned it is taken as a struct.
      debug_type_kind kind = tag->kind == DEBUG_KIND_ILLEGAL ? DEBUG_KIND_STRUCT : tag->kind;
      tag->slot = debug_make_undefined_type(model, tag->name, kind);
      if (!tag->slot)
        ok = false;
    }
  }
  free(state->type_files);
  free(state->so_name);
  delete state->index;
  free(state);
  return ok;
}

namespace {

// A missing target, or a byte order other than big, reads as little-endian.
vexa_endian data_order(const vexa *descriptor)
{
  return descriptor->target && descriptor->target->byteorder == vexa_endian_big ? vexa_endian_big
                                                                                : vexa_endian_little;
}

}  // namespace

// The strings buffer must be writable and end in a null byte, and stays the caller's. A bad string
// index is reported and passed over; false comes back only when the handler rejects an entry.
bool stabs_feed_entries(debug_model *model, stabs_reader_state *state, const char *file_name,
                        const char *section_name, const vexa_byte *entries, uint64_t entry_size, vexa_endian order,
                        char *strings, uint64_t string_size)
{
  byte_reader reader(entries, (size_t)entry_size, order);
  uint64_t current_base = 0;
  uint64_t next_base = 0;
  for (uint64_t offset = 0; offset + stab_entry_size <= entry_size; offset += stab_entry_size) {
    reader.seek((size_t)offset);
    uint32_t string_index = reader.u32();
    uint8_t type = reader.u8();
    reader.u8();
    uint16_t description = reader.u16();
    uint32_t value = reader.u32();
    long entry_number = (long)(offset / stab_entry_size);
    // A header entry opens a new unit whose string indexes count from that unit's own start. With
    // header values 100 and 60, the first unit's base is 0, the second's is 100, and a third would
    // start at 160.
    if (type == N_UNDF) {
      current_base = next_base;
      next_base += value;
      continue;
    }
    // The sum is made in 64 bits so that it cannot wrap. It also rejects every string when the
    // table is empty.
    if ((uint64_t)string_index + current_base >= string_size) {
      fprintf(stderr, "%s: %s: stab entry %ld is corrupt, strx = 0x%x, type = %d\n", file_name,
              section_name, entry_number, string_index, type);
      continue;
    }
    char *text = strings + string_index + current_base;
    char *joined = nullptr;
    // A trailing backslash continues the text in the next entry's string.
    for (;;) {
      size_t length = strlen(text);
      // The 16 is this 12-byte entry plus the next one's 4-byte string index. In 24 bytes of
      // entries, offset 0 may continue (16 fits) but offset 12 may not (28 does not), so a last
      // backslash stays in the text.
      if (length == 0 || text[length - 1] != '\\' || offset + 16 > entry_size)
        break;
      text[length - 1] = '\0';
      // Moving the outer loop's offset consumes the continuation entry; only its string is used,
      // while type, description and value stay those of the first entry.
      offset += stab_entry_size;
      reader.seek((size_t)offset);
      uint32_t next_index = reader.u32();
      if ((uint64_t)next_index + current_base >= string_size) {
        fprintf(stderr, "%s: %s: stab entry %ld is corrupt\n", file_name, section_name,
                (long)(offset / stab_entry_size));
        // The text so far, without its backslash, stays in a copy so
        // that the buffer's backslash can be put back.
        char *kept = checked_strdup(text);
        text[length - 1] = '\\';
        // Freed only after the copy is made, since text may point into joined.
        free(joined);
        joined = kept;
        text = joined;
        break;
      }
      char *next = concat_strings(text, strings + next_index + current_base, (const char *)nullptr);
      // The backslash goes back once the pieces are copied, because another entry may refer to the
      // same string in the buffer.
      text[length - 1] = '\\';
      free(joined);
      joined = next;
      text = joined;
    }
    stabs_record_recent_entry(type, description, value, text);
    if (!stabs_handle_entry(model, state, type, description, value, text)) {
      stabs_dump_recent_entries();
      stabs_clear_recent_entries();
      free(joined);
      return false;
    }
    free(joined);
  }
  return true;
}

namespace {

// Stabs kept as debugging symbols (a.out). False ends the reading.
bool read_symbol_table_stabs(debug_model *model, vexa *descriptor, asymbol **symbols, long symbol_count,
                             stabs_reader_state **state_out, bool *found)
{
  stabs_reader_state *state = nullptr;
  for (long i = 0; i < symbol_count; ++i) {
    vexa_symbol_info info;
    descriptor->target->symbol_info(descriptor, symbols[i], &info);
    if (info.type != '-')
      continue;
    // Begun at the first stab, so a table without any creates no state and still returns true,
    // leaving found as it was.
    if (!state)
      state = stabs_begin_reading(model, descriptor, false, symbols, symbol_count);
    const char *name = info.name;
    if (!name || !*name) {
      stabs_clear_recent_entries();
      stabs_finish_reading(model, state, false);
      return false;
    }
    char *joined = nullptr;
    // The test for an empty name keeps the index from going below zero. "ab\" followed by "cd"
    // becomes "abcd"; on the last symbol the backslash stays.
    while (*name && name[strlen(name) - 1] == '\\' && i + 1 < symbol_count) {
      size_t length = strlen(name);
      char *without = checked_strndup(name, length - 1);
      ++i;
      char *next = concat_strings(without, symbols[i]->name ? symbols[i]->name : "", (const char *)nullptr);
      free(without);
      free(joined);
      joined = next;
      name = joined;
    }
    stabs_record_recent_entry(info.stab_type, info.stab_desc, info.value, name);
    bool ok = stabs_handle_entry(model, state, info.stab_type, info.stab_desc, info.value, name);
    free(joined);
    if (!ok) {
      stabs_dump_recent_entries();
      stabs_clear_recent_entries();
      stabs_finish_reading(model, state, false);
      return false;
    }
    *found = true;
  }
  stabs_clear_recent_entries();
  if (state && !stabs_finish_reading(model, state, true))
    return false;
  *state_out = nullptr;
  return true;
}

}  // namespace

// Tries the section pairs, then a.out symbols, and COFF symbols only if neither gave anything.
// Returns null on failure or when nothing is found; quiet silences just the final message, not the
// read errors.
debug_model *read_file_debug_model(vexa *descriptor, asymbol **symbols, long symbol_count, bool quiet)
{
  debug_model *model = debug_model_create(descriptor);
  debug_set_filename(model, descriptor->filename);
  stabs_reader_state *state = nullptr;
  bool found = false;
  bool failed = false;
  for (const stab_section_pair &pair : stab_section_pairs) {
    asection *entry_section = vexa_find_section(descriptor, pair.entries);
    asection *string_section = vexa_find_section(descriptor, pair.strings);
    if (!entry_section || !string_section || !(entry_section->flags & VEXA_SEC_HAS_CONTENTS) ||
        !(string_section->flags & VEXA_SEC_HAS_CONTENTS) || entry_section->size < stab_entry_size)
      continue;
    vexa_byte *entries = nullptr;
    vexa_byte *strings = nullptr;
    if (!vexa_malloc_and_get_section(descriptor, entry_section, &entries) ||
        !vexa_malloc_and_get_section(descriptor, string_section, &strings)) {
      fprintf(stderr, "%s: %s: %s\n", descriptor->filename, entries ? pair.strings : pair.entries,
              vexa_error_text(vexa_current_error()));
      free(entries);
      free(strings);
      failed = true;
      break;
    }
    uint64_t string_size = string_section->size;
    // Ends the last string inside the buffer, so that strlen on any accepted index cannot run past
    // it.
    if (string_size)
      strings[string_size - 1] = 0;
    // One state serves all the pairs, so it is finished only after the loop.
    if (!state)
      state = stabs_begin_reading(model, descriptor, true, symbols, symbol_count);
    bool ok = stabs_feed_entries(model, state, descriptor->filename, pair.entries, entries, entry_section->size,
                                 data_order(descriptor), reinterpret_cast<char *>(strings), string_size);
    free(entries);
    free(strings);
    if (!ok) {
      failed = true;
      break;
    }
    stabs_clear_recent_entries();
    found = true;
  }
  if (state) {
    // Finishing comes first in the test so that the state is freed after a failure too, then
    // without emitting.
    if (!stabs_finish_reading(model, state, !failed) || failed)
      return nullptr;
  } else if (failed) {
    return nullptr;
  }

  // An a.out file has its symbols read even when a section pair was already found, adding to the
  // same model.
  if (descriptor->target && descriptor->target->flavour == vexa_flavour_aout) {
    if (symbol_count > 0) {
      if (!read_symbol_table_stabs(model, descriptor, symbols, symbol_count, &state, &found))
        return nullptr;
    } else {
      stabs_clear_recent_entries();
      if (found)
        return model;
      if (!quiet)
        nonfatal_message("%s: no recognized debugging information", descriptor->filename);
      return nullptr;
    }
  }
  if (found)
    return model;
  if (symbol_count >= 1 && descriptor->target && descriptor->target->flavour == vexa_flavour_coff)
    return coff_read_debug_symbols(descriptor, symbols, symbol_count, model) ? model : nullptr;
  if (!quiet)
    nonfatal_message("%s: no recognized debugging information", descriptor->filename);
  return nullptr;
}
