/*
 * Starts the lister by passing its arguments to symbol_lister_main and returning the result.
 */
#include "tools/talvo.h"

int main(int argc, char **argv) { return symbol_lister_main(argc, argv); }
