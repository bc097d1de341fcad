// What the parts of the CTF library share beyond the public interface.
#pragma once

#include "ctf/ctf.h"

// A walk in progress; the library frees it at the end of the walk.
struct ctf_iterator {
  const void *function;  // the walk that made it
  const void *owner;     // the dictionary or archive walked
  uint64_t position = 0;
  // A member walk: the struct and union records entered, innermost last.
  struct member_level {
    ctf_dict *owner;
    const ctf_type_record_info *record;
    uint32_t next;
    uint64_t base;
  };
  std::vector<member_level> levels;
  // An archive-wide search: the member walk, the search inside the current
  // member and that member (one reference), all released with the iterator.
  ctf_iterator *members = nullptr, *search = nullptr;
  ctf_dict *current = nullptr;
  ~ctf_iterator();
};
ctf_iterator *ctf_iterator_for(ctf_iterator **iterator, const void *function, const void *owner, int *error);

constexpr uint32_t ctf_no_entry = 0xffffffff;

// Layout of the trailing data of a record, by format: version-1 records
// keep their narrower fields (the dictionary reads them as they are).
bool ctf_v1_layout(const ctf_dict *dict);
// The trailing-data length of a kind, or -1 (with the kind reported) for
// an invalid one.
int64_t ctf_vbytes_of(ctf_dict *dict, uint32_t kind, uint64_t size, uint32_t vlen);
// Type IDs of the dictionary: index with the child bit in a child.
const ctf_type_record_info *fetch_record(ctf_dict *dict, ctf_id_t type, ctf_dict **owner);
ctf_id_t ctf_index_to_type(const ctf_dict *dict, uint64_t index);
uint64_t ctf_type_to_index(const ctf_dict *dict, ctf_id_t type);
// A member of a struct or union record of `dict`.
struct ctf_member_view {
  uint32_t name;
  ctf_id_t type;
  uint64_t offset;
};
bool ctf_member_at(ctf_dict *dict, const ctf_type_record_info *record, uint32_t index, ctf_member_view *member);
// An argument of a function record, or an enumerator of an enum record.
ctf_id_t ctf_argument_at(const ctf_dict *dict, const ctf_type_record_info *record, uint32_t index);
void ctf_enumerator_at(const ctf_dict *dict, const ctf_type_record_info *record, uint32_t index,
                       uint32_t *name, int32_t *value);
const ctf_data_model *ctf_model_for_code(int code);
