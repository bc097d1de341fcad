// The linker's answers to the library's link callbacks: archive members to
// load, multiple definitions and commons, constructors, warnings, undefined
// references, relocation overflows and symbol notices.
#pragma once

#include "vexa/link.h"

struct link_context;

// The record handed to the library, in slot order.
extern const vexa_link_callback_table link_callback_record;

// Makes `context` the run the callbacks report to and puts the record into
// its link information. The callbacks reach the run through this binding.
void link_callbacks_attach(link_context &context);
// The run attached last, or null.
link_context *link_callbacks_run();

bool on_add_archive_element(vexa_link_info *info, vexa *member, const char *name, vexa **substitute);
void multiple_definition(vexa_link_info *info, vexa_link_hash_entry *entry, vexa *new_input, asection *new_section,
                         vexa_vma new_value);
void on_multiple_common(vexa_link_info *info, vexa_link_hash_entry *entry, vexa *new_input,
                        vexa_link_symbol_kind new_kind, vexa_size_type new_size);
void on_add_to_set(vexa_link_info *info, vexa_link_hash_entry *entry, vexa_reloc_code_real_type code, vexa *input,
                   asection *section, vexa_vma value);
void on_constructor(vexa_link_info *info, bool constructor, const char *name, vexa *input, asection *section,
                    vexa_vma value);
void on_warning(vexa_link_info *info, const char *warning, const char *symbol, vexa *input, asection *section,
                vexa_vma address);
void on_undefined_symbol(vexa_link_info *info, const char *name, vexa *input, asection *section, vexa_vma offset,
                         bool is_error);
void reloc_overflow(vexa_link_info *info, vexa_link_hash_entry *entry, const char *name, const char *reloc_name,
                    vexa_vma addend, vexa *input, asection *section, vexa_vma address);
void on_reloc_dangerous(vexa_link_info *info, const char *message, vexa *input, asection *section, vexa_vma address);
void on_unattached_reloc(vexa_link_info *info, const char *name, vexa *input, asection *section, vexa_vma address);
bool on_symbol_notice(vexa_link_info *info, vexa_link_hash_entry *entry, vexa_link_hash_entry *target, vexa *input,
                      asection *section, vexa_vma value, flagword flags);
