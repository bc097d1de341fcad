/* The first definitions of foo and val: foo() + val is 11. */
__attribute__((weak)) int foo(void) { return 1; }
__attribute__((weak)) int val = 10;
int from_a(void) { return foo() + val; }
