// NULL-terminated string vectors: splitting text into words with shell-like
// quoting, writing them back, and expanding "@file" response-file arguments.
#pragma once

#include <cstdio>

// The words of text as a new vector; null only when text is null. Whitespace
// separates words; single quotes, double quotes and backslashes quote. An
// empty or blank text gives a vector holding only the terminator. The caller
// frees the vector and its strings (argv_free).
char **argv_split(const char *text);

// Writes each word on its own line, backslash-escaping whitespace, quotes and
// backslashes, an empty word as "". Returns 0, or 1 when stream is null or a
// write fails.
int argv_write(char *const *vector, FILE *stream);

// A deep copy (vector and strings) that the caller frees; null for null.
char **argv_duplicate(char *const *vector);

// Frees every string and the vector; nothing for null.
void argv_free(char **vector);

// Number of strings before the terminator; 0 for null.
int argv_count(char *const *vector);

// Replaces every argument "@name" (argument 0 excepted) by the words of the
// file name, recursively. On the first expansion *argvp becomes a new vector
// owned by the caller (free it with argv_free); the original is left as it
// was. Unreadable or missing files leave the argument alone. A directory, or
// the 2000th "@" argument, ends the program with status 1 after a message.
void expand_response_files(int *argcp, char ***argvp);
