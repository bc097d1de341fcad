// Late steps over the whole output: orphan placement, the address and
// overlap checks, region overflow reports, the entry point and the
// --print-memory-usage table.
#pragma once

#include <cstdint>

struct link_context;
struct ctf_dict;

// Places every input section that has no output section yet.
void lang_handle_orphans(link_context &context);
// Wrap-around and overlap checks of the output sections, then the region overflows.
void lang_check_address_overlaps(link_context &context);
// Sets the output's start address from the entry symbol (or a number, or .text).
void lang_set_entry_point(link_context &context);
// The memory-usage table, on the information stream (standard output).
void lang_report_region_usage(link_context &context);
// One size column of that table.
void print_region_size(link_context &context, uint64_t size);
// Prints and drops the CTF library's queued messages of the dictionary (the
// library's own queue for null). A dictionary left with an internal
// assertion failure is an internal error of the link.
void lang_report_ctf_errors(link_context &context, ctf_dict *dictionary);
