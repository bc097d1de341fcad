/* A second weak definition of each, and a reference to both from here. */
__attribute__((weak)) int foo(void) { return 2; }
__attribute__((weak)) int val = 20;
int from_b(void) { return foo() + val; }
