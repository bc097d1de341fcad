// Runs one end-to-end case file (see README.case.md): each step starts a built
// program with arguments, input and environment, and its standard output,
// standard error, exit status and written files are compared with the case.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The directories that the % escapes in a case stand for. All but work come from the command line;
// work is made anew for each run.
struct Paths {
  std::string bin, fixtures, data, source, work;
};

// What one stream should hold. A case that does not mention a stream expects it to be empty, since
// checked starts as true and text as empty.
struct ExpectedStream {
  std::string text;
  bool checked = true;
  bool final_newline = true;
};

struct FileCheck {
  std::string name, expected_path;
};

// One command and all that is expected of it. In environment a name without a value is to be
// unset, which differs from set to an empty string.
struct Step {
  int line = 0;
  std::vector<std::string> argv;
  std::string input;
  bool input_final_newline = true;
  ExpectedStream out, err;
  int status = 0;
  std::vector<FileCheck> files;
  std::map<std::string, std::optional<std::string>> environment;
};

// For errors in the case or its surroundings: status 2 keeps them apart from status 1, a step that
// failed its checks.
[[noreturn]] void die(const std::string &message)
{
  fprintf(stderr, "e2e_runner: %s\n", message.c_str());
  exit(2);
}

// Replaces the % escapes in one pass and does not look again at what it inserted. "%T/a" becomes
// the work directory and "/a", "%%T" becomes "%T", and an unknown escape such as "%x" or a single
// % at the end stays as it is.
std::string substitute(const std::string &text, const Paths &paths)
{
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      result += text[i];
      continue;
    }
    switch (text[++i]) {
    case 'T': result += paths.work; break;
    case 'F': result += paths.fixtures; break;
    case 'D': result += paths.data; break;
    case 'B': result += paths.bin; break;
    case 'S': result += paths.source; break;
    case '%': result += '%'; break;
    default: result += '%'; result += text[i]; break;
    }
  }
  return result;
}

// Splits a command as a shell would, with quotes and backslashes but no expansion. Adjoining parts
// make one word: a'b c'd gives "ab cd".
std::vector<std::string> split_words(const std::string &line, int line_number)
{
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that '' or "" still yields an empty argument.
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word)
        words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\'' || c == '"') {
      in_word = true;
      size_t close = i + 1;
      for (; close < line.size() && line[close] != c; ++close) {
        // A backslash escapes the next character inside double quotes; inside single quotes it is
        // an ordinary character.
        if (c == '"' && line[close] == '\\' && close + 1 < line.size())
          ++close;
        word += line[close];
      }
      if (close >= line.size())
        die("line " + std::to_string(line_number) + ": unterminated quote");
      // Leaves i on the closing quote, which the loop's own increment then steps over.
      i = close;
    } else if (c == '\\' && i + 1 < line.size()) {
      in_word = true;
      word += line[++i];
    } else {
      in_word = true;
      word += c;
    }
  }
  if (in_word)
    words.push_back(word);
  return words;
}

// Reads the case line by line, the first character saying what the rest means. A '$' line opens a
// step and the lines after it add to that step, so order matters; '=' lines apply to the steps
// that follow them.
std::vector<Step> parse_case(const std::string &case_path, const Paths &paths)
{
  std::ifstream in(case_path);
  if (!in)
    die("cannot read " + case_path);
  std::vector<Step> steps;
  // Builds up over the whole case. Each step takes a copy when it is opened, so a later '=' line
  // does not alter earlier steps.
  std::map<std::string, std::optional<std::string>> environment;
  std::string line;
  int number = 0;
  auto current = [&]() -> Step & {
    if (steps.empty())
      die("line " + std::to_string(number) + ": no step ('$') before this line");
    return steps.back();
  };
  auto stream_named = [&](const std::string &name) -> ExpectedStream & {
    if (name == "stdout")
      return current().out;
    if (name == "stderr")
      return current().err;
    die("line " + std::to_string(number) + ": unknown stream '" + name + "'");
  };
  while (std::getline(in, line)) {
    ++number;
    // Blank lines are skipped, so an empty line of expected output has to be written as a lone
    // '>'.
    if (line.empty() || line[0] == '#')
      continue;
    char marker = line[0];
    // Drops one space after the marker and no more: ">  x" expects " x".
    std::string rest = line.size() > 1 ? line.substr(line[1] == ' ' ? 2 : 1) : "";
    switch (marker) {
    case '=':
      // "-NAME" unsets a variable. Otherwise the first '=' divides name from value, so the value
      // may contain more of them.
      if (!rest.empty() && rest[0] == '-')
        environment[rest.substr(1)] = std::nullopt;
      else if (size_t eq = rest.find('='); eq != std::string::npos)
        environment[rest.substr(0, eq)] = substitute(rest.substr(eq + 1), paths);
      else
        die("line " + std::to_string(number) + ": '= NAME=VALUE' expected");
      break;
    case '$': {
      Step step;
      step.line = number;
      // Words are split before the escapes are replaced, so a directory with a space in its name
      // stays within one argument.
      for (auto &word : split_words(rest, number))
        step.argv.push_back(substitute(word, paths));
      if (step.argv.empty())
        die("line " + std::to_string(number) + ": empty command");
      step.environment = environment;
      steps.push_back(step);
      break;
    }
    case '<': current().input += substitute(rest, paths) + "\n"; break;
    case '>': current().out.text += substitute(rest, paths) + "\n"; break;
    case '!': current().err.text += substitute(rest, paths) + "\n"; break;
    case '?': current().status = atoi(rest.c_str()); break;
    case '*': stream_named(rest).checked = false; break;
    case '-':
      if (rest == "stdin")
        current().input_final_newline = false;
      else
        stream_named(rest).final_newline = false;
      break;
    // The file is appended byte for byte, with no escapes replaced and no newline added, unlike
    // the '>' and '!' lines.
    case '+': {
      auto words = split_words(rest, number);
      if (words.size() != 2)
        die("line " + std::to_string(number) + ": '+ stream file' expected");
      std::string path = substitute(words[1], paths);
      std::ifstream text(path, std::ios::binary);
      if (!text)
        die("line " + std::to_string(number) + ": cannot read " + path);
      std::stringstream contents;
      contents << text.rdbuf();
      stream_named(words[0]).text += contents.str();
      break;
    }
    case '@': {
      auto words = split_words(rest, number);
      if (words.size() != 2)
        die("line " + std::to_string(number) + ": '@ name file' expected");
      // A relative name is in the work directory, where the step ran.
      std::string name = substitute(words[0], paths);
      if (name.empty() || name[0] != '/')
        name = paths.work + "/" + name;
      current().files.push_back({name, substitute(words[1], paths)});
      break;
    }
    default:
      die("line " + std::to_string(number) + ": unknown marker '" + std::string(1, marker) + "'");
    }
  }
  if (steps.empty())
    die(case_path + ": no steps");
  // Done only after the last line is read, because more '<' lines may come after the '-' line and
  // the newline to drop is the very last one.
  for (Step &step : steps)
    if (!step.input_final_newline && !step.input.empty() && step.input.back() == '\n')
      step.input.pop_back();
  return steps;
}

// ok tells a file that could not be opened from an empty one, since both give an empty string.
std::string read_file(const std::string &path, bool &ok)
{
  std::ifstream in(path, std::ios::binary);
  ok = bool(in);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::string &path, const std::string &contents)
{
  std::ofstream out(path, std::ios::binary);
  out << contents;
  // A failed open shows up here too, as the stream then refuses the write.
  if (!out)
    die("cannot write " + path);
}

// status stays -1 unless the program exits by itself; signal is nonzero if it was killed.
struct Outcome {
  int status = -1;
  std::string out, err;
  bool timed_out = false;
  int signal = 0;
};

// Runs one step in a child process with its streams tied to files in the work directory, waits
// with a time limit, then reads the files back. With files instead of pipes, a large output cannot
// block the child while the parent waits.
Outcome run_step(const Step &step, const Paths &paths, int index)
{
  std::string program = step.argv[0];
  // A bare name means a program in the bin directory; a name with a slash is taken as written.
  if (program.find('/') == std::string::npos)
    program = paths.bin + "/" + program;
  if (access(program.c_str(), X_OK) != 0)
    die("line " + std::to_string(step.line) + ": no built program " + program);

  // The index gives each step its own files, so a directory that is kept shows the streams of all
  // steps run.
  std::string prefix = paths.work + "/.step" + std::to_string(index);
  write_file(prefix + ".in", step.input);

  pid_t child = fork();
  if (child < 0)
    die("fork failed");
  if (child == 0) {
    int in = open((prefix + ".in").c_str(), O_RDONLY);
    int out = open((prefix + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((prefix + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves with _exit, so it does not flush stdio buffers copied from the parent or
    // run its exit handlers.
    if (in < 0 || out < 0 || err < 0 || chdir(paths.work.c_str()) != 0)
      _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Sanitizer settings of the test run pass through to the programs, but
    // leak checking does not: the tools keep some data until they exit.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    std::string ubsan = getenv("UBSAN_OPTIONS") ? getenv("UBSAN_OPTIONS") : "";
    // The two sanitizer settings were copied into strings above, since clearenv may invalidate
    // what getenv returned.
    clearenv();
    setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("detect_leaks=0").c_str(), 1);
    if (!ubsan.empty())
      setenv("UBSAN_OPTIONS", ubsan.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("TMPDIR", paths.work.c_str(), 1);
    // The step's own settings come last, so they can replace or remove any of the defaults above.
    for (auto &[name, value] : step.environment) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // The pointers borrow the step's strings, which live until execv replaces the process, and the
    // list must end in a null pointer.
    std::vector<char *> argv;
    for (auto &word : step.argv)
      argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  Outcome outcome;
  int wait_status = 0;
  // Poll often: most steps end within milliseconds.
  constexpr int poll_microseconds = 2000, limit_polls = 60 * 1000000 / poll_microseconds;
  // The limit is 60,000,000 / 2,000 = 30,000 polls, about a minute of sleeping.
  for (int polls = 0;; ++polls) {
    pid_t done = waitpid(child, &wait_status, WNOHANG);
    if (done == child)
      break;
    if (polls >= limit_polls) {
      kill(child, SIGKILL);
      // This wait blocks and collects the killed child. Its status then reports SIGKILL, so a step
      // that ran out of time usually has signal set as well.
      waitpid(child, &wait_status, 0);
      outcome.timed_out = true;
      break;
    }
    usleep(poll_microseconds);
  }
  if (WIFEXITED(wait_status))
    outcome.status = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status))
    outcome.signal = WTERMSIG(wait_status);
  bool ok;
  outcome.out = read_file(prefix + ".out", ok);
  outcome.err = read_file(prefix + ".err", ok);
  return outcome;
}

// The text gathers a newline with every line; for a stream marked as having no final newline the
// last character is cut off, so "abc\n" is compared as "abc".
std::string expected_text(const ExpectedStream &stream)
{
  if (stream.final_newline || stream.text.empty())
    return stream.text;
  return stream.text.substr(0, stream.text.size() - 1);
}

// The byte count and the mark for a missing final newline bring out differences that the printed
// text would hide.
void show(const char *title, const std::string &text)
{
  fprintf(stderr, "--- %s (%zu bytes)\n%s%s", title, text.size(), text.c_str(),
          !text.empty() && text.back() != '\n' ? "\n[no final newline]\n" : "");
}

// Makes all the comparisons before it returns, so one run reports everything wrong with a step,
// then prints the command and the streams.
bool check_step(const Step &step, const Outcome &outcome)
{
  bool passed = true;
  // The heading is printed with the first failure only, and later ones are added to the same line.
  auto fail = [&](const std::string &what) {
    if (passed)
      fprintf(stderr, "step at line %d failed:", step.line);
    fprintf(stderr, " %s", what.c_str());
    passed = false;
  };
  if (outcome.timed_out)
    fail("timed out;");
  if (outcome.signal)
    fail("killed by signal " + std::to_string(outcome.signal) + ";");
  else if (outcome.status != step.status)
    fail("exit status " + std::to_string(outcome.status) + ", expected " + std::to_string(step.status) + ";");
  bool out_differs = step.out.checked && outcome.out != expected_text(step.out);
  bool err_differs = step.err.checked && outcome.err != expected_text(step.err);
  if (out_differs)
    fail("standard output differs;");
  if (err_differs)
    fail("standard error differs;");
  std::vector<std::string> file_failures;
  for (auto &check : step.files) {
    bool have_actual, have_expected;
    std::string actual = read_file(check.name, have_actual);
    std::string expected = read_file(check.expected_path, have_expected);
    // An expected file that cannot be read is an error in the case, not a failure of the program,
    // so the run ends.
    if (!have_expected)
      die("cannot read expected file " + check.expected_path);
    if (!have_actual || actual != expected) {
      fail("file " + check.name + (have_actual ? " differs;" : " missing;"));
    }
  }
  if (passed)
    return true;
  fprintf(stderr, "\ncommand:");
  for (auto &word : step.argv)
    fprintf(stderr, " %s", word.c_str());
  fprintf(stderr, "\n");
  if (out_differs) {
    show("expected standard output", expected_text(step.out));
    show("actual standard output", outcome.out);
  }
  // Standard error is shown for every failed step, as it may hold the program's own account of a
  // wrong status or a missing file.
  if (err_differs || !passed) {
    show("expected standard error", step.err.checked ? expected_text(step.err) : "[not checked]");
    show("actual standard error", outcome.err);
  }
  return false;
}

std::string make_work_directory()
{
  const char *base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/e2e.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable copy with a terminator.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    die("cannot make a work directory: " + std::string(strerror(errno)));
  return buffer.data();
}

void remove_tree(const std::string &path)
{
  std::string command = "rm -rf '" + path + "'";
  // A directory that cannot be removed gives a message only and does not change the result of the
  // case.
  if (system(command.c_str()) != 0)
    fprintf(stderr, "e2e_runner: could not remove %s\n", path.c_str());
}

} // namespace

// Runs the steps of one case in order and exits 0 if all pass, 1 if one fails and 2 through die().
int main(int argc, char **argv)
{
  if (argc < 2)
    die("usage: e2e_runner CASE --bin DIR --fixtures DIR --data DIR --source DIR");
  Paths paths;
  std::string case_path = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--bin")
      paths.bin = argv[i + 1];
    else if (flag == "--fixtures")
      paths.fixtures = argv[i + 1];
    else if (flag == "--data")
      paths.data = argv[i + 1];
    else if (flag == "--source")
      paths.source = argv[i + 1];
    else
      die("unknown option " + flag);
  }
  // Must come before parsing, which already puts the work directory in place of %T.
  paths.work = make_work_directory();
  auto steps = parse_case(case_path, paths);
  bool passed = true;
  // Stops at the first failure, since later steps may need files that the failed one should have
  // written.
  for (size_t i = 0; i < steps.size() && passed; ++i)
    passed = check_step(steps[i], run_step(steps[i], paths, int(i)));
  // After a failure the directory stays, with the step files and whatever the programs wrote, and
  // its path is printed.
  if (passed)
    remove_tree(paths.work);
  else
    fprintf(stderr, "work directory kept: %s\n", paths.work.c_str());
  return passed ? 0 : 1;
}
