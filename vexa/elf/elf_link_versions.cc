// Symbol versions of an ELF output: every regular symbol's version node
// from its versioned name or the version script, the check that each name
// the script gives got a definition, the .gnu.version_d contents (version
// definitions) and, from the symbols that shared libraries define, the
// .gnu.version_r contents (version requirements).  String fields hold
// .dynstr pool indices until the pool is finalised.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/filenames.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_strtab.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"

// Gives symbols their version nodes, then lays out two dynamic sections as raw bytes. The sizing
// entry point marks the script's names that have versioned definitions, walks the link entries to
// set nodes, checks for missing names and writes the definitions. The requirements builder must
// run after that, because its numbering starts from the definition count stored on the output, and
// nodes are linked through the version list shared in the link info. Rewriting string indices to
// offsets comes last. This state carries the running index and the failure flag through the
// per-entry callbacks.
struct elf_version_need_state {
  vexa_link_info *info;
  vexa *output;
  // Last version index in use; a new requirement takes this plus one. Only the requirement side
  // reads it, so the assignment walk can leave it at 0.
  unsigned next_index;
  // Tells a real error from a callback that merely returned false; callers test this after a walk,
  // not the walk's result.
  bool failed;
};

namespace {

constexpr uint16_t VER_FLG_BASE = 1, VER_FLG_WEAK = 2;
// On-disk record sizes, the same in 32-bit and 64-bit ELF, so one writer serves both classes.
constexpr unsigned verdef_bytes = 20, verdaux_bytes = 8, verneed_bytes = 16, vernaux_bytes = 16;

// Common symbols do not count here; callers that accept them ask elf_common_definition as well.
bool is_defined(const elf_link_hash_entry *h) {
  return h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak;
}

// An output that is not ELF has no ELF backend to ask, so it takes the generic routine, as does a
// backend without a hook.
void make_local(vexa_link_info *info, elf_link_hash_entry *h) {
  const elf_backend_data *bed = vexa_is_elf(info->output) ? elf_backend_of(info->output) : nullptr;
  if (bed != nullptr && bed->make_symbol_local != nullptr)
    bed->make_symbol_local(info, h, true);
  else
    vexa_elf_make_symbol_local(info, h, true);
}

// The version string of "name@VER" or "name@@VER", or null without one.
const char *version_of_name(const char *name) {
  // The result points into the name itself and lives as long as it does. "f@V1" gives "V1",
  // "f@@V2" gives "V2", and "f@" gives an empty string rather than null, which callers test for
  // separately.
  const char *at = strchr(name, '@');
  if (at == nullptr) return nullptr;
  return at[1] == '@' ? at + 2 : at + 1;
}

void put16(vexa *abfd, vexa_byte *at, uint64_t v) { vexa_put_bits(v, at, 16, abfd->target->byteorder == vexa_endian_big); }
void put32(vexa *abfd, vexa_byte *at, uint64_t v) { vexa_put_bits(v, at, 32, abfd->target->byteorder == vexa_endian_big); }
uint64_t get32(vexa *abfd, const vexa_byte *at) { return vexa_get_bits(at, 32, abfd->target->byteorder == vexa_endian_big); }
uint64_t get16(vexa *abfd, const vexa_byte *at) { return vexa_get_bits(at, 16, abfd->target->byteorder == vexa_endian_big); }

// An absolute global symbol on the dynamic object standing for a version
// definition: made by the link, dynamic.
elf_link_hash_entry *define_version_symbol(vexa_link_info *info, vexa *dynobj, const char *name) {
  vexa_link_hash_entry *entry = nullptr;
  const elf_backend_data *bed = elf_backend_of(dynobj);
  if (!_vexa_generic_link_add_one_symbol(info, dynobj, name, VEXA_SYM_GLOBAL, vexa_abs_section_ptr, 0, nullptr, false,
                                         (bed->flags & ELF_BACKEND_COLLECT) != 0, &entry))
    return nullptr;
  elf_link_hash_entry *h = elf_entry(entry);
  // Being defined by a regular object keeps this symbol out of vexa_elf_collect_version_needs,
  // which passes over such entries.
  h->def_by_regular = 1;
  h->foreign_format = 0;
  h->type = STT_OBJECT;
  h->version_info.vertree = nullptr;
  if (!vexa_elf_add_dynamic_symbol(info, h)) return nullptr;
  return h;
}

// Used both when sizing and when writing .gnu.version_d, so that the two passes agree on the
// number of auxiliary records.
unsigned count_deps(const vexa_version_node *t) {
  unsigned n = 0;
  for (const vexa_version_deps *d = t->deps; d != nullptr; d = d->next) ++n;
  return n;
}

}  // namespace

// The version must point into the entry's own name, since the plain name's length comes from the
// distance between them. False means out of memory only; an unknown version returns true with a
// null node, and the caller decides whether that is an error.
bool vexa_elf_match_version_of_name(vexa_link_info *info, elf_link_hash_entry *h, const char *version,
                                    vexa_version_node **node, bool *hide) {
  *node = nullptr;
  *hide = false;
  const char *name = h->base.root.string;
  for (vexa_version_node *t = info->version_info; t != nullptr; t = t->next) {
    if (t->name == nullptr || strcmp(t->name, version) != 0) continue;
    // The name without "@VER" or "@@VER".
    size_t length = (size_t)(version - name);
    // For "foo@@V2" the version starts at 5: one step back gives 4, and the '@' at position 3
    // takes it to 3, leaving "foo". For "foo@V1" it goes from 4 to 3 and stops there.
    if (length > 0) --length;
    if (length > 0 && name[length - 1] == '@') --length;
    std::string plain;
    // Copying the name may throw; the exception is turned into the library's error code here and
    // goes no further.
    try {
      plain.assign(name, length);
    } catch (...) {
      vexa_set_error(vexa_err_out_of_memory);
      return false;
    }
    h->version_info.vertree = t;
    // A node that a symbol names is kept from being flagged weak when the definitions are written,
    // even if it has no patterns.
    t->used = true;
    // A global pattern wins over a local one: the locals are consulted only when no global
    // matches.
    bool global = t->match != nullptr && t->globals.list != nullptr &&
                  t->match(&t->globals, nullptr, plain.c_str()) != nullptr;
    // Hiding is asked for only when the symbol is already dynamic and the link does not export its
    // symbols dynamically.
    if (!global && t->match != nullptr && t->locals.list != nullptr &&
        t->match(&t->locals, nullptr, plain.c_str()) != nullptr && h->dynamic_index != -1 && !info->export_dynamic)
      *hide = true;
    *node = t;
    return true;
  }
  return true;
}

// Returns true when the symbol has no regular or common definition, or when it has just been made
// local; false leaves it as it was.
bool vexa_elf_hide_symbol_by_version(vexa_link_info *info, elf_link_hash_entry *h) {
  if (!h->def_by_regular && !elf_common_definition(h)) return true;
  const char *version = version_of_name(h->base.root.string);
  if (version != nullptr && *version != '\0' && h->version_info.vertree == nullptr) {
    vexa_version_node *node;
    bool hide;
    if (vexa_elf_match_version_of_name(info, h, version, &node, &hide) && hide) {
      make_local(info, h);
      return true;
    }
  }
  // Reached by names without a version and by versions that no node carries: a versioned match has
  // set vertree and skips this. Here the script's patterns alone decide.
  if (h->version_info.vertree == nullptr && info->version_info != nullptr) {
    bool hide = false;
    if (vexa_version_node_for_symbol(info->version_info, h->base.root.string, &hide) != nullptr && hide) {
      make_local(info, h);
      return true;
    }
  }
  return false;
}

// Callback for each link entry. An entry that already has a node keeps it; otherwise the version
// in its name is tried first, then the script's patterns.
bool vexa_elf_assign_symbol_version(elf_link_hash_entry *h, elf_version_need_state *state) {
  vexa_link_info *info = state->info;
  elf_symbol_fix_info fix{info, false};
  if (!vexa_elf_fix_symbol_flags(h, &fix)) {
    if (fix.failed) state->failed = true;
    return false;
  }
  if (!h->def_by_regular && !elf_common_definition(h)) {
    // Without a regular definition no node is assigned, but a symbol whose section was discarded
    // is made local.
    if (is_defined(h) && elf_section_discarded(h->base.u.def.section)) make_local(info, h);
    return true;
  }
  const char *version = version_of_name(h->base.root.string);
  if (version != nullptr && h->version_info.vertree == nullptr) {
    // A name ending in a bare '@' asks for no version and stays without a node.
    if (*version == '\0') return true;
    vexa_version_node *node;
    bool hide;
    if (!vexa_elf_match_version_of_name(info, h, version, &node, &hide)) {
      state->failed = true;
      return false;
    }
    if (hide) make_local(info, h);
    if (node == nullptr) {
      // Only an executable may use a version that no node declares. For other outputs the missing
      // node is an error.
      if (vexa_link_executable(info)) {
        if (h->dynamic_index == -1) return true;
        // A version only the program's own names carry gets a node of its own.
        auto *t = static_cast<vexa_version_node *>(vexa_pool_alloc_zeroed(state->output, sizeof(vexa_version_node)));
        if (t == nullptr) {
          state->failed = true;
          return false;
        }
        // The tail pointer ends at the slot for the new node, the list head itself when the list
        // is empty. The number must be worked out before linking, as it looks at the present head.
        unsigned count = 0;
        vexa_version_node **tail = &info->version_info;
        for (; *tail != nullptr; tail = &(*tail)->next) ++count;
        // The node borrows the tail of the symbol's name, so that name has to outlive the node.
        t->name = version;
        // Placeholder until vexa_elf_build_version_definitions stores the string's pool index.
        t->name_index = ~0ul;
        t->used = true;
        // A leading node numbered 0 does not use up a number: nodes 0 and 1 give a count of 2 and
        // the new number 2, while nodes 1 and 2 also count 2 but give 3. An empty list gives 1.
        t->vernum = info->version_info != nullptr && info->version_info->vernum == 0 ? count : count + 1;
        *tail = t;
        h->version_info.vertree = t;
      } else {
        _vexa_emit_error_message("%pB: version node not found for symbol %s", state->output, h->base.root.string);
        vexa_set_error(vexa_err_value_invalid);
        state->failed = true;
        return false;
      }
    }
    if (hide) return true;
  }
  // A pattern match records the node even when it also hides the symbol.
  if (h->version_info.vertree == nullptr && info->version_info != nullptr) {
    bool hide = false;
    vexa_version_node *t = vexa_version_node_for_symbol(info->version_info, h->base.root.string, &hide);
    if (t != nullptr) {
      h->version_info.vertree = t;
      if (hide) make_local(info, h);
    }
  }
  return true;
}

// Marks each literal global name of the script that has a versioned
// definition ("name@VER" or "name@@VER").
void vexa_elf_mark_versioned_definitions(vexa_link_info *info) {
  // Script patterns are written without the target's leading character, while the hash table's
  // names include it.
  char leading = info->output->target->symbol_leading_char;
  for (vexa_version_node *t = info->version_info; t != nullptr; t = t->next)
    for (vexa_version_expr *d = t->globals.list; d != nullptr; d = d->next) {
      // Wildcards promise no particular symbol, and a node without a name cannot form a versioned
      // one.
      if (!d->literal || d->has_definition || t->name == nullptr) continue;
      std::string name;
      if (leading != '\0') name += leading;
      name += d->pattern;
      // For "foo" in node V1 this looks up "foo@V1" first and "foo@@V1" only if that is not
      // defined.
      std::string hidden = name + '@' + t->name;
      auto *h = elf_entry(vexa_link_hash_lookup(info->hash, hidden.c_str(), false, false, false));
      if (h == nullptr || !is_defined(h)) {
        std::string default_version = name + "@@" + t->name;
        h = elf_entry(vexa_link_hash_lookup(info->hash, default_version.c_str(), false, false, false));
      }
      // A definition in a shared library does not satisfy the script; the output itself has to
      // supply it.
      if (h != nullptr && !h->def_by_dynamic && is_defined(h)) d->has_definition = 1;
    }
}

bool vexa_elf_check_undefined_versions(vexa_link_info *info) {
  if (info->allow_undefined_version) return true;
  bool all = true;
  // The loop goes on after a missing name so that one run reports them all; the error code is set
  // once at the end.
  for (vexa_version_node *t = info->version_info; t != nullptr; t = t->next)
    for (vexa_version_expr *d = t->globals.list; d != nullptr; d = d->next)
      if (d->literal && !d->has_definition && !d->from_script) {
        _vexa_emit_error_message("%s: undefined version: %s", d->pattern, t->name);
        all = false;
      }
  if (!all) vexa_set_error(vexa_err_value_invalid);
  return all;
}

bool vexa_elf_build_version_definitions(vexa *output, vexa_link_info *info, const char *soname) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  vexa *dynobj = htab->dyn_owner;
  asection *s = vexa_find_linker_made_section(dynobj, ".gnu.version_d");
  VEXA_ASSERT(s != nullptr);
  if (s == nullptr) return true;
  vexa_version_node *first = info->version_info;
  // A node numbered 0 at the head is the script's unnamed one. It takes part in matching but
  // yields no definition record.
  if (first != nullptr && first->vernum == 0) first = first->next;
  bool with_default = info->create_default_symver;
  if (first == nullptr && !with_default) {
    // With nothing to define the section is dropped and verdef_count is left alone, so
    // requirements are numbered without any definitions before them.
    s->flags |= VEXA_SEC_EXCLUDE;
    return true;
  }
  // The optional second record adds no auxiliary of its own because it shares the base's. Without
  // it, one node with one dependency makes 28 + 20 + 2 * 8 = 64 bytes and a count of 2.
  uint64_t size = verdef_bytes + verdaux_bytes + (with_default ? verdef_bytes : 0);
  unsigned count = 1 + (with_default ? 1 : 0);
  for (vexa_version_node *t = first; t != nullptr; t = t->next) {
    if (t->vernum == 0) continue;
    size += verdef_bytes + verdaux_bytes * (1 + count_deps(t));
    ++count;
  }
  // The memory comes zeroed, so fields not written below, such as the flags of the second record,
  // are 0.
  vexa_byte *p = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, size));
  if (p == nullptr) return false;
  s->contents = p;
  s->size = size;

  // The base definition names the output.
  uint64_t base_index;
  const char *base_name;
  if (soname != nullptr) {
    base_name = soname;
    base_index = vexa_elf_strtab_add(htab->dyn_string_pool, soname, true);
  } else {
    base_name = path_basename(output->filename != nullptr ? output->filename : "");
    base_index = vexa_elf_strtab_add(htab->dyn_string_pool, base_name, true);
  }
  if (base_index == elf_strtab_failed) return false;
  put16(output, p, 1);
  put16(output, p + 2, VER_FLG_BASE);
  put16(output, p + 4, 1);
  put16(output, p + 6, 1);
  put32(output, p + 8, vexa_elf_sysv_hash(base_name));
  // Offsets count from the record's own start. Alone, the base has its auxiliary at 20 and the
  // next record at 28. With the second record in between, the auxiliary is at 40 and the next
  // record at 20.
  put32(output, p + 12, with_default ? 2 * verdef_bytes : verdef_bytes);
  put32(output, p + 16, with_default ? verdef_bytes : verdef_bytes + verdaux_bytes);
  vexa_byte *at = p + verdef_bytes;
  // This record takes index 2 and carries the same name as the base. It starts at byte 20 with its
  // auxiliary 20 further on, at byte 40, the one the base points to.
  if (with_default) {
    if (define_version_symbol(info, dynobj, base_name) == nullptr) return false;
    bool more = false;
    // Looks for a later node that really yields a record, so that the chain does not lead past the
    // end of the data.
    for (vexa_version_node *t = first; t != nullptr && !more; t = t->next) more = t->vernum != 0;
    put16(output, at, 1);
    put16(output, at + 4, 2);
    put16(output, at + 6, 1);
    put32(output, at + 8, vexa_elf_sysv_hash(base_name));
    put32(output, at + 12, verdef_bytes);
    put32(output, at + 16, more ? verdef_bytes + verdaux_bytes : 0);
    at += verdef_bytes;
  }
  put32(output, at, base_index);
  put32(output, at + 4, 0);
  at += verdaux_bytes;

  for (vexa_version_node *t = first; t != nullptr; t = t->next) {
    if (t->vernum == 0) {
      VEXA_ASSERT(t->next == nullptr);
      continue;
    }
    elf_link_hash_entry *h = define_version_symbol(info, dynobj, t->name);
    if (h == nullptr) return false;
    h->version_info.vertree = t;
    unsigned deps = count_deps(t);
    bool next = false;
    for (vexa_version_node *n = t->next; n != nullptr && !next; n = n->next) next = n->vernum != 0;
    // No patterns and no symbol naming it: the node is there only for other nodes to depend on.
    bool weak = t->globals.list == nullptr && t->locals.list == nullptr && !t->used;
    put16(output, at, 1);
    put16(output, at + 2, weak ? VER_FLG_WEAK : 0);
    // The base holds index 1, so node 1 gets 2, or 3 when the default record has taken 2.
    put16(output, at + 4, t->vernum + 1 + (with_default ? 1 : 0));
    put16(output, at + 6, deps + 1);
    put32(output, at + 8, vexa_elf_sysv_hash(t->name));
    put32(output, at + 12, verdef_bytes);
    // The next record follows this one and its auxiliaries: with one dependency that is 20 + 8 * 2
    // = 36 bytes on.
    put32(output, at + 16, next ? verdef_bytes + verdaux_bytes * (deps + 1) : 0);
    at += verdef_bytes;
    // The string now serves the auxiliary record as well as the dynamic symbol, so it needs a
    // reference for each.
    vexa_elf_strtab_add_ref(htab->dyn_string_pool, h->dynstr_entry);
    t->name_index = (unsigned long)h->dynstr_entry;
    put32(output, at, h->dynstr_entry);
    put32(output, at + 4, deps != 0 ? verdaux_bytes : 0);
    at += verdaux_bytes;
    unsigned left = deps;
    for (vexa_version_deps *d = t->deps; d != nullptr; d = d->next) {
      uint64_t index = 0;
      if (d->version_needed != nullptr) {
        // Set when the needed node's own record was written, so a node has to come later in the
        // list than those it depends on.
        index = d->version_needed->name_index;
        vexa_elf_strtab_add_ref(htab->dyn_string_pool, index);
      }
      put32(output, at, index);
      // The countdown gives the last dependency a next offset of 0, which ends the chain.
      put32(output, at + 4, --left != 0 ? verdaux_bytes : 0);
      at += verdaux_bytes;
    }
  }
  // Includes the base, and is therefore the highest index handed out when nodes are numbered in
  // sequence; requirements go on from it.
  elf_data_of(output)->verdef_count = count;
  return true;
}

// Only a dynamic symbol that comes from a shared library alone and has a version there creates a
// requirement. Returning true for the others lets the walk go on.
bool vexa_elf_collect_version_needs(elf_link_hash_entry *h, elf_version_need_state *state) {
  if (!h->def_by_dynamic || h->def_by_regular || h->dynamic_index == -1 || h->version_info.verdef == nullptr)
    return true;
  Elf_Internal_Verdef *verdef = h->version_info.verdef;
  vexa *library = verdef->vd_owner;
  if (library == nullptr ||
      (vexa_elf_get_library_class(library) & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) != 0)
    return true;
  elf_file_data *out = elf_data_of(state->output);
  Elf_Internal_Verneed *need = out->verref;
  for (; need != nullptr; need = need->vn_nextref)
    if (need->vn_owner == library) break;
  // A version is recorded once for each library, however many symbols use it. Names are compared
  // by pointer, not by their characters.
  if (need != nullptr)
    for (Elf_Internal_Vernaux *a = need->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      if (a->vna_nodename == verdef->vd_nodename) return true;
  if (need == nullptr) {
    need = static_cast<Elf_Internal_Verneed *>(vexa_pool_alloc_zeroed(state->output, sizeof(Elf_Internal_Verneed)));
    if (need == nullptr) {
      state->failed = true;
      return false;
    }
    need->vn_owner = library;
    // New records go to the front, so libraries and their versions are written in the reverse of
    // the order they were met.
    need->vn_nextref = out->verref;
    out->verref = need;
  }
  auto *aux = static_cast<Elf_Internal_Vernaux *>(vexa_pool_alloc_zeroed(state->output, sizeof(Elf_Internal_Vernaux)));
  if (aux == nullptr) {
    state->failed = true;
    return false;
  }
  aux->vna_nodename = verdef->vd_nodename;
  aux->vna_flags = verdef->vd_flags;
  aux->vna_nextptr = need->vn_auxptr;
  need->vn_auxptr = aux;
  // The definition keeps the index less one, the requirement the index itself. With no definitions
  // the counter starts at 1, so the first gets vd_exp 1 and vna_other 2.
  verdef->vd_exp = state->next_index++;
  aux->vna_other = uint16_t(verdef->vd_exp + 1);
  return true;
}

// Adds the listed names, ended by null, to the C library's requirement. It never creates that
// requirement: an output that needs no version from the library gets nothing. It has to run after
// the symbols' needs are collected.
void vexa_elf_add_libc_version_dependency(elf_version_need_state *state, const char *const *names) {
  // The C library's version names share this prefix.
  static const char prefix[] = "GLIBC_2.";
  const size_t prefix_length = sizeof prefix - 1;
  Elf_Internal_Verneed *need = elf_data_of(state->output)->verref;
  for (; need != nullptr; need = need->vn_nextref) {
    const char *soname = need->vn_owner != nullptr ? vexa_elf_needed_name(need->vn_owner) : nullptr;
    // The prefix leaves the number open, so "libc.so.6" matches.
    if (soname != nullptr && strncmp(soname, "libc.so.", 8) == 0) break;
  }
  if (need == nullptr || need->vn_auxptr == nullptr) return;
  long lowest = -1;
  for (const char *const *name = names; *name != nullptr; ++name) {
    bool present = false;
    for (Elf_Internal_Vernaux *a = need->vn_auxptr; a != nullptr && !present; a = a->vna_nextptr)
      present = a->vna_nodename != nullptr && strcmp(a->vna_nodename, *name) == 0;
    if (present) continue;
    if (name == names) {
      for (Elf_Internal_Vernaux *a = need->vn_auxptr; a != nullptr; a = a->vna_nextptr)
        if (a->vna_nodename != nullptr && strncmp(a->vna_nodename, prefix, prefix_length) == 0) {
          // Reads just the digits after the prefix: "GLIBC_2.2.5" counts as 2 and "GLIBC_2.34" as
          // 34, so the lowest of the two is 2.
          long minor = strtol(a->vna_nodename + prefix_length, nullptr, 10);
          if (lowest < 0 || minor < lowest) lowest = minor;
        }
      // The output uses none of the library's numbered versions, so nothing is added.
      if (lowest < 0) return;
    }
    // A version no newer than the lowest one needed is already implied. With a lowest of 38,
    // "GLIBC_2.36" ends the whole loop, so later names are not added either.
    if (strncmp(*name, prefix, prefix_length) == 0 && strtol(*name + prefix_length, nullptr, 10) <= lowest) return;
    auto *aux =
        static_cast<Elf_Internal_Vernaux *>(vexa_pool_alloc_zeroed(state->output, sizeof(Elf_Internal_Vernaux)));
    if (aux == nullptr) {
      state->failed = true;
      return;
    }
    // The pointer is kept, not a copy, so the strings must last until .gnu.version_r has been
    // written.
    aux->vna_nodename = *name;
    aux->vna_other = uint16_t(state->next_index++ + 1);
    aux->vna_nextptr = need->vn_auxptr;
    need->vn_auxptr = aux;
  }
}

// A glibc that offers this version can process DT_RELR; an older loader then refuses the output
// instead of running it with relocations not applied. The name lacks the numbered prefix, so the
// comparison with the lowest version never leaves it out.
void vexa_elf_add_relr_version_dependency(elf_version_need_state *state) {
  if (!state->info->enable_dt_relr) return;
  static const char *const names[] = {"GLIBC_ABI_DT_RELR", nullptr};
  vexa_elf_add_libc_version_dependency(state, names);
}

bool vexa_elf_build_version_requirements(vexa *output, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  elf_file_data *out = elf_data_of(output);
  // Indices continue after the definitions: a base and two nodes use 1 to 3, so the first
  // requirement gets 4. Without definitions the start is 1, as indices 0 and 1 are reserved for
  // local and global symbols.
  elf_version_need_state state{info, output, out->verdef_count > 1 ? out->verdef_count : 1, false};
  vexa_elf_for_each_link_entry(info, [&state](elf_link_hash_entry *h) { return vexa_elf_collect_version_needs(h, &state); });
  const elf_backend_data *bed = elf_backend_of(output);
  if (!state.failed) {
    // A backend's hook replaces the default step, so it has to add the DT_RELR requirement itself
    // if the target needs it.
    if (bed->add_libc_version_dependency != nullptr)
      bed->add_libc_version_dependency(&state);
    else
      vexa_elf_add_relr_version_dependency(&state);
  }
  if (state.failed) return false;
  asection *s = vexa_find_linker_made_section(htab->dyn_owner, ".gnu.version_r");
  if (s == nullptr) return true;
  if (out->verref == nullptr) {
    s->flags |= VEXA_SEC_EXCLUDE;
    return true;
  }
  // This pass must count the same records that the writing loop emits: one library with two
  // versions takes 16 + 2 * 16 = 48 bytes.
  uint64_t size = 0;
  unsigned count = 0;
  for (Elf_Internal_Verneed *n = out->verref; n != nullptr; n = n->vn_nextref) {
    ++count;
    size += verneed_bytes;
    for (Elf_Internal_Vernaux *a = n->vn_auxptr; a != nullptr; a = a->vna_nextptr) size += vernaux_bytes;
  }
  vexa_byte *p = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, size));
  if (p == nullptr) return false;
  s->contents = p;
  s->size = size;
  for (Elf_Internal_Verneed *n = out->verref; n != nullptr; n = n->vn_nextref) {
    unsigned aux_count = 0;
    for (Elf_Internal_Vernaux *a = n->vn_auxptr; a != nullptr; a = a->vna_nextptr) ++aux_count;
    const char *file = vexa_elf_needed_name(n->vn_owner);
    // A library without a recorded needed name is identified by its file name without directories.
    if (file == nullptr || *file == '\0') file = path_basename(n->vn_owner->filename);
    uint64_t file_index = vexa_elf_strtab_add(htab->dyn_string_pool, file, false);
    if (file_index == elf_strtab_failed) return false;
    n->vn_version = 1;
    n->vn_cnt = uint16_t(aux_count);
    n->vn_file = file_index;
    n->vn_aux = verneed_bytes;
    // Relative to this record: with two versions the next library starts 48 bytes on; 0 marks the
    // last.
    n->vn_next = n->vn_nextref != nullptr ? verneed_bytes + vernaux_bytes * aux_count : 0;
    put16(output, p, n->vn_version);
    put16(output, p + 2, n->vn_cnt);
    put32(output, p + 4, n->vn_file);
    put32(output, p + 8, n->vn_aux);
    put32(output, p + 12, n->vn_next);
    p += verneed_bytes;
    for (Elf_Internal_Vernaux *a = n->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
      uint64_t name_index = vexa_elf_strtab_add(htab->dyn_string_pool, a->vna_nodename, false);
      if (name_index == elf_strtab_failed) return false;
      a->vna_hash = vexa_elf_sysv_hash(a->vna_nodename);
      a->vna_name = name_index;
      a->vna_next = a->vna_nextptr != nullptr ? vernaux_bytes : 0;
      put32(output, p, a->vna_hash);
      put16(output, p + 4, a->vna_flags);
      put16(output, p + 6, a->vna_other);
      put32(output, p + 8, a->vna_name);
      put32(output, p + 12, a->vna_next);
      p += vernaux_bytes;
    }
  }
  out->verref_count = count;
  return true;
}

// Replaces indices by offsets in place, so it may run only once: a second pass would take the
// offsets for indices.
void vexa_elf_finalise_version_strings(vexa *dynobj, elf_link_symbol_table *htab) {
  elf_strtab_pool *pool = htab->dyn_string_pool;
  asection *defs = vexa_find_linker_made_section(dynobj, ".gnu.version_d");
  if (defs != nullptr && defs->contents != nullptr && (defs->flags & VEXA_SEC_EXCLUDE) == 0) {
    // vd_next chains the definitions; each one's auxiliaries follow it.
    for (uint64_t at = 0; at + verdef_bytes <= defs->size;) {
      vexa_byte *def = defs->contents + at;
      uint64_t cnt = get16(dynobj, def + 6), aux = get32(dynobj, def + 12), next = get32(dynobj, def + 16);
      // A base record followed by the default one has its auxiliary at 40 and is passed over here.
      // The default record reaches the same auxiliary at 20, so the shared string field is
      // converted exactly once.
      if (aux == verdef_bytes)
        for (uint64_t i = 0, a = at + aux; i < cnt && a + verdaux_bytes <= defs->size; ++i, a += verdaux_bytes)
          put32(dynobj, defs->contents + a, vexa_elf_strtab_offset(pool, get32(dynobj, defs->contents + a)));
      if (next == 0) break;
      at += next;
    }
  }
  asection *needs = vexa_find_linker_made_section(dynobj, ".gnu.version_r");
  if (needs != nullptr && needs->contents != nullptr && (needs->flags & VEXA_SEC_EXCLUDE) == 0) {
    for (uint64_t at = 0; at + verneed_bytes <= needs->size;) {
      vexa_byte *need = needs->contents + at;
      uint64_t cnt = get16(dynobj, need + 2), next = get32(dynobj, need + 12);
      put32(dynobj, need + 4, vexa_elf_strtab_offset(pool, get32(dynobj, need + 4)));
      // The auxiliary offset counts from the library's record, not from the start of the section.
      uint64_t a = at + get32(dynobj, need + 8);
      for (uint64_t i = 0; i < cnt && a + vernaux_bytes <= needs->size; ++i) {
        vexa_byte *aux = needs->contents + a;
        put32(dynobj, aux + 8, vexa_elf_strtab_offset(pool, get32(dynobj, aux + 8)));
        uint64_t step = get32(dynobj, aux + 12);
        if (step == 0) break;
        a += step;
      }
      if (next == 0) break;
      at += next;
    }
  }
}

bool vexa_elf_size_symbol_versions(vexa *output, vexa_link_info *info, const char *soname) {
  // Has to come before the check below, which reports literal names still lacking a definition.
  vexa_elf_mark_versioned_definitions(info);
  elf_version_need_state state{info, output, 0, false};
  // The walk may append nodes to the version list of an executable, so the definitions can be
  // sized only after it.
  vexa_elf_for_each_link_entry(info, [&state](elf_link_hash_entry *h) { return vexa_elf_assign_symbol_version(h, &state); });
  if (state.failed) return false;
  if (!vexa_elf_check_undefined_versions(info)) return false;
  return vexa_elf_build_version_definitions(output, info, soname);
}
