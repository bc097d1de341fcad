// Serialising a dictionary: its types (read and added), variables and
// symbol types laid out in the current format, optionally compressed or in
// the other byte order.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf_internal.h"

namespace {

// Appends words in the chosen byte order.
struct byte_sink {
  // Fields accumulate here in file order, so bytes.size() doubles as the current write position;
  // serialize_into compares it with the planned offsets.
  std::vector<uint8_t> bytes;
  // When set, multi-byte values are reversed before they are stored. Single bytes and the string
  // table, which is inserted as raw characters, are the same in either order.
  bool swap = false;
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v) {
    if (swap) v = __builtin_bswap16(v);
    bytes.insert(bytes.end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 2);
  }
  void u32(uint32_t v) {
    if (swap) v = __builtin_bswap32(v);
    bytes.insert(bytes.end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 4);
  }
  void put32_at(size_t at, uint32_t v) {
    if (swap) v = __builtin_bswap32(v);
    memcpy(bytes.data() + at, &v, 4);
  }
};

bool is_sou(uint32_t kind) { return kind == CTF_K_STRUCT || kind == CTF_K_UNION; }

// Whether a record needs the large form, and its size word.
bool large_record(const ctf_type_record_info &r, uint32_t *word) {
  // A dynamic struct or union takes its size word from r.size, while other records already hold
  // the right word in r.type. The value 0xffffffff marks the large form, so it can't also be a
  // small size: 0xfffffffe stays small, but 0xffffffff and above go large and carry the real size
  // in two extra words.
  if (is_sou(r.kind) && ctf_type_is_dynamic(&r)) {
    bool large = r.size >= 0xffffffff;
    *word = large ? 0xffffffff : (uint32_t)r.size;
    return large;
  }
  *word = r.type;
  return r.type == 0xffffffff;
}

// Computes the length emit_type will produce for the same record, without writing it, because the
// string table's offset must be known before any type goes out. The two switches must change
// together; a mismatch makes the size check after the type loop fail. A small function record with
// three arguments gives 12 + 4 * (3 + 1) = 28 bytes, since an odd argument count is padded to an
// even one.
uint64_t record_bytes(const ctf_type_record_info &r) {
  uint32_t word;
  uint64_t bytes = large_record(r, &word) ? 20 : 12;
  switch (r.kind) {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT: return bytes + 4;
    case CTF_K_ARRAY: return bytes + 12;
    case CTF_K_FUNCTION: return bytes + 4 * (uint64_t)(r.vlen + (r.vlen & 1));
    case CTF_K_STRUCT:
    // From 0x20000000 bytes upwards an offset in bits may not fit in 32 bits (0x20000000 * 8 is
    // 2^32), so each member takes four words instead of three. Two members add 24 bytes below the
    // limit and 32 from it. This choice is separate from the large header form, which starts at a
    // much bigger size.
    case CTF_K_UNION: return bytes + (uint64_t)r.vlen * (r.size >= 0x20000000 ? 16 : 12);
    case CTF_K_ENUM: return bytes + 8 * (uint64_t)r.vlen;
    case CTF_K_SLICE: return bytes + 8;
    default: return bytes;
  }
}

// Writes one record field by field through the sink rather than copying its stored bytes, so that
// each value is swapped at its own width and the header always has the current layout.
void emit_type(ctf_dict *dict, const ctf_type_record_info &r, byte_sink &out) {
  uint32_t word;
  bool large = large_record(r, &word);
  out.u32(r.name);
  // Kind, root flag and vlen share one word: vlen has the low 25 bits, root is bit 25 and kind
  // starts at bit 26. Kind 1, root, with vlen 0 gives 0x06000000. A vlen of 2^25 or more would
  // spill into the flag.
  out.u32((r.kind << 26) | ((r.root ? 1u : 0u) << 25) | r.vlen);
  out.u32(word);
  if (large) {
    out.u32((uint32_t)(r.size >> 32));
    out.u32((uint32_t)r.size);
  }
  switch (r.kind) {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT: out.u32(dict->u32_at(r.vdata)); break;
    case CTF_K_ARRAY:
      for (size_t k = 0; k < 3; ++k) out.u32(dict->u32_at(r.vdata + 4 * k));
      break;
    case CTF_K_FUNCTION:
      for (uint32_t k = 0; k < r.vlen; ++k) out.u32((uint32_t)ctf_argument_at(dict, &r, k));
      // This zero word matches the rounding in record_bytes and keeps the argument list an even
      // number of words.
      if (r.vlen & 1) out.u32(0);
      break;
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      for (uint32_t k = 0; k < r.vlen; ++k) {
        ctf_member_view m;
        ctf_member_at(dict, &r, k, &m);
        out.u32(m.name);
        // The wide member order is name, high offset half, type, low offset half, so the low half
        // is written after the type. The narrow form is name, offset, type, and its continue skips
        // that last word.
        if (r.size >= 0x20000000) {
          out.u32((uint32_t)(m.offset >> 32));
          out.u32((uint32_t)m.type);
        } else {
          out.u32((uint32_t)m.offset);
          out.u32((uint32_t)m.type);
          continue;
        }
        out.u32((uint32_t)m.offset);
      }
      break;
    case CTF_K_ENUM:
      for (uint32_t k = 0; k < r.vlen; ++k) {
        uint32_t name;
        int32_t value;
        ctf_enumerator_at(dict, &r, k, &name, &value);
        out.u32(name);
        out.u32((uint32_t)value);
      }
      break;
    case CTF_K_SLICE:
      out.u32(dict->u32_at(r.vdata));
      // The two halves must go out as separate 16-bit values; written as one 32-bit word they
      // would change places in the swapped order.
      out.u16(dict->u16_at(r.vdata + 4));
      out.u16(dict->u16_at(r.vdata + 6));
      break;
    default: break;
  }
}

// One symbol-type section: its words, and the names of its index when it
// has one.
struct symtypetab {
  std::vector<uint32_t> words;
  // Runs parallel to words: entry k names the symbol whose type is words[k]. It stays empty for a
  // padded section, where position alone identifies the symbol.
  std::vector<std::string> index_names;
  // String references for index_names, filled in by serialize_into once both sections have been
  // built.
  std::vector<uint32_t> index_refs;
  bool indexed = true;
  int error = 0;  // of a walk that failed
};

// The numbers are the ELF symbol types: 1 is a data object and 2 is a function.
bool is_symbol_of(const ctf_link_symbol &sym, bool function) { return sym.st_type == (function ? 2u : 1u); }

// Sizes a section against the linker's reports, dropping the names it did
// not report; the count, highest index and padding bytes.
void size_symtypetab(ctf_dict *dict, ctf_link_state *source, ctf_symbol_types &table, bool function,
                     uint64_t *count, uint64_t *highest, uint64_t *padding) {
  *count = *highest = *padding = 0;
  // Without reports the counts stay zero and the table is left untouched. Since emit_symtypetab
  // also returns an empty section in that case, a filtered write with no reports holds no symbol
  // types.
  if (source == nullptr || !source->has_syms_by_name) return;
  // Starts with every reported, unskipped symbol of this kind and loses each one that has a type.
  // What remains needs a zero word if the section is padded. The keys are views of names held by
  // the link state, so that state must not change during this function.
  std::unordered_map<std::string_view, const ctf_link_symbol *> unseen;
  ctf_iterator *it = nullptr;
  void *value;
  while (ctf_dynhash_next_entry(source->syms_by_name, &it, nullptr, &value) == 0) {
    auto *bound = static_cast<const ctf_owned_link_symbol *>(value);
    if (is_symbol_of(bound->sym, function) && !ctf_link_symbol_is_skipped(&bound->sym))
      unseen[bound->name] = &bound->sym;
  }
  std::vector<std::string> dropped;
  for (const auto &[name, type] : table.entries) {
    if (type < 0) continue;
    const ctf_owned_link_symbol *report = ctf_link_bound_symbol(source, name.c_str());
    if (report == nullptr) {
      // Names are collected and removed after the loop because table.entries is still being
      // iterated here. The removal changes the dictionary itself, not just this output.
      dropped.push_back(name);
      continue;
    }
    const ctf_link_symbol &sym = report->sym;
    if (ctf_link_symbol_is_skipped(&sym)) continue;
    if (!is_symbol_of(sym, function)) {
      ctf_queue_diagnostic(dict, true, 0,
                           function ? "symbol %s (%x) added to CTF as a function but is of type %x.  The symbol type "
                                      "lookup tables are probably corrupted"
                                    : "symbol %s (%x) added to CTF as a data object but is of type %x.  The symbol "
                                      "type lookup tables are probably corrupted",
                           name.c_str(), sym.st_symidx, sym.st_type);
      dropped.push_back(name);
      continue;
    }
    unseen.erase(name);
    *highest = std::max<uint64_t>(*highest, sym.st_symidx);
    ++*count;
  }
  for (const std::string &name : dropped) table.remove(name);
  // Only gaps up to the highest typed symbol cost anything, as a padded section ends there. With
  // typed symbols at indexes 2 and 9, untyped ones at 5 and 12 add 4 bytes, for index 5 alone.
  for (const auto &[name, sym] : unseen)
    if (sym->st_symidx <= *highest) *padding += 4;
}

// Whether a report stands for an entry of the section.
bool report_counts(const ctf_writable *w, const ctf_link_symbol *sym, bool function, const std::string &name) {
  if (sym == nullptr || !is_symbol_of(*sym, function)) return false;
  if (!sym->st_nameidx_set && ctf_link_symbol_is_skipped(sym)) return false;
  // A name that the opposite table also holds is rejected. Both tables must therefore have been
  // through size_symtypetab, which drops names of the wrong kind, before either section is
  // emitted.
  return (function ? w->obj_sym_types : w->func_sym_types).find(name.c_str()) < 0;
}

// Builds a section in one of two shapes. A padded one follows the linker's symbol order with a
// zero for each symbol lacking a type, and needs no names. An indexed one holds only typed
// symbols, each with its name. With filter off, everything typed in the table is written, reported
// or not.
symtypetab emit_symtypetab(ctf_dict *dict, ctf_link_state *source, bool function, bool filter, bool padded,
                           uint64_t highest) {
  ctf_writable *w = dict->ctf_dyn;
  const ctf_symbol_types &table = function ? w->func_sym_types : w->obj_sym_types;
  symtypetab tab;
  tab.indexed = !padded;
  if (padded) {
    ctf_debug_print(function ? "Emitting unindexed func symtypetab\n" : "Emitting unindexed objt symtypetab\n");
    for (const ctf_owned_link_symbol *report : source->syms_by_index) {
      if (report == nullptr || !report_counts(w, &report->sym, function, report->name)) continue;
      ctf_id_t type = table.find(report->name.c_str());
      // Untyped symbols must still take a slot, or later types would shift to the wrong symbol.
      // Reports typed 5, none, 7, none give the words 5, 0, 7: the loop stops at the third, which
      // has the highest typed index.
      tab.words.push_back(type < 0 ? 0 : (uint32_t)type);
      if (type >= 0 && report->sym.st_symidx == highest) break;
    }
    // Entries after the last typed one are not written.
    while (!tab.words.empty() && tab.words.back() == 0) tab.words.pop_back();
    return tab;
  }
  ctf_debug_print(function ? "Emitting indexed func symtypetab\n" : "Emitting indexed objt symtypetab\n");
  std::vector<std::string> names;
  if (filter) {
    if (source == nullptr || !source->has_syms_by_name) return tab;
    ctf_iterator *it = nullptr;
    void *name;
    int status;
    // The walk goes in name order, so the index comes out sorted, as the CTF_F_IDXSORTED flag set
    // for filtered output promises.
    while ((status = ctf_dynhash_next_ordered(source->syms_by_name, &it, &name, nullptr, ctf_dynhash_order_by_name,
                                              nullptr)) == 0)
      names.push_back(static_cast<const char *>(name));
    // A walk that could not start must not pass for an empty one.
    if (status != CTF_ERR_ITERATION_END) {
      tab.error = status;
      return tab;
    }
  } else {
    for (const auto &[name, type] : table.entries)
      if (type >= 0) names.push_back(name);
    if (!(w->link_active && (w->link_mode & 0x10))) std::sort(names.begin(), names.end());
  }
  for (const std::string &name : names) {
    if (filter && !report_counts(w, &ctf_link_bound_symbol(source, name.c_str())->sym, function, name)) continue;
    ctf_id_t type = table.find(name.c_str());
    if (type < 0) continue;
    tab.words.push_back((uint32_t)type);
    tab.index_names.push_back(name);
  }
  return tab;
}

// Fills out with a complete uncompressed image. It first settles which symbols and variables
// survive, then builds the symbol sections in memory, then fixes the string table, and only then
// computes offsets and writes. Each stage relies on the one before: section sizes depend on the
// filtering, and name references are final only after the string table is written. Besides
// producing bytes it alters the dictionary, removing filtered symbols and variables. On failure
// out may hold a partial image, so callers must discard it.
int serialize_into(ctf_dict *dict, bool foreign, byte_sink &out) {
  if (ctf_v1_layout(dict)) return ctf_set_errno(dict, CTF_ERR_NOT_SUPPORTED);
  ctf_writable *w = ctf_writable_of(dict);
  out.swap = foreign;
  uint8_t header_flags = CTF_F_NEWFUNCINFO | CTF_F_DYNSTR;
  bool filter = w->link_active && !(w->link_mode & 0x10);
  ctf_link_state *source = nullptr;
  if (filter) {
    header_flags |= CTF_F_IDXSORTED;
    source = w->link;
    ctf_dict *parent = dict->ctf_parent_dict;
    // A child dictionary with no reports of its own is filtered against its parent's.
    if ((source == nullptr || !source->has_syms_by_name) && parent && parent->ctf_dyn && parent->ctf_dyn->link &&
        parent->ctf_dyn->link->has_syms_by_name)
      source = parent->ctf_dyn->link;
  }
  uint64_t count[2] = {0, 0}, highest[2] = {0, 0}, padding[2] = {0, 0};
  bool padded[2] = {false, false};
  // Both tables are sized, and so pruned, before either section is emitted, because report_counts
  // looks into the opposite table.
  for (int function = 0; function < 2; ++function) {
    ctf_symbol_types &table = function ? w->func_sym_types : w->obj_sym_types;
    if (filter) {
      size_symtypetab(dict, source, table, function, &count[function], &highest[function], &padding[function]);
      uint64_t unpadded = 4 * count[function];
      // Works out as padding being under three times the typed bytes; beyond that an index is
      // used. With 10 typed symbols (40 bytes), 100 bytes of padding give 0.75 * 140 = 105 > 100,
      // so the section is padded, while 120 bytes give 120 > 120, which fails. With no typed
      // symbols the test also fails.
      padded[function] = source && !source->syms_by_index.empty() &&
                         0.75 * (double)(unpadded + padding[function]) > (double)padding[function];
    } else {
      for (const auto &[name, type] : table.entries)
        if (type >= 0) ++count[function];
      highest[function] = count[function];
    }
  }
  ctf_debug_print("Object symtypetab: %i objects, max %i, unpadded size %i, %i bytes of pads, index size %i\n",
                  (int)count[0], (int)highest[0], (int)(4 * count[0]), (int)padding[0], (int)(4 * count[0]));
  ctf_debug_print("Function symtypetab: %i functions, max %i, unpadded size %i, %i bytes of pads, index size %i\n",
                  (int)count[1], (int)highest[1], (int)(4 * count[1]), (int)padding[1], (int)(4 * count[1]));
  if (filter && source && source->has_syms_by_name) {
    // Variables that a typed, reported symbol already describes.
    for (ctf_var_def &v : w->vars) {
      if (v.deleted || !ctf_link_bound_symbol(source, v.name.c_str())) continue;
      ctf_id_t type = w->obj_sym_types.find(v.name.c_str());
      if (type < 0) type = w->func_sym_types.find(v.name.c_str());
      // The types must match exactly; a variable whose type differs from the symbol's is kept, as
      // is one whose name is in neither table, where the lookup gives a negative type.
      if (type != v.type) continue;
      v.deleted = true;
      // The reference has to go before ctf_str_write_strtab runs, so that the string table is not
      // laid out for a name this variable no longer needs.
      ctf_str_drop_ref(dict, v.name.c_str(), &v.name_ref);
      w->var_index.erase(v.name);
    }
  }
  symtypetab objects = emit_symtypetab(dict, source, false, filter, padded[0], highest[0]);
  symtypetab functions = emit_symtypetab(dict, source, true, filter, padded[1], highest[1]);
  if (int error = objects.error ? objects.error : functions.error) {
    ctf_queue_diagnostic(dict, false, error, "error serializing symtypetabs");
    return ctf_set_errno(dict, error);
  }

  // Every string the output names gets its final place first.
  uint32_t parent_name = 0, unit_name = 0;
  if (dict->is_child && dict->ctf_parent_dict_name)
    ctf_str_intern_ref(dict, dict->ctf_parent_dict_name, &parent_name);
  if (dict->ctf_unit_name) ctf_str_intern_ref(dict, dict->ctf_unit_name, &unit_name);
  for (symtypetab *tab : {&objects, &functions}) {
    // Sized in full before any reference is taken, because the addresses of the elements are
    // handed out below and growing the vector would move them.
    tab->index_refs.assign(tab->index_names.size(), 0);
    for (size_t k = 0; k < tab->index_names.size(); ++k)
      ctf_str_intern_ref(dict, tab->index_names[k].c_str(), &tab->index_refs[k]);
  }
  if (ctf_str_write_strtab(dict) == nullptr) return -1;

  std::vector<const ctf_var_def *> variables;
  for (const ctf_var_def &v : w->vars)
    if (!v.deleted) variables.push_back(&v);
  // Names are unique, so the order is the same whatever the sort.
  ctf_sort_with_context(
      variables.data(), variables.size(), sizeof(variables[0]),
      [](const void *a, const void *b, void *) {
        // The elements sorted are pointers, so the comparator receives pointers to pointers.
        return (*static_cast<const ctf_var_def *const *>(a))->name.compare(
            (*static_cast<const ctf_var_def *const *>(b))->name);
      },
      nullptr);

  uint64_t object_size = 4 * objects.words.size(), function_size = 4 * functions.words.size();
  uint64_t object_index = objects.indexed ? object_size : 0, function_index = functions.indexed ? function_size : 0;
  uint64_t type_size = 0;
  // Type IDs start at 1 and slot 0 has no record. A type's position in the section implies its ID,
  // so no slot may be skipped or reordered, here or in the emitting loop.
  for (uint64_t i = 1; i <= dict->ctf_typemax; ++i) type_size += record_bytes(dict->types[i]);
  // Offsets count from the end of the 52-byte header. Two object words and one function word, both
  // indexed, put functions at 8, the object index at 12, the function index at 20 and variables at
  // 24; three variables then put types at 48.
  uint64_t object_off = 0, function_off = object_off + object_size, object_index_off = function_off + function_size;
  uint64_t function_index_off = object_index_off + object_index, var_off = function_index_off + function_index;
  uint64_t type_off = var_off + 8 * variables.size(), str_off = type_off + type_size;
  // Header fields are 32 bits wide, so this check must come before the narrowing casts below.
  if (str_off + w->table_length > 0xffffffffu) return ctf_set_errno(dict, EOVERFLOW);

  out.bytes.reserve(52 + str_off + w->table_length);
  out.u16(CTF_MAGIC);
  out.u8(4);
  out.u8(header_flags);
  // Twelve words after the 4 bytes already written make up the 52-byte header. object_off is there
  // twice because the label section before the objects is empty.
  for (uint64_t field : {uint64_t(0), uint64_t(parent_name), uint64_t(unit_name), object_off, object_off,
                         function_off, object_index_off, function_index_off, var_off, type_off, str_off,
                         uint64_t(w->table_length)})
    out.u32((uint32_t)field);
  for (const symtypetab *tab : {&objects, &functions})
    for (uint32_t word : tab->words) out.u32(word);
  for (const symtypetab *tab : {&objects, &functions})
    if (tab->indexed)
      for (uint32_t reference : tab->index_refs) out.u32(reference);
  // This and the two later checks compare the bytes written with the planned offsets, so a size
  // calculation that disagrees with its writer gives an error instead of a header pointing at the
  // wrong places.
  if (out.bytes.size() != 52 + var_off) return ctf_set_errno(dict, CTF_ERR_INTERNAL);
  for (const ctf_var_def *v : variables) {
    out.u32(v->name_ref);
    out.u32((uint32_t)v->type);
  }
  if (out.bytes.size() != 52 + type_off) return ctf_set_errno(dict, CTF_ERR_INTERNAL);
  for (uint64_t i = 1; i <= dict->ctf_typemax; ++i) emit_type(dict, dict->types[i], out);
  if (out.bytes.size() != 52 + str_off) return ctf_set_errno(dict, CTF_ERR_INTERNAL);
  const char *table = w->written.data();
  out.bytes.insert(out.bytes.end(), table, table + w->table_length);
  return 0;
}

// Copies into malloc memory so that the result can be released with free(), as the writers below
// do. At least one byte is requested because malloc(0) may return null, which would look like a
// failure.
unsigned char *to_malloc(const std::vector<uint8_t> &bytes, ctf_dict *dict, size_t *size) {
  auto *buffer = static_cast<unsigned char *>(malloc(std::max<size_t>(bytes.size(), 1)));
  if (buffer == nullptr) {
    ctf_set_errno(dict, EAGAIN);
    return nullptr;
  }
  memcpy(buffer, bytes.data(), bytes.size());
  *size = bytes.size();
  return buffer;
}

}  // namespace

// Always native byte order and never compressed; the environment variable and threshold of
// ctf_write_mem play no part. The caller owns the buffer, and *size is set only on success.
unsigned char *ctf_serialize(ctf_dict *dict, size_t *size) {
  byte_sink out;
  if (serialize_into(dict, false, out) != 0) return nullptr;
  return to_malloc(out.bytes, dict, size);
}

// Compresses the image when its full size, header included, is at least threshold: 0 compresses
// every image and the largest uint64_t in practice none. The caller frees the result.
unsigned char *ctf_write_mem(ctf_dict *dict, size_t *size, uint64_t threshold) {
  // Only the variable's presence counts; its value is not read.
  bool foreign = getenv("BRISCA_WRITE_FOREIGN_ENDIAN") != nullptr;
  byte_sink out;
  if (serialize_into(dict, foreign, out) != 0) return nullptr;
  if (out.bytes.size() < 52) {
    ctf_report_assertion(dict, __FILE__, __LINE__, "rawbufsiz >= sizeof (ctf_header_t)");
    return nullptr;
  }
  if ((uint64_t)out.bytes.size() < threshold) return to_malloc(out.bytes, dict, size);
  // compressBound gives the worst-case output size, so the single compress call can't run out of
  // room even if the data doesn't shrink.
  uLong data_size = (uLong)(out.bytes.size() - 52), bound = compressBound(data_size);
  std::vector<uint8_t> packed(52 + bound);
  // The header stays uncompressed so that a reader can see the flag and sizes first. Its offsets
  // still describe the body as it is after decompression.
  memcpy(packed.data(), out.bytes.data(), 52);
  // Byte 3 is the flags field, after the 2-byte magic and the version. Being one byte, it can be
  // changed after swapping.
  packed[3] |= CTF_F_COMPRESS;
  uLongf written = bound;
  int status = compress(packed.data() + 52, &written, out.bytes.data() + 52, data_size);
  if (status != Z_OK) {
    ctf_queue_diagnostic(dict, false, CTF_ERR_COMPRESS, "zlib deflate err: %s", zError(status));
    ctf_set_errno(dict, CTF_ERR_COMPRESS);
    return nullptr;
  }
  packed.resize(52 + written);
  return to_malloc(packed, dict, size);
}

int ctf_compress_write(ctf_dict *dict, int fd, uint64_t threshold) {
  size_t size = 0;
  unsigned char *buffer = ctf_write_mem(dict, &size, threshold);
  if (buffer == nullptr) return -1;
  // write may accept only part of the buffer, so the loop resumes from done. An interrupted call
  // is retried, and a return of zero becomes EIO rather than looping for ever.
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Has to precede the diagnostic, which reads the code back through ctf_last_error, and the
      // free, which might change errno.
      ctf_set_errno(dict, n < 0 ? errno : EIO);
      ctf_queue_diagnostic(dict, false, ctf_last_error(dict), "ctf_compress_write: error writing");
      free(buffer);
      return -1;
    }
    done += (size_t)n;
  }
  free(buffer);
  return 0;
}

int ctf_write_compressed(ctf_dict *dict, int fd) { return ctf_compress_write(dict, fd, 0); }
int ctf_write_plain(ctf_dict *dict, int fd) { return ctf_compress_write(dict, fd, ~uint64_t(0)); }

// Hands the uncompressed image to the gzip stream, header and all, so compression belongs to the
// stream and CTF_F_COMPRESS is not set. The stream is left open for the caller.
int ctf_write_gzip(ctf_dict *dict, gzFile_s *stream) {
  size_t size = 0;
  unsigned char *buffer = ctf_serialize(dict, &size);
  if (buffer == nullptr) return -1;
  for (size_t done = 0; done < size;) {
    // gzwrite takes an unsigned length but returns an int, so pieces are capped at 2^30 bytes to
    // keep the returned count positive.
    int n = gzwrite(stream, buffer + done, (unsigned)std::min<size_t>(size - done, 1u << 30));
    if (n <= 0) {
      ctf_set_errno(dict, errno ? errno : EIO);
      free(buffer);
      return -1;
    }
    done += (size_t)n;
  }
  free(buffer);
  return 0;
}
