// The type deduplicator's emission: one copy of every shared type into the
// shared output and every conflicted type into its input's per-unit child,
// referenced types first and struct members last. The walk keeps its own
// stack, so deep chains of references cannot exhaust the call stack.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ctf/ctf_dedup.h"

namespace {

// A GID packs an input number into the high 32 bits and a type ID into the low 32, so type 5 of
// input 2 is 0x0000000200000005. Comparing two GIDs as plain integers therefore orders them by
// input first and by type second, which the sort in run relies on.
uint32_t gid_input(uint64_t gid) { return (uint32_t)(gid >> 32); }
ctf_id_t gid_type(uint64_t gid) { return (ctf_id_t)(uint32_t)gid; }
uint64_t make_gid(uint32_t input, ctf_id_t type) { return ((uint64_t)input << 32) | (uint32_t)type; }
// Stands in the high half of a target GID for the shared output, where an input number would
// otherwise be. It must never equal a real input number, or target_of would send that input's
// members to the shared output.
constexpr uint32_t shared_target = 0xffffffff;

// Works on the state that the hashing pass filled in: it reads the mappings and the conflicted
// set, and writes the emission tables, the per-unit outputs and the list of structs waiting for
// members. Failures return -1, and their error and diagnostics go to the shared output, whichever
// dictionary they arose in.
class emitter {
 public:
  emitter(ctf_dict *output, ctf_dedup_state &s, const uint32_t *parents)
      : output(output), s(s), parents(parents) {}

  // Emission takes two passes. The first creates each type, with structs and unions still empty.
  // The second adds the members, when whatever a member can refer to already has an ID in some
  // output. This lets a struct hold a pointer to itself without the walk going round in circles.
  int run() {
    ctf_debug_print("Triggering emission.\n");
    // Hashes first seen in parents, then by input, then by type.
    std::vector<std::pair<uint64_t, ctf_dedup_atom>> order;
    order.reserve(s.hash_order.size());
    for (ctf_dedup_atom hash : s.hash_order) {
      // The representative GID decides only where the hash stands in the order. For a conflicted
      // hash, walk still goes through all the GIDs.
      uint64_t gid = s.output_mapping[hash].front();
      order.emplace_back(gid, hash);
    }
    std::sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
      // When just one of the two comes from a child input, the other sorts first, so a parent's
      // types are emitted before those of children even if the parent has the higher input number.
      bool ca = s.inputs[gid_input(a.first)]->is_child, cb = s.inputs[gid_input(b.first)]->is_child;
      if (ca != cb) return cb;
      return a.first < b.first;
    });
    for (const auto &[gid, hash] : order)
      if (walk(hash) != 0) return -1;
    ctf_debug_print("Populating struct members.\n");
    // emit_members appends nothing to pending_members, which this loop needs, since growing the
    // vector would invalidate its iterators.
    for (auto [gid, target_gid] : s.pending_members)
      if (emit_members(gid, target_gid) != 0) return -1;
    return 0;
  }

 private:
  // One step of the walk, in two forms. A hash frame goes through the GIDs to emit for its hash; a
  // type frame goes through the types that its GID refers to and emits the GID when they are done.
  struct frame {
    bool is_hash;
    ctf_dedup_atom hash;
    uint64_t gid = 0;
    // Set if the hash had been entered before this frame. It is handed down to the type frames,
    // which are then dropped without being expanded or emitted.
    bool was_visited = false;
    bool started = false;
    std::vector<uint64_t> items;  // GIDs to walk, or referenced types (as GIDs)
    // Index of the next item to push. The frame resumes from here each time the frames above it
    // have been popped.
    size_t next = 0;
  };

  ctf_dedup_atom hash_of(uint64_t gid) {
    auto found = s.gid_hashes.find(gid);
    return found == s.gid_hashes.end() ? nullptr : found->second;
  }

  // The GID under which a type an input refers to was hashed.
  uint64_t referenced_gid(uint32_t n, ctf_id_t type) {
    // A child input numbers its own types above ctf_parent_max, and lower IDs belong to its
    // parent. If input 3 has parent 0 and a ctf_parent_max of 100, its reference to type 40
    // becomes type 40 of input 0, while type 140 stays with input 3.
    ctf_dict *input = s.inputs[n];
    if (input->is_child && type <= (ctf_id_t)input->ctf_parent_max) n = parents[n];
    return make_gid(n, type);
  }

  // Emits a hash after the hashes it refers to, depth first. The order matters because target_type
  // only looks up IDs that emit_one has already recorded. Returns 0 when there is nothing left to
  // do and -1 on the first failure.
  int walk(ctf_dedup_atom top) {
    if (visited.count(top) && !s.conflicted.count(top)) return 0;
    stack.clear();
    stack.push_back({true, top});
    while (!stack.empty()) {
      // This reference dies as soon as the stack is pushed or popped. Each branch therefore
      // finishes with f, or copies what it still needs, before it changes the stack.
      frame &f = stack.back();
      if (f.is_hash) {
        if (!f.started) {
          f.started = true;
          auto gids = s.output_mapping.find(f.hash);
          if (gids == s.output_mapping.end() || gids->second.empty()) {
            ctf_queue_diagnostic(output, false, CTF_ERR_INTERNAL, "looked up type kind by nonexistent hash %s",
                                 f.hash->c_str());
            return ctf_set_errno(output, CTF_ERR_INTERNAL);
          }
          // The hash is marked on entry and not after emission, so meeting it again while it is
          // still on the stack ends that branch instead of looping.
          f.was_visited = !visited.insert(f.hash).second;
          // A conflicted hash is emitted once for each GID that has it, so that every input
          // concerned gets its type. Any other hash is emitted once, from its representative.
          if (s.conflicted.count(f.hash)) f.items = gids->second;
          else f.items = {gids->second.front()};
        }
        if (f.next < f.items.size()) {
          frame g{false, f.hash};
          g.gid = f.items[f.next++];
          g.was_visited = f.was_visited;
          stack.push_back(std::move(g));
        } else {
          stack.pop_back();
        }
        continue;
      }
      if (f.was_visited) {
        stack.pop_back();
        continue;
      }
      if (!f.started) {
        f.started = true;
        if (referenced_types(f) != 0) return -1;
      }
      if (f.next < f.items.size()) {
        uint64_t gid = f.items[f.next++];
        // A referenced type without a hash means that the hashing pass did not cover it. The walk
        // cannot go on, because nothing would ever be emitted for it.
        ctf_dedup_atom hash = hash_of(gid);
        if (hash == nullptr) {
          ctf_report_assertion(output, __FILE__, __LINE__, "hashval");
          return -1;
        }
        stack.push_back({true, hash});
        continue;
      }
      // Both values are copied out before the pop destroys the frame they live in.
      uint64_t gid = f.gid;
      ctf_dedup_atom hash = f.hash;
      stack.pop_back();
      if (emit_one(hash, gid) != 0) return -1;
    }
    return 0;
  }

  // Fills the frame with the GIDs that must be emitted before this type. The kinds handled here
  // must match those for which emit_one calls target_type; a reference left out here could reach
  // emit_one before it has an ID.
  int referenced_types(frame &f) {
    uint32_t n = gid_input(f.gid);
    ctf_dict *input = s.inputs[n], *owner = input;
    ctf_id_t type = gid_type(f.gid);
    const ctf_type_record_info *r = ctf_type_record(&owner, type);
    if (r == nullptr) return ctf_set_errno(output, ctf_last_error(owner));
    std::vector<ctf_id_t> refs;
    switch (r->kind) {
      case CTF_K_POINTER:
      case CTF_K_TYPEDEF:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT: refs.push_back(r->type); break;
      // A slice keeps the type it refers to in its variable data, not in the type field as
      // pointers and typedefs do.
      case CTF_K_SLICE: refs.push_back((ctf_id_t)owner->u32_at(r->vdata)); break;
      case CTF_K_ARRAY: {
        ctf_array_info a;
        if (ctf_array_details(input, type, &a) != 0) return lookup_failure(input, type, "error during array info lookup");
        refs = {a.ctr_contents, a.ctr_index};
        break;
      }
      case CTF_K_FUNCTION: {
        ctf_func_info info;
        if (ctf_function_details(input, type, &info) != 0)
          return lookup_failure(input, type, "error during func type info lookup");
        refs.push_back(info.ctc_return);
        for (uint32_t k = 0; k < info.ctc_argc; ++k) refs.push_back(ctf_argument_at(owner, r, k));
        break;
      }
      case CTF_K_UNKNOWN:
      case CTF_K_INTEGER:
      case CTF_K_FLOAT:
      case CTF_K_STRUCT:
      case CTF_K_UNION:
      case CTF_K_ENUM:
      // Struct and union members are deliberately not listed. They are the usual way for types to
      // form cycles, and they are mapped in the second pass. Their types are still emitted, since
      // run walks every noted hash.
      case CTF_K_FORWARD: break;
      default:
        ctf_queue_diagnostic(output, false, CTF_ERR_CORRUPT, "CTF dict corruption: unknown type kind");
        return ctf_set_errno(output, CTF_ERR_CORRUPT);
    }
    for (ctf_id_t ref : refs) {
      // Type 0 has no record to emit. It is skipped here, and target_type passes it on as 0.
      if (ref == 0) {
        ctf_debug_print("Walking: unimplemented type\n");
        continue;
      }
      f.items.push_back(referenced_gid(n, ref));
    }
    return 0;
  }

  // Copies the input's error to the shared output, where the caller looks for it, and adds a
  // diagnostic naming the input. Returns -1 so that callers can return the result directly.
  int lookup_failure(ctf_dict *input, ctf_id_t type, const char *what) {
    ctf_set_errno(output, ctf_last_error(input));
    ctf_queue_diagnostic(output, false, ctf_last_error(output), "%s in input file %s at type ID %lx", what,
                         ctf_input_display_name(input), (unsigned long)type);
    return -1;
  }

  // The per-unit child of input n, created the first time a conflicted type needs it, so inputs
  // without conflicted types get none. The state holds it until ctf_dedup_emit_all hands it out.
  // Null means creation failed, with the error already set.
  ctf_dict *unit_output(uint32_t n) {
    if (s.unit_outputs[n]) return s.unit_outputs[n];
    ctf_dict *input = s.inputs[n];
    int error = 0;
    ctf_dict *child = ctf_dict_create(&error);
    if (child == nullptr) {
      ctf_set_errno(output, error);
      ctf_queue_diagnostic(output, false, error, "cannot create per-CU CTF archive for CU %s",
                           ctf_input_display_name(input));
      return nullptr;
    }
    ctf_set_dict_flag(child, 1, 1);
    // The shared output keeps its children: a child holding a reference
    // back would keep both alive.
    ctf_set_parent_borrowed(child, output);
    ctf_cuname_set(child, input->ctf_unit_name ? input->ctf_unit_name : "unnamed-CU");
    ctf_parent_name_set(child, ".ctf");
    ctf_writable_of(child);
    // Input and child now point at each other, so either can be found from the other.
    child->ctf_unit_partner = input;
    input->ctf_unit_partner = child;
    s.unit_outputs[n] = child;
    return child;
  }

  // Turns the high half of a target GID back into a dictionary. The child must already exist, as
  // this never creates one; otherwise the result is null.
  ctf_dict *target_of(uint32_t target_input) {
    return target_input == shared_target ? output : s.unit_outputs[target_input];
  }

  // Gives the shared output something to refer to in place of a conflicted struct or union, whose
  // definitions differ between units. Returns 0 when no forward applies (not conflicted, another
  // target, another kind, or no name), -1 when adding it failed, and otherwise the forward's ID.
  // Callers must check for both 0 and negative results.
  ctf_id_t synthetic_forward(ctf_dict *target, ctf_dict *input, ctf_id_t type, ctf_dedup_atom hash) {
    if (!s.conflicted.count(hash) || target != output) return 0;
    int kind = ctf_type_kind_raw(input, type);
    if (kind != CTF_K_STRUCT && kind != CTF_K_UNION && kind != CTF_K_FORWARD) return 0;
    const char *name = ctf_type_own_name(input, type);
    if (name == nullptr || *name == '\0') return 0;
    int forward_kind = ctf_type_forward_kind(input, type);
    ctf_debug_print("Using synthetic forward for conflicted struct/union with hval %s\n", hash->c_str());
    // The prefix keeps a struct and a union of the same name apart. Two conflicting definitions of
    // struct foo both give "s foo" and so share one forward, even though their hashes differ.
    std::string decorated = std::string(forward_kind == CTF_K_UNION ? "u " : "s ") + name;
    // Interning gives equal names the same pointer, which the table uses as its key. The pointer
    // stays valid when the set grows, because unordered_set does not move its elements.
    ctf_dedup_atom key = &*s.atoms->insert(decorated).first;
    auto &forwards = s.emission[target].synthetic_forwards;
    auto found = forwards.find(key);
    if (found != forwards.end()) return found->second;
    ctf_id_t forward = ctf_add_forward_decl(target, CTF_VIS_ROOT, name, (uint32_t)forward_kind);
    if (forward < 0) return -1;
    forwards[key] = forward;
    ctf_debug_print("Cross-TU conflicted struct: passing back forward, %lx\n", (unsigned long)forward);
    return forward;
  }

  // Maps a type that input n refers to onto its ID in the target or in the target's parent, the
  // shared output. It tries a forward, the target's own table, a forward in the shared output and
  // last the shared table. Returns 0 for type 0 and -1 on failure.
  ctf_id_t target_type(ctf_dict *target, uint32_t n, ctf_id_t type) {
    if (type == 0) return 0;
    uint64_t gid = referenced_gid(n, type);
    ctf_dict *input = s.inputs[gid_input(gid)];
    ctf_dedup_atom hash = hash_of(gid);
    if (hash == nullptr) {
      ctf_report_assertion(output, __FILE__, __LINE__, "hval && td->cd_output_emission_hashes");
      return -1;
    }
    // This comes before the table lookup because, in CU-mapped mode, conflicted structs are
    // recorded in the shared output's own table too, and references there must go to the forward
    // rather than to one of the definitions.
    ctf_id_t forward = synthetic_forward(target, input, type, hash);
    if (forward != 0) return forward;
    auto &mine = s.emission[target].hashes;
    auto found = mine.find(hash);
    if (found != mine.end()) return found->second;
    // The shared output has no further place to look. A type missing from its table at this point
    // was referred to before it was emitted.
    if (target == output) {
      ctf_report_assertion(output, __FILE__, __LINE__, "(target != output) && (target->ctf_flags & LCTF_CHILD)");
      return -1;
    }
    // The target is a child from here on. A conflicted struct may still be absent from it, for
    // instance one owned by the input's parent and so emitted into the parent's own child. The
    // shared output's forward stands in for it.
    forward = synthetic_forward(output, input, type, hash);
    if (forward != 0) return forward;
    auto &shared = s.emission[output].hashes;
    found = shared.find(hash);
    if (found != shared.end()) return found->second;
    ctf_report_assertion(output, __FILE__, __LINE__, "target_id");
    return -1;
  }

  // Creates one type in its target and records the new ID under its hash. The types it refers to
  // must already be emitted, except for struct and union members, which are queued for the second
  // pass.
  int emit_one(ctf_dedup_atom hash, uint64_t gid) {
    uint32_t n = gid_input(gid);
    ctf_id_t type = gid_type(gid);
    ctf_dict *input = s.inputs[n], *owner = input;
    bool conflicted = s.conflicted.count(hash);
    ctf_dict *target = output;
    uint32_t target_input = shared_target;
    // In CU-mapped mode there are no children: conflicted types stay in the shared output as
    // hidden types, so that several of one name can exist side by side.
    if (conflicted && !s.cu_mapped) {
      target = unit_output(n);
      if (target == nullptr) return -1;
      target_input = n;
    }
    const ctf_type_record_info *r = ctf_type_record(&owner, type);
    if (r == nullptr) {
      ctf_set_errno(output, ctf_last_error(owner));
      ctf_queue_diagnostic(output, false, ctf_last_error(output), "%s: lookup failure for type %lx",
                           ctf_input_display_name(input), (unsigned long)type);
      return -1;
    }
    const ctf_type_record_info record = *r;
    const char *name = ctf_str_lookup(owner, record.name);
    if (name == nullptr) name = "";
    int flag = record.root ? CTF_VIS_ROOT : CTF_VIS_HIDDEN;
    if (conflicted && s.cu_mapped) flag = CTF_VIS_HIDDEN;
    if (flag == CTF_VIS_ROOT && *name) {
      // A forward's type field holds the kind it stands for, so a forward to a struct is looked up
      // among the structs.
      uint32_t table_kind = record.kind == CTF_K_FORWARD ? record.type : record.kind;
      ctf_id_t existing = ctf_lookup_in_kind_table(target, (int)table_kind, name);
      // Finding no type of that name is normal here, so the error that the lookup may leave must
      // not be taken for a failure later.
      target->ctf_err = 0;
      // A visible type already has the name, so this one goes in hidden. An existing forward does
      // not count, as a full definition may take its place.
      if (existing > 0 && ctf_type_kind_raw(target, existing) != CTF_K_FORWARD) flag = CTF_VIS_HIDDEN;
    }
    ctf_id_t made = -1;
    const char *what = "unknown type";
    switch (record.kind) {
      case CTF_K_UNKNOWN: made = ctf_add_unknown(target, flag, name); break;
      case CTF_K_INTEGER:
      case CTF_K_FLOAT: {
        what = "float/int";
        ctf_encoding e;
        if (ctf_encoding_of_type(input, type, &e) != 0) return input_error(input, n, what, type);
        made = record.kind == CTF_K_INTEGER ? ctf_add_int_type(target, flag, name, &e)
                                            : ctf_add_float_type(target, flag, name, &e);
        break;
      }
      case CTF_K_POINTER:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT: {
        what = "pointer or cvr-qual";
        ctf_id_t ref = target_type(target, n, record.type);
        if (ref < 0) return -1;
        made = ctf_add_ref_kind(target, flag, ref, record.kind);
        break;
      }
      case CTF_K_TYPEDEF: {
        what = "typedef";
        ctf_id_t ref = target_type(target, n, record.type);
        if (ref < 0) return -1;
        made = ctf_add_typedef_type(target, flag, name, ref);
        break;
      }
      case CTF_K_SLICE: {
        what = "slice";
        ctf_encoding e;
        if (ctf_encoding_of_type(input, type, &e) != 0) return input_error(input, n, what, type);
        ctf_id_t ref = target_type(target, n, (ctf_id_t)owner->u32_at(record.vdata));
        if (ref < 0) return -1;
        made = ctf_add_slice_type(target, flag, ref, &e);
        break;
      }
      case CTF_K_ARRAY: {
        what = "array info";
        ctf_array_info a;
        if (ctf_array_details(input, type, &a) != 0) return input_error(input, n, what, type);
        // Both references are mapped before either is checked. Zero is a valid result, so only
        // negative values count as failures.
        ctf_array_info mapped = {target_type(target, n, a.ctr_contents), target_type(target, n, a.ctr_index),
                                 a.ctr_nelems};
        if (mapped.ctr_contents < 0 || mapped.ctr_index < 0) return -1;
        made = ctf_add_array(target, flag, &mapped);
        break;
      }
      case CTF_K_FUNCTION: {
        what = "function";
        ctf_func_info info;
        if (ctf_function_details(input, type, &info) != 0) return input_error(input, n, what, type);
        ctf_id_t ret = target_type(target, n, info.ctc_return);
        if (ret < 0) return -1;
        std::vector<ctf_id_t> args(info.ctc_argc);
        for (uint32_t k = 0; k < info.ctc_argc; ++k) {
          args[k] = target_type(target, n, ctf_argument_at(owner, &record, k));
          if (args[k] < 0) return -1;
        }
        ctf_func_info mapped = {ret, info.ctc_argc, info.ctc_flags};
        made = ctf_add_function_type(target, flag, &mapped, args.data());
        break;
      }
      case CTF_K_STRUCT:
      case CTF_K_UNION:
        what = "structure/union";
        made = record.kind == CTF_K_STRUCT ? ctf_add_struct_of_size(target, flag, name, record.size)
                                           : ctf_add_union_of_size(target, flag, name, record.size);
        // The members come later, so the source GID is kept with the place they go to. A struct
        // made as type 7 of the shared output is queued as 0xffffffff00000007, and as type 7 of
        // input 2's child as 0x0000000200000007.
        if (made >= 0) s.pending_members.emplace_back(gid, ((uint64_t)target_input << 32) | (uint32_t)made);
        break;
      case CTF_K_ENUM: {
        what = "enum";
        made = ctf_add_enum_type(target, flag, name);
        // Leaves the switch for the common error report below, since there is no type to add
        // enumerators to.
        if (made < 0) break;
        for (uint32_t k = 0; k < record.vlen; ++k) {
          uint32_t enumerator;
          int32_t value;
          ctf_enumerator_at(owner, &record, k, &enumerator, &value);
          const char *text = ctf_str_text(owner, enumerator);
          if (ctf_add_enum_value(target, made, text, value) != 0) {
            ctf_set_errno(output, ctf_last_error(target));
            ctf_queue_diagnostic(output, false, ctf_last_error(output),
                                 "%s (%i): cannot add enumeration value %s from input type %lx",
                                 ctf_input_display_name(input), (int)n, text, (unsigned long)type);
            return -1;
          }
        }
        break;
      }
      case CTF_K_FORWARD:
        what = "forward";
        made = ctf_add_forward_decl(target, flag, name, record.type);
        break;
      default:
        ctf_queue_diagnostic(output, false, CTF_ERR_CORRUPT, "%s: unknown type kind for input type %lx",
                             ctf_input_display_name(input), (unsigned long)type);
        return ctf_set_errno(output, CTF_ERR_CORRUPT);
    }
    if (made < 0) {
      ctf_set_errno(output, ctf_last_error(target));
      ctf_queue_diagnostic(output, false, ctf_last_error(output),
                           "%s (%i): while emitting deduplicated %s, error emitting target type from input type %lx",
                           ctf_input_display_name(input), (int)n, what, (unsigned long)type);
      return -1;
    }
    // Recorded only once the type is complete apart from its members, because target_type hands
    // out any ID it finds here.
    s.emission[target].hashes[hash] = made;
    return 0;
  }

  int input_error(ctf_dict *input, uint32_t n, const char *what, ctf_id_t type) {
    ctf_set_errno(output, ctf_last_error(input));
    ctf_queue_diagnostic(output, false, ctf_last_error(output),
                         "%s (%i): while emitting deduplicated %s, error getting input type %lx",
                         ctf_input_display_name(input), (int)n, what, (unsigned long)type);
    return -1;
  }

  // Second pass: adds the members of one struct or union to the empty type made by emit_one, in
  // record order and at the offsets they had in the input.
  int emit_members(uint64_t gid, uint64_t target_gid) {
    uint32_t n = gid_input(gid);
    ctf_dict *input = s.inputs[n], *owner = input;
    ctf_dict *target = target_of(gid_input(target_gid));
    if (target == nullptr) {
      ctf_report_assertion(output, __FILE__, __LINE__, "target");
      return -1;
    }
    const ctf_type_record_info *r = ctf_type_record(&owner, gid_type(gid));
    if (r == nullptr) return ctf_set_errno(output, ctf_last_error(owner));
    const ctf_type_record_info record = *r;
    for (uint32_t k = 0; k < record.vlen; ++k) {
      ctf_member_view m;
      ctf_member_at(owner, &record, k, &m);
      ctf_id_t mapped = target_type(target, n, m.type);
      const char *name = ctf_str_lookup(owner, m.name);
      if (mapped < 0 ||
          ctf_add_member_offset(target, gid_type(target_gid), name ? name : "", mapped, m.offset) != 0) {
        // The target's error is copied only when adding the member failed. If mapping failed, the
        // target was not asked to add anything, and its error would say nothing about the cause.
        if (mapped >= 0) ctf_set_errno(output, ctf_last_error(target));
        ctf_queue_diagnostic(output, false, ctf_last_error(output), "%s (%i): error emitting members for structure type %lx",
                             ctf_input_display_name(input), (int)n, (unsigned long)gid_type(gid));
        return -1;
      }
    }
    return 0;
  }

  ctf_dict *output;
  ctf_dedup_state &s;
  const uint32_t *parents;
  // Kept across calls of walk, so a hash reached through a reference is not emitted again when its
  // own turn comes in run.
  std::unordered_set<ctf_dedup_atom> visited;
  std::vector<frame> stack;
};

}  // namespace

// Needs the state left by ctf_dedup on the same output, and fails with an internal error without
// it. The caller owns the returned vector and a reference to each dictionary in it.
std::vector<ctf_dict *> *ctf_dedup_emit_all(ctf_dict *output, ctf_dict **inputs, uint32_t count,
                                            const uint32_t *parents, bool cu_mapped) {
  ctf_dedup_state *s = ctf_dedup_state_of(output);
  if (s == nullptr) {
    ctf_set_errno(output, CTF_ERR_INTERNAL);
    return nullptr;
  }
  // Must come before the emitter is built, which keeps a pointer into this vector.
  s->parents.assign(parents, parents + count);
  emitter e(output, *s, s->parents.data());
  // Children made before the failure stay in the state's unit_outputs; they are not handed to the
  // caller.
  if (e.run() != 0) return nullptr;
  auto *outputs = new std::vector<ctf_dict *>{output};
  ctf_dict_ref(output);
  for (uint32_t i = 0; i < count; ++i) {
    if (s->unit_outputs[i] == nullptr) continue;
    outputs->push_back(s->unit_outputs[i]);
    // The child's ownership moves to the returned vector, so the state must forget it or it would
    // have two owners.
    s->unit_outputs[i] = nullptr;
  }
  if (cu_mapped && outputs->size() != 1) {
    ctf_report_assertion(output, __FILE__, __LINE__, "!cu_mapped || (cu_mapped && num_outputs == 1)");
    // Closes the children and gives back the extra reference taken on the shared output above.
    for (ctf_dict *d : *outputs) ctf_dict_close(d);
    delete outputs;
    return nullptr;
  }
  return outputs;
}
