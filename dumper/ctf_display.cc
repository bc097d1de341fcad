// "--ctf": CTF dictionaries and archives shown through the CTF library.
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"
#include "dumper/dumper.h"
#include "support/text_buffer.h"
#include "toolbase/toolbase.h"
#include "vexa/vexa.h"

namespace {

const char *const part_names[] = {"Header", "Labels", "Data objects", "Function objects",
                                  "Variables", "Types", "Strings"};

void print_ctf_diagnostics(ctf_dict *dict)
{
  ctf_iterator *iterator = nullptr;
  int error = 0;
  bool is_warning = false;
  while (char *text = ctf_next_diagnostic(dict, &iterator, &is_warning, &error)) {
    nonfatal_message("%s: %s", is_warning ? "warning" : "error", text);
    free(text);
  }
  if (error != CTF_ERR_ITERATION_END)
    nonfatal_message("CTF error: cannot get CTF errors: `%s'", ctf_error_message(error));
}

// The listing is built in a buffer and written in blocks of this size: a
// dictionary's type section alone runs to hundreds of thousands of lines.
constexpr size_t flush_size = 1 << 16;

void flush_listing(text_buffer *text)
{
  fwrite(text->text, 1, text->length, stdout);
  text_buffer_commit(text, text->text);
}

// Each line of an item indented by four spaces; the item's last newline
// ends its last line, and an empty item is an empty line.
void put_indented_item(text_buffer *text, const char *item)
{
  size_t length = strlen(item);
  if (length == 0) {
    text_buffer_put_char(text, '\n');
    return;
  }
  for (size_t at = 0; at < length;) {
    const void *newline = memchr(item + at, '\n', length - at);
    size_t end = newline ? (size_t)(static_cast<const char *>(newline) - item) : length;
    char *out = text_buffer_room(text, end - at + 5);
    memcpy(out, "    ", 4);
    memcpy(out + 4, item + at, end - at);
    out[4 + end - at] = '\n';
    text_buffer_commit(text, out + 5 + (end - at));
    at = end + 1;
  }
}

// Recognising the file leaves the errors of the formats it tried behind;
// the report after a CTF failure must not repeat one of them.
void report_ctf_failure(vexa *abfd)
{
  vexa_set_error(vexa_err_none);
  report_library_error(abfd->filename);
  exit_status = 1;
}

ctf_archive_handle *open_ctf_section(vexa *abfd, const char *name, const vexa_byte *contents, uint64_t size)
{
  ctf_section section = {name, contents, size, 1};
  int error = 0;
  ctf_archive_handle *archive = ctf_vexaopen_ctfsect(abfd, &section, &error);
  if (!archive) {
    print_ctf_diagnostics(nullptr);
    nonfatal_message("CTF open failure: %s", ctf_error_message(error));
    report_ctf_failure(abfd);
  }
  return archive;
}

void dump_ctf_dict(ctf_dict *dict)
{
  text_buffer text;
  text_buffer_init(&text, 2 * flush_size);
  bool debugging = ctf_get_debug();
  for (int part = CTF_SECT_HEADER; part <= CTF_SECT_STR; ++part) {
    text_buffer_put(&text, "\n  ");
    text_buffer_put(&text, part_names[part]);
    text_buffer_put(&text, ":\n");
    ctf_dump_state *state = nullptr;
    for (;;) {
      // The library's debugging reports go to standard error after what
      // standard output holds so far.
      if (debugging)
        flush_listing(&text);
      char *item = ctf_dump_next_line(dict, &state, part, nullptr, nullptr);
      if (!item)
        break;
      put_indented_item(&text, item);
      free(item);
      if (text.length >= flush_size)
        flush_listing(&text);
    }
    if (int error = ctf_last_error(dict)) {
      flush_listing(&text);
      nonfatal_message("Iteration failed: %s, %s", part_names[part], ctf_error_message(error));
      break;
    }
  }
  flush_listing(&text);
  text_buffer_free(&text);
  print_ctf_diagnostics(dict);
}

}  // namespace

void dump_ctf_display(vexa *abfd)
{
  const char *name = ctf_section_name ? ctf_section_name : ".ctf";
  uint64_t size = 0;
  vexa_set_error(vexa_err_none);
  vexa_byte *contents = read_named_section(abfd, name, &size);
  if (!contents) {
    report_ctf_failure(abfd);
    return;
  }
  ctf_archive_handle *archive = open_ctf_section(abfd, name, contents, size);
  vexa_byte *parent_contents = nullptr;
  ctf_archive_handle *parent_archive = nullptr;
  if (archive && ctf_parent_section_name) {
    uint64_t parent_size = 0;
    parent_contents = read_named_section(abfd, ctf_parent_section_name, &parent_size);
    // Without the parent section the members are shown without it.
    if (parent_contents)
      parent_archive = open_ctf_section(abfd, ctf_parent_section_name, parent_contents, parent_size);
  }
  ctf_dict *parent = nullptr;
  if (archive) {
    int error = 0;
    parent = ctf_arc_open_dict(parent_archive ? parent_archive : archive, ctf_parent_name, &error);
    if (!parent) {
      print_ctf_diagnostics(nullptr);
      nonfatal_message("CTF open failure: %s", ctf_error_message(error));
      report_ctf_failure(abfd);
    }
  }
  if (archive && parent) {
    printf("Contents of CTF section %s:\n", sanitise_for_display(name));
    ctf_iterator *iterator = nullptr;
    const char *member = nullptr;
    int error = 0;
    for (unsigned count = 0;; ++count) {
      ctf_dict *dict = ctf_arc_next_dict(archive, &iterator, &member, false, &error);
      if (!dict)
        break;
      if (count > 0 || strcmp(member, ".ctf") != 0)
        printf("\nCTF archive member: %s:\n", sanitise_for_display(member));
      if (ctf_get_parent_name(dict))
        ctf_set_parent(dict, parent);
      dump_ctf_dict(dict);
      ctf_dict_close(dict);
    }
    if (error != CTF_ERR_ITERATION_END) {
      ctf_iterator_free(&iterator);
      print_ctf_diagnostics(nullptr);
      nonfatal_message("CTF archive member open failure: %s", ctf_error_message(error));
      report_ctf_failure(abfd);
    }
  }
  ctf_dict_close(parent);
  ctf_arc_release(archive);
  ctf_arc_release(parent_archive);
  free(contents);
  free(parent_contents);
}
