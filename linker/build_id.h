// The build-id and package-metadata notes of an ELF output: the sections
// made in an input after the inputs are opened, and the writers that the
// ELF writer calls once the output's contents are written.
#pragma once

#include <cstddef>

struct link_context;
struct vexa;
struct asection;

// Whether the style is one of "md5", "sha1", "uuid" or begins "0x".
bool build_id_style_valid(const char *style);
// Bytes of the id: 16 (md5, uuid), 20 (sha1), the digit pairs of a "0x"
// style; 0 for an unknown style or a malformed "0x" text.
size_t build_id_size(const char *style);
// Fills `size` id bytes; `feed` passes the output's bytes to an update
// routine. False when the digest or the random bytes could not be had.
bool build_id_compute(vexa *output, const char *style,
                      bool (*feed)(vexa *, void (*)(const void *, size_t, void *), void *), unsigned char *id,
                      size_t size);
// Adds the note section to `input` and registers its writer with the
// output; false (after a warning) when the note cannot be made.
bool elf_setup_build_id(link_context &context, vexa *input);
bool elf_setup_package_note(link_context &context, vexa *input);
// The note section elf_setup_build_id made for the output, or null.
asection *elf_build_id_section(vexa *output);
// The writers the ELF writer calls after the contents are written.
bool elf_write_build_id(vexa *output);
bool elf_write_package_note(vexa *output);
