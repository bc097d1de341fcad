// A model on a fresh descriptor, its printed text, and a stabs reading fed
// entry by entry.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "debuginfo/stabs_reader.h"
#include "vexa/descriptor.h"

class DebugModelTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    descriptor = _vexa_new_descriptor();
    ASSERT_NE(descriptor, nullptr);
    vexa_store_filename(descriptor, "t.o");
    model = debug_model_create(descriptor);
  }
  void TearDown() override
  {
    if (state)
      stabs_finish_reading(model, state, false);
    _vexa_free_descriptor(descriptor);
  }

  // The model in the C-like form, or the tags form.
  std::string printed(bool tags = false)
  {
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    last_print_ok = print_debug_model(stream, model, descriptor, nullptr, nullptr, tags);
    fclose(stream);
    std::string result(text, length);
    free(text);
    return result;
  }

  // Starts a stabs reading of sections (function-relative addresses).
  void begin_stabs() { state = stabs_begin_reading(model, descriptor, true, nullptr, 0); }
  bool stab(int type, const char *string, uint64_t value = 0, int description = 0)
  {
    return stabs_handle_entry(model, state, type, description, value, string);
  }
  bool finish_stabs()
  {
    bool ok = stabs_finish_reading(model, state, true);
    state = nullptr;
    return ok;
  }

  vexa *descriptor = nullptr;
  debug_model *model = nullptr;
  stabs_reader_state *state = nullptr;
  bool last_print_ok = false;
};

// Standard error of one call.
template <typename F> std::string stderr_of(F &&call)
{
  ::testing::internal::CaptureStderr();
  call();
  return ::testing::internal::GetCapturedStderr();
}
