// Target lookup by name and alias, the default target, name lists and the
// shared stub operations of the target vectors.
#include "vexa/target.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/memory.h"

// Resolves a target name, an alias pattern or an environment setting to one of the vectors in
// _vexa_target_list, and supplies small functions for operation slots that a format does not
// implement. A lookup ends in vexa_default_target or in _vexa_find_target_by_name and can record
// its result in the file descriptor. The default pointer starts null and is replaced by
// vexa_choose_default_target, so a change affects later default lookups. The fillers keep no state
// of their own: depending on the slot, they set an error and return a failure value, or answer
// without doing any work.
const vexa_target_vector *_vexa_default_target = nullptr;

namespace {

// Holds just the terminator, so a walk over the associated vectors ends at once and the table
// pointer itself need not be null.
const vexa_target_vector *const no_associated_vectors[] = {nullptr};

// Indexed directly by vexa_flavour, so the strings must follow the order of the enumerators. A
// flavour added without a string would leave a null entry at the end.
const char *const flavour_names[vexa_flavour_count] = {
    "unknown file format", "a.out", "COFF", "ECOFF", "XCOFF", "ELF", "Tekhex", "Srec", "Verilog",
    "Ihex", "SOM", "MSDOS", "Evax", "mmo", "MACH_O", "PEF", "PEF_XLIB", "SYM",
};

}  // namespace

const vexa_target_vector *const *_vexa_associated_vectors = no_associated_vectors;

const vexa_target_vector *vexa_default_target() {
  return _vexa_default_target != nullptr ? _vexa_default_target : _vexa_target_list[0];
}

// Exact names are tried before patterns. The name must not be null, since strcmp and fnmatch read
// it.
const vexa_target_vector *_vexa_find_target_by_name(const char *name) {
  for (int i = 0; _vexa_target_list[i] != nullptr; ++i)
    if (strcmp(_vexa_target_list[i]->name, name) == 0) return _vexa_target_list[i];
  // The first matching pattern decides, so narrow patterns must stand before wide ones:
  // "riscv32be-unknown-elf" also matches "riscv32*-*-*" and would become little-endian if that
  // pair came first.
  for (const vexa_target_alias *alias = _vexa_target_aliases; alias->pattern != nullptr; ++alias) {
    if (fnmatch(alias->pattern, name, 0) != 0) continue;
    // The scan starts at the matching pair and moves past null vectors: "riscv-unknown-elf"
    // matches a pair without a vector and takes riscv_elf32_little_vec from the next one. If no
    // vector follows, the outer loop goes on to the next pattern.
    for (const vexa_target_alias *next = alias; next->pattern != nullptr; ++next)
      if (next->vector != nullptr) return next->vector;
  }
  vexa_set_error(vexa_err_unknown_target_name);
  return nullptr;
}

const vexa_target_vector *vexa_lookup_target(const char *name, vexa *abfd) {
  // The environment counts only when the caller gave no name; if the variable is unset too, the
  // default target is used.
  if (name == nullptr) name = getenv("QUARNTARGET");
  if (name == nullptr || strcmp(name, "default") == 0) {
    const vexa_target_vector *target = vexa_default_target();
    if (abfd != nullptr) {
      abfd->target = target;
      abfd->target_defaulted = 1;
    }
    return target;
  }
  // Cleared before the search, so the flag is 0 even if the name proves unknown; abfd->target then
  // keeps its earlier value.
  if (abfd != nullptr) abfd->target_defaulted = 0;
  const vexa_target_vector *target = _vexa_find_target_by_name(name);
  if (target != nullptr && abfd != nullptr) abfd->target = target;
  return target;
}

bool vexa_choose_default_target(const char *name) {
  // Comparing with the current default first avoids a search when nothing would change. An unknown
  // name leaves the default as it was, with the error set by the search.
  if (strcmp(vexa_default_target()->name, name) == 0) return true;
  const vexa_target_vector *target = _vexa_find_target_by_name(name);
  if (target == nullptr) return false;
  _vexa_default_target = target;
  return true;
}

namespace {

// The first printable architecture name that is `part` or ends in ":" and `part`.
const char *arch_name_matching(const char *part) {
  size_t n = strlen(part);
  for (const vexa_arch_record *r = vexa_arch_list; r != nullptr; r = r->next) {
    const char *name = r->printable_name;
    size_t m = strlen(name);
    if (strcmp(name, part) == 0) return name;
    // The test m > n keeps the index of the colon from going below zero. For "riscv:rv64" and
    // "rv64", m is 10 and n is 4, so name[5] must be ':' and the text from index 6 must equal the
    // part.
    if (m > n && name[m - n - 1] == ':' && strcmp(name + m - n, part) == 0) return name;
  }
  return nullptr;
}

}  // namespace

const vexa_target_vector *vexa_target_info(const char *name, vexa *abfd, bool *big_endian_out,
                                           int *leading_char_out, const char **arch_name_out) {
  // The outputs get their fallback values before the lookup, so they are defined even when the
  // target is not found.
  if (big_endian_out != nullptr) *big_endian_out = false;
  if (leading_char_out != nullptr) *leading_char_out = -1;
  if (arch_name_out != nullptr) *arch_name_out = nullptr;
  const vexa_target_vector *target = vexa_lookup_target(name, abfd);
  if (target == nullptr) return nullptr;
  if (big_endian_out != nullptr) *big_endian_out = target->byteorder == vexa_endian_big;
  if (leading_char_out != nullptr) *leading_char_out = target->symbol_leading_char;
  if (arch_name_out != nullptr) {
    // The text after the first dash is the candidate: "elf64-littleriscv" gives "littleriscv". A
    // name without a dash is used whole.
    const char *dash = strchr(target->name, '-');
    const char *source = dash != nullptr ? dash + 1 : target->name;
    size_t keep = strlen(source);
    char *part = static_cast<char *>(malloc(keep + 1));
    // Running out of memory costs only the architecture name, which stays null; the target is
    // still returned.
    if (part == nullptr) return target;
    memcpy(part, source, keep + 1);
    // Each round drops the last dash and what follows it. For a target named "a-b-c" the parts
    // tried are "b-c" and then "b"; with no dash left, the output stays null.
    for (;;) {
      *arch_name_out = arch_name_matching(part);
      if (*arch_name_out != nullptr) break;
      char *last = strrchr(part, '-');
      if (last == nullptr) break;
      *last = '\0';
    }
    // The name found belongs to the architecture record and not to this buffer, so it outlives the
    // release.
    free(part);
  }
  return target;
}

const char **vexa_target_name_list() {
  // The list length already counts the closing null: 17 slots hold 16 names and the terminator.
  const char **names =
      static_cast<const char **>(vexa_heap_alloc(vexa_target_list_length * sizeof(const char *)));
  if (names == nullptr) return nullptr;
  int i = 0;
  for (; _vexa_target_list[i] != nullptr; ++i) names[i] = _vexa_target_list[i]->name;
  names[i] = nullptr;
  return names;
}

const vexa_target_vector *vexa_for_each_target(int (*function)(const vexa_target_vector *, void *),
                                               void *data) {
  for (int i = 0; _vexa_target_list[i] != nullptr; ++i)
    if (function(_vexa_target_list[i], data) != 0) return _vexa_target_list[i];
  return nullptr;
}

const char *vexa_flavour_name(vexa_flavour flavour) {
  // The unsigned cast turns a negative value into a large one, so a single comparison guards both
  // ends of the table.
  if ((unsigned)flavour >= vexa_flavour_count) VEXA_ABORT();
  return flavour_names[flavour];
}

// ---- shared fillers ----

namespace {
bool unsupported_false() {
  vexa_set_error(vexa_err_unsupported_operation);
  return false;
}
// With no parameters to deduce T from, each filler must name its pointee type explicitly.
template <typename T>
T *unsupported_null() {
  vexa_set_error(vexa_err_unsupported_operation);
  return nullptr;
}
}  // namespace

void _vexa_no_cleanup(vexa *) {}
// The null cleanup is what tells recognition that the file is not of this format.
vexa_cleanup _vexa_stub_wrong_format(vexa *) {
  vexa_set_error(vexa_err_format_mismatch);
  return nullptr;
}
bool _vexa_stub_invalid_false(vexa *) { return unsupported_false(); }
bool _vexa_stub_link_invalid_false(vexa *, vexa_link_info *) { return unsupported_false(); }
vexa_member_data *_vexa_stub_invalid_null(vexa *) { return unsupported_null<vexa_member_data>(); }
long _vexa_stub_invalid_minus_one(vexa *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return -1;
}
bool _vexa_stub_true(vexa *) { return true; }
bool _vexa_stub_merge_private_file_data(vexa *, vexa_link_info *) { return true; }
bool _vexa_stub_copy_private_data(vexa *, vexa *) { return true; }
bool _vexa_stub_set_private_flags(vexa *, flagword) { return true; }
bool _vexa_stub_copy_private_section_data(vexa *, asection *, vexa *, asection *, vexa_link_info *) {
  return true;
}
bool _vexa_stub_copy_private_symbol_data(vexa *, asymbol *, vexa *, asymbol *) { return true; }
bool _vexa_stub_print_private_file_data(vexa *, FILE *) { return true; }
bool _vexa_stub_init_private_section_data(vexa *, asection *, vexa *, asection *, vexa_link_info *) {
  return true;
}
bool _vexa_stub_not_special_symbol(vexa *, asymbol *) { return false; }
long _vexa_stub_no_symtab_bound(vexa *) { return 0; }
// The bound is in bytes: an empty list still needs one pointer for the null that
// _vexa_stub_read_no_relocs stores.
long _vexa_stub_empty_reloc_bound(vexa *, asection *) { return sizeof(arelent *); }
long _vexa_stub_read_no_relocs(vexa *, asection *, arelent **array, asymbol **) {
  array[0] = nullptr;
  return 0;
}
void _vexa_stub_set_relocs(vexa *, asection *, arelent **, unsigned) {}
bool _vexa_stub_core_matches_executable(vexa *, vexa *) { return unsupported_false(); }
const char *_vexa_stub_core_failing_command(vexa *) { return unsupported_null<const char>(); }
// The result is 0 and not negative, so only the error set here shows that the request was refused.
int _vexa_stub_core_failing_signal(vexa *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return 0;
}
int _vexa_stub_core_pid(vexa *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return 0;
}
// Answers "no" without touching the error, unlike _vexa_nolink_is_group_section, which returns the
// same value but reports an unsupported operation.
bool _vexa_stub_is_group_section(vexa *, const asection *) { return false; }
const char *_vexa_stub_group_name(vexa *, const asection *) { return nullptr; }
bool _vexa_stub_discard_group(vexa *, asection *) { return true; }
const reloc_howto_type *_vexa_stub_howto_for_code(vexa *, vexa_reloc_code_real_type) {
  return unsupported_null<const reloc_howto_type>();
}
const reloc_howto_type *_vexa_stub_howto_for_name(vexa *, const char *) {
  return unsupported_null<const reloc_howto_type>();
}
long _vexa_stub_read_dynamic_relocs(vexa *, arelent **, asymbol **) {
  vexa_set_error(vexa_err_unsupported_operation);
  return -1;
}
// Reports success with a null table of length zero, so both outputs are defined although no table
// exists.
bool _vexa_stub_build_long_name_table(vexa *, char **table, vexa_size_type *length, const char **) {
  *table = nullptr;
  *length = 0;
  return true;
}
void _vexa_stub_truncate_arname(vexa *, const char *, char *) {}
bool _vexa_stub_write_symbol_map(vexa *, unsigned, vexa_map_writer_entry *, unsigned, int) {
  return true;
}
bool _vexa_stub_write_member_header(vexa *, vexa *) { return unsupported_false(); }
vexa *_vexa_stub_open_next_member(vexa *, vexa *) { return unsupported_null<vexa>(); }
vexa *_vexa_stub_member_at_index(vexa *, uint64_t) { return unsupported_null<vexa>(); }

bool _vexa_nolink_relax_section(vexa *, asection *, vexa_link_info *, bool *) {
  return unsupported_false();
}
vexa_byte *_vexa_nolink_relocated_section_contents(vexa *, vexa_link_info *, vexa_link_order *,
                                                   vexa_byte *, bool, asymbol **) {
  return unsupported_null<vexa_byte>();
}
bool _vexa_nolink_lookup_section_flags(vexa_link_info *, vexa_flag_request *, asection *) {
  return unsupported_false();
}
bool _vexa_nolink_is_group_section(vexa *, const asection *) { return unsupported_false(); }
const char *_vexa_nolink_group_name(vexa *, const asection *) { return unsupported_null<const char>(); }
bool _vexa_nolink_discard_group(vexa *, asection *) { return unsupported_false(); }
vexa_link_symbol_table *_vexa_nolink_link_hash_table_create(vexa *) {
  return unsupported_null<vexa_link_symbol_table>();
}
// A void slot cannot return a failure, so this one and the symbol-type copy below do nothing and
// leave the error alone.
void _vexa_nolink_link_just_symbols(asection *, vexa_link_info *) {}
void _vexa_nolink_copy_link_hash_symbol_type(vexa *, vexa_link_hash_entry *, vexa_link_hash_entry *) {}
bool _vexa_nolink_link_split_section(vexa *, asection *) { return unsupported_false(); }
bool _vexa_nolink_dedup_section(vexa *, asection *, vexa_link_info *) { return unsupported_false(); }
bool _vexa_nolink_define_common_symbol(vexa *, vexa_link_info *, vexa_link_hash_entry *) {
  return unsupported_false();
}
vexa_link_hash_entry *_vexa_nolink_define_start_stop(vexa_link_info *, const char *, asection *) {
  return unsupported_null<vexa_link_hash_entry>();
}
