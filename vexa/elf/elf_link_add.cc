// Adding an ELF object or shared library to a link: warning sections, the
// dynamic section of a library, the tentative addition of an as-needed
// library, each global symbol through merging and the generic state
// machine, non-default versions and weak-alias rings.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/format.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_stabs.h"
#include "vexa/elf/elf_link_hooks.h"
#include "vexa/elf/elf_link_journal.h"
#include "vexa/elf/elf_synthetic.h"

using namespace vexa_elf_detail;

namespace {

// st_info packs two fields: 0x12 splits into binding 1 (STB_GLOBAL) and type 2 (STT_FUNC).
unsigned st_bind(const Elf_Internal_Sym *sym) { return sym->st_info >> 4; }
unsigned st_type(const Elf_Internal_Sym *sym) { return sym->st_info & 0xf; }

constexpr flagword common_section_flags_lto = 0x209001;
constexpr flagword tcommon_section_flags = 0x101401;
// A section's alignment power stays below 63 (the writer refuses more).
constexpr unsigned max_common_alignment_power = 63;

// The state shared by all global symbols of one input.
struct input_state {
  vexa *input;
  vexa_link_info *info;
  elf_link_symbol_table *htab;
  const elf_backend_data *bed;
  elf_file_data *data;
  bool dynamic;
  // True once the library counts as part of the link; the needed test at the end of
  // add_one_elf_symbol then no longer runs. An ordinary object starts with it true.
  bool add_needed;
  Elf_Internal_Shdr *symtab_hdr;
  size_t first_global;
  size_t symcount;  // global symbols read
  // Two bytes per symbol, or null when the input has no version table. add_object_symbols moves it
  // on to the first global, so it is indexed by the position among the globals and not in the
  // whole table.
  const vexa_byte *versym;
  const vexa_byte *versym_end;
  // The symbol being added, when it was hashed ahead (see lookahead).
  const char *hashed_name;
  // Holds a meaningful value only while hashed_name is not null.
  uint64_t hash;
  // Weak data definitions of a shared library, kept until every symbol is in so that
  // link_weak_aliases can look for strong partners.
  std::vector<elf_link_hash_entry *> weaks;
  // Definitions spelled name@VER in ordinary objects, kept for link_nondefault_versions.
  std::vector<elf_link_hash_entry *> nondefault;
};

// The smallest power whose 2^power is at least `value`: 0 and 1 give 0, 8 gives 3, 9 gives 4.
// Values above 2^63 give 64, and the test of power before the shift keeps it from shifting by 64,
// which is undefined.
unsigned ceil_log2(uint64_t value) {
  unsigned power = 0;
  while (power < 64 && (uint64_t(1) << power) < value) ++power;
  return power;
}

// The version name of a versioned symbol, or null with the message given.
const char *version_name(input_state &s, const char *name, const Elf_Internal_Sym *sym, unsigned number,
                         bool *failed) {
  *failed = false;
  // A reference takes its number from the versions this file needs from others, a definition from
  // the versions it defines itself. The caller may have turned the symbol into a reference
  // already, so the current st_shndx decides.
  if (sym->st_shndx == SHN_UNDEF) {
    for (Elf_Internal_Verneed *t = s.data->verref; t != nullptr; t = t->vn_nextref)
      for (Elf_Internal_Vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
        if (a->vna_other == number) {
          if (a->vna_nodename != nullptr) return a->vna_nodename;
          // A match without a name is reported like no match at all.
          goto bad_needed;
        }
  bad_needed:
    _vexa_emit_error_message("%pB: %s: invalid needed version %d", s.input, name, (int)number);
    *failed = true;
    return nullptr;
  }
  // This comes before the shortcut for 0 and 1, so number 1 is refused in a file that defines no
  // versions.
  if (number > s.data->verdef_count) {
    _vexa_emit_error_message("%pB: %s: invalid version %u (max %d)", s.input, name, number, (int)s.data->verdef_count);
    *failed = true;
    return nullptr;
  }
  // The base version has no name of its own; a hidden symbol with number 0 or 1 thus ends up as
  // "name@".
  if (number <= 1) return "";
  // Version numbers count from 1 and the array from 0: number 3 of 3 reads verdef[2].
  const char *text = s.data->verdef != nullptr ? s.data->verdef[number - 1].vd_nodename : nullptr;
  if (text == nullptr) {
    _vexa_emit_error_message("%pB: %s: invalid version %u (max %d)", s.input, name, number, (int)s.data->verdef_count);
    *failed = true;
  }
  return text;
}

// Turns an as-needed library into a needed one, because of the symbol just added. Clearing
// DYN_AS_NEEDED is what later makes add_object_symbols keep the journalled changes instead of
// rolling them back.
bool become_needed(input_state &s, elf_link_hash_entry *h, vexa *old_input, const char *name) {
  const vexa_link_callback_table *cb = s.info->callbacks;
  const char *soname = vexa_elf_needed_name(s.input);
  if (cb != nullptr && cb->print_map_info != nullptr) cb->print_map_info("%!", soname, old_input, name);
  (void)h;
  // A library marked DYN_NO_NEEDED may not satisfy a reference from another input by itself: the
  // user has to name it, so the link fails here.
  if (old_input != nullptr && (s.data->library_class & DYN_NO_NEEDED) != 0) {
    _vexa_emit_error_message("%pB: undefined reference to symbol '%s'", old_input, name);
    vexa_set_error(vexa_err_shared_library_not_given);
    return false;
  }
  s.data->library_class &= ~DYN_AS_NEEDED;
  if (!vexa_elf_make_dynamic_link_sections(s.input, s.info)) return false;
  // Keeps later symbols of this input from going through the decision again.
  s.add_needed = true;
  return true;
}

// Adds global symbol `index` (position in the symbol table); false fails the input.
bool add_one_elf_symbol(input_state &s, Elf_Internal_Sym *isym, size_t index, elf_link_hash_entry **slot) {
  // The steps depend on their order: section and binding are settled first, then the versioned
  // spelling, since merging looks the entry up by that name. Merging may still change section,
  // value and whether this counts as a definition, so the marks, size, type and dynamic-symbol
  // decisions come after it and after the generic add.
  vexa *input = s.input;
  vexa_link_info *info = s.info;
  elf_link_symbol_table *htab = s.htab;
  const elf_backend_data *bed = s.bed;
  unsigned bind = st_bind(isym);
  unsigned type = st_type(isym);

  bool common = hook_is_common(input, isym);
  if (common && info->inhibit_common_definition) {
    // Changed in the symbol itself, so that the later tests of st_shndx, the version lookup
    // included, see a plain reference.
    isym->st_shndx = SHN_UNDEF;
    common = false;
  }

  // A strong reference and a strong common keep flags at 0; for them the section passed along
  // tells the generic code what they are.
  flagword flags = 0;
  // With ELF_FILE_BAD_SYMTAB the whole table is read, locals included, so they are just passed
  // over and their slot stays null. In a well-ordered table a local here contradicts sh_info: a
  // shared library only gets the message, an object fails.
  if (bind == STB_LOCAL) {
    if ((s.data->bits & ELF_FILE_BAD_SYMTAB) != 0) return true;
    const char *table_name = vexa_elf_section_string(input, s.data->ehdr.e_shstrndx, s.symtab_hdr->sh_name);
    _vexa_emit_error_message("%pB: %s local symbol at index %lu (>= sh_info of %lu)", input,
                             table_name != nullptr ? table_name : "", (unsigned long)index,
                             (unsigned long)s.first_global);
    if (s.dynamic) return true;
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if (bind == STB_GLOBAL) {
    if (isym->st_shndx != SHN_UNDEF && !common) flags = VEXA_SYM_GLOBAL;
  } else if (bind == STB_WEAK) {
    flags = VEXA_SYM_WEAK;
  } else if (bind == STB_GNU_UNIQUE) {
    flags = VEXA_SYM_GNU_UNIQUE;
  }

  vexa_vma value = isym->st_value;
  asection *sec;
  bool discarded = false;
  if (isym->st_shndx == SHN_UNDEF) {
    sec = vexa_und_section_ptr;
  } else if (isym->st_shndx == SHN_ABS) {
    sec = vexa_abs_section_ptr;
  } else if (isym->st_shndx == SHN_COMMON) {
    sec = vexa_com_section_ptr;
    // For a common symbol st_value is the alignment and the generic code wants the size: 40 bytes
    // aligned to 16 pass 40 here, and the 16 becomes alignment power 4 further down.
    value = isym->st_size;
  } else {
    // Reserved indexes not handled above, and indexes without a section, end up as absolute
    // symbols.
    sec = isym->st_shndx < SHN_LORESERVE ? vexa_elf_section_from_index(input, isym->st_shndx) : nullptr;
    if (sec == nullptr) {
      sec = vexa_abs_section_ptr;
    } else if (elf_section_discarded(sec)) {
      // The section was dropped in favour of another copy, so the symbol becomes a reference that
      // the kept copy can satisfy. `discarded` remembers this for the output_index mark below.
      sec = vexa_und_section_ptr;
      isym->st_shndx = SHN_UNDEF;
      discarded = true;
    } else if ((input->flags & (EXEC_P | DYNAMIC)) != 0) {
      // In executables and shared libraries st_value is an address, while the hash table keeps
      // offsets into the section: 0x4010 in a section at 0x4000 becomes 0x10. In relocatable
      // objects it is an offset already.
      value -= sec->vma;
    }
  }

  // The look-ahead found the name in the checked name table already.
  const char *name = s.hashed_name != nullptr ? s.hashed_name
                     : isym->st_name <= 0xffffffffu
                         ? vexa_elf_section_string(input, s.symtab_hdr->sh_link, (unsigned)isym->st_name)
                         : nullptr;
  if (name == nullptr) return false;

  // Neither can be linked as written: a weak common would stay an
  // unallocated definition, and the alignment must fit a section's.
  if (common && bind == STB_WEAK) {
    _vexa_emit_error_message("%pB: symbol `%s' can not be both weak and common", input, name);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  // The power must stay below 63: an alignment of 2^62 passes, 2^62 + 1 rounds up to 63 and is
  // refused.
  if (common && isym->st_shndx == SHN_COMMON && ceil_log2(isym->st_value) >= max_common_alignment_power) {
    _vexa_emit_error_message("%pB: alignment %#lx of common symbol `%s' is too large", input,
                             (unsigned long)isym->st_value, name);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }

  // The section is looked up before it is made, so all such commons of one input share it. Other
  // commons stay in the link-wide common section.
  if (isym->st_shndx == SHN_COMMON && elf_is_plugin_input(input)) {
    asection *c = vexa_find_section(input, "COMMON");
    if (c == nullptr) c = vexa_add_section_with_flags(input, "COMMON", common_section_flags_lto);
    if (c == nullptr) return false;
    // From here on `sec` is a section owned by this input, which is why the alignment step below
    // also looks at section flags and not only at st_shndx.
    sec = c;
  } else if (isym->st_shndx == SHN_COMMON && type == STT_TLS && !vexa_link_relocatable(info)) {
    asection *c = vexa_find_section(input, ".tcommon");
    if (c == nullptr) c = vexa_add_section_with_flags(input, ".tcommon", tcommon_section_flags);
    if (c == nullptr) return false;
    sec = c;
  }

  // Nothing is entered for a thread-local symbol of a symbols-only input, and its slot stays null.
  if (type == STT_TLS && sec->sec_info_type == VEXA_SEC_INFO_JUST_SYMS) return true;
  // Absolute symbols count as definitions; undefined and common ones do not. Later steps may
  // withdraw this.
  bool definition = !vexa_is_und_section(sec) && !vexa_is_com_section(sec);

  elf_merge_result m{};
  m.type_change_ok = (bed->flags & ELF_BACKEND_TYPE_CHANGE_OK) != 0;

  // A versioned symbol of a shared library becomes name@VER or name@@VER.
  const char *plain = name;
  size_t plain_length = 0;
  bool built_name = false;
  unsigned vernum = 0;
  if (s.versym != nullptr) {
    // With first_global 3, index 5 reads bytes 4 and 5 after s.versym, which already points at
    // entry 3. The table can be shorter than the symbol table, hence the check for each symbol.
    const vexa_byte *v = s.versym + 2 * (index - s.first_global);
    if (v + 2 > s.versym_end) {
      _vexa_emit_error_message("%pB: not enough version information", input);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    Elf_Internal_Versym iver;
    vexa_elf_swap_versym_in(input, v, &iver);
    vernum = iver.vs_vers;
  } else if (info->create_default_imported_symver) {
    // Without a version table the number of the last version definition stands in, or 0 when there
    // is none, which leaves the name plain.
    vernum = s.data->verdef_count;
  }
  // The top bit marks a version that is not the default: 0x8003 is hidden with number 3 and a
  // definition becomes name@VER, while 0x0003 gives name@@VER.
  bool hidden = (vernum & 0x8000) != 0;
  unsigned number = vernum & 0x7fff;
  // Numbers 0 and 1 leave the name plain unless hidden, and so does an absolute symbol that is not
  // a function.
  if (hidden || (number > 1 && (!vexa_is_abs_section(sec) || hook_symbol_is_function(bed, type)))) {
    bool failed;
    const char *verstr = version_name(s, name, isym, number, &failed);
    if (failed) {
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    size_t namelen = strlen(name), verlen = strlen(verstr);
    // Only a definition can be the default version, so a reference always gets a single '@'.
    bool twice = isym->st_shndx != SHN_UNDEF && !hidden;
    // Three extra bytes cover two '@' and the ending zero: "foo" and "V1" take at most 3 + 2 + 3 =
    // 8 bytes for "foo@@V1".
    char *versioned = static_cast<char *>(vexa_hash_allocate(&info->hash->table, (unsigned)(namelen + verlen + 3)));
    if (versioned == nullptr) return false;
    char *p = versioned;
    memcpy(p, name, namelen);
    p += namelen;
    *p++ = '@';
    if (twice) *p++ = '@';
    memcpy(p, verstr, verlen + 1);
    name = versioned;
    plain_length = namelen;
    built_name = true;
    // A version match needs no further check: the decoration says it.
    if (twice) m.matched = false;
  }

  // Definitions of such an input are hidden before merging, so that merging already sees the
  // visibility. Internal is stricter than hidden and stays, as do the bits of st_other above the
  // two visibility bits.
  if (input->no_export && !vexa_is_und_section(sec) && elf_visibility(isym->st_other) != STV_INTERNAL)
    isym->st_other = (unsigned char)((isym->st_other & ~3u) | STV_HIDDEN);

  m.section = sec;
  m.value = value;
  // A versioned spelling is hashed from the plain name's hash, which the
  // look-ahead may have worked out, and so are the spellings made from it.
  bool plain_hashed = s.hashed_name != nullptr && s.hashed_name == plain;
  // Zero only stands for "not hashed yet"; a versioned name gets its plain hash worked out just
  // below.
  uint64_t plain_hash = plain_hashed ? s.hash : 0;
  if (built_name) {
    if (!plain_hashed) plain_hash = vexa_hash_string(plain);
    m.hashed_name = name;
    // Goes on from the plain hash over the suffix alone: for "foo@@V1" the hash of "foo" is
    // extended by "@@V1".
    m.hash = vexa_hash_string_extended(plain_hash, plain_length, name + plain_length);
  } else if (plain_hashed) {
    m.hashed_name = name;
    m.hash = s.hash;
  }
  if (!vexa_elf_merge_symbol(input, info, name, isym, &m)) return false;
  // A skipped symbol still names the entry: this input's relocations and
  // output symbols then reach the definition that was kept.
  elf_link_hash_entry *named = m.entry;
  // `named` is the entry under the symbol's own name, `h` the one its indirections lead to. They
  // are often the same, but marks and hiding have to treat them apart when they differ.
  elf_link_hash_entry *h = elf_follow_links(named);
  *slot = h;
  if (m.skip) return true;
  sec = m.section;
  value = m.value;
  // Merging may replace the section, which can take the definition away but cannot make one out of
  // a reference or a common.
  definition = definition && !vexa_is_und_section(sec) && !vexa_is_com_section(sec);

  if (m.override_input != nullptr && m.matched) {
    // An overridden symbol no longer counts as this input's definition. The exception below is an
    // as-needed library recorded as the first to define a name that ordinary objects refer to: it
    // counts again, so the test at the end can still make the library needed.
    definition = false;
    if (htab->first_definition_table != nullptr && (s.data->library_class & DYN_AS_NEEDED) != 0 &&
        h->base.non_ir_ref_regular) {
      auto *first = reinterpret_cast<elf_first_definition_entry *>(
          vexa_hash_lookup_hashed(htab->first_definition_table, name, m.hash, false, false));
      if (first != nullptr && first->abfd == input) definition = true;
    }
  }

  if (h->version_state != elf_version_none && definition && number > 1 && s.data->verdef != nullptr) {
    // An absolute data symbol took no version decoration, so its number
    // has not been checked against the table yet.
    if (number > s.data->verdef_count || s.data->verdef[number - 1].vd_nodename == nullptr) {
      _vexa_emit_error_message("%pB: %s: invalid version %u (max %d)", input, name, number,
                               (int)s.data->verdef_count);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    h->version_info.verdef = &s.data->verdef[number - 1];
  }

  // The entry found by merging is handed in, and the pointer is read back afterwards: the add may
  // have changed which entry the name stands for, so `named`, `h` and the slot are all taken anew.
  vexa_link_hash_entry *entry = &named->base;
  if (!_vexa_generic_link_add_one_symbol_hashed(info, m.override_input != nullptr ? m.override_input : input, name,
                                                m.hash, flags, sec, value, nullptr, false,
                                                (bed->flags & ELF_BACKEND_COLLECT) != 0, &entry))
    return false;
  named = elf_entry(entry);
  h = elf_follow_links(named);
  *slot = h;
  // A copy in a discarded group member leaves the entry to the kept copy:
  // only an entry that nothing else defines is dropped from the output.
  bool defined_elsewhere = h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak ||
                           h->base.kind == vexa_linksym_common;
  // -3 marks the entry as dropped. A later input that supplies a definition or a common lifts the
  // mark back to -1.
  if (discarded && !defined_elsewhere) h->output_index = -3;
  else if (!discarded && defined_elsewhere && h->output_index == -3) h->output_index = -1;

  // Functions are left out, since the ring serves data that two names share. An entry that has an
  // alias already is not collected again.
  if (s.dynamic && definition && (flags & VEXA_SYM_WEAK) != 0 && !hook_symbol_is_function(bed, type) &&
      h->u.alias == nullptr)
    s.weaks.push_back(h);

  if (h->base.kind == vexa_linksym_common) {
    if (isym->st_shndx == SHN_COMMON) {
      // The stricter of the earlier and the new alignment wins: old power 5 against st_value 16,
      // power 4, stays 5. The generic add may have replaced the record, so the old value comes
      // from merging.
      h->base.u.c.p->alignment_power = std::max(m.old_alignment, ceil_log2(isym->st_value));
    } else if (vexa_is_com_section(sec) || (sec->flags & VEXA_SEC_IS_COMMON) != 0) {
      // A common in a section other than the standard one takes its alignment from that section,
      // as its st_shndx does not say SHN_COMMON.
      h->base.u.c.p->alignment_power = std::max(m.old_alignment, sec->alignment_power);
    }
  }

  // Reference and definition marks.
  bool dynsym = false;
  if (elf_is_plugin_input(input)) {
    // Inputs read through the plugin leave the regular and dynamic marks alone; only a strong
    // reference is noted, for the needed test at the end.
    if (!definition && (flags & VEXA_SYM_WEAK) == 0) h->strong_ref_by_ir = 1;
  } else if (!s.dynamic) {
    if (!definition) {
      h->ref_by_regular = 1;
      if ((flags & VEXA_SYM_WEAK) == 0) h->strong_ref_by_regular = 1;
    } else {
      h->def_by_regular = 1;
      if (h->def_by_dynamic) {
        // The ordinary object's definition takes over from the library's, and the library counts
        // as a user of the symbol from then on, which keeps the symbol dynamic.
        h->def_by_dynamic = 0;
        h->ref_by_dynamic = 1;
      }
    }
  } else {
    if (!definition) {
      // Set on both entries, so that the name's own entry shows the library's use even when it
      // leads to another one.
      h->ref_by_dynamic = named->ref_by_dynamic = 1;
    } else {
      h->def_by_dynamic = named->def_by_dynamic = 1;
    }
  }
  // A symbol goes into the dynamic table when both sides know it: ordinary objects and libraries.
  // Anything but an executable exports its ordinary symbols anyway, and a library symbol also
  // follows an alias that is dynamic already. A name made local that leads elsewhere is left out.
  if (!(named != h && named->made_local)) {
    if (!s.dynamic)
      dynsym = !vexa_link_executable(info) || h->def_by_dynamic || h->ref_by_dynamic;
    else
      dynsym = h->def_by_regular || h->ref_by_regular ||
               (h->in_alias_ring && h->u.alias != nullptr && h->u.alias->dynamic_index != -1);
  }

  vexa *old_input = m.old_input;
  if ((definition || (m.override_input == nullptr && h->base.kind == vexa_linksym_common)) &&
      !(named != h && named->version_state == elf_version_hidden)) {
    // A definition of name@@VER must also be found as plain name. SIZE_MAX tells the callee that
    // the name was not built here, so no plain length is known. It is given the addresses of
    // old_input and dynsym, so both have to be taken as possibly changed below.
    if (!vexa_elf_add_default_version_symbols(input, info, h, name, m.hash,
                                              built_name ? plain_length : SIZE_MAX, plain_hash, isym,
                                              sec, value, &old_input, &dynsym)) return false;
  }

  // A common symbol met a real definition, in either order, and the definition was kept. Users of
  // the common may count on its alignment, so it is compared with what the definition offers.
  if ((m.old_alignment != 0 || vexa_is_com_section(m.section) || isym->st_shndx == SHN_COMMON) &&
      h->base.kind != vexa_linksym_common) {
    if (h->base.kind != vexa_linksym_defined && h->base.kind != vexa_linksym_defined_weak) {
      VEXA_ASSERT(false);
    } else {
      uint32_t low = (uint32_t)h->base.u.def.value;
      // The trailing zero bits of the offset bound the alignment: 0x18 gives 3, that is 8 bytes.
      // Offset 0 sets no bound, and __builtin_ctz(0) is undefined, hence the case of its own.
      unsigned symbol_align = low == 0 ? ~0u : (unsigned)__builtin_ctz(low);
      asection *dsec = h->base.u.def.section;
      unsigned normal_align = symbol_align;
      // Only in an ordinary object does the section's alignment limit the result as well: offset
      // 0x18 gives min(3, 4) = 3 in a section of power 4, offset 0x20 gives min(5, 4) = 4.
      if (dsec != nullptr && dsec->owner != nullptr && !elf_is_shared_library(dsec->owner) &&
          !elf_is_plugin_input(dsec->owner))
        normal_align = std::min(symbol_align, dsec->alignment_power);
      unsigned common_align;
      vexa *common_file, *normal_file;
      // A non-zero old alignment means that the earlier symbol was the common one and this input
      // brought the definition; otherwise the roles are swapped.
      if (m.old_alignment != 0) {
        common_align = m.old_alignment;
        common_file = old_input;
        normal_file = input;
      } else {
        common_align = ceil_log2(isym->st_value);
        common_file = input;
        normal_file = old_input;
      }
      // Power 3 against a common aligned to 16, power 4, warns with the values 8 and 16. This is
      // only a warning, and the link goes on.
      if (normal_align < common_align) {
        if (normal_file != nullptr)
          _vexa_emit_error_message(
              "warning: alignment %u of normal symbol `%s' in %pB is smaller than %u used by the common "
              "definition in %pB",
              1u << (normal_align & 31), name, normal_file, 1u << (common_align & 31), common_file);
        else
          _vexa_emit_error_message(
              "warning: alignment %u of common symbol `%s' in %pB is greater than the alignment (%u) of its "
              "section %pA",
              1u << (common_align & 31), name, common_file, 1u << (normal_align & 31), dsec);
        _vexa_emit_error_message("warning: NOTE: alignment discrepancies can cause real problems.  Investigation is advised.");
      }
    }
  }

  // A definition sets the size even over an earlier one, with a warning when they differ and
  // merging did not allow it. A reference or common only fills in a size still unknown.
  if (isym->st_size != 0 && !vexa_is_und_section(sec)) {
    if (definition) {
      if (h->symbol_size != 0 && h->symbol_size != isym->st_size) {
        if (!m.size_change_ok) {
          _vexa_emit_error_message("warning: size of symbol `%s' changed from %lu in %pB to %lu in %pB", name,
                                   (unsigned long)h->symbol_size, old_input, (unsigned long)isym->st_size, input);
          _vexa_emit_error_message("warning: NOTE: size discrepancies can cause real problems.  Investigation is advised.");
        }
      }
      h->symbol_size = isym->st_size;
    } else if (h->symbol_size == 0) {
      h->symbol_size = isym->st_size;
    }
  }
  // For a common the size kept in its own record counts, whichever input it came from.
  if (h->base.kind == vexa_linksym_common) h->symbol_size = h->base.u.c.size;

  // The type follows a strong definition, or a common that replaces a weak symbol; anything else
  // may only fill in a type not known yet.
  if (type != STT_NOTYPE && ((definition && (flags & VEXA_SYM_WEAK) == 0) ||
                             (m.old_weak && h->base.kind == vexa_linksym_common) || h->type == STT_NOTYPE)) {
    unsigned new_type = type;
    // The library resolves its own indirect functions when it is loaded, so to this link the
    // symbol is an ordinary function.
    if (new_type == STT_GNU_IFUNC && s.dynamic) new_type = STT_FUNC;
    if (h->type != new_type) {
      if (h->type != STT_NOTYPE && !m.type_change_ok)
        _vexa_emit_error_message("warning: type of symbol `%s' changed from %d to %d in %pB", name, (int)h->type,
                                 (int)new_type, input);
      h->type = new_type;
    }
  }

  vexa_elf_merge_symbol_visibility(input, h, isym->st_other, sec, definition, s.dynamic);

  // Symbols in debugging sections and symbols from plugin inputs get no dynamic entry, whatever
  // the marks above said. This has to come after the default-version step, which can set dynsym
  // too.
  if ((definition && (sec->flags & VEXA_SEC_DEBUGGING) != 0 && !vexa_link_relocatable(info)) ||
      elf_is_plugin_input(input))
    dynsym = false;

  if (definition) {
    h->machine_private = isym->st_target_internal;
    h->unique_binding = (flags & VEXA_SYM_GNU_UNIQUE) != 0;
  }

  if (definition && !s.dynamic && !elf_is_plugin_input(input)) {
    // Only a single '@' is collected: "foo@V1" is, "foo@@V1" is not, because the default version
    // was dealt with above.
    const char *at = m.name_without_at ? nullptr : strchr(name, '@');
    if (at != nullptr && at[1] != '@') s.nondefault.push_back(h);
  }

  if (dynsym && h->dynamic_index == -1) {
    if (!vexa_elf_add_dynamic_symbol(info, h)) return false;
    // Both names of an aliased object must be dynamic, or a run-time copy of the object would move
    // one name and not the other. The partner is not the symbol being added, so the journal has to
    // note it before it changes.
    if (h->in_alias_ring && h->u.alias != nullptr && h->u.alias->dynamic_index == -1) {
      vexa_elf_journal_note_entry(htab, h->u.alias);
      if (!vexa_elf_add_dynamic_symbol(info, h->u.alias)) return false;
    }
  } else if (h->dynamic_index != -1) {
    // An entry made dynamic earlier may only now have become hidden or internal through the merged
    // visibility, so it is made local again.
    unsigned v = elf_visibility(h->other);
    if (v == STV_INTERNAL || v == STV_HIDDEN) {
      hook_make_local(info, h, true);
      dynsym = false;
    }
  }

  // Decides whether this definition makes a library needed that is not yet part of the link. One
  // of three must hold: a strong reference from an ordinary object to a dynamic symbol, one from a
  // plugin input while not all LTO symbols are read, or one from another library when this one is
  // as-needed and not on the needed list.
  if (!s.add_needed && m.matched && definition && h->base.kind != vexa_linksym_indirect) {
    bool needed = (dynsym && h->strong_ref_by_regular) ||
                  (elf_is_plugin_input(old_input) && h->strong_ref_by_ir && !info->lto_all_symbols_read) ||
                  (h->strong_ref_by_dynamic && (s.data->library_class & DYN_AS_NEEDED) != 0 &&
                   !vexa_elf_on_needed_list(vexa_elf_needed_name(input), htab->needed_list, nullptr));
    if (needed) {
      if (!become_needed(s, h, old_input, name)) return false;
    } else if (s.dynamic && sec->owner == input) {
      // Not needed so far, but the name is recorded with this library as its first definer; the
      // override case above looks it up when the symbol is met again.
      vexa_elf_record_first_definition(input, info, name, built_name);
    }
  }
  return true;
}

// Reads the library's own dynamic entries: its name, the libraries it needs, its search paths,
// audit string and PIE flag. A library without a usable .dynamic section succeeds and leaves
// *soname as it was.
bool read_dynamic_section(input_state &s, const char **soname) {
  asection *dyn = vexa_find_section(s.input, ".dynamic");
  if (dyn == nullptr || dyn->size == 0 || (dyn->flags & VEXA_SEC_HAS_CONTENTS) == 0) return true;
  vexa_byte *contents = nullptr;
  if (!vexa_elf_map_section_contents(s.input, dyn, &contents)) return false;
  elf_section_extra *extra = elf_section_extra_of(dyn);
  unsigned link = extra != nullptr ? extra->own_header.sh_link : 0;
  const elf_class_ops *ops = elf_class_ops_of(s.input);
  vexa_needed_entry *runpath = nullptr, **runpath_tail = &runpath;
  vexa_needed_entry *rpath = nullptr, **rpath_tail = &rpath;
  // The walk to the end lets new entries be appended, so the needed list keeps the order in which
  // libraries were read.
  vexa_needed_entry **needed_tail = &s.htab->needed_list;
  while (*needed_tail != nullptr) needed_tail = &(*needed_tail)->next;
  bool ok = true;
  // An incomplete last entry is ignored: with 16-byte entries, a section of 40 bytes is read at 0
  // and 16 and the last 8 bytes are left.
  for (vexa_size_type at = 0; ok && at + ops->dyn_bytes <= dyn->size; at += ops->dyn_bytes) {
    Elf_Internal_Dyn d;
    ops->swap_dyn_in(s.input, contents + at, &d);
    if (d.d_tag == DT_FLAGS_1) {
      s.data->is_pie = (d.d_val & DF_1_PIE) != 0;
      continue;
    }
    if (d.d_tag != DT_SONAME && d.d_tag != DT_NEEDED && d.d_tag != DT_RUNPATH && d.d_tag != DT_RPATH &&
        d.d_tag != DT_AUDIT)
      continue;
    // The value is an offset into the string table named by sh_link. One that does not fit 32 bits
    // would be cut by the cast and name another string, so it fails instead.
    const char *text = d.d_val <= 0xffffffffu ? vexa_elf_section_string(s.input, link, (unsigned)d.d_val) : nullptr;
    if (text == nullptr) {
      ok = false;
      break;
    }
    if (d.d_tag == DT_SONAME) {
      *soname = text;
    } else if (d.d_tag == DT_AUDIT) {
      s.data->dt_audit = text;
    } else {
      // DT_RUNPATH replaces DT_RPATH. One that comes after a runpath is skipped here; one that
      // came before has been collected and is passed over when `paths` is chosen.
      if (d.d_tag == DT_RPATH && runpath != nullptr) continue;
      auto *n = static_cast<vexa_needed_entry *>(vexa_pool_alloc(s.input, sizeof(vexa_needed_entry)));
      // Entry and name live in the input's pool, so they need no freeing here, not even on the
      // error path.
      char *copy = n != nullptr ? static_cast<char *>(vexa_pool_alloc(s.input, strlen(text) + 1)) : nullptr;
      if (copy == nullptr) {
        ok = false;
        break;
      }
      strcpy(copy, text);
      n->next = nullptr;
      n->by = s.input;
      n->name = copy;
      // Picks the tail of the list this tag belongs to. The extra level of pointer lets the two
      // lines below both link the entry and move that tail on.
      vexa_needed_entry ***tail = d.d_tag == DT_NEEDED ? &needed_tail : d.d_tag == DT_RUNPATH ? &runpath_tail : &rpath_tail;
      **tail = n;
      *tail = &n->next;
    }
  }
  // The loop breaks rather than returns on an error, so that the contents are unmapped on this one
  // path.
  _vexa_elf_munmap_section_contents(dyn, contents);
  if (!ok) return false;
  vexa_needed_entry *paths = runpath != nullptr ? runpath : rpath;
  vexa_needed_entry **tail = &s.htab->runpath_list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = paths;
  return true;
}

// Sections lying wholly inside the PT_GNU_RELRO segment are marked read-only, because the loader
// protects that range once relocation is done, even though the section headers call them writable.
void mark_relro_sections_readonly(vexa *input) {
  elf_file_data *data = elf_data_of(input);
  if (data->program_headers == nullptr) return;
  // Goes from the last header to the first and stops at the first match found that way. The test
  // before the decrement lets the unsigned counter end at 0 and makes an empty table do nothing.
  for (unsigned i = data->ehdr.e_phnum; i-- > 0;) {
    const Elf_Internal_Phdr &p = data->program_headers[i];
    if (p.p_type != PT_GNU_RELRO) continue;
    unsigned opb = 1;
    // With the segment at 0x3000 and 0x1000 long, a section at 0x3f00 of size 0x100 ends exactly
    // at 0x4000 and is marked; with size 0x200 it sticks out and is left alone.
    for (asection *s = input->sections; s != nullptr; s = s->next)
      if ((s->flags & VEXA_SEC_ALLOC) != 0 && s->vma * opb >= p.p_vaddr &&
          s->vma * opb + s->size <= p.p_vaddr + p.p_memsz)
        s->flags |= VEXA_SEC_READONLY;
    return;
  }
}

// The contents of a section ".gnu.warning.SYM" become the text of a warning symbol for SYM, which
// the linker shows when SYM is used.
bool add_warning_sections(input_state &s) {
  for (asection *sec = s.input->sections; sec != nullptr; sec = sec->next) {
    // Most names part from ".gnu.warning." at their second character.
    if (sec->name[0] != '.' || sec->name[1] != 'g' || strncmp(sec->name, ".gnu.warning.", 13) != 0) continue;
    const char *name = sec->name + 13;
    if (s.dynamic) {
      // Where the name is defined already, the library's copy will not be the one used, so its
      // warning would be misplaced.
      vexa_link_hash_entry *h = vexa_link_hash_lookup(s.info->hash, name, false, false, true);
      if (h != nullptr && (h->kind == vexa_linksym_defined || h->kind == vexa_linksym_defined_weak)) continue;
    }
    // Noted before the generic add changes the entry, so that rolling back an unneeded library
    // also takes its warning away.
    if (vexa_link_hash_entry *h = vexa_link_hash_lookup(s.info->hash, name, false, false, false))
      vexa_elf_journal_note_entry(s.htab, elf_entry(h));
    vexa_size_type size = sec->size;
    // The text is read whole: a size past the file's end is refused first.
    if ((sec->flags & (VEXA_SEC_IN_MEMORY | VEXA_SEC_HAS_CONTENTS)) == VEXA_SEC_HAS_CONTENTS &&
        sec->compress_status == VEXA_COMPRESS_NONE && !vexa_bytes_are_there(s.input, sec->filepos, size)) {
      vexa_set_error(vexa_err_file_cut_short);
      return false;
    }
    // One byte more than the section, as its contents need not end in a zero.
    auto *text = static_cast<char *>(vexa_pool_alloc(s.input, size + 1));
    if (text == nullptr) return false;
    if (!vexa_section_load_bytes(s.input, sec, text, 0, size)) return false;
    text[size] = 0;
    if (!_vexa_generic_link_add_one_symbol(s.info, s.input, name, VEXA_SYM_WARNING, sec, 0, text, false,
                                           (s.bed->flags & ELF_BACKEND_COLLECT) != 0, nullptr))
      return false;
    if (vexa_link_executable(s.info)) {
      // The text has been copied, so in an executable the section itself is emptied and left out.
      sec->size = 0;
      sec->flags |= VEXA_SEC_EXCLUDE;
    }
  }
  return true;
}

// name@VER defined here, and name defined the same way: name becomes an
// indirection to the versioned one.
void link_nondefault_versions(input_state &s, std::span<elf_link_hash_entry *> entries) {
  if (vexa_link_relocatable(s.info)) return;
  for (elf_link_hash_entry *h : s.nondefault) {
    // Later symbols of the same input may have changed the entry since it was collected, so its
    // kind is checked again.
    if (h->base.kind != vexa_linksym_defined && h->base.kind != vexa_linksym_defined_weak) continue;
    const char *name = h->base.root.string;
    const char *at = strchr(name, '@');
    if (at == nullptr || at[1] == '@') continue;
    std::string shortname(name, (size_t)(at - name));
    elf_link_hash_entry *hi =
        elf_entry(vexa_link_hash_lookup(s.info->hash, shortname.c_str(), false, false, false));
    // Kind, offset and section must all agree: "foo" and "foo@V1", both defined at offset 0x40 of
    // one section, are joined, while a "foo" at another offset stays a symbol of its own.
    if (hi == nullptr || hi->base.kind != h->base.kind || hi->base.u.def.value != h->base.u.def.value ||
        hi->base.u.def.section != h->base.u.def.section)
      continue;
    // The plain name is made local first. Only when it already points to `h` is its information
    // carried over, as the hook is given a finished indirection.
    hook_make_local(s.info, hi, true);
    hi->base.kind = vexa_linksym_indirect;
    hi->base.u.i.link = &h->base;
    hook_copy_indirect(s.info, h, hi);
    // The input's slot that held the plain entry must follow to the versioned one, or its
    // relocations would use an entry that no longer defines anything.
    for (elf_link_hash_entry *&slot : entries)
      if (slot == hi) {
        slot = h;
        break;
      }
  }
}

// Pairs each weak data symbol of the library with a strong one at the same address, so that later
// steps can treat both names as one object.
void link_weak_aliases(input_state &s, std::span<elf_link_hash_entry *const> entries) {
  if (s.weaks.empty()) return;
  std::vector<elf_link_hash_entry *> strong;
  for (elf_link_hash_entry *h : entries)
    if (h != nullptr && h->base.kind == vexa_linksym_defined && !hook_symbol_is_function(s.bed, h->type))
      strong.push_back(h);
  // The order has to start with value and then section id, because the binary search below relies
  // on exactly these two keys.
  std::sort(strong.begin(), strong.end(), [](elf_link_hash_entry *a, elf_link_hash_entry *b) {
    return vexa_elf_weakdef_order(&a, &b) < 0;
  });
  auto same_place = [](const elf_link_hash_entry *a, const elf_link_hash_entry *b) {
    return a->base.u.def.value == b->base.u.def.value && a->base.u.def.section == b->base.u.def.section;
  };
  for (elf_link_hash_entry *h : s.weaks) {
    if (h->base.kind != vexa_linksym_defined && h->base.kind != vexa_linksym_defined_weak) continue;
    auto first = std::lower_bound(strong.begin(), strong.end(), h, [](elf_link_hash_entry *a, elf_link_hash_entry *b) {
      if (a->base.u.def.value != b->base.u.def.value) return a->base.u.def.value < b->base.u.def.value;
      return a->base.u.def.section->id < b->base.u.def.section->id;
    });
    auto last = first;
    while (last != strong.end() && same_place(*last, h)) ++last;
    elf_link_hash_entry *def = nullptr;
    // Searches backwards, so the last entry of the sorted run is preferred. The weak symbol can
    // itself be in the run when its entry is of the strong kind, and must not become its own
    // partner.
    for (auto it = last; it != first;) {
      --it;
      if (*it != h) {
        def = *it;
        break;
      }
    }
    if (def == nullptr) continue;
    h->in_alias_ring = 1;
    // Puts `h` into the ring right after `def`. With A as the first alias of D the ring is D, A,
    // D; adding B sets B to A and D to B, which gives D, B, A, D.
    h->u.alias = def->u.alias != nullptr ? def->u.alias : def;
    def->u.alias = h;
    // Either both names are in the dynamic table or neither is, whichever of them got there first.
    if (h->dynamic_index != -1 && def->dynamic_index == -1) vexa_elf_add_dynamic_symbol(s.info, def);
    if (def->dynamic_index != -1 && h->dynamic_index == -1) vexa_elf_add_dynamic_symbol(s.info, h);
  }
}

// The input's .stab sections join the link's merged string table.
bool merge_stabs(vexa *input, vexa_link_info *info) {
  asection *stabstr = vexa_find_section(input, ".stabstr");
  if (stabstr == nullptr) return true;
  // Carried from one section to the next, since the .stab sections of an input share the one
  // .stabstr.
  uint64_t string_offset = 0;
  for (asection *s = input->sections; s != nullptr; s = s->next) {
    const char *name = s->name;
    // Takes ".stab" and numbered ones such as ".stab.0", but not ".stabstr" or ".stab.excl".
    bool stab = strcmp(name, ".stab") == 0 || (strncmp(name, ".stab.", 6) == 0 && name[6] >= '0' && name[6] <= '9');
    if (!stab || (s->flags & VEXA_SEC_MERGE) != 0 || s->sec_info_type != VEXA_SEC_INFO_NONE) continue;
    // An output section that is absolute means the section is being thrown away, so its strings
    // must not enter the merged table.
    if (s->output_section != nullptr && vexa_is_abs_section(s->output_section)) continue;
    if (!vexa_merge_input_stabs(input, info, s, stabstr, &string_offset)) return false;
  }
  return true;
}

// A large table's lookups each wait on memory for a bucket and then for
// the entry it leads to. The symbols some places ahead have their names
// hashed and those two asked for early, so that the waits overlap; the
// hash is handed on, and each name is still hashed once. Only names the
// table will be asked for as they stand are looked at (a versioned
// symbol's name is built later), and only quietly: a name that cannot
// be read here is left to the adding itself, which reports it.
class lookahead {
 public:
  // Buckets are asked for 2 * distance = 16 symbols ahead and entries 8 ahead, which gives each
  // request about 8 additions to arrive.
  static constexpr size_t distance = 8;

  lookahead(input_state &s, const Elf_Internal_Sym *syms)
      : syms_(syms), count_(s.symcount), table_(&s.info->hash->table) {
    // Versioned symbols are looked up under names built later, so for such an input the look-ahead
    // never starts.
    if (s.versym != nullptr || table_->table == nullptr) done_ = true;
  }

  // Before symbol `i` is added: moves the look-ahead on and says what it
  // knows of symbol `i`. It starts once the name table has been read, which
  // adding the first symbol does.
  void advance(size_t i, input_state &s) {
    s.hashed_name = nullptr;
    if (strings_ == nullptr) {
      if (done_ || !start(s)) return;
      // Fills the window once. Starting at symbol 1, buckets are asked for 2 to 17 and entries for
      // 2 to 9; the next call goes on with 18 and 10. Symbol 1 itself has no slot, so its name is
      // read in the ordinary way.
      for (size_t k = i + 1; k <= i + 2 * distance && k < count_; ++k) ask_for_bucket(k);
      for (size_t k = i + 1; k <= i + distance && k < count_; ++k) ask_for_entry(k);
      return;
    }
    // Read out before the next request, which overwrites this slot: for symbol 20 both 20 and 36
    // fall on slot 4.
    const slot &here = slots_[i % (2 * distance)];
    s.hashed_name = here.name;
    s.hash = here.hash;
    // Symbol i's slot takes the one 2 * distance ahead.
    if (i + 2 * distance < count_) ask_for_bucket(i + 2 * distance);
    if (i + distance < count_) ask_for_entry(i + distance);
  }

 private:
  struct slot {
    const char *name;
    uint64_t hash;
    // Compared with the table's present array, to tell whether `bucket` still points into it.
    vexa_hash_entry **buckets;  // the table's buckets when the name was hashed
    vexa_hash_entry **bucket;   // the name's among them
  };

  bool start(const input_state &s) {
    const elf_file_data *data = s.data;
    unsigned link = s.symtab_hdr->sh_link;
    if (link == SHN_UNDEF || link >= data->section_count) {
      done_ = true;
      return false;
    }
    const Elf_Internal_Shdr *strings = data->section_headers[link];
    // Not read yet, so done_ stays false and the next symbol tries again. Every other refusal sets
    // done_ and is final.
    if (strings->contents == nullptr) return false;
    done_ = true;
    // The zero at the end guarantees that a string starting anywhere below sh_size also ends
    // inside the table, so ask_for_bucket only has to check the offset.
    if (strings->sh_size == 0 || strings->contents[strings->sh_size - 1] != 0) return false;
    strings_ = reinterpret_cast<const char *>(strings->contents);
    strings_size_ = strings->sh_size;
    return true;
  }

  void ask_for_bucket(size_t i) {
    slot &at = slots_[i % (2 * distance)];
    // Cleared first, so that a name refused below does not leave the slot's earlier symbol in
    // place.
    at.name = nullptr;
    uint64_t offset = syms_[i].st_name;
    if (offset == 0 || offset >= strings_size_) return;
    at.name = strings_ + offset;
    at.hash = vexa_hash_string(at.name);
    at.buckets = table_->table;
    at.bucket = &table_->table[at.hash % table_->size];
    __builtin_prefetch(at.bucket);
  }

  void ask_for_entry(size_t i) {
    const slot &at = slots_[i % (2 * distance)];
    if (at.name == nullptr) return;
    // The table may have grown since the bucket was asked for.
    vexa_hash_entry *const *bucket = table_->table == at.buckets ? at.bucket : &table_->table[at.hash % table_->size];
    // Reading the bucket is cheap by now, as it was asked for 8 symbols ago. Only the first entry
    // of the chain is fetched.
    if (*bucket != nullptr) __builtin_prefetch(*bucket);
  }

  // Borrowed from the caller, which frees the symbols right after the loop; advance must not be
  // called after that.
  const Elf_Internal_Sym *syms_;
  size_t count_;
  const vexa_hash_table *table_;
  const char *strings_ = nullptr;
  uint64_t strings_size_ = 0;
  bool done_ = false;  // started, or never to start
  slot slots_[2 * distance] = {};
};

// The undo puts chains back by itself: a walk order made meanwhile goes.
void roll_back(elf_link_symbol_table *htab) {
  vexa_elf_journal_roll_back(htab);
  vexa_hash_note_change(&htab->base.table);
}

// Adds one object or library as a whole. After the journal has begun, an early return has to go
// through give_up, or the changes of an as-needed library would stay in the tables; once the
// journal has ended, plain returns are right again.
bool add_object_symbols(vexa *input, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  elf_file_data *data = elf_data_of(input);
  // A dynamic symbol table without any section headers cannot be linked against, because symbols
  // name their sections by index.
  if (data->dt_symtab != nullptr && data->ehdr.e_shnum == 0) {
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  input_state s{};
  s.input = input;
  s.info = info;
  s.htab = htab;
  s.bed = elf_backend_of(input);
  s.data = data;
  s.dynamic = elf_is_shared_library(input);
  // An ordinary object is in the link already: only a shared library has an
  // as-needed decision to make.
  s.add_needed = !s.dynamic;
  if (s.dynamic) {
    // A library cannot become part of relocatable output, and it has to be of the output's own
    // target.
    if (vexa_link_relocatable(info)) {
      vexa_set_error(vexa_err_unsupported_operation);
      return false;
    }
    if (info->output == nullptr || input->target != info->output->target) {
      vexa_set_error(vexa_err_format_mismatch);
      return false;
    }
  } else if (elf_is_plugin_input(input) && htab->first_definition_table == nullptr) {
    // Made once per link, by the first plugin input. Without it add_one_elf_symbol skips its
    // lookup of first definers.
    auto *t = static_cast<vexa_hash_table *>(vexa_heap_alloc_zeroed(sizeof(vexa_hash_table)));
    if (t == nullptr || !vexa_hash_table_init(t, vexa_elf_first_hash_entry_new, sizeof(elf_first_definition_entry))) {
      free(t);
      if (info->callbacks != nullptr && info->callbacks->print_message != nullptr)
        info->callbacks->print_message("%F%P: first_hash failed to create: %E\n");
      return false;
    }
    htab->first_definition_table = t;
  }

  if (info->warn_alternate_em && data->ehdr.e_machine != s.bed->machine_code &&
      ((s.bed->alt_machine_code_1 != 0 && data->ehdr.e_machine == s.bed->alt_machine_code_1) ||
       (s.bed->alt_machine_code_2 != 0 && data->ehdr.e_machine == s.bed->alt_machine_code_2)))
    _vexa_emit_error_message("alternate ELF machine code found (%d) in %pB, expecting %d", (int)data->ehdr.e_machine,
                             input, (int)s.bed->machine_code);

  // An as-needed library's changes are recorded from here on, its warning
  // symbols included, so that all of them go if it is not needed.
  bool journal = false;
  if (s.dynamic && (data->library_class & DYN_AS_NEEDED) != 0) {
    // Must choose the same table as the symbol loop further down, which also prefers the dynamic
    // one when it is not empty.
    Elf_Internal_Shdr *h = data->dynsymtab_hdr.sh_size != 0 ? &data->dynsymtab_hdr : &data->symtab_hdr;
    // The table's size is only a hint for the journal, and only when the
    // file holds that much.
    uint64_t symbols = vexa_bytes_are_there(input, h->sh_offset, h->sh_size)
                           ? h->sh_size / elf_class_ops_of(input)->sizeof_sym
                           : 0;
    // A library with 100 symbols asks for room for 308 records.
    if (!vexa_elf_journal_begin(htab, 3 * symbols + 8)) return false;
    journal = true;
  }
  // Passes the result through, so that it serves failures as well as a library that turns out to
  // be loaded already.
  auto give_up = [&](bool result) {
    if (journal) roll_back(htab);
    return result;
  };

  if (!add_warning_sections(s)) return give_up(false);

  bool just_syms = input->sections != nullptr && input->sections->sec_info_type == VEXA_SEC_INFO_JUST_SYMS;
  if (!s.dynamic) {
    // The first ordinary object that fits provides the dynamic sections when the output will need
    // them even if no library comes along; dyn_sections_made keeps this to once.
    if (!just_syms &&
        (vexa_link_pic(info) || info->output_type == vexa_link_output_shared ||
         (!vexa_link_relocatable(info) && info->no_interpreter && (info->export_dynamic || info->dynamic_list != nullptr))) &&
        info->output != nullptr && input->target == info->output->target && !htab->dyn_sections_made) {
      if (!vexa_elf_make_dynamic_link_sections(input, info)) return false;
    }
  } else {
    if (just_syms) VEXA_ABORT();
    // Only a library given without any of these marks is needed from the start. The others must
    // earn it through a symbol.
    s.add_needed = (data->library_class & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) == 0;
    const char *soname = nullptr;
    if (!read_dynamic_section(s, &soname)) return give_up(false);
    mark_relro_sections_readonly(input);
    // Warning texts, .dynamic and the relro marks are all dealt with before this point, since they
    // find their sections through the input's list.
    vexa_sections_reset(input);
    // The library's own soname comes first, then a name set earlier, and the file name only as a
    // last resort. An empty string counts as missing.
    const char *needed_name = soname != nullptr && soname[0] != 0 ? soname
                              : data->dt_name != nullptr && data->dt_name[0] != 0 ? data->dt_name
                                                                                   : input->filename;
    data->dt_name = needed_name;
    // The same library under the same name has been added already, so this one succeeds without
    // adding anything.
    for (elf_loaded_library *l = htab->loaded_libraries; l != nullptr; l = l->next)
      if (strcmp(vexa_elf_needed_name(l->abfd), needed_name) == 0) return give_up(true);
    if (s.add_needed && !vexa_elf_make_dynamic_link_sections(input, info)) return give_up(false);
  }

  Elf_Internal_Shdr *hdr = s.dynamic && data->dynsymtab_hdr.sh_size != 0 ? &data->dynsymtab_hdr : &data->symtab_hdr;
  s.symtab_hdr = hdr;
  const elf_class_ops *ops = elf_class_ops_of(input);
  // A table of 240 bytes with 24-byte entries has 10 symbols; with sh_info 4 the 6 from index 4 on
  // are read. An sh_info beyond the table is cut to its end and leaves none.
  size_t count = hdr->sh_size / ops->sizeof_sym;
  size_t first_global = (data->bits & ELF_FILE_BAD_SYMTAB) != 0 ? 0 : hdr->sh_info;
  if (first_global > count) first_global = count;
  s.first_global = first_global;
  s.symcount = count - first_global;
  Elf_Internal_Sym *syms = nullptr;
  if (s.symcount != 0) {
    syms = vexa_elf_get_elf_syms(input, hdr, s.symcount, first_global, nullptr, nullptr, nullptr);
    if (syms == nullptr) return give_up(false);
  }
  // Entries made here and now take the symbols' links directly; any
  // others get them only once every symbol has been added.
  bool fresh_entries = false;
  // Entries left by an earlier pass are not overwritten while symbols are added: the new ones go
  // to kept_apart and are copied only on success.
  if (data->symbol_entries == nullptr && s.symcount != 0) {
    fresh_entries = true;
    data->symbol_entries = static_cast<elf_link_hash_entry **>(
        vexa_pool_alloc_zeroed(input, s.symcount * sizeof(elf_link_hash_entry *)));
    if (data->symbol_entries == nullptr) {
      free(syms);
      return give_up(false);
    }
  }

  vexa_byte *versym_buffer = nullptr;
  bool ok = true;
  if (s.dynamic) {
    // Has to come before the symbols, as version_name looks their numbers up in these tables.
    vexa_elf_read_version_tables(input, info->create_default_imported_symver);
    if (data->dynversym_hdr.sh_size != 0) {
      asection *gv = vexa_elf_section_from_index(input, data->dynversym_section);
      if (gv == nullptr || !vexa_malloc_and_get_section(input, gv, &versym_buffer)) {
        free(syms);
        return give_up(false);
      }
      // Rounded down to whole two-byte entries.
      vexa_size_type size = gv->size & ~vexa_size_type(1);
      s.versym = versym_buffer;
      s.versym_end = versym_buffer + size;
    } else if (data->dt_versym != nullptr) {
      // No section describes the versions, so the table found through the dynamic entries serves,
      // with its length taken from the symbol count. It is not ours to free, and versym_buffer
      // stays null.
      s.versym = data->dt_versym;
      s.versym_end = data->dt_versym + 2 * data->dt_symtab_count;
    }
    if (journal && !hook_report_as_needed(input, info, elf_as_needed_adding)) {
      free(versym_buffer);
      free(syms);
      return give_up(false);
    }
    if (s.versym != nullptr && s.versym + 2 * first_global >= s.versym_end && s.symcount != 0) {
      _vexa_emit_error_message("%pB: invalid version offset %lx (max %lx)", input, (unsigned long)first_global,
                               (unsigned long)((s.versym_end - s.versym) / 2));
      vexa_set_error(vexa_err_value_invalid);
      // Only noted here: the symbol loop is skipped, and the buffers are freed below as in the
      // normal case.
      ok = false;
    }
    if (s.versym != nullptr) s.versym += 2 * first_global;
  }

  if (ok && !vexa_link_relocatable(info) && input->lto_type == 2)
    _vexa_emit_error_message("%pB: plugin needed to handle lto object", input);

  std::vector<elf_link_hash_entry *> kept_apart(fresh_entries ? 0 : s.symcount, nullptr);
  std::span<elf_link_hash_entry *> entries =
      fresh_entries ? std::span(data->symbol_entries, s.symcount) : std::span(kept_apart);
  // A failed input leaves fresh entries as empty as the others.
  auto clear_fresh = [&] {
    if (fresh_entries) std::fill(entries.begin(), entries.end(), nullptr);
  };
  lookahead ahead(s, syms);
  for (size_t i = 0; ok && i < s.symcount; ++i) {
    ahead.advance(i, s);
    ok = add_one_elf_symbol(s, &syms[i], first_global + i, &entries[i]);
  }
  // The steps after this use entries and names from the hash table, not the symbols or version
  // data freed here.
  free(versym_buffer);
  free(syms);

  if (!ok) {
    clear_fresh();
    return give_up(false);
  }

  if (journal) {
    // The bit is still set, so no symbol went through become_needed. The slots are cleared before
    // the roll-back, as they may point at entries it removes, and the input itself still counts as
    // handled without error.
    if ((data->library_class & DYN_AS_NEEDED) != 0) {
      if (data->symbol_entries != nullptr) memset(data->symbol_entries, 0, s.symcount * sizeof(elf_link_hash_entry *));
      roll_back(htab);
      return hook_report_as_needed(input, info, elf_as_needed_not_needed);
    }
    // Makes the changes permanent. From here on a failure can no longer be rolled back.
    vexa_elf_journal_end(htab);
    if (!hook_report_as_needed(input, info, elf_as_needed_needed)) {
      clear_fresh();
      return false;
    }
  }
  if (!fresh_entries && data->symbol_entries != nullptr)
    memcpy(data->symbol_entries, entries.data(), s.symcount * sizeof(elf_link_hash_entry *));

  link_nondefault_versions(s, entries);
  // Copied once more, because link_nondefault_versions may have moved slots from a plain name to
  // its versioned entry.
  if (!fresh_entries && data->symbol_entries != nullptr)
    memcpy(data->symbol_entries, entries.data(), s.symcount * sizeof(elf_link_hash_entry *));
  if (s.dynamic) link_weak_aliases(s, entries);

  if (s.dynamic) {
    if (s.add_needed) {
      auto *l = static_cast<elf_loaded_library *>(vexa_pool_alloc(input, sizeof(elf_loaded_library)));
      if (l == nullptr) return false;
      // Recording it here lets the name check above recognise a second copy of the library.
      l->abfd = input;
      l->next = htab->loaded_libraries;
      htab->loaded_libraries = l;
    } else if ((data->library_class & DYN_DT_NEEDED) != 0) {
      // A library reached only through another's DT_NEEDED and not needed itself gets the bit that
      // makes become_needed refuse a direct reference to it.
      data->library_class |= DYN_NO_NEEDED;
    }
  }
  // Merging the stabs strings is worth doing only if debugging information reaches the output; a
  // library's is not copied there at all.
  if (!s.dynamic && !info->traditional_format && info->strip_mode != vexa_strip_all &&
      info->strip_mode != vexa_strip_debugger)
    return merge_stabs(input, info);
  return true;
}

}  // namespace

// An archive is searched for members that the link needs, while an object or library is added
// whole. Other formats are refused as a mismatch.
bool vexa_elf_add_link_input(vexa *input, vexa_link_info *info) {
  switch (vexa_kind(input)) {
    case vexa_format_object:
      // An ELF input linked into a table of another format takes the generic road.
      if (elf_link_table_of(info) == nullptr || !vexa_is_elf(input)) return _vexa_default_link_add_input_symbols(input, info);
      return add_object_symbols(input, info);
    case vexa_format_archive:
      return vexa_elf_search_archive_for_link(input, info);
    default:
      vexa_set_error(vexa_err_format_mismatch);
      return false;
  }
}

bool vexa_elf_report_as_needed(vexa *input, vexa_link_info *info, elf_as_needed_event action) {
  const vexa_link_callback_table *cb = info->callbacks;
  // Nobody listening is not an error, so the link goes on.
  if (cb == nullptr || cb->report_symbol_notice == nullptr) return true;
  // The event travels in the address argument with the symbol arguments left null, which is how
  // the receiver can tell it from a notice about a symbol.
  return cb->report_symbol_notice(info, nullptr, nullptr, input, nullptr, (vexa_vma)action, 0);
}
