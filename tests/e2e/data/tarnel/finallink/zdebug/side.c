/* Adds n, n - 1 and so on down to 1; zero or a negative n gives 0. */
long zstd_side(long n) {
  long total = 0;
  while (n > 0)
    total += n--;
  return total;
}
