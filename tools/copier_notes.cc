// Build-attribute note merging: parse a ".gnu.build.attributes" section,
// drop empty and covered notes, join notes of one attribute whose ranges
// overlap or nearly touch, and write the survivors back in a fixed order.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/alloc.h"
#include "toolbase/toolbase.h"
#include "tools/copier.h"
#include "vexa/byte_reader.h"
#include "vexa/elf/elf_constants.h"
#include "vexa/elf/elf_data.h"
#include "vexa/reloc.h"
#include "vexa/vexa.h"

namespace {

constexpr const char build_attribute_prefix[] = ".gnu.build.attributes";
constexpr size_t build_attribute_prefix_length = sizeof build_attribute_prefix - 1;
constexpr unsigned note_header_size = 12;
constexpr uint32_t open_note_type = 256;
constexpr uint32_t func_note_type = 257;
constexpr uint32_t deleted_note_type = 0;
// The value also serves as a bit mask in round_up_16, so it has to stay a power of two.
constexpr uint64_t note_join_slack = 16;
// Counts surviving notes that were compared without a match; deleted ones passed on the way back
// do not use it up.
constexpr int search_back_limit = 18;
// "$", 1 and "1": version 1; "GA$", 1, then "2" or "3": versions 2 and 3.
constexpr char attribute_type_string = '$';
constexpr char attribute_version_byte = 1;

// One note as read. The name points into the section's own bytes, so those must stay untouched
// until the new section has been built elsewhere. Setting type to zero marks a note as deleted.
struct parsed_note {
  uint32_t name_size;
  uint32_t description_size;
  uint32_t type;
  const vexa_byte *name;
  uint32_t padded_name_size;
  uint64_t start;
  uint64_t end;
};

bool is_open(const parsed_note &note) { return note.type == open_note_type; }

// 17 becomes 32 and 16 stays 16. The addition wraps for values within 15 of the top, so
// note_ranges_join tests for that first.
uint64_t round_up_16(uint64_t value) { return (value + note_join_slack - 1) & ~(note_join_slack - 1); }

bool names_equal(const parsed_note &a, const parsed_note &b)
{
  return a.name_size == b.name_size && memcmp(a.name, b.name, a.name_size) == 0;
}

// The order in which notes are merged: by attribute, then by range.
bool merge_order_less(const parsed_note &a, const parsed_note &b)
{
  uint32_t shorter = std::min(a.name_size, b.name_size);
  // The first three bytes of a name take no part in the order, and names that agree over the
  // shorter length go on to be ordered by range.
  if (shorter > 3) {
    int order = memcmp(a.name + 3, b.name + 3, shorter - 3);
    if (order != 0)
      return order < 0;
  }
  if (a.end < b.start)
    return true;
  if (b.end < a.start)
    return false;
  if (a.start != b.start)
    return a.start < b.start;
  if (a.end != b.end)
    return a.end < b.end;
  // With equal ranges the open note comes first, so merge_pass meets it first and drops the
  // function note as covered.
  return is_open(a) && !is_open(b);
}

// The order in which the survivors are written.
bool output_order_less(const parsed_note &a, const parsed_note &b)
{
  // Deleted notes go to the back, which lets the writer stop at the first one it meets.
  bool a_deleted = a.type == deleted_note_type, b_deleted = b.type == deleted_note_type;
  if (a_deleted != b_deleted)
    return b_deleted;
  if (is_open(a) != is_open(b))
    return is_open(a);
  if (a.start != b.start)
    return a.start < b.start;
  // Among notes with one start the longer range comes first, and equal ranges end up side by side,
  // where the writer can leave out the repeated range.
  if (a.end != b.end)
    return a.end > b.end;
  if (a.name_size >= 5 && b.name_size >= 5)
    return a.name[3] < b.name[3];
  return false;
}

bool section_has_relocations(vexa *input, asection *section)
{
  long bound = vexa_reloc_bound(input, section);
  if (bound <= 0)
    return false;
  auto **relocs = static_cast<arelent **>(checked_malloc(size_t(bound)));
  long count = vexa_read_relocs(input, section, relocs, copier_config.input_symbols);
  free(relocs);
  // A negative count, meaning the read failed, also answers yes, so a section whose relocations
  // cannot be read is left unmerged.
  return count != 0;
}

// Needs the order of merge_order_less, which brings notes of one attribute together. Notes are
// marked or widened in place and none is erased, so indices stay valid throughout.
void merge_pass(std::vector<parsed_note> &notes)
{
  // Index of the latest survivor. The backward search starts there and so skips the run of deleted
  // notes just before the current one.
  long back = -1;
  for (long i = 0; i < long(notes.size()); ++i) {
    parsed_note &note = notes[size_t(i)];
    if (note.type == deleted_note_type)
      continue;
    if (note.start == note.end) {
      note.type = deleted_note_type;
      continue;
    }
    int looked = 0;
    for (long j = back >= 0 ? back : i - 1; j >= 0 && looked < search_back_limit; --j) {
      parsed_note &earlier = notes[size_t(j)];
      if (earlier.type == deleted_note_type)
        continue;
      if (!names_equal(earlier, note))
        break;
      // Type is not compared here: a function note for 0x10 to 0x20 goes when an open note of the
      // same name spans 0 to 0x40.
      if ((earlier.start == note.start && earlier.end == note.end) ||
          (earlier.start <= note.start && earlier.end >= note.end)) {
        note.type = deleted_note_type;
        break;
      }
      // Joining, unlike covering, needs equal types. Ranges 0x100 to 0x1f8 and 0x200 to 0x240
      // join, as 0x1f8 rounds up to 0x200, and the earlier note then spans 0x100 to 0x240.
      if (is_open(earlier) == is_open(note) &&
          note_ranges_join(earlier.start, earlier.end, note.start, note.end)) {
        earlier.start = std::min(earlier.start, note.start);
        earlier.end = std::max(earlier.end, note.end);
        note.type = deleted_note_type;
        break;
      }
      ++looked;
    }
    if (note.type != deleted_note_type)
      back = i;
  }
}

} // namespace

// Works whichever range lies lower. The bound on the lower end keeps the rounding from wrapping to
// a small number; an end too close to the top counts as not joining.
bool note_ranges_join(uint64_t earlier_start, uint64_t earlier_end, uint64_t start, uint64_t end)
{
  // Ranges that overlap, or that a gap of less than the rounding separates.
  if (earlier_end < start)
    return earlier_end <= UINT64_MAX - (note_join_slack - 1) && round_up_16(earlier_end) >= start;
  if (end < earlier_start)
    return end <= UINT64_MAX - (note_join_slack - 1) && round_up_16(end) >= earlier_start;
  return earlier_end != end;
}

bool is_build_attribute_note_section(vexa *abfd, asection *section)
{
  // The format's own data must be known to exist before the section type is read from it.
  if (!copier_config.merge_notes || !vexa_is_elf(abfd) || !section->used_by_format)
    return false;
  return elf_section_extra_of(section)->own_header.sh_type == SHT_NOTE &&
         strncmp(section->name, build_attribute_prefix, build_attribute_prefix_length) == 0;
}

bool merge_build_attribute_notes(vexa *input, asection *section, vexa_size_type size,
                                 vexa_byte *contents, vexa_size_type *new_size)
{
  *new_size = size;
  // Merging moves notes, which would leave relocation offsets pointing at the wrong bytes. The
  // section then passes unchanged, with its old size, and this counts as success.
  if (section_has_relocations(input, section)) {
    if (!copier_config.is_stripper)
      nonfatal_message("%s[%s]: Cannot merge - there are relocations against this section",
                       vexa_get_archive_filename(input), section->name);
    return true;
  }
  note_merge_result result = merge_note_contents(contents, size, input->target, vexa_arch_size(input) == 64);
  if (result.error) {
    vexa_set_error(vexa_err_value_invalid);
    report_library_error_in(nullptr, input, section, "%s", result.error);
    return false;
  }
  if (result.version_missing)
    nonfatal_message("%s[%s]: Warning: version note missing - assuming version 3",
                     vexa_get_archive_filename(input), section->name);
  *new_size = result.new_size;
  return true;
}

// Checks and parses every note before changing anything, then builds the new section in a separate
// buffer. The contents are overwritten at the very end, so on an error they are still as they
// were.
note_merge_result merge_note_contents(vexa_byte *contents, vexa_size_type size, const vexa_target_vector *target,
                                      bool wide)
{
  note_merge_result result{nullptr, false, size};
  vexa_endian order = target->byteorder;
  byte_reader reader(std::span<const vexa_byte>(contents, size_t(size)), order);
  std::vector<parsed_note> notes;
  notes.reserve(size_t(size / note_header_size));
  unsigned version_counts[4] = {};
  // Latest nonzero start and end, kept apart for open notes (index 0) and function notes (index
  // 1).
  uint64_t last_start[2] = {}, last_end[2] = {};
  while (reader.remaining() >= note_header_size) {
    parsed_note note{};
    note.name_size = reader.u32();
    note.description_size = reader.u32();
    note.type = reader.u32();
    // The sum is done in 64 bits. A name size within 3 of the 32-bit limit would still be cut to
    // zero by the cast, which is why the size check below tests name_size as well.
    note.padded_name_size = uint32_t((uint64_t(note.name_size) + 3) & ~uint64_t(3));
    if (note.description_size % 4 != 0)
      return result.error = "corrupt Quarn build attribute note: description size not a factor of 4", result;
    if (note.type != open_note_type && note.type != func_note_type)
      return result.error = "corrupt Quarn build attribute note: wrong note type", result;
    if (uint64_t(note.padded_name_size) + note.description_size > reader.remaining() ||
        uint64_t(note.name_size) + 3 > UINT32_MAX)
      return result.error = "corrupt Quarn build attribute note: note too big", result;
    if (note.name_size < 2)
      return result.error = "corrupt Quarn build attribute note: name too small", result;
    // No description inherits both addresses, 4 bytes give a start alone, 8 a pair of 32-bit
    // addresses and 16 a pair of 64-bit ones.
    switch (note.description_size) {
    case 0: case 4: case 8: case 16: break;
    default:
      return result.error = "corrupt Quarn build attribute note: bad description size", result;
    }
    note.name = reader.bytes(note.padded_name_size).data();
    if (note.name[note.name_size - 1] != 0)
      return result.error = "corrupt Quarn build attribute note: name not NUL terminated", result;

    const vexa_byte *name = note.name;
    if (note.name_size > 4 && name[0] == 'G' && name[1] == 'A' && name[2] == attribute_type_string &&
        name[3] == attribute_version_byte) {
      if (name[4] == '3')
        ++version_counts[3];
      else if (name[4] == '2')
        ++version_counts[2];
      else
        return result.error = "corrupt Quarn build attribute note: unsupported version", result;
    } else if (note.name_size > 2 && name[0] == attribute_type_string &&
               name[1] == attribute_version_byte && name[2] == '1') {
      ++version_counts[1];
    }

    switch (note.description_size) {
    case 4:
      note.start = reader.u32();
      note.end = UINT64_MAX;
      break;
    case 8:
      note.start = reader.u32();
      note.end = reader.u32();
      break;
    case 16:
      note.start = reader.u64();
      note.end = reader.u64();
      break;
    default: break;
    }
    // Done before inheritance: a start of 0x50 with an end of 0 becomes 0, and then both values
    // are taken from the previous note of the same kind.
    if (note.start > note.end)
      note.start = note.end;
    int kind = is_open(note) ? 0 : 1;
    if (note.start)
      last_start[kind] = note.start;
    else
      note.start = last_start[kind];
    if (note.end)
      last_end[kind] = note.end;
    else
      note.end = last_end[kind];
    notes.push_back(note);
  }
  if (reader.remaining() > 0)
    return result.error = "corrupt Quarn build attribute notes: excess data at end", result;

  unsigned v1 = version_counts[1], v2 = version_counts[2], v3 = version_counts[3];
  if ((v1 && v2) || (v3 && (v1 || v2)))
    return result.error = "bad Quarn build attribute notes: multiple different versions", result;
  // Versions 1 and 2 are checked but not merged; new_size still holds the full size, so the caller
  // sees no change.
  if (v1 || v2)
    return result;
  result.version_missing = !v3;

  std::stable_sort(notes.begin(), notes.end(), merge_order_less);
  merge_pass(notes);
  std::stable_sort(notes.begin(), notes.end(), output_order_less);

  uint32_t range_size = wide ? 16 : 8;
  // Output can outgrow the input, since a note that inherited its range may now have to spell it
  // out. The resize below covers what doubling does not.
  std::vector<vexa_byte> output(size_t(size) * 2);
  size_t at = 0;
  uint64_t written_start = 0, written_end = 0;
  for (const parsed_note &note : notes) {
    if (note.type == deleted_note_type)
      break;
    // A range equal to the last one written is left out, matching how the parser inherits it.
    // merge_pass drops empty ranges, so no survivor equals the initial 0 to 0 and the first note
    // carries its range.
    bool same_range = note.start == written_start && note.end == written_end;
    uint32_t description_size = same_range ? 0 : range_size;
    size_t needed = note_header_size + note.padded_name_size + description_size;
    if (at + needed > output.size())
      output.resize(at + needed);
    vexa_byte *out = output.data() + at;
    target->data_put32(note.name_size, out);
    target->data_put32(description_size, out + 4);
    target->data_put32(note.type, out + 8);
    memcpy(out + note_header_size, note.name, note.name_size);
    memset(out + note_header_size + note.name_size, 0, note.padded_name_size - note.name_size);
    vexa_byte *range = out + note_header_size + note.padded_name_size;
    if (!same_range) {
      if (wide) {
        target->data_put64(note.start, range);
        target->data_put64(note.end, range + 8);
      } else {
        target->data_put32(note.start, range);
        target->data_put32(note.end, range + 4);
      }
      written_start = note.start;
      written_end = note.end;
    }
    at += needed;
  }
  // Copied back when the result is shorter; otherwise the original bytes and size stand, so the
  // caller's buffer cannot be overrun.
  if (at < size) {
    memcpy(contents, output.data(), at);
    result.new_size = at;
  }
  return result;
}
