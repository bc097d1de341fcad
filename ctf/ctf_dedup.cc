// The type deduplicator's analysis: a content hash per input type, the
// names that carry more than one hash, and the hashes that cannot be
// shared. Hashing keeps its own stack, so deep chains of references cannot
// exhaust the call stack.
#include "ctf/ctf_dedup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/sha1.h"

namespace {

// A gid packs the input's number into the upper 32 bits and the type ID into the lower 32, so type
// 5 of input 2 is 0x200000005. ctf_dedup_type_mapping builds the same layout by hand, so the two
// must change together.
uint32_t gid_input(uint64_t gid) { return (uint32_t)(gid >> 32); }
ctf_id_t gid_type(uint64_t gid) { return (ctf_id_t)(uint32_t)gid; }
uint64_t make_gid(uint32_t input, ctf_id_t type) { return ((uint64_t)input << 32) | (uint32_t)type; }

bool is_sou(int kind) { return kind == CTF_K_STRUCT || kind == CTF_K_UNION; }
// These kinds contribute no name to their hash, so they are told apart only by kind, contents and
// child hashes.
bool hashed_without_name(uint32_t kind) {
  return kind == CTF_K_POINTER || kind == CTF_K_ARRAY || kind == CTF_K_FUNCTION || kind == CTF_K_VOLATILE ||
         kind == CTF_K_CONST || kind == CTF_K_RESTRICT || kind == CTF_K_SLICE;
}

// A type's hash takes its fields a few bytes at a time: they are gathered
// and handed to the digest a block's worth at once.
struct sha1_feed {
  sha1_context context;
  unsigned char pending[64];
  size_t held = 0;
  sha1_feed() { sha1_context_init(&context); }
  // Must run before anything reaches the digest by another route, or the bytes would be hashed out
  // of order.
  void flush() {
    sha1_update(pending, held, &context);
    held = 0;
  }
  void bytes(const void *data, size_t length) {
    // With 60 bytes held, 8 more do not fit in 64, so the 60 are flushed and the 8 start a new
    // block. Data longer than the whole buffer goes straight to the digest, after the flush has
    // kept the order.
    if (length > sizeof pending - held) {
      flush();
      if (length > sizeof pending) {
        sha1_update(data, length, &context);
        return;
      }
    }
    memcpy(pending + held, data, length);
    held += length;
  }
  // The terminating NUL is hashed too, so that "ab" followed by "c" differs from "a" followed by
  // "bc".
  void text(const char *s) { bytes(s, strlen(s) + 1); }
  // Integers are fed low byte first by explicit shifts, which makes the hash independent of the
  // host's byte order.
  void u16(uint16_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    bytes(b, 4);
  }
  void u64(uint64_t v) {
    u32((uint32_t)v);
    u32((uint32_t)(v >> 32));
  }
  void hash(ctf_dedup_atom h) { bytes(h->c_str(), h->size() + 1); }
  // Finishes the digest, so a feed gives one hash and takes no more input afterwards.
  std::string hex() {
    flush();
    char text[2 * SHA1_DIGEST_SIZE + 1];
    return ctf_sha1_hex_finish(&context, text);
  }
};

class hasher {
 public:
  hasher(ctf_dict *output, ctf_dedup_state &state) : output(output), s(state) {
    zero = intern("00000000000000000000");
  }

  // Equal texts yield the same pointer. The rest of the code relies on this when it compares names
  // and hashes by address.
  ctf_dedup_atom intern(std::string text) { return &*s.atoms->insert(std::move(text)).first; }

  // Struct, union and enum tags get a prefix, so "struct foo" becomes "s foo" and cannot meet a
  // typedef "foo". All other kinds share the last slot, undecorated, as they share one C
  // namespace. For a forward the caller passes the kind it stands for, which gives it the same
  // atom as the definition.
  ctf_dedup_atom decorated_name(const char *name, int kind) {
    int slot = kind == CTF_K_STRUCT ? 0 : kind == CTF_K_UNION ? 1 : kind == CTF_K_ENUM ? 2 : 3;
    auto found = s.decorated[slot].find(name);
    if (found != s.decorated[slot].end()) return found->second;
    static const char *const prefixes[] = {"s ", "u ", "e ", ""};
    ctf_dedup_atom atom = intern(std::string(prefixes[slot]) + name);
    s.decorated[slot].emplace(name, atom);
    return atom;
  }

  // The hash of a type of input n at the top level, or null with the error
  // set on the output.
  ctf_dedup_atom hash_top(uint32_t n, ctf_id_t type) {
    depth = 0;
    // The false matters: a named struct at the top level is hashed in full, while as a child it
    // would only yield a stub.
    push_frame(n, type, false);
    ctf_dedup_atom result = nullptr;
    while (depth > 0) {
      frame &f = stack[depth - 1];
      // A fresh frame never sees a result here, because result is cleared before a child is
      // pushed.
      if (result) {
        f.children.push_back(result);
        result = nullptr;
      }
      if (!f.started) {
        int status = start(f, &result);
        if (status < 0) return nullptr;
        if (result) {
          finish_frame();
          continue;
        }
      }
      if (f.next_child < f.child_types.size()) {
        ctf_id_t child = f.child_types[f.next_child++];
        // Type ID 0 has no record to read. The placeholder is handed back to this same frame on
        // the next turn, which keeps the children aligned with child_types.
        if (child == 0) {
          result = zero;
          continue;
        }
        // The push may reallocate the stack and leave f dangling, so the loop restarts and fetches
        // its frame again.
        push_frame(f.n, child, true);
        continue;
      }
      result = compute(f);
      if (result == nullptr) return nullptr;
      finish_frame();
    }
    return result;
  }

 private:
  struct frame {
    uint32_t n = 0;
    ctf_id_t type = 0;
    bool child = false;
    bool started = false;
    // Set only when this frame put its gid into in_progress, and so tells finish_frame whether
    // there is an entry to remove.
    bool entered = false;
    ctf_dict *owner = nullptr;
    const ctf_type_record_info *record = nullptr;
    const char *name = nullptr;
    ctf_dedup_atom decorated = nullptr;
    std::vector<ctf_id_t> child_types;
    size_t next_child = 0;
    // Hashes in the order of child_types; compute picks them by position.
    std::vector<ctf_dedup_atom> children;
  };

  // Frames above the depth are kept with their lists' room for the next
  // types: a link hashes every type of every input.
  void push_frame(uint32_t n, ctf_id_t type, bool child) {
    // A slot is added only when the vector has none spare. A reused slot still holds an earlier
    // type's values, so each field has to be reset below; a new field needs its reset here as
    // well.
    if (depth == stack.size()) stack.emplace_back();
    frame &f = stack[depth++];
    f.n = n;
    f.type = type;
    f.child = child;
    f.started = f.entered = false;
    f.owner = nullptr;
    f.record = nullptr;
    f.name = nullptr;
    f.decorated = nullptr;
    f.child_types.clear();
    f.next_child = 0;
    f.children.clear();
  }

  void finish_frame() {
    frame &top = stack[depth - 1];
    // A stub frame can carry the same gid as an outer frame still being hashed, as when struct foo
    // holds a foo pointer. Erasing without the check would drop the outer frame's entry.
    if (top.entered) in_progress.erase(make_gid(top.n, top.type));
    --depth;
  }

  // Reports the error already set on the output, so callers set it first. The kind prints as -1
  // when no record was read.
  int fail(frame &f, const char *what) {
    ctf_queue_diagnostic(output, false, ctf_last_error(output),
                         "%s (%i): %s: during type hashing for type %lx, kind %i",
                         ctf_input_display_name(s.inputs[f.n]), (int)f.n, what, (unsigned long)f.type,
                         f.record ? (int)f.record->kind : -1);
    return -1;
  }

  // Remembers which input a name came from, with 0 in the type half since only the input counts. A
  // second, different input turns the entry into the shared marker, which is final: seen in inputs
  // 0 and then 2, a name is shared from then on.
  void record_origin(ctf_dedup_atom name, uint32_t n) {
    auto [at, inserted] = s.name_origin.try_emplace(name, make_gid(n, 0));
    if (!inserted && at->second != ctf_dedup_shared_gid && gid_input(at->second) != n)
      at->second = ctf_dedup_shared_gid;
  }

  // Counts how often a name goes with each hash. The list per name is searched linearly, and
  // name_order keeps the order of first sight for detect_ambiguity to walk.
  void tally(ctf_dedup_atom name, ctf_dedup_atom hash) {
    auto [at, inserted] = s.name_hash_counts.try_emplace(name);
    if (inserted) s.name_order.push_back(name);
    for (auto &entry : at->second)
      if (entry.first == hash) {
        ++entry.second;
        return;
      }
    at->second.emplace_back(hash, 1);
  }

  // The gid joins its hash's list only the first time, but names are tallied on each visit. A
  // typedef hashed once and met twice more from the cache counts three, so the counts weigh use as
  // well as definition.
  void note_gid(frame &f, uint64_t gid, ctf_dedup_atom hash, bool first) {
    if (first) {
      auto [at, inserted] = s.output_mapping.try_emplace(hash);
      if (inserted) s.hash_order.push_back(hash);
      at->second.push_back(gid);
    }
    // Enumerators are tallied undecorated, against the enum's hash, because in C they share the
    // ordinary namespace. One that has the name of a typedef therefore makes that name ambiguous.
    if (f.record->kind == CTF_K_ENUM) {
      for (uint32_t k = 0; k < f.record->vlen; ++k) {
        uint32_t name;
        int32_t value;
        ctf_enumerator_at(f.owner, f.record, k, &name, &value);
        const char *text = ctf_str_lookup(f.owner, name);
        if (text) tally(intern(text), hash);
      }
    }
    if (f.decorated) tally(f.decorated, hash);
  }

  // Reads the record; a stub or a cached hash ends the frame at once.
  int start(frame &f, ctf_dedup_atom *result) {
    f.started = true;
    ctf_dict *input = s.inputs[f.n];
    f.owner = input;
    // The lookup takes the owner by address and may change it, so later string and detail reads go
    // through f.owner and not the input.
    f.record = ctf_type_record(&f.owner, f.type);
    if (f.record != nullptr && !ctf_type_id_canonical(f.owner, f.type)) {
      ctf_set_errno(f.owner, CTF_ERR_BAD_TYPE_ID);
      f.record = nullptr;
    }
    if (f.record == nullptr) {
      ctf_set_errno(output, ctf_last_error(f.owner));
      ctf_queue_diagnostic(output, false, ctf_last_error(output), "%s (%i): lookup failure for type %lx: flags %x",
                           ctf_input_display_name(input), (int)f.n, (unsigned long)f.type, f.child ? 1 : 0);
      return -1;
    }
    uint32_t kind = f.record->kind;
    const char *name = f.record->name ? ctf_str_lookup(f.owner, f.record->name) : nullptr;
    if (name && *name) {
      f.name = name;
      f.decorated = decorated_name(name, kind == CTF_K_FORWARD ? (int)f.record->type : (int)kind);
    }
    // Origins are recorded only in this mode, since conflictify_unshared is their sole reader.
    bool share_only_duplicated = s.flags & CTF_LINK_SHARE_ONLY_DUPLICATED;
    // A named struct or union below the top level is hashed by its decorated name alone. This
    // breaks reference cycles, and it gives a pointer to a forward of struct foo the same hash as
    // a pointer to its definition.
    if (f.child && f.name &&
        (is_sou((int)kind) || (kind == CTF_K_FORWARD && is_sou((int)f.record->type)))) {
      // A mere reference counts as an origin, so a struct defined in one input and pointed to in
      // another has a shared name.
      if (share_only_duplicated) record_origin(f.decorated, f.n);
      sha1_feed stub;
      stub.text(f.decorated->c_str());
      *result = intern(stub.hex());
      return 0;
    }
    uint64_t gid = make_gid(f.n, f.type);
    auto cached = s.gid_hashes.find(gid);
    // Tested before the cycle check: a cached type is finished and needs no entry in in_progress.
    if (cached != s.gid_hashes.end()) {
      note_gid(f, gid, cached->second, false);
      *result = cached->second;
      return 0;
    }
    if (!in_progress.insert(gid).second) {
      // Only named structs and unions may be reached again, and those are
      // stubs below the top level.
      ctf_set_errno(output, CTF_ERR_CORRUPT);
      return fail(f, "type cycle");
    }
    f.entered = true;
    if (f.name && kind != CTF_K_FORWARD && share_only_duplicated) record_origin(f.decorated, f.n);
    // Queues the child types in the order in which compute reads their hashes. Changing the order
    // in one place means changing it in the other.
    switch (kind) {
      case CTF_K_POINTER:
      case CTF_K_TYPEDEF:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT: f.child_types.push_back(f.record->type); break;
      case CTF_K_SLICE: f.child_types.push_back((ctf_id_t)f.owner->u32_at(f.record->vdata)); break;
      case CTF_K_ARRAY: {
        ctf_array_info a;
        if (ctf_array_details(f.owner, f.type, &a) != 0) {
          ctf_set_errno(output, ctf_last_error(f.owner));
          return fail(f, "error getting array info");
        }
        f.child_types = {a.ctr_contents, a.ctr_index};
        break;
      }
      case CTF_K_FUNCTION: {
        // The return type comes first, so the arguments start at child 1.
        f.child_types.push_back(f.record->type);
        ctf_func_info info;
        if (ctf_function_details(f.owner, f.type, &info) != 0) {
          ctf_set_errno(output, ctf_last_error(f.owner));
          return fail(f, "error getting func type info");
        }
        for (uint32_t k = 0; k < info.ctc_argc; ++k) f.child_types.push_back(ctf_argument_at(f.owner, f.record, k));
        break;
      }
      case CTF_K_STRUCT:
      case CTF_K_UNION:
        // Each member adds one child, even when its type is 0, so that child k belongs to member
        // k.
        for (uint32_t k = 0; k < f.record->vlen; ++k) {
          ctf_member_view m;
          ctf_member_at(f.owner, f.record, k, &m);
          f.child_types.push_back(m.type);
        }
        break;
      case CTF_K_UNKNOWN:
      case CTF_K_INTEGER:
      case CTF_K_FLOAT:
      case CTF_K_ENUM:
      case CTF_K_FORWARD: break;
      default:
        ctf_set_errno(output, CTF_ERR_CORRUPT);
        return fail(f, "error: unknown type kind");
    }
    return 0;
  }

  // Runs once all children have hashes. Everything that should make two types differ must be fed
  // here, since equal hashes are treated as the same type from then on.
  ctf_dedup_atom compute(frame &f) {
    const ctf_type_record_info &r = *f.record;
    sha1_feed h;
    if (!hashed_without_name(r.kind)) h.text(f.name ? f.name : "");
    // Without the kind, a pointer to int and a const int would hash alike, as each feeds nothing
    // else but the int's hash.
    h.u32(r.kind);
    const std::vector<ctf_dedup_atom> &c = f.children;
    switch (r.kind) {
      case CTF_K_INTEGER:
      case CTF_K_FLOAT: {
        ctf_encoding e;
        if (ctf_encoding_of_type(f.owner, f.type, &e) != 0) {
          ctf_set_errno(output, ctf_last_error(f.owner));
          fail(f, "error getting encoding");
          return nullptr;
        }
        h.u32(r.type);
        h.u32(e.cte_format);
        h.u32(e.cte_offset);
        h.u32(e.cte_bits);
        break;
      }
      case CTF_K_POINTER:
      case CTF_K_TYPEDEF:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT: h.hash(c[0]); break;
      case CTF_K_ARRAY: {
        ctf_array_info a;
        // The result needs no check, because start already made this call for the same type and
        // gave up on failure.
        ctf_array_details(f.owner, f.type, &a);
        h.hash(c[0]);
        h.hash(c[1]);
        h.u32(a.ctr_nelems);
        break;
      }
      case CTF_K_FUNCTION: {
        ctf_func_info info;
        ctf_function_details(f.owner, f.type, &info);
        h.hash(c[0]);
        h.u32(info.ctc_argc);
        h.u32(info.ctc_flags);
        for (size_t k = 1; k < c.size(); ++k) h.hash(c[k]);
        break;
      }
      case CTF_K_STRUCT:
      case CTF_K_UNION:
        h.u64(r.size);
        for (uint32_t k = 0; k < r.vlen; ++k) {
          ctf_member_view m;
          ctf_member_at(f.owner, f.record, k, &m);
          const char *member = ctf_str_lookup(f.owner, m.name);
          h.text(member ? member : "");
          h.hash(c[k]);
          h.u64(m.offset);
        }
        break;
      case CTF_K_ENUM:
        h.u32(r.type);
        for (uint32_t k = 0; k < r.vlen; ++k) {
          uint32_t name;
          int32_t value;
          ctf_enumerator_at(f.owner, f.record, k, &name, &value);
          const char *text = ctf_str_lookup(f.owner, name);
          h.text(text ? text : "");
          h.u32((uint32_t)value);
        }
        break;
      // For a forward this field holds the kind it stands for, which separates "struct foo" from
      // "union foo".
      case CTF_K_FORWARD: h.u32(r.type); break;
      case CTF_K_SLICE:
        h.u64(r.size);
        h.hash(c[0]);
        // The two 16-bit fields follow the 4-byte type ID that start read from the same place.
        h.u16(f.owner->u16_at(r.vdata + 4));
        h.u16(f.owner->u16_at(r.vdata + 6));
        break;
      default: break;
    }
    ctf_dedup_atom hash = intern(h.hex());
    for (ctf_dedup_atom child : c) {
      // Records the reverse edge that mark_conflicted follows. A struct reached by stub is listed
      // under the stub's hash and not its full one. Comparing with the last entry drops the
      // repeats of a struct with several int members; repeats further apart do no harm, as marking
      // skips hashes already marked.
      std::vector<ctf_dedup_atom> &citers = s.citers_of[child];
      if (citers.empty() || citers.back() != hash) citers.push_back(hash);
    }
    uint64_t gid = make_gid(f.n, f.type);
    s.gid_hashes.emplace(gid, hash);
    note_gid(f, gid, hash, true);
    return hash;
  }

  ctf_dict *output;
  ctf_dedup_state &s;
  ctf_dedup_atom zero;
  std::vector<frame> stack;
  size_t depth = 0;  // frames in use
  std::unordered_set<uint64_t> in_progress;
};

// Marks a hash and everything that refers to it, with a work list.
void mark_conflicted(ctf_dedup_state &s, ctf_dedup_atom hash) {
  std::vector<ctf_dedup_atom> work{hash};
  while (!work.empty()) {
    ctf_dedup_atom h = work.back();
    work.pop_back();
    // A failed insert means the hash was handled before, which ends repeats and makes the loop
    // finish.
    if (!s.conflicted.insert(h).second) continue;
    ctf_debug_print("Marking %s as conflicted\n", h->c_str());
    auto citers = s.citers_of.find(h);
    if (citers == s.citers_of.end()) continue;
    for (ctf_dedup_atom c : citers->second)
      if (!s.conflicted.count(c)) work.push_back(c);
  }
}

// One gid can speak for the hash, because the kind is part of what is hashed.
int representative_kind(ctf_dedup_state &s, ctf_dedup_atom hash) {
  auto found = s.output_mapping.find(hash);
  if (found == s.output_mapping.end() || found->second.empty()) return -1;
  uint64_t gid = found->second.front();
  return ctf_type_kind_raw(s.inputs[gid_input(gid)], gid_type(gid));
}

void detect_ambiguity(ctf_dedup_state &s) {
  for (ctf_dedup_atom name : s.name_order) {
    auto &counts = s.name_hash_counts[name];
    if (counts.size() < 2) continue;
    const std::string &text = *name;
    // Recognises the prefixes from decorated_name. An ordinary name such as "unsigned int" fails,
    // as its second character is not a space.
    if (text.size() > 1 && text[1] == ' ' && (text[0] == 's' || text[0] == 'u' || text[0] == 'e')) {
      std::vector<ctf_dedup_atom> definitions;
      for (auto &[hash, count] : counts)
        if (representative_kind(s, hash) != CTF_K_FORWARD) definitions.push_back(hash);
      if (definitions.size() >= 2)
        for (ctf_dedup_atom hash : definitions) {
          ctf_debug_print("Marking %p, with hash %s, conflicting: one of many non-forward GIDs for %s\n",
                          (const void *)hash, hash->c_str(), text.c_str());
          mark_conflicted(s, hash);
        }
      continue;
    }
    // The commonest hash keeps the name; on equal counts the first seen.
    auto first_gid = [&](ctf_dedup_atom hash) { return s.output_mapping[hash].front(); };
    ctf_dedup_atom best = nullptr;
    uint64_t best_count = 0;
    for (auto &[hash, count] : counts) {
      // With counts of 3 and 1 the first hash stays and the other is marked. A tie goes to the
      // lower gid, meaning the lower input number and then the lower type ID.
      if (best == nullptr || count > best_count || (count == best_count && first_gid(hash) < first_gid(best))) {
        best = hash;
        best_count = count;
      }
    }
    for (auto &[hash, count] : counts)
      if (hash != best) {
        ctf_debug_print("Marking %s, an uncommon hash for %s, conflicting\n", hash->c_str(), text.c_str());
        mark_conflicted(s, hash);
      }
  }
}

// Marks the hashes that too few inputs have in common. It needs the name origins gathered during
// hashing.
void conflictify_unshared(ctf_dedup_state &s) {
  std::vector<ctf_dedup_atom> unshared;
  for (ctf_dedup_atom hash : s.hash_order) {
    const std::vector<uint64_t> &gids = s.output_mapping[hash];
    std::vector<const ctf_dict *> dicts;
    for (uint64_t gid : gids) {
      const ctf_dict *d = s.inputs[gid_input(gid)];
      // Counts distinct dicts, so the same type twice in one input is still one.
      if (std::find(dicts.begin(), dicts.end(), d) == dicts.end()) dicts.push_back(d);
    }
    // A child's reference to a parent type is hashed under the child's own input number, so that
    // type can appear in both. Such a pair is not sharing; two unrelated dicts are, and so are
    // three or more of any sort.
    bool shared = dicts.size() >= 3 || (dicts.size() == 2 && dicts[0]->ctf_parent_dict != dicts[1] &&
                                        dicts[1]->ctf_parent_dict != dicts[0]);
    if (shared) continue;
    uint64_t gid = gids.front();
    ctf_dict *input = s.inputs[gid_input(gid)];
    int kind = ctf_type_forward_kind(input, gid_type(gid));
    const char *name = ctf_type_own_name(input, gid_type(gid));
    if (is_sou(kind) && name && *name) {
      // The index may create a null entry for a name not seen under this kind, hence the test on
      // the next line.
      ctf_dedup_atom decorated = s.decorated[kind == CTF_K_STRUCT ? 0 : 1][name];
      auto origin = decorated ? s.name_origin.find(decorated) : s.name_origin.end();
      // The name turned up in more than one input, even if only as a reference, so the hash stays
      // shareable.
      if (origin != s.name_origin.end() && origin->second == ctf_dedup_shared_gid) continue;
    }
    unshared.push_back(hash);
  }
  for (ctf_dedup_atom hash : unshared) mark_conflicted(s, hash);
}

}  // namespace

// A parent's unit name takes precedence over the dict's own.
const char *ctf_input_display_name(const ctf_dict *dict) {
  if (dict->ctf_parent_dict && dict->ctf_parent_dict->ctf_unit_name) return dict->ctf_parent_dict->ctf_unit_name;
  if (dict->ctf_unit_name) return dict->ctf_unit_name;
  return "(unnamed)";
}

int ctf_dedup_share_atoms(ctf_dict *dict) {
  ctf_writable *w = ctf_writable_of(dict);
  // An existing set is kept, so atoms from an earlier run stay valid and repeated calls do
  // nothing.
  if (w->dedup_atoms == nullptr) w->dedup_atoms = new ctf_dedup_atom_holder{std::make_shared<ctf_dedup_atom_set>()};
  return 0;
}

ctf_dedup_state *ctf_dedup_state_of(const ctf_dict *dict) { return dict->ctf_dyn ? dict->ctf_dyn->dedup : nullptr; }

int ctf_dedup(ctf_dict *output, ctf_dict **inputs, uint32_t count, bool cu_mapped) {
  ctf_writable *w = ctf_writable_of(output);
  if (ctf_dedup_share_atoms(output) != 0) return -1;
  // Drops the state of a previous run, including its per-unit outputs, before a new one replaces
  // it.
  ctf_dedup_release(output);
  auto *s = new ctf_dedup_state();
  // Attached before hashing starts, so that the failure path can free it through
  // ctf_dedup_release.
  w->dedup = s;
  s->atoms = w->dedup_atoms->set;
  s->cu_mapped = cu_mapped;
  s->inputs.assign(inputs, inputs + count);
  s->unit_outputs.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    ctf_debug_print("Input %i: %s\n", (int)i, ctf_input_display_name(inputs[i]));
    s->input_index[inputs[i]] = i;
  }
  // With cu_mapped the flag is masked out, which turns off both the recording of origins and the
  // unshared pass.
  s->flags = w->link_mode & ~(cu_mapped ? CTF_LINK_SHARE_ONLY_DUPLICATED : 0u);
  ctf_debug_print("Computing type hashes\n");
  hasher h(output, *s);
  for (uint32_t i = 0; i < count; ++i) {
    ctf_dict *input = inputs[i];
    // Indexes start at 1 and include ctf_typemax. Types already hashed as children come from the
    // cache but are still tallied again.
    for (uint64_t index = 1; index <= input->ctf_typemax; ++index) {
      if (h.hash_top(i, ctf_index_to_type(input, index)) == nullptr) {
        ctf_queue_diagnostic(output, false, ctf_last_error(output), "iteration failure computing type hashes");
        ctf_dedup_release(output);
        return -1;
      }
    }
  }
  ctf_debug_print("Detecting type name ambiguity\n");
  // Runs after all inputs are hashed, because one more type could change which hash of a name is
  // commonest.
  detect_ambiguity(*s);
  if (s->flags & CTF_LINK_SHARE_ONLY_DUPLICATED) {
    ctf_debug_print("Conflictifying unshared types\n");
    conflictify_unshared(*s);
  }
  return 0;
}

void ctf_dedup_release(ctf_dict *output) {
  if (output->ctf_dyn == nullptr || output->ctf_dyn->dedup == nullptr) return;
  ctf_dedup_state *s = output->ctf_dyn->dedup;
  for (ctf_dict *child : s->unit_outputs) ctf_dict_close(child);
  delete s;
  output->ctf_dyn->dedup = nullptr;
}

// Returns the output's ID for an input type, or 0 if the type is 0 or its hash was not emitted in
// the dicts searched. An unknown input or an unhashed type is reported as an assertion and gives
// -1.
ctf_id_t ctf_dedup_type_mapping(ctf_dict *output, ctf_dict *input, ctf_id_t type) {
  ctf_dedup_state *s = ctf_dedup_state_of(output);
  // The state may sit on the parent when the caller passes a child output.
  if (s == nullptr && output->ctf_parent_dict) s = ctf_dedup_state_of(output->ctf_parent_dict);
  if (s == nullptr) {
    ctf_queue_diagnostic(output, false, CTF_ERR_INTERNAL,
                         "dict %p passed to ctf_dedup_type_mapping is not a deduplicated output", (void *)output);
    return ctf_set_errno(output, CTF_ERR_INTERNAL);
  }
  if (type == 0) return 0;
  // IDs up to ctf_parent_max belong to the parent, so the lookup moves to the parent, which must
  // itself be one of the inputs.
  if (input->ctf_parent_dict && type <= (ctf_id_t)input->ctf_parent_max && input->is_child)
    input = input->ctf_parent_dict;
  auto index = s->input_index.find(input);
  if (index == s->input_index.end()) {
    ctf_report_assertion(output, __FILE__, __LINE__, "found != 0");
    return -1;
  }
  auto hash = s->gid_hashes.find(((uint64_t)index->second << 32) | (uint32_t)type);
  if (hash == s->gid_hashes.end()) {
    ctf_report_assertion(output, __FILE__, __LINE__, "hval != NULL");
    return -1;
  }
  // The given output is searched before its parent, so a type emitted in both resolves to the
  // output's own copy.
  for (const ctf_dict *holder : {(const ctf_dict *)output, (const ctf_dict *)output->ctf_parent_dict}) {
    if (holder == nullptr) continue;
    auto tables = s->emission.find(holder);
    if (tables == s->emission.end()) continue;
    auto found = tables->second.hashes.find(hash->second);
    if (found != tables->second.hashes.end()) return found->second;
  }
  return 0;
}
