// pevrin: translates code addresses into source file names and line numbers.
#pragma once

#include <cstdint>

struct vexa;

int line_translator_main(int argc, char **argv);

// How one input word names an address: a hexadecimal number, or a symbol
// with an optional "+offset". Symbols may be null.
uint64_t pevrin_parse_address_word(vexa *abfd, struct asymbol **symbols, const char *word,
                                   int demangle_options);
