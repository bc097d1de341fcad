// The type deduplicator: content hashes of the types of many inputs, the
// hashes that cannot be shared, and the emission of one copy of each type
// into a shared output and of conflicted types into per-unit children.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ctf/ctf_internal.h"

// An interned text: equal texts are the same pointer.
using ctf_dedup_atom = const std::string *;
using ctf_dedup_atom_set = std::unordered_set<std::string>;
struct ctf_dedup_atom_holder {
  std::shared_ptr<ctf_dedup_atom_set> set;
};

constexpr uint64_t ctf_dedup_shared_gid = ~uint64_t(0);
constexpr uint32_t CTF_LINK_SHARE_ONLY_DUPLICATED = 0x1, CTF_LINK_EMPTY_UNIT_OUTPUTS = 0x4,
                   CTF_LINK_NO_VARIABLES = 0x8, CTF_LINK_KEEP_UNREPORTED_SYMS = 0x10;

struct ctf_dedup_emission {
  std::unordered_map<ctf_dedup_atom, ctf_id_t> hashes;             // hash to emitted type
  std::unordered_map<ctf_dedup_atom, ctf_id_t> synthetic_forwards;  // decorated name to forward
};

struct ctf_dedup_state {
  std::shared_ptr<ctf_dedup_atom_set> atoms;
  uint32_t flags = 0;
  bool cu_mapped = false;
  std::vector<ctf_dict *> inputs;
  std::vector<uint32_t> parents;
  std::unordered_map<const ctf_dict *, uint32_t> input_index;
  std::unordered_map<uint64_t, ctf_dedup_atom> gid_hashes;
  // Hash to the GIDs that have it, in order of noting (the first is the
  // representative).
  std::unordered_map<ctf_dedup_atom, std::vector<uint64_t>> output_mapping;
  std::vector<ctf_dedup_atom> hash_order;  // hashes in order of first noting
  // Decorated or enumerator name to {hash, count} in order of first count.
  std::unordered_map<ctf_dedup_atom, std::vector<std::pair<ctf_dedup_atom, uint64_t>>> name_hash_counts;
  std::vector<ctf_dedup_atom> name_order;
  std::unordered_map<ctf_dedup_atom, uint64_t> name_origin;
  std::unordered_map<ctf_dedup_atom, std::vector<ctf_dedup_atom>> citers_of;
  std::unordered_set<ctf_dedup_atom> conflicted;
  std::unordered_map<std::string, ctf_dedup_atom> decorated[4];
  // Emission: per-output tables, per-input children, struct members to add.
  std::unordered_map<const ctf_dict *, ctf_dedup_emission> emission;
  std::vector<ctf_dict *> unit_outputs;
  std::vector<std::pair<uint64_t, uint64_t>> pending_members;
};

int ctf_dedup(ctf_dict *output, ctf_dict **inputs, uint32_t count, bool cu_mapped);
// The outputs (the shared output first, with one more reference, then the
// per-unit children in input order), or null with the error set.
std::vector<ctf_dict *> *ctf_dedup_emit_all(ctf_dict *output, ctf_dict **inputs, uint32_t count,
                                            const uint32_t *parents, bool cu_mapped);
void ctf_dedup_release(ctf_dict *output);
int ctf_dedup_share_atoms(ctf_dict *dict);
ctf_id_t ctf_dedup_type_mapping(ctf_dict *output, ctf_dict *input, ctf_id_t type);
const char *ctf_input_display_name(const ctf_dict *dict);
ctf_dedup_state *ctf_dedup_state_of(const ctf_dict *dict);
