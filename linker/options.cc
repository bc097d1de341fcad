// The option table of the linker, its parser loop and the checks after the
// last word, and the --help text made from the same table.
#include "linker/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linker/emulation.h"
#include "linker/input_search.h"
#include "linker/link_context.h"
#include "linker/symbol_lists.h"
#include "support/alloc.h"
#include "support/argv.h"
#include "support/demangle.h"
#include "support/filenames.h"
#include "support/options.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/target.h"

namespace {

// Codes of the long-only rows; rows with a short letter of the same meaning
// return the letter, aliases the code of the row they stand for.
enum : int {
  // Codes here start at 150, above the ASCII letters that short options return, above '?' and
  // above the 1 that stands for a plain word, so a switch on the code can tell them all apart. A
  // new code has to be unused here, or take_linker_option gets two equal cases. The rows that are
  // accepted without effect share this one.
  opt_ignored = 165,  // accepted and ignored
  opt_dependency_file = 150,
  opt_force_group_allocation = 151,
  opt_no_export_dynamic = 152,
  opt_enable_non_contiguous_regions = 153,
  opt_enable_non_contiguous_regions_warnings = 154,
  opt_disable_linker_version = 155,
  opt_enable_linker_version = 156,
  opt_EB = 157,
  opt_EL = 158,
  opt_no_dynamic_linker = 159,
  opt_sysroot = 160,
  opt_no_omagic = 161,
  opt_out_implib = 162,
  opt_plugin = 163,
  opt_plugin_opt = 164,
  opt_plugin_save_temps = 166,
  opt_remap_inputs_file = 167,
  opt_remap_inputs = 168,
  opt_strip_discarded = 169,
  opt_no_strip_discarded = 170,
  opt_default_script = 171,
  opt_require_defined = 172,
  opt_unique = 173,
  opt_Ur = 174,
  opt_version = 175,
  opt_discard_none = 176,
  opt_accept_unknown_input_arch = 177,
  opt_no_accept_unknown_input_arch = 178,
  opt_add_needed = 179,
  opt_no_add_needed = 180,
  opt_as_needed = 181,
  opt_no_as_needed = 182,
  opt_assert = 183,
  opt_Bdynamic = 184,
  opt_Bstatic = 185,
  opt_Bno_symbolic = 186,
  opt_Bsymbolic = 187,
  opt_Bsymbolic_functions = 188,
  opt_check_sections = 189,
  opt_no_check_sections = 190,
  opt_copy_dt_needed_entries = 191,
  opt_no_copy_dt_needed_entries = 192,
  opt_cref = 193,
  opt_defsym = 194,
  opt_demangle = 195,
  opt_disable_multiple_abs_defs = 196,
  opt_embedded_relocs = 197,
  opt_fatal_warnings = 198,
  opt_no_fatal_warnings = 199,
  opt_fini = 200,
  opt_force_exe_suffix = 201,
  opt_gc_sections = 202,
  opt_no_gc_sections = 203,
  opt_print_gc_sections = 204,
  opt_no_print_gc_sections = 205,
  opt_gc_keep_exported = 206,
  opt_hash_size = 207,
  opt_help = 208,
  opt_init = 209,
  opt_Map = 210,
  opt_no_define_common = 211,
  opt_no_demangle = 212,
  opt_no_keep_memory = 213,
  opt_no_undefined = 214,
  opt_allow_shlib_undefined = 215,
  opt_no_allow_shlib_undefined = 216,
  opt_allow_multiple_definition = 217,
  opt_error_handling_script = 218,
  opt_undefined_version = 219,
  opt_no_undefined_version = 220,
  opt_default_symver = 221,
  opt_default_imported_symver = 222,
  opt_no_warn_mismatch = 223,
  opt_no_warn_search_mismatch = 224,
  opt_no_whole_archive = 225,
  opt_noinhibit_exec = 226,
  opt_nostdlib = 227,
  opt_oformat = 228,
  opt_print_output_format = 229,
  opt_print_sysroot = 230,
  opt_reduce_memory_overheads = 231,
  opt_max_cache_size = 232,
  opt_relax = 233,
  opt_no_relax = 234,
  opt_retain_symbols_file = 235,
  opt_rpath = 236,
  opt_rpath_link = 237,
  opt_shared = 238,
  opt_pie = 239,
  opt_no_pie = 240,
  opt_sort_common = 241,
  opt_sort_section = 242,
  opt_section_ordering_file = 243,
  opt_spare_dynamic_tags = 244,
  opt_split_by_file = 245,
  opt_split_by_reloc = 246,
  opt_stats = 247,
  opt_target_help = 248,
  opt_task_link = 249,
  opt_traditional_format = 250,
  opt_section_start = 251,
  opt_image_base = 252,
  opt_Tbss = 253,
  opt_Tdata = 254,
  opt_Ttext = 255,
  opt_Ttext_segment = 256,
  opt_Trodata_segment = 257,
  opt_Tldata_segment = 258,
  opt_unresolved_symbols = 259,
  opt_verbose = 260,
  opt_version_script = 261,
  opt_version_exports_section = 262,
  opt_dynamic_list_data = 263,
  opt_dynamic_list_cpp_new = 264,
  opt_dynamic_list_cpp_typeinfo = 265,
  opt_dynamic_list = 266,
  opt_export_dynamic_symbol = 267,
  opt_export_dynamic_symbol_list = 268,
  opt_warn_common = 269,
  opt_warn_constructors = 270,
  opt_error_execstack = 271,
  opt_no_error_execstack = 272,
  opt_warn_execstack_objects = 273,
  opt_warn_execstack = 274,
  opt_no_warn_execstack = 275,
  opt_error_rwx_segments = 276,
  opt_no_error_rwx_segments = 277,
  opt_warn_rwx_segments = 278,
  opt_no_warn_rwx_segments = 279,
  opt_warn_multiple_gp = 280,
  opt_warn_once = 281,
  opt_warn_section_align = 282,
  opt_warn_textrel = 283,
  opt_warn_alternate_em = 284,
  opt_warn_unresolved_symbols = 285,
  opt_error_unresolved_symbols = 286,
  opt_whole_archive = 287,
  opt_wrap = 288,
  opt_ignore_unresolved_symbol = 289,
  opt_push_state = 290,
  opt_pop_state = 291,
  opt_print_memory_usage = 292,
  opt_orphan_handling = 293,
  opt_print_map_discarded = 294,
  opt_no_print_map_discarded = 295,
  opt_print_map_locals = 296,
  opt_no_print_map_locals = 297,
  opt_ctf_variables = 298,
  opt_no_ctf_variables = 299,
  opt_ctf_share_types = 300,
};

}  // namespace

// The columns are long name, argument kind, code returned, short letter, argument text, dash form
// and help text. Row order matters: a row without help text is printed as another spelling of the
// nearest row above that has one. A name such as "sysroot=<DIRECTORY>" still matches --sysroot=/x,
// because getopt accepts an unambiguous beginning of a name, while the help shows the whole text.
const linker_option_row linker_option_table[linker_option_count] = {
    {nullptr, required_argument, 'a', 'a', "KEYWORD", form_one, "Shared library control for HP/UX compatibility"},  // 0
    {"architecture", required_argument, 'A', 'A', "ARCH", form_only_two, "Set architecture"},  // 1
    {"format", required_argument, 'b', 'b', "TARGET", form_only_two, "Specify target for following input files"},  // 2
    {"mri-script", required_argument, 'c', 'c', "FILE", form_only_two, "Read MRI format linker script"},  // 3
    {"dc", no_argument, 'd', 'd', nullptr, form_one, "Force common symbols to be defined"},  // 4
    {"dp", no_argument, 'd', 0, nullptr, form_one, nullptr},  // 5
    {"dependency-file", required_argument, opt_dependency_file, 0, "FILE", form_two, "Write dependency file"},  // 6
    {"force-group-allocation", no_argument, opt_force_group_allocation, 0, nullptr, form_two, "Force group members out of groups"},  // 7
    {"entry", required_argument, 'e', 'e', "ADDRESS", form_two, "Set start address"},  // 8
    {"export-dynamic", no_argument, 'E', 'E', nullptr, form_two, "Export all dynamic symbols"},  // 9
    {"no-export-dynamic", no_argument, opt_no_export_dynamic, 0, nullptr, form_two, "Undo the effect of --export-dynamic"},  // 10
    {"enable-non-contiguous-regions", no_argument, opt_enable_non_contiguous_regions, 0, nullptr, form_two, "Enable support of non-contiguous memory regions"},  // 11
    {"enable-non-contiguous-regions-warnings", no_argument, opt_enable_non_contiguous_regions_warnings, 0, nullptr, form_two, "Enable warnings when --enable-non-contiguous-regions may cause unexpected behaviour"},  // 12
    {"disable-linker-version", no_argument, opt_disable_linker_version, 0, nullptr, form_two, "Disable the LINKER_VERSION linker script directive"},  // 13
    {"enable-linker-version", no_argument, opt_enable_linker_version, 0, nullptr, form_two, "Enable the LINKER_VERSION linker script directive"},  // 14
    {"EB", no_argument, opt_EB, 0, nullptr, form_one, "Link big-endian objects"},  // 15
    {"EL", no_argument, opt_EL, 0, nullptr, form_one, "Link little-endian objects"},  // 16
    {"auxiliary", required_argument, 'f', 'f', "SHLIB", form_two, "Auxiliary filter for shared object symbol table"},  // 17
    {"filter", required_argument, 'F', 'F', "SHLIB", form_two, "Filter for shared object symbol table"},  // 18
    {nullptr, no_argument, 'g', 'g', nullptr, form_one, "Ignored"},  // 19
    {"gpsize", required_argument, 'G', 'G', "SIZE", form_two, "Small data size (if no size, same as --shared)"},  // 20
    {"soname", required_argument, 'h', 'h', "FILENAME", form_one, "Set internal name of shared library"},  // 21
    {"dynamic-linker", required_argument, 'I', 'I', "PROGRAM", form_two, "Set PROGRAM as the dynamic linker to use"},  // 22
    {"no-dynamic-linker", no_argument, opt_no_dynamic_linker, 0, nullptr, form_two, "Produce an executable with no program interpreter header"},  // 23
    {"library", required_argument, 'l', 'l', "LIBNAME", form_two, "Search for library LIBNAME"},  // 24
    {"library-path", required_argument, 'L', 'L', "DIRECTORY", form_two, "Add DIRECTORY to library search path"},  // 25
    {"sysroot=<DIRECTORY>", required_argument, opt_sysroot, 0, nullptr, form_two, "Override the default sysroot location"},  // 26
    {nullptr, required_argument, 'm', 'm', "EMULATION", form_one, "Set emulation"},  // 27
    {"print-map", no_argument, 'M', 'M', nullptr, form_two, "Print map file on standard output"},  // 28
    {"nmagic", no_argument, 'n', 'n', nullptr, form_two, "Do not page align data"},  // 29
    {"omagic", no_argument, 'N', 'N', nullptr, form_only_two, "Do not page align data, do not make text readonly"},  // 30
    {"no-omagic", no_argument, opt_no_omagic, 0, nullptr, form_only_two, "Page align data, make text readonly"},  // 31
    {"output", required_argument, 'o', 'o', "FILE", form_only_two, "Set output file name"},  // 32
    {nullptr, required_argument, 'O', 'O', nullptr, form_one, "Optimize output file"},  // 33
    {"out-implib", required_argument, opt_out_implib, 0, "FILE", form_two, "Generate import library"},  // 34
    {"plugin", required_argument, opt_plugin, 0, "PLUGIN", form_one, "Load named plugin"},  // 35
    {"plugin-opt", required_argument, opt_plugin_opt, 0, "ARG", form_one, "Send arg to last-loaded plugin"},  // 36
    {"plugin-save-temps", no_argument, opt_plugin_save_temps, 0, nullptr, form_one, "Store plugin intermediate files permanently"},  // 37
    {"flto", optional_argument, opt_ignored, 0, nullptr, form_one, "Ignored for QCOMP LTO option compatibility"},  // 38
    {"flto-partition=", required_argument, opt_ignored, 0, nullptr, form_one, "Ignored for QCOMP LTO option compatibility"},  // 39
    {"fuse-tarnel=", required_argument, opt_ignored, 0, nullptr, form_one, "Ignored for QCOMP linker option compatibility"},  // 40
    {"map-whole-files", optional_argument, opt_ignored, 0, nullptr, form_two, "Ignored for fenvar option compatibility"},  // 41
    {"no-map-whole-files", optional_argument, opt_ignored, 0, nullptr, form_two, "Ignored for fenvar option compatibility"},  // 42
    {"Qy", no_argument, opt_ignored, 0, nullptr, form_one, "Ignored for SVR4 compatibility"},  // 43
    {"emit-relocs", no_argument, 'q', 'q', nullptr, form_two, "Generate relocations in final output"},  // 44
    {"relocatable", no_argument, 'r', 'r', nullptr, form_two, "Generate relocatable output"},  // 45
    {nullptr, no_argument, 'i', 'i', nullptr, form_one, nullptr},  // 46
    {"just-symbols", required_argument, 'R', 'R', "FILE", form_two, "Just link symbols (if directory, same as --rpath)"},  // 47
    {"remap-inputs-file", required_argument, opt_remap_inputs_file, 0, "FILE", form_two, "Provide a FILE containing input remapings"},  // 48
    {"remap-inputs", required_argument, opt_remap_inputs, 0, "PATTERN=FILE", form_two, "Remap input files matching PATTERN to FILE"},  // 49
    {"strip-all", no_argument, 's', 's', nullptr, form_two, "Strip all symbols"},  // 50
    {"strip-debug", no_argument, 'S', 'S', nullptr, form_two, "Strip debugging symbols"},  // 51
    {"strip-discarded", no_argument, opt_strip_discarded, 0, nullptr, form_two, "Strip symbols in discarded sections"},  // 52
    {"no-strip-discarded", no_argument, opt_no_strip_discarded, 0, nullptr, form_two, "Do not strip symbols in discarded sections"},  // 53
    {"trace", no_argument, 't', 't', nullptr, form_two, "Trace file opens"},  // 54
    {"script", required_argument, 'T', 'T', "FILE", form_two, "Read linker script"},  // 55
    {"default-script", required_argument, opt_default_script, 0, "FILE", form_two, "Read default linker script"},  // 56
    {"dT", required_argument, opt_default_script, 0, nullptr, form_one, nullptr},  // 57
    {"undefined", required_argument, 'u', 'u', "SYMBOL", form_two, "Start with undefined reference to SYMBOL"},  // 58
    {"require-defined", required_argument, opt_require_defined, 0, "SYMBOL", form_two, "Require SYMBOL be defined in the final output"},  // 59
    {"unique", optional_argument, opt_unique, 0, "[=SECTION]", form_two, "Don't merge input [SECTION | orphan] sections"},  // 60
    {"Ur", no_argument, opt_Ur, 0, nullptr, form_one, "Build global constructor/destructor tables"},  // 61
    {"version", no_argument, opt_version, 'v', nullptr, form_two, "Print version information"},  // 62
    {nullptr, no_argument, 'V', 'V', nullptr, form_one, "Print version and emulation information"},  // 63
    {"discard-all", no_argument, 'x', 'x', nullptr, form_two, "Discard all local symbols"},  // 64
    {"discard-locals", no_argument, 'X', 'X', nullptr, form_two, "Discard temporary local symbols (default)"},  // 65
    {"discard-none", no_argument, opt_discard_none, 0, nullptr, form_two, "Don't discard any local symbols"},  // 66
    {"trace-symbol", required_argument, 'y', 'y', "SYMBOL", form_two, "Trace mentions of SYMBOL"},  // 67
    {nullptr, required_argument, 'Y', 'Y', "PATH", form_one, "Default search path for Solaris compatibility"},  // 68
    {"start-group", no_argument, '(', '(', nullptr, form_two, "Start a group"},  // 69
    {"end-group", no_argument, ')', ')', nullptr, form_two, "End a group"},  // 70
    {"accept-unknown-input-arch", no_argument, opt_accept_unknown_input_arch, 0, nullptr, form_two, "Accept input files whose architecture cannot be determined"},  // 71
    {"no-accept-unknown-input-arch", no_argument, opt_no_accept_unknown_input_arch, 0, nullptr, form_two, "Reject input files whose architecture is unknown"},  // 72
    {"add-needed", no_argument, opt_add_needed, 0, nullptr, form_hidden, nullptr},  // 73
    {"no-add-needed", no_argument, opt_no_add_needed, 0, nullptr, form_hidden, nullptr},  // 74
    {"as-needed", no_argument, opt_as_needed, 0, nullptr, form_two, "Only set DT_NEEDED for following dynamic libs if used"},  // 75
    {"no-as-needed", no_argument, opt_no_as_needed, 0, nullptr, form_two, "Always set DT_NEEDED for dynamic libraries mentioned on" "\n                                " "the command line"},  // 76
    {"assert", required_argument, opt_assert, 0, "KEYWORD", form_one, "Ignored for SunOS compatibility"},  // 77
    {"Bdynamic", no_argument, opt_Bdynamic, 0, nullptr, form_one, "Link against shared libraries"},  // 78
    {"dy", no_argument, opt_Bdynamic, 0, nullptr, form_one, nullptr},  // 79
    {"call_shared", no_argument, opt_Bdynamic, 0, nullptr, form_one, nullptr},  // 80
    {"Bstatic", no_argument, opt_Bstatic, 0, nullptr, form_one, "Do not link against shared libraries"},  // 81
    {"dn", no_argument, opt_Bstatic, 0, nullptr, form_one, nullptr},  // 82
    {"non_shared", no_argument, opt_Bstatic, 0, nullptr, form_one, nullptr},  // 83
    {"static", no_argument, opt_Bstatic, 0, nullptr, form_one, nullptr},  // 84
    {"Bno-symbolic", no_argument, opt_Bno_symbolic, 0, nullptr, form_one, "Don't bind global references locally"},  // 85
    {"Bsymbolic", no_argument, opt_Bsymbolic, 0, nullptr, form_one, "Bind global references locally"},  // 86
    {"Bsymbolic-functions", no_argument, opt_Bsymbolic_functions, 0, nullptr, form_one, "Bind global function references locally"},  // 87
    {"check-sections", no_argument, opt_check_sections, 0, nullptr, form_two, "Check section addresses for overlaps (default)"},  // 88
    {"no-check-sections", no_argument, opt_no_check_sections, 0, nullptr, form_two, "Do not check section addresses for overlaps"},  // 89
    {"copy-dt-needed-entries", no_argument, opt_copy_dt_needed_entries, 0, nullptr, form_two, "Copy DT_NEEDED links mentioned inside DSOs that follow"},  // 90
    {"no-copy-dt-needed-entries", no_argument, opt_no_copy_dt_needed_entries, 0, nullptr, form_two, "Do not copy DT_NEEDED links mentioned inside DSOs that follow"},  // 91
    {"cref", no_argument, opt_cref, 0, nullptr, form_two, "Output cross reference table"},  // 92
    {"defsym", required_argument, opt_defsym, 0, "SYMBOL=EXPRESSION", form_two, "Define a symbol"},  // 93
    {"demangle", optional_argument, opt_demangle, 0, "[=STYLE]", form_two, "Demangle symbol names [using STYLE]"},  // 94
    {"disable-multiple-abs-defs", no_argument, opt_disable_multiple_abs_defs, 0, nullptr, form_two, "Do not allow multiple definitions with symbols included" "\n                                " "in filename invoked by -R or --just-symbols"},  // 95
    {"embedded-relocs", no_argument, opt_embedded_relocs, 0, nullptr, form_two, "Generate embedded relocs"},  // 96
    {"fatal-warnings", no_argument, opt_fatal_warnings, 0, nullptr, form_two, "Treat warnings as errors"},  // 97
    {"no-fatal-warnings", no_argument, opt_no_fatal_warnings, 0, nullptr, form_two, "Do not treat warnings as errors (default)"},  // 98
    {"fini", required_argument, opt_fini, 0, "SYMBOL", form_one, "Call SYMBOL at unload-time"},  // 99
    {"force-exe-suffix", no_argument, opt_force_exe_suffix, 0, nullptr, form_two, "Force generation of file with .exe suffix"},  // 100
    {"gc-sections", no_argument, opt_gc_sections, 0, nullptr, form_two, "Remove unused sections (on some targets)"},  // 101
    {"no-gc-sections", no_argument, opt_no_gc_sections, 0, nullptr, form_two, "Don't remove unused sections (default)"},  // 102
    {"print-gc-sections", no_argument, opt_print_gc_sections, 0, nullptr, form_two, "List removed unused sections on stderr"},  // 103
    {"no-print-gc-sections", no_argument, opt_no_print_gc_sections, 0, nullptr, form_two, "Do not list removed unused sections"},  // 104
    {"gc-keep-exported", no_argument, opt_gc_keep_exported, 0, nullptr, form_two, "Keep exported symbols when removing unused sections"},  // 105
    {"hash-size=<NUMBER>", required_argument, opt_hash_size, 0, nullptr, form_two, "Set default hash table size close to <NUMBER>"},  // 106
    {"help", no_argument, opt_help, 0, nullptr, form_two, "Print option help"},  // 107
    {"init", required_argument, opt_init, 0, "SYMBOL", form_one, "Call SYMBOL at load-time"},  // 108
    {"Map", required_argument, opt_Map, 0, "FILE/DIR", form_one, "Write a linker map to FILE or DIR/<outputname>.map"},  // 109
    {"no-define-common", no_argument, opt_no_define_common, 0, nullptr, form_two, "Do not define Common storage"},  // 110
    {"no-demangle", no_argument, opt_no_demangle, 0, nullptr, form_two, "Do not demangle symbol names"},  // 111
    {"no-keep-memory", no_argument, opt_no_keep_memory, 0, nullptr, form_two, "Use less memory and more disk I/O"},  // 112
    {"no-undefined", no_argument, opt_no_undefined, 0, nullptr, form_two, "Do not allow unresolved references in object files"},  // 113
    {"no-warnings", no_argument, 'w', 'w', nullptr, form_two, "Do not display any warning or error messages"},  // 114
    {"allow-shlib-undefined", no_argument, opt_allow_shlib_undefined, 0, nullptr, form_two, "Allow unresolved references in shared libraries"},  // 115
    {"no-allow-shlib-undefined", no_argument, opt_no_allow_shlib_undefined, 0, nullptr, form_two, "Do not allow unresolved references in shared libs"},  // 116
    {"allow-multiple-definition", no_argument, opt_allow_multiple_definition, 0, nullptr, form_two, "Allow multiple definitions"},  // 117
    {"error-handling-script", required_argument, opt_error_handling_script, 0, "SCRIPT", form_two, "Provide a script to help with undefined symbol errors"},  // 118
    {"undefined-version", no_argument, opt_undefined_version, 0, nullptr, form_only_two, "Allow undefined version"},  // 119
    {"no-undefined-version", no_argument, opt_no_undefined_version, 0, nullptr, form_two, "Disallow undefined version"},  // 120
    {"default-symver", no_argument, opt_default_symver, 0, nullptr, form_two, "Create default symbol version"},  // 121
    {"default-imported-symver", no_argument, opt_default_imported_symver, 0, nullptr, form_two, "Create default symbol version for imported symbols"},  // 122
    {"no-warn-mismatch", no_argument, opt_no_warn_mismatch, 0, nullptr, form_two, "Don't warn about mismatched input files"},  // 123
    {"no-warn-search-mismatch", no_argument, opt_no_warn_search_mismatch, 0, nullptr, form_two, "Don't warn on finding an incompatible library"},  // 124
    {"no-whole-archive", no_argument, opt_no_whole_archive, 0, nullptr, form_two, "Turn off --whole-archive"},  // 125
    {"noinhibit-exec", no_argument, opt_noinhibit_exec, 0, nullptr, form_two, "Create an output file even if errors occur"},  // 126
    {"noinhibit_exec", no_argument, opt_noinhibit_exec, 0, nullptr, form_hidden, nullptr},  // 127
    {"nostdlib", no_argument, opt_nostdlib, 0, nullptr, form_one, "Only use library directories specified on" "\n                                " "the command line"},  // 128
    {"oformat", required_argument, opt_oformat, 0, "TARGET", form_only_two, "Specify target of output file"},  // 129
    {"print-output-format", no_argument, opt_print_output_format, 0, nullptr, form_two, "Print default output format"},  // 130
    {"print-sysroot", no_argument, opt_print_sysroot, 0, nullptr, form_two, "Print current sysroot"},  // 131
    {"qmagic", no_argument, opt_ignored, 0, nullptr, form_one, "Ignored for Linux compatibility"},  // 132
    {"reduce-memory-overheads", no_argument, opt_reduce_memory_overheads, 0, nullptr, form_two, "Reduce memory overheads, possibly taking much longer"},  // 133
    {"max-cache-size=SIZE", required_argument, opt_max_cache_size, 0, nullptr, form_two, "Set the maximum cache size to SIZE bytes"},  // 134
    {"relax", no_argument, opt_relax, 0, nullptr, form_two, "Reduce code size by using target specific optimizations"},  // 135
    {"no-relax", no_argument, opt_no_relax, 0, nullptr, form_two, "Do not use relaxation techniques to reduce code size"},  // 136
    {"retain-symbols-file", required_argument, opt_retain_symbols_file, 0, "FILE", form_two, "Keep only symbols listed in FILE"},  // 137
    {"rpath", required_argument, opt_rpath, 0, "PATH", form_one, "Set runtime shared library search path"},  // 138
    {"rpath-link", required_argument, opt_rpath_link, 0, "PATH", form_one, "Set link time shared library search path"},  // 139
    {"shared", no_argument, opt_shared, 0, nullptr, form_one, "Create a shared library"},  // 140
    {"Bshareable", no_argument, opt_shared, 0, nullptr, form_one, nullptr},  // 141
    {"pie", no_argument, opt_pie, 0, nullptr, form_one, "Create a position independent executable"},  // 142
    {"pic-executable", no_argument, opt_pie, 0, nullptr, form_two, nullptr},  // 143
    {"no-pie", no_argument, opt_no_pie, 0, nullptr, form_one, "Create a position dependent executable (default)"},  // 144
    {"sort-common", optional_argument, opt_sort_common, 0, "[=ascending|descending]", form_two, "Sort common symbols by alignment [in specified order]"},  // 145
    {"sort_common", no_argument, opt_sort_common, 0, nullptr, form_hidden, nullptr},  // 146
    {"sort-section", required_argument, opt_sort_section, 0, "name|alignment", form_two, "Sort sections by name or maximum alignment"},  // 147
    {"section-ordering-file", required_argument, opt_section_ordering_file, 0, "FILE", form_two, "Sort sections by statements in FILE"},  // 148
    {"spare-dynamic-tags", required_argument, opt_spare_dynamic_tags, 0, "COUNT", form_two, "How many tags to reserve in .dynamic section"},  // 149
    {"split-by-file", optional_argument, opt_split_by_file, 0, "[=SIZE]", form_two, "Split output sections every SIZE octets"},  // 150
    {"split-by-reloc", optional_argument, opt_split_by_reloc, 0, "[=COUNT]", form_two, "Split output sections every COUNT relocs"},  // 151
    {"stats", no_argument, opt_stats, 0, nullptr, form_two, "Print memory usage statistics"},  // 152
    {"target-help", no_argument, opt_target_help, 0, nullptr, form_two, "Display target specific options"},  // 153
    {"task-link", required_argument, opt_task_link, 0, "SYMBOL", form_two, "Do task level linking"},  // 154
    {"traditional-format", no_argument, opt_traditional_format, 0, nullptr, form_two, "Use same format as native linker"},  // 155
    {"section-start", required_argument, opt_section_start, 0, "SECTION=ADDRESS", form_two, "Set address of named section"},  // 156
    {"image-base", required_argument, opt_image_base, 0, "ADDRESS", form_two, "Set image base address"},  // 157
    {"Tbss", required_argument, opt_Tbss, 0, "ADDRESS", form_one, "Set address of .bss section"},  // 158
    {"Tdata", required_argument, opt_Tdata, 0, "ADDRESS", form_one, "Set address of .data section"},  // 159
    {"Ttext", required_argument, opt_Ttext, 0, "ADDRESS", form_one, "Set address of .text section"},  // 160
    {"Ttext-segment", required_argument, opt_Ttext_segment, 0, "ADDRESS", form_one, "Set address of text segment"},  // 161
    {"Trodata-segment", required_argument, opt_Trodata_segment, 0, "ADDRESS", form_one, "Set address of rodata segment"},  // 162
    {"Tldata-segment", required_argument, opt_Tldata_segment, 0, "ADDRESS", form_one, "Set address of ldata segment"},  // 163
    {"unresolved-symbols=<method>", required_argument, opt_unresolved_symbols, 0, nullptr, form_two, "How to handle unresolved symbols.  <method> is:" "\n                                " "ignore-all, report-all, ignore-in-object-files," "\n                                " "ignore-in-shared-libs"},  // 164
    {"verbose", optional_argument, opt_verbose, 0, "[=NUMBER]", form_two, "Output lots of information during link"},  // 165
    {"dll-verbose", no_argument, opt_verbose, 0, nullptr, form_hidden, nullptr},  // 166
    {"version-script", required_argument, opt_version_script, 0, "FILE", form_two, "Read version information script"},  // 167
    {"version-exports-section", required_argument, opt_version_exports_section, 0, "SYMBOL", form_two, "Take export symbols list from .exports, using" "\n                                " "SYMBOL as the version."},  // 168
    {"dynamic-list-data", no_argument, opt_dynamic_list_data, 0, nullptr, form_two, "Add data symbols to dynamic list"},  // 169
    {"dynamic-list-cpp-new", no_argument, opt_dynamic_list_cpp_new, 0, nullptr, form_two, "Use C++ operator new/delete dynamic list"},  // 170
    {"dynamic-list-cpp-typeinfo", no_argument, opt_dynamic_list_cpp_typeinfo, 0, nullptr, form_two, "Use C++ typeinfo dynamic list"},  // 171
    {"dynamic-list", required_argument, opt_dynamic_list, 0, "FILE", form_two, "Read dynamic list"},  // 172
    {"export-dynamic-symbol", required_argument, opt_export_dynamic_symbol, 0, "SYMBOL", form_only_two, "Export the specified symbol"},  // 173
    {"export-dynamic-symbol-list", required_argument, opt_export_dynamic_symbol_list, 0, "FILE", form_only_two, "Read export dynamic symbol list"},  // 174
    {"warn-common", no_argument, opt_warn_common, 0, nullptr, form_two, "Warn about duplicate common symbols"},  // 175
    {"warn-constructors", no_argument, opt_warn_constructors, 0, nullptr, form_two, "Warn if global constructors/destructors are seen"},  // 176
    {"error-execstack", no_argument, opt_error_execstack, 0, nullptr, form_two, nullptr},  // 177
    {"no-error-execstack", no_argument, opt_no_error_execstack, 0, nullptr, form_two, nullptr},  // 178
    {"warn-execstack-objects", no_argument, opt_warn_execstack_objects, 0, nullptr, form_two, nullptr},  // 179
    {"warn-execstack", no_argument, opt_warn_execstack, 0, nullptr, form_two, nullptr},  // 180
    {"no-warn-execstack", no_argument, opt_no_warn_execstack, 0, nullptr, form_two, nullptr},  // 181
    {"error-rwx-segments", no_argument, opt_error_rwx_segments, 0, nullptr, form_two, nullptr},  // 182
    {"no-error-rwx-segments", no_argument, opt_no_error_rwx_segments, 0, nullptr, form_two, nullptr},  // 183
    {"warn-rwx-segments", no_argument, opt_warn_rwx_segments, 0, nullptr, form_two, nullptr},  // 184
    {"no-warn-rwx-segments", no_argument, opt_no_warn_rwx_segments, 0, nullptr, form_two, nullptr},  // 185
    {"warn-multiple-gp", no_argument, opt_warn_multiple_gp, 0, nullptr, form_two, "Warn if the multiple GP values are used"},  // 186
    {"warn-once", no_argument, opt_warn_once, 0, nullptr, form_two, "Warn only once per undefined symbol"},  // 187
    {"warn-section-align", no_argument, opt_warn_section_align, 0, nullptr, form_two, "Warn if start of section changes due to alignment"},  // 188
    {"warn-textrel", no_argument, opt_warn_textrel, 0, nullptr, form_two, "Warn if output has DT_TEXTREL"},  // 189
    {"warn-shared-textrel", no_argument, opt_warn_textrel, 0, nullptr, form_hidden, nullptr},  // 190
    {"warn-alternate-em", no_argument, opt_warn_alternate_em, 0, nullptr, form_two, "Warn if an object has alternate ELF machine code"},  // 191
    {"warn-unresolved-symbols", no_argument, opt_warn_unresolved_symbols, 0, nullptr, form_two, "Report unresolved symbols as warnings"},  // 192
    {"error-unresolved-symbols", no_argument, opt_error_unresolved_symbols, 0, nullptr, form_two, "Report unresolved symbols as errors"},  // 193
    {"whole-archive", no_argument, opt_whole_archive, 0, nullptr, form_two, "Include all objects from following archives"},  // 194
    {"wrap", required_argument, opt_wrap, 0, "SYMBOL", form_two, "Use wrapper functions for SYMBOL"},  // 195
    {"ignore-unresolved-symbol", required_argument, opt_ignore_unresolved_symbol, 0, "SYMBOL", form_two, "Unresolved SYMBOL will not cause an error or warning"},  // 196
    {"push-state", no_argument, opt_push_state, 0, nullptr, form_two, "Push state of flags governing input file handling"},  // 197
    {"pop-state", no_argument, opt_pop_state, 0, nullptr, form_two, "Pop state of flags governing input file handling"},  // 198
    {"print-memory-usage", no_argument, opt_print_memory_usage, 0, nullptr, form_two, "Report target memory usage"},  // 199
    {"orphan-handling", required_argument, opt_orphan_handling, 0, "=MODE", form_two, "Control how orphan sections are handled."},  // 200
    {"print-map-discarded", no_argument, opt_print_map_discarded, 0, nullptr, form_two, "Show discarded sections in map file output (default)"},  // 201
    {"no-print-map-discarded", no_argument, opt_no_print_map_discarded, 0, nullptr, form_two, "Do not show discarded sections in map file output"},  // 202
    {"print-map-locals", no_argument, opt_print_map_locals, 0, nullptr, form_two, "Show local symbols in map file output"},  // 203
    {"no-print-map-locals", no_argument, opt_no_print_map_locals, 0, nullptr, form_two, "Do not show local symbols in map file output (default)"},  // 204
    {"ctf-variables", no_argument, opt_ctf_variables, 0, nullptr, form_two, "Emit names and types of static variables in CTF"},  // 205
    {"no-ctf-variables", no_argument, opt_no_ctf_variables, 0, nullptr, form_two, "Do not emit names and types of static variables in CTF"},  // 206
    {"ctf-share-types=<method>", required_argument, opt_ctf_share_types, 0, nullptr, form_two, "How to share CTF types between translation units." "\n                                " "<method> is: share-unconflicted (default)," "\n                                " "             share-duplicated"},  // 207
};

namespace {

// State of one parse.
struct parse_state {
  // Index of the word being parsed, or -1 before the first. While optind still equals it, the
  // matcher is inside a cluster of letters.
  int last_index = -1;
  // Number of "(" not yet closed; finish_parse closes what is left.
  int open_groups = 0;
  int symbolic = 0;      // 0 none, 1 all, 2 functions
  int dynamic_list = 0;  // 0 none, 1 data, 2 list
  // Patterns from --export-dynamic-symbol and its list form. They stay apart from the script's
  // dynamic list until finish_export_lists knows the output type.
  version_node *export_list = nullptr;
  // Owned copy of the last -Y argument, split and freed in finish_parse.
  char *y_path = nullptr;
  int defsym_count = 0;
};

// The -Bsymbolic family just overwrites the request, so the last one given wins; its effect on the
// link is settled after the last word.
enum : int { symbolic_none = 0, symbolic_all = 1, symbolic_functions = 2 };
// Data outranks list: set_dynamic_list_request does not lower it, so the order of the two kinds of
// option makes no difference.
enum : int { dynamic_list_none = 0, dynamic_list_data = 1, dynamic_list_list = 2 };

// The early ends of a run (help, version): through the messages' exit when a
// caller set one, so that a test or fuzzer regains control.
[[noreturn]] void end_run(link_context &context, int status)
{
  // Should the hook return, the normal exit below still ends the run, so callers can rely on not
  // getting control back.
  if (context.messages.fatal_exit)
    context.messages.fatal_exit(status);
  exit_with_cleanup(status);
}

[[noreturn]] void fatal_usage(link_context &context)
{
  report_message(context.messages, "%F%P: use the --help option for usage information\n");
  abort();  // %F does not return
}

// A number with the base prefixes (0x, 0); false when text is left over.
bool parse_based_number(const char *text, unsigned long long &value)
{
  char *end;
  // Cleared first so that a caller can test errno for ERANGE after the call, as
  // --spare-dynamic-tags does.
  errno = 0;
  // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10.
  value = strtoull(text, &end, 0);
  // Text without digits leaves `end` at the start and is refused, as is "12k", where `end` stops
  // at the k.
  return end != text && *end == '\0';
}

// Changes one bit of the current input flags, the same word that --push-state saves and
// --pop-state brings back.
void set_input_flag(link_context &context, uint16_t flag, bool on)
{
  uint16_t &flags = context.script.lang.input_flags;
  // The operators work on int, so the result is cast back to 16 bits. Clearing 0b0010 in 0b0110
  // leaves 0b0100.
  flags = on ? uint16_t(flags | flag) : uint16_t(flags & ~flag);
}

// Catches -r given after -shared or -pie. The other order is caught in make_shared and make_pie,
// so between them the conflict is found whichever comes first.
void check_relocatable_conflict(link_context &context)
{
  unsigned kind = context.info.output_type;
  if (kind == vexa_link_output_shared || kind == vexa_link_output_pie)
    report_message(context.messages, "%F%P: -r and %s may not be used together\n",
                   kind == vexa_link_output_shared ? "-shared" : "-pie");
}

// Common part of -r, -i, -Ur and --task-link; the last two ask for constructor tables. As the flag
// is assigned rather than added, -r after -Ur turns the tables off again.
void make_relocatable(link_context &context, bool build_constructors)
{
  // Has to come before the assignment below, which would wipe out the earlier -shared or -pie it
  // looks for.
  check_relocatable_conflict(context);
  context.info.output_type = vexa_link_output_relocatable;
  context.config.build_constructors = build_constructors;
  // Paging, read-only text and dynamic inputs are switched off together, the same three settings
  // that -N clears.
  context.config.magic_demand_paged = false;
  context.config.text_read_only = false;
  set_input_flag(context, input_dynamic, false);
}

// Refuses the request when the configuration has no shared library support or when -r came first;
// otherwise it sets the output type and relaxes the defaults for unresolved symbols.
void make_shared(link_context &context)
{
  if (!context.config.has_shared)
    report_message(context.messages, "%F%P: -shared not supported\n");
  if (context.info.output_type == vexa_link_output_relocatable)
    report_message(context.messages, "%F%P: -r and %s may not be used together\n", "-shared");
  context.info.output_type = vexa_link_output_shared;
  // Only a policy not yet chosen becomes "ignore", so --no-undefined before -shared keeps its
  // effect, and after it simply overwrites this. finish_parse later turns what is still unset into
  // "diagnose".
  if (context.info.unresolved_in_objects == vexa_report_unset)
    context.info.unresolved_in_objects = vexa_report_ignore;
  if (context.info.unresolved_in_shared_libs == vexa_report_unset)
    context.info.unresolved_in_shared_libs = vexa_report_ignore;
}

// Unlike make_shared it leaves the unresolved-symbol policies alone, so a position independent
// executable gets the "diagnose" default from finish_parse.
void make_pie(link_context &context)
{
  if (!context.config.has_shared)
    report_message(context.messages, "%F%P: -pie not supported\n");
  if (context.info.output_type == vexa_link_output_relocatable)
    report_message(context.messages, "%F%P: -r and %s may not be used together\n", "-pie");
  context.info.output_type = vexa_link_output_pie;
}

// A hexadecimal address, with or without 0x; junk after it is fatal.
uint64_t parse_hex_address(link_context &context, const char *text)
{
  char *end;
  // The base is fixed at 16, so "400000" means 0x400000, not four hundred thousand as the other
  // numeric options would read it.
  uint64_t value = vexa_parse_address(text, &end, 16);
  if (*end != '\0')
    report_message(context.messages, "%F%P: invalid hex number `%s'\n", text);
  return value;
}

// The name is copied into the script's memory because callers may pass a short-lived string.
// `segment` is null when the address belongs to a plain section.
void add_address_statement(link_context &context, const char *name, uint64_t value, segment_type *segment)
{
  script_context &script = context.script;
  lang_new_address_statement(script, lang_strdup(script, name), expr_new_int(script, value), segment);
}

// Takes SECTION=ADDRESS and splits at the first "=". ".vec=8000" gives the section .vec the
// address 0x8000; "=8000" and ".vec=" are both fatal.
void set_section_start(link_context &context, const char *text)
{
  const char *equals = strchr(text, '=');
  if (!equals)
    report_message(context.messages, "%F%P: invalid argument to option \"--section-start\"\n");
  if (equals == text || equals[1] == '\0')
    report_message(context.messages, "%F%P: missing argument(s) to option \"--section-start\"\n");
  uint64_t value = parse_hex_address(context, equals + 1);
  // The bytes before "=" need a string of their own, since the argument has no NUL there.
  std::string name(text, equals);
  add_address_statement(context, name.c_str(), value, nullptr);
}

// Appends path as a new component of *list; with look_up, only when it is
// not already one.
void append_path_component(link_context &context, char **list, const char *path, bool look_up)
{
  char separator = context.config.rpath_separator;
  // The first path becomes the list without a separator in front, so the list does not start with
  // an empty element.
  if (!*list) {
    *list = checked_strdup(path);
    return;
  }
  if (look_up) {
    size_t length = strlen(path);
    for (const char *component = *list;;) {
      // A match has to end where the component ends. With "/usr/lib64" in the list, "/usr/lib"
      // agrees for its 8 characters, but the next one is "6", so it counts as new.
      if (strncmp(component, path, length) == 0 &&
          (component[length] == separator || component[length] == '\0'))
        return;
      component = strchr(component, separator);
      if (!component)
        break;
      // Steps over the separator to the first character of the next component.
      ++component;
    }
  }
  // The joined text is built before the old list is freed, because it is made from it.
  char *joined = checked_asprintf("%s%c%s", *list, separator, path);
  free(*list);
  *list = joined;
}

// The level is optional. --verbose alone leaves report_plugin_symbols as it was, --verbose=1
// clears it and --verbose=2 sets it; text that is no number is fatal.
void take_verbose(link_context &context, const char *level)
{
  print_version_banner(1);
  // Records that the banner is out, as the -v and -V cases do.
  context.settings.version_printed = true;
  context.settings.verbose = true;
  context.config.overflow_report_limit = -2;
  if (level) {
    unsigned long long value;
    if (!parse_based_number(level, value))
      report_message(context.messages, "%F%P: invalid number `%s'\n", level);
    context.config.report_plugin_symbols = value > 1;
  }
}

void take_sort_common(link_context &context, const char *argument)
{
  // No argument means descending, so --sort-common and --sort-common=descending both store 2, and
  // ascending stores 1.
  if (!argument || strcmp(argument, "descending") == 0)
    context.config.sort_common = 2;
  else if (strcmp(argument, "ascending") == 0)
    context.config.sort_common = 1;
  else
    report_message(context.messages, "%F%P: invalid common section sorting option: %s\n", argument);
}

void set_dynamic_list_request(parse_state &state)
{
  // An earlier --dynamic-list-data stays in force, since it asks for more than a list does.
  if (state.dynamic_list != dynamic_list_data)
    state.dynamic_list = dynamic_list_list;
}

// Parses a file of dynamic list syntax into the list that `target` points to, which is either the
// script's own dynamic list or the separate export list of this parse.
void parse_dynamic_list_file(link_context &context, const char *name, version_node **target)
{
  script_context &script = context.script;
  // Kept and put back at the end, so that reading a list does not change which script file counts
  // as the current one for a later -T.
  FILE *saved = context.script_file;
  FILE *stream = open_command_file(context, name);
  // The parser finds its destination through this shared pointer, so it is redirected for the
  // length of the parse and then restored.
  version_node **saved_target = script.versions.dynamic_list_target;
  script.versions.dynamic_list_target = target;
  parse_script_file(script, stream, name, parser_mode_dynamic_list);
  script.versions.dynamic_list_target = saved_target;
  context.script_file = saved;
}

// Makes one pattern from the name and appends it to the export list. Nothing reaches the script's
// dynamic list until finish_export_lists.
void add_export_symbol(link_context &context, parse_state &state, const char *name)
{
  script_context &script = context.script;
  version_pattern *pattern = version_new_pattern(script, nullptr, name, nullptr, false);
  dynamic_list_append(script, &state.export_list, pattern);
}

// One accepted keyword and the number it stands for. Values must not be negative, as lookup_name
// returns -1 for text it does not find.
struct named_value {
  const char *name;
  int value;
};

// Looks text up in a table of names; -1 when none matches.
template <size_t N>
int lookup_name(const named_value (&table)[N], const char *text, bool ignore_case)
{
  // The match is on the whole word, so abbreviations are refused; of the callers, only
  // --orphan-handling ignores case.
  for (const named_value &entry : table)
    if ((ignore_case ? strcasecmp(entry.name, text) : strcmp(entry.name, text)) == 0)
      return entry.value;
  return -1;
}

// The numbers go straight into config.orphan_handling, so they must keep the meaning its readers
// give them.
constexpr named_value orphan_modes[] = {{"place", 0}, {"discard", 1}, {"warn", 2}, {"error", 3}};
// Each value packs two policies: the high four bits for object files and the low four for shared
// libraries, with 1 for ignore and 2 for report. "ignore-in-object-files" is 0x12, so objects
// ignore and libraries report.
constexpr named_value unresolved_methods[] = {
    {"ignore-all", 0x11}, {"report-all", 0x22}, {"ignore-in-object-files", 0x12}, {"ignore-in-shared-libs", 0x21}};
// Only membership counts here. The values are all 0 because the option has no effect beyond
// refusing other keywords.
constexpr named_value assert_keywords[] = {
    {"definitions", 0}, {"nodefinitions", 0}, {"nosymbolic", 0}, {"pure-text", 0}};
constexpr named_value ctf_share_methods[] = {{"share-unconflicted", 0}, {"share-duplicated", 1}};
// "default" means the same as "shared": both let the following inputs be dynamic.
constexpr named_value hpux_link_kinds[] = {{"archive", 0}, {"shared", 1}, {"default", 1}};
constexpr named_value section_sorts[] = {{"name", 1}, {"alignment", 2}};

// Acts on one option code; false when the code has no meaning here.
bool take_linker_option(link_context &context, parse_state &state, int code, int argc, char **argv)
{
  linker_config &config = context.config;
  command_line_settings &settings = context.settings;
  vexa_link_info &info = context.info;
  script_context &script = context.script;
  lang_state &lang = script.lang;
  // getopt's argument of the current option, null when there is none or an optional one was left
  // out. It points into argv or into a word kept in owned_texts, which is why fields such as
  // map_filename can hold it without a copy.
  const char *argument = optarg;
  unsigned long long number;
  switch (code) {
  // A word that is no option. The matcher hands these over in their place on the command line, so
  // the input is added under the flags in force at that point.
  case 1:
    lang_add_input_file_entry(script, argument, lang_input_file_is_file_enum, nullptr);
    break;
  case 'a': {
    int dynamic = lookup_name(hpux_link_kinds, argument, false);
    if (dynamic < 0)
      report_message(context.messages, "%F%P: unrecognized -a option `%s'\n", argument);
    set_input_flag(context, input_dynamic, dynamic == 1);
    break;
  }
  case 'A': add_search_arch(context, argument); break;
  // Text handed to the script is copied into the script's own memory first, here and in the other
  // cases that call lang_strdup.
  case 'b': lang_new_target_statement(script, lang_strdup(script, argument)); break;
  case 'c': {
    FILE *stream = open_command_file(context, argument);
    parse_script_file(script, stream, argument, parser_mode_mri);
    break;
  }
  // The setting is kept in two places, once for the command line and once for the script state,
  // and both have to change together. The same holds for group allocation, byte order and common
  // definitions.
  case 'd': settings.force_common_definition = true; lang.force_common_definition = true; break;
  case opt_dependency_file: config.dependency_file = argument; break;
  case opt_force_group_allocation:
    settings.force_group_allocation = true;
    lang.force_group_allocation = true;
    break;
  case 'e': lang_set_entry_symbol(script, lang_strdup(script, argument), true); break;
  case 'E': info.export_dynamic = 1; break;
  case opt_no_export_dynamic: info.export_dynamic = 0; break;
  case opt_enable_non_contiguous_regions: info.non_contiguous_regions = 1; break;
  case opt_enable_non_contiguous_regions_warnings: info.non_contiguous_regions_warnings = 1; break;
  case opt_disable_linker_version: lang.linker_version_enabled = false; break;
  case opt_enable_linker_version: lang.linker_version_enabled = true; break;
  case opt_EB: settings.endian_choice = 1; lang.endian_choice = 1; break;
  case opt_EL: settings.endian_choice = 2; lang.endian_choice = 2; break;
  case 'f': {
    // The filters form a null-terminated array, which grows by one for each -f. Two present
    // entries need room for four pointers: the old two, the new one and the null.
    int count = argv_count(settings.auxiliary_filters);
    settings.auxiliary_filters =
        static_cast<char **>(checked_realloc(settings.auxiliary_filters, sizeof(char *) * (count + 2)));
    settings.auxiliary_filters[count] = checked_strdup(argument);
    settings.auxiliary_filters[count + 1] = nullptr;
    break;
  }
  case 'F': settings.filter_shlib = checked_strdup(argument); break;
  case 'g': break;
  case 'G':
    // A -G without a number has become --shared in rewrite_words before the scan, so what fails
    // here is text such as "8x" that starts with a digit but does not end as a number.
    if (!parse_based_number(argument, number))
      report_message(context.messages, "%F%P: invalid number `%s'\n", argument);
    config.small_data_size = int(number);
    break;
  case 'h':
    // An empty name does not replace a good one. With no earlier name it is stored for now, and
    // finish_parse drops it with a message if no later -h replaces it.
    if (*argument == '\0' && settings.soname && *settings.soname) {
      report_message(context.messages, "%P: SONAME must not be empty string; keeping previous one\n");
      break;
    }
    free(settings.soname);
    settings.soname = checked_strdup(argument);
    break;
  case 'I':
    // The last interpreter wins, and naming one cancels an earlier --no-dynamic-linker. That
    // choice is held in two flags, so both are reset.
    free(settings.interpreter);
    settings.interpreter = checked_strdup(argument);
    context.emulation_options.no_interpreter = false;
    info.no_interpreter = 0;
    break;
  // Sets the same two flags the other way. The interpreter's name is kept, but the flags now say
  // not to use one.
  case opt_no_dynamic_linker: info.no_interpreter = 1; context.emulation_options.no_interpreter = true; break;
  case 'l': lang_add_input_file_entry(script, argument, lang_input_file_is_l_enum, nullptr); break;
  case 'L': add_library_search_dir(context, argument, true); break;
  // Nothing is done here. The case exists because a code that ends in the default branch would
  // stop the run with the usage message.
  case opt_sysroot: break;
  case 'm': break;
  // "-" stands for standard output, and finish_map_filename passes it through without looking for
  // such a file.
  case 'M': config.map_filename = "-"; break;
  // -n and -N differ in one setting: -n keeps the text read-only and -N does not. Both turn off
  // demand paging and dynamic inputs.
  case 'n':
    config.text_read_only = true;
    config.magic_demand_paged = false;
    set_input_flag(context, input_dynamic, false);
    break;
  case 'N':
    config.text_read_only = false;
    config.magic_demand_paged = false;
    set_input_flag(context, input_dynamic, false);
    break;
  // Restores both page settings. The dynamic input flag that -n or -N cleared stays cleared, and
  // -Bdynamic is what sets it again.
  case opt_no_omagic:
    config.text_read_only = true;
    config.magic_demand_paged = true;
    break;
  case 'o': lang_set_output_file_name(script, lang_strdup(script, argument), false); break;
  // Any number but zero turns optimization on: -O2 and -O1 give the same result, -O0 turns it off,
  // and text that does not start with a number counts as zero.
  case 'O': info.optimize = strtoull(argument, nullptr, 0) != 0; break;
  case opt_out_implib: free(settings.out_implib); settings.out_implib = checked_strdup(argument); break;
  case opt_plugin: plugin_load_seam(context, argument); break;
  case opt_plugin_opt:
    if (!plugin_option_seam(context, argument))
      report_message(context.messages, "%F%P: bad -plugin-opt option\n");
    break;
  case opt_plugin_save_temps: config.plugin_save_temps = true; break;
  case opt_ignored: break;
  case 'q': info.emit_relocations = 1; break;
  case 'r':
  case 'i':
    // If the matcher has not moved past this word, more characters follow the r, as in "-rfoo".
    // Such a word is refused as a whole rather than read as -r plus further letters.
    if (optind == state.last_index)
      report_message(context.messages, "%F%P: unrecognised option: %s\n", argv[optind]);
    make_relocatable(context, false);
    break;
  case 'R': {
    struct stat status;
    // A directory is taken as a run path, as with -rpath. Everything else, a name that cannot be
    // examined included, becomes an input from which only the symbols are used.
    if (stat(argument, &status) == 0 && S_ISDIR(status.st_mode))
      append_path_component(context, &settings.rpath, argument, true);
    else
      lang_add_input_file_entry(script, argument, lang_input_file_is_symbols_only_enum, nullptr);
    break;
  }
  case opt_remap_inputs_file:
    if (!read_remap_file(context, argument))
      report_message(context.messages, "%F%P: failed to add remap file %s\n", argument);
    break;
  case opt_remap_inputs: {
    // Split at the first "=": "*.o=empty.o" maps the pattern "*.o" to the file "empty.o". The part
    // after the sign is passed on as it stands, even when nothing follows.
    const char *equals = strchr(argument, '=');
    if (!equals)
      report_message(context.messages, "%F%P: invalid argument to option --remap-inputs\n");
    std::string pattern(argument, equals);
    add_input_remap(context, pattern.c_str(), equals + 1);
    break;
  }
  // -s and -S write the same field, so the later one wins. Under -r, finish_parse weakens "strip
  // all" again.
  case 's': info.strip_mode = vexa_strip_all; break;
  case 'S': info.strip_mode = vexa_strip_debugger; break;
  case opt_strip_discarded: info.strip_discarded = 1; break;
  case opt_no_strip_discarded: info.strip_discarded = 0; break;
  // Counted rather than set, so a repeated -t can be told from a single one.
  case 't': ++settings.trace_files; break;
  case 'T': {
    // Known before the parse: an INSERT in the script goes back to it.
    context.previous_script_file = context.script_file;
    FILE *stream = open_script_file(context, argument);
    parse_script_file(script, stream, argument, parser_mode_script);
    break;
  }
  case opt_default_script: free(settings.default_script); settings.default_script = checked_strdup(argument); break;
  case 'u': lang_add_undefined_symbol(script, lang_strdup(script, argument)); break;
  case opt_require_defined: lang_add_required_symbol(script, lang_strdup(script, argument)); break;
  case opt_unique:
    // With a name, one more section is kept unmerged; without one, the choice covers all orphan
    // sections.
    if (argument)
      lang_add_unique_section_name(script, lang_strdup(script, argument));
    else
      config.unique_orphan_sections = true;
    break;
  case opt_Ur: make_relocatable(context, true); break;
  // end_run does not return, so control cannot run on into the next case. The same goes for the
  // other cases that end with it.
  case opt_version: print_version_banner(2); end_run(context, 0);
  // Unlike --version, -v and -V print and let the link go on; version_printed records that the
  // banner has been shown.
  case 'v': print_version_banner(0); settings.version_printed = true; break;
  case 'V':
    print_version_banner(1);
    settings.version_printed = true;
    break;
  // discard_given marks an explicit choice. finish_parse tests it before it picks a discard mode
  // of its own for a stripped relocatable link.
  case 'x': info.discard_mode = vexa_discard_all; context.discard_given = true; break;
  case 'X': info.discard_mode = vexa_discard_l; context.discard_given = true; break;
  case opt_discard_none: info.discard_mode = vexa_discard_none; context.discard_given = true; break;
  case 'y': add_trace_symbol(context, argument); break;
  case 'Y':
    free(state.y_path);
    // A leading "P," is dropped: "P,/a:/b" is kept as "/a:/b". The directories are added only in
    // finish_parse, so they come after every -L of the command line, and a later -Y replaces an
    // earlier one.
    state.y_path = checked_strdup(strncmp(argument, "P,", 2) == 0 ? argument + 2 : argument);
    break;
  case '(':
    // The script keeps the group itself; the counter beside it lets a stray ")" be refused here
    // and a missing one be supplied at the end of the parse.
    lang_begin_group(script);
    ++state.open_groups;
    break;
  case ')':
    if (state.open_groups == 0)
      report_message(context.messages, "%F%P: group ended before it began (--help for usage)\n");
    lang_end_group(script);
    --state.open_groups;
    break;
  case opt_accept_unknown_input_arch: settings.accept_unknown_input_arch = true; break;
  case opt_no_accept_unknown_input_arch: settings.accept_unknown_input_arch = false; break;
  // An older spelling with the same effect as --copy-dt-needed-entries. The two are separate
  // codes, unlike most aliases in the table, which share one.
  case opt_add_needed:
  case opt_copy_dt_needed_entries: set_input_flag(context, input_needed_for_dynamic, true); break;
  case opt_no_add_needed:
  case opt_no_copy_dt_needed_entries: set_input_flag(context, input_needed_for_dynamic, false); break;
  case opt_as_needed: set_input_flag(context, input_as_needed, true); break;
  case opt_no_as_needed: set_input_flag(context, input_as_needed, false); break;
  case opt_assert:
    if (lookup_name(assert_keywords, argument, false) < 0)
      report_message(context.messages, "%F%P: unrecognized -assert option `%s'\n", argument);
    break;
  case opt_Bdynamic: set_input_flag(context, input_dynamic, true); break;
  case opt_Bstatic: set_input_flag(context, input_dynamic, false); break;
  // The three options only note the request. It is applied in finish_export_lists, because it
  // depends on the output type and the dynamic lists, which later words may still change.
  case opt_Bno_symbolic: state.symbolic = symbolic_none; break;
  case opt_Bsymbolic: state.symbolic = symbolic_all; break;
  case opt_Bsymbolic_functions: state.symbolic = symbolic_functions; break;
  // An explicit 1 or 0 replaces the unset value -1, so the default that finish_parse picks for
  // relocatable links does not override it.
  case opt_check_sections: settings.check_section_addresses = 1; break;
  case opt_no_check_sections: settings.check_section_addresses = 0; break;
  case opt_cref:
    settings.cref_requested = true;
    // The cross reference needs every symbol noticed, so the flag is raised in the link
    // information and in the script state as well.
    info.notice_all = 1;
    lang.notice_all = true;
    break;
  case opt_defsym:
    // Each --defsym is a script of its own, numbered from 1 for messages.
    lex_push_string(script, argument, "--defsym", ++state.defsym_count);
    // The text goes to the parser directly instead of through parse_script_file, which takes the
    // mode as an argument, so the mode has to be set by hand.
    script.lex.parser_mode = parser_mode_defsym;
    yyparse(script);
    break;
  case opt_demangle:
    context.messages.demangling = true;
    // Without a style, or with nothing after the "=", demangling is just switched on and the style
    // stays as it was.
    if (argument && *argument) {
      demangle_style style = demangle_style_from_name(argument);
      if (style == DEMANGLE_STYLE_UNKNOWN)
        report_message(context.messages, "%F%P: unknown demangling style `%s'\n", argument);
      demangle_set_style(style);
    }
    break;
  case opt_disable_multiple_abs_defs: info.prohibit_absolute_redefinition = 1; break;
  case opt_embedded_relocs: settings.embedded_relocs = true; break;
  case opt_fatal_warnings: context.messages.fatal_warnings = true; break;
  case opt_no_fatal_warnings: context.messages.fatal_warnings = false; break;
  case opt_fini: info.fini_function = argument; break;
  case opt_force_exe_suffix: settings.force_exe_suffix = true; break;
  case opt_gc_sections: info.gc_sections = 1; break;
  case opt_no_gc_sections: info.gc_sections = 0; break;
  case opt_print_gc_sections: info.print_gc_sections = 1; break;
  case opt_no_print_gc_sections: info.print_gc_sections = 0; break;
  case opt_gc_keep_exported: info.gc_keep_exported = 1; break;
  case opt_hash_size:
    // Zero is refused along with text that is no number. The message carries no %F, so the parse
    // goes on and the earlier table size stays.
    if (!parse_based_number(argument, number) || number == 0)
      report_message(context.messages, "%X%P: --hash-size needs a numeric argument\n");
    else
      config.hash_table_size = number;
    break;
  case opt_help: print_usage_help(context, stdout); end_run(context, 0);
  case opt_init: info.init_function = argument; break;
  case opt_Map: config.map_filename = argument; break;
  case opt_no_define_common: info.inhibit_common_definition = 1; lang.inhibit_common_definition = true; break;
  case opt_no_demangle: context.messages.demangling = false; break;
  case opt_no_keep_memory: info.keep_memory = 0; break;
  case opt_no_undefined: info.unresolved_in_objects = vexa_report_diagnose; break;
  case 'w':
    // Turning warnings off also cancels an earlier --fatal-warnings; one given after -w sets it
    // again.
    context.messages.no_warnings = true;
    context.messages.fatal_warnings = false;
    break;
  case opt_allow_shlib_undefined: info.unresolved_in_shared_libs = vexa_report_ignore; break;
  case opt_no_allow_shlib_undefined: info.unresolved_in_shared_libs = vexa_report_diagnose; break;
  case opt_allow_multiple_definition: info.allow_multiple_definition = 1; break;
  case opt_error_handling_script:
    free(settings.error_handling_script);
    settings.error_handling_script = checked_strdup(argument);
    break;
  case opt_undefined_version: info.allow_undefined_version = 1; break;
  case opt_no_undefined_version: info.allow_undefined_version = 0; break;
  case opt_default_symver: info.create_default_symver = 1; break;
  case opt_default_imported_symver: info.create_default_imported_symver = 1; break;
  case opt_no_warn_mismatch: settings.warn_mismatch = false; break;
  case opt_no_warn_search_mismatch: settings.warn_search_mismatch = false; break;
  case opt_no_whole_archive: set_input_flag(context, input_whole_archive, false); break;
  case opt_noinhibit_exec: config.force_make_executable = true; break;
  case opt_nostdlib: config.only_command_line_dirs = true; break;
  case opt_oformat: lang_set_output_format(script, lang_strdup(script, argument), nullptr, nullptr, false); break;
  case opt_print_output_format: settings.print_output_format = true; break;
  case opt_print_sysroot:
    if (*config.sysroot)
      printf("%s\n", config.sysroot);
    end_run(context, 0);
  case opt_reduce_memory_overheads:
    info.reduce_memory_overheads = 1;
    // Fills in a table size only when none was chosen, so an earlier --hash-size is kept and a
    // later one still overrides this.
    if (config.hash_table_size == 0)
      config.hash_table_size = 1021;
    break;
  case opt_max_cache_size:
    if (!parse_based_number(argument, number))
      report_message(context.messages, "%F%P: invalid cache memory size: %s\n", argument);
    info.max_cache_size = number;
    break;
  case opt_relax: info.relaxation_setting = 0; break;
  case opt_no_relax: info.relaxation_setting = 2; break;
  case opt_retain_symbols_file: add_retain_symbols_file(context, argument); break;
  // A run path directory already in the list is not added again. -rpath-link below appends without
  // that check, so repeats stay there.
  case opt_rpath: append_path_component(context, &settings.rpath, argument, true); break;
  case opt_rpath_link: append_path_component(context, &settings.rpath_link, argument, false); break;
  case opt_shared: make_shared(context); break;
  case opt_pie: make_pie(context); break;
  case opt_no_pie: info.output_type = vexa_link_output_pde; break;
  case opt_sort_common: take_sort_common(context, argument); break;
  case opt_sort_section: {
    int sort = lookup_name(section_sorts, argument, false);
    if (sort < 0)
      report_message(context.messages, "%F%P: invalid section sorting option: %s\n", argument);
    settings.sort_section = uint8_t(sort);
    break;
  }
  case opt_section_ordering_file:
    // Naming the same file twice is silent; a different one gives a warning and replaces the
    // first, as just one ordering file is kept.
    if (settings.section_ordering_file && strcmp(settings.section_ordering_file, argument) != 0)
      report_message(context.messages,
                     "%P: warning: section ordering file changed.  Ignoring earlier definition\n");
    free(settings.section_ordering_file);
    settings.section_ordering_file = checked_strdup(argument);
    break;
  case opt_spare_dynamic_tags:
    // The count becomes an unsigned field of the dynamic section's size:
    // refuse what is not a number or does not fit.
    if (!parse_based_number(argument, number) || errno == ERANGE || number > 0x7fffffffULL)
      report_message(context.messages, "%F%P: invalid number of spare dynamic tags `%s'\n", argument);
    // The check above limits the number to 0x7fffffff, so the cast cannot lose bits.
    info.spare_dynamic_tags = unsigned(number);
    break;
  case opt_split_by_file:
    // Without a size the limit is 1. A size is read with the base prefixes, so 0x1000 means 4096.
    config.split_by_file = argument ? strtoull(argument, nullptr, 0) : 1;
    break;
  case opt_split_by_reloc:
    config.split_by_reloc = argument ? uint32_t(strtoul(argument, nullptr, 0)) : 32768;
    break;
  case opt_stats: config.print_stats = true; break;
  case opt_target_help: print_emulation_option_help(context, stdout); end_run(context, 0);
  case opt_task_link:
    // Task linking is a relocatable link with constructor tables, so it meets the same conflicts
    // with -shared and -pie as -r does.
    info.task_link = 1;
    make_relocatable(context, true);
    break;
  case opt_traditional_format: info.traditional_format = 1; break;
  case opt_section_start: set_section_start(context, argument); break;
  // Both options set the address of the text segment. The "-segment" ending of the name is what
  // makes set_section_start_option keep a segment record as well as the address statement.
  case opt_image_base:
  case opt_Ttext_segment: set_section_start_option(context, ".text-segment", argument); break;
  case opt_Tbss: set_section_start_option(context, ".bss", argument); break;
  case opt_Tdata: set_section_start_option(context, ".data", argument); break;
  case opt_Ttext: set_section_start_option(context, ".text", argument); break;
  case opt_Trodata_segment: set_section_start_option(context, ".rodata-segment", argument); break;
  case opt_Tldata_segment: set_section_start_option(context, ".ldata-segment", argument); break;
  case opt_unresolved_symbols: {
    int method = lookup_name(unresolved_methods, argument, false);
    if (method < 0)
      report_message(context.messages, "%F%P: bad --unresolved-symbols option: %s\n", argument);
    // Takes the two policies apart: for "ignore-in-shared-libs", 0x21 gives 2 (report) for objects
    // and 1 (ignore) for shared libraries.
    info.unresolved_in_objects = method >> 4;
    info.unresolved_in_shared_libs = method & 0xf;
    break;
  }
  case opt_verbose: take_verbose(context, argument); break;
  case opt_version_script: {
    // Put back after the parse so that a later -T, which notes the script file before it, finds
    // the last linker script and not this version script.
    FILE *saved = context.script_file;
    FILE *stream = open_command_file(context, argument);
    parse_script_file(script, stream, argument, parser_mode_version_script);
    context.script_file = saved;
    break;
  }
  case opt_version_exports_section:
    free(settings.version_exports_section);
    settings.version_exports_section = checked_strdup(argument);
    break;
  case opt_dynamic_list_data: state.dynamic_list = dynamic_list_data; break;
  case opt_dynamic_list_cpp_new:
    // The built-in patterns go into the script's dynamic list at once; the request noted after it
    // makes finish_export_lists turn the list on.
    dynamic_list_add_cpp_new(script);
    set_dynamic_list_request(state);
    break;
  case opt_dynamic_list_cpp_typeinfo:
    dynamic_list_add_cpp_typeinfo(script);
    set_dynamic_list_request(state);
    break;
  case opt_dynamic_list:
    parse_dynamic_list_file(context, argument, &script.versions.dynamic_list);
    set_dynamic_list_request(state);
    break;
  case opt_export_dynamic_symbol: add_export_symbol(context, state, argument); break;
  // Uses the same parser as --dynamic-list but fills the export list, which has weaker effect: for
  // a shared library it counts only beside a symbolic or dynamic list option.
  case opt_export_dynamic_symbol_list: parse_dynamic_list_file(context, argument, &state.export_list); break;
  case opt_warn_common: config.warn_common = true; break;
  case opt_warn_constructors: config.warn_constructors = true; break;
  case opt_error_execstack: info.error_execstack = 1; break;
  case opt_no_error_execstack: info.error_execstack = 0; break;
  // The two execstack warnings exclude each other, so each option sets its own flag and clears the
  // other; --no-warn-execstack clears both.
  case opt_warn_execstack_objects: info.warn_execstack_objects = 1; info.warn_execstack = 0; break;
  case opt_warn_execstack: info.warn_execstack = 1; info.warn_execstack_objects = 0; break;
  case opt_no_warn_execstack: info.warn_execstack = 0; info.warn_execstack_objects = 0; break;
  case opt_error_rwx_segments: info.error_rwx_segments = 1; break;
  case opt_no_error_rwx_segments: info.error_rwx_segments = 0; break;
  // user_warn_rwx_segments is set by both forms. It records that the user made a choice, whichever
  // way it went.
  case opt_warn_rwx_segments: info.no_warn_rwx_segments = 0; info.user_warn_rwx_segments = 1; break;
  case opt_no_warn_rwx_segments: info.no_warn_rwx_segments = 1; info.user_warn_rwx_segments = 1; break;
  case opt_warn_multiple_gp: config.warn_multiple_gp = true; break;
  case opt_warn_once: config.warn_once = true; break;
  case opt_warn_section_align: config.warn_section_align = true; break;
  case opt_warn_textrel: info.textrel_check = 1; break;
  case opt_warn_alternate_em: info.warn_alternate_em = 1; break;
  case opt_warn_unresolved_symbols: info.warn_unresolved = 1; break;
  case opt_error_unresolved_symbols: info.warn_unresolved = 0; break;
  case opt_whole_archive: set_input_flag(context, input_whole_archive, true); break;
  case opt_wrap: add_wrap_symbol(context, argument); break;
  case opt_ignore_unresolved_symbol: add_ignored_unresolved_symbol(context, argument); break;
  case opt_push_state: {
    // The saves form a linked stack on the heap with the newest first, so pushes may nest. What is
    // saved is the whole word of input flags, and nothing else.
    auto *save = static_cast<input_flags_save *>(checked_malloc(sizeof(input_flags_save)));
    save->flags = lang.input_flags;
    save->previous = context.input_saved;
    context.input_saved = save;
    break;
  }
  case opt_pop_state: {
    input_flags_save *save = context.input_saved;
    // A pop without a push is fatal, so `save` is not null in the lines that follow.
    if (!save)
      report_message(context.messages, "%F%P: no state pushed before popping\n");
    lang.input_flags = save->flags;
    context.input_saved = save->previous;
    free(save);
    break;
  }
  case opt_print_memory_usage: settings.print_memory_usage = true; break;
  case opt_orphan_handling: {
    int mode = lookup_name(orphan_modes, argument, true);
    if (mode < 0)
      report_message(context.messages, "%F%P: invalid argument to option \"--orphan-handling\"\n");
    config.orphan_handling = uint8_t(mode);
    break;
  }
  case opt_print_map_discarded: config.print_map_discarded = true; break;
  case opt_no_print_map_discarded: config.print_map_discarded = false; break;
  case opt_print_map_locals: config.print_map_locals = true; break;
  case opt_no_print_map_locals: config.print_map_locals = false; break;
  case opt_ctf_variables: config.ctf_variables = true; break;
  case opt_no_ctf_variables: config.ctf_variables = false; break;
  case opt_ctf_share_types: {
    int method = lookup_name(ctf_share_methods, argument, false);
    if (method < 0)
      report_message(context.messages, "%F%P: bad --ctf-share-types option: %s\n", argument);
    config.ctf_share_duplicated = method == 1;
    break;
  }
  // The caller answers false with the usage message, so a code added to the table also needs a
  // case here or in the emulation.
  default: return false;
  }
  return true;
}

// The word the current option came from, less the dashes of its form.
void report_unrecognised(link_context &context, char *word)
{
  // An option that lacks its argument and an unknown option look the same to the matcher. The
  // table is searched for a row that requires an argument and has exactly this name: "-rpath" as
  // the last word is then reported as missing its argument.
  for (int index = linker_option_count - 1; index >= 0; --index) {
    const linker_option_row &row = linker_option_table[index];
    if (!row.long_name || row.has_arg != required_argument)
      continue;
    const char *name = word + (row.form == form_one ? 1 : 2);
    // The length test comes before the comparison, so a word shorter than its dashes is not
    // compared.
    if (strlen(word) >= size_t(row.form == form_one ? 1 : 2) && strcmp(name, row.long_name) == 0) {
      report_message(context.messages, "%P: %s: missing argument\n", word);
      fatal_usage(context);
    }
  }
  report_message(context.messages, "%P: unrecognized option '%s'\n", word);
  fatal_usage(context);
}

// The three working structures of the matcher.
struct matcher_tables {
  // `main` is used for the one-dash and two-dash scan. `only_two` holds the names that must not
  // match after a single dash: "-omagic" has to mean -o with the file "magic", so "omagic" is not
  // offered to the first scan.
  option_tables main;
  option *only_two;
};

// Turns the option table into the forms getopt takes. The three arrays come from malloc and belong
// to the caller, which releases them when the parse ends.
matcher_tables build_tables()
{
  matcher_tables tables{};
  // A row adds at most its letter and two colons. For 208 rows that is 624 characters, and the
  // leading "-" and the NUL make 626. More rows in the table call for a larger number.
  tables.main.short_options = static_cast<char *>(checked_malloc(626));
  // One entry more than there are rows, for the all-zero entry that ends the list. Either list
  // could take every row, so both are made at full size.
  tables.main.long_options = static_cast<option *>(checked_malloc(sizeof(option) * (linker_option_count + 1)));
  tables.only_two = static_cast<option *>(checked_malloc(sizeof(option) * (linker_option_count + 1)));
  size_t length = 0;
  // A leading "-" makes getopt return plain words in place, with code 1, instead of moving them
  // behind the options. The order of inputs among flags depends on it.
  tables.main.short_options[length++] = '-';
  int long_count = 0, only_two_count = 0;
  for (const linker_option_row &row : linker_option_table) {
    if (row.short_letter) {
      tables.main.short_options[length++] = row.short_letter;
      // One colon marks a required argument and two an optional one, so an optional argument
      // passes both tests.
      if (row.has_arg != no_argument)
        tables.main.short_options[length++] = ':';
      if (row.has_arg == optional_argument)
        tables.main.short_options[length++] = ':';
    }
    if (!row.long_name)
      continue;
    // With a null flag pointer getopt_long returns the row's code itself, which is how a long name
    // and its short letter can end in the same case.
    option entry{row.long_name, row.has_arg, nullptr, row.value};
    if (row.form == form_only_two)
      tables.only_two[only_two_count++] = entry;
    else
      tables.main.long_options[long_count++] = entry;
  }
  tables.main.short_options[length] = '\0';
  // The length leaves out the NUL, and long_count below leaves out the closing entry; both tell
  // where something could be appended.
  tables.main.short_length = length;
  tables.main.long_options[long_count] = option{nullptr, 0, nullptr, 0};
  tables.main.long_count = long_count;
  tables.only_two[only_two_count] = option{nullptr, 0, nullptr, 0};
  return tables;
}

bool starts_with_digit(const char *text) { return text[0] >= '0' && text[0] <= '9'; }

// -G without a number is --shared; -lNAME becomes --library=NAME so that a
// one-dash long option never swallows a library name.
void rewrite_words(int argc, char **argv, std::vector<char *> &made)
{
  for (int index = 1; index < argc; ++index) {
    char *word = argv[index];
    // "-G 8" stays as it is. In "-G foo.o" the first word becomes --shared and foo.o remains an
    // input; a -G that ends the line becomes --shared too.
    if (strcmp(word, "-G") == 0 && (index + 1 == argc || !starts_with_digit(argv[index + 1]))) {
      argv[index] = const_cast<char *>("--shared");
    } else if (word[0] == '-' && word[1] == 'l' && word[2] != '\0') {
      // "-lm" becomes "--library=m". A bare "-l" with its name in the next word is left alone.
      char *replacement = checked_asprintf("--library=%s", word + 2);
      // The new word is kept by the context and not freed after the parse, because optarg, and
      // fields that store it, may point into it.
      made.push_back(replacement);
      argv[index] = replacement;
    }
  }
}

// Settles the name of the map file. It runs after the last word because the name can depend on the
// output file, which may be named later than the map.
void finish_map_filename(link_context &context)
{
  linker_config &config = context.config;
  const char *name = config.map_filename;
  if (!name)
    return;
  const char *output = context.script.lang.output_filename ? context.script.lang.output_filename : "a.out";
  if (*name == '\0') {
    report_message(context.messages, "%P: no file/directory name provided for map output; ignored\n");
    config.map_filename = nullptr;
    return;
  }
  if (strcmp(name, "-") == 0)
    return;
  // The first "%" is replaced by the output's name. For the output prog, "%.txt" gives "prog.txt",
  // and "maps/%", with nothing after the sign, gives "maps/prog.map".
  if (const char *percent = strchr(name, '%')) {
    std::string before(name, percent);
    char *made = checked_asprintf("%s%s%s", before.c_str(), output, percent[1] ? percent + 1 : ".map");
    // config.map_filename only points at the text, so the context keeps the allocation alive.
    context.owned_texts.push_back(made);
    config.map_filename = made;
    return;
  }
  struct stat status;
  if (stat(name, &status) != 0) {
    // A file that does not exist yet is the normal case and keeps its name quietly. Other failures
    // are reported, but the name is kept as well.
    if (errno != ENOENT) {
      vexa_set_error(vexa_err_syscall_failed);
      report_message(context.messages, "%P: cannot stat linker map file: %E\n");
    }
    return;
  }
  if (S_ISDIR(status.st_mode)) {
    size_t length = strlen(name);
    // Inside a directory just the last part of the output's name is used, with a slash added if
    // needed: "maps" and "maps/" with the output bin/prog both give "maps/prog.map".
    char *made = checked_asprintf("%s%s%s.map", name, length && name[length - 1] == '/' ? "" : "/",
                                           path_basename(output));
    context.owned_texts.push_back(made);
    config.map_filename = made;
  } else if (!S_ISREG(status.st_mode)) {
    // What is neither a directory nor a regular file, such as a device or a pipe, is refused, and
    // the link goes on without a map.
    report_message(context.messages, "%P: linker map file is not a regular file\n");
    config.map_filename = nullptr;
  }
}

// Combines the export patterns, the dynamic list options and the -Bsymbolic request once the
// output type is final. With -shared -Bsymbolic --export-dynamic-symbol=foo, the pattern foo
// becomes the dynamic list, `symbolic` falls back to none, and the last block changes nothing.
void finish_export_lists(link_context &context, parse_state &state)
{
  vexa_link_info &info = context.info;
  version_state &versions = context.script.versions;
  unsigned kind = info.output_type;
  bool executable = kind == vexa_link_output_pde || kind == vexa_link_output_pie;
  bool shared = kind == vexa_link_output_shared;
  if (state.export_list) {
    // The patterns count for an executable, and for a shared library just when some symbolic or
    // dynamic list option is present. Otherwise they are dropped.
    if (executable || (shared && (state.symbolic != symbolic_none || state.dynamic_list != dynamic_list_none))) {
      // The export patterns go in front of the dynamic list.
      state.export_list->next = nullptr;
      // The patterns already in the script's list are appended behind the new ones before its
      // pointer is replaced, so --dynamic-list entries are not lost.
      if (versions.dynamic_list)
        dynamic_list_append(context.script, &state.export_list, versions.dynamic_list->globals.list);
      versions.dynamic_list = state.export_list;
      info.dynamic_list_present = 1;
      if (state.dynamic_list == dynamic_list_data)
        info.dynamic_data = 1;
      // Without this reset a -Bsymbolic request would reach the last block, which clears the
      // dynamic list just built.
      state.symbolic = symbolic_none;
    }
    state.export_list = nullptr;
  } else if (state.dynamic_list != dynamic_list_none) {
    // No export patterns, but a dynamic list was asked for: it is turned on and takes the place of
    // the symbolic request, as above.
    if (state.dynamic_list == dynamic_list_data)
      info.dynamic_data = 1;
    info.dynamic_list_present = 1;
    state.symbolic = symbolic_none;
  }
  if (shared) {
    // Function-only binding is expressed as a dynamic list that holds the data symbols, which
    // leaves the functions to be bound locally.
    if (state.symbolic == symbolic_functions) {
      info.dynamic_list_present = 1;
      info.dynamic_data = 1;
    } else if (state.symbolic == symbolic_all) {
      info.symbolic = 1;
      // When everything binds locally the list has no use. A list that was asked for does not get
      // here, as `symbolic` is none by then.
      versions.dynamic_list = nullptr;
    }
  }
}

// Work that needs the whole command line: names that depend on others, defaults for what nobody
// chose, and checks for options that do not go together. The order counts, since several steps
// test values that earlier ones set.
void finish_parse(link_context &context, parse_state &state)
{
  vexa_link_info &info = context.info;
  command_line_settings &settings = context.settings;
  finish_map_filename(context);
  // Reached with an empty name only if no later -h gave a usable one; the output then gets no name
  // at all.
  if (settings.soname && *settings.soname == '\0') {
    report_message(context.messages, "%P: SONAME must not be empty string; ignored\n");
    free(settings.soname);
    settings.soname = nullptr;
  }
  // One end is added for each group still open, so the script's groups are balanced before they
  // are used.
  for (; state.open_groups > 0; --state.open_groups) {
    report_message(context.messages, "%P: missing --end-group; added as last command line option\n");
    lang_end_group(context.script);
  }
  if (state.y_path) {
    // Cuts the copy at its colons in place and skips empty pieces: "/a::/b" adds /a and /b. The
    // copy can be freed after that.
    for (char *piece = state.y_path; piece;) {
      char *colon = strchr(piece, ':');
      if (colon)
        *colon = '\0';
      if (*piece)
        add_library_search_dir(context, piece, true);
      piece = colon ? colon + 1 : nullptr;
    }
    free(state.y_path);
  }
  // Done at the end because make_shared has to see whether a policy is still unset. A shared
  // library has "ignore" by now, and other outputs get "diagnose".
  if (info.unresolved_in_objects == vexa_report_unset)
    info.unresolved_in_objects = vexa_report_diagnose;
  if (info.unresolved_in_shared_libs == vexa_report_unset)
    info.unresolved_in_shared_libs = vexa_report_diagnose;
  bool relocatable = vexa_link_relocatable(&info);
  // -1 means that neither --check-sections nor --no-check-sections was given. Only then does a
  // relocatable link turn the overlap check off.
  if (relocatable && settings.check_section_addresses == -1)
    settings.check_section_addresses = 0;
  finish_export_lists(context, state);
  if (context.config.no_section_header) {
    // Refused before the strip mode changes. Otherwise the block at the end would weaken "strip
    // all" again for a relocatable link.
    if (relocatable)
      report_message(context.messages, "%F%P: -r and -z nosectionheader may not be used together\n");
    info.strip_mode = vexa_strip_all;
  }
  if (info.output_type != vexa_link_output_shared) {
    // Both filters are properties of a shared library. The test waits until here because -shared
    // may come after -F or -f.
    if (settings.filter_shlib)
      report_message(context.messages, "%F%P: -F may not be used without -shared\n");
    if (settings.auxiliary_filters)
      report_message(context.messages, "%F%P: -f may not be used without -shared\n");
  }
  // The relocations of a relocatable output refer to its symbols, so they cannot all go. "Strip
  // all" becomes debugging symbols only, plus all local symbols unless a discard option was given.
  if (relocatable && info.strip_mode == vexa_strip_all) {
    info.strip_mode = vexa_strip_debugger;
    if (!context.discard_given)
      info.discard_mode = vexa_discard_all;
  }
}

}  // namespace

// Sets a start address under a name with a leading dot. A name that contains "-segment" also gets
// a record in the script's segment list: for ".text-segment" the record is called "text-segment".
void set_section_start_option(link_context &context, const char *name, const char *text)
{
  uint64_t value = parse_hex_address(context, text);
  lang_state &lang = context.script.lang;
  // Skips the leading dot, which the callers here pass in every name.
  const char *bare = name + 1;
  segment_type *segment = nullptr;
  if (strstr(name, "-segment")) {
    for (segment = lang.segments; segment; segment = segment->next)
      if (strcmp(segment->name, bare) == 0)
        break;
    // The loop ends with null when no record matches, and a new one goes to the front of the list.
    // It is made in the script's memory, so nothing here frees it.
    if (!segment) {
      segment = static_cast<segment_type *>(lang_obstack_alloc(context.script, sizeof(segment_type)));
      segment->name = lang_strdup(context.script, bare);
      segment->used = false;
      segment->next = lang.segments;
      lang.segments = segment;
    }
    // An existing record is reused, so for a repeated option the last address stands.
    segment->value = value;
  }
  // The statement is added on every call, with a null segment for plain sections such as .bss.
  add_address_statement(context, name, value, segment);
}

// Each round offers a new word to the emulation as raw text, lets getopt match it, gives the
// emulation first choice of the code, and then hands the code to take_linker_option. A word the
// first table does not know is tried once more against the two-dash names. What depends on the
// whole line waits for finish_parse.
void parse_command_line(link_context &context, int argc, char **argv)
{
  matcher_tables tables = build_tables();
  // Freed however the parse ends: a fatal message may leave by unwinding
  // (a caller that goes on after it would keep them otherwise).
  struct tables_release {
    // A reference rather than copies of the pointers, because the emulation's extension below may
    // put other arrays in their place.
    matcher_tables &tables;
    ~tables_release() {
      free(tables.main.short_options);
      free(tables.main.long_options);
      free(tables.only_two);
    }
  } release{tables};
  // Has to come before the first getopt call so that the emulation's own options are known from
  // the first word on.
  emul_extend_option_tables(context, tables.main);
  // Changes argv in place and before the scan, so the matcher sees only the new words.
  rewrite_words(argc, argv, context.owned_texts);

  parse_state state;
  optind = 0;  // a fresh scan, also when a process parses twice
  // getopt prints nothing itself; unknown words and missing arguments are reported by
  // report_unrecognised instead.
  opterr = 0;
  bool cluster_pending = false;
  for (;;) {
    // Index 0 asks the matcher to start afresh; its first word is word 1.
    int word_index = optind == 0 ? 1 : optind;
    // True once per word. In the middle of a cluster optind has not moved, and the emulation must
    // not be offered the same word again.
    if (word_index != state.last_index) {
      // If the emulation took the word, the round starts over and reads optind afresh, with
      // last_index still at the earlier word.
      if (emul_take_raw_argument(context, argc, argv))
        continue;
      state.last_index = word_index;
    }
    // getopt writes the index only for a long name, so -1 afterwards means a letter or a plain
    // word.
    int long_index = -1;
    opterr = 0;
    // The letters after the first of a cluster are letters: the one-dash
    // long form would read their rest as an abbreviated long name.
    int code = cluster_pending
                   ? getopt_long(argc, argv, tables.main.short_options, tables.main.long_options, &long_index)
                   : getopt_long_only(argc, argv, tables.main.short_options, tables.main.long_options, &long_index);
    // A short letter came back and optind still stands on its word, so letters are left. For "-st"
    // the first call returns s with this true, and the next round reads t by the plain matcher.
    cluster_pending = code >= 33 && code != '?' && long_index < 0 && optind == state.last_index;
    if (code == '?') {
      // Goes back to the start of the word for a second look, now with the names that need two
      // dashes, such as --output or --omagic.
      optind = state.last_index;
      long_index = -1;
      int retry = getopt_long(argc, argv, "-", tables.only_two, &long_index);
      // Only a row of the two-dash list counts; anything else (a letter
      // left from a cluster, the end of the words) is the unknown word.
      code = (retry != '?' && long_index >= 0) ? retry : '?';
    } else if (code >= 33 && long_index < 0 && code != 1) {
      // A letter: was it grouped behind another one?
      const char *word = argv[state.last_index];
      // The letter returned is not the first of its word, so it was grouped. In "-st" the t gets a
      // deprecation warning. In "-sofile" the o would take "file" as its argument, which could
      // also be a mistyped long option, so that is fatal.
      if (state.last_index < argc && word[0] == '-' && word[1] != code) {
        if (optarg)
          report_message(context.messages, "%F%P: Error: unable to disambiguate: %s (did you mean -%s ?)\n",
                         word, word);
        report_message(context.messages, "%P: Warning: grouped short command line options are deprecated: %s\n",
                       word);
      }
    }
    // The emulation may claim a code before the common switch, even one the switch knows. The end
    // of the words, -1, is not offered.
    if (code != -1 && emul_take_option(context, code))
      continue;
    if (code == -1)
      break;
    // Names the word being parsed, or the last word if the index has run past the end.
    if (code == '?')
      report_unrecognised(context, argv[state.last_index < argc ? state.last_index : argc - 1]);
    if (!take_linker_option(context, state, code, argc, argv))
      fatal_usage(context);
  }

  // Reached only after the last word, when the defaults and cross checks can see every option.
  finish_parse(context, state);
}

namespace {

// Prints "  " + form, then pads to column 30 (a line of its own when the
// form reaches column 30), then the text and a newline.
void print_help_entry(FILE *stream, const std::string &entry, const char *text)
{
  fputs(entry.c_str(), stream);
  size_t column = entry.size();
  // An entry of 30 characters or more would run into the text, so the text starts on a line of its
  // own. "  -s, --strip-all" has 17 characters and gets 13 blanks after it.
  if (column > 29) {
    fputc('\n', stream);
    column = 0;
  }
  for (; column < 30; ++column)
    fputc(' ', stream);
  fprintf(stream, "%s\n", text);
}


// The address for problem reports, as the suite's other programs give it.
constexpr const char *bug_report_address = "<https://quarn-corvane.example/bugs>";

// One printed entry for an option that the ELF emulations handle. `form` is shown as written,
// behind two blanks.
struct elf_help_line {
  const char *form;
  const char *text;
};

// The ELF block of the help text; a null text prints the form alone.
constexpr elf_help_line elf_help_lines[] = {
    {"--build-id[=STYLE]", "Generate build ID note"
                            "\n                                Styles: none,md5,sha1,uuid,0xHEX"},
    {"--package-metadata[=JSON]", "Generate package metadata note"},
};

// Kept apart from the first block because the compression lines printed between them name the
// current default and use their own layout. A text of two lines carries its own line break and
// indentation.
constexpr elf_help_line elf_help_lines_after_compress[] = {
    {"-z common-page-size=SIZE", "Set common page size to SIZE"},
    {"-z max-page-size=SIZE", "Set maximum page size to SIZE"},
    {"-z defs", "Report unresolved symbols in object files"},
    {"-z undefs", "Ignore unresolved symbols in object files"},
    {"-z muldefs", "Allow multiple definitions"},
    {"-z stack-size=SIZE", "Set size of stack segment"},
    {"-z execstack", "Mark executable as requiring executable stack"},
    {"-z noexecstack", "Mark executable as not requiring executable stack"},
    {"--warn-execstack-objects", "Generate a warning if an object file requests an executable stack"},
    {"--warn-execstack", "Generate a warning if creating an executable stack (default)"},
    {"--no-warn-execstack", "Do not generate a warning if creating an executable stack"},
    {"--error-execstack", "Turn warnings about executable stacks into errors"},
    {"--no-error-execstack", "Do not turn warnings about executable stacks into errors"},
    {"--warn-rwx-segments", "Generate a warning if a LOAD segment has RWX permissions (default)"},
    {"--no-warn-rwx-segments", "Do not generate a warning if a LOAD segments has RWX permissions"},
    {"--error-rwx-segments", "Turn warnings about loadable RWX segments into errors"},
    {"--no-error-rwx-segments", "Do not turn warnings about loadable RWX segments into errors"},
    {"-z unique-symbol", "Avoid duplicated local symbol names"},
    {"-z nounique-symbol", "Keep duplicated local symbol names (default)"},
    {"-z globalaudit", "Mark executable requiring global auditing"},
    {"-z start-stop-gc", "Enable garbage collection on __start/__stop"},
    {"-z nostart-stop-gc", "Don't garbage collect __start/__stop (default)"},
    {"-z start-stop-visibility=V", "Set visibility of built-in __start/__stop symbols"
                                   "\n                                to DEFAULT, PROTECTED, HIDDEN or INTERNAL"},
    {"-z sectionheader", "Generate section header (default)"},
    {"-z nosectionheader", "Do not generate section header"},
    {"--audit=AUDITLIB", "Specify a library to use for auditing"},
    {"-Bgroup", "Selects group name lookup rules for DSO"},
    {"--disable-new-dtags", "Disable new dynamic tags"},
    {"--enable-new-dtags", "Enable new dynamic tags"},
    {"--eh-frame-hdr", "Create .eh_frame_hdr section"},
    {"--no-eh-frame-hdr", "Do not create .eh_frame_hdr section"},
    {"--exclude-libs=LIBS", "Make all symbols in LIBS hidden"},
    {"--hash-style=STYLE", "Set hash style to sysv/quarn/both.  Default: sysv"},
    {"-P AUDITLIB, --depaudit=AUDITLIB", "Specify a library to use for auditing dependencies"},
    {"-z combreloc", "Merge dynamic relocs into one section and sort"},
    {"-z nocombreloc", "Don't merge dynamic relocs into one section"},
    {"-z global", "Make symbols in DSO available for subsequently"
                  "\n                                loaded objects"},
    {"-z initfirst", "Mark DSO to be initialized first at runtime"},
    {"-z interpose", "Mark object to interpose all DSOs but executable"},
    {"-z unique", "Mark DSO to be loaded at most once by default, and only in the main namespace"},
    {"-z nounique", "Don't mark DSO as a loadable at most once"},
    {"-z lazy", "Mark object lazy runtime binding (default)"},
    {"-z loadfltr", "Mark object requiring immediate process"},
    {"-z nocopyreloc", "Don't create copy relocs"},
    {"-z nodefaultlib", "Mark object not to use default search paths"},
    {"-z nodelete", "Mark DSO non-deletable at runtime"},
    {"-z nodlopen", "Mark DSO not available to dlopen"},
    {"-z nodump", "Mark DSO not available to dldump"},
    {"-z now", "Mark object non-lazy runtime binding"},
    {"-z origin", "Mark object requiring immediate $ORIGIN"
                  "\n                                processing at runtime"},
    {"-z relro", "Create RELRO program header"},
    {"-z norelro", "Don't create RELRO program header (default)"},
    {"-z separate-code", "Create separate code program header"},
    {"-z noseparate-code", "Don't create separate code program header (default)"},
    {"--rosegment", "With -z separate-code, create a single read-only segment"},
    {"--no-rosegment", "With -z separate-code, creste two read-only segments (default)"},
    {"-z common", "Generate common symbols with STT_COMMON type"},
    {"-z nocommon", "Generate common symbols with STT_OBJECT type"},
};

// Prints the ELF options from the two tables, with the entries between and after them whose
// default depends on the current configuration.
void print_elf_help(link_context &context, FILE *stream)
{
  fprintf(stream, "ELF emulations:\n");
  for (const elf_help_line &line : elf_help_lines)
    print_help_entry(stream, std::string("  ") + line.form, line.text);
  // A null name for the current setting is shown as "none".
  const char *compression = vexa_compression_kind_name(context.config.compress_debug);
  fprintf(stream, "  --compress-debug-sections=[none|zlib|zlib-quarn|zlib-gabi|zstd]\n");
  fprintf(stream, "\t\t\t      Compress DWARF debug sections\n");
  fprintf(stream, "                                Default: %s\n", compression ? compression : "none");
  for (const elf_help_line &line : elf_help_lines_after_compress)
    print_help_entry(stream, std::string("  ") + line.form, line.text);
  // Decides which line carries "(default)": 2 marks the error text, 0 marks the opposite, and with
  // 1, the value --warn-textrel sets, neither line has it.
  unsigned textrel = context.info.textrel_check;
  print_help_entry(stream, "  -z text",
                   textrel == 2 ? "Treat DT_TEXTREL in output as error (default)" : "Treat DT_TEXTREL in output as error");
  const char *off = textrel == 0 ? "Don't treat DT_TEXTREL in output as error (default)"
                                 : "Don't treat DT_TEXTREL in output as error";
  // -z notext and -z textoff are two names for one setting, so they share the text.
  print_help_entry(stream, "  -z notext", off);
  print_help_entry(stream, "  -z textoff", off);
  print_help_entry(stream, "  -z memory-seal", "Mark object be memory sealed");
  print_help_entry(stream, "  -z nomemory-seal", "Don't mark oject to be memory sealed (default)");
}

}  // namespace

// Builds the option list from the same table the parser uses, so a row added there shows up here
// by itself. After it come the targets, the emulations and their own options.
void print_usage_help(link_context &context, FILE *stream)
{
  const char *program = context.messages.program_name;
  fprintf(stream, "Usage: %s [options] file...\n", program);
  fprintf(stream, "Options:\n");
  for (int index = 0; index < linker_option_count; ++index) {
    const linker_option_row &head = linker_option_table[index];
    // Rows without help text were already printed with the row above them, so they are passed over
    // here.
    if (!head.help)
      continue;
    int end = index + 1;
    // An entry covers its head row and the rows without help text that follow. Rows 4 and 5 of the
    // table together give "  -d, -dc, -dp".
    while (end < linker_option_count && !linker_option_table[end].help)
      ++end;
    std::string entry = "  ";
    bool any = false;
    // The first pass collects the short letters of all rows in the entry and the second their long
    // names, so letters come first even when an alias adds one: "-o FILE, --output FILE".
    for (int member = index; member < end; ++member) {
      const linker_option_row &row = linker_option_table[member];
      if (!row.short_letter || row.form == form_hidden)
        continue;
      if (any)
        entry += ", ";
      entry += '-';
      entry += row.short_letter;
      if (row.arg_text) {
        // A required argument is set off by a blank. An optional one would have to be attached to
        // its letter, so it is shown that way.
        if (row.has_arg != optional_argument)
          entry += ' ';
        entry += row.arg_text;
      }
      any = true;
    }
    for (int member = index; member < end; ++member) {
      const linker_option_row &row = linker_option_table[member];
      if (!row.long_name || row.form == form_hidden)
        continue;
      if (any)
        entry += ", ";
      // Shows the dashes the option is documented with: one for form_one rows such as -rpath, and
      // two for the others.
      entry += row.form == form_one ? "-" : "--";
      entry += row.long_name;
      if (row.arg_text) {
        entry += ' ';
        entry += row.arg_text;
      }
      any = true;
    }
    print_help_entry(stream, entry, head.help);
  }
  fprintf(stream, "  @FILE%23sRead options from FILE\n", "");
  fprintf(stream, "%s: supported targets:", program);
  const char **targets = vexa_target_name_list();
  for (const char **name = targets; *name; ++name)
    fprintf(stream, " %s", *name);
  // Only the array is freed; the names in it are left alone.
  free(targets);
  fprintf(stream, "\n");
  fprintf(stream, "%s: supported emulations: ", program);
  list_emulation_names(stream);
  fprintf(stream, "\n");
  fprintf(stream, "%s: emulation specific options:\n", program);
  print_elf_help(context, stream);
  print_emulation_option_help(context, stream);
  fprintf(stream, "\n");
  fprintf(stream, "Report bugs to %s\n", bug_report_address);
}
