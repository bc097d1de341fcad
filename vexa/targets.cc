// The sixteen target vectors of this system, in recognition order.
//
// Every slot holds either a shared filler or the format's own operation.
// Formats whose code is not in the library yet keep a `pending` filler in
// their own slots: it refuses the request (format checks do not recognise,
// operations fail with "invalid operation"), so such a target can be named
// and listed but not used. A format fills its slots by replacing those
// fillers with its operations here; the ELF vectors take theirs from
// vexa_elf_fill_target and the simple formats define their own records.
#include <sys/stat.h>

#include "vexa/arch.h"
#include "vexa/archive.h"
#include "vexa/link.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"
#include "vexa/elf/elf_targets.h"

namespace {

// ---- fillers of slots whose operations are not built yet ----
namespace pending {

// The bool fillers that refuse a request return through here, so the error code is set before the
// caller sees false. Fillers whose false is a plain answer, such as link_split_section, return it
// directly and leave the error state untouched.
bool fail_false() {
  vexa_set_error(vexa_err_unsupported_operation);
  return false;
}
// T appears only in the return type and cannot be deduced, so each filler names it, const
// included: fail_null<const char>() gives a const char * that is null.
template <typename T>
T *fail_null() {
  vexa_set_error(vexa_err_unsupported_operation);
  return nullptr;
}
// Counts and size bounds use -1 for failure because 0 is a legitimate answer, an empty table.
// Fillers that return int cast the result, and -1 survives that narrowing.
long fail_minus_one() {
  vexa_set_error(vexa_err_unsupported_operation);
  return -1;
}

// Nothing of the format's is allocated yet, so nothing needs releasing.
bool get_section_contents(vexa *, asection *, void *, file_ptr, vexa_size_type) { return fail_false(); }
bool set_section_contents(vexa *, asection *, const void *, file_ptr, vexa_size_type) {
  return fail_false();
}
const char *core_failing_command(vexa *) { return fail_null<const char>(); }
int core_failing_signal(vexa *) { return (int)fail_minus_one(); }
bool core_matches_executable(vexa *, vexa *) { return fail_false(); }
int core_pid(vexa *) { return (int)fail_minus_one(); }
long symtab_bound(vexa *) { return fail_minus_one(); }
long read_symtab(vexa *, asymbol **) { return fail_minus_one(); }
// A void slot has no result to fail with, so this prints nothing and sets no error; a caller
// cannot tell that the symbol was skipped.
void print_symbol(vexa *, FILE *, asymbol *, vexa_print_symbol_type) {}
// The summary is built from the symbol alone, without the descriptor, so this filler gives a real
// answer for a format whose symbol reader is still a filler.
void symbol_info(vexa *abfd, asymbol *symbol, vexa_symbol_info *info) {
  (void)abfd;
  vexa_symbol_summary(symbol, info);
}
// Null here means that there is no version string, not that an error occurred. The bool result
// parameter is left unwritten, so a caller must initialise it before reading it.
const char *symbol_version_string(vexa *, asymbol *, bool, bool *) { return nullptr; }
long reloc_bound(vexa *, asection *) { return fail_minus_one(); }
long read_relocs(vexa *, asection *, arelent **, asymbol **) { return fail_minus_one(); }
void set_relocs(vexa *, asection *, arelent **, unsigned) {}
const reloc_howto_type *howto_for_code(vexa *, vexa_reloc_code_real_type) {
  return fail_null<const reloc_howto_type>();
}
const reloc_howto_type *howto_for_name(vexa *, const char *) {
  return fail_null<const reloc_howto_type>();
}
// Unlike its neighbours this one does not refuse: the default setter does the work and its result
// is passed on.
bool set_arch_mach(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  return vexa_arch_mach_set_default(abfd, arch, mach);
}
int headers_size(vexa *, vexa_link_info *) { return 0; }
// *again has to be written before returning success, since a caller that repeats relaxation while
// it is set would otherwise read an indeterminate value. With false, such a loop ends after one
// pass.
bool relax_section(vexa *, asection *, vexa_link_info *, bool *again) {
  *again = false;
  return true;
}
vexa_link_symbol_table *link_hash_table_create(vexa *) { return fail_null<vexa_link_symbol_table>(); }
// One filler serves five slots of the same signature: link_add_symbols, final_link,
// link_check_relocs, gc_sections and merge_sections. Giving it behaviour for one of them would
// change all five, so a format replaces the slot instead.
bool link_op(vexa *, vexa_link_info *) { return fail_false(); }
void link_just_symbols(asection *, vexa_link_info *) {}
void copy_link_hash_symbol_type(vexa *, vexa_link_hash_entry *, vexa_link_hash_entry *) {}
bool link_split_section(vexa *, asection *) { return false; }
// True is returned without looking at the flag request or the section, so no section is turned
// away on account of its flags.
bool lookup_section_flags(vexa_link_info *, vexa_flag_request *, asection *) { return true; }
bool is_group_section(vexa *, const asection *) { return false; }
const char *group_name(vexa *, const asection *) { return nullptr; }
bool dedup_section(vexa *, asection *, vexa_link_info *) { return false; }
void link_hide_symbol(vexa *, vexa_link_info *, vexa_link_hash_entry *) {}
vexa_link_hash_entry *define_start_stop(vexa_link_info *, const char *, asection *) {
  return fail_null<vexa_link_hash_entry>();
}
long read_dynamic_symtab(vexa *, asymbol **) { return fail_minus_one(); }
// Zero says that there are no synthetic symbols and sets no error, so a caller can carry on with
// the symbols it has. The output pointer is not written and must not be used after a zero count.
// The dynamic readers beside it return -1 instead, which is a failure.
long read_synthetic_symtab(vexa *, long, asymbol **, long, asymbol **, asymbol **) { return 0; }
long read_dynamic_relocs(vexa *, arelent **, asymbol **) { return fail_minus_one(); }

}  // namespace pending

// The family decides which fillers make_vector picks. The two ELF families share most choices but
// differ in final_link, relax_section and howto_for_name.
enum class family { riscv_elf, pe, generic_elf, hex, raw, plugin };

// Both order fields must be set before this runs: in a zeroed record they equal vexa_endian_big,
// and each slot would silently become big-endian. The mapping is the same as in
// vexa_with_byte_order_slots, which serves records defined elsewhere, so a new load or store slot
// has to be added to both.
constexpr void set_byte_order(vexa_target_vector &v) {
  bool data_little = v.byteorder == vexa_endian_little;
  bool header_little = v.header_byteorder == vexa_endian_little;
  v.data_get64 = data_little ? vexa_load_le64 : vexa_load_be64;
  v.data_get64_signed = data_little ? vexa_load_le64_signed : vexa_load_be64_signed;
  v.data_put64 = data_little ? vexa_store_le64 : vexa_store_be64;
  v.data_get32 = data_little ? vexa_load_le32 : vexa_load_be32;
  v.data_get32_signed = data_little ? vexa_load_le32_signed : vexa_load_be32_signed;
  v.data_put32 = data_little ? vexa_store_le32 : vexa_store_be32;
  v.data_get16 = data_little ? vexa_load_le16 : vexa_load_be16;
  v.data_get16_signed = data_little ? vexa_load_le16_signed : vexa_load_be16_signed;
  v.data_put16 = data_little ? vexa_store_le16 : vexa_store_be16;
  v.header_get64 = header_little ? vexa_load_le64 : vexa_load_be64;
  v.header_get64_signed = header_little ? vexa_load_le64_signed : vexa_load_be64_signed;
  v.header_put64 = header_little ? vexa_store_le64 : vexa_store_be64;
  v.header_get32 = header_little ? vexa_load_le32 : vexa_load_be32;
  v.header_get32_signed = header_little ? vexa_load_le32_signed : vexa_load_be32_signed;
  v.header_put32 = header_little ? vexa_store_le32 : vexa_store_be32;
  v.header_get16 = header_little ? vexa_load_le16 : vexa_load_be16;
  v.header_get16_signed = header_little ? vexa_load_le16_signed : vexa_load_be16_signed;
  v.header_put16 = header_little ? vexa_store_le16 : vexa_store_be16;
}

// Vectors fill this with positional brace lists, so the field order is part of the contract. The
// last three fields share one type, and swapping two of them would still compile: in '/', 15, 1
// the pad is '/', the name length 15 and the priority 1.
struct header_values {
  const char *name;
  vexa_flavour flavour;
  // Used for data and headers alike; make_vector has no way to give them different orders.
  vexa_endian order;
  flagword object_flags;
  flagword section_flags;
  uint8_t pad;
  uint8_t name_length;
  // The vectors built here use 0 for PE, 1 for RISC-V ELF, 2 for generic ELF and 255, the largest
  // value the type holds, for the plugin.
  uint8_t priority;
};

// A vector of `kind` with the shared fillers its family takes and pending
// fillers in the slots that are the format's own.
constexpr vexa_target_vector make_vector(family kind, const header_values &h) {
  // Value-initialising gives a defined starting value to fields that nothing below assigns. One of
  // them is other_endian_twin, which make_elf sets afterwards and the PE and plugin vectors leave
  // alone.
  vexa_target_vector v{};
  v.name = h.name;
  v.flavour = h.flavour;
  v.byteorder = h.order;
  v.header_byteorder = h.order;
  v.object_flags = h.object_flags;
  v.section_flags = h.section_flags;
  v.symbol_leading_char = 0;
  v.ar_pad_char = h.pad;
  v.ar_max_namelen = h.name_length;
  v.match_priority = h.priority;
  v.keep_unused_section_symbols = true;
  // This has to follow the assignments of byteorder and header_byteorder above, because it reads
  // both.
  set_byte_order(v);

  bool elf = kind == family::riscv_elf || kind == family::generic_elf;
  bool hex_or_raw = kind == family::hex || kind == family::raw;
  // For the six families this is the exact opposite of hex_or_raw, but the two are spelled out
  // separately. A new family is in neither until it is added, and would then get no archive
  // support.
  bool has_archives = elf || kind == family::pe || kind == family::plugin;

  // All four kinds, vexa_format_unknown included, start out refusing, so indexing by any valid
  // kind finds a function. Later code replaces single entries, which is why this loop must come
  // first.
  for (unsigned k = 0; k < vexa_format_kind_count; ++k) {
    v.check_format[k] = _vexa_stub_wrong_format;
    v.set_format[k] = _vexa_stub_invalid_false;
    v.write_contents[k] = _vexa_stub_invalid_false;
  }
  // Closing any descriptor releases the archive members it caches.
  v.close_and_cleanup = _vexa_archive_release_members;
  v.free_cached_info = _vexa_drop_cached_data;
  v.new_section_hook = _vexa_default_section_created;
  // Hex and raw formats get a refusing filler here, so their own records must supply the reader.
  v.get_section_contents = hex_or_raw ? pending::get_section_contents : _vexa_generic_get_section_contents;

  v.copy_private_file_data = _vexa_stub_copy_private_data;
  v.merge_private_file_data = _vexa_stub_merge_private_file_data;
  v.init_private_section_data = _vexa_stub_init_private_section_data;
  v.copy_private_section_data = _vexa_stub_copy_private_section_data;
  v.copy_private_symbol_data = _vexa_stub_copy_private_symbol_data;
  v.copy_private_header_data = _vexa_stub_copy_private_data;
  v.set_private_flags = _vexa_stub_set_private_flags;
  v.print_private_file_data = _vexa_stub_print_private_file_data;

  if (elf || kind == family::plugin) {
    v.core_failing_command = pending::core_failing_command;
    v.core_failing_signal = pending::core_failing_signal;
    v.core_matches_executable = pending::core_matches_executable;
    v.core_pid = pending::core_pid;
  } else {
    v.core_failing_command = _vexa_stub_core_failing_command;
    v.core_failing_signal = _vexa_stub_core_failing_signal;
    v.core_matches_executable = _vexa_stub_core_matches_executable;
    v.core_pid = _vexa_stub_core_pid;
  }

  // Archive slots: the generic archive reader and writer serve the vectors
  // with archives.
  v.read_symbol_map = _vexa_stub_invalid_false;
  v.read_long_name_table = _vexa_stub_invalid_false;
  v.build_long_name_table = _vexa_stub_build_long_name_table;
  v.truncate_arname = _vexa_stub_truncate_arname;
  v.write_symbol_map = _vexa_stub_write_symbol_map;
  v.read_member_header = _vexa_stub_invalid_null;
  v.write_member_header = _vexa_stub_write_member_header;
  v.open_next_member = _vexa_stub_open_next_member;
  v.member_at_index = _vexa_stub_member_at_index;
  v.stat_member = _vexa_generic_stat_member;
  // The refusing defaults above are overwritten here, so a family without archives needs no branch
  // of its own. stat_member is missing from this block because both groups use the same function.
  if (has_archives) {
    // Only the archive entry, index 2, changes in each of the three per-format tables. The object
    // and core entries keep refusing until the format's own operations are put in.
    v.check_format[vexa_format_archive] = _vexa_generic_archive_check_format;
    v.set_format[vexa_format_archive] = vexa_archive_new_data;
    v.read_symbol_map = vexa_read_archive_symtab;
    v.read_long_name_table = _vexa_generic_read_long_name_table;
    v.read_member_header = _vexa_generic_read_member_header;
    v.open_next_member = _vexa_generic_open_next_member;
    v.member_at_index = _vexa_generic_member_at_index;
    v.write_contents[vexa_format_archive] = _vexa_write_archive;
    v.build_long_name_table = _vexa_generic_build_long_name_table;
    v.truncate_arname = vexa_dont_truncate_arname;
    v.write_symbol_map = _vexa_write_sysv_symbol_map;
    v.write_member_header = _vexa_generic_write_member_header;
  }
  v.update_map_timestamp = has_archives ? _vexa_stub_true : _vexa_stub_invalid_false;

  v.symtab_bound = pending::symtab_bound;
  v.read_symtab = pending::read_symtab;
  v.make_empty_symbol = _vexa_default_new_symbol;
  v.print_symbol = pending::print_symbol;
  v.symbol_info = pending::symbol_info;
  v.symbol_version_string = elf ? pending::symbol_version_string : _vexa_nosyms_symbol_version_string;
  v.is_local_label_name = _vexa_generic_is_local_label_name;
  v.is_target_special_symbol = _vexa_stub_not_special_symbol;
  v.get_lineno = _vexa_nosyms_get_lineno;
  v.find_nearest_line = _vexa_nosyms_find_nearest_line;
  v.find_nearest_line_with_alt = _vexa_nosyms_find_nearest_line_with_alt;
  v.find_line = _vexa_nosyms_find_line;
  v.find_inliner_info = _vexa_nosyms_find_inliner_info;
  v.make_debug_symbol = _vexa_nosyms_make_debug_symbol;
  v.read_compact_symbols = _vexa_generic_read_compact_symbols;
  v.compact_to_symbol = _vexa_generic_compact_to_symbol;

  // Formats in the first group get shared stubs meant for files without relocations. PE and ELF
  // get the pending fillers, whose -1 keeps "not readable yet" distinct from a count of zero.
  if (hex_or_raw || kind == family::plugin) {
    v.reloc_bound = _vexa_stub_empty_reloc_bound;
    v.read_relocs = _vexa_stub_read_no_relocs;
    v.set_relocs = _vexa_stub_set_relocs;
    v.howto_for_code = _vexa_stub_howto_for_code;
    v.howto_for_name = _vexa_stub_howto_for_name;
  } else {
    v.reloc_bound = pending::reloc_bound;
    v.read_relocs = pending::read_relocs;
    v.set_relocs = pending::set_relocs;
    v.howto_for_code = pending::howto_for_code;
    // Generic ELF uses the shared stub for lookup by name, while its lookup by code still goes to
    // the pending filler.
    v.howto_for_name = kind == family::generic_elf ? _vexa_stub_howto_for_name : pending::howto_for_name;
  }
  v.set_arch_mach = pending::set_arch_mach;
  v.set_section_contents = pending::set_section_contents;

  // Link slots: the generic linker serves the vectors without a linker of
  // their own; the ELF vectors keep fillers until the ELF linker exists.
  bool generic_link = kind == family::pe || kind == family::plugin;
  // The link slots are filled in layers: pending fillers for every family, then the two slots that
  // generic ELF shares with PE and the plugin, then the rest of the generic linker. Each layer
  // overwrites the one before it, so their order matters.
  v.headers_size = pending::headers_size;
  v.relocated_section_contents = _vexa_generic_relocated_section_contents;
  v.relax_section = pending::relax_section;
  v.link_hash_table_create = pending::link_hash_table_create;
  v.link_add_symbols = pending::link_op;
  v.link_just_symbols = pending::link_just_symbols;
  v.copy_link_hash_symbol_type = pending::copy_link_hash_symbol_type;
  v.final_link = pending::link_op;
  v.link_split_section = pending::link_split_section;
  v.link_check_relocs = pending::link_op;
  // Generic ELF gets only these two from the generic linker. Its link_hash_table_create and
  // link_add_symbols still fail unless vexa_elf_fill_target replaces them.
  if (generic_link || kind == family::generic_elf) {
    v.final_link = _vexa_default_link_output;
    v.relax_section = _vexa_generic_relax_section;
  }
  if (generic_link) {
    v.headers_size = _vexa_stub_headers_size;
    v.link_hash_table_create = _vexa_default_link_table_create;
    v.link_add_symbols = _vexa_default_link_add_input_symbols;
    v.link_just_symbols = _vexa_generic_link_just_symbols;
    v.copy_link_hash_symbol_type = _vexa_default_copy_symbol_kind;
    v.link_split_section = _vexa_stub_link_split_section;
    v.link_check_relocs = _vexa_stub_link_check_relocs;
  }
  // gc_sections and merge_sections fail for every family at this stage, including those that use
  // the generic linker.
  v.gc_sections = pending::link_op;
  v.lookup_section_flags = pending::lookup_section_flags;
  v.merge_sections = pending::link_op;
  v.is_group_section = elf ? pending::is_group_section : _vexa_stub_is_group_section;
  // The || binds tighter than ?:, so the test is "ELF or PE". PE thus takes the pending
  // group_name, which returns null without an error, although its is_group_section is the shared
  // stub.
  v.group_name = elf || kind == family::pe ? pending::group_name : _vexa_stub_group_name;
  v.discard_group = _vexa_stub_discard_group;
  v.dedup_section = generic_link ? _vexa_default_dedup_section : pending::dedup_section;
  v.define_common_symbol = _vexa_default_allocate_common;
  v.link_hide_symbol = generic_link ? _vexa_stub_link_hide_symbol : pending::link_hide_symbol;
  v.define_start_stop = generic_link ? _vexa_default_section_bound_symbol : pending::define_start_stop;

  // pending::symtab_bound also stands in for both dynamic bounds, since all three slots have the
  // same signature and need only -1 with the error set.
  if (elf) {
    v.dynamic_symtab_bound = pending::symtab_bound;
    v.read_dynamic_symtab = pending::read_dynamic_symtab;
    v.read_synthetic_symtab = pending::read_synthetic_symtab;
    v.dynamic_reloc_bound = pending::symtab_bound;
    v.read_dynamic_relocs = pending::read_dynamic_relocs;
  } else {
    v.dynamic_symtab_bound = _vexa_stub_invalid_minus_one;
    v.read_dynamic_symtab = _vexa_nosyms_read_symtab;
    v.read_synthetic_symtab = _vexa_nosyms_read_synthetic_symtab;
    v.dynamic_reloc_bound = _vexa_stub_invalid_minus_one;
    v.read_dynamic_relocs = _vexa_stub_read_dynamic_relocs;
  }

  if (hex_or_raw) {
    v.check_format[vexa_format_archive] = _vexa_stub_wrong_format;
    v.check_format[vexa_format_core] = _vexa_stub_wrong_format;
    v.read_member_header = _vexa_stub_invalid_null;
    v.get_lineno = _vexa_nosyms_get_lineno;
  }
  // These assignments must stay after the common ones: moved up, is_local_label_name and
  // set_section_contents would be overwritten by the fillers meant for the other families.
  if (kind == family::plugin) {
    v.check_format[vexa_format_core] = _vexa_stub_wrong_format;
    v.set_format[vexa_format_object] = _vexa_stub_invalid_false;
    v.write_contents[vexa_format_object] = _vexa_stub_invalid_false;
    v.is_local_label_name = _vexa_nosyms_is_local_label_name;
    // The pending filler forwards to this same function, so the plugin vector merely skips one
    // call.
    v.set_arch_mach = vexa_arch_mach_set_default;
    v.set_section_contents = _vexa_default_write_section_bytes;
  }
  return v;
}

// Both masks are shared by the eight ELF vectors, so a change here alters what RISC-V and generic
// targets accept alike. PE and the plugin pass their own values.
constexpr flagword elf_object_flags = 0xcec1ff;
constexpr flagword elf_section_flags = 0x3c1a13f;

constexpr vexa_target_vector make_elf(family kind, const char *name, vexa_endian order,
                                      uint8_t priority, const vexa_target_vector *twin,
                                      vexa_elf_target_kind elf_kind) {
  // Three steps in a fixed order: the shared fillers, the twin, then the ELF operations.
  // vexa_elf_fill_target comes last because it works on the finished record; run earlier, its
  // slots would be lost to make_vector's fillers.
  vexa_target_vector v = make_vector(
      kind, {name, vexa_flavour_elf, order, elf_object_flags, elf_section_flags, '/', 15, priority});
  // Only the address is stored and the twin is never read here, so two records can point at each
  // other even though one of them is defined later.
  v.other_endian_twin = twin;
  vexa_elf_fill_target(v, elf_kind);
  return v;
}

}  // namespace

// constinit makes the compiler reject the record unless it is built at compile time, so static
// initialisers in other files can read it without depending on initialisation order. Everything
// make_elf calls must therefore stay usable in constant expressions.
constinit const vexa_target_vector riscv_elf64_little_vec =
    make_elf(family::riscv_elf, "elf64-littleriscv", vexa_endian_little, 1, &riscv_elf64_big_vec,
             vexa_elf_target_kind::riscv64);
// Twins differ in byte order but not in word size: this one names riscv_elf32_big_vec, which names
// it back. The links must be kept in step on both sides, as nothing checks them.
constinit const vexa_target_vector riscv_elf32_little_vec =
    make_elf(family::riscv_elf, "elf32-littleriscv", vexa_endian_little, 1, &riscv_elf32_big_vec,
             vexa_elf_target_kind::riscv32);
// With vexa_endian_big passed, the data and header slots both hold the big-endian routines,
// vexa_load_be32 for data_get32 and header_get32 alike.
constinit const vexa_target_vector riscv_elf32_big_vec =
    make_elf(family::riscv_elf, "elf32-bigriscv", vexa_endian_big, 1, &riscv_elf32_little_vec,
             vexa_elf_target_kind::riscv32);
constinit const vexa_target_vector riscv_elf64_big_vec =
    make_elf(family::riscv_elf, "elf64-bigriscv", vexa_endian_big, 1, &riscv_elf64_little_vec,
             vexa_elf_target_kind::riscv64);
// PE calls make_vector directly, so it gets no twin and no ELF operations. Its object and core
// checks keep refusing, and only the archive check is a working one.
constinit const vexa_target_vector riscv64_pei_little_vec = make_vector(
    family::pe,
    {"pei-riscv64-little", vexa_flavour_coff, vexa_endian_little, 0xc1bf, 0xea13f, '/', 15, 0});
// The generic pairs take priority 2 where the RISC-V ones take 1, and their kind tells
// vexa_elf_fill_target which class to set up without naming a machine.
constinit const vexa_target_vector elf64_little_generic_vec =
    make_elf(family::generic_elf, "elf64-little", vexa_endian_little, 2, &elf64_big_generic_vec,
             vexa_elf_target_kind::generic64);
constinit const vexa_target_vector elf64_big_generic_vec =
    make_elf(family::generic_elf, "elf64-big", vexa_endian_big, 2, &elf64_little_generic_vec,
             vexa_elf_target_kind::generic64);
constinit const vexa_target_vector elf32_little_generic_vec =
    make_elf(family::generic_elf, "elf32-little", vexa_endian_little, 2, &elf32_big_generic_vec,
             vexa_elf_target_kind::generic32);
constinit const vexa_target_vector elf32_big_generic_vec =
    make_elf(family::generic_elf, "elf32-big", vexa_endian_big, 2, &elf32_little_generic_vec,
             vexa_elf_target_kind::generic32);
// srec_vec, symbolsrec_vec, verilog_vec, tekhex_vec, binary_vec and ihex_vec
// are defined with their formats in vexa/formats/.
constinit const vexa_target_vector plugin_vec = make_vector(
    family::plugin,
    {"plugin", vexa_flavour_unknown, vexa_endian_little, 0x1ff, 0x177, '/', 15, 255});

// Sixteen vectors and a closing null make seventeen entries, so vexa_target_list_length must be at
// least 17; a smaller value does not compile, and a larger one pads with more nulls. A new vector
// goes before the null, at the place where it should be tried. The entries are addresses, so the
// list does not depend on when vectors defined in other files are initialised.
const vexa_target_vector *const _vexa_target_list[vexa_target_list_length] = {
    &riscv_elf64_little_vec,   &riscv_elf32_little_vec, &riscv_elf32_big_vec,
    &riscv_elf64_big_vec,      &riscv64_pei_little_vec, &elf64_little_generic_vec,
    &elf64_big_generic_vec,    &elf32_little_generic_vec, &elf32_big_generic_vec,
    &srec_vec,                 &symbolsrec_vec,         &verilog_vec,
    &tekhex_vec,               &binary_vec,             &ihex_vec,
    &plugin_vec,               nullptr,
};
