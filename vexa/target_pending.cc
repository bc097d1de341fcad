// Fillers of the slots whose operations are not built yet. They refuse the
// request (operations fail with "invalid operation"), so a target can be
// named and listed before its format is complete. Nothing of the format's
// is allocated by them, so nothing needs releasing.
#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {

// Fills target slots with functions that need no format data. Requests for a count, a pointer or
// real work are refused through fail_false, fail_null or fail_minus_one, which set the
// unsupported-operation error before returning the failure value. Others answer without an error:
// some do nothing or return a fixed neutral value, while symbol_info and set_arch_mach forward to
// generic functions.
bool fail_false() {
  vexa_set_error(vexa_err_unsupported_operation);
  return false;
}
template <typename T>
T *fail_null() {
  vexa_set_error(vexa_err_unsupported_operation);
  return nullptr;
}
long fail_minus_one() {
  vexa_set_error(vexa_err_unsupported_operation);
  return -1;
}

}  // namespace

bool _vexa_pending_set_section_contents(vexa *, asection *, const void *, file_ptr, vexa_size_type) {
  return fail_false();
}
const char *_vexa_pending_core_failing_command(vexa *) { return fail_null<const char>(); }
// The cast from long keeps -1 intact. The stub for the same slot returns 0, so callers should not
// rely on one particular failure value.
int _vexa_pending_core_failing_signal(vexa *) { return (int)fail_minus_one(); }
bool _vexa_pending_core_matches_executable(vexa *, vexa *) { return fail_false(); }
int _vexa_pending_core_pid(vexa *) { return (int)fail_minus_one(); }
long _vexa_pending_symtab_bound(vexa *) { return fail_minus_one(); }
long _vexa_pending_read_symtab(vexa *, asymbol **) { return fail_minus_one(); }
void _vexa_pending_print_symbol(vexa *, FILE *, asymbol *, vexa_print_symbol_type) {}
// Works without format support because the generic summary needs just the symbol; info must point
// to a record to fill.
void _vexa_pending_symbol_info(vexa *, asymbol *symbol, vexa_symbol_info *info) {
  vexa_symbol_summary(symbol, info);
}
long _vexa_pending_reloc_bound(vexa *, asection *) { return fail_minus_one(); }
long _vexa_pending_read_relocs(vexa *, asection *, arelent **, asymbol **) { return fail_minus_one(); }
void _vexa_pending_set_relocs(vexa *, asection *, arelent **, unsigned) {}
const reloc_howto_type *_vexa_pending_howto_for_code(vexa *, vexa_reloc_code_real_type) {
  return fail_null<const reloc_howto_type>();
}
const reloc_howto_type *_vexa_pending_howto_for_name(vexa *, const char *) {
  return fail_null<const reloc_howto_type>();
}
// Goes to the generic setter, so an architecture can be recorded although the format's other slots
// still refuse.
bool _vexa_pending_set_arch_mach(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  return vexa_arch_mach_set_default(abfd, arch, mach);
}
// Success with again cleared means that nothing was changed and no further pass is wanted. The
// pointer is written unconditionally and must not be null.
bool _vexa_pending_relax_section(vexa *, asection *, vexa_link_info *, bool *again) {
  *again = false;
  return true;
}
vexa_link_symbol_table *_vexa_pending_link_hash_table_create(vexa *) {
  return fail_null<vexa_link_symbol_table>();
}
bool _vexa_pending_link_operation(vexa *, vexa_link_info *) { return fail_false(); }
void _vexa_pending_link_just_symbols(asection *, vexa_link_info *) {}
void _vexa_pending_copy_link_hash_symbol_type(vexa *, vexa_link_hash_entry *, vexa_link_hash_entry *) {}
// Returns false without setting an error: the answer is "not split", not a refusal.
bool _vexa_pending_link_split_section(vexa *, asection *) { return false; }
// Returns true without reading or changing the request, so the caller's flags stay as they were.
bool _vexa_pending_lookup_section_flags(vexa_link_info *, vexa_flag_request *, asection *) { return true; }
const char *_vexa_pending_group_name(vexa *, const asection *) { return nullptr; }
// False here likewise leaves the error as it was, unlike _vexa_nolink_dedup_section.
bool _vexa_pending_dedup_section(vexa *, asection *, vexa_link_info *) { return false; }
void _vexa_pending_link_hide_symbol(vexa *, vexa_link_info *, vexa_link_hash_entry *) {}
vexa_link_hash_entry *_vexa_pending_define_start_stop(vexa_link_info *, const char *, asection *) {
  return fail_null<vexa_link_hash_entry>();
}
