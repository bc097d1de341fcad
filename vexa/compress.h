// Compressed debugging sections: the ELF compression header and the older
// ".zdebug" form, zlib and zstd, reading whole (decompressed) contents,
// compressing output sections, and the copier's conversions.
#pragma once

#include <cstdint>

#include "vexa/types.h"

enum vexa_compression_type : unsigned {
  vexa_compression_none = 0,
  vexa_compression_zlib_zdebug = 2,  // ".zdebug" name and "ZLIB" header
  vexa_compression_zlib_elf = 4,     // ELF compression header, zlib stream
  vexa_compression_zstd = 8,         // ELF compression header, zstd stream
  vexa_compression_unknown = 16,
};

// SHF_COMPRESSED and the header's type values.
inline constexpr uint64_t VEXA_SHF_COMPRESSED = 0x800;
inline constexpr unsigned VEXA_ELFCOMPRESS_ZLIB = 1;
inline constexpr unsigned VEXA_ELFCOMPRESS_ZSTD = 2;
// Length of "ZLIB" and the 8-byte big-endian size of the ".zdebug" form.
inline constexpr unsigned VEXA_ZDEBUG_HEADER_SIZE = 12;

// What this code needs of a section's ELF header: the ELF support's constant
// table from the start (defined with the target list). Without one no
// section carries SHF_COMPRESSED and headers are never in the ELF form.
struct vexa_elf_compression_services {
  // The address of the section's ELF flags word, NULL when it has no ELF data.
  uint64_t *(*section_flags)(asection *section);
  // Records the alignment its section header is to carry.
  void (*set_header_alignment)(asection *section, uint64_t alignment);
  // ".note.gnu.property" across ELF classes; NULL leaves such sections alone.
  vexa_size_type (*property_section_size)(vexa *input, vexa *output);
  bool (*convert_properties)(vexa *input, asection *input_section, vexa *output,
                             vexa_byte **contents, vexa_size_type *size);
};
extern const vexa_elf_compression_services *_vexa_elf_compression_services;
void _vexa_install_elf_compression_services(const vexa_elf_compression_services *services);

// Case-insensitive; vexa_compression_unknown for any other name.
vexa_compression_type vexa_compression_kind_from_name(const char *name);
// "none", "zlib-quarn", "zlib", "zstd"; NULL for any other value.
const char *vexa_compression_kind_name(vexa_compression_type kind);

bool _vexa_text_starts_with(const char *text, const char *prefix);

// 12 or 24 (ELF class) for an ELF section with SHF_COMPRESSED, or with a
// NULL section for an ELF descriptor that writes the ELF header; else 0.
unsigned vexa_compression_header_size(vexa *abfd, asection *section);
// Writes the header for the section's current size at `contents`; the
// descriptor must ask for compression (internal abort otherwise).
void vexa_update_compression_header(vexa *abfd, vexa_byte *contents, asection *section);
// Checks an ELF compression header; the alignment comes out as a power.
bool _vexa_read_section_compression_header(vexa *abfd, const vexa_byte *header, asection *section,
                                     unsigned *type, vexa_size_type *size,
                                     unsigned *alignment_power);
// Whether the section's bytes are compressed. `header_size` receives 0
// (".zdebug" form), 12 or 24, or -1 for an ELF header that fails the check.
bool vexa_section_compression_info(vexa *abfd, asection *section, int *header_size,
                                   vexa_size_type *uncompressed_size, unsigned *alignment_power,
                                   unsigned *elf_type);
// Compressed with a valid header and a non-zero uncompressed size.
bool vexa_section_is_compressed(vexa *abfd, asection *section);
// Sets an input section up to be read decompressed; its size becomes the
// uncompressed size. Refused with "invalid operation" for a section that
// already has contents or state; "file in wrong format" for a bad header.
bool vexa_prepare_section_decompression(vexa *abfd, asection *section);
// Reads an input section and keeps it compressed in memory for copying.
bool vexa_prepare_section_compression(vexa *abfd, asection *section);
// Compresses `buffer` (the section's uncompressed bytes, a heap block) into
// the section. On success and on a failed compression the buffer belongs
// to the library; when refused ("invalid operation") it stays the caller's.
bool vexa_compress_output_section(vexa *abfd, asection *section, vexa_byte *buffer);
// Compresses the section's heap contents (or moves an existing stream) into
// pool memory; returns the uncompressed size, or all ones on failure, when
// the contents are left as they were.
vexa_size_type vexa_compress_section_contents(vexa *abfd, asection *section);
// The whole contents, decompressed when the section was set up for it. A
// NULL *buffer asks for a new heap buffer that the caller frees. The
// decompressed size is checked for plausibility before it is allocated.
bool vexa_read_whole_section(vexa *abfd, asection *section, vexa_byte **buffer);
// Exactly `uncompressed_size` bytes from one zstd stream or a run of zlib
// streams; false on any damage, short output or over-long sizes.
bool _vexa_decompress_buffer(bool is_zstd, const vexa_byte *compressed, vexa_size_type compressed_size,
                       vexa_byte *uncompressed, vexa_size_type uncompressed_size);

// The copier's name and size change for an output with other compression
// requests or another ELF class; new names come from the output's pool.
bool vexa_convert_section_compression_setup(vexa *input, asection *input_section, vexa *output,
                                            const char **name, vexa_size_type *size);
// Rewrites an ELF compression header for the other class; `contents` may be
// replaced by a new heap buffer (the old one is freed), `size` is set.
bool vexa_convert_section_compression_contents(vexa *input, asection *input_section,
                                               vexa *output, vexa_byte **contents,
                                               vexa_size_type *size);
// Size for an output descriptor, else the raw size when set, else the size,
// in target bytes.
vexa_size_type vexa_section_readable_size(vexa *abfd, asection *section);
