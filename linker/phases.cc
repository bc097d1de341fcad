// The link phases in their fixed order.
#include "linker/phases.h"

#include "linker/link_context.h"

void lang_run_link_phases(link_context &) {}
void lang_add_gc_root_name(link_context &context, const char *name)
{
  if (name)
    context.gc_root_names.push_back(name);
}
void lang_enter_undefined_symbols(link_context &) {}
void lang_allocate_commons(link_context &) {}
void lang_finish_dynamic_list(link_context &, vexa_version_expr_head *) {}
