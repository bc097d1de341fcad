/* Defines a strong hook and exits 0 only if api() reaches it instead of the weak one. */
int api(void);
int hook(void) { return 42; }
int main(void) { return api() == 42 ? 0 : 1; }
