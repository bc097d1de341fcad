// Carrying ELF data that the library's own records do not hold from an
// input to an output: header flags and attributes, section types and
// flags, group membership, link order, links of special sections, and
// symbols of sections that are not library sections.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "vexa/error.h"
#include "vexa/link.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/elf/elf_write.h"

namespace {

bool both_elf(const vexa *input, const vexa *output) {
  return vexa_is_elf(input) && vexa_is_elf(output) && input->format_data != nullptr &&
         output->format_data != nullptr;
}

constexpr uint64_t os_and_processor_flags = 0xfff00000;
constexpr flagword link_flags = VEXA_SEC_LINK_ONCE | VEXA_SEC_LINK_DUPLICATES | VEXA_SEC_RELOC;

bool differs_only_in_link_flags(flagword a, flagword b) { return ((a ^ b) & ~link_flags) == 0; }

// Steps of the section copy shared by its two entry points.
void copy_section_data(vexa *input, asection *isection, vexa *output, asection *osection, vexa_link_info *info) {
  bool final_link = info != nullptr && !vexa_link_relocatable(info);
  elf_section_extra *in = elf_section_extra_of(isection);
  elf_section_extra *out = elf_section_extra_of(osection);
  Elf_Internal_Shdr &ohdr = out->own_header;
  const Elf_Internal_Shdr &ihdr = in->own_header;
  if (ohdr.sh_type == SHT_PROGBITS || ohdr.sh_type == SHT_NOTE || ohdr.sh_type == SHT_NOBITS) ohdr.sh_type = SHT_NULL;
  // A secondary relocation section named ".rela..." got SHT_RELA from its
  // name; it must stay secondary, or its entries would be copied as bytes
  // against the input's symbol numbers and with no target section.
  if (ihdr.sh_type == SHT_SECONDARY_RELOC && ohdr.sh_type == SHT_RELA) ohdr.sh_type = SHT_NULL;
  if (ohdr.sh_type == SHT_NULL &&
      (osection->flags == isection->flags ||
       (final_link && differs_only_in_link_flags(osection->flags, isection->flags))))
    ohdr.sh_type = ihdr.sh_type;
  ohdr.sh_flags = ihdr.sh_flags & os_and_processor_flags;
  if ((elf_data_of(input)->bits & ELF_FILE_HAS_GNU_MBIND) != 0 && (ihdr.sh_flags & SHF_GNU_MBIND) != 0)
    ohdr.sh_info = ihdr.sh_info;
  if (info == nullptr || !info->resolve_section_groups) {
    asection *group = in->group_section;
    bool linker_group = group != nullptr && (group->flags & VEXA_SEC_LINKER_CREATED) != 0;
    if (!linker_group) {
      if ((ihdr.sh_flags & SHF_GROUP) != 0) ohdr.sh_flags |= SHF_GROUP;
      out->next_in_group = in->next_in_group;
      out->group = in->group;
    }
  }
  if (!final_link && (input->flags & VEXA_WANT_DECOMPRESSED) == 0) ohdr.sh_flags |= ihdr.sh_flags & SHF_COMPRESSED;
  if ((ihdr.sh_flags & SHF_LINK_ORDER) != 0) {
    ohdr.sh_flags |= SHF_LINK_ORDER;
    out->linked_to = in->linked_to;
  }
  osection->use_rela_p = isection->use_rela_p;
}

bool mapped_link(vexa *input, vexa *output, uint32_t index, unsigned *result) {
  const elf_file_data *in = elf_data_of(input);
  *result = vexa_elf_find_link_section(output, in->section_headers[index], index);
  return *result != 0;
}

}  // namespace

bool vexa_elf_init_private_section(vexa *input, asection *isection, vexa *output, asection *osection,
                                   vexa_link_info *info) {
  if (!both_elf(input, output)) return true;
  if (elf_section_extra_of(osection) == nullptr || elf_section_extra_of(isection) == nullptr) {
    VEXA_ASSERT(elf_section_extra_of(osection) != nullptr);
    return true;
  }
  copy_section_data(input, isection, output, osection, info);
  return true;
}

bool vexa_elf_copy_private_section(vexa *input, asection *isection, vexa *output, asection *osection,
                                   vexa_link_info *) {
  if (!both_elf(input, output) || elf_section_extra_of(isection) == nullptr ||
      elf_section_extra_of(osection) == nullptr)
    return true;
  const Elf_Internal_Shdr &ihdr = elf_section_extra_of(isection)->own_header;
  Elf_Internal_Shdr &ohdr = elf_section_extra_of(osection)->own_header;
  ohdr.sh_entsize = ihdr.sh_entsize;
  if (ihdr.sh_type == SHT_SYMTAB || ihdr.sh_type == SHT_DYNSYM || ihdr.sh_type == SHT_GNU_verneed ||
      ihdr.sh_type == SHT_GNU_verdef)
    ohdr.sh_info = ihdr.sh_info;
  copy_section_data(input, isection, output, osection, nullptr);
  return true;
}

bool vexa_elf_copy_private_symbol(vexa *input, asymbol *isymbol, vexa *output, asymbol *osymbol) {
  // Only absolute symbols change, and the test reads no more of a record
  // than its first fields: a copy asks it of every symbol.
  if (!both_elf(input, output) || !vexa_is_abs_section(isymbol->section) || isymbol->owner == nullptr ||
      osymbol->owner == nullptr || !vexa_is_elf(isymbol->owner) || !vexa_is_elf(osymbol->owner))
    return true;
  const Elf_Internal_Sym &iview = reinterpret_cast<elf_symbol_record *>(isymbol)->internal;
  Elf_Internal_Sym &oview = reinterpret_cast<elf_symbol_record *>(osymbol)->internal;
  if (iview.st_shndx == 0) return true;
  const elf_file_data *data = elf_data_of(input);
  uint32_t shndx = iview.st_shndx;
  if (shndx == data->symtab_section)
    shndx = elf_marker_symtab;
  else if (shndx == data->dynsymtab_section)
    shndx = elf_marker_dynsym;
  else if (shndx == data->symtab_hdr.sh_link)
    shndx = elf_marker_strtab;
  else if (shndx == data->ehdr.e_shstrndx)
    shndx = elf_marker_shstrtab;
  else
    for (const elf_symtab_shndx_list *entry = data->symtab_shndx_list; entry != nullptr; entry = entry->next)
      if (shndx == entry->ndx) {
        shndx = elf_marker_shndx;
        break;
      }
  oview.st_shndx = shndx;
  return true;
}

bool vexa_elf_symbols_copy_plainly(const vexa *input, const vexa *output) {
  return output->target->copy_private_symbol_data == vexa_elf_copy_private_symbol && vexa_is_elf(input) &&
         input->format_data != nullptr && elf_data_of(input)->static_symbols_plain;
}

bool vexa_elf_fix_group_section_sizes(vexa *input, asection *discarded) {
  for (asection *group = input->sections; group != nullptr; group = group->next) {
    elf_section_extra *extra = elf_section_extra_of(group);
    if (extra == nullptr || extra->own_header.sh_type != SHT_GROUP) continue;
    asection *first = extra->next_in_group;
    vexa_size_type removed = 0;
    // The words of the members that joined, and the flag word: the reader
    // passed over the others (invalid entries), which take no room either.
    vexa_size_type held = 4;
    bool group_out = group->output_section != discarded;
    for (asection *member = first; member != nullptr;) {
      elf_section_extra *member_extra = elf_section_extra_of(member);
      held += 4;
      if (member_extra->rel.hdr != nullptr && (member_extra->rel.hdr->sh_flags & SHF_GROUP) != 0) held += 4;
      if (member_extra->rela.hdr != nullptr && (member_extra->rela.hdr->sh_flags & SHF_GROUP) != 0) held += 4;
      bool member_out = member->output_section != discarded;
      if (member_out && !group_out) {
        elf_section_extra *out = elf_section_extra_of(member->output_section);
        out->own_header.sh_flags &= ~(uint64_t)SHF_GROUP;
        out->group.name = nullptr;
      } else if (!member_out && group_out) {
        removed += 4;
        if (member_extra->rel.hdr != nullptr && (member_extra->rel.hdr->sh_flags & SHF_GROUP) != 0) removed += 4;
        if (member_extra->rela.hdr != nullptr && (member_extra->rela.hdr->sh_flags & SHF_GROUP) != 0) removed += 4;
      } else {
        // A relocation member without one whole entry is not written and
        // takes no word either.
        auto empty = [](const Elf_Internal_Shdr *hdr) {
          return hdr != nullptr && hdr->sh_size < std::max<uint64_t>(hdr->sh_entsize, 1);
        };
        if (empty(member_extra->rel.hdr)) removed += 4;
        if (empty(member_extra->rela.hdr)) removed += 4;
      }
      member = member_extra->next_in_group;
      if (member == first) break;
    }
    vexa_size_type given = group->rawsize != 0 ? group->rawsize : group->size;
    if (group_out && given > held) removed += given - held;
    if (removed == 0) continue;
    asection *shrunk = discarded != nullptr ? group : group->output_section;
    if (shrunk == nullptr) continue;
    if (discarded != nullptr) {
      if (group->rawsize == 0) group->rawsize = group->size;
      group->size = group->rawsize > removed ? group->rawsize - removed : 0;
    } else {
      shrunk->size = shrunk->size > removed ? shrunk->size - removed : 0;
    }
    if (shrunk->size <= 4) {
      shrunk->size = 0;
      shrunk->flags |= VEXA_SEC_EXCLUDE;
    }
  }
  return true;
}

// The page size segments are split at when program headers are rebuilt:
// the input's largest load alignment, else the output's page size.
static uint64_t rebuild_page_size(vexa *input, vexa *output) {
  const elf_file_data *in = elf_data_of(input);
  uint64_t page = 0;
  if (input->target == output->target) {
    for (unsigned i = 0; i < in->ehdr.e_phnum; ++i) {
      const Elf_Internal_Phdr &p = in->program_headers[i];
      if (p.p_type != PT_LOAD) continue;
      if (p.p_align > ((uint64_t)1 << 62)) {
        _vexa_emit_error_message("%pB: warning: segment alignment of %#lx is too large", input,
                                 (unsigned long)p.p_align);
        continue;
      }
      page = std::max<uint64_t>(page, p.p_align);
    }
  }
  return page != 0 ? page : elf_backend_of(output)->max_page_size;
}

bool vexa_elf_copy_private_header(vexa *input, vexa *output) {
  if (!both_elf(input, output)) return true;
  const elf_file_data *in = elf_data_of(input);
  elf_output_block *out = elf_output_of(output);
  if (out != nullptr && out->segment_plan == nullptr && in->program_headers != nullptr && in->ehdr.e_phnum != 0) {
    bool done = _vexa_elf_program_headers_unchanged(input, output) ? elf_copy_program_headers(input, output)
                                                             : elf_rewrite_program_headers(input, output,
                                                                                           rebuild_page_size(input, output));
    if (!done) return false;
  }
  vexa_elf_fix_group_section_sizes(input, nullptr);
  return true;
}

bool vexa_elf_copy_special_section_links(vexa *input, vexa *output, const Elf_Internal_Shdr *iheader,
                                         Elf_Internal_Shdr *oheader, unsigned index) {
  if (oheader->sh_type == SHT_NOBITS) {
    if (iheader != nullptr) {
      if (oheader->sh_link == 0) oheader->sh_link = iheader->sh_link;
      if (oheader->sh_info == 0) oheader->sh_info = iheader->sh_info;
    }
    return true;
  }
  if (elf_backend_of(output)->copy_section_links(input, output, iheader, oheader)) return true;
  if (iheader == nullptr) return false;
  bool changed = false;
  const elf_file_data *in = elf_data_of(input);
  if (iheader->sh_link != 0) {
    if (iheader->sh_link >= in->section_count) {
      _vexa_emit_error_message("%pB: invalid sh_link field (%d) in section number %d", input,
                               (int)iheader->sh_link, (int)index);
      return false;
    }
    unsigned link;
    if (mapped_link(input, output, iheader->sh_link, &link)) {
      oheader->sh_link = link;
      changed = true;
    } else {
      _vexa_emit_error_message("%pB: failed to find link section for section %d", output, (int)index);
    }
  }
  if (iheader->sh_info != 0) {
    if ((iheader->sh_flags & SHF_INFO_LINK) != 0) {
      unsigned info;
      if (iheader->sh_info < in->section_count && mapped_link(input, output, iheader->sh_info, &info)) {
        oheader->sh_info = info;
        oheader->sh_flags |= SHF_INFO_LINK;
      } else {
        _vexa_emit_error_message("%pB: failed to find info section for section %d", output, (int)index);
      }
    } else {
      oheader->sh_info = iheader->sh_info;
    }
    changed = true;
  }
  return changed;
}

namespace {

// The input's section headers, indexed on first use for the two searches
// of the private data copy, which would otherwise each walk every input
// header for every output header they serve: the first header whose
// section went to a given output section, and the first that looks like a
// given output header (same type, flags but for SHF_INFO_LINK, alignment,
// entry size, size and address) with another sh_link or sh_info. Both give
// the lowest such index, as a walk in order would, or 0.
class input_header_index {
 public:
  input_header_index(const elf_file_data *in, const vexa *output) : in_(in), output_(output) {}

  unsigned first_sent_to(const asection *output_section) {
    if (!sent_made_) {
      sent_made_ = true;
      // The output's own sections by their index, with no node a section
      // (an object of ten thousand sections made as many); any other, or
      // one whose index another holds, in the map.
      by_index_.assign(output_->section_count, sent_slot{nullptr, 0});
      for (unsigned j = 1; j < in_->section_count; ++j) {
        const Elf_Internal_Shdr *h = in_->section_headers[j];
        if (h == nullptr || h->vexa_section == nullptr || h->vexa_section->output_section == nullptr) continue;
        const asection *sent = h->vexa_section->output_section;
        if (sent_slot *slot = slot_of(sent)) {
          if (slot->section == nullptr) *slot = {sent, j};
          if (slot->section == sent) continue;
        }
        sent_.emplace(sent, j);
      }
    }
    if (const sent_slot *slot = slot_of(output_section); slot != nullptr && slot->section == output_section)
      return slot->first;
    auto found = sent_.find(output_section);
    return found != sent_.end() ? found->second : 0;
  }

  // An SHT_NOBITS output header matches input headers of any type.
  unsigned first_like(const Elf_Internal_Shdr &oheader) {
    bool any_type = oheader.sh_type == SHT_NOBITS;
    auto &groups = any_type ? untyped_ : typed_;
    if (!looks_made_) {
      looks_made_ = true;
      for (unsigned j = 1; j < in_->section_count; ++j)
        if (const Elf_Internal_Shdr *h = in_->section_headers[j]) {
          note(typed_, key_of(*h, false), *h, j);
          note(untyped_, key_of(*h, true), *h, j);
        }
    }
    auto found = groups.find(key_of(oheader, any_type));
    if (found == groups.end()) return 0;
    const look_group &group = found->second;
    const Elf_Internal_Shdr *first = in_->section_headers[group.first];
    if (first->sh_link != oheader.sh_link || first->sh_info != oheader.sh_info) return group.first;
    return group.first_other_links;
  }

 private:
  struct look_key {
    uint64_t type, flags, align, entsize, size, addr;
    bool operator==(const look_key &) const = default;
  };
  struct look_key_hash {
    size_t operator()(const look_key &k) const {
      uint64_t h = k.type;
      for (uint64_t v : {k.flags, k.align, k.entsize, k.size, k.addr}) h = (h ^ v) * 0x9e3779b97f4a7c15ull;
      return (size_t)(h ^ (h >> 29));
    }
  };
  // The first header of a look, and the first after it whose sh_link or
  // sh_info differ from the first's (0 when none): the first header whose
  // links differ from any given pair is one of the two.
  struct look_group {
    unsigned first, first_other_links;
  };
  using look_groups = std::unordered_map<look_key, look_group, look_key_hash>;

  static look_key key_of(const Elf_Internal_Shdr &h, bool any_type) {
    return {any_type ? ~uint64_t(0) : h.sh_type, h.sh_flags & ~(uint64_t)SHF_INFO_LINK, h.sh_addralign, h.sh_entsize,
            h.sh_size, h.sh_addr};
  }

  void note(look_groups &groups, const look_key &key, const Elf_Internal_Shdr &h, unsigned j) {
    auto [at, made] = groups.try_emplace(key, look_group{j, 0});
    if (made || at->second.first_other_links != 0) return;
    const Elf_Internal_Shdr *first = in_->section_headers[at->second.first];
    if (first->sh_link != h.sh_link || first->sh_info != h.sh_info) at->second.first_other_links = j;
  }

  struct sent_slot {
    const asection *section;
    unsigned first;
  };
  sent_slot *slot_of(const asection *section) {
    if (section->owner != output_ || section->index >= by_index_.size()) return nullptr;
    return &by_index_[section->index];
  }

  const elf_file_data *in_;
  const vexa *output_;
  bool sent_made_ = false, looks_made_ = false;
  std::vector<sent_slot> by_index_;
  std::unordered_map<const asection *, unsigned> sent_;
  look_groups typed_, untyped_;
};

}  // namespace

bool vexa_elf_copy_private_file_data(vexa *input, vexa *output) {
  if (!both_elf(input, output)) return true;
  elf_file_data *in = elf_data_of(input);
  elf_file_data *out = elf_data_of(output);
  elf_output_block *block = out->output;
  if (block != nullptr && !block->flags_set) {
    out->ehdr.e_flags = in->ehdr.e_flags;
    block->flags_set = true;
  }
  out->gp = in->gp;
  out->ehdr.e_ident[EI_OSABI] = in->ehdr.e_ident[EI_OSABI];
  if (in->ehdr.e_ident[EI_ABIVERSION] != 0) out->ehdr.e_ident[EI_ABIVERSION] = in->ehdr.e_ident[EI_ABIVERSION];
  _vexa_elf_copy_obj_attributes(input, output);

  if (in->section_headers == nullptr || out->section_headers == nullptr) return true;
  input_header_index index(in, output);
  for (unsigned i = 1; i < out->section_count; ++i) {
    Elf_Internal_Shdr *oheader = out->section_headers[i];
    if (oheader == nullptr) continue;
    if (oheader->sh_type != SHT_NOBITS && oheader->sh_type < SHT_LOOS) continue;
    if (oheader->sh_link != 0 && oheader->sh_info != 0) continue;
    bool done = false;
    if (oheader->vexa_section != nullptr)
      if (unsigned j = index.first_sent_to(oheader->vexa_section); j != 0)
        done = vexa_elf_copy_special_section_links(input, output, in->section_headers[j], oheader, i);
    if (!done)
      if (unsigned j = index.first_like(*oheader); j != 0)
        done = vexa_elf_copy_special_section_links(input, output, in->section_headers[j], oheader, i);
    if (!done && oheader->sh_type >= SHT_LOOS) elf_backend_of(output)->copy_section_links(input, output, nullptr, oheader);
  }
  return true;
}

asection *vexa_elf_plt_reloc_section(vexa *abfd, const char *name) {
  if ((elf_backend_of(abfd)->flags & ELF_BACKEND_WANT_GOT_PLT) != 0 && strcmp(name, ".plt") == 0) {
    asection *got_plt = vexa_find_section(abfd, ".got.plt");
    return got_plt != nullptr ? got_plt : vexa_find_section(abfd, ".got");
  }
  return vexa_find_section(abfd, name);
}
