// The fixture of the PE reader tests: opens a hand-made image from a
// scratch file and reads its symbols, symbol descriptions and private headers.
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

}  // namespace pe_test
