/*
 * Prints a weighted array sum, with the loop forced inline into outer and a separate cold function
 * that exits for entries below -100.
 */
#include <stdio.h>
#include <stdlib.h>
__attribute__((noinline, noreturn, cold)) void die(int x) { printf("die %d\n", x); exit(3); }
static inline __attribute__((always_inline)) int work(int *a, int n) {
  int s = 0;
  for (int i = 0; i < n; i++) {
    if (a[i] < -100) die(a[i]);
    s += a[i] * 3;
  }
  return s;
}
int __attribute__((noinline)) outer(int *a, int n) {
  int t = n * 5;
  t += work(a, n);
  return t + 7;
}
/* Without arguments c is 1, and the result is 20 + 9 + 7 = 36. */
int main(int c, char **v) { int a[4] = {1, -2, 3, c}; printf("%d\n", outer(a, 4)); return 0; }
