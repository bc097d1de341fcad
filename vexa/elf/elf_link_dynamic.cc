// The sections a dynamic link needs and the symbols the linker defines on
// them, local symbols in .dynsym, script assignments and the stack size.
#include <cstring>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_link_hooks.h"
#include "vexa/elf/elf_strtab.h"

using namespace vexa_elf_detail;

namespace {

// Builds the linker-made sections of a dynamic link and keeps the symbol state that goes with
// them. The section makers fill in the fields of the link's ELF symbol table, with flags and
// alignment taken from the backend, and those fields also tell later calls what already exists.
// Linkage symbols such as _DYNAMIC are defined on the new sections as hidden symbols. The
// remaining functions queue input-local symbols for .dynsym, prepare hash entries for assignments
// in a linker script, and settle the stack size along with the symbol that may carry it.
asection *make_section(vexa *abfd, const char *name, flagword flags, unsigned alignment) {
  // The alignment is an exponent, so 3 means 8 bytes. The check comes before the section is added,
  // so a refused value leaves no section behind.
  if (alignment >= 63) {
    vexa_set_error(vexa_err_value_invalid);
    return nullptr;
  }
  asection *s = vexa_add_section_with_flags(abfd, name, flags);
  if (s != nullptr) s->alignment_power = alignment;
  return s;
}

// The first input that may own the dynamic sections.
vexa *choose_dyn_owner(vexa *abfd, vexa_link_info *info, const elf_link_symbol_table *htab) {
  // An ordinary object passed in is taken at once. A shared library or plugin input is replaced by
  // the first ordinary ELF input with the link's target id, and serves as owner only if there is
  // none.
  if (!elf_is_shared_library(abfd) && !elf_is_plugin_input(abfd)) return abfd;
  for (vexa *in = info->inputs; in != nullptr; in = in->link.next)
    if (!elf_is_shared_library(in) && (in->flags & VEXA_MADE_BY_LINKER) == 0 && !elf_is_plugin_input(in) &&
        vexa_is_elf(in) && (elf_data_of(in)->bits & ELF_FILE_TARGET_ID_MASK) == (htab->target_id & ELF_FILE_TARGET_ID_MASK) &&
        !(in->sections != nullptr && in->sections->sec_info_type == VEXA_SEC_INFO_JUST_SYMS))
      return in;
  return abfd;
}

}  // namespace

// A repeated call returns at once through dyn_sections_made, which is set only after the last
// step, so a call that failed part way does not count as done. A null return from any of the
// makers ends the work with false.
bool vexa_elf_make_dynamic_link_sections(vexa *abfd, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return false;
  if (htab->dyn_sections_made) return true;
  if (htab->dyn_owner == nullptr) htab->dyn_owner = choose_dyn_owner(abfd, info, htab);
  if (htab->dyn_string_pool == nullptr) {
    htab->dyn_string_pool = vexa_elf_strtab_init();
    if (htab->dyn_string_pool == nullptr) return false;
  }
  vexa *dynobj = htab->dyn_owner;
  const elf_backend_data *bed = elf_backend_of(dynobj);
  flagword flags = (flagword)bed->dyn_section_flags;
  flagword ro = flags | VEXA_SEC_READONLY;
  unsigned file_align = bed->class_ops->log2_file_align;

  if (vexa_link_executable(info) && !info->no_interpreter && make_section(dynobj, ".interp", ro, 0) == nullptr)
    return false;
  // .gnu.version has alignment power 1, that is 2 bytes, because its entries are 16-bit version
  // indexes; the two tables beside it hold wider words and use the file alignment.
  if (make_section(dynobj, ".gnu.version_d", ro, file_align) == nullptr ||
      make_section(dynobj, ".gnu.version", ro, 1) == nullptr ||
      make_section(dynobj, ".gnu.version_r", ro, file_align) == nullptr)
    return false;
  htab->dynsym = make_section(dynobj, ".dynsym", ro, file_align);
  if (htab->dynsym == nullptr || make_section(dynobj, ".dynstr", ro, 0) == nullptr) return false;
  // This section is not given the read-only flag that its neighbours get: the dynamic linker may
  // write into it at run time, for example to fill in DT_DEBUG.
  htab->dynamic = make_section(dynobj, ".dynamic", flags, file_align);
  if (htab->dynamic == nullptr) return false;
  htab->dynamic_symbol = vexa_elf_define_linkage_symbol(dynobj, info, htab->dynamic, "_DYNAMIC");
  if (htab->dynamic_symbol == nullptr) return false;
  if (info->emit_hash) {
    asection *s = make_section(dynobj, ".hash", ro, file_align);
    if (s == nullptr) return false;
    elf_section_extra_of(s)->own_header.sh_entsize = bed->class_ops->hash_word_bytes;
  }
  if (info->emit_gnu_hash && bed->hash_translation_hook == nullptr) {
    asection *s = make_section(dynobj, ".gnu.hash", ro, file_align);
    if (s == nullptr) return false;
    // On 64-bit ELF the table mixes 32-bit words with 64-bit Bloom filter words, so there is no
    // uniform entry size and 0 is stored; on 32-bit ELF each word is 4 bytes.
    elf_section_extra_of(s)->own_header.sh_entsize = bed->class_ops->elf_class == ELFCLASS64 ? 0 : 4;
  }
  if (info->enable_dt_relr) {
    htab->relrdyn = make_section(dynobj, ".relr.dyn", ro, file_align);
    if (htab->relrdyn == nullptr) return false;
  }
  // The backend hook runs last, when the common sections and _DYNAMIC are already there for it to
  // use.
  if (!hook_make_dynamic_sections(dynobj, info)) return false;
  htab->dyn_sections_made = true;
  return true;
}

// A non-null htab->got marks the work as done, so this may be called directly and again through
// vexa_elf_make_plt_and_dynbss_sections without making a second set.
bool vexa_elf_make_got_sections(vexa *abfd, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return false;
  if (htab->got != nullptr) return true;
  const elf_backend_data *bed = elf_backend_of(abfd);
  flagword flags = (flagword)bed->dyn_section_flags;
  unsigned file_align = bed->class_ops->log2_file_align;
  bool rela = (bed->flags & ELF_BACKEND_RELA_PLTS_AND_COPIES) != 0;
  htab->relgot = make_section(abfd, rela ? ".rela.got" : ".rel.got", flags | VEXA_SEC_READONLY, file_align);
  if (htab->relgot == nullptr) return false;
  htab->got = make_section(abfd, ".got", flags, file_align);
  if (htab->got == nullptr) return false;
  asection *last = htab->got;
  if ((bed->flags & ELF_BACKEND_WANT_GOT_PLT) != 0) {
    htab->gotplt = make_section(abfd, ".got.plt", flags, file_align);
    if (htab->gotplt == nullptr) return false;
    last = htab->gotplt;
  }
  // The reserved header goes at the start of .got.plt where the backend wants that section,
  // otherwise at the start of .got. With 24 reserved bytes and a .got.plt, that section begins at
  // size 24 and .got at 0. The symbol below is defined on the same section, so it marks the
  // header.
  last->size += bed->got_reserved_bytes;
  if ((bed->flags & ELF_BACKEND_WANT_GOT_SYM) != 0) {
    htab->got_symbol = vexa_elf_define_linkage_symbol(abfd, info, last, "_GLOBAL_OFFSET_TABLE_");
    if (htab->got_symbol == nullptr) return false;
  }
  return true;
}

bool vexa_elf_make_plt_and_dynbss_sections(vexa *abfd, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return false;
  const elf_backend_data *bed = elf_backend_of(abfd);
  flagword flags = (flagword)bed->dyn_section_flags;
  unsigned file_align = bed->class_ops->log2_file_align;
  bool rela = (bed->flags & ELF_BACKEND_RELA_PLTS_AND_COPIES) != 0;
  // A PLT that is not loaded has no file contents and loses the code, load and contents flags;
  // otherwise the flags for allocated, loaded code are added. Read-only is decided separately, by
  // its own backend bit.
  flagword plt_flags = (bed->flags & ELF_BACKEND_PLT_NOT_LOADED) != 0
                           ? flags & ~flagword(VEXA_SEC_CODE | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS)
                           : flags | VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE;
  if ((bed->flags & ELF_BACKEND_PLT_READONLY) != 0) plt_flags |= VEXA_SEC_READONLY;
  // The alignment exponent is packed into the backend flags from bit 13 up: a field holding 4 is
  // stored as 0x8000, and the shift turns it back into 4, which aligns .plt to 16 bytes.
  unsigned plt_align = (unsigned)((bed->flags & ELF_BACKEND_PLT_ALIGNMENT) >> 13);
  htab->plt = make_section(abfd, ".plt", plt_flags, plt_align);
  if (htab->plt == nullptr) return false;
  if ((bed->flags & ELF_BACKEND_WANT_PLT_SYM) != 0) {
    htab->plt_symbol = vexa_elf_define_linkage_symbol(abfd, info, htab->plt, "_PROCEDURE_LINKAGE_TABLE_");
    if (htab->plt_symbol == nullptr) return false;
  }
  htab->relplt = make_section(abfd, rela ? ".rela.plt" : ".rel.plt", flags | VEXA_SEC_READONLY, file_align);
  if (htab->relplt == nullptr || !vexa_elf_make_got_sections(abfd, info)) return false;
  if ((bed->flags & ELF_BACKEND_WANT_DYNBSS) != 0) {
    // This is room for variables copied out of shared libraries. It has no contents flag, since
    // the copies are made at run time, and therefore takes no space in the file.
    htab->dynbss = make_section(abfd, ".dynbss", VEXA_SEC_ALLOC | VEXA_SEC_LINKER_CREATED, 0);
    if (htab->dynbss == nullptr) return false;
    bool relro = (bed->flags & ELF_BACKEND_WANT_DYNRELRO) != 0;
    if (relro) {
      htab->dynrelro = make_section(abfd, ".data.rel.ro", flags, 0);
      if (htab->dynrelro == nullptr) return false;
    }
    // Copy relocations are used by executables, so the sections that hold them are made for no
    // other output. The second one, for .data.rel.ro, needs the relro choice as well.
    if (vexa_link_executable(info)) {
      htab->relbss = make_section(abfd, rela ? ".rela.bss" : ".rel.bss", flags | VEXA_SEC_READONLY, file_align);
      if (htab->relbss == nullptr) return false;
      if (relro) {
        htab->reldynrelro =
            make_section(abfd, rela ? ".rela.data.rel.ro" : ".rel.data.rel.ro", flags | VEXA_SEC_READONLY, file_align);
        if (htab->reldynrelro == nullptr) return false;
      }
    }
  }
  return true;
}

elf_link_hash_entry *vexa_elf_define_linkage_symbol(vexa *abfd, vexa_link_info *info, asection *section,
                                                    const char *name) {
  vexa_link_hash_entry *found = vexa_link_hash_lookup(info->hash, name, false, false, false);
  // Resetting an existing entry to new lets the call below define it afresh, instead of treating
  // an earlier definition as a clash. The same entry is reused, so references already bound to it
  // see the new definition.
  if (found != nullptr) found->kind = vexa_linksym_new;
  const elf_backend_data *bed = elf_backend_of(abfd);
  if (!_vexa_generic_link_add_one_symbol(info, abfd, name, VEXA_SYM_GLOBAL, section, 0, nullptr, false,
                                         (bed->flags & ELF_BACKEND_COLLECT) != 0, &found))
    return nullptr;
  elf_link_hash_entry *h = elf_entry(found);
  h->def_by_regular = 1;
  h->foreign_format = 0;
  h->base.linker_def = 1;
  h->type = STT_OBJECT;
  // Visibility sits in the low two bits of st_other, so the rest is preserved: default 0 and
  // protected 3 both become hidden 2. Internal is stricter than hidden and is left alone.
  if (elf_visibility(h->other) != STV_INTERNAL) h->other = (h->other & ~3u) | STV_HIDDEN;
  hook_make_local(info, h, true);
  return h;
}

// Returns 1 when the symbol is queued, including when it was queued before, 0 on failure, and 2
// when its section is missing or discarded, in which case nothing is added to the list.
int vexa_elf_add_local_dynamic_symbol(vexa_link_info *info, vexa *input, long input_index) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return 0;
  for (elf_dynamic_local *l = htab->dynamic_locals; l != nullptr; l = l->next)
    if (l->input == input && l->input_index == input_index) return 1;
  // The entry comes from the input's own pool, so the input has to stay open as long as the list
  // is in use.
  auto *entry = static_cast<elf_dynamic_local *>(vexa_pool_alloc_zeroed(input, sizeof(elf_dynamic_local)));
  if (entry == nullptr) return 0;
  elf_file_data *data = elf_data_of(input);
  if (vexa_elf_get_elf_syms(input, &data->symtab_hdr, 1, (size_t)input_index, &entry->isym, nullptr, nullptr) ==
      nullptr) {
    vexa_pool_release_to(input, entry);
    return 0;
  }
  // Undefined symbols and the reserved indexes from SHN_LORESERVE up, such as SHN_ABS, name no
  // real section, so there is none to look up.
  if (entry->isym.st_shndx != SHN_UNDEF && entry->isym.st_shndx < SHN_LORESERVE) {
    asection *s = vexa_elf_section_from_index(input, entry->isym.st_shndx);
    if (s == nullptr || (s->output_section != nullptr && vexa_is_abs_section(s->output_section))) return 2;
  }
  const char *name = vexa_elf_symbol_name(input, &data->symtab_hdr, &entry->isym, nullptr);
  // Local symbols can be queued before the dynamic sections exist, so the string pool is made here
  // if needed; vexa_elf_make_dynamic_link_sections then reuses it.
  if (htab->dyn_string_pool == nullptr) {
    htab->dyn_string_pool = vexa_elf_strtab_init();
    if (htab->dyn_string_pool == nullptr) return 0;
  }
  uint64_t index = vexa_elf_strtab_add(htab->dyn_string_pool, name, false);
  if (index == elf_strtab_failed) return 0;
  // From here on st_name refers to the dynamic string pool and no longer to the input's string
  // table, so the name had to be fetched first.
  entry->isym.st_name = index;
  // The binding becomes local and the type is kept: a global function, 0x12, turns into 0x02.
  entry->isym.st_info = (unsigned char)elf_st_info(STB_LOCAL, elf_st_type(entry->isym.st_info));
  entry->input = input;
  entry->input_index = input_index;
  entry->dynamic_index = -1;
  entry->next = htab->dynamic_locals;
  htab->dynamic_locals = entry;
  ++htab->dyn_symbol_count;
  return 1;
}

// The result is -1 both for a symbol that was never queued and for one whose index has not been
// assigned yet.
long vexa_elf_local_dynamic_index(vexa_link_info *info, vexa *input, long input_index) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return -1;
  for (elf_dynamic_local *l = htab->dynamic_locals; l != nullptr; l = l->next)
    if (l->input == input && l->input_index == input_index) return l->dynamic_index;
  return -1;
}

bool vexa_elf_note_script_assignment(vexa *, vexa_link_info *info, const char *name, bool provide, bool hidden) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return true;
  // A plain assignment creates the entry if need be, so null means failure. PROVIDE only looks: a
  // name nobody has mentioned needs no definition, and the null result counts as success.
  vexa_link_hash_entry *found = vexa_link_hash_lookup(info->hash, name, !provide, true, false);
  if (found == nullptr) return provide;
  elf_link_hash_entry *h = elf_entry(found);
  if (h->base.kind == vexa_linksym_warning) h = elf_entry(h->base.u.i.link);
  if (h->version_state == elf_version_unknown) {
    const char *at = strrchr(name, '@');
    // The last @ is examined: in "foo@V1" the character before it is "o", so the version is
    // hidden, while in "foo@@V1" it is another @, which marks the default version.
    if (at != nullptr)
      h->version_state = at != name && at[-1] != '@' ? elf_version_hidden : elf_version_default;
  }
  if (h->foreign_format) {
    vexa_elf_apply_dynamic_export_rules(info, h, STT_NOTYPE);
    h->foreign_format = 0;
  }
  switch (h->base.kind) {
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak:
    case vexa_linksym_common:
    case vexa_linksym_new:
      break;
    case vexa_linksym_undefined:
    case vexa_linksym_undefined_weak:
      // It stays on the undefined list, where an entry of kind new counts
      // for nothing and the next pruning drops it: pruning here for every
      // assignment would walk the list once per assignment.
      h->base.kind = vexa_linksym_new;
      break;
    // The link is turned round. If foo pointed to foo@@V1, then foo@@V1 now points to foo, which
    // becomes the real entry and can take the script's value; the hook carries over what the old
    // target had gathered.
    case vexa_linksym_indirect: {
      elf_link_hash_entry *end = elf_follow_links(h);
      end->base.kind = vexa_linksym_indirect;
      end->base.u.i.link = &h->base;
      h->base.kind = vexa_linksym_undefined;
      h->base.u.undef.owner = nullptr;
      hook_copy_indirect(info, h, end);
      break;
    }
    default:
      VEXA_ASSERT(false);
      return false;
  }
  // A definition found only in a shared library must not win over PROVIDE, so the entry goes back
  // to undefined. This test and the next rely on def_by_regular as it was before the script, and
  // so must precede the line that sets it.
  if (provide && h->def_by_dynamic && !h->def_by_regular) h->base.kind = vexa_linksym_undefined;
  if (h->def_by_dynamic && !h->def_by_regular) h->version_info.verdef = nullptr;
  h->gc_mark = 1;
  h->def_by_regular = 1;
  if (hidden) {
    if (elf_visibility(h->other) != STV_INTERNAL) h->other = (h->other & ~3u) | STV_HIDDEN;
    hook_make_local(info, h, true);
  }
  // Visibility is read again here because the hidden case above may have changed it.
  unsigned visibility = elf_visibility(h->other);
  if (!vexa_link_relocatable(info) && h->dynamic_index != -1 && (visibility == STV_HIDDEN || visibility == STV_INTERNAL))
    h->made_local = 1;
  if ((h->def_by_dynamic || h->ref_by_dynamic || info->output_type == vexa_link_output_shared) && !h->made_local &&
      h->dynamic_index == -1) {
    if (!vexa_elf_add_dynamic_symbol(info, h)) return false;
    // A weak alias and its real definition must both be dynamic. The walk follows the ring to the
    // entry whose in_alias_ring is clear, with a step limit in case there is none.
    if (h->in_alias_ring) {
      elf_link_hash_entry *def = h;
      for (unsigned steps = 0; def->in_alias_ring && def->u.alias != nullptr && steps < (1u << 20); ++steps)
        def = def->u.alias;
      if (def != h && def->dynamic_index == -1 && !vexa_elf_add_dynamic_symbol(info, def)) return false;
    }
  }
  return true;
}

// In info->stacksize, 0 means that no size was chosen and a negative value stands for an explicit
// size of none. The legacy symbol can supply the size, but an earlier choice wins over it; the two
// complaints are only printed and do not make the call fail.
bool vexa_elf_set_stack_size(vexa *output, vexa_link_info *info, const char *legacy_symbol, vexa_size_type default_size) {
  elf_link_hash_entry *h = legacy_symbol != nullptr
                               ? elf_entry(vexa_link_hash_lookup(info->hash, legacy_symbol, false, false, false))
                               : nullptr;
  if (h != nullptr && (h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak) &&
      h->def_by_regular && (h->type == STT_NOTYPE || h->type == STT_OBJECT)) {
    h->type = STT_OBJECT;
    if (info->stacksize != 0)
      _vexa_emit_error_message("%pB: stack size specified and %s set", output, legacy_symbol);
    else if (!vexa_is_abs_section(h->base.u.def.section))
      _vexa_emit_error_message("%pB: %s not absolute", output, legacy_symbol);
    else
      info->stacksize = (int64_t)h->base.u.def.value;
  }
  // The default has to be settled before the symbol is defined below, since the symbol takes its
  // value from stacksize. With stacksize 0 and a default of 0x20000 the symbol becomes 0x20000;
  // with stacksize -1 the default is skipped and the symbol becomes 0.
  if (info->stacksize == 0) info->stacksize = (int64_t)default_size;
  // Only a symbol that something refers to but nothing defines is created here, as an absolute
  // one, so code that reads it sees the size finally chosen.
  if (h != nullptr && (h->base.kind == vexa_linksym_undefined || h->base.kind == vexa_linksym_undefined_weak)) {
    vexa_link_hash_entry *entry = &h->base;
    const elf_backend_data *bed = elf_backend_of(output);
    if (!_vexa_generic_link_add_one_symbol(info, output, legacy_symbol, VEXA_SYM_GLOBAL, vexa_abs_section_ptr,
                                           info->stacksize < 0 ? 0 : (vexa_vma)info->stacksize, nullptr, false,
                                           (bed->flags & ELF_BACKEND_COLLECT) != 0, &entry))
      return false;
    h = elf_entry(entry);
    h->def_by_regular = 1;
    h->type = STT_OBJECT;
  }
  return true;
}
