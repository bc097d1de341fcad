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

// Parses GNU property notes into a per-object list sorted by type, merges those lists at link time
// and writes the result back as one note. Parsing and merging both go through
// _vexa_elf_get_property, which keeps the order that lookups depend on. At link time one input,
// the holder, collects the merged list and its note section carries it to the output. Computing a
// note's size and writing it are separate steps that must be given the same list and alignment.
// Conversion reuses those two steps to lay out an input's note for an output of another class.
unsigned class_alignment(const vexa *abfd) { return elf_class_ops_of(abfd)->address_bits == 64 ? 8 : 4; }

// Works for powers of two only: with a = 8, 4 becomes 8 and 8 stays 8.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// Just forgets the list; its nodes belong to the descriptor's pool.
void drop_list(vexa *abfd) { elf_data_of(abfd)->properties = nullptr; }

// The two ranges merge differently: a bit in this one survives if both sides have it, a bit in the
// next if either side has it.
bool in_and_range(uint32_t type) { return type >= GNU_PROPERTY_UINT32_AND_LO && type <= GNU_PROPERTY_UINT32_AND_HI; }
bool in_or_range(uint32_t type) { return type >= GNU_PROPERTY_UINT32_OR_LO && type <= GNU_PROPERTY_UINT32_OR_HI; }

}  // namespace

// Finds the property of this type or inserts a new one. A new entry is zeroed and so has kind
// property_unknown, which is how callers tell it from one that was already there.
elf_property *_vexa_elf_get_property(vexa *abfd, uint32_t type, uint32_t datasz) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) VEXA_ABORT();
  elf_file_data *data = elf_data_of(abfd);
  // Walks the links rather than the nodes, so inserting at the head needs no special case. Adding
  // type 3 to a list of 1 and 5 stops at the link to 5 and puts the new node there.
  elf_property_list **link = &data->properties;
  for (; *link != nullptr; link = &(*link)->next) {
    elf_property &p = (*link)->property;
    if (p.pr_type == type) {
      // The recorded size can grow but not shrink when the type is asked for again.
      if (datasz > p.pr_datasz) p.pr_datasz = datasz;
      return &p;
    }
    if (p.pr_type > type) break;
  }
  auto *node = static_cast<elf_property_list *>(vexa_pool_alloc_zeroed(abfd, sizeof(elf_property_list)));
  if (node == nullptr) {
    _vexa_emit_error_message("%pB: out of memory in _vexa_elf_get_property", abfd);
    // Ends the process, so callers use the returned pointer without a null test.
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
  // The smallest note holds one entry header of 8 bytes, and entries are padded, so the size must
  // be a multiple of the class alignment.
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
    // Possible with 4-byte alignment: in a 12-byte note whose first entry has no data, 4 bytes
    // remain, too few for another header.
    if (size - pos < 8) {
      _vexa_emit_error_message("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", abfd, (long)note->type,
                               (unsigned long)size);
      return false;
    }
    payload.seek((size_t)pos);
    uint32_t type = payload.u32();
    uint32_t datasz = payload.u32();
    pos += 8;
    // Compares with what is left instead of adding to `pos`. A wrong size here means later entries
    // cannot be located, so the properties gathered so far are dropped too.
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
      // The stack size is one word of the file's class: 8 bytes for 64-bit, 4 for 32-bit.
      if (datasz != align) {
        _vexa_emit_error_message("warning: %pB: corrupt stack size: 0x%x", abfd, datasz);
        drop_list(abfd);
        return false;
      }
      elf_property *p = _vexa_elf_get_property(abfd, type, datasz);
      // A repeated stack size replaces the earlier one, unlike the bit masks below, which
      // accumulate.
      p->value = value.unsigned_of(align);
      p->pr_kind = property_number;
    } else if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) {
      if (datasz != 0) {
        _vexa_emit_error_message("warning: %pB: corrupt no copy on protected size: 0x%x", abfd, datasz);
        drop_list(abfd);
        return false;
      }
      data->has_no_copy_on_protected = true;
      // This property has no data; its presence is the message. The kind must still be set,
      // because the writer aborts on property_unknown.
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
        // Needing indirect external access implies no copy relocations against protected symbols,
        // so both marks are set.
        data->has_no_copy_on_protected = true;
      }
    } else {
      known = false;
    }
    // An unsupported type is reported and skipped; it does not make the note invalid.
    if (!known)
      _vexa_emit_error_message("warning: %pB: unsupported GNU_PROPERTY_TYPE (%ld) type: 0x%x", abfd,
                               (long)note->type, type);
    uint64_t step = align_up(datasz, align);
    // Moves past the padding, so 4 bytes of data advance by 8 in a 64-bit file. The step is cut at
    // the end of the note, which lets the loop's `pos != size` test end it.
    pos = step > size - pos ? size : pos + step;
  }
  return true;
}

namespace {

uint32_t list_size(const elf_property_list *list, unsigned align) {
  // The note header takes 16 bytes: three 4-byte fields and the name "GNU" with its terminator. At
  // alignment 8, one 4-byte property makes 16 + 8 + 8 = 32.
  uint32_t size = 16;
  for (; list != nullptr; list = list->next) {
    if (list->property.pr_kind == property_remove) continue;
    // The stack size takes the word size of the output, which may differ from the size recorded
    // when the input was parsed.
    uint32_t datasz = list->property.pr_type == GNU_PROPERTY_STACK_SIZE ? align : list->property.pr_datasz;
    size += 8 + align_up(datasz, align);
  }
  return size;
}

}  // namespace

vexa_size_type elf_property_section_size(vexa *input, vexa *output) {
  return list_size(elf_data_of(input)->properties, class_alignment(output));
}

// `contents` must have room for `size` bytes as list_size computes them from the same list and
// alignment; entries marked property_remove are left out in both places.
void elf_write_quarn_properties(vexa_link_info *info, vexa *abfd, vexa_byte *contents, elf_property_list *list,
                                unsigned size, unsigned alignment) {
  const vexa_target_vector *t = abfd->target;
  t->header_put32(4, contents);
  // The descriptor size leaves out the 16-byte header.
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
    // The buffer may hold old bytes when converting, so padding is cleared explicitly.
    memset(at + 8 + datasz, 0, padded - datasz);
    at += 8 + padded;
  }
}

namespace {

bool is_number(const elf_property &p) { return p.pr_kind == property_number; }

// Takes the property of `type` out of `list`; NULL when it has none.
elf_property *take_property(elf_property_list **list, uint32_t type) {
  // The list is sorted, so the search ends at the first larger type. The returned property stays
  // valid after unlinking because its node is pool memory.
  for (elf_property_list **link = list; *link != nullptr; link = &(*link)->next) {
    if ((*link)->property.pr_type == type) {
      elf_property *p = &(*link)->property;
      *link = (*link)->next;
      return p;
    }
    if ((*link)->property.pr_type > type) break;
  }
  return nullptr;
}

// Merges b (NULL when the input lacks the type) into a; true when a changed.
bool elf_merge_quarn_properties(vexa_link_info *info, vexa *holder, vexa *input, elf_property *a, elf_property *b) {
  const elf_backend_data *backend = elf_backend_of(info->output);
  uint32_t type = a->pr_type;
  // Processor-specific types have rules of their own, so the back end decides if it has a hook for
  // them.
  if (type >= GNU_PROPERTY_LOPROC && type < GNU_PROPERTY_LOUSER && backend->merge_target_property != nullptr)
    return backend->merge_target_property(info, holder, input, a, b);
  switch (type) {
    case GNU_PROPERTY_STACK_SIZE:
      // The larger stack request wins; an input without one changes nothing.
      if (b != nullptr && b->value > a->value) {
        a->value = b->value;
        return true;
      }
      return false;
    case GNU_PROPERTY_NO_COPY_ON_PROTECTED:
    case GNU_PROPERTY_MEMORY_SEAL: return false;
    default: break;
  }
  if (in_or_range(type)) {
    bool changed = false;
    // A union of bits: 1 merged with 2 gives 3 and counts as a change, while 3 merged with 2 stays
    // 3.
    if (b != nullptr && (a->value | b->value) != a->value) {
      a->value |= b->value;
      changed = true;
    }
    // An empty mask says nothing, so it is removed even when the input had no such property.
    if (a->value == 0) {
      a->pr_kind = property_remove;
      changed = true;
    }
    return changed;
  }
  if (in_and_range(type)) {
    // An input without the property supports none of its bits, so the intersection is empty and
    // the property goes.
    if (b == nullptr) {
      a->pr_kind = property_remove;
      return true;
    }
    // An intersection: 3 with 1 gives 1, a change; 3 with 4 gives 0, and the property is removed.
    bool changed = (a->value & b->value) != a->value;
    a->value &= b->value;
    if (a->value == 0) {
      a->pr_kind = property_remove;
      changed = true;
    }
    return changed;
  }
  VEXA_ABORT();
}

// Merges `input_list` (emptied) into the holder's list, reporting removed
// and updated properties in the map.
void elf_merge_quarn_property_list(vexa_link_info *info, vexa *holder, vexa *input, elf_property_list **input_list) {
  const vexa_link_callback_table *callbacks = info->callbacks;
  const bool report = info->has_map_file && callbacks != nullptr && callbacks->print_map_info != nullptr;
  elf_file_data *holder_data = elf_data_of(holder);
  // First pass, over what the holder has. Taking each match out of the input's list leaves there
  // just the types the holder lacks, which the second loop handles.
  for (elf_property_list **link = &holder_data->properties; *link != nullptr;) {
    elf_property *a = &(*link)->property;
    if (a->pr_kind == property_remove) {
      link = &(*link)->next;
      continue;
    }
    const bool number = is_number(*a);
    // Saved because the merge overwrites `a`, and the map messages show the value from before.
    const vexa_vma old_value = a->value;
    elf_property *b = take_property(input_list, a->pr_type);
    elf_merge_quarn_properties(info, holder, input, a, b);
    if (a->pr_kind == property_remove) {
      if (report) {
        if (number) {
          if (b != nullptr)
            callbacks->print_map_info("Removed property %W to merge %pB (0x%v) and %pB (0x%v)\n",
                                      (vexa_vma)a->pr_type, holder, old_value, input, b->value);
          else
            callbacks->print_map_info("Removed property %W to merge %pB (0x%v) and %pB (not found)\n",
                                      (vexa_vma)a->pr_type, holder, old_value, input);
        } else if (b != nullptr) {
          callbacks->print_map_info("Removed property %W to merge %pB and %pB\n", (vexa_vma)a->pr_type, holder,
                                    input);
        } else {
          callbacks->print_map_info("Removed property %W to merge %pB and %pB (not found)\n", (vexa_vma)a->pr_type,
                                    holder, input);
        }
      }
      *link = (*link)->next;  // unlinked from the holder's list
      // `link` is not advanced, since it already points at the node after the removed one.
      continue;
    }
    if (number && report) {
      if (b != nullptr) {
        // Also reports when the holder kept its value but the input's differed, as with stack
        // sizes 0x2000 and 0x1000.
        if (a->value != old_value || a->value != b->value)
          callbacks->print_map_info("Updated property %W (0x%v) to merge %pB (0x%v) and %pB (0x%v)\n",
                                    (vexa_vma)a->pr_type, a->value, holder, old_value, input, b->value);
      } else if (a->value != old_value) {
        callbacks->print_map_info("Updated property %W (%v) to merge %pB (0x%v) and %pB (not found)\n",
                                  (vexa_vma)a->pr_type, a->value, holder, old_value, input);
      }
    }
    link = &(*link)->next;
  }

  // What only the input holds.
  while (*input_list != nullptr) {
    elf_property_list *node = *input_list;
    *input_list = node->next;
    elf_property *b = &node->property;
    const uint32_t type = b->pr_type;
    bool added = false;
    // These types are worth keeping when one input alone has them. An empty OR mask is not, and
    // AND types fall through to be dropped because the holder lacks them.
    if (type == GNU_PROPERTY_STACK_SIZE || type == GNU_PROPERTY_NO_COPY_ON_PROTECTED ||
        type == GNU_PROPERTY_MEMORY_SEAL || (in_or_range(type) && b->value != 0)) {
      // The mark is copied to the holder because the final step looks at the holder's data alone.
      if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) holder_data->has_no_copy_on_protected = true;
      elf_property *p = _vexa_elf_get_property(holder, type, b->pr_datasz);
      if (p->pr_kind != property_unknown) VEXA_ABORT();  // the holder lacked the type
      *p = *b;
      added = true;
    } else if (in_or_range(type) || in_and_range(type)) {
      for (elf_property_list *h = holder_data->properties; h != nullptr; h = h->next)
        if (h->property.pr_type == type && h->property.pr_kind != property_remove) VEXA_ABORT();
    } else {
      VEXA_ABORT();
    }
    if (!added && report) {
      bool held = false;
      for (elf_property_list *h = holder_data->properties; h != nullptr; h = h->next)
        if (h->property.pr_type == type) held = true;
      if (!held) {
        if (is_number(*b))
          callbacks->print_map_info("Removed property %W to merge %pB (not found) and %pB (0x%v)\n", (vexa_vma)type,
                                    holder, input, b->value);
        else
          callbacks->print_map_info("Removed property %W to merge %pB and %pB\n", (vexa_vma)type, holder, input);
      }
    }
  }
}

}  // namespace

// Returns the input whose note section carries the merged properties, or null when there is no
// note to write.
vexa *_vexa_elf_merge_link_properties(vexa_link_info *info) {
  vexa *output = info->output;
  const elf_backend_data *out_backend = elf_backend_of(output);
  const uint32_t machine = out_backend->machine_code;
  const unsigned align = class_alignment(output);
  const unsigned address_bits = elf_class_ops_of(output)->address_bits;
  const vexa_link_callback_table *callbacks = info->callbacks;
  // Shared objects do not qualify, nor do inputs of another machine or class, whose note could not
  // stand for the output's.
  auto candidate = [&](vexa *input) {
    return vexa_is_elf(input) && input->format_data != nullptr && (input->flags & DYNAMIC) == 0 &&
           elf_backend_of(input)->machine_code == machine && elf_class_ops_of(input)->address_bits == address_bits;
  };

  // 1. The holder: the first candidate with properties and a note section.
  vexa *holder = nullptr;
  vexa *fallback = nullptr;
  bool something_to_merge = false;
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!candidate(input)) continue;
    // Without a holder this ends as the last candidate, the place where a note section can be
    // created if an option calls for one.
    fallback = input;
    if (elf_data_of(input)->properties != nullptr) {
      something_to_merge = true;
      if (vexa_find_section(input, ".note.gnu.property") != nullptr) {
        holder = input;
        break;
      }
    }
  }

  // Does nothing once a holder exists, so the steps below can both call it.
  auto make_holder = [&]() {
    if (holder != nullptr || fallback == nullptr) return;
    const flagword flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY | VEXA_SEC_DATA |
                           VEXA_SEC_HAS_CONTENTS | VEXA_SEC_IN_MEMORY;
    asection *section = vexa_add_section_with_flags(fallback, ".note.gnu.property", flags);
    if (section == nullptr) {
      if (callbacks != nullptr) callbacks->print_message("%F%P: failed to create GNU property section\n");
      return;
    }
    section->alignment_power = align == 8 ? 3 : 2;
    if (section->used_by_format != nullptr) elf_section_extra_of(section)->own_header.sh_type = SHT_NOTE;
    holder = fallback;
  };

  // 2. Indirect external access forced on.
  if (info->indirect_extern_access > 0) {
    make_holder();
    if (holder != nullptr) {
      elf_property *p = _vexa_elf_get_property(holder, GNU_PROPERTY_1_NEEDED, 4);
      // An existing property has the bit added to keep its other bits; a new one is given its
      // value and kind.
      if (p->pr_kind == property_unknown) {
        p->value = GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS;
        p->pr_kind = property_number;
      } else {
        p->value |= GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS;
      }
      something_to_merge = true;
    }
  }
  // 3. Memory sealing.
  if (info->memory_seal) {
    make_holder();
    if (holder != nullptr) {
      elf_property *p = _vexa_elf_get_property(holder, GNU_PROPERTY_MEMORY_SEAL, 0);
      if (p->pr_kind == property_unknown) {
        // The property's size is 0, so the writer emits no bytes for this value.
        p->value = 3;
        p->pr_kind = property_number;
      }
      something_to_merge = true;
    }
  } else if (holder != nullptr) {
    elf_file_data *data = elf_data_of(holder);
    take_property(&data->properties, GNU_PROPERTY_MEMORY_SEAL);
  }

  // 4.
  if (!something_to_merge) return nullptr;

  // 5.
  if (callbacks != nullptr && callbacks->print_map_info != nullptr) {
    callbacks->print_map_info("\n");
    callbacks->print_map_info("Merging program properties\n");
    callbacks->print_map_info("\n");
  }

  // 6. Every other input's list merged into the holder's.
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (input == holder || (input->flags & (DYNAMIC | VEXA_PLUGIN_DUMMY | VEXA_MADE_BY_LINKER)) != 0) continue;
    if (holder == nullptr) break;
    const bool has_list = vexa_is_elf(input) && input->format_data != nullptr &&
                          elf_data_of(input)->properties != nullptr;
    // An input with no list, or one for another machine, still takes part with an empty list. It
    // counts as lacking each property, which is what removes AND types from the result.
    elf_property_list *empty = nullptr;
    elf_property_list **list = &empty;
    if (has_list && elf_backend_of(input)->machine_code == machine) list = &elf_data_of(input)->properties;
    elf_merge_quarn_property_list(info, holder, input, list);
    if (has_list) {
      asection *note = vexa_find_section(input, ".note.gnu.property");
      // The input's properties have been merged, so its own note is sent to the absolute section
      // and leaves the holder's as the one to output.
      if (note != nullptr) note->output_section = vexa_abs_section_ptr;
    }
  }
  if (holder == nullptr) return nullptr;

  // 7.
  asection *section = vexa_find_section(holder, ".note.gnu.property");
  if (section == nullptr) VEXA_ABORT();
  elf_file_data *data = elf_data_of(holder);
  if (info->stacksize > 0) {
    elf_property *p = _vexa_elf_get_property(holder, GNU_PROPERTY_STACK_SIZE, align);
    // The linker's stack size acts as a minimum: a larger value merged from the inputs stays, a
    // smaller one is raised.
    if (p->pr_kind == property_unknown || (vexa_vma)info->stacksize > p->value) p->value = (vexa_vma)info->stacksize;
    p->pr_kind = property_number;
  } else if (data->properties == nullptr) {
    section->output_section = vexa_abs_section_ptr;
    return nullptr;
  }
  if (out_backend->finish_link_properties != nullptr) out_backend->finish_link_properties(info, holder);
  // Tested again because the back end's hook may have emptied the list.
  if (data->properties == nullptr) {
    section->output_section = vexa_abs_section_ptr;
    return nullptr;
  }

  // 8.
  const uint32_t size = list_size(data->properties, align);
  // Allocated from the holder's pool because the buffer becomes the section's contents and must
  // last as long as the section.
  auto *contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(holder, size));
  if (contents == nullptr) {
    if (callbacks != nullptr) callbacks->print_message("%F%P: failed to create GNU property section\n");
    return nullptr;
  }
  for (elf_property_list *node = data->properties; node != nullptr; node = node->next) {
    elf_property &p = node->property;
    if (p.pr_type != GNU_PROPERTY_1_NEEDED || p.pr_kind == property_remove) continue;
    // Zero means the feature is off, so the bit is cleared; a negative setting is undecided, and
    // finding the bit turns it on. Only values change here, so the size computed above still
    // holds.
    if (info->indirect_extern_access == 0)
      p.value &= ~(vexa_vma)GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS;
    else if (info->indirect_extern_access < 0 && (p.value & GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS) != 0)
      info->indirect_extern_access = 1;
  }

  // 9.
  elf_write_quarn_properties(info, holder, contents, data->properties, size, align);
  section->contents = contents;
  section->size = size;
  section->flags |= VEXA_SEC_IN_MEMORY;
  if (data->has_no_copy_on_protected) info->extern_protected_data = 0;
  // Must follow the loop above, which can turn an undecided setting into 1.
  if (info->indirect_extern_access > 0) {
    info->extern_protected_data = 0;
    info->no_copy_relocations = 2;
  }
  return holder;
}

// Rebuilds the note from the parsed list instead of editing its bytes, since padding and the stack
// size's width depend on the output's class.
bool _vexa_elf_convert_properties(vexa *input, asection *input_section, vexa *output, vexa_byte **contents,
                                  vexa_size_type *size) {
  unsigned alignment = class_alignment(output);
  asection *out = input_section->output_section;
  if (out != nullptr) out->alignment_power = alignment == 8 ? 3 : 2;
  // Uses the output section's size if there is one, and otherwise computes it from the input's
  // list.
  vexa_size_type wanted = out != nullptr ? out->size : elf_property_section_size(input, output);
  *size = wanted;
  // A large enough buffer is reused. Otherwise *contents, which must be heap memory, is freed and
  // replaced, and the new buffer is the caller's to free; if allocation fails, the old one is left
  // in place.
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
