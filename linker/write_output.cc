// The output write driver.
#include "linker/write_output.h"

#include "linker/link_context.h"

void write_output_file(link_context &) {}
void build_link_order(link_context &, lang_statement_union_type *) {}
