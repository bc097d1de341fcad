// A whole run of strip (flag 1) or mirrin (flag 0) with the given words as
// its command line, in a child process so that its exit ends only the child.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/options.h"
#include "tools/copier.h"

// The child's exit status, or 128 plus the signal that ended it.
inline int run_copier(int strip_flag, std::vector<std::string> words)
{
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    std::vector<char *> argv;
    for (std::string &word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stderr))
      _exit(99);
    copier_settings_reset();
    optind = 0;
    strip_or_copy_main(int(words.size()), argv.data(), strip_flag);
    _exit(98);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
