// Program properties: one sorted list per ELF object, filled from the
// NT_GNU_PROPERTY_TYPE_0 notes of ".note.gnu.property", and the note
// written back with the alignment of the output's class.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "vexa/byte_reader.h"
#include "vexa/error.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_properties.h"

namespace {

unsigned class_alignment(const vexa *abfd) { return elf_class_ops_of(abfd)->address_bits == 64 ? 8 : 4; }

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

void drop_list(vexa *abfd) { elf_data_of(abfd)->properties = nullptr; }

bool in_and_range(uint32_t type) { return type >= GNU_PROPERTY_UINT32_AND_LO && type <= GNU_PROPERTY_UINT32_AND_HI; }
bool in_or_range(uint32_t type) { return type >= GNU_PROPERTY_UINT32_OR_LO && type <= GNU_PROPERTY_UINT32_OR_HI; }

}  // namespace

elf_property *_vexa_elf_get_property(vexa *abfd, uint32_t type, uint32_t datasz) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) VEXA_ABORT();
  elf_file_data *data = elf_data_of(abfd);
  elf_property_list **link = &data->properties;
  for (; *link != nullptr; link = &(*link)->next) {
    elf_property &p = (*link)->property;
    if (p.pr_type == type) {
      if (datasz > p.pr_datasz) p.pr_datasz = datasz;
      return &p;
    }
    if (p.pr_type > type) break;
  }
  auto *node = static_cast<elf_property_list *>(vexa_pool_alloc_zeroed(abfd, sizeof(elf_property_list)));
  if (node == nullptr) {
    _vexa_emit_error_message("%pB: out of memory in _vexa_elf_get_property", abfd);
    _exit(1);
  }
  node->property.pr_type = type;
  node->property.pr_datasz = datasz;
  node->next = *link;
  *link = node;
  return &node->property;
}

bool _vexa_elf_parse_property_note(vexa *abfd, Elf_Internal_Note *note) {
  const unsigned align = class_alignment(abfd);
  const vexa_byte *ptr = reinterpret_cast<const vexa_byte *>(note->descdata);
  const uint64_t size = note->descsz;
  if (size < 8 || size % align != 0) {
    _vexa_emit_error_message("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", abfd, (long)note->type,
                             (unsigned long)size);
    return false;
  }
  const elf_backend_data *backend = elf_backend_of(abfd);
  elf_file_data *data = elf_data_of(abfd);
  byte_reader payload(ptr, (size_t)size, abfd->target->header_byteorder);
  uint64_t pos = 0;
  while (pos != size) {
    if (size - pos < 8) {
      _vexa_emit_error_message("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", abfd, (long)note->type,
                               (unsigned long)size);
      return false;
    }
    payload.seek((size_t)pos);
    uint32_t type = payload.u32();
    uint32_t datasz = payload.u32();
    pos += 8;
    if (datasz > size - pos) {
      _vexa_emit_error_message("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) type (0x%x) datasz: 0x%x", abfd,
                               (long)note->type, type, datasz);
      drop_list(abfd);
      return false;
    }
    byte_reader value = payload.sub_reader(datasz);
    bool known = true;
    if (type >= GNU_PROPERTY_LOPROC) {
      if (backend->machine_code == EM_NONE) {
        known = true;  // the generic vectors skip processor and user types silently
      } else {
        // No back end of this library parses processor-specific properties.
        known = false;
      }
    } else if (type == GNU_PROPERTY_STACK_SIZE) {
      if (datasz != align) {
        _vexa_emit_error_message("warning: %pB: corrupt stack size: 0x%x", abfd, datasz);
        drop_list(abfd);
        return false;
      }
      elf_property *p = _vexa_elf_get_property(abfd, type, datasz);
      p->value = value.unsigned_of(align);
      p->pr_kind = property_number;
    } else if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) {
      if (datasz != 0) {
        _vexa_emit_error_message("warning: %pB: corrupt no copy on protected size: 0x%x", abfd, datasz);
        drop_list(abfd);
        return false;
      }
      data->has_no_copy_on_protected = true;
      _vexa_elf_get_property(abfd, type, 0)->pr_kind = property_number;
    } else if (type == GNU_PROPERTY_MEMORY_SEAL) {
      if (datasz != 0) {
        _vexa_emit_error_message("warning: %pB: corrupt memory sealing size: 0x%x", abfd, datasz);
        drop_list(abfd);
        return false;
      }
      _vexa_elf_get_property(abfd, type, 0)->pr_kind = property_number;
    } else if (in_and_range(type) || in_or_range(type)) {
      if (datasz != 4) {
        _vexa_emit_error_message("error: %pB: <corrupt property (0x%x) size: 0x%x>", abfd, type, datasz);
        drop_list(abfd);
        return false;
      }
      elf_property *p = _vexa_elf_get_property(abfd, type, datasz);
      p->value |= value.u32();
      p->pr_kind = property_number;
      if (type == GNU_PROPERTY_1_NEEDED && (p->value & GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS) != 0) {
        data->has_indirect_extern_access = true;
        data->has_no_copy_on_protected = true;
      }
    } else {
      known = false;
    }
    if (!known)
      _vexa_emit_error_message("warning: %pB: unsupported GNU_PROPERTY_TYPE (%ld) type: 0x%x", abfd,
                               (long)note->type, type);
    uint64_t step = align_up(datasz, align);
    pos = step > size - pos ? size : pos + step;
  }
  return true;
}

namespace {

uint32_t list_size(const elf_property_list *list, unsigned align) {
  uint32_t size = 16;
  for (; list != nullptr; list = list->next) {
    if (list->property.pr_kind == property_remove) continue;
    uint32_t datasz = list->property.pr_type == GNU_PROPERTY_STACK_SIZE ? align : list->property.pr_datasz;
    size += 8 + align_up(datasz, align);
  }
  return size;
}

}  // namespace

vexa_size_type elf_property_section_size(vexa *input, vexa *output) {
  return list_size(elf_data_of(input)->properties, class_alignment(output));
}

void elf_write_quarn_properties(vexa_link_info *info, vexa *abfd, vexa_byte *contents, elf_property_list *list,
                                unsigned size, unsigned alignment) {
  const vexa_target_vector *t = abfd->target;
  t->header_put32(4, contents);
  t->header_put32(size - 16, contents + 4);
  t->header_put32(NT_GNU_PROPERTY_TYPE_0, contents + 8);
  memcpy(contents + 12, "GNU", 4);
  vexa_byte *at = contents + 16;
  for (; list != nullptr; list = list->next) {
    const elf_property &p = list->property;
    if (p.pr_kind == property_remove) continue;
    if (p.pr_kind != property_number) VEXA_ABORT();
    uint32_t datasz = p.pr_type == GNU_PROPERTY_STACK_SIZE ? alignment : p.pr_datasz;
    t->header_put32(p.pr_type, at);
    t->header_put32(datasz, at + 4);
    switch (datasz) {
      case 0: break;
      case 4:
        t->header_put32(p.value, at + 8);
        if (info != nullptr && p.pr_type == GNU_PROPERTY_1_NEEDED)
          info->needed_1_property = reinterpret_cast<uint32_t *>(at + 8);
        break;
      case 8: t->header_put64(p.value, at + 8); break;
      default: VEXA_ABORT();
    }
    uint32_t padded = align_up(datasz, alignment);
    memset(at + 8 + datasz, 0, padded - datasz);
    at += 8 + padded;
  }
}

bool _vexa_elf_convert_properties(vexa *input, asection *input_section, vexa *output, vexa_byte **contents,
                                  vexa_size_type *size) {
  unsigned alignment = class_alignment(output);
  asection *out = input_section->output_section;
  if (out != nullptr) out->alignment_power = alignment == 8 ? 3 : 2;
  vexa_size_type wanted = out != nullptr ? out->size : elf_property_section_size(input, output);
  *size = wanted;
  if (input_section->size < wanted) {
    auto *bigger = static_cast<vexa_byte *>(vexa_heap_alloc((size_t)wanted));
    if (bigger == nullptr) return false;
    free(*contents);
    *contents = bigger;
  }
  elf_write_quarn_properties(nullptr, output, *contents, elf_data_of(input)->properties, (unsigned)wanted,
                             alignment);
  return true;
}
