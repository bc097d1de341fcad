// The nearest-line lookup of COFF objects: stabs, then DWARF (with the
// symbol bias when the first try fails), then the file symbols of the
// symbol table and the sections' line-number arrays.
#include <cstdint>

#include "vexa/descriptor.h"
#include "vexa/dwarf2.h"
#include "vexa/formats/pe_coff.h"
#include "vexa/section.h"
#include "vexa/stabs.h"

namespace vexa_coff {

namespace {

// Beyond this distance from the last function of a section, an address is
// taken not to belong to it.
constexpr vexa_vma function_reach = 0x100;

// The section data of a section of this descriptor, made on first need;
// NULL for a section of another descriptor.
coff_section_data *own_section_data(vexa *abfd, asection *section) {
  if (section->owner != abfd) return coff_section(section);
  return coff_section_or_new(abfd, section);
}

// The file whose first symbol in `section` lies nearest below the address:
// file symbols chain through their values to the next one.
const char *nearest_file_name(vexa *abfd, asection *section, vexa_vma offset) {
  pe_object_data *data = pe_data(abfd);
  const combined_entry_type *entries = data->raw_entries;
  const uint64_t count = data->raw_symbol_count;
  uint64_t file = 0;
  while (file < count && entries[file].u.sym.storage_class != C_FILE) file += entries[file].u.sym.aux_count + 1;
  if (file >= count) return nullptr;
  const char *name = entries[file].u.sym.name;
  const vexa_vma address = offset + section->vma;
  vexa_vma best = ~(vexa_vma)0;
  for (;;) {
    uint64_t at = file + entries[file].u.sym.aux_count + 1;
    while (at < count) {
      const coff_internal_symbol &sym = entries[at].u.sym;
      if (sym.storage_class == C_FILE) return name;
      if (sym.section_number > 0 && coff_section_by_target_index(abfd, sym.section_number) == section) break;
      at += sym.aux_count + 1;
    }
    if (at >= count) return name;
    const vexa_vma start = entries[at].u.sym.value + section->vma;
    if (address >= start && address - start <= best) {
      name = entries[file].u.sym.name;
      best = address - start;
    }
    const uint64_t next = entries[file].u.sym.value;
    if (next >= count || next <= file || entries[next].u.sym.storage_class != C_FILE) return name;
    file = next;
  }
}

// The line base a function's ".bf" record gives: the entry after the
// function's own (past one debugging symbol of section -2) with its first
// aux record's line number; 0 when there is none.
bool function_line_base(vexa *abfd, const coff_symbol *function, unsigned *base) {
  const combined_entry_type *native = function->native;
  if (native == nullptr) return false;
  pe_object_data *data = pe_data(abfd);
  const combined_entry_type *end = data->raw_entries + data->raw_symbol_count;
  const combined_entry_type *next = native + native->u.sym.aux_count + 1;
  if (next < end && next->u.sym.section_number == -2) next += next->u.sym.aux_count + 1;
  if (next >= end || next->u.sym.aux_count == 0 || next + 1 >= end) return false;
  *base = next[1].u.aux.line_number;
  return true;
}

}  // namespace

bool coff_lookup_nearest_line(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                              const char **filename_out, const char **functionname_out, unsigned *line_out,
                              const debug_section_names *debug_sections) {
  pe_object_data *data = pe_data(abfd);
  if (data != nullptr) {
    bool found = false;
    if (!_vexa_stab_find_nearest_line(abfd, symbols, section, offset, &found, filename_out, functionname_out,
                                      line_out, &data->stabs_line_info))
      return false;
    if (found) return true;
    if (_vexa_dwarf_find_nearest_line(abfd, symbols, nullptr, section, offset, filename_out, functionname_out,
                                      line_out, nullptr, debug_sections, &data->dwarf_line_info))
      return true;
    if (data->dwarf_line_info != nullptr) {
      coff_section_data *coff = own_section_data(abfd, section);
      int64_t bias = 0;
      if (coff != nullptr && coff->dwarf_bias_valid) {
        bias = coff->dwarf_bias;
      } else if (symbols != nullptr) {
        bias = vexa_dwarf2_symbol_bias(symbols, &data->dwarf_line_info);
        if (coff != nullptr) {
          coff->dwarf_bias = bias;
          coff->dwarf_bias_valid = true;
        }
      }
      if (bias != 0 && _vexa_dwarf_find_nearest_line(abfd, symbols, nullptr, section, offset + (vexa_vma)bias,
                                                     filename_out, functionname_out, line_out, nullptr,
                                                     debug_sections, &data->dwarf_line_info))
        return true;
    }
  }

  *filename_out = nullptr;
  *functionname_out = nullptr;
  *line_out = 0;
  if (data == nullptr || abfd->target->flavour != vexa_flavour_coff || data->raw_entries == nullptr) return false;

  *filename_out = nearest_file_name(abfd, section, offset);
  if (section->lineno == nullptr) return true;

  // Rising offsets in one section go on from where the last search stopped.
  coff_section_data *coff = coff_section(section);
  unsigned index = 0, line_base = 0;
  vexa_vma function_value = 0;
  if (coff != nullptr && coff->line_index != 0 && coff->line_offset <= offset) {
    index = coff->line_index;
    *functionname_out = coff->line_function;
    function_value = coff->line_function_value;
    line_base = coff->line_base;
  }
  const alent *lines = section->lineno;
  const unsigned count = section->lineno_count;
  bool function_found = *functionname_out != nullptr;
  for (; index < count; ++index) {
    const alent &entry = lines[index];
    if (entry.line_number != 0) {
      if (entry.u.offset > offset) break;
      *line_out = line_base + entry.line_number - 1;
      continue;
    }
    const coff_symbol *function = coff_symbol_of(entry.u.sym);
    if (function->symbol.value > offset) break;
    *functionname_out = function->symbol.name;
    function_value = function->symbol.value;
    function_found = true;
    unsigned base = 0;
    if (function_line_base(abfd, function, &base)) {
      line_base = base;
      *line_out = base;
    }
  }
  if (index == count && function_found && function_value != 0 && offset - function_value > function_reach) {
    *functionname_out = nullptr;
    *line_out = 0;
  }

  coff = own_section_data(abfd, section);
  if (coff != nullptr) {
    coff->line_offset = offset;
    coff->line_index = index != 0 ? index - 1 : 0;
    coff->line_function = *functionname_out;
    // The function's value too, so that a search resumed past its records
    // still knows how far the address lies beyond it.
    coff->line_function_value = function_value;
    coff->line_base = line_base;
  }
  return true;
}

bool coff_find_nearest_line(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                            const char **filename_out, const char **functionname_out, unsigned *line_out,
                            unsigned *discriminator_out) {
  if (discriminator_out != nullptr) *discriminator_out = 0;
  return coff_lookup_nearest_line(abfd, symbols, section, offset, filename_out, functionname_out, line_out,
                                  dwarf_debug_sections);
}

bool coff_find_inliner_info(vexa *abfd, const char **filename_out, const char **functionname_out,
                            unsigned *line_out) {
  pe_object_data *data = pe_data(abfd);
  if (data == nullptr) return false;
  return _vexa_dwarf_next_inline_caller(abfd, filename_out, functionname_out, line_out, &data->dwarf_line_info);
}

void coff_release_line_lookup(vexa *abfd) {
  pe_object_data *data = pe_data(abfd);
  if (data == nullptr) return;
  vexa_dwarf2_cleanup_debug_info(abfd, &data->dwarf_line_info);
  _vexa_stab_lookup_release(&data->stabs_line_info);
}

}  // namespace vexa_coff
