// Object-only sections of relocatable links: the inputs recorded while the
// link loads them, the payloads extracted from mixed objects, the second
// link of the ordinary parts, and the copy of the output with that link
// stored as its ".gnu_object_only" section.
//
// The second link runs as a child run of this same program: the link
// phases keep their state in the run's one link context, and a fresh
// process gives the second link a fresh one.
#include "linker/object_only.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linker/emulation.h"
#include "linker/input_search.h"
#include "linker/link_context.h"
#include "linker/messages.h"
#include "linker/output_file.h"
#include "linker/statements.h"
#include "support/alloc.h"
#include "support/tempfile.h"
#include "vexa/debuglink.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

// Records the inputs of a relocatable link as they arrive, links the ordinary parts among them
// again in a child process, and rewrites the finished output with that result inside it.
// cmdline_check_object_only_section fills the shared `lists`, so it has to run for the inputs
// before cmdline_get_object_only_input_files starts the child from them. The child's object is
// read into memory and then stored through a temporary copy of the output, which is renamed over
// the original. Names of temporary files gather in `lists` too, where the exit hook finds them.
extern char **environ;

namespace {

enum cmdline_enum_type { cmdline_is_file_enum = 0, cmdline_is_vexa_enum = 1 };

// `kind` says which of the other two members counts. A descriptor is borrowed: the lists neither
// open nor close it, so it must stay open until the second link has been started.
struct cmdline_union_type {
  cmdline_enum_type kind;
  std::string filename;  // a file name entry
  vexa *abfd = nullptr;  // a descriptor entry
};

struct object_only_state {
  std::vector<cmdline_union_type> files;
  std::vector<cmdline_union_type> archive_members;
  std::vector<std::string> temp_files;
  // Copied from the configuration because the exit hook takes no context to read it from.
  bool save_temps = false;
};

object_only_state lists;

// Needs a member with a container; append puts just such descriptors in archive_members.
const char *archive_name(const vexa *member) { return member->container->filename; }

// Archive members go to their own ordered list and everything else to `files` in order of arrival.
// With a.a@100, a.a@300, b.a@50 recorded, a.a@200 sets `at` to 1 at the first entry, stops at the
// second because 300 > 200, and is inserted between them.
void cmdline_object_only_list_append(link_context &context, cmdline_enum_type kind, const char *name, vexa *abfd)
{
  if (kind == cmdline_is_vexa_enum && abfd->container) {
    // Grouped by archive, ascending by position inside one archive; equal
    // positions keep the order met.
    auto &members = lists.archive_members;
    // The default place is the end, where the first member of an archive not met before goes.
    size_t at = members.size();
    bool archive_seen = false;
    for (size_t index = 0; index < members.size(); ++index) {
      if (members[index].kind != cmdline_is_vexa_enum)
        report_internal_error(context.messages, __FILE__, __LINE__);
      bool same = strcmp(archive_name(members[index].abfd), archive_name(abfd)) == 0;
      if (same) {
        archive_seen = true;
        if (members[index].abfd->origin > abfd->origin) {
          at = index;
          break;
        }
        at = index + 1;
      } else if (archive_seen) {
        // The archive's run of entries has ended, and `at` already points just past its last one.
        break;
      }
    }
    members.insert(members.begin() + long(at), cmdline_union_type{kind, "", abfd});
    return;
  }
  lists.files.push_back(cmdline_union_type{kind, name ? name : "", abfd});
}

// The returned text belongs to the last string in temp_files and is good only until another name
// is added, so callers copy it at once.
const char *cmdline_extract_object_only(link_context &context, vexa *abfd)
{
  char *name = vexa_unpack_object_only_section(abfd);
  if (!name)
    report_message(context.messages, "%P%F: cannot extract object-only section from %pB: %E\n", abfd);
  // Recorded before the payload is used, so the exit hook knows the file even if a later step ends
  // the run.
  lists.temp_files.push_back(name);
  free(name);
  return lists.temp_files.back().c_str();
}

// Brings an extracted payload into the current link as an ordinary input file: make the entry,
// open it, check that it is an object, register it, add its symbols. The flag that marks it loaded
// is set last, once the symbols are in.
void cmdline_load_object_only_section(link_context &context, const char *name)
{
  script_context &script = context.script;
  lang_input_statement_type *entry =
      lang_add_input_file_entry(script, lang_strdup(script, name), lang_input_file_is_file_enum, nullptr);
  if (!entry)
    report_internal_error(context.messages, __FILE__, __LINE__);
  library_search_open(context, entry);
  if (!entry->the_vexa || !vexa_recognise_format(entry->the_vexa, vexa_format_object, nullptr))
    report_internal_error(context.messages, __FILE__, __LINE__);
  if (context.settings.trace_files || context.settings.verbose)
    report_info(context.messages, "%pI\n", entry);
  lang_register_input_file(context, entry);
  if (!entry->the_vexa->target->link_add_symbols(entry->the_vexa, &context.info))
    report_message(context.messages, "%F%P: %pB: error adding symbols: %E\n", entry->the_vexa);
  entry->flags |= input_loaded;
}

// ---- the second link ----

[[noreturn]] void fail_object_only_output(link_context &context, const char *format, const char *name)
{
  report_message(context.messages, format, name);
  // The formats passed in hold %F, so this is not reached; it backs the promise of [[noreturn]].
  abort();
}

// Links the recorded inputs into `output` with a child run of this program.
void run_second_link(link_context &context, const std::string &output)
{
  // --whole-archive stands before the inputs because it acts on the archives that follow it. The
  // archives are passed by name, not member by member.
  std::vector<std::string> words = {context.messages.program_name, "-m", context.emulation->record_name, "-r",
                                    "-o", output, "--whole-archive"};
  for (const cmdline_union_type &entry : lists.files) {
    if (entry.kind == cmdline_is_vexa_enum && entry.abfd->container)
      report_internal_error(context.messages, __FILE__, __LINE__);
    words.push_back(entry.kind == cmdline_is_file_enum ? entry.filename : entry.abfd->filename);
  }
  const char *previous = nullptr;
  for (const cmdline_union_type &entry : lists.archive_members) {
    const char *name = archive_name(entry.abfd);
    // Comparing with the previous name is enough because append keeps members of one archive next
    // to each other: a.a, a.a, b.a gives the words a.a and b.a.
    if (previous && strcmp(previous, name) == 0)
      continue;
    words.push_back(name);
    previous = name;
  }
  // The pointers are taken only after `words` is complete, since growing it could move the strings
  // they point into.
  std::vector<char *> argv;
  for (std::string &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  // Text still in this process's stdio buffers goes out before the child writes to the same
  // streams, which keeps the messages in order.
  fflush(nullptr);
  pid_t child;
  int status = 0;
  // /proc/self/exe names the running program whatever its argv[0] says. A failed spawn, a child
  // ended by a signal and a nonzero exit status all end the run here, with no text added.
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    report_message(context.messages, "%F");
}

// Reads a whole file; the caller frees the buffer.
vexa_byte *read_object_only_output(link_context &context, const char *name, size_t *size)
{
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    vexa_set_error(vexa_err_syscall_failed);
    fail_object_only_output(context, "%P%F:%s: cannot open object-only output: %E\n", name);
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    vexa_set_error(vexa_err_syscall_failed);
    fail_object_only_output(context, "%P%F:%s: cannot stat object-only output: %E\n", name);
  }
  *size = size_t(status.st_size);
  // An empty file still gets a one-byte buffer, so the result is a real pointer the caller can
  // free.
  auto *buffer = static_cast<vexa_byte *>(checked_malloc(*size ? *size : 1));
  size_t done = 0;
  // read may return less than asked: 10000 bytes can arrive as 4096, 4096 and 1808. An interrupted
  // call is repeated, while end of file before `size` bytes is an error, as the file shrank after
  // fstat.
  while (done < *size) {
    ssize_t got = read(fd, buffer + done, *size - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      vexa_set_error(vexa_err_syscall_failed);
      fail_object_only_output(context, "%P%F:%s: read failed on object-only output: %E\n", name);
    }
    done += size_t(got);
  }
  close(fd);
  return buffer;
}

// ---- the copy of the output ----

struct copy_record {
  vexa *output;
  asymbol **symbols;
  // The section callbacks return nothing and cannot stop the walk, so after a failure they test
  // this and return at once.
  int error;
};

// The failure text of the last step, for "failed to add object-only section".
const char *copy_failure = nullptr;

// First pass over the input's sections: makes the output section and copies its layout, but no
// contents. An object-only section the input already has is left out, since a new one takes its
// place.
void setup_section(vexa *input, asection *section, void *data)
{
  auto &copy = *static_cast<copy_record *>(data);
  if (section == input->object_only_section || copy.error)
    return;
  const char *failure = nullptr;
  asection *made = vexa_add_section_with_flags(copy.output, section->name, section->flags);
  if (!made) {
    failure = "failed to create output section";
  } else {
    made->size = section->size;
    made->vma = section->vma;
    made->lma = section->lma;
    made->alignment_power = section->alignment_power;
    made->entsize = section->entsize;
    // This link from input to output section is what copy_section later follows to find where the
    // data goes.
    section->output_offset = 0;
    section->output_section = made;
    if (section->flags & VEXA_SEC_GROUP) {
      if (asymbol *signature = vexa_group_signature_symbol(section, copy.symbols)) {
        signature->flags |= VEXA_SYM_KEEP;
        if (vexa_is_elf(input) && section->used_by_format)
          elf_section_extra_of(section)->group.symbol = signature;
      }
    }
    if (!copy.output->target->copy_private_section_data(input, section, copy.output, made, nullptr))
      failure = "failed to copy private data";
  }
  if (failure) {
    copy.error = 1;
    copy_failure = "error setting up sections";
    vexa_set_error(vexa_err_unsupported_operation);
    _vexa_emit_error_message("setup_section: %s: %s", failure, section->name);
  }
}

// Second pass: relocations, then contents. It runs after all output sections exist and the symbol
// list is stored. Group sections, empty sections and those without an output section are skipped.
void copy_section(vexa *input, asection *section, void *data)
{
  auto &copy = *static_cast<copy_record *>(data);
  asection *made = section->output_section;
  if (section == input->object_only_section || copy.error || (section->flags & VEXA_SEC_GROUP) ||
      section->size == 0 || !made)
    return;
  auto fail = [&](const char *text) {
    copy.error = 1;
    copy_failure = "error copying sections";
    _vexa_emit_error_message("copy_section: %s: %s", text, section->name);
  };
  long bound = vexa_reloc_bound(input, section);
  if (bound < 0) {
    // A section for which reading relocations is not supported counts as having none; other
    // negative results are failures.
    if (bound == -1 && vexa_current_error() == vexa_err_unsupported_operation) {
      copy.output->target->set_relocs(copy.output, made, nullptr, 0);
    } else {
      fail(vexa_error_text(vexa_current_error()));
      return;
    }
  } else if (bound == 0) {
    copy.output->target->set_relocs(copy.output, made, nullptr, 0);
  } else {
    // Allocated from the output's pool, so the array lasts as long as the descriptor that is given
    // it.
    auto **relocs = static_cast<arelent **>(vexa_pool_alloc(copy.output, size_t(bound)));
    long count = relocs ? vexa_read_relocs(input, section, relocs, copy.symbols) : -1;
    if (count < 0) {
      fail("relocation count is negative");
      return;
    }
    copy.output->target->set_relocs(copy.output, made, count ? relocs : nullptr, unsigned(count));
  }
  // A section such as .bss has a size but no bytes in the file, so there is nothing to read or
  // store.
  if (section->flags & VEXA_SEC_HAS_CONTENTS) {
    vexa_byte *contents = nullptr;
    if (!vexa_malloc_and_get_section(input, section, &contents) ||
        !vexa_section_store_bytes(copy.output, made, contents, 0, section->size)) {
      free(contents);
      fail(vexa_error_text(vexa_current_error()));
      return;
    }
    free(contents);
  }
}

// The output of the first link copied to `path` with `payload` as its
// object-only section; false with copy_failure set on a failure.
bool copy_with_object_only(vexa *input, const char *path, int fd, const vexa_byte *payload, size_t payload_size)
{
  vexa *output = vexa_open_named_file(path, input->target->name, "w", fd);
  if (!output)
    return false;
  // Every way out after the open goes through here: a failure drops the descriptor without
  // writing, a success closes it, and the close itself can still fail.
  auto finish = [&](bool ok) {
    if (!ok) {
      vexa_close_without_writing(output);
      return false;
    }
    if (!vexa_close_file(output)) {
      copy_failure = nullptr;
      return false;
    }
    return true;
  };
  copy_failure = nullptr;
  if (!vexa_set_file_kind(output, vexa_kind(input)) || !vexa_store_entry_address(output, input->start_address) ||
      !vexa_store_file_flags(output, input->flags & output->target->object_flags) ||
      !output->target->set_arch_mach(output, input->arch_info->arch, input->arch_info->mach))
    return finish(false);
  long bound = input->target->symtab_bound(input);
  if (bound < 0)
    return finish(false);
  // One pointer more than the reader asks for leaves room for the null stored after the last kept
  // symbol.
  auto **symbols = static_cast<asymbol **>(vexa_pool_alloc(output, size_t(bound) + sizeof(asymbol *)));
  long count = symbols ? input->target->read_symtab(input, symbols) : -1;
  if (count < 0)
    return finish(false);
  copy_record copy{output, symbols, 0};
  vexa_map_over_sections(input, setup_section, &copy);
  if (copy.error)
    return finish(false);
  if (!output->target->copy_private_header_data(input, output)) {
    copy_failure = "error copying private header data";
    return finish(false);
  }
  asection *object_only = vexa_add_section_with_flags(
      output, ".gnu_object_only", VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY | VEXA_SEC_DATA | VEXA_SEC_LINKER_CREATED);
  if (!object_only) {
    copy_failure = "can't create object-only section";
    return finish(false);
  }
  if (!vexa_section_store_size(object_only, payload_size)) {
    copy_failure = "can't set object-only section size";
    return finish(false);
  }
  // Drops symbols of the old object-only section, which has no counterpart in the output. The
  // array is packed in place, as `kept` never passes `index`: s0, dropped, s2 becomes s0, s2, null
  // with `kept` 2.
  long kept = 0;
  for (long index = 0; index < count; ++index)
    if (!input->object_only_section || symbols[index]->section != input->object_only_section)
      symbols[kept++] = symbols[index];
  symbols[kept] = nullptr;
  if (!vexa_store_symbol_list(output, symbols, unsigned(kept)))
    return finish(false);
  vexa_map_over_sections(input, copy_section, &copy);
  if (copy.error)
    return finish(false);
  if (!vexa_section_store_bytes(output, object_only, payload, 0, payload_size)) {
    copy_failure = "error adding object-only section";
    return finish(false);
  }
  if (!output->target->copy_private_file_data(input, output)) {
    copy_failure = "error copying private VEXA data";
    return finish(false);
  }
  if (!finish(true)) {
    copy_failure = "";
    return false;
  }
  return true;
}

// Replaces the output in one step: the copy is written under a temporary name, and the output
// keeps its old content until the rename. Failures before the rename remove the temporary file and
// then end the run.
void store_object_only_output(link_context &context, const char *output_name, const vexa_byte *payload,
                              size_t payload_size)
{
  const char *target = context.info.output ? context.info.output->target->name : nullptr;
  vexa *input = vexa_open_for_read(output_name, target);
  std::string directory = output_name;
  // The temporary file is made in the output's own directory, because rename does not work across
  // file systems. "out/prog.o" gives "out/", and a bare "prog.o" gives no directory part.
  size_t slash = directory.rfind('/');
  directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
  std::string temporary = directory + "tarnelXXXXXX";
  int fd = -1;
  bool ok = input && vexa_recognise_format(input, vexa_format_object, nullptr);
  if (ok) {
    fd = mkstemp(temporary.data());
    ok = fd >= 0;
    if (!ok)
      vexa_set_error(vexa_err_syscall_failed);
    // The new file takes the place of the output: it gets the output's
    // mode, not the private one a temporary file is made with.
    struct stat status;
    if (ok && stat(output_name, &status) == 0)
      fchmod(fd, status.st_mode & 07777);
  }
  if (ok && !copy_with_object_only(input, temporary.c_str(), fd, payload, payload_size)) {
    // A text that is present but has no characters means the copy was complete and closing it
    // failed, which has its own message.
    if (copy_failure && !*copy_failure) {
      unlink_regular_file(temporary.c_str());
      vexa_close_file(input);
      report_message(context.messages, "%P%F: failed to finish output with object-only section\n");
    }
    ok = false;
  }
  if (!ok) {
    if (fd >= 0)
      unlink_regular_file(temporary.c_str());
    // Taken before the input is closed, as closing could change the current error.
    const char *why = copy_failure ? copy_failure : vexa_error_text(vexa_current_error());
    if (input)
      vexa_close_file(input);
    report_message(context.messages, "%P%F: failed to add object-only section: %s\n", why);
  }
  vexa_close_file(input);
  if (rename(temporary.c_str(), output_name) != 0) {
    unlink_regular_file(temporary.c_str());
    report_message(context.messages, "%P%F: failed to rename output with object-only section\n");
  }
}

}  // namespace

// Sorts one input by its detected type. A claimed mixed object has its ordinary part loaded into
// this link; an unclaimed one is only recorded, and only under -r. A type outside the listed ones
// is an internal error.
void cmdline_check_object_only_section(link_context &context, vexa *input, bool claimed)
{
  lists.save_temps = context.config.plugin_save_temps;
  if (vexa_kind(input) != vexa_format_object)
    return;
  vexa_detect_lto_type(input);
  unsigned type = input->lto_type;
  if (claimed) {
    switch (type) {
    case lto_non_ir_object:
    case lto_slim_ir_object:
    case lto_fat_ir_object: return;
    case lto_mixed_object:
      cmdline_load_object_only_section(context, cmdline_extract_object_only(context, input));
      return;
    default: report_internal_error(context.messages, __FILE__, __LINE__);
    }
  }
  if (!vexa_link_relocatable(&context.info))
    return;
  switch (type) {
  // An executable or a shared object is not classified: nothing of it goes
  // to a second link, and the emulation refuses it as an input later with
  // the reason.
  case lto_non_object:
  case lto_slim_ir_object:
  case lto_fat_ir_object: return;
  case lto_non_ir_object: cmdline_object_only_list_append(context, cmdline_is_vexa_enum, nullptr, input); return;
  case lto_mixed_object:
    // Only the extracted payload is recorded, not the mixed object itself, so the second link sees
    // just the ordinary code.
    cmdline_object_only_list_append(context, cmdline_is_file_enum, cmdline_extract_object_only(context, input),
                                    nullptr);
    return;
  default: report_internal_error(context.messages, __FILE__, __LINE__);
  }
}

void lang_note_object_only_inputs(link_context &context)
{
  bool plain = false, slim = false, mixed = false;
  for (vexa *input = context.info.inputs; input; input = input->link.next) {
    switch (input->lto_type) {
    case lto_non_ir_object: plain = true; break;
    case lto_slim_ir_object:
    case lto_fat_ir_object: slim = true; break;
    case lto_mixed_object: mixed = true; break;
    default: break;
    }
  }
  // One mixed input is enough, and so is a plain object next to one with intermediate code. Plain
  // objects alone leave the flag as it was.
  if (mixed || (plain && slim))
    context.config.object_only_present = true;
  if (!context.settings.verbose || (lists.files.empty() && lists.archive_members.empty()))
    return;
  report_info(context.messages, "Object-only input files:\n ");
  for (const cmdline_union_type &entry : lists.files)
    report_info(context.messages, " %s", entry.kind == cmdline_is_file_enum ? entry.filename.c_str()
                                                                             : entry.abfd->filename);
  if (!lists.files.empty())
    report_info(context.messages, "\n");
  for (const cmdline_union_type &entry : lists.archive_members) {
    if (entry.kind != cmdline_is_vexa_enum)
      report_internal_error(context.messages, __FILE__, __LINE__);
    report_info(context.messages, " [%pB]", entry.abfd);
  }
  if (!lists.archive_members.empty())
    report_info(context.messages, "\n");
}

void cmdline_get_object_only_input_files(link_context &context)
{
  lists.save_temps = context.config.plugin_save_temps;
  const char *output_name = context.output_name;
  char *temporary = temp_file_create(".obj-only.o");
  std::string second_output = temporary;
  free(temporary);
  // Removed at exit should the second link fail.
  lists.temp_files.push_back(second_output);
  run_second_link(context, second_output);
  size_t size = 0;
  vexa_byte *payload = read_object_only_output(context, second_output.c_str(), &size);
  // The object is in memory now, so the file goes at once, whatever save_temps says.
  unlink_regular_file(second_output.c_str());
  store_object_only_output(context, output_name, payload, size);
  free(payload);
}

void cmdline_remove_object_only_files()
{
  if (lists.save_temps)
    return;
  for (const std::string &name : lists.temp_files)
    unlink_regular_file(name.c_str());
}
