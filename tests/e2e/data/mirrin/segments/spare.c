/* A program with three pages of read-only data in a section of its own,
   which nothing refers to: removing it leaves the text segment's
   remaining sections a page and more apart. */
#include <stdio.h>

__attribute__((used, section("spare"))) static const char pages[3 * 4096] = {1};

int main(void) {
  puts("copied program runs");
  return 0;
}
