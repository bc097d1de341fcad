/*
 * Uses name() from a second unit, which brings its own copy of the guard.
 */
#include "guard.h"
int other() { return (int)name().size(); }
