/*
 * Tests splitting text into a null-terminated word vector, writing a vector back as text, copying
 * one, and replacing "@file" arguments by the words in the file. to_words turns a vector into a
 * list of strings so that whole results compare at once, and write_to_text captures output through
 * a temporary stream. The response_files fixture owns a scratch directory: a test first creates
 * its files, then passes arguments that name them, and TearDown deletes what was recorded.
 * Expansions that end the program run in a child process as death tests, so the parent still
 * cleans up.
 */
#include "support/argv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using words = std::vector<std::string>;

// Copies the strings up to the null terminator, so the result no longer depends on the vector. A
// null vector gives the same empty list as one holding just the terminator, so a test that must
// tell them apart checks for null itself.
words to_words(char *const *vector)
{
  words result;
  for (; vector && *vector; ++vector)
    result.emplace_back(*vector);
  return result;
}

struct split_case {
  const char *text;
  words expected;
};

// The rows fix the quoting rules. Outside quotes a backslash makes the next byte literal, and a
// backslash before a line feed vanishes with it. Single quotes keep backslashes; double quotes
// drop one before $, `, a double quote, another backslash or a line feed, but keep it in "a\b".
// Adjacent pieces form one word, and an empty pair of quotes is a word of its own.
const split_case split_cases[] = {
    {"a b 'c d' \"e \\\" f\"", {"a", "b", "c d", "e \" f"}},
    {"", {}},
    {" \t\n\v\f\r ", {}},
    {"  lead and trail  \n", {"lead", "and", "trail"}},
    {"a\tb\nc\vd\fe\rf", {"a", "b", "c", "d", "e", "f"}},
    {"a\\ b", {"a b"}},
    {"join\\\nlines", {"joinlines"}},
    {"'a\\b c'", {"a\\b c"}},
    {"\"a\\b\"", {"a\\b"}},
    {"\"\\$\\`\\\\x\"", {"$`\\x"}},
    {"\"line\\\njoined\"", {"linejoined"}},
    {"'' \"\" x", {"", "", "x"}},
    {"a\"b c\"d'e f'g", {"ab cde fg"}},
    {"'\"' \"'\"", {"\"", "'"}},
    {"\\'\\\"\\\\", {"'\"\\"}},
    {"'open quote runs to the end", {"open quote runs to the end"}},
    {"\"open double", {"open double"}},
    {"trailing\\", {"trailing"}},
    {"\"trailing\\", {"trailing"}},
    {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17"}},
};

TEST(argv, split_words_and_quotes)
{
  for (const split_case &c : split_cases) {
    char **vector = argv_split(c.text);
    ASSERT_NE(vector, nullptr) << c.text;
    EXPECT_EQ(to_words(vector), c.expected) << "text: " << c.text;
    EXPECT_EQ(argv_count(vector), static_cast<int>(c.expected.size()));
    argv_free(vector);
  }
}

// Null counts as no words and may be freed. With both arguments null argv_write reports failure,
// 1, because the stream is missing: a null vector with a real stream succeeds, as
// write_failure_is_reported checks.
TEST(argv, null_inputs)
{
  EXPECT_EQ(argv_split(nullptr), nullptr);
  EXPECT_EQ(argv_duplicate(nullptr), nullptr);
  EXPECT_EQ(argv_count(nullptr), 0);
  argv_free(nullptr);
  EXPECT_EQ(argv_write(nullptr, nullptr), 1);
}

std::string write_to_text(char *const *vector, int *status)
{
  FILE *stream = tmpfile();
  EXPECT_NE(stream, nullptr);
  *status = argv_write(vector, stream);
  std::string text;
  // The stream stands after the written bytes and must be repositioned before it can switch from
  // writing to reading.
  rewind(stream);
  // c is an int so that a byte of value 255 stays distinct from EOF.
  for (int c; (c = fgetc(stream)) != EOF;)
    text += static_cast<char>(c);
  fclose(stream);
  return text;
}

TEST(argv, write_escapes_and_reads_back)
{
  char plain[] = "plain", empty[] = "", space[] = "with space", quotes[] = "q'uo\"te", back[] = "back\\slash",
       tab[] = "tab\there";
  char *vector[] = {plain, empty, space, quotes, back, tab, nullptr};
  int status = -1;
  std::string text = write_to_text(vector, &status);
  EXPECT_EQ(status, 0);
  // Each word ends with a line feed. The empty word needs its pair of quotes, or its line would
  // read back as mere white space.
  EXPECT_EQ(text, "plain\n\"\"\nwith\\ space\nq\\'uo\\\"te\nback\\\\slash\ntab\\\there\n");
  char **back_again = argv_split(text.c_str());
  EXPECT_EQ(to_words(back_again), to_words(vector));
  argv_free(back_again);
}

// A line feed is written escaped, which reads back as a line join.
TEST(argv, write_loses_line_feeds_on_reading_back)
{
  char word[] = "a\nb";
  char *vector[] = {word, nullptr};
  int status = -1;
  std::string text = write_to_text(vector, &status);
  EXPECT_EQ(text, "a\\\nb\n");
  char **back = argv_split(text.c_str());
  EXPECT_EQ(to_words(back), words{"ab"});
  argv_free(back);
}

TEST(argv, write_failure_is_reported)
{
  // Writing to a stream opened for reading fails, which tests the error path without a full disk.
  FILE *read_only = fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  char word[] = "x";
  char *vector[] = {word, nullptr};
  EXPECT_EQ(argv_write(vector, read_only), 1);
  fclose(read_only);
  int status = -1;
  EXPECT_EQ(write_to_text(nullptr, &status), "");
  EXPECT_EQ(status, 0);
}

TEST(argv, duplicate_is_deep)
{
  char a[] = "a", b[] = "";
  char *vector[] = {a, b, nullptr};
  char **copy = argv_duplicate(vector);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(to_words(copy), to_words(vector));
  // Equal text would also pass for a copy that shares its strings, so the pointers must differ
  // too, even for the empty word.
  EXPECT_NE(copy[0], a);
  EXPECT_NE(copy[1], b);
  EXPECT_EQ(copy[2], nullptr);
  argv_free(copy);
}

// A scratch directory of response files; "%D" in contents stands for its path.
class response_files : public testing::Test {
protected:
  void SetUp() override
  {
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the X characters in place,
    // so it needs a writable, terminated buffer.
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/argv_test.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir = buffer.data();
  }
  void TearDown() override
  {
    for (const std::string &name : created)
      remove(name.c_str());
    // rmdir removes only an empty directory, so this comes after the entries.
    rmdir(dir.c_str());
  }
  // The search restarts at the beginning after each replacement, so dir itself must not contain
  // "%D".
  std::string substitute(std::string text) const
  {
    for (size_t at; (at = text.find("%D")) != std::string::npos;)
      text.replace(at, 2, dir);
    return text;
  }
  void make_file(const std::string &name, const std::string &content)
  {
    std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // any test reads it.
    std::ofstream(path, std::ios::binary) << substitute(content);
    created.insert(created.begin(), path);
  }
  void make_dir(const std::string &name)
  {
    std::string path = dir + "/" + name;
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // Front insertion keeps the newest entry first, so files made later inside this directory are
    // removed before it.
    created.insert(created.begin(), path);
  }

  std::string dir;
  std::vector<std::string> created;
};

struct expand_case {
  const char *title;
  words args;  // the whole vector, program name included
  words expected;
};

TEST_F(response_files, expansion)
{
  make_file("plain", "a b 'c d'\n\"e \\\" f\"\n");
  make_file("outer", "1 @%D/inner 3");
  make_file("inner", "two @%D/innermost");
  make_file("innermost", "deep");
  make_file("empty", "");
  make_file("blank", " \n\t ");
  // This file exists so that a wrongly expanded argument 0 would show in the result.
  make_file("program", "should-not-appear");

  const expand_case cases[] = {
      {"words of a file", {"prog", "@%D/plain", "x"}, {"prog", "a", "b", "c d", "e \" f", "x"}},
      {"nested files", {"prog", "@%D/outer", "4"}, {"prog", "1", "two", "deep", "3", "4"}},
      {"empty file removes the argument", {"prog", "@%D/empty", "x", "@%D/blank"}, {"prog", "x"}},
      {"missing file stays", {"prog", "@%D/none", "@", "x"}, {"prog", "@%D/none", "@", "x"}},
      {"argument 0 is never expanded", {"@%D/program", "@%D/plain"}, {"@%D/program", "a", "b", "c d", "e \" f"}},
      {"with argc 1 nothing is expanded", {"@%D/program"}, {"@%D/program"}},
      {"repeated file", {"prog", "@%D/empty", "@%D/innermost", "@%D/innermost"}, {"prog", "deep", "deep"}},
  };
  for (const expand_case &c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> storage;
    for (const std::string &arg : c.args)
      storage.push_back(substitute(arg));
    const std::vector<std::string> before = storage;
    std::vector<char *> original;
    // These pointers lead into storage, which must be complete by now: growing it could move the
    // strings.
    for (std::string &s : storage)
      original.push_back(s.data());
    original.push_back(nullptr);
    const std::vector<char *> original_pointers = original;

    int argc = static_cast<int>(storage.size());
    char **argv = original.data();
    expand_response_files(&argc, &argv);

    words expected;
    for (const std::string &word : c.expected)
      expected.push_back(substitute(word));
    EXPECT_EQ(argc, static_cast<int>(expected.size()));
    EXPECT_EQ(to_words(argv), expected);
    EXPECT_EQ(argv[argc], nullptr);
    // The caller's vector and strings are left exactly as they were.
    EXPECT_EQ(original, original_pointers);
    EXPECT_EQ(storage, before);
    // A different argv is a new vector that the test has to free. An unchanged one still points
    // into storage, must not be freed, and is right only where no change was expected.
    if (argv != original.data())
      argv_free(argv);
    else
      EXPECT_EQ(expected, before);
  }
}

// Runs the expansion on a vector of the given words, expecting it to end the program.
void expand_words(const words &args)
{
  std::vector<std::string> storage = args;
  std::vector<char *> vector;
  for (std::string &s : storage)
    vector.push_back(s.data());
  vector.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  char **argv = vector.data();
  expand_response_files(&argc, &argv);
}

TEST_F(response_files, directory_ends_the_program)
{
  make_dir("sub");
  EXPECT_EXIT(expand_words({"prog", "x", "@" + dir + "/sub"}), testing::ExitedWithCode(1),
              "^prog: error: @-file refers to a directory\n$");
}

TEST_F(response_files, self_including_file_is_bounded)
{
  // The file's one word names the file again, so the count of "@" arguments has to stop the
  // expansion.
  make_file("self", "@%D/self");
  EXPECT_EXIT(expand_words({"prog", "@" + dir + "/self"}), testing::ExitedWithCode(1),
              "^prog: error: too many @-files encountered\n$");
}

// Every "@" argument counts, even when its file does not exist: 1999 pass, the 2000th ends.
TEST_F(response_files, the_2000th_at_argument_is_too_many)
{
  // Replacing element 0 leaves 1999 "@" arguments; the push_back further down makes it 2000.
  words args(2000, "@" + dir + "/none");
  args[0] = "prog";
  std::vector<std::string> storage = args;
  std::vector<char *> vector;
  for (std::string &s : storage)
    vector.push_back(s.data());
  vector.push_back(nullptr);
  int argc = 2000;
  char **argv = vector.data();
  expand_response_files(&argc, &argv);
  EXPECT_EQ(argc, 2000);
  // No file was found, so the caller's own vector stays in place.
  EXPECT_EQ(argv, vector.data());

  args.push_back(args[1]);
  EXPECT_EXIT(expand_words(args), testing::ExitedWithCode(1), "^prog: error: too many @-files encountered\n$");
}

}  // namespace
