// Feeds arbitrary bytes to the ELF readers through a caller stream: as an
// object and as a core file for each ELF vector, then walks what opens:
// section contents, symbols, dynamic symbols, relocations, synthetic
// symbols, versions, line lookup and the private-data listing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_synthetic.h"

namespace {


// Opened once and kept for the life of the process. The result is null when the open fails, so
// callers test it before printing.
FILE *sink() {
  static FILE *null_stream = fopen("/dev/null", "w");
  return null_stream;
}

// The bound is in bytes and the count in entries. With 8-byte pointers a bound of 24 gives four
// slots, one of them spare; a count of 2 then trims the table to three, the last null. An empty
// vector means no table or a failed read, while a table read with zero symbols still holds its one
// null.
std::vector<asymbol *> symbols_of(vexa *abfd, bool dynamic) {
  long bound = dynamic ? abfd->target->dynamic_symtab_bound(abfd) : abfd->target->symtab_bound(abfd);
  if (bound <= 0) return {};
  std::vector<asymbol *> table((size_t)bound / sizeof(asymbol *) + 1, nullptr);
  long count = dynamic ? abfd->target->read_dynamic_symtab(abfd, table.data()) : abfd->target->read_symtab(abfd, table.data());
  if (count < 0) return {};
  table.resize((size_t)count + 1);
  table[(size_t)count] = nullptr;
  return table;
}

void walk_symbols(vexa *abfd, const std::vector<asymbol *> &table) {
  FILE *out = sink();
  for (asymbol *s : table) {
    if (s == nullptr) break;
    vexa_symbol_info info;
    abfd->target->symbol_info(abfd, s, &info);
    bool hidden;
    abfd->target->symbol_version_string(abfd, s, true, &hidden);
    if (out != nullptr) abfd->target->print_symbol(abfd, out, s, vexa_print_symbol_all);
  }
}

void walk(vexa *abfd) {
  vexa_size_type total = 0;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & VEXA_SEC_HAS_CONTENTS) == 0) continue;
    // Sizes come from the file; read only what a small input can describe.
    if (s->size > (1u << 20) || total + s->size > (4u << 20)) continue;
    // Only sections that pass the test above are counted, so the total never exceeds 4 MiB, and a
    // small section after a skipped one can still be read.
    total += s->size;
    vexa_byte *contents = nullptr;
    if (vexa_malloc_and_get_section(abfd, s, &contents)) free(contents);
  }
  std::vector<asymbol *> symbols = symbols_of(abfd, false);
  walk_symbols(abfd, symbols);
  std::vector<asymbol *> dynamic = symbols_of(abfd, true);
  walk_symbols(abfd, dynamic);

  // Stands in for the symbol table when that is empty, since the data pointer of an empty vector
  // may be null.
  asymbol *none[] = {nullptr};
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if (s->reloc_count == 0) continue;
    long bound = abfd->target->reloc_bound(abfd, s);
    // The bound is a byte size, tested before the allocation so that a huge relocation count
    // cannot exhaust memory.
    if (bound <= 0 || bound > (64l << 20)) continue;
    std::vector<arelent *> relocs((size_t)bound / sizeof(arelent *) + 1);
    abfd->target->read_relocs(abfd, s, relocs.data(), symbols.empty() ? none : symbols.data());
  }
  if (!dynamic.empty()) {
    long bound = abfd->target->dynamic_reloc_bound(abfd);
    if (bound > 0 && bound <= (64l << 20)) {
      std::vector<arelent *> relocs((size_t)bound / sizeof(arelent *) + 1);
      abfd->target->read_dynamic_relocs(abfd, relocs.data(), dynamic.data());
    }
    asymbol *synthetic = nullptr;
    // The size less one leaves out the closing null: five dynamic symbols make a vector of six,
    // and 5 is passed.
    long made = abfd->target->read_synthetic_symtab(abfd, 0, nullptr, (long)dynamic.size() - 1, dynamic.data(),
                                                    &synthetic);
    // Reading each name to its end touches all its bytes, so a bad pointer or missing terminator
    // shows up. A negative count skips the loop.
    for (long i = 0; i < made; ++i) (void)strlen(synthetic[i].name);
    free(synthetic);
  }
  // Line lookup over the code sections: DWARF, DWARF 1 and stabs readers,
  // and the inlined-caller chain; first as a link message asks, for one
  // address on a fresh state.
  std::vector<asymbol *> lookup_symbols = symbols;
  // Gives the list a terminator even when no symbols were read; otherwise it just adds a second
  // null.
  lookup_symbols.push_back(nullptr);
  // The one-shot lookup is called directly, not through the target, so it runs only for vectors
  // whose own lookup is the ELF one.
  if (abfd->target->find_nearest_line == vexa_elf_lookup_nearest_line) {
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      if ((s->flags & VEXA_SEC_CODE) == 0) continue;
      const char *file = nullptr, *function = nullptr;
      unsigned line = 0, discriminator = 0;
      vexa_elf_lookup_nearest_line_once(abfd, lookup_symbols.data(), s, s->size / 2, &file, &function, &line,
                                        &discriminator);
    }
  }
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & VEXA_SEC_CODE) == 0) continue;
    // First byte, middle and last byte: a size of 10 gives 0, 5 and 9, and an empty section gives
    // 0 three times.
    for (vexa_vma offset : {vexa_vma(0), s->size / 2, s->size ? s->size - 1 : 0}) {
      const char *file = nullptr, *function = nullptr;
      unsigned line = 0, discriminator = 0;
      if (!abfd->target->find_nearest_line(abfd, lookup_symbols.data(), s, offset, &file, &function, &line,
                                           &discriminator))
        continue;
      // The limit of 64 ends the walk even if the caller chain loops.
      for (int depth = 0; depth < 64 && abfd->target->find_inliner_info(abfd, &file, &function, &line); ++depth) {
      }
    }
  }
  if (sink() != nullptr) abfd->target->print_private_file_data(abfd, sink());
}

// Opens, walks and closes one fresh handle, whether or not the format is recognised. The input can
// be shared between passes because the read callback takes an explicit offset and keeps no
// position.
void read_as(const vexa_target_vector *vector, input_bytes *in, vexa_file_kind kind) {
  vexa *abfd = open_fuzz_input(in, vector->name);
  if (abfd == nullptr) return;
  abfd->target = vector;
  abfd->flags |= VEXA_WANT_DECOMPRESSED;
  if (vexa_recognise_format(abfd, kind, nullptr)) walk(abfd);
  vexa_close_file(abfd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  start_library_quietly();
  // Only the named vector is tried for each pass.
  static const vexa_target_vector *const none[] = {nullptr};
  // The list is global to the library, so it is saved here and put back after the last pass for
  // the next run in this process.
  const vexa_target_vector *const *saved = _vexa_recognition_list;
  _vexa_recognition_list = none;
  input_bytes in{data, size};
  for (const vexa_target_vector *vector : {&riscv_elf64_little_vec, &riscv_elf32_little_vec, &riscv_elf32_big_vec,
                                           &riscv_elf64_big_vec, &elf64_little_generic_vec, &elf32_big_generic_vec}) {
    read_as(vector, &in, vexa_format_object);
    read_as(vector, &in, vexa_format_core);
  }
  _vexa_recognition_list = saved;
  return 0;
}
