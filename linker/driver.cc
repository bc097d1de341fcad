// linker_main: start-up, the emulation, the command line, the script, then
// the link itself and the exit status.
#include "linker/driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "linker/builtin_scripts.h"
#include "linker/callbacks.h"
#include "linker/checks.h"
#include "linker/cross_refs.h"
#include "linker/emulation.h"
#include "linker/input_search.h"
#include "linker/link_context.h"
#include "ctf/ctf.h"
#include "linker/map_file.h"
#include "linker/options.h"
#include "linker/object_only.h"
#include "linker/phases.h"
#include "linker/plugin.h"
#include "linker/write_output.h"
#include "linker/written_files.h"
#include "support/alloc.h"
#include "support/argv.h"
#include "support/exit_hooks.h"
#include "support/filenames.h"
#include "support/tempfile.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/section.h"
#include "vexa/target.h"

// Carries one link from start-up to the exit status. linker_main builds the context, chooses the
// emulation, reads the command line and the script, runs the phases, writes the output and its
// reports, and ends in finish_link, which does not return. The library's handlers and the exit
// clean-up get no context and reach the run through running_link. The clean-up acts on what the
// context still holds, so finish_link takes the output and its name out of the context as each is
// dealt with. The map is gathered in memory during the phases and moves to its file after them.
link_context::~link_context()
{
  for (vexa_hash_table *set : owned_symbol_sets) {
    vexa_hash_table_release(set);
    // The release is given the table but the object itself was made separately, so it is deleted
    // here, after its contents.
    delete set;
  }
  // Only the first dependency_count slots hold strings; the slots beyond them were never filled.
  for (size_t index = 0; index < dependency_count; ++index)
    free(dependencies[index]);
  free(dependencies);
  free(config.canonical_sysroot);
  for (char *text : owned_texts)
    free(text);
  // Settings that were not given are null, which free accepts, so they need no test.
  for (char *text : {settings.out_implib, settings.interpreter, settings.soname, settings.rpath, settings.rpath_link,
                     settings.filter_shlib, settings.version_exports_section, settings.default_script,
                     settings.section_ordering_file, settings.error_handling_script, emulation_options.audit,
                     emulation_options.depaudit, emulation_options.package_metadata})
    free(text);
  argv_free(settings.auxiliary_filters);
  while (input_saved) {
    // The link to the next saved state is read before the record that holds it is freed.
    input_flags_save *previous = input_saved->previous;
    free(input_saved);
    input_saved = previous;
  }
  // Left open by a link that ended before writing its CTF.
  ctf_dict_close(ctf_output);
}

void record_dependency_file(link_context &context, const char *name)
{
  // The array starts at 16 slots and doubles when full: 16, 32, 64. The first call reallocates a
  // null pointer, which acts as a plain allocation.
  if (context.dependency_count == context.dependency_slots) {
    context.dependency_slots = context.dependency_slots ? context.dependency_slots * 2 : 16;
    context.dependencies =
        static_cast<char **>(checked_realloc(context.dependencies, sizeof(char *) * context.dependency_slots));
  }
  // Keeps its own copy, which the context's destructor frees.
  context.dependencies[context.dependency_count++] = checked_strdup(name);
}

void plugin_load_seam(link_context &context, const char *name) { plugin_register(context, name); }
// Turns the plugin code's zero for success into true.
bool plugin_option_seam(link_context &, const char *argument) { return plugin_add_option(argument) == 0; }

void lang_add_excluded_libraries(link_context &context, const char *names)
{
  context.excluded_libraries.push_back(names);
}

namespace {

// The one run of this process, for the library's handlers and the exit
// clean-up, which take no context.
link_context *running_link = nullptr;
// The handlers in place before this run, kept so that the new ones can pass each message on.
vexa_assert_handler_type previous_assert_handler = nullptr;
vexa_error_handler_type previous_error_handler = nullptr;
// Set once the output is written and closed. The inputs are only read, so
// the exit may release their mappings, streams and memory itself, faster
// than closing each descriptor would.
bool output_complete = false;
// 64 << 10 is 65536 bytes.
constexpr size_t map_buffer_size = size_t(64) << 10;
char *map_buffer = nullptr;

// Every file the link writes is named before the phases open any input and
// before the map is begun.
void note_files_to_write(link_context &context)
{
  // The same fallback name that write_dependency_file uses for its target.
  const char *output = context.script.lang.output_filename ? context.script.lang.output_filename : "a.out";
  note_written_file(context, "output file", output);
  const char *map = context.config.map_filename;
  // A map named "-" goes to standard output, so there is no file to note.
  if (map && strcmp(map, "-") != 0)
    note_written_file(context, "map file", map);
  if (context.config.dependency_file)
    note_written_file(context, "dependency file", context.config.dependency_file);
  if (context.settings.out_implib)
    note_written_file(context, "import library", context.settings.out_implib);
}

// The map made in memory goes to its file, which takes the rest directly.
// At exit a failure to open it is not reported again.
void write_pending_map(link_context &context, bool at_exit = false)
{
  link_file_set &files = context.files;
  FILE *pending = files.pending_map;
  // Cleared before anything can fail: the exit clean-up writes a map that is still pending, and
  // must not start on this one again.
  files.pending_map = nullptr;
  // A memory stream brings its text pointer and size up to date only when flushed or closed, and
  // both are used below.
  fflush(pending);
  FILE *map = fopen(context.config.map_filename, "w");
  // Kept now, because the calls that follow can change errno before the failure is reported.
  int open_error = errno;
  if (map) {
    // A map runs to a megabyte: fewer, larger writes cost the kernel less.
    // A terminal or pipe keeps the buffering stdio gives it. The stream is
    // flushed at exit, so its buffer is never freed.
    struct stat status;
    // The buffer has to be set before the first write to the stream.
    if (fstat(fileno(map), &status) == 0 && S_ISREG(status.st_mode)) {
      map_buffer = static_cast<char *>(checked_malloc(map_buffer_size));
      setvbuf(map, map_buffer, _IOFBF, map_buffer_size);
    }
    fwrite(files.pending_text, 1, files.pending_size, map);
  }
  // The text may be freed only once the stream that grows it is closed.
  fclose(pending);
  free(files.pending_text);
  files.pending_text = nullptr;
  files.pending_size = 0;
  // Both places held the memory stream that was just closed. After a failed open they become null,
  // and no map is written.
  context.config.map_file = map;
  context.messages.map_file = map;
  if (!map) {
    context.info.has_map_file = 0;
    if (!at_exit) {
      // Puts back the reason for the failed open for the message to show.
      errno = open_error;
      vexa_set_error(vexa_err_syscall_failed);
      report_message(context.messages, "%F%P: cannot open map file %s: %E\n", context.config.map_filename);
    }
  }
}

void link_assert_handler(const char *format, ...)
{
  // A failed library assertion rules out the output whatever the warning options are.
  if (running_link)
    running_link->messages.make_executable = false;
  va_list args;
  va_start(args, format);
  // The arguments are taken in the order the library passes them: version, source unit, line. The
  // previous handler wants them as plain parameters, not as a list.
  const char *version = va_arg(args, const char *);
  const char *unit = va_arg(args, const char *);
  int line = va_arg(args, int);
  va_end(args);
  if (previous_assert_handler)
    previous_assert_handler(format, version, unit, line);
}

void link_error_handler(const char *format, va_list args)
{
  // A library message spoils the output only when warnings are fatal.
  if (running_link && running_link->messages.fatal_warnings)
    running_link->messages.make_executable = false;
  va_list copy;
  // The previous handler uses up the list it is given, so it gets a copy and the caller's list
  // stays usable.
  va_copy(copy, args);
  if (previous_error_handler)
    previous_error_handler(format, copy);
  va_end(copy);
}

void link_exit_cleanup()
{
  link_context *context = running_link;
  // Nothing to do for an exit before linker_main has set the run.
  if (!context)
    return;
  // finish_link clears this pointer before it closes the output, so an output closed there is not
  // closed a second time here.
  if (context->info.output) {
    // The output's file exists only once it was first written.
    if (context->info.output->opened_once)
      context->output_file_created = true;
    vexa_close_without_writing(context->info.output);
    context->info.output = nullptr;
  }
  // A link that ends before its inputs are all open still leaves the map it
  // made, unless the map was refused; every input it opened was checked.
  if (context->files.pending_map && !context->files.refused)
    write_pending_map(*context, true);
  if (!output_complete) {
    for (vexa *input = context->info.inputs; input;) {
      // The next input is read first, because the input may not be used after it is closed.
      vexa *next = input->link.next;
      vexa_close_without_writing(input);
      input = next;
    }
    context->info.inputs = nullptr;
  }
  plugins_notify_cleanup();
  // Only a file this run created is removed, and only a regular file or a
  // symbolic link: a device or directory named as output stays.
  struct stat status;
  // A finished link has cleared output_name, so its file stays. lstat looks at the link itself,
  // and unlink removes the link and not the file it points to.
  if (context->output_name && context->output_file_created && lstat(context->output_name, &status) == 0 &&
      (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
    unlink(context->output_name);
}

// What scripts call back into the command-line side.
void install_script_hooks(link_context &context)
{
  script_driver_hooks &hooks = context.script.driver;
  // Comes back to each hook below as `self`, since these plain functions can capture nothing.
  hooks.context = &context;
  hooks.add_library_search_dir = [](void *self, const char *dir, bool from_cmdline) {
    add_library_search_dir(*static_cast<link_context *>(self), dir, from_cmdline);
  };
  hooks.set_output_machine = [](void *self, const char *machine) {
    set_output_machine(*static_cast<link_context *>(self), machine, 0);
  };
  hooks.script_hll = [](void *self, const char *name) {
    auto &link = *static_cast<link_context *>(self);
    link.emulation->script_hll(link, name);
  };
  hooks.script_syslib = [](void *self, const char *name) {
    auto &link = *static_cast<link_context *>(self);
    link.emulation->script_syslib(link, name);
  };
  hooks.open_command_file = [](void *self, const char *name, const char **opened_name) -> FILE * {
    auto &link = *static_cast<link_context *>(self);
    // The name is read after the open, as the search may settle on another name than the one asked
    // for. It is copied into the script's storage.
    FILE *stream = open_command_file(link, name);
    *opened_name = lang_strdup(link.script, link.search.script_name.c_str());
    return stream;
  };
  hooks.remap_input = [](void *self, const char *name) {
    return apply_input_remap(*static_cast<link_context *>(self), name);
  };
  // A script with INSERT adds to the default script rather than replacing it.
  hooks.insert_seen = [](void *self) {
    auto &link = *static_cast<link_context *>(self);
    link.script_file = link.previous_script_file;
  };
}

// Step 6: the last --sysroot= word, "/" meaning none.
void choose_sysroot(link_context &context, int argc, char **argv)
{
  const char *root = "/";
  // Scans the raw words before the command line is parsed. Later words win, and the result points
  // into argv, so argv must stay as it is.
  for (int index = 1; index < argc; ++index)
    if (strncmp(argv[index], "--sysroot=", 10) == 0)
      root = argv[index] + 10;
  // The empty string stands for no sysroot from here on, and the canonical form is then not set.
  if (strcmp(root, "/") == 0)
    root = "";
  context.config.sysroot = root;
  context.script.lang.sysroot = root;
  if (*root) {
    char *canonical = real_path_copy(root);
    size_t length = strlen(canonical);
    // Cuts one trailing slash but leaves a lone "/" whole. "/opt/root/" of length 10 becomes
    // "/opt/root" of length 9.
    if (length > 1 && canonical[length - 1] == '/')
      canonical[--length] = '\0';
    context.config.canonical_sysroot = canonical;
    context.config.canonical_sysroot_length = long(length);
  }
}

// Step 10: TARNELEMULATION, then the last -m word.
const char *choose_emulation_name(link_context &context, int argc, char **argv)
{
  // Words that begin with -m but do not choose an emulation. They are compared whole, so only
  // these exact spellings are passed over.
  static const char *const not_emulations[] = {"-mips1",    "-mips2",    "-mips3",    "-mips4",   "-mips5",
                                               "-mips32",   "-mips32r2", "-mips32r3", "-mips32r5", "-mips32r6",
                                               "-mips64",   "-mips64r2", "-mips64r3", "-mips64r5", "-mips64r6",
                                               "-m486"};
  // The environment replaces the built-in name, and any -m word replaces both.
  const char *name = getenv("TARNELEMULATION");
  if (!name)
    name = "elf64lriscv";
  for (int index = 1; index < argc; ++index) {
    const char *word = argv[index];
    if (strncmp(word, "-m", 2) != 0)
      continue;
    if (word[2] == '\0') {
      if (index + 1 >= argc)
        report_message(context.messages, "%F%P: missing argument to -m\n");
      // Steps over the name as well, so that it is not examined as a word of its own.
      name = argv[++index];
      continue;
    }
    bool passed_over = false;
    for (const char *other : not_emulations)
      passed_over = passed_over || strcmp(word, other) == 0;
    // The name may be joined to the option: -melf64lriscv gives elf64lriscv.
    if (!passed_over)
      name = word + 2;
  }
  return name;
}

// Runs before the emulation is chosen and the command line is parsed, so that either can replace
// these values. Called later, it would undo them.
void set_link_defaults(link_context &context)
{
  vexa_link_info &info = context.info;
  info.strip_discarded = 1;
  info.keep_memory = 1;
  info.allow_undefined_version = 1;
  info.output_type = vexa_link_output_pde;
  info.emit_hash = 1;
  info.emit_gnu_hash = 0;
  info.combreloc = 1;
  info.new_dtags = 1;
  info.textrel_check = 0;
  info.prohibit_absolute_redefinition = 0;
  info.path_separator = ':';
  info.inputs = nullptr;
  // The tail points at the head while the list is empty, so the first input appended lands in the
  // head itself.
  info.inputs_tail = &info.inputs;
  info.init_function = "_init";
  info.fini_function = "_fini";
  info.relax_pass = 1;
  info.relaxation_setting = -1;
  info.spare_dynamic_tags = 5;
  info.max_cache_size = UINT64_MAX;
  info.start_stop_gc = 0;
  info.start_stop_visibility = 3;
  info.auto_import = -1;
  info.dynamic_undefined_weak = -1;
  info.extern_protected_data = -1;
  info.indirect_extern_access = -1;
  link_callbacks_attach(context);
  // Any value of the variable turns demangling off, an empty one included.
  context.messages.demangling = getenv("COLLECT_NO_DEMANGLE") == nullptr;
}

void print_builtin_or_file_script(link_context &context)
{
  // Set only when read_default_script used text built into the linker; otherwise the script came
  // from a file and is printed from its stream.
  if (context.builtin_script) {
    report_info(context.messages, "using internal linker script:");
    report_info(context.messages, "\n==================================================\n");
    report_info(context.messages, "%s", context.builtin_script);
  } else {
    report_info(context.messages, "using external linker script: %s", context.first_script_name);
    report_info(context.messages, "\n==================================================\n");
    print_script_file(context);
  }
  report_info(context.messages, "\n==================================================\n");
}

void read_default_script(link_context &context)
{
  // Tries the sources in turn: a script already current, the default script from the options, then
  // the one the emulation supplies. It has to follow the command line, which may have named a
  // script.
  script_context &script = context.script;
  // A script was given when one is current: -T, -c, or the default script.
  if (!context.script_file && context.settings.default_script) {
    FILE *stream = open_script_file(context, context.settings.default_script);
    parse_script_file(script, stream, context.settings.default_script, parser_mode_script);
  }
  // Asked again, because the step above may have made a script current.
  if (!context.script_file) {
    int is_file = 0;
    // Yields either the script itself or the name of a file that holds it; is_file tells which.
    const char *text = emul_builtin_script_text(context, &is_file);
    if (is_file) {
      FILE *stream = open_default_script_file(context, text);
      parse_script_file(script, stream, text, parser_mode_script);
    } else {
      context.builtin_script = text;
      parse_script_text(script, text, "built in linker script", parser_mode_script);
    }
  }
  if (context.settings.verbose)
    print_builtin_or_file_script(context);
}

void write_dependency_file(link_context &context)
{
  FILE *file = fopen(context.config.dependency_file, "w");
  if (!file) {
    vexa_set_error(vexa_err_syscall_failed);
    report_message(context.messages, "%F%P: cannot open dependency file %s: %E\n", context.config.dependency_file);
  }
  const char *output = context.script.lang.output_filename ? context.script.lang.output_filename : "a.out";
  // With the output a.out and one input x.o this writes the rule "a.out: x.o", with x.o on a
  // continued line.
  fprintf(file, "%s:", output);
  for (size_t index = 0; index < context.dependency_count; ++index)
    fprintf(file, " \\\n  %s", context.dependencies[index]);
  fprintf(file, "\n");
  // Each dependency also gets an empty rule of its own, here "x.o:". With it, make does not stop
  // when that file has since been deleted.
  for (size_t index = 0; index < context.dependency_count; ++index)
    fprintf(file, "\n%s:\n", context.dependencies[index]);
  fclose(file);
}

// Step 29: an executable unless relocatable; the compression the options
// ask for, as far as the output target allows it.
void prepare_output_flags(link_context &context)
{
  // These flags have to be in place before write_output_file uses the output.
  vexa *output = context.info.output;
  if (!vexa_link_relocatable(&context.info))
    output->flags |= EXEC_P;
  flagword compression = 0;
  switch (context.config.compress_debug) {
  case vexa_compression_zlib_zdebug:
    compression = VEXA_WANT_COMPRESSED;
    break;
  case vexa_compression_zlib_elf:
    compression = VEXA_WANT_COMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER;
    break;
  case vexa_compression_zstd:
    compression = VEXA_WANT_COMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER | VEXA_WANT_ZSTD;
    break;
  default:
    break;
  }
  constexpr flagword compression_flags = VEXA_WANT_COMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER | VEXA_WANT_ZSTD;
  // Drops whatever compression bits the output had, then sets those that were asked for and that
  // the target's object_flags also contain. With no compression asked for, all three end up clear.
  output->flags = (output->flags & ~compression_flags) | (compression & output->target->object_flags);
}

bool has_exe_suffix(const char *name)
{
  size_t length = strlen(name);
  // Keeps the pointer below from starting before the name. A name that is just ".exe" has length 4
  // and passes.
  if (length < 4)
    return false;
  const char *suffix = name + length - 4;
  // Case is ignored, so "PROG.EXE" counts as having the suffix.
  return strcasecmp(suffix, ".exe") == 0 || strcasecmp(suffix, ".dll") == 0;
}

// Reads the output back from disk, so it may run only after the final close has written it.
void copy_to_exe_name(link_context &context, const char *name)
{
  std::string destination = std::string(name) + ".exe";
  FILE *source = fopen(name, "rb");
  if (!source)
    report_message(context.messages, "%F%P: unable to open for source of copy `%s'\n", name);
  FILE *target = fopen(destination.c_str(), "wb");
  if (!target) {
    fclose(source);
    report_message(context.messages, "%F%P: unable to open for destination of copy `%s'\n", destination.c_str());
  }
  char block[4096];
  size_t count;
  // The last block is usually short, so only the count that was read is written; a count of zero
  // ends the copy.
  while ((count = fread(block, 1, sizeof block, source)) > 0)
    if (fwrite(block, 1, count, target) != count)
      report_message(context.messages, "%P: error writing file `%s'\n", destination.c_str());
  fclose(source);
  // Closing flushes what is still buffered, so a write can fail as late as this.
  if (fclose(target) != 0)
    report_message(context.messages, "%P: error closing file `%s'\n", destination.c_str());
}

// Steps 33 and 34: a usable output is closed, which writes it; an unusable
// one is removed by the exit clean-up.
[[noreturn]] void finish_link(link_context &context)
{
  // A link with errors keeps its output only when the options force it.
  if (!context.messages.make_executable && !context.config.force_make_executable) {
    if (context.settings.verbose)
      report_info(context.messages, "%P: link errors found, deleting executable `%s'\n", context.output_name);
    // The context still holds the output and its name, so the clean-up closes the output without
    // writing it and removes the file if this run created it.
    exit_with_cleanup(1);
  }
  vexa *output = context.info.output;
  // Taken out of the context before the close, so that an exit caused by a failed close does not
  // close it again. The name stays set and the file is marked as created, which lets the clean-up
  // remove a partly written output.
  context.info.output = nullptr;
  context.messages.output = nullptr;
  context.output_file_created = true;
  if (!vexa_close_file(output))
    report_message(context.messages, "%F%P: %s: final close failed: %E\n", context.output_name);
  if (!vexa_link_relocatable(&context.info) && context.settings.force_exe_suffix &&
      !has_exe_suffix(context.output_name))
    copy_to_exe_name(context, context.output_name);
  if (context.config.object_only_present)
    cmdline_get_object_only_input_files(context);
  if (context.config.print_stats) {
    // Brings out the pending standard output first, so that the statistics on standard error come
    // after it.
    fflush(stdout);
    int64_t elapsed = process_run_time() - context.config.start_time;
    // The time is in microseconds: 1234567 prints as 1.234567.
    fprintf(stderr, "%s: total time in link: %ld.%06ld\n", context.messages.program_name, long(elapsed / 1000000),
            long(elapsed % 1000000));
  }
  // From here on the clean-up has no name to remove, so the finished file stays. This and the flag
  // below must be set before the exit, which runs the clean-up.
  context.output_name = nullptr;
  output_complete = true;
  exit_with_cleanup(0);
}

}  // namespace

void print_script_file(link_context &context)
{
  FILE *stream = context.script_file;
  if (!stream)
    return;
  // The stream is shared with the parser, so the text is printed from its start and the stream is
  // rewound again afterwards. linker_main prints the section ordering file before parsing it and
  // needs that second rewind.
  rewind(stream);
  // One byte more than is read at a time, for the terminator that "%s" needs.
  char block[8193];
  size_t count;
  while ((count = fread(block, 1, 8192, stream)) > 0) {
    block[count] = '\0';
    report_info(context.messages, "%s", block);
  }
  rewind(stream);
}

int linker_main(int argc, char **argv)
{
  // Taken before any other work, so that the reported total includes start-up.
  int64_t start_time = process_run_time();
  ignore_file_size_signal();
  use_heap_for_large_records();
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  // The run lives until the process ends; exit functions still reach it.
  auto *context = new link_context;
  // Set before the handlers and exit hooks are installed, since they find the run through it.
  running_link = context;
  context->config.start_time = start_time;
  context->messages.program_name = argv[0];
  set_alloc_program_name(argv[0]);
  // Comes before every scan of the words, so that --sysroot= and -m are also found inside response
  // files.
  expand_response_files(&argc, &argv);

  // The library returns a value for the interface it was built with; a different one means that
  // the linker and the library do not fit together.
  if (vexa_initialise_library() != VEXA_INTERFACE_VALUE)
    report_message(context->messages, "%F%P: fatal error: libvexa ABI mismatch\n");
  vexa_set_message_program_name(argv[0]);
  previous_assert_handler = vexa_install_assert_handler(link_assert_handler);
  previous_error_handler = vexa_install_message_handler(link_error_handler);
  exit_hook_add(link_exit_cleanup);
  exit_hook_add(cmdline_remove_object_only_files);

  choose_sysroot(*context, argc, argv);
  if (!vexa_choose_default_target("riscv64-unknown-freebsd14.4")) {
    report_message(context->messages, "%X%P: can't set VEXA default target to `%s': %E\n",
                   "riscv64-unknown-freebsd14.4");
    exit_with_cleanup(1);
  }
  set_link_defaults(*context);
  add_search_arch(*context, "");
  // The emul_ calls below and the script hooks work through the chosen emulation, so it has to be
  // known first.
  emulation_select_by_name(*context, choose_emulation_name(*context, argc, argv));
  context->settings.default_target = emul_pick_output_target(*context, argc, argv);

  install_script_hooks(*context);
  lang_setup_tables(context->script);
  emul_on_start(*context);
  // Cleared just before the command line is parsed and tested once the scripts are read, to find a
  // link without any input.
  context->script.lang.has_input = false;
  parse_command_line(*context, argc, argv);
  // Zero means that no size was given, and the library keeps its own default.
  if (context->config.hash_table_size)
    vexa_hash_set_bucket_default(context->config.hash_table_size);
  plugins_start(*context);
  emul_define_emulation_symbols(*context);

  read_default_script(*context);
  // The section ordering file is parsed with the script parser later.
  if (context->settings.section_ordering_file) {
    // Opening the ordering file makes it the current script, which is why it can be printed below.
    // The earlier one is put back after the parse.
    FILE *saved = context->script_file;
    FILE *stream = open_command_file(*context, context->settings.section_ordering_file);
    if (context->settings.verbose)
      print_script_file(*context);
    // Set for the length of this one parse only.
    context->script.lang.section_ordering_script = true;
    parse_script_file(context->script, stream, context->settings.section_ordering_file,
                      parser_mode_section_ordering);
    context->script.lang.section_ordering_script = false;
    context->script_file = saved;
  }
  context->info.resolve_section_groups =
      !vexa_link_relocatable(&context->info) || context->settings.force_group_allocation;
  if (context->settings.print_output_format) {
    // A format chosen by a script or option goes before the default target.
    const char *target = context->script.lang.output_target ? context->script.lang.output_target
                                                            : context->settings.default_target;
    report_info(context->messages, "%s\n", target);
  }
  lang_add_output_statement(context->script);
  // The version option was the only word, so this is a plain success and not a link without
  // inputs.
  if (argc == 2 && context->settings.version_printed)
    exit_with_cleanup(0);
  if (context->info.inhibit_common_definition && context->info.output_type != vexa_link_output_shared)
    report_message(context->messages, "%F%P: --no-define-common may not be used without -shared\n");
  if (!context->script.lang.has_input) {
    // Asking only for information is no error either, even with further options beside it.
    if (context->settings.version_printed || context->settings.print_output_format)
      exit_with_cleanup(0);
    // Messages held back during option parsing come out before the error that ends the run.
    flush_option_messages(context->messages);
    report_message(context->messages, "%F%P: no input files\n");
  }
  if (context->settings.verbose)
    report_info(context->messages, "%P: mode %s\n", context->emulation->record_name);
  emul_on_options_parsed(*context);
  flush_option_messages(context->messages);
  note_files_to_write(*context);
  if (context->config.map_filename) {
    if (strcmp(context->config.map_filename, "-") == 0) {
      context->config.map_file = stdout;
    } else {
      // Inputs are opened while the map is begun; the map goes to memory
      // until every one of them is known not to be the map file.
      if (!file_can_be_written(context->config.map_filename)) {
        vexa_set_error(vexa_err_syscall_failed);
        report_message(context->messages, "%F%P: cannot open map file %s: %E\n", context->config.map_filename);
      }
      link_file_set &files = context->files;
      // The stream keeps the addresses of the two fields and updates them, so `files` must stay in
      // place while it is open.
      files.pending_map = open_memstream(&files.pending_text, &files.pending_size);
      if (!files.pending_map)
        report_message(context->messages, "%F%P: cannot open map file %s: %E\n", context->config.map_filename);
      context->config.map_file = files.pending_map;
    }
    context->messages.map_file = context->config.map_file;
    context->info.has_map_file = 1;
  }
  lang_run_link_phases(*context);
  // All inputs have been checked by now. Moving the text here lets lang_print_map write straight
  // to the file, after what the phases produced.
  if (context->files.pending_map)
    write_pending_map(*context);
  prepare_output_flags(*context);
  write_output_file(*context);
  if (context->config.map_file)
    lang_print_map(*context);
  // The listing follows the map in the same file, or goes to standard output when there is no map.
  if (context->settings.cref_requested)
    cref_print_table(*context, context->config.map_file ? context->config.map_file : stdout);
  // The checks come before finish_link, which decides by make_executable whether the output is
  // kept.
  if (context->script.lang.nocrossrefs)
    cref_check_forbidden_refs(*context);
  if (context->settings.print_memory_usage)
    lang_report_region_usage(*context);
  if (context->config.dependency_file)
    write_dependency_file(*context);
  // Does not return, so the exit status comes from there.
  finish_link(*context);
}
