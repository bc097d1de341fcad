// The four RISC-V ELF emulations: one template of hooks, four records that
// differ in name, output target, word size and scripts; the emulation's
// options and its -z keywords, each a table.
#include <cstdlib>
#include <cstring>

#include "linker/builtin_scripts.h"
#include "linker/emulation.h"
#include "linker/emulation_elf.h"
#include "linker/emulation_riscv_back_end.h"
#include "linker/input_search.h"
#include "linker/link_context.h"
#include "linker/needed_libs.h"
#include "linker/segment_map.h"
#include "support/alloc.h"
#include "support/filenames.h"
#include "support/options.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_eh_frame.h"

namespace {

// Dynamic flag words of the ELF standard.
enum : uint64_t {
  // These constants belong to three different words. DF_ORIGIN, DF_1_NOW and DF_GNU_1_UNIQUE share
  // the value 0x1, so the prefix decides the field: DF_ goes into info.flags, DF_1_ into
  // info.flags_1 and DF_GNU_1_ into info.gnu_flags_1. A mix-up would compile and set another flag.
  DF_ORIGIN = 0x1,
  DF_BIND_NOW = 0x8,
  DF_1_NOW = 0x1,
  DF_1_GLOBAL = 0x2,
  DF_1_GROUP = 0x4,
  DF_1_NODELETE = 0x8,
  DF_1_LOADFLTR = 0x10,
  DF_1_INITFIRST = 0x20,
  DF_1_NOOPEN = 0x40,
  DF_1_ORIGIN = 0x80,
  DF_1_INTERPOSE = 0x400,
  DF_1_NODEFLIB = 0x800,
  DF_1_NODUMP = 0x1000,
  DF_1_GLOBAUDIT = 0x1000000,
  DF_GNU_1_UNIQUE = 0x1,
};

// Option codes of the emulation's long options.
enum : int {
  // These two codes are the letters of the short options added in emulation_extend_option_tables,
  // so -P and --depaudit reach the same case and -z needs no long entry. The long-only codes start
  // at 303, beyond the range of a character, and cannot be taken for a short option.
  code_depaudit = 'P',
  code_z = 'z',
  code_build_id = 303,
  code_exclude_libs = 304,
  code_disable_new_dtags = 377,
  code_enable_new_dtags = 378,
  code_bgroup = 379,
  code_eh_frame_hdr = 380,
  code_no_eh_frame_hdr = 381,
  code_hash_style = 382,
  code_package_metadata = 383,
  code_audit = 384,
  code_compress_debug_sections = 385,
  code_rosegment = 386,
  code_no_rosegment = 387,
  code_relax_gp = 505,
  code_no_relax_gp = 506,
  code_check_uleb128 = 507,
  code_no_check_uleb128 = 508,
};

// A null flag pointer makes getopt_long return the code in the last field. An optional argument is
// accepted only in the joined form, --build-id=STYLE; after a bare --build-id the next word is
// left alone and optarg is null.
const option emulation_long_options[] = {
    {"audit", required_argument, nullptr, code_audit},
    {"Bgroup", no_argument, nullptr, code_bgroup},
    {"build-id", optional_argument, nullptr, code_build_id},
    {"package-metadata", optional_argument, nullptr, code_package_metadata},
    {"compress-debug-sections", required_argument, nullptr, code_compress_debug_sections},
    {"rosegment", no_argument, nullptr, code_rosegment},
    {"no-rosegment", no_argument, nullptr, code_no_rosegment},
    {"depaudit", required_argument, nullptr, code_depaudit},
    {"disable-new-dtags", no_argument, nullptr, code_disable_new_dtags},
    {"enable-new-dtags", no_argument, nullptr, code_enable_new_dtags},
    {"eh-frame-hdr", no_argument, nullptr, code_eh_frame_hdr},
    {"no-eh-frame-hdr", no_argument, nullptr, code_no_eh_frame_hdr},
    {"exclude-libs", required_argument, nullptr, code_exclude_libs},
    {"hash-style", required_argument, nullptr, code_hash_style},
    {"relax-gp", no_argument, nullptr, code_relax_gp},
    {"no-relax-gp", no_argument, nullptr, code_no_relax_gp},
    {"check-uleb128", no_argument, nullptr, code_check_uleb128},
    {"no-check-uleb128", no_argument, nullptr, code_no_check_uleb128},
    {nullptr, 0, nullptr, 0},
};
// Counts the 18 real rows; the -1 leaves out the null row at the end. A row added to the table is
// counted without a change here.
constexpr int emulation_long_count = sizeof emulation_long_options / sizeof emulation_long_options[0] - 1;

// A -z size: strtoul with base 0, fully consumed.
bool parse_z_number(const char *text, unsigned long &value)
{
  char *end;
  value = strtoul(text, &end, 0);
  // end stays at text when no digit was read, which rejects an empty value, and a leftover
  // character rejects one such as 4096k. Base 0 reads 4096, 0x1000 and 010000 as the same number.
  return end != text && *end == '\0';
}

// Stores the size in the field that `maximum` picks and raises the matching _is_set flag, so that
// a size given on the command line can be told from one that was left alone.
void set_page_size(link_context &context, const char *value, bool maximum)
{
  unsigned long size;
  // size & (size - 1) clears the lowest set bit, which leaves nothing of a power of two: 0x1000 &
  // 0xfff is 0. For 0x1800 the result is 0x1000, a second bit, and the value is refused.
  if (!parse_z_number(value, size) || (size & (size - 1)) != 0) {
    report_message(context.messages, maximum ? "%F%P: invalid maximum page size `%s'\n"
                                             : "%F%P: invalid common page size `%s'\n",
                   value);
    return;
  }
  if (maximum) {
    context.info.maxpagesize = size;
    context.info.maxpagesize_is_set = true;
  } else {
    context.info.commonpagesize = size;
    context.info.commonpagesize_is_set = true;
  }
}

void set_stack_size(link_context &context, const char *value)
{
  char *end;
  // Read as a signed number so that -1 shows up as negative and is refused; an unsigned read would
  // wrap it into a huge size.
  long long size = strtoll(value, &end, 0);
  if (end == value || *end != '\0' || size < 0)
    report_message(context.messages, "%F%P: invalid stack size `%s'\n", value);
  // An explicit 0 is stored as -1, which keeps it apart from a plain zero in the field. A positive
  // size such as 0x10000 is stored unchanged.
  context.info.stacksize = size == 0 ? -1 : size;
}

// `value` is the part after the equals sign and is what gets matched; `keyword` is the full text,
// start-stop-visibility=hidden for example, and serves the error message. An unknown name leaves
// the field as it was.
void set_start_stop_visibility(link_context &context, const char *value, const char *keyword)
{
  static const char *const names[] = {"default", "internal", "hidden", "protected"};
  // The index is the stored value: default 0, internal 1, hidden 2, protected 3, the numbers ELF
  // gives these visibilities. Reordering the names would therefore change what is stored.
  for (int visibility = 0; visibility < 4; ++visibility)
    if (strcmp(value, names[visibility]) == 0) {
      context.info.start_stop_visibility = visibility;
      return;
    }
  report_message(context.messages,
                 "%F%P: invalid visibility in `-z %s'; must be default, internal, hidden, or protected",
                 keyword);
}

// One row of the -z table. For an exact keyword `value` and `whole` are the same text, and most
// such handlers ignore both.
struct z_keyword {
  const char *name;
  bool is_prefix;  // "name=VALUE": the handler gets VALUE
  // A plain function pointer: the lambdas in the table capture nothing, so whatever a handler
  // changes has to be reached through the context.
  void (*apply)(link_context &context, const char *value, const char *whole);
};

using L = link_context;
// Keywords that undo each other write the same fields, so the one handled later wins. Exact rows
// are compared over their full length, so `common` does not catch `common-page-size=`, and no
// prefix begins another one; the order of the rows is free.
const z_keyword z_keywords[] = {
    {"defs", false, [](L &c, const char *, const char *) { c.info.unresolved_in_objects = vexa_report_diagnose; }},
    {"undefs", false, [](L &c, const char *, const char *) { c.info.unresolved_in_objects = vexa_report_ignore; }},
    {"muldefs", false, [](L &c, const char *, const char *) { c.info.allow_multiple_definition = 1; }},
    {"max-page-size=", true, [](L &c, const char *v, const char *) { set_page_size(c, v, true); }},
    {"common-page-size=", true, [](L &c, const char *v, const char *) { set_page_size(c, v, false); }},
    {"stack-size=", true, [](L &c, const char *v, const char *) { set_stack_size(c, v); }},
    {"execstack", false,
     [](L &c, const char *, const char *) {
       // Both flags are written here and in noexecstack, so that after either keyword exactly one
       // of the two is set, whatever came before.
       c.info.execstack = 1;
       c.info.noexecstack = 0;
     }},
    {"noexecstack", false,
     [](L &c, const char *, const char *) {
       c.info.noexecstack = 1;
       c.info.execstack = 0;
     }},
    {"unique-symbol", false, [](L &c, const char *, const char *) { c.info.unique_symbol = 1; }},
    {"nounique-symbol", false, [](L &c, const char *, const char *) { c.info.unique_symbol = 0; }},
    {"globalaudit", false, [](L &c, const char *, const char *) { c.info.flags_1 |= DF_1_GLOBAUDIT; }},
    {"start-stop-gc", false, [](L &c, const char *, const char *) { c.info.start_stop_gc = 1; }},
    {"nostart-stop-gc", false, [](L &c, const char *, const char *) { c.info.start_stop_gc = 0; }},
    {"start-stop-visibility=", true,
     [](L &c, const char *v, const char *whole) { set_start_stop_visibility(c, v, whole); }},
    {"sectionheader", false, [](L &c, const char *, const char *) { c.config.no_section_header = false; }},
    {"nosectionheader", false, [](L &c, const char *, const char *) { c.config.no_section_header = true; }},
    {"global", false, [](L &c, const char *, const char *) { c.info.flags_1 |= DF_1_GLOBAL; }},
    {"initfirst", false, [](L &c, const char *, const char *) { c.info.flags_1 |= DF_1_INITFIRST; }},
    {"interpose", false, [](L &c, const char *, const char *) { c.info.flags_1 |= DF_1_INTERPOSE; }},
    {"loadfltr", false, [](L &c, const char *, const char *) { c.info.flags_1 |= DF_1_LOADFLTR; }},
    {"nodefaultlib", false, [](L &c, const char *, const char *) { c.info.flags_1 |= DF_1_NODEFLIB; }},
    {"nodelete", false, [](L &c, const char *, const char *) { c.info.flags_1 |= DF_1_NODELETE; }},
    {"nodlopen", false, [](L &c, const char *, const char *) { c.info.flags_1 |= DF_1_NOOPEN; }},
    {"nodump", false, [](L &c, const char *, const char *) { c.info.flags_1 |= DF_1_NODUMP; }},
    {"now", false,
     [](L &c, const char *, const char *) {
       // Immediate binding is recorded in two words, the general flags and flags_1. The `lazy` row
       // has to clear both, or the one left over would still ask the dynamic loader for immediate
       // binding.
       c.info.flags |= DF_BIND_NOW;
       c.info.flags_1 |= DF_1_NOW;
     }},
    {"lazy", false,
     [](L &c, const char *, const char *) {
       // ~uint64_t(0x8) has bit 3 clear and the other 63 bits set, so flags collected from other
       // keywords, DF_ORIGIN for instance, survive.
       c.info.flags &= ~uint64_t(DF_BIND_NOW);
       c.info.flags_1 &= ~uint64_t(DF_1_NOW);
     }},
    {"origin", false,
     [](L &c, const char *, const char *) {
       c.info.flags |= DF_ORIGIN;
       c.info.flags_1 |= DF_1_ORIGIN;
     }},
    {"unique", false, [](L &c, const char *, const char *) { c.info.gnu_flags_1 |= DF_GNU_1_UNIQUE; }},
    {"nounique", false, [](L &c, const char *, const char *) { c.info.gnu_flags_1 &= ~uint64_t(DF_GNU_1_UNIQUE); }},
    {"combreloc", false, [](L &c, const char *, const char *) { c.info.combreloc = 1; }},
    {"nocombreloc", false, [](L &c, const char *, const char *) { c.info.combreloc = 0; }},
    {"nocopyreloc", false, [](L &c, const char *, const char *) { c.info.no_copy_relocations = 1; }},
    {"memory-seal", false, [](L &c, const char *, const char *) { c.info.memory_seal = 1; }},
    {"nomemory-seal", false, [](L &c, const char *, const char *) { c.info.memory_seal = 0; }},
    {"relro", false, [](L &c, const char *, const char *) { c.info.relro = 1; }},
    {"norelro", false, [](L &c, const char *, const char *) { c.info.relro = 0; }},
    {"separate-code", false, [](L &c, const char *, const char *) { c.info.separate_code = 1; }},
    {"noseparate-code", false, [](L &c, const char *, const char *) { c.info.separate_code = 0; }},
    {"common", false, [](L &c, const char *, const char *) { c.info.elf_stt_common = 1; }},
    {"nocommon", false, [](L &c, const char *, const char *) { c.info.elf_stt_common = 2; }},
    {"text", false, [](L &c, const char *, const char *) { c.info.textrel_check = 2; }},
    {"notext", false, [](L &c, const char *, const char *) { c.info.textrel_check = 0; }},
    {"textoff", false, [](L &c, const char *, const char *) { c.info.textrel_check = 0; }},
};

// Runs the handler of the first matching row and stops there. Checking a value is left to the
// handler, so a known keyword with a bad value is reported by it and not as an unknown option.
void take_z_keyword(link_context &context, const char *argument)
{
  for (const z_keyword &keyword : z_keywords) {
    size_t length = strlen(keyword.name);
    if (keyword.is_prefix ? strncmp(argument, keyword.name, length) == 0 : strcmp(argument, keyword.name) == 0) {
      // A prefix row skips its own name: for max-page-size=0x10000 the length is 14 and the
      // handler gets 0x10000. An exact row passes the argument from its start.
      keyword.apply(context, argument + (keyword.is_prefix ? length : 0), argument);
      return;
    }
  }
  // A keyword without a row is handed to the option message queue instead of ending the link here.
  // The -z is put back in front, since the argument alone does not show which option it came from.
  queue_option_message(context.messages, "-z %s", argument);
}

}  // namespace

// The caller owns the string in *list, which may start out null. `name` is copied, so passing
// optarg is fine, and the order of first appearance is kept.
void elf_append_to_list(char **list, const char *name)
{
  if (!*list) {
    *list = checked_strdup(name);
    return;
  }
  size_t length = strlen(name);
  for (const char *element = *list;;) {
    // The character behind the match has to be a colon or the end of the list. Without that test,
    // adding `liba` to `liba.so:libb` would count as a duplicate because the first four characters
    // agree.
    if (strncmp(element, name, length) == 0 && (element[length] == ':' || element[length] == '\0'))
      return;
    element = strchr(element, ':');
    if (!element)
      break;
    ++element;
  }
  // The new string is built from the old one, so the old one can be freed only afterwards.
  char *joined = checked_asprintf("%s:%s", *list, name);
  free(*list);
  *list = joined;
}

// Several fields cleared here are the ones that -z relro, -z separate-code, -z memory-seal and
// --rosegment set to 1. The hook therefore has to run before the options are handled, or it would
// wipe them out.
void emulation_on_start(link_context &context)
{
  set_output_machine(context, "riscv", 0);
  context.script.lang.input_flags |= input_dynamic;
  context.config.has_shared = true;
  context.info.check_relocs_after_open_input = 1;
  context.info.relro = 0;
  context.info.separate_code = 0;
  context.info.one_rosegment = 0;
  context.info.memory_seal = 0;
  // Warning level 2: objects that ask for an executable stack, not -z execstack.
  context.info.warn_execstack = 0;
  context.info.warn_execstack_objects = 1;
  context.info.error_execstack = 0;
  context.info.no_warn_rwx_segments = 0;
  context.info.user_warn_rwx_segments = 0;
  context.info.error_rwx_segments = 0;
  context.info.default_execstack = 1;
}

void emulation_extend_option_tables(link_context &, option_tables &tables)
{
  // short_length leaves out the closing null. Four characters and a null make the five extra
  // bytes; the copy starts on the old null, and the length grows by four so that a further
  // extension would again begin on the null.
  tables.short_options = static_cast<char *>(checked_realloc(tables.short_options, tables.short_length + 5));
  memcpy(tables.short_options + tables.short_length, "z:P:", 5);
  tables.short_length += 4;
  // The same scheme for the long options: long_count leaves out the null row, the copy starts on
  // it and brings 19 rows, the last being the new terminator. Without that row getopt_long would
  // run past the end of the table.
  tables.long_options = static_cast<option *>(
      checked_realloc(tables.long_options, sizeof(option) * (tables.long_count + emulation_long_count + 1)));
  memcpy(tables.long_options + tables.long_count, emulation_long_options, sizeof emulation_long_options);
  tables.long_count += emulation_long_count;
}

// Returns false for a code that is not among the emulation's own, leaving it to the caller; a
// known option with a bad argument still returns true after its report. optarg is getopt's global
// and belongs to the option being handled.
bool emulation_take_option(link_context &context, int code)
{
  vexa_link_info &info = context.info;
  emulation_option_state &state = context.emulation_options;
  switch (code) {
  case code_audit: elf_append_to_list(&state.audit, optarg); break;
  case code_depaudit: elf_append_to_list(&state.depaudit, optarg); break;
  // Besides setting the flag, the group option asks for unresolved symbols to be diagnosed both in
  // objects and in shared libraries. A -z undefs handled later overrides the setting for objects
  // and leaves the one for shared libraries.
  case code_bgroup:
    info.flags_1 |= DF_1_GROUP;
    info.unresolved_in_objects = vexa_report_diagnose;
    info.unresolved_in_shared_libs = vexa_report_diagnose;
    break;
  case code_build_id:
    // A bare --build-id means sha1. The style `none` ends up as null, which also cancels an
    // earlier --build-id. The pointer refers to the argument text itself, which must stay in
    // place.
    state.build_id_style = optarg ? optarg : "sha1";
    if (strcmp(state.build_id_style, "none") == 0)
      state.build_id_style = nullptr;
    break;
  case code_package_metadata:
    // A repeated option replaces the former text, which is owned here and freed first. With no
    // argument or an empty one the field stays null, so the option can also withdraw earlier
    // metadata.
    free(state.package_metadata);
    state.package_metadata = nullptr;
    if (optarg && *optarg) {
      // An escape such as %20 shrinks from three characters to one, so the decoded text fits in
      // the length of the encoded one plus the closing null.
      state.package_metadata = static_cast<char *>(checked_malloc(strlen(optarg) + 1));
      decode_percent_escapes(optarg, state.package_metadata);
    }
    break;
  case code_compress_debug_sections:
    context.config.compress_debug = vexa_compression_kind_from_name(optarg);
    if (context.config.compress_debug == vexa_compression_unknown)
      report_message(context.messages, "%F%P: invalid --compress-debug-sections option: `%s'\n", optarg);
    break;
  case code_rosegment: info.one_rosegment = 1; break;
  case code_no_rosegment: info.one_rosegment = 0; break;
  case code_disable_new_dtags: info.new_dtags = 0; break;
  case code_enable_new_dtags: info.new_dtags = 1; break;
  case code_eh_frame_hdr: info.eh_frame_hdr_type = 1; break;
  case code_no_eh_frame_hdr: info.eh_frame_hdr_type = 0; break;
  case code_exclude_libs: lang_add_excluded_libraries(context, optarg); break;
  case code_hash_style: {
    // Which tables each style writes: .hash, .gnu.hash.
    static constexpr struct {
      const char *name;
      bool hash, gnu_hash;
    } styles[] = {{"sysv", true, false}, {"quarn", false, true}, {"both", true, true}};
    bool known = false;
    // The matching row sets both flags, so a style also turns off the table it does not include:
    // `sysv` after `both` leaves emit_gnu_hash false. An unknown style changes neither flag.
    for (const auto &style : styles)
      if (strcmp(optarg, style.name) == 0) {
        info.emit_hash = style.hash;
        info.emit_gnu_hash = style.gnu_hash;
        known = true;
      }
    if (!known)
      report_message(context.messages, "%F%P: invalid hash style `%s'\n", optarg);
    break;
  }
  // These values live in context.emulation_options.riscv, the record whose address
  // emulation_make_output_statements gives to the back end.
  case code_relax_gp: state.riscv.relax_gp = 1; break;
  case code_no_relax_gp: state.riscv.relax_gp = 0; break;
  case code_check_uleb128: state.riscv.check_uleb128 = 1; break;
  case code_no_check_uleb128: state.riscv.check_uleb128 = 0; break;
  case code_z: take_z_keyword(context, optarg); break;
  default: return false;
  }
  return true;
}

void emulation_print_option_help(link_context &, FILE *stream)
{
  fputs("  --relax-gp                  Perform GP relaxation\n"
        "  --no-relax-gp               Don't perform GP relaxation\n"
        "  --check-uleb128             Check if SUB_ULEB128 has non-zero addend\n"
        "  --no-check-uleb128          Don't check if SUB_ULEB128 has non-zero addend\n",
        stream);
}

// Shared-library attempt for one -l name in one directory: lib NAME SUFFIX .so,
// or the exact name of the -l: form.
bool elf_try_shared_library(link_context &context, const char *suffix, const char *directory,
                            lang_input_statement_type *entry)
{
  if (!(entry->flags & input_is_library))
    return false;
  // With -lfoo, directory /lib and suffix _x the candidate is /lib/libfoo_x.so; the suffix sits
  // between the name and the extension. With -l:foo.so it is /lib/foo.so and the suffix plays no
  // part.
  char *candidate = (entry->flags & input_exact_name)
                        ? checked_asprintf("%s/%s", directory, entry->filename)
                        : checked_asprintf("%s/lib%s%s.so", directory, entry->filename, suffix);
  // On failure the candidate is freed here and the entry keeps its filename, so that another
  // directory can be tried with the same name. On success the entry takes over the string, which
  // must then not be freed.
  if (!input_try_open(context, candidate, entry)) {
    free(candidate);
    return false;
  }
  entry->filename = candidate;
  vexa *file = entry->the_vexa;
  if (vexa_kind(file) == vexa_format_object && (file->flags & DYNAMIC))
    vexa_elf_set_needed_name(file, (entry->flags & input_exact_name) ? entry->filename : path_basename(candidate));
  return true;
}

void emulation_make_output_statements(link_context &context)
{
  const vexa *output = context.info.output;
  // Before an output is open its format is known only from the default target name. The test below
  // is a substring search because the four targets, elf64-littleriscv among them, differ in word
  // size and byte order but share `riscv`.
  const char *target = output ? output->target->name : context.settings.default_target;
  if (!target || !strstr(target, "riscv")) {
    report_message(context.messages, "%F%P: error: cannot change output format whilst linking %s binaries\n",
                   "RISC-V");
    return;
  }
  // The back end reads the RISC-V options from here during relaxation.
  context.riscv_options_for_back_end = &context.emulation_options.riscv;
  // The pointer leads into the context, so the context has to outlive the back end's use of it.
  // The word size picks the 64-bit or the 32-bit entry point.
  riscv_store_link_params(&context.info, &context.emulation_options.riscv, context.emulation->element_size);
}

void emulation_on_sizing_start(link_context &context)
{
  vexa_link_info &info = context.info;
  elf_prepare_dynamic_sections(context, context.emulation_options.audit, context.emulation_options.depaudit,
                               nullptr);
  // The sec_merge mode alone is replaced; a different discard mode is left as it was found.
  if (info.discard_mode == vexa_discard_sec_merge)
    info.discard_mode = vexa_discard_l;
  // Maps the setting to 0 or 1: a 2 becomes 1, while 1 and 0 become 0. The step must run once per
  // link, since a second run would turn that 1 into 0. A relocatable link keeps its setting.
  if (!vexa_link_relocatable(&info))
    info.relaxation_setting = info.relaxation_setting > 1 ? 1 : 0;
  info.relax_pass = 2;
}

namespace {

// The constant arguments of every instance: library path, not native, the
// FreeBSD flavour, the word size and the prefix.
template <int element_size>
constexpr elf_emulation_params instance_params{true, false, false, true, element_size, "/usr/local"};

// The hook slots are plain function pointers that receive the context and nothing else, so the
// word size is fixed by the template argument. The two sizes give two separate functions with
// their own parameter record.
template <int element_size>
void emulation_on_before_plugin_symbols(link_context &context)
{
  elf_process_needed_libs(context, instance_params<element_size>);
}

template <int element_size>
void emulation_on_inputs_opened(link_context &context)
{
  elf_after_inputs_opened(context, instance_params<element_size>);
}

template <int element_size>
void emulation_on_sections_allocated(link_context &context)
{
  bool layout_changed = vexa_elf_discard_info(context.info.output, &context.info);
  // Passes the address of the phase and not a copy, so later changes by the expression evaluator
  // are visible through it. The cast needs the phase type to have the size and layout of an int.
  riscv_set_data_segment_info(&context.info, reinterpret_cast<int *>(&context.script.expr.segment.phase),
                              element_size);
  map_segments(context, layout_changed);
}

template <int instance, int element_size>
const char *script_for_instance(link_context &context, int *is_file)
{
  *is_file = 0;
  return builtin_script_for_link(instance, context);
}

// The template arguments select the word-size versions of the hooks, while the two strings are
// plain arguments. A slot left null has no function behind it and has to be tested before a call.
template <int instance, int element_size>
constexpr emulation_record make_record(const char *name, const char *target)
{
  return emulation_record{
      .on_start = emulation_on_start,
      .script_syslib = script_syslib_ignored,
      .script_hll = script_hll_ignored,
      .on_options_parsed = elf_check_after_options,
      .on_before_plugin_symbols = emulation_on_before_plugin_symbols<element_size>,
      .on_inputs_opened = emulation_on_inputs_opened<element_size>,
      .on_relocs_checked = emulation_no_op,
      .on_before_orphans = elf_on_before_orphans,
      .on_sections_allocated = emulation_on_sections_allocated<element_size>,
      .choose_output_arch = elf_choose_output_arch,
      .pick_output_target = choose_default_target,
      .on_sizing_start = emulation_on_sizing_start,
      .builtin_script_text = script_for_instance<instance, element_size>,
      .record_name = name,
      .default_output_target = target,
      .on_link_done = elf_on_link_done,
      .make_output_statements = emulation_make_output_statements,
      .open_shared_library = elf_try_shared_library,
      .place_unassigned_section = elf_place_orphan_section,
      .define_emulation_symbols = nullptr,
      .take_raw_argument = nullptr,
      .extend_option_tables = emulation_extend_option_tables,
      .take_option = emulation_take_option,
      .try_unknown_input = nullptr,
      .print_option_help = emulation_print_option_help,
      .note_known_input = elf_check_recognized_input,
      .search_library_candidates = nullptr,
      .adjust_version_pattern = nullptr,
      .write_map_extras = nullptr,
      .ctf_emit_early_query = elf_ctf_emit_early_query,
      .ctf_take_strtab = elf_ctf_take_strtab,
      .ctf_note_dynsym = elf_ctf_note_dynsym,
      .map_print_symbol = nullptr,
      .instance = instance,
      .element_size = element_size,
  };
}

// The first argument is the instance number that script_for_instance passes on to choose the
// built-in scripts, so it must agree with the numbering used there. 0 and 1 are little-endian, 2
// and 3 big-endian, with the 64-bit member first in both pairs.
const emulation_record elf64lriscv_record = make_record<0, 64>("elf64lriscv", "elf64-littleriscv");
const emulation_record elf32lriscv_record = make_record<1, 32>("elf32lriscv", "elf32-littleriscv");
const emulation_record elf64briscv_record = make_record<2, 64>("elf64briscv", "elf64-bigriscv");
const emulation_record elf32briscv_record = make_record<3, 32>("elf32briscv", "elf32-bigriscv");

}  // namespace

// The list follows the instance numbers 0 to 3. The null at the end stops a walk over it, so a new
// record goes in front of that null.
const emulation_record *const emulation_registry[] = {&elf64lriscv_record, &elf32lriscv_record,
                                                      &elf64briscv_record, &elf32briscv_record, nullptr};
