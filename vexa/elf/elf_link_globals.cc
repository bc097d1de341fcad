// Global symbol output of the ELF final link: the walk over the link table
// that writes forced-local symbols (first pass) and the other globals
// (second pass) to .symtab, and the two helpers it needs.
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/hash.h"
#include "vexa/section.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_final_link_symbols.h"
#include "vexa/elf/elf_synthetic.h"

namespace {

// Turns each link-table entry into an ELF symbol and writes it to .symtab, .dynsym or both. The
// walk callback works out strip state, section, value, type and binding in turn, lets the back end
// finish the dynamic parts, then writes the dynamic entry before deciding whether .symtab gets
// one. The walk record carries the current pass, the failure flag and the file-symbol state
// between calls. The version check searches the loaded shared libraries and silences messages
// about names that one of them provides.
bool is_defined(const elf_link_hash_entry *h) {
  return h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak;
}
bool is_undefined(const elf_link_hash_entry *h) {
  return h->base.kind == vexa_linksym_undefined || h->base.kind == vexa_linksym_undefined_weak;
}

// A false return only stops the walk, so the flag is what tells the caller that the link failed.
bool walk_failed(elf_output_walk_info *walk) {
  walk->failed = true;
  return false;
}

// The input that defines h, for the "referenced by DSO" messages: the owner
// of its section at the end of the indirect links, or the output for an
// absolute symbol.
vexa *defining_input(vexa *output, elf_link_hash_entry *h) {
  elf_link_hash_entry *target = elf_follow_links(h);
  if (target == nullptr || !is_defined(target) || target->base.u.def.section == nullptr) return output;
  asection *section = target->base.u.def.section;
  return vexa_is_abs_section(section) || section->owner == nullptr ? output : section->owner;
}

// An undefined reference that a shared library needs and nobody provides.
void report_undefined_from_shared(vexa_link_info *info, const elf_backend_data *bed, elf_link_hash_entry *h) {
  if (h->base.kind != vexa_linksym_undefined) return;
  if (bed->undefined_symbol_allowed != nullptr && bed->undefined_symbol_allowed(info, h)) return;
  // A name that regular objects also refer to is left out here, unless section garbage collection
  // is on.
  if (!h->strong_ref_by_dynamic || (h->ref_by_regular && !info->gc_sections)) return;
  if (info->unresolved_in_shared_libs == vexa_report_ignore) return;
  if (elf_link_check_versioned_symbol(info, bed, h)) return;
  // Diagnosing makes this an error only while warn_unresolved is clear; otherwise the same report
  // goes out as a warning.
  bool is_error = info->unresolved_in_shared_libs == vexa_report_diagnose && !info->warn_unresolved;
  info->callbacks->report_undefined_symbol(info, h->base.root.string, h->ref_by_regular ? nullptr : h->base.u.undef.owner,
                                           nullptr, 0, is_error);
}

// A symbol that ELF wants local, defined here and needed by a shared library.
bool local_symbol_needed_by_shared(vexa_link_info *info, const elf_backend_data *bed, elf_link_hash_entry *h) {
  return vexa_link_executable(info) && h->made_local && h->ref_by_dynamic && h->def_by_regular &&
         !h->shared_lib_def && h->strong_ref_by_dynamic && !elf_link_check_versioned_symbol(info, bed, h);
}

// Keeps two answers apart: whether .symtab omits the symbol, and whether that stands after the
// back end's hook has run.
struct strip_state {
  bool strip;
  bool final;  // a dynamic hook that runs does not bring the symbol back
};

strip_state strip_decision(vexa_link_info *info, elf_link_hash_entry *h) {
  strip_state s{false, false};
  // An output_index of -2 marks a symbol that an output relocation needs, so the ordinary strip
  // rules do not apply to it.
  if (h->output_index != -2) {
    const char *name = h->base.root.string;
    bool known_only_to_shared = (h->def_by_dynamic || h->ref_by_dynamic || h->base.kind == vexa_linksym_new) &&
                                !h->def_by_regular && !h->ref_by_regular;
    // With vexa_strip_some, a null keep_set keeps nothing, so every name counts as stripped.
    bool stripped = known_only_to_shared || info->strip_mode == vexa_strip_all ||
                    (info->strip_mode == vexa_strip_some &&
                     (info->keep_set == nullptr || vexa_hash_lookup(info->keep_set, name, false, false) == nullptr));
    if (!stripped && is_defined(h)) {
      asection *section = h->base.u.def.section;
      // Linker-created sections are exempt from the plugin test, so symbols defined in them
      // survive even if their owner is a plugin input.
      stripped = section != nullptr &&
                 ((info->strip_discarded && elf_section_discarded(section)) ||
                  ((section->flags & VEXA_SEC_LINKER_CREATED) == 0 && elf_is_plugin_input(section->owner)));
    }
    if (!stripped && is_undefined(h)) stripped = elf_is_plugin_input(h->base.u.undef.owner);
    if (stripped) s = {true, true};
  }
  // An undefined weak symbol that no output relocation needs.
  if (!s.strip && h->base.kind == vexa_linksym_undefined_weak && !h->has_reloc) s.strip = true;
  return s;
}

// Section index and value of the symbol; false after a reported failure.
bool place_symbol(vexa *output, vexa_link_info *info, elf_link_hash_entry *h, Elf_Internal_Sym *sym,
                  asection **input_section) {
  const elf_backend_data *bed = elf_backend_of(output);
  switch (h->base.kind) {
    case vexa_linksym_undefined:
    case vexa_linksym_undefined_weak:
      *input_section = vexa_und_section_ptr;
      sym->st_shndx = SHN_UNDEF;
      return true;
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak: {
      asection *section = h->base.u.def.section;
      *input_section = section;
      if (section != nullptr && section->output_section != nullptr) {
        asection *output_section = section->output_section;
        // The lookup can fail for an output section that has no ELF index; the symbol could not be
        // expressed then, so the link stops.
        unsigned index = vexa_elf_section_index(output, output_section);
        if (index == SHN_BAD) {
          _vexa_emit_error_message("%pB: could not find output section %pA for input section %pA", output,
                                   output_section, section);
          vexa_set_error(vexa_err_section_not_representable);
          return false;
        }
        sym->st_shndx = index;
        // A value of 0x10 in a section placed at offset 0x200 gives 0x210, which a relocatable
        // link keeps as a section offset. Otherwise the output address is added: with a vma of
        // 0x400000 the result is 0x400210.
        sym->st_value = h->base.u.def.value + section->output_offset;
        if (!vexa_link_relocatable(info)) sym->st_value += output_section->vma;
        const elf_link_symbol_table *table = elf_link_table_of(info);
        // Thread-local symbols hold an offset from the start of the TLS section, not an address.
        if (h->type == STT_TLS && table != nullptr && table->tls_section.section != nullptr)
          sym->st_value -= table->tls_section.section->vma;
      } else {
        // Defined only by a shared library.
        VEXA_ASSERT(section == nullptr || section->owner == nullptr || elf_is_shared_library(section->owner));
        sym->st_shndx = SHN_UNDEF;
        *input_section = vexa_und_section_ptr;
      }
      return true;
    }
    case vexa_linksym_common: {
      asection *section = h->base.u.c.p->section;
      *input_section = section;
      sym->st_shndx = bed->common_shndx != nullptr ? bed->common_shndx(section) : vexa_elf_common_shndx(section);
      // For a common symbol ELF stores the required alignment in st_value, so an alignment power
      // of 3 gives 8.
      sym->st_value = uint64_t(1) << h->base.u.c.p->alignment_power;
      return true;
    }
    default:
      VEXA_ABORT();
  }
}

// Only common and object types can change here; functions, TLS and the rest pass straight through.
// The symbol must already have its section index from place_symbol, because the common test is
// given sym.
unsigned symbol_type(vexa *output, vexa_link_info *info, elf_link_hash_entry *h, const Elf_Internal_Sym *sym) {
  unsigned type = h->type;
  if (type != STT_COMMON && type != STT_OBJECT) return type;
  switch (h->base.kind) {
    case vexa_linksym_common:
      // Only a relocatable link chooses the type; a common symbol the link
      // was told not to allocate (--no-define-common) keeps its own.
      return vexa_link_relocatable(info) ? elf_link_convert_common_type(info, type) : type;
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak: {
      const elf_backend_data *bed = elf_backend_of(output);
      bool common = bed->is_common_symbol != nullptr ? bed->is_common_symbol(output, sym)
                                                     : vexa_elf_is_common_symbol(output, sym);
      // A definition that is no longer common has storage of its own, so STT_COMMON becomes
      // STT_OBJECT.
      return common ? elf_link_convert_common_type(info, type) : STT_OBJECT;
    }
    case vexa_linksym_undefined:
    case vexa_linksym_undefined_weak:
      return type;
    default:
      VEXA_ABORT();
  }
}

// The order of the tests is the rule: a forced-local symbol is local even if it is weak or unique,
// and a unique one is unique even if it is weak.
unsigned symbol_binding(const elf_link_hash_entry *h) {
  if (h->made_local) return STB_LOCAL;
  if (h->unique_binding && h->def_by_regular) return STB_GNU_UNIQUE;
  if (h->base.kind == vexa_linksym_defined_weak || h->base.kind == vexa_linksym_undefined_weak) return STB_WEAK;
  return STB_GLOBAL;
}

// Whether the back end finishes the symbol's dynamic parts (PLT, GOT,
// dynamic relocations).
bool wants_dynamic_hook(vexa_link_info *info, const elf_link_hash_entry *h) {
  // An indirect function defined here needs its PLT work even in a link without dynamic sections,
  // so this test comes before the table checks.
  if (h->type == STT_GNU_IFUNC && h->def_by_regular && !vexa_link_relocatable(info)) return true;
  const elf_link_symbol_table *table = elf_link_table_of(info);
  if (table == nullptr || !table->dyn_sections_made) return false;
  if (h->dynamic_index == -1 && !h->made_local) return false;
  // An undefined weak symbol with non-default visibility does not count as visible in
  // position-independent output; once forced local, it skips the hook.
  bool pic_visible = vexa_link_pic(info) &&
                     (elf_visibility(h->other) == STV_DEFAULT || h->base.kind != vexa_linksym_undefined_weak);
  return pic_visible || !h->made_local;
}

// "%pB: ... symbol `%s' isn't defined" for a non-default visibility.
const char *undefined_visibility_message(unsigned visibility) {
  switch (visibility) {
    case STV_PROTECTED:
      return "%pB: protected symbol `%s' isn't defined";
    case STV_INTERNAL:
      return "%pB: internal symbol `%s' isn't defined";
    default:
      return "%pB: hidden symbol `%s' isn't defined";
  }
}

const char *referenced_by_shared_message(unsigned visibility) {
  switch (visibility) {
    case STV_INTERNAL:
      return "%pB: internal symbol `%s' in %pB is referenced by DSO";
    case STV_HIDDEN:
      return "%pB: hidden symbol `%s' in %pB is referenced by DSO";
    default:
      return "%pB: local symbol `%s' in %pB is referenced by DSO";
  }
}

// The nameless STT_FILE that separates the forced-local symbols from the
// last input's locals, once and only when some input wrote a file symbol.
bool write_separating_file_symbol(elf_output_walk_info *walk) {
  elf_final_link_info *flinfo = walk->flinfo;
  // Only the local pass needs the separator. Without it, the forced-local symbols would seem to
  // belong to the file symbol of the last input.
  if (!walk->local_pass || walk->file_symbol_done || flinfo->file_symbol_count == 0) return true;
  Elf_Internal_Sym sym{};
  sym.st_info = elf_st_info(STB_LOCAL, STT_FILE);
  sym.st_shndx = SHN_ABS;
  if (elf_link_output_symbol(flinfo, nullptr, &sym, vexa_und_section_ptr, nullptr) == 0) return false;
  walk->file_symbol_done = true;
  return true;
}

// An index alone is not enough: the dynamic sections must exist, and .dynsym must not have been
// assigned to the absolute section.
bool goes_in_dynsym(vexa_link_info *info, const elf_link_hash_entry *h) {
  const elf_link_symbol_table *table = elf_link_table_of(info);
  return h->dynamic_index != -1 && table != nullptr && table->dyn_sections_made && table->dynsym != nullptr &&
         !vexa_is_abs_section(table->dynsym->output_section);
}

// Writes byte by byte in the target's order, whatever the host's. Storing 0x12345678 in four bytes
// puts 0x78 at at[3] for big endian and at at[0] for little endian.
void store_word(vexa *output, vexa_byte *at, unsigned size, uint64_t value) {
  bool big = output->target->byteorder == vexa_endian_big;
  for (unsigned i = 0; i < size; ++i) at[big ? size - 1 - i : i] = (vexa_byte)(value >> (8 * i));
}
uint64_t load_word(vexa *output, const vexa_byte *at, unsigned size) {
  bool big = output->target->byteorder == vexa_endian_big;
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= uint64_t(at[big ? size - 1 - i : i]) << (8 * i);
  return value;
}

// Whether `count` words of `size` bytes from word `first` lie in the section.
bool words_fit(const asection *section, uint64_t first, uint64_t count, unsigned size) {
  // The first comparison catches a sum that wraps around. The division rounds down, so a 20-byte
  // section holds two 8-byte words and the partial third is refused.
  return section->contents != nullptr && first + count >= first && (first + count) <= section->size / size;
}

// Puts the symbol on the front of its .hash bucket: each bucket lists its
// symbols in the reverse of the walk order.
void add_to_hash_bucket(vexa *output, const elf_link_symbol_table *table, asection *hash, elf_link_hash_entry *h) {
  // The first two words of an ELF hash table are its counts, then come the buckets, then one chain
  // word per dynamic symbol. With 3 buckets, hash value 10 selects bucket 1, which is word 3, and
  // dynamic index 5 has its chain at word 3 + 2 + 5 = 10.
  uint64_t buckets = table->hash_bucket_count;
  unsigned size = (unsigned)elf_section_extra_of(hash)->own_header.sh_entsize;
  if (size != 1 && size != 2 && size != 4 && size != 8) VEXA_ABORT();
  if (buckets == 0) return;
  uint64_t bucket = h->u.hash_value % buckets;
  uint64_t index = (uint64_t)h->dynamic_index;
  // Both words are checked before either is written, so a failure leaves the chain intact.
  if (!words_fit(hash, bucket + 2, 1, size) || !words_fit(hash, buckets + 2 + index, 1, size)) {
    // The dynamic sizing made room for every dynamic symbol.
    VEXA_ASSERT(false);
    return;
  }
  vexa_byte *head = hash->contents + (bucket + 2) * size;
  // The old head must be read before it is overwritten. If it was 4 and the new index is 5, the
  // bucket now holds 5 and the chain word of 5 holds 4.
  uint64_t previous = load_word(output, head, size);
  store_word(output, head, size, index);
  store_word(output, hash->contents + (buckets + 2 + index) * size, size, previous);
}

uint16_t version_word(vexa_link_info *info, const elf_link_hash_entry *h) {
  unsigned version;
  // Version index 1 is ELF's unversioned global. A version node numbered 1 gives 2, and
  // create_default_symver shifts that to 3, since the default version takes a place of its own.
  if (h->def_by_regular || elf_common_definition(h)) {
    version = h->version_info.vertree != nullptr ? h->version_info.vertree->vernum + 1 : 1;
    if (info->create_default_symver) ++version;
  } else {
    const Elf_Internal_Verdef *verdef = h->version_info.verdef;
    // A definition from a library with one of these class bits is written as unversioned;
    // otherwise a vd_exp of 2 gives 3.
    bool unversioned = verdef == nullptr || (vexa_elf_get_library_class(verdef->vd_owner) &
                                             (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) != 0;
    version = unversioned ? 1 : (unsigned)verdef->vd_exp + 1;
  }
  // The top bit marks a hidden version, so index 2 becomes 0x8002.
  if (h->version_state == elf_version_hidden && h->def_by_regular) version |= 0x8000;
  return (uint16_t)version;
}

// The symbol's .dynsym entry, its .hash chain and its .gnu.version word.
bool write_dynamic_entry(elf_output_walk_info *walk, elf_link_hash_entry *h, Elf_Internal_Sym sym) {
  elf_final_link_info *flinfo = walk->flinfo;
  vexa *output = flinfo->output;
  vexa_link_info *info = flinfo->info;
  const elf_link_symbol_table *table = elf_link_table_of(info);
  const char *name = h->base.root.string;
  // A name such as foo@V1 claims a version, but without a version definition there is nothing to
  // record for it. A trailing @ with nothing after it is let through.
  if (h->version_info.verdef == nullptr && (!vexa_link_executable(info) || h->ref_by_dynamic || !h->def_by_regular)) {
    const char *at = strchr(name, '@');
    if (at != nullptr && at[1] != '\0') {
      _vexa_emit_error_message("%pB: no symbol version section for versioned symbol `%s'", output, name);
      return false;
    }
  }
  // This sym is a copy, so the .dynsym name offset set here does not reach the .symtab entry
  // written later.
  sym.st_name = h->dynstr_entry;
  if (!elf_check_dynamic_symbol_index(output, &sym)) return false;
  if (info->callbacks->note_dynamic_symbol != nullptr) info->callbacks->note_dynamic_symbol((unsigned long)h->dynamic_index, &sym);
  const elf_class_ops *ops = elf_class_ops_of(output);
  asection *dynsym = table->dynsym;
  uint64_t index = (uint64_t)h->dynamic_index;
  // Checked before the swap, which would otherwise write past the section's contents.
  if (!words_fit(dynsym, index, 1, ops->sizeof_sym)) {
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  ops->swap_symbol_out(output, &sym, dynsym->contents + index * ops->sizeof_sym, nullptr);
  if (flinfo->hash_section != nullptr) add_to_hash_bucket(output, table, flinfo->hash_section, h);
  asection *versions = flinfo->version_section;
  // Unlike the .dynsym entry, a version word that has no room is skipped without failing the link.
  if (versions != nullptr && versions->contents != nullptr && words_fit(versions, index, 1, elf_versym_bytes))
    store_word(output, versions->contents + index * elf_versym_bytes, elf_versym_bytes, version_word(info, h));
  return true;
}

}  // namespace

// Visits one link-table entry per call and returns false only after recording a failure. A skipped
// symbol returns true, so the walk carries on. Each symbol is handled in just one of the two
// passes, chosen by made_local.
bool elf_link_output_extsym(vexa_link_hash_entry *entry, void *data) {
  elf_output_walk_info *walk = static_cast<elf_output_walk_info *>(data);
  elf_final_link_info *flinfo = walk->flinfo;
  vexa *output = flinfo->output;
  vexa_link_info *info = flinfo->info;
  const elf_backend_data *bed = elf_backend_of(output);
  elf_link_hash_entry *h = elf_entry(entry);

  // A warning entry only wraps the real symbol, so the wrapped one is output, unless it was never
  // used.
  if (h->base.kind == vexa_linksym_warning) {
    h = elf_entry(h->base.u.i.link);
    if (h == nullptr || h->base.kind == vexa_linksym_new) return true;
  }
  // ELF wants forced-local symbols among the locals: they go in the first pass.
  if (walk->local_pass != (h->made_local != 0)) return true;

  report_undefined_from_shared(info, bed, h);
  // Comes after the undefined report, so a symbol marked -3 can still be reported though nothing
  // is written for it.
  if (h->output_index == -3) return true;

  if (local_symbol_needed_by_shared(info, bed, h)) {
    _vexa_emit_error_message(referenced_by_shared_message(elf_visibility(h->other)), output, h->base.root.string,
                             defining_input(output, h));
    vexa_set_error(vexa_err_value_invalid);
    return walk_failed(walk);
  }

  strip_state strip = strip_decision(info, h);
  // Stripping ends the work only for symbols without dynamic duties. One with a dynamic index, an
  // indirect function or a forced-local one continues, since the back end or .dynsym may still
  // need it.
  if (strip.strip && h->dynamic_index == -1 && h->type != STT_GNU_IFUNC && !h->made_local) return true;

  Elf_Internal_Sym sym{};
  sym.st_size = h->symbol_size;
  sym.st_other = h->other;
  asection *input_section = nullptr;
  if (h->base.kind == vexa_linksym_indirect) return true;  // the entry it points to carries the symbol
  // Never defined nor referenced (a forced-local name a script made but never
  // assigned): nothing to write.
  if (h->base.kind == vexa_linksym_new) return true;
  if (!place_symbol(output, info, h, &sym, &input_section)) return walk_failed(walk);

  unsigned type = symbol_type(output, info, h, &sym);
  unsigned binding = symbol_binding(h);
  // Clears the two visibility bits, which mean nothing on a local symbol; hidden (2) becomes 0,
  // and the other bits stay.
  if (binding == STB_LOCAL) sym.st_other &= ~3u;
  sym.st_info = elf_st_info(binding, type);
  sym.st_target_internal = (unsigned char)h->machine_private;

  // The hook receives sym and may change it, so the code below reads section index, binding and
  // type from sym again. A hook that ran also cancels a strip that is not final.
  if (wants_dynamic_hook(info, h) && bed->write_dynamic_symbol != nullptr) {
    if (!bed->write_dynamic_symbol(output, info, h, &sym)) return walk_failed(walk);
    if (!strip.final) strip.strip = false;
  }

  // For an undefined symbol the binding follows the regular references: global if one of them is
  // strong, weak otherwise. An indirect function type becomes a plain function, since the resolver
  // is not defined here.
  if (sym.st_shndx == SHN_UNDEF && h->ref_by_regular &&
      (elf_st_bind(sym.st_info) == STB_GLOBAL || elf_st_bind(sym.st_info) == STB_WEAK)) {
    unsigned undefined_type = elf_st_type(sym.st_info);
    if (undefined_type == STT_GNU_IFUNC) undefined_type = STT_FUNC;
    sym.st_info = elf_st_info(h->strong_ref_by_regular ? STB_GLOBAL : STB_WEAK, undefined_type);
  }
  if (sym.st_shndx == SHN_UNDEF && !h->def_by_regular && h->def_by_dynamic) sym.st_size = 0;

  // Non-default visibility means the definition has to come from this output, so a final link
  // cannot leave such a symbol undefined.
  if (!vexa_link_relocatable(info) && h->base.kind == vexa_linksym_undefined &&
      elf_visibility(h->other) != STV_DEFAULT && !h->def_by_regular) {
    _vexa_emit_error_message(undefined_visibility_message(elf_visibility(h->other)), output, h->base.root.string);
    vexa_set_error(vexa_err_value_invalid);
    return walk_failed(walk);
  }

  bool in_dynsym = false;
  // Done before the strip test below, so a symbol removed from .symtab still gets its .dynsym
  // entry.
  if (goes_in_dynsym(info, h)) {
    if (!write_dynamic_entry(walk, h, sym)) return walk_failed(walk);
    in_dynsym = true;
  }

  // Outside a relocatable link, an undefined symbol without a .dynsym entry is dropped here,
  // unless a relocation needs it or it is global and marked by garbage collection.
  if (!in_dynsym && input_section == vexa_und_section_ptr && h->output_index != -2 &&
      !(h->gc_mark && elf_st_bind(sym.st_info) == STB_GLOBAL) && !vexa_link_relocatable(info))
    return true;
  if (strip.strip || (input_section != nullptr && (input_section->flags & VEXA_SEC_EXCLUDE) != 0)) return true;

  // Left until a symbol is really about to be written, so a pass that skips all its symbols adds
  // no separator.
  if (!write_separating_file_symbol(walk)) return walk_failed(walk);

  // Taken before the write, because this count is the index the symbol receives if it is written.
  int64_t index = output->symcount;
  int written = elf_link_output_symbol(flinfo, h->base.root.string, &sym, input_section, h);
  if (written == 0) return walk_failed(walk);
  if (written == 1) {
    h->output_index = index;
  } else if (h->output_index == -2) {
    // A relocation needs the symbol that the back end dropped.
    VEXA_ABORT();
  }
  return true;
}

// Tells whether a loaded shared library other than the symbol's own provider defines the name with
// a matching version. Callers use true to suppress an error. Failed reads also return false, so a
// library that cannot be read never hides a diagnostic.
bool elf_link_check_versioned_symbol(vexa_link_info *info, const elf_backend_data *bed, elf_link_hash_entry *h) {
  elf_link_symbol_table *table = elf_link_table_of(info);
  if (table == nullptr) return false;
  h = elf_follow_links(h);
  if (h == nullptr) return false;
  vexa *provider = nullptr;
  switch (h->base.kind) {
    case vexa_linksym_undefined:
    case vexa_linksym_undefined_weak:
      provider = h->base.u.undef.owner;
      // An undefined symbol qualifies only if the reference comes from a shared library that was
      // loaded through another's DT_NEEDED entry.
      if (provider == nullptr || !elf_is_shared_library(provider) ||
          (vexa_elf_get_library_class(provider) & DYN_DT_NEEDED) == 0)
        return false;
      break;
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak:
      provider = h->base.u.def.section != nullptr ? h->base.u.def.section->owner : nullptr;
      break;
    case vexa_linksym_common:
      provider = h->base.u.c.p->section != nullptr ? h->base.u.c.p->section->owner : nullptr;
      break;
    default:
      return false;
  }
  if (provider == nullptr) {
    VEXA_ASSERT(false);
    return false;
  }
  const char *name = h->base.root.string;
  unsigned sizeof_sym = bed->class_ops->sizeof_sym;

  for (elf_loaded_library *library = table->loaded_libraries; library != nullptr; library = library->next) {
    vexa *input = library->abfd;
    // The provider is skipped because its own symbol cannot count as a second definition.
    if (input == provider || !vexa_is_elf(input) || !elf_is_shared_library(input)) continue;
    elf_file_data *data = elf_data_of(input);
    if (data->dynversym_section == 0) continue;
    Elf_Internal_Shdr *hdr = &data->dynsymtab_hdr;
    uint64_t symbol_count = hdr->sh_size / sizeof_sym;
    // sh_info is the index of the first global symbol, so the locals are not read. With 10 symbols
    // and an sh_info of 3, count is 7. A file marked as having a bad symbol table is read from 0,
    // as its locals may be mixed in.
    uint64_t first = (data->bits & ELF_FILE_BAD_SYMTAB) != 0 ? 0 : hdr->sh_info;
    if (first >= symbol_count) continue;
    uint64_t count = symbol_count - first;
    Elf_Internal_Sym *symbols = vexa_elf_get_elf_syms(input, hdr, count, first, nullptr, nullptr, nullptr);
    if (symbols == nullptr) return false;
    vexa_elf_detail::temporary_bytes versym{};
    if (!vexa_elf_detail::read_temporary(input, data->dynversym_hdr.sh_offset, data->dynversym_hdr.sh_size,
                                         &versym)) {
      free(symbols);
      return false;
    }
    bool big = input->target->byteorder == vexa_endian_big;
    bool found = false;
    for (uint64_t i = 0; i < count && !found; ++i) {
      const Elf_Internal_Sym &sym = symbols[i];
      // Local and undefined entries provide nothing to other files, so only the remaining names
      // are compared.
      if (elf_st_bind(sym.st_info) == STB_LOCAL || sym.st_shndx == SHN_UNDEF) continue;
      const char *symbol_name = vexa_elf_section_string(input, hdr->sh_link, (unsigned)sym.st_name);
      if (symbol_name == nullptr || strcmp(symbol_name, name) != 0) continue;
      // Version words are counted from the start of the table while i starts at first, so with
      // first 3 and i 2 the word is number 5. An entry beyond the version section is skipped.
      uint64_t at = (first + i) * elf_versym_bytes;
      if (at + elf_versym_bytes > data->dynversym_hdr.sh_size) continue;
      // The bytes are joined in the input's own order: 0x80, 0x02 in a big-endian file gives
      // 0x8002, a hidden version with index 2.
      unsigned version = big ? (versym.data[at] << 8 | versym.data[at + 1]) : (versym.data[at + 1] << 8 | versym.data[at]);
      // Only a hidden version can stand beside the definition the link chose;
      // a library that says otherwise is not one that provides the name.
      if ((version & 0x8000) == 0 && !(h->def_by_regular && h->made_local)) continue;
      version &= 0x7fff;
      // With the hidden bit removed, only the base version (1) and the first one after it (2)
      // match. So 0x8002 ends the search, while 0x8003 lets it go on to later symbols.
      found = version == 1 || version == 2;
    }
    // Both buffers belong to this library's turn and are released before the result is acted on,
    // so a match does not leak them.
    vexa_elf_detail::release_temporary(&versym);
    free(symbols);
    if (found) return true;
  }
  return false;
}

// Valid only in a relocatable link and aborts otherwise, so callers must check first. Settings 1
// and 2 force the common or object type; other values keep the type passed in.
unsigned elf_link_convert_common_type(vexa_link_info *info, unsigned type) {
  if (!vexa_link_relocatable(info)) VEXA_ABORT();
  if (info->elf_stt_common == 1) return STT_COMMON;
  if (info->elf_stt_common == 2) return STT_OBJECT;
  return type;
}
