// Listing of the assembly: until a listing is asked for, these only keep
// the on/off state.
#include "assembler/as.h"

void listing_list(int) {}
void listing_newline(const char *) {}
void listing_source_file(const char *) {}
void listing_source_line(unsigned) {}
