/*
 * Runs size_main on the command line and exits with its result.
 */
#include "tools/size.h"

int main(int argc, char **argv) { return size_main(argc, argv); }
