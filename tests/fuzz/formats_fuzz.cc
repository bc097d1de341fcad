// Feeds arbitrary bytes to the simple formats' readers through a caller
// stream, reads every section and symbol of what they accept, and writes it
// back out in the same format to memory. PE images and import-library
// members are read (sections, private headers, symbols with their aux
// entries and line numbers, nearest-line lookups, relocations) but not
// written back.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "vexa/formats/formats.h"
#include "vexa/vexa.h"

namespace {


// Writes the sections and symbols of `in` in its own format to memory.
void write_back(vexa *in, const std::vector<std::vector<vexa_byte>> &contents, asymbol **symbols, long count) {
  vexa *out = vexa_new_from_template("fuzz-out", in);
  if (out == nullptr) return;
  if (!vexa_begin_memory_output(out)) {
    vexa_close_without_writing(out);
    return;
  }
  bool ok = true;
  std::vector<asection *> made;
  size_t i = 0;
  for (asection *s = in->sections; s != nullptr && ok; s = s->next, ++i) {
    asection *o = vexa_add_section_with_flags(out, s->name, s->flags);
    if (o == nullptr) {
      ok = false;
      break;
    }
    o->vma = s->vma;
    o->lma = s->lma;
    o->size = contents[i].size();
    o->output_section = o;
    s->output_section = o;
    made.push_back(o);
  }
  std::vector<asymbol *> table;
  for (long k = 0; ok && k < count; ++k) {
    asymbol *copy = out->target->make_empty_symbol(out);
    if (copy == nullptr) {
      ok = false;
      break;
    }
    *copy = *symbols[k];
    copy->owner = out;
    if (copy->section != nullptr && !vexa_is_std_section(copy->section))
      copy->section = copy->section->output_section != nullptr ? copy->section->output_section : vexa_abs_section_ptr;
    table.push_back(copy);
  }
  table.push_back(nullptr);
  if (ok && count > 0) vexa_store_symbol_list(out, table.data(), (unsigned)count);
  for (size_t k = 0; ok && k < made.size(); ++k)
    if (!contents[k].empty())
      ok = vexa_section_store_bytes(out, made[k], contents[k].data(), 0, contents[k].size());
  if (ok)
    vexa_close_file(out);
  else
    vexa_close_without_writing(out);
}

// Every section's bytes; empty for a section that cannot be read.
std::vector<std::vector<vexa_byte>> read_contents(vexa *abfd) {
  std::vector<std::vector<vexa_byte>> contents;
  vexa_size_type total = 0;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    // Sizes come from the file; read only what a small input can describe.
    vexa_size_type size = s->size;
    if (size > (1u << 20) || total + size > (4u << 20)) size = 0;
    total += size;
    std::vector<vexa_byte> bytes(size);
    if (size != 0 && !vexa_section_load_bytes(abfd, s, bytes.data(), 0, size)) bytes.clear();
    contents.push_back(std::move(bytes));
  }
  return contents;
}

void read_as(const vexa_target_vector *vector, input_bytes *in) {
  vexa *abfd = open_fuzz_input(in, vector->name);
  if (abfd == nullptr) return;
  abfd->target = vector;
  if (!vexa_recognise_format(abfd, vexa_format_object, nullptr)) {
    vexa_close_file(abfd);
    return;
  }
  std::vector<std::vector<vexa_byte>> contents = read_contents(abfd);
  long bound = abfd->target->symtab_bound(abfd);
  long count = 0;
  std::vector<asymbol *> symbols;
  if (bound > 0) {
    symbols.resize((size_t)bound / sizeof(asymbol *) + 1);
    count = abfd->target->read_symtab(abfd, symbols.data());
    for (long k = 0; k < count; ++k) {
      vexa_symbol_info info;
      abfd->target->symbol_info(abfd, symbols[k], &info);
    }
  }
  write_back(abfd, contents, symbols.data(), count < 0 ? 0 : count);
  vexa_close_file(abfd);
}

void read_pe(input_bytes *in) {
  vexa *abfd = open_fuzz_input(in, riscv64_pei_little_vec.name);
  if (abfd == nullptr) return;
  abfd->target = &riscv64_pei_little_vec;
  if (!vexa_recognise_format(abfd, vexa_format_object, nullptr)) {
    vexa_close_file(abfd);
    return;
  }
  static FILE *sink = fopen("/dev/null", "w");
  read_contents(abfd);
  // The private headers walk the import and export directories.
  if (sink != nullptr) abfd->target->print_private_file_data(abfd, sink);
  long bound = abfd->target->symtab_bound(abfd);
  if (bound > 0) {
    std::vector<asymbol *> symbols((size_t)bound / sizeof(asymbol *) + 1);
    long count = abfd->target->read_symtab(abfd, symbols.data());
    for (long k = 0; k < count; ++k) {
      vexa_symbol_info info;
      abfd->target->symbol_info(abfd, symbols[k], &info);
      if (sink != nullptr) abfd->target->print_symbol(abfd, sink, symbols[k], vexa_print_symbol_all);
    }
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      // The nearest-line lookup through the file symbols and line numbers,
      // rising and then falling back.
      for (vexa_vma offset : {(vexa_vma)0, s->size / 2, s->size / 4}) {
        const char *file = nullptr, *function = nullptr;
        unsigned line = 0, discriminator = 0;
        abfd->target->find_nearest_line(abfd, symbols.data(), s, offset, &file, &function, &line, &discriminator);
      }
      long relocs = abfd->target->reloc_bound(abfd, s);
      if (relocs <= 0 || relocs > (1 << 20)) continue;
      std::vector<arelent *> table((size_t)relocs / sizeof(arelent *) + 1);
      abfd->target->read_relocs(abfd, s, table.data(), symbols.data());
    }
  }
  vexa_close_file(abfd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  start_library_quietly();
  // Only the named format is tried for each pass.
  static const vexa_target_vector *const none[] = {nullptr};
  const vexa_target_vector *const *saved = _vexa_recognition_list;
  _vexa_recognition_list = none;
  input_bytes in{data, size};
  for (const vexa_target_vector *vector : {&ihex_format_vec, &srec_format_vec, &symbolsrec_format_vec,
                                           &tekhex_format_vec, &raw_binary_format_vec, &verilog_format_vec})
    read_as(vector, &in);
  read_pe(&in);
  _vexa_recognition_list = saved;
  return 0;
}
