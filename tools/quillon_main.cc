/*
 * Hands the command line to demangle_filter_main and exits with its result.
 */
#include "tools/tools.h"

int main(int argc, char **argv) { return demangle_filter_main(argc, argv); }
