// Opening files: a raw dictionary (either byte order), an archive, an
// object file without CTF, and files that are none of these.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/common/scratch_dir.h"
#include "tests/ctf/ctf_builder.h"
#include "vexa/descriptor.h"

namespace {

// The iterator range keeps zero bytes, which a binary image may contain and a C string would cut
// at.
std::string as_text(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

// Collects the messages that belong to no dictionary, hence the null first argument: a failed open
// returns none to ask. Each text is the caller's to free, and a null text ends the loop.
std::string drain_global() {
  std::string all;
  ctf_iterator *iterator = nullptr;
  int error = 0;
  while (char *text = ctf_next_diagnostic(nullptr, &iterator, nullptr, &error)) {
    all += text;
    all += '\n';
    free(text);
  }
  return all;
}

TEST(CtfFiles, WhatAFileHolds) {
  vexa_initialise_library();
  ScratchDir dir;
  CtfBuilder little, big(4, true);
  little.integer("int", 32);
  big.integer("int", 32);
  std::string raw = dir.write("raw.ctf", as_text(little.build()));
  std::string foreign = dir.write("big.ctf", as_text(big.build()));
  std::string archive = dir.write("a.ctfa", as_text(CtfBuilder::archive({{".ctf", little.build()}})));
  for (const std::string &path : {raw, foreign, archive}) {
    int error = 0;
    ctf_archive_handle *handle = ctf_open_file_any(path.c_str(), &error);
    ASSERT_NE(handle, nullptr) << path << ": " << ctf_error_message(error);
    // A null name asks for the default dictionary, so one call serves both the raw files and the
    // archive.
    ctf_dict *dict = ctf_arc_open_dict(handle, nullptr, &error);
    ASSERT_NE(dict, nullptr) << path;
    char *name = ctf_type_name_alloc(dict, 1);
    EXPECT_STREQ(name, "int");
    free(name);
    ctf_dict_close(dict);
    ctf_arc_release(handle);
  }
  // Empties the queue so that messages from the successful opens cannot be taken for those of the
  // first failure.
  drain_global();
  struct {
    std::string path;
    int code;
    const char *message;
  } failures[] = {
      {dir.write("empty", ""), CTF_ERR_FORMAT, ""},
      {dir.write("three", "abc"), CTF_ERR_FORMAT, "VEXA format problem in "},
      {std::string(QUARN_FIXTURES) + "/lorvex_funcs_O0.o", CTF_ERR_NO_CTF_DATA, ""},
      {dir.file("missing"), ENOENT, ""},
  };
  for (const auto &f : failures) {
    int error = 0;
    EXPECT_EQ(ctf_open_file_any(f.path.c_str(), &error), nullptr) << f.path;
    EXPECT_EQ(error, f.code) << f.path;
    // rfind from position 0 tests for a prefix, so the text after "in " may vary. An empty message
    // matches any text, leaving the code as the check for that row. Draining here also gives the
    // next row an empty start.
    EXPECT_EQ(drain_global().rfind(f.message, 0), 0u) << f.path;
  }
}

}  // namespace
