// support-demo [@response-file] FILE...: prints the argument vector after
// response-file expansion, then the SHA-1 digest of every file.
#include <cerrno>
#include <cstdio>

#include "support/alloc.h"
#include "support/argv.h"
#include "support/sha1.h"

// Expands response files in the arguments, lists the result, then prints a SHA-1 digest for each
// file; one that cannot be read sets the exit status but does not stop the rest.
int main(int argc, char **argv)
{
  set_alloc_program_name(argv[0]);
  char **original_argv = argv;
  expand_response_files(&argc, &argv);
  printf("%d arguments after expansion:\n", argc - 1);
  for (int i = 1; i < argc; ++i)
    printf("  [%d] %s\n", i, argv[i]);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    FILE *stream = fopen(argv[i], "rb");
    unsigned char digest[20];
    if (!stream || sha1_digest_stream(stream, digest) != 0) {
      fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], argv[i], error_text(errno));
      status = 1;
    } else {
      for (unsigned char byte : digest)
        printf("%02x", byte);
      printf("  %s\n", argv[i]);
    }
    if (stream)
      fclose(stream);
  }
  // Expansion may put a new vector in argv; only that one is freed, never the one main was given.
  if (argv != original_argv)
    argv_free(argv);
  return status;
}
