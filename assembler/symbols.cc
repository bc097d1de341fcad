// The symbol table: the notes pool, the symbol chain (the order of the
// output symbol table), the name hash, labels, local labels and the
// resolution of symbol values through their value expressions.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "support/chunk_pool.h"
#include "support/htab.h"
#include "vexa/descriptor.h"
#include "vexa/target.h"

// Keeps the assembler's symbols from their creation to their final values. Records come zeroed
// from a pool and take one of two forms: a light local form that holds its section, frag and
// offset directly, or a full form with an output symbol and a value expression. A light record is
// converted in place when something needs the full form, which also links it into the chain.
// Lookups by name go through the hash, so symbol_table_begin must run before them. Resolution
// follows value expressions to their operands; while symbols_finalized is false it gives trial
// values, and afterwards it stores results and marks symbols resolved.
symbolS *symbol_chain_root;
symbolS *symbol_chain_last;
symbolS *dot_symbol;
symbolS *absolute_symbol;
// While false, resolving a symbol returns a value but does not mark the symbol resolved, because
// frag addresses and operands may still change. Once true, results replace the value expressions
// and unresolvable symbols are reported.
bool symbols_finalized;
// Once set, symbol_append_to_chain stops with an internal error. symbol_temp_at then makes
// unlisted symbols instead, and a light symbol can no longer be converted, since conversion
// appends to the chain.
bool symbol_chain_frozen;

namespace {

chunk_pool notes_pool;
// The symbol records apart from the rest of the notes, so that the walks
// over all symbols at the end read them one after another.
chunk_pool symbol_pool;
// The fix-up records apart as well: the passes over a section's fix-ups at
// the end then read them in order instead of across the other notes.
chunk_pool fix_pool;
// Guards the three pools together, so each allocator can call notes_begin without caring whether
// it is the first.
bool notes_started;
// Maps a name to the record that currently stands for it. Temporaries and the dot symbol are not
// entered, so many of them can share one name.
htab_t symbol_hash;
unsigned long local_symbols_made;
unsigned long local_symbols_converted;

void *pool_allocate(size_t size) { return checked_malloc(size); }

symbolS *new_symbol_record() {
  notes_begin();
  auto *s = static_cast<symbolS *>(chunk_pool_alloc(&symbol_pool, sizeof(symbolS)));
  // The zeros matter: no flag is set, the links are null, and a hash of 0 is what
  // symbol_entry_hash reads as not yet computed.
  memset(s, 0, sizeof(symbolS));
  return s;
}

hashval_t symbol_name_hash(const char *name) { return htab_string_hash(name); }

// Caches the hash in the record, hence the cast that drops const. A name whose hash really is 0 is
// simply hashed again each time, with the same result.
hashval_t symbol_entry_hash(const void *entry) {
  auto *symbol = static_cast<symbolS *>(const_cast<void *>(entry));
  if (symbol->hash == 0) symbol->hash = symbol_name_hash(symbol->name);
  return symbol->hash;
}

// Both records must have their hash filled in before they get here. symbol_hash_add and
// symbol_by_name_quiet do that; the comparison of hashes then spares most calls to strcmp.
int symbol_entry_eq(const void *entry, const void *key) {
  auto *a = static_cast<const symbolS *>(entry);
  auto *b = static_cast<const symbolS *>(key);
  return a->hash == b->hash && strcmp(a->name, b->name) == 0;
}

bool is_local_label_name(const char *name) {
  return output_object != nullptr && output_object->target->is_local_label_name(output_object, name);
}

// The copy lets callers pass a buffer they will reuse, such as local_name_buffer, which the next
// label name overwrites.
const char *save_symbol_name(const char *name) {
  if (name == nullptr) QUISK_INTERNAL();
  return notes_strdup(name);
}

// Ask this before touching bsym or value: a light record keeps its data in local_section and
// local_value and has no output symbol yet.
bool is_local(const symbolS *s) { return (s->flags & SYMBOL_LOCAL_FORM) != 0; }

// Stores the name pointer as it is, so the caller must have saved the name in the notes pool. The
// local form flag must be off already, or S_SET_VALUE would write local_value instead of the value
// expression.
void symbol_fill_fields(symbolS *s, const char *name, segT section, fragS *frag, valueT value) {
  s->frag = frag;
  s->name = name;
  s->bsym = output_object->target->make_empty_symbol(output_object);
  if (s->bsym == nullptr)
    quisk_fatal_error("vexa_make_empty_symbol: %s", vexa_error_text(vexa_current_error()));
  s->bsym->name = name;
  s->bsym->section = section;
  // Runs in mode 2 alone and leaves out undefined symbols, so a mere reference gives no warning.
  // The flag limits it to one warning per record, and the scan stops at the first byte of 0x80 or
  // more.
  if (multibyte_handling == 2 && (s->flags & SYMBOL_MULTIBYTE_WARNED) == 0 && section != undefined_section) {
    for (const char *p = name; *p; ++p)
      if ((unsigned char)*p >= 0x80) {
        quisk_warning("symbol '%s' contains multibyte characters", name);
        s->flags |= SYMBOL_MULTIBYTE_WARNED;
        break;
      }
  }
  S_SET_VALUE(s, value);
  // Must follow S_SET_VALUE, which resets the operator to OP_CONSTANT.
  if (section == register_section) s->value.op = OP_REGISTER;
  s->next = s->previous = nullptr;
  s->elf_size = 0;
}

// The result is on no chain and in no hash; callers add it to either as they need.
symbolS *symbol_new_full(const char *name, segT section, fragS *frag, valueT value) {
  auto *s = new_symbol_record();
  symbol_fill_fields(s, save_symbol_name(name), section, frag, value);
  return s;
}

// Undoes S_SET_WEAKREFD on the first lookup that counts as a real reference: the symbol had been
// made weak because only a weak alias named it, and now it goes back to local binding.
void note_real_reference(symbolS *s) {
  if (is_local(s) || (s->flags & SYMBOL_WEAKREFD) == 0) return;
  s->flags &= ~SYMBOL_WEAKREFD;
  if (s->bsym->flags & VEXA_SYM_WEAK) {
    s->bsym->flags &= ~VEXA_SYM_WEAK;
    s->bsym->flags |= VEXA_SYM_LOCAL;
  }
}

// Converting appends to the symbol chain, so calling this on a light symbol once the chain is
// frozen ends in an internal error. The pointer stays valid, since the record is changed in place.
void ensure_full(symbolS *s) {
  if (is_local(s)) local_symbol_convert(s);
}

}  // namespace

// ---------------------------------------------------------------- notes pool
void notes_begin() {
  if (notes_started) return;
  chunk_pool_begin(&notes_pool, 0, 0, pool_allocate, free);
  chunk_pool_begin(&symbol_pool, 0, 0, pool_allocate, free);
  chunk_pool_begin(&fix_pool, 0, 0, pool_allocate, free);
  notes_started = true;
}

void notes_end() {
  if (!notes_started) return;
  // Every symbol, fix-up and note goes at once, as none of them is freed singly. The chain
  // variables keep their old addresses until symbol_table_begin clears them, so nothing may walk
  // the chain in between.
  chunk_pool_free(&notes_pool, nullptr);
  chunk_pool_free(&symbol_pool, nullptr);
  chunk_pool_free(&fix_pool, nullptr);
  notes_started = false;
}

void *notes_alloc(size_t size) {
  notes_begin();
  return chunk_pool_alloc(&notes_pool, size);
}

void *notes_calloc(size_t count, size_t size) {
  size_t total;
  // A wrapped product would give a block far smaller than the caller expects. With a 64-bit
  // size_t, a count of 2^61 and a size of 8 would wrap to 0.
  if (__builtin_mul_overflow(count, size, &total)) QUISK_INTERNAL();
  void *block = notes_alloc(total);
  memset(block, 0, total);
  return block;
}

void *notes_fix_calloc(size_t size) {
  notes_begin();
  return chunk_pool_alloc_zeroed(&fix_pool, size);
}

// copy_length must not exceed block_length. Any remainder is zeroed: copying 5 bytes into a block
// of 8 leaves 3 zero bytes at the end.
void *notes_memdup(const void *source, size_t copy_length, size_t block_length) {
  char *block = static_cast<char *>(notes_alloc(block_length));
  memcpy(block, source, copy_length);
  if (block_length > copy_length) memset(block + copy_length, 0, block_length - copy_length);
  return block;
}

char *notes_strdup(const char *text) {
  size_t length = strlen(text);
  return static_cast<char *>(notes_memdup(text, length + 1, length + 1));
}

// The arguments must end with a null pointer. The list is walked twice, first to add up the
// lengths and then to copy, so the block is allocated once at its full size: "ab" and "cde" give a
// total of 5 and a block of 6 with the terminator. A null first argument gives an empty string.
char *notes_join_strings(const char *first, ...) {
  va_list args;
  size_t total = 0;
  va_start(args, first);
  for (const char *p = first; p != nullptr; p = va_arg(args, const char *)) total += strlen(p);
  va_end(args);
  char *result = static_cast<char *>(notes_alloc(total + 1));
  char *out = result;
  va_start(args, first);
  for (const char *p = first; p != nullptr; p = va_arg(args, const char *)) {
    size_t length = strlen(p);
    memcpy(out, p, length);
    out += length;
  }
  va_end(args);
  *out = '\0';
  return result;
}

// ---------------------------------------------------------------- table
void symbol_table_begin() {
  symbol_chain_root = symbol_chain_last = nullptr;
  symbol_hash = htab_new(1024, symbol_entry_hash, symbol_entry_eq, nullptr);
}

void symbol_table_end() {
  // The table holds pointers only; the records belong to symbol_pool and last until notes_end.
  if (symbol_hash != nullptr) htab_destroy(symbol_hash);
  symbol_hash = nullptr;
}

void dot_symbol_begin() {
  dot_symbol = symbol_make_unlisted(".", absolute_section, absolute_zero_frag, 0);
  // This flag makes symbol_snapshot_operands swap the dot for a temporary at the current place.
  // Without it an expression would keep pointing at the one shared dot record.
  dot_symbol->flags |= SYMBOL_FORWARD_REF;
  absolute_symbol = symbol_make_unlisted("*ABS*", absolute_section, absolute_zero_frag, 0);
}

// The symbol must not be on the chain already, as its links are overwritten without looking at
// them. Clearing the removed flag lets a symbol that was taken off be put back.
void symbol_append_to_chain(symbolS *s) {
  if (symbol_chain_frozen || is_local(s)) QUISK_INTERNAL();
  s->flags &= ~SYMBOL_REMOVED;
  s->next = nullptr;
  s->previous = symbol_chain_last;
  if (symbol_chain_last != nullptr) symbol_chain_last->next = s;
  else symbol_chain_root = s;
  symbol_chain_last = s;
}

// Unlike appending, this also works on a frozen chain. A symbol that was not listed and has null
// links leaves the chain as it was, yet still gets the removed flag.
void symbol_remove_from_chain(symbolS *s) {
  if (is_local(s)) QUISK_INTERNAL();
  if (s->previous != nullptr) s->previous->next = s->next;
  else if (symbol_chain_root == s) symbol_chain_root = s->next;
  if (s->next != nullptr) s->next->previous = s->previous;
  else if (symbol_chain_last == s) symbol_chain_last = s->previous;
  s->next = s->previous = nullptr;
  s->flags |= SYMBOL_REMOVED;
}

// Tests membership without walking the chain, by checking that both neighbours point back. For a
// null link the symbol must be the matching end, so a fresh unlisted symbol, with two null links,
// fails unless it is the sole entry. A link to itself is the mark symbol_clone leaves on symbols
// that are off the chain.
bool symbol_chain_contains(const symbolS *s) {
  if (s == nullptr || is_local(s) || s->next == s) return false;
  if (s->next != nullptr ? s->next->previous != s : symbol_chain_last != s) return false;
  if (s->previous != nullptr ? s->previous->next != s : symbol_chain_root != s) return false;
  return true;
}

// Puts the symbol on the chain but not in the hash. Callers that want it found by name add it
// themselves, as symbol_by_name_or_new does.
symbolS *symbol_make_at(const char *name, segT section, fragS *frag, valueT value) {
  symbolS *s = symbol_new_full(name, section, frag, value);
  symbol_append_to_chain(s);
  return s;
}

symbolS *symbol_make_unlisted(const char *name, segT section, fragS *frag, valueT value) {
  return symbol_new_full(name, section, frag, value);
}

symbolS *symbol_make_undefined(const char *name) {
  return symbol_make_at(name, undefined_section, absolute_zero_frag, 0);
}

// Costs no output symbol and no place on the chain. The hash is the way to reach it later, which
// is why symbol_resolve_all_local walks the table.
symbolS *local_symbol_new_light(const char *name, segT section, fragS *frag, valueT value) {
  auto *s = new_symbol_record();
  s->flags = SYMBOL_LOCAL_FORM;
  s->name = save_symbol_name(name);
  s->frag = frag;
  s->local_section = section;
  s->local_value = value;
  ++local_symbols_made;
  symbol_hash_add(s);
  return s;
}

// Chained, so that a relocation may name it; the symbol pass drops it otherwise.
symbolS *symbol_temp_at(segT section, fragS *frag, valueT value) {
  // The space in the name has a purpose: S_IS_LOCAL treats names with a space as local, and
  // S_GET_VALUE_WHERE recognises this exact name to word its error.
  if (symbol_chain_frozen) return symbol_make_unlisted(".L0 ", section, frag, value);
  return symbol_make_at(".L0 ", section, frag, value);
}

symbolS *symbol_temp_here() { return symbol_temp_at(current_section, current_frag, valueT(frag_current_fix())); }

symbolS *symbol_temp_unplaced() { return symbol_temp_at(undefined_section, absolute_zero_frag, 0); }

// Gives a place to a symbol made earlier, such as one from symbol_temp_unplaced, so that
// expressions can refer to a position before it is reached.
void symbol_place_here(symbolS *s) {
  S_SET_SEGMENT(s, current_section);
  symbol_set_frag(s, current_frag);
  S_SET_VALUE(s, valueT(frag_current_fix()));
}

// Changes the record in place, so the hash entry and every pointer held elsewhere stay good.
void local_symbol_convert(symbolS *s) {
  if (!is_local(s)) QUISK_INTERNAL();
  ++local_symbols_converted;
  // The form flag must go before symbol_fill_fields runs, since the setters it calls choose their
  // target field by that flag. The light section and value are read out below before the full
  // fields are filled in.
  s->flags = uint16_t((s->flags & ~SYMBOL_LOCAL_FORM) | SYMBOL_USED);
  segT section = s->local_section;
  valueT value = s->local_value;
  bool resolved = (s->flags & SYMBOL_RESOLVED) != 0;
  symbol_fill_fields(s, s->name, section, s->frag, value);
  if (resolved) s->flags |= SYMBOL_RESOLVED;
  symbol_append_to_chain(s);
}

// A second symbol of the same name takes over the slot of the first. symbol_clone relies on this
// when the copy replaces the original.
void symbol_hash_add(symbolS *s) {
  s->hash = symbol_name_hash(s->name);
  void **slot = htab_slot_hashed(symbol_hash, s, s->hash, HTAB_INSERT);
  *slot = s;
}

// With noref set, the lookup leaves a weakly referenced symbol as it is. Otherwise finding it
// counts as a real reference and may drop its weak binding.
symbolS *symbol_by_name_quiet(const char *name, bool noref) {
  // A temporary record serves as the key; the comparison reads just its name and hash.
  symbolS key{};
  key.name = name;
  key.hash = symbol_name_hash(name);
  auto *s = static_cast<symbolS *>(htab_lookup_hashed(symbol_hash, &key, key.hash));
  if (s != nullptr && !noref) note_real_reference(s);
  return s;
}

symbolS *symbol_by_name(const char *name) { return symbol_by_name_quiet(name, false); }

// A missing name becomes a light symbol if it is a local label name and locals are not being kept;
// any other name gets a full undefined symbol that is both chained and hashed.
symbolS *symbol_by_name_or_new(const char *name) {
  symbolS *s = symbol_by_name(name);
  if (s != nullptr) return s;
  if (!keep_locals_option && is_local_label_name(name))
    return local_symbol_new_light(name, undefined_section, absolute_zero_frag, 0);
  s = symbol_make_at(name, undefined_section, absolute_zero_frag, 0);
  symbol_hash_add(s);
  return s;
}

static void symbol_define_here(symbolS *s) {
  S_SET_SEGMENT(s, current_section);
  S_SET_VALUE(s, valueT(frag_current_fix()));
  symbol_set_frag(s, current_frag);
}

symbolS *symbol_define_label(const char *name) {
  // An ordinary label ends the scope of the dollar labels before it, so the same numbers can be
  // defined again after it.
  if (!is_local_label_name(name)) dollar_labels_forget();
  symbolS *s = symbol_by_name(name);
  valueT here = valueT(frag_current_fix());
  if (s != nullptr) {
    s->flags &= ~SYMBOL_WEAKREFR;
    if (is_local(s)) {
      // Defining a local label again at the very same spot (same section, frag and offset) is
      // accepted. Anywhere else it is an error and the first definition stands.
      if (s->local_section != undefined_section &&
          !(s->frag == current_frag && s->local_section == current_section && s->local_value == here)) {
        quisk_error("symbol `%s' is already defined", name);
        return s;
      }
      s->local_section = current_section;
      s->frag = current_frag;
      s->local_value = here;
    } else if ((S_GET_SEGMENT(s) == undefined_section && !symbol_is_equate(s)) || S_IS_COMMON(s) ||
               S_IS_VOLATILE(s)) {
      if (S_IS_VOLATILE(s)) {
        // The copy takes over the name and the place on the chain, while expressions that already
        // point at the old record go on seeing its old value. The copy's value is then cleared so
        // that it is not taken for a size below.
        s = symbol_clone(s, true);
        S_SET_VALUE(s, 0);
        S_CLEAR_VOLATILE(s);
      }
      // A value other than zero here is the size of a common or similarly reserved symbol, not an
      // address, and decides whether the label may take the symbol over.
      if (S_GET_VALUE(s) == 0) {
        symbol_define_here(s);
      } else {
        valueT size = s->value.add_number;
        bool allowed = ((!(s->bsym->flags & VEXA_SYM_DEBUGGING) &&
                         (!S_IS_DEFINED(s) || S_IS_COMMON(s)) && S_IS_EXTERNAL(s)) ||
                        S_GET_SEGMENT(s) == bss_section) &&
                       (current_section == data_section || current_section == bss_section ||
                        current_section == S_GET_SEGMENT(s));
        if (allowed) {
          // In the data section the label becomes a real definition. Otherwise the reserved size
          // can only grow: with a size of 16, a label at offset 24 raises it to 24 and a label at
          // offset 8 leaves it at 16.
          if (current_section == data_section) {
            symbol_define_here(s);
          } else if (here > size) {
            S_SET_VALUE(s, here);
          }
        } else {
          quisk_error("symbol `%s' is already defined as \"%s\"/%s%ld", name, S_GET_SEGMENT(s)->name, "",
                      long(size));
        }
      }
    } else {
      if (!(s->frag == current_frag && S_GET_SEGMENT(s) == current_section && S_GET_VALUE(s) == here)) {
        quisk_error("symbol `%s' is already defined", name);
        // After the error, work goes on with a private copy, so the first definition keeps its
        // place and value. The copy is on no chain and not in the hash.
        s = symbol_clone(s, false);
        symbol_define_here(s);
      }
    }
  } else if (!keep_locals_option && is_local_label_name(name)) {
    s = local_symbol_new_light(name, current_section, current_frag, here);
  } else {
    s = symbol_make_at(name, current_section, current_frag, here);
    symbol_hash_add(s);
  }
  if (mri_common_pending_symbol != nullptr) {
    // A label inside an MRI common block names an offset into the block.
    ensure_full(s);
    s->value = expressionS{};
    // The label becomes the block symbol plus the block's value so far: if that value is 12, the
    // label stands for block + 12. It gets the zero frag because its place is relative to the
    // block, not to the current frag.
    s->value.op = OP_SYMBOL;
    s->value.add_symbol = mri_common_pending_symbol;
    s->value.add_number = offsetT(S_GET_VALUE(mri_common_pending_symbol));
    s->frag = absolute_zero_frag;
    S_SET_SEGMENT(s, expression_section);
    s->flags |= SYMBOL_MRI_COMMON;
  }
  dwarf2_note_label(s);
  return s;
}

// With replace set, the copy becomes the symbol of that name and the original is retired; without
// it, the copy is the private one. The dot cannot be cloned, and symbol_snapshot_operands makes a
// temporary for it instead.
symbolS *symbol_clone(symbolS *s, bool replace) {
  if (s == dot_symbol) QUISK_INTERNAL();
  ensure_full(s);
  auto *copy = new_symbol_record();
  *copy = *s;
  // The structure copy shares the original's bsym, so the copy needs an output symbol of its own
  // before its flags or section can change separately.
  copy->bsym = output_object->target->make_empty_symbol(output_object);
  if (copy->bsym == nullptr)
    quisk_fatal_error("vexa_make_empty_symbol: %s", vexa_error_text(vexa_current_error()));
  copy->bsym->name = s->bsym->name;
  // Section symbol status is not passed on, because S_SET_SEGMENT refuses to move a section
  // symbol.
  copy->bsym->flags = s->bsym->flags & ~VEXA_SYM_SECTION_SYM;
  copy->bsym->section = s->bsym->section;
  if (replace) {
    copy->previous = s->previous;
    copy->next = s->next;
    if (symbol_chain_root == s) symbol_chain_root = copy;
    if (symbol_chain_last == s) symbol_chain_last = copy;
    if (s->previous) s->previous->next = copy;
    if (s->next) s->next->previous = copy;
    // Self links mark a record as off the chain; symbol_chain_contains and resolution_finish both
    // test for them. They come after the neighbours are updated, which still needs the old links.
    s->next = s->previous = s;
    // The name now belongs to the copy, so the retired record must not stay global beside it.
    S_CLEAR_EXTERNAL(s);
    symbol_hash_add(copy);
  } else {
    S_CLEAR_EXTERNAL(copy);
    copy->next = copy->previous = copy;
  }
  return copy;
}

// Light symbols are on no chain, so the slots of the hash are scanned directly and full symbols
// are passed over.
void symbol_resolve_all_local() {
  for (size_t i = 0; i < htab_slot_count(symbol_hash); ++i) {
    void *entry = symbol_hash->slots[i];
    if (!htab_slot_is_entry(entry)) continue;
    auto *s = static_cast<symbolS *>(entry);
    if (is_local(s)) symbol_ensure_resolved(s);
  }
}

// ---------------------------------------------------------------- accessors
const char *S_GET_NAME(const symbolS *s) { return s->name; }

// On a full symbol the whole expression is replaced, including its operand symbols. It is then no
// longer an alias, hence the cleared weak reference flag; callers making a weak reference must set
// that flag after the value.
void S_SET_VALUE(symbolS *s, valueT value) {
  if (is_local(s)) {
    s->local_value = value;
    return;
  }
  s->value = expressionS{};
  s->value.op = OP_CONSTANT;
  s->value.add_number = offsetT(value);
  s->flags &= ~SYMBOL_WEAKREFR;
}

segT S_GET_SEGMENT(const symbolS *s) { return is_local(s) ? s->local_section : s->bsym->section; }

void S_SET_SEGMENT(symbolS *s, segT section) {
  if (is_local(s)) {
    s->local_section = section;
    return;
  }
  // A section symbol is tied to its section. Setting the same section again is allowed.
  if ((s->bsym->flags & VEXA_SYM_SECTION_SYM) && s->bsym->section != section) QUISK_INTERNAL();
  s->bsym->section = section;
}

fragS *symbol_get_frag(const symbolS *s) { return s->frag; }

void symbol_set_frag(symbolS *s, fragS *frag) {
  s->frag = frag;
  if (!is_local(s)) s->flags &= ~SYMBOL_WEAKREFR;
}

bool S_IS_DEFINED(const symbolS *s) { return S_GET_SEGMENT(s) != undefined_section; }
bool S_IS_COMMON(const symbolS *s) { return vexa_is_com_section(S_GET_SEGMENT(s)); }

bool S_IS_EXTERNAL(const symbolS *s) {
  if (is_local(s)) return false;
  flagword flags = s->bsym->flags;
  // Local and global exclude each other, and the setters in this group always clear one when
  // setting the other.
  if ((flags & VEXA_SYM_LOCAL) && (flags & VEXA_SYM_GLOBAL)) QUISK_INTERNAL();
  return (flags & VEXA_SYM_GLOBAL) != 0;
}

// A weak symbol stays weak, since weak binding takes the place of global here. Section and
// register symbols are refused with a message and keep their flags.
void S_SET_EXTERNAL(symbolS *s) {
  ensure_full(s);
  if (s->bsym->flags & VEXA_SYM_WEAK) return;
  if (s->bsym->flags & VEXA_SYM_SECTION_SYM) {
    quisk_warning("can't make section symbol global");
    return;
  }
  if (S_GET_SEGMENT(s) == register_section) {
    quisk_error("can't make register symbol global");
    return;
  }
  s->bsym->flags |= VEXA_SYM_GLOBAL;
  s->bsym->flags &= ~(VEXA_SYM_LOCAL | VEXA_SYM_WEAK);
}

void S_CLEAR_EXTERNAL(symbolS *s) {
  if (is_local(s) || (s->bsym->flags & VEXA_SYM_WEAK)) return;
  s->bsym->flags |= VEXA_SYM_LOCAL;
  s->bsym->flags &= ~(VEXA_SYM_GLOBAL | VEXA_SYM_WEAK);
}

// A weak reference has no binding of its own, so the question is passed along the aliases to the
// symbol finally named.
bool S_IS_WEAK(const symbolS *s) {
  while (!is_local(s) && (s->flags & SYMBOL_WEAKREFR) && s->value.add_symbol != nullptr) s = s->value.add_symbol;
  return !is_local(s) && (s->bsym->flags & VEXA_SYM_WEAK) != 0;
}

void S_SET_WEAK(symbolS *s) {
  ensure_full(s);
  s->bsym->flags |= VEXA_SYM_WEAK;
  s->bsym->flags &= ~(VEXA_SYM_LOCAL | VEXA_SYM_GLOBAL);
}

// The flag is set before the checks, so a symbol that is reported still carries it. A common
// symbol that already has it returns early, without the check of its section's flags.
void S_SET_THREAD_LOCAL(symbolS *s) {
  ensure_full(s);
  segT section = s->bsym->section;
  if (vexa_is_com_section(section) && (s->bsym->flags & VEXA_SYM_THREAD_LOCAL)) return;
  s->bsym->flags |= VEXA_SYM_THREAD_LOCAL;
  if (s->bsym->flags & VEXA_SYM_FUNCTION)
    quisk_error("Accessing function `%s' as thread-local object", S_GET_NAME(s));
  else if (section != undefined_section && !(section->flags & VEXA_SEC_THREAD_LOCAL))
    quisk_error("Accessing `%s' as thread-local object", S_GET_NAME(s));
}

bool S_IS_FUNCTION(const symbolS *s) { return !is_local(s) && (s->bsym->flags & VEXA_SYM_FUNCTION) != 0; }

// The order of the tests decides: a global symbol is not local whatever its name, and register
// symbols are local before names are looked at.
bool S_IS_LOCAL(const symbolS *s) {
  if (is_local(s)) return true;
  flagword flags = s->bsym->flags;
  if ((flags & VEXA_SYM_LOCAL) && (flags & VEXA_SYM_GLOBAL)) QUISK_INTERNAL();
  if (flags & VEXA_SYM_GLOBAL) return false;
  if (S_GET_SEGMENT(s) == register_section) return true;
  if (strip_local_absolute_option && S_GET_SEGMENT(s) == absolute_section && !(flags & VEXA_SYM_FILE)) return true;
  if (s->name == nullptr || (flags & VEXA_SYM_DEBUGGING)) return false;
  // These characters come from the dollar and fb label names and from the temporaries' name. The
  // test stands before keep_locals_option, so that option does not keep such symbols.
  if (strchr(s->name, '\001') || strchr(s->name, '\002') || strchr(s->name, ' ')) return true;
  if (keep_locals_option) return false;
  if (vexa_symbol_is_local_label(output_object, s->bsym)) return true;
  return mri_mode && s->name[0] == '?' && s->name[1] == '?';
}

bool S_IS_VOLATILE(const symbolS *s) { return !is_local(s) && (s->flags & SYMBOL_VOLATILE); }
void S_SET_VOLATILE(symbolS *s) {
  ensure_full(s);
  s->flags |= SYMBOL_VOLATILE;
}
void S_CLEAR_VOLATILE(symbolS *s) {
  if (!is_local(s)) s->flags &= ~SYMBOL_VOLATILE;
}
// A light symbol qualifies by sitting in the frag of the predefined symbols, a full one by being a
// register name.
bool S_CAN_BE_REDEFINED(const symbolS *s) {
  if (is_local(s)) return s->frag == predefined_symbols_frag;
  return s->value.op == OP_REGISTER;
}
bool S_IS_FORWARD_REF(const symbolS *s) { return !is_local(s) && (s->flags & SYMBOL_FORWARD_REF); }
void S_SET_FORWARD_REF(symbolS *s) {
  ensure_full(s);
  s->flags |= SYMBOL_FORWARD_REF;
}
bool S_IS_WEAKREFR(const symbolS *s) { return !is_local(s) && (s->flags & SYMBOL_WEAKREFR); }
// Set the value expression first: S_SET_VALUE and symbol_store_value_expr both clear this flag. If
// the alias is already used, the use is passed on through further aliases, up to and including the
// first symbol that is not one.
void S_SET_WEAKREFR(symbolS *s) {
  ensure_full(s);
  s->flags |= SYMBOL_WEAKREFR;
  if (s->flags & SYMBOL_USED) {
    for (symbolS *t = s->value.add_symbol; t != nullptr && !is_local(t); t = t->value.add_symbol) {
      t->flags |= SYMBOL_USED;
      if (!(t->flags & SYMBOL_WEAKREFR)) break;
    }
  }
}
bool S_IS_WEAKREFD(const symbolS *s) { return !is_local(s) && (s->flags & SYMBOL_WEAKREFD); }
// The weak binding given here lasts until a by-name lookup counts as a real reference and
// note_real_reference takes it back.
void S_SET_WEAKREFD(symbolS *s) {
  ensure_full(s);
  s->flags |= SYMBOL_WEAKREFD;
  S_SET_WEAK(s);
}

bool symbol_is_equate(const symbolS *s) { return !is_local(s) && s->value.op == OP_SYMBOL; }
bool symbol_is_equated_reloc(const symbolS *s) {
  if (is_local(s) || s->value.op != OP_SYMBOL) return false;
  // resolution_finish sets op_symbol when an equation has to remain a reference to another symbol,
  // so in a resolved symbol a value there is the mark of that case.
  return ((s->flags & SYMBOL_RESOLVED) && s->value.op_symbol != nullptr) || !S_IS_DEFINED(s) || S_IS_COMMON(s);
}
bool symbol_is_constant(const symbolS *s) { return is_local(s) || s->value.op == OP_CONSTANT; }
bool symbol_is_section_symbol(const symbolS *s) { return !is_local(s) && (s->bsym->flags & VEXA_SYM_SECTION_SYM); }
bool symbol_is_resolved(const symbolS *s) { return (s->flags & SYMBOL_RESOLVED) != 0; }

// With strict set, global and weak symbols count too, even when they are defined in this output.
bool symbol_needs_reloc(const symbolS *s, bool strict) {
  segT section = S_GET_SEGMENT(s);
  if (is_local(s)) return section == undefined_section || vexa_is_com_section(section);
  flagword flags = s->bsym->flags;
  return (flags & VEXA_SYM_INDIRECT_FUNCTION) || (strict && (flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK))) ||
         section == undefined_section || vexa_is_com_section(section);
}

// A light symbol needs no mark, since local_symbol_convert sets the flag. Use of a weak reference
// is passed on to the symbol it stands for.
void symbol_mark_used(symbolS *s) {
  if (is_local(s)) return;
  s->flags |= SYMBOL_USED;
  while ((s->flags & SYMBOL_WEAKREFR) && s->value.add_symbol != nullptr && !is_local(s->value.add_symbol)) {
    s = s->value.add_symbol;
    s->flags |= SYMBOL_USED;
  }
}

void symbol_note_reloc_use(symbolS *s) {
  // Converting a light symbol already chains it, so the membership test below keeps it from being
  // appended twice.
  ensure_full(s);
  s->flags |= SYMBOL_USED_IN_RELOC;
  // A temporary such as the one "." makes must be written once a relocation names it.
  if (!symbol_chain_frozen && !symbol_chain_contains(s) && !symbol_is_section_symbol(s)) symbol_append_to_chain(s);
}

asymbol *symbol_get_asymbol(symbolS *s) {
  ensure_full(s);
  return s->bsym;
}

// Changes made through the pointer go past symbol_store_value_expr, so they leave the weak
// reference flag as it was.
expressionS *symbol_value_expr_of(symbolS *s) {
  ensure_full(s);
  return &s->value;
}

void symbol_store_value_expr(symbolS *s, const expressionS *e) {
  ensure_full(s);
  s->value = *e;
  s->flags &= ~SYMBOL_WEAKREFR;
}

// Takes over the kind of symbol (function, object, indirect function) but not its binding, section
// or value.
void symbol_copy_attributes(symbolS *dest, symbolS *src) {
  ensure_full(dest);
  ensure_full(src);
  dest->bsym->flags |= src->bsym->flags & (VEXA_SYM_FUNCTION | VEXA_SYM_OBJECT | VEXA_SYM_INDIRECT_FUNCTION);
  riscv_symbol_copy_attributes(dest, src);
}

// ---------------------------------------------------------------- resolution
namespace {

// Indexed by the operator minus OP_UMINUS, so the order must follow the enumeration and both must
// change together. That is why "-" appears twice: index 0 is negation and index 13 is subtraction.
const char *const operator_texts[] = {"-", "~", "!", "*", "/", "%", "<<", ">>", "|", "|~", "^",
                                      "&", "+", "-", "==", "!=", "<", "<=", ">=", ">", "&&", "||"};

// A null left operand means a unary operator. When the expression's location is known the message
// points there; otherwise it names the symbol being set.
void report_op_error(symbolS *s, symbolS *left, operatorT op, symbolS *right) {
  if (op < OP_UMINUS || op > OP_LOGICAL_OR) QUISK_INTERNAL();
  const char *text = operator_texts[op - OP_UMINUS];
  const char *file;
  unsigned line;
  bool placed = expr_symbol_location(s, &file, &line);
  if (left != nullptr) {
    const char *ls = S_GET_SEGMENT(left)->name;
    const char *rs = S_GET_SEGMENT(right)->name;
    if (placed) quisk_error_where(file, line, "invalid operands (%s and %s sections) for `%s'", ls, rs, text);
    else quisk_error("invalid operands (%s and %s sections) for `%s' when setting `%s'", ls, rs, text, S_GET_NAME(s));
  } else {
    const char *rs = S_GET_SEGMENT(right)->name;
    if (placed) quisk_error_where(file, line, "invalid operand (%s section) for `%s'", rs, text);
    else quisk_error("invalid operand (%s section) for `%s' when setting `%s'", rs, text, S_GET_NAME(s));
  }
}

}  // namespace

namespace {

// A symbol whose value waits for its operands: what it looked like when its
// resolution began, and the operand values found so far.
struct pending_resolution {
  symbolS *symbol;
  operatorT op;
  // Operands and operator are copied when resolution begins, because the symbol's own expression
  // can be rewritten before its turn comes.
  symbolS *add;
  symbolS *opsym;
  // Starts as the constant part of the expression; resolution_finish adds the operands and the
  // frag address to it.
  valueT final_value;
  segT final_section;
  valueT left;
  valueT right;
  // Counts 0, 1 or 2, and so also tells whether the next value found belongs in left or right.
  unsigned operands_resolved;
};

// The operand chains of symbol values can be as long as the source (a
// generated chain of equations), so they are followed on this stack rather
// than on the program's. A resolution started from inside another one works
// above the entries of the outer one.
std::vector<pending_resolution> pending_resolutions;

// A count of 0 means resolution_begin can settle the symbol at once or must reject it. An operator
// added here also needs a case in resolution_finish.
unsigned resolution_operand_count(operatorT op) {
  switch (op) {
    case OP_SYMBOL: case OP_SYMBOL_RVA: case OP_RESERVED_5: case OP_UMINUS: case OP_BIT_NOT: case OP_LOGICAL_NOT:
      return 1;
    case OP_MULTIPLY: case OP_DIVIDE: case OP_MODULUS: case OP_LSHIFT: case OP_RSHIFT:
    case OP_BIT_IOR: case OP_BIT_OR_NOT: case OP_BIT_XOR: case OP_BIT_AND: case OP_ADD:
    case OP_SUBTRACT: case OP_EQ: case OP_NE: case OP_LT: case OP_LE: case OP_GE: case OP_GT:
    case OP_LOGICAL_AND: case OP_LOGICAL_OR:
      return 2;
    default:
      return 0;
  }
}

// The section is written even in a trial pass. Once values are final, the symbol is marked
// resolved even if it failed, so later requests do not work through it again.
valueT resolution_conclude(symbolS *s, valueT final_value, segT final_section, bool resolved) {
  S_SET_SEGMENT(s, final_section);
  if (symbols_finalized) {
    if (!resolved && final_section != expression_section)
      quisk_error("can't resolve value for symbol `%s'", S_GET_NAME(s));
    s->flags |= SYMBOL_RESOLVED;
  }
  return final_value;
}

// The value of a symbol that needs no operand resolved first, with true;
// otherwise false, the symbol marked as resolving and *pending filled in.
bool resolution_begin(symbolS *s, valueT *value, pending_resolution *pending) {
  if (is_local(s)) {
    if (s->flags & SYMBOL_RESOLVED) {
      *value = s->local_value;
      return true;
    }
    *value = s->local_value + s->frag->address;
    // The frag address is folded in once, together with the resolved flag. An offset of 4 in a
    // frag at 0x100 is stored as 0x104; without the flag, the next call would add 0x100 again.
    if (symbols_finalized) {
      s->local_value = *value;
      s->flags |= SYMBOL_RESOLVED;
    }
    return true;
  }
  if (s->flags & SYMBOL_RESOLVED) {
    valueT sum = 0;
    const symbolS *walk = s;
    *value = 0;
    // A resolved symbol may still be an equation to another one, so the offsets are summed along
    // the way: 4 on top of a constant 0x20 gives 0x24. If an unresolved full symbol turns up, or
    // the end is not a constant, the value is 0.
    while (walk->value.op == OP_SYMBOL) {
      sum += walk->value.add_number;
      walk = walk->value.add_symbol;
      if (is_local(walk)) {
        *value = sum + walk->local_value;
        return true;
      }
      if (!(walk->flags & SYMBOL_RESOLVED)) return true;
    }
    if (walk->value.op == OP_CONSTANT) *value = sum + walk->value.add_number;
    return true;
  }

  valueT final_value = 0;
  segT final_section = S_GET_SEGMENT(s);
  // Meeting the flag here means the symbol depends on itself, as in a = b, b = a. In a trial pass
  // that quietly gives 0; in the final one it is reported and the expression becomes the constant
  // 0, which ends the loop.
  if (s->flags & SYMBOL_RESOLVING) {
    if (symbols_finalized) {
      quisk_error("symbol definition loop encountered at `%s'", S_GET_NAME(s));
      S_SET_VALUE(s, 0);
    }
    *value = resolution_conclude(s, final_value, final_section, true);
    return true;
  }

  s->flags |= SYMBOL_RESOLVING;
  final_value = valueT(s->value.add_number);
  operatorT op = s->value.op;
  // With operands to wait for, the resolving flag stays set until resolution_finish, so that a
  // loop through them is noticed.
  if (resolution_operand_count(op) != 0) {
    *pending = {s, op, s->value.add_symbol, s->value.op_symbol, final_value, final_section, 0, 0, 0};
    return false;
  }
  bool resolved = false;
  switch (op) {
    default:
      quisk_fatal_error("Case value %ld unexpected at line %d of file \"%s\"\n", long(op), __LINE__, __FILE__);
    case OP_ILLEGAL:
    case OP_BIG:
      resolved = false;
      break;
    case OP_ABSENT:
      final_value = 0;
      [[fallthrough]];
    case OP_CONSTANT:
      // A constant is an offset within the symbol's frag, so the frag's address is added. An
      // OP_ABSENT expression takes the same path with an offset of 0.
      final_value += s->frag->address;
      if (final_section == expression_section) final_section = absolute_section;
      resolved = true;
      break;
    case OP_REGISTER:
      resolved = true;
      break;
  }
  s->flags &= ~SYMBOL_RESOLVING;
  if (symbols_finalized) S_SET_VALUE(s, final_value);
  *value = resolution_conclude(s, final_value, final_section, resolved);
  return true;
}

// The value of a symbol whose operands are resolved.
valueT resolution_finish(const pending_resolution &pending) {
  // Works from the pending entry, since s->value may have become a constant if a definition loop
  // was found among the operands.
  symbolS *s = pending.symbol;
  operatorT op = pending.op;
  symbolS *add = pending.add;
  symbolS *opsym = pending.opsym;
  valueT final_value = pending.final_value;
  segT final_section = pending.final_section;
  valueT left = pending.left, right = pending.right;
  segT seg_left = nullptr, seg_right = nullptr;
  bool resolved = false;

  {
    switch (op) {
      default:
        QUISK_INTERNAL();
      case OP_SYMBOL:
      case OP_SYMBOL_RVA:
      case OP_RESERVED_5:
        seg_left = S_GET_SEGMENT(add);
        // Cleared so that a value found here later can only come from the branch that keeps the
        // equation as a reference, which symbol_is_equated_reloc looks for.
        if (symbols_finalized) s->value.op_symbol = nullptr;
      // Sums and differences with an absolute operand also land here, reduced to a symbol plus a
      // constant. On arrival add, left and seg_left describe the symbol, and final_value holds the
      // constant.
      do_symbol:
        // A weak reference to another weak reference is shortened to point at the final target.
        // Just one such step is expected, and neither reference may carry an offset.
        if (S_IS_WEAKREFR(s)) {
          if (final_value != 0) QUISK_INTERNAL();
          if (S_IS_WEAKREFR(add)) {
            if (add->value.op != OP_SYMBOL || add->value.add_number != 0) QUISK_INTERNAL();
            add = add->value.add_symbol;
            if (S_IS_WEAKREFR(add)) QUISK_INTERNAL();
            s->value.add_symbol = add;
          }
        }
        if (s->flags & SYMBOL_MRI_COMMON) {
          resolved = symbol_is_resolved(add);
          final_value = valueT(s->value.add_number);
          s->flags &= ~SYMBOL_RESOLVING;
          // The expression keeps the block symbol that the relocations of
          // a member are moved onto.
          goto exit_dont_set_value;
        }
        // The operand is itself part of a definition loop that has been met already, so its value
        // and section are not used.
        if (symbols_finalized && !is_local(add) && (add->flags & SYMBOL_RESOLVING)) break;
        // The kind is inherited for a plain alias alone: x = f makes x a function if f is one,
        // while x = f + 4 does not.
        if (symbols_finalized && final_value == 0) symbol_copy_attributes(s, add);
        // These are the cases where the equation has to remain a reference: the target is
        // undefined or common or, in the final pass, the target lies in a real section while this
        // symbol is still an expression, or the symbol is off the chain.
        if (seg_left == undefined_section || vexa_is_com_section(seg_left) ||
            (symbols_finalized &&
             ((final_section == expression_section && seg_left != expression_section &&
               seg_left != absolute_section) ||
              s->next == s))) {
          if (symbols_finalized) {
            // For x = ext + 8 with ext undefined, x keeps the symbol ext and the offset 8, and
            // takes the undefined section, so that a relocation can name ext.
            s->value.op = OP_SYMBOL;
            s->value.add_symbol = add;
            s->value.add_number = offsetT(final_value);
            s->value.op_symbol = add;
          }
          resolved = symbol_is_resolved(add);
          s->flags &= ~SYMBOL_RESOLVING;
          final_section = seg_left;
          final_value += left + s->frag->address;
          // Skips the S_SET_VALUE below, which would replace the kept expression with a constant.
          goto exit_dont_set_value;
        }
        final_value += left + s->frag->address;
        resolved = symbol_is_resolved(add);
        if (final_section == undefined_section || final_section == expression_section) final_section = seg_left;
        // Leaves by the same exit because S_SET_VALUE would also clear the weak reference flag.
        if (S_IS_WEAKREFR(s)) {
          s->flags &= ~SYMBOL_RESOLVING;
          goto exit_dont_set_value;
        }
        break;

      case OP_UMINUS:
      case OP_BIT_NOT:
      case OP_LOGICAL_NOT:
        seg_left = S_GET_SEGMENT(add);
        // Logical not is accepted for any section, while negation and complement need an absolute
        // operand. The complaint waits for the final pass, when sections are settled.
        if (symbols_finalized && op != OP_LOGICAL_NOT && seg_left != absolute_section)
          report_op_error(s, nullptr, op, add);
        if (final_section == expression_section || final_section == undefined_section)
          final_section = absolute_section;
        if (op == OP_UMINUS) left = -left;
        else if (op == OP_LOGICAL_NOT) left = !left;
        else left = ~left;
        final_value += left + s->frag->address;
        resolved = symbol_is_resolved(add);
        break;

      case OP_MULTIPLY: case OP_DIVIDE: case OP_MODULUS: case OP_LSHIFT: case OP_RSHIFT:
      case OP_BIT_IOR: case OP_BIT_OR_NOT: case OP_BIT_XOR: case OP_BIT_AND: case OP_ADD:
      case OP_SUBTRACT: case OP_EQ: case OP_NE: case OP_LT: case OP_LE: case OP_GE: case OP_GT:
      case OP_LOGICAL_AND: case OP_LOGICAL_OR: {
        seg_left = S_GET_SEGMENT(add);
        seg_right = S_GET_SEGMENT(opsym);
        // An absolute side is folded into the constant part, and the rest is handled as symbol
        // plus offset. The right side is tried first, so two absolute operands go that way as
        // well.
        if (op == OP_ADD) {
          if (seg_right == absolute_section) {
            final_value += right;
            goto do_symbol;
          }
          if (seg_left == absolute_section) {
            final_value += left;
            // Swaps the operands, so that 3 + lab goes on as lab + 3.
            add = opsym;
            left = right;
            seg_left = seg_right;
            goto do_symbol;
          }
        } else if (op == OP_SUBTRACT && seg_right == absolute_section) {
          final_value -= right;
          goto do_symbol;
        }
        // Subtraction and ordering need a common section, where the unknown base cancels out: 0x30
        // - 0x10 in one section is 0x20 wherever it is placed. Two undefined symbols share a
        // section without sharing a base, so there both operands must be the same symbol.
        bool allowed = (seg_left == absolute_section && seg_right == absolute_section) || op == OP_EQ ||
                       op == OP_NE ||
                       ((op == OP_SUBTRACT || op == OP_LT || op == OP_LE || op == OP_GE || op == OP_GT) &&
                        seg_left == seg_right && (seg_left != undefined_section || add == opsym));
        if (!allowed) {
          if (symbols_finalized) report_op_error(s, add, op, opsym);
        }
        // A difference or comparison is a plain number, so a symbol with no section of its own yet
        // becomes absolute.
        if ((allowed || symbols_finalized) &&
            (final_section == expression_section || final_section == undefined_section))
          final_section = absolute_section;
        if ((op == OP_DIVIDE || op == OP_MODULUS) && right == 0) {
          if (seg_right == absolute_section && symbols_finalized) {
            const char *file;
            unsigned line;
            if (expr_symbol_location(s, &file, &line)) quisk_error_where(file, line, "division by zero");
            else quisk_error("division by zero when setting `%s'", S_GET_NAME(s));
          }
          // Keeps the division below from trapping: 7 / 0 goes on as 7 / 1. The error is given in
          // the final pass and for an absolute divisor alone, as a trial value of 0 may still
          // change.
          right = 1;
        }
        if ((op == OP_LSHIFT || op == OP_RSHIFT) && right >= 64) {
          const char *file;
          unsigned line;
          if (!expr_symbol_location(s, &file, &line)) file = quisk_top_location(&line);
          quisk_value_out_of_range_warning("shift count", offsetT(right), 0, 63, file, line);
          // Clearing both operands makes an oversized shift come out as 0. The host's own shift
          // would be undefined for counts of 64 or more.
          left = right = 0;
        }
        // Reads the operator afresh, because a definition loop found among the operands may have
        // turned this symbol's expression into a constant.
        op = s->value.op;
        if (op == OP_ILLEGAL || op == OP_ABSENT || op == OP_CONSTANT) {
          quisk_error("Invalid operation on symbol");
          goto exit_dont_set_value;
        }
        offsetT l = offsetT(left), r = offsetT(right);
        valueT result = 0;
        switch (op) {
          case OP_MULTIPLY: result = left * right; break;
          case OP_DIVIDE:
            // Divisors of 1 and -1 are handled apart because the most negative number divided by
            // -1 overflows in signed arithmetic. The remainder for both is 0, as the next case has
            // it.
            result = r == 1 ? left : r == -1 ? -left : valueT(l / r);
            break;
          case OP_MODULUS:
            result = (r == 1 || r == -1) ? 0 : valueT(l % r);
            break;
          case OP_LSHIFT: result = left << (right & 63); break;
          case OP_RSHIFT: result = left >> (right & 63); break;
          case OP_BIT_IOR: result = left | right; break;
          case OP_BIT_OR_NOT: result = left | ~right; break;
          case OP_BIT_XOR: result = left ^ right; break;
          case OP_BIT_AND: result = left & right; break;
          case OP_ADD: result = left + right; break;
          case OP_SUBTRACT: result = left - right; break;
          case OP_EQ:
          case OP_NE: {
            // Equal offsets in different sections are not equal, and two undefined symbols are
            // equal only if they are the same one.
            bool equal = left == right && seg_left == seg_right && (seg_left != undefined_section || add == opsym);
            // Yields all ones when the answer matches the operator. For != with unequal operands
            // both sides of the comparison are false, so the result is true.
            result = (op == OP_EQ) == equal ? ~valueT(0) : 0;
            break;
          }
          // The ordering tests use the offsetT copies, so negative operands order as negative.
          // Comparisons give all ones for true, while && and || below give 1.
          case OP_LT: result = l < r ? ~valueT(0) : 0; break;
          case OP_LE: result = l <= r ? ~valueT(0) : 0; break;
          case OP_GE: result = l >= r ? ~valueT(0) : 0; break;
          case OP_GT: result = l > r ? ~valueT(0) : 0; break;
          case OP_LOGICAL_AND: result = left && right; break;
          case OP_LOGICAL_OR: result = left || right; break;
          default: QUISK_INTERNAL();
        }
        final_value += result + s->frag->address;
        // Reached with the section still open when a disallowed operation meets a trial pass; in
        // other cases the step above has made it absolute. An undefined operand then makes the
        // whole undefined.
        if (final_section == expression_section || final_section == undefined_section) {
          if (seg_left == undefined_section || seg_right == undefined_section) final_section = undefined_section;
          else if (seg_left == absolute_section) final_section = seg_right;
          else final_section = seg_left;
        }
        resolved = symbol_is_resolved(add) && symbol_is_resolved(opsym);
        break;
      }
    }
    s->flags &= ~SYMBOL_RESOLVING;
  }

  if (symbols_finalized) S_SET_VALUE(s, final_value);

exit_dont_set_value:
  return resolution_conclude(s, final_value, final_section, resolved);
}

}  // namespace

// Drives the stack. With a = b + 1, b = c + 1 and c = 5, a and b are pushed, c gives 5 at once, b
// finishes as 6 and fills a's left value, and a finishes as 7.
valueT resolve_symbol_value(symbolS *s) {
  valueT value;
  pending_resolution pending;
  if (resolution_begin(s, &value, &pending)) return value;
  // A nested call shares the vector, so each call stops when the stack is back to the size it
  // found.
  size_t base = pending_resolutions.size();
  pending_resolutions.push_back(pending);
  for (;;) {
    pending_resolution &top = pending_resolutions.back();
    if (top.operands_resolved < resolution_operand_count(top.op)) {
      symbolS *operand = top.operands_resolved == 0 ? top.add : top.opsym;
      if (resolution_begin(operand, &value, &pending)) {
        // Takes the last entry afresh instead of using top. Any push can move the vector's
        // storage, so references to entries must not be kept across one.
        pending_resolution &waiting = pending_resolutions.back();
        (waiting.operands_resolved == 0 ? waiting.left : waiting.right) = value;
        ++waiting.operands_resolved;
      } else {
        pending_resolutions.push_back(pending);
      }
      continue;
    }
    // Copied out before the pop, as top would then refer to a removed entry.
    pending = top;
    pending_resolutions.pop_back();
    value = resolution_finish(pending);
    if (pending_resolutions.size() == base) return value;
    pending_resolution &waiting = pending_resolutions.back();
    (waiting.operands_resolved == 0 ? waiting.left : waiting.right) = value;
    ++waiting.operands_resolved;
  }
}

valueT S_GET_VALUE_WHERE(symbolS *s, const char *file, unsigned line) {
  if (is_local(s)) return resolve_symbol_value(s);
  if (!(s->flags & SYMBOL_RESOLVED)) {
    valueT value = resolve_symbol_value(s);
    // Before the final pass nothing has been stored in the expression, so the computed value is
    // the answer. Later the stored add_number is used.
    if (!symbols_finalized) return value;
  }
  if (S_IS_WEAKREFR(s)) {
    // Follows weak references to the real target and resolves each symbol on the way, so the value
    // and any error belong to the target.
    while (S_IS_WEAKREFR(s) && s->value.add_symbol != nullptr) {
      s = s->value.add_symbol;
      if (is_local(s)) return resolve_symbol_value(s);
      if (!(s->flags & SYMBOL_RESOLVED)) resolve_symbol_value(s);
    }
    file = nullptr;
  }
  // A constant is fine, and so is a resolved equation to an undefined or common symbol, which
  // yields its offset: 8 for x = ext + 8. Anything else is reported, but a number is still
  // returned so that assembly can continue.
  if (s->value.op != OP_CONSTANT &&
      !((s->flags & SYMBOL_RESOLVED) && s->value.op == OP_SYMBOL &&
        (!S_IS_DEFINED(s) || S_IS_COMMON(s)))) {
    if (strcmp(S_GET_NAME(s), ".L0 ") == 0) {
      if (file) quisk_error_where(file, line, "expression is too complex to be resolved or converted into relocations");
      else quisk_error("expression is too complex to be resolved or converted into relocations");
    } else {
      if (file) quisk_error_where(file, line, "attempt to get value of unresolved symbol `%s'", S_GET_NAME(s));
      else quisk_error("attempt to get value of unresolved symbol `%s'", S_GET_NAME(s));
    }
  }
  return valueT(s->value.add_number);
}

valueT S_GET_VALUE(symbolS *s) { return S_GET_VALUE_WHERE(s, nullptr, 0); }

namespace {

// Folding and snapshotting follow a value expression's operands through
// their own recursion, so the depth is bounded: beyond it a fold is left to
// the final resolution (which keeps its own stack), and a snapshot is refused.
constexpr unsigned OPERAND_NESTING_LIMIT = 1000;
unsigned operand_nesting;
// Set with the first error about depth, so that the other operands of the same expression do not
// repeat it.
bool operand_nesting_refused;

}  // namespace

// Reduces a symbol to a base symbol, value, section and frag as they stand now. On failure none of
// the outputs has been written, so the caller's values are intact.
bool symbol_snapshot(symbolS **symbol, valueT *value, segT *section, fragS **frag) {
  nesting_level level(operand_nesting, operand_nesting_refused);
  if (operand_nesting > OPERAND_NESTING_LIMIT) return false;
  symbolS *s = *symbol;
  if (is_local(s)) {
    *value = s->local_value;
    *section = s->local_section;
    *frag = s->frag;
    return true;
  }
  // Folding works on this copy and leaves the symbol's own expression alone, since its operands
  // may still change.
  expressionS e = s->value;
  if (!(s->flags & SYMBOL_RESOLVED) && e.op != OP_ILLEGAL) {
    if (s->flags & SYMBOL_RESOLVING) return false;
    // Set around the folding so that a symbol reached again through its own operands is refused by
    // the test above instead of recursing.
    s->flags |= SYMBOL_RESOLVING;
    bool folded = expr_try_resolve(&e);
    s->flags &= ~SYMBOL_RESOLVING;
    if (!folded) return false;
    switch (e.op) {
      case OP_CONSTANT:
      case OP_REGISTER:
        // A folded number normally keeps s as the base symbol. If s was an equation, it goes on to
        // the next case, which moves to the symbol the fold left behind, if there is one.
        if (!symbol_is_equate(s)) break;
        [[fallthrough]];
      case OP_SYMBOL:
      case OP_SYMBOL_RVA:
        if (e.add_symbol != nullptr) s = e.add_symbol;
        break;
      default:
        return false;
    }
  }
  *value = valueT(e.add_number);
  *section = S_GET_SEGMENT(s);
  *frag = s->frag;
  // The expression section is no real place, so a result that came down to a constant or a
  // register is given the section that fits it.
  if (*section == expression_section) {
    if (e.op == OP_CONSTANT) *section = absolute_section;
    else if (e.op == OP_REGISTER) *section = register_section;
  }
  *symbol = s;
  return true;
}

// Ties an expression to the present state of its operands, so that later redefinitions of those
// symbols do not alter it. The forward-resolved flag makes a second visit return at once.
symbolS *symbol_snapshot_operands(symbolS *s, bool is_forward) {
  if (s == nullptr) return nullptr;
  if (is_local(s) || (s->flags & SYMBOL_FORWARD_RESOLVED)) return s;
  nesting_level level(operand_nesting, operand_nesting_refused);
  if (operand_nesting > OPERAND_NESTING_LIMIT) {
    if (!operand_nesting_refused) quisk_error("expression too deeply nested");
    operand_nesting_refused = true;
    return s;
  }
  symbolS *add = s->value.add_symbol;
  symbolS *op = s->value.op_symbol;
  bool changed = false;
  if (is_forward || (s->flags & SYMBOL_FORWARD_REF)) {
    auto current = [&](symbolS *operand) {
      if (operand != nullptr && !is_local(operand) && S_IS_VOLATILE(operand)) {
        // A redefinable symbol may have been replaced since the expression was read, as
        // symbol_clone puts the new record under the old name. The lookup finds the record that
        // name stands for now.
        symbolS *now = symbol_by_name(S_GET_NAME(operand));
        if (now != nullptr && now != operand) {
          changed = true;
          return now;
        }
      }
      return operand;
    };
    add = current(add);
    op = current(op);
  }
  // The resolving flag doubles as a guard against cycles: a symbol met again below itself skips
  // its operands.
  if ((S_GET_SEGMENT(s) == expression_section || (s->flags & SYMBOL_FORWARD_REF)) && !(s->flags & SYMBOL_RESOLVING)) {
    s->flags |= SYMBOL_RESOLVING;
    bool forward = is_forward || (s->flags & SYMBOL_FORWARD_REF);
    symbolS *new_add = symbol_snapshot_operands(add, forward);
    symbolS *new_op = symbol_snapshot_operands(op, forward);
    s->flags &= ~SYMBOL_RESOLVING;
    if (new_add != add || new_op != op) changed = true;
    add = new_add;
    op = new_op;
  }
  // Changes go into a copy, so other users of the original record keep what they had. The dot
  // becomes a temporary at the current position.
  if ((s->flags & SYMBOL_FORWARD_REF) || changed) {
    if (s == dot_symbol) {
      s = symbol_temp_here();
    } else {
      s = symbol_clone(s, false);
    }
  }
  s->value.add_symbol = add;
  s->value.op_symbol = op;
  s->flags |= SYMBOL_FORWARD_RESOLVED;
  return s;
}

// ---------------------------------------------------------------- local labels
namespace {

// Parallel arrays with one index per label number. Entries are not removed; when a scope ends just
// the defined marks are cleared.
struct dollar_label_table {
  long *numbers;
  long *instances;
  bool *defined;
  size_t count;
  size_t room;
} dollar_labels;

constexpr size_t DOLLAR_LABEL_GROWTH = 10;
constexpr size_t FB_LABEL_FIXED = 10;
constexpr size_t FB_LABEL_GROWTH = 16;

// Labels 0 to 9 have counters of their own here, reached by index. Other numbers are searched for
// in the growing arrays below.
long fb_fixed[FB_LABEL_FIXED];
long *fb_numbers;
long *fb_instances;
size_t fb_count;
size_t fb_room;

// Shared by both kinds of label name, so a returned name lasts until the next call of either
// function; callers that keep it must copy it.
char local_name_buffer[64];

// Gives 0 for a number not yet defined, so an augend of 1 names the first definition to come.
long dollar_instance(long n) {
  for (size_t i = 0; i < dollar_labels.count; ++i)
    if (dollar_labels.numbers[i] == n) return dollar_labels.instances[i];
  return 0;
}

long fb_instance(long n) {
  if (n >= 0 && size_t(n) < FB_LABEL_FIXED) return fb_fixed[n];
  for (size_t i = 0; i < fb_count; ++i)
    if (fb_numbers[i] == n) return fb_instances[i];
  return 0;
}

}  // namespace

bool dollar_label_is_defined(long n) {
  for (size_t i = 0; i < dollar_labels.count; ++i)
    if (dollar_labels.numbers[i] == n) return dollar_labels.defined[i];
  return false;
}

void dollar_label_note_defined(long n) {
  for (size_t i = 0; i < dollar_labels.count; ++i)
    if (dollar_labels.numbers[i] == n) {
      ++dollar_labels.instances[i];
      dollar_labels.defined[i] = true;
      return;
    }
  if (dollar_labels.count == dollar_labels.room) {
    dollar_labels.room += DOLLAR_LABEL_GROWTH;
    dollar_labels.numbers = static_cast<long *>(checked_realloc(dollar_labels.numbers, dollar_labels.room * sizeof(long)));
    dollar_labels.instances = static_cast<long *>(checked_realloc(dollar_labels.instances, dollar_labels.room * sizeof(long)));
    dollar_labels.defined = static_cast<bool *>(checked_realloc(dollar_labels.defined, dollar_labels.room * sizeof(bool)));
  }
  dollar_labels.numbers[dollar_labels.count] = n;
  dollar_labels.instances[dollar_labels.count] = 1;
  dollar_labels.defined[dollar_labels.count] = true;
  ++dollar_labels.count;
}

// The instance counts are kept on purpose: if label 5 was instance 1 before, its next definition
// is instance 2 and gets a different symbol name.
void dollar_labels_forget() {
  for (size_t i = 0; i < dollar_labels.count; ++i) dollar_labels.defined[i] = false;
}

const char *dollar_label_symbol_name(long n, int augend) {
  // With n = 5, one definition so far and an augend of 1, this gives ".L5", the byte \001 and "2",
  // the name the next definition will have. The marker byte keeps such names apart from fb labels
  // and lets S_IS_LOCAL recognise them. Two 64-bit numbers take at most 20 digits each, so the
  // longest name needs 44 bytes of the 64.
  snprintf(local_name_buffer, sizeof local_name_buffer, ".L%lu%c%lu", (unsigned long)n, '\001',
           (unsigned long)(dollar_instance(n) + augend));
  return local_name_buffer;
}

// Starts a new instance of the label, so backward references, which use the current count, now
// find this definition and no longer the one before.
void fb_label_note_instance(long n) {
  if (n >= 0 && size_t(n) < FB_LABEL_FIXED) {
    ++fb_fixed[n];
    return;
  }
  for (size_t i = 0; i < fb_count; ++i)
    if (fb_numbers[i] == n) {
      ++fb_instances[i];
      return;
    }
  if (fb_count == fb_room) {
    fb_room += FB_LABEL_GROWTH;
    fb_numbers = static_cast<long *>(checked_realloc(fb_numbers, fb_room * sizeof(long)));
    fb_instances = static_cast<long *>(checked_realloc(fb_instances, fb_room * sizeof(long)));
  }
  fb_numbers[fb_count] = n;
  fb_instances[fb_count] = 1;
  ++fb_count;
}

const char *fb_label_symbol_name(long n, int augend) {
  snprintf(local_name_buffer, sizeof local_name_buffer, ".L%lu%c%lu", (unsigned long)n, '\002',
           (unsigned long)(fb_instance(n) + augend));
  return local_name_buffer;
}

// Undoes the two naming functions for messages: ".L12", the byte \002 and "3" become "12"
// (instance number 3 of a fb label). Any name that does not fit the pattern to its last character
// is returned unchanged, as the same pointer.
const char *local_label_readable_name(const char *name) {
  const char *p = name;
  if (*p == '.') ++p;
  if (*p++ != 'L') return name;
  unsigned long label = 0, instance = 0;
  if (*p < '0' || *p > '9') return name;
  while (*p >= '0' && *p <= '9') label = label * 10 + unsigned(*p++ - '0');
  char kind = *p++;
  if (kind != '\001' && kind != '\002') return name;
  if (*p < '0' || *p > '9') return name;
  while (*p >= '0' && *p <= '9') instance = instance * 10 + unsigned(*p++ - '0');
  if (*p != '\0') return name;
  char buffer[128];
  snprintf(buffer, sizeof buffer, "\"%lu\" (instance number %lu of a %s label)", label, instance,
           kind == '\001' ? "dollar" : "fb");
  // The text is built on the stack, so it is copied into the notes pool, where it lasts until
  // notes_end.
  return notes_strdup(buffer);
}

void symbols_print_statistics(FILE *stream) {
  hash_print_statistics(stream, "symbol table", symbol_hash);
  fprintf(stream, "%lu mini local symbols created, %lu converted\n", local_symbols_made, local_symbols_converted);
}
