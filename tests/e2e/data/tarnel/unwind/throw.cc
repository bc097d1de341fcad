// Throws through three frames with destructors on the way, then rethrows
// inside a handler. Expected run: prints "unwound 3 caught 42 rethrown 7",
// exits 5.
#include <cstdio>
#include <stdexcept>

static int destroyed = 0;
struct guard {
  ~guard() { ++destroyed; }
};

__attribute__((noinline)) void deepest(int v) {
  guard g;
  if (v > 0) throw v;
}
__attribute__((noinline)) void middle(int v) {
  guard g;
  deepest(v);
}
__attribute__((noinline)) void outer(int v) {
  guard g;
  middle(v);
}
__attribute__((noinline)) int rethrower() {
  try {
    throw std::runtime_error("x");
  } catch (...) {
    try {
      throw;
    } catch (const std::runtime_error &) {
      return 7;
    }
  }
  return 0;
}

int main() {
  int caught = 0;
  try {
    outer(42);
  } catch (int v) {
    caught = v;
  }
  int rethrown = rethrower();
  printf("unwound %d caught %d rethrown %d\n", destroyed, caught, rethrown);
  return destroyed == 3 && caught == 42 && rethrown == 7 ? 5 : 1;
}
