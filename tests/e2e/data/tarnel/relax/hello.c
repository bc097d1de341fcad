/* A hosted program for the static link against the Debian cross C library,
   whose objects carry R_RISCV_RELAX and R_RISCV_ALIGN throughout.
   Expected run: prints "hello 1", exits 7. */
#include <stdio.h>

int main(int argc, char **argv) {
  (void)argv;
  printf("hello %d\n", argc);
  return 7;
}
