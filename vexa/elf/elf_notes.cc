// ELF notes met while sections are made, and the entry points of the
// version-table and dynamic-segment readers.
#include <cstring>

#include "vexa/memory.h"
#include "vexa/elf/elf_data.h"

namespace {

constexpr uint64_t NT_GNU_BUILD_ID = 3;
constexpr uint64_t NT_STAPSDT = 3;

uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

void keep_build_id(vexa *abfd, const Elf_Internal_Note &note) {
  if (abfd->build_id != nullptr || note.descsz == 0) return;
  vexa_build_id *id =
      static_cast<vexa_build_id *>(vexa_pool_alloc(abfd, sizeof(vexa_build_id) + (size_t)note.descsz));
  if (id == nullptr) return;
  id->size = note.descsz;
  memcpy(id->data, note.descdata, (size_t)note.descsz);
  abfd->build_id = id;
}

void keep_probe_note(vexa *abfd, const Elf_Internal_Note &note) {
  elf_file_data *data = elf_data_of(abfd);
  elf_probe_note *probe =
      static_cast<elf_probe_note *>(vexa_pool_alloc(abfd, sizeof(elf_probe_note) + (size_t)note.descsz));
  if (probe == nullptr) return;
  probe->size = note.descsz;
  memcpy(probe->data, note.descdata, (size_t)note.descsz);
  probe->next = data->probe_notes;
  data->probe_notes = probe;
}

}  // namespace

bool vexa_elf_walk_notes(vexa *abfd, vexa_byte *buffer, vexa_size_type size, file_ptr offset,
                         vexa_size_type alignment) {
  if (alignment < 4) alignment = 4;
  if (alignment != 4 && alignment != 8) return false;
  const vexa_target_vector *target = abfd->target;
  uint64_t pos = 0;
  while (pos <= size && size - pos >= 12) {
    Elf_Internal_Note note;
    note.namesz = target->header_get32(buffer + pos);
    note.descsz = target->header_get32(buffer + pos + 4);
    note.type = target->header_get32(buffer + pos + 8);
    note.alignment = alignment;
    uint64_t name_at = pos + 12;
    uint64_t desc_at = align_up(name_at + note.namesz, alignment);
    if (note.namesz > size - name_at || desc_at > size || note.descsz > size - desc_at) return false;
    note.namedata = reinterpret_cast<const char *>(buffer + name_at);
    note.descdata = reinterpret_cast<const char *>(buffer + desc_at);
    note.descpos = (uint64_t)offset + desc_at;
    if (vexa_kind(abfd) != vexa_format_core) {
      bool gnu = note.namesz == 4 && memcmp(note.namedata, "GNU", 4) == 0;
      bool stapsdt = note.namesz == 8 && memcmp(note.namedata, "stapsdt", 8) == 0;
      if (gnu && note.type == NT_GNU_BUILD_ID) keep_build_id(abfd, note);
      if (stapsdt && note.type == NT_STAPSDT) keep_probe_note(abfd, note);
    }
    uint64_t next = align_up(desc_at + note.descsz, alignment);
    if (next <= pos) return false;
    pos = next;
  }
  return true;
}

bool vexa_elf_read_version_tables(vexa *, bool) {
  // The version readers come with the rest of the dynamic-object support;
  // until then symbols read without version names.
  return true;
}

bool vexa_elf_dynamic_symbols_from_segments(vexa *, const Elf_Internal_Phdr *, const Elf_Internal_Phdr *,
                                            unsigned, uint64_t) {
  // A file without section headers keeps its dynamic symbols unread until
  // the segment reader exists; it still opens.
  return true;
}
