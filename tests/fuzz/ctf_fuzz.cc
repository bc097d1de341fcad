// libFuzzer target for the CTF and SFrame readers: the input is opened as a
// dictionary, as an archive (every member, with its parent) and as an
// SFrame section, and everything readable is dumped. The first byte's low
// bit gives the dictionaries a symbol table made of the input's last 48
// bytes (two 24-byte symbols) with the input as their string table. Its
// second bit links the input, as the linker does, into a new dictionary
// that is written out: a damaged input may fail the link, but never reach
// one of the library's assertions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ctf/ctf.h"
#include "vexa/elf/sframe.h"

namespace {

void drain(ctf_dict *dict) {
  ctf_iterator *iterator = nullptr;
  int error = 0;
  while (char *text = ctf_next_diagnostic(dict, &iterator, nullptr, &error)) free(text);
}

void dump_all(ctf_dict *dict) {
  for (int section = CTF_SECT_HEADER; section <= CTF_SECT_STR; ++section) {
    ctf_dump_state *state = nullptr;
    while (char *line = ctf_dump_next_line(dict, &state, section, nullptr, nullptr)) free(line);
  }
  drain(dict);
}

void link_one(const ctf_section *ctf, const ctf_section *symtab, const ctf_section *strtab) {
  int error = 0;
  ctf_archive_handle *input = ctf_arc_bufopen(ctf, symtab, strtab, &error);
  if (input == nullptr) return;
  ctf_dict *link = ctf_dict_create(&error);
  if (link == nullptr) {
    ctf_arc_release(input);
    return;
  }
  // The link owns a registered input, and closes it with itself.
  if (ctf_link_add_input(link, input, "fuzz.o") < 0) {
    ctf_arc_release(input);
  } else if (ctf_link_inputs(link, 0) >= 0) {
    size_t size = 0;
    free(ctf_link_write_output(link, &size, 4096));
  }
  if (ctf_last_error(link) == CTF_ERR_INTERNAL) abort();
  drain(link);
  ctf_dict_close(link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  bool with_symbols = data[0] & 1;
  ++data;
  --size;
  ctf_section ctf = {".ctf", data, size, 1};
  ctf_section symtab = {".symtab", size >= 48 ? data + size - 48 : data, 48, 24};
  ctf_section strtab = {".strtab", data, size, 1};
  bool symbols = with_symbols && size >= 48;
  int error = 0;
  if (ctf_dict *dict = ctf_bufopen(&ctf, symbols ? &symtab : nullptr, symbols ? &strtab : nullptr, &error)) {
    dump_all(dict);
    ctf_dict_close(dict);
  }
  if (ctf_archive_handle *archive =
          ctf_arc_bufopen(&ctf, symbols ? &symtab : nullptr, symbols ? &strtab : nullptr, &error)) {
    ctf_dict *parent = ctf_arc_open_dict(archive, nullptr, &error);
    ctf_iterator *iterator = nullptr;
    const char *name = nullptr;
    // Members that fail to open do not end the walk; the count bounds it.
    for (uint64_t k = 0; k <= ctf_arc_dict_count(archive); ++k) {
      ctf_dict *member = ctf_arc_next_dict(archive, &iterator, &name, false, &error);
      if (member == nullptr) {
        if (error == CTF_ERR_ITERATION_END) break;
        continue;
      }
      if (parent && ctf_get_parent_name(member)) ctf_set_parent(member, parent);
      dump_all(member);
      ctf_dict_close(member);
    }
    ctf_iterator_free(&iterator);
    ctf_dict_close(parent);
    ctf_arc_release(archive);
  }
  if (data[-1] & 2) link_one(&ctf, symbols ? &symtab : nullptr, symbols ? &strtab : nullptr);
  drain(nullptr);

  if (sframe_decoder_context *frames = sframe_decode(data, size, &error)) {
    static FILE *sink = fopen("/dev/null", "w");
    sframe_print_section(sink, frames, 0x1000);
    sframe_frame_row row;
    for (int32_t address : {0, 0x10, 0x100, -1}) sframe_lookup_row(frames, address, &row);
    sframe_free_decoder(&frames);
  }
  return 0;
}
