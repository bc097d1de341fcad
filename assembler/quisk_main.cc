/*
 * Program entry point that passes the command line to assembler_main and returns its status.
 */
#include "assembler/as.h"

int main(int argc, char **argv) { return assembler_main(argc, argv); }
