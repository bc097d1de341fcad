// Stabs merging: strings shared across inputs, include blocks kept once.
#include "vexa/elf/elf_stabs.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexa/error.h"
#include "vexa/hash.h"
#include "vexa/section.h"

namespace {

// Combines the stabs debugging entries of the inputs. The first input merged creates a link-wide
// string table and .stabstr section, and each entry is given an index into that table. An include
// block whose contents were seen before is reduced to a marker, and entries for removed code can
// be dropped in a second pass. Decisions are kept per original entry, so offsets can be mapped and
// the bytes compacted only at write time. The strings must be written last, because that step
// frees the table.
constexpr unsigned stab_size = 12;
// N_BINCL opens an include block and N_EINCL closes it; N_EXCL stands for a block whose contents
// are kept elsewhere. N_FUN marks a function, N_STSYM and N_LCSYM static data.
constexpr vexa_byte N_BINCL = 0x82, N_EINCL = 0xa2, N_EXCL = 0xc2, N_FUN = 0x24, N_STSYM = 0x26, N_LCSYM = 0x28;
// Shares a field with merged string indexes, so no real index may take this value.
constexpr uint32_t dropped = 0xffffffffu;

// The sum is a quick first test and goes into the output; the characters decide, because sums
// collide: "ab" and "ba" both give 195.
struct include_total {
  uint64_t sum;
  std::string characters;
};

// A change to one N_BINCL entry, held back until the write. offset counts from the start of the
// unedited section.
struct exclusion {
  uint64_t offset;
  uint64_t value;
  vexa_byte type;
};

// strings keeps one element per original entry even after drops, so an index means the same entry
// in every pass.
struct stab_section_data {
  std::vector<exclusion> exclusions;
  std::vector<uint64_t> skip;      // bytes dropped before entry i; empty when none
  std::vector<uint32_t> strings;   // merged index per entry, or `dropped`
};

struct stabs_state {
  vexa_strtab_hash *strings = nullptr;
  std::unordered_map<std::string, std::vector<include_total>> includes;
  asection *stabstr = nullptr;
  bool header_kept = false;
  std::unordered_map<const asection *, stab_section_data> sections;
  // vexa_write_stab_strings may have freed the table already and set the pointer to null.
  ~stabs_state() {
    if (strings != nullptr) _vexa_strtab_builder_free(strings);
  }
};

stabs_state *state_of(vexa_link_info *info, bool create) {
  elf_link_symbol_table *table = elf_link_table_of(info);
  if (table == nullptr) return nullptr;
  if (table->stabs_state == nullptr && create) table->stabs_state = new stabs_state;
  return static_cast<stabs_state *>(table->stabs_state);
}

uint32_t get32(const vexa_byte *p, bool big) {
  return big ? (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3] : (uint32_t)p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0];
}
void put32(vexa_byte *p, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = (vexa_byte)(v >> (8 * i));
}
// Stores the low 16 bits of v; higher bits are cut off.
void put16(vexa_byte *p, uint32_t v, bool big) {
  p[big ? 1 : 0] = (vexa_byte)v;
  p[big ? 0 : 1] = (vexa_byte)(v >> 8);
}

bool output_discarded(const asection *s) { return s->output_section != nullptr && vexa_is_abs_section(s->output_section); }

// Recomputed from nothing, so it covers the drops of both passes. If entries 1 and 2 of four are
// dropped, skip becomes 0, 0, 12, 24. Callers come here only after a drop, which the assertion
// checks.
void rebuild_skips(asection *stab, stab_section_data &data) {
  data.skip.assign(data.strings.size(), 0);
  uint64_t skipped = 0;
  for (size_t i = 0; i < data.strings.size(); ++i) {
    data.skip[i] = skipped;
    if (data.strings[i] == dropped) skipped += stab_size;
  }
  VEXA_ASSERT(skipped != 0);
  (void)stab;
}

}  // namespace

// Returns true for a section it leaves alone and false on an error. string_offset carries the
// string position from one stab section to the next when they share a stabstr.
bool vexa_merge_input_stabs(vexa *input, vexa_link_info *info, asection *stab, asection *stabstr,
                            uint64_t *string_offset) {
  if (stab->size == 0 || stabstr->size == 0 || (stab->flags & VEXA_SEC_HAS_CONTENTS) == 0 ||
      stab->size % stab_size != 0 || (stabstr->flags & VEXA_SEC_HAS_CONTENTS) == 0 ||
      (stabstr->flags & VEXA_SEC_RELOC) != 0 || output_discarded(stab) || output_discarded(stabstr))
    return true;
  stabs_state *state = state_of(info, true);
  if (state == nullptr) return false;
  bool first_call = false;
  if (state->strings == nullptr) {
    state->strings = _vexa_strtab_builder_new();
    // The empty string goes in first and so takes offset 0.
    if (state->strings == nullptr || _vexa_strtab_builder_add(state->strings, "", true, true) < 0) return false;
    state->stabstr = vexa_add_section_with_flags(input, ".stabstr",
                                                    VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY | VEXA_SEC_DEBUGGING |
                                                        VEXA_SEC_LINKER_CREATED);
    if (state->stabstr == nullptr) return false;
    first_call = true;
  }
  size_t count = (size_t)(stab->size / stab_size);
  stab_section_data data;
  data.strings.assign(count, 0);
  // The drop pass and the offset mapping need the size from before the edit.
  stab->rawsize = stab->size;
  vexa_byte *entries = nullptr, *strings = nullptr;
  if (!vexa_malloc_and_get_section(input, stab, &entries) || !vexa_malloc_and_get_section(input, stabstr, &strings)) {
    free(entries);
    free(strings);
    return false;
  }
  bool big = input->target->byteorder == vexa_endian_big;
  uint64_t string_base = 0, next_base = *string_offset;
  size_t skipped = 0;
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    // A nonzero value this early means that an include block handled before has already dropped
    // the entry.
    if (data.strings[i] != 0) continue;
    const vexa_byte *e = entries + i * stab_size;
    vexa_byte type = e[4];
    // Type 0 is a unit's header, and its value is the size of that unit's strings. If the first
    // header says 100, the indexes after the second header count from 100.
    if (type == 0) {
      string_base = next_base;
      next_base += get32(e + 8, big);
      *string_offset = next_base;
      // Only the link's first header survives; the others' blocks are rebased.
      if (!(first_call && !state->header_kept)) {
        data.strings[i] = dropped;
        ++skipped;
        continue;
      }
      state->header_kept = true;
    }
    uint64_t index = string_base + get32(e, big);
    if (index >= stabstr->size) {
      _vexa_emit_error_message("%pB(%pA+%#lx): stabs entry has invalid string index", input, stab,
                               (unsigned long)(i * stab_size));
      vexa_set_error(vexa_err_value_invalid);
      ok = false;
      break;
    }
    // The length is bounded by the section's end, so a last string without a terminator is not
    // read past it.
    std::string text(reinterpret_cast<const char *>(strings + index), strnlen(reinterpret_cast<const char *>(strings + index), (size_t)(stabstr->size - index)));
    int64_t merged = _vexa_strtab_builder_add(state->strings, text.c_str(), true, true);
    if (merged < 0) {
      ok = false;
      break;
    }
    data.strings[i] = (uint32_t)merged;
    if (type != N_BINCL) continue;
    // The block's characters, type-reference file numbers left out.
    std::string collected;
    uint64_t sum = 0;
    int nesting = 0;
    for (size_t j = i + 1; j < count; ++j) {
      const vexa_byte *f = entries + j * stab_size;
      vexa_byte t = f[4];
      if (t == 0) break;
      if (t == N_EXCL) continue;
      if (t == N_EINCL) {
        if (nesting == 0) break;
        --nesting;
        continue;
      }
      if (t == N_BINCL) {
        ++nesting;
        continue;
      }
      // Nested blocks are left out of the comparison, as each is judged by itself when the outer
      // loop reaches its own N_BINCL.
      if (nesting != 0) continue;
      uint64_t at = string_base + get32(f, big);
      if (at >= stabstr->size) continue;
      const char *s = reinterpret_cast<const char *>(strings + at);
      size_t length = strnlen(s, (size_t)(stabstr->size - at));
      for (size_t k = 0; k < length; ++k) {
        collected.push_back(s[k]);
        sum += (unsigned char)s[k];
        // The digits after '(' depend on the order in which a unit includes its files. "x:(3,5)"
        // is collected as "x:(,5)", so the same header matches across units.
        if (s[k] == '(')
          while (k + 1 < length && s[k + 1] >= '0' && s[k + 1] <= '9') ++k;
      }
    }
    // One file name can have several entries, as a header may expand differently from unit to
    // unit.
    std::vector<include_total> &totals = state->includes[text];
    bool seen = false;
    for (const include_total &t : totals)
      if (t.sum == sum && t.characters == collected) seen = true;
    // First and repeated copies both get the sum as their value, so an N_EXCL can be matched by
    // name and sum to the N_BINCL that kept the block.
    data.exclusions.push_back({i * stab_size, sum, seen ? N_EXCL : N_BINCL});
    if (!seen) {
      totals.push_back({sum, std::move(collected)});
      continue;
    }
    // Drops the block's own entries and its closing N_EINCL. Nested blocks keep theirs for now,
    // since their contents may be new even though the outer block is not.
    nesting = 0;
    for (size_t j = i + 1; j < count; ++j) {
      vexa_byte t = entries[j * stab_size + 4];
      if (t == N_EXCL) continue;
      if (t == N_EINCL && nesting == 0) {
        data.strings[j] = dropped;
        ++skipped;
        break;
      }
      if (t == N_BINCL) ++nesting;
      else if (t == N_EINCL) --nesting;
      else if (nesting == 0 && t != 0) {
        data.strings[j] = dropped;
        ++skipped;
      }
    }
  }
  free(entries);
  free(strings);
  if (!ok) return false;
  // With 10 entries and 3 dropped, 7 * 12 = 84 bytes remain.
  stab->size = (count - skipped) * stab_size;
  if (stab->size == 0) stab->flags |= VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP;
  // The input's strings now live in the merged table, so its own string section must not be output
  // as well.
  stabstr->flags |= VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP;
  state->stabstr->size = _vexa_strtab_builder_size(state->strings);
  if (skipped != 0) rebuild_skips(stab, data);
  state->sections[stab] = std::move(data);
  stab->sec_info_type = VEXA_SEC_INFO_STABS;
  return true;
}

// deleted is asked about offset 8 of an entry, its value field, counted in the unedited section.
// Returns true if this call dropped anything.
bool vexa_drop_removed_stabs(vexa_link_info *info, asection *stab, bool (*deleted)(asection *, uint64_t, void *),
                             void *cookie) {
  stabs_state *state = state_of(info, false);
  if (state == nullptr || stab->size == 0 || (stab->flags & VEXA_SEC_HAS_CONTENTS) == 0 || output_discarded(stab))
    return false;
  auto it = state->sections.find(stab);
  if (it == state->sections.end()) return false;
  stab_section_data &data = it->second;
  vexa_byte *entries = nullptr;
  vexa_size_type size = stab->size;
  // The full original section is read because strings is indexed by original entry. The edited
  // size is put back right after.
  stab->size = stab->rawsize;
  bool read = vexa_malloc_and_get_section(stab->owner, stab, &entries);
  stab->size = size;
  if (!read) {
    free(entries);
    return false;
  }
  bool big = stab->owner->target->byteorder == vexa_endian_big;
  // -1 means outside a function, 0 inside a kept one and 1 inside a removed one.
  int deleting = -1;
  size_t skipped = 0;
  for (size_t i = 0; i < data.strings.size(); ++i) {
    if (data.strings[i] == dropped) continue;
    const vexa_byte *e = entries + i * stab_size;
    vexa_byte type = e[4];
    bool drop = false;
    // An N_FUN without a name ends a function. It stays after a kept function and goes after a
    // removed one, or when no function is open.
    if (type == N_FUN && get32(e, big) == 0) {
      drop = deleting != 0;
      deleting = -1;
    } else if (type == N_FUN) {
      deleting = deleted(stab, i * stab_size + 8, cookie) ? 1 : 0;
      drop = deleting == 1;
    } else if (deleting == 1) {
      drop = true;
    } else if (deleting == -1 && (type == N_STSYM || type == N_LCSYM)) {
      drop = deleted(stab, i * stab_size + 8, cookie);
    }
    if (drop) {
      data.strings[i] = dropped;
      ++skipped;
    }
  }
  free(entries);
  if (skipped == 0) return false;
  // Entries dropped by the merge were passed over above, so skipped holds just the new ones and
  // nothing is subtracted twice.
  stab->size -= skipped * stab_size;
  if (stab->size == 0) stab->flags |= VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP;
  rebuild_skips(stab, data);
  return true;
}

// Edits contents in place, so the buffer must hold the whole section at its original size, not the
// reduced one.
bool vexa_write_edited_stabs(vexa *output, vexa_link_info *info, asection *stab, vexa_byte *contents) {
  stabs_state *state = state_of(info, false);
  auto it = state != nullptr ? state->sections.find(stab) : decltype(state->sections.end()){};
  if (state == nullptr || it == state->sections.end())
    return vexa_section_store_bytes(output, stab->output_section, contents, (file_ptr)stab->output_offset, stab->size);
  stab_section_data &data = it->second;
  bool big = output->target->byteorder == vexa_endian_big;
  // These offsets refer to the original layout, so the changes must be made before the entries
  // move.
  for (const exclusion &x : data.exclusions) {
    put32(contents + x.offset + 8, (uint32_t)x.value, big);
    contents[x.offset + 4] = x.type;
  }
  size_t kept = 0;
  for (size_t i = 0; i < data.strings.size(); ++i) {
    if (data.strings[i] == dropped) continue;
    vexa_byte *to = contents + kept * stab_size;
    // Entries move only toward the start, so none is overwritten before it is read. If entries 1
    // and 2 are dropped, entry 3 moves from byte 36 to byte 12.
    if (to != contents + i * stab_size) memmove(to, contents + i * stab_size, stab_size);
    put32(to, data.strings[i], big);
    // The surviving header speaks for the whole output: the size of the merged strings and the
    // number of entries after it. An output section of 1200 bytes gives 1200 / 12 - 1 = 99.
    if (to[4] == 0) {
      VEXA_ASSERT(kept == 0);
      put32(to + 8, (uint32_t)_vexa_strtab_builder_size(state->strings), big);
      put16(to + 6, (uint32_t)(stab->output_section->size / stab_size - 1), big);
    }
    ++kept;
  }
  VEXA_ASSERT(kept * stab_size == stab->size);
  return vexa_section_store_bytes(output, stab->output_section, contents, (file_ptr)stab->output_offset, stab->size);
}

bool vexa_write_stab_strings(vexa *output, vexa_link_info *info) {
  stabs_state *state = state_of(info, false);
  if (state == nullptr || state->stabstr == nullptr || state->strings == nullptr) return true;
  asection *s = state->stabstr;
  if ((s->flags & VEXA_SEC_EXCLUDE) != 0 || s->output_section == nullptr || output_discarded(s)) return true;
  VEXA_ASSERT(s->output_offset + _vexa_strtab_builder_size(state->strings) <= s->output_section->size);
  std::vector<vexa_byte> bytes;
  bytes.reserve((size_t)_vexa_strtab_builder_size(state->strings));
  // The list must be in the order in which offsets were handed out, as the strings are laid end to
  // end, each with its terminator.
  for (vexa_strtab_entry *e = state->strings->first; e != nullptr; e = e->next)
    bytes.insert(bytes.end(), e->root.string, e->root.string + strlen(e->root.string) + 1);
  bool ok = vexa_section_store_bytes(output, s->output_section, bytes.data(), (file_ptr)s->output_offset, bytes.size());
  _vexa_strtab_builder_free(state->strings);
  // Null tells the destructor, and any further call, that the table is gone.
  state->strings = nullptr;
  state->includes.clear();
  return ok;
}

// Maps an offset in the input section to its place after the edit. The result is -1 for a dropped
// entry, and the offset itself for a section that was never merged.
vexa_vma vexa_stab_output_offset(vexa_link_info *info, asection *stab, vexa_vma offset) {
  stabs_state *state = state_of(info, false);
  if (state == nullptr) return offset;
  auto it = state->sections.find(stab);
  if (it == state->sections.end()) return offset;
  // An offset at or past the end keeps its distance from the end: with 120 bytes cut to 84, offset
  // 120 becomes 84.
  if (offset >= stab->rawsize) return offset + stab->size - stab->rawsize;
  const stab_section_data &data = it->second;
  if (data.skip.empty()) return offset;
  size_t i = (size_t)(offset / stab_size);
  if (data.strings[i] == dropped) return (vexa_vma)-1;
  // With entries 1 and 2 dropped, offset 44 lies in entry 3, whose skip is 24, and maps to 20.
  return offset - data.skip[i];
}

void vexa_elf_stabs_data_free(elf_link_symbol_table *table) {
  delete static_cast<stabs_state *>(table->stabs_state);
  table->stabs_state = nullptr;
}
