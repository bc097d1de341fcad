// DWARF version 1 line lookup (".debug" entries and ".line" tables): the
// unit's name as the file, its line table, and the function that holds
// the address.
#include <cstdlib>
#include <cstring>

#include "vexa/descriptor.h"
#include "vexa/dwarf2.h"
#include "vexa/dwarf2_internal.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// Resolves an address to a source line and function by walking the debug entries until a compile
// unit covers it, then searching that unit alone. The state hangs on the caller's `*pinfo` and
// survives between calls: units already met are kept in a list, and the entry walk resumes where
// the last call stopped. A unit's lines and functions are parsed only when a search first needs
// them. Units, lines and functions come from the descriptor's pool, while the two section buffers
// are freed by the cleanup function, after which lookups fail.
constexpr uint16_t TAG_compile_unit = 0x0011;
constexpr uint16_t TAG_entry_point = 0x0003, TAG_global_subroutine = 0x0006,
                   TAG_subroutine = 0x0014, TAG_inlined_subroutine = 0x001d;
// The low four bits of an attribute code select the form of its value, which is what parse_die
// switches on: 0x0111 has form 1, an address, and 0x0038 has form 8, a string.
constexpr uint16_t AT_sibling = 0x0012, AT_name = 0x0038, AT_low_pc = 0x0111,
                   AT_high_pc = 0x0121, AT_stmt_list = 0x0106;

// Covers low_pc up to but not including high_pc. The name stays null when the entry carries none.
struct dwarf1_func {
  dwarf1_func *prev;
  const char *name;
  uint64_t low_pc, high_pc;
};

struct dwarf1_line {
  uint64_t addr;
  uint64_t linenumber;
};

struct dwarf1_unit {
  dwarf1_unit *prev;
  const char *name;
  uint64_t low_pc, high_pc;
  // Kept apart from the offset because 0 is a valid place for a line table.
  bool has_stmt_list;
  uint64_t stmt_list_offset;
  // Null when the unit's entry shows no children, in which case no functions are read.
  const vexa_byte *first_child;
  uint64_t line_count;
  dwarf1_line *lines;
  dwarf1_func *func_list;
  bool funcs_read;
};

// Lives in the descriptor's pool. A null debug_section means the load failed or cleanup has run,
// and lookups then return false at once.
struct dwarf1_debug {
  vexa *abfd;
  asymbol **syms;
  dwarf1_unit *last_unit;
  vexa_byte *debug_section;
  const vexa_byte *debug_end;
  vexa_byte *line_section;
  const vexa_byte *line_end;
  // First entry not yet examined; everything before it has already been turned into units or
  // passed over.
  const vexa_byte *next_die;
  // Set before the first attempt at loading the line section, so a failed load is not repeated for
  // each unit.
  bool line_tried;
};

// Zeroed before parsing, so an absent attribute reads as 0 or null. The sibling is an offset from
// the section's start, with 0 meaning none.
struct dwarf1_die {
  uint64_t length;
  uint64_t sibling;
  uint64_t low_pc, high_pc;
  uint64_t stmt_list_offset;
  const char *name;
  bool has_stmt_list;
  uint16_t tag;
};

// Returns false when the length field is cut off, is 4 or less, or runs past `end`, and when a
// block inside overruns the entry. Callers then stop, since they have no dependable next position.
bool parse_die(vexa *abfd, dwarf1_die *die, const vexa_byte *p, const vexa_byte *end) {
  memset(die, 0, sizeof *die);
  byte_reader record = _vexa_dwarf_reader(abfd, p, end);
  die->length = record.u32();
  if (record.failed() || die->length <= 4 || die->length > record.size()) return false;
  // Confines attribute reads to this entry, so a damaged value cannot consume bytes of the next
  // one.
  byte_reader r = record.sub_reader_at(0, die->length);
  r.skip(4);
  // A length of 5 leaves one byte after the length field, too little for a tag. Tag 0 matches
  // nothing the callers look for, so they step over the entry.
  if (die->length < 6) {
    die->tag = 0;
    return true;
  }
  die->tag = r.u16();
  // A fixed-size value cut off by the entry's end is skipped, not failed.
  auto skip_at_most = [&r](size_t n) { r.skip(n < r.remaining() ? n : r.remaining()); };
  while (r.remaining() >= 2) {
    uint16_t attr = r.u16();
    switch (attr & 0xf) {
      case 1:  // address
        if (r.has(4)) {
          uint64_t value = r.u32();
          if (attr == AT_low_pc) die->low_pc = value;
          else if (attr == AT_high_pc) die->high_pc = value;
        } else {
          skip_at_most(4);
        }
        break;
      // Both forms are four bytes wide and share one path: AT_sibling (0x0012) arrives as form 2,
      // AT_stmt_list (0x0106) as form 6.
      case 2:  // reference
      case 6:  // 4-byte data
        if (r.has(4)) {
          uint64_t value = r.u32();
          if (attr == AT_sibling) {
            die->sibling = value;
          } else if (attr == AT_stmt_list) {
            die->stmt_list_offset = value;
            die->has_stmt_list = true;
          }
        } else {
          skip_at_most(4);
        }
        break;
      case 3:
      case 4: {
        // The block's own size comes first, in two or four bytes. If it overruns the entry, the
        // next attribute cannot be located and the whole parse fails.
        uint64_t block = r.unsigned_of((attr & 0xf) == 3 ? 2 : 4);
        if (r.failed() || !r.skip(block)) return false;
        break;
      }
      case 5:
        skip_at_most(2);
        break;
      case 7:
        skip_at_most(8);
        break;
      case 8: {
        const char *text = r.cstring();
        if (attr == AT_name) die->name = text;
        if (text == nullptr) return true;  // the name ran to the entry's end
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// Writes the outputs only on success, so a null buffer keeps meaning "not loaded". The buffer is
// released by the cleanup function.
bool load_relocated(dwarf1_debug *stash, const char *name, vexa_byte **buffer, const vexa_byte **end) {
  asection *msec = vexa_find_section(stash->abfd, name);
  if (msec == nullptr || (msec->flags & VEXA_SEC_HAS_CONTENTS) == 0) return false;
  vexa_byte *contents = _vexa_dwarf_section_contents(stash->abfd, msec, stash->syms);
  if (contents == nullptr) return false;
  *buffer = contents;
  *end = contents + _vexa_section_read_limit(stash->abfd, msec);
  return true;
}

// An offset outside the section gives an empty table and still succeeds, which lets unit_search go
// on to the functions. A section that cannot be loaded or a failed allocation returns false.
bool parse_line_table(dwarf1_debug *stash, dwarf1_unit *unit) {
  if (stash->line_section == nullptr) {
    if (stash->line_tried) return false;
    stash->line_tried = true;
    if (!load_relocated(stash, ".line", &stash->line_section, &stash->line_end)) return false;
  }
  vexa *abfd = stash->abfd;
  uint64_t size = stash->line_end - stash->line_section;
  // The offset is compared first so that the subtraction cannot wrap. The 8 bytes are the table's
  // length and its base address.
  if (unit->stmt_list_offset > size || size - unit->stmt_list_offset < 8) {
    unit->line_count = 0;
    return true;
  }
  byte_reader r = _vexa_dwarf_reader(abfd, stash->line_section, stash->line_end);
  r.seek((size_t)unit->stmt_list_offset);
  uint64_t length = r.u32();
  uint64_t base = r.u32();
  // Entries of 10 bytes: a 4-byte line, a 2-byte column, a 4-byte address offset.
  uint64_t count = length >= 8 ? (length - 8) / 10 : 0;
  // The stated length is capped by the bytes present: a length of 38 gives (38 - 8) / 10 = 3
  // entries, but with 25 bytes left only 2 are read.
  uint64_t room = r.remaining() / 10;
  if (count > room) count = room;
  // An empty table still gets one slot, because a non-null pointer marks the table as parsed.
  unit->lines = static_cast<dwarf1_line *>(vexa_pool_alloc(abfd, sizeof(dwarf1_line) * (count ? count : 1)));
  if (unit->lines == nullptr) return false;
  for (uint64_t n = 0; n < count; ++n) {
    unit->lines[n].linenumber = r.u32();
    r.skip(2);
    unit->lines[n].addr = base + r.u32();
  }
  unit->line_count = count;
  return true;
}

// Follows siblings from the first child, so functions nested inside other entries are not visited.
// The flag is set first, so the walk is made once per unit even if it fails midway.
bool parse_functions(dwarf1_debug *stash, dwarf1_unit *unit) {
  unit->funcs_read = true;
  const vexa_byte *p = unit->first_child;
  while (p != nullptr && p < stash->debug_end) {
    dwarf1_die die;
    if (!parse_die(stash->abfd, &die, p, stash->debug_end)) return false;
    if (die.tag == TAG_entry_point || die.tag == TAG_global_subroutine ||
        die.tag == TAG_subroutine || die.tag == TAG_inlined_subroutine) {
      auto *f = static_cast<dwarf1_func *>(vexa_pool_alloc_zeroed(stash->abfd, sizeof(dwarf1_func)));
      if (f == nullptr) return false;
      f->name = die.name;
      f->low_pc = die.low_pc;
      f->high_pc = die.high_pc;
      f->prev = unit->func_list;
      unit->func_list = f;
    }
    // Siblings only move forward, so the walk ends.
    if (die.sibling == 0) break;
    const vexa_byte *next = stash->debug_section + die.sibling;
    if (die.sibling >= (uint64_t)(stash->debug_end - stash->debug_section) || next <= p) break;
    p = next;
  }
  return true;
}

// Succeeds if either a line or a function is found; the file name is set only along with a line.
// Functions are searched from the last one read to the first.
bool unit_search(dwarf1_debug *stash, dwarf1_unit *unit, uint64_t address, const char **filename,
                 const char **functionname, unsigned *line) {
  if (!unit->has_stmt_list) return false;
  if (unit->lines == nullptr && !parse_line_table(stash, unit)) return false;
  if (!unit->funcs_read && unit->first_child != nullptr && !parse_functions(stash, unit))
    return false;
  bool line_found = false;
  // An entry covers addresses up to the next entry's, so the last one only closes a range. With
  // entries at 0x100, 0x108 and 0x110, address 0x10a takes the second and 0x110 matches none.
  // Writing `i + 1 <` also keeps a count of 0 from wrapping.
  for (uint64_t i = 0; i + 1 < unit->line_count; ++i) {
    if (unit->lines[i].addr <= address && unit->lines[i + 1].addr > address) {
      *filename = unit->name;
      *line = (unsigned)unit->lines[i].linenumber;
      line_found = true;
      break;
    }
  }
  bool func_found = false;
  for (dwarf1_func *f = unit->func_list; f != nullptr; f = f->prev)
    if (address >= f->low_pc && address < f->high_pc) {
      *functionname = f->name;
      func_found = true;
      break;
    }
  return line_found || func_found;
}

}  // namespace

bool _vexa_dwarf1_lookup_line(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                              const char **filename_out, const char **functionname_out,
                              unsigned *line_out, void **pinfo) {
  *filename_out = nullptr;
  *functionname_out = nullptr;
  *line_out = 0;
  uint64_t address = section->vma + offset;
  auto *stash = static_cast<dwarf1_debug *>(*pinfo);
  // The state is published before the section is loaded, so a failed load is remembered and later
  // calls stop at the null check below.
  if (stash == nullptr) {
    stash = static_cast<dwarf1_debug *>(vexa_pool_alloc_zeroed(abfd, sizeof(dwarf1_debug)));
    if (stash == nullptr) return false;
    *pinfo = stash;
    stash->abfd = abfd;
    stash->syms = symbols;
    if (!load_relocated(stash, ".debug", &stash->debug_section, &stash->debug_end)) return false;
    stash->next_die = stash->debug_section;
  }
  if (stash->debug_section == nullptr) return false;

  // The first unit covering the address decides the result, even when its search finds nothing.
  for (dwarf1_unit *u = stash->last_unit; u != nullptr; u = u->prev)
    if (address >= u->low_pc && address < u->high_pc)
      return unit_search(stash, u, address, filename_out, functionname_out, line_out);

  while (stash->next_die != nullptr && stash->next_die < stash->debug_end) {
    const vexa_byte *here = stash->next_die;
    dwarf1_die die;
    if (!parse_die(abfd, &die, here, stash->debug_end)) return false;
    dwarf1_unit *unit = nullptr;
    if (die.tag == TAG_compile_unit) {
      unit = static_cast<dwarf1_unit *>(vexa_pool_alloc_zeroed(abfd, sizeof(dwarf1_unit)));
      if (unit == nullptr) return false;
      unit->name = die.name;
      unit->low_pc = die.low_pc;
      unit->high_pc = die.high_pc;
      unit->has_stmt_list = die.has_stmt_list;
      unit->stmt_list_offset = die.stmt_list_offset;
      const vexa_byte *child = here + die.length;
      // An entry's children follow it directly, so a sibling that starts right there means it has
      // none. Without a sibling, no children are assumed.
      if (die.sibling != 0 && child < stash->debug_end &&
          stash->debug_section + die.sibling != child)
        unit->first_child = child;
      unit->prev = stash->last_unit;
      stash->last_unit = unit;
    }
    // Siblings are followed forward only, so that the walk always ends.
    const vexa_byte *next = here + die.length;
    uint64_t size = stash->debug_end - stash->debug_section;
    // A sibling at or past the section's end finishes the walk. One that points backwards or at
    // this entry is ignored in favour of the entry's own length.
    if (die.sibling >= size)
      next = stash->debug_end;
    else if (die.sibling != 0 && stash->debug_section + die.sibling > here)
      next = stash->debug_section + die.sibling;
    // Saved before the search returns, so the next call resumes after this unit, which is by then
    // in the list.
    stash->next_die = next;
    if (unit != nullptr && address >= unit->low_pc && address < unit->high_pc)
      return unit_search(stash, unit, address, filename_out, functionname_out, line_out);
  }
  return false;
}

// The state itself stays in the pool; clearing its pointers makes a second cleanup harmless, as
// free accepts null.
void _vexa_dwarf1_cleanup(vexa *, void **pinfo) {
  if (pinfo == nullptr || *pinfo == nullptr) return;
  auto *stash = static_cast<dwarf1_debug *>(*pinfo);
  free(stash->debug_section);
  free(stash->line_section);
  stash->debug_section = stash->line_section = nullptr;
  stash->debug_end = stash->line_end = nullptr;
  stash->next_die = nullptr;
}
