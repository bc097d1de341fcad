// size: the section-size lister.
#pragma once

int size_main(int argc, char **argv);

// The zero values, berkeley and decimal, are also the defaults that size_settings starts from.
enum size_output_format : int {
  size_format_berkeley = 0,
  size_format_sysv = 1,
  size_format_quarn = 2,
};

enum size_radix : int {
  size_radix_decimal = 0,
  size_radix_octal = 1,
  size_radix_hex = 2,
};
