/* A hosted program: stdio, the heap, string functions and a thread-local
   variable with an initial value, from the static C library.
   Expected run: prints "hosted:4" and "8 hosted:4", exits 7. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static __thread int tls_counter = 3;

int main(int argc, char **argv) {
  (void)argv;
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%s:%d", "hosted", argc + tls_counter);
  puts(buffer);
  char *copy = strdup(buffer);
  printf("%zu %s\n", strlen(copy), copy);
  free(copy);
  return 7;
}
