/*
 * Pins down what the library reports to its users: the text for an error code, the printf-like
 * formatter with its own `%pA` and `%pB` directives, the default message printer, and the cache
 * that holds back messages while targets are tried. The current error, the program name and the
 * message sink are shared by the whole process, so tests that change them put them back or clear
 * them before they end. Formatter calls that must stop the process run as death tests, in a child
 * process. The cache tests switch a descriptor's target between messages and then check which of
 * them come out.
 */
#include <cerrno>
#include <cstring>

#include "tests/vexa/vexa_test_util.h"

namespace {

TEST(ErrorCodes, FixedTexts) {
  struct {
    vexa_error_type code;
    const char *text;
  } cases[] = {
      {vexa_err_none, "no error"},
      {vexa_err_unknown_target_name, "invalid vexa target"},
      {vexa_err_format_mismatch, "file in wrong format"},
      {vexa_err_unsupported_operation, "invalid operation"},
      {vexa_err_out_of_memory, "memory exhausted"},
      {vexa_err_archive_index_absent, "archive has no index; run indrel to add one"},
      {vexa_err_format_unrecognised, "file format not recognized"},
      {vexa_err_format_ambiguous, "file format is ambiguous"},
      {vexa_err_file_cut_short, "file truncated"},
      {vexa_err_cannot_handle, "sorry, cannot handle this file"},
      {vexa_err_code_out_of_range, "#<invalid error code>"},
      {(vexa_error_type)40, "#<invalid error code>"},
  };
  for (const auto &c : cases) EXPECT_STREQ(vexa_error_text(c.code), c.text) << c.code;
}

// The text for this code is looked up from `errno` at the moment of the call, so `errno` is set
// directly before each one.
TEST(ErrorCodes, SystemErrorFollowsErrno) {
  errno = ENOENT;
  EXPECT_STREQ(vexa_error_text(vexa_err_syscall_failed), strerror(ENOENT));
  errno = EACCES;
  EXPECT_STREQ(vexa_error_text(vexa_err_syscall_failed), strerror(EACCES));
}

TEST(ErrorCodes, SetClearAndInputError) {
  vexa_initialise_library();
  vexa_set_error(vexa_err_value_invalid);
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  vexa_clear_error();
  EXPECT_EQ(vexa_current_error(), vexa_err_none);

  vexa *member = _vexa_new_descriptor();
  ASSERT_NE(member, nullptr);
  vexa_store_filename(member, "part.o");
  // An input error wraps a second code: the current error becomes `vexa_err_member_read_failed`,
  // and its text joins the descriptor's filename with the text of the inner code.
  vexa_set_input_error(member, vexa_err_file_cut_short);
  EXPECT_EQ(vexa_current_error(), vexa_err_member_read_failed);
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "error reading part.o: file truncated");
  _vexa_free_descriptor(member);
  vexa_clear_error();
}

// A code whose text needs a descriptor and an inner code may only be set through
// `vexa_set_input_error`. The pattern accepts any line number, so edits to error.cc do not break
// it.
TEST(ErrorCodesDeathTest, SettingAFormattedCodeDirectlyAborts) {
  EXPECT_EXIT(vexa_set_error(vexa_err_member_read_failed), testing::ExitedWithCode(1),
              "VEXA \\(Quarn Corvane\\) 2.44 internal error, aborting at error.cc:[0-9]+ in "
              "vexa_set_error\nPlease report this bug.");
}

TEST(Formatter, PlainDirectives) {
  // Less obvious rows: `1LL << 40` checks that 64 bits survive, `%2$s %1$s` takes its arguments
  // out of order, and a `*` width of -5 is expected to give five columns padded on the left.
  struct {
    std::string got, want;
  } cases[] = {
      {format_text("%d-%s-%%-%c", 42, "x", 'q'), "42-x-%-q"},
      {format_text("%ld %lld %lu", -5L, 1LL << 40, 7UL), "-5 1099511627776 7"},
      {format_text("%hd|%5.2f|%Lg", 3, 2.5, (long double)1.5), "3| 2.50|1.5"},
      {format_text("%#x %08lx", 255, 0xabcUL), "0xff 00000abc"},
      {format_text("%2$s %1$s", "world", "hello"), "hello world"},
      {format_text("[%*d]", -5, 7), "[    7]"},
      {format_text("[%.*s]", 2, "abcdef"), "[ab]"},
      {format_text("no directives"), "no directives"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Formatter, SectionAndDescriptorNames) {
  vexa *archive = _vexa_new_descriptor();
  vexa *member = _vexa_new_descriptor();
  ASSERT_NE(archive, nullptr);
  ASSERT_NE(member, nullptr);
  archive->target = member->target = &srec_vec;
  vexa_store_filename(archive, "lib.a");
  vexa_store_filename(member, "m.o");
  // With a container set, `%pB` prints the archive name and the member name in brackets. A thin
  // archive or no container leaves the member's name alone, as the next steps check.
  member->container = archive;
  asection *text = vexa_get_or_create_section(member, ".text");
  ASSERT_NE(text, nullptr);

  EXPECT_EQ(format_text("%pB: %pA", member, text), "lib.a(m.o): .text");
  archive->is_thin_archive = 1;
  EXPECT_EQ(format_text("%pB", member), "m.o");
  member->container = nullptr;
  EXPECT_EQ(format_text("<%pB>", member), "<m.o>");
  _vexa_free_descriptor(member);
  _vexa_free_descriptor(archive);
}

TEST(FormatterDeathTest, BadFormatsEndTheProcess) {
  EXPECT_EXIT(format_text("%q", 1), testing::ExitedWithCode(1), "internal error, aborting at");
  // Ten arguments are more than the formatter accepts. The `%3$d` case below fails for another
  // reason: nothing in the format gives the types of arguments 1 and 2, which a variadic function
  // needs to reach the third.
  EXPECT_EXIT(format_text("%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10),
              testing::ExitedWithCode(1), "internal error, aborting at");
  EXPECT_EXIT(format_text("%3$d", 1, 2, 3), testing::ExitedWithCode(1), "Please report this bug.");
  EXPECT_EXIT(format_text("%pB", (vexa *)nullptr), testing::ExitedWithCode(1), "internal error");
}

TEST(Formatter, BoundedBufferCutsLongOutput) {
  char buffer[8];
  vexa_bounded_buffer record{buffer, sizeof buffer};
  // The result is the full length, 10, not what was stored: eight bytes hold seven characters and
  // the terminator. With `left` at 0, the later call still returns its full length of 4.
  EXPECT_EQ(_vexa_bounded_sprintf(&record, "%s", "abcdefghij"), 10);
  EXPECT_EQ(record.left, 0u);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(_vexa_bounded_sprintf(&record, "%s", "more"), 4);
}

TEST(Handlers, DefaultPrinterUsesProgramName) {
  vexa_initialise_library();
  vexa_set_message_program_name("talvo");
  testing::internal::CaptureStderr();
  _vexa_emit_error_message("%s has %d problems", "file.o", 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "talvo: file.o has 3 problems\n");
  // Null brings back the default name, which also keeps "talvo" out of later tests.
  vexa_set_message_program_name(nullptr);
  EXPECT_STREQ(vexa_message_program_name(), "VEXA");
}

TEST(Handlers, AssertionsReportAndContinue) {
  vexa_initialise_library();
  MessageCapture capture;
  // Only the last part of the path is reported, and the call returns, so the checks below can run.
  _vexa_assert("/some/dir/unit.cc", 77);
  ASSERT_EQ(MessageCapture::captured().size(), 1u);
  EXPECT_EQ(MessageCapture::captured()[0], "VEXA (Quarn Corvane) 2.44 assertion fail unit.cc:77");
}

TEST(Handlers, PrintErrorAppendsCurrentText) {
  vexa_set_error(vexa_err_file_oversized);
  testing::internal::CaptureStderr();
  vexa_print_error("writing out.o");
  // Without a prefix the error text is printed alone, with no colon before it.
  vexa_print_error(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "writing out.o: file too big\nfile too big\n");
  vexa_clear_error();
}

TEST(Handlers, ErrorFormatBufferOwnsText) {
  const char *text = vexa_error_format_buffer("reloc %d at %s", 5, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "reloc 5 at .text");
  vexa_clear_error();
}

TEST(MessageCache, KeepsFivePerCandidateAndPrintsOnlyTheChosen) {
  MessageCapture capture;
  vexa *abfd = _vexa_new_descriptor();
  ASSERT_NE(abfd, nullptr);
  vexa_message_cache list{abfd, nullptr, false, 0, nullptr, nullptr};
  // Begin returns the state it replaced, and that value must go back to the matching end call,
  // innermost level first.
  void *previous = _vexa_begin_message_caching(&list);
  abfd->target = &srec_vec;
  // Messages are filed under the target the descriptor has when they are emitted. Of these seven,
  // numbers 0 to 4 are kept and 5 and 6 are dropped.
  for (int i = 0; i < 7; ++i) _vexa_emit_error_message("srec warning %d", i);
  abfd->target = &tekhex_vec;
  _vexa_emit_error_message("tekhex warning");
  // A nested caching level drops its messages.
  void *inner = _vexa_begin_message_caching(&list);
  _vexa_emit_error_message("inner");
  _vexa_end_message_caching(inner);
  _vexa_end_message_caching(previous);
  EXPECT_TRUE(MessageCapture::captured().empty());

  _vexa_print_cached_messages(&list, &srec_vec);
  std::vector<std::string> want = {"srec warning 0", "srec warning 1", "srec warning 2",
                                   "srec warning 3", "srec warning 4"};
  EXPECT_EQ(MessageCapture::captured(), want);
  _vexa_free_descriptor(abfd);
}

TEST(MessageCache, FailedRecognitionPrintsOnlyIdenticalLists) {
  MessageCapture capture;
  vexa *abfd = _vexa_new_descriptor();
  ASSERT_NE(abfd, nullptr);
  for (bool same : {true, false}) {
    // The capture outlives both passes; without this, "bad header" from the first would still be
    // there when the second expects nothing.
    MessageCapture::captured().clear();
    vexa_message_cache list{abfd, nullptr, false, 0, nullptr, nullptr};
    void *previous = _vexa_begin_message_caching(&list);
    abfd->target = &srec_vec;
    _vexa_emit_error_message("bad header");
    abfd->target = &ihex_vec;
    _vexa_emit_error_message(same ? "bad header" : "other");
    _vexa_end_message_caching(previous);
    // A null target means none was chosen. Two equal lists are then printed once, while differing
    // lists print nothing.
    _vexa_print_cached_messages(&list, nullptr);
    if (same)
      EXPECT_EQ(MessageCapture::captured(), std::vector<std::string>{"bad header"});
    else
      EXPECT_TRUE(MessageCapture::captured().empty());
  }
  _vexa_free_descriptor(abfd);
}

}  // namespace
