/*
 * Exercises descriptor I/O on scratch files and memory buffers: which streams stay open, where
 * reads and writes land, and when a failure is reported. Tests that need a process limit hold a
 * guard object that sets it on construction and restores it on destruction, so the limit lasts for
 * one scope. Write tests look at the result through the descriptor and, once it is closed, through
 * plain stdio, because written bytes may be held for a while before they reach the file. The
 * library's current error outlives a descriptor, so tests that provoke one clear it before they
 * end.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/vexa/vexa_test_util.h"

namespace {

// Sets the soft open-file limit for one test and recomputes the cache limit.
class OpenFileLimit {
 public:
  // Just the soft limit moves. The hard limit stays as saved, which lets the destructor raise the
  // soft one again without privilege. The cache limit is recomputed after setrlimit, since it is
  // derived from the value then in force.
  explicit OpenFileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit wanted = saved_;
    wanted.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &wanted);
    _vexa_cache_reset_limit();
  }
  // Same order as in the constructor: restore first, then recompute, or later tests would run with
  // the small cache limit.
  ~OpenFileLimit() {
    setrlimit(RLIMIT_NOFILE, &saved_);
    _vexa_cache_reset_limit();
  }

 private:
  struct rlimit saved_;
};

TEST(FileCache, LimitFollowsTheOpenFileLimit) {
  {
    // Both results fit an eighth of the soft limit with a floor of 10: 256 / 8 = 32, while 64 / 8
    // = 8 is raised to 10. Each guard has its own block, so the first is undone before the second
    // saves the limit.
    OpenFileLimit limit(256);
    EXPECT_EQ(vexa_cache_limit(), 32u);
  }
  {
    OpenFileLimit limit(64);
    EXPECT_EQ(vexa_cache_limit(), 10u);
  }
}

TEST(FileCache, KeepsOpenFilesBoundedAndReopensAtThePosition) {
  OpenFileLimit limit(64);
  ScratchDir dir;
  std::vector<vexa *> files;
  // Fifteen files against a cache limit of 10, so opening the later ones has to close the streams
  // of earlier ones.
  for (int i = 0; i < 15; ++i) {
    std::string contents = "file" + std::to_string(i) + "-abcdefgh";
    vexa *abfd = vexa_open_for_read(dir.write("f" + std::to_string(i), contents).c_str(), "binary");
    ASSERT_NE(abfd, nullptr);
    char buffer[3];
    ASSERT_EQ(vexa_file_read(buffer, 3, abfd), 3);  // position 3
    files.push_back(abfd);
    EXPECT_LE(vexa_cache_count(), 10u);
  }
  EXPECT_EQ(vexa_cache_count(), 10u);
  // The first files were closed behind their descriptors' backs.
  EXPECT_EQ(files[0]->iostream, nullptr);
  EXPECT_TRUE(files[0]->flags & VEXA_REOPEN_NEEDED);
  EXPECT_NE(files[14]->iostream, nullptr);
  for (int i = 0; i < 15; ++i) {
    char buffer[3] = {};
    ASSERT_EQ(vexa_file_read(buffer, 2, files[i]), 2) << i;
    // Each file was left at position 3, so the next two bytes are the "e" of "file" and the first
    // digit: "e0" for file 0, "e1" for file 12. A stream reopened at the start would give "fi"
    // instead.
    EXPECT_EQ(std::string(buffer, 2), std::string("file" + std::to_string(i)).substr(3, 2)) << i;
    EXPECT_LE(vexa_cache_count(), 10u);
  }
  // 3 bytes and then 2 were read, and the position counts them across the reopening.
  EXPECT_EQ(vexa_file_tell(files[0]), 5);
  // A pinned descriptor stays open and out of reach of eviction.
  bool old = true;
  // `old` starts as true, so the false checked next must have been stored by the call.
  ASSERT_TRUE(vexa_cache_pin(files[0], true, &old));
  EXPECT_FALSE(old);
  for (int i = 1; i < 15; ++i) vexa_file_seek(files[i], 0, SEEK_SET), vexa_file_tell(files[i]);
  // Fourteen other files pass through a cache of ten, enough to push out files[0] if it were not
  // pinned.
  for (int i = 1; i < 15; ++i) {
    char c;
    vexa_file_read(&c, 1, files[i]);
  }
  EXPECT_NE(files[0]->iostream, nullptr);
  // The pin is dropped before all streams are closed, so that the count can reach zero. Null means
  // the previous state is not wanted.
  ASSERT_TRUE(vexa_cache_pin(files[0], false, nullptr));
  EXPECT_TRUE(vexa_cache_close_every());
  EXPECT_EQ(vexa_cache_count(), 0u);
  // Closing must also succeed for descriptors whose stream the cache has already closed.
  for (vexa *abfd : files) EXPECT_TRUE(vexa_close_without_writing(abfd));
}

TEST(FileCache, FailedReopenIsReported) {
  ScratchDir dir;
  std::string path = dir.write("gone", "data");
  vexa *abfd = vexa_open_for_read(path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  // The stream has to be closed before the unlink: an open stream would keep the removed file
  // readable, and the read below would never need to reopen it.
  ASSERT_TRUE(vexa_cache_release(abfd));
  unlink(path.c_str());
  MessageCapture capture;
  char c;
  // A failed reopen gives -1, not the short count that the end of a file gives, and sends one
  // message with the path and the system's reason.
  EXPECT_EQ(vexa_file_read(&c, 1, abfd), -1);
  ASSERT_EQ(MessageCapture::captured().size(), 1u);
  EXPECT_EQ(MessageCapture::captured()[0], "reopening " + path + ": " + strerror(ENOENT));
  vexa_close_without_writing(abfd);
  vexa_clear_error();
}

TEST(FileIo, ShortReadsAndSeeks) {
  ScratchDir dir;
  std::string path = dir.write("short", "0123456789");
  vexa *abfd = vexa_open_for_read(path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  char buffer[32];
  ASSERT_EQ(vexa_file_seek(abfd, 8, SEEK_SET), 0);
  // Two of the ten bytes are there. The call returns that count and still records an error, so a
  // caller that needs all the bytes can tell why they are missing.
  EXPECT_EQ(vexa_file_read(buffer, 10, abfd), 2);
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "file truncated");
  // The short read left the position at 10, so moving back 4 gives 6.
  ASSERT_EQ(vexa_file_seek(abfd, -4, SEEK_CUR), 0);
  EXPECT_EQ(vexa_file_tell(abfd), 6);
  EXPECT_EQ(vexa_file_mtime(abfd) != 0, true);
  vexa_close_without_writing(abfd);
  vexa_clear_error();
}

// The bytes of the file at `path`, read past the library.
std::string file_text(const std::string &path) {
  std::string text;
  // A file that cannot be opened yields an empty string, which then fails the caller's comparison
  // with the expected text.
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char chunk[64];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, f)) != 0;) text.append(chunk, got);
    fclose(f);
  }
  return text;
}

TEST(FileIo, WriteAfterReadSeeksFirst) {
  ScratchDir dir;
  std::string path = dir.write("rw", "abcdef");
  vexa *abfd = vexa_open_named_file(path.c_str(), "binary", "r+", -1);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->direction, vexa_direction_both);
  char buffer[2];
  ASSERT_EQ(vexa_file_read(buffer, 2, abfd), 2);
  EXPECT_EQ(abfd->last_io, vexa_io_read);
  // C streams need a seek between a read and a following write, and the other way round; last_io
  // records which came last. Here "ab" is read, "XY" replaces "cd", and the next read continues
  // with "ef".
  ASSERT_EQ(vexa_file_write("XY", 2, abfd), 2);
  EXPECT_EQ(abfd->last_io, vexa_io_write);
  ASSERT_EQ(vexa_file_read(buffer, 2, abfd), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  vexa_close_without_writing(abfd);
  EXPECT_EQ(file_text(path), "abXYef");
}

// A positioned write lands after the bytes the stream still holds and is
// seen by the stream's later reads; memory takes it through its seek.
TEST(FileIo, PositionedWritesKeepTheStreamCoherent) {
  ScratchDir dir;
  std::string path = dir.write("rw", "abcdefgh");
  vexa *abfd = vexa_open_named_file(path.c_str(), "binary", "r+", -1);
  ASSERT_NE(abfd, nullptr);
  ASSERT_EQ(vexa_file_write("AZ", 2, abfd), 2);  // still in the stream's buffer
  // The buffered "AZ" must go out first: sent later, its "Z" would overwrite the "B" at offset 1.
  // In the right order the file becomes "AZcdefgh", then "ABCDefgh".
  ASSERT_EQ(vexa_file_write_at("BCD", 3, 1, abfd), 3);
  char buffer[8] = {};
  ASSERT_EQ(vexa_file_seek(abfd, 0, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_read(buffer, 8, abfd), 8);  // read ahead over the whole file
  // The stream has already read the old "gh" ahead, so this write must make it drop those bytes,
  // or the read from offset 5 would give "fgh".
  ASSERT_EQ(vexa_file_write_at("xy", 2, 6, abfd), 2);
  ASSERT_EQ(vexa_file_seek(abfd, 5, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_read(buffer, 3, abfd), 3);
  EXPECT_EQ(std::string(buffer, 3), "fxy");
  vexa_close_without_writing(abfd);
  EXPECT_EQ(file_text(path), "ABCDefxy");

  vexa *memory = _vexa_new_descriptor();
  memory->target = &binary_vec;
  ASSERT_TRUE(vexa_begin_memory_output(memory));
  // Writing at offset 4 of an empty buffer fills offsets 0 to 3 with zeros and makes the size 4 +
  // 2 = 6.
  ASSERT_EQ(vexa_file_write_at("pq", 2, 4, memory), 2);
  vexa_in_memory *bim = static_cast<vexa_in_memory *>(memory->iostream);
  ASSERT_EQ(bim->size, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bim->buffer), 6), std::string("\0\0\0\0pq", 6));
  vexa_close_without_writing(memory);
  vexa_clear_error();
}

// Every stream the library opens by name is closed on exec, whatever the
// mode, and the mode keeps its meaning.
TEST(FileIo, StreamsOpenedByNameCloseOnExec) {
  ScratchDir dir;
  struct row {
    const char *mode;
    long size_after;  // of the six-byte file once opened
  };
  const row rows[] = {{"r", 6}, {"rb", 6}, {"r+", 6}, {"w+", 0}, {"w+b", 0}};
  for (const row &r : rows) {
    // Written anew for each row, because the "w+" modes empty the file.
    std::string path = dir.write("cloexec", "abcdef");
    FILE *file = _vexa_fopen_close_on_exec(path.c_str(), r.mode);
    ASSERT_NE(file, nullptr) << r.mode;
    EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0) << r.mode;
    struct stat status;
    ASSERT_EQ(fstat(fileno(file), &status), 0);
    EXPECT_EQ(status.st_size, r.size_after) << r.mode;
    fclose(file);
  }
  // Cleared so that ENOENT can only come from the failed open.
  errno = 0;
  EXPECT_EQ(_vexa_fopen_close_on_exec(dir.file("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// Writes to a regular file are held and sent in large pieces past the
// stream: seeks back over written bytes, padding between writes, reads,
// stats and a large write in between still give the bytes as written.
TEST(FileIo, ScatteredWritesLandAsWritten) {
  ScratchDir dir;
  std::string path = dir.file("scattered");
  vexa *abfd = vexa_open_for_write(path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  ASSERT_EQ(vexa_file_write("abcdef", 6, abfd), 6);
  ASSERT_EQ(vexa_file_seek(abfd, 2, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("XY", 2, abfd), 2);
  // The bytes between 4 and 10 were written before: the padding keeps them.
  ASSERT_EQ(vexa_file_seek(abfd, 10, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("Z", 1, abfd), 1);
  ASSERT_EQ(vexa_file_seek(abfd, 12, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("W", 1, abfd), 1);
  EXPECT_EQ(vexa_file_tell(abfd), 13);
  struct stat sb;
  // The size must take in bytes that are still held: the last one written is at offset 12, which
  // makes 13.
  ASSERT_EQ(vexa_stat(abfd, &sb), 0);
  EXPECT_EQ(sb.st_size, 13);
  // "XY" replaced "cd", and the seeks to 10 and 12 left gaps at offsets 6 to 9 and at 11, which
  // read as zeros.
  const std::string expected("abXYef\0\0\0\0Z\0W", 13);
  char buffer[16] = {};
  ASSERT_EQ(vexa_file_seek(abfd, 0, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_read(buffer, 13, abfd), 13);
  EXPECT_EQ(std::string(buffer, 13), expected);
  // Writing again after the read, then a piece larger than the held ones.
  ASSERT_EQ(vexa_file_seek(abfd, 4, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("E", 1, abfd), 1);
  ASSERT_EQ(vexa_file_seek(abfd, 13, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("V", 1, abfd), 1);
  std::string large(300000, 'q');
  ASSERT_EQ(vexa_file_write(large.data(), large.size(), abfd), (file_ptr)large.size());
  ASSERT_EQ(vexa_file_seek(abfd, 1, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("B", 1, abfd), 1);
  EXPECT_TRUE(vexa_close_without_writing(abfd));
  // After the read, "E" went to offset 4, "V" to 13, the large piece to 14 and onward, and "B" to
  // offset 1. The part of `expected` from offset 6 is untouched.
  EXPECT_EQ(file_text(path), "aBXYEf" + expected.substr(6) + "V" + large);
}

// Ignores SIGXFSZ and limits the size of files written, for one test.
class FileSizeLimit {
 public:
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which the
  // test can check, so it is ignored before the limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit wanted = saved_;
    wanted.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &wanted);
  }
  // The limit is lifted before the signal's old handling returns, so no write meets the small
  // limit with the signal active.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_handler_);
  }

 private:
  struct rlimit saved_;
  void (*saved_handler_)(int);
};

// A write the file cannot take fails where it is sent: at once when it is
// large, else at the close of its descriptor, also when another
// descriptor's write sent it.
TEST(FileIo, WriteFailuresAreReported) {
  ScratchDir dir;
  // The limit holds for each file by itself, so the two bytes written to "other" still fit.
  FileSizeLimit limit(4096);
  std::string small(3000, 's'), large(100000, 'l');
  struct row {
    const char *name;
    bool large_first;    // the failing piece is large
    bool other_between;  // another descriptor writes before the close
  };
  const row rows[] = {{"large", true, false}, {"held", false, false}, {"held-sent-by-other", false, true}};
  for (const row &r : rows) {
    std::string path = dir.file(r.name);
    vexa *abfd = vexa_open_for_write(path.c_str(), "binary");
    ASSERT_NE(abfd, nullptr) << r.name;
    vexa_clear_error();
    if (r.large_first) {
      errno = 0;
      EXPECT_EQ(vexa_file_write(large.data(), large.size(), abfd), -1) << r.name;
      EXPECT_EQ(vexa_current_error(), vexa_err_syscall_failed) << r.name;
      // The failed call's own reason, not a full disk.
      EXPECT_EQ(errno, EFBIG) << r.name;
      vexa_clear_error();
    } else {
      ASSERT_EQ(vexa_file_write(small.data(), small.size(), abfd), (file_ptr)small.size()) << r.name;
      // The first 3000 bytes fit under 4096 and the second 3000 bring the total to 6000. Both
      // calls succeed because the bytes are held, and the failure has to wait until they are sent.
      ASSERT_EQ(vexa_file_write(small.data(), small.size(), abfd), (file_ptr)small.size()) << r.name;
    }
    // The other descriptor's write sends the held bytes, and they fail then. That failure must not
    // be charged to `other`, which writes and closes normally, but kept for the close of `abfd`.
    if (r.other_between) {
      vexa *other = vexa_open_for_write(dir.file("other").c_str(), "binary");
      ASSERT_NE(other, nullptr);
      EXPECT_EQ(vexa_file_write("ok", 2, other), 2);
      EXPECT_TRUE(vexa_close_without_writing(other));
      EXPECT_EQ(file_text(dir.file("other")), "ok");
      vexa_clear_error();
    }
    errno = 0;
    bool closed = vexa_close_without_writing(abfd);
    // A failure already returned by the large write is not reported again, so that close succeeds.
    // For held bytes the close is the first chance to report it.
    EXPECT_EQ(closed, r.large_first) << r.name;
    if (!r.large_first) {
      EXPECT_EQ(vexa_current_error(), vexa_err_syscall_failed) << r.name;
      EXPECT_EQ(errno, EFBIG) << r.name;
    }
    vexa_clear_error();
  }
}

TEST(FileIo, MembersReadInsideTheirBounds) {
  ScratchDir dir;
  std::string path = dir.write("ar", "HEADERmemberTAIL");
  vexa *archive = vexa_open_for_read(path.c_str(), "binary");
  ASSERT_NE(archive, nullptr);
  vexa *member = _vexa_new_member_descriptor(archive);
  ASSERT_NE(member, nullptr);
  // The archive is "HEADER" at offsets 0 to 5, "member" at 6 to 11 and "TAIL" after it. Positions
  // in the member count from its origin, so its position 5 is offset 11 of the archive, the "r".
  member->origin = 6;
  member->member_data = static_cast<vexa_member_data *>(calloc(1, sizeof(vexa_member_data)));
  member->member_data->data_size = 6;
  EXPECT_EQ(vexa_readable_size(member), 6u);
  char buffer[16] = {};
  ASSERT_EQ(vexa_file_seek(member, 5, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(buffer, 1, member), 1);
  EXPECT_EQ(buffer[0], 'r');
  // A read that starts at the member's end is refused with -1 and must not run on into "TAIL". One
  // that starts inside is cut at the end instead: from position 2, 6 - 2 = 4 bytes.
  EXPECT_EQ(vexa_file_read(buffer, 1, member), -1);
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "invalid operation");
  ASSERT_EQ(vexa_file_seek(member, 2, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(buffer, 10, member), 4);
  EXPECT_EQ(std::string(buffer, 4), "mber");
  EXPECT_EQ(vexa_file_tell(member), 6);
  vexa_store_filename(member, "m.o");
  EXPECT_EQ(format_text("%pB", member), path + "(m.o)");
  // The member goes first, since it reads through the archive's stream.
  vexa_close_without_writing(member);
  char c;
  ASSERT_EQ(vexa_file_seek(archive, 0, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(&c, 1, archive), 1);  // the archive's stream stays open
  vexa_close_without_writing(archive);
  vexa_clear_error();
}

TEST(FileIo, MemorySeeksPastTheEnd) {
  vexa *abfd = _vexa_new_descriptor();
  abfd->target = &binary_vec;
  ASSERT_TRUE(vexa_begin_memory_output(abfd));
  ASSERT_EQ(vexa_file_write("abc", 3, abfd), 3);
  // While the buffer is being written, a seek past its end grows it and fills the gap with zeros.
  ASSERT_EQ(vexa_file_seek(abfd, 200, SEEK_SET), 0);
  vexa_in_memory *bim = static_cast<vexa_in_memory *>(abfd->iostream);
  EXPECT_EQ(bim->size, 200u);
  for (int i = 3; i < 256; ++i) EXPECT_EQ(bim->buffer[i], 0) << i;  // capacity rounded to 128
  // 200 - 300 would be a negative position, so the seek is refused.
  EXPECT_NE(vexa_file_seek(abfd, -300, SEEK_CUR), 0);
  // Turned to reading, the buffer no longer grows: position 201 lies past the size of 200 and
  // fails, while 198 leaves 2 bytes to read.
  abfd->direction = vexa_direction_read;
  EXPECT_NE(vexa_file_seek(abfd, 201, SEEK_SET), 0);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  char buffer[4];
  ASSERT_EQ(vexa_file_seek(abfd, 198, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(buffer, 4, abfd), 2);
  struct stat sb;
  ASSERT_EQ(vexa_stat(abfd, &sb), 0);
  EXPECT_EQ(sb.st_size, 200);
  void *base;
  size_t length;
  // A descriptor held in memory cannot be mapped and gets the failure value.
  EXPECT_EQ(vexa_file_map(abfd, nullptr, 4, 0, 0, 0, &base, &length), VEXA_MAP_FAILED);
  vexa_close_without_writing(abfd);
  vexa_clear_error();
}

TEST(Timestamps, SourceDateEpoch) {
  // The variable wins over the argument and is read with C number prefixes: "0x10" is hexadecimal
  // 16 and "010" is octal 8. Text without a number gives 0, not the argument.
  setenv("SOURCE_DATE_EPOCH", "0x10", 1);
  EXPECT_EQ(vexa_timestamp_now(99), 16);
  setenv("SOURCE_DATE_EPOCH", "010", 1);
  EXPECT_EQ(vexa_timestamp_now(99), 8);
  setenv("SOURCE_DATE_EPOCH", "garbage", 1);
  EXPECT_EQ(vexa_timestamp_now(99), 0);
  unsetenv("SOURCE_DATE_EPOCH");
  // With the variable unset, a nonzero argument comes back as it is, and 0 asks for the current
  // time.
  EXPECT_EQ(vexa_timestamp_now(99), 99);
  EXPECT_GT(vexa_timestamp_now(0), 1600000000);
}

}  // namespace
