// Helpers of the simple-format tests: scratch files, message capture, and
// writing and reading descriptors through the format vectors.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "vexa/formats/formats.h"
#include "vexa/vexa.h"

namespace formats_test {

using Scratch = ::ScratchDir;

// Works in a directory while alive, so that file names stay short and fixed.
class InDirectory {
 public:
  explicit InDirectory(const std::string &path) {
    char *here = getcwd(nullptr, 0);
    saved_ = here != nullptr ? here : "/";
    free(here);
    if (chdir(path.c_str()) != 0) ADD_FAILURE() << "cannot enter " << path;
  }
  ~InDirectory() {
    if (chdir(saved_.c_str()) != 0) {
    }
  }

 private:
  std::string saved_;
};

using Messages = ::MessageCapture;

// Recognition walks only the vectors of this folder while a test runs; raw
// binary stays out, as recognition never tries it.
class FormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa_initialise_library();
    saved_list_ = _vexa_recognition_list;
    _vexa_recognition_list = list_;
  }
  void TearDown() override { _vexa_recognition_list = saved_list_; }

  Scratch scratch_;

 private:
  const vexa_target_vector *const *saved_list_ = nullptr;
  static constexpr const vexa_target_vector *list_[] = {
      &srec_format_vec, &symbolsrec_format_vec, &verilog_format_vec, &tekhex_format_vec,
      &ihex_format_vec, nullptr};
};

// Opens `path` for reading with `vector` named (NULL: the default target).
inline vexa *open_named(const std::string &path, const vexa_target_vector *vector) {
  vexa *abfd = vexa_open_for_read(path.c_str(), vector != nullptr ? vector->name : nullptr);
  if (abfd != nullptr && vector != nullptr) abfd->target = vector;
  return abfd;
}

// Opens and recognises; NULL (descriptor closed) when not recognised.
inline vexa *open_object(const std::string &path, const vexa_target_vector *vector) {
  vexa *abfd = open_named(path, vector);
  if (abfd == nullptr) return nullptr;
  if (!vexa_recognise_format(abfd, vexa_format_object, nullptr)) {
    vexa_close_file(abfd);
    return nullptr;
  }
  return abfd;
}

struct section_spec {
  std::string name;
  vexa_vma lma;
  std::vector<vexa_byte> bytes;
  flagword flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
  vexa_size_type size = ~(vexa_size_type)0;  // default: the byte count
};

struct symbol_spec {
  std::string name;
  std::string section;  // "" for *ABS*
  vexa_vma value;
  flagword flags = VEXA_SYM_GLOBAL;
};

// Writes a file of `vector` from sections (VMA = LMA), a start address and
// symbols; true when every step and the close succeeded.
inline bool write_object(const std::string &path, const vexa_target_vector *vector,
                         const std::vector<section_spec> &sections, vexa_vma start = 0,
                         const std::vector<symbol_spec> &symbols = {}) {
  vexa *abfd = vexa_open_for_write(path.c_str(), vector->name);
  if (abfd == nullptr) return false;
  abfd->target = vector;
  bool ok = vexa_set_file_kind(abfd, vexa_format_object);
  std::vector<asection *> made;
  for (const section_spec &s : sections) {
    asection *section = ok ? vexa_add_section_with_flags(abfd, s.name.c_str(), s.flags) : nullptr;
    if (section == nullptr) {
      ok = false;
      break;
    }
    section->vma = section->lma = s.lma;
    section->size = s.size != ~(vexa_size_type)0 ? s.size : s.bytes.size();
    section->output_section = section;
    made.push_back(section);
  }
  std::vector<asymbol *> table;
  for (const symbol_spec &sym : symbols) {
    if (!ok) break;
    asymbol *symbol = abfd->target->make_empty_symbol(abfd);
    symbol->name = sym.name.c_str();
    symbol->value = sym.value;
    symbol->flags = sym.flags;
    symbol->section = vexa_abs_section_ptr;
    if (sym.section == "*UND*") symbol->section = vexa_und_section_ptr;
    if (sym.section == "*COM*") symbol->section = vexa_com_section_ptr;
    for (asection *s : made)
      if (sym.section == s->name) symbol->section = s;
    table.push_back(symbol);
  }
  table.push_back(nullptr);
  if (ok && !symbols.empty()) ok = vexa_store_symbol_list(abfd, table.data(), (unsigned)symbols.size());
  if (ok) abfd->start_address = start;
  for (size_t i = 0; ok && i < sections.size(); ++i)
    if (!sections[i].bytes.empty())
      ok = vexa_section_store_bytes(abfd, made[i], sections[i].bytes.data(), 0, sections[i].bytes.size());
  bool closed = ok ? vexa_close_file(abfd) : vexa_close_without_writing(abfd);
  return ok && closed;
}

// Every byte of every section by address (VMA).
inline std::map<vexa_vma, vexa_byte> memory_image(vexa *abfd) {
  std::map<vexa_vma, vexa_byte> image;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    std::vector<vexa_byte> bytes(s->size);
    if (s->size != 0 && !vexa_section_load_bytes(abfd, s, bytes.data(), 0, s->size)) {
      ADD_FAILURE() << "cannot read section " << s->name << ": "
                    << vexa_error_text(vexa_current_error());
      continue;
    }
    for (vexa_size_type i = 0; i < s->size; ++i) image[s->vma + i] = bytes[i];
  }
  return image;
}

inline std::map<vexa_vma, vexa_byte> image_of(const std::vector<section_spec> &sections) {
  std::map<vexa_vma, vexa_byte> image;
  for (const section_spec &s : sections)
    for (size_t i = 0; i < s.bytes.size(); ++i) image[s.lma + i] = s.bytes[i];
  return image;
}

inline std::vector<vexa_byte> counting_bytes(size_t count, unsigned first = 1) {
  std::vector<vexa_byte> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = (vexa_byte)(first + i);
  return bytes;
}

// The symbol table through the vector's slots.
inline std::vector<asymbol *> symbols_of(vexa *abfd) {
  long bound = abfd->target->symtab_bound(abfd);
  if (bound <= 0) return {};
  std::vector<asymbol *> array((size_t)bound / sizeof(asymbol *) + 1);
  long count = abfd->target->read_symtab(abfd, array.data());
  if (count < 0) return {};
  array.resize((size_t)count);
  return array;
}

// Splits a file's text at line feeds (carriage returns kept).
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace formats_test
