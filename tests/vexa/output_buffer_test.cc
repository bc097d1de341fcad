// Sized output: an object written by the ELF writer into one buffer of the
// size its layout gives, in memory and as a mapped file, read back; a write
// that does not fit leaves no output behind.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vexa/vexa_test_util.h"
#include "vexa/output_buffer.h"

namespace {

const char *const target_name = "elf64-littleriscv";
const std::string code_bytes = "\x13\x05\x10\x00\x67\x80\x00\x00";  // li a0,1; ret
const std::string data_bytes = "sized output";

// A small relocatable object: code, data and room for more; true when
// every step worked.
bool fill_object(vexa *abfd) {
  if (!vexa_set_file_kind(abfd, vexa_format_object) ||
      !abfd->target->set_arch_mach(abfd, vexa_arch_riscv, vexa_mach_riscv64))
    return false;
  const flagword flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
  asection *text = vexa_add_section_with_flags(abfd, ".text", flags | VEXA_SEC_CODE | VEXA_SEC_READONLY);
  asection *data = vexa_add_section_with_flags(abfd, ".data", flags | VEXA_SEC_DATA);
  // Has neither the load nor the contents flag: it gets a size below but no bytes are stored for
  // it.
  asection *bss = vexa_add_section_with_flags(abfd, ".bss", VEXA_SEC_ALLOC);
  if (text == nullptr || data == nullptr || bss == nullptr) return false;
  // A power of two: 2 means 4-byte alignment, the size of a standard RISC-V instruction.
  text->alignment_power = 2;
  // All sizes are set before any contents are stored. Keep that order, since the file offsets of
  // the contents follow from the sizes.
  vexa_section_store_size(text, code_bytes.size());
  vexa_section_store_size(data, data_bytes.size());
  vexa_section_store_size(bss, 64);
  return vexa_section_store_bytes(abfd, text, code_bytes.data(), 0, code_bytes.size()) &&
         vexa_section_store_bytes(abfd, data, data_bytes.data(), 0, data_bytes.size());
}

// The names come in directory order, unsorted, without the entries for the directory itself and
// its parent. A directory that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string &directory) {
  std::vector<std::string> names;
  DIR *d = opendir(directory.c_str());
  while (dirent *entry = d != nullptr ? readdir(d) : nullptr)
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  if (d != nullptr) closedir(d);
  return names;
}

// Failures come back as marker texts, so a comparison in a test fails with a readable message
// instead of using a null section.
std::string section_bytes(vexa *abfd, const char *name) {
  asection *section = vexa_find_section(abfd, name);
  if (section == nullptr) return "(none)";
  std::string bytes(section->size, '\0');
  if (!vexa_section_load_bytes(abfd, section, bytes.data(), 0, bytes.size())) return "(unreadable)";
  return bytes;
}

class SizedOutput : public ::testing::Test {
 protected:
  // The object written the ordinary way: the bytes every sized write must give.
  void SetUp() override {
    // Goes through the same fill_object as the sized writes, so any difference in the bytes comes
    // from the way of writing. Closing the descriptor is what completes the file.
    vexa *abfd = vexa_open_for_write(dir_.file("reference.o").c_str(), target_name);
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(fill_object(abfd));
    ASSERT_TRUE(vexa_close_file(abfd));
    reference_ = ScratchDir::slurp(dir_.file("reference.o"));
    // A 64-bit ELF header alone takes 64 bytes, so a larger file holds more than the header.
    ASSERT_GT(reference_.size(), 64u);
  }
  ScratchDir dir_;
  std::string reference_;
};

// Reads an object back from bytes in memory through the caller-I/O
// descriptor, as any input is read.
vexa *open_bytes(const std::string *bytes) {
  // The open callback returns the data pointer itself as the stream, so the string must stay alive
  // and unchanged until the descriptor is closed. The callbacks only read it, in spite of the
  // const_cast.
  return vexa_open_with_io_ops(
      "readback.o", target_name, [](vexa *, void *data) -> void * { return data; }, const_cast<std::string *>(bytes),
      [](vexa *, void *stream, void *buffer, file_ptr count, file_ptr offset) -> file_ptr {
        const std::string &all = *static_cast<std::string *>(stream);
        // At or past the end the read returns 0, as at the end of a file.
        if (offset < 0 || (size_t)offset >= all.size()) return 0;
        // A read that crosses the end is cut short: with 100 bytes in all, offset 90 and count 64
        // it returns 10.
        size_t n = std::min(all.size() - (size_t)offset, (size_t)count);
        memcpy(buffer, all.data() + offset, n);
        return (file_ptr)n;
      },
      nullptr,
      [](vexa *, void *stream, struct stat *sb) -> int {
        sb->st_size = (off_t)static_cast<std::string *>(stream)->size();
        sb->st_mode = S_IFREG;
        return 0;
      });
}

TEST_F(SizedOutput, MemoryOfTheKnownSizeIsWrittenAndReadBack) {
  vexa *abfd = vexa_new_from_template("memory.o", nullptr);
  ASSERT_NE(abfd, nullptr);
  // A descriptor made without a template needs its target chosen here, before its vector is used
  // for writing.
  ASSERT_NE(vexa_lookup_target(target_name, abfd), nullptr);
  ASSERT_TRUE(vexa_begin_sized_memory_output(abfd, reference_.size()));
  // A second start on the same descriptor has to be refused.
  EXPECT_FALSE(vexa_begin_sized_memory_output(abfd, reference_.size()));
  uint64_t size = 0;
  vexa_byte *buffer = vexa_output_buffer(abfd, &size);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, reference_.size());
  ASSERT_TRUE(fill_object(abfd));
  // Calls the target's writer directly, because the descriptor is closed below without writing.
  // The buffer pointer was taken before this and has to remain valid throughout.
  ASSERT_TRUE(abfd->target->write_contents[abfd->format](abfd));
  // Copied before the descriptor is closed, since the copy is also the input for reading back.
  const std::string written(reinterpret_cast<char *>(buffer), size);
  EXPECT_EQ(written, reference_);
  EXPECT_TRUE(vexa_close_without_writing(abfd));

  vexa *back = open_bytes(&written);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(vexa_confirm_file_kind(back, vexa_format_object));
  EXPECT_STREQ(back->target->name, target_name);
  EXPECT_EQ(section_bytes(back, ".text"), code_bytes);
  EXPECT_EQ(section_bytes(back, ".data"), data_bytes);
  ASSERT_NE(vexa_find_section(back, ".bss"), nullptr);
  EXPECT_EQ(vexa_find_section(back, ".bss")->size, 64u);
  EXPECT_TRUE(vexa_close_without_writing(back));

  // A descriptor on which no sized output was begun has no buffer, and the size pointer may be
  // null.
  vexa *other = vexa_new_from_template("other", nullptr);
  EXPECT_EQ(vexa_output_buffer(other, nullptr), nullptr);
  vexa_close_without_writing(other);
}

TEST_F(SizedOutput, AMappedFileTakesItsNameOnlyWhenWrittenWhole) {
  const std::string path = dir_.file("mapped.o");
  vexa *abfd = vexa_open_sized_output(path.c_str(), target_name, reference_.size());
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);  // not before the close
  ASSERT_TRUE(fill_object(abfd));
  ASSERT_TRUE(vexa_close_file(abfd));
  EXPECT_EQ(ScratchDir::slurp(path), reference_);
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  // The mask can only be read by setting a new one, so it is put back at once. With a mask of 022
  // the expected mode is 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(sb.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(names_in(dir_.path()).size(), 2u);  // reference.o and mapped.o
}

TEST_F(SizedOutput, AWriteThatDoesNotFitLeavesNoOutput) {
  struct {
    const char *what;
    bool existing;   // the target holds an older file
    bool complete;   // closed after writing, not without
  } cases[] = {{"new file", false, true}, {"older file kept", true, true}, {"closed unwritten", false, false}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.file("short.o");
    // The cases share one name, so whatever an earlier case left has to go first.
    unlink(path.c_str());
    if (c.existing) dir_.write("short.o", "older contents");
    // One byte too few makes the completed cases fail. The last case has the right size and shows
    // that closing without writing is enough to leave no file.
    vexa *abfd = vexa_open_sized_output(path.c_str(), target_name, c.complete ? reference_.size() - 1
                                                                              : reference_.size());
    ASSERT_NE(abfd, nullptr);
    vexa_clear_error();
    if (c.complete) {
      // The shortage may show while the sections are stored or only at the close; either counts as
      // the expected failure.
      bool written = fill_object(abfd) && vexa_close_file(abfd);
      EXPECT_FALSE(written);
    } else {
      ASSERT_TRUE(fill_object(abfd));
      EXPECT_TRUE(vexa_close_without_writing(abfd));
    }
    if (c.existing)
      EXPECT_EQ(ScratchDir::slurp(path), "older contents");
    else
      EXPECT_EQ(access(path.c_str(), F_OK), -1);
    // Only reference.o, plus the older file where there was one: no temporary file may stay
    // behind.
    EXPECT_EQ(names_in(dir_.path()).size(), c.existing ? 2u : 1u);
  }
  vexa_clear_error();
}

TEST_F(SizedOutput, WritesPastTheSizeAreRefused) {
  vexa *abfd = vexa_new_from_template("small", nullptr);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(vexa_begin_sized_memory_output(abfd, 8));
  ASSERT_EQ(vexa_file_write("12345", 5, abfd), 5);
  vexa_clear_error();
  // Five of the eight bytes are used, so four more would end at 9.
  EXPECT_NE(vexa_file_write("6789", 4, abfd), 4);
  EXPECT_EQ(vexa_current_error(), vexa_err_syscall_failed);
  // Moving past the end is allowed; it is the write there that fails.
  ASSERT_EQ(vexa_file_seek(abfd, 20, SEEK_SET), 0);
  EXPECT_NE(vexa_file_write("x", 1, abfd), 1);
  // Returns to the end of the accepted bytes, from where 5 + 3 fills the buffer exactly, which
  // must still succeed.
  ASSERT_EQ(vexa_file_seek(abfd, 5, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("678", 3, abfd), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(vexa_output_buffer(abfd, nullptr)), 8), "12345678");
  EXPECT_TRUE(vexa_close_without_writing(abfd));
  vexa_clear_error();
}

}  // namespace
