/*
 * Owns the counter, prints the helper's value and exits with it, 7 for a counter of 3.
 */
#include <stdio.h>

int counter = 3;
int helper_value(void);

int main(void) {
  printf("hello %d\n", helper_value());
  return helper_value();
}
