// Core-note writers: note sizes and owners, and the reader's view of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/common/scratch_dir.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_core.h"
#include "vexa/elf/elf_write.h"

namespace {

vexa *scratch_output(ScratchDir &dir, const char *target) {
  vexa *abfd = vexa_open_for_write(dir.file("core").c_str(), target);
  EXPECT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  return abfd;
}

// Reads a word by memcpy, so the offset need not be aligned. The result is in the host's byte
// order, which matches the little-endian targets used here only on a little-endian host.
uint32_t word(const char *note, size_t at) {
  uint32_t v;
  memcpy(&v, note + at, 4);
  return v;
}

TEST(ElfCoreWriters, NoteSizesAndOwners) {
  ScratchDir dir;
  vexa *abfd = scratch_output(dir, "elf64-littleriscv");
  int size = 0;
  char *buffer = nullptr;
  // A 6-byte payload under "CORE": 12 + 8 + 8 bytes.
  buffer = vexa_elf_write_core_file_note(abfd, buffer, &size, "abcdef", 6);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 28);
  EXPECT_EQ(word(buffer, 0), 5u);
  // The size in the header is the payload's own 6 bytes. The two bytes of padding show only in the
  // total of 28.
  EXPECT_EQ(word(buffer, 4), 6u);
  EXPECT_EQ(word(buffer, 8), 0x46494c45u);
  EXPECT_STREQ(buffer + 12, "CORE");
  // A register set by its pseudo-section name.
  char registers[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  buffer = vexa_elf_core_write_register_set(abfd, buffer, &size, ".reg-riscv-csr", registers, 8);
  ASSERT_NE(buffer, nullptr);
  // The second note begins at 28. "SARVO" with its NUL is 6 bytes, so its owner also takes 8, and
  // the payload starts 20 bytes into the note.
  EXPECT_EQ(size, 28 + 12 + 8 + 8);
  EXPECT_EQ(word(buffer, 28), 6u);
  EXPECT_EQ(word(buffer, 36), 0x900u);
  EXPECT_STREQ(buffer + 40, "SARVO");
  // An unknown section name returns null without freeing the buffer. The result must not be
  // assigned to buffer, or the notes written so far would be lost.
  EXPECT_EQ(vexa_elf_core_write_register_set(abfd, buffer, &size, ".reg-unknown", registers, 8), nullptr);
  // The 64-bit Linux process information with 32-bit ids: 136 bytes.
  elf_linux_prpsinfo info{};
  info.pid = 42;
  strcpy(info.program, "hello");
  // Later notes are checked relative to the old size, since each writer appends and moves size
  // forward.
  int before = size;
  buffer = vexa_elf_write_linux_prpsinfo64(abfd, buffer, &size, &info);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size - before, 156);
  EXPECT_EQ(word(buffer, before + 4), 136u);
  EXPECT_EQ(word(buffer, before + 8), 3u);
  before = size;
  buffer = vexa_elf_write_linux_prpsinfo32(abfd, buffer, &size, &info);
  EXPECT_EQ(word(buffer, before + 4), 128u);
  // Each call passed the previous buffer in and took the grown one back, so one free releases all
  // the notes.
  free(buffer);
  vexa_close_without_writing(abfd);
}

// Tells an error from an empty answer: a target that is not ELF gives -1 and sets the error, while
// an ELF file with no program headers gives 0.
TEST(ElfCoreWriters, ProgramHeaderAccessors) {
  ScratchDir dir;
  vexa *abfd = scratch_output(dir, "binary");
  EXPECT_EQ(vexa_elf_program_headers_bound(abfd), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  vexa_close_without_writing(abfd);
  abfd = scratch_output(dir, "elf32-littleriscv");
  EXPECT_EQ(vexa_elf_program_headers_bound(abfd), 0);
  vexa_close_without_writing(abfd);
}

}  // namespace

namespace {

// The back end's process notes, read back by its readers.
TEST(ElfCoreWriters, ProcessNotesReadBack) {
  for (const char *target : {"elf64-littleriscv", "elf32-littleriscv"}) {
    SCOPED_TRACE(target);
    ScratchDir dir;
    vexa *abfd = vexa_open_for_write(dir.file("core").c_str(), target);
    // The kind is core here, unlike in scratch_output, because the readers called below store what
    // they find in the core data of this same descriptor.
    ASSERT_TRUE(vexa_set_file_kind(abfd, vexa_format_core));
    int size = 0;
    char *buffer = vexa_elf_write_core_psinfo(abfd, nullptr, &size, "hello", "hello -v ");
    ASSERT_NE(buffer, nullptr);
    int psinfo_size = size;
    char registers[256] = {};
    buffer = vexa_elf_write_core_prstatus(abfd, buffer, &size, 321, 11, registers);
    ASSERT_NE(buffer, nullptr);
    // The character at index 3 is the 6 of "elf64" or the 3 of "elf32".
    bool is64 = target[3] == '6';
    EXPECT_EQ(psinfo_size, 12 + 8 + (is64 ? 136 : 128));
    EXPECT_EQ(size - psinfo_size, 12 + 8 + (is64 ? 376 : 204));
    // The note is described by hand as a reader would have parsed it: the owner at 12, and the
    // payload after its padded 8 bytes, at 20.
    Elf_Internal_Note psinfo{3, 5, buffer + 12, word(buffer, 4), buffer + 20, 20, 4};
    ASSERT_TRUE(elf_backend_of(abfd)->core_read_psinfo(abfd, &psinfo));
    elf_core_info *core = elf_data_of(abfd)->core;
    EXPECT_STREQ(core->program, "hello");
    EXPECT_STREQ(core->command, "hello -v");
    const char *status = buffer + psinfo_size;
    // This note follows the first in the same buffer, so its position is counted from psinfo_size,
    // while the pointers start from status.
    Elf_Internal_Note prstatus{1, 5, status + 12, word(status, 4), status + 20, (uint64_t)psinfo_size + 20, 4};
    ASSERT_TRUE(elf_backend_of(abfd)->core_read_prstatus(abfd, &prstatus));
    EXPECT_EQ(core->signal, 11);
    EXPECT_EQ(core->lwpid, 321);
    free(buffer);
    vexa_close_without_writing(abfd);
  }
}

}  // namespace
