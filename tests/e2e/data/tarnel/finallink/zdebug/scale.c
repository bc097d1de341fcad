/* Several small functions, so that each debugging section is large enough
   for zstd to shrink it. */
struct range { long first, last, step; };

static long sum_range(const struct range *r) {
  long total = 0;
  for (long v = r->first; v <= r->last; v += r->step)
    total += v;
  return total;
}

static long count_range(const struct range *r) {
  long count = 0;
  for (long v = r->first; v <= r->last; v += r->step)
    count++;
  return count;
}

static long max_of(long a, long b) { return a > b ? a : b; }
static long min_of(long a, long b) { return a < b ? a : b; }

long scale(long value, int by) {
  struct range r = {1, by, 1};
  long result = 0;
  for (int i = 0; i < by; i++)
    result += value;
  return max_of(result, min_of(sum_range(&r), count_range(&r)));
}
