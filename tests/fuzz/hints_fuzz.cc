// Arbitrary bytes as the run-time loader's hints file: its directory list is
// either taken, lying wholly inside the file, or refused.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "linker/needed_libs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    char pattern[] = "/tmp/quarn-hints-fuzz-XXXXXX";
    int descriptor = mkstemp(pattern);
    if (descriptor >= 0) close(descriptor);
    return std::string(pattern);
  }();
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  std::string list;
  if (read_hints_file(path.c_str(), &list) && list.size() >= size) abort();
  return 0;
}
