/* Thread-local data reached by local-exec sequences (lui %tprel_hi, add
   %tprel_add, then %tprel_lo), which relaxation turns into tp-relative
   accesses, beside errno and malloc from the static C library.
   Expected run: prints "7 7 1" and "heap", exits 7. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static __thread int counter = 3;
__thread long big[600];
int main(void) {
  counter += 4;
  big[599] = counter;
  errno = 0;
  strtol("99999999999999999999999", 0, 10);
  printf("%d %ld %d\n", counter, big[599], errno == ERANGE);
  char *p = malloc(100); strcpy(p, "heap"); puts(p); free(p);
  return counter;
}
