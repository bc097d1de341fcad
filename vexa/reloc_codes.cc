/*
 * Translates relocation codes to their names and back. Code to name indexes the table directly;
 * name to code is a binary search over an index that the first such lookup sorts by name. The two
 * placeholder names are left out of that index, so a code can yield them but no search finds them.
 */
#include "vexa/reloc_codes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr const char *code_names[vexa_reloc_code_count] = {
    "@@uninitialized@@",
#define NAME_R_(x) "VEXA_RELOC_" #x,
#define NAME_A_(x) "VEXA_ARELOC_" #x,
    VEXA_RELOC_CODE_LIST(NAME_R_, NAME_A_)
#undef NAME_R_
#undef NAME_A_
    "@@overflow: VEXA_RELOC_UNUSED@@",
};

constexpr unsigned first_real_code = 1;
constexpr unsigned real_code_count = VEXA_RELOC_UNUSED - first_real_code;

// Codes 1 .. UNUSED-1 sorted by name, built once for lookups by name.
struct name_index {
  std::array<unsigned short, real_code_count> codes;
  name_index() {
    for (unsigned i = 0; i < real_code_count; i++) codes[i] = (unsigned short)(first_real_code + i);
    std::sort(codes.begin(), codes.end(), [](unsigned a, unsigned b) {
      return strcmp(code_names[a], code_names[b]) < 0;
    });
  }
};

const name_index &sorted_names() {
  static const name_index index;
  return index;
}

}  // namespace

const char *vexa_reloc_code_to_name(vexa_reloc_code_real_type code) {
  // The cast makes a negative code huge, so one comparison refuses both ends.
  if ((unsigned)code >= vexa_reloc_code_count) return nullptr;
  return code_names[code];
}

bool vexa_reloc_code_from_name(const char *name, vexa_reloc_code_real_type *code) {
  if (name == nullptr) return false;
  const auto &codes = sorted_names().codes;
  auto it = std::lower_bound(codes.begin(), codes.end(), name, [](unsigned c, const char *key) {
    return strcmp(code_names[c], key) < 0;
  });
  // The search gives the first name not below the key, possibly a different one.
  if (it == codes.end() || strcmp(code_names[*it], name) != 0) return false;
  if (code != nullptr) *code = (vexa_reloc_code_real_type)*it;
  return true;
}
