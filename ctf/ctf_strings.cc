// The strings of a dictionary being written: one atom per distinct text,
// provisional offsets for texts added since the last write, texts the
// linker's string table holds, and the layout of the next written table.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ctf/ctf_internal.h"

namespace {

const char *internal_table(const ctf_dict *dict) {
  return reinterpret_cast<const char *>(dict->ctf_buf) + dict->ctf_header.cth_stroff;
}

// Every place in the added types and variables that holds a reference.
template <typename Visit>
void for_each_reference(ctf_dict *dict, Visit visit) {
  ctf_writable *w = dict->ctf_dyn;
  for (ctf_type_def &def : w->defs) {
    ctf_type_record_info &r = dict->types[ctf_type_to_index(dict, def.id)];
    visit(&r.name);
    size_t stride = r.kind == CTF_K_STRUCT || r.kind == CTF_K_UNION ? 16 : r.kind == CTF_K_ENUM ? 8 : 0;
    if (stride == 0) continue;
    for (uint32_t k = 0; k < r.vlen && (k + 1) * stride <= def.data.size(); ++k) {
      uint32_t name;
      memcpy(&name, def.data.data() + k * stride, 4);
      visit(&name);
      memcpy(def.data.data() + k * stride, &name, 4);
    }
  }
  for (ctf_var_def &v : w->vars)
    if (!v.deleted) visit(&v.name_ref);
}

}  // namespace

ctf_writable *ctf_writable_of(ctf_dict *dict) {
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
  for (uint64_t at = 0; at < w->table_length;) {
    const void *nul = memchr(table + at, 0, w->table_length - at);
    if (nul == nullptr) break;
    size_t length = (size_t)(static_cast<const char *>(nul) - (table + at));
    if (length) w->atoms[std::string(table + at, length)].offset = (uint32_t)at;
    at += length + 1;
  }
  w->next_pending = (uint32_t)(w->table_length ? w->table_length + 1 : 1);
  dict->ctf_dyn = w;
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
  dict->ctf_dyn = nullptr;
}

bool ctf_writable_str_lookup(const ctf_dict *dict, uint32_t reference, const char **text) {
  const ctf_writable *w = dict->ctf_dyn;
  *text = nullptr;
  if (reference & 0x80000000u) {
    if (!w->has_external_map) return false;
    auto found = w->external.find(reference);
    if (found != w->external.end()) *text = found->second;
    return true;
  }
  if (reference >= w->table_length && reference < w->next_pending) {
    auto found = w->pending.find(reference);
    if (found != w->pending.end()) *text = found->second;
    return true;
  }
  if (!w->has_written) return false;
  if (reference < w->written.size()) *text = w->written.data() + reference;
  return true;
}

bool ctf_str_is_pending(const ctf_dict *dict, uint32_t reference) {
  const ctf_writable *w = dict->ctf_dyn;
  return w && !(reference & 0x80000000u) && reference >= w->table_length && w->pending.count(reference);
}

uint32_t ctf_str_intern(ctf_dict *dict, const char *text) {
  ctf_writable *w = ctf_writable_of(dict);
  if (text == nullptr) text = "";
  auto [at, inserted] = w->atoms.try_emplace(text);
  ctf_str_atom &atom = at->second;
  if (inserted || atom.offset == ctf_no_offset) {
    size_t length = at->first.size();
    if (w->next_pending + length + 1 >= 0x80000000u) {
      if (inserted) w->atoms.erase(at);
      ctf_set_errno(dict, ENOMEM);
      return 0;
    }
    atom.snapshot = w->snapshot_count;
    atom.offset = w->next_pending;
    w->pending[atom.offset] = at->first.c_str();
    w->next_pending += (uint32_t)length + 1;
  }
  return atom.external ? atom.external : atom.offset;
}

int ctf_str_note_external(ctf_dict *dict, const char *text, uint32_t offset) {
  ctf_writable *w = ctf_writable_of(dict);
  if (text == nullptr) return 0;
  auto at = w->atoms.try_emplace(text).first;
  at->second.external = offset | 0x80000000u;
  w->external[at->second.external] = at->first.c_str();
  w->has_external_map = true;
  return 1;
}

int ctf_str_write_strtab(ctf_dict *dict, std::vector<uint32_t *> &more) {
  ctf_writable *w = ctf_writable_of(dict);
  // The texts still referred to; texts nothing refers to are not written.
  std::vector<uint32_t> used;
  auto note = [&](uint32_t *field) {
    if (ctf_str_is_pending(dict, *field)) used.push_back(*field);
  };
  for_each_reference(dict, note);
  for (uint32_t *field : more) note(field);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<std::pair<const char *, uint32_t>> fresh;  // text, provisional offset
  for (uint32_t offset : used) {
    const char *text = w->pending[offset];
    if (*text == '\0' || w->atoms[text].external) continue;
    fresh.emplace_back(text, offset);
  }
  std::sort(fresh.begin(), fresh.end(), [](const auto &a, const auto &b) { return strcmp(a.first, b.first) < 0; });
  uint64_t previous = w->table_length;
  std::string table;
  if (previous != 0) table.assign(w->has_written ? w->written.data() : internal_table(dict), previous);
  else table.push_back('\0');
  ctf_debug_print("%lu bytes of strings in strtab: %lu pre-existing.\n",
                  (unsigned long)(table.size() + [&] {
                    size_t n = 0;
                    for (auto &f : fresh) n += strlen(f.first) + 1;
                    return n;
                  }()),
                  (unsigned long)previous);
  std::unordered_map<uint32_t, uint32_t> final_of;
  for (auto &[text, offset] : fresh) {
    uint32_t at = (uint32_t)table.size();
    table += text;
    table.push_back('\0');
    w->atoms[text].offset = at;
    final_of[offset] = at;
  }
  for (uint32_t offset : used) {
    const ctf_str_atom &atom = w->atoms[w->pending[offset]];
    if (atom.external) final_of[offset] = atom.external;
    else if (!final_of.count(offset)) final_of[offset] = 0;  // the empty text
  }
  auto rewrite = [&](uint32_t *field) {
    if (!ctf_str_is_pending(dict, *field)) return;
    *field = final_of[*field];
  };
  for_each_reference(dict, rewrite);
  for (uint32_t *field : more) rewrite(field);
  // Provisional texts nobody used lose their offset, so that a later use
  // makes them provisional again (the atom stays: name tables view it).
  for (auto &[offset, text] : w->pending) {
    if (*text == '\0' || final_of.count(offset)) continue;
    ctf_str_atom &atom = w->atoms[text];
    if (atom.offset == offset) atom.offset = ctf_no_offset;
  }
  w->pending.clear();
  w->pending[0] = w->atoms.find("")->first.c_str();
  w->written = std::move(table);
  w->has_written = true;
  w->table_length = w->written.size();
  w->next_pending = (uint32_t)w->table_length + 1;
  return 0;
}

// ---- symbol-type tables ----

ctf_id_t ctf_symbol_types::find(const char *name) const {
  if (name == nullptr) return -1;
  auto found = index.find(name);
  return found == index.end() ? -1 : entries[found->second].second;
}

void ctf_symbol_types::put(const std::string &name, ctf_id_t type) {
  auto [at, inserted] = index.try_emplace(name, entries.size());
  if (inserted) entries.emplace_back(name, type);
  else entries[at->second].second = type;
}

void ctf_symbol_types::remove(const std::string &name) {
  auto found = index.find(name);
  if (found == index.end()) return;
  entries[found->second].second = -1;
  index.erase(found);
}
