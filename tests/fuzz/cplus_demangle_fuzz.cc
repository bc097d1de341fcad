// libFuzzer target for the C++ demangler: every entry point over one input,
// with an option word taken from the first byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/cplus_demangle.h"

namespace {

void discard(const char *, size_t, void *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // Bits of the first byte pick the options; the rest is the name.
  uint8_t selector = data[0];
  uint32_t options = 0;
  if (selector & 0x01) options |= DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2;
  if (selector & 0x02) options |= DEMANGLE_OPT_VERBOSE;
  if (selector & 0x04) options |= DEMANGLE_OPT_TYPES;
  if (selector & 0x08) options |= DEMANGLE_OPT_RETURN_POSTFIX;
  if (selector & 0x10) options |= DEMANGLE_OPT_RETURN_DROP;
  if (selector & 0x20) options |= DEMANGLE_OPT_JAVA;
  if (selector & 0x40) options |= DEMANGLE_OPT_NO_RECURSION_LIMIT;
  std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  const char *text = name.c_str();

  std::free(demangle_cxx(text, options));
  demangle_cxx_to_callback(text, options, discard, nullptr);
  if (selector & 0x80) {
    std::free(demangle_java(text));
    demangle_ctor_kind(text);
    demangle_dtor_kind(text);
  }
  demangle_node *nodes = nullptr;
  demangle_node *root = demangle_cxx_components(text, options, &nodes);
  if (root != nullptr) {
    size_t allocated = 0;
    std::free(demangle_print_components(options, root, 20, &allocated));
    std::free(nodes);
  }
  return 0;
}
