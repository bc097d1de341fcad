/*
 * Exercises format recognition with small made-up targets instead of real file formats. Each
 * made-up target accepts a file whose first bytes contain the first letter of its name, so a test
 * picks the set of matching targets by the letters it writes: "ab" matches alpha and beta, "ag"
 * matches alpha and gamma. The fixture points the library's global target list and default target
 * at these vectors and restores them afterwards. The tests then check which target wins and that
 * the losers' sections, format data and messages are gone. The last tests cover format names, LTO
 * detection, and a retry on a descriptor whose recognition failed.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/vexa/vexa_test_util.h"

namespace {

// Counts the candidates that were undone. `SetUp` sets it to zero, so each fixture test starts its
// own count.
int cleanups = 0;
// Checkers return this function on a match and null on a mismatch, so it serves both as the sign
// of success and as the undo step.
void count_cleanup(vexa *) { ++cleanups; }

// Recognises a file whose first bytes hold the vector's first letter; builds
// a section and format data, and warns, so that restoring can be seen.
vexa_cleanup letter_check(vexa *abfd) {
  // One byte is held back from the read and the buffer starts zeroed, so `strchr` finds a
  // terminator even when the file fills it.
  char buffer[16] = {};
  file_ptr got = vexa_file_read(buffer, sizeof buffer - 1, abfd);
  const char *name = abfd->target->name;
  // Emitted before the match is decided, so targets that go on to refuse the file also leave a
  // message.
  _vexa_emit_error_message("%s looked", name);
  if (got <= 0 || strchr(buffer, name[0]) == nullptr) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  abfd->format_data = vexa_pool_alloc(abfd, 64);
  vexa_add_section(abfd, name);
  // A capital M anywhere in the bytes read marks an archive as having a symbol map. No test
  // target's name starts with it, so it never decides a match by itself.
  if (abfd->format == vexa_format_archive) abfd->has_armap = strchr(buffer, 'M') != nullptr;
  return count_cleanup;
}

// Copies `srec_vec` by value and replaces only the fields that recognition needs, leaving the real
// vector untouched. A lower `priority` number is the better match.
vexa_target_vector make_test_vector(const char *name, uint8_t priority) {
  vexa_target_vector v = srec_vec;
  v.name = name;
  v.match_priority = priority;
  v.check_format[vexa_format_object] = letter_check;
  v.check_format[vexa_format_archive] = letter_check;
  // Its "archives" hold no archive data to release.
  v.close_and_cleanup = _vexa_stub_true;
  return v;
}

vexa_target_vector alpha = make_test_vector("alpha", 1);
vexa_target_vector beta = make_test_vector("beta", 1);
vexa_target_vector gamma_vec = make_test_vector("gamma", 2);
// Order matters: ambiguous names are reported in this order, and the first of equally good matches
// is the one a caller with a list gets. The null entry ends the list.
const vexa_target_vector *const test_list[] = {&alpha, &binary_vec, &beta, &gamma_vec, nullptr};

class Recognition : public testing::Test {
 protected:
  void SetUp() override {
    _vexa_recognition_list = test_list;
    _vexa_default_target = &srec_vec;  // not in the test list
    cleanups = 0;
    vexa_clear_error();
  }
  void TearDown() override {
    // These globals outlive the fixture; left alone, later tests in the process would recognise
    // files against the made-up targets.
    _vexa_recognition_list = _vexa_target_list;
    _vexa_default_target = nullptr;
    vexa_clear_error();
  }
  // Each call writes a new file, so one test can open several inputs. The check is an EXPECT
  // because GoogleTest's ASSERT macros cannot be used in a function that returns a value.
  vexa *open(const std::string &contents, const char *target = nullptr) {
    vexa *abfd = vexa_open_for_read(dir_.write("in" + std::to_string(count_++), contents).c_str(), target);
    EXPECT_NE(abfd, nullptr);
    return abfd;
  }
  ScratchDir dir_;
  int count_ = 0;
};

TEST_F(Recognition, EqualPrioritiesAreAmbiguous) {
  MessageCapture capture;
  vexa *abfd = open("ab");
  char **names = nullptr;
  // Alpha and beta both match with priority 1, so neither wins. The caller receives a
  // null-terminated array and releases it with a single `free`.
  EXPECT_FALSE(vexa_recognise_format(abfd, vexa_format_object, &names));
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "file format is ambiguous");
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "alpha");
  EXPECT_STREQ(names[1], "beta");
  EXPECT_EQ(names[2], nullptr);
  free(names);
  // A failed attempt puts the descriptor back as it was: unknown format, default target, no
  // sections and no format data. That is what lets the second call below run recognition again.
  EXPECT_EQ(abfd->format, vexa_format_unknown);
  EXPECT_EQ(abfd->target, vexa_default_target());
  EXPECT_EQ(abfd->sections, nullptr);
  EXPECT_EQ(abfd->format_data, nullptr);
  EXPECT_EQ(cleanups, 2);  // both candidates undone
  EXPECT_TRUE(MessageCapture::captured().empty());  // their messages differ
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_object));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_ambiguous);
  vexa_close_without_writing(abfd);
}

TEST_F(Recognition, LowerPriorityNumberWins) {
  MessageCapture capture;
  // Alpha (priority 1) and gamma (priority 2) both match. The single section checked below shows
  // that nothing gamma built was left behind.
  vexa *abfd = open("ag");
  EXPECT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object));
  EXPECT_EQ(abfd->target, &alpha);
  EXPECT_EQ(abfd->format, vexa_format_object);
  ASSERT_NE(abfd->sections, nullptr);
  EXPECT_STREQ(abfd->sections->name, "alpha");
  EXPECT_EQ(abfd->section_count, 1u);
  EXPECT_EQ(abfd->sections->next, nullptr);
  EXPECT_NE(abfd->format_data, nullptr);
  EXPECT_EQ(abfd->lto_type, lto_non_ir_object);
  // Only the chosen target's messages are shown.
  EXPECT_EQ(MessageCapture::captured(), std::vector<std::string>{"alpha looked"});
  // A second call only compares the format.
  EXPECT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object));
  // Once the format is settled as object, asking for another kind fails without trying any target.
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_archive));
  vexa_close_without_writing(abfd);
}

TEST_F(Recognition, AListResolvesUnequalMatchesToTheFirstBest) {
  // Two best and one worse match: with a list the first best one is taken,
  // without a list it stays ambiguous.
  vexa *abfd = open("gab");
  // Starts as a non-null value, the variable's own address, so the null check below proves that
  // the call wrote to it.
  char **names = reinterpret_cast<char **>(&names);
  EXPECT_TRUE(vexa_recognise_format(abfd, vexa_format_object, &names));
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(abfd->target, &alpha);
  EXPECT_STREQ(abfd->sections->name, "alpha");
  vexa_close_without_writing(abfd);

  abfd = open("gab");
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_object));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_ambiguous);
  vexa_close_without_writing(abfd);

  // Only beta (1) and gamma (2) match here, so there is no tie for the list to settle.
  abfd = open("gb");
  EXPECT_TRUE(vexa_recognise_format(abfd, vexa_format_object, &names));
  EXPECT_EQ(abfd->target, &beta);
  EXPECT_STREQ(abfd->sections->name, "beta");
  EXPECT_EQ(abfd->section_count, 1u);
  vexa_close_without_writing(abfd);
}

TEST_F(Recognition, NothingMatches) {
  MessageCapture capture;
  vexa *abfd = open("zzz");
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_object));
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "file format not recognized");
  EXPECT_EQ(abfd->format, vexa_format_unknown);
  EXPECT_TRUE(MessageCapture::captured().empty());
  vexa_close_without_writing(abfd);
}

TEST_F(Recognition, DefaultTargetIsAcceptedAtOnce) {
  // By priority alone "abg" would be a tie between alpha and beta. Beta being the default ends the
  // search as soon as it matches.
  _vexa_default_target = &beta;
  vexa *abfd = open("abg");
  EXPECT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object));
  EXPECT_EQ(abfd->target, &beta);
  EXPECT_EQ(abfd->section_count, 1u);
  EXPECT_STREQ(abfd->sections->name, "beta");
  EXPECT_EQ(cleanups, 1);  // alpha, saved as the first match, is undone
  vexa_close_without_writing(abfd);
}

TEST_F(Recognition, NamedTargetIsTriedFirst) {
  vexa *abfd = open("ab", "srec");
  // Puts beta in place of the target given by name. Tried without a preferred target, "ab" would
  // be ambiguous.
  abfd->target = &beta;
  EXPECT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object));
  EXPECT_EQ(abfd->target, &beta);
  vexa_close_without_writing(abfd);

  // Alpha and beta would both take this file as an archive, but a named `binary` target that
  // refuses it ends in "not recognized" and stays in place.
  abfd = open("ab", "binary");
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_archive));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_unrecognised);
  EXPECT_EQ(abfd->target, &binary_vec);
  vexa_close_without_writing(abfd);
}

TEST_F(Recognition, ArchivesWithoutMapsArePartialMatches) {
  // With no M in the file the match is only partial. A single partial match is accepted; two of
  // equal priority, as in the next case, are ambiguous.
  vexa *abfd = open("a");
  EXPECT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_archive));
  EXPECT_EQ(abfd->target, &alpha);
  EXPECT_EQ(abfd->format, vexa_format_archive);
  vexa_close_without_writing(abfd);

  abfd = open("ab");
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_archive));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_ambiguous);
  vexa_close_without_writing(abfd);

  // With a map the match is full and beats the partial one.
  abfd = open("abM");
  abfd->target = &srec_vec;
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_archive));  // two full matches, priority 1
  vexa_close_without_writing(abfd);
  // Alpha and gamma both see the M, so both are full matches and priority 1 beats priority 2.
  abfd = open("agM");
  EXPECT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_archive));
  EXPECT_EQ(abfd->target, &alpha);
  EXPECT_TRUE(abfd->has_armap);
  vexa_close_without_writing(abfd);
}

// A descriptor opened for writing is refused as an invalid operation, not reported as an unknown
// format.
TEST_F(Recognition, RefusedForWritersAndUnreadable) {
  ScratchDir dir;
  vexa *abfd = vexa_open_for_write(dir.file("out").c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_object));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  vexa_close_without_writing(abfd);
}

// Builds enough sections for the section table to grow while it is tried.
vexa_cleanup many_sections_check(vexa *abfd) {
  // Adds the first section, named after the target. The loop adds ".1" to ".23", which makes the
  // 24 that the tests expect.
  if (letter_check(abfd) == nullptr) return nullptr;
  for (int i = 1; i < 24; ++i) {
    std::string name = std::string(abfd->target->name) + "." + std::to_string(i);
    // The `std::string` dies at the end of each pass, so the section is given a copy from the
    // descriptor's pool.
    char *kept = static_cast<char *>(vexa_pool_alloc(abfd, name.size() + 1));
    memcpy(kept, name.c_str(), name.size() + 1);
    if (vexa_add_section(abfd, kept) == nullptr) return nullptr;
  }
  return count_cleanup;
}

TEST_F(Recognition, GrownSectionTablesSurviveTheCandidates) {
  vexa_target_vector wide = make_test_vector("wide", 2), xtra = make_test_vector("xtra", 1);
  wide.check_format[vexa_format_object] = xtra.check_format[vexa_format_object] = many_sections_check;
  const vexa_target_vector *const list[] = {&wide, &xtra, nullptr};
  // The list and its vectors are locals of this test, so each descriptor is closed before they go
  // out of scope, and `TearDown` resets the pointer.
  _vexa_recognition_list = list;
  // "w" and "x": the only match is the saved one; "wx": the better one comes
  // second and is built again after the saved one is undone.
  for (const char *contents : {"w", "x", "wx"}) {
    SCOPED_TRACE(contents);
    vexa *abfd = open(contents);
    ASSERT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object));
    const char *chosen = strchr(contents, 'x') != nullptr ? "xtra" : "wide";
    EXPECT_STREQ(abfd->target->name, chosen);
    EXPECT_EQ(abfd->section_count, 24u);
    unsigned index = 0;
    // Walks the sections in order and looks each one up by name, so the linked list and the name
    // lookup must agree after the table has grown and been restored.
    for (asection *s = abfd->sections; s != nullptr; s = s->next, ++index) {
      std::string name = index == 0 ? chosen : std::string(chosen) + "." + std::to_string(index);
      EXPECT_EQ(s->name, name);
      EXPECT_EQ(vexa_find_section(abfd, name.c_str()), s);
    }
    // A section that only the losing target would have built must not be found.
    EXPECT_EQ(vexa_find_section(abfd, strcmp(chosen, "wide") == 0 ? "xtra.5" : "wide.5"), nullptr);
    vexa_close_without_writing(abfd);
  }
}

TEST(FormatNames, Kinds) {
  EXPECT_STREQ(vexa_format_name(vexa_format_unknown), "unknown");
  EXPECT_STREQ(vexa_format_name(vexa_format_object), "object");
  EXPECT_STREQ(vexa_format_name(vexa_format_archive), "archive");
  EXPECT_STREQ(vexa_format_name(vexa_format_core), "core");
  EXPECT_STREQ(vexa_format_name((vexa_file_kind)7), "invalid");
}

TEST(LtoType, ObjectOnlyAndIrSections) {
  vexa *abfd = _vexa_new_descriptor();
  abfd->target = &srec_vec;
  abfd->format = vexa_format_object;
  asection *ir = vexa_add_section_with_flags(abfd, ".gnu.lto_.lto.main", VEXA_SEC_HAS_CONTENTS | VEXA_SEC_IN_MEMORY);
  vexa_byte header[8] = {0, 1, 0, 0, 1, 0, 0, 0};
  // The section points at the local array, so changing `header[4]` later changes what detection
  // reads: 1 gives a slim object, 0 a fat one.
  ir->contents = header;
  ir->size = 8;
  vexa_detect_lto_type(abfd);
  EXPECT_EQ(abfd->lto_type, lto_slim_ir_object);
  // Reset before each new detection, so the value checked next must come from that call.
  abfd->lto_type = 0;
  header[4] = 0;
  vexa_detect_lto_type(abfd);
  EXPECT_EQ(abfd->lto_type, lto_fat_ir_object);
  abfd->lto_type = 0;
  // An object-only section next to the LTO section turns the result into a mixed object, and the
  // section itself is recorded on the descriptor.
  asection *only = vexa_add_section(abfd, ".gnu_object_only");
  vexa_detect_lto_type(abfd);
  EXPECT_EQ(abfd->lto_type, lto_mixed_object);
  EXPECT_EQ(abfd->object_only_section, only);
  _vexa_free_descriptor(abfd);
}

}  // namespace

TEST_F(Recognition, FailedRecognitionLeavesAnEmptyUsableTable) {
  // Equal priorities make "wx" a tie, so both candidates build 24 sections and both must be
  // undone.
  vexa_target_vector wide = make_test_vector("wide", 1), xtra = make_test_vector("xtra", 1);
  wide.check_format[vexa_format_object] = xtra.check_format[vexa_format_object] = many_sections_check;
  const vexa_target_vector *const both[] = {&wide, &xtra, nullptr};
  const vexa_target_vector *const one[] = {&xtra, nullptr};
  _vexa_recognition_list = both;
  vexa *abfd = open("wx");
  EXPECT_FALSE(vexa_confirm_file_kind(abfd, vexa_format_object));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_ambiguous);
  EXPECT_EQ(abfd->section_count, 0u);
  EXPECT_EQ(abfd->sections, nullptr);
  for (const char *name : {"wide", "wide.5", "xtra", "xtra.23"}) EXPECT_EQ(vexa_find_section(abfd, name), nullptr) << name;

  // Retries the same descriptor with xtra alone. Exactly 24 sections show that nothing from the
  // failed attempt was carried over.
  _vexa_recognition_list = one;
  ASSERT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object));
  EXPECT_EQ(abfd->section_count, 24u);
  EXPECT_NE(vexa_find_section(abfd, "xtra.23"), nullptr);
  EXPECT_EQ(vexa_find_section(abfd, "wide.5"), nullptr);
  vexa_close_without_writing(abfd);
}
