// How often the tools ask the host for their input's bytes: each input file
// is mapped once and read from the mapping, so a listing of an archive or
// the disassembly of an object makes no stream read or seek per member or
// section. The counts are the library's own (its I/O layer), taken in a
// child that runs the tool's entry point and reports them at exit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dumper/dumper.h"
#include "tools/pevrin.h"
#include "tools/size.h"
#include "tools/talvo.h"
#include "vexa/io.h"

namespace {

int report_fd = -1;

void report_counts() {
  if (report_fd >= 0 && write(report_fd, &_vexa_io_counts, sizeof _vexa_io_counts) < 0) _exit(99);
}

struct run_result {
  int status = -1;
  vexa_io_count_record counts{};
};

run_result run_counted(int (*entry)(int, char **), std::vector<std::string> words) {
  int channel[2];
  run_result result;
  if (pipe(channel) != 0) return result;
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    report_fd = channel[1];
    atexit(report_counts);
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    exit(entry((int)words.size(), argv.data()));
  }
  close(channel[1]);
  if (read(channel[0], &result.counts, sizeof result.counts) != (ssize_t)sizeof result.counts)
    result.counts.stream_reads = ~(uint64_t)0;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string fixture(const char *name) { return std::string(QUARN_FIXTURES) + "/" + name; }

TEST(InputReads, EachInputIsMappedOnceAndNeverReadOrSoughtAsAStream) {
  // lorvex_pair.a holds two objects; lorvex_funcs_O2.o has code, symbols,
  // relocations and the DWARF that pevrin reads.
  const std::string archive = fixture("lorvex_pair.a");
  const std::string object = fixture("lorvex_funcs_O2.o");
  struct {
    const char *what;
    int (*entry)(int, char **);
    std::vector<std::string> words;
    uint64_t files;
  } cases[] = {
      {"talvo over an archive", symbol_lister_main, {"talvo", archive}, 1},
      {"size over an archive", size_main, {"size", archive}, 1},
      {"lorvex -d -r over an archive", lorvex_main, {"lorvex", "-d", "-r", archive}, 1},
      {"lorvex -d", lorvex_main, {"lorvex", "-d", object}, 1},
      {"lorvex -s", lorvex_main, {"lorvex", "-s", object}, 1},
      {"pevrin", line_translator_main, {"pevrin", "-f", "-e", object, "0x0", "0x10", "0x40"}, 1},
      {"talvo over two files", symbol_lister_main, {"talvo", object, archive}, 2},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_result run = run_counted(c.entry, c.words);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.counts.stream_reads, 0u);
    EXPECT_EQ(run.counts.stream_seeks, 0u);
    EXPECT_EQ(run.counts.mappings, c.files);
  }
}

TEST(InputReads, WithoutTheMappingTheStreamIsRead) {
  // The switch the measurements use: the same run, read as a stream.
  setenv("VEXA_NO_FILE_MAP", "1", 1);
  run_result run = run_counted(symbol_lister_main, {"talvo", fixture("lorvex_pair.a")});
  unsetenv("VEXA_NO_FILE_MAP");
  EXPECT_EQ(run.status, 0);
  EXPECT_GT(run.counts.stream_reads, 2u);
  EXPECT_EQ(run.counts.mappings, 0u);
}

}  // namespace
