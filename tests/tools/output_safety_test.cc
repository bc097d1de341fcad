// Every writer of the suite, run as a program, made to fail by a file-size
// limit and by a full file system: the inputs and the previous output must
// be as they were, byte for byte (a previous output that the writer
// replaces by name may instead be gone), nothing else may be left in the
// directory, and the message must give the system's reason.
#include <fcntl.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/scratch_dir.h"

namespace {

const std::string program_directory = QUARN_FIXTURES "/../bin/";

// Several times the file-size limit and the space left on a full disk.
constexpr size_t blob_size = 400 * 1024;
constexpr rlim_t size_limit = 128 * 1024;
constexpr size_t previous_output_size = 50000;

std::string pattern_bytes(size_t size, uint32_t seed)
{
  std::string bytes(size, '\0');
  for (char &byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = char(seed >> 24);
  }
  return bytes;
}

struct run_result {
  int status = -1;  // the wait status
  std::string messages;
};

// Runs a program of the suite in directory, under the size limit when one
// is given, with the text as its standard input; its standard error is
// collected.
run_result run_program(const std::string &directory, const std::vector<std::string> &words, rlim_t limit,
                       const std::string &input = "")
{
  run_result result;
  int channel[2], feed[2];
  if (pipe(channel) != 0)
    return result;
  if (pipe(feed) != 0) {
    close(channel[0]), close(channel[1]);
    return result;
  }
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    close(feed[1]);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(feed[0], 0);
    dup2(quiet, 1);
    dup2(channel[1], 2);
    if (chdir(directory.c_str()) != 0)
      _exit(127);
    if (limit != RLIM_INFINITY) {
      rlimit size{limit, limit};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    // A program that fails exits without freeing what it holds.
    std::string sanitizer = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (sanitizer + ":detect_leaks=0").c_str(), 1);
    std::string path = program_directory + words[0];
    std::vector<char *> argv;
    for (const std::string &word : words)
      argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(channel[1]);
  close(feed[0]);
  // A script is far smaller than a pipe holds.
  if (write(feed[1], input.data(), input.size()) != ssize_t(input.size()))
    result.messages = "standard input not written\n";
  close(feed[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    result.messages.append(buffer, size_t(got));
  close(channel[0]);
  waitpid(child, &result.status, 0);
  return result;
}

std::set<std::string> directory_entries(const std::string &directory)
{
  std::set<std::string> names;
  DIR *dir = opendir(directory.c_str());
  while (dirent *entry = dir ? readdir(dir) : nullptr)
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.insert(entry->d_name);
  if (dir)
    closedir(dir);
  return names;
}

// One writer. %I in a word is the inputs' directory; the targets are put in
// the work directory first, each a copy of an input or, for "old", of an
// earlier output of the user's.
struct writer_case {
  const char *what;
  std::vector<std::string> command;
  std::vector<std::pair<std::string, std::string>> targets;  // name, input it copies
  // What the full disk leaves free: less than the new output (the
  // temporary file cannot be written), or room for the temporary file but
  // not for copying it over the target.
  size_t free_kib;
  // The file the message names under the limit and on the full disk ("":
  // a name not checked, such as a temporary file's).
  const char *named_at_limit, *named_when_full;
  // An archiver script on standard input, and the exit status on the full
  // disk: a script whose SAVE cannot copy over the archive fails as a
  // command does (9); the other failures are fatal (1).
  const char *script = "";
  int status_when_full = 1;
};

const std::vector<writer_case> &writer_cases()
{
  static const std::vector<writer_case> cases = {
      {"tarnel -o", {"tarnel", "-o", "old", "%I/big.o"}, {{"old", "old"}}, 100, "", ""},
      {"tarnel -r -o", {"tarnel", "-r", "-o", "old", "%I/big.o"}, {{"old", "old"}}, 100, "", ""},
      {"mirrin with an output", {"mirrin", "%I/big.o", "old"}, {{"old", "old"}}, 100, "old", "old"},
      {"mirrin in place", {"mirrin", "--add-section", ".blob=%I/blob.bin", "x.o"}, {{"x.o", "small.o"}},
       600, "", "unable to copy file 'x.o'"},
      {"mirrin --dump-section", {"mirrin", "--dump-section", ".data=old", "%I/big.o", "out.o"}, {{"old", "old"}},
       100, "error writing section contents to old", "error writing section contents to old"},
      {"strip -o", {"strip", "-o", "old", "%I/big.o"}, {{"old", "old"}}, 100, "old", "old"},
      {"strip in place", {"strip", "x.o"}, {{"x.o", "big.o"}}, 100, "", ""},
      {"kestle rc of a new archive", {"kestle", "rc", "new.a", "%I/big.o"}, {}, 100, "new.a", "new.a"},
      {"kestle r", {"kestle", "r", "lib.a", "%I/blob.bin"}, {{"lib.a", "small.a"}}, 600, "lib.a",
       "unable to copy file 'lib.a'"},
      {"indrel", {"indrel", "big.a"}, {{"big.a", "big.a"}}, 100, "big.a", "big.a"},
      {"kestle -M saving a new archive", {"kestle", "-M"}, {}, 100, "", "",
       "CREATE new.a\nADDMOD %I/big.o\nSAVE\nEND\n"},
      {"kestle -M saving over an archive", {"kestle", "-M"}, {{"lib.a", "small.a"}}, 600, "",
       "unable to copy file 'lib.a'", "OPEN lib.a\nADDMOD %I/blob.bin\nSAVE\nEND\n", 9},
  };
  return cases;
}

class OutputSafety : public ::testing::Test {
protected:
  // The inputs, made by the suite's own assembler and archiver: big.o holds
  // the blob in .data beside a _start, so that it links as a program.
  static void SetUpTestSuite()
  {
    inputs = new ScratchDir;
    inputs->write("blob.bin", pattern_bytes(blob_size, 1));
    inputs->write("old", pattern_bytes(previous_output_size, 2));
    inputs->write("big.s", "\t.globl _start\n\t.text\n_start:\n\tret\n\t.data\n\t.incbin \"blob.bin\"\n");
    inputs->write("small.s", "\t.globl f\n\t.text\nf:\n\tret\n");
    const std::string &here = inputs->path();
    for (const std::vector<std::string> &step :
         std::vector<std::vector<std::string>>{{"quisk", "-o", "big.o", "big.s"},
                                               {"quisk", "-o", "small.o", "small.s"},
                                               {"kestle", "rc", "small.a", "small.o"},
                                               {"kestle", "rcS", "big.a", "big.o"}}) {
      run_result made = run_program(here, step, RLIM_INFINITY);
      ASSERT_TRUE(WIFEXITED(made.status) && WEXITSTATUS(made.status) == 0) << step[0] << made.messages;
    }
    for (const std::string &name : directory_entries(here))
      input_bytes[name] = ScratchDir::slurp(inputs->file(name));
    ASSERT_GT(input_bytes["big.o"].size(), blob_size);
  }
  static void TearDownTestSuite()
  {
    delete inputs;
    inputs = nullptr;
  }

  // Puts the targets of a case in the work directory; their bytes.
  static std::map<std::string, std::string> place_targets(const std::string &work, const writer_case &row)
  {
    std::map<std::string, std::string> placed;
    for (const auto &[name, source] : row.targets) {
      placed[name] = input_bytes[source];
      std::string path = work + "/" + name;
      FILE *file = fopen(path.c_str(), "wb");
      EXPECT_TRUE(file && fwrite(placed[name].data(), 1, placed[name].size(), file) == placed[name].size());
      if (file)
        fclose(file);
    }
    return placed;
  }

  static std::string with_inputs(std::string text)
  {
    if (size_t at = text.find("%I"); at != std::string::npos)
      text.replace(at, 2, inputs->path());
    return text;
  }
  static std::vector<std::string> command_of(const writer_case &row)
  {
    std::vector<std::string> words;
    for (const std::string &word : row.command)
      words.push_back(with_inputs(word));
    return words;
  }

  // The checks after a failed run: its status (no signal), the reason and
  // the file named, every input and target as it was ("old", which the
  // writer replaces by name, may be gone), and nothing else left.
  static void check_failure(const std::string &work, const run_result &run, int status,
                            const std::map<std::string, std::string> &placed, int reason, const char *named)
  {
    EXPECT_TRUE(WIFEXITED(run.status)) << "wait status " << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), status) << run.messages;
    EXPECT_NE(run.messages.find(strerror(reason)), std::string::npos) << run.messages;
    EXPECT_NE(run.messages.find(named), std::string::npos) << run.messages;
    std::set<std::string> left = directory_entries(work);
    for (const auto &[name, bytes] : placed) {
      if (name == "old" && !left.count(name))
        continue;
      EXPECT_TRUE(ScratchDir::slurp(work + "/" + name) == bytes) << name << " changed";
      left.erase(name);
    }
    EXPECT_TRUE(left.empty()) << "left behind: " << *left.begin();
    for (const auto &[name, bytes] : input_bytes)
      EXPECT_TRUE(ScratchDir::slurp(inputs->file(name)) == bytes) << "input " << name << " changed";
  }

  static void empty_directory(const std::string &work)
  {
    for (const std::string &name : directory_entries(work))
      unlink((work + "/" + name).c_str());
  }

  static ScratchDir *inputs;
  static std::map<std::string, std::string> input_bytes;
};

ScratchDir *OutputSafety::inputs = nullptr;
std::map<std::string, std::string> OutputSafety::input_bytes;

// A tmpfs mounted on a directory for the life of the record.
struct small_file_system {
  explicit small_file_system(const std::string &directory) : path(directory)
  {
    mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") == 0;
    error = errno;
  }
  ~small_file_system()
  {
    if (mounted)
      umount2(path.c_str(), MNT_DETACH);
  }
  std::string path;
  bool mounted;
  int error;
};

TEST_F(OutputSafety, UnderAFileSizeLimitEveryWriterReportsAndLeavesItsFilesWhole)
{
  ScratchDir work;
  for (const writer_case &row : writer_cases()) {
    SCOPED_TRACE(row.what);
    std::map<std::string, std::string> placed = place_targets(work.path(), row);
    run_result run = run_program(work.path(), command_of(row), size_limit, with_inputs(row.script));
    check_failure(work.path(), run, 1, placed, EFBIG, row.named_at_limit);
    empty_directory(work.path());
  }
}

TEST_F(OutputSafety, OnAFullFileSystemEveryWriterReportsAndLeavesItsFilesWhole)
{
  ScratchDir work;
  small_file_system disk(work.path());
  if (!disk.mounted)
    GTEST_SKIP() << "no small file system to fill: mounting a tmpfs failed (" << strerror(disk.error)
                 << "); it needs root and a mount namespace that allows it";
  for (const writer_case &row : writer_cases()) {
    SCOPED_TRACE(row.what);
    std::map<std::string, std::string> placed = place_targets(work.path(), row);
    // A filler takes all but the row's free space; it goes before the checks.
    std::string filler = work.path() + "/filler";
    struct statvfs space;
    ASSERT_EQ(statvfs(work.path().c_str(), &space), 0);
    size_t available = size_t(space.f_bavail) * space.f_frsize, wanted = row.free_kib * 1024;
    ASSERT_GT(available, wanted);
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::string zeros(available - wanted, '\0');
    ASSERT_EQ(write(fd, zeros.data(), zeros.size()), ssize_t(zeros.size()));
    close(fd);
    run_result run = run_program(work.path(), command_of(row), RLIM_INFINITY, with_inputs(row.script));
    unlink(filler.c_str());
    check_failure(work.path(), run, row.status_when_full, placed, ENOSPC, row.named_when_full);
    empty_directory(work.path());
  }
}

} // namespace
