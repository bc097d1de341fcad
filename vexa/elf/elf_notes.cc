// ELF notes: walking a note area, and what objects keep of their notes
// (build-id, program properties, probe notes). Core files hand their
// notes to the core-note readers instead.
#include <cstdlib>
#include <cstring>

#include "vexa/byte_reader.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_core.h"
#include "vexa/elf/elf_properties.h"

namespace {

// Rounds up by adding a - 1 and clearing the low bits, which works only when a is a power of two:
// 13 with a = 4 gives 16 & ~3 = 16.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// An empty descriptor counts as a failure, which ends the walk. The bytes are copied into pool
// memory behind the size because the note buffer is freed after the walk; a later build-id
// replaces the pointer to an earlier one.
bool keep_build_id(vexa *abfd, const Elf_Internal_Note &note) {
  if (note.descsz == 0) return false;
  auto *id = static_cast<vexa_build_id *>(vexa_pool_alloc(abfd, sizeof(vexa_build_id) + (size_t)note.descsz));
  if (id == nullptr) return false;
  id->size = note.descsz;
  memcpy(id->data, note.descdata, (size_t)note.descsz);
  abfd->build_id = id;
  return true;
}

bool keep_probe_note(vexa *abfd, const Elf_Internal_Note &note) {
  elf_file_data *data = elf_data_of(abfd);
  auto *probe = static_cast<elf_probe_note *>(vexa_pool_alloc(abfd, sizeof(elf_probe_note) + (size_t)note.descsz));
  if (probe == nullptr) return false;
  probe->size = note.descsz;
  if (note.descsz != 0) memcpy(probe->data, note.descdata, (size_t)note.descsz);
  // Prepending leaves the list in reverse order of the walk: notes A then B are kept as B, A.
  probe->next = data->probe_notes;
  data->probe_notes = probe;
  return true;
}

// Name lengths include the terminating zero and are tested first, so memcmp stays within the name.
// Unrecognised notes return true to let the walk go on.
bool object_note(vexa *abfd, Elf_Internal_Note *note) {
  if (note->namesz == 8 && memcmp(note->namedata, "stapsdt", 8) == 0 && note->type == NT_STAPSDT)
    return keep_probe_note(abfd, *note);
  if (note->namesz == 4 && memcmp(note->namedata, "GNU", 4) == 0) {
    if (note->type == NT_GNU_PROPERTY_TYPE_0) return _vexa_elf_parse_property_note(abfd, note);
    if (note->type == NT_GNU_BUILD_ID) return keep_build_id(abfd, *note);
  }
  return true;
}

}  // namespace

bool vexa_elf_walk_notes(vexa *abfd, vexa_byte *buffer, vexa_size_type size, file_ptr offset,
                         vexa_size_type alignment) {
  // Alignments from 0 to 4 are all treated as 4; beyond that only 8 is accepted.
  if (alignment < 5) alignment = 4;
  if (alignment != 4 && alignment != 8) return false;
  vexa_file_kind kind = vexa_kind(abfd);
  if (kind != vexa_format_object && kind != vexa_format_core) return true;
  byte_reader notes(buffer, (size_t)size, abfd->target->header_byteorder);
  while (!notes.at_end()) {
    size_t start = notes.position();
    Elf_Internal_Note note;
    note.namesz = notes.u32();
    note.descsz = notes.u32();
    note.type = notes.u32();
    note.alignment = alignment;
    if (notes.failed()) return false;
    byte_reader name = notes.sub_reader_at(notes.position(), note.namesz);
    if (name.failed()) return false;
    // The fields are 32 bits wide, so these sums cannot wrap.
    uint64_t desc_at = start + align_up(12 + note.namesz, alignment);
    byte_reader desc = notes.sub_reader_at(desc_at < size ? desc_at : size, note.descsz);
    if (desc.failed()) return false;
    note.namedata = reinterpret_cast<const char *>(name.whole().data());
    note.descdata = reinterpret_cast<const char *>(desc.whole().data());
    note.descpos = (uint64_t)offset + desc_at;
    bool ok = kind == vexa_format_core ? vexa_elf_core_dispatch_note(abfd, &note) : object_note(abfd, &note);
    if (!ok) return false;
    uint64_t next = desc_at + align_up(note.descsz, alignment);
    // The last note may lack its trailing padding, so reaching or passing the end is success.
    if (next >= size) break;
    notes.seek((size_t)next);
  }
  return true;
}

bool vexa_elf_read_note_area(vexa *abfd, file_ptr offset, vexa_size_type size, vexa_size_type alignment) {
  if (size == 0 || size == ~(vexa_size_type)0) return true;
  vexa_file_bound bound = vexa_readable_bound(abfd);
  // Checked before allocating, so a corrupt size is refused early; the SIZE_MAX test also keeps
  // size + 1 from wrapping.
  if ((bound.known && size > bound.size) || size >= SIZE_MAX ||
      (!bound.known && !vexa_bytes_are_there(abfd, (uint64_t)offset, size))) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  if (vexa_file_seek(abfd, offset, SEEK_SET) != 0) return false;
  auto *buffer = static_cast<vexa_byte *>(vexa_heap_alloc((size_t)size + 1));
  if (buffer == nullptr) return false;
  if (vexa_file_read(buffer, size, abfd) != (file_ptr)size) {
    free(buffer);
    return false;
  }
  // The extra zero byte stops string reads that run to the end of the last note.
  buffer[size] = 0;
  bool ok = vexa_elf_walk_notes(abfd, buffer, size, offset, alignment);
  free(buffer);
  return ok;
}
