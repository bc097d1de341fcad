// Build-id and package-metadata notes. The note sections are made in an
// input, so that they are placed like any other input section; their
// contents are written once the whole output is, because the id may be a
// digest of the finished file.
#include "linker/build_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "linker/link_context.h"
#include "support/md5.h"
#include "support/sha1.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_constants.h"
#include "vexa/elf/elf_write.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// Creates the build-id and package-metadata notes in two phases. During setup a zeroed section of
// the final size is added to an input, and a record plus a write function are registered on the
// output. Once the output is written, that function finds the section's final place, fills in the
// note and writes it to the file. The size is therefore fixed before the descriptor's contents are
// known, and both phases must agree on it.
constexpr flagword note_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY | VEXA_SEC_DATA |
                                VEXA_SEC_IN_MEMORY | VEXA_SEC_LINKER_CREATED;
constexpr unsigned note_header_size = 16;  // name size, descriptor size, type, name of 4
constexpr uint32_t NT_FDO_PACKAGING_METADATA = 0xcafe1a7e;

// What a writer needs after the output is written.
struct note_writer_record {
  link_context *context;
  asection *section;
  const char *style;  // build-id only
  const char *text;   // package note only
};

int hex_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool make_note_section(link_context &context, vexa *input, const char *name, vexa_size_type size,
                       asection **made)
{
  asection *section = vexa_add_section_with_flags(input, name, note_flags);
  if (!section)
    return false;
  // A power of 2, so the note is aligned to 4 bytes, the size of its header words.
  section->alignment_power = 2;
  if (section->used_by_format)
    elf_section_extra_of(section)->own_header.sh_type = SHT_NOTE;
  section->size = size;
  section->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(input, size));
  if (!section->contents)
    return false;
  *made = section;
  (void)context;
  return true;
}

note_writer_record *new_record(vexa *output, link_context &context, asection *section)
{
  auto *record = static_cast<note_writer_record *>(vexa_pool_alloc_zeroed(output, sizeof(note_writer_record)));
  if (record) {
    record->context = &context;
    record->section = section;
  }
  return record;
}

// Lays out the note's header and name into `note` (section size bytes, the
// descriptor zeroed), then lets `fill` write the descriptor and puts the
// whole note at its place in the output file.
template <class Fill>
bool write_note(vexa *output, const note_writer_record &record, uint32_t type, const char *name,
                const char *discarded_warning, Fill fill)
{
  asection *section = record.section;
  asection *out = section->output_section;
  // The section was not placed in the output. That is only worth a warning, so the write still
  // counts as successful.
  if (!out || vexa_is_abs_section(out)) {
    report_message(record.context->messages, discarded_warning);
    return true;
  }
  vexa_size_type size = section->size;
  std::vector<vexa_byte> scratch;
  // The note is built in the output section's memory if that has contents, otherwise in the input
  // section's own, and in a scratch buffer if neither exists.
  vexa_byte *note = out->contents ? out->contents + section->output_offset : section->contents;
  if (!note) {
    scratch.resize(size);
    note = scratch.data();
  }
  // The descriptor must be zero before fill runs: a digest is taken with the id as zeros, and the
  // package text relies on these bytes for its padding.
  memset(note, 0, size);
  // The name size of 4 includes the NUL, as in "GNU" plus its terminator, which the memcpy below
  // copies too.
  output->target->data_put32(4, note);
  output->target->data_put32(size - note_header_size, note + 4);
  output->target->data_put32(type, note + 8);
  memcpy(note + 12, name, 4);
  fill(note + note_header_size, size - note_header_size);
  file_ptr position = out->filepos + file_ptr(section->output_offset);
  return vexa_file_seek(output, position, SEEK_SET) == 0 &&
         vexa_file_write(note, size, output) == file_ptr(size);
}

}  // namespace

// For "0x" only the prefix is checked; bad digits show up later, when build_id_size returns 0.
bool build_id_style_valid(const char *style)
{
  return strcmp(style, "md5") == 0 || strcmp(style, "sha1") == 0 || strcmp(style, "uuid") == 0 ||
         strncmp(style, "0x", 2) == 0;
}

// Gives the descriptor size in bytes, or 0 for a style that cannot be used. "0x12:ab-3c" gives 3;
// "0x123" gives 0 because the last digit has no partner, and a bare "0x" gives 0 as well.
size_t build_id_size(const char *style)
{
  if (strcmp(style, "md5") == 0 || strcmp(style, "uuid") == 0)
    return 16;
  if (strcmp(style, "sha1") == 0)
    return SHA1_DIGEST_SIZE;
  if (strncmp(style, "0x", 2) != 0)
    return 0;
  size_t size = 0;
  for (const char *p = style + 2; *p;) {
    if (*p == ':' || *p == '-') {
      ++p;
    } else if (hex_value(p[0]) >= 0 && hex_value(p[1]) >= 0) {
      ++size;
      p += 2;
    } else {
      return 0;
    }
  }
  return size;
}

// Expects a style that build_id_size accepted and the size it returned. The feed function passes
// the output's contents to the digest's update function piece by piece; the uuid and "0x" styles
// never call it.
bool build_id_compute(vexa *output, const char *style,
                      bool (*feed)(vexa *, void (*)(const void *, size_t, void *), void *), unsigned char *id,
                      size_t size)
{
  if (strcmp(style, "md5") == 0) {
    md5_context context;
    md5_context_init(&context);
    void (*update)(const void *, size_t, void *) = md5_update;
    if (!feed(output, update, &context))
      return false;
    md5_context_finish(&context, id);
    return true;
  }
  if (strcmp(style, "sha1") == 0) {
    sha1_context context;
    sha1_context_init(&context);
    if (!feed(output, sha1_pick_update(), &context))
      return false;
    sha1_context_finish(&context, id);
    return true;
  }
  if (strcmp(style, "uuid") == 0) {
    int fd = open("/dev/urandom", O_RDONLY);
    if (fd < 0)
      return false;
    ssize_t got = read(fd, id, size);
    close(fd);
    // A short read counts as failure, so a partly random id is not reported as good.
    return got >= ssize_t(size);
  }
  // A "0x" style, checked by build_id_size before.
  size_t at = 0;
  for (const char *p = style + 2; *p && at < size;) {
    if (*p == ':' || *p == '-') {
      ++p;
      continue;
    }
    // Two digits make one byte, high half first: "a5" gives 10 << 4 | 5 = 0xa5.
    id[at++] = static_cast<unsigned char>(hex_value(p[0]) << 4 | hex_value(p[1]));
    p += 2;
  }
  return true;
}

bool elf_setup_build_id(link_context &context, vexa *input)
{
  const char *style = context.emulation_options.build_id_style;
  size_t size = build_id_size(style);
  if (size == 0) {
    report_message(context.messages, "%P: warning: unrecognized --build-id style ignored\n");
    return false;
  }
  vexa *output = context.info.output;
  asection *section = nullptr;
  note_writer_record *record = nullptr;
  if (!make_note_section(context, input, ".note.gnu.build-id", size + note_header_size, &section) ||
      !(record = new_record(output, context, section))) {
    report_message(context.messages, "%P: warning: cannot create .note.gnu.build-id section, --build-id ignored\n");
    return false;
  }
  record->style = style;
  // Registered last, so a failure above leaves no write function behind and the link goes on
  // without a build-id.
  elf_output_of(output)->build_id = {elf_write_build_id, record};
  return true;
}

bool elf_setup_package_note(link_context &context, vexa *input)
{
  const char *text = context.emulation_options.package_metadata;
  if (!text || !*text) {
    report_message(context.messages, "%P: warning: --package-metadata is empty, ignoring\n");
    return false;
  }
  // The descriptor holds the text and at least one NUL, in whole words.
  vexa_size_type size = (strlen(text) & ~size_t(3)) + 20;
  vexa *output = context.info.output;
  asection *section = nullptr;
  note_writer_record *record = nullptr;
  if (!make_note_section(context, input, ".note.package", size, &section) ||
      !(record = new_record(output, context, section))) {
    report_message(context.messages,
                   "%P: warning: cannot create .note.package section, --package-metadata ignored\n");
    return false;
  }
  record->text = text;
  elf_output_of(output)->package_metadata = {elf_write_package_note, record};
  return true;
}

asection *elf_build_id_section(vexa *output)
{
  const elf_after_write_note &note = elf_output_of(output)->build_id;
  // The data pointer is untyped, so the registered function is compared first to make sure it
  // really points to a note_writer_record.
  return note.after_write == elf_write_build_id ? static_cast<const note_writer_record *>(note.data)->section
                                                : nullptr;
}

bool elf_write_build_id(vexa *output)
{
  const auto &record = *static_cast<const note_writer_record *>(elf_output_of(output)->build_id.data);
  return write_note(output, record, NT_GNU_BUILD_ID, "GNU",
                    "%P: warning: .note.gnu.build-id section discarded, --build-id ignored\n",
                    [&](vexa_byte *id, size_t size) {
                      // A failed digest leaves the id as zeros, as the file was hashed.
                      build_id_compute(output, record.style, elf_class_ops_of(output)->feed_checksum, id, size);
                    });
}

bool elf_write_package_note(vexa *output)
{
  const auto &record = *static_cast<const note_writer_record *>(elf_output_of(output)->package_metadata.data);
  // The text is copied without its terminator; the NULs after it are the zeros write_note has
  // already put there.
  return write_note(output, record, NT_FDO_PACKAGING_METADATA, "FDO",
                    "%P: warning: .note.package section discarded, --package-metadata ignored\n",
                    [&](vexa_byte *descriptor, size_t) { memcpy(descriptor, record.text, strlen(record.text)); });
}
