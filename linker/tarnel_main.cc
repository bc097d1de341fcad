/*
 * Hands the command line to linker_main; falling off main's end returns 0.
 */
#include "linker/driver.h"

int main(int argc, char **argv) { linker_main(argc, argv); }
