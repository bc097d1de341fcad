/*
 * Combines its own calls with from_a's, then prints and exits with the total, 23.
 */
#include <cstdio>

#include "inline.h"
int from_a(int);
int main() {
  int total = twice(1) + thrice(2) + from_a(3);  // 2 + 6 + (6 + 9)
  std::printf("total %d\n", total);
  return total;
}
