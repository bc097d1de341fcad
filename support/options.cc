#include "support/options.h"

#include <algorithm>
#include <cstring>

char *optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = '?';

namespace {

enum class ordering_mode { require_order, permute, return_in_order };

struct parser_state {
  bool initialized = false;
  // Rest of the short-option cluster being scanned; null or empty when none.
  char *nextchar = nullptr;
  // The run of non-options skipped so far: [first_nonopt, last_nonopt).
  int first_nonopt = 1;
  int last_nonopt = 1;
  ordering_mode ordering = ordering_mode::permute;
  bool posixly_correct = false;
};

parser_state state;

char empty_text[] = "";

bool is_nonoption(const char *element) { return element[0] != '-' || element[1] == '\0'; }

// Moves the skipped non-options [first, last) after the options [last, optind)
// that followed them, each group keeping its order.
void exchange(char **argv)
{
  std::rotate(argv + state.first_nonopt, argv + state.last_nonopt, argv + optind);
  state.first_nonopt += optind - state.last_nonopt;
  state.last_nonopt = optind;
}

// Returns the option string without its mode character.
const char *initialize(const char *optstring)
{
  state.first_nonopt = state.last_nonopt = optind;
  state.nextchar = nullptr;
  state.posixly_correct = getenv("POSIXLY_CORRECT") != nullptr;
  if (optstring[0] == '-') {
    state.ordering = ordering_mode::return_in_order;
    ++optstring;
  } else if (optstring[0] == '+') {
    state.ordering = ordering_mode::require_order;
    ++optstring;
  } else if (state.posixly_correct) {
    state.ordering = ordering_mode::require_order;
  } else {
    state.ordering = ordering_mode::permute;
  }
  state.initialized = true;
  return optstring;
}

bool in_optstring(const char *optstring, char c) { return c != '\0' && strchr(optstring, c) != nullptr; }

struct long_match {
  const option *found = nullptr;
  int index = -1;
  bool ambiguous = false;
};

// Looks up [name, name_end): an exact match ends the search, else the first
// row the text abbreviates is kept and a second one makes it ambiguous.
long_match find_long_option(const option *longopts, const char *name, const char *name_end)
{
  long_match match;
  size_t length = static_cast<size_t>(name_end - name);
  for (int index = 0; longopts[index].name; ++index) {
    const option &row = longopts[index];
    if (strncmp(row.name, name, length) != 0)
      continue;
    if (strlen(row.name) == length) {
      match.found = &row;
      match.index = index;
      match.ambiguous = false;
      return match;
    }
    if (!match.found) {
      match.found = &row;
      match.index = index;
    } else {
      match.ambiguous = true;
    }
  }
  return match;
}

const char *find_name_end(const char *name)
{
  while (*name && *name != '=')
    ++name;
  return name;
}

int missing_argument_result(const char *optstring) { return optstring[0] == ':' ? ':' : '?'; }

// Applies a found row: its argument, the index out-parameter and flag/val.
// optind has already moved past the element holding the name. Returns the
// result, or an error character after the message named by the element kind.
int take_long_option(int argc, char **argv, const char *optstring, const long_match &match,
                     const char *name_end, int *longind, bool after_w)
{
  const option &row = *match.found;
  if (*name_end) {
    if (row.has_arg) {
      optarg = const_cast<char *>(name_end + 1);
    } else if (opterr) {
      if (after_w)
        fprintf(stderr, "%s: option `-W %s' doesn't allow an argument\n", argv[0], row.name);
      else if (argv[optind - 1][1] == '-')
        fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n", argv[0], row.name);
      else
        fprintf(stderr, "%s: option `%c%s' doesn't allow an argument\n", argv[0], argv[optind - 1][0],
                row.name);
      state.nextchar = empty_text;
      optopt = row.val;
      return '?';
    }
  } else if (row.has_arg == required_argument) {
    if (optind < argc) {
      optarg = argv[optind++];
    } else {
      if (opterr)
        fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0], argv[optind - 1]);
      state.nextchar = empty_text;
      optopt = row.val;
      return missing_argument_result(optstring);
    }
  }
  state.nextchar = empty_text;
  if (longind)
    *longind = match.index;
  if (row.flag) {
    *row.flag = row.val;
    return 0;
  }
  return row.val;
}

// "-W name" under "W;": name is a long option with the "-W" messages.
int take_w_option(int argc, char **argv, const char *optstring, const option *longopts, int *longind)
{
  unsigned char c = 'W';
  if (*state.nextchar != '\0') {
    optarg = state.nextchar;
    ++optind;
  } else if (optind >= argc) {
    if (opterr)
      fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
    optopt = c;
    return missing_argument_result(optstring);
  } else {
    optarg = argv[optind++];
  }
  const char *name = optarg;
  const char *name_end = find_name_end(name);
  if (longopts) {
    long_match match = find_long_option(longopts, name, name_end);
    if (match.ambiguous) {
      if (opterr)
        fprintf(stderr, "%s: option `-W %s' is ambiguous\n", argv[0], name);
      state.nextchar = empty_text;
      optarg = nullptr;
      optopt = 0;
      return '?';
    }
    if (match.found) {
      // The name's element is already consumed; the argument, if any, is not.
      optarg = nullptr;
      return take_long_option(argc, argv, optstring, match, name_end, longind, true);
    }
  }
  state.nextchar = nullptr;
  return c;
}

}  // namespace

int getopt_core(int argc, char *const *argv_in, const char *optstring, const option *longopts, int *longind,
                int long_only)
{
  // Permutation reorders the caller's pointers; the strings stay untouched.
  char **argv = const_cast<char **>(argv_in);
  if (!optstring)
    optstring = "";
  optarg = nullptr;
  if (optind < 0)
    optind = 0;
  if (optind == 0 || !state.initialized) {
    if (optind == 0)
      optind = 1;
    optstring = initialize(optstring);
  }

  // A cluster left behind by a caller that moved optind past the end is dropped.
  bool in_cluster = state.nextchar && *state.nextchar && optind < argc;
  if (!in_cluster) {
    if (state.last_nonopt > optind)
      state.last_nonopt = optind;
    if (state.first_nonopt > optind)
      state.first_nonopt = optind;

    if (state.ordering == ordering_mode::permute) {
      if (state.first_nonopt != state.last_nonopt && state.last_nonopt != optind)
        exchange(argv);
      else if (state.last_nonopt != optind)
        state.first_nonopt = optind;
      while (optind < argc && is_nonoption(argv[optind]))
        ++optind;
      state.last_nonopt = optind;
    }

    if (optind < argc && strcmp(argv[optind], "--") == 0) {
      ++optind;
      if (state.first_nonopt != state.last_nonopt && state.last_nonopt != optind)
        exchange(argv);
      else if (state.first_nonopt == state.last_nonopt)
        state.first_nonopt = optind;
      state.last_nonopt = argc;
      optind = argc;
    }

    if (optind >= argc) {
      // Leave optind on the non-options so the caller finds them.
      if (state.first_nonopt != state.last_nonopt)
        optind = state.first_nonopt;
      return -1;
    }

    if (is_nonoption(argv[optind])) {
      if (state.ordering == ordering_mode::require_order)
        return -1;
      optarg = argv[optind++];
      return 1;
    }

    state.nextchar = argv[optind] + 1 + (longopts && argv[optind][1] == '-');
  }

  const char *element = argv[optind];
  if (longopts &&
      (element[1] == '-' || (long_only && (element[2] != '\0' || !in_optstring(optstring, element[1]))))) {
    const char *name_end = find_name_end(state.nextchar);
    long_match match = find_long_option(longopts, state.nextchar, name_end);
    if (match.ambiguous) {
      if (opterr)
        fprintf(stderr, "%s: option `%s' is ambiguous\n", argv[0], element);
      state.nextchar = empty_text;
      ++optind;
      optopt = 0;
      return '?';
    }
    if (match.found) {
      ++optind;
      return take_long_option(argc, argv, optstring, match, name_end, longind, false);
    }
    // Long-only mode falls back to the short option of the same letter.
    if (!long_only || element[1] == '-' || !in_optstring(optstring, *state.nextchar)) {
      if (opterr) {
        if (element[1] == '-')
          fprintf(stderr, "%s: unrecognized option `--%s'\n", argv[0], state.nextchar);
        else
          fprintf(stderr, "%s: unrecognized option `%c%s'\n", argv[0], element[0], state.nextchar);
      }
      state.nextchar = empty_text;
      ++optind;
      optopt = 0;
      return '?';
    }
  }

  // Unsigned, so an option byte above 127 never reads as -1.
  unsigned char c = static_cast<unsigned char>(*state.nextchar++);
  const char *spec = in_optstring(optstring, static_cast<char>(c)) ? strchr(optstring, c) : nullptr;
  if (*state.nextchar == '\0')
    ++optind;
  if (!spec || c == ':') {
    if (opterr) {
      if (state.posixly_correct)
        fprintf(stderr, "%s: illegal option -- %c\n", argv[0], c);
      else
        fprintf(stderr, "%s: invalid option -- %c\n", argv[0], c);
    }
    optopt = c;
    return '?';
  }
  if (spec[0] == 'W' && spec[1] == ';')
    return take_w_option(argc, argv, optstring, longopts, longind);
  if (spec[1] == ':') {
    if (spec[2] == ':') {
      if (*state.nextchar != '\0') {
        optarg = state.nextchar;
        ++optind;
      } else {
        optarg = nullptr;
      }
    } else if (*state.nextchar != '\0') {
      optarg = state.nextchar;
      ++optind;
    } else if (optind >= argc) {
      if (opterr)
        fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
      optopt = c;
      c = static_cast<unsigned char>(missing_argument_result(optstring));
    } else {
      optarg = argv[optind++];
    }
    state.nextchar = nullptr;
  }
  return c;
}

int getopt(int argc, char *const *argv, const char *optstring)
{
  return getopt_core(argc, argv, optstring, nullptr, nullptr, 0);
}

int getopt_long(int argc, char *const *argv, const char *optstring, const option *longopts, int *longind)
{
  return getopt_core(argc, argv, optstring, longopts, longind, 0);
}

int getopt_long_only(int argc, char *const *argv, const char *optstring, const option *longopts, int *longind)
{
  return getopt_core(argc, argv, optstring, longopts, longind, 1);
}
