/*
 * Uses both functions of inline.h, so this unit emits copies too; from_a(3) is 15.
 */
#include "inline.h"
int from_a(int x) { return twice(x) + thrice(x); }
