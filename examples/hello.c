/* The bundled example: a small RISC-V object for the tools to look at. */
static const char greeting[] = "Hello from RISC-V";

int counter = 3;

int add(int a, int b) { return a + b; }

const char *greet(void)
{
  counter = add(counter, 1);
  return greeting;
}
