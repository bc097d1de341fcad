/*
 * Prints "hello 42" and exits with 7, a status distinct from plain success.
 */
#include <stdio.h>

int main(void)
{
  printf("hello %d\n", 42);
  return 7;
}
