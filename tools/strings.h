// strings: the printable-string finder.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vexa/types.h"

int strings_main(int argc, char **argv);

// How UTF-8 sequences are treated.
enum strings_unicode_mode : int {
  unicode_default = 0,  // bytes of the encoding, no sequences
  unicode_locale,       // sequences count and are printed as they are
  unicode_escape,       // printed as \uXXXX
  unicode_invalid,      // sequences end strings
  unicode_hex,          // printed as <0x...>
  unicode_highlight,    // escape form, coloured on a terminal
};

struct strings_settings {
  uint64_t minimum_length = 4;
  bool data_sections_only = false;
  bool print_file_name = false;
  int offset_radix = 0;  // 0: no offsets; else 8, 10 or 16
  bool all_whitespace = false;
  char encoding = 's';   // s S b l B L
  const char *output_separator = nullptr;  // null: a newline
  const char *target = nullptr;
  strings_unicode_mode unicode = unicode_default;
  FILE *output = nullptr;  // null: standard output
};

extern strings_settings strings_config;

// Scans `stream` from its current position when it is given, else the
// `byte_count` bytes of `buffer`; offsets count from `start_offset`.
void print_strings(const char *file_name, FILE *stream, uint64_t start_offset,
                   uint64_t byte_count, const vexa_byte *buffer);
// The same in a UTF-8 mode (single bytes).
void print_unicode_buffer(const char *file_name, uint64_t start_offset, uint64_t byte_count,
                          const vexa_byte *buffer);
void print_unicode_stream(const char *file_name, FILE *stream);
// Prints one UTF-8 sequence in the current mode; its length in bytes.
int print_utf8_sequence(const vexa_byte *sequence);
// The value of a minimum-length text; ends the program when it is no
// usable length.
uint64_t parse_minimum_length(const char *text);
