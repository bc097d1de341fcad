// Secondary relocation sections: further SHT_RELA sections of a section
// that the library does not apply, kept so that a copy carries them over.
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_write.h"

using namespace vexa_elf_detail;

namespace {

// The entry layout is told by its size, since the section type alone does not settle it here: in
// 64-bit ELF a REL entry is 16 bytes and a RELA entry 24, in 32-bit ELF 8 and 12.
bool is_rel_size(const vexa *abfd, uint64_t entsize) { return entsize == elf_class_ops_of(abfd)->rel_bytes; }
bool is_rela_size(const vexa *abfd, uint64_t entsize) { return entsize == elf_class_ops_of(abfd)->rela_bytes; }
bool narrow_addresses(const vexa *abfd) { return elf_class_ops_of(abfd)->address_bits == 32; }

// Decodes the entries of relocs, which apply to target, into an arelent array from the
// descriptor's pool and hangs it on relocs. A bad entry makes the result false but does not stop
// the loop, so the array is still stored in full.
bool read_one_section(vexa *abfd, asection *target, asection *relocs, asymbol **symbols, bool dynamic) {
  const elf_backend_data *backend = elf_backend_of(abfd);
  const elf_class_ops *ops = backend->class_ops;
  elf_section_extra *extra = elf_section_extra_of(relocs);
  const Elf_Internal_Shdr &hdr = extra->own_header;
  if (backend->rela_to_howto == nullptr) return false;
  vexa_file_bound file = vexa_readable_bound(abfd);
  // The header's offset and size come from the file, so they are checked against its length, when
  // that is known, before anything is allocated from them.
  if (file.known && !file.holds(hdr.sh_offset, hdr.sh_size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  uint64_t count = hdr.sh_entsize != 0 ? hdr.sh_size / hdr.sh_entsize : 0;
  // Keeps the multiplication in the allocation below from wrapping to a small size.
  if (count > SIZE_MAX / sizeof(arelent)) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  arelent *relents = static_cast<arelent *>(vexa_pool_alloc(abfd, (size_t)(count != 0 ? count : 1) * sizeof(arelent)));
  temporary_bytes bytes;
  if (relents == nullptr || !read_temporary(abfd, hdr.sh_offset, hdr.sh_size, &bytes)) return false;
  unsigned limit = dynamic ? abfd->dynsymcount : abfd->symcount;
  bool rela = is_rela_size(abfd, hdr.sh_entsize);
  bool ok = true;
  for (uint64_t i = 0; i < count; ++i) {
    const vexa_byte *entry = bytes.data + i * hdr.sh_entsize;
    Elf_Internal_Rela rel;
    if (rela)
      ops->swap_reloca_in(abfd, entry, &rel);
    else
      ops->swap_reloc_in(abfd, entry, &rel);
    arelent *relent = &relents[i];
    // Executables and shared objects hold virtual addresses in r_offset, while an arelent holds an
    // offset into its section. With a vma of 0x1000, r_offset 0x1010 becomes 0x10. The writer adds
    // the output section's vma back under the same flag test.
    relent->address = rel.r_offset - ((abfd->flags & (EXEC_P | DYNAMIC)) != 0 ? target->vma : 0);
    // r_info packs the symbol index above the type: 8 type bits in 32-bit files, 32 in 64-bit
    // ones. A 32-bit r_info of 0x502 gives index 5.
    uint64_t index = narrow_addresses(abfd) ? rel.r_info >> 8 : rel.r_info >> 32;
    if (index == 0 || symbols == nullptr) {
      relent->symbol = &vexa_abs_section_ptr->symbol;
    } else if (index > limit) {
      // Entry numbers go out as unsigned long: the message formatter has no %z.
      _vexa_emit_error_message("%pB(%pA): relocation %lu has invalid symbol index %lu", abfd, target, (unsigned long)i,
                               (unsigned long)index);
      vexa_set_error(vexa_err_value_invalid);
      relent->symbol = &vexa_abs_section_ptr->symbol;
      ok = false;
    } else {
      // The symbols array leaves out ELF's null symbol 0, so index 5 is found at symbols[4], and
      // an index equal to limit is still valid.
      relent->symbol = &symbols[index - 1];
      // Stripping must keep what a kept relocation points at.
      symbols[index - 1]->flags |= 0x20;
    }
    relent->addend = (vexa_vma)rel.r_addend;
    // Cleared first so that a hook that leaves it unset is noticed by the test that follows.
    relent->howto = nullptr;
    if (!backend->rela_to_howto(abfd, relent, &rel) || relent->howto == nullptr) ok = false;
  }
  release_temporary(&bytes);
  elf_section_rare_data *rare = vexa_elf_section_rare(relocs);
  if (rare == nullptr) return false;
  rare->secondary_relocs = relents;
  return ok;
}

}  // namespace

// Retypes the header before the section is made from it. The new type is what the reader and the
// copy step look for later; a header of another type is refused untouched.
bool vexa_elf_init_secondary_relocs(vexa *abfd, Elf_Internal_Shdr *hdr, const char *name, unsigned index) {
  if (hdr->sh_type != SHT_RELA) return false;
  hdr->sh_type = SHT_SECONDARY_RELOC;
  return vexa_elf_make_section_from_header(abfd, hdr, name, index);
}

// Walks all sections to find those marked as secondary whose sh_info names this section, so one
// section may have several. A section without secondary relocations counts as success. One failed
// read is remembered while the rest are still read.
bool vexa_elf_read_secondary_relocs(vexa *abfd, asection *section, asymbol **symbols, bool dynamic) {
  elf_section_extra *extra = elf_section_extra_of(section);
  if (extra == nullptr || !vexa_elf_has_secondary_relocs(extra)) return true;
  bool result = true;
  for (asection *relocs = abfd->sections; relocs != nullptr; relocs = relocs->next) {
    elf_section_extra *other = elf_section_extra_of(relocs);
    if (other == nullptr) continue;
    const Elf_Internal_Shdr &hdr = other->own_header;
    if (hdr.sh_type != SHT_SECONDARY_RELOC || hdr.sh_info != extra->own_index ||
        !(is_rel_size(abfd, hdr.sh_entsize) || is_rela_size(abfd, hdr.sh_entsize)))
      continue;
    if (elf_backend_of(abfd)->rela_to_howto == nullptr) return false;
    if (!read_one_section(abfd, section, relocs, symbols, dynamic)) result = false;
  }
  return result;
}

// Prepares an output header for the writer: passes on the decoded relocations, restores the ELF
// type and translates both links to output numbering. Headers of other types are left alone and
// reported as success. The output symbol table and section indexes must already be assigned.
bool vexa_elf_copy_section_links(vexa *input, vexa *output, const Elf_Internal_Shdr *iheader,
                                 Elf_Internal_Shdr *oheader) {
  if (iheader == nullptr) return false;
  if (iheader->sh_type != SHT_SECONDARY_RELOC) return true;
  asection *isection = iheader->vexa_section;
  asection *osection = oheader->vexa_section;
  if (isection == nullptr || osection == nullptr) return false;
  const elf_section_rare_data *out = elf_section_extra_of(osection)->rare;
  if (out != nullptr && out->secondary_relocs != nullptr) VEXA_ASSERT(out->secondary_relocs == nullptr);
  const elf_section_rare_data *in = elf_section_extra_of(isection)->rare;
  if (in != nullptr && in->secondary_relocs != nullptr) {
    elf_section_rare_data *rare = vexa_elf_section_rare(osection);
    if (rare == nullptr) return false;
    // Only the pointer is handed over. Both sections then share the array that the reader
    // allocated from the input's pool.
    rare->secondary_relocs = in->secondary_relocs;
  }
  // SHT_SECONDARY_RELOC is an internal mark; the writer selects its sections by SHT_RELA.
  oheader->sh_type = SHT_RELA;
  elf_file_data *odata = elf_data_of(output);
  if (odata->symtab_section == 0) {
    _vexa_emit_error_message(
        "%pB(%pA): link section cannot be set because the output file does not have a symbol table", output,
        osection);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  oheader->sh_link = odata->symtab_section;
  const elf_file_data *idata = elf_data_of(input);
  // Index 0 is ELF's null section, and a larger index must be in range before it is used on
  // section_headers.
  if (iheader->sh_info == 0 || iheader->sh_info >= idata->section_count) {
    _vexa_emit_error_message("%pB(%pA): info section index is invalid", output, osection);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  asection *target = idata->section_headers[iheader->sh_info]->vexa_section;
  if (target == nullptr || target->output_section == nullptr) {
    _vexa_emit_error_message("%pB(%pA): info section index cannot be set because the section is not in the output",
                             output, osection);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  // Section numbers can differ between the files: if input section 5 ends up in output section 3,
  // sh_info becomes 3.
  oheader->sh_info = elf_section_extra_of(target->output_section)->own_index;
  elf_section_rare_data *rare = vexa_elf_section_rare(target->output_section);
  if (rare == nullptr) return false;
  // The flag goes on the section being relocated, not on the one that holds the entries.
  rare->has_secondary_relocs = true;
  return true;
}

// Encodes the secondary relocations that apply to section into the contents of their own headers.
// Problems are reported and make the result false, but the loop goes on to the other entries and
// sections.
bool vexa_elf_output_secondary_relocs(vexa *abfd, asection *section) {
  if (section == nullptr) return false;
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  elf_section_extra *target = elf_section_extra_of(section);
  vexa_vma address_offset = (abfd->flags & (EXEC_P | DYNAMIC)) != 0 ? section->vma : 0;
  bool result = true;
  for (asection *relocs = abfd->sections; relocs != nullptr; relocs = relocs->next) {
    elf_section_extra *extra = elf_section_extra_of(relocs);
    Elf_Internal_Shdr &hdr = extra->own_header;
    if (hdr.sh_type != SHT_RELA || hdr.sh_info != target->own_index) continue;
    auto problem = [&](const char *format) {
      _vexa_emit_error_message(format, abfd, relocs);
      vexa_set_error(vexa_err_value_invalid);
      result = false;
    };
    // Contents are set only once encoding begins, so a non-null pointer means this section was
    // already handled.
    if (hdr.contents != nullptr) {
      problem("%pB(%pA): error: secondary reloc section processed twice");
      continue;
    }
    if (hdr.sh_entsize == 0) {
      problem("%pB(%pA): error: secondary reloc section has zero sized entries");
      continue;
    }
    bool rela = is_rela_size(abfd, hdr.sh_entsize);
    if (!rela && !is_rel_size(abfd, hdr.sh_entsize)) {
      problem("%pB(%pA): error: secondary reloc section has non-standard sized entries");
      continue;
    }
    uint64_t count = hdr.sh_size / hdr.sh_entsize;
    // Drops a trailing partial entry: 50 bytes of 24-byte entries give a count of 2 and a size of
    // 48.
    hdr.sh_size = count * hdr.sh_entsize;
    if (count == 0) {
      problem("%pB(%pA): error: secondary reloc section is empty!");
      continue;
    }
    hdr.contents = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, (size_t)hdr.sh_size));
    if (hdr.contents == nullptr) continue;
    arelent *relents = extra->rare != nullptr ? extra->rare->secondary_relocs : nullptr;
    if (relents == nullptr) {
      problem("%pB(%pA): error: internal relocs missing for secondary reloc section");
      continue;
    }
    // Remembers the last lookup, as runs of relocations often share a symbol. A failed lookup is
    // remembered as 0, so such a run reports the missing symbol once.
    asymbol *last_symbol = nullptr;
    long last_index = 0;
    for (uint64_t i = 0; i < count; ++i) {
      arelent *relent = &relents[i];
      long index = 0;
      asymbol *symbol = relent->symbol != nullptr ? *relent->symbol : nullptr;
      if (elf_reloc_symbol_is_none(symbol)) {
        // What the reader made of symbol 0.
        index = 0;
      } else if (symbol == last_symbol) {
        index = last_index;
      } else {
        index = vexa_elf_symbol_index_of(abfd, relent->symbol);
        if (index < 0) {
          _vexa_emit_error_message("%pB(%pA): error: secondary reloc %lu references a missing symbol", abfd, relocs,
                                   (unsigned long)i);
          vexa_set_error(vexa_err_value_invalid);
          result = false;
          index = 0;
        }
        last_symbol = symbol;
        last_index = index;
      }
      // A symbol from a file of another target means the howto may belong to that target too, so
      // the relocation has to be converted before its type number is used below.
      if (symbol != nullptr && symbol->owner != nullptr && symbol->owner->target != abfd->target &&
          !vexa_elf_retarget_reloc(abfd, relent)) {
        _vexa_emit_error_message("%pB(%pA): error: secondary reloc %lu references a deleted symbol", abfd, relocs,
                                 (unsigned long)i);
        vexa_set_error(vexa_err_value_invalid);
        result = false;
        // Only this entry falls back to symbol 0; last_index keeps the index that was looked up.
        index = 0;
      }
      Elf_Internal_Rela rel;
      rel.r_offset = relent->address + address_offset;
      if (relent->howto == nullptr) {
        _vexa_emit_error_message("%pB(%pA): error: secondary reloc %lu is of an unknown type", abfd, relocs,
                                 (unsigned long)i);
        vexa_set_error(vexa_err_value_invalid);
        result = false;
        // The entry is still written, with a zero r_info, so later entries keep their positions.
        rel.r_info = 0;
      } else {
        uint64_t type = relent->howto->type;
        // The reverse of the reader's split: index 5 with type 2 gives 0x502 in a 32-bit file and
        // 0x500000002 in a 64-bit one. The mask keeps the type out of the index bits.
        rel.r_info = narrow_addresses(abfd) ? ((uint64_t)index << 8) + (type & 0xff)
                                            : ((uint64_t)index << 32) + (type & 0xffffffff);
      }
      rel.r_addend = (int64_t)relent->addend;
      vexa_byte *entry = hdr.contents + i * hdr.sh_entsize;
      if (rela)
        ops->swap_reloca_out(abfd, &rel, entry);
      else
        ops->swap_reloc_out(abfd, &rel, entry);
    }
  }
  return result;
}
