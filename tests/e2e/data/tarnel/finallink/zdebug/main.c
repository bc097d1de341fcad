#include <stdio.h>

struct point { long x, y; };

long scale(long value, int by);
long add_points(const struct point *a, const struct point *b);
long zstd_side(long n);

int main(void) {
  struct point a = {3, 4}, b = {10, 20};
  long sum = add_points(&a, &b);
  long scaled = scale(sum, 2);
  long fold = zstd_side(5);
  printf("sum=%ld scaled=%ld fold=%ld\n", sum, scaled, fold);
  return scaled == 74 && fold == 15 ? 0 : 1;
}
