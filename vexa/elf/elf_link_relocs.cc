// An input section's relocations as host records for the link, with the
// optional cache and its memory budget; the walk over every relocation
// section of an input for the back end's scan; copying relocations into an
// output relocation section; the rules for relocations against discarded
// sections.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_link_hooks.h"

using namespace vexa_elf_detail;

namespace vexa_elf_detail {

void note_index_bound(elf_section_extra *x, uint64_t largest) {
  uint64_t bound = largest + 1;
  if (bound <= UINT32_MAX && bound > x->relocs_index_bound) x->relocs_index_bound = uint32_t(bound);
}

}  // namespace vexa_elf_detail

namespace {

// The largest symbol index of ELF64 RELA records laid out as the host's
// (aligned or not), copied to `copy` on the way when `copying`: four
// running maxima, for the loads to overlap. The index is the high half of
// r_info, so the largest word holds the largest index: the words are
// compared whole and the index taken once.
template <bool copying = false>
uint64_t largest_index64(const void *records, size_t count, Elf_Internal_Rela *copy = nullptr) {
  constexpr size_t record = sizeof(Elf_Internal_Rela);
  const auto *bytes = static_cast<const vexa_byte *>(records);
  auto index = [bytes](size_t i) {
    uint64_t r_info;
    memcpy(&r_info, bytes + i * record + offsetof(Elf_Internal_Rela, r_info), sizeof r_info);
    return r_info;
  };
  // By value, so that the maxima stay in registers.
  auto larger = [](uint64_t x, uint64_t y) { return x < y ? y : x; };
  uint64_t a = 0, b = 0, c = 0, d = 0;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    if constexpr (copying) memcpy(&copy[i], bytes + i * record, 4 * record);
    a = larger(a, index(i));
    b = larger(b, index(i + 1));
    c = larger(c, index(i + 2));
    d = larger(d, index(i + 3));
  }
  for (; i < count; ++i) {
    if constexpr (copying) memcpy(&copy[i], bytes + i * record, record);
    a = larger(a, index(i));
  }
  return larger(larger(a, b), larger(c, d)) >> 32;
}

// Decodes one relocation header into `out`, with its largest symbol index;
// false with the message given.
bool read_reloc_header(vexa *input, asection *section, const Elf_Internal_Shdr *hdr, Elf_Internal_Rela *out,
                       uint64_t *largest_out) {
  const elf_class_ops *ops = elf_class_ops_of(input);
  void (*swap)(vexa *, const vexa_byte *, Elf_Internal_Rela *);
  if (hdr->sh_entsize == ops->rel_bytes)
    swap = ops->swap_reloc_in;
  else if (hdr->sh_entsize == ops->rela_bytes)
    swap = ops->swap_reloca_in;
  else {
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  temporary_bytes bytes{};
  if (!read_temporary(input, hdr->sh_offset, hdr->sh_size, &bytes)) return false;
  elf_file_data *data = elf_data_of(input);
  uint64_t symbols = data->symtab_hdr.sh_size / ops->sizeof_sym;
  bool class64 = ops->elf_class == ELFCLASS64;
  bool ok = true;
  size_t count = (size_t)(hdr->sh_size / hdr->sh_entsize);
  // A little-endian 64-bit RELA entry on a little-endian host is the host
  // record itself: copied as it is.
  bool as_host_records = swap == vexa_elf64_swap_reloca_in && ops->internal_relocs_per_external == 1 &&
                         sizeof(Elf_Internal_Rela) == 24 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ &&
                         input->target->header_byteorder == vexa_endian_little;
  size_t stride = ops->internal_relocs_per_external;
  unsigned shift = class64 ? 32 : 8;
  // The largest index, for the checks: a sound table needs no other look.
  uint64_t largest = 0;
  if (as_host_records) {
    largest = largest_index64<true>(bytes.data, count, out);
  } else {
    for (size_t i = 0; i < count; ++i) {
      swap(input, bytes.data + i * hdr->sh_entsize, &out[i * stride]);
      largest = std::max(largest, out[i * stride].r_info >> shift);
    }
  }
  // Without a symbol table only index 0 may be named.
  bool no_table = data->symtab_hdr.sh_size == 0;
  uint64_t limit = no_table ? 1 : symbols;
  for (size_t i = 0; largest >= limit && i < count; ++i) {
    const Elf_Internal_Rela *r = &out[i * stride];
    uint64_t index = r->r_info >> shift;
    if (index < limit) continue;
    if (no_table)
      _vexa_emit_error_message(
          "%pB: non-zero symbol index (%#lx) for offset %#lx in section `%pA' when the object file has no symbol "
          "table",
          input, (unsigned long)index, (unsigned long)r->r_offset, section);
    else
      _vexa_emit_error_message("%pB: bad reloc symbol index (%#lx >= %#lx) for offset %#lx in section `%pA'", input,
                               (unsigned long)index, (unsigned long)symbols, (unsigned long)r->r_offset, section);
    ok = false;
    break;
  }
  release_temporary(&bytes);
  if (!ok) vexa_set_error(vexa_err_value_invalid);
  *largest_out = std::max(*largest_out, largest);
  return ok;
}

size_t header_entries(const Elf_Internal_Shdr *hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? (size_t)(hdr->sh_size / hdr->sh_entsize) : 0;
}

}  // namespace

Elf_Internal_Rela *vexa_elf_link_read_internal_relocs(vexa *input, vexa_link_info *info, asection *section, void *,
                                                      Elf_Internal_Rela *internal, bool keep) {
  elf_section_extra *x = elf_section_extra_of(section);
  if (x == nullptr) return nullptr;
  if (x->cached_relocs != nullptr) return x->cached_relocs;
  const elf_class_ops *ops = elf_class_ops_of(input);
  size_t rel = header_entries(x->rel.hdr), rela = header_entries(x->rela.hdr);
  size_t count = (rel + rela) * ops->internal_relocs_per_external;
  if (count == 0) return nullptr;
  uint64_t bytes;
  if (!multiply_fits(count, sizeof(Elf_Internal_Rela), &bytes) ||
      (!vexa_table_fits_file(input, (x->rel.hdr != nullptr ? x->rel.hdr->sh_size : 0) +
                                        (x->rela.hdr != nullptr ? x->rela.hdr->sh_size : 0)))) {
    vexa_set_error(vexa_err_file_oversized);
    return nullptr;
  }
  Elf_Internal_Rela *array = internal;
  bool allocated = false;
  if (array == nullptr) {
    array = static_cast<Elf_Internal_Rela *>(keep ? vexa_pool_alloc(input, bytes) : vexa_heap_alloc(bytes));
    if (array == nullptr) return nullptr;
    allocated = true;
    if (keep && info != nullptr) info->cache_size += bytes;
  }
  uint64_t largest = 0;
  bool ok = (rel == 0 || read_reloc_header(input, section, x->rel.hdr, array, &largest)) &&
            (rela == 0 || read_reloc_header(input, section, x->rela.hdr, array + rel * ops->internal_relocs_per_external,
                                            &largest));
  if (!ok) {
    if (allocated) {
      if (keep)
        vexa_pool_release_to(input, array);
      else
        free(array);
    }
    return nullptr;
  }
  vexa_elf_detail::note_index_bound(x, largest);
  if (keep) x->cached_relocs = array;
  return array;
}

bool vexa_elf_link_view_relocs(vexa *input, asection *section, elf_reloc_view *out) {
  *out = {};
  elf_section_extra *x = elf_section_extra_of(section);
  if (x == nullptr || header_entries(x->rel.hdr) != 0 || x->rela.hdr == nullptr) return false;
  const Elf_Internal_Shdr *hdr = x->rela.hdr;
  const elf_class_ops *ops = elf_class_ops_of(input);
  if (ops->elf_class != ELFCLASS64 || ops->swap_reloca_in != vexa_elf64_swap_reloca_in ||
      ops->internal_relocs_per_external != 1 || hdr->sh_entsize != ops->rela_bytes ||
      sizeof(Elf_Internal_Rela) != 24 || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ ||
      input->target->header_byteorder != vexa_endian_little || !vexa_table_fits_file(input, hdr->sh_size))
    return false;
  temporary_bytes bytes{};
  if (!read_temporary(input, hdr->sh_offset, hdr->sh_size, &bytes)) return false;
  size_t count = (size_t)(hdr->sh_size / hdr->sh_entsize);
  auto *records = reinterpret_cast<const Elf_Internal_Rela *>(bytes.data);
  bool aligned = reinterpret_cast<uintptr_t>(bytes.data) % alignof(Elf_Internal_Rela) == 0;
  // A table the scan already read needs no second walk.
  uint64_t largest = x->relocs_index_bound != 0 ? x->relocs_index_bound - 1 : aligned ? largest_index64(records, count) : 0;
  elf_file_data *data = elf_data_of(input);
  uint64_t limit = data->symtab_hdr.sh_size == 0 ? 1 : data->symtab_hdr.sh_size / ops->sizeof_sym;
  if (!aligned || largest >= limit) {
    release_temporary(&bytes);
    return false;
  }
  vexa_elf_detail::note_index_bound(x, largest);
  *out = {records, count, largest, bytes.base, bytes.length};
  return true;
}

void vexa_elf_link_release_reloc_view(elf_reloc_view *view) {
  temporary_bytes bytes{reinterpret_cast<const vexa_byte *>(view->records), view->base, view->length};
  release_temporary(&bytes);
  *view = {};
}

bool vexa_elf_may_cache_link_data(vexa_link_info *info) {
  const elf_backend_data *bed = link_backend(info);
  if ((bed != nullptr && (bed->flags & ELF_BACKEND_MAP_CONTENTS) != 0) || !info->keep_memory) return false;
  if (info->max_cache_size == ~uint64_t(0)) return true;
  // The budget counts the relocations cached so far.
  if (info->cache_size >= info->max_cache_size) {
    info->keep_memory = 0;
    return false;
  }
  return true;
}

namespace {

// The scan reads most sections first, and what it reads is kept for
// relaxation and the final link. A little-endian 64-bit RELA table of a
// mapped input on a little-endian host is the host records themselves:
// one copy of the mapped bytes, kept as the reader would keep it. Null
// whenever the reader could say more (a bound, an index, another layout),
// so that it runs and reports as ever.
Elf_Internal_Rela *keep_host_records(vexa *input, vexa_link_info *info, elf_section_extra *x) {
  const elf_class_ops *ops = elf_class_ops_of(input);
  const Elf_Internal_Shdr *hdr = x->rela.hdr;
  if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ || input->target->header_byteorder != vexa_endian_little ||
      ops->elf_class != ELFCLASS64 || ops->internal_relocs_per_external != 1 ||
      sizeof(Elf_Internal_Rela) != 24 || x->rel.hdr != nullptr || hdr == nullptr ||
      hdr->sh_entsize != ops->rela_bytes || hdr->sh_entsize == ops->rel_bytes ||
      ops->swap_reloca_in != vexa_elf64_swap_reloca_in)
    return nullptr;
  size_t count = (size_t)(hdr->sh_size / hdr->sh_entsize);
  size_t bytes = count * sizeof(Elf_Internal_Rela);
  // Bytes inside the readable bound also fit the file.
  if (count == 0 || !vexa_readable_bound(input).holds(hdr->sh_offset, hdr->sh_size)) return nullptr;
  const vexa_byte *view = vexa_file_view(input, hdr->sh_offset, hdr->sh_size);
  if (view == nullptr) return nullptr;
  auto *array = static_cast<Elf_Internal_Rela *>(vexa_pool_alloc(input, bytes));
  if (array == nullptr) return nullptr;
  // The largest symbol index, within the table (index 0 only without one).
  const Elf_Internal_Shdr &symtab = elf_data_of(input)->symtab_hdr;
  uint64_t limit = symtab.sh_size == 0 ? 1 : symtab.sh_size / ops->sizeof_sym;
  uint64_t largest = largest_index64<true>(view, count, array);
  if (largest >= limit) {
    vexa_pool_release_to(input, array);
    return nullptr;
  }
  if (info != nullptr) info->cache_size += bytes;
  vexa_elf_detail::note_index_bound(x, largest);
  x->cached_relocs = array;
  return array;
}

Elf_Internal_Rela *read_relocs_for_scan(vexa *input, vexa_link_info *info, asection *section, bool keep) {
  elf_section_extra *x = elf_section_extra_of(section);
  if (keep && x != nullptr && x->cached_relocs == nullptr)
    if (Elf_Internal_Rela *kept = keep_host_records(input, info, x)) return kept;
  return vexa_elf_link_read_internal_relocs(input, info, section, nullptr, nullptr, keep);
}

}  // namespace

bool vexa_elf_for_each_input_reloc_section(vexa *input, vexa_link_info *info,
                                           bool (*action)(vexa *, vexa_link_info *, asection *,
                                                          const Elf_Internal_Rela *)) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (elf_is_shared_library(input) || htab == nullptr || !vexa_is_elf(input) ||
      (elf_data_of(input)->bits & ELF_FILE_TARGET_ID_MASK) != (htab->target_id & ELF_FILE_TARGET_ID_MASK))
    return true;
  const elf_backend_data *bed = elf_backend_of(input);
  if (info->output != nullptr &&
      !(bed->inputs_compatible != nullptr ? bed->inputs_compatible(input->target, info->output->target)
                                          : vexa_elf_same_target_relocs(input->target, info->output->target)))
    return true;
  bool strip_debug = info->strip_mode == vexa_strip_all || info->strip_mode == vexa_strip_debugger;
  for (asection *s = input->sections; s != nullptr; s = s->next) {
    if ((s->flags & (VEXA_SEC_ALLOC | VEXA_SEC_RELOC)) != (VEXA_SEC_ALLOC | VEXA_SEC_RELOC) ||
        (s->flags & VEXA_SEC_EXCLUDE) != 0 || s->reloc_count == 0 ||
        (strip_debug && (s->flags & VEXA_SEC_DEBUGGING) != 0) ||
        (s->output_section != nullptr && vexa_is_abs_section(s->output_section)))
      continue;
    bool keep = vexa_elf_may_cache_link_data(info);
    Elf_Internal_Rela *relocs = read_relocs_for_scan(input, info, s, keep);
    if (relocs == nullptr) return false;
    bool ok = action(input, info, s, relocs);
    if (elf_section_extra_of(s)->cached_relocs != relocs) free(relocs);
    if (!ok) return false;
  }
  return true;
}

namespace {

bool run_scan_hook(vexa *input, vexa_link_info *info, asection *section, const Elf_Internal_Rela *relocs) {
  return elf_backend_of(input)->scan_relocs(input, info, section, relocs);
}

}  // namespace

bool vexa_elf_scan_all_relocs(vexa *input, vexa_link_info *info) {
  if (!vexa_is_elf(input) || elf_backend_of(input)->scan_relocs == nullptr) return true;
  return vexa_elf_for_each_input_reloc_section(input, info, run_scan_hook);
}

bool vexa_elf_input_relocs_agree(const vexa_target_vector *input, const vexa_target_vector *output) {
  if (input == output) return true;
  if (input->flavour != vexa_flavour_elf || output->flavour != vexa_flavour_elf || input->format_extra == nullptr ||
      output->format_extra == nullptr)
    return false;
  auto *a = static_cast<const elf_backend_data *>(input->format_extra);
  auto *b = static_cast<const elf_backend_data *>(output->format_extra);
  return a->arch_id == b->arch_id && a->inputs_compatible == b->inputs_compatible;
}

unsigned vexa_elf_discarded_reloc_action(asection *section) {
  if ((section->flags & VEXA_SEC_DEBUGGING) != 0) return 2;
  const char *name = section->name;
  // Several .eh_frame sections are not a thing of these back ends.
  if (strcmp(name, ".eh_frame") == 0) return 0;
  if (strcmp(name, ".sframe") == 0 || strcmp(name, ".gcc_except_table") == 0) return 0;
  return 3;
}
