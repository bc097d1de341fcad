/*
 * Runs getopt, getopt_long and getopt_long_only over a table of command lines and checks what each
 * call returns and leaves in the parser's globals, then the stderr text and the final argument
 * order. A parse_case describes one run; run_parser() carries it out and builds two lists,
 * observed and expected, which the parameterised test compares. The standalone tests cover what
 * depends on state kept between calls, such as a changed optind or environment. That state is
 * global, so each run settles POSIXLY_CORRECT and sets optind to 0 before its first call.
 */
#include "support/options.h"

// Included after our header on purpose: the platform's declarations must not clash.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Marks a field as not checked. 0 and -1 could not serve, because both are real expected values.
constexpr int any = INT_MIN;
// Stands in for a null optarg, which a std::string cannot hold. It also keeps null apart from
// empty: "--out=" must give "", not this text.
constexpr const char *null_text = "(null)";

// The expected outcome of one call. The defaults let a row state only what matters: {-1} expects
// the end of options with a null optarg and an untouched longind, and leaves optind and optopt
// unchecked.
struct step {
  int ret;
  const char *arg = nullptr;  // expected optarg; nullptr means null
  int ind = any;
  // The same value run_parser() stores before a call, so the default means that the call did not
  // write an index. Unlike ind and opt, this field is always compared.
  int longind = -1;
  int opt = any;  // expected optopt; any: not checked
};

// What one call really left behind. The argument is held as text, so comparison goes by content
// and not by pointer.
struct observed {
  int ret;
  std::string arg;
  int ind;
  int longind;
  int opt;
  bool operator==(const observed &) const = default;
};

// gtest picks this up to print mismatches. Printable codes appear as characters, so 118 shows as
// 'v', while -1, 0, 1 and 255 stay numbers.
std::ostream &operator<<(std::ostream &out, const observed &o)
{
  out << "{ret=";
  if (o.ret > 32 && o.ret < 127)
    out << "'" << static_cast<char>(o.ret) << "'";
  else
    out << o.ret;
  return out << " optarg=" << o.arg << " optind=" << o.ind << " longind=" << o.longind << " optopt=" << o.opt
             << "}";
}

// Selects which of the three parser functions a case calls.
enum class entry { short_only, long_options, long_only };

// Target of the "quiet" row. Because that row has a flag pointer, a match stores 7 here and the
// call returns 0.
int quiet_flag;

// Row positions matter: the cases expect them as longind, so a new row belongs just before the
// terminator. The names overlap on purpose. "--vers" fits both version and version-info and is
// ambiguous, "--verb" fits only verbose, and "--version" is an exact match that wins over the
// longer name.
const option table[] = {
    {"verbose", no_argument, nullptr, 'v'},        // 0
    {"version", no_argument, nullptr, 'V'},        // 1
    {"version-info", no_argument, nullptr, 'I'},   // 2
    {"output", required_argument, nullptr, 'o'},   // 3
    {"color", optional_argument, nullptr, 'c'},    // 4
    {"quiet", no_argument, &quiet_flag, 7},        // 5
    {"help", no_argument, nullptr, 'H'},           // 6
    {"bcount", no_argument, nullptr, 'B'},         // 7
    {nullptr, 0, nullptr, 0},
};

// Cases are filled in by position, so a row that sets a late field such as posixly_correct must
// also spell out errors and after. An empty after there still means that the order is unchanged.
struct parse_case {
  const char *title;
  entry api;
  const char *optstring;
  std::vector<const char *> args;  // after the program name
  std::vector<step> steps;         // every call, the final -1 included
  // The complete stderr text of the run, compared exactly. The default therefore asserts that
  // nothing is printed.
  const char *errors = "";
  std::vector<const char *> after = {};  // the vector afterwards; empty: unchanged
  bool posixly_correct = false;
  int opterr_value = 1;
};

// The outcome of a whole run. The order in after leaves out the program name, to line up with
// parse_case::args.
struct parse_result {
  std::vector<observed> steps;
  std::string errors;
  std::vector<std::string> after;
};

// Performs the calls for one case and returns what happened. The matching expectations are
// appended to expected, which the caller passes in empty; they are built here because unchecked
// fields need the observed values.
parse_result run_parser(const parse_case &c, std::vector<observed> &expected)
{
  // Must come before the first call, since the parser reads the variable when it initialises.
  if (c.posixly_correct)
    setenv("POSIXLY_CORRECT", "1", 1);
  else
    unsetenv("POSIXLY_CORRECT");
  // Copies the arguments into writable strings, as argv takes char pointers. The vector has to be
  // complete before the pointers are taken, because growing it could move the strings and leave
  // argv dangling.
  std::vector<std::string> storage = {"prog"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<char *> argv;
  for (std::string &s : storage)
    argv.push_back(s.data());
  // argv ends with a null pointer as in main(), and argc does not count it.
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());

  parse_result result;
  // Zero makes the parser initialise again. Otherwise a position left by the previous case,
  // perhaps in the middle of a cluster, would carry over.
  optind = 0;
  opterr = c.opterr_value;
  testing::internal::CaptureStderr();
  // A bound on the calls, so a parser that never ends fails instead of hanging.
  for (size_t call = 0; call < c.steps.size() + 3; ++call) {
    // Reset for each call, so an index written by an earlier call cannot pass for a new one.
    // getopt() has no such parameter, so short_only cases keep -1.
    int longind = -1;
    int ret;
    switch (c.api) {
    case entry::short_only:
      ret = getopt(argc, argv.data(), c.optstring);
      break;
    case entry::long_options:
      ret = getopt_long(argc, argv.data(), c.optstring, table, &longind);
      break;
    default:
      ret = getopt_long_only(argc, argv.data(), c.optstring, table, &longind);
      break;
    }
    // Taken down at once, because the next call overwrites these globals.
    result.steps.push_back({ret, optarg ? optarg : null_text, optind, longind, optopt});
    // The check follows the recording, so the closing -1 is itself one of the compared steps.
    if (ret == -1)
      break;
  }
  result.errors = testing::internal::GetCapturedStderr();
  // Permutation reorders the pointers in argv and not the strings in storage, so the final order
  // is read from argv.
  for (int i = 1; i < argc; ++i)
    result.after.push_back(argv[i]);
  unsetenv("POSIXLY_CORRECT");

  for (size_t i = 0; i < c.steps.size(); ++i) {
    const step &s = c.steps[i];
    // Null when the parser stopped early. Unchecked fields then keep the marker value, and the
    // comparison fails on the differing lengths anyway.
    const observed *actual = i < result.steps.size() ? &result.steps[i] : nullptr;
    // An unchecked field takes the observed value, so it always compares equal. For {-1}, optind
    // and optopt are copied over while the return value, argument and longind still have to match.
    expected.push_back({s.ret, s.arg ? s.arg : null_text, s.ind == any && actual ? actual->ind : s.ind,
                        s.longind, s.opt == any && actual ? actual->opt : s.opt});
  }
  return result;
}

// Reading a row: with "a", "-x", "b" the first call passes over "a", returns 'x' and leaves optind
// at 3. The last call returns -1 with the vector reordered to "-x", "a", "b" and optind at 2, the
// first non-option. Within a cluster optind stays put until the element is used up: "-aab1" with
// "ab:" gives 'a' twice at 1, then 'b' with argument "1" at 2.
const parse_case parse_cases[] = {
    // Permutation and ordering.
    {"permute moves non-options after the options", entry::short_only, "x", {"a", "-x", "b"},
     {{'x', nullptr, 3}, {-1, nullptr, 2}}, "", {"-x", "a", "b"}},
    {"POSIXLY_CORRECT stops at the first non-option", entry::short_only, "x", {"a", "-x", "b"},
     {{-1, nullptr, 1}}, "", {}, true},
    {"leading + stops at the first non-option", entry::short_only, "+x", {"a", "-x", "b"}, {{-1, nullptr, 1}}},
    {"leading - returns non-options in order", entry::short_only, "-x", {"a", "-x", "b"},
     {{1, "a", 2}, {'x', nullptr, 3}, {1, "b", 4}, {-1, nullptr, 4}}},
    {"leading - wins over POSIXLY_CORRECT", entry::short_only, "-x", {"a", "-x"},
     {{1, "a", 2}, {'x', nullptr, 3}, {-1, nullptr, 3}}, "", {}, true},
    {"several runs of non-options keep their order", entry::short_only, "xy", {"a", "-x", "b", "-y", "c"},
     {{'x', nullptr, 3}, {'y', nullptr, 5}, {-1, nullptr, 3}}, "", {"-x", "-y", "a", "b", "c"}},
    {"an option argument is not moved", entry::short_only, "o:", {"a", "-o", "file", "b"},
     {{'o', "file", 4}, {-1, nullptr, 3}}, "", {"-o", "file", "a", "b"}},
    {"a lone dash is a non-option", entry::short_only, "x", {"-", "-x"}, {{'x', nullptr, 3}, {-1, nullptr, 2}},
     "", {"-x", "-"}},
    {"-- ends the options and leaves the rest in place", entry::short_only, "ab", {"-a", "--", "-b", "c"},
     {{'a', nullptr, 2}, {-1, nullptr, 3}}, "", {"-a", "--", "-b", "c"}},
    {"non-options before -- join those after it", entry::short_only, "a", {"x", "-a", "--", "y"},
     {{'a', nullptr, 3}, {-1, nullptr, 3}}, "", {"-a", "--", "x", "y"}},
    {"-- in require order", entry::short_only, "+a", {"--", "-a"}, {{-1, nullptr, 2}}},
    {"no arguments at all", entry::short_only, "a", {}, {{-1, nullptr, 1}}},

    // Short options.
    {"arguments attached, separate and optional", entry::short_only, "ab:c::",
     {"-a", "-bval", "-b", "val2", "-cval3", "-c", "x"},
     {{'a', nullptr, 2}, {'b', "val", 3}, {'b', "val2", 5}, {'c', "val3", 6}, {'c', nullptr, 7},
      {-1, nullptr, 7}}},
    {"a cluster ends with an attached argument", entry::short_only, "ab:", {"-aab1"},
     {{'a', nullptr, 1}, {'a', nullptr, 1}, {'b', "1", 2}, {-1, nullptr, 2}}},
    {"unknown option", entry::short_only, "a", {"-za"},
     {{'?', nullptr, 1, -1, 'z'}, {'a', nullptr, 2}, {-1, nullptr, 2}}, "prog: invalid option -- z\n"},
    {"unknown option under POSIXLY_CORRECT", entry::short_only, "a", {"-z"},
     {{'?', nullptr, 2, -1, 'z'}, {-1, nullptr, 2}}, "prog: illegal option -- z\n", {}, true},
    {"colon is never an option", entry::short_only, "a:", {"-:"}, {{'?', nullptr, 2, -1, ':'}, {-1}},
     "prog: invalid option -- :\n"},
    {"missing argument", entry::short_only, "b:", {"-b"}, {{'?', nullptr, 2, -1, 'b'}, {-1, nullptr, 2}},
     "prog: option requires an argument -- b\n"},
    {"missing argument with leading colon", entry::short_only, ":b:", {"-b"},
     {{':', nullptr, 2, -1, 'b'}, {-1, nullptr, 2}}, "prog: option requires an argument -- b\n"},
    {"opterr 0 silences every message", entry::short_only, "b:", {"-z", "-b"},
     {{'?', nullptr, 2, -1, 'z'}, {'?', nullptr, 3, -1, 'b'}, {-1}}, "", {}, false, 0},
    // The mode character is skipped only when initialising: later it is an option.
    {"leading + is an option character after the first call", entry::short_only, "+ab", {"-+a", "-a+"},
     {{'?', nullptr, 1, -1, '+'}, {'a', nullptr, 2}, {'a', nullptr, 2}, {'+', nullptr, 3}, {-1, nullptr, 3}},
     "prog: invalid option -- +\n"},
    {"leading colon no longer seen behind + after the first call", entry::short_only, "+:ab:", {"-a", "-b"},
     {{'a', nullptr, 2}, {'?', nullptr, 3, -1, 'b'}, {-1}}, "prog: option requires an argument -- b\n"},
    {"two dashes without a table are short options", entry::short_only, "a", {"--a"},
     {{'?', nullptr, 1, -1, '-'}, {'a', nullptr, 2}, {-1}}, "prog: invalid option -- -\n"},

    // Long options and abbreviations.
    {"ambiguous abbreviation", entry::long_options, "", {"--vers"}, {{'?', nullptr, 2, -1, 0}, {-1}},
     "prog: option `--vers' is ambiguous\n"},
    {"unique abbreviation and exact matches", entry::long_options, "",
     {"--verb", "--version", "--version-i", "--h"},
     {{'v', nullptr, 2, 0}, {'V', nullptr, 3, 1}, {'I', nullptr, 4, 2}, {'H', nullptr, 5, 6}, {-1}}},
    {"required argument after = or in the next element", entry::long_options, "",
     {"--output=file", "--output", "file2", "--out=", "--o", "f3"},
     {{'o', "file", 2, 3}, {'o', "file2", 4, 3}, {'o', "", 5, 3}, {'o', "f3", 7, 3}, {-1, nullptr, 7}}},
    {"missing required argument", entry::long_options, "", {"--outp"}, {{'?', nullptr, 2, -1, 'o'}, {-1}},
     "prog: option `--outp' requires an argument\n"},
    {"missing required argument with leading colon", entry::long_options, ":", {"--output"},
     {{':', nullptr, 2, -1, 'o'}, {-1}}, "prog: option `--output' requires an argument\n"},
    {"optional argument only after =", entry::long_options, "", {"--color=red", "--color", "blue"},
     {{'c', "red", 2, 4}, {'c', nullptr, 3, 4}, {-1, nullptr, 3}}},
    {"argument to an option that takes none", entry::long_options, "", {"--verbose=3"},
     {{'?', nullptr, 2, -1, 'v'}, {-1}}, "prog: option `--verbose' doesn't allow an argument\n"},
    {"with opterr 0 the unwanted argument is ignored", entry::long_options, "", {"--verbose=3"},
     {{'v', nullptr, 2, 0}, {-1}}, "", {}, false, 0},
    {"unrecognized long option", entry::long_options, "", {"--nope=1", "--versions"},
     {{'?', nullptr, 2, -1, 0}, {'?', nullptr, 3, -1, 0}, {-1}},
     "prog: unrecognized option `--nope=1'\nprog: unrecognized option `--versions'\n"},
    {"short and long options mixed, permuted", entry::long_options, "x", {"in", "--verb", "-x", "out"},
     {{'v', nullptr, 3, 0}, {'x', nullptr, 4}, {-1, nullptr, 3}}, "", {"--verb", "-x", "in", "out"}},
    {"single dash is not long without long-only", entry::long_options, "", {"-help"},
     {{'?', nullptr, 1, -1, 'h'}, {'?'}, {'?'}, {'?', nullptr, 2, -1, 'p'}, {-1}},
     "prog: invalid option -- h\nprog: invalid option -- e\nprog: invalid option -- l\n"
     "prog: invalid option -- p\n"},

    // Long-only form.
    {"long names after one dash, short letters as fallback", entry::long_only, "hx:",
     {"-help", "-h", "-xval", "-x", "v2", "--verb"},
     {{'H', nullptr, 2, 6}, {'h', nullptr, 3}, {'x', "val", 4}, {'x', "v2", 6}, {'v', nullptr, 7, 0}, {-1}}},
    {"a letter outside the option string is looked up long", entry::long_only, "h", {"-o", "file"},
     {{'o', "file", 3, 3}, {-1}}},
    {"unknown single-dash long option", entry::long_only, "h", {"-zap", "-verbose=1"},
     {{'?', nullptr, 2, -1, 0}, {'?', nullptr, 3, -1, 'v'}, {-1}},
     "prog: unrecognized option `-zap'\nprog: option `-verbose' doesn't allow an argument\n"},
    {"ambiguous single-dash long option", entry::long_only, "", {"-ver"}, {{'?', nullptr, 2, -1, 0}, {-1}},
     "prog: option `-ver' is ambiguous\n"},
    // Inside a cluster the rest is looked up as a long name first.
    {"rest of a cluster matches a long name", entry::long_only, "hb", {"-hb"},
     {{'h', nullptr, 1}, {'B', nullptr, 2, 7}, {-1}}},
    {"cluster falls back to short letters", entry::long_only, "hz", {"-hz"},
     {{'h', nullptr, 1}, {'z', nullptr, 2}, {-1}}},

    // -W name.
    {"-W with a long name", entry::long_options, "W;",
     {"-W", "verbose", "-Woutput=f", "-W", "output", "g", "-Wcol"},
     {{'v', nullptr, 3, 0}, {'o', "f", 4, 3}, {'o', "g", 7, 3}, {'c', nullptr, 8, 4}, {-1}}},
    {"-W errors", entry::long_options, "W;", {"-Wvers", "-W", "verbose=1", "-W"},
     {{'?', nullptr, 2, -1, 0}, {'?', nullptr, 4, -1, 'v'}, {'?', nullptr, 5, -1, 'W'}, {-1}},
     "prog: option `-W vers' is ambiguous\nprog: option `-W verbose' doesn't allow an argument\n"
     "prog: option requires an argument -- W\n"},
    {"-W with a long name missing its argument", entry::long_options, "W;", {"-Woutput"},
     {{'?', nullptr, 2, -1, 'o'}, {-1}}, "prog: option `-Woutput' requires an argument\n"},
    {"-W with an unknown name", entry::long_options, "W;", {"-W", "nope=1", "x"},
     {{'W', "nope=1", 3}, {-1, nullptr, 3}}},
    {"-W without a table", entry::short_only, "W;", {"-Wfoo"}, {{'W', "foo", 2}, {-1}}},
};

// gtest finds this by argument lookup and shows the title instead of a dump of the structure.
void PrintTo(const parse_case &c, std::ostream *out) { *out << c.title; }

class parse : public testing::TestWithParam<parse_case> {};

// The three results are checked with EXPECT, so a failing case reports its calls, messages and
// order together.
TEST_P(parse, sequence_messages_and_order)
{
  const parse_case &c = GetParam();
  std::vector<observed> expected;
  parse_result result = run_parser(c, expected);
  EXPECT_EQ(result.steps, expected);
  EXPECT_EQ(result.errors, c.errors);
  // Converted to strings so that the text is compared and not the pointers. An empty list falls
  // back to the original arguments, which also suits the case that has none.
  std::vector<std::string> after(c.after.begin(), c.after.end());
  if (after.empty())
    after.assign(c.args.begin(), c.args.end());
  EXPECT_EQ(result.after, after);
}

INSTANTIATE_TEST_SUITE_P(options, parse, testing::ValuesIn(parse_cases),
                         [](const testing::TestParamInfo<parse_case> &info) {
                           // gtest allows only letters, digits and underscores here, so "-- in
                           // require order" becomes "___in_require_order". Names must be unique
                           // within the suite, so titles have to differ in more than punctuation.
                           std::string name = info.param.title;
                           for (char &ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch)))
                               ch = '_';
                           return name;
                         });

// "--qu" is a unique abbreviation of the row at index 5. That row's val goes to quiet_flag and not
// into the return value.
TEST(options, flag_row_stores_val_and_returns_zero)
{
  unsetenv("POSIXLY_CORRECT");
  char prog[] = "prog", quiet[] = "--qu";
  char *argv[] = {prog, quiet, nullptr};
  // Cleared first, so the 7 checked below can only come from this parse.
  quiet_flag = 0;
  int longind = -1;
  optind = 0;
  EXPECT_EQ(getopt_long(2, argv, "", table, &longind), 0);
  EXPECT_EQ(quiet_flag, 7);
  EXPECT_EQ(longind, 5);
  // Also shows that the index pointer may be null.
  EXPECT_EQ(getopt_long(2, argv, "", table, nullptr), -1);
}

// The environment is read when the parser initialises, not on every call.
TEST(options, posixly_correct_is_read_at_initialisation)
{
  char prog[] = "prog", z[] = "-z", y[] = "-y";
  char *argv[] = {prog, z, y, nullptr};
  unsetenv("POSIXLY_CORRECT");
  optind = 0;
  // A table case may have left this at 0, which would silence the messages compared below.
  opterr = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(getopt(3, argv, "a"), '?');
  // The wording tells whether the variable was seen: "illegal option" with it, "invalid option"
  // without. The next call still says "invalid" for y, as the parser is already running.
  setenv("POSIXLY_CORRECT", "1", 1);
  EXPECT_EQ(getopt(3, argv, "a"), '?');
  // Starting over rereads the environment and the vector, so the third message is about z again
  // and now says "illegal".
  optind = 0;
  EXPECT_EQ(getopt(3, argv, "a"), '?');
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: invalid option -- z\nprog: invalid option -- y\nprog: illegal option -- z\n");
}

// A caller that moves optind back rescans from there.
TEST(options, optind_moved_back_rescans)
{
  unsetenv("POSIXLY_CORRECT");
  char prog[] = "prog", a[] = "-a", b[] = "-b";
  char *argv[] = {prog, a, b, nullptr};
  optind = 0;
  EXPECT_EQ(getopt(3, argv, "ab"), 'a');
  EXPECT_EQ(getopt(3, argv, "ab"), 'b');
  // Set to 1 and not 0, so the scan goes back to "-a" without a fresh initialisation.
  optind = 1;
  EXPECT_EQ(getopt(3, argv, "ab"), 'a');
  EXPECT_EQ(getopt(3, argv, "ab"), 'b');
  EXPECT_EQ(getopt(3, argv, "ab"), -1);
  // Equal to argc: nothing is left after the last option.
  EXPECT_EQ(optind, 3);
}

// Misuse must not read outside the vector.
TEST(options, optind_past_the_end_is_the_end)
{
  unsetenv("POSIXLY_CORRECT");
  char prog[] = "prog", ab[] = "-ab";
  char *argv[] = {prog, ab, nullptr};
  optind = 0;
  EXPECT_EQ(getopt_long_only(2, argv, "ab", table, nullptr), 'a');
  // At this point 'b' of "-ab" is still pending and 5 lies beyond argc, which is 2. Both the
  // long-only call and the plain one must report the end and not go on with the cluster.
  optind = 5;
  EXPECT_EQ(getopt_long_only(2, argv, "ab", table, nullptr), -1);
  EXPECT_EQ(getopt(2, argv, "ab"), -1);
}

// Where char is signed, the byte 0xff has the value -1, the same as the end marker. The option
// must come back as 255, and only the following call may return -1.
TEST(options, high_option_byte_is_not_end_of_options)
{
  unsetenv("POSIXLY_CORRECT");
  char prog[] = "prog", high[] = "-\xff";
  char *argv[] = {prog, high, nullptr};
  optind = 0;
  EXPECT_EQ(getopt(2, argv, "\xff"), 0xff);
  EXPECT_EQ(getopt(2, argv, "\xff"), -1);
}

}  // namespace
