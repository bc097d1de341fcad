// Sizing the dynamic sections of an ELF link: the stack permissions, the
// back end's sizing hooks, the .dynamic tags, the thread-local sections,
// and the numbering of the dynamic symbols with the index sections.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_link_hooks.h"
#include "vexa/elf/elf_strtab.h"
#include "vexa/elf/elf_write.h"

using namespace vexa_elf_detail;

namespace {

// Tag numbers are uint64_t so that they pass unconverted to vexa_elf_append_dynamic_tag and
// compare directly with a decoded d_tag. A tag whose value is a string must also be listed in
// finalise_dynamic_strings.
enum : uint64_t {
  DT_NULL_TAG = 0,
  DT_NEEDED_TAG = 1,
  DT_REL_TAG = 17,
  DT_RELA_TAG = 7,
  DT_SONAME_TAG = 14,
};

// Both permission values are nonzero because decide_stack_flags reads 0 as "nothing decided yet".
constexpr uint32_t stack_rw = 6;   // PF_R | PF_W
constexpr uint32_t stack_rwx = 7;  // PF_R | PF_W | PF_X

bool is_defined(const elf_link_hash_entry *h) {
  return h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak;
}

// Section garbage collection leaves the symbols of dropped sections local.
void hide_swept_symbols(vexa_link_info *info) {
  vexa_elf_for_each_link_entry(info, [info](elf_link_hash_entry *h) {
    // An entry the collector marked is kept as it is, whatever its kind.
    if (h->gc_mark) return true;
    bool undefined = h->base.kind == vexa_linksym_undefined || h->base.kind == vexa_linksym_undefined_weak;
    // A definition survives when a regular object (or a former common symbol) supplies it and its
    // section was marked. An unmarked entry defined only by a shared library therefore counts as
    // dropped too, as does one without a section.
    bool dropped = is_defined(h) && !((h->def_by_regular || elf_common_definition(h)) &&
                                      h->base.u.def.section != nullptr && h->base.u.def.section->gc_mark);
    if (undefined || dropped) {
      hook_make_local(info, h, true);
      // Clearing these bits makes later steps treat the symbol as unused:
      // referenced_or_defined_here then gives no DT_INIT or DT_FINI for a swept function, and
      // adjust_dynamic_symbol leaves the entry alone unless it wants a PLT entry or is an IFUNC.
      h->def_by_regular = 0;
      h->ref_by_regular = 0;
      h->strong_ref_by_regular = 0;
    }
    return true;
  });
}

// Inputs whose missing or executable note says nothing about the objects being linked are left
// out: shared libraries, executables, files the linker made, plugin inputs, inputs without
// sections and those read for their symbols alone.
bool counts_for_stack_note(const vexa *input) {
  if ((input->flags & (DYNAMIC | EXEC_P | VEXA_MADE_BY_LINKER)) != 0 || elf_is_plugin_input(input)) return false;
  return input->sections != nullptr && input->sections->sec_info_type != VEXA_SEC_INFO_JUST_SYMS;
}

void report(const char *format, const char *name) {
  _vexa_emit_error_message(format, name);
}

// The PT_GNU_STACK permissions from the options and the inputs' notes;
// false when a warning was made an error.
bool decide_stack_flags(vexa *output, vexa_link_info *info, uint32_t *flags) {
  // With both options 0 or 1 this gives a two-bit level: 1 is warn_execstack alone, 2 is
  // warn_execstack_objects alone, 3 is both. The command-line case below speaks up at exactly 1,
  // the checks on input notes at any nonzero level.
  unsigned warn_level = info->warn_execstack | (info->warn_execstack_objects << 1);
  // This option is tested first, so it wins when execstack and noexecstack are both set, and in
  // both cases the inputs' notes are never read.
  if (info->execstack) {
    if (warn_level == 1) {
      if (info->error_execstack) {
        _vexa_emit_error_message("error: creating an executable stack because of -z execstack command line option");
        return false;
      }
      _vexa_emit_error_message("warning: enabling an executable stack because of -z execstack command line option");
    }
    *flags = stack_rwx;
    return true;
  }
  // Returning here means that an input with an executable note is overridden without a message.
  if (info->noexecstack) {
    *flags = stack_rw;
    return true;
  }
  const elf_backend_data *bed = link_backend(info);
  // An input without a note asks for an executable stack only if the back end has that default and
  // the link has not turned it off. Otherwise noteless stays null and missing notes are ignored.
  bool missing_means_exec = bed != nullptr && (bed->flags & ELF_BACKEND_DEFAULT_EXECSTACK) != 0 &&
                            info->default_execstack;
  asection *note = nullptr;
  vexa *noteless = nullptr;
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!counts_for_stack_note(input)) continue;
    asection *s = vexa_find_section(input, ".note.GNU-stack");
    if (s == nullptr) {
      // Each later input overwrites this, so the message below names the last input without a
      // note.
      if (missing_means_exec) noteless = input;
      continue;
    }
    note = s;
    if ((s->flags & VEXA_SEC_CODE) != 0) {
      if (warn_level != 0) {
        if (info->error_execstack) {
          report("error: %s: is triggering the generation of an executable stack (because it has an executable "
                 ".note.GNU-stack section)",
                 input->filename);
          return false;
        }
        report("warning: %s: requires executable stack (because the .note.GNU-stack section is executable)",
               input->filename);
      }
      *flags = stack_rwx;
      // One executable note settles the result, so the remaining inputs are not looked at and at
      // most one such warning appears.
      break;
    }
  }
  // Zero here means that no executable note was found. If no counted input has a note and no stack
  // size was given, the flags stay 0 even when noteless is set. With one plain note and one input
  // lacking it, the result is 7 if a missing note means executable, else 6.
  if (*flags == 0 && (note != nullptr || info->stacksize > 0)) {
    if (noteless == nullptr) {
      *flags = stack_rw;
    } else {
      if (warn_level != 0) {
        if (info->error_execstack) {
          report("error: %s: is triggering the generation of an executable stack because it does not have a "
                 ".note.GNU-stack section",
                 noteless->filename);
          return false;
        }
        report("warning: %s: missing .note.GNU-stack section implies executable stack", noteless->filename);
        _vexa_emit_error_message("NOTE: This behaviour is deprecated and will be removed in a future version of the "
                                 "linker");
      }
      *flags = stack_rwx;
    }
  }
  // A relocatable output keeps an executable note executable.
  if (vexa_link_relocatable(info) && *flags == stack_rwx && note != nullptr && note->output_section != nullptr &&
      !vexa_is_abs_section(note->output_section))
    note->output_section->flags |= VEXA_SEC_CODE;
  return true;
}


// ---- the .dynamic tags of a dynamic link ----

enum : uint64_t {
  DT_INIT_TAG = 12,
  DT_FINI_TAG = 13,
  DT_SYMBOLIC_TAG = 16,
  DT_RPATH_TAG = 15,
  DT_RUNPATH_TAG = 29,
  DT_FLAGS_TAG = 30,
  DT_TEXTREL_TAG = 22,
  DT_HASH_TAG = 4,
  DT_STRTAB_TAG = 5,
  DT_SYMTAB_TAG = 6,
  DT_STRSZ_TAG = 10,
  DT_SYMENT_TAG = 11,
  DT_INIT_ARRAY_TAG = 25,
  DT_FINI_ARRAY_TAG = 26,
  DT_INIT_ARRAYSZ_TAG = 27,
  DT_FINI_ARRAYSZ_TAG = 28,
  DT_PREINIT_ARRAY_TAG = 32,
  DT_PREINIT_ARRAYSZ_TAG = 33,
  DT_GNU_HASH_TAG = 0x6ffffef5,
  DT_GNU_FLAGS_1_TAG = 0x6ffffdf4,
  DT_FLAGS_1_TAG = 0x6ffffffb,
  DT_VERDEF_TAG = 0x6ffffffc,
  DT_VERDEFNUM_TAG = 0x6ffffffd,
  DT_VERNEED_TAG = 0x6ffffffe,
  DT_VERNEEDNUM_TAG = 0x6fffffff,
  DT_AUDIT_TAG = 0x6ffffefc,
  DT_DEPAUDIT_TAG = 0x6ffffefb,
  DT_AUXILIARY_TAG = 0x7ffffffd,
  DT_FILTER_TAG = 0x7fffffff,
};
// The standard DT_FLAGS bits.
constexpr uint64_t DF_SYMBOLIC_FLAG = 2, DF_TEXTREL_FLAG = 4, DF_BIND_NOW_FLAG = 8;
// DF_1_NODELETE, DF_1_INITFIRST and DF_1_NOOPEN mean nothing to an executable.
constexpr uint64_t DF_1_LIBRARY_ONLY = 0x68;

// The tag's value is the string's index in the pool, not yet its offset in .dynstr;
// finalise_dynamic_strings translates it later. The reference taken here stays with the tag.
bool append_string_tag(vexa_link_info *info, elf_link_symbol_table *htab, uint64_t tag, const char *text) {
  uint64_t index = vexa_elf_strtab_add(htab->dyn_string_pool, text, true);
  return index != elf_strtab_failed && vexa_elf_append_dynamic_tag(info, tag, index);
}

bool export_symbols(vexa_link_info *info) {
  return vexa_elf_for_each_link_entry(info, [info](elf_link_hash_entry *h) {
    if (h->base.kind == vexa_linksym_indirect || !(info->export_dynamic || h->force_dynamic)) return true;
    // A symbol that already has a dynamic index needs no second one, and a symbol no regular
    // object refers to or defines is not this output's to export.
    if (h->dynamic_index != -1 || !(h->ref_by_regular || h->def_by_regular)) return true;
    // A version script that makes the name local overrides the request to export it.
    if (info->version_info != nullptr && vexa_symbol_hidden_by_version(info->version_info, h->base.root.string))
      return true;
    return vexa_elf_add_dynamic_symbol(info, h);
  });
}

bool referenced_or_defined_here(vexa_link_info *info, const char *name) {
  // An unset init or fini function arrives as null and simply gives no tag.
  if (name == nullptr) return false;
  auto *h = elf_entry(vexa_link_hash_lookup(info->hash, name, false, false, false));
  return h != nullptr && (h->ref_by_regular || h->def_by_regular);
}

// The strong definition a weak alias stands for, or none.
elf_link_hash_entry *strong_definition(elf_link_hash_entry *h) {
  // Only a weak definition inside an alias ring can have a strong partner; for anything else the
  // caller treats the symbol as standing alone.
  if (!h->in_alias_ring || h->base.kind != vexa_linksym_defined_weak) return nullptr;
  elf_link_hash_entry *p = h->u.alias;
  // The ring normally leads back to h. The walk also ends on a null link, on an entry outside a
  // ring, or after 2^20 steps, so a malformed ring cannot make it run forever.
  for (unsigned steps = 0; p != nullptr && p != h && steps < (1u << 20); ++steps, p = p->u.alias) {
    if (p->base.kind == vexa_linksym_defined) return p;
    if (!p->in_alias_ring) break;
  }
  return nullptr;
}

// State shared by the whole walk and its recursive calls. The walk stops on a false return, and
// `failed` tells the caller whether that was an error.
struct adjustment {
  vexa_link_info *info;
  elf_link_symbol_table *htab;
  const elf_backend_data *bed;
  bool failed;
};

// One entry's dynamic-symbol adjustment: false ends the walk, with
// `failed` telling an error from a stop.
bool adjust_dynamic_symbol(adjustment &a, elf_link_hash_entry *h) {
  if (h->base.kind == vexa_linksym_indirect) return true;
  // The flags are corrected first because the tests below depend on the def_by and ref_by bits. A
  // false return takes its meaning from fix.failed.
  elf_symbol_fix_info fix{a.info, false};
  if (!vexa_elf_fix_symbol_flags(h, &fix)) {
    a.failed = fix.failed;
    return false;
  }
  vexa_link_info *info = a.info;
  // The setting has three cases: 0 makes an undefined weak symbol local, a positive value adds it
  // to the dynamic symbols if a regular object refers to it, it has default visibility and no
  // version script hides it, and a negative value leaves it as it is.
  if (h->base.kind == vexa_linksym_undefined_weak) {
    if (info->dynamic_undefined_weak == 0) {
      hook_make_local(info, h, true);
    } else if (info->dynamic_undefined_weak > 0 && h->ref_by_regular && elf_visibility(h->other) == STV_DEFAULT &&
               !(info->version_info != nullptr && vexa_symbol_hidden_by_version(info->version_info, h->base.root.string)) &&
               !vexa_elf_add_dynamic_symbol(info, h)) {
      a.failed = true;
      return false;
    }
  }
  elf_link_hash_entry *strong = strong_definition(h);
  // The back end is needed for a symbol that wants a PLT entry, for an IFUNC, and for one that
  // only a shared library defines while a regular object uses it or its strong definition is
  // already dynamic. For example, a function defined in the output itself with no PLT request
  // stops here and gets the "no entry" offset.
  if (!h->wants_plt_entry && h->type != STT_GNU_IFUNC &&
      (h->def_by_regular || !h->def_by_dynamic ||
       (!h->ref_by_regular && (strong == nullptr || strong->dynamic_index == -1)))) {
    h->plt.offset = a.htab->initial_plt_offset;
    return true;
  }
  if (h->dyn_value_settled) return true;
  // The mark is set before the recursion, so meeting the same entry again, through its alias or
  // later in the walk, returns at once and place_dynamic_symbol runs at most once for it.
  h->dyn_value_settled = 1;
  if (strong != nullptr) {
    // A use of the weak name is a use of the strong one. Setting the bit before the call lets the
    // strong symbol pass the test above, and the recursion has the back end place it before its
    // alias, which can then follow the decision.
    strong->ref_by_regular = 1;
    if (!adjust_dynamic_symbol(a, strong)) return false;
  }
  // Usually a sign of a library built from assembly without .type and .size; the link goes on,
  // though a copy relocation would have no size to copy.
  if (h->symbol_size == 0 && h->type == STT_NOTYPE && !h->wants_plt_entry)
    _vexa_emit_error_message("warning: type and size of dynamic symbol `%s' are not defined", h->base.root.string);
  if (a.bed->place_dynamic_symbol != nullptr && !a.bed->place_dynamic_symbol(info, h)) {
    a.failed = true;
    return false;
  }
  return true;
}

// The back end decides each dynamic symbol's PLT entry or copy relocation.
bool adjust_dynamic_symbols(vexa_link_info *info, elf_link_symbol_table *htab) {
  const elf_backend_data *bed = link_backend(info);
  if (bed == nullptr) return true;
  adjustment a{info, htab, bed, false};
  // The walk's own result is ignored on purpose: an early stop without `failed` set is not an
  // error.
  vexa_elf_for_each_link_entry(info, [&a](elf_link_hash_entry *h) { return adjust_dynamic_symbol(a, h); });
  return !a.failed;
}

// DT_PREINIT_ARRAY is for programs: a shared library with one names each
// input that brought a .preinit_array.
bool report_preinit_inputs(vexa_link_info *info) {
  // All inputs are walked before failing, so that one link run names each offender, once per input
  // thanks to the break. The result is always false, which ends the caller's work.
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!vexa_is_elf(input) || vexa_kind(input) != vexa_format_object || elf_data_of(input) == nullptr) continue;
    if (input->sections != nullptr && input->sections->sec_info_type == VEXA_SEC_INFO_JUST_SYMS) continue;
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      const elf_section_extra *x = elf_section_extra_of(s);
      if (x != nullptr && x->own_header.sh_type == SHT_PREINIT_ARRAY) {
        _vexa_emit_error_message("%pB: .preinit_array section is not allowed in DSO", input);
        break;
      }
    }
  }
  vexa_set_error(vexa_err_section_not_representable);
  return false;
}

bool append_array_tags(vexa *output, vexa_link_info *info) {
  asection *s = vexa_find_section(output, ".preinit_array");
  // A section that exists but received no input gets no tags, so the loader is not pointed at an
  // empty array.
  if (s != nullptr && s->linker_has_input) {
    if (!vexa_link_executable(info)) return report_preinit_inputs(info);
    if (!vexa_elf_append_dynamic_tag(info, DT_PREINIT_ARRAY_TAG, 0) ||
        !vexa_elf_append_dynamic_tag(info, DT_PREINIT_ARRAYSZ_TAG, 0))
      return false;
  }
  s = vexa_find_section(output, ".init_array");
  if (s != nullptr && s->linker_has_input &&
      (!vexa_elf_append_dynamic_tag(info, DT_INIT_ARRAY_TAG, 0) ||
       !vexa_elf_append_dynamic_tag(info, DT_INIT_ARRAYSZ_TAG, 0)))
    return false;
  s = vexa_find_section(output, ".fini_array");
  return s == nullptr || !s->linker_has_input ||
         (vexa_elf_append_dynamic_tag(info, DT_FINI_ARRAY_TAG, 0) &&
          vexa_elf_append_dynamic_tag(info, DT_FINI_ARRAYSZ_TAG, 0));
}

// The tags a dynamic link knows before the back end's sizing; addresses
// are 0 here, the final link fills them.
bool append_link_tags(vexa *output, vexa_link_info *info, elf_link_symbol_table *htab, const char *rpath,
                      const char *filter, const char *const *auxiliary_filters, const char *audit,
                      const char *depaudit) {
  // The old tag is added here, while the flag bit waits in info->flags until append_flag_tags
  // decides whether DT_FLAGS is written.
  if (info->symbolic) {
    if (!vexa_elf_append_dynamic_tag(info, DT_SYMBOLIC_TAG, 0)) return false;
    info->flags |= DF_SYMBOLIC_FLAG;
  }
  if (rpath != nullptr && !append_string_tag(info, htab, info->new_dtags ? DT_RUNPATH_TAG : DT_RPATH_TAG, rpath))
    return false;
  if (filter != nullptr && !append_string_tag(info, htab, DT_FILTER_TAG, filter)) return false;
  // The list ends with a null pointer and may itself be null. Each name gets its own DT_AUXILIARY
  // tag, in the order given.
  for (const char *const *aux = auxiliary_filters; aux != nullptr && *aux != nullptr; ++aux)
    if (!append_string_tag(info, htab, DT_AUXILIARY_TAG, *aux)) return false;
  if (audit != nullptr && !append_string_tag(info, htab, DT_AUDIT_TAG, audit)) return false;
  if (depaudit != nullptr && !append_string_tag(info, htab, DT_DEPAUDIT_TAG, depaudit)) return false;
  // This must come after hide_swept_symbols, whose cleared bits it reads, and before the late
  // sizing hook, which needs the PLT and copy decisions made here.
  if (!adjust_dynamic_symbols(info, htab)) return false;
  if (referenced_or_defined_here(info, info->init_function) && !vexa_elf_append_dynamic_tag(info, DT_INIT_TAG, 0))
    return false;
  if (referenced_or_defined_here(info, info->fini_function) && !vexa_elf_append_dynamic_tag(info, DT_FINI_TAG, 0))
    return false;
  if (!append_array_tags(output, info)) return false;

  asection *dynstr = vexa_find_linker_made_section(htab->dyn_owner, ".dynstr");
  // With no .dynstr, or one sent to the absolute section by the linker script, the tables below
  // would have nothing to point at, so their tags are left out and this still counts as success.
  if (dynstr == nullptr || (dynstr->output_section != nullptr && vexa_is_abs_section(dynstr->output_section)))
    return true;
  const elf_backend_data *bed = elf_backend_of(htab->dyn_owner);
  // The chain adds tags from left to right and stops at the first failure. The DT_STRSZ value is
  // provisional, since strings may still be added or merged; finalise_dynamic_strings replaces it.
  // A back end with a hash_translation_hook gets no DT_GNU_HASH here, matching the test in
  // vexa_elf_size_dynsym_hash_dynstr.
  return (!info->emit_hash || vexa_elf_append_dynamic_tag(info, DT_HASH_TAG, 0)) &&
         (!info->emit_gnu_hash || bed->hash_translation_hook != nullptr ||
          vexa_elf_append_dynamic_tag(info, DT_GNU_HASH_TAG, 0)) &&
         vexa_elf_append_dynamic_tag(info, DT_STRTAB_TAG, 0) && vexa_elf_append_dynamic_tag(info, DT_SYMTAB_TAG, 0) &&
         vexa_elf_append_dynamic_tag(info, DT_STRSZ_TAG, vexa_elf_strtab_size(htab->dyn_string_pool)) &&
         vexa_elf_append_dynamic_tag(info, DT_SYMENT_TAG, bed->class_ops->sizeof_sym) &&
         (info->gnu_flags_1 == 0 || vexa_elf_append_dynamic_tag(info, DT_GNU_FLAGS_1_TAG, info->gnu_flags_1));
}

bool has_dynamic_tag(vexa *output, const elf_link_symbol_table *htab, uint64_t tag) {
  const asection *dynamic = htab->dynamic;
  if (dynamic == nullptr || dynamic->contents == nullptr || !vexa_is_elf(output)) return false;
  const elf_class_ops *ops = elf_class_ops_of(output);
  // The bound is on the end of the record, so an incomplete tail is never read: with 16-byte
  // records and a size of 40, offsets 0 and 16 are decoded and 32 is not.
  for (uint64_t at = 0; at + ops->dyn_bytes <= dynamic->size; at += ops->dyn_bytes) {
    Elf_Internal_Dyn dyn;
    ops->swap_dyn_in(output, dynamic->contents + at, &dyn);
    if (dyn.d_tag == tag) return true;
  }
  return false;
}

// The version tags, DT_FLAGS (or the older DT_TEXTREL) and DT_FLAGS_1
// after the back end's sizing, which may have added DF_TEXTREL; an unused
// .gnu.version is left out.
bool append_flag_tags(vexa *output, vexa_link_info *info, elf_link_symbol_table *htab) {
  const elf_file_data *out = elf_data_of(output);
  unsigned definitions = out != nullptr ? out->verdef_count : 0;
  unsigned requirements = out != nullptr ? out->verref_count : 0;
  if (definitions != 0 && (!vexa_elf_append_dynamic_tag(info, DT_VERDEF_TAG, 0) ||
                           !vexa_elf_append_dynamic_tag(info, DT_VERDEFNUM_TAG, definitions)))
    return false;
  // With new tags, any set bit yields DT_FLAGS. With old ones, flags 12 (BIND_NOW and TEXTREL)
  // still yield DT_FLAGS 12, flags 4 yield a bare DT_TEXTREL, and flags 2 yield nothing because
  // DT_SYMBOLIC has already been added.
  if (info->new_dtags) {
    if (info->flags != 0 && !vexa_elf_append_dynamic_tag(info, DT_FLAGS_TAG, info->flags)) return false;
  } else if ((info->flags & DF_BIND_NOW_FLAG) != 0) {
    if (!vexa_elf_append_dynamic_tag(info, DT_FLAGS_TAG, info->flags)) return false;
  } else if ((info->flags & DF_TEXTREL_FLAG) != 0 && !has_dynamic_tag(output, htab, DT_TEXTREL_TAG)) {
    // The back end's standard tags may have given DT_TEXTREL already.
    if (!vexa_elf_append_dynamic_tag(info, DT_TEXTREL_TAG, 0)) return false;
  }
  if (info->flags_1 != 0) {
    // The bits are cleared in info itself, so later readers see the reduced value too: 0x9 becomes
    // 0x1 in an executable and stays 0x9 in a shared library.
    if (vexa_link_executable(info)) info->flags_1 &= ~DF_1_LIBRARY_ONLY;
    if (!vexa_elf_append_dynamic_tag(info, DT_FLAGS_1_TAG, info->flags_1)) return false;
  }
  if (requirements != 0 && (!vexa_elf_append_dynamic_tag(info, DT_VERNEED_TAG, 0) ||
                            !vexa_elf_append_dynamic_tag(info, DT_VERNEEDNUM_TAG, requirements)))
    return false;
  asection *versym = vexa_find_linker_made_section(htab->dyn_owner, ".gnu.version");
  // The renumbering returns the symbol count including the null symbol, so 1 means there is
  // nothing to version. It is called only when there are versions, and its numbering is redone
  // later. The exclude flag set here makes vexa_elf_size_dynsym_hash_dynstr skip both the
  // section's contents and DT_VERSYM.
  if (versym != nullptr &&
      ((definitions == 0 && requirements == 0) || vexa_elf_renumber_dynamic_symbols(output, info, nullptr) <= 1))
    versym->flags |= VEXA_SEC_EXCLUDE;
  return true;
}

}  // namespace

// Adds one record at the end of .dynamic, so the order of calls is the order of tags in the
// output. The dynamic sections must exist already.
bool vexa_elf_append_dynamic_tag(vexa_link_info *info, uint64_t tag, uint64_t value) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return false;
  // Remembered for vexa_elf_renumber_dynamic_symbols, which reserves section symbols only if
  // dynamic relocations can refer to them.
  if (tag == DT_RELA_TAG || tag == DT_REL_TAG) htab->dynamic_relocs_present = true;
  asection *s = htab->dynamic;
  VEXA_ASSERT(s != nullptr && htab->dyn_owner != nullptr);
  if (s == nullptr || htab->dyn_owner == nullptr) return false;
  const elf_class_ops *ops = elf_class_ops_of(htab->dyn_owner);
  size_t old_size = (size_t)s->size;
  // The contents must come from the malloc family, not from a pool. On failure the old block and
  // size are still valid, as s is updated only afterwards; on success, earlier pointers into the
  // contents are dead.
  auto *grown = static_cast<vexa_byte *>(realloc(s->contents, old_size + ops->dyn_bytes));
  if (grown == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  s->contents = grown;
  s->size = old_size + ops->dyn_bytes;
  Elf_Internal_Dyn dyn{tag, value};
  ops->swap_dyn_out(htab->dyn_owner, &dyn, grown + old_size);
  return true;
}

// Returns 1 if .dynamic already names this library, 0 if a tag was added, and -1 on failure.
int vexa_elf_add_needed_tag(vexa *library, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return -1;
  if (htab->dyn_string_pool == nullptr) {
    htab->dyn_string_pool = vexa_elf_strtab_init();
    if (htab->dyn_string_pool == nullptr) return -1;
  }
  // The library's own DT_NEEDED name is preferred; the file name stands in when there is none.
  const char *name = vexa_elf_needed_name(library);
  if (name == nullptr) name = library->filename;
  uint64_t index = vexa_elf_strtab_add(htab->dyn_string_pool, name, false);
  if (index == elf_strtab_failed) return -1;
  // A count of 1 means the string is new to the pool, so no tag can hold it and the scan is
  // skipped. A higher count may come from another use of the same text, such as a symbol name, so
  // .dynamic itself is searched.
  if (vexa_elf_strtab_refcount(htab->dyn_string_pool, index) != 1 && htab->dynamic != nullptr &&
      htab->dyn_owner != nullptr) {
    const elf_class_ops *ops = elf_class_ops_of(htab->dyn_owner);
    for (uint64_t at = 0; at + ops->dyn_bytes <= htab->dynamic->size; at += ops->dyn_bytes) {
      Elf_Internal_Dyn dyn;
      ops->swap_dyn_in(htab->dyn_owner, htab->dynamic->contents + at, &dyn);
      if (dyn.d_tag == DT_NEEDED_TAG && dyn.d_val == index) {
        // The existing tag holds its own reference; the one this call just took is given back, or
        // the string would count one user too many.
        vexa_elf_strtab_drop_ref(htab->dyn_string_pool, index);
        return 1;
      }
    }
  }
  // Has to come before the append, which fails when there is no .dynamic section or owner yet.
  if (!vexa_elf_make_dynamic_link_sections(library, info)) return -1;
  return vexa_elf_append_dynamic_tag(info, DT_NEEDED_TAG, index) ? 0 : -1;
}

asection *vexa_elf_find_tls_sections(vexa *output, vexa_link_info *info) {
  asection *tls = output->sections;
  while (tls != nullptr && (tls->flags & VEXA_SEC_THREAD_LOCAL) == 0) tls = tls->next;
  unsigned power = 0;
  // Only the unbroken run of thread-local sections after the first one is measured. With powers 3
  // and 5 in that run, the first section is raised to 5. With no such section, null and power 0
  // are recorded.
  for (asection *s = tls; s != nullptr && (s->flags & VEXA_SEC_THREAD_LOCAL) != 0; s = s->next)
    if (s->alignment_power > power) power = s->alignment_power;
  // The TLS block starts as aligned as its most aligned member.
  if (tls != nullptr) tls->alignment_power = power;
  if (elf_link_symbol_table *htab = elf_link_table_of(info)) htab->tls_section = {tls, power};
  return tls;
}

bool vexa_elf_strip_empty_dynamic_sections(vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return false;
  if (vexa_link_relocatable(info) || htab->dyn_owner == nullptr || htab->dynamic == nullptr) return true;
  // Dropping empty .rela.dyn and PLT output sections comes with the
  // dynamic output; until then they stay, empty.
  return true;
}

bool vexa_elf_fix_group_sections_of_inputs(vexa_link_info *info) {
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!vexa_is_elf(input) || elf_data_of(input) == nullptr) continue;
    // An input taken for its symbols alone contributes no sections, so it has no groups to resize.
    if (input->sections != nullptr && input->sections->sec_info_type == VEXA_SEC_INFO_JUST_SYMS) continue;
    if (!vexa_elf_fix_group_section_sizes(input, vexa_abs_section_ptr)) return false;
  }
  return true;
}

// Runs before vexa_elf_size_dynsym_hash_dynstr and depends on its order: export symbols, size
// versions, sweep, build version requirements, settle the stack, add link tags, call the late
// back-end hook, then add flag tags. False at any step ends the link's sizing; without an ELF hash
// table there is nothing to do and the result is true.
bool vexa_elf_prepare_dynamic_sections(vexa *output, const char *soname, const char *rpath, const char *filter,
                                       const char *audit, const char *depaudit,
                                       const char *const *auxiliary_filters, vexa_link_info *info,
                                       asection **interp) {
  if (interp != nullptr) *interp = nullptr;
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return true;
  // Entries made from now on start with offsets, not counts.
  htab->initial_got_refcount = int64_t(htab->initial_got_offset);
  htab->initial_plt_refcount = int64_t(htab->initial_plt_offset);
  const elf_backend_data *bed = vexa_is_elf(output) ? elf_backend_of(output) : nullptr;
  if (bed != nullptr && bed->size_sections_early != nullptr && !bed->size_sections_early(output, info)) return false;

  // True only when there is an owner for the linker-made sections and they have been created; a
  // static link skips all the tag and version work but still runs the back end's two hooks.
  bool dynamic = htab->dyn_owner != nullptr && htab->dyn_sections_made;
  if (dynamic) {
    // A library taken out again (as-needed) may have taken the pool with it.
    if (htab->dyn_string_pool == nullptr && (htab->dyn_string_pool = vexa_elf_strtab_init()) == nullptr) return false;
    // For an executable, a dynamic list is enough to start the walk; export_symbols then picks the
    // entries with force_dynamic set.
    if ((info->export_dynamic || (vexa_link_executable(info) && info->dynamic_list_present)) &&
        !export_symbols(info))
      return false;
    if (soname != nullptr && !append_string_tag(info, htab, DT_SONAME_TAG, soname)) return false;
    if (!vexa_elf_size_symbol_versions(output, info, soname)) return false;
  }

  // The sweep runs before the version requirements are built and before the init and fini lookups,
  // which must not count symbols of dropped sections.
  if (info->gc_sections && bed != nullptr && (bed->flags & ELF_BACKEND_CAN_GC_SECTIONS) != 0) hide_swept_symbols(info);
  if (dynamic && !vexa_elf_build_version_requirements(output, info)) return false;
  if (vexa_link_relocatable(info) && !vexa_elf_fix_group_sections_of_inputs(info)) return false;

  // Must start at 0, which decide_stack_flags takes as undecided.
  uint32_t stack_flags = 0;
  if (!decide_stack_flags(output, info, &stack_flags)) return false;
  if (elf_data_of(output) != nullptr && elf_output_of(output) != nullptr) elf_output_of(output)->stack_flags = stack_flags;

  if (dynamic) {
    if (interp != nullptr) *interp = vexa_find_linker_made_section(htab->dyn_owner, ".interp");
    if (!append_link_tags(output, info, htab, rpath, filter, auxiliary_filters, audit, depaudit)) return false;
  }

  if (bed != nullptr && bed->size_sections_late != nullptr && !bed->size_sections_late(output, info)) return false;
  // Flag tags come last because the late hook may still change info->flags or add its own tags.
  return !dynamic || append_flag_tags(output, info, htab);
}

// ---- dynamic symbol, hash and string sections ----

bool vexa_elf_skip_section_dynsym(vexa *, vexa_link_info *info, asection *section) {
  // True means that the output section gets no dynamic section symbol. SHT_NULL is let through
  // with PROGBITS and NOBITS, as the type may not have been set yet when this runs.
  const elf_section_extra *extra = elf_section_extra_of(section);
  uint32_t type = extra != nullptr ? extra->own_header.sh_type : SHT_NULL;
  if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS) return true;
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return true;
  // Once index sections are picked, they alone keep a section symbol, and relocations against
  // other sections have to be expressed relative to them.
  if (htab->text_index_output_section != nullptr)
    return section != htab->text_index_output_section && section != htab->data_index_output_section;
  if (htab->dyn_owner == nullptr) return false;
  // Before a pick, an output section is skipped if it holds the linker's own section of the same
  // name, such as .got or .dynamic.
  asection *own = vexa_find_linker_made_section(htab->dyn_owner, section->name);
  return own != nullptr && own->output_section == section;
}

// For back ends whose dynamic relocations need no section symbols; the count of them in
// vexa_elf_renumber_dynamic_symbols then stays 0.
bool vexa_elf_skip_every_section_dynsym(vexa *, vexa_link_info *, asection *) { return true; }

namespace {

// The first allocated, kept output section that may carry a section
// symbol, among the writable ones or the read-only ones; thread-local ones
// only when nothing else is there.
asection *pick_candidate(vexa *output, vexa_link_info *info, int writable) {
  asection *last = nullptr;
  for (asection *s = output->sections; s != nullptr; s = s->next) {
    if ((s->flags & (VEXA_SEC_EXCLUDE | VEXA_SEC_ALLOC)) != VEXA_SEC_ALLOC) continue;
    // A negative `writable` accepts both kinds, 0 asks for read-only sections and 1 for writable
    // ones.
    if (writable >= 0 && ((s->flags & VEXA_SEC_READONLY) == 0) != (writable != 0)) continue;
    if (vexa_elf_skip_section_dynsym(output, info, s)) continue;
    // Thread-local candidates overwrite each other here, so if nothing else qualifies the last one
    // is returned: with .tdata before .tbss, that is .tbss. Null means that no section qualified.
    last = s;
    if ((s->flags & VEXA_SEC_THREAD_LOCAL) == 0) return s;
  }
  return last;
}

}  // namespace

void vexa_elf_pick_index_section(vexa *output, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return;
  // Cleared first because pick_candidate asks vexa_elf_skip_section_dynsym, which would otherwise
  // accept nothing but an earlier pick.
  htab->text_index_output_section = nullptr;
  htab->text_index_output_section = pick_candidate(output, info, -1);
}

void vexa_elf_pick_index_sections(vexa *output, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return;
  htab->text_index_output_section = htab->data_index_output_section = nullptr;
  // The results wait in locals until both scans are over. Storing the text section before the data
  // scan would switch vexa_elf_skip_section_dynsym to its picked mode and reject the writable
  // candidates.
  asection *data = pick_candidate(output, info, 1);
  asection *text = pick_candidate(output, info, 0);
  htab->data_index_output_section = data;
  // Falling back to the data section keeps the text pointer set whenever any section was found,
  // and that pointer is what the skip test looks at.
  htab->text_index_output_section = text != nullptr ? text : data;
}

// Gives out dynamic symbol numbers from scratch on each call, so it can be repeated until
// size_gnu_hash fixes the final order. The result counts the null symbol at index 0, hence 1 for
// an empty table.
uint64_t vexa_elf_renumber_dynamic_symbols(vexa *output, vexa_link_info *info, uint64_t *section_symbol_count) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  uint64_t count = 0;
  if (htab == nullptr) return 1;
  bool section_symbols = info->output_type == vexa_link_output_shared || info->output_type == vexa_link_output_pie ||
                         htab->relocatable_executable;
  // Section symbols matter only to an output loaded at a varying address that has dynamic
  // relocations; they take the first numbers after the null symbol.
  if (section_symbols && htab->dynamic_relocs_present) {
    const elf_backend_data *bed = elf_backend_of(output);
    for (asection *s = output->sections; s != nullptr; s = s->next) {
      if ((s->flags & (VEXA_SEC_EXCLUDE | VEXA_SEC_ALLOC)) != VEXA_SEC_ALLOC) continue;
      bool skip = bed->skip_section_dynsym != nullptr ? bed->skip_section_dynsym(output, info, s)
                                                      : vexa_elf_skip_section_dynsym(output, info, s);
      if (!skip) ++count;
    }
  }
  if (section_symbol_count != nullptr) *section_symbol_count = count;
  vexa_elf_for_each_link_entry(info, [&count](elf_link_hash_entry *h) { return vexa_elf_number_local_dynamic_symbol(h, &count); });
  // ELF wants local symbols before global ones, so these follow the section symbols and
  // forced-local entries. `count` is the last number used: after two section symbols and no local
  // entries, the first one here gets 3.
  for (elf_dynamic_local *p = htab->dynamic_locals; p != nullptr; p = p->next) p->dynamic_index = long(++count);
  htab->local_dyn_symbol_count = count;
  vexa_elf_for_each_link_entry(info, [&count](elf_link_hash_entry *h) { return vexa_elf_number_global_dynamic_symbol(h, &count); });
  htab->dyn_symbol_count = count + 1;
  return count + 1;
}

// Returns 0 if memory runs out, which the callers treat as failure. For no names at all with
// optimizing on, it gives 0 for .hash, accepted there, and 1 for .gnu.hash.
uint64_t vexa_elf_bucket_count(vexa_link_info *info, const uint32_t *hashes, uint64_t count, bool gnu_hash) {
  static const uint64_t primes[] = {1, 3, 17, 37, 67, 97, 131, 197, 263, 521, 1031, 2053, 4099, 8209, 16411, 32771};
  // Without optimizing, the largest listed prime not above the count is taken: 100 names give 97
  // buckets, 1000 give 521. A .gnu.hash table gets at least 2.
  if (!info->optimize) {
    uint64_t best = 1;
    for (uint64_t p : primes)
      if (p <= count) best = p;
    return gnu_hash && best == 1 ? 2 : best;
  }
  // The search runs from a quarter of the count up to, but not including, twice the count. That
  // upper end is the starting answer, moved off a multiple of 32 for .gnu.hash: 16 names give 32,
  // hence 33.
  uint64_t min = count / 4 != 0 ? count / 4 : 1;
  if (gnu_hash && min < 2) min = 2;
  uint64_t max = 2 * count;
  uint64_t best = max + (gnu_hash && max % 32 == 0 ? 1 : 0);
  auto *counts = static_cast<uint64_t *>(vexa_heap_alloc((max != 0 ? max : 1) * sizeof(uint64_t)));
  if (counts == nullptr) return 0;
  elf_link_symbol_table *htab = elf_link_table_of(info);
  uint64_t word = htab != nullptr && htab->dyn_owner != nullptr ? elf_class_ops_of(htab->dyn_owner)->hash_word_bytes : 4;
  uint64_t symbols = htab != nullptr ? htab->dyn_symbol_count : count;
  uint64_t best_cost = ~uint64_t(0);
  unsigned no_improvement = 0;
  // A hundred tried sizes in a row without a better cost end the search, which keeps it affordable
  // for large tables. Sizes skipped below are not counted.
  for (uint64_t i = min; i < max && no_improvement < 100; ++i) {
    // With a multiple of 32, the bucket would fix the low five hash bits, which also select a bit
    // in the Bloom filter, so the two would no longer be independent.
    if (gnu_hash && i % 32 == 0) continue;
    memset(counts, 0, i * sizeof(uint64_t));
    for (uint64_t j = 0; j < count; ++j) ++counts[hashes[j] % i];
    uint64_t cost = (symbols + 2) * word;
    // Squaring the chain lengths favours even spreading: four names split 2 and 2 add 8, split 3
    // and 1 add 10.
    for (uint64_t j = 0; j < i; ++j) cost += counts[j] * counts[j];
    // Tables that spill over more 4096-byte pages are penalised by the square of the page count.
    // With 4-byte words a page holds 1024 buckets, so 1500 buckets give f = 2 and a cost four
    // times as high.
    uint64_t f = i / (4096 / word) + 1;
    cost *= f * f;
    if (cost < best_cost) {
      best_cost = cost;
      best = i;
      no_improvement = 0;
    } else {
      ++no_improvement;
    }
  }
  free(counts);
  return best;
}

namespace {

constexpr uint64_t DT_VERSYM_TAG = 0x6ffffff0;

// The name a hash is taken of: without the version of "name@VER".
std::string unversioned_name(const elf_link_hash_entry *h) {
  const char *name = h->base.root.string;
  if (h->version_state == elf_version_default || h->version_state == elf_version_hidden) {
    const char *at = strchr(name, '@');
    if (at != nullptr) return std::string(name, size_t(at - name));
  }
  return name;
}

void put_word(vexa *output, vexa_byte *at, uint64_t value, unsigned bytes) {
  vexa_put_bits(value, at, int(bytes * 8), output->target->byteorder == vexa_endian_big);
}

// The name hashes both hash sections need, taken in one walk of the
// symbols: in a large link each entry visited waits on memory.
struct dynamic_name_hashes {
  std::vector<uint32_t> sysv;          // each dynamic symbol's, in walk order
  std::vector<uint32_t> gnu;           // each one's that goes in .gnu.hash
  std::vector<uint32_t> gnu_by_index;  // the same by dynamic index
  uint64_t gnu_min = 0;                // the least such index
};

// The backend's test of a symbol for .gnu.hash, or the common one.
auto goes_in_hash_test(const elf_backend_data *bed) -> bool (*)(elf_link_hash_entry *) {
  // hash_dynamic_names and size_gnu_hash must apply the same test, or the counted hashes and the
  // symbols placed in the chains would not match.
  return bed->symbol_goes_in_hash != nullptr ? bed->symbol_goes_in_hash : vexa_elf_symbol_goes_in_hash;
}

void hash_dynamic_names(vexa_link_info *info, const elf_backend_data *bed, uint64_t symbols, bool sysv, bool gnu,
                        dynamic_name_hashes &hashes) {
  bool (*goes_in_hash)(elf_link_hash_entry *) = goes_in_hash_test(bed);
  if (gnu) hashes.gnu_by_index.assign(symbols, 0);
  // Starts one past the last index, so it stays at `symbols` when no symbol is hashed.
  hashes.gnu_min = symbols;
  if (!sysv && !gnu) return;
  vexa_elf_for_each_link_entry(info, [&](elf_link_hash_entry *h) {
    if (h->dynamic_index == -1) return true;
    std::string name;
    if (sysv) {
      name = unversioned_name(h);
      h->u.hash_value = vexa_elf_sysv_hash(name.c_str());
      hashes.sysv.push_back(uint32_t(h->u.hash_value));
    }
    // The index check keeps the write into gnu_by_index within the vector, which has one slot for
    // each dynamic symbol.
    if (gnu && goes_in_hash(h) && uint64_t(h->dynamic_index) < symbols) {
      // When both tables are wanted, the name was already stripped for the SysV hash and is
      // reused.
      if (!sysv) name = unversioned_name(h);
      uint32_t hash = vexa_elf_quarn_hash_value(name.c_str());
      hashes.gnu.push_back(hash);
      hashes.gnu_by_index[uint64_t(h->dynamic_index)] = hash;
      if (uint64_t(h->dynamic_index) < hashes.gnu_min) hashes.gnu_min = uint64_t(h->dynamic_index);
    }
    return true;
  });
}

// .hash: its two header words in a zeroed section; the final link writes
// the chains in the order fixed here.
bool size_sysv_hash(vexa *output, vexa_link_info *info, elf_link_symbol_table *htab, uint64_t symbols,
                    const std::vector<uint32_t> &hashes) {
  uint64_t buckets = vexa_elf_bucket_count(info, hashes.data(), hashes.size(), false);
  // Zero buckets with names to hash means the allocation failed; with none it is a valid result.
  if (buckets == 0 && !hashes.empty()) return false;
  htab->hash_bucket_count = buckets;
  asection *s = vexa_find_linker_made_section(htab->dyn_owner, ".hash");
  VEXA_ASSERT(s != nullptr);
  if (s == nullptr) return true;
  uint64_t entry = elf_section_extra_of(s)->own_header.sh_entsize;
  // put_word can store only these widths, so any other entry size is an internal error.
  if (entry != 1 && entry != 2 && entry != 4 && entry != 8) VEXA_ABORT();
  // Two header words, one word for each bucket, and one chain word for each dynamic symbol, the
  // null one included. With 3 buckets, 10 symbols and 4-byte entries that is 60 bytes.
  s->size = (2 + buckets + symbols) * entry;
  s->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, s->size));
  if (s->contents == nullptr) return false;
  put_word(output, s->contents, buckets, unsigned(entry));
  put_word(output, s->contents + entry, symbols, unsigned(entry));
  return true;
}

// .gnu.hash, complete: the hashed symbols move behind the others, grouped
// by bucket, and get their final dynamic indices here.
bool size_gnu_hash(vexa *output, vexa_link_info *info, elf_link_symbol_table *htab, uint64_t symbols,
                   const dynamic_name_hashes &names) {
  const elf_backend_data *bed = elf_backend_of(output);
  bool (*goes_in_hash)(elf_link_hash_entry *) = goes_in_hash_test(bed);
  const std::vector<uint32_t> &hashes = names.gnu;
  const std::vector<uint32_t> &by_index = names.gnu_by_index;
  const uint64_t min = names.gnu_min;
  uint64_t hashed = hashes.size();
  uint64_t buckets = vexa_elf_bucket_count(info, hashes.data(), hashed, true);
  if (buckets == 0) return false;
  asection *s = vexa_find_linker_made_section(htab->dyn_owner, ".gnu.hash");
  VEXA_ASSERT(s != nullptr);
  if (s == nullptr) return true;
  const unsigned address_bits = bed->class_ops->address_bits;
  const unsigned word = address_bits / 8;
  // An empty table still needs a valid form: a 16-byte header, one Bloom word and one bucket, so
  // 28 bytes on a 64-bit target. The zero Bloom word turns each lookup away. Dynamic indices are
  // left unchanged here.
  if (hashed == 0) {
    s->size = 20 + word;
    s->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, s->size));
    if (s->contents == nullptr) return false;
    put_word(output, s->contents, 1, 4);
    put_word(output, s->contents + 4, 1, 4);
    put_word(output, s->contents + 8, 1, 4);
    return true;
  }
  unsigned maskbitslog2;
  if (hashed < 4) {
    maskbitslog2 = 5;
  } else {
    // f is the position of the highest set bit, and the bit below it decides whether to round up.
    // 100 names (f = 6, next bit set) give 2^10 filter bits; 70 names (next bit clear) give 2^9.
    // That is roughly 5 to 11 bits for each name.
    unsigned f = 63 - unsigned(__builtin_clzll(hashed));
    maskbitslog2 = ((hashed >> (f - 1)) & 1) != 0 ? f + 4 : f + 3;
  }
  const unsigned shift1 = address_bits == 64 ? 6 : 5;
  // The filter needs at least one full word; with 64-bit words a value of 5 would make the shift
  // for maskwords below negative.
  if (address_bits == 64 && maskbitslog2 == 5) maskbitslog2 = 6;
  if (address_bits != 64 && address_bits != 32) VEXA_ABORT();
  const uint64_t maskbits = uint64_t(1) << maskbitslog2;
  // Being a power of two, the word count can be used as a mask when a hash picks its word. 1024
  // bits make 16 words of 64 bits.
  const uint64_t maskwords = uint64_t(1) << (maskbitslog2 - shift1);
  const uint64_t mask = (uint64_t(1) << shift1) - 1;
  const unsigned shift2 = maskbitslog2;

  std::vector<uint64_t> counts(buckets, 0), next(buckets, 0);
  for (uint32_t h : hashes) ++counts[h % buckets];
  // The first index covered by the chains. With 10 symbols of which 4 are hashed, it is 6, and the
  // hashed ones end up as 6 to 9.
  const uint64_t symindx = symbols - hashed;
  uint64_t running = symindx;
  s->size = 16 + maskbits / 8 + 4 * (buckets + hashed);
  s->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, s->size));
  if (s->contents == nullptr) return false;
  vexa_byte *bucket_words = s->contents + 16 + maskbits / 8;
  vexa_byte *chain = bucket_words + 4 * buckets;
  put_word(output, s->contents, buckets, 4);
  put_word(output, s->contents + 4, symindx, 4);
  put_word(output, s->contents + 8, maskwords, 4);
  put_word(output, s->contents + 12, shift2, 4);
  // Each bucket gets a consecutive range of indices, and next[b] is the next free one. Counts of
  // 2, 0 and 2 starting from 6 give bucket words 6, 0 and 8; the zero marks an empty bucket.
  for (uint64_t b = 0; b < buckets; ++b) {
    next[b] = running;
    if (counts[b] != 0) put_word(output, bucket_words + 4 * b, running, 4);
    running += counts[b];
  }
  VEXA_ASSERT(running == symbols);

  std::vector<uint64_t> bloom(maskwords, 0);
  // Unhashed symbols found above the first hashed one move down to fill the gaps. If 4, 6, 7 and 9
  // of 10 symbols are hashed, then 5 and 8 are renumbered 4 and 5 in walk order. Those below
  // `min`, the locals among them, keep their numbers.
  uint64_t local = min;
  vexa_elf_for_each_link_entry(info, [&](elf_link_hash_entry *h) {
    if (h->dynamic_index == -1) return true;
    uint64_t index = uint64_t(h->dynamic_index);
    if (index >= symbols || !goes_in_hash(h)) {
      if (index >= min) h->dynamic_index = int64_t(local++);
      return true;
    }
    uint32_t hash = by_index[index];
    // The hash is looked up by the old index, so it must be read before dynamic_index is
    // overwritten below.
    uint64_t b = hash % buckets;
    // Each name sets two bits in one filter word. For hash 0x12345 with 16 words of 64 bits and
    // shift2 = 10, the word is 13 and the bits are 5 and 8.
    bloom[(hash >> shift1) & (maskwords - 1)] |= (uint64_t(1) << (hash & mask)) | (uint64_t(1) << ((hash >> shift2) & mask));
    // Bit 0 of a chain word marks the end of its bucket, so the hash gives up that bit. counts[b]
    // runs down as names are placed and reaches 0 at the bucket's last one.
    uint32_t value = (hash & ~1u) | (--counts[b] == 0 ? 1u : 0u);
    put_word(output, chain + 4 * (next[b] - symindx), value, 4);
    h->dynamic_index = int64_t(next[b]++);
    return true;
  });
  for (uint64_t i = 0; i < maskwords; ++i) put_word(output, s->contents + 16 + i * word, bloom[i], word);
  return true;
}

// The string references of .dynamic, the locals and the entries become
// final offsets once the table is finalised.
void finalise_dynamic_strings(vexa_link_info *info, elf_link_symbol_table *htab) {
  // Must run exactly once and after all strings are added: before it, the values below are pool
  // indices, and a second pass would take the new offsets for indices.
  elf_strtab_pool *pool = htab->dyn_string_pool;
  vexa_elf_strtab_finalize(pool);
  if (info->callbacks != nullptr && info->callbacks->examine_dynamic_strtab != nullptr)
    info->callbacks->examine_dynamic_strtab(pool);
  if (htab->dynamic != nullptr && htab->dynamic->contents != nullptr) {
    const elf_class_ops *ops = elf_class_ops_of(htab->dyn_owner);
    for (uint64_t at = 0; at + ops->dyn_bytes <= htab->dynamic->size; at += ops->dyn_bytes) {
      Elf_Internal_Dyn dyn;
      ops->swap_dyn_in(htab->dyn_owner, htab->dynamic->contents + at, &dyn);
      switch (dyn.d_tag) {
        case DT_NEEDED_TAG:
        case DT_SONAME_TAG:
        case DT_RPATH_TAG:
        case DT_RUNPATH_TAG:
        case DT_AUDIT_TAG:
        case DT_DEPAUDIT_TAG:
        case DT_AUXILIARY_TAG:
        case DT_FILTER_TAG:
          dyn.d_val = vexa_elf_strtab_offset(pool, dyn.d_val);
          break;
        case DT_STRSZ_TAG:
          dyn.d_val = vexa_elf_strtab_size(pool);
          break;
        default:
          // Continues the loop over the records, so tags that hold no string are not written back.
          continue;
      }
      ops->swap_dyn_out(htab->dyn_owner, &dyn, htab->dynamic->contents + at);
    }
  }
  for (elf_dynamic_local *p = htab->dynamic_locals; p != nullptr; p = p->next)
    p->isym.st_name = vexa_elf_strtab_offset(pool, p->isym.st_name);
  vexa_elf_for_each_link_entry(info, [pool](elf_link_hash_entry *h) { return vexa_elf_finalise_dynstr_offset(h, pool); });
  vexa_elf_finalise_version_strings(htab->dyn_owner, htab);
}

}  // namespace

// Follows vexa_elf_prepare_dynamic_sections and fixes the sizes that depend on the final symbol
// count. Without dynamic sections it stops after the index sections are picked and, if the back
// end asks for it, the symbols are numbered.
bool vexa_elf_size_dynsym_hash_dynstr(vexa *output, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return true;
  const elf_backend_data *bed = vexa_is_elf(output) ? elf_backend_of(output) : nullptr;
  // The pick comes before the numbering because the default skip test then counts section symbols
  // only for the picked sections.
  if (bed != nullptr && bed->pick_index_sections != nullptr) bed->pick_index_sections(output, info);
  bool always = bed != nullptr && (bed->flags & ELF_BACKEND_ALWAYS_RENUMBER_DYNSYM) != 0;
  uint64_t symbols = 0;
  if (htab->dyn_sections_made || always) symbols = vexa_elf_renumber_dynamic_symbols(output, info, nullptr);
  if (!htab->dyn_sections_made || bed == nullptr || htab->dyn_owner == nullptr) return true;
  if (htab->dyn_string_pool == nullptr && (htab->dyn_string_pool = vexa_elf_strtab_init()) == nullptr) return false;

  asection *versym = vexa_find_linker_made_section(htab->dyn_owner, ".gnu.version");
  VEXA_ASSERT(versym != nullptr);
  if (versym != nullptr && (versym->flags & VEXA_SEC_EXCLUDE) == 0) {
    // Each dynamic symbol has a 2-byte version entry, the null symbol included.
    versym->size = 2 * symbols;
    versym->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, versym->size));
    if (versym->contents == nullptr || !vexa_elf_append_dynamic_tag(info, DT_VERSYM_TAG, 0)) return false;
  }
  if (htab->dynsym != nullptr) {
    htab->dynsym->size = symbols * bed->class_ops->sizeof_sym;
    // The zeroed memory already provides the null symbol at index 0; the other records are filled
    // in after this function.
    htab->dynsym->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, htab->dynsym->size));
    if (htab->dynsym->contents == nullptr) return false;
  }
  htab->hash_bucket_count = 0;
  const bool gnu_hash = info->emit_gnu_hash && bed->hash_translation_hook == nullptr;
  dynamic_name_hashes hashes;
  // The names are hashed after the numbering, as gnu_by_index is keyed by it, and before
  // size_gnu_hash, which changes the indices.
  hash_dynamic_names(info, bed, symbols, info->emit_hash, gnu_hash, hashes);
  if (info->emit_hash && !size_sysv_hash(output, info, htab, symbols, hashes.sysv)) return false;
  if (gnu_hash && !size_gnu_hash(output, info, htab, symbols, hashes)) return false;

  // Tags with string values have to be in .dynamic by now, since their indices are translated
  // here. The size of .dynstr is read afterwards, when it is final.
  finalise_dynamic_strings(info, htab);
  if (asection *dynstr = vexa_find_linker_made_section(htab->dyn_owner, ".dynstr"))
    dynstr->size = vexa_elf_strtab_size(htab->dyn_string_pool);
  // One terminating DT_NULL plus the spare ones, so 5 spare tags add 6 records. A loader stops at
  // the first DT_NULL, so a tag appended after this loop would not be seen.
  for (unsigned i = 0; i <= info->spare_dynamic_tags; ++i)
    if (!vexa_elf_append_dynamic_tag(info, DT_NULL_TAG, 0)) return false;
  return true;
}
