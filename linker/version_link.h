// The version script handed to the ELF library for a link.
#pragma once

struct script_context;
struct vexa;
struct vexa_version_node;
struct vexa_elf_dynamic_list;

// The registered version nodes as the library's vexa_version_node list, in
// script order, allocated from `pool`'s memory; null without nodes or when
// memory runs out.
vexa_version_node *link_version_nodes(script_context &ctx, vexa *pool);

// The dynamic list (or the export list it became) as the library matches
// it while symbols are added; null without one or when memory runs out.
vexa_elf_dynamic_list *link_dynamic_list(script_context &ctx, vexa *pool);
