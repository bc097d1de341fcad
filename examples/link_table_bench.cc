// Adds inputs to an ELF link symbol table the way the linker will, for
// scripts/bench: objects, archives and shared libraries in the order given
// ("--as-needed" marks the shared libraries after it as such). Prints the
// number of entries and of symbols left undefined.
#include <cstdio>
#include <cstring>
#include <vector>

#include "vexa/vexa.h"
#include "vexa/elf/elf_link.h"

namespace {

// Fills a link hash table from the files on the command line and counts what it holds, without
// producing a linked output. The callbacks accept every archive member and notice and drop all
// messages, so that reporting adds no output of its own. The main function opens a dummy output,
// creates the table for its target, then opens each input, chains it and adds its symbols before
// going on to the next. The first input that fails ends the loop.
bool include_member(vexa_link_info *, vexa *, const char *, vexa **) { return true; }
void ignore_definition(vexa_link_info *, vexa_link_hash_entry *, vexa *, asection *, vexa_vma) {}
void ignore_common(vexa_link_info *, vexa_link_hash_entry *, vexa *, vexa_link_symbol_kind, vexa_size_type) {}
void ignore_warning(vexa_link_info *, const char *, const char *, vexa *, asection *, vexa_vma) {}
bool accept_notice(vexa_link_info *, vexa_link_hash_entry *, vexa_link_hash_entry *, vexa *, asection *, vexa_vma,
                   flagword) {
  return true;
}
void ignore_message(const char *, ...) {}

const vexa_link_callback_table callbacks = {
    .include_archive_member = include_member,
    .report_multiple_definition = ignore_definition,
    .report_multiple_common = ignore_common,
    .report_symbol_warning = ignore_warning,
    .report_symbol_notice = accept_notice,
    .print_message = ignore_message,
    .print_info = ignore_message,
    .print_map_info = ignore_message,
};

}  // namespace

int main(int argc, char **argv) {
  vexa_initialise_library();
  const char *target = "elf64-littleriscv";
  vexa *output = vexa_open_for_write("/dev/null", target);
  if (output == nullptr || !vexa_set_file_kind(output, vexa_format_object)) return 1;
  vexa_link_info info{};
  info.output = output;
  info.callbacks = &callbacks;
  // The tail points at the link to fill next, so appending the first input needs no special case.
  info.inputs_tail = &info.inputs;
  info.hash = output->target->link_hash_table_create(output);
  if (info.hash == nullptr) return 1;
  bool as_needed = false;
  std::vector<vexa *> inputs;
  int status = 0;
  for (int i = 1; i < argc && status == 0; ++i) {
    if (strcmp(argv[i], "--as-needed") == 0) {
      as_needed = true;
      continue;
    }
    vexa *in = vexa_open_for_read(argv[i], target);
    if (in == nullptr || (!vexa_recognise_format(in, vexa_format_object, nullptr) &&
                          !vexa_recognise_format(in, vexa_format_archive, nullptr))) {
      fprintf(stderr, "%s: not recognised\n", argv[i]);
      return 1;
    }
    inputs.push_back(in);
    *info.inputs_tail = in;
    info.inputs_tail = &in->link.next;
    // The class has to be set before the symbols are added, as link_add_symbols runs only once per
    // input.
    if (as_needed) vexa_elf_set_library_class(in, DYN_AS_NEEDED);
    if (!in->target->link_add_symbols(in, &info)) {
      fprintf(stderr, "%s: %s\n", argv[i], vexa_error_text(vexa_current_error()));
      status = 1;
    }
  }
  unsigned undefined = 0;
  for (vexa_link_hash_entry *u = info.hash->undefs; u != nullptr; u = u->u.undef.next) {
    // An entry can still be on the undefs list after a later input has defined it, so the kind is
    // checked before counting.
    if (u->kind == vexa_linksym_undefined) ++undefined;
    if (u == info.hash->undefs_tail) break;
  }
  printf("entries %u undefined %u\n", info.hash->table.count, undefined);
  // The table is freed while the output it was created for is still open.
  info.hash->hash_table_free(output);
  for (vexa *in : inputs) vexa_close_file(in);
  vexa_close_without_writing(output);
  return status;
}
