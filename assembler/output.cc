// Small services: the dependency file of --MD, creating and closing the
// output object, and the name-keyed hash tables.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "assembler/as.h"
#include "assembler/macro.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "support/filenames.h"
#include "support/htab.h"
#include "support/tempfile.h"
#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/format.h"
#include "vexa/target.h"

// Non-null from object_file_create until object_file_close, which uses null as the sign that there
// is nothing left to close.
vexa *output_object;

namespace {

constexpr int DEPENDENCY_LINE_WIDTH = 70;
constexpr flagword TRADITIONAL_FORMAT_FLAG = 0x400;

// A file to list as a prerequisite. The name is a copy belonging to the entry, and new entries go
// to the front of the list.
struct dependency {
  char *name;
  dependency *next;
};
// Null when no dependency file was asked for; noting and writing then do nothing. The pointer is
// kept without a copy, so the string must stay valid until dependency_file_write.
const char *dependency_file_name;
dependency *dependency_list;
int dependency_column;

// The name as make reads it: blanks escaped, "$" doubled, a backslash
// before a blank or the end doubled.
std::string_view quote_for_make(const char *name, std::string &out) {
  out.clear();
  for (const char *p = name; *p; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t') {
      out += '\\';
      out += c;
    } else if (c == '\\' && (p[1] == ' ' || p[1] == '\t' || p[1] == '\0')) {
      out += "\\\\";
    } else if (c == '$') {
      out += "$$";
    } else {
      out += c;
    }
  }
  return out;
}

// Writes one name, breaking the line first if it would reach the limit. An empty name writes
// nothing, which covers the empty path that stands for standard input.
void wrap_dependency_output(FILE *stream, const char *name, char separator) {
  std::string quoted;
  quote_for_make(name, quoted);
  int length = int(quoted.size());
  if (length == 0) return;
  // At column 60 a name of 10 characters gives 70 and wraps. The first name on a line is not
  // wrapped however long it is, as a break would gain nothing.
  if (dependency_column != 0 && dependency_column + length >= DEPENDENCY_LINE_WIDTH) {
    fputs(" \\\n ", stream);
    dependency_column = 0;
    // The continuation text already ends in a blank, so the separating one is dropped.
    if (separator == ' ') separator = '\0';
  }
  if (separator == ' ') {
    putc(' ', stream);
    ++dependency_column;
  }
  fputs(quoted.c_str(), stream);
  dependency_column += length;
  if (separator == ':') {
    putc(':', stream);
    ++dependency_column;
  }
}

}  // namespace

void dependency_file_begin(const char *name) { dependency_file_name = name; }

void dependency_note_file(const char *name) {
  if (dependency_file_name == nullptr) return;
  // A file read several times is listed once. Files noted before dependency_file_begin are lost,
  // because the test above returns early.
  for (dependency *d = dependency_list; d != nullptr; d = d->next)
    if (filename_compare(d->name, name) == 0) return;
  auto *d = static_cast<dependency *>(checked_malloc(sizeof(dependency)));
  d->name = checked_strdup(name);
  d->next = dependency_list;
  dependency_list = d;
}

void dependency_file_write() {
  if (dependency_file_name == nullptr) return;
  FILE *stream = fopen(dependency_file_name, "w");
  // Trouble with the dependency file is a warning and does not stop the assembly.
  if (stream == nullptr) {
    quisk_warning("can't open `%s' for writing", dependency_file_name);
    return;
  }
  dependency_column = 0;
  wrap_dependency_output(stream, output_file_name != nullptr ? output_file_name : "", ':');
  for (dependency *d = dependency_list; d != nullptr; d = d->next) wrap_dependency_output(stream, d->name, ' ');
  putc('\n', stream);
  if (fclose(stream) != 0) quisk_warning("can't close `%s'", dependency_file_name);
}

void object_file_create(const char *name) {
  if (strcmp(name, "-") == 0) quisk_fatal_error("can't open a vexa on stdout %s", name);
  const char *format = riscv_output_format_name();
  output_object = vexa_open_for_write(name, format);
  if (output_object == nullptr) {
    if (vexa_current_error() == vexa_err_unknown_target_name) quisk_fatal_error("selected target format '%s' unknown", format);
    quisk_fatal_error("can't create %s: %s", name, vexa_error_text(vexa_current_error()));
  }
  vexa_set_file_kind(output_object, vexa_format_object);
  output_object->target->set_arch_mach(output_object, vexa_arch_riscv, 0);
  if (traditional_format_option) output_object->flags |= TRADITIONAL_FORMAT_FLAG;
}

void object_file_close() {
  if (output_object == nullptr) return;
  vexa *object = output_object;
  // Cleared before anything else, so a second call made while closing returns at once.
  output_object = nullptr;
  // The object is written if there were no errors or the option asks for it regardless; otherwise
  // it is closed without writing.
  bool ok = keep_output_on_errors_option || quisk_error_count() == 0 ? vexa_close_file(object)
                                                                     : vexa_close_without_writing(object);
  current_section = nullptr;
  current_subsection = 0;
  // The name is saved before the global is cleared, since the removal and the final message below
  // still need it.
  const char *name = output_file_name;
  output_file_name = nullptr;
  // A file whose writing failed is not left behind as if it were good.
  if ((!keep_output_file || !ok) && name != nullptr) unlink_regular_file(name);
  // The tables and frags are released after the object has been closed, because writing it out may
  // still draw on them.
  md_release_tables();
  macro_table_free();
  elf_assembler_teardown();
  expr_reader_end();
  reader_end();
  symbol_table_end();
  frag_pools_release();
  // Comes last so that the cleanup is complete, and is left out when a fatal error is already
  // being handled.
  if (!ok && name != nullptr && !quisk_fatal_in_progress) quisk_fatal_error("%s: %s", name, vexa_error_text(vexa_current_error()));
}

// Returns null if the element went in, or the slot if the name was taken. Without replace the
// older entry stays, and the caller learns of the clash from the non-null result.
void **name_hash_insert(htab *table, void *element, bool replace) {
  void **slot = htab_slot(table, element, HTAB_INSERT);
  if (*slot == nullptr || !htab_slot_is_entry(*slot)) {
    *slot = element;
    return nullptr;
  }
  if (replace) {
    // The old element is handed to the table's delete function before its slot is overwritten, or
    // it would be lost.
    if (table->del_fn != nullptr) table->del_fn(*slot);
    *slot = element;
  }
  return slot;
}

void hash_print_statistics(FILE *stream, const char *name, htab *table) {
  fprintf(stream, "%s hash statistics:\n", name);
  fprintf(stream, "\t%u searches\n", table->searches);
  fprintf(stream, "\t%u collisions\n", table->collisions);
  fprintf(stream, "\t%lu elements\n", (unsigned long)htab_live_count(table));
  fprintf(stream, "\t%lu table size\n", (unsigned long)htab_slot_count(table));
}
