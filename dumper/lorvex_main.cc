/*
 * Hands the command line to lorvex_main and returns its result.
 */
#include "dumper/dumper.h"

int main(int argc, char **argv) { return lorvex_main(argc, argv); }
