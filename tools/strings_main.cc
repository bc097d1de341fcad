/*
 * Starts the program by passing its arguments to strings_main and returning the result.
 */
#include "tools/strings.h"

int main(int argc, char **argv) { return strings_main(argc, argv); }
