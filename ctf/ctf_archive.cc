// CTF archives: several named dictionaries in one buffer, and the handle
// through which an archive or a lone dictionary is used alike.
#include <cstring>

#include "ctf/ctf_internal.h"

namespace {

constexpr size_t archive_header_size = 40, archive_entry_size = 16;

uint64_t le64(const uint8_t *at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

void set_error(int *error, int code) {
  if (error) *error = code;
}

struct archive_entry {
  const char *name;  // null when it lies outside the name table
  uint64_t member_offset;
};

uint64_t name_table_offset(const ctf_archive_handle *h) { return le64(h->archive + 24); }
uint64_t member_area_offset(const ctf_archive_handle *h) { return le64(h->archive + 32); }

archive_entry entry_at(const ctf_archive_handle *h, uint64_t index) {
  const uint8_t *at = h->archive + archive_header_size + index * archive_entry_size;
  uint64_t name_offset = le64(at), member_offset = le64(at + 8);
  uint64_t names = name_table_offset(h);
  archive_entry entry = {nullptr, member_offset};
  if (names <= h->archive_size && name_offset < h->archive_size - names) {
    const char *text = reinterpret_cast<const char *>(h->archive + names + name_offset);
    if (memchr(text, 0, h->archive_size - names - name_offset)) entry.name = text;
  }
  return entry;
}

ctf_dict *open_member(ctf_archive_handle *h, const archive_entry &entry, int *error);

ctf_dict *open_cached(ctf_archive_handle *h, const char *name, int *error) {
  for (auto &[cached_name, dict] : h->cache) {
    if (cached_name == name) {
      ctf_dict_ref(dict);
      return dict;
    }
  }
  ctf_dict *dict = ctf_arc_open_dict(h, name, error);
  if (dict == nullptr) return nullptr;
  h->cache.emplace_back(name, dict);
  ctf_dict_ref(dict);
  return dict;
}

ctf_dict *open_member(ctf_archive_handle *h, const archive_entry &entry, int *error) {
  ctf_debug_print("ctf_dict_open_by_offset(%lu): opening\n", (unsigned long)entry.member_offset);
  uint64_t area = member_area_offset(h);
  // The member's stored length counts its own 8 bytes; both must lie
  // inside the archive.
  if (area > h->archive_size || entry.member_offset > h->archive_size - area ||
      h->archive_size - area - entry.member_offset < 8) {
    set_error(error, CTF_ERR_CORRUPT);
    return nullptr;
  }
  const uint8_t *member = h->archive + area + entry.member_offset;
  uint64_t length = le64(member);
  uint64_t room = h->archive_size - area - entry.member_offset;
  if (length < 8 || length > room) {
    set_error(error, CTF_ERR_CORRUPT);
    return nullptr;
  }
  ctf_section ctf = {".ctf", member + 8, length - 8, 1};
  ctf_dict *dict = ctf_bufopen(&ctf, h->symsect.cts_data ? &h->symsect : nullptr,
                               h->strsect.cts_data ? &h->strsect : nullptr, error);
  if (dict == nullptr) return nullptr;
  if (const ctf_data_model *model = ctf_model_for_code((int)h->model)) dict->ctf_model = model;
  if (h->symsect_little_endian >= 0) ctf_symsect_endianness(dict, h->symsect_little_endian != 0);
  dict->ctf_owner_archive = h;
  bool parent_being_opened = strcmp(dict->ctf_parent_dict_name ? dict->ctf_parent_dict_name : "",
                                    entry.name ? entry.name : "") == 0;
  for (const std::string &opening : h->opening)
    if (dict->ctf_parent_dict_name && opening == dict->ctf_parent_dict_name) parent_being_opened = true;
  if (dict->is_child && dict->ctf_parent_dict_name && dict->ctf_parent_dict == nullptr && !parent_being_opened) {
    int parent_error = 0;
    h->opening.push_back(entry.name ? entry.name : "");
    ctf_dict *parent = open_cached(h, dict->ctf_parent_dict_name, &parent_error);
    h->opening.pop_back();
    if (parent) {
      ctf_set_parent(dict, parent);
      ctf_dict_close(parent);
    } else if (parent_error == CTF_ERR_ARCHIVE_NAME_NOT_FOUND) {
      set_error(error, CTF_ERR_ARCHIVE_NAME_NOT_FOUND);
    } else {
      ctf_dict_close(dict);
      set_error(error, parent_error);
      return nullptr;
    }
  }
  return dict;
}

}  // namespace

ctf_iterator *ctf_iterator_for(ctf_iterator **iterator, const void *function, const void *owner, int *error) {
  if (*iterator == nullptr) {
    *iterator = new ctf_iterator{.function = function, .owner = owner};
    return *iterator;
  }
  if ((*iterator)->function != function) {
    set_error(error, CTF_ERR_WRONG_ITERATOR);
    return nullptr;
  }
  if ((*iterator)->owner != owner) {
    set_error(error, CTF_ERR_ITERATION_CHANGED);
    return nullptr;
  }
  return *iterator;
}

ctf_iterator::~ctf_iterator() {
  ctf_iterator_free(&members);
  ctf_iterator_free(&search);
  ctf_dict_close(current);
}

void ctf_iterator_free(ctf_iterator **iterator) {
  if (iterator == nullptr) return;
  delete *iterator;
  *iterator = nullptr;
}

ctf_archive_handle *ctf_arc_bufopen(const ctf_section *ctf, const ctf_section *symtab, const ctf_section *strtab,
                                    int *error) {
  ctf_debug_init();
  auto *h = new ctf_archive_handle();
  if (symtab) h->symsect = *symtab;
  if (strtab) h->strsect = *strtab;
  const uint8_t *bytes = ctf ? static_cast<const uint8_t *>(ctf->cts_data) : nullptr;
  if (bytes && ctf->cts_size > 8 && le64(bytes) == CTF_ARCHIVE_MAGIC) {
    // The entry table must fit before anything is read from it.
    uint64_t count = ctf->cts_size >= archive_header_size ? le64(bytes + 16) : UINT64_MAX;
    if (ctf->cts_size < archive_header_size || count > (ctf->cts_size - archive_header_size) / archive_entry_size) {
      ctf_queue_diagnostic(nullptr, false, CTF_ERR_CORRUPT, "ctf_arc_bufopen(): cannot open CTF");
      set_error(error, CTF_ERR_CORRUPT);
      delete h;
      return nullptr;
    }
    h->is_archive = true;
    h->archive = bytes;
    h->archive_size = ctf->cts_size;
    h->model = le64(bytes + 8);
    h->count = count;
    return h;
  }
  int open_error = 0;
  h->dict = ctf_bufopen(ctf, symtab, strtab, &open_error);
  if (h->dict == nullptr) {
    ctf_queue_diagnostic(nullptr, false, open_error, "ctf_arc_bufopen(): cannot open CTF");
    set_error(error, open_error);
    delete h;
    return nullptr;
  }
  return h;
}

void ctf_arc_release(ctf_archive_handle *handle) {
  if (handle == nullptr) return;
  ctf_dict_close(handle->dict);
  for (auto &[name, dict] : handle->cache) ctf_dict_close(dict);
  if (handle->close_hook) handle->close_hook(handle);
  delete handle;
}

ctf_dict *ctf_arc_open_dict(ctf_archive_handle *h, const char *name, int *error) {
  if (!h->is_archive) {
    if (name == nullptr || strcmp(name, ".ctf") == 0) {
      ctf_dict_ref(h->dict);
      h->dict->ctf_owner_archive = h;
      return h->dict;
    }
    set_error(error, CTF_ERR_ARCHIVE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (name == nullptr) name = ".ctf";
  ctf_debug_print("ctf_dict_open_internal(%s): opening\n", name);
  uint64_t low = 0, high = h->count;
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    archive_entry entry = entry_at(h, middle);
    int order = entry.name ? strcmp(name, entry.name) : -1;
    if (order == 0) return open_member(h, entry, error);
    if (order < 0) high = middle;
    else low = middle + 1;
  }
  set_error(error, CTF_ERR_ARCHIVE_NAME_NOT_FOUND);
  return nullptr;
}

uint64_t ctf_arc_dict_count(const ctf_archive_handle *h) { return h->is_archive ? h->count : 1; }

ctf_dict *ctf_arc_next_dict(ctf_archive_handle *h, ctf_iterator **iterator, const char **name, bool skip_parent,
                            int *error) {
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_arc_next_dict, h, error);
  if (it == nullptr) return nullptr;
  if (!h->is_archive) {
    if (it->position++ > 0 || skip_parent) {
      ctf_iterator_free(iterator);
      set_error(error, CTF_ERR_ITERATION_END);
      return nullptr;
    }
    if (name) *name = ".ctf";
    ctf_dict_ref(h->dict);
    h->dict->ctf_owner_archive = h;
    return h->dict;
  }
  for (;;) {
    if (it->position >= h->count) {
      ctf_iterator_free(iterator);
      set_error(error, CTF_ERR_ITERATION_END);
      return nullptr;
    }
    archive_entry entry = entry_at(h, it->position++);
    if (entry.name == nullptr) {
      set_error(error, CTF_ERR_CORRUPT);
      return nullptr;
    }
    if (skip_parent && strcmp(entry.name, ".ctf") == 0) continue;
    if (name) *name = entry.name;
    int open_error = 0;
    ctf_dict *dict = open_cached(h, entry.name, &open_error);
    if (dict == nullptr) set_error(error, open_error);
    else set_error(error, 0);
    return dict;
  }
}

void ctf_arc_drop_caches(ctf_archive_handle *h) {
  for (auto &[name, dict] : h->cache) ctf_dict_close(dict);
  h->cache.clear();
  h->symbol_dicts.clear();
  h->symbol_name_dicts.clear();
}

void ctf_arc_symsect_order(ctf_archive_handle *h, bool little_endian) {
  h->symsect_little_endian = little_endian ? 1 : 0;
  if (!h->is_archive && h->dict) ctf_symsect_endianness(h->dict, little_endian);
}

const uint8_t *ctf_arc_first_header(const ctf_section *ctf) {
  const uint8_t *bytes = static_cast<const uint8_t *>(ctf->cts_data);
  if (bytes && ctf->cts_size > 8 && le64(bytes) == CTF_ARCHIVE_MAGIC) {
    if (ctf->cts_size < archive_header_size) return nullptr;
    uint64_t area = le64(bytes + 32);
    if (area > ctf->cts_size || ctf->cts_size - area < 8 + 4) return nullptr;
    return bytes + area + 8;
  }
  return bytes;
}
