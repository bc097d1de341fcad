// Reading ELF relocations into a section's canonical relocation array.
#include <cstdlib>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_reloc.h"

using namespace vexa_elf_detail;

namespace {

template <class C>
bool read_reloc_section(vexa *abfd, asection *section, const Elf_Internal_Shdr *hdr, size_t count,
                        arelent *relents, asymbol **symbols, bool dynamic) {
  temporary_bytes bytes;
  if (!read_temporary(abfd, hdr->sh_offset, hdr->sh_size, &bytes)) return false;
  // The entry size comes from the file: one the class does not have is a
  // format error, not a fault of ours.
  uint64_t entsize = hdr->sh_entsize;
  bool is_rela = entsize == C::rela_bytes;
  if (!is_rela && entsize != C::rel_bytes) {
    release_temporary(&bytes);
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  byte_reader entries = header_reader(abfd, bytes.data, (size_t)hdr->sh_size);
  if (count > hdr->sh_size / entsize) {
    release_temporary(&bytes);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  const elf_backend_data *backend = elf_backend_of(abfd);
  unsigned limit = dynamic ? abfd->dynsymcount : abfd->symcount;
  bool adjust = !dynamic && (abfd->flags & (EXEC_P | DYNAMIC)) != 0;
  for (size_t i = 0; i < count; ++i) {
    byte_reader r = entries.sub_reader(entsize);
    Elf_Internal_Rela rela;
    rela.r_offset = r.word(C::word_bytes);
    rela.r_info = r.word(C::word_bytes);
    rela.r_addend = is_rela ? r.signed_of(C::word_bytes) : 0;
    arelent *relent = &relents[i];
    relent->address = rela.r_offset - (adjust ? section->vma : 0);
    uint64_t index = C::r_sym(rela.r_info);
    if (index == 0 || symbols == nullptr) {
      relent->symbol = &vexa_abs_section_ptr->symbol;
    } else if (index > limit) {
      _vexa_emit_error_message("%pB(%pA): relocation %d has invalid symbol index %ld", abfd, section, (int)i,
                               (long)index);
      vexa_set_error(vexa_err_value_invalid);
      relent->symbol = &vexa_abs_section_ptr->symbol;
    } else {
      relent->symbol = &symbols[index - 1];
    }
    relent->addend = (vexa_vma)rela.r_addend;
    relent->howto = nullptr;
    auto first = is_rela ? backend->rela_to_howto : backend->rel_to_howto;
    auto second = is_rela ? backend->rel_to_howto : backend->rela_to_howto;
    auto hook = first != nullptr ? first : second;
    if (hook == nullptr || !hook(abfd, relent, &rela) || relent->howto == nullptr) {
      release_temporary(&bytes);
      return false;
    }
  }
  release_temporary(&bytes);
  return true;
}

uint64_t entries_of(const Elf_Internal_Shdr *hdr) {
  if (hdr == nullptr || hdr->sh_entsize == 0) return 0;
  return hdr->sh_size / hdr->sh_entsize;
}

template <class C>
bool read_reloc_table(vexa *abfd, asection *section, asymbol **symbols, bool dynamic) {
  if (section->relocation != nullptr) return true;
  const Elf_Internal_Shdr *rel_hdr = nullptr;
  const Elf_Internal_Shdr *rela_hdr = nullptr;
  uint64_t rel_count = 0, rela_count = 0;
  elf_section_extra *extra = elf_section_extra_of(section);
  if (!dynamic) {
    if ((section->flags & VEXA_SEC_RELOC) == 0 || section->reloc_count == 0) return true;
    rel_hdr = extra->rel.hdr;
    rela_hdr = extra->rela.hdr;
    rel_count = entries_of(rel_hdr);
    rela_count = entries_of(rela_hdr);
    if (rel_count + rela_count != section->reloc_count) return false;
    VEXA_ASSERT((rel_hdr != nullptr && (file_ptr)rel_hdr->sh_offset == section->rel_filepos) ||
                (rela_hdr != nullptr && (file_ptr)rela_hdr->sh_offset == section->rel_filepos));
  } else {
    if (section->size == 0) return true;
    rel_hdr = &extra->own_header;
    rel_count = entries_of(rel_hdr);
  }
  uint64_t total = rel_count + rela_count;
  if (total > SIZE_MAX / sizeof(arelent)) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  // The entries must be in the file before their records are allocated,
  // also when the file's size cannot be told.
  vexa_file_bound bound = vexa_readable_bound(abfd);
  uint64_t bytes;
  bool sum_fits = add_fits(rel_hdr != nullptr ? rel_hdr->sh_size : 0, rela_hdr != nullptr ? rela_hdr->sh_size : 0,
                           &bytes);
  auto table_there = [&](const Elf_Internal_Shdr *table) {
    return table == nullptr || vexa_bytes_are_there(abfd, table->sh_offset, table->sh_size);
  };
  if (!sum_fits || (bound.known && bytes > bound.size) ||
      (!bound.known && (!table_there(rel_hdr) || !table_there(rela_hdr)))) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  arelent *relents = static_cast<arelent *>(vexa_pool_alloc(abfd, (size_t)(total != 0 ? total : 1) * sizeof(arelent)));
  if (relents == nullptr) return false;
  if (rel_hdr != nullptr && rel_count != 0 &&
      !read_reloc_section<C>(abfd, section, rel_hdr, (size_t)rel_count, relents, symbols, dynamic))
    return false;
  if (rela_hdr != nullptr && rela_count != 0 &&
      !read_reloc_section<C>(abfd, section, rela_hdr, (size_t)rela_count, relents + rel_count, symbols, dynamic))
    return false;
  if (!elf_backend_of(abfd)->read_secondary_relocs(abfd, section, symbols, dynamic)) return false;
  section->relocation = relents;
  return true;
}

}  // namespace

bool vexa_elf64_read_reloc_table(vexa *abfd, asection *section, asymbol **symbols, bool dynamic) {
  return read_reloc_table<elf64_class>(abfd, section, symbols, dynamic);
}

bool vexa_elf32_read_reloc_table(vexa *abfd, asection *section, asymbol **symbols, bool dynamic) {
  return read_reloc_table<elf32_class>(abfd, section, symbols, dynamic);
}

vexa_reloc_status_type vexa_elf_howto_default_special(vexa *, arelent *reloc, asymbol *symbol, void *,
                                                      asection *input_section, vexa *output, const char **) {
  if (output != nullptr) {
    if ((symbol->flags & VEXA_SYM_SECTION_SYM) == 0 &&
        (!reloc->howto->partial_inplace || reloc->addend == 0)) {
      reloc->address += input_section->output_offset;
      return vexa_reloc_status_ok;
    }
    return vexa_reloc_status_continue;
  }
  if (!reloc->howto->pc_relative && symbol->section != nullptr &&
      (symbol->section->flags & VEXA_SEC_DEBUGGING) != 0 && (input_section->flags & VEXA_SEC_DEBUGGING) != 0 &&
      symbol->section->output_section != nullptr)
    reloc->addend -= symbol->section->output_section->vma;
  return vexa_reloc_status_continue;
}
