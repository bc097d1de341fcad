#include "linker/checks.h"

#include "linker/link_context.h"

void lang_handle_orphans(link_context &) {}
void lang_check_address_overlaps(link_context &) {}
void lang_set_entry_point(link_context &) {}
void lang_report_region_usage(link_context &) {}
void print_region_size(link_context &, uint64_t) {}
void lang_report_ctf_errors(link_context &, void *) {}
