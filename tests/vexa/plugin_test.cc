// The plug-in format with the test plug-in: claiming files and archive
// members, the symbols it hands over, and files no plug-in claims.
#include <string>
#include <vector>

#include "tests/vexa/vexa_test_util.h"
#include "vexa/archive.h"
#include "vexa/plugin.h"

namespace {

constexpr const char test_plugin[] = QUARN_FIXTURES "/quarn_test_plugin.so";

// Holds copies of the names, so a list stays usable after its descriptor is closed.
struct listed {
  std::string name;
  std::string section;
  flagword flags;
};

std::vector<listed> symbols_of(vexa *abfd) {
  std::vector<listed> out;
  // The bound is in bytes, hence the division below; zero or a negative value gives an empty list.
  long bound = abfd->target->symtab_bound(abfd);
  if (bound <= 0) return out;
  std::vector<asymbol *> table((size_t)bound / sizeof(asymbol *));
  long n = abfd->target->read_symtab(abfd, table.data());
  for (long i = 0; i < n; ++i) out.push_back({table[i]->name, table[i]->section->name, table[i]->flags});
  return out;
}

TEST(PluginFormat, WithoutAPlugInNothingIsClaimed) {
  vexa_initialise_library();
  // No plug-in file has been named in this test, so nothing can claim the input and the check for
  // an object must fail.
  vexa *abfd = vexa_open_for_read(QUARN_FIXTURES "/plugin_input.ir", "plugin");
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_object));
  vexa_close_file(abfd);
  EXPECT_FALSE(plugins_loaded());
}

TEST(PluginFormat, TheTestPlugInClaimsAndSuppliesSymbols) {
  vexa_initialise_library();
  remember_plugin_file(test_plugin);
  vexa *abfd = vexa_open_for_read(QUARN_FIXTURES "/plugin_input.ir", "plugin");
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object)) << vexa_error_text(vexa_current_error());
  EXPECT_TRUE(is_plugin_target_vector(abfd->target));
  EXPECT_TRUE(abfd->flags & HAS_SYMS);
  // The plug-in is closed again: every name read here lives in the descriptor.
  std::vector<listed> got = symbols_of(abfd);
  // Symbols are compared in the order they are handed over. Defined ones share the section "plug",
  // while undefined and common ones get the standard sections; a weak definition carries the
  // global flag as well.
  const listed expected[] = {
      {"ir_function", "plug", VEXA_SYM_GLOBAL},
      {"ir_variable", "plug", VEXA_SYM_GLOBAL},
      {"ir_buffer", "plug", VEXA_SYM_GLOBAL},
      {"ir_weak", "plug", VEXA_SYM_GLOBAL | VEXA_SYM_WEAK},
      {"ir_needed", "*UND*", VEXA_SYM_GLOBAL},
      {"ir_common", "COMMON", VEXA_SYM_GLOBAL},
  };
  // Has to stop the test on a mismatch, because the loop indexes expected by the length of got.
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].name);
    EXPECT_EQ(got[i].section, expected[i].section) << expected[i].name;
    EXPECT_EQ(got[i].flags, expected[i].flags) << expected[i].name;
  }
  vexa_close_file(abfd);

  // An ordinary object is still read by its own vector.
  vexa *object = vexa_open_for_read(QUARN_FIXTURES "/archive_member_rv64.o", "plugin");
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(vexa_confirm_file_kind(object, vexa_format_object));
  EXPECT_STREQ(object->target->name, "elf64-littleriscv");
  vexa_close_file(object);
}

TEST(PluginFormat, ATriedDescriptorIsNotOfferedAgain) {
  vexa_initialise_library();
  remember_plugin_file(test_plugin);
  vexa *abfd = vexa_open_for_read(QUARN_FIXTURES "/archive_member_rv64.o", "plugin");
  ASSERT_NE(abfd, nullptr);
  // Called directly, without the format check around it. The refusal is recorded in plugin_format,
  // which the second call depends on.
  EXPECT_EQ(plugin_object_recognizer(abfd), nullptr);
  EXPECT_EQ(abfd->plugin_format, 3u);
  remember_plugin_file("/nonexistent/plugin.so");  // would report a failed load
  MessageCapture messages;
  // Null alone would not tell the two calls apart; the absence of messages shows that this one
  // returned without trying to load the missing file.
  EXPECT_EQ(plugin_object_recognizer(abfd), nullptr);
  EXPECT_TRUE(messages.captured().empty());
  vexa_close_file(abfd);
}

TEST(PluginFormat, AMissingPlugInIsReported) {
  vexa_initialise_library();
  remember_plugin_file("/nonexistent/plugin.so");
  MessageCapture messages;
  vexa *abfd = vexa_open_for_read(QUARN_FIXTURES "/plugin_input.ir", "plugin");
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(plugin_object_recognizer(abfd), nullptr);
  // Stops the test here if nothing was reported, since the first message is read next.
  ASSERT_FALSE(messages.captured().empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // reason that follows comes from the system's loader and may differ.
  EXPECT_EQ(messages.captured()[0].rfind("Failed to load plugin '/nonexistent/plugin.so', reason: ", 0), 0u)
      << messages.captured()[0];
  vexa_close_file(abfd);
}

}  // namespace
