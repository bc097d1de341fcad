// Parses one script file in a dialect and reports how many statements it
// made; the bench times it. Usage: script_parse script|version|dynamic|mri FILE
#include <cstdio>
#include <cstring>

#include "linker/script.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: script_parse script|version|dynamic|mri FILE\n");
    return 2;
  }
  parser_mode_type mode = parser_mode_script;
  if (strcmp(argv[1], "version") == 0) mode = parser_mode_version_script;
  else if (strcmp(argv[1], "dynamic") == 0) mode = parser_mode_dynamic_list;
  else if (strcmp(argv[1], "mri") == 0) mode = parser_mode_mri;
  FILE *f = fopen(argv[2], "r");
  if (f == nullptr) {
    perror(argv[2]);
    return 2;
  }
  link_messages messages;
  script_context ctx(messages);
  parse_script_file(ctx, f, argv[2], mode);
  fclose(f);
  size_t statements = 0;
  for (auto *s = ctx.lang.statement_list.head; s != nullptr; s = s->header.next) ++statements;
  printf("%zu statements\n", statements);
  return messages.make_executable ? 0 : 1;
}
