// Writers of core-file notes and copies of a file's program headers, for
// clients that write core files.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/elf/elf_core.h"
#include "vexa/elf/elf_write.h"

namespace {

// Builds core-file notes at the end of a growing heap buffer and copies out a file's program
// headers. The Linux process note is laid out field by field in a stack array, while register and
// file payloads are passed on byte for byte; these go through vexa_elf_append_note, whereas the
// psinfo and prstatus writers hand over to the back end's write_core_note hook. A returned buffer
// replaces the one passed in, so a caller feeds it and the grown size into the next call.
constexpr uint64_t ELFOSABI_FREEBSD_VALUE = 9;

// The owner a register note is written with.
const char *register_note_owner(vexa *abfd, const char *base) {
  // The owner column of the register-note table can't serve here: .reg2 has a null owner there,
  // and .reg-xstate changes owner with the back end's OS ABI.
  if (strcmp(base, ".reg-xstate") == 0) return elf_backend_of(abfd)->osabi == ELFOSABI_FREEBSD_VALUE ? "FreeBSD" : "LINUX";
  if (strcmp(base, ".reg2") == 0) return "CORE";
  if (strcmp(base, ".reg-x86-segbases") == 0) return "FreeBSD";
  if (strcmp(base, ".reg-riscv-csr") == 0 || strcmp(base, ".sarvo-tdesc") == 0) return "SARVO";
  // The table's remaining rows are owned by LINUX. A new row with another owner needs its own test
  // above, or the generic reader would find the wrong owner in the written note and skip it.
  return "LINUX";
}

// A cursor that encodes values in the target's data byte order. It has no bounds check, so the
// array behind it must fit the whole layout.
struct payload_writer {
  vexa *abfd;
  vexa_byte *at;
  void u8(uint64_t v) { *at++ = (vexa_byte)v; }
  void u16(uint64_t v) { abfd->target->data_put16(v, at), at += 2; }
  void u32(uint64_t v) { abfd->target->data_put32(v, at), at += 4; }
  void u64(uint64_t v) { abfd->target->data_put64(v, at), at += 8; }
  // A fixed-width field: the text cut to the room, zeros after it (no
  // terminator when it fills the field).
  void text(const char *s, size_t room) {
    size_t length = strnlen(s, room);
    memcpy(at, s, length);
    memset(at + length, 0, room - length);
    at += room;
  }
};

char *write_linux_prpsinfo(vexa *abfd, char *buffer, int *size, const elf_linux_prpsinfo *info, bool is64) {
  uint64_t flags = elf_backend_of(abfd)->flags;
  bool narrow_ids = (flags & (is64 ? ELF_BACKEND_PRPSINFO64_UGID16 : ELF_BACKEND_PRPSINFO32_UGID16)) != 0;
  // Sized for the widest layout: 4 single bytes, 4 of padding, 8 of flags, 8 of user and group
  // ids, 16 of process ids, then 16 and 80 of text make 136. The 32-bit layout with 16-bit ids
  // uses 124.
  vexa_byte payload[136] = {};
  payload_writer w{abfd, payload};
  w.u8((uint64_t)info->state);
  w.u8((uint64_t)info->state_letter);
  w.u8((uint64_t)info->zombie);
  w.u8((uint64_t)info->nice);
  if (is64) {
    // Puts the 8-byte flags at offset 8; the skipped bytes stay zero from the initialiser.
    w.at += 4;
    w.u64(info->flags);
  } else {
    w.u32(info->flags);
  }
  if (narrow_ids) {
    w.u16(info->uid);
    w.u16(info->gid);
  } else {
    w.u32(info->uid);
    w.u32(info->gid);
  }
  w.u32((uint32_t)info->pid);
  w.u32((uint32_t)info->ppid);
  w.u32((uint32_t)info->pgrp);
  w.u32((uint32_t)info->sid);
  w.text(info->program, 16);
  w.text(info->arguments, 80);
  return vexa_elf_append_note(abfd, buffer, size, "CORE", NT_PRPSINFO, payload, (int)(w.at - payload));
}

}  // namespace

// The hook's trailing arguments depend on the note type: two strings here, but pid, signal and
// registers for NT_PRSTATUS. A back end without the hook yields NULL.
char *vexa_elf_write_core_psinfo(vexa *abfd, char *buffer, int *size, const char *program, const char *arguments) {
  const elf_backend_data *backend = elf_backend_of(abfd);
  char *result = backend->write_core_note != nullptr
                     ? backend->write_core_note(abfd, buffer, size, NT_PRPSINFO, program, arguments)
                     : nullptr;
  if (result == nullptr) free(buffer);
  return result;
}

char *vexa_elf_write_core_prstatus(vexa *abfd, char *buffer, int *size, long pid, int signal,
                                   const void *registers) {
  const elf_backend_data *backend = elf_backend_of(abfd);
  char *result = backend->write_core_note != nullptr
                     ? backend->write_core_note(abfd, buffer, size, NT_PRSTATUS, pid, signal, registers)
                     : nullptr;
  if (result == nullptr) free(buffer);
  return result;
}

char *vexa_elf_write_linux_prpsinfo32(vexa *abfd, char *buffer, int *size, const elf_linux_prpsinfo *info) {
  return write_linux_prpsinfo(abfd, buffer, size, info, false);
}

char *vexa_elf_write_linux_prpsinfo64(vexa *abfd, char *buffer, int *size, const elf_linux_prpsinfo *info) {
  return write_linux_prpsinfo(abfd, buffer, size, info, true);
}

char *vexa_elf_core_write_register_set(vexa *abfd, char *buffer, int *size, const char *name, const void *registers,
                                       int registers_size) {
  for (unsigned i = 0; i < elf_register_note_count; ++i) {
    const elf_register_note &row = elf_register_note_table[i];
    // A type such as 0xff000000 turns negative as an int, but its low 32 bits are what the note
    // header stores, so it survives the cast.
    if (strcmp(name, row.base) == 0)
      return vexa_elf_append_note(abfd, buffer, size, register_note_owner(abfd, row.base), (int)row.type, registers,
                                  registers_size);
  }
  return nullptr;
}

char *vexa_elf_write_core_file_note(vexa *abfd, char *buffer, int *size, const void *payload, int payload_size) {
  return vexa_elf_append_note(abfd, buffer, size, "CORE", NT_FILE, payload, payload_size);
}

long vexa_elf_program_headers_bound(vexa *abfd) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) {
    vexa_set_error(vexa_err_format_mismatch);
    return -1;
  }
  return (long)(elf_data_of(abfd)->ehdr.e_phnum * sizeof(Elf_Internal_Phdr));
}

int vexa_elf_copy_program_headers_out(vexa *abfd, void *destination) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) {
    vexa_set_error(vexa_err_format_mismatch);
    return -1;
  }
  // The copy is in the in-memory Elf_Internal_Phdr form, not the file's encoding, and the
  // destination must have the room that vexa_elf_program_headers_bound answers.
  const elf_file_data *data = elf_data_of(abfd);
  unsigned count = data->ehdr.e_phnum;
  if (count != 0 && data->program_headers != nullptr)
    memcpy(destination, data->program_headers, count * sizeof(Elf_Internal_Phdr));
  return (int)count;
}
