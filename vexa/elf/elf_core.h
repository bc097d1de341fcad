// ELF core files: recognition, sections from program headers, the core
// queries, images read from a target's memory, and the readers of core
// notes that turn their payloads into pseudo-sections.
#pragma once

#include <cstdint>

#include "vexa/elf/elf_data.h"

// The check_format[core] slots: the do-nothing cleanup on a match, NULL
// with the library error set otherwise.
vexa_cleanup vexa_elf64_recognise_core(vexa *abfd);
vexa_cleanup vexa_elf32_recognise_core(vexa *abfd);

bool vexa_elf_section_from_segment(vexa *abfd, Elf_Internal_Phdr *phdr, unsigned index);
bool vexa_elf_make_section_from_segment(vexa *abfd, Elf_Internal_Phdr *phdr, unsigned index, const char *kind);

// The core slots of the ELF vectors.
const char *vexa_elf_core_failing_command(vexa *abfd);
int vexa_elf_core_failing_signal(vexa *abfd);
int vexa_elf_core_pid(vexa *abfd);
bool vexa_elf_core_matches_executable(vexa *core, vexa *executable);

bool vexa_elf64_core_find_build_id(vexa *abfd, file_ptr offset);
bool vexa_elf32_core_find_build_id(vexa *abfd, file_ptr offset);

// A new descriptor over an ELF image read through `read_memory`; the caller
// recognises its format and closes it.
vexa *vexa_elf64_object_from_memory(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size, vexa_vma *loadbase,
                                    int (*read_memory)(vexa_vma, vexa_byte *, vexa_size_type));
vexa *vexa_elf32_object_from_memory(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size, vexa_vma *loadbase,
                                    int (*read_memory)(vexa_vma, vexa_byte *, vexa_size_type));
// The object_from_memory service of the core: dispatches to the template's back end.
vexa *vexa_elf_object_from_memory_service(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size,
                                          vexa_vma *loadbase,
                                          int (*read_memory)(vexa_vma, vexa_byte *, vexa_size_type));

// ---- pseudo-sections and note readers ----

bool vexa_elf_core_pseudo_section(vexa *abfd, const char *base, vexa_size_type size, file_ptr position);
bool vexa_elf_core_alias_section(vexa *abfd, const char *base, asection *section);
// An arena copy of at most `max` bytes up to the first NUL, terminated.
char *vexa_elf_core_copy_string(vexa *abfd, const char *bytes, size_t max);
bool vexa_elf_core_auxv_section(vexa *abfd, Elf_Internal_Note *note, vexa_size_type skip);

bool vexa_elf_core_read_note(vexa *abfd, Elf_Internal_Note *note);
bool vexa_elf_core_read_freebsd_note(vexa *abfd, Elf_Internal_Note *note);
bool vexa_elf_core_read_netbsd_note(vexa *abfd, Elf_Internal_Note *note);
bool vexa_elf_core_read_openbsd_note(vexa *abfd, Elf_Internal_Note *note);
bool vexa_elf_core_read_qnx_note(vexa *abfd, Elf_Internal_Note *note);
bool vexa_elf_core_read_spu_note(vexa *abfd, Elf_Internal_Note *note);
bool vexa_elf_read_quarn_note(vexa *abfd, Elf_Internal_Note *note);
bool vexa_elf_core_read_solaris_note(vexa *abfd, Elf_Internal_Note *note);
bool vexa_elf_core_read_win32_pstatus(vexa *abfd, Elf_Internal_Note *note);

struct elf_core_note_owner {
  const char *prefix;
  unsigned length;
  bool (*reader)(vexa *, Elf_Internal_Note *);
};
inline constexpr unsigned elf_core_note_owner_count = 8;
extern const elf_core_note_owner elf_core_note_owner_table[elf_core_note_owner_count];
// The reader the owner table picks for a note of a core file.
bool vexa_elf_core_dispatch_note(vexa *abfd, Elf_Internal_Note *note);

// The register notes a core may carry, shared with the note writer.
struct elf_register_note {
  const char *base;
  uint32_t type;
  const char *owner;  // NULL: any owner when read
};
extern const elf_register_note elf_register_note_table[];
extern const unsigned elf_register_note_count;

// Appends one note to a heap buffer (reallocated; the old one is freed on
// failure, which answers NULL); `size` grows by the note's bytes.
char *vexa_elf_append_note(vexa *abfd, char *buffer, int *size, const char *owner, int type,
                           const void *payload, int payload_size);
