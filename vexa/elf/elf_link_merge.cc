// Symbol merging as inputs are added: how a new symbol meets the existing
// entry of its name, visibility merging, the default-version indirections,
// and the small helpers of symbol adding.
#include <cstring>

#include "vexa/error.h"
#include "vexa/section.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_link_hooks.h"
#include "vexa/elf/elf_link_journal.h"

using namespace vexa_elf_detail;

namespace {

// The ELF st_info byte packs two values: 0x12 gives binding 1 here (global) and, from the low four
// bits below, type 2 (function).
unsigned st_bind(const Elf_Internal_Sym *sym) { return sym->st_info >> 4; }
unsigned st_type(const Elf_Internal_Sym *sym) { return sym->st_info & 0xf; }

// The last entry of the list has a null next link just like an entry off the list, so it is
// recognised by comparing it with the tail.
bool on_undefined_list(vexa_link_info *info, const elf_link_hash_entry *h) {
  return h->base.u.undef.next != nullptr || info->hash->undefs_tail == &h->base;
}

// An entry that loses its definition: undefined when it is on the
// undefined list, else new.
void forget_definition(vexa_link_info *info, elf_link_hash_entry *h, vexa *owner) {
  if (on_undefined_list(info, h)) {
    h->base.kind = vexa_linksym_undefined;
    h->base.u.undef.owner = owner;
  } else {
    h->base.kind = vexa_linksym_new;
  }
}

// Takes the text after the last '@', so "foo@V1" and "foo@@V1" both give "V1", while "foo" and
// "foo@" give null.
const char *version_text(const char *name) {
  const char *at = strrchr(name, '@');
  return at != nullptr && at[1] != 0 ? at + 1 : nullptr;
}

// Two absent versions count as equal, but an absent one does not equal a present one.
bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// The first file, section and definition flag must belong to the TLS side and the second set to
// the other side, since the message texts depend on it. The caller picks the order. The error is
// set here, so the caller only has to return false.
void report_tls_mismatch(const char *name, vexa *tbfd, asection *tsec, bool tdef, vexa *ntbfd, asection *ntsec,
                         bool ntdef) {
  if (tdef && ntdef)
    _vexa_emit_error_message("%s: TLS definition in %pB section %pA mismatches non-TLS definition in %pB section %pA",
                             name, tbfd, tsec, ntbfd, ntsec);
  else if (!tdef && !ntdef)
    _vexa_emit_error_message("%s: TLS reference in %pB mismatches non-TLS reference in %pB", name, tbfd, ntbfd);
  else if (tdef)
    _vexa_emit_error_message("%s: TLS definition in %pB section %pA mismatches non-TLS reference in %pB", name,
                             tbfd, tsec, ntbfd);
  else
    _vexa_emit_error_message("%s: TLS reference in %pB mismatches non-TLS definition in %pB section %pA", name,
                             tbfd, ntbfd, ntsec);
  vexa_set_error(vexa_err_value_invalid);
}

// hi takes h's place as the entry that holds the definition; h becomes an
// indirect link to it.
void flip_indirect(vexa_link_info *info, elf_link_hash_entry *hi, elf_link_hash_entry *h) {
  // Copying the kind and the undefined owner is enough because the caller has just made h
  // undefined. This must come before h's link is written, which overwrites the same union.
  hi->base.kind = h->base.kind;
  hi->base.u.undef.owner = h->base.u.undef.owner;
  h->base.kind = vexa_linksym_indirect;
  h->base.u.i.link = &hi->base;
  hook_copy_indirect(info, hi, h);
  // The library's definition is being displaced, so on the entry that takes over the library
  // counts as a mere user of the symbol.
  if (h->def_by_dynamic) {
    h->def_by_dynamic = 0;
    hi->ref_by_dynamic = 1;
  }
}

}  // namespace

void vexa_elf_merge_symbol_visibility(vexa *input, elf_link_hash_entry *h, unsigned st_other, asection *section,
                                 bool definition, bool dynamic) {
  hook_merge_other(input, h, st_other, definition, dynamic);
  // Visibility from a shared library does not narrow the entry's own. Only a non-default
  // definition in a writable section is remembered, in shared_protected_def.
  unsigned v = elf_visibility(st_other);
  if (!dynamic) {
    // Subtracting one in unsigned arithmetic makes default (0) wrap to the largest value, so the
    // stricter visibility wins: hidden (2) replaces protected (3) because 1 < 2, and replaces
    // default as well, but protected does not replace hidden. The mask keeps the other bits of
    // h->other.
    if (v != STV_DEFAULT && v - 1 < elf_visibility(h->other) - 1u) h->other = (h->other & ~3u) | v;
  } else if (definition && v != STV_DEFAULT && section != nullptr && (section->flags & VEXA_SEC_READONLY) == 0) {
    h->shared_protected_def = 1;
  }
}

// Decides what the new symbol does to the existing entry, changing flags and kinds in place and
// leaving the verdict in r. With skip set, the symbol must not be added. With override_input set,
// it goes on as r->section and r->value now describe it. The caller fills in section and value
// first, and may preset matched, old_input and a ready hash. False means a failed lookup, a TLS
// mismatch or a failed addition to the dynamic symbols.
bool vexa_elf_merge_symbol(vexa *input, vexa_link_info *info, const char *name, const Elf_Internal_Sym *sym,
                      elf_merge_result *r) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  r->skip = false;
  r->override_input = nullptr;
  asection *sec = r->section;
  // The test compares pointers, not text: a caller that already has the hash stores the very
  // pointer it passes as name.
  if (r->hashed_name != name) r->hash = vexa_hash_string(name);
  // References go through the lookup that honours symbol wrapping, while definitions are looked up
  // under their own name.
  vexa_link_hash_entry *found = vexa_is_und_section(sec)
                                    ? vexa_link_lookup_with_wrap_hashed(input, info, name, r->hash, true, false, false)
                                    : vexa_link_hash_lookup_hashed(info->hash, name, r->hash, true, false, false);
  if (found == nullptr) return false;
  elf_link_hash_entry *hi = elf_entry(found);
  r->entry = hi;
  // This has to come before the first change below, because the journal copies the entry, and
  // those its links lead to, as they stand now.
  if (htab != nullptr) vexa_elf_journal_note_entry(htab, hi);

  const char *new_version = nullptr;
  if (hi->version_state != elf_version_none) {
    const char *at = strrchr(name, '@');
    if (at == nullptr) {
      hi->version_state = elf_version_none;
      r->name_without_at = true;
    } else {
      // Looks at the character before the last '@': "foo@V1" has 'o' there and becomes hidden,
      // "foo@@V1" has another '@' and becomes the default version.
      if (hi->version_state == elf_version_unknown)
        hi->version_state = at > name && at[-1] != '@' ? elf_version_hidden : elf_version_default;
      new_version = at[1] != 0 ? at + 1 : nullptr;
    }
  }

  // From here on, hi is the entry of the name itself and h the one its links end at. They differ
  // when the name is an alias, for example "foo" leading to "foo@@V1", and many steps below must
  // update both.
  elf_link_hash_entry *h = elf_follow_links(hi);
  if (!r->matched) {
    // Versions are compared only when an alias leads to another entry and one of the two is
    // hidden. A new "foo@V2" then fails to match an entry whose version text is "V1".
    if (hi == h || h->base.kind == vexa_linksym_new ||
        (h->version_state != elf_version_hidden && hi->version_state != elf_version_hidden)) {
      r->matched = true;
    } else {
      const char *old_version = h->version_state >= elf_version_default ? version_text(h->base.root.string) : nullptr;
      r->matched = same_text(old_version, new_version);
    }
  }
  bool matched_on_entry = r->matched;

  vexa *old_owner = nullptr;
  asection *oldsec = nullptr;
  switch (h->base.kind) {
    case vexa_linksym_undefined:
    case vexa_linksym_undefined_weak:
      old_owner = h->base.u.undef.owner;
      break;
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak:
      oldsec = h->base.u.def.section;
      old_owner = oldsec != nullptr ? oldsec->owner : nullptr;
      break;
    case vexa_linksym_common:
      if (h->base.u.c.p != nullptr) {
        oldsec = h->base.u.c.p->section;
        old_owner = oldsec != nullptr ? oldsec->owner : nullptr;
        r->old_alignment = h->base.u.c.p->alignment_power;
      }
      break;
    default:
      break;
  }
  // An owner preset by the caller is kept, so the follow-up merges for the other spellings of a
  // versioned name still refer to the first one found.
  if (r->old_input == nullptr) r->old_input = old_owner;
  bool new_weak = st_bind(sym) == STB_WEAK;
  bool old_weak = h->base.kind == vexa_linksym_defined_weak || h->base.kind == vexa_linksym_undefined_weak;
  r->old_weak = old_weak;

  vexa_elf_apply_dynamic_export_rules(info, h, st_type(sym));

  bool newdyn = elf_is_shared_library(input);
  if (newdyn) {
    if (vexa_is_und_section(sec)) {
      if (!new_weak) h->strong_ref_by_dynamic = hi->strong_ref_by_dynamic = 1;
    } else {
      // The name's own entry is marked in any case, but the entry behind it only when the versions
      // match, since a definition of another version says nothing about it.
      hi->shared_lib_def = 1;
      if (r->matched) h->shared_lib_def = 1;
    }
  }

  if (h->base.kind == vexa_linksym_new) {
    h->foreign_format = 0;
    return true;
  }
  // A symbol merged with itself.
  if (input == old_owner && (new_weak || old_weak) && (!newdyn || !h->def_by_regular)) return true;

  // An old section without an owner cannot be asked for its file, so the dynamic flag on the
  // section's symbol decides instead.
  bool olddyn = old_owner != nullptr ? elf_is_shared_library(old_owner)
                                  : oldsec != nullptr && oldsec->symbol != nullptr &&
                                        (oldsec->symbol->flags & VEXA_SYM_DYNAMIC) != 0;

  // One side comes from a plugin input and the other does not. If just one of them is a shared
  // library, both entries get non_ir_ref_dynamic, a flag that the journal's roll-back deliberately
  // preserves.
  if (old_owner != nullptr && elf_is_plugin_input(old_owner) != elf_is_plugin_input(input)) {
    if (newdyn != olddyn) {
      h->base.non_ir_ref_dynamic = 1;
      // An alias leading to a plugin's symbol is cut loose and becomes an undefined entry of its
      // own, so the rest of the merge works on the alias and leaves its former target alone.
      hi->base.non_ir_ref_dynamic = 1;
    } else if (elf_is_plugin_input(old_owner) && hi->base.kind == vexa_linksym_indirect) {
      hi->base.kind = vexa_linksym_undefined;
      hi->base.u.undef.owner = old_owner;
      h = hi;
    }
  }

  const elf_backend_data *bed = elf_backend_of(input);
  bool new_common = vexa_is_com_section(sec);
  bool newdef = !vexa_is_und_section(sec) && !new_common;
  // Entries of kind new have returned above, so they cannot be mistaken for definitions here.
  bool olddef = h->base.kind != vexa_linksym_undefined && h->base.kind != vexa_linksym_undefined_weak &&
                h->base.kind != vexa_linksym_common;
  unsigned new_type = st_type(sym);
  bool newfunc = new_type != STT_NOTYPE && hook_symbol_is_function(bed, new_type);
  bool oldfunc = h->type != STT_NOTYPE && hook_symbol_is_function(bed, h->type);

  // The types clash when both are known and differ, as with an object against a function. Two
  // different function types do not clash.
  if (!(newfunc && oldfunc) && new_type != STT_NOTYPE && h->type != STT_NOTYPE && new_type != h->type &&
      (newdef || new_common) && (olddef || h->base.kind == vexa_linksym_common)) {
    // A library's symbol gives way to one that is already there from a regular input.
    if (newdyn && !olddyn) {
      r->skip = true;
      return true;
    }
    // The alias stops following the library's symbol and is reset, so the regular symbol can
    // settle on it. made_local is cleared after the hook because the entry is about to be used
    // again.
    if (!newdyn && hi != h && olddyn) {
      hook_make_local(info, hi, true);
      hi->made_local = 0;
      hi->ref_by_dynamic = 0;
      hi->def_by_dynamic = 0;
      hi->shared_lib_def = 0;
      forget_definition(info, hi, input);
      return true;
    }
  }

  // An untyped symbol also counts as a mismatch against a TLS one, since any difference in type
  // suffices. Plugin inputs are exempt.
  if (old_owner != nullptr && !elf_is_plugin_input(old_owner) && !elf_is_plugin_input(input) && new_type != h->type &&
      (new_type == STT_TLS || h->type == STT_TLS)) {
    if (new_type == STT_TLS)
      report_tls_mismatch(name, input, sec, newdef, old_owner, oldsec, olddef);
    else
      report_tls_mismatch(name, old_owner, oldsec, olddef, input, sec, newdef);
    return false;
  }

  unsigned new_visibility = elf_visibility(sym->st_other);
  // An entry with restricted visibility does not accept a library's definition, but the library's
  // interest in the name is recorded. A protected symbol remains visible outside, so it must also
  // enter the dynamic symbols.
  if (newdyn && newdef && elf_visibility(h->other) != STV_DEFAULT) {
    r->skip = true;
    h->ref_by_dynamic = hi->ref_by_dynamic = 1;
    if (elf_visibility(h->other) == STV_PROTECTED) return vexa_elf_add_dynamic_symbol(info, h);
    return true;
  }
  // The reverse case: a regular symbol with restricted visibility cannot be satisfied by a
  // library's definition, so that definition is forgotten, along with its size and type. Protected
  // entries stay referenced by the library, while hidden and internal ones are taken out of
  // dynamic use.
  if (!newdyn && new_visibility != STV_DEFAULT && olddyn && olddef && h->def_by_dynamic) {
    bool is_protected = new_visibility == STV_PROTECTED;
    if (hi->base.kind == vexa_linksym_indirect && h->ref_by_regular) {
      // Here h is still defined, so the whole union is copied, where flip_indirect copies just the
      // owner. The copy must precede the write of h's link.
      hi->base.kind = h->base.kind;
      hi->base.u = h->base.u;
      h->base.kind = vexa_linksym_indirect;
      h->base.u.i.link = &hi->base;
      hook_copy_indirect(info, hi, h);
      hook_make_local(info, h, true);
      if (is_protected) {
        h->ref_by_dynamic = 1;
      } else {
        h->made_local = 0;
        h->ref_by_dynamic = 0;
      }
      h->def_by_dynamic = 0;
      h->symbol_size = 0;
      h->type = 0;
      h = hi;
    } else if (hi->base.kind == vexa_linksym_indirect) {
      h = hi;
    }
    forget_definition(info, h, input);
    if (is_protected) {
      h->ref_by_dynamic = 1;
    } else {
      hook_make_local(info, h, true);
      h->made_local = 0;
      h->ref_by_dynamic = 0;
    }
    h->def_by_dynamic = 0;
    h->symbol_size = 0;
    h->type = 0;
    return true;
  }

  // A weak definition in a regular input still beats one from a library or a linker script, so it
  // is treated as strong. Likewise, below, an old weak definition is not displaced by a library's.
  if (!newdyn && newdef && ((olddyn && olddef) || h->base.ldscript_def)) new_weak = false;
  if (olddef && newdyn) old_weak = false;
  r->old_weak = old_weak;

  bool is_undefined = h->base.kind == vexa_linksym_undefined || h->base.kind == vexa_linksym_undefined_weak;
  if ((newfunc && oldfunc) || new_weak || old_weak || (newdef && is_undefined)) r->type_change_ok = true;
  if (r->type_change_ok || is_undefined) r->size_change_ok = true;

  // A library does not say whether a variable began as a common symbol. A sized, strong
  // non-function in a section that takes memory but has no file contents is taken to be one.
  bool newdyncommon = newdyn && newdef && !new_weak && (sec->flags & VEXA_SEC_ALLOC) != 0 &&
                      (sec->flags & VEXA_SEC_LOAD) == 0 && sym->st_size > 0 && !newfunc;
  bool olddyncommon = olddyn && olddef && h->base.kind == vexa_linksym_defined && h->def_by_dynamic &&
                      oldsec != nullptr && (oldsec->flags & VEXA_SEC_ALLOC) != 0 &&
                      (oldsec->flags & VEXA_SEC_LOAD) == 0 && h->symbol_size > 0 && !oldfunc;

  // Two strong regular definitions whose versions did not match are reported here. The new one is
  // skipped even when no callback is installed. A real definition replacing a plugin's is not an
  // error.
  if (olddef && !olddyn && !old_weak && h->def_by_regular && newdef && !newdyn && !new_weak && !matched_on_entry &&
      !(elf_is_plugin_input(old_owner) && !elf_is_plugin_input(input))) {
    const vexa_link_callback_table *cb = info->callbacks;
    if (cb != nullptr && cb->report_multiple_definition != nullptr)
      cb->report_multiple_definition(info, &h->base, input, sec, r->value);
    r->skip = true;
    return true;
  }

  // The larger size is kept: 8 bytes already recorded against 16 in the new library leaves 16.
  if (newdyncommon && olddyncommon && sym->st_size != h->symbol_size) {
    info->callbacks->report_multiple_common(info, &h->base, input, vexa_linksym_common, sym->st_size);
    if (sym->st_size > h->symbol_size) h->symbol_size = sym->st_size;
    r->size_change_ok = true;
  }

  // Whatever defined the name first wins over a later library, whose definition is turned into an
  // undefined reference. Clearing newdef and newdyncommon keeps the branches below from treating
  // it as a definition again.
  if (newdyn && newdef && (olddef || (h->base.kind == vexa_linksym_common && (new_weak || newfunc)))) {
    r->override_input = input;
    sec = vexa_und_section_ptr;
    newdef = false;
    newdyncommon = false;
    r->size_change_ok = true;
    if (h->base.kind == vexa_linksym_common) r->type_change_ok = true;
  }

  // For a common symbol the value is its size, not an address: a 64-byte variable at 0x4010 in the
  // library goes on with value 64.
  if (newdyncommon && h->base.kind == vexa_linksym_common) {
    r->override_input = input;
    r->value = sym->st_size;
    sec = hook_common_section(input, oldsec);
    r->size_change_ok = true;
    newdef = false;
  }

  // A library's definition was demoted above, so the new one here comes from a regular input. Even
  // when it is skipped, its visibility counts, and an entry already numbered as dynamic must be
  // made local if that leaves it hidden or internal.
  if (newdef && new_weak && olddef) {
    if (!(elf_is_plugin_input(old_owner) && !elf_is_plugin_input(input))) {
      newdef = false;
      r->skip = true;
    }
    vexa_elf_merge_symbol_visibility(input, h, sym->st_other, sec, newdef, newdyn);
    unsigned v = elf_visibility(h->other);
    if (h->dynamic_index != -1 && (v == STV_INTERNAL || v == STV_HIDDEN)) hook_make_local(info, h, true);
  }

  bool flip = false;
  // A regular definition takes over from the library's by first making the entry undefined, so
  // that adding the new symbol fills it. A common symbol does so only over a weak definition or a
  // function. Clearing olddyncommon keeps the next block from handling the same pair twice.
  if (!newdyn && olddyn && olddef && h->def_by_dynamic &&
      (newdef || (new_common && (old_weak || oldfunc)))) {
    h->base.kind = vexa_linksym_undefined;
    h->base.u.undef.owner = oldsec != nullptr ? oldsec->owner : old_owner;
    r->size_change_ok = true;
    olddef = false;
    olddyncommon = false;
    if (new_common) {
      if (oldfunc) {
        h->def_by_dynamic = 0;
        h->type = STT_NOTYPE;
      }
      r->type_change_ok = true;
    }
    // Through an alias, the definition must end up on the name being added, so the link is turned
    // round at the end. Otherwise the entry stays and merely loses the library's version.
    if (hi->base.kind == vexa_linksym_indirect)
      flip = true;
    else
      h->version_info.verdef = nullptr;
  }

  // The common symbol must be big enough for the library's users too: 16 bytes here against 32 in
  // the library gives value 32, with the alignment of the library's section.
  if (!newdyn && new_common && olddyncommon) {
    info->callbacks->report_multiple_common(info, &h->base, input, vexa_linksym_common, sym->st_size);
    if (h->symbol_size > r->value) r->value = h->symbol_size;
    r->old_alignment = oldsec->alignment_power;
    h->base.kind = vexa_linksym_undefined;
    h->base.u.undef.owner = oldsec->owner;
    r->size_change_ok = true;
    r->type_change_ok = true;
    if (hi->base.kind == vexa_linksym_indirect)
      flip = true;
    else
      h->version_info.verdef = nullptr;
  }

  // Done last because it overwrites h's union. The earlier returns leave r->section as the caller
  // set it.
  if (flip) flip_indirect(info, hi, h);
  r->section = sec;
  return true;
}

// For a definition named "foo@@V1", makes "foo" and "foo@V1" lead to the same entry. Each spelling
// is merged like an ordinary symbol first, and is linked only if that merge allows it. old_input
// and dynsym carry results back to the caller, and dynsym is only ever turned on.
bool vexa_elf_add_default_version_symbols(vexa *input, vexa_link_info *info, elf_link_hash_entry *h, const char *name,
                                     uint64_t name_hash, size_t prefix_length, uint64_t prefix_hash,
                                     const Elf_Internal_Sym *sym, asection *section, vexa_vma value,
                                     vexa **old_input, bool *dynsym) {
  if (h->version_state == elf_version_none || h->version_state == elf_version_hidden) return true;
  const char *p = strchr(name, '@');
  if (h->version_state == elf_version_unknown) {
    if (p == nullptr) {
      h->version_state = elf_version_none;
      return true;
    }
    if (p[1] != '@') {
      h->version_state = elf_version_hidden;
      return true;
    }
    h->version_state = elf_version_default;
  } else if (p == nullptr) {
    return true;
  }

  bool dynamic = elf_is_shared_library(input);
  const elf_backend_data *bed = elf_backend_of(input);
  bool collect = (bed->flags & ELF_BACKEND_COLLECT) != 0;
  vexa_hash_table *pool = &info->hash->table;
  size_t short_length = (size_t)(p - name);
  char *shortname = static_cast<char *>(vexa_hash_allocate(pool, (unsigned)short_length + 1));
  if (shortname == nullptr) return false;
  memcpy(shortname, name, short_length);
  shortname[short_length] = 0;
  // The caller's hash is reused if it covers exactly the part before the '@', so prefix_hash must
  // be the hash of the first prefix_length characters of name.
  uint64_t short_hash = short_length == prefix_length ? prefix_hash : vexa_hash_string(shortname);

  elf_merge_result r{};
  r.section = section;
  r.value = value;
  r.old_input = *old_input;
  // The version check is switched off because the short name carries no version to compare.
  r.matched = true;
  r.hashed_name = shortname;
  r.hash = short_hash;
  if (!vexa_elf_merge_symbol(input, info, shortname, sym, &r)) return false;
  *old_input = r.old_input;
  elf_link_hash_entry *hi = r.entry;

  if (!r.skip) {
    bool go_to_nondefault = false;
    // The plain name already has a regular or common definition, so the version script has a say.
    // If it hides that symbol, or assigns it a version other than this one, such as "V2" against
    // "foo@@V1", the plain name is left alone and only "foo@V1" is handled.
    if (hi->def_by_regular || elf_common_definition(hi)) {
      if (hi->version_info.vertree == nullptr && info->version_info != nullptr) {
        bool hide = false;
        vexa_version_node *node = vexa_version_node_for_symbol(info->version_info, hi->base.root.string, &hide);
        if (node != nullptr) {
          hi->version_info.vertree = node;
          if (hide) {
            hook_make_local(info, hi, true);
            go_to_nondefault = true;
          }
        }
      }
      if (!go_to_nondefault && hi->version_info.vertree != nullptr) {
        const char *text = p[1] == '@' ? p + 2 : p + 1;
        if (hi->version_info.vertree->name == nullptr || strcmp(hi->version_info.vertree->name, text) != 0)
          go_to_nondefault = true;
      }
    }
    if (!go_to_nondefault) {
      if (r.override_input == nullptr) {
        // A plugin's definition is reset to undefined, so the indirect symbol added next does not
        // meet a definition.
        if (!vexa_link_relocatable(info) && hi->base.kind == vexa_linksym_defined &&
            hi->base.u.def.section != nullptr && elf_is_plugin_input(hi->base.u.def.section->owner)) {
          vexa *owner = hi->base.u.def.section->owner;
          hi->base.kind = vexa_linksym_undefined;
          hi->base.u.undef.owner = owner;
        }
        vexa_link_hash_entry *entry = &hi->base;
        if (!_vexa_generic_link_add_one_symbol_hashed(info, input, shortname, r.hash, VEXA_SYM_INDIRECT,
                                                      vexa_ind_section_ptr, 0, name, false, collect, &entry,
                                                      &name_hash))
          return false;
        hi = elf_entry(entry);
      } else {
        // An existing definition of "foo" overrode the library's, so the link runs the other way:
        // the versioned entry now leads to the plain one. Setting hi to h lets the shared code
        // below find the indirect entry in hi.
        hi = elf_follow_links(hi);
        h->base.kind = vexa_linksym_indirect;
        h->base.u.i.link = &hi->base;
        if (h->def_by_dynamic) {
          h->def_by_dynamic = 0;
          hi->ref_by_dynamic = 1;
          if (hi->ref_by_regular || hi->def_by_regular) {
            if (!vexa_elf_add_dynamic_symbol(info, hi)) return false;
          }
        }
        hi = h;
      }
      if (hi->base.kind == vexa_linksym_warning) hi = elf_entry(hi->base.u.i.link);
      if (hi->base.kind == vexa_linksym_indirect) {
        elf_link_hash_entry *ht = elf_entry(hi->base.u.i.link);
        hook_copy_indirect(info, ht, hi);
        vexa_elf_merge_symbol_visibility(input, ht, hi->other, nullptr, true, dynamic);
        ht->strong_ref_by_dynamic |= hi->strong_ref_by_dynamic;
        hi->shared_lib_def |= ht->shared_lib_def;
      }
      // A symbol from a regular input becomes dynamic unless the output is an executable that no
      // library touches. One from a library does so only if a regular input refers to it.
      if (!*dynsym) {
        if (!dynamic)
          *dynsym = !vexa_link_executable(info) || hi->def_by_dynamic || hi->ref_by_dynamic;
        else
          *dynsym = hi->ref_by_regular;
      }
    }
  }

  // The non-default spelling, name@VER, also leads to the definition; a
  // name whose version is not spelt "@@" (a damaged input can give one a
  // default version) has none.
  if (p[1] != '@') return true;
  size_t length = strlen(name);
  // Dropping one '@' leaves room for the terminator: "foo@@V1" has length 7, and "foo@V1" with its
  // zero byte takes 7 bytes. The first copy takes "foo@", the second takes 3 bytes, "V1" and the
  // zero.
  char *nondefault = static_cast<char *>(vexa_hash_allocate(pool, (unsigned)length));
  if (nondefault == nullptr) return false;
  memcpy(nondefault, name, short_length + 1);
  memcpy(nondefault + short_length + 1, p + 2, length - short_length - 1);

  elf_merge_result n{};
  n.section = section;
  n.value = value;
  n.old_input = *old_input;
  n.matched = true;
  n.hashed_name = nondefault;
  // Continues the hash of "foo" over "@V1" instead of starting again.
  n.hash = vexa_hash_string_extended(short_hash, short_length, nondefault + short_length);
  if (!vexa_elf_merge_symbol(input, info, nondefault, sym, &n)) return false;
  *old_input = n.old_input;
  hi = n.entry;
  if (n.skip) {
    // The existing "foo@V1" is kept. If it is a strong definition in a regular link and h is
    // merely weak, h takes over its section and value before the entry is turned into a link to h,
    // because the link shares the union with them.
    if (dynamic || h->base.kind != vexa_linksym_defined_weak || hi->base.kind != vexa_linksym_defined) return true;
    h->base.kind = vexa_linksym_defined;
    h->base.u.def.section = hi->base.u.def.section;
    h->base.u.def.value = hi->base.u.def.value;
    hi->base.kind = vexa_linksym_indirect;
    hi->base.u.i.link = &h->base;
  } else if (n.override_input != nullptr) {
    // This reports the problem but does not fail the merge.
    if (hi->base.kind != vexa_linksym_defined && hi->base.kind != vexa_linksym_defined_weak)
      _vexa_emit_error_message("%pB: unexpected redefinition of indirect versioned symbol `%s'", input, nondefault);
    return true;
  } else {
    vexa_link_hash_entry *entry = &hi->base;
    if (!_vexa_generic_link_add_one_symbol_hashed(info, input, nondefault, n.hash, VEXA_SYM_INDIRECT,
                                                  vexa_ind_section_ptr, 0, name, false, collect, &entry, &name_hash))
      return false;
    hi = elf_entry(entry);
  }

  if (hi->base.kind == vexa_linksym_indirect) {
    hook_copy_indirect(info, h, hi);
    h->strong_ref_by_dynamic |= hi->strong_ref_by_dynamic;
    hi->shared_lib_def |= h->shared_lib_def;
    vexa_elf_merge_symbol_visibility(input, h, hi->other, nullptr, true, dynamic);
    if (!*dynsym) {
      if (!dynamic)
        *dynsym = !vexa_link_executable(info) || hi->ref_by_dynamic;
      else
        *dynsym = hi->ref_by_regular;
    }
  }
  return true;
}

// A library that was itself added only as needed does not make its dependencies needed unless
// something before it in the list needs it. The recursion stops at the current entry, so each
// level walks a shorter stretch and must end.
bool vexa_elf_on_needed_list(const char *name, vexa_needed_entry *list, vexa_needed_entry *stop) {
  for (vexa_needed_entry *l = list; l != nullptr && l != stop; l = l->next) {
    if (strcmp(name, l->name) != 0) continue;
    if (l->by == nullptr || (vexa_elf_get_library_class(l->by) & DYN_AS_NEEDED) == 0) return true;
    const char *by_name = vexa_elf_needed_name(l->by);
    if (by_name != nullptr && vexa_elf_on_needed_list(by_name, list, l)) return true;
  }
  return false;
}

// A qsort-style order over pointers to defined entries, grouping symbols at the same address. Both
// must be defined and have a section, since u.def is read unchecked.
int vexa_elf_weakdef_order(const void *a, const void *b) {
  const elf_link_hash_entry *h1 = *static_cast<elf_link_hash_entry *const *>(a);
  const elf_link_hash_entry *h2 = *static_cast<elf_link_hash_entry *const *>(b);
  vexa_vma v1 = h1->base.u.def.value, v2 = h2->base.u.def.value;
  // Comparing avoids squeezing a wide address difference into an int, which could lose its sign.
  if (v1 != v2) return v1 < v2 ? -1 : 1;
  long d = (long)h1->base.u.def.section->id - (long)h2->base.u.def.section->id;
  if (d != 0) return d < 0 ? -1 : 1;
  if (h1->symbol_size != h2->symbol_size) return h1->symbol_size < h2->symbol_size ? -1 : 1;
  if (h1->type != h2->type) return (int)h1->type - (int)h2->type;
  const unsigned char *n1 = reinterpret_cast<const unsigned char *>(h1->base.root.string);
  const unsigned char *n2 = reinterpret_cast<const unsigned char *>(h2->base.root.string);
  for (; *n1 != 0 && *n1 == *n2; ++n1, ++n2) {
  }
  if (*n1 == *n2) return 0;
  // At the first difference an underscore sorts before anything else, even the end of a name:
  // "_environ" comes before "environ", and "foo_" before "foo".
  if (*n1 == '_') return -1;
  if (*n2 == '_') return 1;
  return (int)*n1 - (int)*n2;
}
