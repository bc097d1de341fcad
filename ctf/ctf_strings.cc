// The strings of a dictionary being written: one atom per distinct text,
// provisional offsets for texts added since the last write, texts the
// linker's string table holds, and the layout of the next written table.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ctf/ctf_internal.h"

namespace {

// The table that came with the dictionary begins cth_stroff bytes into ctf_buf. References into it
// are byte offsets from this address, and the writer copies it from here until it has written a
// table of its own.
const char *internal_table(const ctf_dict *dict) {
  return reinterpret_cast<const char *>(dict->ctf_buf) + dict->ctf_header.cth_stroff;
}

// An offset below table_length is final and will not change; one beyond it counts only while the
// pending list still holds it. Fields are remembered for rewriting only when this holds.
bool is_provisional(const ctf_writable *w, const ctf_str_atom &atom) {
  if (atom.offset == ctf_no_offset || atom.offset < w->table_length) return false;
  return w->pending.count(atom.offset) != 0;
}

}  // namespace

ctf_writable *ctf_writable_of(ctf_dict *dict) {
  // The tables are built on first use and kept, so later calls return the same object.
  if (dict->ctf_dyn) return dict->ctf_dyn;
  // What the static sections hold moves into the writable tables, so that
  // readers and the writer see one set of variables and symbol types.
  std::vector<std::pair<std::string, ctf_id_t>> variables, objects, functions;
  {
    ctf_iterator *it = nullptr;
    const char *name = nullptr;
    // Read from the section itself: a child without its parent cannot be
    // walked yet, and its variables must not be lost.
    const ctf_header_t &h = dict->ctf_header;
    // Each entry is 8 bytes, a name reference followed by a type id, and a trailing piece shorter
    // than that is not read.
    for (uint64_t at = h.cth_varoff; at + 8 <= h.cth_typeoff; at += 8)
      variables.emplace_back(ctf_str_text(dict, dict->u32_at(at)), dict->u32_at(at + 4));
    for (bool function : {false, true}) {
      it = nullptr;
      for (ctf_id_t type; (type = ctf_next_symbol(dict, &it, &name, function)) >= 0;)
        (function ? functions : objects).emplace_back(name, type);
    }
    dict->ctf_err = 0;
  }
  auto *w = new ctf_writable();
  w->static_types = dict->ctf_typemax;
  w->table_length = dict->ctf_header.cth_str_size;
  w->atoms[""].offset = 0;
  w->pending[0] = w->atoms.find("")->first.c_str();
  const char *table = internal_table(dict);
  // Each terminated string gets an atom with its final offset: a table holding an empty string,
  // "ab" and "c" yields "ab" at 1 and "c" at 4. When a text occurs twice the later offset wins,
  // and an unterminated tail gets no atom.
  for (uint64_t at = 0; at < w->table_length;) {
    const void *nul = memchr(table + at, 0, w->table_length - at);
    if (nul == nullptr) break;
    size_t length = (size_t)(static_cast<const char *>(nul) - (table + at));
    if (length) w->atoms[std::string(table + at, length)].offset = (uint32_t)at;
    at += length + 1;
  }
  // Provisional offsets start one past the end of the table. With a 10-byte table the first new
  // string, say "abc", is placed at 11 and the next one at 15.
  w->next_pending = (uint32_t)(w->table_length ? w->table_length + 1 : 1);
  // This must precede the loop below: ctf_str_intern calls ctf_writable_of again, which would
  // start building a second set of tables if the pointer were still null.
  dict->ctf_dyn = w;
  // The read names have their final offsets: nothing to record.
  for (auto &[name, type] : variables) {
    uint32_t reference = ctf_str_intern(dict, name.c_str());
    w->var_index.emplace(name, w->vars.size());
    w->vars.push_back({name, type, 0, reference});
  }
  for (auto &[name, type] : objects) w->obj_sym_types.put(name, type);
  for (auto &[name, type] : functions) w->func_sym_types.put(name, type);
  return w;
}

void ctf_writable_free(ctf_dict *dict) {
  delete dict->ctf_dyn;
  // With the pointer cleared, a later ctf_writable_of builds new tables from the sections instead
  // of returning the deleted ones.
  dict->ctf_dyn = nullptr;
}

// True means the writable tables settle the reference, even when the text comes back null because
// nothing is there; false leaves the answer to the caller's other sources. The dictionary must
// already have its writable tables, since they are used without a check.
bool ctf_writable_str_lookup(const ctf_dict *dict, uint32_t reference, const char **text) {
  const ctf_writable *w = dict->ctf_dyn;
  *text = nullptr;
  if (reference & 0x80000000u) {
    if (!w->has_external_map) return false;
    auto found = w->external.find(reference);
    if (found != w->external.end()) *text = found->second;
    return true;
  }
  // Offsets in this range belong to strings added since the last write. One that falls between two
  // strings, or whose string was forgotten, yields a null text.
  if (reference >= w->table_length && reference < w->next_pending) {
    auto found = w->pending.find(reference);
    if (found != w->pending.end()) *text = found->second;
    return true;
  }
  if (!w->has_written) return false;
  if (reference < w->written.size()) *text = w->written.data() + reference;
  return true;
}

// Finds or creates the atom for a text, treating null as the empty string. The flags decide
// whether it also gets a provisional offset and whether the field at ref is filled in and
// remembered. On failure an atom created by this call is removed again, so the tables are left as
// they were.
ctf_str_atom *ctf_str_atom_add(ctf_dict *dict, const char *text, unsigned flags, uint32_t *ref) {
  ctf_writable *w = ctf_writable_of(dict);
  if (text == nullptr) text = "";
  auto [at, inserted] = w->atoms.try_emplace(text);
  ctf_str_atom &atom = at->second;
  if (inserted) {
    atom.offset = ctf_no_offset;
    atom.snapshot = w->snapshot_count;
  }
  // A new atom, or one whose provisional offset the last write dropped
  // unused, is placed past the table when asked.
  if ((flags & CTF_STR_PROVISIONAL) && atom.offset == ctf_no_offset && !atom.external) {
    size_t length = at->first.size();
    // Bit 31 marks references into the linker's table, so a provisional offset must stay below
    // 0x80000000 including the string's terminator.
    if (w->next_pending + length + 1 >= 0x80000000u) {
      if (inserted) w->atoms.erase(at);
      ctf_set_errno(dict, ENOMEM);
      return nullptr;
    }
    atom.offset = w->next_pending;
    // The pending entry points at the atom's own key text, so it has to be removed whenever the
    // atom is erased.
    w->pending[atom.offset] = at->first.c_str();
    w->next_pending += (uint32_t)length + 1;
  }
  if (flags & CTF_STR_ADD_REF) {
    // The linker's copy takes precedence over an offset here. The field receives a usable value at
    // once, and only a provisional one has to be replaced at the next write.
    uint32_t value = atom.external ? atom.external : atom.offset == ctf_no_offset ? 0 : atom.offset;
    if (ref) *ref = value;
    // The empty string is always at 0: its places need no filling.
    if (is_provisional(w, atom) && !atom.external && !at->first.empty() &&
        ctf_str_ref_new(dict, &atom, ref, flags) == nullptr) {
      if (inserted) {
        w->pending.erase(atom.offset);
        w->atoms.erase(at);
      }
      return nullptr;
    }
  }
  return &atom;
}

uint32_t *ctf_str_ref_new(ctf_dict *dict, ctf_str_atom *atom, uint32_t *ref, unsigned flags) {
  ctf_writable *w = ctf_writable_of(dict);
  if (flags & CTF_STR_MOVABLE) {
    // One address is one place: a field taken over by another string
    // leaves the first.
    auto [at, inserted] = w->movable_refs.try_emplace(ref, atom);
    if (!inserted) {
      at->second->movable_refs.erase(ref);
      at->second = atom;
    }
    atom->movable_refs.insert(ref);
  } else {
    // Fixed fields are known only to their atom, so ctf_str_move_refs cannot find them; the memory
    // they lie in must stay put until the next write.
    atom->refs.insert(ref);
  }
  return ref;
}

// Returns a reference without recording where the caller keeps it. If the offset is provisional
// and no field refers to the string by the next write, the string is left out of the table. A
// result of 0 means either the empty string or a failure with the error set.
uint32_t ctf_str_intern(ctf_dict *dict, const char *text) {
  ctf_str_atom *atom = ctf_str_atom_add(dict, text, CTF_STR_PROVISIONAL, nullptr);
  if (atom == nullptr) return 0;
  return atom->external ? atom->external : atom->offset;
}

uint32_t ctf_str_intern_ref(ctf_dict *dict, const char *text, uint32_t *ref) {
  ctf_str_atom *atom = ctf_str_atom_add(dict, text, CTF_STR_PROVISIONAL | CTF_STR_ADD_REF, ref);
  if (atom == nullptr) return 0;
  return atom->external ? atom->external : atom->offset;
}

// For fields inside buffers that may be reallocated: the owner of the buffer must report the move
// through ctf_str_move_refs, or the next write would store into the old memory.
uint32_t ctf_str_intern_movable_ref(ctf_dict *dict, const char *text, uint32_t *ref) {
  ctf_str_atom *atom = ctf_str_atom_add(dict, text, CTF_STR_PROVISIONAL | CTF_STR_ADD_REF | CTF_STR_MOVABLE, ref);
  if (atom == nullptr) return 0;
  return atom->external ? atom->external : atom->offset;
}

int ctf_str_note_external(ctf_dict *dict, const char *text, uint32_t offset) {
  if (text == nullptr) return 0;
  ctf_writable *w = ctf_writable_of(dict);
  ctf_str_atom *atom = ctf_str_atom_add(dict, text, 0, nullptr);
  if (atom == nullptr) return 0;
  // Setting bit 31 turns the linker's offset into an external reference, so 0x10 becomes
  // 0x80000010. From then on the interning functions return this value for the text, and the
  // writer leaves the text out of its own table.
  atom->external = offset | 0x80000000u;
  w->external[atom->external] = w->atoms.find(text)->first.c_str();
  w->has_external_map = true;
  return 1;
}

// Re-registers the movable fields of a block that has been copied elsewhere. Old addresses serve
// only as keys and are not read through, so the old block may already have been released.
int ctf_str_move_refs(ctf_dict *dict, const void *old_start, size_t length, const void *new_start) {
  if (old_start == new_start || length == 0) return 0;
  ctf_writable *w = dict->ctf_dyn;
  if (w == nullptr || w->movable_refs.empty()) return 0;
  auto *from = static_cast<const char *>(old_start);
  ptrdiff_t shift = static_cast<const char *>(new_start) - from;
  // Fields are 4-byte words; a walk of the range's words finds them all
  // (the table is small beside the range only while it is being filled).
  std::vector<std::pair<uint32_t *, ctf_str_atom *>> moved;
  if (w->movable_refs.size() < length / 4) {
    for (auto &[ref, atom] : w->movable_refs) {
      auto *at = reinterpret_cast<const char *>(ref);
      if (at >= from && at < from + length) moved.emplace_back(ref, atom);
    }
  } else {
    for (size_t k = 0; k + 4 <= length; k += 4) {
      auto *ref = reinterpret_cast<uint32_t *>(const_cast<char *>(from + k));
      auto found = w->movable_refs.find(ref);
      if (found != w->movable_refs.end()) moved.emplace_back(ref, found->second);
    }
  }
  for (auto &[ref, atom] : moved) w->movable_refs.erase(ref);
  for (auto &[ref, atom] : moved) {
    // A field keeps its distance from the start of the block: one recorded at old_start + 12
    // becomes new_start + 12.
    auto *to = reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(ref) + shift);
    atom->movable_refs.erase(ref);
    atom->movable_refs.insert(to);
    w->movable_refs[to] = atom;
  }
  return 0;
}

// Call this before the memory of a field goes away, as the next write stores through each
// remembered address. A fixed field is found only through its text, so the text must be the one it
// was registered with.
void ctf_str_drop_ref(ctf_dict *dict, const char *text, uint32_t *ref) {
  ctf_writable *w = dict->ctf_dyn;
  if (w == nullptr || ref == nullptr) return;
  auto erase = [&](ctf_str_atom &atom) {
    atom.refs.erase(ref);
    atom.movable_refs.erase(ref);
  };
  if (text) {
    auto found = w->atoms.find(text);
    if (found != w->atoms.end()) erase(found->second);
  }
  // A movable field is known by its address whatever text it holds.
  auto movable = w->movable_refs.find(ref);
  if (movable != w->movable_refs.end()) {
    erase(*movable->second);
    w->movable_refs.erase(movable);
  }
}

void ctf_str_atom_clear_refs(ctf_writable *w, ctf_str_atom &atom) {
  // The dictionary-wide map is cleaned first, because the atom's own set is what lists the
  // addresses to remove from it.
  for (uint32_t *ref : atom.movable_refs) w->movable_refs.erase(ref);
  atom.movable_refs.clear();
  atom.refs.clear();
}

void ctf_str_forget_since(ctf_dict *dict, ctf_snapshot_id snapshot) {
  ctf_writable *w = dict->ctf_dyn;
  if (w == nullptr) return;
  // The name tables view atoms' texts: those stay.
  auto named = [&](const std::string &text) {
    // Equal text is not enough. Only a table key whose characters are the atom's own storage would
    // dangle if the atom were erased, hence the comparison of data pointers.
    for (auto *table : {&dict->struct_names, &dict->union_names, &dict->enum_names, &dict->plain_names})
      if (auto found = table->find(text); found != table->end() && found->first.data() == text.data()) return true;
    auto found = dict->enum_conflicts.find(text);
    return found != dict->enum_conflicts.end() && found->first.data() == text.data();
  };
  for (auto at = w->atoms.begin(); at != w->atoms.end();) {
    ctf_str_atom &atom = at->second;
    // With snapshot 3, atoms stamped 3 or lower stay and those stamped 4 or higher may go,
    // provided that nothing points at their text and no field awaits their offset.
    if (atom.snapshot <= snapshot.snapshot || atom.external || !atom.refs.empty() || !atom.movable_refs.empty() ||
        at->first.empty() || named(at->first)) {
      ++at;
      continue;
    }
    if (atom.offset != ctf_no_offset) {
      auto pending = w->pending.find(atom.offset);
      if (pending != w->pending.end() && pending->second == at->first.c_str()) w->pending.erase(pending);
    }
    at = w->atoms.erase(at);
  }
}

const std::string *ctf_str_write_strtab(ctf_dict *dict) {
  ctf_writable *w = ctf_writable_of(dict);
  // Strings added since the last write that something refers to, once
  // each; strings the linker holds are referenced there instead.
  std::vector<std::pair<const char *, ctf_str_atom *>> fresh;
  std::vector<ctf_str_atom *> unused;
  uint64_t previous = w->table_length, size = previous > 1 ? previous : 1;
  for (auto &[offset, text] : w->pending) {
    auto found = w->atoms.find(text);
    if (found == w->atoms.end()) {
      // Nothing has been changed yet at this point, so the dictionary keeps its state when the
      // write is abandoned.
      ctf_report_assertion(dict, __FILE__, __LINE__, "atom");
      return nullptr;
    }
    ctf_str_atom &atom = found->second;
    if (*text == '\0' || atom.external) continue;
    if (atom.refs.empty() && atom.movable_refs.empty()) {
      unused.push_back(&atom);
      continue;
    }
    fresh.emplace_back(found->first.c_str(), &atom);
    size += found->first.size() + 1;
  }
  ctf_debug_print("%lu bytes of strings in strtab: %lu pre-existing.\n", (unsigned long)size, (unsigned long)previous);
  // Sorting makes the layout of the appended part depend on which texts are new and not on the
  // order in which they were added.
  std::sort(fresh.begin(), fresh.end(), [](const auto &a, const auto &b) { return strcmp(a.first, b.first) < 0; });
  std::string table;
  table.reserve(size);
  // The earlier table is kept byte for byte at the front, because fields holding final offsets
  // were not recorded and could not be corrected.
  if (previous != 0) table.assign(w->has_written ? w->written.data() : internal_table(dict), previous);
  else table.push_back('\0');
  for (auto &[text, atom] : fresh) {
    // With 10 bytes already present, new strings "ab" and "c" land at 10 and 13, and the table
    // ends at 15.
    atom->offset = (uint32_t)table.size();
    table += text;
    table.push_back('\0');
  }
  for (auto &[text, atom] : w->atoms) {
    if (atom.refs.empty() && atom.movable_refs.empty()) continue;
    uint32_t value = atom.external ? atom.external : atom.offset == ctf_no_offset ? 0 : atom.offset;
    if (text.empty() && !atom.external) value = 0;
    for (uint32_t *ref : atom.refs) *ref = value;
    for (uint32_t *ref : atom.movable_refs) *ref = value;
    // The values just stored are final, so the addresses are forgotten and the memory behind them
    // may move or be freed without notice.
    ctf_str_atom_clear_refs(w, atom);
  }
  // Provisional strings nobody used lose their offset, so that a later use
  // makes them provisional again (the atom stays: name tables view it).
  for (ctf_str_atom *atom : unused) atom->offset = ctf_no_offset;
  w->pending.clear();
  w->pending[0] = w->atoms.find("")->first.c_str();
  w->written = std::move(table);
  w->has_written = true;
  // The new strings now lie below table_length and count as final; provisional numbering resumes
  // beyond them, at 16 for a 15-byte table.
  w->table_length = w->written.size();
  w->next_pending = (uint32_t)w->table_length + 1;
  return &w->written;
}

const char *ctf_str_lookup_or_error(ctf_dict *dict, uint32_t reference) {
  if (const char *text = ctf_str_lookup(dict, reference)) return text;
  bool external = reference & 0x80000000u;
  bool has_external = (dict->ctf_dyn && dict->ctf_dyn->has_external_map) || dict->ctf_ext_strings.cts_data;
  // A reference with bit 31 set gets its own error when neither the linker's strings nor a section
  // of external strings has been supplied; other failures are reported as a bad offset.
  ctf_set_errno(dict, external && !has_external ? CTF_ERR_NO_EXT_STRTAB : CTF_ERR_BAD_NAME_OFFSET);
  return nullptr;
}

// ---- symbol-type tables ----

ctf_id_t ctf_symbol_types::find(const char *name) const {
  if (name == nullptr) return -1;
  auto found = index.find(name);
  return found == index.end() ? -1 : entries[found->second].second;
}

// A known name keeps its position and only its type changes, so the order of entries is that of
// first insertion.
void ctf_symbol_types::put(const std::string &name, ctf_id_t type) {
  auto [at, inserted] = index.try_emplace(name, entries.size());
  if (inserted) entries.emplace_back(name, type);
  else entries[at->second].second = type;
}

void ctf_symbol_types::remove(const std::string &name) {
  auto found = index.find(name);
  if (found == index.end()) return;
  // The entry stays behind with type -1, because erasing it would shift the positions that the
  // index holds for later names. Code that walks the entries has to skip such leftovers; putting
  // the name again appends a new entry.
  entries[found->second].second = -1;
  index.erase(found);
}
