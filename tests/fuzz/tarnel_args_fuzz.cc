// Feeds argument vectors and response files to the linker's command line.
// The input is up to three parts split by byte 1: the words of the command
// line (one per line), a response file R1 and a response file R2. R1 may
// name R2; neither may name itself, so the expansion cannot loop. Words with
// "/" are dropped so that no run reads a device or a system file; the words
// "@1", "@2" and "@0" name R1, R2 and a missing file. A fatal message or an
// early exit returns here.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linker/emulation.h"
#include "linker/link_context.h"
#include "linker/options.h"
#include "support/argv.h"
#include "vexa/descriptor.h"

namespace {

struct run_ended {
  int status;
};
[[noreturn]] void end_here(int status) { throw run_ended{status}; }

std::string directory;

void start_once()
{
  static bool started;
  if (started)
    return;
  started = true;
  const char *tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  directory = std::string(tmp) + "/tarnel-fuzz-" + std::to_string(getpid());
  mkdir(directory.c_str(), 0700);
  vexa_initialise_library();
  stdout = fopen("/dev/null", "w");
}

std::string without(std::string text, char c)
{
  std::string out;
  for (char x : text)
    if (x != c)
      out.push_back(x);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  start_once();
  std::string input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> parts(3);
  size_t part = 0;
  for (char c : input) {
    if (c == '\x01' && part < 2)
      ++part;
    else
      parts[part].push_back(c);
  }
  bool r1_names_r2 = !parts[1].empty() && parts[1][0] == '+';  // "+" first: R1 ends with @R2
  const std::string r1_path = directory + "/R1", r2_path = directory + "/R2";
  FILE *r1 = fopen(r1_path.c_str(), "w");
  fputs(without(without(parts[1], '@'), '/').c_str(), r1);
  if (r1_names_r2)
    fprintf(r1, " @%s", r2_path.c_str());
  fclose(r1);
  FILE *r2 = fopen(r2_path.c_str(), "w");
  fputs(without(without(parts[2], '@'), '/').c_str(), r2);
  fclose(r2);

  std::vector<std::string> words = {"tarnel"};
  size_t start = 0;
  for (size_t at = 0; at <= parts[0].size(); ++at)
    if (at == parts[0].size() || parts[0][at] == '\n') {
      std::string word = parts[0].substr(start, at - start);
      start = at + 1;
      if (word.find('/') != std::string::npos)
        continue;
      if (word == "@1")
        word = "@" + r1_path;
      else if (word == "@2")
        word = "@" + r2_path;
      else if (word == "@0")
        word = "@" + directory + "/missing";
      else if (!word.empty() && word[0] == '@')
        continue;
      words.push_back(word);
      if (words.size() > 200)
        break;
    }
  std::vector<char *> pointers;
  for (std::string &word : words)
    pointers.push_back(word.data());
  pointers.push_back(nullptr);
  int argc = int(words.size());
  char **argv = pointers.data();
  expand_response_files(&argc, &argv);
  {
    link_context context;
    FILE *sink = fopen("/dev/null", "w");
    context.messages.error_stream = sink;
    context.messages.info_stream = sink;
    context.messages.fatal_exit = end_here;
    context.messages.program_name = "tarnel";
    try {
      emulation_select_by_name(context, "elf64lriscv");
      lang_setup_tables(context.script);
      context.emulation->on_start(context);
      // The parser replaces words in its vector: give it a copy of the pointers.
      std::vector<char *> words_for_parse(argv, argv + argc + 1);
      parse_command_line(context, argc, words_for_parse.data());
    } catch (const run_ended &) {
    }
    fclose(sink);
  }
  if (argv != pointers.data())
    argv_free(argv);
  return 0;
}
