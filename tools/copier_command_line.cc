// The command lines of strip and mirrin, their usage texts, start-up and
// the driver loops that copy each named file through a temporary file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <vector>

#include "support/alloc.h"
#include "support/exit_hooks.h"
#include "support/filenames.h"
#include "support/options.h"
#include "support/tempfile.h"
#include "toolbase/output_file.h"
#include "toolbase/toolbase.h"
#include "tools/copier.h"
#include "vexa/formats/formats.h"
#include "vexa/vexa.h"

// Turns the command line of either program into one filled copier_config and drives the copies
// made under it. strip_or_copy_main picks the program, has the symbol tables made, registers the
// clean-up and hands over to strip_mode_main or copy_mode_main. Each of these lets a getopt_long
// loop write into the record, settles after the loop the defaults that depend on several options,
// and calls copy_through_temporary for each file. Failures of a copy come back through
// copier_config.exit_status, so the record carries both the request and the outcome. One array of
// option rows per program feeds both its getopt table and its usage text.
copier_settings copier_config;

namespace {

constexpr const char *bug_report_address = "<https://quarn-corvane.example/bugs>";
constexpr int usage_text_column = 35;
// The block size when --interleave comes without a number. The short form -i demands an argument
// in the getopt string, so it does not fall back to this.
constexpr int default_interleave = 4;
// The two EFI alignments are defaults for EFI outputs: they fill a setting that still holds
// pe_value_unset, and a value the user gave stays.
constexpr uint64_t efi_file_alignment = 512;
constexpr uint64_t efi_section_alignment = 4096;
constexpr uint64_t largest_gap_fill = 0xff;

// Numbering starts at 256, above the range of a character, so a long-only option can share one
// switch with the short letters without colliding with them. The order within the list carries no
// meaning, but each value must stay distinct.
enum option_value : int {
  option_add_debuglink = 256,
  option_add_section,
  option_add_symbol,
  option_alt_machine_code,
  option_change_addresses,
  option_change_leading_char,
  option_change_section_address,
  option_change_section_lma,
  option_change_section_vma,
  option_change_start,
  option_change_warnings,
  option_compress_debug_sections,
  option_debugging,
  option_decompress_debug_sections,
  option_dump_section,
  option_elf_stt_common,
  option_extract_dwo,
  option_extract_symbol,
  option_file_alignment,
  option_gap_fill,
  option_globalize_symbol,
  option_globalize_symbols,
  option_heap,
  option_image_base,
  option_impure,
  option_info,
  option_interleave_width,
  option_keep_file_symbols,
  option_keep_global_symbols,
  option_keep_section,
  option_keep_section_symbols,
  option_keep_symbols,
  option_localize_hidden,
  option_localize_symbols,
  option_long_section_names,
  option_no_change_warnings,
  option_no_merge_notes,
  option_only_keep_debug,
  option_pad_to,
  option_prefix_alloc_sections,
  option_prefix_sections,
  option_prefix_symbols,
  option_pure,
  option_readonly_text,
  option_redefine_sym,
  option_redefine_syms,
  option_remove_leading_char,
  option_remove_relocations,
  option_rename_section,
  option_reverse_bytes,
  option_section_alignment,
  option_set_section_alignment,
  option_set_section_flags,
  option_set_start,
  option_srec_force_s3,
  option_srec_len,
  option_stack,
  option_strip_dwo,
  option_strip_section_headers,
  option_strip_symbols,
  option_strip_unneeded,
  option_strip_unneeded_symbol,
  option_strip_unneeded_symbols,
  option_subsystem,
  option_update_section,
  option_verilog_data_width,
  option_weaken,
  option_weaken_symbols,
  option_writable_text,
};

// One row per option, in the order of the usage text: its long name, its
// argument and the value the parser switches on, and its usage line. Forms
// the usage does not list have no line; the line of no option of its own
// ("@<file>") has no name.
struct option_row {
  // Null keeps the row out of the getopt table; it then serves the usage text alone.
  const char *name;
  int argument;
  // Either the short letter of the same option or an option_value. A letter given here makes the
  // long name work and nothing more: the short form also has to stand in the getopt string of the
  // program's main function.
  int value;
  // Null hides the row from the usage text while the option stays accepted, which is how aliases
  // such as --input-format work.
  const char *forms;
  const char *text;
  const char *continuation;  // a second line of text, or null
};

// Several spellings may share one value, so aliases reach the same case of strip_mode_main. Here
// -S means --strip-debug; the copier gives that letter to --strip-all, so rows cannot be moved
// between the two arrays unchecked.
const option_row strip_option_rows[] = {
    {"input-target", required_argument, 'I',
     "-I --input-target=<vexaname>", "Assume input file is in format <vexaname>"},
    {"input-format", required_argument, 'I'},
    {"output-target", required_argument, 'O',
     "-O --output-target=<vexaname>", "Create an output file in format <vexaname>"},
    {"output-format", required_argument, 'O'},
    {"target", required_argument, 'F', "-F --target=<vexaname>", "Set both input and output format to <vexaname>"},
    {"format", required_argument, 'F'},
    {"preserve-dates", no_argument, 'p', "-p --preserve-dates", "Copy modified/access timestamps to the output"},
    {"enable-deterministic-archives", no_argument, 'D',
     "-D --enable-deterministic-archives", "Produce deterministic output when stripping archives (default)"},
    {"disable-deterministic-archives", no_argument, 'U',
     "-U --disable-deterministic-archives", "Disable -D behavior"},
    {"remove-section", required_argument, 'R',
     "-R --remove-section=<name>", "Also remove section <name> from the output"},
    {"remove-relocations", required_argument, option_remove_relocations,
     "   --remove-relocations <name>", "Remove relocations from section <name>"},
    {"strip-section-headers", no_argument, option_strip_section_headers,
     "   --strip-section-headers", "Strip section headers from the output"},
    {"strip-all", no_argument, 's', "-s --strip-all", "Remove all symbol and relocation information"},
    {"strip-debug", no_argument, 'S', "-g -S -d --strip-debug", "Remove all debugging symbols & sections"},
    {"strip-dwo", no_argument, option_strip_dwo, "   --strip-dwo", "Remove all DWO sections"},
    {"strip-unneeded", no_argument, option_strip_unneeded,
     "   --strip-unneeded", "Remove all symbols not needed by relocations"},
    {"only-keep-debug", no_argument, option_only_keep_debug,
     "   --only-keep-debug", "Strip everything but the debug information"},
    {"merge-notes", no_argument, 'M', "-M  --merge-notes", "Remove redundant entries in note sections (default)"},
    {"no-merge-notes", no_argument, option_no_merge_notes,
     "    --no-merge-notes", "Do not attempt to remove redundant notes"},
    {"strip-symbol", required_argument, 'N', "-N --strip-symbol=<name>", "Do not copy symbol <name>"},
    {"keep-section", required_argument, option_keep_section,
     "   --keep-section=<name>", "Do not strip section <name>"},
    {"keep-symbol", required_argument, 'K', "-K --keep-symbol=<name>", "Do not strip symbol <name>"},
    {"keep-section-symbols", no_argument, option_keep_section_symbols,
     "   --keep-section-symbols", "Do not strip section symbols"},
    {"keep-file-symbols", no_argument, option_keep_file_symbols,
     "   --keep-file-symbols", "Do not strip file symbol(s)"},
    {"wildcard", no_argument, 'w', "-w --wildcard", "Permit wildcard in symbol comparison"},
    {"discard-all", no_argument, 'x', "-x --discard-all", "Remove all non-global symbols"},
    {"discard-locals", no_argument, 'X', "-X --discard-locals", "Remove any compiler-generated symbols"},
    {"verbose", no_argument, 'v', "-v --verbose", "List all object files modified"},
    {"version", no_argument, 'V', "-V --version", "Display this program's version number"},
    {"help", no_argument, 'h', "-h --help", "Display this output"},
    {"info", no_argument, option_info, "   --info", "List object formats & architectures supported"},
    {"output-file", required_argument, 'o', "-o <file>", "Place stripped output into <file>"},
};

// Some letters differ from the stripper's: -S is --strip-all and -g is --strip-debug, while -s and
// -d are accepted by copy_mode_main as further spellings of -I and -O. Options with an optional
// argument need the "=" form: in "--interleave 8" the 8 would be taken as a file name.
const option_row copy_option_rows[] = {
    {"input-target", required_argument, 'I',
     "-I --input-target <vexaname>", "Assume input file is in format <vexaname>"},
    {"input-format", required_argument, 'I'},
    {"output-target", required_argument, 'O',
     "-O --output-target <vexaname>", "Create an output file in format <vexaname>"},
    {"output-format", required_argument, 'O'},
    {"binary-architecture", required_argument, 'B',
     "-B --binary-architecture <arch>", "Set output arch, when input is arch-less"},
    {"target", required_argument, 'F', "-F --target <vexaname>", "Set both input and output format to <vexaname>"},
    {"format", required_argument, 'F'},
    {"debugging", no_argument, option_debugging, "   --debugging", "Convert debugging information, if possible"},
    {"preserve-dates", no_argument, 'p', "-p --preserve-dates", "Copy modified/access timestamps to the output"},
    {"enable-deterministic-archives", no_argument, 'D',
     "-D --enable-deterministic-archives", "Produce deterministic output when stripping archives (default)"},
    {"disable-deterministic-archives", no_argument, 'U',
     "-U --disable-deterministic-archives", "Disable -D behavior"},
    {"only-section", required_argument, 'j', "-j --only-section <name>", "Only copy section <name> into the output"},
    {"add-quarn-debuglink", required_argument, option_add_debuglink,
     "   --add-quarn-debuglink=<file>", "Add section .gnu_debuglink linking to <file>"},
    {"remove-section", required_argument, 'R', "-R --remove-section <name>", "Remove section <name> from the output"},
    {"remove-relocations", required_argument, option_remove_relocations,
     "   --remove-relocations <name>", "Remove relocations from section <name>"},
    {"strip-section-headers", no_argument, option_strip_section_headers,
     "   --strip-section-headers", "Strip section header from the output"},
    {"strip-all", no_argument, 'S', "-S --strip-all", "Remove all symbol and relocation information"},
    {"strip-debug", no_argument, 'g', "-g --strip-debug", "Remove all debugging symbols & sections"},
    {"strip-dwo", no_argument, option_strip_dwo, "   --strip-dwo", "Remove all DWO sections"},
    {"strip-unneeded", no_argument, option_strip_unneeded,
     "   --strip-unneeded", "Remove all symbols not needed by relocations"},
    {"strip-symbol", required_argument, 'N', "-N --strip-symbol <name>", "Do not copy symbol <name>"},
    {"strip-unneeded-symbol", required_argument, option_strip_unneeded_symbol,
     "   --strip-unneeded-symbol <name>", "Do not copy symbol <name> unless needed by", "relocations"},
    {"only-keep-debug", no_argument, option_only_keep_debug,
     "   --only-keep-debug", "Strip everything but the debug information"},
    {"extract-dwo", no_argument, option_extract_dwo, "   --extract-dwo", "Copy only DWO sections"},
    {"extract-symbol", no_argument, option_extract_symbol,
     "   --extract-symbol", "Remove section contents but keep symbols"},
    {"keep-section", required_argument, option_keep_section,
     "   --keep-section <name>", "Do not strip section <name>"},
    {"keep-symbol", required_argument, 'K', "-K --keep-symbol <name>", "Do not strip symbol <name>"},
    {"keep-section-symbols", no_argument, option_keep_section_symbols,
     "   --keep-section-symbols", "Do not strip section symbols"},
    {"keep-file-symbols", no_argument, option_keep_file_symbols,
     "   --keep-file-symbols", "Do not strip file symbol(s)"},
    {"localize-hidden", no_argument, option_localize_hidden,
     "   --localize-hidden", "Turn all ELF hidden symbols into locals"},
    {"localize-symbol", required_argument, 'L',
     "-L --localize-symbol <name>", "Force symbol <name> to be marked as a local"},
    {"globalize-symbol", required_argument, option_globalize_symbol,
     "   --globalize-symbol <name>", "Force symbol <name> to be marked as a global"},
    {"keep-global-symbol", required_argument, 'G',
     "-G --keep-global-symbol <name>", "Localize all symbols except <name>"},
    {"weaken-symbol", required_argument, 'W',
     "-W --weaken-symbol <name>", "Force symbol <name> to be marked as a weak"},
    {"weaken", no_argument, option_weaken, "   --weaken", "Force all global symbols to be marked as weak"},
    {"wildcard", no_argument, 'w', "-w --wildcard", "Permit wildcard in symbol comparison"},
    {"discard-all", no_argument, 'x', "-x --discard-all", "Remove all non-global symbols"},
    {"discard-locals", no_argument, 'X', "-X --discard-locals", "Remove any compiler-generated symbols"},
    {"interleave", optional_argument, 'i', "-i --interleave[=<number>]", "Only copy N out of every <number> bytes"},
    {"interleave-width", required_argument, option_interleave_width,
     "   --interleave-width <number>", "Set N for --interleave"},
    {"byte", required_argument, 'b', "-b --byte <num>", "Select byte <num> in every interleaved block"},
    {"gap-fill", required_argument, option_gap_fill, "   --gap-fill <val>", "Fill gaps between sections with <val>"},
    {"pad-to", required_argument, option_pad_to, "   --pad-to <addr>", "Pad the last section up to address <addr>"},
    {"set-start", required_argument, option_set_start, "   --set-start <addr>", "Set the start address to <addr>"},
    {"change-start", required_argument, option_change_start,
     "{--change-start|--adjust-start} <incr>", "Add <incr> to the start address"},
    {"adjust-start", required_argument, option_change_start},
    {"change-addresses", required_argument, option_change_addresses,
     "{--change-addresses|--adjust-vma} <incr>", "Add <incr> to LMA, VMA and start addresses"},
    {"adjust-vma", required_argument, option_change_addresses},
    {"change-section-address", required_argument, option_change_section_address,
     "{--change-section-address|--adjust-section-vma} <name>{=|+|-}<val>",
     "Change LMA and VMA of section <name> by <val>"},
    {"adjust-section-vma", required_argument, option_change_section_address},
    {"change-section-lma", required_argument, option_change_section_lma,
     "   --change-section-lma <name>{=|+|-}<val>", "Change the LMA of section <name> by <val>"},
    {"change-section-vma", required_argument, option_change_section_vma,
     "   --change-section-vma <name>{=|+|-}<val>", "Change the VMA of section <name> by <val>"},
    {"change-warnings", no_argument, option_change_warnings,
     "{--[no-]change-warnings|--[no-]adjust-warnings}", "Warn if a named section does not exist"},
    {"adjust-warnings", no_argument, option_change_warnings},
    {"no-change-warnings", no_argument, option_no_change_warnings},
    {"no-adjust-warnings", no_argument, option_no_change_warnings},
    {"set-section-flags", required_argument, option_set_section_flags,
     "   --set-section-flags <name>=<flags>", "Set section <name>'s properties to <flags>"},
    {"set-section-alignment", required_argument, option_set_section_alignment,
     "   --set-section-alignment <name>=<align>", "Set section <name>'s alignment to <align> bytes"},
    {"add-section", required_argument, option_add_section,
     "   --add-section <name>=<file>", "Add section <name> found in <file> to output"},
    {"update-section", required_argument, option_update_section,
     "   --update-section <name>=<file>", "Update contents of section <name> with", "contents found in <file>"},
    {"dump-section", required_argument, option_dump_section,
     "   --dump-section <name>=<file>", "Dump the contents of section <name> into <file>"},
    {"rename-section", required_argument, option_rename_section,
     "   --rename-section <old>=<new>[,<flags>]", "Rename section <old> to <new>"},
    {"long-section-names", required_argument, option_long_section_names,
     "   --long-section-names {enable|disable|keep}", "Handle long section names in Coff objects."},
    {"change-leading-char", no_argument, option_change_leading_char,
     "   --change-leading-char", "Force output format's leading character style"},
    {"remove-leading-char", no_argument, option_remove_leading_char,
     "   --remove-leading-char", "Remove leading character from global symbols"},
    {"reverse-bytes", required_argument, option_reverse_bytes,
     "   --reverse-bytes=<num>", "Reverse <num> bytes at a time, in output sections with content"},
    {"redefine-sym", required_argument, option_redefine_sym,
     "   --redefine-sym <old>=<new>", "Redefine symbol name <old> to <new>"},
    {"redefine-syms", required_argument, option_redefine_syms,
     "   --redefine-syms <file>", "--redefine-sym for all symbol pairs ", "listed in <file>"},
    {"srec-len", required_argument, option_srec_len,
     "   --srec-len <number>", "Restrict the length of generated Srecords"},
    {"srec-forceS3", no_argument, option_srec_force_s3,
     "   --srec-forceS3", "Restrict the type of generated Srecords to S3"},
    {"strip-symbols", required_argument, option_strip_symbols,
     "   --strip-symbols <file>", "-N for all symbols listed in <file>"},
    {"strip-unneeded-symbols", required_argument, option_strip_unneeded_symbols,
     "   --strip-unneeded-symbols <file>", "--strip-unneeded-symbol for all symbols listed", "in <file>"},
    {"keep-symbols", required_argument, option_keep_symbols,
     "   --keep-symbols <file>", "-K for all symbols listed in <file>"},
    {"localize-symbols", required_argument, option_localize_symbols,
     "   --localize-symbols <file>", "-L for all symbols listed in <file>"},
    {"globalize-symbols", required_argument, option_globalize_symbols,
     "   --globalize-symbols <file>", "--globalize-symbol for all in <file>"},
    {"keep-global-symbols", required_argument, option_keep_global_symbols,
     "   --keep-global-symbols <file>", "-G for all symbols listed in <file>"},
    {"weaken-symbols", required_argument, option_weaken_symbols,
     "   --weaken-symbols <file>", "-W for all symbols listed in <file>"},
    {"add-symbol", required_argument, option_add_symbol,
     "   --add-symbol <name>=[<section>:]<value>[,<flags>]", "Add a symbol"},
    {"alt-machine-code", required_argument, option_alt_machine_code,
     "   --alt-machine-code <index>", "Use the target's <index>'th alternative machine"},
    {"writable-text", no_argument, option_writable_text, "   --writable-text", "Mark the output text as writable"},
    {"readonly-text", no_argument, option_readonly_text,
     "   --readonly-text", "Make the output text write protected"},
    {"pure", no_argument, option_pure, "   --pure", "Mark the output file as demand paged"},
    {"impure", no_argument, option_impure, "   --impure", "Mark the output file as impure"},
    {"prefix-symbols", required_argument, option_prefix_symbols,
     "   --prefix-symbols <prefix>", "Add <prefix> to start of every symbol name"},
    {"prefix-sections", required_argument, option_prefix_sections,
     "   --prefix-sections <prefix>", "Add <prefix> to start of every section name"},
    {"prefix-alloc-sections", required_argument, option_prefix_alloc_sections,
     "   --prefix-alloc-sections <prefix>", "Add <prefix> to start of every allocatable", "section name"},
    {"file-alignment", required_argument, option_file_alignment,
     "   --file-alignment <num>", "Set PE file alignment to <num>"},
    {"heap", required_argument, option_heap,
     "   --heap <reserve>[,<commit>]", "Set PE reserve/commit heap to <reserve>/", "<commit>"},
    {"image-base", required_argument, option_image_base,
     "   --image-base <address>", "Set PE image base to <address>"},
    {"section-alignment", required_argument, option_section_alignment,
     "   --section-alignment <num>", "Set PE section alignment to <num>"},
    {"stack", required_argument, option_stack,
     "   --stack <reserve>[,<commit>]", "Set PE reserve/commit stack to <reserve>/", "<commit>"},
    {"subsystem", required_argument, option_subsystem,
     "   --subsystem <name>[:<version>]", "Set PE subsystem to <name> [& <version>]"},
    {"compress-debug-sections", optional_argument, option_compress_debug_sections,
     "   --compress-debug-sections[={none|zlib|zlib-quarn|zlib-gabi|zstd}]", "Compress DWARF debug sections"},
    {"decompress-debug-sections", no_argument, option_decompress_debug_sections,
     "   --decompress-debug-sections", "Decompress DWARF debug sections using zlib"},
    {"elf-stt-common", required_argument, option_elf_stt_common,
     "   --elf-stt-common=[yes|no]", "Generate ELF common symbols with STT_COMMON", "type"},
    {"verilog-data-width", required_argument, option_verilog_data_width,
     "   --verilog-data-width=<number>", "Specifies data width, in bytes, for verilog output"},
    {"merge-notes", no_argument, 'M', "-M  --merge-notes", "Remove redundant entries in note sections"},
    {"no-merge-notes", no_argument, option_no_merge_notes,
     "    --no-merge-notes", "Do not attempt to remove redundant notes (default)"},
    {"verbose", no_argument, 'v', "-v --verbose", "List all object files modified"},
    {nullptr, no_argument, 0, "   @<file>", "Read options from <file>", nullptr},
    {"version", no_argument, 'V', "-V --version", "Display this program's version number"},
    {"help", no_argument, 'h', "-h --help", "Display this output"},
    {"info", no_argument, option_info, "   --info", "List object formats & architectures supported"},
};

// The table getopt_long reads, ended by an empty entry.
template <size_t N>
std::vector<option> long_options_of(const option_row (&rows)[N])
{
  // The entries point at the names inside the static rows, so the vector owns no text and just has
  // to outlive the getopt_long loop that reads it.
  std::vector<option> options;
  for (const option_row &row : rows)
    if (row.name)
      options.push_back({row.name, row.argument, nullptr, row.value});
  // getopt_long is given no length; it stops at this all-zero entry, so it has to be pushed last.
  options.push_back({nullptr, no_argument, nullptr, 0});
  return options;
}

// Prints each row as two columns, with the text starting at column 35. The width counts the two
// leading blanks: "-I --input-target=<vexaname>" has 28 characters, which makes 30, and 5 blanks
// of padding follow.
template <size_t N>
void print_usage_lines(FILE *stream, const option_row (&lines)[N])
{
  for (const option_row &line : lines) {
    // An alias row may have a null text as well, so it has to be skipped before anything is
    // printed.
    if (!line.forms)
      continue;
    // Forms that reach the text column put the text on a line of its own.
    int width = 2 + int(strlen(line.forms));
    // The limit of 34 leaves at least two blanks between the columns, since the widest form kept
    // on one line ends at 33. "-D --enable-deterministic-archives" makes 2 + 34 = 36 and so gets
    // its text on the next line. The test also keeps the padding width below positive.
    if (width >= usage_text_column - 1)
      fprintf(stream, "  %s\n%*s%s\n", line.forms, usage_text_column, "", line.text);
    else
      fprintf(stream, "  %s%*s%s\n", line.forms, usage_text_column - width, "", line.text);
    // The second line is padded from the left edge, so it lines up under the text whichever layout
    // was chosen above.
    if (line.continuation)
      fprintf(stream, "%*s%s\n", usage_text_column, "", line.continuation);
  }
}

// The common tail of both usage texts. It does not return, so the switch cases that ask for usage
// need no break after them.
[[noreturn]] void finish_usage(FILE *stream, int status)
{
  print_supported_targets(tool_program_name, stream);
  // The report address belongs to requested help; a usage text printed because of a wrong command
  // line, with status 1, goes without it.
  if (status == 0)
    fprintf(stream, "Report bugs to %s\n", bug_report_address);
  exit_with_cleanup(status);
}

[[noreturn]] void strip_usage(FILE *stream, int status)
{
  fprintf(stream, "Usage: %s <option(s)> in-file(s)\n", tool_program_name);
  fputs(" Removes symbols and sections from files\n", stream);
  fputs(" The options are:\n", stream);
  print_usage_lines(stream, strip_option_rows);
  finish_usage(stream, status);
}

[[noreturn]] void copy_usage(FILE *stream, int status)
{
  fprintf(stream, "Usage: %s [option(s)] in-file [out-file]\n", tool_program_name);
  fputs(" Copies a binary file, possibly transforming it in the process\n", stream);
  fputs(" The options are:\n", stream);
  print_usage_lines(stream, copy_option_rows);
  finish_usage(stream, status);
}

// The file a copy is writing, removed when a fatal error ends the run
// halfway, so that no partial output stays behind.
const char *output_in_progress = nullptr;

// Serves as the exit hook and as the first step of copier_settings_reset. Every pointer is set to
// null once released, so running it a second time, by the hook after a reset for instance, frees
// nothing twice.
void release_settings_at_exit()
{
  // Still set here means that the run ended inside copy_input_file, because copy_through_temporary
  // clears the pointer as soon as that call returns.
  if (output_in_progress)
    unlink_regular_file(output_in_progress), output_in_progress = nullptr;
  // The loop variable is a reference so that the slot in the record itself becomes null, not a
  // copy of it.
  for (htab_t &table : copier_config.symbol_tables)
    if (table)
      htab_destroy(table), table = nullptr;
  if (copier_config.redefinitions)
    htab_destroy(copier_config.redefinitions), copier_config.redefinitions = nullptr;
  if (copier_config.redefinition_targets)
    htab_destroy(copier_config.redefinition_targets), copier_config.redefinition_targets = nullptr;
  // The output array may be the input array itself, when a copy needed no separate one. Comparing
  // first keeps that single block from being freed twice, and the input array is then freed
  // unconditionally.
  if (copier_config.output_symbols != copier_config.input_symbols)
    free(copier_config.output_symbols);
  free(copier_config.input_symbols);
  copier_config.input_symbols = copier_config.output_symbols = nullptr;
}

// Whether the output path is the input's own directory entry: the same
// text, or another spelling of it ("./in.o", a linked directory). Such an
// output is updated in place. A hard link or a symbolic link to the input is
// a name of its own: the output replaces that name and the input stays.
bool output_names_input(const char *input, const char *output)
{
  // A null output means that the user named no other file, so the input is to be replaced. Equal
  // text settles the matter without touching the file system, even when the name is a symbolic
  // link.
  if (!output || filename_compare(input, output) == 0)
    return true;
  struct stat output_status;
  // lstat looks at the output name itself and not at what it points to, which is how a symbolic
  // link is told from a plain file. An output that does not exist yet fails the call and counts as
  // a separate file.
  if (lstat(output, &output_status) != 0 || S_ISLNK(output_status.st_mode))
    return false;
  // realpath resolves linked directories and "./" parts, so "dir/../in.o" and "in.o" come out as
  // the same text. It returns null on failure, and the test below then answers false. Both strings
  // are allocated by the call and are freed here.
  char *input_entry = realpath(input, nullptr), *output_entry = realpath(output, nullptr);
  bool same = input_entry && output_entry && strcmp(input_entry, output_entry) == 0;
  free(input_entry);
  free(output_entry);
  return same;
}

// Kept apart from release_settings_at_exit, which leaves these buffers alone: copy_mode_main calls
// this after its copy, and copier_settings_reset does so too. The stripper has no options that
// read symbol list files.
void free_symbol_list_buffers()
{
  for (char *&buffer : copier_config.symbol_list_buffers)
    free(buffer), buffer = nullptr;
}

// The last --reverse-bytes wins, with a warning when it differs from an earlier one. Text that is
// not a number becomes 0 in atoi and is refused together with negative and odd values, so a stored
// value is 2 or more.
void set_reverse_bytes(const char *argument)
{
  int previous = copier_config.reverse_bytes;
  int value = atoi(argument);
  if (value < 1 || value % 2 != 0)
    fatal_message("number of bytes to reverse must be positive and even");
  // Zero is the unset state and can't be a stored request, so it doubles as the test for "no
  // earlier option". Repeating the same value stays silent.
  if (previous && previous != value)
    nonfatal_message("Warning: ignoring previous --reverse-bytes value of %d", previous);
  copier_config.reverse_bytes = value;
}

// Maps the argument of --compress-debug-sections to a request, ignoring case, so "ZSTD" and "zstd"
// are the same.
copier_compression compression_from_name(const char *name)
{
  // getopt_long leaves optarg null when an optional argument is absent, so the bare option reaches
  // this point and leaves the choice of format open.
  if (!name)
    return compression_default;
  // "none" maps to decompression, not to the unset state: existing compressed sections are to be
  // expanded instead of being left as they are.
  static const struct {
    const char *name;
    copier_compression value;
  } names[] = {{"none", compression_decompress}, {"zlib", compression_zlib},
               {"zlib-quarn", compression_zlib_quarn}, {"zlib-gabi", compression_zlib_gabi},
               {"zstd", compression_zstd}};
  for (const auto &row : names)
    if (strcasecmp(name, row.name) == 0)
      return row.value;
  // There is no return value after this line; the function relies on fatal_message ending the run.
  fatal_message("unrecognized --compress-debug-sections type `%s'", name);
}

// Keeps each flag in at most one of the two masks, so the last option wins. After "--pure
// --impure", D_PAGED has moved from file_flags_to_set to file_flags_to_clear; a flag in neither
// mask was not asked about.
void set_file_flag(flagword flag, bool set)
{
  if (set) {
    copier_config.file_flags_to_set |= flag;
    copier_config.file_flags_to_clear &= ~flag;
  } else {
    copier_config.file_flags_to_clear |= flag;
    copier_config.file_flags_to_set &= ~flag;
  }
}

// The copy of one file to path, through a temporary file when the output
// is the input itself; the exit status as the drivers leave it.
void copy_through_temporary(const char *input, const char *output, const char *input_target,
                            const char *output_target, const vexa_arch_record *input_arch,
                            bool strip)
{
  // The name the result finally bears. With a temporary file it differs from the path being
  // written until replace_output_file is called.
  const char *target_path = output ? output : input;
  char *temporary = nullptr;
  int temporary_fd = -1, duplicate_fd = -1;
  // Reading and writing one file at the same time would destroy the input, so an output that is
  // the input's own entry is first built under another name near it. Other outputs are written
  // directly, and both descriptors stay -1.
  if (output_names_input(input, output)) {
    temporary = make_temp_file_near(input, &temporary_fd);
    if (!temporary) {
      // The stripper may have more files to go, so it records the failure and returns to its loop.
      // The copier handles a single file and ends the run.
      if (strip) {
        report_library_error_in(input, nullptr, nullptr, "could not create temporary file to hold stripped copy");
        copier_config.exit_status = 1;
        return;
      }
      fatal_message("warning: could not create temporary file whilst copying '%s', (error: %s)", input,
                    error_text(errno));
    }
    // The first descriptor is handed to copy_input_file; this second one refers to the same open
    // file and is kept for replace_output_file, independent of what becomes of the first.
    duplicate_fd = dup(temporary_fd);
  }
  const char *written = temporary ? temporary : target_path;
  // The status is set to 0 for the duration of the copy so that it tells about this file alone.
  // With files a and b, where a fails and b succeeds, b starts with 1 remembered, runs with 0 and
  // gets 1 back, so the run still ends with a failure.
  int remembered = copier_config.exit_status;
  struct stat status{};
  copier_config.exit_status = 0;
  // Armed just around the copy: a fatal error inside it ends the process, and the exit hook then
  // removes the half-written file. It has to be cleared before temporary is freed below, since it
  // may point at that string.
  output_in_progress = written;
  copy_input_file(input, written, temporary_fd, &status, input_target, output_target, input_arch);
  output_in_progress = nullptr;
  // After a failed copy nobody else takes the duplicate descriptor, so it is closed here, and the
  // incomplete file is removed. When a temporary file was in use, the input has not been touched.
  if (copier_config.exit_status) {
    if (duplicate_fd >= 0)
      close(duplicate_fd);
    unlink_regular_file(written);
  } else if (replace_output_file(written, temporary ? target_path : written, duplicate_fd, &status,
                                 copier_config.preserve_dates) != 0) {
    copier_config.exit_status = 1;
  } else {
    // Both the copy and the replacement succeeded, so failures of earlier files come back into
    // force.
    copier_config.exit_status = remembered;
  }
  free(temporary);
}

// Handles a list of files with one set of options, and goes on to the next file after one fails.
// Options that exclude each other, such as the strip modes, share one field, so the last one given
// decides: "-g --strip-unneeded" strips as --strip-unneeded.
int strip_mode_main(int argc, char **argv)
{
  const char *input_target = nullptr, *output_target = nullptr, *output_file = nullptr;
  bool show_version = false, show_info = false, merge_notes_chosen = false;
  const std::vector<option> long_options = long_options_of(strip_option_rows);
  // The letter string has to be kept in step with strip_option_rows by hand. It also holds letters
  // that no row carries: -d and -g are further names of -S, and -H of -h.
  for (int c; (c = getopt_long(argc, argv, "I:O:F:K:MN:R:o:sSpdgxXHhVvwDU", long_options.data(), nullptr)) != -1;) {
    switch (c) {
    case 'I': input_target = optarg; break;
    case 'O': output_target = optarg; break;
    case 'F': input_target = output_target = optarg; break;
    case 'R': add_remove_section_request(optarg); break;
    // Called in add mode for its effect on the request list; the returned entry is not needed. The
    // same holds for --keep-section below.
    case option_remove_relocations: find_section_request(optarg, true, section_request_remove_relocs); break;
    case option_strip_section_headers: copier_config.strip_section_headers = true; break;
    case 's': copier_config.strip_mode = strip_mode_all; break;
    case 'S': case 'g': case 'd': copier_config.strip_mode = strip_mode_debug; break;
    case option_strip_dwo: copier_config.strip_mode = strip_mode_dwo; break;
    case option_strip_unneeded: copier_config.strip_mode = strip_mode_unneeded; break;
    case option_keep_section: find_section_request(optarg, true, section_request_keep); break;
    case 'K': add_symbol_to_table(optarg, symbols_to_keep); break;
    // The separate flag records that the user decided, since merge_notes being false could equally
    // mean that neither option was given. Without it the default after the loop would override
    // --no-merge-notes.
    case 'M': copier_config.merge_notes = true, merge_notes_chosen = true; break;
    case option_no_merge_notes: copier_config.merge_notes = false, merge_notes_chosen = true; break;
    case 'N': add_symbol_to_table(optarg, symbols_to_strip); break;
    case 'o': output_file = optarg; break;
    case 'p': copier_config.preserve_dates = true; break;
    case 'D': copier_config.deterministic = 1; break;
    case 'U': copier_config.deterministic = 0; break;
    case 'x': copier_config.discard_mode = discard_mode_all_locals; break;
    case 'X': copier_config.discard_mode = discard_mode_local_labels; break;
    case 'v': copier_config.verbose = true; break;
    case 'V': show_version = true; break;
    case option_info: show_info = true; break;
    case option_only_keep_debug: copier_config.strip_mode = strip_mode_keep_only_debug; break;
    case option_keep_file_symbols: copier_config.keep_file_symbols = true; break;
    case option_keep_section_symbols: copier_config.keep_section_symbols = true; break;
    case 'w': copier_config.wildcard = true; break;
    case 'h': case 'H': strip_usage(stdout, 0);
    default: strip_usage(stderr, 1);
    }
  }

  // Merging is the default unless debug or DWO stripping was asked for. A plain run still has
  // strip_mode_unset here and takes the default branch, so it merges; "strip -g" does not unless
  // -M is given.
  if (!merge_notes_chosen) {
    switch (copier_config.strip_mode) {
    case strip_mode_keep_all: case strip_mode_debug: case strip_mode_dwo: break;
    default: copier_config.merge_notes = true;
    }
  }
  if (show_info)
    exit_with_cleanup(print_target_architecture_matrix());
  if (show_version)
    print_program_version("strip");
  // The initial -1 means that neither -D nor -U was seen, so an explicit 0 from -U survives this
  // line.
  if (copier_config.deterministic < 0)
    copier_config.deterministic = 1;
  // Full stripping is the fallback when no strip mode, discard mode or -N name was given. "strip
  // -N foo a.o" therefore leaves the mode unset, while "strip -R .comment a.o" still strips
  // everything, because section requests do not count here. The table must already exist, so
  // copier_settings_begin has to run before this function.
  if (copier_config.strip_mode == strip_mode_unset && copier_config.discard_mode == discard_mode_unset &&
      htab_live_count(copier_config.symbol_tables[symbols_to_strip]) == 0)
    copier_config.strip_mode = strip_mode_all;
  // One output name can't hold several results, so -o goes with exactly one input file. Without -o
  // each file is replaced by its stripped copy.
  if (optind == argc || (output_file && argc - optind > 1))
    strip_usage(stderr, 1);
  // With -I alone the output keeps the input's format; both stay null when no format was named.
  if (!output_target)
    output_target = input_target;

  for (int i = optind; i < argc; ++i) {
    // A missing or empty file sets the status and is passed over, so the files after it are still
    // stripped. copy_through_temporary preserves that status when later files succeed.
    if (get_regular_file_size(argv[i]) <= 0) {
      copier_config.exit_status = 1;
      continue;
    }
    copy_through_temporary(argv[i], output_file, input_target, output_target, nullptr, true);
  }
  return copier_config.exit_status;
}

// Handles one input and at most one output. Checks that span several options wait until the loop
// has ended, so the order of the options does not matter to them; a bad single value is reported
// from its own case.
int copy_mode_main(int argc, char **argv)
{
  const char *input_target = nullptr, *output_target = nullptr;
  const vexa_arch_record *input_arch = nullptr;
  bool show_version = false, show_info = false;
  // Remember that the option was used at all, for the conflict check after the loop. The tables
  // themselves would not show it when a list file holds no names.
  bool globalize_given = false, keep_global_given = false;
  const std::vector<option> long_options = long_options_of(copy_option_rows);
  for (int c; (c = getopt_long(argc, argv, "b:B:i:I:j:K:MN:s:O:d:F:L:G:R:SpgxXHhVvW:wDU", long_options.data(),
                               nullptr)) != -1;) {
    switch (c) {
    case option_add_debuglink:
      // Settings taken from optarg like this one point into the argument vector and are not
      // copied, so copier_settings_reset does not free them.
      copier_config.debug_link_file = optarg;
      // ".gnu_debuglink" has 14 characters, more than the 8 a COFF section header holds in place.
      // A --long-section-names given later on the command line still replaces this choice.
      copier_config.long_section_names = long_section_names_enable;
      break;
    case option_add_section: parse_section_file_option(optarg, "--add-section", false); break;
    case option_update_section: parse_section_file_option(optarg, "--update-section", true); break;
    case option_dump_section: parse_dump_section(optarg); break;
    case option_add_symbol: parse_add_symbol(optarg); break;
    case option_alt_machine_code: {
      char *end;
      unsigned long value = strtoul(optarg, &end, 0);
      // Zero is the record's value for "no alternative asked for", so it can't be accepted as an
      // index.
      if (end == optarg || value == 0)
        fatal_message("unable to parse alternative machine code");
      copier_config.alternative_machine_code = value;
      break;
    }
    case 'B':
      // The result serves as a hint for inputs that carry no architecture of their own and is
      // passed down to copy_input_file; without -B it stays null.
      input_arch = vexa_arch_from_string(optarg);
      if (!input_arch)
        fatal_message("architecture %s unknown", optarg);
      break;
    case 'b':
      copier_config.copy_byte = atoi(optarg);
      // -1 marks the option as not given, and the interleave checks below rely on that, so
      // negative numbers must be kept out.
      if (copier_config.copy_byte < 0)
        fatal_message("byte number must be non-negative");
      break;
    case option_change_addresses:
      // Moves sections and start address by the same amount. As both options write start_change,
      // "--change-addresses 0x1000 --change-start 0x20" moves the sections by 0x1000 and the start
      // by 0x20, while the reverse order gives 0x1000 for both.
      copier_config.section_address_change = vexa_signed_vma(parse_number_or_die(optarg, "--change-addresses"));
      copier_config.start_change = copier_config.section_address_change;
      break;
    case option_change_leading_char: copier_config.change_leading_char = true; break;
    case option_change_section_address:
      // One parser serves three options: the first pair of bits is for the "=" form, the second
      // for "+" and "-", and the two flags say which of the addresses takes the value. This option
      // passes both, the next two pass one each.
      parse_change_section_option(optarg, "--change-section-address",
                                  section_request_set_vma | section_request_set_lma,
                                  section_request_alter_vma | section_request_alter_lma, true, true);
      break;
    case option_change_section_lma:
      parse_change_section_option(optarg, "--change-section-lma", section_request_set_lma,
                                  section_request_alter_lma, false, true);
      break;
    case option_change_section_vma:
      parse_change_section_option(optarg, "--change-section-vma", section_request_set_vma,
                                  section_request_alter_vma, true, false);
      break;
    case option_change_start:
      copier_config.start_change = vexa_signed_vma(parse_number_or_die(optarg, "--change-start"));
      break;
    case option_change_warnings: copier_config.change_warnings = true; break;
    case option_no_change_warnings: copier_config.change_warnings = false; break;
    case option_compress_debug_sections: copier_config.compression = compression_from_name(optarg); break;
    case option_decompress_debug_sections: copier_config.compression = compression_decompress; break;
    case option_debugging: copier_config.convert_debugging = true; break;
    case 'U': copier_config.deterministic = 0; break;
    case 'D': copier_config.deterministic = 1; break;
    case 'x': copier_config.discard_mode = discard_mode_all_locals; break;
    case 'X': copier_config.discard_mode = discard_mode_local_labels; break;
    case option_elf_stt_common:
      // The field has three states, so "no" is stored as 2; 0 stays reserved for an option that
      // was not given.
      if (strcasecmp(optarg, "yes") == 0)
        copier_config.elf_common_symbols = 1;
      else if (strcasecmp(optarg, "no") == 0)
        copier_config.elf_common_symbols = 2;
      else
        fatal_message("unrecognized --elf-stt-common= option `%s'", optarg);
      break;
    case option_extract_dwo: copier_config.strip_mode = strip_mode_keep_only_dwo; break;
    case option_extract_symbol: copier_config.extract_symbol = true; break;
    case option_file_alignment: copier_config.pe_file_alignment = parse_number_or_die(optarg, "--file-alignment"); break;
    case 'F': input_target = output_target = optarg; break;
    case option_gap_fill: {
      uint64_t value = parse_number_or_die(optarg, "--gap-fill");
      // The fill is a single byte, so a larger value is cut to its low eight bits with a warning:
      // 0x123 becomes 0x23. gap_fill_set is kept separately because 0 is a valid fill byte.
      if (value > largest_gap_fill)
        nonfatal_message("Warning: truncating gap-fill from 0x%lx to 0x%x", (unsigned long)value,
                         unsigned(value & largest_gap_fill));
      copier_config.gap_fill_byte = vexa_byte(value & largest_gap_fill);
      copier_config.gap_fill_set = true;
      break;
    }
    case option_globalize_symbol:
      add_symbol_to_table(optarg, symbols_to_globalize), globalize_given = true;
      break;
    case option_globalize_symbols:
      read_symbol_list_file(optarg, symbols_to_globalize), globalize_given = true;
      break;
    case option_heap:
      parse_pe_reserve_commit(optarg, "--heap", &copier_config.pe_heap_reserve, &copier_config.pe_heap_commit);
      break;
    case option_stack:
      parse_pe_reserve_commit(optarg, "--stack", &copier_config.pe_stack_reserve, &copier_config.pe_stack_commit);
      break;
    case 'h': case 'H': copy_usage(stdout, 0);
    case option_image_base: copier_config.pe_image_base = parse_number_or_die(optarg, "--image-base"); break;
    // --impure and --writable-text ask for a flag to be cleared, which is not the same as leaving
    // it alone: set_file_flag records the request in the clearing mask.
    case option_impure: set_file_flag(D_PAGED, false); break;
    case option_pure: set_file_flag(D_PAGED, true); break;
    case option_readonly_text: set_file_flag(WP_TEXT, true); break;
    case option_writable_text: set_file_flag(WP_TEXT, false); break;
    case option_info: show_info = true; break;
    case 'I': case 's': input_target = optarg; break;
    case 'O': case 'd': output_target = optarg; break;
    case 'i':
      // optarg is null for a bare --interleave, which then means blocks of 4 bytes. Text that is
      // no number turns into 0 in atoi and is refused by the next test, so 0 in the record keeps
      // meaning that nothing is interleaved.
      copier_config.interleave = optarg ? atoi(optarg) : default_interleave;
      if (copier_config.interleave < 1)
        fatal_message("interleave must be positive");
      break;
    case option_interleave_width:
      copier_config.interleave_width = atoi(optarg);
      // The record starts with a width of 1, so -i and -b alone copy one byte out of every block.
      if (copier_config.interleave_width <= 0)
        fatal_message("interleave width must be positive");
      break;
    case option_keep_file_symbols: copier_config.keep_file_symbols = true; break;
    case 'G': add_symbol_to_table(optarg, symbols_to_keep_global), keep_global_given = true; break;
    case option_keep_global_symbols:
      read_symbol_list_file(optarg, symbols_to_keep_global), keep_global_given = true;
      break;
    case option_keep_section: find_section_request(optarg, true, section_request_keep); break;
    case 'K': add_symbol_to_table(optarg, symbols_to_keep); break;
    case option_keep_symbols: read_symbol_list_file(optarg, symbols_to_keep); break;
    case option_keep_section_symbols: copier_config.keep_section_symbols = true; break;
    case option_localize_hidden: copier_config.localize_hidden = true; break;
    case 'L': add_symbol_to_table(optarg, symbols_to_localize); break;
    case option_localize_symbols: read_symbol_list_file(optarg, symbols_to_localize); break;
    case option_long_section_names:
      if (strcmp(optarg, "enable") == 0)
        copier_config.long_section_names = long_section_names_enable;
      else if (strcmp(optarg, "disable") == 0)
        copier_config.long_section_names = long_section_names_disable;
      else if (strcmp(optarg, "keep") == 0)
        copier_config.long_section_names = long_section_names_keep;
      else
        fatal_message("unknown long section names option '%s'", optarg);
      break;
    case 'M': copier_config.merge_notes = true; break;
    case option_no_merge_notes: copier_config.merge_notes = false; break;
    case option_only_keep_debug: copier_config.strip_mode = strip_mode_keep_only_debug; break;
    case 'j': add_copy_section_request(optarg); break;
    case option_pad_to:
      // The address needs its own flag, as 0 is a possible argument and can't mark the option as
      // absent; --set-start works the same way.
      copier_config.pad_to_address = parse_number_or_die(optarg, "--pad-to");
      copier_config.pad_to_set = true;
      break;
    case option_prefix_alloc_sections: copier_config.alloc_section_prefix = optarg; break;
    case option_prefix_sections: copier_config.section_prefix = optarg; break;
    case option_prefix_symbols: copier_config.symbol_prefix = optarg; break;
    case 'p': copier_config.preserve_dates = true; break;
    case option_redefine_sym: parse_redefine_sym(optarg); break;
    case option_redefine_syms: read_redefinition_file(optarg); break;
    case option_remove_leading_char: copier_config.remove_leading_char = true; break;
    case 'R': add_remove_section_request(optarg); break;
    case option_remove_relocations: find_section_request(optarg, true, section_request_remove_relocs); break;
    case option_strip_section_headers: copier_config.strip_section_headers = true; break;
    case option_rename_section: parse_rename_section(optarg); break;
    case option_reverse_bytes: set_reverse_bytes(optarg); break;
    case option_section_alignment: {
      uint64_t value = parse_number_or_die(optarg, "--section-alignment");
      // A power of two has a single bit set, so value & (value - 1) is zero for it: 0x1000 & 0xfff
      // gives 0, while 0x1800 & 0x17ff gives 0x1000 and is ignored with a message, leaving the
      // setting as it was. Zero passes the test and is stored.
      if (value != 0 && (value & (value - 1)) != 0)
        nonfatal_message("--section-alignment argument is not a power of two: %s - ignoring", optarg);
      else
        copier_config.pe_section_alignment = value;
      break;
    }
    case option_set_section_flags: parse_set_section_flags(optarg); break;
    case option_set_section_alignment: parse_set_section_alignment(optarg); break;
    case option_set_start:
      copier_config.start_address = parse_number_or_die(optarg, "--set-start");
      copier_config.start_address_set = true;
      break;
    // This option, --srec-len and --verilog-data-width write to variables of the output formats
    // and not to copier_config, so replacing that record does not bring their defaults back.
    case option_srec_force_s3: srec_force_s3 = true; break;
    case option_srec_len: srec_record_length = unsigned(parse_number_or_die(optarg, "--srec-len")); break;
    case 'S': copier_config.strip_mode = strip_mode_all; break;
    case 'g': copier_config.strip_mode = strip_mode_debug; break;
    case option_strip_dwo: copier_config.strip_mode = strip_mode_dwo; break;
    case 'N': add_symbol_to_table(optarg, symbols_to_strip); break;
    case option_strip_symbols: read_symbol_list_file(optarg, symbols_to_strip); break;
    case option_strip_unneeded: copier_config.strip_mode = strip_mode_unneeded; break;
    case option_strip_unneeded_symbol: add_symbol_to_table(optarg, symbols_to_strip_unneeded); break;
    case option_strip_unneeded_symbols: read_symbol_list_file(optarg, symbols_to_strip_unneeded); break;
    case option_subsystem: parse_pe_subsystem(optarg); break;
    case 'v': copier_config.verbose = true; break;
    case option_verilog_data_width: {
      uint64_t width = parse_number_or_die(optarg, "--verilog-data-width");
      // The accepted widths are the powers of two up to 16, and any other number ends the run
      // before a file is opened.
      if (width != 1 && width != 2 && width != 4 && width != 8 && width != 16)
        fatal_message("error: verilog data width must be 1, 2, 4, 8 or 16");
      verilog_data_width = unsigned(width);
      break;
    }
    case 'V': show_version = true; break;
    case option_weaken: copier_config.weaken_all = true; break;
    case 'W': add_symbol_to_table(optarg, symbols_to_weaken); break;
    case option_weaken_symbols: read_symbol_list_file(optarg, symbols_to_weaken); break;
    case 'w': copier_config.wildcard = true; break;
    default: copy_usage(stderr, 1);
    }
  }

  // One option makes symbols global and the other makes all but the named ones local, so the pair
  // is refused in either order and in both the single-name and list-file forms.
  if (globalize_given && keep_global_given)
    fatal_message("--globalize-symbol(s) is incompatible with -G/--keep-global-symbol(s)");
  if (show_info)
    return print_target_architecture_matrix(), 0;
  if (show_version)
    print_program_version("mirrin");
  // The three tests work together and must also let the untouched defaults through: interleave 0,
  // byte -1 and width 1. This one asks for a byte number as soon as blocks are requested.
  if (copier_config.interleave && copier_config.copy_byte == -1)
    fatal_message("interleave start byte must be set with --byte");
  // Bytes count from 0 within a block, so -i 4 allows 0 to 3. With the defaults, -1 >= 0 is false;
  // -b without -i fails here, since 0 >= 0.
  if (copier_config.copy_byte >= copier_config.interleave)
    fatal_message("byte number must be less than interleave");
  // The bytes copied must lie within one block. With -i 4 -b 2 there is room for 4 - 2 = 2 bytes,
  // so a width of 2 passes and 3 is fatal. The defaults give 0 - (-1) = 1, which is not below the
  // width of 1.
  if (copier_config.interleave - copier_config.copy_byte < copier_config.interleave_width)
    fatal_message("interleave width must be less than or equal to interleave - byte`");
  if (optind == argc || argc - optind > 2)
    copy_usage(stderr, 1);
  const char *input_file = argv[optind];
  // Null when one name was given; the copy then replaces the input.
  const char *output_file = optind + 1 < argc ? argv[optind + 1] : nullptr;
  if (copier_config.deterministic < 0)
    copier_config.deterministic = 1;
  // Unlike the stripper, the copier falls back to keeping all symbols. With a discard option the
  // mode stays unset, so that the discard mode decides.
  if (copier_config.strip_mode == strip_mode_unset && copier_config.discard_mode == discard_mode_unset)
    copier_config.strip_mode = strip_mode_keep_all;
  // Has to come before the EFI names are converted. With "-I efi-app-x86_64" alone, the output
  // takes over the "efi-" name and goes through its own conversion below, which also sets the
  // subsystem and alignments; a converted name would no longer match there.
  if (!output_target)
    output_target = input_target;

  char *converted_input = nullptr, *converted_output = nullptr;
  // The converted names are separate allocations kept in variables of their own, because the
  // targets otherwise point into the argument vector and must not be freed.
  if (input_target && strncmp(input_target, "efi-", 4) == 0) {
    int subsystem;
    // The subsystem of the input name is not used; just the output conversion below passes it on
    // to the settings.
    converted_input = convert_efi_target(input_target, &subsystem);
    if (!converted_input)
      fatal_message("unknown input EFI target: %s", input_target);
    input_target = converted_input;
  }
  if (output_target && strncmp(output_target, "efi-", 4) == 0) {
    int subsystem;
    converted_output = convert_efi_target(output_target, &subsystem);
    if (!converted_output)
      fatal_message("unknown output EFI target: %s", output_target);
    output_target = converted_output;
    // What the user stated takes precedence over what the target name implies: with "--subsystem
    // console" the number 3 stays even for an efi-app output. The alignments follow the same rule.
    if (copier_config.pe_subsystem == pe_short_unset)
      copier_config.pe_subsystem = subsystem;
    if (copier_config.pe_file_alignment == pe_value_unset)
      copier_config.pe_file_alignment = efi_file_alignment;
    if (copier_config.pe_section_alignment == pe_value_unset)
      copier_config.pe_section_alignment = efi_section_alignment;
  }

  copy_through_temporary(input_file, output_file, input_target, output_target, input_arch, false);

  // Has to follow the copy, since requests are marked as used when they are looked up during it.
  // Just the address changes are reported; unused requests of other kinds stay silent.
  if (copier_config.change_warnings) {
    for (const section_request *request = copier_config.section_requests; request; request = request->next) {
      if (request->used)
        continue;
      // The two tests are independent, so a request with both VMA and LMA bits, as
      // --change-section-address makes, draws two messages, worded as --change-section-vma and
      // --change-section-lma.
      if (request->bits & (section_request_set_vma | section_request_alter_vma))
        nonfatal_message("%s %s%c0x%lx never used", "--change-section-vma", request->pattern,
                         (request->bits & section_request_set_vma) ? '=' : '+',
                         (unsigned long)request->vma_value);
      if (request->bits & (section_request_set_lma | section_request_alter_lma))
        nonfatal_message("%s %s%c0x%lx never used", "--change-section-lma", request->pattern,
                         (request->bits & section_request_set_lma) ? '=' : '+',
                         (unsigned long)request->lma_value);
    }
  }
  // Freed after the copy, because the target names passed to it may be the converted strings. On a
  // fatal error these lines are not reached and the memory goes with the process.
  free_symbol_list_buffers();
  free(converted_input);
  free(converted_output);
  return copier_config.exit_status;
}

struct pe_subsystem_name {
  const char *name;
  int number;
};

// The numbers are the subsystem codes of the PE optional header. is_known_subsystem_number accepts
// the same set for numeric arguments, so a new row needs a matching case there unless it lies
// within the EFI range.
constexpr pe_subsystem_name pe_subsystem_names[] = {
    {"native", 1},   {"windows", 2},  {"console", 3},  {"posix", 7},    {"wince", 9},
    {"efi-app", 10}, {"efi-bsd", 11}, {"efi-rtd", 12}, {"sal-rtd", 13}, {"xbox", 14},
};
// The EFI range is 10 to 13 and takes in sal-rtd, so all four subsystems get the EFI alignment
// defaults.
constexpr int first_efi_subsystem = 10;
constexpr int last_efi_subsystem = 13;

// Checks a subsystem given as a number: 1, 2, 3, 7, 9 and 14 singly, 10 to 13 as a range. Values
// such as 4 or -1 are refused, and the caller then reports the argument as unknown.
bool is_known_subsystem_number(long number)
{
  switch (number) {
  case 1: case 2: case 3: case 7: case 9: case 14: return true;
  default: return number >= first_efi_subsystem && number <= last_efi_subsystem;
  }
}

} // namespace

// Releases what the record owns, then puts default values in its place and has the tables made
// anew, so the next run can parse options at once. The name strings in the lists belong to their
// entries, and the casts merely remove const for free.
void copier_settings_reset()
{
  // The tables are destroyed before the list-file buffers are freed, so no table outlives the text
  // read for it.
  release_settings_at_exit();
  free_symbol_list_buffers();
  // The loops over these lists read the next pointer before the entry is freed, since the entry
  // can't be read afterwards.
  for (section_request *request = copier_config.section_requests, *next; request; request = next) {
    next = request->next;
    free(const_cast<char *>(request->pattern));
    free(request);
  }
  // Added and updated sections use the same entry type and are held in two separate lists, so one
  // loop body serves both heads. The contents belong to the entry too; its section pointer does
  // not and is left alone.
  for (section_file_request *list : {copier_config.sections_to_add, copier_config.sections_to_update})
    for (section_file_request *request = list, *next; request; request = next) {
      next = request->next;
      free(const_cast<char *>(request->section_name));
      free(const_cast<char *>(request->file_name));
      free(request->contents);
      free(request);
    }
  for (section_dump_request *request = copier_config.sections_to_dump, *next; request; request = next) {
    next = request->next;
    free(const_cast<char *>(request->section_name));
    free(const_cast<char *>(request->file_name));
    free(request);
  }
  for (section_rename *rename = copier_config.section_renames, *next; rename; rename = next) {
    next = rename->next;
    free(const_cast<char *>(rename->old_name));
    free(const_cast<char *>(rename->new_name));
    free(rename);
  }
  for (added_symbol *record = copier_config.added_symbols, *next; record; record = next) {
    next = record->next;
    // The section name is null for an absolute symbol and before is null when no position was
    // asked for; free accepts both.
    free(const_cast<char *>(record->name));
    free(const_cast<char *>(record->section_name));
    free(record->before);
    free(record);
  }
  // Overwrites the stale list heads along with everything else, which is why the lists have to be
  // freed above. The assignment also clears the table slots, so copier_settings_begin must come
  // after it.
  copier_config = copier_settings{};
  copier_settings_begin();
}

// Splits "efi-<kind>-<architecture>" and builds "pei-<architecture>" from it: "efi-app-x86_64"
// gives "pei-x86-64" and subsystem 10, "efi-bsdrv-aarch64" gives "pei-aarch64-little" and 11.
// subsystem_out is written just on success, so callers must test for null before reading it. The
// caller frees the result.
char *convert_efi_target(const char *name, int *subsystem_out)
{
  // Each prefix includes its closing dash, so "efi-app" without an architecture matches none of
  // them and yields null.
  static const struct {
    const char *prefix;
    int subsystem;
  } kinds[] = {{"app-", 10}, {"bsdrv-", 11}, {"rtdrv-", 12}};
  // Holds the architectures whose name differs between the two spellings. One that is not listed
  // is carried over unchanged and not checked here: "efi-app-foo" gives "pei-foo".
  static const struct {
    const char *from;
    const char *to;
  } architectures[] = {{"ia32", "i386"}, {"x86_64", "x86-64"}, {"aarch64", "aarch64-little"},
                       {"riscv64", "riscv64-little"}};
  if (strncmp(name, "efi-", 4) != 0)
    return nullptr;
  const char *rest = name + 4;
  for (const auto &kind : kinds) {
    size_t length = strlen(kind.prefix);
    if (strncmp(rest, kind.prefix, length) != 0)
      continue;
    const char *architecture = rest + length;
    for (const auto &row : architectures)
      if (strcmp(architecture, row.from) == 0) {
        architecture = row.to;
        break;
      }
    *subsystem_out = kind.subsystem;
    return checked_asprintf("pei-%s", architecture);
  }
  return nullptr;
}

// Reads "<reserve>[,<commit>]", each number in decimal, octal or hexadecimal by its prefix:
// "0x100000,0x1000" gives a reserve of 0x100000 and a commit of 0x1000. Without a comma *commit is
// not touched, so it keeps the unset value or that of an earlier option.
void parse_pe_reserve_commit(const char *argument, const char *option_name, uint64_t *reserve,
                             uint64_t *commit)
{
  char *end;
  *reserve = strtoul(argument, &end, 0);
  // end == argument means that there were no digits at all. After the number just a comma or the
  // end of the text may follow.
  if (end == argument || (*end != '\0' && *end != ',')) {
    nonfatal_message("%s: invalid reserve value for %s", argument, option_name);
    return;
  }
  if (*end == ',') {
    const char *commit_text = end + 1;
    *commit = strtoul(commit_text, &end, 0);
    if (*end != '\0')
      nonfatal_message("%s: invalid commit value for %s", argument, option_name);
  }
}

// Reads "<name>[:<major>[.<minor>]]", where the name may also be a number: "console:6.1" gives
// subsystem 3 with version 6.1. Whatever the user set for the alignments is left in place, whether
// it came before or after this option.
void parse_pe_subsystem(const char *argument)
{
  const char *colon = strchr(argument, ':');
  size_t name_length = colon ? size_t(colon - argument) : strlen(argument);
  if (colon) {
    char *end;
    copier_config.pe_major_subsystem_version = int(strtoul(colon + 1, &end, 0));
    // Without a dot the minor version keeps its former value, so "console:6" on a fresh record
    // sets the major version alone and leaves the minor at -1.
    if (*end == '.')
      copier_config.pe_minor_subsystem_version = int(strtoul(end + 1, &end, 0));
    if (*end != '\0')
      nonfatal_message("%s: bad version in PE subsystem", argument);
  }
  int number = -1;
  // The name ends at the colon and not at a null byte, so the lengths are compared as well as the
  // characters. Without the length test "win" would match "windows".
  for (const pe_subsystem_name &row : pe_subsystem_names)
    if (strlen(row.name) == name_length && strncmp(argument, row.name, name_length) == 0) {
      number = row.number;
      break;
    }
  if (number < 0) {
    // strtol needs a terminated string for the check that the whole name was a number; in the
    // argument itself a colon may follow. "10:1.0" is thus looked up as "10", and "0xa" means the
    // same subsystem.
    char *name = checked_strndup(argument, name_length);
    char *end;
    long value = strtol(name, &end, 0);
    if (*name && *end == '\0' && is_known_subsystem_number(value))
      number = int(value);
    free(name);
  }
  // Tested before the store, so pe_subsystem does not receive the -1 that stands for "not found"
  // here and for "unset" in the record.
  if (number < 0)
    fatal_message("unknown PE subsystem: %s", argument);
  copier_config.pe_subsystem = number;
  // Uses the range and not the name, so "--subsystem 10" gets the same 512 and 4096 byte defaults
  // as "--subsystem efi-app".
  if (number >= first_efi_subsystem && number <= last_efi_subsystem) {
    if (copier_config.pe_file_alignment == pe_value_unset)
      copier_config.pe_file_alignment = efi_file_alignment;
    if (copier_config.pe_section_alignment == pe_value_unset)
      copier_config.pe_section_alignment = efi_section_alignment;
  }
}

// Both paths end in exit_with_cleanup, so control does not come back to the caller in spite of the
// int result; the status becomes that of the process.
int strip_or_copy_main(int argc, char **argv, int strip_mode_flag)
{
  use_heap_for_large_records();
  // Takes the addresses of argc and argv, so the start-up may substitute another argument vector.
  // Everything that reads arguments, the look at argv[0] included, has to come after it.
  tool_start_up_without_library(&argc, &argv, tool_locale::messages);
  copier_config.strip_mode = strip_mode_unset;
  copier_config.discard_mode = discard_mode_unset;
  tool_start_library();

  bool strip = strip_mode_flag > 0;
  // A negative flag means one binary under two names, with the name it was started by deciding.
  if (strip_mode_flag < 0) {
    size_t length = strlen(argv[0]);
    // Compares the last five characters, so "riscv-elf-strip" and "/usr/bin/strip" both select the
    // stripper, while "strip.exe" does not. The length test comes first, as a shorter name would
    // put the pointer before the start of the string.
    strip = length >= 5 && filename_compare(argv[0] + length - 5, "strip") == 0;
  }
  copier_config.is_stripper = strip;
  // The tables must exist before the option loops run, since these add names to them and
  // strip_mode_main counts one without a null check.
  copier_settings_begin();
  // Registered before any option is parsed, so a run that ends early, in a usage text or a fatal
  // message, has its tables released as well.
  exit_hook_add(release_settings_at_exit);
  if (strip)
    exit_with_cleanup(strip_mode_main(argc, argv));
  exit_with_cleanup(copy_mode_main(argc, argv));
}
