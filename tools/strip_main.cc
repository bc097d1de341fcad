/*
 * Hands the command line to strip_or_copy_main with 1 as third argument.
 */
#include "tools/copier.h"

int main(int argc, char **argv) { return strip_or_copy_main(argc, argv, 1); }
