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

// ---- core-note writers ----

// The caller's description of a Linux process for its information note.
struct elf_linux_prpsinfo {
  char state, state_letter, zombie, nice;
  uint64_t flags;
  uint32_t uid, gid;
  int32_t pid, ppid, pgrp, sid;
  char program[17];
  char arguments[81];
};

// Each writer appends to a heap buffer owned by the caller and answers the
// new buffer, or NULL (the old buffer freed) when it cannot grow.
char *vexa_elf_write_core_psinfo(vexa *abfd, char *buffer, int *size, const char *program, const char *arguments);
char *vexa_elf_write_core_prstatus(vexa *abfd, char *buffer, int *size, long pid, int signal, const void *registers);
char *vexa_elf_write_linux_prpsinfo32(vexa *abfd, char *buffer, int *size, const elf_linux_prpsinfo *info);
char *vexa_elf_write_linux_prpsinfo64(vexa *abfd, char *buffer, int *size, const elf_linux_prpsinfo *info);
// NULL (the buffer left as it is) for a name not in the register-note table.
char *vexa_elf_core_write_register_set(vexa *abfd, char *buffer, int *size, const char *name, const void *registers,
                                       int registers_size);
char *vexa_elf_write_core_file_note(vexa *abfd, char *buffer, int *size, const void *payload, int payload_size);
// Bytes for a copy of the program headers, and the copy; -1 with "file in
// wrong format" for a descriptor that is not ELF.
long vexa_elf_program_headers_bound(vexa *abfd);
int vexa_elf_copy_program_headers_out(vexa *abfd, void *destination);
