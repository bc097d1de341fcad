/* The bundled example: a small RISC-V program for the tools to build and
   look at. */
#include <stdio.h>

static const char greeting[] = "Hello from RISC-V";

int counter = 3;

int add(int a, int b) { return a + b; }

const char *greet(void)
{
  counter = add(counter, 1);
  return greeting;
}

int main(void)
{
  printf("%s, counter %d\n", greet(), counter);
  return 0;
}
