// Freestanding: writes through the Linux write system call.
static long sys_write(const char *s, long n) {
  register long a0 __asm__("a0") = 1;
  register long a1 __asm__("a1") = (long)s;
  register long a2 __asm__("a2") = n;
  register long a7 __asm__("a7") = 64;
  // a0 carries the descriptor in and the result out; the memory clobber makes the compiler store
  // the text before the call.
  __asm__ volatile("ecall" : "+r"(a0) : "r"(a1), "r"(a2), "r"(a7) : "memory");
  return a0;
}
static void say(const char *s) {
  long n = 0;
  while (s[n]) n++;
  sys_write(s, n);
}
const char *other(void);
const char *tail(void);
int main(void) {
  say("shared words\n");
  say(other());
  say(tail());
  say("words\n");
  // "shared " is 7 characters, so this holds only if the linker placed "words\n" inside the longer
  // string.
  return other() == tail() - 7 ? 7 : 1;
}
