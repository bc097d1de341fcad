// Abbreviation tables, attribute forms with their string and address
// indirections, and compilation-unit headers.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/dwarf_names.h"
#include "vexa/descriptor.h"
#include "vexa/dwarf2_internal.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/target.h"

namespace {

// These two GNU forms hold offsets into the alternate debug file: FORM_GNU_ref_alt is kept as a
// plain number, FORM_GNU_strp_alt is turned into a string from that file.
constexpr uint32_t FORM_GNU_ref_alt = 0x1f20;
constexpr uint32_t FORM_GNU_strp_alt = 0x1f21;

// Key of a file's comp_unit_tree: the bytes of one unit from its length field up to, but not
// including, `end`. Each key is its own malloc block, which the tree frees through free_extent;
// lookups use a key on the stack.
struct unit_extent {
  const vexa_byte *start;
  const vexa_byte *end;
};

// Two extents are equal when either holds the other's first or last byte.
int compare_extents(splay_tree_key a, splay_tree_key b) {
  const unit_extent *x = reinterpret_cast<const unit_extent *>(a);
  const unit_extent *y = reinterpret_cast<const unit_extent *>(b);
  auto holds = [](const unit_extent *r, const vexa_byte *p) { return p >= r->start && p < r->end; };
  // With [10,20) in the tree, the one-byte key [15,16) compares equal, so a search for a single
  // position finds the unit around it. [20,30) does not, since `end` is exclusive. The order is
  // consistent only while the stored extents are disjoint, which _vexa_stash_comp_unit checks
  // before it inserts.
  if (holds(x, y->start) || holds(x, y->end - 1) || holds(y, x->start) || holds(y, x->end - 1))
    return 0;
  return x->start < y->start ? -1 : 1;
}

void free_extent(splay_tree_key key) { free(reinterpret_cast<void *>(key)); }

// Only the attribute arrays come from realloc and are freed here. The buckets and entries belong
// to the pool of the stash's owner, so walking a->next after the free is valid.
void free_abbrev_table(dwarf_abbrev_entry **table) {
  for (unsigned i = 0; i < ABBREV_HASH_SIZE; ++i)
    for (dwarf_abbrev_entry *a = table[i]; a != nullptr; a = a->next) {
      free(a->attributes);
      a->attributes = nullptr;
    }
}

bool data_big_endian(const vexa *abfd) {
  return abfd->target != nullptr && abfd->target->byteorder == vexa_endian_big;
}

// An empty string reads as none.
const char *read_string(byte_reader &r) {
  const char *text = r.cstring();
  return text != nullptr && *text != '\0' ? text : nullptr;
}

// Offsets are as wide as the table that holds them says: a unit's entries
// take the unit's size, a line table's header its own.
uint64_t read_offset(unsigned offset_size, byte_reader &r, bool *ok) {
  // The reader moves on even if the caller then drops the offset. `ok` tells a real offset from
  // one read past the end.
  uint64_t offset = r.unsigned_of(offset_size);
  *ok = !r.failed();
  return offset;
}

const char *string_at(const vexa_byte *buffer, vexa_size_type size, uint64_t offset) {
  // An offset equal to the size is already outside, so a missing section of size 0 gives null for
  // every offset.
  if (offset >= size) return nullptr;
  return reinterpret_cast<const char *>(buffer + offset);
}

// Reads an offset from `r`, loads the section named by `row` into the given buffer of `file`, and
// returns the string at that offset. The offset is taken before anything can fail, so `r` stands
// at the next attribute even when the result is null. An empty string also gives null, as in
// read_string.
const char *fetch_string_from(comp_unit *unit, dwarf2_debug_file *file, unsigned row,
                              vexa_byte **buffer, vexa_size_type *size, byte_reader &r,
                              unsigned offset_size) {
  bool ok;
  uint64_t offset = read_offset(offset_size, r, &ok);
  if (!ok || file->abfd == nullptr) return nullptr;
  if (!_vexa_load_debug_section_bytes(file, &unit->stash->debug_sections[row], offset,
                                buffer, size))
    return nullptr;
  const char *s = string_at(*buffer, *size, offset);
  return s != nullptr && *s != '\0' ? s : nullptr;
}

const char *fetch_debug_str(comp_unit *unit, byte_reader &r, unsigned offset_size) {
  dwarf2_debug_file *f = unit->file;
  return fetch_string_from(unit, f, debug_str, &f->dwarf_str_buffer, &f->dwarf_str_size, r,
                           offset_size);
}

const char *fetch_line_str(comp_unit *unit, byte_reader &r, unsigned offset_size) {
  dwarf2_debug_file *f = unit->file;
  return fetch_string_from(unit, f, debug_line_str, &f->dwarf_line_str_buffer,
                           &f->dwarf_line_str_size, r, offset_size);
}

const char *fetch_alt_debug_str(comp_unit *unit, byte_reader &r, unsigned offset_size) {
  dwarf2_debug *stash = unit->stash;
  // The alternate file is opened at the first string that needs it. If it cannot be had, the
  // offset must still be consumed, or the attributes after this one would be read from the wrong
  // place.
  if (stash->alt.abfd == nullptr && !_vexa_dwarf_open_alt_file(stash, nullptr)) {
    bool ok;
    read_offset(offset_size, r, &ok);
    return nullptr;
  }
  dwarf2_debug_file *f = &stash->alt;
  return fetch_string_from(unit, f, debug_str_alt, &f->dwarf_str_buffer, &f->dwarf_str_size, r,
                           offset_size);
}

// Takes two steps: the index picks an entry in the string offsets table, counted from the unit's
// base, and that entry is an offset into the string section. Both sections are loaded whole into
// the file's buffers and serve its other units too. Unlike fetch_string_from, this returns an
// empty string as it is, not as null.
const char *fetch_indexed_string(comp_unit *unit, uint64_t index) {
  dwarf2_debug *stash = unit->stash;
  if (stash == nullptr) return nullptr;
  dwarf2_debug_file *f = unit->file;
  const debug_section_names *names = stash->debug_sections;
  if (!_vexa_load_debug_section_bytes(f, &names[debug_str], 0, &f->dwarf_str_buffer,
                                &f->dwarf_str_size) ||
      !_vexa_load_debug_section_bytes(f, &names[debug_str_offsets], 0,
                                &f->dwarf_str_offsets_buffer, &f->dwarf_str_offsets_size))
    return nullptr;
  uint64_t position;
  if (!indexed_position(unit->dwarf_str_offset, index, unit->offset_size,
                        f->dwarf_str_offsets_size, &position))
    return nullptr;
  // The reader spans the whole table because `position` counts from the start of the section, not
  // from the unit's base.
  byte_reader entry = _vexa_dwarf_reader(unit->abfd, f->dwarf_str_offsets_buffer,
                                   f->dwarf_str_offsets_buffer + f->dwarf_str_offsets_size);
  entry.seek((size_t)position);
  uint64_t offset = entry.unsigned_of(unit->offset_size);
  return string_at(f->dwarf_str_buffer, f->dwarf_str_size, offset);
}

bool is_strx_form(uint32_t form) {
  return form == DW_FORM_strx || form == DW_FORM_strx1 || form == DW_FORM_strx2 ||
         form == DW_FORM_strx3 || form == DW_FORM_strx4;
}

bool is_addrx_form(uint32_t form) {
  return form == DW_FORM_addrx || form == DW_FORM_addrx1 || form == DW_FORM_addrx2 ||
         form == DW_FORM_addrx3 || form == DW_FORM_addrx4;
}

// The format attribute stands on a separate declaration because GCC does not accept it after the
// declarator of a definition. It lets the compiler check the arguments against the format at each
// call.
void invalid(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the message and sets the value-invalid error; the caller still has to return its own
// failure.
void invalid(const char *format, ...) {
  va_list args;
  va_start(args, format);
  _vexa_emit_error_message_va(format, args);
  va_end(args);
  vexa_set_error(vexa_err_value_invalid);
}

// Cuts a "host.:/dir" prefix so that the directory starts at the "/".
const char *trim_comp_dir(const char *dir) {
  if (dir == nullptr) return nullptr;
  const char *colon = strchr(dir, ':');
  // "build.:/src" becomes "/src", while "C:/src" stays whole because no dot precedes the colon.
  // The test against `dir` comes before colon[-1], which would otherwise read ahead of the string
  // when it starts with a colon. The result points into the same string, so nothing is allocated.
  if (colon != nullptr && colon != dir && colon[-1] == '.' && colon[1] == '/') return colon + 1;
  return dir;
}

// The length of a block form's data, read from before it where it is given.
uint64_t block_length(uint32_t form, byte_reader &info) {
  if (form == DW_FORM_block1) return info.u8();
  if (form == DW_FORM_block2) return info.u16();
  if (form == DW_FORM_block4) return info.u32();
  // DW_FORM_data16 has a fixed size and no length field, so nothing is read from `info` here.
  // Treating it as a block lets 16 bytes pass through a value that has room for only 64 bits.
  if (form == DW_FORM_data16) return 16;
  return info.uleb128();
}

}  // namespace

byte_reader _vexa_dwarf_reader(const vexa *abfd, const vexa_byte *from, const vexa_byte *to) {
  vexa_endian order = data_big_endian(abfd) ? vexa_endian_big : vexa_endian_little;
  // A null or reversed range gives an empty reader, so a section that was not loaded shows up as
  // failed reads and not as a wild pointer. A file without a target is read as little endian.
  if (from == nullptr || to < from) return byte_reader(nullptr, 0, order);
  return byte_reader(from, (size_t)(to - from), order);
}

uint64_t _vexa_read_address(comp_unit *unit, byte_reader &r) {
  vexa *abfd = unit->abfd;
  // Sign extension is asked of the ELF services, which may be absent, and only for ELF files. Only
  // an answer above zero turns it on; zero or a negative answer leaves the address unsigned.
  bool sign = abfd->target->flavour == vexa_flavour_elf && _vexa_elf_services != nullptr &&
              _vexa_elf_services->sign_extend_vma != nullptr &&
              _vexa_elf_services->sign_extend_vma(abfd) > 0;
  return r.word(unit->addr_size, sign);
}

// Tells whether the value may be taken as a number from `u`. Block forms, DW_FORM_data16 among
// them, hold a pointer there and are left out, as are the string forms. DW_FORM_rnglistx and
// DW_FORM_loclistx are left out too: they hold an index into a list table, so DW_AT_ranges is
// tested with ranges_form instead.
bool _vexa_form_is_integer(const dwarf_attribute_value *attr) {
  switch (attr->form) {
    case DW_FORM_addr: case DW_FORM_data1: case DW_FORM_data2: case DW_FORM_data4:
    case DW_FORM_data8: case DW_FORM_flag: case DW_FORM_sdata: case DW_FORM_udata:
    case DW_FORM_ref_addr: case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4:
    case DW_FORM_ref8: case DW_FORM_ref_udata: case DW_FORM_sec_offset:
    case DW_FORM_flag_present: case DW_FORM_addrx: case DW_FORM_ref_sig8:
    case DW_FORM_implicit_const: case DW_FORM_addrx1: case DW_FORM_addrx2:
    case DW_FORM_addrx3: case DW_FORM_addrx4: case FORM_GNU_ref_alt:
      return true;
    default:
      return false;
  }
}

bool _vexa_form_is_string(const dwarf_attribute_value *attr) {
  switch (attr->form) {
    case DW_FORM_string: case DW_FORM_strp: case DW_FORM_strx: case DW_FORM_line_strp:
    case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4:
    case FORM_GNU_strp_alt:
      return true;
    default:
      return false;
  }
}

// Looks up entry `index` of the unit's address table. On failure it returns false with *address
// set to 0, so a caller that must tell a real address 0 from a missing one has to look at the
// result.
bool _vexa_indexed_address(comp_unit *unit, uint64_t index, uint64_t *address) {
  *address = 0;
  dwarf2_debug *stash = unit->stash;
  // The table starts after its header, so a base of 0 is none.
  if (stash == nullptr || unit->dwarf_addr_offset == 0) return false;
  dwarf2_debug_file *f = unit->file;
  // The section is loaded on first use and kept in the file. addrx_forms_plain relies on this:
  // once the buffer is there, a lookup loads nothing.
  if (f->dwarf_addr_buffer == nullptr &&
      !_vexa_load_debug_section_bytes(f, &stash->debug_sections[debug_addr], 0,
                                      &f->dwarf_addr_buffer, &f->dwarf_addr_size))
    return false;
  uint64_t position;
  if (!indexed_position(unit->dwarf_addr_offset, index, unit->addr_size, f->dwarf_addr_size,
                        &position))
    return false;
  // Units with 2-byte addresses are accepted by parse_comp_unit but get no indexed addresses.
  if (unit->addr_size != 4 && unit->addr_size != 8) return false;
  byte_reader entry = _vexa_dwarf_reader(unit->abfd, f->dwarf_addr_buffer, f->dwarf_addr_buffer + f->dwarf_addr_size);
  entry.seek((size_t)position);
  *address = entry.unsigned_of(unit->addr_size);
  return true;
}

uint64_t _vexa_fetch_indexed_address(comp_unit *unit, uint64_t index) {
  uint64_t address;
  // The result can be dropped because the callee writes 0 before it tries anything; callers here
  // cannot tell a failure from address 0.
  _vexa_indexed_address(unit, index, &address);
  return address;
}

// The tree owns its keys but not its values: the units come from the pool and have no free
// function here.
splay_tree_t _vexa_new_unit_tree() { return splay_tree_create(compare_extents, free_extent, nullptr); }

// Counterpart of the malloc in _vexa_read_abbrevs. The table itself stays with the pool.
void _vexa_free_abbrev_cache_entry(void *entry) {
  abbrev_cache_entry *e = static_cast<abbrev_cache_entry *>(entry);
  free_abbrev_table(e->table);
  free(e);
}

dwarf_abbrev_entry *_vexa_lookup_abbrev(uint32_t number, dwarf_abbrev_entry **table) {
  // Numbers that share a bucket are chained, so the number has to be compared as well: N and N +
  // ABBREV_HASH_SIZE land in the same chain.
  for (dwarf_abbrev_entry *a = table[number % ABBREV_HASH_SIZE]; a != nullptr; a = a->next)
    if (a->number == number) return a;
  return nullptr;
}

// Returns the abbreviation table at `offset`, parsing it once per file and offset. Units that name
// the same offset share one table, which the cache owns, so callers must neither change nor free
// it. Null means that the section could not be loaded or memory ran out.
dwarf_abbrev_entry **_vexa_read_abbrevs(vexa *abfd, uint64_t offset, dwarf2_debug *stash,
                                  dwarf2_debug_file *file) {
  abbrev_cache_entry key = {offset, nullptr};
  void *cached = htab_lookup(file->abbrev_offsets, &key);
  if (cached != nullptr) return static_cast<abbrev_cache_entry *>(cached)->table;

  if (!_vexa_load_debug_section_bytes(file, &stash->debug_sections[debug_abbrev],
                                offset, &file->dwarf_abbrev_buffer, &file->dwarf_abbrev_size))
    return nullptr;
  auto **table = static_cast<dwarf_abbrev_entry **>(
      vexa_pool_alloc_zeroed(stash->owner, sizeof(dwarf_abbrev_entry *) * ABBREV_HASH_SIZE));
  if (table == nullptr) return nullptr;
  byte_reader r = _vexa_dwarf_reader(abfd, file->dwarf_abbrev_buffer, file->dwarf_abbrev_buffer + file->dwarf_abbrev_size);
  r.seek((size_t)offset);
  uint32_t number = (uint32_t)r.uleb128();
  bool failed = false;
  // A number of 0 closes the table. The loop also stops at the end of the section, when memory
  // runs out, or at a number that was already seen.
  while (number != 0) {
    auto *a = static_cast<dwarf_abbrev_entry *>(
        vexa_pool_alloc_zeroed(stash->owner, sizeof(dwarf_abbrev_entry)));
    if (a == nullptr) {
      failed = true;
      break;
    }
    a->number = number;
    a->tag = (uint32_t)r.uleb128();
    a->has_children = r.u8() != 0;
    for (;;) {
      uint32_t name = (uint32_t)r.uleb128();
      uint32_t form = (uint32_t)r.uleb128();
      // -1 only fills the field for other forms. DW_FORM_implicit_const keeps its constant here in
      // the table, so it must be read before the next name or the pairs fall out of step.
      int64_t implicit = -1;
      if (form == DW_FORM_implicit_const) implicit = r.sleb128();
      // The closing pair is tested after its form has been read too, since both of its zeros have
      // to be consumed.
      if (name == 0) break;
      // The array grows in steps of four, at counts 0, 4, 8 and so on: the fifth attribute finds a
      // count of 4 and makes room for 8. If realloc fails, the old array is still held by
      // `a->attributes`.
      if (a->attribute_count % 4 == 0) {
        void *grown = realloc(a->attributes, (a->attribute_count + 4) * sizeof(dwarf_abbrev_attribute));
        if (grown == nullptr) {
          failed = true;
          break;
        }
        a->attributes = static_cast<dwarf_abbrev_attribute *>(grown);
      }
      a->attributes[a->attribute_count++] = {name, form, implicit};
      // A cut-off table: nothing more to read.
      if (exhausted(r)) break;
    }
    unsigned bucket = number % ABBREV_HASH_SIZE;
    // The entry is linked before `failed` is tested, so that free_abbrev_table also finds the
    // attributes of an entry that was broken off halfway.
    a->next = table[bucket];
    table[bucket] = a;
    if (failed || exhausted(r)) break;
    number = (uint32_t)r.uleb128();
    // A repeated number means that the table has run on into something else, such as the next
    // table without a closing 0. The first entry with a number is the one that stays.
    if (_vexa_lookup_abbrev(number, table) != nullptr) break;
  }
  auto *entry = static_cast<abbrev_cache_entry *>(malloc(sizeof(abbrev_cache_entry)));
  // The slot is taken only once the entry is complete: an empty reserved
  // slot must not stay behind.
  void **slot = failed || entry == nullptr ? nullptr
                                           : htab_slot(file->abbrev_offsets, &key, HTAB_INSERT);
  // Each way to get here is a failed allocation, hence the one error code. `entry` may be null,
  // which free accepts.
  if (slot == nullptr) {
    free(entry);
    free_abbrev_table(table);
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
  entry->offset = offset;
  entry->table = table;
  *slot = entry;
  return table;
}

// Reads one value of the given form from `info` into `attr`. `offset_size` is passed apart from
// the unit so that a line table can give its own. attr->form ends as the form that was really
// read, after indirections. A true result does not promise a value: strings may be null, blocks
// empty, and `unknown` marks an address that could not be found.
bool _vexa_decode_attribute_value(dwarf_attribute_value *attr, uint32_t form, int64_t implicit_const,
                            comp_unit *unit, byte_reader &info, unsigned offset_size) {
  attr->form = form;
  attr->unknown = false;
  attr->u.val = 0;
  // DW_FORM_flag_present takes no bytes, so it may stand at the very end of the unit.
  if (exhausted(info) && form != DW_FORM_flag_present) {
    invalid("DWARF error: info pointer extends beyond end of attributes");
    return false;
  }
  // Indirect forms are unwound in a loop: a hostile chain must not recurse.
  while (form == DW_FORM_indirect) {
    if (exhausted(info)) {
      invalid("DWARF error: info pointer extends beyond end of attributes");
      return false;
    }
    form = (uint32_t)info.uleb128();
    // Behind an indirection the constant follows the form in `info` itself, so it replaces the one
    // passed in from the abbreviation table.
    if (form == DW_FORM_implicit_const) implicit_const = info.sleb128();
    attr->form = form;
    if (exhausted(info) && form != DW_FORM_flag_present && form != DW_FORM_implicit_const) {
      invalid("DWARF error: info pointer extends beyond end of attributes");
      return false;
    }
  }
  switch (form) {
    case DW_FORM_flag_present:
      attr->u.val = 1;
      break;
    case DW_FORM_ref_addr:
      // Version 2 gave this reference the size of an address, later versions the size of an
      // offset. With 8-byte addresses and 4-byte offsets, version 2 reads 8 bytes and version 3
      // reads 4; the wrong choice would shift every attribute that follows.
      if (unit->version >= 3) {
        bool ok;
        attr->u.val = read_offset(offset_size, info, &ok);
        break;
      }
      [[fallthrough]];
    case DW_FORM_addr:
      attr->u.val = _vexa_read_address(unit, info);
      break;
    case FORM_GNU_ref_alt:
    case DW_FORM_sec_offset: {
      bool ok;
      attr->u.val = read_offset(offset_size, info, &ok);
      break;
    }
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block1:
    case DW_FORM_block:
    case DW_FORM_exprloc:
    case DW_FORM_data16: {
      uint64_t length = block_length(form, info);
      auto *blk = static_cast<dwarf_block_value *>(
          vexa_pool_alloc_zeroed(unit->stash->owner, sizeof(dwarf_block_value)));
      if (blk == nullptr) return false;
      // A block longer than the rest is left empty.
      std::span<const vexa_byte> data = info.bytes(length);
      // The block was allocated zeroed, so skipping this leaves size 0 and null data while the
      // decode still succeeds. The data is not copied: blk->data is valid only as long as the
      // memory that `info` reads.
      if (!info.failed()) {
        blk->size = (uint32_t)length;
        blk->data = data.data();
      }
      attr->u.blk = blk;
      break;
    }
    case DW_FORM_ref1:
    case DW_FORM_flag:
    case DW_FORM_data1:
      attr->u.val = info.u8();
      break;
    case DW_FORM_data2:
    case DW_FORM_ref2:
      attr->u.val = info.u16();
      break;
    case DW_FORM_ref4:
    case DW_FORM_data4:
      attr->u.val = info.u32();
      break;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
      attr->u.val = info.u64();
      break;
    case DW_FORM_string:
      attr->u.str = read_string(info);
      break;
    case DW_FORM_strp:
      attr->u.str = fetch_debug_str(unit, info, offset_size);
      break;
    case DW_FORM_line_strp:
      attr->u.str = fetch_line_str(unit, info, offset_size);
      break;
    case FORM_GNU_strp_alt:
      attr->u.str = fetch_alt_debug_str(unit, info, offset_size);
      break;
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_strx: {
      // The four fixed-width forms have consecutive codes, so the difference gives the width in
      // bytes: DW_FORM_strx3 - DW_FORM_strx1 + 1 is 3.
      uint64_t index = form == DW_FORM_strx ? info.uleb128() : info.unsigned_of(form - DW_FORM_strx1 + 1);
      // With a base the string is fetched at once. Without one, inside the unit's own entry, the
      // raw index is left in u.val for parse_comp_unit, which fetches the string when the entry
      // has been read.
      if (unit->dwarf_str_offset != 0)
        attr->u.str = fetch_indexed_string(unit, index);
      else if (unit->reading_unit_entry)
        attr->u.val = index;
      else
        attr->u.str = nullptr;  // no base: an index is no string
      break;
    }
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4:
    case DW_FORM_addrx: {
      uint64_t index = form == DW_FORM_addrx ? info.uleb128() : info.unsigned_of(form - DW_FORM_addrx1 + 1);
      // Outside the unit's own entry a missing base makes the lookup fail, and the value is marked
      // unknown rather than passed off as address 0.
      if (unit->dwarf_addr_offset == 0 && unit->reading_unit_entry)
        attr->u.val = index;  // resolved once the entry's base is read
      else
        attr->unknown = !_vexa_indexed_address(unit, index, &attr->u.val);
      break;
    }
    case DW_FORM_sdata:
      attr->u.sval = info.sleb128();
      break;
    case DW_FORM_rnglistx:
    case DW_FORM_loclistx:
    case DW_FORM_ref_udata:
    case DW_FORM_udata:
      attr->u.val = info.uleb128();
      break;
    case DW_FORM_implicit_const:
      // The value now sits in u.sval like any signed constant, so the form is renamed and users of
      // `attr` need no case of their own for it.
      attr->form = DW_FORM_sdata;
      attr->u.sval = implicit_const;
      break;
    default:
      // The size of an unknown form is unknown too, so nothing after it in the entry could be
      // read.
      invalid("DWARF error: invalid or unhandled FORM value: %#x", form);
      return false;
  }
  return true;
}

namespace {

// Whether index forms can be skipped without decoding them: where that could
// print, load a section or fail, the value is decoded.
bool strx_forms_plain(const comp_unit *unit) {
  // Without a base or a stash the decode comes down to reading the index. With both buffers
  // present nothing is left to load.
  const dwarf2_debug_file *f = unit->file;
  return unit->dwarf_str_offset == 0 || unit->stash == nullptr ||
         (f->dwarf_str_buffer != nullptr && f->dwarf_str_offsets_buffer != nullptr);
}

bool addrx_forms_plain(const comp_unit *unit) {
  return unit->stash == nullptr || unit->dwarf_addr_offset == 0 || unit->file->dwarf_addr_buffer != nullptr;
}

// The reads of the decode of a form, without what it would do with the
// value; false for the forms that must be decoded.
[[gnu::always_inline]] inline bool skip_plain_form(uint32_t form, comp_unit *unit, byte_reader &info) {
  switch (form) {
    case DW_FORM_flag_present: case DW_FORM_implicit_const: return true;
    case DW_FORM_ref1: case DW_FORM_flag: case DW_FORM_data1: info.u8(); return true;
    case DW_FORM_ref2: case DW_FORM_data2: info.u16(); return true;
    case DW_FORM_ref4: case DW_FORM_data4: info.u32(); return true;
    case DW_FORM_ref8: case DW_FORM_data8: case DW_FORM_ref_sig8: info.u64(); return true;
    case DW_FORM_sdata: info.sleb128(); return true;
    case DW_FORM_udata: case DW_FORM_ref_udata: case DW_FORM_rnglistx: case DW_FORM_loclistx:
    case DW_FORM_strx: case DW_FORM_addrx:
      info.uleb128();
      return true;
    case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4:
      info.unsigned_of(form - DW_FORM_strx1 + 1);
      return true;
    case DW_FORM_addrx1: case DW_FORM_addrx2: case DW_FORM_addrx3: case DW_FORM_addrx4:
      info.unsigned_of(form - DW_FORM_addrx1 + 1);
      return true;
    // The unit's own offset size is right here because _vexa_read_attribute passes the same one to
    // the decoder.
    case DW_FORM_sec_offset: case FORM_GNU_ref_alt: info.unsigned_of(unit->offset_size); return true;
    case DW_FORM_addr: _vexa_read_address(unit, info); return true;
    case DW_FORM_string: info.cstring(); return true;
    case DW_FORM_block1: case DW_FORM_block2: case DW_FORM_block4: case DW_FORM_block:
    case DW_FORM_exprloc: case DW_FORM_data16:
      info.bytes(block_length(form, info));
      return true;
    // Forms such as DW_FORM_strp, DW_FORM_indirect and DW_FORM_ref_addr end here, as do unknown
    // ones. The full decode then handles loading, version differences and error messages.
    default:
      return false;
  }
}

}  // namespace

bool _vexa_skip_attribute(const dwarf_abbrev_attribute *spec, comp_unit *unit, byte_reader &info) {
  uint32_t form = spec->form;
  // At the end of the data the decoder is called on purpose, since it reports the overrun and
  // returns false.
  bool plain = !exhausted(info);
  if (plain && is_strx_form(form))
    plain = strx_forms_plain(unit);
  else if (plain && is_addrx_form(form))
    plain = addrx_forms_plain(unit);
  if (plain && skip_plain_form(form, unit, info)) return true;
  dwarf_attribute_value dropped;
  // The value is thrown away; what counts is the place of the reader and whether the decode
  // failed.
  return _vexa_read_attribute(&dropped, spec, unit, info);
}

// Moves `info` past all attributes of one entry, with the same outcome as _vexa_skip_attribute on
// each. False means that a decode failed and `info` cannot be taken to stand at the next entry.
bool _vexa_skip_attributes(const dwarf_abbrev_entry *abbrev, comp_unit *unit, byte_reader &info) {
  // Asked once an entry: the answers change only by a decode, after which
  // they are asked again.
  bool strx_plain = strx_forms_plain(unit), addrx_plain = addrx_forms_plain(unit);
  for (uint32_t i = 0; i < abbrev->attribute_count; ++i) {
    const dwarf_abbrev_attribute *spec = &abbrev->attributes[i];
    uint32_t form = spec->form;
    bool plain = !exhausted(info) && (strx_plain || !is_strx_form(form)) && (addrx_plain || !is_addrx_form(form));
    if (plain && skip_plain_form(form, unit, info)) continue;
    dwarf_attribute_value dropped;
    if (!_vexa_read_attribute(&dropped, spec, unit, info)) return false;
    // A decode may have loaded the string or address sections. The first indexed string of a file
    // can thus take the slow path and those after it the short one.
    strx_plain = strx_forms_plain(unit);
    addrx_plain = addrx_forms_plain(unit);
  }
  return true;
}

bool _vexa_read_attribute(dwarf_attribute_value *attr, const dwarf_abbrev_attribute *spec, comp_unit *unit,
                    byte_reader &info) {
  attr->name = spec->name;
  return _vexa_decode_attribute_value(attr, spec->form, spec->implicit_const, unit, info,
                                      unit->offset_size);
}

namespace {

// Applies one attribute of the unit's own entry; false when it fails the unit.
bool apply_unit_attribute(comp_unit *unit, const dwarf_attribute_value *attr, uint32_t tag,
                          bool check_forms, uint64_t *low_pc, uint64_t *high_pc,
                          bool *high_relative, bool *extent_unknown) {
  // `check_forms` is true for attributes applied straight from the entry and false for the
  // deferred ones. With false, the form tests guarded by it are passed over and the function
  // returns true on every path.
  bool integer = !check_forms || _vexa_form_is_integer(attr);
  // An address that cannot be had gives no low or high end, and no base.
  if (attr->unknown) {
    // A missing end must not be taken for 0: with a relative high end, that would record a range
    // starting at 0 for a unit that lies elsewhere.
    if (attr->name == DW_AT_low_pc || attr->name == DW_AT_high_pc) *extent_unknown = true;
    return true;
  }
  switch (attr->name) {
    case DW_AT_stmt_list:
      if (integer) {
        unit->stmtlist = true;
        unit->line_offset = attr->u.val;
      }
      break;
    case DW_AT_name:
      if (_vexa_form_is_string(attr)) unit->name = attr->u.str;
      break;
    case DW_AT_low_pc:
      if (integer) {
        *low_pc = attr->u.val;
        // A skeleton stands for its split unit, whose base it holds.
        if (tag == DW_TAG_compile_unit || tag == DW_TAG_skeleton_unit)
          unit->base_address = *low_pc;
      }
      break;
    case DW_AT_high_pc:
      if (integer) {
        *high_pc = attr->u.val;
        *high_relative = !high_pc_is_address(attr->form);
      }
      break;
    case DW_AT_ranges:
      // A form that cannot name a range list is ignored, while a list that cannot be read fails
      // the whole unit.
      if ((!check_forms || ranges_form(attr)) &&
          !_vexa_read_ranges_attribute(unit, &unit->arange, &unit->file->trie_root, attr) &&
          check_forms)
        return false;
      break;
    case DW_AT_comp_dir:
      if (!_vexa_form_is_string(attr)) {
        _vexa_emit_error_message(
            "DWARF error: DW_AT_comp_dir attribute encountered with a non-string form");
        unit->comp_dir = nullptr;
      } else {
        unit->comp_dir = trim_comp_dir(attr->u.str);
      }
      break;
    case DW_AT_language:
      if (integer) unit->lang = (uint32_t)attr->u.val;
      break;
    case DW_AT_addr_base:
      // Takes effect at once: indexed addresses later in the entry are resolved as they are read,
      // and only those before it need deferring. The string base below works the same way.
      unit->dwarf_addr_offset = attr->u.val;
      break;
    case DW_AT_str_offsets_base:
      unit->dwarf_str_offset = attr->u.val;
      break;
    case DW_AT_rnglists_base:
      unit->dwarf_rnglists_offset = attr->u.val;
      break;
    default:
      break;
  }
  return true;
}

// Parses a unit header and the unit's own entry. `info_ptr` is the byte after the length field,
// from which `unit_length` counts; `info_ptr_unit` is the start of the length field itself. Null
// means no usable unit, and the caller then gives up on the rest of the section.
comp_unit *parse_comp_unit(dwarf2_debug *stash, dwarf2_debug_file *file,
                           const vexa_byte *info_ptr, uint64_t unit_length,
                           const vexa_byte *info_ptr_unit, unsigned offset_size) {
  vexa *abfd = file->abfd;
  const vexa_byte *end_ptr = info_ptr + unit_length;
  byte_reader info = _vexa_dwarf_reader(abfd, info_ptr, end_ptr);
  unsigned version = info.u16();
  if (version < 2 || version > 5) {
    // Version 0 is passed over without a message or an error code, unlike other versions that
    // cannot be read.
    if (version != 0)
      invalid("DWARF error: found dwarf version '%u', this reader only handles version 2, 3, 4 "
              "and 5 information",
              version);
    return nullptr;
  }
  unsigned unit_type = DW_UT_compile;
  unsigned addr_size;
  uint64_t abbrev_offset;
  // Version 5 put the unit type and address size ahead of the abbreviation offset. With 4-byte
  // offsets the fields from the version on take 2 + 4 + 1 = 7 bytes in version 4 and 2 + 1 + 1 + 4
  // = 8 in version 5, or 16 for a skeleton with its id.
  if (version < 5) {
    abbrev_offset = info.unsigned_of(offset_size);
    addr_size = info.u8();
  } else {
    unit_type = info.u8();
    addr_size = info.u8();
    abbrev_offset = info.unsigned_of(offset_size);
  }
  // The type signature and offset, or the skeleton's id: not used here.
  if (unit_type == DW_UT_type)
    info.skip(8 + offset_size);
  else if (unit_type == DW_UT_skeleton)
    info.skip(8);
  if (addr_size > 8) {
    invalid("DWARF error: found address size '%u', this reader can not handle sizes greater "
            "than '%u'",
            addr_size, 8u);
    return nullptr;
  }
  if (addr_size != 2 && addr_size != 4 && addr_size != 8) {
    invalid("DWARF error: found address size '%u', this reader can only handle address sizes "
            "'2', '4' and '8'",
            addr_size);
    return nullptr;
  }
  dwarf_abbrev_entry **abbrevs = _vexa_read_abbrevs(abfd, abbrev_offset, stash, file);
  if (abbrevs == nullptr) return nullptr;
  uint32_t number = (uint32_t)info.uleb128();
  // A number of 0 is a null entry: the unit has no entry of its own, and no error is set.
  if (number == 0) return nullptr;
  dwarf_abbrev_entry *abbrev = _vexa_lookup_abbrev(number, abbrevs);
  if (abbrev == nullptr) {
    invalid("DWARF error: could not find abbrev number %u", number);
    return nullptr;
  }

  // Zeroed memory matters here: a base of 0 stands for "none yet", and an arange.high of 0 for "no
  // range". The unit is allocated only after the header checks, and its memory belongs to the
  // pool.
  auto *unit = static_cast<comp_unit *>(vexa_pool_alloc_zeroed(stash->owner, sizeof(comp_unit)));
  if (unit == nullptr) return nullptr;
  unit->abfd = abfd;
  unit->version = (uint8_t)version;
  unit->addr_size = (uint8_t)addr_size;
  unit->offset_size = (uint8_t)offset_size;
  unit->abbrevs = abbrevs;
  unit->end_ptr = end_ptr;
  unit->stash = stash;
  unit->file = file;
  unit->info_ptr_unit = info_ptr_unit;

  uint64_t low_pc = 0, high_pc = 0;
  bool high_relative = false, extent_unknown = false;
  std::vector<dwarf_attribute_value> deferred;
  // A version 5 list may name addresses and its own place through bases
  // that the entry gives after DW_AT_ranges: it is read last.
  dwarf_attribute_value ranges;
  bool have_ranges = false;
  // While this is set, the decoder leaves an index without a base in u.val. It must be cleared
  // before the unit's other entries are read, where no later pass would resolve the index.
  unit->reading_unit_entry = true;
  for (uint32_t i = 0; i < abbrev->attribute_count; ++i) {
    dwarf_attribute_value attr;
    if (!_vexa_read_attribute(&attr, &abbrev->attributes[i], unit, info)) {
      unit->error = true;
      return nullptr;
    }
    // Tests the decoded form, since an indirection may have led to an indexed one. For example, a
    // DW_AT_name with index 3 ahead of DW_AT_str_offsets_base is stored as 3 and turned into a
    // string after the loop. The bases change only in apply_unit_attribute, so this test sees the
    // same base as the decoder did.
    if ((unit->dwarf_str_offset == 0 && is_strx_form(attr.form)) ||
        (unit->dwarf_addr_offset == 0 && is_addrx_form(attr.form))) {
      deferred.push_back(attr);
      continue;
    }
    if (version >= 5 && attr.name == DW_AT_ranges) {
      ranges = attr;
      have_ranges = true;
      continue;
    }
    if (!apply_unit_attribute(unit, &attr, abbrev->tag, true, &low_pc, &high_pc, &high_relative,
                              &extent_unknown)) {
      unit->error = true;
      return nullptr;
    }
  }
  unit->reading_unit_entry = false;
  for (dwarf_attribute_value &attr : deferred) {
    if (is_strx_form(attr.form))
      attr.u.str = fetch_indexed_string(unit, attr.u.val);
    else
      attr.unknown = !_vexa_indexed_address(unit, attr.u.val, &attr.u.val);
    // The result is not needed: with check_forms false no attribute can fail the unit.
    apply_unit_attribute(unit, &attr, abbrev->tag, false, &low_pc, &high_pc, &high_relative,
                         &extent_unknown);
  }
  if (have_ranges &&
      !apply_unit_attribute(unit, &ranges, abbrev->tag, true, &low_pc, &high_pc, &high_relative,
                            &extent_unknown)) {
    unit->error = true;
    return nullptr;
  }
  // A high end of 0 means that none was given. A low end of 0x1000 with a relative high end of
  // 0x40 gives the range up to 0x1040.
  if (high_pc != 0 && !extent_unknown) {
    if (high_relative) high_pc += low_pc;
    if (!_vexa_add_unit_range(unit, &unit->arange, &file->trie_root, low_pc, high_pc)) {
      unit->error = true;
      return nullptr;
    }
  }
  // The reader has just passed the last attribute of the unit's entry, so its first child, if it
  // has any, starts here.
  unit->first_child_die_ptr = _vexa_next_unread_byte(info);
  return unit;
}

}  // namespace

// Reads the next unit of the file, enters it in the file's tree and lists, and moves
// file->info_ptr past it. Calling it until it returns null reads all units in section order. A
// unit that fails moves info_ptr to the end of the section, so later calls return null as well.
comp_unit *_vexa_stash_comp_unit(dwarf2_debug *stash, dwarf2_debug_file *file) {
  if (file->dwarf_info_buffer == nullptr || file->info_ptr == nullptr) return nullptr;
  const vexa_byte *info_end = file->dwarf_info_buffer + file->dwarf_info_size;
  const vexa_byte *unit_start = file->info_ptr;
  if (unit_start >= info_end) return nullptr;
  byte_reader info = _vexa_dwarf_reader(file->abfd, unit_start, info_end);
  uint64_t length = info.u32();
  unsigned offset_size = 4;
  // 0xffffffff announces an 8-byte length and 8-byte offsets. A first word of 0 is taken as the
  // upper half of a big-endian 8-byte length without that mark: 00 00 00 00 00 00 01 00 gives 0
  // and then 256.
  if (length == 0xffffffff) {
    offset_size = 8;
    length = info.u64();
  } else if (length == 0) {
    offset_size = 8;
    length = info.u32();
  }
  // The length must at least cover the 2-byte version and must not run past the section. Zero
  // padding ends here too, as both words are then 0.
  if (info.failed() || length < 2 || length > info.remaining()) {
    file->info_ptr = info_end;
    return nullptr;
  }
  comp_unit *unit = parse_comp_unit(stash, file, info.data_at_position(), length, unit_start, offset_size);
  if (unit == nullptr) {
    file->info_ptr = info_end;
    return nullptr;
  }
  if (file->comp_unit_tree == nullptr) file->comp_unit_tree = _vexa_new_unit_tree();
  auto *extent = static_cast<unit_extent *>(malloc(sizeof(unit_extent)));
  if (extent == nullptr) {
    unit->error = true;
    file->info_ptr = info_end;
    return nullptr;
  }
  // The extent starts at the length field, not after it, so a position within the header also
  // finds this unit.
  extent->start = unit_start;
  extent->end = unit->end_ptr;
  // Units are read in order, so their extents never meet.
  if (splay_tree_find(file->comp_unit_tree, reinterpret_cast<splay_tree_key>(extent)) != nullptr) {
    free(extent);
    unit->error = true;
    file->info_ptr = info_end;
    return nullptr;
  }
  splay_tree_put(file->comp_unit_tree, reinterpret_cast<splay_tree_key>(extent),
                 reinterpret_cast<splay_tree_value>(unit));
  // New units go to the front: next_unit leads to units read earlier, prev_unit to those read
  // later, and last_comp_unit stays at the first one read.
  if (file->all_comp_units != nullptr) file->all_comp_units->prev_unit = unit;
  else file->last_comp_unit = unit;
  unit->next_unit = file->all_comp_units;
  file->all_comp_units = unit;
  // No range was recorded from DW_AT_ranges or the low and high ends, so the unit is also put on a
  // list of its own; an address lookup by range could not find it.
  if (unit->arange.high == 0) {
    unit->next_unit_without_ranges = file->all_comp_units_without_ranges;
    file->all_comp_units_without_ranges = unit;
  }
  file->info_ptr = unit->end_ptr;
  return unit;
}

// The unit of `file` whose extent holds `position`, or null.
comp_unit *_vexa_find_unit_holding(dwarf2_debug_file *file, const vexa_byte *position) {
  if (file->comp_unit_tree == nullptr) return nullptr;
  // A one-byte extent compares equal to the unit that holds that byte. The key may live on the
  // stack because a search does not store it, so free_extent is not called on it.
  unit_extent key = {position, position + 1};
  splay_tree_node_t *node =
      splay_tree_find(file->comp_unit_tree, reinterpret_cast<splay_tree_key>(&key));
  return node != nullptr ? reinterpret_cast<comp_unit *>(node->value) : nullptr;
}
