// One ELF link for the tests: an output opened for writing with its link
// table, the link info with recording callbacks, and inputs from bytes
// chained into the link; everything is closed and removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_link.h"

namespace elf_test {

inline std::string scratch_file(const std::vector<uint8_t> &bytes) {
  char pattern[] = "/tmp/elf-link-session-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) {
    if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) {
    }
    close(fd);
  }
  return pattern;
}

class link_session : public ::testing::Test {
 protected:
  void TearDown() override { close_link(); }

  // A new link (the last one closed) of that output kind into `target_name`.
  void open_link(const char *target_name, vexa_link_output_type kind) {
    close_link();
    link_test::current() = &recorder;
    target = target_name;
    output_path = scratch_file({});
    output = vexa_open_for_write(output_path.c_str(), target);
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    info = vexa_link_info{};
    info.output = output;
    info.callbacks = &link_test::recording_callbacks;
    info.output_type = kind;
    info.inputs_tail = &info.inputs;
    info.hash = output->target->link_hash_table_create(output);
    ASSERT_NE(info.hash, nullptr);
  }
  void close_link() {
    if (output == nullptr) return;
    if (output->link.hash != nullptr) output->link.hash->hash_table_free(output);
    for (vexa *in : inputs) vexa_close_file(in);
    inputs.clear();
    vexa_close_without_writing(output);
    output = nullptr;
    unlink(output_path.c_str());
    for (const std::string &p : scratch) unlink(p.c_str());
    scratch.clear();
    link_test::current() = nullptr;
  }
  // An object of these bytes, recognised and chained into the link's
  // inputs (its symbols not added); null when it is not an object.
  vexa *add_input(const std::vector<uint8_t> &bytes) {
    scratch.push_back(scratch_file(bytes));
    vexa *in = vexa_open_for_read(scratch.back().c_str(), target);
    if (in == nullptr) return nullptr;
    inputs.push_back(in);
    if (!vexa_recognise_format(in, vexa_format_object, nullptr)) return nullptr;
    *info.inputs_tail = in;
    info.inputs_tail = &in->link.next;
    return in;
  }

  // The library is set up before its messages are captured.
  struct library_ready {
    library_ready() { vexa_initialise_library(); }
  } ready;
  MessageCapture messages;
  link_test::recorder recorder;
  const char *target = "elf64-littleriscv";
  vexa_link_info info{};
  vexa *output = nullptr;
  std::string output_path;
  std::vector<vexa *> inputs;
  std::vector<std::string> scratch;
};

}  // namespace elf_test
