// The fuzzer's entry point over damaged copies of real and hand-built
// files: single-byte changes spread over the file, truncations, and files
// whose counts claim far more than they hold. Nothing may crash, hang or
// leak, and the object check refuses what it must with the error it must.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/vexa/elf/elf_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

using namespace elf_test;

namespace {

bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const bytes &b) { LLVMFuzzerTestOneInput(b.data(), b.size()); }

// Whether the check_format slot of `target` for `kind` takes the file; when
// it does not, `error` is the error it left.
bool taken(const bytes &file, const char *target, vexa_file_kind kind, vexa_error_type *error) {
  messages quiet;
  opened o(file, target);
  if (o.get() == nullptr) return false;
  vexa_set_error(vexa_err_none);
  bool ok = o.get()->target->check_format[kind](o.get()) != nullptr;
  *error = vexa_current_error();
  return ok;
}

// Deterministic mutations: a few values at spread-out positions.
void mutate_all(const bytes &original, size_t stride) {
  static const uint8_t values[] = {0x00, 0xff, 0x7f, 0x80, 0x01};
  for (size_t at = 0; at < original.size(); at += stride) {
    for (uint8_t v : values) {
      if (original[at] == v) continue;
      bytes b = original;
      b[at] = v;
      run(b);
    }
  }
}

TEST(ElfFuzzRegression, MutatedCompilerObject) {
  bytes object = read_file(std::string(QUARN_FIXTURES) + "/elf_sample_rv32.o");
  ASSERT_FALSE(object.empty());
  auto start = std::chrono::steady_clock::now();
  mutate_all(object, object.size() / 97 + 1);
  // clang puts the section headers last: a copy cut anywhere is refused,
  // short of the file header as a file in the wrong format, after it as cut
  // short where the section headers are read.
  const size_t file_header_size = 52;
  for (size_t n = 0; n < object.size(); n += object.size() / 31 + 1) {
    bytes cut(object.begin(), object.begin() + n);
    run(cut);
    vexa_error_type error;
    EXPECT_FALSE(taken(cut, "elf32-littleriscv", vexa_format_object, &error)) << n;
    EXPECT_EQ(error, n < file_header_size ? vexa_err_format_mismatch : vexa_err_file_cut_short) << n;
  }
  // Whole runs stay quick: no input makes the reader loop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(240));
}

TEST(ElfFuzzRegression, HostileCounts) {
  struct claim {
    const char *what;
    size_t at;  // 64-bit little-endian header offsets
    uint64_t value;
    int width;
    bool object;                 // the object check takes it
    vexa_error_type error;       // else the error it gives
    bool core;                   // the core check takes it
  };
  // 0xffff program headers need more bytes than the file has: wrong format
  // before any is read. Headers or a last section header past the end fail
  // in the reading, as a file cut short.
  const claim table[] = {
      {"huge program header count", 56, 0xffff, 2, false, vexa_err_format_mismatch, false},
      {"program headers past the end", 32, 0x7ffffffffff0ull, 8, false, vexa_err_file_cut_short, false},
      {"huge section count", 60, 0xfff0, 2, false, vexa_err_file_cut_short, false},
      {"section headers past the end", 40, 0xfffffffffff0ull, 8, false, vexa_err_file_cut_short, false},
      {"core type", 16, ET_CORE, 2, false, vexa_err_format_mismatch, true},
      {"shared object type", 16, ET_DYN, 2, true, vexa_err_none, false},
  };
  elf_builder b(true, false);
  b.type = ET_EXEC;
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, 0, 0, 4, 0, bytes(16, 0x13)});
  b.add({".note", SHT_NOTE, 0, 0, 0, 0, 4, 0, bytes{4, 0, 0, 0, 20, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0}});
  b.segments.push_back({PT_LOAD, 5, 0, 0x1000, 0x1000, 0x100, 0x100, 0x1000});
  b.segments.push_back({PT_NOTE, 4, 0x80, 0, 0, 0x10, 0, 4});
  bytes base = b.build();
  for (const claim &c : table) {
    bytes file = base;
    poke(file, c.at, c.value, c.width, false);
    run(file);
    vexa_error_type error = vexa_err_none;
    EXPECT_EQ(taken(file, "elf64-littleriscv", vexa_format_object, &error), c.object) << c.what;
    if (!c.object) {
      EXPECT_EQ(error, c.error) << c.what << ": " << vexa_error_text(error);
    }
    EXPECT_EQ(taken(file, "elf64-littleriscv", vexa_format_core, &error), c.core) << c.what;
    mutate_all(file, 7);
  }
}

}  // namespace
