// Section groups (rings of member sections with the group's name) and
// SHF_LINK_ORDER links, set up once all sections of a file exist.
#include <cstdlib>

#include "vexa/byte_reader.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_data.h"

namespace {

// A bit of the group section's first word; the words after it are member section indices.
constexpr uint32_t GRP_COMDAT = 1;

// Resolves the sh_link of each SHF_LINK_ORDER section to a section. A bad link is reported and
// makes the result false, but the loop goes on, so one call reports every bad link in the file.
bool setup_link_order(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  bool ok = true;
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    elf_section_extra *extra = elf_section_extra_of(section);
    if (extra == nullptr || (extra->own_header.sh_flags & SHF_LINK_ORDER) == 0) continue;
    uint32_t link = extra->own_header.sh_link;
    // Index 0 names no section, so such a section is left without a link and this is not an error.
    if (link == 0) continue;
    // The bound is checked before the header table is indexed. An index in range whose header has
    // no section is as wrong as one out of range, and either way linked_to ends up null.
    asection *linked = link < data->section_count ? data->section_headers[link]->vexa_section : nullptr;
    if (linked == nullptr) {
      _vexa_emit_error_message("%pB: sh_link [%d] in section `%pA' is incorrect", section->owner, (int)link,
                               section);
      ok = false;
    }
    extra->linked_to = linked;
  }
  return ok;
}

// The name of the symbol that names group `index`, or NULL.
const char *group_signature(vexa *abfd, const Elf_Internal_Shdr *group) {
  elf_file_data *data = elf_data_of(abfd);
  // The group's sh_link must lead to a symbol table. Processing that header is what makes the
  // symbol table known to the file data, so it comes before symtab_section and symtab_hdr are
  // used.
  if (group->sh_link >= data->section_count || data->section_headers[group->sh_link]->sh_type != SHT_SYMTAB)
    return nullptr;
  if (!vexa_elf_section_from_header(abfd, group->sh_link)) return nullptr;
  if (data->symtab_section == 0) return nullptr;
  Elf_Internal_Sym sym;
  // Only symbol number sh_info is read, into the local `sym`, so there is no buffer to free.
  if (vexa_elf_get_elf_syms(abfd, &data->symtab_hdr, 1, group->sh_info, &sym, nullptr, nullptr) == nullptr)
    return nullptr;
  // A section symbol often has no name of its own; the name of the section it stands for then
  // serves as the signature.
  if (sym.st_name == 0 && elf_st_type(sym.st_info) == STT_SECTION && sym.st_shndx < data->section_count)
    return vexa_elf_section_string(abfd, data->ehdr.e_shstrndx, data->section_headers[sym.st_shndx]->sh_name);
  // The string lookup takes an unsigned offset, so a larger one is refused here instead of being
  // cut off by the cast.
  if (sym.st_name > 0xffffffffu) return nullptr;
  return vexa_elf_section_string(abfd, data->symtab_hdr.sh_link, (unsigned)sym.st_name);
}

// Links the members of one group into a ring through next_in_group. A corrupt header, unreadable
// contents or a missing signature give false; a single bad member entry is only reported and
// skipped, and the result stays true.
bool setup_one_group(vexa *abfd, unsigned index) {
  elf_file_data *data = elf_data_of(abfd);
  Elf_Internal_Shdr *hdr = data->section_headers[index];
  asection *group = hdr->vexa_section;
  if (hdr->sh_size < 4 || hdr->sh_size % 4 != 0 || hdr->sh_entsize != 4 || group == nullptr) {
    _vexa_emit_error_message("%pB: section group entry number %u is corrupt", abfd, index);
    return false;
  }
  // With just the flag word there are no members and no ring to build.
  if (hdr->sh_size == 4) return true;
  // The words are read from the file's mapping where there is one; else
  // allocated only once they are known to be there, also when the file's
  // size cannot be told.
  const vexa_byte *view = vexa_file_view(abfd, hdr->sh_offset, hdr->sh_size);
  vexa_byte *words = nullptr;
  if (view == nullptr && vexa_bytes_are_there(abfd, hdr->sh_offset, hdr->sh_size)) {
    words = static_cast<vexa_byte *>(vexa_heap_alloc((size_t)hdr->sh_size));
    if (words != nullptr && (vexa_file_seek(abfd, (file_ptr)hdr->sh_offset, SEEK_SET) != 0 ||
                             vexa_file_read(words, hdr->sh_size, abfd) != (file_ptr)hdr->sh_size)) {
      free(words);
      words = nullptr;
    }
  }
  if (view == nullptr && words == nullptr) {
    _vexa_emit_error_message("%pB: could not read contents of group [%u]", abfd, index);
    return false;
  }
  byte_reader entries(view != nullptr ? view : words, (size_t)hdr->sh_size, abfd->target->header_byteorder);
  const char *name = nullptr;
  asection *last_joined = nullptr;
  size_t count = (size_t)(hdr->sh_size / 4);
  // Entries are taken last to first, each inserted after the one joined before it. With sh_size 16
  // and members A, B, C, count is 4 and w runs 3, 2, 1: C points to itself, then C to B and B to
  // C, then B to A and A to C. The group section points at C, the first one joined.
  for (size_t w = count - 1; w >= 1; --w) {
    entries.seek(w * 4);
    uint32_t member = entries.u32();
    if (member == 0 || member >= data->section_count || data->section_headers[member]->sh_type == SHT_GROUP) {
      _vexa_emit_error_message("%pB: invalid entry (%#x) in group [%u]", abfd, member, index);
      continue;
    }
    Elf_Internal_Shdr *member_hdr = data->section_headers[member];
    asection *section = member_hdr->vexa_section;
    // Relocation sections may have no section of their own here, so they are marked in the header
    // and passed over quietly; other types get a message.
    if (section == nullptr) {
      member_hdr->sh_flags |= SHF_GROUP;
      if (member_hdr->sh_type != SHT_REL && member_hdr->sh_type != SHT_RELA) {
        const char *member_name = vexa_elf_section_string(abfd, data->ehdr.e_shstrndx, member_hdr->sh_name);
        _vexa_emit_error_message("%pB: unexpected type (%#x) section `%s' in group [%u]", abfd,
                                 member_hdr->sh_type, member_name != nullptr ? member_name : "", index);
      }
      continue;
    }
    elf_section_extra *extra = elf_section_extra_of(section);
    // A non-null link means the section is already in a ring, of this group or another, as even a
    // lone member points to itself. Inserting it again would break that ring.
    if (extra->next_in_group != nullptr) {
      _vexa_emit_error_message("%pB: invalid entry (%#x) in group [%u]", abfd, member, index);
      continue;
    }
    member_hdr->sh_flags |= SHF_GROUP;
    extra->own_header.sh_flags |= SHF_GROUP;
    if (last_joined == nullptr) {
      // The signature is looked up once, at the first usable member, and shared by the rest. This
      // happens before any ring pointer is set, so a failure leaves no partial ring.
      name = group_signature(abfd, hdr);
      if (name == nullptr) {
        free(words);
        return false;
      }
      elf_section_extra_of(group)->next_in_group = section;
      extra->next_in_group = section;
    } else {
      elf_section_extra *previous = elf_section_extra_of(last_joined);
      extra->next_in_group = previous->next_in_group;
      previous->next_in_group = section;
    }
    extra->group.name = name;
    extra->group_section = group;
    last_joined = section;
  }
  entries.seek(0);
  if ((entries.u32() & GRP_COMDAT) != 0) group->flags |= VEXA_SEC_LINK_ONCE;
  // `words` is null when the mapping was used, and free then does nothing.
  free(words);
  return true;
}

}  // namespace

// Index 0 is the reserved null header, so the loop starts at 1. A failure in the link-order step
// or in one group does not keep the other groups from being set up.
bool elf_setup_groups(vexa *abfd) {
  bool ok = setup_link_order(abfd);
  elf_file_data *data = elf_data_of(abfd);
  for (unsigned i = 1; i < data->section_count; ++i)
    if (data->section_headers[i]->sh_type == SHT_GROUP && !setup_one_group(abfd, i)) ok = false;
  return ok;
}

// Also true for a group section whose ring was built, since setup_one_group stores the ring's
// entry point in the same field.
bool vexa_elf_is_group_member(vexa *, const asection *section) {
  const elf_section_extra *extra = elf_section_extra_of(section);
  return extra != nullptr && extra->next_in_group != nullptr;
}

// setup_one_group sets the name and group_section together, so group_section tells whether the
// name can be read. The group section itself gets neither there.
const char *vexa_elf_group_name_of(vexa *, const asection *section) {
  const elf_section_extra *extra = elf_section_extra_of(section);
  if (extra == nullptr || extra->group_section == nullptr) return nullptr;
  return extra->group.name;
}
