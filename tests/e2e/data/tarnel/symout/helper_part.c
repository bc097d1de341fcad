/* Doubles a counter defined in another unit and adds one, so 3 gives 7. */
extern int counter;

static int twice(int x) { return x * 2; }

int helper_value(void) { return twice(counter) + 1; }
