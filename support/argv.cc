#include "support/argv.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/char_class.h"

namespace {

// A backslash inside double quotes escapes only these, as in the shell.
bool escapable_in_double_quotes(char c)
{
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n' || c == '\0';
}

// Collects one word starting at text into buffer; returns the position after it.
const char *collect_word(const char *text, char *buffer)
{
  bool single_quoted = false, double_quoted = false, escaped = false;
  char *out = buffer;
  for (; *text != '\0'; ++text) {
    char c = *text;
    if (char_is_space(static_cast<unsigned char>(c)) && !single_quoted && !double_quoted && !escaped)
      break;
    if (escaped) {
      escaped = false;
      if (c != '\n')
        *out++ = c;
    } else if (c == '\\' && !single_quoted) {
      if (!double_quoted || escapable_in_double_quotes(text[1]))
        escaped = true;
      else
        *out++ = c;
    } else if (single_quoted) {
      if (c == '\'')
        single_quoted = false;
      else
        *out++ = c;
    } else if (double_quoted) {
      if (c == '"')
        double_quoted = false;
      else
        *out++ = c;
    } else if (c == '\'') {
      single_quoted = true;
    } else if (c == '"') {
      double_quoted = true;
    } else {
      *out++ = c;
    }
  }
  *out = '\0';
  return text;
}

const char *skip_space(const char *text)
{
  while (char_is_space(static_cast<unsigned char>(*text)))
    ++text;
  return text;
}

// Copies exactly count entries, so a caller's vector need not be terminated at count.
char **copy_vector(char *const *vector, int count)
{
  char **copy = static_cast<char **>(checked_malloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
  for (int i = 0; i < count; ++i)
    copy[i] = vector[i] ? checked_strdup(vector[i]) : nullptr;
  copy[count] = nullptr;
  return copy;
}

// The whole file as a NUL-terminated heap text, or null when it cannot be read.
char *read_whole_file(const char *name)
{
  FILE *stream = fopen(name, "r");
  if (!stream)
    return nullptr;
  char *buffer = nullptr;
  long size;
  if (fseek(stream, 0, SEEK_END) == 0 && (size = ftell(stream)) >= 0 && fseek(stream, 0, SEEK_SET) == 0) {
    buffer = static_cast<char *>(checked_malloc(static_cast<size_t>(size) + 1));
    size_t length = fread(buffer, 1, static_cast<size_t>(size), stream);
    // A short read is fine (the file shrank); only a stream error is a failure.
    if (length != static_cast<size_t>(size) && ferror(stream)) {
      free(buffer);
      buffer = nullptr;
    } else {
      buffer[length] = '\0';
    }
  }
  fclose(stream);
  return buffer;
}

}  // namespace

char **argv_split(const char *text)
{
  if (!text)
    return nullptr;
  char *buffer = static_cast<char *>(checked_malloc(strlen(text) + 1));
  size_t capacity = 8, count = 0;
  char **vector = nullptr;
  for (;;) {
    text = skip_space(text);
    if (!vector) {
      vector = static_cast<char **>(checked_malloc(capacity * sizeof(char *)));
      vector[0] = nullptr;
    }
    if (*text == '\0')
      break;
    if (count >= capacity - 1) {
      capacity *= 2;
      vector = static_cast<char **>(checked_realloc(vector, capacity * sizeof(char *)));
    }
    text = collect_word(text, buffer);
    vector[count++] = checked_strdup(buffer);
    vector[count] = nullptr;
  }
  free(buffer);
  return vector;
}

int argv_write(char *const *vector, FILE *stream)
{
  if (!stream)
    return 1;
  for (; vector && *vector; ++vector) {
    const char *word = *vector;
    if (*word == '\0' && fputs("\"\"", stream) == EOF)
      return 1;
    for (; *word; ++word) {
      unsigned char c = static_cast<unsigned char>(*word);
      if ((char_is_space(c) || c == '\\' || c == '\'' || c == '"') && fputc('\\', stream) == EOF)
        return 1;
      if (fputc(c, stream) == EOF)
        return 1;
    }
    if (fputc('\n', stream) == EOF)
      return 1;
  }
  return 0;
}

char **argv_duplicate(char *const *vector)
{
  if (!vector)
    return nullptr;
  return copy_vector(vector, argv_count(vector));
}

void argv_free(char **vector)
{
  if (!vector)
    return;
  for (char **entry = vector; *entry; ++entry)
    free(*entry);
  free(vector);
}

int argv_count(char *const *vector)
{
  int count = 0;
  while (vector && vector[count])
    ++count;
  return count;
}

void expand_response_files(int *argcp, char ***argvp)
{
  int argc = *argcp;
  char **argv = *argvp;
  if (argc < 2)
    return;
  // Bounds self-including files, which would otherwise expand forever.
  int remaining = 2000;
  bool copied = false;
  int i = 1;
  while (i < argc) {
    const char *argument = argv[i];
    if (!argument || argument[0] != '@') {
      ++i;
      continue;
    }
    if (--remaining == 0) {
      fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
      exit_with_cleanup(1);
    }
    const char *name = argument + 1;
    struct stat info;
    if (stat(name, &info) != 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      fprintf(stderr, "%s: error: @-file refers to a directory\n", argv[0]);
      exit_with_cleanup(1);
    }
    char *text = read_whole_file(name);
    if (!text) {
      ++i;
      continue;
    }
    char **words = argv_split(text);
    free(text);
    int word_count = argv_count(words);
    if (!copied) {
      // The caller's vector and strings are never changed or freed.
      argv = copy_vector(argv, argc);
      copied = true;
    }
    free(argv[i]);
    argv = static_cast<char **>(
        checked_realloc(argv, (static_cast<size_t>(argc) + word_count + 1) * sizeof(char *)));
    // Moves the arguments after i and the terminator.
    memmove(argv + i + word_count, argv + i + 1, static_cast<size_t>(argc - i) * sizeof(char *));
    memcpy(argv + i, words, static_cast<size_t>(word_count) * sizeof(char *));
    argc += word_count - 1;
    free(words);
    // The first word read is examined next: it may name a response file too.
  }
  *argcp = argc;
  *argvp = argv;
}
