// Command-line option parsing: short options, long options after "--" and,
// in long-only form, after a single "-"; argument permutation, POSIXLY_CORRECT
// and unique abbreviations of long names.
//
// Callers use the classic names (getopt, getopt_long, optarg, optind, ...).
// They are macros for quarn_-prefixed symbols, so this parser never clashes
// with the C library's declarations or definitions of the same names; the
// platform headers that declare those are included first for that reason.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// One row of a long-option table; a row with a null name ends the table.
struct option {
  const char *name;
  int has_arg;  // no_argument, required_argument or optional_argument
  int *flag;    // when set, a match stores val here and returns 0
  int val;
};

enum { no_argument = 0, required_argument = 1, optional_argument = 2 };

#define optarg quarn_optarg
#define optind quarn_optind
#define opterr quarn_opterr
#define optopt quarn_optopt
#define getopt quarn_getopt
#define getopt_long quarn_getopt_long
#define getopt_long_only quarn_getopt_long_only

// Argument of the option just returned, or null.
extern char *optarg;
// Next element of the vector to examine; 0 makes the next call start afresh.
extern int optind;
// Non-zero: errors are reported on standard error.
extern int opterr;
// The option that caused the last error; 0 for an unknown or ambiguous long name.
extern int optopt;

// Each returns the next option: its character; for a long option its val, or 0
// after storing val through flag (the row's index goes to *longind when
// longind is set); 1 with optarg set for a non-option in return-in-order mode
// ("-" leading the option string); '?' on an error; ':' for a missing argument
// when the option string begins with ':'; 'W' for "-W name" with an unknown
// name under "W;"; -1 when the options are exhausted, optind then being the
// first non-option. Permutation reorders the pointers of argv in place.
int getopt(int argc, char *const *argv, const char *optstring);
int getopt_long(int argc, char *const *argv, const char *optstring, const option *longopts, int *longind);
int getopt_long_only(int argc, char *const *argv, const char *optstring, const option *longopts,
                     int *longind);
// The common engine; long_only non-zero also accepts long names after one "-".
int getopt_core(int argc, char *const *argv, const char *optstring, const option *longopts, int *longind,
                int long_only);
