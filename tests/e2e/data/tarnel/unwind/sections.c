/* Two functions and a table nobody uses beside the ones main needs.
   Expected run: prints "kept 12", exits 12. */
#include <stdio.h>

int unused_table[64] = {1, 2, 3};

int unused_helper(int v) {
  int sum = 0;
  for (int i = 0; i < v; ++i) sum += unused_table[i % 64] * i;
  return sum;
}

__attribute__((noinline)) int used_helper(int v) { return v * 3; }

int main(void) {
  int kept = used_helper(4);
  printf("kept %d\n", kept);
  return kept;
}
