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

constexpr uint32_t FORM_GNU_ref_alt = 0x1f20;
constexpr uint32_t FORM_GNU_strp_alt = 0x1f21;

struct unit_extent {
  const vexa_byte *start;
  const vexa_byte *end;
};

// Two extents are equal when either holds the other's first or last byte.
int compare_extents(splay_tree_key a, splay_tree_key b) {
  const unit_extent *x = reinterpret_cast<const unit_extent *>(a);
  const unit_extent *y = reinterpret_cast<const unit_extent *>(b);
  auto holds = [](const unit_extent *r, const vexa_byte *p) { return p >= r->start && p < r->end; };
  if (holds(x, y->start) || holds(x, y->end - 1) || holds(y, x->start) || holds(y, x->end - 1))
    return 0;
  return x->start < y->start ? -1 : 1;
}

void free_extent(splay_tree_key key) { free(reinterpret_cast<void *>(key)); }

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

const char *read_string(const vexa_byte **ptr, const vexa_byte *end) {
  const vexa_byte *p = *ptr;
  const vexa_byte *nul = static_cast<const vexa_byte *>(memchr(p, 0, end - p));
  if (nul == nullptr) {
    *ptr = end;
    return nullptr;
  }
  *ptr = nul + 1;
  return nul == p ? nullptr : reinterpret_cast<const char *>(p);
}

uint64_t read_offset(comp_unit *unit, const vexa_byte **ptr, const vexa_byte *end, bool *ok) {
  if (end - *ptr < unit->offset_size) {
    *ptr = end;
    *ok = false;
    return 0;
  }
  *ok = true;
  return read_n_bytes(unit->abfd, ptr, end, unit->offset_size);
}

const char *string_at(const vexa_byte *buffer, vexa_size_type size, uint64_t offset) {
  if (offset >= size) return nullptr;
  return reinterpret_cast<const char *>(buffer + offset);
}

const char *fetch_string_from(comp_unit *unit, dwarf2_debug_file *file, unsigned row,
                              vexa_byte **buffer, vexa_size_type *size, const vexa_byte **ptr,
                              const vexa_byte *end) {
  bool ok;
  uint64_t offset = read_offset(unit, ptr, end, &ok);
  if (!ok || file->abfd == nullptr) return nullptr;
  if (!load_debug_section_bytes(file->abfd, &unit->stash->debug_sections[row], file->syms, offset,
                                buffer, size))
    return nullptr;
  const char *s = string_at(*buffer, *size, offset);
  return s != nullptr && *s != '\0' ? s : nullptr;
}

const char *fetch_debug_str(comp_unit *unit, const vexa_byte **ptr, const vexa_byte *end) {
  dwarf2_debug_file *f = unit->file;
  return fetch_string_from(unit, f, debug_str, &f->dwarf_str_buffer, &f->dwarf_str_size, ptr, end);
}

const char *fetch_line_str(comp_unit *unit, const vexa_byte **ptr, const vexa_byte *end) {
  dwarf2_debug_file *f = unit->file;
  return fetch_string_from(unit, f, debug_line_str, &f->dwarf_line_str_buffer,
                           &f->dwarf_line_str_size, ptr, end);
}

const char *fetch_alt_debug_str(comp_unit *unit, const vexa_byte **ptr, const vexa_byte *end) {
  dwarf2_debug *stash = unit->stash;
  if (stash->alt.abfd == nullptr && !dwarf_open_alt_file(stash, nullptr)) {
    bool ok;
    read_offset(unit, ptr, end, &ok);
    return nullptr;
  }
  dwarf2_debug_file *f = &stash->alt;
  return fetch_string_from(unit, f, debug_str_alt, &f->dwarf_str_buffer, &f->dwarf_str_size, ptr,
                           end);
}

// position = base + index * width, within a section of `size` bytes.
bool indexed_position(uint64_t base, uint64_t index, unsigned width, vexa_size_type size,
                      uint64_t *position) {
  uint64_t product;
  if (__builtin_mul_overflow(index, (uint64_t)width, &product)) return false;
  if (__builtin_add_overflow(base, product, position)) return false;
  return *position <= size && size - *position >= width;
}

const char *fetch_indexed_string(comp_unit *unit, uint64_t index) {
  dwarf2_debug *stash = unit->stash;
  if (stash == nullptr) return nullptr;
  dwarf2_debug_file *f = unit->file;
  const debug_section_names *names = stash->debug_sections;
  if (!load_debug_section_bytes(f->abfd, &names[debug_str], f->syms, 0, &f->dwarf_str_buffer,
                                &f->dwarf_str_size) ||
      !load_debug_section_bytes(f->abfd, &names[debug_str_offsets], f->syms, 0,
                                &f->dwarf_str_offsets_buffer, &f->dwarf_str_offsets_size))
    return nullptr;
  uint64_t position;
  if (!indexed_position(unit->dwarf_str_offset, index, unit->offset_size,
                        f->dwarf_str_offsets_size, &position))
    return nullptr;
  const vexa_byte *p = f->dwarf_str_offsets_buffer + position;
  uint64_t offset = unit->offset_size == 4 ? unit->abfd->target->data_get32(p)
                                           : unit->abfd->target->data_get64(p);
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

void invalid(const char *format, ...) __attribute__((format(printf, 1, 2)));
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
  if (colon != nullptr && colon != dir && colon[-1] == '.' && colon[1] == '/') return colon + 1;
  return dir;
}

}  // namespace

uint64_t read_n_bytes(vexa *abfd, const vexa_byte **ptr, const vexa_byte *end, unsigned n) {
  const vexa_byte *p = *ptr;
  if (p > end || (size_t)(end - p) < n) {
    *ptr = end;
    return 0;
  }
  *ptr = p + n;
  const vexa_target_vector *t = abfd->target;
  switch (n) {
    case 1: return p[0];
    case 2: return t->data_get16(p);
    case 3:
      return data_big_endian(abfd) ? ((uint64_t)p[0] << 16) | ((uint64_t)p[1] << 8) | p[2]
                                   : p[0] | ((uint64_t)p[1] << 8) | ((uint64_t)p[2] << 16);
    case 4: return t->data_get32(p);
    case 8: return t->data_get64(p);
    default: return 0;
  }
}

uint64_t read_uleb(vexa *abfd, const vexa_byte **ptr, const vexa_byte *end) {
  return _vexa_read_leb128_bounded(abfd, ptr, false, end);
}

int64_t read_sleb(vexa *abfd, const vexa_byte **ptr, const vexa_byte *end) {
  return (int64_t)_vexa_read_leb128_bounded(abfd, ptr, true, end);
}

uint64_t read_address(comp_unit *unit, const vexa_byte **ptr, const vexa_byte *end) {
  const vexa_byte *p = *ptr;
  unsigned size = unit->addr_size;
  if (p > end || (size_t)(end - p) < size) {
    *ptr = end;
    return 0;
  }
  vexa *abfd = unit->abfd;
  bool sign = abfd->target->flavour == vexa_flavour_elf && _vexa_elf_services != nullptr &&
              _vexa_elf_services->sign_extend_vma != nullptr &&
              _vexa_elf_services->sign_extend_vma(abfd) > 0;
  *ptr = p + size;
  const vexa_target_vector *t = abfd->target;
  switch (size) {
    case 8: return sign ? (uint64_t)t->data_get64_signed(p) : t->data_get64(p);
    case 4: return sign ? (uint64_t)t->data_get32_signed(p) : t->data_get32(p);
    case 2: return sign ? (uint64_t)t->data_get16_signed(p) : t->data_get16(p);
    default: VEXA_ABORT();
  }
}

bool form_is_integer(const dwarf_attribute_value *attr) {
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

bool form_is_string(const dwarf_attribute_value *attr) {
  switch (attr->form) {
    case DW_FORM_string: case DW_FORM_strp: case DW_FORM_strx: case DW_FORM_line_strp:
    case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4:
    case FORM_GNU_strp_alt:
      return true;
    default:
      return false;
  }
}

uint64_t fetch_indexed_address(comp_unit *unit, uint64_t index) {
  dwarf2_debug *stash = unit->stash;
  if (stash == nullptr) return 0;
  dwarf2_debug_file *f = unit->file;
  if (!load_debug_section_bytes(f->abfd, &stash->debug_sections[debug_addr], f->syms, 0,
                                &f->dwarf_addr_buffer, &f->dwarf_addr_size))
    return 0;
  uint64_t position;
  if (!indexed_position(unit->dwarf_addr_offset, index, unit->addr_size, f->dwarf_addr_size,
                        &position))
    return 0;
  const vexa_byte *p = f->dwarf_addr_buffer + position;
  if (unit->addr_size == 4) return unit->abfd->target->data_get32(p);
  if (unit->addr_size == 8) return unit->abfd->target->data_get64(p);
  return 0;
}

splay_tree_t new_unit_tree() { return splay_tree_create(compare_extents, free_extent, nullptr); }

void free_abbrev_cache_entry(void *entry) {
  abbrev_cache_entry *e = static_cast<abbrev_cache_entry *>(entry);
  free_abbrev_table(e->table);
  free(e);
}

dwarf_abbrev_entry *lookup_abbrev(uint32_t number, dwarf_abbrev_entry **table) {
  for (dwarf_abbrev_entry *a = table[number % ABBREV_HASH_SIZE]; a != nullptr; a = a->next)
    if (a->number == number) return a;
  return nullptr;
}

dwarf_abbrev_entry **read_abbrevs(vexa *abfd, uint64_t offset, dwarf2_debug *stash,
                                  dwarf2_debug_file *file) {
  abbrev_cache_entry key = {offset, nullptr};
  void *cached = htab_lookup(file->abbrev_offsets, &key);
  if (cached != nullptr) return static_cast<abbrev_cache_entry *>(cached)->table;

  if (!load_debug_section_bytes(file->abfd, &stash->debug_sections[debug_abbrev], file->syms,
                                offset, &file->dwarf_abbrev_buffer, &file->dwarf_abbrev_size))
    return nullptr;
  auto **table = static_cast<dwarf_abbrev_entry **>(
      vexa_pool_alloc_zeroed(stash->owner, sizeof(dwarf_abbrev_entry *) * ABBREV_HASH_SIZE));
  if (table == nullptr) return nullptr;
  const vexa_byte *p = file->dwarf_abbrev_buffer + offset;
  const vexa_byte *end = file->dwarf_abbrev_buffer + file->dwarf_abbrev_size;
  uint32_t number = (uint32_t)read_uleb(abfd, &p, end);
  bool failed = false;
  while (number != 0) {
    auto *a = static_cast<dwarf_abbrev_entry *>(
        vexa_pool_alloc_zeroed(stash->owner, sizeof(dwarf_abbrev_entry)));
    if (a == nullptr) {
      failed = true;
      break;
    }
    a->number = number;
    a->tag = (uint32_t)read_uleb(abfd, &p, end);
    a->has_children = read_n_bytes(abfd, &p, end, 1) != 0;
    for (;;) {
      uint32_t name = (uint32_t)read_uleb(abfd, &p, end);
      uint32_t form = (uint32_t)read_uleb(abfd, &p, end);
      int64_t implicit = -1;
      if (form == DW_FORM_implicit_const) implicit = read_sleb(abfd, &p, end);
      if (name == 0) break;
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
      if (p >= end) break;
    }
    unsigned bucket = number % ABBREV_HASH_SIZE;
    a->next = table[bucket];
    table[bucket] = a;
    if (failed || p >= end) break;
    number = (uint32_t)read_uleb(abfd, &p, end);
    if (lookup_abbrev(number, table) != nullptr) break;
  }
  auto *entry = static_cast<abbrev_cache_entry *>(malloc(sizeof(abbrev_cache_entry)));
  // The slot is taken only once the entry is complete: an empty reserved
  // slot must not stay behind.
  void **slot = failed || entry == nullptr ? nullptr
                                           : htab_slot(file->abbrev_offsets, &key, HTAB_INSERT);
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

const vexa_byte *decode_attribute_value(dwarf_attribute_value *attr, uint32_t form,
                                        int64_t implicit_const, comp_unit *unit,
                                        const vexa_byte *info_ptr, const vexa_byte *end) {
  vexa *abfd = unit->abfd;
  attr->form = form;
  attr->u.val = 0;
  if (info_ptr >= end && form != DW_FORM_flag_present) {
    invalid("DWARF error: info pointer extends beyond end of attributes");
    return nullptr;
  }
  // Indirect forms are unwound in a loop: a hostile chain must not recurse.
  while (form == DW_FORM_indirect) {
    if (info_ptr >= end) {
      invalid("DWARF error: info pointer extends beyond end of attributes");
      return nullptr;
    }
    form = (uint32_t)read_uleb(abfd, &info_ptr, end);
    if (form == DW_FORM_implicit_const) implicit_const = read_sleb(abfd, &info_ptr, end);
    attr->form = form;
    if (info_ptr >= end && form != DW_FORM_flag_present && form != DW_FORM_implicit_const) {
      invalid("DWARF error: info pointer extends beyond end of attributes");
      return nullptr;
    }
  }
  switch (form) {
    case DW_FORM_flag_present:
      attr->u.val = 1;
      break;
    case DW_FORM_ref_addr:
      if (unit->version >= 3) {
        bool ok;
        attr->u.val = read_offset(unit, &info_ptr, end, &ok);
        break;
      }
      [[fallthrough]];
    case DW_FORM_addr:
      attr->u.val = read_address(unit, &info_ptr, end);
      break;
    case FORM_GNU_ref_alt:
    case DW_FORM_sec_offset: {
      bool ok;
      attr->u.val = read_offset(unit, &info_ptr, end, &ok);
      break;
    }
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block1:
    case DW_FORM_block:
    case DW_FORM_exprloc:
    case DW_FORM_data16: {
      uint64_t length;
      if (form == DW_FORM_block1) length = read_n_bytes(abfd, &info_ptr, end, 1);
      else if (form == DW_FORM_block2) length = read_n_bytes(abfd, &info_ptr, end, 2);
      else if (form == DW_FORM_block4) length = read_n_bytes(abfd, &info_ptr, end, 4);
      else if (form == DW_FORM_data16) length = 16;
      else length = read_uleb(abfd, &info_ptr, end);
      auto *blk = static_cast<dwarf_block_value *>(
          vexa_pool_alloc_zeroed(unit->stash->owner, sizeof(dwarf_block_value)));
      if (blk == nullptr) return nullptr;
      if (length > (uint64_t)(end - info_ptr)) {
        info_ptr = end;
      } else {
        blk->size = (uint32_t)length;
        blk->data = info_ptr;
        info_ptr += length;
      }
      attr->u.blk = blk;
      break;
    }
    case DW_FORM_ref1:
    case DW_FORM_flag:
    case DW_FORM_data1:
      attr->u.val = read_n_bytes(abfd, &info_ptr, end, 1);
      break;
    case DW_FORM_data2:
    case DW_FORM_ref2:
      attr->u.val = read_n_bytes(abfd, &info_ptr, end, 2);
      break;
    case DW_FORM_ref4:
    case DW_FORM_data4:
      attr->u.val = read_n_bytes(abfd, &info_ptr, end, 4);
      break;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
      attr->u.val = read_n_bytes(abfd, &info_ptr, end, 8);
      break;
    case DW_FORM_string:
      attr->u.str = read_string(&info_ptr, end);
      break;
    case DW_FORM_strp:
      attr->u.str = fetch_debug_str(unit, &info_ptr, end);
      break;
    case DW_FORM_line_strp:
      attr->u.str = fetch_line_str(unit, &info_ptr, end);
      break;
    case FORM_GNU_strp_alt:
      attr->u.str = fetch_alt_debug_str(unit, &info_ptr, end);
      break;
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_strx: {
      uint64_t index = form == DW_FORM_strx ? read_uleb(abfd, &info_ptr, end)
                                            : read_n_bytes(abfd, &info_ptr, end,
                                                           form - DW_FORM_strx1 + 1);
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
      uint64_t index = form == DW_FORM_addrx ? read_uleb(abfd, &info_ptr, end)
                                             : read_n_bytes(abfd, &info_ptr, end,
                                                            form - DW_FORM_addrx1 + 1);
      attr->u.val = unit->dwarf_addr_offset != 0 ? fetch_indexed_address(unit, index) : index;
      break;
    }
    case DW_FORM_sdata:
      attr->u.sval = read_sleb(abfd, &info_ptr, end);
      break;
    case DW_FORM_rnglistx:
    case DW_FORM_loclistx:
    case DW_FORM_ref_udata:
    case DW_FORM_udata:
      attr->u.val = read_uleb(abfd, &info_ptr, end);
      break;
    case DW_FORM_implicit_const:
      attr->form = DW_FORM_sdata;
      attr->u.sval = implicit_const;
      break;
    default:
      invalid("DWARF error: invalid or unhandled FORM value: %#x", form);
      return nullptr;
  }
  return info_ptr;
}

const vexa_byte *read_attribute(dwarf_attribute_value *attr, const dwarf_abbrev_attribute *spec,
                                comp_unit *unit, const vexa_byte *info_ptr, const vexa_byte *end) {
  attr->name = spec->name;
  return decode_attribute_value(attr, spec->form, spec->implicit_const, unit, info_ptr, end);
}

namespace {

// Applies one attribute of the unit's own entry; false when it fails the unit.
bool apply_unit_attribute(comp_unit *unit, const dwarf_attribute_value *attr, uint32_t tag,
                          bool check_forms, uint64_t *low_pc, uint64_t *high_pc,
                          bool *high_relative) {
  bool integer = !check_forms || form_is_integer(attr);
  switch (attr->name) {
    case DW_AT_stmt_list:
      if (integer) {
        unit->stmtlist = true;
        unit->line_offset = attr->u.val;
      }
      break;
    case DW_AT_name:
      if (form_is_string(attr)) unit->name = attr->u.str;
      break;
    case DW_AT_low_pc:
      if (integer) {
        *low_pc = attr->u.val;
        if (tag == DW_TAG_compile_unit) unit->base_address = *low_pc;
      }
      break;
    case DW_AT_high_pc:
      if (integer) {
        *high_pc = attr->u.val;
        *high_relative = attr->form != DW_FORM_addr;
      }
      break;
    case DW_AT_ranges:
      if (integer &&
          !read_range_list(unit, &unit->arange, &unit->file->trie_root, attr->u.val) &&
          check_forms)
        return false;
      break;
    case DW_AT_comp_dir:
      if (!form_is_string(attr)) {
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
      unit->dwarf_addr_offset = attr->u.val;
      break;
    case DW_AT_str_offsets_base:
      unit->dwarf_str_offset = attr->u.val;
      break;
    default:
      break;
  }
  return true;
}

comp_unit *parse_comp_unit(dwarf2_debug *stash, dwarf2_debug_file *file,
                           const vexa_byte *info_ptr, uint64_t unit_length,
                           const vexa_byte *info_ptr_unit, unsigned offset_size) {
  vexa *abfd = file->abfd;
  const vexa_byte *end_ptr = info_ptr + unit_length;
  unsigned version = (unsigned)read_n_bytes(abfd, &info_ptr, end_ptr, 2);
  if (version < 2 || version > 5) {
    if (version != 0)
      invalid("DWARF error: found dwarf version '%u', this reader only handles version 2, 3, 4 "
              "and 5 information",
              version);
    return nullptr;
  }
  unsigned unit_type = DW_UT_compile;
  unsigned addr_size;
  uint64_t abbrev_offset;
  if (version < 5) {
    abbrev_offset = read_n_bytes(abfd, &info_ptr, end_ptr, offset_size);
    addr_size = (unsigned)read_n_bytes(abfd, &info_ptr, end_ptr, 1);
  } else {
    unit_type = (unsigned)read_n_bytes(abfd, &info_ptr, end_ptr, 1);
    addr_size = (unsigned)read_n_bytes(abfd, &info_ptr, end_ptr, 1);
    abbrev_offset = read_n_bytes(abfd, &info_ptr, end_ptr, offset_size);
  }
  if (unit_type == DW_UT_type) {
    info_ptr = (size_t)(end_ptr - info_ptr) < 8u + offset_size ? end_ptr : info_ptr + 8 + offset_size;
  } else if (unit_type == DW_UT_skeleton) {
    info_ptr = end_ptr - info_ptr < 8 ? end_ptr : info_ptr + 8;
  }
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
  dwarf_abbrev_entry **abbrevs = read_abbrevs(abfd, abbrev_offset, stash, file);
  if (abbrevs == nullptr) return nullptr;
  uint32_t number = (uint32_t)read_uleb(abfd, &info_ptr, end_ptr);
  if (number == 0) return nullptr;
  dwarf_abbrev_entry *abbrev = lookup_abbrev(number, abbrevs);
  if (abbrev == nullptr) {
    invalid("DWARF error: could not find abbrev number %u", number);
    return nullptr;
  }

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
  bool high_relative = false;
  std::vector<dwarf_attribute_value> deferred;
  unit->reading_unit_entry = true;
  for (uint32_t i = 0; i < abbrev->attribute_count; ++i) {
    dwarf_attribute_value attr;
    info_ptr = read_attribute(&attr, &abbrev->attributes[i], unit, info_ptr, end_ptr);
    if (info_ptr == nullptr) {
      unit->error = true;
      return nullptr;
    }
    if ((unit->dwarf_str_offset == 0 && is_strx_form(attr.form)) ||
        (unit->dwarf_addr_offset == 0 && is_addrx_form(attr.form))) {
      deferred.push_back(attr);
      continue;
    }
    if (!apply_unit_attribute(unit, &attr, abbrev->tag, true, &low_pc, &high_pc, &high_relative)) {
      unit->error = true;
      return nullptr;
    }
  }
  unit->reading_unit_entry = false;
  for (dwarf_attribute_value &attr : deferred) {
    if (is_strx_form(attr.form))
      attr.u.str = fetch_indexed_string(unit, attr.u.val);
    else
      attr.u.val = fetch_indexed_address(unit, attr.u.val);
    apply_unit_attribute(unit, &attr, abbrev->tag, false, &low_pc, &high_pc, &high_relative);
  }
  if (high_pc != 0) {
    if (high_relative) high_pc += low_pc;
    if (!add_unit_range(unit, &unit->arange, &file->trie_root, low_pc, high_pc)) {
      unit->error = true;
      return nullptr;
    }
  }
  unit->first_child_die_ptr = info_ptr;
  return unit;
}

}  // namespace

comp_unit *stash_comp_unit(dwarf2_debug *stash, dwarf2_debug_file *file) {
  if (file->dwarf_info_buffer == nullptr || file->info_ptr == nullptr) return nullptr;
  const vexa_byte *info_end = file->dwarf_info_buffer + file->dwarf_info_size;
  const vexa_byte *info_ptr = file->info_ptr;
  if (info_ptr >= info_end) return nullptr;
  vexa *abfd = file->abfd;
  const vexa_byte *unit_start = info_ptr;
  uint64_t length = read_n_bytes(abfd, &info_ptr, info_end, 4);
  unsigned offset_size = 4;
  if (length == 0xffffffff) {
    offset_size = 8;
    length = read_n_bytes(abfd, &info_ptr, info_end, 8);
  } else if (length == 0) {
    offset_size = 8;
    length = read_n_bytes(abfd, &info_ptr, info_end, 4);
  }
  if (length < 2 || length > (uint64_t)(info_end - info_ptr)) {
    file->info_ptr = info_end;
    return nullptr;
  }
  comp_unit *unit = parse_comp_unit(stash, file, info_ptr, length, unit_start, offset_size);
  if (unit == nullptr) {
    file->info_ptr = info_end;
    return nullptr;
  }
  if (file->comp_unit_tree == nullptr) file->comp_unit_tree = new_unit_tree();
  auto *extent = static_cast<unit_extent *>(malloc(sizeof(unit_extent)));
  if (extent == nullptr) {
    unit->error = true;
    file->info_ptr = info_end;
    return nullptr;
  }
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
  if (file->all_comp_units != nullptr) file->all_comp_units->prev_unit = unit;
  else file->last_comp_unit = unit;
  unit->next_unit = file->all_comp_units;
  file->all_comp_units = unit;
  if (unit->arange.high == 0) {
    unit->next_unit_without_ranges = file->all_comp_units_without_ranges;
    file->all_comp_units_without_ranges = unit;
  }
  file->info_ptr = unit->end_ptr;
  return unit;
}

// The unit of `file` whose extent holds `position`, or null.
comp_unit *find_unit_holding(dwarf2_debug_file *file, const vexa_byte *position) {
  if (file->comp_unit_tree == nullptr) return nullptr;
  unit_extent key = {position, position + 1};
  splay_tree_node_t *node =
      splay_tree_find(file->comp_unit_tree, reinterpret_cast<splay_tree_key>(&key));
  return node != nullptr ? reinterpret_cast<comp_unit *>(node->value) : nullptr;
}
