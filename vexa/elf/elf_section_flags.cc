// INPUT_SECTION_FLAGS: a script pattern that takes only input sections
// whose ELF flags hold some names and lack others.
#include <cstring>

#include "vexa/elf/elf_link.h"

namespace {

// The name must match a script's spelling exactly. The value may span several bits, as SHF_MASKOS
// does, and a request for such a name then needs every one of them set.
struct flag_name {
  const char *name;
  uint32_t value;
};

constexpr flag_name generic_flags[] = {
    {"SHF_WRITE", 0x1},          {"SHF_ALLOC", 0x2},      {"SHF_EXECINSTR", 0x4},
    {"SHF_MERGE", 0x10},         {"SHF_STRINGS", 0x20},   {"SHF_INFO_LINK", 0x40},
    {"SHF_LINK_ORDER", 0x80},    {"SHF_OS_NONCONFORMING", 0x100}, {"SHF_GROUP", 0x200},
    {"SHF_TLS", 0x400},          {"SHF_MASKOS", 0x0ff00000},      {"SHF_EXCLUDE", 0x80000000},
};

uint32_t flag_value(vexa_link_info *info, const char *name) {
  const elf_backend_data *bed = info->output != nullptr && vexa_is_elf(info->output) ? elf_backend_of(info->output)
                                                                                      : nullptr;
  // The output's backend is asked before the generic table, so a target's own meaning of a name
  // wins. Zero stands for "not known here", both from the backend and as this function's result.
  if (bed != nullptr && bed->target_section_flag_names != nullptr) {
    flagword value = bed->target_section_flag_names(info, name);
    if (value != 0) return (uint32_t)value;
  }
  for (const flag_name &f : generic_flags)
    if (strcmp(f.name, name) == 0) return f.value;
  return 0;
}

// Works the names out into the request's masks; false after reporting a
// name nobody knows, the request then left to be worked out again.
bool resolve_names(vexa_link_info *info, vexa_flag_request *request) {
  // The masks are gathered locally, so a name that fails halfway leaves the request's own masks
  // untouched.
  uint32_t with = 0, without = 0;
  for (vexa_flag_name *n = request->flag_list; n != nullptr; n = n->next) {
    uint32_t value = flag_value(info, n->name);
    if (value != 0) {
      (n->with ? with : without) |= value;
      n->valid = true;
    } else if (!n->valid) {
      if (info->callbacks != nullptr) info->callbacks->print_message("unrecognized INPUT_SECTION_FLAG %s\n", n->name);
      return false;
    }
  }
  request->only_with_flags |= with;
  request->not_with_flags |= without;
  request->flags_initialized = true;
  return true;
}

}  // namespace

// A null request takes every section. With only_with_flags 0x3 and not_with_flags 0x4, a section
// with flags 0x3 is taken, 0x2 fails the first test and 0x7 the second. A section from a non-ELF
// file counts as having no flags, so it passes only when nothing is required.
bool vexa_elf_parse_section_flag_names(vexa_link_info *info, vexa_flag_request *request, asection *section) {
  if (request == nullptr) return true;
  if (!request->flags_initialized && !resolve_names(info, request)) return false;
  const elf_section_extra *extra =
      section->owner != nullptr && vexa_is_elf(section->owner) ? elf_section_extra_of(section) : nullptr;
  uint64_t flags = extra != nullptr ? extra->own_header.sh_flags : 0;
  return (flags & request->only_with_flags) == request->only_with_flags && (flags & request->not_with_flags) == 0;
}
