// Runs the object copy over arbitrary bytes. The first byte chooses the
// strip mode, the second the output format, a compression request and a few
// options; the rest is the input, read through a caller stream. The output
// goes to a scratch file.
// Gap filling is left out: its cost follows the addresses the input gives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "tools/copier.h"
#include "vexa/vexa.h"

namespace {

constexpr size_t option_bytes = 2;
const char *const output_targets[] = {"elf64-littleriscv", "elf32-littleriscv", "binary", "srec",
                                      "ihex", "verilog", "tekhex", "symbolsrec"};
// What --compress-debug-sections and --decompress-debug-sections request:
// the compressed-section header readers, inflation and each conversion.
const copier_compression compressions[] = {compression_unset, compression_decompress, compression_zlib_gabi,
                                           compression_zlib_quarn, compression_zstd, compression_unset,
                                           compression_decompress, compression_zlib_gabi};

const std::string &scratch_path()
{
  static const std::string path = "/tmp/copier-fuzz-" + std::to_string(getpid());
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool started = [] {
    vexa_initialise_library();
    copier_settings_begin();
    return true;
  }();
  (void)started;
  if (size < option_bytes)
    return 0;
  copier_settings_reset();
  copier_config.strip_mode = copier_strip_mode(data[0] & 0x07);
  copier_config.merge_notes = data[0] & 0x08;
  copier_config.extract_symbol = data[0] & 0x10;
  copier_config.discard_mode = copier_discard_mode((data[0] >> 5) % 3);
  const char *target = output_targets[data[1] & 0x07];
  copier_config.keep_file_symbols = data[1] & 0x10;
  if (data[1] & 0x20)
    add_remove_section_request(".debug*");
  copier_config.compression = compressions[((data[1] >> 5) & 0x06) | ((data[1] >> 3) & 0x01)];

  input_bytes in{data + option_bytes, size - option_bytes};
  vexa *input = open_fuzz_input(&in, nullptr);
  if (!input)
    return 0;
  set_input_request_flags(input);
  if (vexa_recognise_format(input, vexa_format_object, nullptr)) {
    if (vexa *output = vexa_open_for_write(scratch_path().c_str(), target)) {
      if (copy_one_object(input, output, nullptr))
        vexa_close_file(output);
      else
        vexa_close_without_writing(output);
    }
  }
  vexa_close_without_writing(input);
  unlink(scratch_path().c_str());
  return 0;
}
