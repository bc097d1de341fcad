// The fixtures of the PE tests: the reader's opens a hand-made image from a
// scratch file and reads its symbols, symbol descriptions and private
// headers; the writer's makes objects of the PE vector in scratch files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/scratch_dir.h"
#include "tests/vexa/formats/pe_test_image.h"
#include "vexa/vexa.h"

namespace pe_test {

class PeTest : public ::testing::Test {
 protected:
  void SetUp() override { vexa_initialise_library(); }
  void TearDown() override {
    if (abfd_ != nullptr) vexa_close_file(abfd_);
  }

  // Opens the image without naming a target; NULL when not recognised.
  vexa *open(const image &pe) {
    const std::vector<uint8_t> bytes = pe.bytes();
    return open_bytes(std::string(bytes.begin(), bytes.end()));
  }
  vexa *open_bytes(const std::string &bytes) {
    if (abfd_ != nullptr) vexa_close_file(abfd_);
    abfd_ = vexa_open_for_read(scratch_.write("image.exe", bytes).c_str(), nullptr);
    if (abfd_ == nullptr) return nullptr;
    if (!vexa_recognise_format(abfd_, vexa_format_object, nullptr)) {
      error_ = vexa_current_error();
      vexa_close_file(abfd_);
      abfd_ = nullptr;
    }
    return abfd_;
  }
  std::vector<asymbol *> symbols() {
    long bound = abfd_->target->symtab_bound(abfd_);
    if (bound < 0) return {};
    std::vector<asymbol *> table(bound / sizeof(asymbol *));
    long count = abfd_->target->read_symtab(abfd_, table.data());
    table.resize(count < 0 ? 0 : count);
    return table;
  }
  std::string describe(asymbol *symbol) {
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    abfd_->target->print_symbol(abfd_, stream, symbol, vexa_print_symbol_all);
    fclose(stream);
    std::string result(text, length);
    free(text);
    return result;
  }

  std::string path() const { return scratch_.file("image.exe"); }

  ScratchDir scratch_;
  vexa *abfd_ = nullptr;
  vexa_error_type error_ = vexa_err_none;
};

inline std::string private_headers(vexa *abfd) {
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  abfd->target->print_private_file_data(abfd, stream);
  fclose(stream);
  std::string printed(text, length);
  free(text);
  return printed;
}

inline image text_image() {
  image pe;
  pe.sections.push_back({".text", 0x10, 0x1000, std::vector<uint8_t>(16, 0x13), 0x60000020});
  return pe;
}

// Objects of the PE vector written to scratch files, with sections and
// symbols added by hand.
class PeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { vexa_initialise_library(); }

  // A new object of the vector, or of `vector` (a copy with another table) when given.
  vexa *new_output(const std::string &name, const vexa_target_vector *vector = nullptr) {
    vexa *abfd = vexa_open_for_write(scratch_.file(name).c_str(), "pei-riscv64-little");
    EXPECT_NE(abfd, nullptr);
    if (vector != nullptr) abfd->target = vector;
    EXPECT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
    abfd->target->set_arch_mach(abfd, vexa_arch_riscv, vexa_mach_riscv64);
    return abfd;
  }
  asection *add(vexa *abfd, const char *name, vexa_size_type size, flagword flags, vexa_vma vma = 0) {
    asection *section = vexa_add_section_with_flags(abfd, name, flags);
    section->size = size;
    section->vma = section->lma = vma;
    return section;
  }
  asymbol *symbol(vexa *abfd, const char *name, asection *section, flagword flags, vexa_vma value = 0) {
    asymbol *s = abfd->target->make_empty_symbol(abfd);
    s->name = name;
    s->section = section;
    s->flags = flags;
    s->value = value;
    return s;
  }
  std::string bytes(const std::string &name) { return ScratchDir::slurp(scratch_.file(name)); }

  ScratchDir scratch_;
};

}  // namespace pe_test
