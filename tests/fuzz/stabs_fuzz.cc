// libFuzzer target for the stabs reader, the model walk and its three
// writers. The first two bytes give the size of the entry part (little
// endian); the entries follow, then the string table. The third byte's low
// bit selects big-endian entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debuginfo/stabs_reader.h"
#include "tools/copier_stabs.h"
#include "vexa/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  size_t entry_size = data[0] | (size_t)data[1] << 8;
  bool big_endian = data[2] & 1;
  data += 3;
  size -= 3;
  if (entry_size > size) entry_size = size;
  std::vector<vexa_byte> entries(data, data + entry_size);
  std::vector<char> strings(data + entry_size, data + size);
  strings.push_back('\0');

  static FILE *sink = fopen("/dev/null", "w");
  vexa *descriptor = _vexa_new_descriptor();
  vexa_store_filename(descriptor, "fuzz.o");
  debug_model *model = debug_model_create(descriptor);
  debug_set_filename(model, "fuzz.o");
  stabs_reader_state *state = stabs_begin_reading(model, descriptor, true, nullptr, 0);
  bool fed = stabs_feed_entries(model, state, "fuzz.o", ".stab", entries.data(), entries.size(),
                                big_endian ? vexa_endian_big : vexa_endian_little, strings.data(), strings.size());
  if (stabs_finish_reading(model, state, fed) && fed) {
    print_debug_model(sink, model, descriptor, nullptr, nullptr, false);
    print_debug_model(sink, model, descriptor, nullptr, nullptr, true);
    vexa_byte *symbols = nullptr, *stab_strings = nullptr;
    size_t symbol_size = 0, string_size = 0;
    if (stab_write_sections(descriptor, model, &symbols, &symbol_size, &stab_strings, &string_size)) {
      free(symbols);
      free(stab_strings);
    }
  }
  stabs_clear_recent_entries();
  _vexa_free_descriptor(descriptor);
  return 0;
}
