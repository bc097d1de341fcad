// The ELF final link driver: counts and buffers, the output layout, the
// output symbol table, and the walk over every output section's pieces.
// Input sections are copied and relocated straight into one image of the
// laid-out file; the symbol tables follow it at the end.
#include "vexa/elf/elf_final_link.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/output_buffer.h"
#include "vexa/section.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/elf/elf_stabs.h"
#include "vexa/elf/elf_final_link_symbols.h"
#include "vexa/elf/elf_merge.h"
#include "vexa/elf/elf_strtab.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/elf/elf_write.h"

namespace {

constexpr flagword MERGEABLE = VEXA_SEC_MERGE;

bool emits_relocations(const vexa_link_info *info) {
  return vexa_link_relocatable(info) || info->emit_relocations;
}

bool strips_all(const vexa_link_info *info) { return info->strip_mode == vexa_strip_all; }

// Output symbols held at once when they are written as the buffer fills.
constexpr uint64_t symbol_window = 4096;

void release_output_symbols(elf_final_link_info *flinfo) {
  free(flinfo->symbol_records);
  flinfo->symbol_records = nullptr;
  flinfo->symbol_capacity = flinfo->symbols_flushed = 0;
  free(flinfo->pending_names);
  flinfo->pending_names = nullptr;
  flinfo->pending_name_count = flinfo->pending_name_capacity = 0;
}

// An ELF object of the output's own class and flavour, the inputs the
// per-input work handles.
bool is_elf_object_of_output_class(const vexa *input, const vexa *output) {
  return input != nullptr && vexa_is_elf(input) && !elf_is_shared_library(input) &&
         elf_class_ops_of(input)->elf_class == elf_class_ops_of(output)->elf_class;
}

// Symbols an input contributes to the local work: all of a damaged table,
// else its locals.
// Counts no more than the table holds, and nothing of a table that the
// file cannot hold: the buffers are sized by this.
uint64_t input_local_count(vexa *input) {
  elf_file_data *data = elf_data_of(input);
  const Elf_Internal_Shdr &symtab = data->symtab_hdr;
  unsigned entry = elf_class_ops_of(input)->sizeof_sym;
  if (entry == 0 || !vexa_table_fits_file(input, symtab.sh_size)) return 0;
  uint64_t all = symtab.sh_size / entry;
  if ((data->bits & ELF_FILE_BAD_SYMTAB) != 0) return all;
  return symtab.sh_info < all ? symtab.sh_info : all;
}

uint64_t reloc_header_entries(const Elf_Internal_Shdr *hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

void remove_output_section(vexa *output, asection *section) {
  section->flags |= VEXA_SEC_EXCLUDE;
  if (section->prev != nullptr)
    section->prev->next = section->next;
  else
    output->sections = section->next;
  if (section->next != nullptr)
    section->next->prev = section->prev;
  else
    output->section_last = section->prev;
  section->next = section->prev = nullptr;
  --output->section_count;
}

// Step of the link: attributes and empty group sections leave the output;
// the attributes section is returned when it stays.
asection *prune_output_sections(vexa *output, vexa_link_info *info, bool *removed) {
  const elf_backend_data *bed = elf_backend_of(output);
  asection *attributes = nullptr;
  // The kept name hashes rule out nearly every section without a compare.
  const char *target_name = bed->attr_section_name;
  uint64_t target_hash = target_name != nullptr ? vexa_hash_string(target_name) : 0;
  uint64_t gnu_hash = vexa_hash_string(".gnu.attributes");
  for (asection *o = output->sections, *next; o != nullptr; o = next) {
    next = o->next;
    uint64_t hash = vexa_section_name_hash(o);
    bool is_attributes = (target_name != nullptr && hash == target_hash && strcmp(o->name, target_name) == 0) ||
                         (hash == gnu_hash && strcmp(o->name, ".gnu.attributes") == 0);
    if (is_attributes) {
      for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next)
        if (p->type == vexa_input_section_link_order) p->u.indirect.section->flags &= ~VEXA_SEC_HAS_CONTENTS;
      o->size = vexa_elf_attributes_size(output);
      o->map_head.link_order = nullptr;
      if (o->size == 0) {
        remove_output_section(output, o);
        *removed = true;
      } else {
        attributes = o;
      }
    } else if ((o->flags & VEXA_SEC_GROUP) != 0 && o->size == 0) {
      remove_output_section(output, o);
      *removed = true;
    }
  }
  if (*removed) vexa_move_excluded_section_symbols(output, info);
  return attributes;
}

struct link_maxima {
  uint64_t contents = 0;
  uint64_t external_relocs = 0;
  uint64_t internal_relocs = 0;
  uint64_t symbols = 0;
  uint64_t shndx = 0;
  bool merged = false;
};

// An input section read from its file that runs past the file's end is
// refused before the layout: its claimed size would size the output, its
// image and the buffers that hold its bytes.
bool inputs_within_their_files(vexa *output) {
  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type != vexa_input_section_link_order) continue;
      asection *s = p->u.indirect.section;
      if (s->size == 0 || s->owner == nullptr || s->compress_status != VEXA_COMPRESS_NONE ||
          !_vexa_section_size_exceeds_file(s->owner, s))
        continue;
      _vexa_emit_error_message("%pB: error: section %pA extends past the end of the file", s->owner, s);
      vexa_set_error(vexa_err_file_cut_short);
      return false;
    }
  return true;
}

// Counts the relocations each output section will carry and the largest
// input of every kind, so that the per-input buffers are sized once.
void count_relocations_and_maxima(vexa *output, vexa_link_info *info, link_maxima *max) {
  const elf_backend_data *bed = elf_backend_of(output);
  bool map_contents = (bed->flags & ELF_BACKEND_MAP_CONTENTS) != 0;
  bool emit = emits_relocations(info);
  if (map_contents) max->contents = max->external_relocs = _vexa_minimum_mmap_size;
  // An input's sections mostly follow one another in an output section:
  // its local count is worked out once for a run of them.
  const vexa *counted_input = nullptr;
  uint64_t counted_symbols = 0;
  for (asection *o = output->sections; o != nullptr; o = o->next) {
    elf_section_extra *oextra = elf_section_extra_of(o);
    o->reloc_count = 0;
    for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      uint64_t count = 0, additional = 0;
      if (p->type == vexa_section_reloc_link_order || p->type == vexa_symbol_reloc_link_order) {
        count = 1;
      } else if (p->type == vexa_input_section_link_order) {
        asection *s = p->u.indirect.section;
        s->linker_mark = 1;
        if ((s->flags & MERGEABLE) != 0) max->merged = true;
        bool mappable = map_contents && s->compress_status == VEXA_COMPRESS_NONE &&
                        (s->flags & VEXA_SEC_LINKER_CREATED) == 0 && s->rawsize == s->size;
        if (!mappable) {
          if (s->rawsize > max->contents) max->contents = s->rawsize;
          if (s->size > max->contents) max->contents = s->size;
        }
        vexa *input = s->owner;
        if (input != nullptr && vexa_is_elf(input) && !elf_is_shared_library(input)) {
          elf_file_data *data = elf_data_of(input);
          if (input != counted_input) {
            counted_symbols = input_local_count(input);
            counted_input = input;
          }
          const uint64_t symbols = counted_symbols;
          if (symbols > max->symbols) max->symbols = symbols;
          if (data->symtab_shndx_list != nullptr && symbols > max->shndx) max->shndx = symbols;
          elf_section_extra *extra = elf_section_extra_of(s);
          bool table_fits = true;
          if ((s->flags & VEXA_SEC_RELOC) != 0 && extra != nullptr) {
            uint64_t bytes = (extra->rel.hdr != nullptr ? extra->rel.hdr->sh_size : 0) +
                             (extra->rela.hdr != nullptr ? extra->rela.hdr->sh_size : 0);
            // Tables the file cannot hold fail when they are read; they size
            // nothing, not even the output's relocations.
            table_fits = vexa_table_fits_file(input, bytes);
            if (table_fits) {
              if (!map_contents && bytes > max->external_relocs) max->external_relocs = bytes;
              uint64_t entries = (reloc_header_entries(extra->rel.hdr) + reloc_header_entries(extra->rela.hdr)) *
                                 elf_class_ops_of(input)->internal_relocs_per_external;
              if (entries > max->internal_relocs) max->internal_relocs = entries;
            }
          }
          uint32_t type = extra != nullptr ? extra->own_header.sh_type : 0;
          if (type == SHT_REL || type == SHT_RELA) {
            count = 0;
          } else if (emit) {
            count = table_fits ? s->reloc_count : 0;
            if (bed->hook_67 != nullptr) additional = bed->hook_67(s);
          } else if (bed->hook_66 != nullptr) {
            count = bed->hook_66(info, s);
          }
          if (count != 0 && emit && extra != nullptr) {
            if (extra->rel.hdr != nullptr) oextra->rel.count += (unsigned)(reloc_header_entries(extra->rel.hdr) + additional);
            if (extra->rela.hdr != nullptr)
              oextra->rela.count += (unsigned)(reloc_header_entries(extra->rela.hdr) + additional);
            o->reloc_count += (unsigned)(count + additional);
            continue;
          }
        }
      }
      if (count == 0) continue;
      o->reloc_count += (unsigned)(count + additional);
      if (o->use_rela_p)
        oextra->rela.count += (unsigned)(count + additional);
      else
        oextra->rel.count += (unsigned)(count + additional);
    }
    if (o->reloc_count != 0)
      o->flags |= VEXA_SEC_RELOC;
    else
      o->flags &= ~VEXA_SEC_RELOC;
    if ((o->flags & VEXA_SEC_ALLOC) == 0 && !o->user_set_vma) o->vma = 0;
  }
}

bool adjust_merged_symbol(vexa_link_hash_entry *h, void *data) { return elf_link_adjust_merged_symbol(h, data); }

// The relocation sections of the output, at their final size, and the
// contents kept in memory of sections the layout left without a place.
bool size_relocation_sections(vexa *output) {
  for (asection *o = output->sections; o != nullptr; o = o->next) {
    elf_section_extra *extra = elf_section_extra_of(o);
    if ((o->flags & VEXA_SEC_RELOC) != 0) {
      for (vexa_elf_section_reloc_data *slot : {&extra->rel, &extra->rela}) {
        if (slot->hdr == nullptr) continue;
        uint64_t size = 0;
        if (__builtin_mul_overflow((uint64_t)slot->hdr->sh_entsize, (uint64_t)slot->count, &size) || size > SIZE_MAX) {
          vexa_set_error(vexa_err_out_of_memory);
          return false;
        }
        slot->hdr->sh_size = size;
        slot->hdr->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, size != 0 ? (size_t)size : 1));
        if (slot->hdr->contents == nullptr) return false;
        if (slot->count != 0 && slot->hashes == nullptr) {
          slot->hashes = static_cast<vexa_link_hash_entry **>(
              vexa_heap_alloc_zeroed(sizeof(vexa_link_hash_entry *) * (size_t)slot->count));
          if (slot->hashes == nullptr) return false;
        }
      }
    }
    o->target_index = 0;
    extra->rel.count = 0;
    extra->rela.count = 0;
    Elf_Internal_Shdr *hdr = &extra->own_header;
    if (hdr->sh_offset == elf_offset_unplaced && !elf_is_ctf_name(o->name)) {
      if (hdr->contents != nullptr) VEXA_ABORT();
      // From the output's pool: the writer uses the bytes at its close and
      // nothing else would free them.
      hdr->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(output, hdr->sh_size != 0 ? (size_t)hdr->sh_size : 1));
      if (hdr->contents == nullptr) return false;
    }
  }
  return true;
}

// The end of what the layout placed in the file; with `symtab_empty`,
// .symtab counts as empty, as the symbols written so far lie past it.
uint64_t laid_out_end(const elf_file_data *data, bool symtab_empty) {
  uint64_t end = (uint64_t)data->output->next_file_pos;
  for (unsigned i = 1; i < data->section_count; ++i) {
    const Elf_Internal_Shdr *hdr = data->section_headers[i];
    if (hdr == nullptr || hdr->sh_offset == elf_offset_unplaced || hdr->sh_type == SHT_NOBITS) continue;
    uint64_t size = symtab_empty && hdr == &data->symtab_hdr ? 0 : hdr->sh_size;
    if (hdr->sh_offset + size > end) end = hdr->sh_offset + size;
  }
  return end;
}

constexpr flagword REVERSED_ENTRIES = 0x4000000;

// Where linking the section writes every byte of its place in the image, at
// *at: the plain way of the per-input work, which copies the section's
// bytes there and relocates them in place. False for any other way, whose
// place is zeroed.
bool fills_its_place(const elf_final_link_info *flinfo, const asection *s, uint64_t *at) {
  vexa *output = flinfo->output;
  constexpr flagword other_ways =
      VEXA_SEC_LINKER_CREATED | VEXA_SEC_EXCLUDE | VEXA_SEC_GROUP | VEXA_SEC_MERGE | REVERSED_ENTRIES;
  if (!s->linker_mark || (s->flags & VEXA_SEC_HAS_CONTENTS) == 0 || (s->flags & other_ways) != 0 || s->size == 0 ||
      s->sec_info_type != VEXA_SEC_INFO_NONE || elf_backend_of(output)->hook_83 != nullptr ||
      !is_elf_object_of_output_class(s->owner, output))
    return false;
  const asection *o = s->output_section;
  if (o == nullptr || vexa_is_std_section(o) || o->owner != output || (o->flags & VEXA_SEC_EXCLUDE) != 0 ||
      (o->prev == nullptr && output->sections != o))
    return false;
  const Elf_Internal_Shdr &hdr = elf_section_extra_of(o)->own_header;
  if (hdr.sh_offset == elf_offset_unplaced || hdr.sh_type == SHT_NOBITS) return false;
  unsigned opb = vexa_octets_in_target_byte(output, o);
  if (opb == 0) opb = 1;
  uint64_t start = s->output_offset * opb, size = s->size;
  if (start > hdr.sh_size || size > hdr.sh_size - start) return false;
  uint64_t place = hdr.sh_offset + start;
  if (place > flinfo->image_size || size > flinfo->image_size - place) return false;
  *at = place;
  return true;
}

// Zeroes the bytes of the heap image that no input section fills: headers,
// gaps, padding and what other writers put there later. Places met out of
// order only zero less precisely, never too little: every byte below
// `done` is zeroed or one that is filled.
void zero_unfilled_image(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  vexa_byte *image = flinfo->image;
  uint64_t done = 0;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type != vexa_input_section_link_order) continue;
      const asection *s = p->u.indirect.section;
      uint64_t at = 0;
      if (!fills_its_place(flinfo, s, &at)) continue;
      if (at > done) memset(image + done, 0, (size_t)(at - done));
      if (at + s->size > done) done = at + s->size;
    }
  if (flinfo->image_size > done) memset(image + done, 0, (size_t)(flinfo->image_size - done));
}

// The image of everything the layout placed: the output's own buffer when it
// is a sized output that holds it, else one heap block.
bool make_output_image(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  uint64_t end = laid_out_end(elf_data_of(output), flinfo->flush_when_full);
  uint64_t own_size = 0;
  vexa_byte *own = vexa_output_buffer(output, &own_size);
  if (own != nullptr && own_size >= end) {
    flinfo->image = own;
    flinfo->image_size = end;
    flinfo->image_is_output = true;
    return true;
  }
  if (end > SIZE_MAX) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  flinfo->image = static_cast<vexa_byte *>(vexa_heap_alloc(end != 0 ? (size_t)end : 1));
  flinfo->image_size = end;
  flinfo->image_low = end;
  flinfo->image_high = 0;
  if (flinfo->image == nullptr) return false;
  zero_unfilled_image(flinfo);
  return true;
}

// Writes the part of the heap image that input sections filled, in one write.
bool write_output_image(elf_final_link_info *flinfo) {
  if (flinfo->image_is_output || flinfo->image == nullptr || flinfo->image_low >= flinfo->image_high) return true;
  uint64_t count = flinfo->image_high - flinfo->image_low;
  vexa *output = flinfo->output;
  return vexa_file_seek(output, (file_ptr)flinfo->image_low, SEEK_SET) == 0 &&
         vexa_file_write(flinfo->image + flinfo->image_low, count, output) == (file_ptr)count;
}

// When every write that would follow the image is a data link order (the
// padding between input sections) whose bytes lie in the part of the image
// written out, their bytes go into the image instead: the output ends the
// same, without a seek and a write per order. False leaves them all to
// write_other_orders, which writes over whatever this stored.
bool store_data_orders_in_image(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  if (flinfo->image_is_output || flinfo->image == nullptr || !vexa_writable(output)) return false;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type == vexa_input_section_link_order) {
        vexa *input = p->u.indirect.section->owner;
        if (is_elf_object_of_output_class(input, output) ||
            (input != nullptr && vexa_is_elf(input) && elf_is_shared_library(input)))
          continue;
        return false;
      }
      if (p->type != vexa_data_link_order) return false;
      if (p->size == 0) continue;
      unsigned opb = vexa_octets_in_target_byte(output, o);
      uint64_t location = p->offset * (opb != 0 ? opb : 1), at = (uint64_t)o->filepos + location;
      if ((o->flags & VEXA_SEC_HAS_CONTENTS) == 0 || ((o->flags & VEXA_SEC_IN_MEMORY) != 0 && o->contents != nullptr) ||
          elf_section_extra_of(o)->own_header.sh_offset == elf_offset_unplaced || o->filepos < 0 ||
          location > o->size || p->size > o->size - location || at < flinfo->image_low || at > flinfo->image_high ||
          p->size > flinfo->image_high - at)
        return false;
      vexa_byte *owned = nullptr;
      const vexa_byte *bytes = _vexa_data_link_order_bytes(output, flinfo->info, o, p, &owned);
      if (bytes == nullptr) return false;
      memcpy(flinfo->image + at, bytes, (size_t)p->size);
      free(owned);
    }
  return true;
}

bool start_symbol_table(elf_final_link_info *flinfo, const link_maxima &max) {
  vexa *output = flinfo->output;
  vexa_link_info *info = flinfo->info;
  elf_file_data *data = elf_data_of(output);
  const elf_class_ops *ops = elf_class_ops_of(output);
  output->symcount = 0;
  Elf_Internal_Shdr *symtab = &data->symtab_hdr;
  symtab->sh_type = SHT_SYMTAB;
  symtab->sh_entsize = ops->sizeof_sym;
  symtab->sh_addralign = uint64_t(1) << ops->log2_file_align;
  uint64_t symbols = max.symbols > 20 ? max.symbols : 20;
  flinfo->symbol_capacity = symbols < symbol_window ? symbols : symbol_window;
  flinfo->symbol_records = static_cast<vexa_byte *>(vexa_heap_alloc(ops->sizeof_sym * (size_t)flinfo->symbol_capacity));
  if (flinfo->symbol_records == nullptr) return false;
  if (data->section_count > SHN_LORESERVE_EXTERNAL) flinfo->shndx_buffer = elf_shndx_buffer_needed;
  if (strips_all(info) && !emits_relocations(info)) return true;

  file_ptr offset = data->output->next_file_pos;
  symtab->sh_size = 0;
  vexa_elf_assign_section_file_position(symtab, offset, true, 0);
  // Symbols written as the buffer fills get their names once every name is
  // known; a caller that notes each symbol as written sees it only then.
  // They must lie past the image, which is written after them.
  const vexa_link_callback_table *callbacks = info->callbacks;
  flinfo->flush_when_full = (callbacks == nullptr || callbacks->note_output_symbol == nullptr) &&
                            symtab->sh_offset != elf_offset_unplaced &&
                            symtab->sh_offset >= laid_out_end(data, true);
  Elf_Internal_Sym null_symbol{};
  null_symbol.st_shndx = SHN_UNDEF;
  if (elf_link_output_symbol(flinfo, nullptr, &null_symbol, vexa_und_section_ptr, nullptr) != 1) return false;
  if (!output->target->keep_unused_section_symbols && !emits_relocations(info)) return true;
  const elf_backend_data *bed = elf_backend_of(output);
  bool named = bed->names_local_section_symbols != nullptr && bed->names_local_section_symbols(output);
  bool relocatable = vexa_link_relocatable(info);
  for (unsigned i = 1; i < data->section_count; ++i) {
    asection *o = data->section_headers[i] != nullptr ? data->section_headers[i]->vexa_section : nullptr;
    if (o == nullptr) continue;
    Elf_Internal_Sym sym{};
    sym.st_info = (STB_LOCAL << 4) | STT_SECTION;
    sym.st_shndx = i;
    sym.st_value = relocatable ? 0 : o->vma;
    o->target_index = (int)output->symcount;
    if (elf_link_output_symbol(flinfo, named ? o->name : nullptr, &sym, o, nullptr) != 1) return false;
  }
  return true;
}

bool allocate_scratch(elf_final_link_info *flinfo, const link_maxima &max) {
  auto heap = [](uint64_t count, size_t element) -> void * {
    if (count == 0) return nullptr;
    if (count > SIZE_MAX / element) {
      vexa_set_error(vexa_err_out_of_memory);
      return nullptr;
    }
    return vexa_heap_alloc((size_t)count * element);
  };
  uint64_t symbols = max.symbols > 20 ? max.symbols : 20;
  // The relocation scratch is made by the first section decoded into it.
  flinfo->internal_relocs = nullptr;
  // Each input's locals are read where the input is linked, if no earlier
  // pass kept them: only their sections, and their output indices where
  // something reads them, are held here.
  vexa_link_info *info = flinfo->info;
  const bool indices_read = emits_relocations(info) || !info->resolve_section_groups ||
                            (elf_backend_of(flinfo->output)->flags & ELF_BACKEND_RELOCATE_KEEPS_NONE) == 0;
  if (indices_read) {
    flinfo->symbol_indices = static_cast<uint32_t *>(heap(symbols, sizeof(uint32_t)));
    if (flinfo->symbol_indices == nullptr) return false;
  }
  flinfo->symbol_sections = static_cast<asection **>(heap(symbols, sizeof(asection *)));
  flinfo->symbol_scratch_count = symbols;
  flinfo->relocation_scratch_count = max.internal_relocs;
  return flinfo->symbol_sections != nullptr;
}

// The buffers of the per-input work, given back as soon as every input is
// linked so that the symbol tables written after them find the room.
void release_input_scratch(elf_final_link_info *flinfo) {
  free(flinfo->contents);
  free(flinfo->external_relocs);
  free(flinfo->internal_relocs);
  free(flinfo->external_symbols);
  free(flinfo->local_shndx);
  free(flinfo->internal_symbols);
  free(flinfo->symbol_indices);
  free(flinfo->symbol_sections);
  flinfo->contents = flinfo->external_relocs = flinfo->external_symbols = nullptr;
  flinfo->internal_relocs = nullptr;
  flinfo->local_shndx = nullptr;
  flinfo->internal_symbols = nullptr;
  flinfo->symbol_indices = nullptr;
  flinfo->symbol_sections = nullptr;
  flinfo->contents_capacity = 0;
  flinfo->symbol_scratch_count = 0;
  flinfo->relocation_scratch_count = 0;
}

// The TLS segment's size, from the first TLS output section on; a TLS
// section without contents may not have its size yet.
uint64_t tls_segment_size(vexa *output, elf_link_symbol_table *htab) {
  asection *first = htab->tls_section.section;
  if (first == nullptr) return 0;
  vexa_vma end = first->vma;
  for (asection *s = first; s != nullptr && (s->flags & VEXA_SEC_THREAD_LOCAL) != 0; s = s->next) {
    vexa_size_type size = s->size;
    unsigned opb = vexa_octets_in_target_byte(output, s);
    if (opb == 0) opb = 1;
    if (size == 0 && (s->flags & VEXA_SEC_HAS_CONTENTS) == 0 && s->map_tail.link_order != nullptr) {
      vexa_link_order *o = s->map_tail.link_order;
      size = o->offset * opb + o->size;
    }
    end = s->vma + size / opb;
  }
  if (elf_backend_of(output)->tls_alignment == 1) {
    vexa_vma align = vexa_vma(1) << first->alignment_power;
    end = (end + align - 1) & ~(align - 1);
  }
  return end - first->vma;
}

const char *elf_class_name(unsigned elf_class) {
  switch (elf_class) {
    case ELFCLASSNONE: return "ELFCLASSNONE";
    case ELFCLASS32: return "ELFCLASS32";
    case ELFCLASS64: return "ELFCLASS64";
    default: VEXA_ABORT();
  }
}

// Every input object of the output's class once, at its first section;
// everything else that the image does not hold waits for write_other_orders.
bool link_elf_inputs(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  for (vexa *input = flinfo->info->inputs; input != nullptr; input = input->link.next) input->output_has_begun = 0;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type != vexa_input_section_link_order) continue;
      vexa *input = p->u.indirect.section->owner;
      if (!is_elf_object_of_output_class(input, output) || input->output_has_begun) continue;
      if (!elf_link_input_vexa(flinfo, input)) return false;
      input->output_has_begun = 1;
    }
  return true;
}

// Relocation link orders, data, and inputs of other formats or classes,
// written over the image once it is in the output.
bool write_other_orders(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  vexa_link_info *info = flinfo->info;
  for (asection *o = output->sections; o != nullptr; o = o->next)
    for (vexa_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type == vexa_input_section_link_order) {
        asection *s = p->u.indirect.section;
        vexa *input = s->owner;
        if (is_elf_object_of_output_class(input, output)) continue;
        if (input != nullptr && vexa_is_elf(input) && elf_is_shared_library(input)) continue;
        if (_vexa_default_link_order(output, info, o, p)) continue;
        if (input != nullptr && vexa_is_elf(input)) {
          vexa_set_error(vexa_err_format_mismatch);
          _vexa_emit_error_message("%pB: file class %s incompatible with %s", input,
                                   elf_class_name(elf_class_ops_of(input)->elf_class),
                                   elf_class_name(elf_class_ops_of(output)->elf_class));
        }
        return false;
      }
      if (p->type == vexa_section_reloc_link_order || p->type == vexa_symbol_reloc_link_order) {
        if (!elf_reloc_link_order(output, info, o, p)) return false;
        continue;
      }
      if (!_vexa_default_link_order(output, info, o, p)) return false;
    }
  return true;
}

bool write_symbol_tables(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  elf_file_data *data = elf_data_of(output);
  vexa_elf_strtab_finalize(flinfo->symbol_strings);
  if (!elf_link_flush_symbols(flinfo)) return false;
  release_output_symbols(flinfo);
  if (output->symcount == 0) return true;

  file_ptr offset = (file_ptr)(data->symtab_hdr.sh_offset + data->symtab_hdr.sh_size);
  elf_symtab_shndx_list *shndx = data->symtab_shndx_list;
  uint32_t *words = flinfo->shndx_buffer != elf_shndx_buffer_needed ? flinfo->shndx_buffer : nullptr;
  if (shndx != nullptr && shndx->hdr.sh_name != 0 && words != nullptr) {
    Elf_Internal_Shdr *hdr = &shndx->hdr;
    hdr->sh_type = SHT_SYMTAB_SHNDX;
    hdr->sh_entsize = 4;
    hdr->sh_addralign = 4;
    hdr->sh_size = 4 * (uint64_t)output->symcount;
    offset = vexa_elf_assign_section_file_position(hdr, offset, true, 0);
    if (vexa_file_seek(output, (file_ptr)hdr->sh_offset, SEEK_SET) != 0 ||
        vexa_file_write(words, hdr->sh_size, output) != (file_ptr)hdr->sh_size)
      return false;
  }
  Elf_Internal_Shdr *strtab = &data->strtab_hdr;
  strtab->sh_type = SHT_STRTAB;
  strtab->sh_flags = elf_backend_of(output)->string_section_flags;
  strtab->sh_addr = 0;
  strtab->sh_size = vexa_elf_strtab_size(flinfo->symbol_strings);
  strtab->sh_entsize = 0;
  strtab->sh_link = 0;
  strtab->sh_info = 0;
  strtab->sh_addralign = 1;
  data->output->next_file_pos = vexa_elf_assign_section_file_position(strtab, offset, true, 0);
  return vexa_file_seek(output, (file_ptr)strtab->sh_offset, SEEK_SET) == 0 &&
         vexa_elf_strtab_emit(output, flinfo->symbol_strings);
}

// Linker-made sections of the dynamic object go to their output sections.
bool write_dynamic_object_sections(elf_final_link_info *flinfo, elf_link_symbol_table *htab) {
  vexa *output = flinfo->output;
  vexa_link_info *info = flinfo->info;
  vexa *dynobj = htab->dyn_owner;
  const elf_backend_data *bed = elf_backend_of(output);
  if (bed->write_dynamic_sections != nullptr && !bed->write_dynamic_sections(output, info)) return false;
  for (asection *s = dynobj->sections; s != nullptr; s = s->next) {
    if ((s->flags & VEXA_SEC_HAS_CONTENTS) == 0 || s->size == 0 || (s->flags & VEXA_SEC_LINKER_CREATED) == 0 ||
        s->output_section == nullptr || vexa_is_abs_section(s->output_section))
      continue;
    if (strcmp(s->name, ".stab") == 0 || strcmp(s->name, ".stabstr") == 0 || strcmp(s->name, ".eh_frame_hdr") == 0)
      continue;
    // .dynstr has no contents of its own: its strings come from the pool.
    if (strcmp(s->name, ".dynstr") == 0 && htab->dyn_string_pool != nullptr) {
      file_ptr at = (file_ptr)(elf_section_extra_of(s->output_section)->own_header.sh_offset + s->output_offset);
      if (vexa_file_seek(output, at, SEEK_SET) != 0 || !vexa_elf_strtab_emit(output, htab->dyn_string_pool))
        return false;
      continue;
    }
    if (s->contents == nullptr) continue;
    unsigned opb = vexa_octets_in_target_byte(output, s->output_section);
    if (opb == 0) opb = 1;
    if (!vexa_section_store_bytes(output, s->output_section, s->contents, (file_ptr)(s->output_offset * opb), s->size))
      return false;
  }
  return true;
}

bool adjust_output_relocations(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  const elf_backend_data *bed = elf_backend_of(output);
  for (asection *o = output->sections; o != nullptr; o = o->next) {
    if ((o->flags & VEXA_SEC_RELOC) == 0) continue;
    bool sort = bed->sort_dynamic_relocs == nullptr || bed->sort_dynamic_relocs(o);
    elf_section_extra *extra = elf_section_extra_of(o);
    if (extra->rel.hdr != nullptr && !elf_link_adjust_relocs(output, o, &extra->rel, sort, flinfo->info)) return false;
    if (extra->rela.hdr != nullptr && !elf_link_adjust_relocs(output, o, &extra->rela, sort, flinfo->info))
      return false;
    o->reloc_count = 0;
  }
  return true;
}

bool output_global_symbols(elf_final_link_info *flinfo, bool local_pass) {
  elf_output_walk_info walk{false, local_pass, false, flinfo};
  vexa_link_for_each_symbol(flinfo->info->hash, elf_link_output_extsym, &walk);
  return !walk.failed;
}

// The group sections of a relocatable link that keeps its groups, their
// global signatures' indices known now.
bool write_group_sections(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  if (!vexa_link_relocatable(flinfo->info)) VEXA_ASSERT(vexa_link_relocatable(flinfo->info));
  for (elf_group_signature *note = flinfo->group_signatures; note != nullptr; note = note->next)
    if (note->h->output_index >= 0)
      elf_section_extra_of(note->group)->own_header.sh_info = (uint32_t)note->h->output_index;
  bool failed = false;
  for (asection *o = output->sections; o != nullptr && !failed; o = o->next)
    vexa_elf_write_group_contents(output, o, &failed);
  return !failed;
}

bool write_attributes(vexa *output, asection *attributes) {
  vexa_size_type size = attributes->size;
  vexa_byte *block = static_cast<vexa_byte *>(vexa_heap_alloc(size != 0 ? (size_t)size : 1));
  if (block == nullptr) return false;
  vexa_elf_set_obj_attr_contents(output, block, size);
  vexa_section_store_bytes(output, attributes, block, 0, size);
  free(block);
  return true;
}

// A named symbol whose record waits for its st_name.
bool note_pending_name(elf_final_link_info *flinfo, uint64_t index, uint64_t name) {
  if (flinfo->pending_name_count == flinfo->pending_name_capacity) {
    uint64_t capacity = flinfo->pending_name_capacity != 0 ? flinfo->pending_name_capacity * 2 : 256;
    void *grown = vexa_heap_resize(flinfo->pending_names, sizeof(elf_pending_symbol_name) * (size_t)capacity);
    if (grown == nullptr) return false;
    flinfo->pending_names = static_cast<elf_pending_symbol_name *>(grown);
    flinfo->pending_name_capacity = capacity;
  }
  flinfo->pending_names[flinfo->pending_name_count++] = {index, name};
  return true;
}

// Extended-index words for the first `count` symbols, when they are needed;
// words of symbols not yet written are zero.
bool ensure_shndx_words(elf_final_link_info *flinfo, uint64_t count) {
  if (flinfo->shndx_buffer == nullptr || count <= flinfo->shndx_words) return true;
  if (count > SIZE_MAX / sizeof(uint32_t)) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  uint32_t *old = flinfo->shndx_buffer != elf_shndx_buffer_needed ? flinfo->shndx_buffer : nullptr;
  // Room for a few more flushes at once, as the symbols come in windows.
  uint64_t words = count > flinfo->shndx_words * 2 ? count : flinfo->shndx_words * 2;
  auto *grown = static_cast<uint32_t *>(vexa_heap_resize(old, sizeof(uint32_t) * (size_t)words));
  if (grown == nullptr) return false;
  memset(grown + flinfo->shndx_words, 0, sizeof(uint32_t) * (size_t)(words - flinfo->shndx_words));
  flinfo->shndx_buffer = grown;
  flinfo->shndx_words = words;
  return true;
}

// The caller's note of each buffered symbol as it stands in the file, its
// name final.
void note_buffered_symbols(elf_final_link_info *flinfo, uint64_t count) {
  vexa *output = flinfo->output;
  const elf_class_ops *ops = elf_class_ops_of(output);
  uint64_t first = flinfo->symbols_flushed;
  const uint32_t *words = flinfo->shndx_buffer != nullptr ? flinfo->shndx_buffer + first : nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    Elf_Internal_Sym sym{};
    ops->swap_symbol_in(output, flinfo->symbol_records + i * ops->sizeof_sym, words != nullptr ? words + i : nullptr,
                        &sym);
    flinfo->info->callbacks->note_output_symbol((unsigned long)(first + i), &sym);
  }
}

// Writes the symbols in the buffer at the end of .symtab; they leave it.
bool write_buffered_symbols(elf_final_link_info *flinfo) {
  vexa *output = flinfo->output;
  uint64_t first = flinfo->symbols_flushed;
  uint64_t count = output->symcount - first;
  if (count == 0) return true;
  elf_file_data *data = elf_data_of(output);
  if (data->symtab_section == 0) VEXA_ASSERT(data->symtab_section != 0);
  if (!ensure_shndx_words(flinfo, first + count)) return false;
  const vexa_link_callback_table *callbacks = flinfo->info->callbacks;
  if (callbacks != nullptr && callbacks->note_output_symbol != nullptr) note_buffered_symbols(flinfo, count);
  size_t bytes = (size_t)count * elf_class_ops_of(output)->sizeof_sym;
  Elf_Internal_Shdr *symtab = &data->symtab_hdr;
  bool ok = vexa_file_write_at(flinfo->symbol_records, bytes, (file_ptr)(symtab->sh_offset + symtab->sh_size), output) ==
            (file_ptr)bytes;
  if (ok) symtab->sh_size += bytes;
  return ok;
}

// Once the names are final: names the symbols of the first `count` notes,
// written before. Runs of their records are read back into `chunk`, given
// their st_name and written again.
bool name_written_symbols(elf_final_link_info *flinfo, uint64_t count, vexa_byte *chunk, uint64_t chunk_bytes) {
  if (count == 0) return true;
  vexa *output = flinfo->output;
  unsigned record = elf_class_ops_of(output)->sizeof_sym;
  uint64_t room = record != 0 ? chunk_bytes / record : 0;
  const Elf_Internal_Shdr &symtab = elf_data_of(output)->symtab_hdr;
  const elf_pending_symbol_name *pending = flinfo->pending_names;
  if (chunk == nullptr || room == 0 || (pending[count - 1].index + 1) * record > symtab.sh_size) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  bool swap = vexa_elf_detail::header_write_swaps(output);
  elf_strtab_pool *names = flinfo->symbol_strings;
  for (uint64_t p = 0; p < count;) {
    uint64_t first = pending[p].index;
    uint64_t q = p + 1;
    while (q < count && pending[q].index - first < room) ++q;
    size_t bytes = (size_t)(pending[q - 1].index - first + 1) * record;
    file_ptr at = (file_ptr)(symtab.sh_offset + first * record);
    if (vexa_file_seek(output, at, SEEK_SET) != 0 || vexa_file_read(chunk, bytes, output) != (file_ptr)bytes)
      return false;
    for (uint64_t k = p; k < q; ++k)
      byte_encode_field<4>(chunk + (pending[k].index - first) * record, vexa_elf_strtab_offset(names, pending[k].name),
                           swap);
    if (vexa_file_write_at(chunk, bytes, at, output) != (file_ptr)bytes) return false;
    p = q;
  }
  return true;
}

// The pool index of a named symbol's output name, in symbol->st_name: a
// shared library's default version and unique local names are spelt as
// they are written. False on error.
bool name_output_symbol(elf_final_link_info *flinfo, const char *name, Elf_Internal_Sym *symbol,
                        elf_link_hash_entry *h) {
  vexa *output = flinfo->output;
  unsigned type = symbol->st_info & 0xf, bind = symbol->st_info >> 4;
  if (h != nullptr) {
    // A shared library's default version written as "foo@@VER" is
    // referred to as "foo@VER".
    const char *first = nullptr, *last = nullptr;
    if (h->version_state != elf_version_unknown && h->version_state != elf_version_hidden && h->def_by_dynamic) {
      first = strchr(name, '@');
      last = first != nullptr ? strrchr(first, '@') : nullptr;
    }
    if (first != last) {
      size_t head = (size_t)(first - name), tail = strlen(last);
      char *joined = static_cast<char *>(vexa_pool_alloc(output, head + tail + 1));
      if (joined == nullptr) return false;
      memcpy(joined, name, head);
      memcpy(joined + head, last, tail + 1);
      name = joined;
    } else if (name == h->base.root.string) {
      // The link table hashed the name already.
      uint64_t index = vexa_elf_strtab_add_hashed(flinfo->symbol_strings, name, h->base.root.hash, false);
      if (index == elf_strtab_failed) return false;
      symbol->st_name = index;
      return true;
    }
  } else if (flinfo->info->unique_local_names && bind == STB_LOCAL && type != STT_SECTION && type != STT_FILE &&
             flinfo->local_names_ready) {
    auto *entry = reinterpret_cast<local_name_entry *>(vexa_hash_lookup(&flinfo->local_names, name, true, true));
    if (entry == nullptr) return false;
    if (entry->base_length == 0) entry->base_length = strlen(name);
    char suffix[24];
    int digits = snprintf(suffix, sizeof suffix, ".%lx", (unsigned long)entry->next_suffix);
    char *unique = static_cast<char *>(vexa_pool_alloc(output, entry->base_length + (size_t)digits + 1));
    if (unique == nullptr) return false;
    memcpy(unique, name, entry->base_length);
    memcpy(unique + entry->base_length, suffix, (size_t)digits + 1);
    ++entry->next_suffix;
    name = unique;
  }
  uint64_t index = vexa_elf_strtab_add(flinfo->symbol_strings, name, false);
  if (index == elf_strtab_failed) return false;
  symbol->st_name = index;
  return true;
}

// A full buffer is written out when symbols may be and it has its full
// size; otherwise it doubles. False on error.
bool make_output_symbol_room(elf_final_link_info *flinfo) {
  uint64_t flushed = flinfo->symbols_flushed;
  uint64_t window = flinfo->symbol_capacity - flushed;
  if (flinfo->flush_when_full && window >= symbol_window && flinfo->output->symcount == flinfo->symbol_capacity) {
    if (!write_buffered_symbols(flinfo)) return false;
    flinfo->symbols_flushed = flinfo->symbol_capacity;
    flinfo->symbol_capacity += window;
    return true;
  }
  uint64_t grown_window = window != 0 ? window * 2 : 20;
  void *grown = realloc(flinfo->symbol_records, elf_class_ops_of(flinfo->output)->sizeof_sym * (size_t)grown_window);
  if (grown == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  flinfo->symbol_records = static_cast<vexa_byte *>(grown);
  flinfo->symbol_capacity = flushed + grown_window;
  return true;
}

}  // namespace

int elf_link_output_symbol(elf_final_link_info *flinfo, const char *name, Elf_Internal_Sym *symbol,
                           asection *input_section, elf_link_hash_entry *h) {
  vexa *output = flinfo->output;
  elf_file_data *data = elf_data_of(output);
  const elf_backend_data *bed = elf_backend_of(output);
  if (data->symtab_section == 0) VEXA_ASSERT(data->symtab_section != 0);
  if (bed->on_output_symbol != nullptr) {
    int result = bed->on_output_symbol(flinfo->info, name, symbol, input_section, h);
    if (result != 1) return result;
  }
  unsigned type = symbol->st_info & 0xf, bind = symbol->st_info >> 4;
  if (type == STT_GNU_IFUNC) data->bits |= ELF_FILE_HAS_GNU_IFUNC;
  if (bind == STB_GNU_UNIQUE) data->bits |= ELF_FILE_HAS_GNU_UNIQUE;
  const bool named = name != nullptr && *name != '\0';
  if (!named)
    symbol->st_name = 0;
  else if (!name_output_symbol(flinfo, name, symbol, h))
    return 0;
  uint64_t count = output->symcount;
  if (flinfo->symbol_capacity <= count && !make_output_symbol_room(flinfo)) return 0;
  if (named && !note_pending_name(flinfo, count, symbol->st_name)) return 0;
  uint32_t *word = nullptr;
  if (flinfo->shndx_buffer != nullptr) {
    if (!ensure_shndx_words(flinfo, count + 1)) return 0;
    word = flinfo->shndx_buffer + count;
  }
  const elf_class_ops *ops = elf_class_ops_of(output);
  Elf_Internal_Sym record = *symbol;
  record.st_name = 0;
  ops->swap_symbol_out(output, &record, flinfo->symbol_records + (count - flinfo->symbols_flushed) * ops->sizeof_sym,
                       word);
  output->symcount = (unsigned)(count + 1);
  return 1;
}

bool elf_link_flush_symbols(elf_final_link_info *flinfo) {
  // The names of the symbols still in the buffer go into their records;
  // the notes before them are of symbols written already.
  vexa *output = flinfo->output;
  const elf_class_ops *ops = elf_class_ops_of(output);
  bool swap = vexa_elf_detail::header_write_swaps(output);
  uint64_t written = flinfo->pending_name_count;
  while (written > 0 && flinfo->pending_names[written - 1].index >= flinfo->symbols_flushed) {
    const elf_pending_symbol_name &note = flinfo->pending_names[--written];
    byte_encode_field<4>(flinfo->symbol_records + (note.index - flinfo->symbols_flushed) * ops->sizeof_sym,
                         vexa_elf_strtab_offset(flinfo->symbol_strings, note.name), swap);
  }
  if (!write_buffered_symbols(flinfo)) return false;
  uint64_t window = flinfo->symbol_capacity - flinfo->symbols_flushed;
  return name_written_symbols(flinfo, written, flinfo->symbol_records, window * ops->sizeof_sym);
}

bool elf_check_dynamic_symbol_index(vexa *output, const Elf_Internal_Sym *symbol) {
  if (symbol->st_shndx < SHN_LORESERVE_EXTERNAL || symbol->st_shndx >= SHN_LORESERVE) return true;
  _vexa_emit_error_message("%pB: too many sections: %d (>= %d)", output, (int)elf_data_of(output)->section_count,
                           (int)SHN_LORESERVE_EXTERNAL);
  vexa_set_error(vexa_err_section_not_representable);
  return false;
}

void elf_final_link_free(vexa *output, elf_final_link_info *flinfo) {
  vexa_elf_strtab_free(flinfo->symbol_strings);
  flinfo->symbol_strings = nullptr;
  release_input_scratch(flinfo);
  if (flinfo->shndx_buffer != elf_shndx_buffer_needed) free(flinfo->shndx_buffer);
  flinfo->shndx_buffer = nullptr;
  if (!flinfo->image_is_output) free(flinfo->image);
  flinfo->image = nullptr;
  for (asection *o = output->sections; o != nullptr; o = o->next) {
    elf_section_extra *extra = elf_section_extra_of(o);
    if (extra == nullptr) continue;
    free(extra->rel.hashes);
    free(extra->rela.hashes);
    extra->rel.hashes = extra->rela.hashes = nullptr;
  }
}

vexa_hash_entry *local_name_entry_new(vexa_hash_entry *entry, vexa_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(local_name_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = vexa_hash_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *local = reinterpret_cast<local_name_entry *>(entry);
  local->base_length = 0;
  local->next_suffix = 0;
  return entry;
}

bool elf_link_adjust_merged_symbol(vexa_link_hash_entry *h, void *data) {
  if (h->kind != vexa_linksym_defined && h->kind != vexa_linksym_defined_weak) return true;
  asection *section = h->u.def.section;
  if (section == nullptr || (section->flags & MERGEABLE) == 0 || section->sec_info_type != VEXA_SEC_INFO_MERGE)
    return true;
  h->u.def.value = _vexa_merged_output_offset(static_cast<vexa *>(data), &h->u.def.section,
                                              vexa_elf_merge_member_of(section), h->u.def.value);
  return true;
}

bool vexa_elf_final_link(vexa *output, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  if (vexa_link_pic(info)) output->flags |= DYNAMIC;
  // A position-dependent executable must come out as one whatever the caller set.
  if (info->output_type == vexa_link_output_pde) output->flags |= EXEC_P;
  bool emit = emits_relocations(info);
  bool dynamic = htab->dyn_sections_made;
  const elf_backend_data *bed = elf_backend_of(output);

  elf_final_link_info flinfo{};
  flinfo.info = info;
  flinfo.output = output;
  flinfo.symbol_strings = vexa_elf_strtab_init();
  if (flinfo.symbol_strings == nullptr) return false;
  // Most names of .symtab are the link table's: the pool is sized for them
  // once rather than grown as they come.
  vexa_hash_table_reserve(&flinfo.symbol_strings->table, info->hash->table.count);
  if (dynamic && htab->dyn_owner != nullptr) {
    flinfo.hash_section = vexa_find_linker_made_section(htab->dyn_owner, ".hash");
    flinfo.version_section = vexa_find_linker_made_section(htab->dyn_owner, ".gnu.version");
  }
  auto fail = [&] {
    release_output_symbols(&flinfo);
    elf_final_link_free(output, &flinfo);
    if (flinfo.local_names_ready) vexa_hash_table_release(&flinfo.local_names);
    return false;
  };
  if (info->unique_local_names) {
    if (!vexa_hash_table_init(&flinfo.local_names, local_name_entry_new, sizeof(local_name_entry))) return fail();
    flinfo.local_names_ready = true;
  }

  bool removed = false;
  asection *attributes = prune_output_sections(output, info, &removed);
  link_maxima max;
  count_relocations_and_maxima(output, info, &max);
  if (!inputs_within_their_files(output)) return fail();
  if (!vexa_link_relocatable(info) && max.merged) vexa_link_for_each_symbol(info->hash, adjust_merged_symbol, output);

  output->symcount = !strips_all(info) || emit ? 1 : 0;
  if (output->output_has_begun) VEXA_ASSERT(!output->output_has_begun);
  if (!vexa_elf_compute_file_layout(output, info)) return fail();
  if (!size_relocation_sections(output)) return fail();
  if (!start_symbol_table(&flinfo, max)) return fail();
  elf_file_data *data = elf_data_of(output);
  if (bed->hook_85 != nullptr && bed->hook_85(output)) data->symtab_hdr.sh_info = output->symcount;
  if (!allocate_scratch(&flinfo, max)) return fail();
  flinfo.tls_size = tls_segment_size(output, htab);
  if (info->enable_dt_relr && bed->finish_packed_relative_relocs != nullptr &&
      !bed->finish_packed_relative_relocs(info) && info->callbacks != nullptr)
    info->callbacks->print_message("%F%P: %pB: failed to finish relative relocations\n", output);

  if (!make_output_image(&flinfo)) return fail();
  if (!link_elf_inputs(&flinfo)) return fail();
  release_input_scratch(&flinfo);
  bool orders_in_image = store_data_orders_in_image(&flinfo);
  if (!write_output_image(&flinfo)) return fail();
  if (!flinfo.image_is_output) {
    free(flinfo.image);
    flinfo.image = nullptr;
  }
  if (!orders_in_image && !write_other_orders(&flinfo)) return fail();

  if (!output_global_symbols(&flinfo, true)) return fail();
  if (bed->emit_target_local_symbols != nullptr &&
      !bed->emit_target_local_symbols(output, info, &flinfo, elf_link_output_symbol))
    return fail();
  if (data->symtab_hdr.sh_info == 0) data->symtab_hdr.sh_info = output->symcount;
  if (dynamic && !vexa_elf_final_link_dynsym_locals(&flinfo)) return fail();
  if (!output_global_symbols(&flinfo, false)) return fail();
  if (bed->emit_target_symbols != nullptr && (!strips_all(info) || emit) &&
      !bed->emit_target_symbols(output, info, &flinfo, elf_link_output_symbol))
    return fail();
  if (!write_symbol_tables(&flinfo)) return fail();
  if (vexa *implib = info->implib_output; implib != nullptr) {
    // A failed close releases the descriptor: keep its name for the message.
    std::string name = implib->filename != nullptr ? implib->filename : "";
    if (!elf_link_write_import_library(output, info)) {
      if (info->implib_output != nullptr)
        _vexa_emit_error_message("%pB: failed to generate import library", implib);
      else
        _vexa_emit_error_message("%s: failed to generate import library", name.c_str());
      return fail();
    }
  }
  if (!adjust_output_relocations(&flinfo)) return fail();
  if (dynamic) {
    uint64_t relative_count = 0;
    asection *sorted = nullptr;
    if (info->combreloc && htab->dyn_owner != nullptr)
      relative_count = elf_link_sort_dynamic_relocs(output, info, &sorted);
    if (!vexa_elf_final_link_dynamic_entries(&flinfo, relative_count, sorted)) return fail();
  }
  if (htab->dyn_owner != nullptr) {
    if (!write_dynamic_object_sections(&flinfo, htab)) return fail();
    vexa_elf_final_link_check_text_relocations(&flinfo);
  }
  if (!vexa_write_stab_strings(output, info)) return fail();
  if (!vexa_elf_write_eh_frame_hdr(output, info)) return fail();
  if (!vexa_elf_write_sframe_section(output, info)) return fail();
  if (!info->resolve_section_groups && !write_group_sections(&flinfo)) return fail();
  if (info->callbacks != nullptr && info->callbacks->emit_late_ctf != nullptr) info->callbacks->emit_late_ctf();

  elf_final_link_free(output, &flinfo);
  if (attributes != nullptr && !write_attributes(output, attributes)) {
    if (flinfo.local_names_ready) vexa_hash_table_release(&flinfo.local_names);
    return false;
  }
  if (flinfo.local_names_ready) vexa_hash_table_release(&flinfo.local_names);
  return true;
}
