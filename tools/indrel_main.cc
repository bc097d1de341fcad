/*
 * Starts archiver_main with index_mode_flag at 1; extern gives the constant external linkage.
 */
#include "tools/archiver.h"

extern const int index_mode_flag = 1;

int main(int argc, char **argv) { return archiver_main(argc, argv); }
