// The dynamic half of the ELF final link: the section and local symbols of
// .dynsym, the values of the standard entries of .dynamic once the layout
// is known, and the text-relocation check.
#include <cstring>

#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_final_link_symbols.h"
#include "vexa/error.h"
#include "vexa/section.h"

namespace {

// Tags this step fills in (the constants header keeps only the ones readers use).
enum : uint64_t {
  // Both the end mark and a spare slot: vexa_elf_final_link_dynamic_entries turns DT_NULL entries
  // into the relative count and the packed relocation entries.
  TAG_NULL = 0,
  TAG_HASH = 4,
  TAG_STRTAB = 5,
  TAG_SYMTAB = 6,
  TAG_RELA = 7,
  TAG_RELASZ = 8,
  TAG_INIT = 12,
  TAG_FINI = 13,
  TAG_REL = 17,
  TAG_RELSZ = 18,
  TAG_TEXTREL = 22,
  TAG_INIT_ARRAY = 25,
  TAG_FINI_ARRAY = 26,
  TAG_INIT_ARRAYSZ = 27,
  TAG_FINI_ARRAYSZ = 28,
  TAG_PREINIT_ARRAY = 32,
  TAG_PREINIT_ARRAYSZ = 33,
  TAG_RELRSZ = 35,
  TAG_RELR = 36,
  TAG_RELRENT = 37,
  TAG_GNU_HASH = 0x6ffffef5,
  TAG_VERSYM = 0x6ffffff0,
  TAG_RELACOUNT = 0x6ffffff9,
  TAG_RELCOUNT = 0x6ffffffa,
  TAG_VERDEF = 0x6ffffffc,
  TAG_VERNEED = 0x6ffffffe,
};

// Needs a section that already has an output section, so callers test that first. With the output
// section at 0x2000 and an offset of 0x40 the result is 0x2040.
vexa_vma output_address(const asection *s) { return s->output_section->vma + s->output_offset; }

// Puts one symbol into its slot of the .dynsym contents, found from the index alone, so entries
// may come in any order. The whole record must fit: with 24-byte records, index 3 starts at byte
// 72 and needs a section of at least 96 bytes, otherwise the link fails with
// vexa_err_value_invalid.
bool write_dynsym_entry(vexa *output, vexa_link_info *info, asection *dynsym, uint64_t index, Elf_Internal_Sym *sym) {
  const elf_class_ops *ops = elf_class_ops_of(output);
  // Comes before the write because swap_symbol_out gets nullptr as its last argument here: there
  // is no extended-index word to take a section index that does not fit the record.
  if (!elf_check_dynamic_symbol_index(output, sym)) return false;
  if (info->callbacks != nullptr && info->callbacks->note_dynamic_symbol != nullptr)
    info->callbacks->note_dynamic_symbol((unsigned long)index, sym);
  uint64_t at = index * ops->sizeof_sym;
  if (dynsym->contents == nullptr || at + ops->sizeof_sym > dynsym->size) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  ops->swap_symbol_out(output, sym, dynsym->contents + at, nullptr);
  return true;
}

// A section of the dynamic object by name, for a .dynamic entry; false with
// its message when it is missing or made into a note.
bool dynamic_section_address(vexa *dynobj, const char *name, vexa_vma *address) {
  asection *s = vexa_find_linker_made_section(dynobj, name);
  // An output section that is the absolute section counts as missing, since it gives no place in
  // the image that a .dynamic entry could point to.
  if (s == nullptr || s->output_section == nullptr || vexa_is_abs_section(s->output_section)) {
    _vexa_emit_error_message("could not find section %s", name);
    return false;
  }
  // The type is read from the output section, so what counts is where the layout put the section,
  // not what it was when created.
  if (elf_section_extra_of(s->output_section)->own_header.sh_type == SHT_NOTE) {
    _vexa_emit_error_message("warning: section '%s' is being made into a note", name);
    vexa_set_error(vexa_err_section_not_representable);
    return false;
  }
  *address = output_address(s);
  return true;
}

// The lowest address and the total size of the allocated REL or RELA
// output sections.
void relocation_sections_extent(vexa *output, vexa_link_info *info, uint32_t type, vexa_vma *address,
                                vexa_size_type *size) {
  elf_file_data *data = elf_data_of(output);
  *address = 0;
  *size = 0;
  // Header 0 is the reserved null header, so the scan starts at 1. Address 0 means "none found
  // yet": headers at 0x430 (size 0x60) and 0x400 (size 0x30) give address 0x400 and size 0x90,
  // whatever their order.
  for (unsigned i = 1; i < data->section_count; ++i) {
    const Elf_Internal_Shdr *hdr = data->section_headers[i];
    if (hdr == nullptr || hdr->sh_type != type || (hdr->sh_flags & SHF_ALLOC) == 0) continue;
    *size += hdr->sh_size;
    if (*address == 0 || hdr->sh_addr < *address) *address = hdr->sh_addr;
  }
  const elf_backend_data *bed = elf_backend_of(output);
  elf_link_symbol_table *htab = elf_link_table_of(info);
  asection *plt_relocs = htab->relplt;
  // Back ends with this flag want the PLT relocations left out of the range. If they lie first, at
  // 0x400 with size 0x48, and 0x60 bytes follow, the range shrinks from 0xa8 bytes at 0x400 to
  // 0x60 bytes at 0x448. If nothing else remains, the address becomes 0 as well.
  if ((bed->flags & ELF_BACKEND_DTREL_EXCLUDES_PLT) != 0 && plt_relocs != nullptr && plt_relocs->output_section != nullptr) {
    *size -= plt_relocs->size;
    if (*size == 0) {
      *address = 0;
    } else {
      // The address taken from sh_addr counts octets while output_address counts target bytes, so
      // the latter is scaled before the two are compared. A result of 0 is treated as one octet
      // per byte.
      unsigned opb = vexa_octets_in_target_byte(output, plt_relocs->output_section);
      if (opb == 0) opb = 1;
      if (*address == output_address(plt_relocs) * opb) *address += plt_relocs->size;
    }
  }
}

}  // namespace

bool vexa_elf_final_link_dynsym_locals(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  vexa_link_info *info = flinfo->info;
  elf_link_symbol_table *htab = elf_link_table_of(info);
  asection *dynsym = htab->dynsym;
  if (dynsym == nullptr || dynsym->output_section == nullptr || vexa_is_abs_section(dynsym->output_section)) return true;
  // For a symbol table sh_info is the index of the first non-local symbol. The added 1 stands for
  // the null symbol at index 0: four locals fill 1 to 4, which gives 5.
  elf_section_extra_of(dynsym->output_section)->own_header.sh_info = (uint32_t)(htab->local_dyn_symbol_count + 1);
  if ((vexa_link_pic(info) || htab->relocatable_executable) && htab->dynamic_relocs_present) {
    // The section symbols take the first .dynsym indices, in section order,
    // as the numbering of the dynamic symbols gave them out.
    const elf_backend_data *bed = elf_backend_of(output);
    // Raised before use, so the first section symbol gets index 1 and slot 0 stays with the null
    // symbol.
    uint64_t dynamic_index = 0;
    for (asection *s = output->sections; s != nullptr; s = s->next) {
      // A section passed over here or by the skip test uses up no index. Both tests must agree
      // with the earlier numbering, or the symbols after it land in slots that belong to others.
      if ((s->flags & (VEXA_SEC_EXCLUDE | VEXA_SEC_ALLOC)) != VEXA_SEC_ALLOC) continue;
      bool skip = bed->skip_section_dynsym != nullptr ? bed->skip_section_dynsym(output, info, s)
                                                      : vexa_elf_skip_section_dynsym(output, info, s);
      if (skip) continue;
      ++dynamic_index;
      Elf_Internal_Sym sym{};
      // These are output sections, so vma is already the final address and no offset is added.
      sym.st_value = s->vma;
      sym.st_info = (STB_LOCAL << 4) | STT_SECTION;
      sym.st_shndx = elf_section_extra_of(s)->own_index;
      if (sym.st_shndx == 0) VEXA_ASSERT(sym.st_shndx != 0);
      if (!write_dynsym_entry(output, info, dynsym, dynamic_index, &sym)) return false;
    }
  }
  for (elf_dynamic_local *e = htab->dynamic_locals; e != nullptr; e = e->next) {
    // Works on a copy: the recorded symbol keeps its input values, which are read again below for
    // the section index and the address.
    Elf_Internal_Sym sym = e->isym;
    // Clears the two visibility bits, which leaves default visibility, and keeps the rest: 0x82
    // becomes 0x80.
    sym.st_other &= ~3u;
    uint32_t saved_index = e->isym.st_shndx;
    sym.st_shndx = SHN_UNDEF;
    // The saved index counts sections of the input object, so it has to be turned into a section
    // there before the output's own index can be stored. Reserved indices name no section and are
    // not looked up.
    asection *s = saved_index < SHN_LORESERVE ? vexa_elf_section_from_index(e->input, saved_index) : nullptr;
    if (s != nullptr && s->output_section != nullptr && elf_section_extra_of(s->output_section) != nullptr) {
      sym.st_shndx = elf_section_extra_of(s->output_section)->own_index;
      sym.st_value = output_address(s) + e->isym.st_value;
    }
    // The slot is the index stored with the entry, not its position in the list.
    if (!write_dynsym_entry(output, info, dynsym, (uint64_t)e->dynamic_index, &sym)) return false;
  }
  return true;
}

// Walks the table in place: an entry is read, its value worked out from the final layout and the
// record written back. A `continue` inside the switch skips the write-back and leaves the bytes as
// they were.
bool vexa_elf_final_link_dynamic_entries(elf_final_link_info *flinfo, uint64_t relative_count, asection *sorted) {
  vexa *output = flinfo->output;
  vexa_link_info *info = flinfo->info;
  elf_link_symbol_table *htab = elf_link_table_of(info);
  vexa *dynobj = htab->dyn_owner;
  asection *dynamic = htab->dynamic;
  if (dynamic == nullptr) {
    VEXA_ASSERT(dynamic != nullptr);
    return true;
  }
  const elf_class_ops *ops = elf_class_ops_of(output);
  // Doubles as a flag: nonzero means the three packed relocation entries still wait for a place.
  // Where no entry size was set, it is one address, so 8 bytes for a 64-bit class.
  uint64_t packed_entry = 0;
  asection *packed = htab->relrdyn;
  if (packed != nullptr && packed->output_section != nullptr && packed->size != 0) {
    Elf_Internal_Shdr &hdr = elf_section_extra_of(packed->output_section)->own_header;
    if (hdr.sh_entsize == 0) hdr.sh_entsize = ops->address_bits / 8;
    packed_entry = hdr.sh_entsize;
  }
  if (dynamic->contents == nullptr) return true;
  unsigned step = ops->dyn_bytes;
  for (uint64_t at = 0; at + step <= dynamic->size; at += step) {
    vexa_byte *place = dynamic->contents + at;
    Elf_Internal_Dyn dyn;
    ops->swap_dyn_in(output, place, &dyn);
    const char *name = nullptr;
    switch (dyn.d_tag) {
      case TAG_NULL:
        // Spare entries are taken only while a DT_NULL stays after them to end
        // the table; the packed relocation entries, which the loader needs, come
        // before the relative count, which is only a hint.
        if (relative_count != 0 && sorted != nullptr && at + (packed_entry != 0 ? 5 : 2) * step <= dynamic->size &&
            (elf_section_extra_of(sorted)->own_header.sh_type == SHT_REL ||
             elf_section_extra_of(sorted)->own_header.sh_type == SHT_RELA)) {
          // Clearing the count keeps it from being written twice. The `break` leads to the
          // write-back below, and the next DT_NULL can then take the packed entries. The five
          // slots asked for above are this one, those three and the closing DT_NULL.
          dyn.d_tag = elf_section_extra_of(sorted)->own_header.sh_type == SHT_REL ? TAG_RELCOUNT : TAG_RELACOUNT;
          dyn.d_val = relative_count;
          relative_count = 0;
          break;
        }
        // Three entries and the DT_NULL after them need four slots. This is also reached when five
        // were not free, and the relative count is then dropped.
        if (packed_entry != 0 && at + 4 * step <= dynamic->size) {
          Elf_Internal_Dyn entries[3] = {{TAG_RELR, output_address(packed)},
                                         {TAG_RELRSZ, packed->size},
                                         {TAG_RELRENT, packed_entry}};
          for (const Elf_Internal_Dyn &e : entries) {
            ops->swap_dyn_out(output, &e, dynamic->contents + at);
            at += step;
          }
          // Steps back to the last entry written, because the loop adds a step itself. With
          // 16-byte entries starting at 64, the writes go to 64, 80 and 96, `at` returns from 112
          // to 96, and the loop goes on at 112.
          at -= step;
          relative_count = 0;
          packed_entry = 0;
          continue;
        }
        // Nothing fitted, or nothing was waiting. Later slots have even less room behind them, so
        // both requests are given up and the remaining DT_NULL entries stay untouched.
        relative_count = 0;
        packed_entry = 0;
        continue;
      case TAG_HASH: name = ".hash"; break;
      case TAG_GNU_HASH: name = ".gnu.hash"; break;
      case TAG_STRTAB: name = ".dynstr"; break;
      case TAG_SYMTAB: name = ".dynsym"; break;
      case TAG_VERSYM: name = ".gnu.version"; break;
      case TAG_VERDEF: name = ".gnu.version_d"; break;
      case TAG_VERNEED: name = ".gnu.version_r"; break;
      case TAG_INIT:
      case TAG_FINI: {
        const char *function = dyn.d_tag == TAG_INIT ? info->init_function : info->fini_function;
        vexa_link_hash_entry *h = function != nullptr ? vexa_link_hash_lookup(info->hash, function, false, false, true) : nullptr;
        // Without a definition of the function there is no address to give, and the entry keeps
        // the value it already had.
        if (h == nullptr || (h->kind != vexa_linksym_defined && h->kind != vexa_linksym_defined_weak)) continue;
        asection *s = h->u.def.section;
        dyn.d_val = h->u.def.value + (s != nullptr && s->output_section != nullptr ? output_address(s) : 0);
        // A function whose section did not reach the output gets 0, not its bare offset within
        // that section.
        if (s != nullptr && s->output_section == nullptr) dyn.d_val = 0;
        break;
      }
      case TAG_INIT_ARRAY:
      case TAG_FINI_ARRAY:
      case TAG_PREINIT_ARRAY:
      case TAG_INIT_ARRAYSZ:
      case TAG_FINI_ARRAYSZ:
      case TAG_PREINIT_ARRAYSZ: {
        bool size = dyn.d_tag == TAG_INIT_ARRAYSZ || dyn.d_tag == TAG_FINI_ARRAYSZ || dyn.d_tag == TAG_PREINIT_ARRAYSZ;
        const char *array = dyn.d_tag == TAG_INIT_ARRAY || dyn.d_tag == TAG_INIT_ARRAYSZ   ? ".init_array"
                            : dyn.d_tag == TAG_FINI_ARRAY || dyn.d_tag == TAG_FINI_ARRAYSZ ? ".fini_array"
                                                                                           : ".preinit_array";
        // Looked up in the output, not in the dynamic object as the named sections above are, so
        // vma and size are those of the whole output array.
        asection *o = vexa_find_section(output, array);
        if (o == nullptr) {
          _vexa_emit_error_message("could not find section %s", array);
          return false;
        }
        if (size) {
          if (o->size == 0) _vexa_emit_error_message("warning: %s section has zero size", array);
          dyn.d_val = o->size;
        } else {
          dyn.d_val = o->vma;
        }
        break;
      }
      case TAG_REL:
      case TAG_RELA:
      case TAG_RELSZ:
      case TAG_RELASZ: {
        // REL and RELA sections are summed apart. Address and size come from the same scan, so the
        // pair describes one range.
        uint32_t type = dyn.d_tag == TAG_REL || dyn.d_tag == TAG_RELSZ ? SHT_REL : SHT_RELA;
        vexa_vma address;
        vexa_size_type total;
        relocation_sections_extent(output, info, type, &address, &total);
        dyn.d_val = dyn.d_tag == TAG_RELSZ || dyn.d_tag == TAG_RELASZ ? total : address;
        break;
      }
      default:
        continue;
    }
    // Entries that name a section get their address here, after the switch. A missing section ends
    // the walk, with the entries before it already rewritten.
    if (name != nullptr && !dynamic_section_address(dynobj, name, &dyn.d_val)) return false;
    ops->swap_dyn_out(output, &dyn, place);
  }
  return true;
}

// Reads the finished table back and looks for DT_TEXTREL. A textrel_check of 0 turns the check
// off.
void vexa_elf_final_link_check_text_relocations(elf_final_link_info *flinfo) {
  vexa_link_info *info = flinfo->info;
  asection *dynamic = elf_link_table_of(info)->dynamic;
  if (info->textrel_check == 0 || dynamic == nullptr || dynamic->size == 0 || dynamic->contents == nullptr ||
      info->callbacks == nullptr)
    return;
  const elf_class_ops *ops = elf_class_ops_of(flinfo->output);
  for (uint64_t at = 0; at + ops->dyn_bytes <= dynamic->size; at += ops->dyn_bytes) {
    Elf_Internal_Dyn dyn;
    ops->swap_dyn_in(flinfo->output, dynamic->contents + at, &dyn);
    if (dyn.d_tag != TAG_TEXTREL) continue;
    // The value 2 picks the stronger message whatever the output type; other nonzero values warn,
    // worded by the kind of output.
    if (info->textrel_check == 2)
      info->callbacks->print_message("%P%X: read-only segment has dynamic relocations\n");
    else if (info->output_type == vexa_link_output_shared)
      info->callbacks->print_message("%P: warning: creating DT_TEXTREL in a shared object\n");
    else if (info->output_type == vexa_link_output_pde)
      info->callbacks->print_message("%P: warning: creating DT_TEXTREL in a PDE\n");
    else
      info->callbacks->print_message("%P: warning: creating DT_TEXTREL in a PIE\n");
    // One message is enough, so the scan ends at the first DT_TEXTREL.
    return;
  }
}
