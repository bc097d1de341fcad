/*
 * Starts archiver_main with index_mode_flag at 0; extern gives the constant external linkage.
 */
#include "tools/archiver.h"

extern const int index_mode_flag = 0;

int main(int argc, char **argv) { return archiver_main(argc, argv); }
