/*
 * Passes values through functions defined in other units and exits 0 only if the results are
 * right, so damage from the link shows in the status as well as in the output.
 */
#include <stdio.h>

struct point { long x, y; };

/* The names repeat, so that .debug_str is well worth compressing. */
struct report_of_the_run {
  long report_of_the_run_sum;
  long report_of_the_run_scaled;
  long report_of_the_run_fold;
};

long scale(long value, int by);
long add_points(const struct point *a, const struct point *b);
long zstd_side(long n);

int main(void) {
  struct point a = {3, 4}, b = {10, 20};
  struct report_of_the_run report_of_the_run;
  report_of_the_run.report_of_the_run_sum = add_points(&a, &b);
  report_of_the_run.report_of_the_run_scaled = scale(report_of_the_run.report_of_the_run_sum, 2);
  report_of_the_run.report_of_the_run_fold = zstd_side(5);
  printf("sum=%ld scaled=%ld fold=%ld\n", report_of_the_run.report_of_the_run_sum,
         report_of_the_run.report_of_the_run_scaled, report_of_the_run.report_of_the_run_fold);
  /* The sum is 3 + 4 + 10 + 20 = 37, doubled 74, and 5 + 4 + 3 + 2 + 1 = 15. */
  return report_of_the_run.report_of_the_run_scaled == 74 && report_of_the_run.report_of_the_run_fold == 15 ? 0 : 1;
}
