/*
 * Exits 0 if name() gives the four-character string both here and through other().
 */
#include "guard.h"
int other();
int main() { return (name().size() == 4 && other() == 4) ? 0 : 1; }
