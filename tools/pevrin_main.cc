/*
 * Passes the command line to line_translator_main and returns its exit status.
 */
#include "tools/pevrin.h"

int main(int argc, char **argv) { return line_translator_main(argc, argv); }
