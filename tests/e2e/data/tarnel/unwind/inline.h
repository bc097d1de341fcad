// Functions every includer defines again, each in a COMDAT group of its own.
__attribute__((noinline)) inline int twice(int x) {
  volatile int y = x;
  return y * 2;
}
template <typename T>
__attribute__((noinline)) T thrice(T x) {
  volatile T y = x;
  return y * 3;
}
