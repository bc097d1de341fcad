/* Adds two points and returns the total of both coordinates: {3, 4} and {10, 20} give 13 + 24 =
   37. */
struct point { long x, y; };

long add_points(const struct point *a, const struct point *b) {
  long x = a->x + b->x;
  long y = a->y + b->y;
  return x + y;
}
