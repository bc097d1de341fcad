/*
 * Takes descriptors through their life: opening by name, file number, stream, caller callbacks or
 * in memory, then reading, writing and closing. Accessors and size queries are checked on the way.
 * Failing calls report through a shared error state, which the tests inspect right after the call
 * and usually clear before they end. Files live in a ScratchDir, and output tests look at the file
 * again after the close, since that is when modes and contents are settled.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/demangle.h"
#include "tests/vexa/vexa_test_util.h"

namespace {

TEST(Library, InitialiseReturnsTheInterfaceValue) {
  // A stale error is planted first, so the check for vexa_err_none shows that initialising resets
  // it.
  vexa_set_error(vexa_err_value_invalid);
  EXPECT_EQ(vexa_initialise_library(), 272u);
  EXPECT_EQ(vexa_current_error(), vexa_err_none);
  // The interface value equals the size of asection, so a change to that struct's layout shows up
  // here.
  EXPECT_EQ(sizeof(asection), 272u);
}

TEST(Library, LockHooksInstallOnce) {
  EXPECT_FALSE(vexa_lock_hooks_installed());
  // With no hooks installed, taking and dropping the lock both succeed, so callers need not test
  // for hooks first.
  EXPECT_TRUE(vexa_take_global_lock());
  EXPECT_TRUE(vexa_drop_global_lock());
  // An unlock hook without a lock hook is refused with an error.
  EXPECT_FALSE(vexa_set_lock_hooks(nullptr, [](void *) { return true; }, nullptr));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  vexa_clear_error();
}

TEST(Open, ForReadByName) {
  ScratchDir dir;
  std::string path = dir.write("a.bin", "hello");
  vexa *abfd = vexa_open_for_read(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_STREQ(abfd->filename, path.c_str());
  EXPECT_EQ(abfd->direction, vexa_direction_read);
  EXPECT_TRUE(abfd->cacheable);
  EXPECT_TRUE(abfd->opened_once);
  // A null target name marks the target as defaulted; the second open names "srec" and clears the
  // mark.
  EXPECT_TRUE(abfd->target_defaulted);
  EXPECT_EQ(abfd->arch_info, &vexa_unknown_arch);
  EXPECT_EQ(abfd->plugin_fd, -1);
  char buffer[8] = {};
  EXPECT_EQ(vexa_file_read(buffer, 5, abfd), 5);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(vexa_underlying_file_size(abfd), 5u);
  // "hello" is no S-record text, yet the open succeeds: naming a target selects it without
  // checking the contents. The same file may be open twice, and the later descriptor gets the
  // higher id.
  vexa *second = vexa_open_for_read(path.c_str(), "srec");
  ASSERT_NE(second, nullptr);
  EXPECT_GT(second->id, abfd->id);
  EXPECT_FALSE(second->target_defaulted);
  EXPECT_TRUE(vexa_close_without_writing(second));
  EXPECT_TRUE(vexa_close_without_writing(abfd));
}

TEST(Open, Failures) {
  ScratchDir dir;
  EXPECT_EQ(vexa_open_for_read(dir.file("missing").c_str(), nullptr), nullptr);
  // A system call failure is worded with the system's own message for ENOENT, while the bad target
  // below has a fixed text.
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), strerror(ENOENT));
  EXPECT_EQ(vexa_current_error(), vexa_err_syscall_failed);

  std::string path = dir.write("a.bin", "x");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The call takes over the file number even when it fails. A caller must not close it again,
  // since the number may by then belong to another file.
  EXPECT_EQ(vexa_fdopenr(path.c_str(), "no-such-target", fd), nullptr);
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "invalid vexa target");
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the number was closed

  fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A number opened read-only cannot back an output descriptor; it is refused and closed as well.
  EXPECT_EQ(vexa_open_fd_for_write(path.c_str(), nullptr, fd), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  vexa_clear_error();
}

TEST(Open, FromFileNumbers) {
  ScratchDir dir;
  std::string path = dir.write("a.bin", "abc");
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  vexa *both = vexa_fdopenr(path.c_str(), nullptr, fd);
  ASSERT_NE(both, nullptr);
  // The number was opened write-only, yet the direction is both. Use vexa_fdopen_for_write, as
  // below, to get a direction of write.
  EXPECT_EQ(both->direction, vexa_direction_both);
  EXPECT_FALSE(both->cacheable);
  vexa_close_without_writing(both);

  fd = open(path.c_str(), O_RDWR);
  vexa *writer = vexa_fdopen_for_write(path.c_str(), nullptr, fd);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->direction, vexa_direction_write);
  EXPECT_EQ(vexa_file_write("XY", 2, writer), 2);
  vexa_close_without_writing(writer);

  // The file held "abc" and the writer put "XY" at its start. Reading back "XYc" shows that
  // opening a number for writing does not truncate. The writer has to be closed first, so that its
  // bytes have reached the file.
  FILE *stream = fopen(path.c_str(), "r");
  vexa *wrapped = vexa_open_stream("named", nullptr, stream);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_FALSE(wrapped->cacheable);
  char buffer[4] = {};
  EXPECT_EQ(vexa_file_read(buffer, 3, wrapped), 3);
  EXPECT_STREQ(buffer, "XYc");
  vexa_close_without_writing(wrapped);
}

// Backing store for the callback tests. The open callback returns the closure pointer as the
// stream, so the other callbacks receive this same object. It lives in the test's frame and
// outlasts the descriptor, which is why closed can be read after the close.
struct CallbackFile {
  std::string data;
  bool closed = false;
};

TEST(Open, WithCallerCallbacks) {
  CallbackFile file{"0123456789"};
  vexa *abfd = vexa_open_with_io_ops(
      "cb", nullptr, [](vexa *, void *data) -> void * { return data; }, &file,
      [](vexa *, void *stream, void *buffer, file_ptr count, file_ptr offset) -> file_ptr {
        CallbackFile *f = static_cast<CallbackFile *>(stream);
        // The end test must come before the subtraction. At offset 12 of 10 bytes the remainder
        // would be -2, and the cast to size_t would turn it into a huge copy length.
        if (offset >= (file_ptr)f->data.size()) return 0;
        file_ptr n = std::min<file_ptr>(count, (file_ptr)f->data.size() - offset);
        memcpy(buffer, f->data.data() + offset, (size_t)n);
        return n;
      },
      [](vexa *, void *stream) {
        static_cast<CallbackFile *>(stream)->closed = true;
        return 0;
      },
      [](vexa *, void *stream, struct stat *sb) {
        sb->st_size = (off_t) static_cast<CallbackFile *>(stream)->data.size();
        return 0;
      });
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->iovec, &_vexa_callback_io_ops);
  char buffer[4] = {};
  // The read callback is handed an absolute offset, so the position is kept by the descriptor:
  // seeking to 4 and reading 3 bytes gives "456" and leaves it at 7.
  ASSERT_EQ(vexa_file_seek(abfd, 4, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(buffer, 3, abfd), 3);
  EXPECT_STREQ(buffer, "456");
  EXPECT_EQ(vexa_file_tell(abfd), 7);
  EXPECT_EQ(vexa_readable_size(abfd), 10u);
  vexa_file_bound bound = vexa_readable_bound(abfd);
  EXPECT_TRUE(bound.known);
  // holds takes an offset and a length: 4 + 6 = 10 just fits the 10 bytes and 4 + 7 = 11 does not.
  // Offset 11 lies past the end, so even a length of 0 fails there.
  EXPECT_TRUE(bound.holds(4, 6));
  EXPECT_FALSE(bound.holds(4, 7));
  EXPECT_FALSE(bound.holds(11, 0));
  // The caller supplies no write callback, so writing gives -1.
  EXPECT_EQ(vexa_file_write("x", 1, abfd), -1);
  EXPECT_TRUE(vexa_close_without_writing(abfd));
  EXPECT_TRUE(file.closed);

  // A null stream from the open callback makes the whole open fail.
  EXPECT_EQ(vexa_open_with_io_ops("cb", nullptr, [](vexa *, void *) -> void * { return nullptr; },
                                  nullptr, nullptr, nullptr, nullptr),
            nullptr);
  vexa_clear_error();
}

TEST(Open, InMemoryOutputRereadForReading) {
  vexa *abfd = vexa_new_from_template("mem", nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->direction, vexa_direction_none);
  // The template is null, so target and format are set by hand before output begins.
  abfd->target = &binary_vec;
  abfd->format = vexa_format_object;
  ASSERT_TRUE(vexa_begin_memory_output(abfd));
  // Output can be started once; a second call on the same descriptor is refused.
  EXPECT_FALSE(vexa_begin_memory_output(abfd));
  EXPECT_TRUE(abfd->flags & VEXA_MEMORY_BACKED);
  EXPECT_EQ(vexa_file_write("payload", 7, abfd), 7);
  ASSERT_EQ(vexa_file_seek(abfd, 300, SEEK_SET), 0);  // grows with zeros
  EXPECT_EQ(vexa_file_write("!", 1, abfd), 1);
  // Rereading turns the written buffer into input and runs format recognition anew, which is why
  // the object format set above is lost.
  ASSERT_TRUE(vexa_reread_memory_output(abfd));
  EXPECT_EQ(abfd->direction, vexa_direction_read);
  EXPECT_EQ(abfd->format, vexa_format_unknown);  // nothing in the list claims raw bytes
  char buffer[8] = {};
  ASSERT_EQ(vexa_file_seek(abfd, 0, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(buffer, 7, abfd), 7);
  EXPECT_STREQ(buffer, "payload");
  // The contents are 301 bytes: "payload" in 0 to 6, zeros in 7 to 299 and '!' at 300. Two bytes
  // from 299 span the end of the gap.
  ASSERT_EQ(vexa_file_seek(abfd, 299, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(buffer, 2, abfd), 2);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], '!');
  // When reading, a seek past the end fails instead of growing the buffer: 302 is beyond the size
  // of 301.
  EXPECT_NE(vexa_file_seek(abfd, 302, SEEK_SET), 0);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  // A member of an in-memory archive cannot be made.
  EXPECT_EQ(_vexa_new_member_descriptor(abfd), nullptr);
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "malformed archive");
  EXPECT_TRUE(vexa_close_without_writing(abfd));
  vexa_clear_error();
}

// A writable test format: set-up and writing count their calls.
int written = 0;
// The increment comes before the comparison, so the first call already gives 1 > 0 and reports
// success.
bool count_write(vexa *) { return ++written > 0; }
bool accept_set_format(vexa *) { return true; }

TEST(Close, WritesThroughTheFormatAndAddsExecuteBits) {
  ScratchDir dir;
  std::string path = dir.write("prog", "old contents that get replaced");
  // A copy, so that binary_vec keeps its own slots; static, because the descriptor holds a pointer
  // to it.
  static vexa_target_vector writer = binary_vec;
  writer.set_format[vexa_format_object] = accept_set_format;
  writer.write_contents[vexa_format_object] = count_write;
  // A fixed mask makes the mode checked below independent of the environment. The old one is
  // restored at the end.
  mode_t old_mask = umask(022);
  vexa *abfd = vexa_open_for_write(path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  // The vector is swapped before the format is set, so that both the set-up and the close go
  // through the slots filled above.
  abfd->target = &writer;
  ASSERT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  // Setting the same kind again is accepted, but a different kind is refused once one is set.
  EXPECT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  EXPECT_FALSE(vexa_set_file_kind(abfd, vexa_format_archive));
  EXPECT_TRUE(vexa_store_file_flags(abfd, EXEC_P));
  EXPECT_FALSE(vexa_store_file_flags(abfd, EXEC_P | HAS_SYMS));
  EXPECT_EQ(abfd->flags, EXEC_P | HAS_SYMS);  // stored all the same
  // The refused call stored its flags too, so the accepted set is put back by hand. EXEC_P is what
  // makes the close add execute bits.
  abfd->flags = EXEC_P;
  EXPECT_TRUE(vexa_store_entry_address(abfd, 0x1000));
  EXPECT_EQ(vexa_file_write("new", 3, abfd), 3);
  // Zeroed just before the close, so that the count of 1 belongs to the close alone.
  written = 0;
  EXPECT_TRUE(vexa_close_file(abfd));
  EXPECT_EQ(written, 1);
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  // Execute bits are added within the mask: 0777 less 022 is 0755. A size of 3 shows that the
  // longer old contents are gone.
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
  EXPECT_EQ(sb.st_size, 3);
  umask(old_mask);
}

// A deferred output leaves its file alone until the first write: closed
// unwritten it neither replaces nor re-modes an existing file, and the first
// write replaces the file by a new one (a hard link keeps the old bytes).
TEST(Close, DeferredOutputTouchesNothingBeforeItsFirstWrite) {
  ScratchDir dir;
  std::string path = dir.write("prog", "input bytes");
  std::string other = dir.file("link");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  vexa *abfd = vexa_open_for_deferred_write(path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  // With EXEC_P set, a close that touched the file would add execute bits; the mode staying 0644
  // shows it did not.
  abfd->flags |= EXEC_P;
  EXPECT_TRUE(vexa_close_without_writing(abfd));
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  EXPECT_EQ(sb.st_size, 11);
  // A bad target name is reported at the open and not put off until the first write.
  EXPECT_EQ(vexa_open_for_deferred_write(path.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_unknown_target_name);
  vexa_clear_error();

  abfd = vexa_open_for_deferred_write(path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(vexa_file_write("new", 3, abfd), 3);
  EXPECT_TRUE(vexa_close_without_writing(abfd));
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 3);
  // Truncating in place would show 3 bytes through both names. The link still has the 11 bytes of
  // "input bytes", so the output is a new file.
  ASSERT_EQ(stat(other.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 11);
}

TEST(Accessors, RelocationsNeedAnObject) {
  vexa *abfd = _vexa_new_descriptor();
  abfd->target = &srec_vec;
  // The descriptor has no object format yet, so the bound is -1. Callers must test for that before
  // using the value as an allocation size.
  EXPECT_EQ(vexa_reloc_bound(abfd, nullptr), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  abfd->format = vexa_format_object;
  // The bound is in bytes, not entries: here the size of one pointer.
  EXPECT_EQ(vexa_reloc_bound(abfd, nullptr), (long)sizeof(arelent *));
  EXPECT_EQ(vexa_address_size_bits(abfd), 32);
  // The answer is not a plain boolean: -1 means that it cannot be told for this target, and would
  // count as true in a condition.
  EXPECT_EQ(target_name_sign_extends(abfd), -1);
  abfd->target = &riscv64_pei_little_vec;
  EXPECT_EQ(target_name_sign_extends(abfd), 1);
  EXPECT_EQ(vexa_small_data_limit(abfd), 0u);
  EXPECT_EQ(vexa_get_gp_value(abfd), 0u);
  EXPECT_EQ(vexa_get_gp_value(nullptr), 0u);
  vexa_set_gp_value(abfd, 5);  // ignored
  char *end;
  // Base 0 lets the "0x" prefix choose hexadecimal, and end is left on the first character not
  // consumed.
  EXPECT_EQ(vexa_parse_address("0x1f rest", &end, 0), 0x1fu);
  EXPECT_STREQ(end, " rest");
  EXPECT_EQ(vexa_target_max_page_size("srec"), 0u);
  EXPECT_TRUE(vexa_record_phdr(abfd, 1, false, 0, false, 0, false, false, 0, nullptr));
  _vexa_free_descriptor(abfd);
  // Reading the value from a null descriptor gives 0, but setting it ends the process with status
  // 1. EXPECT_EXIT runs the call in a child process so that the test survives.
  EXPECT_EXIT(vexa_set_gp_value(nullptr, 1), testing::ExitedWithCode(1), "internal error");
  vexa_clear_error();
}

// The ELF services are constant from the start, not put in place by the
// first ELF file read: a process that asks about an ELF target before
// reading anything (each test runs in a process of its own) gets its page
// sizes (RISC-V 4096, generic 1) and not the answer for non-ELF targets.
TEST(Accessors, ElfTargetPageSizesNeedNoElfFileRead) {
  EXPECT_EQ(vexa_target_max_page_size("elf64-littleriscv"), 4096u);
  EXPECT_EQ(vexa_target_common_page_size("elf32-littleriscv"), 4096u);
  EXPECT_EQ(vexa_target_max_page_size("elf64-little"), 1u);
}

TEST(Accessors, DemangleKeepsPrefixesAndVersions) {
  // A leading '$' or '.' and a version from '@' on are set aside, the middle is demangled, and the
  // pieces are joined again: "._Z3foov@@VERS_1" gives ".foo()@@VERS_1". Null means that nothing
  // demangled.
  struct {
    const char *name;
    const char *want;
  } cases[] = {
      {"_Z3foov", "foo()"},
      {"$_Z3foov", "$foo()"},
      {"._Z3foov@@VERS_1", ".foo()@@VERS_1"},
      {"_Z3barv@V2", "bar()@V2"},
      {"plain", nullptr},
  };
  for (const auto &c : cases) {
    char *got = vexa_demangle_symbol_name(nullptr, c.name, DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_STREQ(got, c.want);
    }
    // The result belongs to the caller. For "plain" it is null, which free accepts.
    free(got);
  }
  // A leading character skipped: the name without it even when nothing demangles.
  static vexa_target_vector underscored = srec_vec;
  underscored.symbol_leading_char = '_';
  vexa *abfd = _vexa_new_descriptor();
  abfd->target = &underscored;
  char *got = vexa_demangle_symbol_name(abfd, "_plain", 0);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "plain");
  free(got);
  _vexa_free_descriptor(abfd);
}

TEST(Open, SizeThatCannotBeTold) {
  // A stream whose size stat cannot tell (a pipe gives 0): the bound says
  // so instead of passing for a size of 0 or 1.
  CallbackFile file{"0123456789"};
  vexa *abfd = vexa_open_with_io_ops(
      "cb", nullptr, [](vexa *, void *data) -> void * { return data; }, &file,
      [](vexa *, void *, void *, file_ptr, file_ptr) -> file_ptr { return 0; },
      [](vexa *, void *) { return 0; },
      [](vexa *, void *, struct stat *sb) {
        // The callback succeeds and reports 0, so the doubt about the size must come from the
        // value and not from a failed call.
        sb->st_size = 0;
        return 0;
      });
  ASSERT_NE(abfd, nullptr);
  for (int ask = 0; ask < 2; ++ask) {  // the answer is kept
    vexa_file_bound bound = vexa_readable_bound(abfd);
    EXPECT_FALSE(bound.known);
    // An unknown size holds nothing, not even the empty range at 0. The plain size query gives 0
    // here as for an empty file, so code that must tell them apart has to look at known.
    EXPECT_FALSE(bound.holds(0, 0));
    EXPECT_EQ(vexa_readable_size(abfd), 0u);
  }
  EXPECT_EQ(abfd->size_state, vexa_size_unknown);
  EXPECT_TRUE(vexa_close_without_writing(abfd));
}

TEST(Open, EmptyRegularFileHasSizeZero) {
  // Unlike a pipe's, an empty file's 0 is its size: nothing can be there.
  ScratchDir dir;
  std::string path = dir.write("empty.bin", "");
  vexa *abfd = vexa_open_for_read(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  vexa_file_bound bound = vexa_readable_bound(abfd);
  EXPECT_TRUE(bound.known);
  EXPECT_EQ(bound.size, 0u);
  EXPECT_EQ(abfd->size_state, vexa_size_known);
  // With a known size of 0 the empty range at 0 is present, whereas one byte, or a table of one
  // byte, is not.
  EXPECT_TRUE(vexa_bytes_are_there(abfd, 0, 0));
  EXPECT_FALSE(vexa_bytes_are_there(abfd, 0, 1));
  EXPECT_FALSE(vexa_table_fits_file(abfd, 1));
  EXPECT_EQ(vexa_underlying_file_size(abfd), 0u);
  EXPECT_TRUE(vexa_close_without_writing(abfd));
}

}  // namespace
