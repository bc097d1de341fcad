// Every target vector's operation slots, printed by name and compared with
// the slot assignments the format descriptions give: the fillers of the
// target list, the slots in which the generic ELF vectors differ from the
// RISC-V ones, and the class-specific ELF operations.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexa/target.h"
#include "vexa/elf/elf_data.h"
#include "vexa/riscv/elf_riscv.h"

namespace {

// The slot names in the order of the record, from data_get64 to
// read_dynamic_relocs; the arrays of four are indexed by file kind.
const char *const slot_names[] = {
    "data_get64", "data_get64_signed", "data_put64", "data_get32", "data_get32_signed", "data_put32",
    "data_get16", "data_get16_signed", "data_put16", "header_get64", "header_get64_signed", "header_put64",
    "header_get32", "header_get32_signed", "header_put32", "header_get16", "header_get16_signed",
    "header_put16", "check_format[unknown]", "check_format[object]", "check_format[archive]",
    "check_format[core]", "set_format[unknown]", "set_format[object]", "set_format[archive]",
    "set_format[core]", "write_contents[unknown]", "write_contents[object]", "write_contents[archive]",
    "write_contents[core]", "close_and_cleanup", "free_cached_info", "new_section_hook",
    "get_section_contents", "copy_private_file_data", "merge_private_file_data",
    "init_private_section_data", "copy_private_section_data", "copy_private_symbol_data",
    "copy_private_header_data", "set_private_flags", "print_private_file_data", "core_failing_command",
    "core_failing_signal", "core_matches_executable", "core_pid", "read_symbol_map", "read_long_name_table",
    "build_long_name_table", "truncate_arname", "write_symbol_map", "read_member_header",
    "write_member_header", "open_next_member", "member_at_index", "stat_member", "update_map_timestamp",
    "symtab_bound", "read_symtab", "make_empty_symbol", "print_symbol", "symbol_info",
    "symbol_version_string", "is_local_label_name", "is_target_special_symbol", "get_lineno",
    "find_nearest_line", "find_nearest_line_with_alt", "find_line", "find_inliner_info", "make_debug_symbol",
    "read_compact_symbols", "compact_to_symbol", "reloc_bound", "read_relocs", "set_relocs", "howto_for_code",
    "howto_for_name", "set_arch_mach", "set_section_contents", "headers_size", "relocated_section_contents",
    "relax_section", "link_hash_table_create", "link_add_symbols", "link_just_symbols",
    "copy_link_hash_symbol_type", "final_link", "link_split_section", "link_check_relocs", "gc_sections",
    "lookup_section_flags", "merge_sections", "is_group_section", "group_name", "discard_group",
    "dedup_section", "define_common_symbol", "link_hide_symbol", "define_start_stop",
    "dynamic_symtab_bound", "read_dynamic_symtab", "read_synthetic_symtab", "dynamic_reloc_bound",
    "read_dynamic_relocs",
};
// Counts the names, so it follows the table by itself when a slot is added or removed.
constexpr size_t slot_count = sizeof slot_names / sizeof slot_names[0];
// The slots must fill the record from data_get64 up to other_endian_twin with nothing between
// them. A slot added to the record without a name here stops the build. Only the number is
// compared, so the order of the names has to be kept in step with the record by hand.
static_assert(offsetof(vexa_target_vector, other_endian_twin) - offsetof(vexa_target_vector, data_get64) ==
              slot_count * sizeof(void *));

// The name of the function a slot holds, from the program's exported
// symbols; "?" for a function local to its file, "NULL" for an empty slot.
std::string function_name(void *address) {
  // Handled before dladdr so that an empty slot gets its own word, which the first test searches
  // for.
  if (address == nullptr) return "NULL";
  Dl_info info{};
  // dladdr reports the nearest exported symbol at or below the address. Without the comparison of
  // dli_saddr, a function local to its file would be printed under the name of some exported
  // function that precedes it.
  if (dladdr(address, &info) == 0 || info.dli_sname == nullptr || info.dli_saddr != address) return "?";
  int status = 0;
  // Returns null for a name that is not a mangled C++ one, such as that of a function with C
  // linkage; the raw symbol name is used then.
  char *plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = plain != nullptr ? plain : info.dli_sname;
  // The demangled text was allocated with malloc and has already been copied into name. Freeing
  // null is allowed, so the fallback case needs no test.
  free(plain);
  // Drops the parameter list, so f(int, char*) becomes f. A name without a parenthesis is kept
  // whole, because find then returns npos.
  return name.substr(0, name.find('('));
}

// Treats the slots as one run of pointers starting at data_get64. Index 18, for example, is
// check_format[unknown], after nine data and nine header accessors. The index must be below
// slot_count. Copying the bytes avoids reading function pointers of many different types through a
// void pointer.
void *slot_at(const vexa_target_vector *v, size_t index) {
  void *slot;
  memcpy(&slot, reinterpret_cast<const char *>(&v->data_get64) + index * sizeof slot, sizeof slot);
  return slot;
}

// "slot = function" for each slot, one line each.
std::string slot_listing(const vexa_target_vector *v) {
  // Each line has the form "  slot = function", and the first test searches the text for "= NULL",
  // so the spacing around the equals sign must stay as it is.
  std::string listing;
  for (size_t i = 0; i < slot_count; ++i)
    listing += std::string("  ") + slot_names[i] + " = " + function_name(slot_at(v, i)) + "\n";
  return listing;
}

// Looks the slot up by its printed name, so a row does not depend on the slot's position in the
// record. Array slots need their file kind, as in set_format[object].
std::string slot_of(const vexa_target_vector *v, const char *slot) {
  for (size_t i = 0; i < slot_count; ++i)
    if (strcmp(slot_names[i], slot) == 0) return function_name(slot_at(v, i));
  // Equals no function name in the rows, so a misspelt slot makes its check fail instead of
  // passing unnoticed.
  return "no such slot";
}

// Groups of vectors as the descriptions name them.
const char *const riscv_elf[] = {"elf64-littleriscv", "elf32-littleriscv", "elf32-bigriscv", "elf64-bigriscv"};
// These names, like those of the other groups, are passed to _vexa_find_target_by_name and must
// match the registered names exactly.
const char *const generic_elf[] = {"elf64-little", "elf64-big", "elf32-little", "elf32-big"};
// Order does not matter here, but "verilog" must stay spelt as it is, since one group leaves it
// out by comparing the name.
const char *const hex_and_raw[] = {"srec", "symbolsrec", "verilog", "tekhex", "binary", "ihex"};

// Turns the first field of a row into vector names. "elf" gives eight, "archives" those eight plus
// the PE and plug-in vectors, and "hex-raw-plugin" the six hex and raw ones plus the plug-in. The
// pointers refer to string literals or to names held by the vectors, so they stay valid after the
// returned list is gone.
std::vector<const char *> group(const char *which) {
  std::vector<const char *> out;
  // Takes each array by reference to keep its length, which std::begin and std::end need; the
  // groups hold four and six names, so the parameter type has to be generic.
  auto add = [&](const auto &names) { out.insert(out.end(), std::begin(names), std::end(names)); };
  if (strcmp(which, "riscv") == 0) add(riscv_elf);
  else if (strcmp(which, "generic") == 0) add(generic_elf);
  else if (strcmp(which, "elf") == 0) add(riscv_elf), add(generic_elf);
  else if (strcmp(which, "hex-raw") == 0) add(hex_and_raw);
  else if (strcmp(which, "hex-raw-but-verilog") == 0)
    for (const char *name : hex_and_raw) {
      // Verilog is left out because several of its slots hold the _vexa_nolink_ functions, where
      // the other hex and raw vectors hold the stubs.
      if (strcmp(name, "verilog") != 0) out.push_back(name);
    }
  else if (strcmp(which, "hex-raw-plugin") == 0) add(hex_and_raw), out.push_back("plugin");
  else if (strcmp(which, "archives") == 0) add(riscv_elf), add(generic_elf), out.push_back("pei-riscv64-little"), out.push_back("plugin");
  else if (strcmp(which, "non-elf") == 0) out.push_back("pei-riscv64-little"), add(hex_and_raw), out.push_back("plugin");
  else if (strcmp(which, "all") == 0)
    for (int i = 0; _vexa_target_list[i] != nullptr; ++i) out.push_back(_vexa_target_list[i]->name);
  else out.push_back(which);
  // A word that is no group has been added unchanged, so a row may name a single vector directly.
  // For that reason a new group must not take the name of a vector.
  return out;
}

// An unsupported operation must be filled with a stub that reports failure or an empty result; a
// null slot is a failure here. A slot printed as "?" passes, because it holds a function that
// merely has no exported name.
TEST(TargetSlots, EveryVectorPrintsAFunctionInEverySlot) {
  // The target list ends with a null pointer, so a newly registered vector is covered without a
  // change to this test.
  for (int i = 0; _vexa_target_list[i] != nullptr; ++i) {
    const vexa_target_vector *v = _vexa_target_list[i];
    std::string listing = slot_listing(v);
    // Printed even when the test passes, which leaves the full assignment of every vector in the
    // log for comparison.
    printf("%s:\n%s", v->name, listing.c_str());
    EXPECT_EQ(listing.find("= NULL"), std::string::npos) << v->name << ":\n" << listing;
  }
}

// Spot checks by name. A row stands for one check per vector in its group: "generic" with
// final_link makes four checks, and "hex-raw-plugin" with reloc_bound makes seven. Slots without a
// row are only checked for not being null, by the test above.
TEST(TargetSlots, AsTheFormatDescriptionsAssignThem) {
  // Each row: the vectors, the slot and the function it must hold.
  struct {
    // A group word understood by group, or the name of a single vector.
    const char *vectors;
    // Spelt exactly as in slot_names, with the file kind in brackets for the arrays of four.
    const char *slot;
    // Without parameters, as function_name returns it. Only exported functions can be given here,
    // since one local to its file comes back as "?". Renaming a function in the library means
    // changing its rows too.
    const char *function;
  } rows[] = {
      // The fillers of the target list.
      {"all", "check_format[unknown]", "_vexa_stub_wrong_format"},
      {"all", "set_format[unknown]", "_vexa_stub_invalid_false"},
      {"all", "write_contents[unknown]", "_vexa_stub_invalid_false"},
      {"hex-raw", "check_format[archive]", "_vexa_stub_wrong_format"},
      {"hex-raw", "check_format[core]", "_vexa_stub_wrong_format"},
      {"verilog", "check_format[object]", "_vexa_stub_wrong_format"},
      {"plugin", "check_format[core]", "_vexa_stub_wrong_format"},
      {"plugin", "set_format[object]", "_vexa_stub_invalid_false"},
      {"plugin", "write_contents[object]", "_vexa_stub_invalid_false"},
      {"binary", "write_contents[object]", "_vexa_stub_true"},
      {"archives", "update_map_timestamp", "_vexa_stub_true"},
      {"hex-raw", "update_map_timestamp", "_vexa_stub_invalid_false"},
      {"hex-raw", "read_symbol_map", "_vexa_stub_invalid_false"},
      {"hex-raw", "read_long_name_table", "_vexa_stub_invalid_false"},
      {"hex-raw", "read_member_header", "_vexa_stub_invalid_null"},
      {"verilog", "link_add_symbols", "_vexa_stub_link_invalid_false"},
      {"verilog", "final_link", "_vexa_stub_link_invalid_false"},
      {"non-elf", "dynamic_symtab_bound", "_vexa_stub_invalid_minus_one"},
      {"non-elf", "dynamic_reloc_bound", "_vexa_stub_invalid_minus_one"},
      {"non-elf", "read_dynamic_relocs", "_vexa_stub_read_dynamic_relocs"},
      {"non-elf", "read_dynamic_symtab", "_vexa_nosyms_read_symtab"},
      {"non-elf", "read_synthetic_symtab", "_vexa_nosyms_read_synthetic_symtab"},
      {"non-elf", "symbol_version_string", "_vexa_nosyms_symbol_version_string"},
      {"verilog", "symtab_bound", "_vexa_stub_no_symtab_bound"},
      {"ihex", "symtab_bound", "_vexa_stub_no_symtab_bound"},
      {"hex-raw-plugin", "reloc_bound", "_vexa_stub_empty_reloc_bound"},
      {"hex-raw-plugin", "read_relocs", "_vexa_stub_read_no_relocs"},
      {"hex-raw-plugin", "set_relocs", "_vexa_stub_set_relocs"},
      {"hex-raw-plugin", "howto_for_code", "_vexa_stub_howto_for_code"},
      {"hex-raw-plugin", "howto_for_name", "_vexa_stub_howto_for_name"},
      {"pei-riscv64-little", "core_pid", "_vexa_stub_core_pid"},
      {"hex-raw", "core_failing_command", "_vexa_stub_core_failing_command"},
      {"hex-raw-but-verilog", "is_group_section", "_vexa_stub_is_group_section"},
      {"pei-riscv64-little", "is_group_section", "_vexa_stub_is_group_section"},
      {"plugin", "is_group_section", "_vexa_stub_is_group_section"},
      {"verilog", "is_group_section", "_vexa_nolink_is_group_section"},
      {"hex-raw-but-verilog", "group_name", "_vexa_stub_group_name"},
      {"plugin", "group_name", "_vexa_stub_group_name"},
      {"verilog", "group_name", "_vexa_nolink_group_name"},
      {"verilog", "discard_group", "_vexa_nolink_discard_group"},
      {"elf", "discard_group", "_vexa_stub_discard_group"},
      {"hex-raw-but-verilog", "discard_group", "_vexa_stub_discard_group"},
      {"plugin", "discard_group", "_vexa_stub_discard_group"},
      {"pei-riscv64-little", "discard_group", "_vexa_stub_discard_group"},
      {"verilog", "relax_section", "_vexa_nolink_relax_section"},
      {"verilog", "link_hash_table_create", "_vexa_nolink_link_hash_table_create"},
      {"verilog", "define_start_stop", "_vexa_nolink_define_start_stop"},
      {"elf", "get_section_contents", "_vexa_generic_get_section_contents"},
      {"pei-riscv64-little", "get_section_contents", "_vexa_generic_get_section_contents"},
      {"verilog", "get_section_contents", "_vexa_generic_get_section_contents"},
      {"plugin", "get_section_contents", "_vexa_generic_get_section_contents"},
      {"plugin", "set_section_contents", "_vexa_default_write_section_bytes"},
      {"hex-raw-plugin", "free_cached_info", "_vexa_drop_cached_data"},
      {"binary", "set_arch_mach", "vexa_arch_mach_set_default"},
      {"plugin", "set_arch_mach", "vexa_arch_mach_set_default"},
      {"generic", "is_target_special_symbol", "_vexa_stub_not_special_symbol"},
      {"non-elf", "is_target_special_symbol", "_vexa_stub_not_special_symbol"},
      // The archive operations serve every vector with archives.
      {"archives", "check_format[archive]", "_vexa_generic_archive_check_format"},
      {"archives", "set_format[archive]", "vexa_archive_new_data"},
      {"archives", "write_contents[archive]", "_vexa_write_archive"},
      {"archives", "read_symbol_map", "vexa_read_archive_symtab"},
      {"archives", "close_and_cleanup", "_vexa_archive_release_members"},
      // The slots in which the generic ELF vectors differ from the RISC-V ones.
      {"riscv", "set_format[object]", "riscv_new_object"},
      {"generic", "set_format[object]", "vexa_elf_new_object_data"},
      {"riscv", "is_target_special_symbol", "riscv_special_symbol"},
      {"riscv", "howto_for_code", "riscv_howto_for_code"},
      {"generic", "howto_for_code", "vexa_builtin_howto_for_code"},
      {"riscv", "howto_for_name", "riscv_howto_for_name"},
      {"generic", "howto_for_name", "_vexa_stub_howto_for_name"},
      {"generic", "relax_section", "_vexa_generic_relax_section"},
      {"generic", "final_link", "_vexa_default_link_output"},
      {"generic", "link_hash_table_create", "_vexa_default_link_table_create"},
      {"elf64-little", "link_add_symbols", "elf64_generic_add_symbols"},
      {"elf64-big", "link_add_symbols", "elf64_generic_add_symbols"},
      {"elf32-little", "link_add_symbols", "elf32_generic_add_symbols"},
      {"elf32-big", "link_add_symbols", "elf32_generic_add_symbols"},
      {"generic", "copy_link_hash_symbol_type", "_vexa_default_copy_symbol_kind"},
      {"generic", "define_start_stop", "_vexa_default_section_bound_symbol"},
      {"generic", "merge_private_file_data", "_vexa_stub_merge_private_file_data"},
      // The ELF operations of every ELF vector, by class where they differ.
      {"elf64-littleriscv", "check_format[object]", "vexa_elf64_recognise_object"},
      {"elf64-big", "check_format[core]", "vexa_elf64_recognise_core"},
      {"elf32-bigriscv", "check_format[object]", "vexa_elf32_recognise_object"},
      {"elf32-little", "check_format[core]", "vexa_elf32_recognise_core"},
      {"elf", "read_symtab", "vexa_elf_read_symtab"},
      {"elf", "read_relocs", "vexa_elf_read_relocs"},
      {"elf", "read_dynamic_relocs", "vexa_elf_read_dynamic_relocs"},
      {"elf", "find_nearest_line", "vexa_elf_lookup_nearest_line"},
      // Byte order: little-endian accessors for the little vectors and the
      // plug-in vector, big-endian ones for the big vectors and every vector
      // of unknown order.
      {"elf64-littleriscv", "data_get32", "vexa_load_le32"},
      {"plugin", "header_put64", "vexa_store_le64"},
      {"elf32-big", "header_get16_signed", "vexa_load_be16_signed"},
      {"hex-raw", "data_get64", "vexa_load_be64"},
  };
  // The list returned by group lives until the inner loop ends, because the loop binds it to a
  // reference.
  for (const auto &row : rows)
    for (const char *name : group(row.vectors)) {
      const vexa_target_vector *v = _vexa_find_target_by_name(name);
      // Ends the whole test at an unknown name, since slot_of would read through the null pointer.
      ASSERT_NE(v, nullptr) << name;
      // The message names the vector and the slot, because a failing row may cover many vectors
      // and the compared strings show only the functions.
      EXPECT_EQ(slot_of(v, row.slot), row.function) << name << " " << row.slot;
    }
}

// One vector is looked up for each back-end record, two of them little-endian and two big-endian.
// The two RISC-V records share their expected values, and so do the two generic ones.
TEST(TargetSlots, ElfBackEndRecords) {
  // Header flags and machine of the four back-end records.
  struct {
    const char *vector;
    // Compared by address: the vector must point at this very record, and an equal copy would
    // fail.
    const elf_backend_data *record;
    // The whole word is compared, so an additional bit fails the test just as a missing one does.
    // The RISC-V rows add ELF_BACKEND_RELOCATE_KEEPS_NONE by name; the generic rows expect it only
    // if it is part of their number.
    uint64_t flags;
    unsigned machine;
  } rows[] = {
      {"elf64-littleriscv", &elf64_riscv_backend, 0x3e8e78 | ELF_BACKEND_RELOCATE_KEEPS_NONE, 243},
      {"elf32-bigriscv", &elf32_riscv_backend, 0x3e8e78 | ELF_BACKEND_RELOCATE_KEEPS_NONE, 243},
      {"elf64-big", &elf64_generic_backend, 0x1184038, 0},
      {"elf32-little", &elf32_generic_backend, 0x1184038, 0},
  };
  for (const auto &row : rows) {
    const vexa_target_vector *v = _vexa_find_target_by_name(row.vector);
    // Checked first because the next line reads format_extra through the pointer.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->format_extra, row.record) << row.vector;
    // Read from the record named in the row, not through the vector, so a wrong format_extra and
    // wrong flags show up as separate failures.
    EXPECT_EQ(row.record->flags, row.flags) << row.vector;
    EXPECT_EQ(row.record->machine_code, row.machine) << row.vector;
  }
}

}  // namespace
