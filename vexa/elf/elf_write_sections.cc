// Section services of an ELF output: storing contents, the contents of
// group sections, and relocations against symbols of other formats.
#include <cstring>
#include <initializer_list>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/reloc_codes.h"
#include "vexa/elf/elf_write.h"

namespace {

// Fills in group sections, stores section bytes and converts foreign relocations for an ELF
// output. The first store triggers the file layout; after that, bytes go to the file when the
// section has a file offset and to its memory buffer when it has none. Group contents are built in
// memory from a ring of members, so the section and relocation indices they record must be set
// beforehand.
constexpr uint32_t GRP_COMDAT = 1;
// Group symbol index set by a relocatable link for a global group name.
constexpr uint32_t group_symbol_from_link = 0xfffffffe;

// The output index of the symbol that names group G; 0 with nothing found.
uint32_t group_symbol_index(vexa *abfd, asection *group) {
  elf_section_extra *extra = elf_section_extra_of(group);
  asymbol *named = extra->group.symbol;
  if (named != nullptr && named->udata.i != 0) return (uint32_t)named->udata.i;
  elf_output_block *out = elf_output_of(abfd);
  if (out->section_symbols == nullptr || group->index >= out->section_symbol_count) return 0;
  asymbol *section_symbol = out->section_symbols[group->index];
  return section_symbol != nullptr ? (uint32_t)section_symbol->udata.i : 0;
}

}  // namespace

// The flag is shared between calls: once set, later calls return at once, and success leaves it
// alone, so it must start out false.
void vexa_elf_write_group_contents(vexa *abfd, asection *group, void *failed_flag) {
  bool *failed = static_cast<bool *>(failed_flag);
  if ((group->flags & (VEXA_SEC_GROUP | VEXA_SEC_LINKER_CREATED)) != VEXA_SEC_GROUP || group->size == 0 || *failed)
    return;
  elf_section_extra *extra = elf_section_extra_of(group);
  Elf_Internal_Shdr *hdr = &extra->own_header;
  if (hdr->sh_info == 0) {
    uint32_t index = group_symbol_index(abfd, group);
    if (index == 0) {
      *failed = true;
      return;
    }
    hdr->sh_info = index;
  } else if (hdr->sh_info == group_symbol_from_link) {
    // Only a relocatable link sets this, through its own hash table.
    VEXA_ASSERT(hdr->sh_info != group_symbol_from_link);
    *failed = true;
    return;
  }

  // With contents already present the members are used as output sections themselves; otherwise
  // they are input sections, each followed to its output_section.
  bool given = group->contents != nullptr;
  if (!given) {
    group->contents = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, (size_t)group->size));
    if (group->contents == nullptr) {
      *failed = true;
      return;
    }
  }
  hdr->contents = group->contents;
  vexa_byte *start = group->contents;
  vexa_byte *position = start + group->size;
  bool reached_start = false;
  // Words go in from the end; the first word is kept for the flags.
  auto put = [&](uint32_t word) {
    // With a size of 12 two words fit, at offsets 8 and 4; a third finds only the flag word left
    // and ends the walk.
    if ((size_t)(position - start) <= 4) {
      reached_start = true;
      return false;
    }
    position -= 4;
    abfd->target->header_put32(word, position);
    return true;
  };
  asection *first = extra->next_in_group;
  for (asection *member = first; member != nullptr && !reached_start;) {
    asection *section = given ? member : member->output_section;
    if (section != nullptr && !vexa_is_abs_section(section)) {
      elf_section_extra *own = elf_section_extra_of(section);
      elf_section_extra *input = elf_section_extra_of(member);
      // REL is put before RELA and the section's own index last, so, filling backwards, the words
      // read section, RELA, REL. For input members a relocation section joins only if the input's
      // one was in the group too.
      for (bool rela : {false, true}) {
        Elf_Internal_Shdr *reloc_hdr = rela ? own->rela.hdr : own->rel.hdr;
        Elf_Internal_Shdr *input_hdr = rela ? input->rela.hdr : input->rel.hdr;
        if (reloc_hdr == nullptr || !(given || (input_hdr != nullptr && (input_hdr->sh_flags & SHF_GROUP) != 0)))
          continue;
        reloc_hdr->sh_flags |= SHF_GROUP;
        if (!put(rela ? own->rela.idx : own->rel.idx)) break;
      }
      if (reached_start || !put(own->own_index)) break;
    }
    member = elf_section_extra_of(member)->next_in_group;
    if (member == first) break;
  }
  if (reached_start) {
    VEXA_ASSERT(!reached_start);
  } else if (position - start > 4) {
    // Room was kept for a member not written (a relocation section the copy
    // dropped): the words move up to the flag word, as a word 0 would name
    // no section.
    size_t written = (size_t)(start + group->size - position);
    memmove(start + 4, position, written);
    group->size = hdr->sh_size = 4 + written;
  }
  abfd->target->header_put32((group->flags & VEXA_SEC_LINK_ONCE) != 0 ? GRP_COMDAT : 0, start);
}

bool vexa_elf_store_section_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                                     vexa_size_type count) {
  if (!abfd->output_has_begun && !vexa_elf_compute_file_layout(abfd, nullptr)) return false;
  if (count == 0) return true;
  Elf_Internal_Shdr *hdr = &elf_section_extra_of(section)->own_header;
  if (hdr->sh_offset != elf_offset_unplaced) return _vexa_default_write_section_bytes(abfd, section, data, offset, count);
  if (elf_is_ctf_name(section->name)) return true;
  // The offset is checked first so that the subtraction cannot wrap: with sh_size 100 and offset
  // 90, a count of 20 exceeds the 10 left and is refused.
  if ((uint64_t)offset > hdr->sh_size || count > hdr->sh_size - (uint64_t)offset) {
    _vexa_emit_error_message("%pB:%pA: error: attempting to write over the end of the section", abfd, section);
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  if (hdr->contents == nullptr) {
    _vexa_emit_error_message("%pB:%pA: error: attempting to write section into an empty buffer", abfd, section);
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  memcpy(hdr->contents + offset, data, (size_t)count);
  return true;
}

bool vexa_elf_retarget_reloc(vexa *abfd, arelent *relocation) {
  asymbol *symbol = *relocation->symbol;
  if (symbol->owner != nullptr && symbol->owner->target == abfd->target) return true;
  const reloc_howto_type *old = relocation->howto;
  vexa_reloc_code_real_type code = VEXA_RELOC_UNUSED;
  if (old != nullptr) {
    if (old->pc_relative) {
      switch (old->bitsize) {
        case 8: code = VEXA_RELOC_8_PCREL; break;
        case 12: code = VEXA_RELOC_12_PCREL; break;
        case 16: code = VEXA_RELOC_16_PCREL; break;
        case 24: code = VEXA_RELOC_24_PCREL; break;
        case 32: code = VEXA_RELOC_32_PCREL; break;
        case 64: code = VEXA_RELOC_64_PCREL; break;
        default: break;
      }
    } else {
      switch (old->bitsize) {
        case 8: code = VEXA_RELOC_8; break;
        case 14: code = VEXA_RELOC_14; break;
        case 16: code = VEXA_RELOC_16; break;
        case 26: code = VEXA_RELOC_26; break;
        case 32: code = VEXA_RELOC_32; break;
        case 64: code = VEXA_RELOC_64; break;
        default: break;
      }
    }
  }
  // A null howto or an unlisted width leaves the code unused and ends in the error below, so past
  // that point old is not null.
  const reloc_howto_type *found = code != VEXA_RELOC_UNUSED ? vexa_howto_for_code(abfd, code) : nullptr;
  if (found == nullptr) {
    _vexa_emit_error_message("%pB: %s unsupported", abfd, old != nullptr && old->name != nullptr ? old->name : "");
    vexa_set_error(vexa_err_cannot_handle);
    return false;
  }
  // The formats may differ on whether the addend includes the place's address. With address 0x10
  // and addend 4, changing to a howto with pcrel_offset set gives 0x14; the opposite change gives
  // -0xc.
  if (old->pc_relative && found->pcrel_offset != old->pcrel_offset) {
    if (found->pcrel_offset)
      relocation->addend += relocation->address;
    else
      relocation->addend -= relocation->address;
  }
  relocation->howto = found;
  return true;
}
