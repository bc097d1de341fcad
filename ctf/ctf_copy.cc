// Copying a type, and the types it refers to, from one dictionary into
// another. The walk keeps its own stack, so deep chains of references
// cannot exhaust the call stack.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf_internal.h"

// Copies a type and whatever it refers to between dictionaries, and keeps in the destination a
// table from source types to their copies. ctf_copy_type hands the type to a type_copier, whose
// run loop holds one frame for each unfinished type. A frame first passes start, which may settle
// it with a type already present, and then the steps of its kind, which pause when they need
// another type copied. Finished copies are noted in the table, where ctf_type_mapping finds them
// for reuse. A struct must be noted before its members are walked, or a self-reference would not
// end.
void ctf_note_type_mapping(ctf_dict *src, ctf_id_t src_type, ctf_dict *dst, ctf_id_t dst_type) {
  ctf_dict *src_owner = ctf_get_dict_for_id(src, src_type), *dst_owner = ctf_get_dict_for_id(dst, dst_type);
  if (src_owner == nullptr || dst_owner == nullptr) return;
  ctf_writable *w = ctf_writable_of(dst_owner);
  if (w == nullptr) return;
  // A mapping that cannot be kept only costs a later copy its reuse.
  if (w->type_map == nullptr &&
      (w->type_map = ctf_dynhash_new(ctf_key_hash_dict_type, ctf_key_eq_dict_type, free, nullptr)) == nullptr)
    return;
  auto *key = static_cast<ctf_dict_type_key *>(malloc(sizeof(ctf_dict_type_key)));
  if (key == nullptr) return;
  *key = {src_owner, (ctf_id_t)ctf_type_to_index(src_owner, src_type)};
  // The value is an index within dst_owner, not an ID, so a reader has to convert it back with the
  // dictionary that holds the table.
  uintptr_t index = ctf_type_to_index(dst_owner, dst_type);
  // The table was created with free as its key destructor, so it owns the key once the put
  // succeeds. After a failed put the key is still ours.
  if (ctf_dynhash_put(w->type_map, key, reinterpret_cast<void *>(index)) < 0) free(key);
}

// Returns the ID of an earlier copy, or 0 if there is none. The search goes from dst up through
// its parents, because a mapping is stored with the dictionary that owns the copy.
ctf_id_t ctf_type_mapping(ctf_dict *src, ctf_id_t src_type, ctf_dict *dst) {
  ctf_dict *src_owner = ctf_get_dict_for_id(src, src_type);
  if (src_owner == nullptr) return 0;
  ctf_dict_type_key key{src_owner, (ctf_id_t)ctf_type_to_index(src_owner, src_type)};
  for (ctf_dict *holder = dst; holder; holder = holder->ctf_parent_dict) {
    if (holder->ctf_dyn == nullptr || holder->ctf_dyn->type_map == nullptr) continue;
    if (void *index = ctf_dynhash_get(holder->ctf_dyn->type_map, &key))
      return ctf_index_to_type(holder, reinterpret_cast<uintptr_t>(index));
  }
  return 0;
}

namespace {

bool is_sue(uint32_t kind) { return kind == CTF_K_STRUCT || kind == CTF_K_UNION || kind == CTF_K_ENUM; }

bool same_encoding(const ctf_encoding &a, const ctf_encoding &b) {
  return a.cte_format == b.cte_format && a.cte_offset == b.cte_offset && a.cte_bits == b.cte_bits;
}

// One type being copied: where its copy stands, and what the copies of the
// types it refers to gave.
struct copy_frame {
  ctf_id_t type;
  // 0 until start has let the frame through, then counted up by the steps of the kind. Its parity
  // also decides where run puts a sub-copy's result, so renumbering a stage moves that result.
  int stage = 0;
  const ctf_type_record_info *record = nullptr;
  // Starts as src and is redirected by the record lookup. Names and trailing data have to be read
  // through this dictionary.
  ctf_dict *owner = nullptr;
  const char *name = "";
  uint32_t kind = 0;
  int flag = CTF_VIS_HIDDEN;
  // A type of the same name in dst that the copy may turn out to be, or a forward there to
  // complete; 0 when a new type is to be added.
  ctf_id_t existing = 0;
  ctf_encoding encoding{};
  ctf_array_info array{};
  ctf_id_t sub[2] = {0, 0};
  // The struct or union being filled. While an array is copied it holds the copied contents type
  // instead.
  ctf_id_t made = 0;
  // The next member to read, so it is already one past pending_member while that member's type is
  // being copied.
  uint32_t member = 0;
  ctf_member_view pending_member{};
};

class type_copier {
 public:
  type_copier(ctf_dict *dst, ctf_dict *src)
      : dst(dst), src(src), in_progress(ctf_dynhash_new(ctf_key_hash_int, ctf_key_eq_int, nullptr, nullptr)) {}
  ~type_copier() { ctf_dynhash_free(in_progress); }
  type_copier(const type_copier &) = delete;
  type_copier &operator=(const type_copier &) = delete;
  bool usable() const { return in_progress != nullptr; }

  // Returns the type's ID in dst, or -1 with the error left on dst. Types added before a failure
  // stay in dst; only a half-built enum is taken back.
  ctf_id_t run(ctf_id_t type) {
    stack.push_back({type});
    ctf_id_t delivered = 0;
    bool returning = false;
    while (!stack.empty()) {
      // The push_back below may move the frames and leave this reference dangling, so after a push
      // the loop starts over and fetches the top again.
      copy_frame &f = stack.back();
      if (returning) {
        // Even stages receive in sub[0], odd ones in sub[1]. An array waits for its contents at
        // stage 2 and its index type at stage 3, so the two results land apart; a struct waits at
        // stage 3 and reads sub[1].
        f.sub[f.stage & 1] = delivered;
        returning = false;
      }
      outcome o = advance(f);
      if (o.what == outcome::fail) return -1;
      if (o.what == outcome::need) {
        // Void is itself in every dictionary.
        if (o.value == 0) {
          delivered = 0;
          returning = true;
        } else {
          stack.push_back({o.value});
        }
        continue;
      }
      // Noted before the pop, since f is the frame that the pop destroys.
      ctf_note_type_mapping(src, f.type, dst, o.value);
      stack.pop_back();
      delivered = o.value;
      returning = true;
    }
    return delivered;
  }

 private:
  struct outcome {
    // need carries a source type to copy first, done a finished type in dst, and fail an error
    // already set on dst. proceed comes from start alone and does not reach run.
    enum { need, done, fail, proceed } what;
    ctf_id_t value;
  };
  static outcome need(ctf_id_t type) { return {outcome::need, type}; }
  static outcome done(ctf_id_t type) { return {outcome::done, type}; }
  outcome fail() { return {outcome::fail, -1}; }
  outcome fail_with(int error) {
    ctf_set_errno(dst, error);
    return fail();
  }
  // Callers look for the error on dst, so one raised while reading src is carried over.
  outcome fail_from_src() { return fail_with(ctf_last_error(src)); }
  outcome added(ctf_id_t id) { return id < 0 ? fail() : done(id); }

  // Stage 0 (and odd stages after a sub-copy): the steps of each kind.
  outcome advance(copy_frame &f) {
    if (f.stage == 0) {
      outcome first = start(f);
      if (first.what != outcome::proceed) return first;
    }
    switch (f.kind) {
      case CTF_K_INTEGER:
        return added(ctf_add_int_type(dst, f.flag, f.name, &f.encoding));
      case CTF_K_FLOAT:
        return added(ctf_add_float_type(dst, f.flag, f.name, &f.encoding));
      case CTF_K_SLICE:
        // The stage is raised before the request, so the frame resumes at the next step. The
        // sliced type is the first word of the trailing data, where ctf_add_slice_type puts it.
        if (f.stage == 1) return ++f.stage, need((ctf_id_t)f.owner->u32_at(f.record->vdata));
        return added(ctf_add_slice_type(dst, f.flag, f.sub[0], &f.encoding));
      case CTF_K_POINTER:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT:
        if (f.stage == 1) return ++f.stage, need(f.record->type);
        return added(ctf_add_ref_kind(dst, f.flag, f.sub[0], f.kind));
      case CTF_K_TYPEDEF:
        if (f.stage == 1) return ++f.stage, need(f.record->type);
        if (f.existing) return done(f.existing);
        return added(ctf_add_typedef_type(dst, f.flag, f.name, f.sub[0]));
      case CTF_K_FUNCTION: {
        if (f.stage == 1) return ++f.stage, need(f.record->type);
        // The return type alone is carried over; the copy is added with no arguments and no flags.
        ctf_func_info info = {f.sub[0], 0, 0};
        return added(ctf_add_function_type(dst, f.flag, &info, nullptr));
      }
      case CTF_K_ARRAY: return copy_array(f);
      case CTF_K_STRUCT:
      case CTF_K_UNION: return copy_struct(f);
      case CTF_K_ENUM: return copy_enum(f);
      case CTF_K_FORWARD:
        if (f.existing) return done(f.existing);
        return added(ctf_add_forward_decl(dst, f.flag, f.name, f.record->type));
      default: return fail_with(CTF_ERR_CORRUPT);
    }
  }

  // The checks before anything is added; `proceed` goes on to the kind's
  // steps at stage 1.
  outcome start(copy_frame &f) {
    f.owner = src;
    f.record = fetch_record(src, f.type, &f.owner);
    if (f.record == nullptr) return fail_from_src();
    // Other failures to resolve do not stop the copy here.
    if (ctf_resolve_type(src, f.type) < 0 && ctf_last_error(src) == CTF_ERR_NOT_REPRESENTABLE)
      return fail_with(CTF_ERR_NOT_REPRESENTABLE);
    f.name = ctf_str_text(f.owner, f.record->name);
    f.kind = f.record->kind;
    f.flag = f.record->root ? CTF_VIS_ROOT : CTF_VIS_HIDDEN;
    if (ctf_id_t mapped = ctf_type_mapping(src, f.type, dst)) {
      // This ends a cycle. For struct list { struct list *next; } the struct needs the pointer,
      // the pointer needs the struct, and that second frame finds it mapped and already entered.
      // Member counts must not be compared here, as the copy may still be filling.
      if (copying(f.type)) return done(mapped);
      ctf_dict *mapped_owner = dst;
      const ctf_type_record_info *m = ctf_type_record(&mapped_owner, mapped);
      if (m && m->kind == f.kind && (!is_sue(f.kind) || m->vlen == f.record->vlen)) return done(mapped);
    } else if (copying(f.type)) {
      // Only structs and unions may contain themselves (through pointers),
      // and those are mapped before their members are copied.
      return fail_with(CTF_ERR_CORRUPT);
    }
    // A forward is filed under the kind it stands for, so a forward for a struct has to be looked
    // up among the structs.
    uint32_t forward_kind = f.kind == CTF_K_FORWARD ? f.record->type : f.kind;
    if (f.record->root && *f.name) {
      auto &table = ctf_name_table_of(dst, forward_kind);
      auto found = table.find(f.name);
      if (found != table.end()) {
        ctf_id_t d = found->second;
        int k = ctf_type_kind_raw(dst, d);
        if (k == (int)f.kind) {
          f.existing = d;
        } else if (f.kind == CTF_K_FORWARD && is_sue(k)) {
          return done(d);
        } else if (k == CTF_K_FORWARD && is_sue(f.kind)) {
          // add_sue later completes this forward in place and keeps its ID, so pointers in dst
          // that refer to it reach the full type.
          f.existing = d;
        } else {
          // Kinds without a table of their own share one, so a typedef x meeting an integer x ends
          // here.
          ctf_queue_diagnostic(dst, true, CTF_ERR_CONFLICT,
                               "ctf_add_type: conflict for type %s: kinds differ, new: %i; old (ID %lx): %i", f.name,
                               f.kind, (unsigned long)d, k);
          return fail_with(CTF_ERR_CONFLICT);
        }
      }
    }
    if (f.kind == CTF_K_INTEGER || f.kind == CTF_K_FLOAT || f.kind == CTF_K_SLICE) {
      if (ctf_encoding_of_type(src, f.type, &f.encoding) != 0) return fail_from_src();
      if (f.existing) {
        ctf_encoding theirs;
        if (ctf_encoding_of_type(dst, f.existing, &theirs) != 0) return fail();
        bool equal = same_encoding(theirs, f.encoding);
        // A root type with another encoding is a conflict, while a hidden one is passed over and a
        // new type is added.
        if (ctf_type_is_root(dst, f.existing) && !equal) return fail_with(CTF_ERR_CONFLICT);
        if (equal && f.kind != CTF_K_SLICE) return done(f.existing);
        if (!equal) f.existing = 0;
      }
    }
    // Entered before a sub-copy is requested, so that start recognises the type when a reference
    // leads back to it.
    if (ctf_dynhash_put(in_progress, as_key(f.type), as_key(f.type)) < 0) return fail_with(ENOMEM);
    f.stage = 1;
    return {outcome::proceed, 0};
  }

  outcome copy_array(copy_frame &f) {
    if (f.stage == 1) {
      if (ctf_array_details(src, f.type, &f.array) != 0) return fail_from_src();
      return f.stage = 2, need(f.array.ctr_contents);
    }
    if (f.stage == 2) {
      f.made = f.sub[0];
      return f.stage = 3, need(f.array.ctr_index);
    }
    // The existing array holds IDs of dst, so it can be compared only once both sub-copies have
    // been translated.
    ctf_array_info translated = {f.made, f.sub[1], f.array.ctr_nelems};
    if (f.existing) {
      ctf_array_info theirs;
      if (ctf_array_details(dst, f.existing, &theirs) != 0) return fail();
      if (theirs.ctr_contents != translated.ctr_contents || theirs.ctr_index != translated.ctr_index ||
          theirs.ctr_nelems != translated.ctr_nelems) {
        ctf_queue_diagnostic(dst, true, CTF_ERR_CONFLICT,
                             "conflict for type %s against ID %lx: array info differs, old %lx/%lx/%x; new: "
                             "%lx/%lx/%x",
                             f.name, (unsigned long)f.existing, (unsigned long)theirs.ctr_contents,
                             (unsigned long)theirs.ctr_index, theirs.ctr_nelems,
                             (unsigned long)translated.ctr_contents, (unsigned long)translated.ctr_index,
                             translated.ctr_nelems);
        return fail_with(CTF_ERR_CONFLICT);
      }
      return done(f.existing);
    }
    return added(ctf_add_array(dst, f.flag, &translated));
  }

  // Compares sizes, then looks up each named source member in the existing type by name and
  // offset. Differences are all queued before the copy fails, so the user sees the full list.
  outcome compare_struct(copy_frame &f) {
    int64_t theirs = ctf_size_of_type(dst, f.existing), ours = (int64_t)f.record->size;
    if (theirs != ours) {
      ctf_queue_diagnostic(dst, true, CTF_ERR_CONFLICT,
                           "conflict for type %s against ID %lx: union size differs, old %li, new %li", f.name,
                           (unsigned long)f.existing, (long)theirs, (long)ours);
      return fail_with(CTF_ERR_CONFLICT);
    }
    bool differ = false;
    for (uint32_t k = 0; k < f.record->vlen; ++k) {
      ctf_member_view m;
      ctf_member_at(f.owner, f.record, k, &m);
      const char *member = ctf_str_lookup(f.owner, m.name);
      if (member == nullptr || *member == '\0') continue;
      ctf_member_info info;
      if (ctf_find_member(dst, f.existing, member, &info) != 0) {
        ctf_queue_diagnostic(dst, true, CTF_ERR_CONFLICT, "conflict due to struct member %s iteration error",
                             member);
        differ = true;
      } else if (info.ctm_offset != m.offset) {
        ctf_queue_diagnostic(dst, true, CTF_ERR_CONFLICT, "conflict due to struct member %s offset change: %lx versus %lx",
                             member, (unsigned long)info.ctm_offset, (unsigned long)m.offset);
        differ = true;
      }
    }
    if (differ) {
      ctf_queue_diagnostic(dst, true, CTF_ERR_CONFLICT, "conflict for type %s against ID %lx: members differ, see above",
                           f.name, (unsigned long)f.existing);
      return fail_with(CTF_ERR_CONFLICT);
    }
    return done(f.existing);
  }

  outcome copy_struct(copy_frame &f) {
    if (f.stage == 1) {
      if (f.existing && ctf_type_kind_raw(dst, f.existing) != CTF_K_FORWARD) return compare_struct(f);
      f.made = f.kind == CTF_K_STRUCT ? ctf_add_struct_of_size(dst, f.flag, f.name, f.record->size)
                                      : ctf_add_union_of_size(dst, f.flag, f.name, f.record->size);
      if (f.made < 0) return fail();
      // Members that refer back to the struct find it.
      ctf_note_type_mapping(src, f.type, dst, f.made);
      f.stage = 2;
    } else {
      // A member's type came back from its copy (stage 3).
      if (add_member(f, f.sub[1]) != 0) return fail();
      f.stage = 2;
    }
    // With two uncopied member types, the first pass reads member 0 and leaves at stage 3. The
    // next call adds it, reads member 1 and leaves again, and the third adds that and falls out of
    // the loop.
    while (f.member < f.record->vlen) {
      ctf_member_at(f.owner, f.record, f.member++, &f.pending_member);
      if (ctf_id_t mapped = ctf_type_mapping(src, f.pending_member.type, dst)) {
        if (add_member(f, mapped) != 0) return fail();
        continue;
      }
      f.stage = 3;
      return need(f.pending_member.type);
    }
    return done(f.made);
  }

  int add_member(copy_frame &f, ctf_id_t type) {
    const char *member = ctf_str_lookup(f.owner, f.pending_member.name);
    return ctf_add_member_offset(dst, f.made, member, type, f.pending_member.offset);
  }

  outcome copy_enum(copy_frame &f) {
    if (f.existing && ctf_type_kind_raw(dst, f.existing) != CTF_K_FORWARD) {
      bool differ = false;
      auto check = [&](ctf_dict *from, ctf_id_t from_type, ctf_dict *other, ctf_id_t other_type) {
        ctf_iterator *it = nullptr;
        int value;
        while (const char *enumerator = ctf_next_enumerator(from, from_type, &it, &value)) {
          int theirs;
          if (ctf_enum_value_of(other, other_type, enumerator, &theirs) != 0) {
            ctf_queue_diagnostic(dst, true, CTF_ERR_CONFLICT, "conflict due to enum %s iteration error", enumerator);
            differ = true;
          } else if (theirs != value) {
            ctf_queue_diagnostic(dst, true, CTF_ERR_CONFLICT, "conflict due to enum value change: %i versus %i",
                                 theirs, value);
            differ = true;
          }
        }
      };
      check(src, f.type, dst, f.existing);
      // The second pass finds enumerators that only dst has, which the first cannot see.
      check(dst, f.existing, src, f.type);
      if (differ) {
        ctf_queue_diagnostic(dst, true, CTF_ERR_CONFLICT, "conflict for enum %s against ID %lx: members differ, see above",
                             f.name, (unsigned long)f.existing);
        return fail_with(CTF_ERR_CONFLICT);
      }
      return done(f.existing);
    }
    ctf_snapshot_id snapshot = ctf_take_snapshot(dst);
    ctf_id_t made = ctf_add_enum_type(dst, f.flag, f.name);
    bool failed = made < 0;
    ctf_iterator *it = nullptr;
    int value;
    while (!failed) {
      const char *enumerator = ctf_next_enumerator(src, f.type, &it, &value);
      if (enumerator == nullptr) break;
      if (ctf_add_enum_value(dst, made, enumerator, value) != 0) {
        ctf_iterator_free(&it);
        failed = true;
      }
    }
    if (failed) {
      // Read before rolling back, which can set an error of its own.
      int error = ctf_last_error(dst);
      ctf_roll_back(dst, snapshot);
      return fail_with(error);
    }
    return done(made);
  }

  ctf_dict *dst, *src;
  std::vector<copy_frame> stack;
  // The source types whose copy is under way.
  ctf_dynhash *in_progress;
  static void *as_key(ctf_id_t type) { return reinterpret_cast<void *>((uintptr_t)type); }
  bool copying(ctf_id_t type) const {
    return ctf_dynhash_get_pair(in_progress, as_key(type), nullptr, nullptr);
  }
};

}  // namespace

ctf_id_t ctf_copy_type(ctf_dict *dst, ctf_dict *src, ctf_id_t type) {
  type_copier copier(dst, src);
  if (!copier.usable()) return ctf_set_errno(dst, ENOMEM);
  return copier.run(type);
}
