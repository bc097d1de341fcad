// The link callbacks.
#include "linker/callbacks.h"

#include "linker/link_context.h"

namespace {
link_context *callback_link = nullptr;
}  // namespace

bool on_add_archive_element(vexa_link_info *, vexa *, const char *, vexa **) { return true; }
void multiple_definition(vexa_link_info *, vexa_link_hash_entry *, vexa *, asection *, vexa_vma) {}
void on_multiple_common(vexa_link_info *, vexa_link_hash_entry *, vexa *, vexa_link_symbol_kind, vexa_size_type) {}
void on_add_to_set(vexa_link_info *, vexa_link_hash_entry *, vexa_reloc_code_real_type, vexa *, asection *, vexa_vma)
{
}
void on_constructor(vexa_link_info *, bool, const char *, vexa *, asection *, vexa_vma) {}
void on_warning(vexa_link_info *, const char *, const char *, vexa *, asection *, vexa_vma) {}
void on_undefined_symbol(vexa_link_info *, const char *, vexa *, asection *, vexa_vma, bool) {}
void reloc_overflow(vexa_link_info *, vexa_link_hash_entry *, const char *, const char *, vexa_vma, vexa *,
                    asection *, vexa_vma)
{
}
void on_reloc_dangerous(vexa_link_info *, const char *, vexa *, asection *, vexa_vma) {}
void on_unattached_reloc(vexa_link_info *, const char *, vexa *, asection *, vexa_vma) {}
bool on_symbol_notice(vexa_link_info *, vexa_link_hash_entry *, vexa_link_hash_entry *, vexa *, asection *, vexa_vma,
                      flagword)
{
  return true;
}

const vexa_link_callback_table link_callback_record = {
    .include_archive_member = on_add_archive_element,
    .report_multiple_definition = multiple_definition,
    .report_multiple_common = on_multiple_common,
    .add_set_element = on_add_to_set,
    .add_constructor = on_constructor,
    .report_symbol_warning = on_warning,
    .report_undefined_symbol = on_undefined_symbol,
    .report_reloc_overflow = reloc_overflow,
    .report_dangerous_reloc = on_reloc_dangerous,
    .report_reloc_symbol_not_output = on_unattached_reloc,
    .report_symbol_notice = on_symbol_notice,
    .print_message = nullptr,
    .print_info = nullptr,
    .print_map_info = nullptr,
    .override_new_segment = nullptr,
    .examine_dynamic_strtab = nullptr,
    .note_output_symbol = nullptr,
    .note_dynamic_symbol = nullptr,
    .emit_late_ctf = nullptr,
};

void link_callbacks_attach(link_context &context)
{
  callback_link = &context;
  context.info.callbacks = &link_callback_record;
}
