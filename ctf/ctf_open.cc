// Opening a dictionary from a buffer: header checks, decompression, the
// type index and name tables, the symbol-to-entry map; closing it, and
// importing a parent.
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "ctf/ctf_internal.h"

namespace {

// ctf_model_for_code searches this table by the second value, the code. The two rows differ in the
// sizes of pointers and of long: 4 bytes in ILP32, 8 in LP64.
constexpr ctf_data_model data_models[] = {
    {"ILP32", 1, 4, 1, 2, 4, 4},
    {"LP64", 2, 8, 1, 2, 4, 8},
};

// memcpy lets the word sit at an unaligned address. The byte swap follows the load, so callers get
// host order whichever way the data was written.
uint32_t load32(const uint8_t *at, bool foreign) {
  uint32_t value;
  memcpy(&value, at, 4);
  return foreign ? __builtin_bswap32(value) : value;
}

// The header in host order and version-4 shape.
ctf_header_t read_header(const uint8_t *bytes, int version, bool foreign) {
  // The caller must have checked the size first: the two magic bytes, the version and the flags
  // take 4 bytes, then come 12 words for version 4 (52 bytes) or 9 for older ones (40 bytes).
  // ctf_bufopen makes the same calculation in header_size.
  ctf_header_t h{};
  memcpy(&h.magic, bytes, 2);
  if (foreign) h.magic = __builtin_bswap16(h.magic);
  h.version = bytes[2];
  h.flags = bytes[3];
  uint32_t w[12];
  unsigned words = version == 4 ? 12 : 9;
  for (unsigned i = 0; i < words; ++i) w[i] = load32(bytes + 4 + 4 * i, foreign);
  if (version == 4) {
    h.cth_parent_label = w[0];
    h.cth_parent_name = w[1];
    h.cth_unit_name = w[2];
    h.cth_label_off = w[3];
    h.cth_object_off = w[4];
    h.cth_function_off = w[5];
    h.cth_object_index_off = w[6];
    h.cth_function_index_off = w[7];
    h.cth_varoff = w[8];
    h.cth_typeoff = w[9];
    h.cth_stroff = w[10];
    h.cth_str_size = w[11];
  } else {
    // Older headers have no unit name and no index sections: both index
    // sections become empty at the variable offset.
    h.cth_parent_label = w[0];
    h.cth_parent_name = w[1];
    h.cth_label_off = w[2];
    h.cth_object_off = w[3];
    h.cth_function_off = w[4];
    // The end of the function section is taken from cth_object_index_off everywhere below, so
    // giving it the variable offset also makes that section end in the right place for old
    // headers.
    h.cth_object_index_off = w[5];
    h.cth_function_index_off = w[5];
    h.cth_varoff = w[5];
    h.cth_typeoff = w[6];
    h.cth_stroff = w[7];
    h.cth_str_size = w[8];
  }
  return h;
}

int open_failure(int *error, int code) {
  ctf_set_error_out(error, code);
  return code;
}

// The consistency rules, in their order; 0 or the first failure.
bool header_consistent(const ctf_header_t &h, uint64_t data_size) {
  // Returns true when all rules hold; the first broken one leaves a diagnostic and returns false.
  // cth_varoff is absent from this list because the order check below keeps it at or under
  // cth_typeoff, which is bounded here.
  const uint32_t offsets[] = {h.cth_label_off, h.cth_object_off, h.cth_function_off, h.cth_object_index_off,
                              h.cth_function_index_off, h.cth_typeoff, h.cth_stroff};
  for (uint32_t offset : offsets) {
    if (offset > data_size) {
      ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT, "header offset exceeds CTF size");
      return false;
    }
  }
  // Equal neighbours are allowed, as an empty section starts where the next one does. The length
  // subtractions below, and the section walks in init_static_types and ctf_init_symtab, rely on
  // this order: without it the unsigned differences would wrap to huge lengths.
  const uint32_t ordered[] = {h.cth_label_off, h.cth_object_off, h.cth_function_off, h.cth_object_index_off,
                              h.cth_function_index_off, h.cth_varoff, h.cth_typeoff, h.cth_stroff};
  for (size_t i = 1; i < sizeof ordered / sizeof ordered[0]; ++i) {
    if (ordered[i - 1] > ordered[i]) {
      ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT, "overlapping CTF sections");
      return false;
    }
  }
  if ((h.cth_label_off & 3) || (h.cth_varoff & 3) || (h.cth_typeoff & 3) || (h.cth_object_off & 2) ||
      (h.cth_function_off & 2) || (h.cth_object_index_off & 2) || (h.cth_function_index_off & 2)) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT, "CTF sections not properly aligned");
    return false;
  }
  uint32_t objects = h.cth_function_off - h.cth_object_off;
  uint32_t object_index = h.cth_function_index_off - h.cth_object_index_off;
  // An index section runs parallel to its data section, one 4-byte word against another, so a
  // non-empty one must have the same length. With 8 bytes of objects, an index of 0 or 8 bytes
  // passes and one of 4 fails.
  if (object_index != 0 && object_index != objects) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT,
                         "Object index section is neither empty nor the same length as the object section: "
                         "%u versus %u bytes",
                         objects, object_index);
    return false;
  }
  uint32_t functions = h.cth_object_index_off - h.cth_function_off;
  uint32_t function_index = h.cth_varoff - h.cth_function_index_off;
  // The function rule applies just to headers with CTF_F_NEWFUNCINFO; without that flag the
  // lengths of the two sections are not compared.
  if ((h.flags & CTF_F_NEWFUNCINFO) && function_index != 0 && function_index != functions) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT,
                         "Function index section is neither empty nor the same length as the function section: "
                         "%u versus %u bytes",
                         functions, function_index);
    return false;
  }
  return true;
}

// Inflates into a buffer that grows with what the stream really holds, so
// a header claiming gigabytes costs only what the data gives.
int inflate_data(const uint8_t *source, size_t source_size, uint64_t expected, std::vector<uint8_t> &out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return open_failure(nullptr, CTF_ERR_ZLIB_ALLOC);
  // The first guess is four times the input plus 4096 bytes, capped at the stated length. For 1000
  // input bytes and a claim of a gigabyte that is 8096 bytes, then 16192 and so on, doubling while
  // the stream keeps filling the buffer.
  out.assign(std::min<uint64_t>(expected, (uint64_t)source_size * 4 + 4096), 0);
  stream.next_in = const_cast<uint8_t *>(source);
  stream.avail_in = (uInt)std::min<size_t>(source_size, UINT32_MAX);
  size_t produced = 0;
  int status = Z_OK;
  for (;;) {
    // A full buffer does not mean the stream is over: zlib may still have to read the end marker
    // and the checksum. Below the stated length the buffer grows; at that length one spare byte is
    // offered, so a stream that ends cleanly needs none of it and a longer one is caught by
    // filling it.
    if (produced == out.size()) {
      if (out.size() >= expected) {
        // Room for exactly the stated length is used up: more output is a
        // buffer error, as for the one-shot form.
        uint8_t probe;
        stream.next_out = &probe;
        stream.avail_out = 1;
        status = inflate(&stream, Z_FINISH);
        if (status != Z_STREAM_END) status = stream.avail_out == 0 ? Z_BUF_ERROR : status;
        break;
      }
      out.resize(std::min<uint64_t>(expected, (uint64_t)out.size() * 2));
    }
    stream.next_out = out.data() + produced;
    stream.avail_out = (uInt)std::min<size_t>(out.size() - produced, UINT32_MAX);
    status = inflate(&stream, Z_FINISH);
    produced = out.size() - stream.avail_out;
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR has two meanings under Z_FINISH. With input left over, the output ran out and
    // the loop goes on to grow it; with none left, more rounds could make no progress, so the loop
    // must stop here.
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // input ended early
    if (status != Z_OK && status != Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  // A stream cut off early is turned into a normal end on purpose, so that it reaches the length
  // check below and is reported as short with both byte counts, rather than as a zlib error.
  if (status == Z_BUF_ERROR && stream.avail_in == 0 && produced < expected) status = Z_STREAM_END;
  if (status != Z_STREAM_END) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_DECOMPRESS, "zlib inflate err: %s", zError(status));
    return CTF_ERR_DECOMPRESS;
  }
  if (produced != expected) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT, "zlib inflate short: got %lu of %lu bytes",
                         (unsigned long)produced, (unsigned long)expected);
    return CTF_ERR_CORRUPT;
  }
  out.resize(produced);
  return 0;
}

// Enters a root type's name; an unresolvable name fails the open.
int enter_name(ctf_dict *dict, std::unordered_map<std::string_view, ctf_id_t> &table, uint32_t reference,
               ctf_id_t type) {
  // The table keys are string_views into the string table, not copies, so the string data must
  // stay in place as long as the dictionary is used.
  const char *name = ctf_str_lookup(dict, reference);
  if (name == nullptr) return CTF_ERR_BAD_NAME_OFFSET;
  // Anonymous types are accepted but get no table entry. For named ones the assignment below lets
  // a later type replace an earlier one, so a caller that wants another rule, as for plain types
  // and forwards, must test before calling.
  if (*name == '\0') return 0;
  table[name] = type;
  return 0;
}

// Whether a new integer or float of this name takes the earlier one's
// place: the widest zero-offset variant wins.
bool replaces_plain_type(ctf_dict *dict, ctf_id_t earlier, ctf_id_t later) {
  ctf_encoding old_encoding, new_encoding;
  // An earlier type without a readable encoding gives way at once. Otherwise a later 32-bit type
  // at offset 0 replaces an 8-bit one at offset 0, one of equal width does not, and one with a
  // non-zero offset is turned down whatever its width.
  if (ctf_encoding_of_type(dict, earlier, &old_encoding) != 0) return true;
  if (ctf_encoding_of_type(dict, later, &new_encoding) != 0 || new_encoding.cte_offset != 0) return false;
  return old_encoding.cte_offset != 0 || old_encoding.cte_bits < new_encoding.cte_bits;
}

// Decodes every type record once and builds the name tables.
int init_static_types(ctf_dict *dict) {
  const ctf_header_t &h = dict->ctf_header;
  bool v1 = ctf_v1_layout(dict);
  size_t at = h.cth_typeoff, end = h.cth_stroff;
  // Slot 0 holds an empty record, so that the first real type has index 1 and index 0 stands for
  // no type.
  dict->types.assign(1, ctf_type_record_info{});
  std::vector<ctf_id_t> enums;
  size_t fixed_small = v1 ? 8 : 12;
  while (at < end) {
    // Each length test subtracts from what remains instead of adding to the position, and runs
    // before the bytes it covers are read. The order matters, as u32_at and u16_at return 0 past
    // the end of the data and would not report a cut-off record.
    if (end - at < fixed_small) return CTF_ERR_CORRUPT;
    ctf_type_record_info r{};
    r.name = dict->u32_at(at);
    // The fixed part: info and size-or-type words of 16 bits in version 1,
    // of 32 bits later; the all-ones size marks the large form.
    uint32_t info = v1 ? dict->u16_at(at + 4) : dict->u32_at(at + 4);
    uint32_t size_or_type = v1 ? dict->u16_at(at + 6) : dict->u32_at(at + 8);
    // The info word packs kind, root flag and vlen. In version 1, 0x1c03 gives kind 3, root 1 and
    // vlen 3; in the later form, 0x1a000002 gives kind 6, root 1 and vlen 2.
    r.kind = v1 ? (info >> 11) & 0x1f : info >> 26;
    r.root = v1 ? (info >> 10) & 1 : (info >> 25) & 1;
    r.vlen = v1 ? info & 0x3ff : info & 0xffffff;
    r.type = size_or_type;
    uint64_t size = size_or_type;
    size_t fixed = fixed_small;
    if (size_or_type == (v1 ? 0xffffu : 0xffffffffu)) {
      if (end - at < fixed_small + 8) return CTF_ERR_CORRUPT;
      // The large form adds two words after the fixed part, the high half of the size first. This
      // makes the fixed part 16 bytes in version 1 and 20 later, and the variable data starts
      // after it.
      size = ((uint64_t)dict->u32_at(at + fixed_small) << 32) | dict->u32_at(at + fixed_small + 4);
      fixed = fixed_small + 8;
    }
    r.size = size;
    // A negative result marks a record whose variable part has no valid length. The length also
    // sets where the next record starts, so a wrong value here would misread all the types that
    // follow.
    int64_t vbytes = ctf_vbytes_of(dict, r.kind, size, r.vlen);
    if (vbytes < 0) return CTF_ERR_CORRUPT;
    if ((uint64_t)vbytes > end - at - fixed) return CTF_ERR_CORRUPT;
    r.vdata = at + fixed;
    r.vbytes = (size_t)vbytes;
    dict->types.push_back(r);
    at += fixed + (size_t)vbytes;
  }
  // Names are entered in a second pass, once all records are decoded. The count leaves out the
  // empty record in slot 0.
  uint64_t count = dict->types.size() - 1;
  dict->is_child = h.cth_parent_name != 0;
  ctf_debug_print(dict->is_child ? "CTF dict %p is a child\n" : "CTF dict %p is a parent\n", (void *)dict);
  dict->ctf_pointer_to.assign(count + 1, 0);
  for (uint64_t i = 1; i <= count; ++i) {
    dict->ctf_typemax = i;
    const ctf_type_record_info r = dict->types[i];
    ctf_id_t id = ctf_index_to_type(dict, i);
    // Non-root types keep their record and index but get no name entry, and a non-root pointer is
    // not noted in ctf_pointer_to.
    if (!r.root) continue;
    int status = 0;
    switch (r.kind) {
      case CTF_K_UNKNOWN:
      case CTF_K_INTEGER:
      case CTF_K_FLOAT: {
        const char *name = ctf_str_lookup(dict, r.name);
        if (name == nullptr) return CTF_ERR_BAD_NAME_OFFSET;
        auto found = dict->plain_names.find(name);
        if (found == dict->plain_names.end() || replaces_plain_type(dict, found->second, id))
          status = enter_name(dict, dict->plain_names, r.name, id);
        break;
      }
      case CTF_K_ENUM:
        status = enter_name(dict, dict->enum_names, r.name, id);
        enums.push_back(id);
        break;
      case CTF_K_POINTER: {
        // Records, for a target type, the index of a pointer to it. The target must belong to this
        // dictionary: in a version 1 child, 0x8005 lies above 0x7fff, so it is the child's own and
        // has index 5. Targets with a higher index than the pointer are left out, which also keeps
        // the write inside the array. When several pointers share a target, the last one stays.
        ctf_id_t target = r.type;
        bool own = dict->is_child == (target > dict->ctf_parent_max);
        uint64_t target_index = target & dict->ctf_parent_max;
        if (own && target_index <= i) dict->ctf_pointer_to[target_index] = (uint32_t)i;
        status = enter_name(dict, dict->plain_names, r.name, id);
        break;
      }
      case CTF_K_FUNCTION:
      case CTF_K_TYPEDEF:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT:
        status = enter_name(dict, dict->plain_names, r.name, id);
        break;
      case CTF_K_STRUCT:
        status = enter_name(dict, dict->struct_names, r.name, id);
        break;
      case CTF_K_UNION:
        status = enter_name(dict, dict->union_names, r.name, id);
        break;
      case CTF_K_FORWARD: {
        auto &table = r.type == CTF_K_UNION  ? dict->union_names
                      : r.type == CTF_K_ENUM ? dict->enum_names
                                             : dict->struct_names;
        // A forward is entered just when the name is still free, so it cannot hide a definition
        // seen earlier. A definition that comes later overwrites the forward through enter_name.
        const char *name = ctf_str_lookup(dict, r.name);
        if (name == nullptr) return CTF_ERR_BAD_NAME_OFFSET;
        if (table.find(name) == table.end()) status = enter_name(dict, table, r.name, id);
        break;
      }
      case CTF_K_ARRAY:
      case CTF_K_SLICE:
        break;
      default:
        ctf_queue_diagnostic(dict, false, CTF_ERR_CORRUPT, "init_static_types(): unhandled CTF kind: %x", r.kind);
        return CTF_ERR_CORRUPT;
    }
    if (status != 0) return status;
  }
  dict->ctf_typemax = count;
  ctf_debug_print("%lu total types processed\n", (unsigned long)count);
  // Enumerators share plain_names with ordinary types, so they wait until all types are in. A
  // type, or an enumerator entered earlier, keeps the name, and the clash is noted in
  // enum_conflicts.
  for (ctf_id_t id : enums) {
    const ctf_type_record_info &r = dict->types[ctf_type_to_index(dict, id)];
    for (uint32_t k = 0; k < r.vlen; ++k) {
      uint32_t name_ref;
      int32_t value;
      ctf_enumerator_at(dict, &r, k, &name_ref, &value);
      const char *name = ctf_str_lookup(dict, name_ref);
      if (name == nullptr) return CTF_ERR_BAD_NAME_OFFSET;
      if (dict->plain_names.count(name)) dict->enum_conflicts[name] = true;
      else dict->plain_names[name] = id;
    }
  }
  ctf_debug_print("%zu enum names hashed\n", dict->enum_names.size());
  ctf_debug_print("%zu conflicting enumerators identified\n", dict->enum_conflicts.size());
  return 0;
}

// One symbol of the dictionary's symbol table; false for an entry size the
// table cannot have.
bool read_symbol(const ctf_dict *dict, uint64_t index, ctf_link_symbol *sym) {
  // The index is not checked here: callers must keep it below ctf_nsymbols. Entries of 24 bytes
  // are read as ELF64 symbols, those of 16 bytes as ELF32.
  const ctf_section &s = dict->ctf_ext_symtab;
  const uint8_t *at = static_cast<const uint8_t *>(s.cts_data) + index * s.cts_entsize;
  if (s.cts_entsize == 24) ctf_link_symbol_from_elf64(dict, sym, at, (uint32_t)index);
  else if (s.cts_entsize == 16) ctf_link_symbol_from_elf32(dict, sym, at, (uint32_t)index);
  else return false;
  return true;
}

}  // namespace

// Symbol index to data-object or function entry, by the order of typed
// symbols in the symbol table (used when the sections have no index).
int ctf_init_symtab(ctf_dict *dict) {
  const ctf_header_t &h = dict->ctf_header;
  bool has_object_index = h.cth_function_index_off > h.cth_object_index_off;
  bool has_function_index = (h.flags & CTF_F_NEWFUNCINFO) && h.cth_varoff > h.cth_function_index_off;
  // With both index sections present, symbols need not be matched by position, so the map stays as
  // ctf_bufopen filled it, with ctf_no_entry throughout.
  if (dict->ctf_ext_symtab.cts_data == nullptr || (has_object_index && has_function_index)) return 0;
  uint64_t object_at = h.cth_object_off, object_end = h.cth_function_off;
  uint64_t function_at = h.cth_function_off, function_end = h.cth_object_index_off;
  // Matching is by position: each typed symbol that is not skipped takes the next 4-byte entry of
  // its section. With objects at 16 to 24 and functions at 24 to 28, the symbols object, function,
  // object get 16, 24 and 20; a third object finds its section used up and gets ctf_no_entry. The
  // map must already hold ctf_nsymbols slots.
  for (uint64_t i = 0; i < dict->ctf_nsymbols; ++i) {
    ctf_link_symbol sym;
    if (!read_symbol(dict, i, &sym)) return CTF_ERR_SYMTAB_ENTRY_SIZE;
    uint32_t entry = ctf_no_entry;
    if (!ctf_link_symbol_is_skipped(&sym)) {
      if (sym.st_type == 2 && !has_function_index && (h.flags & CTF_F_NEWFUNCINFO) && function_at + 4 <= function_end) {
        entry = (uint32_t)function_at;
        function_at += 4;
      } else if (sym.st_type == 1 && !has_object_index && object_at + 4 <= object_end) {
        entry = (uint32_t)object_at;
        object_at += 4;
      }
    }
    dict->ctf_sym_to_entry[i] = entry;
  }
  ctf_debug_print("loaded %lu symtab entries\n", (unsigned long)dict->ctf_nsymbols);
  return 0;
}

const char *ctf_symbol_name_at(const ctf_dict *dict, uint64_t index) {
  ctf_link_symbol sym;
  if (index >= dict->ctf_nsymbols || !read_symbol(dict, index, &sym)) return nullptr;
  return sym.st_name;
}

// On false, both outputs are left untouched.
bool ctf_symbol_name_and_type_at(const ctf_dict *dict, uint64_t index, const char **name, unsigned *type) {
  ctf_link_symbol sym;
  if (index >= dict->ctf_nsymbols || !read_symbol(dict, index, &sym)) return false;
  *name = sym.st_name;
  *type = sym.st_type;
  return true;
}

// Offsets carrying ctf_dynamic_data_bit do not point into the buffer and go to the writable side.
// A read past the data gives 0, which looks like a real value, so code that must notice truncation
// has to check the range itself.
uint32_t ctf_dict::u32_at(size_t offset) const {
  if (offset & ctf_dynamic_data_bit) return ctf_dynamic_u32(this, offset);
  if (offset + 4 > ctf_data_size) return 0;
  return load32(ctf_buf + offset, ctf_foreign);
}
uint16_t ctf_dict::u16_at(size_t offset) const {
  if (offset & ctf_dynamic_data_bit) return ctf_dynamic_u16(this, offset);
  if (offset + 2 > ctf_data_size) return 0;
  uint16_t value;
  memcpy(&value, ctf_buf + offset, 2);
  return ctf_foreign ? __builtin_bswap16(value) : value;
}

// Tests the version kept from the file, not ctf_header.version, which ctf_bufopen raises from 1 to
// 2.
bool ctf_v1_layout(const ctf_dict *dict) { return dict->ctf_format_version == 1; }

const ctf_data_model *ctf_model_for_code(int code) {
  for (const ctf_data_model &m : data_models)
    if (m.code == code) return &m;
  return nullptr;
}

ctf_dict *ctf_bufopen(const ctf_section *ctf, const ctf_section *symtab, const ctf_section *strtab, int *error) {
  ctf_debug_init();
  auto fail = [&](int code) -> ctf_dict * {
    open_failure(error, code);
    return nullptr;
  };
  // A symbol table needs its string table, while a string table may come alone.
  if (ctf == nullptr || (symtab && !strtab)) return fail(EINVAL);
  if (symtab && symtab->cts_entsize != 16 && symtab->cts_entsize != 24) return fail(CTF_ERR_SYMTAB_ENTRY_SIZE);
  if (symtab && symtab->cts_data == nullptr) return fail(CTF_ERR_SYMTAB_BUFFER);
  if (strtab && strtab->cts_data == nullptr) return fail(CTF_ERR_STRTAB_BUFFER);
  const uint8_t *bytes = static_cast<const uint8_t *>(ctf->cts_data);
  if (bytes == nullptr || ctf->cts_size < 4) return fail(CTF_ERR_BUFFER_NOT_CTF);
  uint16_t magic;
  memcpy(&magic, bytes, 2);
  ctf_debug_print("ctf_bufopen: magic=0x%x version=%u\n", magic, bytes[2]);
  if (magic != CTF_MAGIC && magic != __builtin_bswap16(CTF_MAGIC)) return fail(CTF_ERR_BUFFER_NOT_CTF);
  // A magic number that matches after a byte swap means the data was written with the other byte
  // order. The flag is kept in the dictionary, and later reads swap by it.
  bool foreign = magic != CTF_MAGIC;
  int version = bytes[2];
  if (version < 1 || version > 4) return fail(CTF_ERR_VERSION_TOO_NEW);
  if (symtab && version <= 2) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_NOT_SUPPORTED, "ctf_bufopen: CTF version %d symsect not supported",
                         version);
    return fail(CTF_ERR_NOT_SUPPORTED);
  }
  if (bytes[3] > 0xf) {
    ctf_queue_diagnostic(nullptr, false, CTF_ERR_UNKNOWN_FLAGS, "ctf_bufopen: invalid header flags: %x", bytes[3]);
    return fail(CTF_ERR_UNKNOWN_FLAGS);
  }
  size_t header_size = version == 4 ? 52 : 40;
  if (ctf->cts_size < header_size) return fail(CTF_ERR_BUFFER_NOT_CTF);

  auto *dict = new ctf_dict();
  // The reference count is still 0 during the open, and ctf_dict_close returns without freeing at
  // 0, so it is set to 1 first. The diagnostics are moved out before that, as they would go with
  // the dictionary.
  auto fail_dict = [&](int code) -> ctf_dict * {
    ctf_move_diagnostics_to_global(dict);
    dict->ctf_refs = 1;
    ctf_dict_close(dict);
    return fail(code);
  };
  dict->ctf_header = read_header(bytes, version, foreign);
  dict->ctf_foreign = foreign;
  dict->ctf_header_flags = bytes[3];
  // A reference, not a copy: the changes made below to the flags and version of the header show
  // through h as well.
  const ctf_header_t &h = dict->ctf_header;
  // Added in 64 bits, since the sum of two 32-bit header fields could wrap and pass for a small
  // size.
  uint64_t data_size = (uint64_t)h.cth_stroff + h.cth_str_size;
  dict->ctf_data_size = (size_t)data_size;
  ctf_debug_print("ctf_bufopen: uncompressed size=%lu\n", (unsigned long)data_size);
  if (!header_consistent(h, data_size)) return fail_dict(CTF_ERR_CORRUPT);
  if (h.flags & CTF_F_COMPRESS) {
    dict->ctf_header.flags &= ~CTF_F_COMPRESS;
    int status = inflate_data(bytes + header_size, ctf->cts_size - header_size, data_size, dict->ctf_owned_buf);
    if (status != 0) return fail_dict(status);
    dict->ctf_buf = dict->ctf_owned_buf.data();
  } else {
    // The subtraction cannot wrap, because the section was already found to hold at least the
    // header.
    if (ctf->cts_size - header_size < data_size) {
      ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT, "%lu byte long CTF dictionary overruns %lu byte long CTF section",
                           (unsigned long)(header_size + data_size), (unsigned long)ctf->cts_size);
      return fail_dict(CTF_ERR_CORRUPT);
    }
    // Uncompressed data is used in place, so the caller's buffer must outlive the dictionary.
    // Compressed data lives in ctf_owned_buf instead.
    dict->ctf_buf = bytes + header_size;
  }
  dict->ctf_format_version = version;
  if (version == 1) {
    // Read in the later shape: the dump shows the upgraded version, and
    // version-1 type IDs have 16 bits.
    dict->ctf_header.version = 2;
    dict->ctf_parent_max = 0x7fff;
  }
  dict->section_name = ctf->cts_name ? ctf->cts_name : "";
  dict->ctf_section_desc = *ctf;
  // The copied descriptor still points at the caller's name, so it is redirected to the
  // dictionary's own string.
  dict->ctf_section_desc.cts_name = dict->section_name.c_str();
  if (symtab) dict->ctf_ext_symtab = *symtab;
  // Must come before the name lookups below and init_static_types: a reference with its top bit
  // set is resolved in this external table.
  if (strtab) dict->ctf_ext_strings = *strtab;
  if (h.cth_parent_label) dict->ctf_parent_label = ctf_str_lookup(dict, h.cth_parent_label);
  if (h.cth_parent_name) dict->ctf_parent_dict_name = ctf_str_lookup(dict, h.cth_parent_name);
  if (h.cth_unit_name) dict->ctf_unit_name = ctf_str_lookup(dict, h.cth_unit_name);
  if (dict->ctf_unit_name) ctf_debug_print("ctf_set_base: CU name %s\n", dict->ctf_unit_name);
  if (dict->ctf_parent_dict_name)
    ctf_debug_print("ctf_set_base: parent name %s (label %s)\n", dict->ctf_parent_dict_name,
                    dict->ctf_parent_label ? dict->ctf_parent_label : "<NULL>");
  if (int status = init_static_types(dict)) return fail_dict(status);
  dict->ctf_symtab_le = std::endian::native == std::endian::little;
  if (symtab) {
    dict->ctf_nsymbols = symtab->cts_size / symtab->cts_entsize;
    // Sized before ctf_init_symtab, which writes by index and does not grow the map.
    dict->ctf_sym_to_entry.assign(dict->ctf_nsymbols, ctf_no_entry);
  }
  if (int status = ctf_init_symtab(dict)) return fail_dict(status);
  // Without a symbol table the model is LP64; 16-byte symbol entries select ILP32. Both codes are
  // in the table, so the pointer is not null here.
  dict->ctf_model = ctf_model_for_code(symtab && symtab->cts_entsize != 24 ? 1 : 2);
  dict->ctf_refs = 1;
  return dict;
}

ctf_dict *ctf_open_buffers(const void *data, size_t size, const void *symbols, size_t symbols_size,
                           size_t symbol_entry_size, const void *strings, size_t strings_size, int *error) {
  // The descriptors may be locals because ctf_bufopen copies them, but the buffers they point to
  // are not copied here. A null pointer stands for an absent section, and null data fails with
  // EINVAL.
  ctf_section ctf = {".ctf", data, size, 1};
  ctf_section symtab = {".ctf", symbols, symbols_size, symbol_entry_size};
  ctf_section strtab = {".ctf", strings, strings_size, 1};
  return ctf_bufopen(data ? &ctf : nullptr, symbols ? &symtab : nullptr, strings ? &strtab : nullptr, error);
}

void ctf_dict_ref(ctf_dict *dict) {
  if (dict) ++dict->ctf_refs;
}

void ctf_dict_close(ctf_dict *dict) {
  if (dict == nullptr) return;
  ctf_debug_print("ctf_dict_close(%p) refcnt=%u\n", (void *)dict, dict->ctf_refs);
  if (dict->ctf_refs > 1) {
    --dict->ctf_refs;
    return;
  }
  if (dict->ctf_refs == 0) return;
  // Zeroed before the parent is closed, so that a close coming back to this dictionary stops at
  // the test above. A borrowed parent was not counted on import and must not be closed here.
  dict->ctf_refs = 0;
  if (dict->ctf_parent_dict && !dict->ctf_parent_borrowed) ctf_dict_close(dict->ctf_parent_dict);
  ctf_unmap_file(dict->ctf_map_base, dict->ctf_map_len);
  ctf_writable_free(dict);
  delete dict;
}

namespace {

int import_parent(ctf_dict *child, ctf_dict *parent, bool borrow) {
  if (child == nullptr) return -1;
  // All the checks come before the first change, so a refused import leaves the child with the
  // parent it had. A null parent passes them and simply detaches the current one.
  if (parent == child || (parent && parent->ctf_refs == 0)) return ctf_set_errno(child, EINVAL);
  // A parent that already descends from the child would make a reference
  // loop that no close ever frees.
  for (const ctf_dict *ancestor = parent; ancestor; ancestor = ancestor->ctf_parent_dict)
    if (ancestor == child) return ctf_set_errno(child, EINVAL);
  if (parent && parent->ctf_model != child->ctf_model) return ctf_set_errno(child, CTF_ERR_DATA_MODEL);
  if (child->ctf_parent_dict && !child->ctf_parent_borrowed) ctf_dict_close(child->ctf_parent_dict);
  child->ctf_parent_dict = nullptr;
  if (parent) {
    if (child->ctf_parent_dict_name == nullptr) {
      // ctf_parent_dict_name points into this string, so the child has to own it and keep it
      // unchanged while the name is in use.
      child->parent_name_owned = "PARENT";
      child->ctf_parent_dict_name = child->parent_name_owned.c_str();
    }
    child->is_child = true;
    // A counted parent lives at least until the child lets it go. A borrowed one gets no
    // reference, so the caller must keep it alive as long as the child may use it.
    if (!borrow) ctf_dict_ref(parent);
    child->ctf_parent_borrowed = borrow;
  }
  child->ctf_parent_dict = parent;
  return 0;
}

}  // namespace

int ctf_set_parent(ctf_dict *child, ctf_dict *parent) { return import_parent(child, parent, false); }
int ctf_set_parent_borrowed(ctf_dict *child, ctf_dict *parent) { return import_parent(child, parent, true); }
ctf_dict *ctf_get_parent_dict(const ctf_dict *dict) { return dict->ctf_parent_dict; }
const char *ctf_get_parent_name(const ctf_dict *dict) { return dict->ctf_parent_dict_name; }
const char *ctf_get_unit_name(const ctf_dict *dict) { return dict->ctf_unit_name; }

int ctf_set_model(ctf_dict *dict, int code) {
  const ctf_data_model *model = ctf_model_for_code(code);
  if (model == nullptr) return ctf_set_errno(dict, EINVAL);
  dict->ctf_model = model;
  return 0;
}
int ctf_get_model(const ctf_dict *dict) { return dict->ctf_model->code; }

void ctf_symsect_endianness(ctf_dict *dict, bool little_endian) {
  bool changed = dict->ctf_symtab_le != little_endian;
  dict->ctf_symtab_le = little_endian;
  // The byte order affects how symbol fields are read, and so which entry goes to which symbol.
  // The map is therefore rebuilt when the order really changes and a map exists.
  if (changed && dict->ctf_ext_symtab.cts_data && !dict->ctf_sym_to_entry.empty()) ctf_init_symtab(dict);
}

int ctf_set_dict_flag(ctf_dict *dict, uint64_t flag, int value) {
  // Flag 1 is the one flag known here, and it takes just 0 or 1; other input sets the error and
  // leaves the setting alone.
  if (flag != 1 || (value != 0 && value != 1)) return ctf_set_errno(dict, CTF_ERR_BAD_DICT_FLAG);
  dict->strict_no_dup_enumerators = value;
  return 0;
}
int ctf_get_dict_flag(ctf_dict *dict, uint64_t flag) {
  if (flag != 1) return ctf_set_errno(dict, CTF_ERR_BAD_DICT_FLAG);
  return dict->strict_no_dup_enumerators ? 1 : 0;
}
void ctf_set_user_data(ctf_dict *dict, void *data) { dict->ctf_user_data = data; }
void *ctf_get_user_data(const ctf_dict *dict) { return dict->ctf_user_data; }
ctf_archive_handle *ctf_get_owner_archive(const ctf_dict *dict) { return dict->ctf_owner_archive; }
ctf_section ctf_get_data_section(const ctf_dict *dict) { return dict->ctf_section_desc; }
ctf_section ctf_get_symtab_section(const ctf_dict *dict) { return dict->ctf_ext_symtab; }
ctf_section ctf_get_strtab_section(const ctf_dict *dict) { return dict->ctf_ext_strings; }

// ctf_parent_max is the last ID of the parent's range. In version 1, where it is 0x7fff, that ID
// still counts as the parent's and 0x8000 is the first of the child's.
bool ctf_type_isparent(const ctf_dict *dict, ctf_id_t type) { return type <= (ctf_id_t)dict->ctf_parent_max; }
bool ctf_type_is_child(const ctf_dict *dict, ctf_id_t type) { return type > (ctf_id_t)dict->ctf_parent_max; }

// ---- strings ----

const char *ctf_str_lookup(const ctf_dict *dict, uint32_t reference) {
  if (const char *text; dict->ctf_dyn && ctf_writable_str_lookup(dict, reference, &text)) return text;
  // The top bit of a reference picks the table and the other 31 bits are the offset: 0x80000010 is
  // offset 16 in the external strings, 0x10 the same offset in the dictionary's own.
  uint32_t offset = reference & 0x7fffffff;
  const char *base;
  size_t size;
  if (reference & 0x80000000u) {
    base = static_cast<const char *>(dict->ctf_ext_strings.cts_data);
    size = dict->ctf_ext_strings.cts_size;
  } else {
    base = reinterpret_cast<const char *>(dict->ctf_buf) + dict->ctf_header.cth_stroff;
    size = dict->ctf_header.cth_str_size;
  }
  // Rejecting an offset equal to the size keeps the length given to memchr below above zero and
  // inside the table.
  if (base == nullptr || offset >= size) return nullptr;
  // A string must end inside its table.
  if (memchr(base + offset, 0, size - offset) == nullptr) return nullptr;
  return base + offset;
}

// For printing code that needs some text in all cases. The substitute is not empty, so a caller
// that tests for an empty name sees an unresolvable one as named; use ctf_str_lookup where the two
// must be told apart.
const char *ctf_str_text(const ctf_dict *dict, uint32_t reference) {
  const char *text = ctf_str_lookup(dict, reference);
  return text ? text : "(?)";
}
