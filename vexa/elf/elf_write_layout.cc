// Laying an ELF output out before its first byte is written: section
// headers built from library sections, section numbers and links, the
// file header, the symbol table, and the file positions of a relocatable
// object.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/elf/elf_write.h"

namespace {

constexpr unsigned too_many_sections = 0xffffff00u;
// Above this many numbers the symbol table needs an extended-index section.
constexpr unsigned extended_index_threshold = 0xfefe;

// Passed through the untyped argument of build_section_header. Once `failed` is set, further calls
// return at once. `info` is null when no link is being done.
struct header_build {
  bool failed;
  vexa_link_info *info;
};

bool starts_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool link_keeps_relocs(const vexa_link_info *info) {
  return vexa_link_relocatable(info) || info->emit_relocations;
}

// Unsigned negation wraps, so this isolates the lowest set bit: 0x1018 gives 8. Zero gives zero.
uint64_t lowest_bit(uint64_t v) { return v & -v; }

// A relocation header of `section`, named after it unless the name waits
// for compression.
Elf_Internal_Shdr *new_reloc_header(vexa *abfd, asection *section, bool rela, bool delayed) {
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  Elf_Internal_Shdr *hdr = static_cast<Elf_Internal_Shdr *>(vexa_pool_alloc_zeroed(abfd, sizeof(Elf_Internal_Shdr)));
  if (hdr == nullptr) return nullptr;
  if (delayed) {
    // The marker stands where a name offset would be. number_sections takes no name reference for
    // it, and in linker output place_relocatable_sections leaves the header unplaced.
    hdr->sh_name = elf_name_unentered;
  } else {
    size_t length = strlen(section->name);
    // Room for the longer prefix, five characters, and the terminating null. For .text the names
    // are .rela.text and .rel.text.
    char *name = static_cast<char *>(vexa_heap_alloc(length + 6));
    if (name == nullptr) return nullptr;
    memcpy(name, rela ? ".rela" : ".rel", rela ? 5 : 4);
    memcpy(name + (rela ? 5 : 4), section->name, length + 1);
    // The buffer is freed right after this call, so it is entered with `true`, unlike the string
    // literals elsewhere, which outlive the pool and pass false.
    uint64_t index = vexa_elf_strtab_add(elf_output_of(abfd)->shstrtab, name, true);
    free(name);
    if (index == elf_strtab_failed) return nullptr;
    hdr->sh_name = (uint32_t)index;
  }
  // The header gets no library section. place_relocatable_sections uses that to tell it from a
  // relocation section that has one of its own.
  hdr->sh_type = rela ? SHT_RELA : SHT_REL;
  hdr->sh_entsize = rela ? ops->rela_bytes : ops->rel_bytes;
  hdr->sh_addralign = (uint64_t)1 << ops->log2_file_align;
  return hdr;
}

// A section has separate slots for its two relocation forms, and a slot that already has a header
// keeps it.
bool make_reloc_header(vexa *abfd, asection *section, bool rela, bool delayed) {
  elf_section_extra *extra = elf_section_extra_of(section);
  vexa_elf_section_reloc_data &slot = rela ? extra->rela : extra->rel;
  if (slot.hdr != nullptr) {
    VEXA_ASSERT(slot.hdr == nullptr);
    return true;
  }
  slot.hdr = new_reloc_header(abfd, section, rela, delayed);
  return slot.hdr != nullptr;
}

// Fills the section's own header in steps that build on each other: name, address and size, type,
// entry size, flags, relocation headers, and last the back end's changes. Failure is reported
// through build->failed, as there is no return value. Section numbers and links come later, in
// number_sections.
void build_section_header(vexa *abfd, asection *section, void *argument) {
  header_build *build = static_cast<header_build *>(argument);
  if (build->failed) return;
  const elf_backend_data *backend = elf_backend_of(abfd);
  const elf_class_ops *ops = backend->class_ops;
  elf_section_extra *extra = elf_section_extra_of(section);
  Elf_Internal_Shdr *hdr = &extra->own_header;
  vexa_link_info *info = build->info;
  auto fail = [&] { build->failed = true; };

  // Only bytes are compressed: a section without contents (SHT_NOBITS) is
  // named now, as no pass that places file contents comes back to it.
  bool delayed = info != nullptr && (abfd->flags & VEXA_WANT_COMPRESSED) != 0 &&
                 (section->flags & VEXA_SEC_DEBUGGING) != 0 && (section->flags & VEXA_SEC_HAS_CONTENTS) != 0 &&
                 section->name[0] != '\0' &&
                 section->name[1] == 'd' && strlen(section->name) > 6 && section->name[6] == '_';
  // The length test comes before the look at the seventh character, so short names are not read
  // past their end. A name such as .debug_info qualifies, while .zdebug_info does not, because its
  // second character is z.
  if (delayed) {
    hdr->sh_name = elf_name_unentered;
  } else {
    // The section table kept the name's hash: an output of tens of thousands
    // of sections need not hash every name again.
    uint64_t index =
        vexa_elf_strtab_add_hashed(elf_output_of(abfd)->shstrtab, section->name, vexa_section_name_hash(section), true);
    if (index == elf_strtab_failed) return fail();
    hdr->sh_name = (uint32_t)index;
  }

  unsigned octets = vexa_octets_in_target_byte(abfd, section);
  if (octets == 0) octets = 1;
  // A section that is not allocated has no address in memory and gets 0, unless the user set one.
  hdr->sh_addr = (section->flags & VEXA_SEC_ALLOC) != 0 || section->user_set_vma ? section->vma * octets : 0;
  hdr->sh_offset = 0;
  hdr->sh_size = section->size;
  hdr->sh_link = 0;
  // Must come before the shift below, and sets both the message and the library error.
  if (section->alignment_power >= 63) {
    _vexa_emit_error_message("%pB: error: alignment power %d of section `%pA' is too big", abfd,
                             (int)section->alignment_power, section);
    vexa_set_error(vexa_err_value_invalid);
    return fail();
  }
  // The alignment is lowered to what the address really satisfies. Power 4 at address 0x1008 gives
  // 0x10 | 0x1008 = 0x1018, so 8; at 0x2000 the full 16 stays, as it does at address 0.
  hdr->sh_addralign = lowest_bit(((uint64_t)1 << section->alignment_power) | hdr->sh_addr);
  hdr->vexa_section = section;
  hdr->contents = nullptr;

  uint32_t type = (section->flags & VEXA_SEC_GROUP) != 0 ? SHT_GROUP : vexa_elf_section_type_for_flags(section->flags);
  bool sized_by_type = true;
  // A type already set, as on a copied section, wins over the one derived from the flags. The one
  // exception is an allocated section marked NOBITS that now has contents: it becomes PROGBITS
  // with a warning, since its bytes need room in the file.
  if (hdr->sh_type == SHT_NULL) {
    hdr->sh_type = type;
  } else if (hdr->sh_type == SHT_NOBITS && type == SHT_PROGBITS) {
    if ((section->flags & VEXA_SEC_ALLOC) != 0) {
      _vexa_emit_error_message("warning: section `%pA' type changed to PROGBITS", section);
      hdr->sh_type = SHT_PROGBITS;
    }
    sized_by_type = false;
  }

  if (sized_by_type) {
    switch (hdr->sh_type) {
      case SHT_RELA:
        // The entry size is set only if the back end can use this relocation form; otherwise the
        // value already in the header stays.
        if ((backend->flags & ELF_BACKEND_MAY_USE_RELA) != 0) hdr->sh_entsize = ops->rela_bytes;
        break;
      case SHT_REL:
        if ((backend->flags & ELF_BACKEND_MAY_USE_REL) != 0) hdr->sh_entsize = ops->rel_bytes;
        break;
      case SHT_HASH:
        hdr->sh_entsize = ops->hash_word_bytes;
        break;
      case SHT_DYNAMIC:
        hdr->sh_entsize = ops->dyn_bytes;
        break;
      case SHT_DYNSYM:
        hdr->sh_entsize = ops->sizeof_sym;
        break;
      case SHT_INIT_ARRAY:
      case SHT_FINI_ARRAY:
      case SHT_PREINIT_ARRAY:
        // These arrays hold addresses, so an entry is 8 bytes with 64 address bits and 4 with 32.
        hdr->sh_entsize = ops->address_bits / 8;
        break;
      case SHT_GROUP:
        hdr->sh_entsize = 4;
        break;
      case SHT_GNU_HASH:
        // The 64-bit form mixes 8-byte filter words with 4-byte buckets and chains, so it has no
        // single entry size and gets 0.
        hdr->sh_entsize = ops->address_bits == 64 ? 0 : 4;
        break;
      case SHT_GNU_versym:
        hdr->sh_entsize = 2;
        break;
      case SHT_GNU_verdef:
      case SHT_GNU_verneed: {
        unsigned count = hdr->sh_type == SHT_GNU_verdef ? elf_data_of(abfd)->verdef_count
                                                        : elf_data_of(abfd)->verref_count;
        hdr->sh_entsize = 0;
        // sh_info holds the number of version records. A value already there is kept and only
        // checked against the count.
        if (hdr->sh_info == 0)
          hdr->sh_info = count;
        else if (count != 0 && hdr->sh_info != count)
          VEXA_ASSERT(hdr->sh_info == count);
        break;
      }
      default:
        break;
    }
  }

  flagword flags = section->flags;
  // Flags are added to those already in the header, so bits set earlier survive this step.
  if ((flags & VEXA_SEC_ALLOC) != 0) hdr->sh_flags |= SHF_ALLOC;
  if ((flags & VEXA_SEC_READONLY) == 0) hdr->sh_flags |= SHF_WRITE;
  if ((flags & VEXA_SEC_CODE) != 0) hdr->sh_flags |= SHF_EXECINSTR;
  if ((flags & VEXA_SEC_MERGE) != 0) {
    hdr->sh_flags |= SHF_MERGE;
    // For mergeable and string sections the section's own entry size replaces the one chosen by
    // type above.
    hdr->sh_entsize = section->entsize;
  }
  if ((flags & VEXA_SEC_STRINGS) != 0) {
    hdr->sh_flags |= SHF_STRINGS;
    hdr->sh_entsize = section->entsize;
  }
  // Members of a group carry the flag, the group section itself does not.
  if ((flags & VEXA_SEC_GROUP) == 0 && extra->group.name != nullptr) hdr->sh_flags |= SHF_GROUP;
  if ((flags & VEXA_SEC_THREAD_LOCAL) != 0) {
    hdr->sh_flags |= SHF_TLS;
    // Such a section has size 0 here although link orders may have been laid out in it. Its extent
    // is the end of the last one: offset 0x10 with size 8 gives 0x18. With a nonzero extent it is
    // NOBITS, taking memory but no file bytes.
    if (section->size == 0 && (flags & VEXA_SEC_HAS_CONTENTS) == 0) {
      vexa_link_order *last = section->map_tail.link_order;
      hdr->sh_size = last != nullptr ? last->offset + last->size : 0;
      if (hdr->sh_size != 0) hdr->sh_type = SHT_NOBITS;
    }
  }
  if ((flags & (VEXA_SEC_EXCLUDE | VEXA_SEC_GROUP)) == VEXA_SEC_EXCLUDE) hdr->sh_flags |= SHF_EXCLUDE;

  if ((flags & VEXA_SEC_RELOC) != 0) {
    bool made = true;
    // When a link keeps relocations and has counted them, there is one header for each form in
    // use, possibly both. Otherwise the section's use_rela_p picks a single form.
    if (info != nullptr && (extra->rel.count != 0 || extra->rela.count != 0) && link_keeps_relocs(info)) {
      if (extra->rel.count != 0 && extra->rel.hdr == nullptr) made = make_reloc_header(abfd, section, false, delayed);
      if (made && extra->rela.count != 0 && extra->rela.hdr == nullptr)
        made = make_reloc_header(abfd, section, true, delayed);
    } else {
      made = make_reloc_header(abfd, section, section->use_rela_p, delayed);
    }
    if (!made) return fail();
  }

  // The back end may change the type. A nonempty section that was NOBITS before the call is put
  // back, because it has no contents that could fill file space.
  uint32_t built_type = hdr->sh_type;
  if (backend->prepare_output_header != nullptr && !backend->prepare_output_header(abfd, hdr, section))
    return fail();
  if (built_type == SHT_NOBITS && section->size != 0) hdr->sh_type = SHT_NOBITS;
}

// Whether the header built for `section` will be a group header.
bool becomes_group(asection *section) {
  // Runs before the header is built, so it must decide as build_section_header will: a type
  // already set counts first, and the group flag only when there is none.
  uint32_t type = elf_section_extra_of(section)->own_header.sh_type;
  return type == SHT_GROUP || (type == SHT_NULL && (section->flags & VEXA_SEC_GROUP) != 0);
}

// Takes the section out of the doubly linked list and the count, repairing the list's head or tail
// where it was the first or last. The record itself is not freed.
void unlink_section(vexa *abfd, asection *section) {
  if (section->prev != nullptr)
    section->prev->next = section->next;
  else
    abfd->sections = section->next;
  if (section->next != nullptr)
    section->next->prev = section->prev;
  else
    abfd->section_last = section->prev;
  --abfd->section_count;
}

// Returns 0 when there is no such section. That cannot be mistaken for a real section, as
// numbering starts at 1. Valid only after the sections have been numbered.
unsigned index_of_named(vexa *abfd, const char *name) {
  asection *section = vexa_find_section(abfd, name);
  return section != nullptr ? elf_section_extra_of(section)->own_index : 0;
}

// The section a link-order section points at, in this output; false with
// the library error set when there is none.
bool link_order_target(vexa *abfd, asection *section, asection **target) {
  asection *linked = elf_section_extra_of(section)->linked_to;
  // An absolute output section marks a discarded input section, except for merged and symbols-only
  // sections, which are excluded here. The link then moves to the kept copy if there is one; the
  // message is given in either case.
  if (!vexa_is_abs_section(linked) && linked->output_section != nullptr &&
      vexa_is_abs_section(linked->output_section) && linked->sec_info_type != VEXA_SEC_INFO_MERGE &&
      linked->sec_info_type != VEXA_SEC_INFO_JUST_SYMS) {
    _vexa_emit_error_message("%pB: sh_link of section `%pA' points to discarded section `%pA' of `%pB'", abfd,
                             section, linked, linked->owner);
    linked = linked->kept_section;
    if (linked == nullptr) {
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
  }
  // Sections of this output stand for themselves.
  asection *out = linked->owner == abfd ? linked : linked->output_section;
  if (out == nullptr) {
    _vexa_emit_error_message("%pB: sh_link of section `%pA' points to removed section `%pA' of `%pB'", abfd,
                             section, linked, linked->owner);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  *target = out;
  return true;
}

// Needs the section numbers to be final. `symtab_index` is 0 when the output has no symbol table.
bool set_section_links(vexa *abfd, asection *section, unsigned symtab_index) {
  elf_section_extra *extra = elf_section_extra_of(section);
  Elf_Internal_Shdr *hdr = &extra->own_header;
  for (vexa_elf_section_reloc_data *slot : {&extra->rel, &extra->rela}) {
    if (slot->hdr == nullptr) continue;
    // A relocation header links to the symbol table its entries refer to, and names in sh_info the
    // section they apply to. SHF_INFO_LINK tells readers that sh_info is a section number.
    slot->hdr->sh_link = symtab_index;
    slot->hdr->sh_info = extra->own_index;
    slot->hdr->sh_flags |= SHF_INFO_LINK;
  }
  if ((hdr->sh_flags & SHF_LINK_ORDER) != 0 && extra->linked_to != nullptr) {
    asection *target;
    if (!link_order_target(abfd, section, &target)) return false;
    hdr->sh_link = elf_section_extra_of(target)->own_index;
  }
  const char *name = section->name;
  switch (hdr->sh_type) {
    case SHT_REL:
    case SHT_RELA: {
      // A link that is already set stays. An allocated relocation section is for the dynamic
      // linker, so it uses .dynsym if there is one; others use the ordinary symbol table.
      if (hdr->sh_link == 0) {
        unsigned dynsym = index_of_named(abfd, ".dynsym");
        hdr->sh_link = (section->flags & VEXA_SEC_ALLOC) != 0 && dynsym != 0 ? dynsym : symtab_index;
      }
      const char *prefix = hdr->sh_type == SHT_RELA ? ".rela" : ".rel";
      if (starts_with(name, prefix)) {
        // The back end is asked with the prefix cut off: .rela.plt of type SHT_RELA is looked up
        // as .plt. Without a target, sh_info stays as it was.
        asection *target = elf_backend_of(abfd)->plt_reloc_section(abfd, name + strlen(prefix));
        if (target != nullptr) {
          hdr->sh_info = elf_section_extra_of(target)->own_index;
          hdr->sh_flags |= SHF_INFO_LINK;
        }
      }
      break;
    }
    case SHT_STRTAB: {
      size_t length = strlen(name);
      // Pairs a stab string table with its stab section by dropping the final "str": .stabstr has
      // 8 characters, so 5 are copied plus a null, giving .stab. It is the stab section's header
      // that is changed, not this one's.
      if (starts_with(name, ".stab") && length > 3 && strcmp(name + length - 3, "str") == 0) {
        char *base = static_cast<char *>(vexa_heap_alloc(length - 2));
        if (base == nullptr) return false;
        memcpy(base, name, length - 3);
        base[length - 3] = '\0';
        asection *stab = vexa_find_section(abfd, base);
        free(base);
        if (stab != nullptr) {
          elf_section_extra *stab_extra = elf_section_extra_of(stab);
          stab_extra->own_header.sh_link = extra->own_index;
          stab_extra->own_header.sh_entsize = 12;
        }
      }
      break;
    }
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_GNU_verneed:
    case SHT_GNU_verdef:
      // Here and below a missing table yields 0, and the link already in the header is left in
      // place.
      if (unsigned dynstr = index_of_named(abfd, ".dynstr")) hdr->sh_link = dynstr;
      break;
    case SHT_GNU_LIBLIST:
      if (unsigned strings = index_of_named(abfd, (section->flags & VEXA_SEC_ALLOC) != 0 ? ".dynstr" : ".gnu.libstr"))
        hdr->sh_link = strings;
      break;
    case SHT_HASH:
    case SHT_GNU_HASH:
    case SHT_GNU_versym:
      if (unsigned dynsym = index_of_named(abfd, ".dynsym")) hdr->sh_link = dynsym;
      break;
    case SHT_GROUP:
      // A group is identified by a symbol, which is looked up in the linked symbol table.
      hdr->sh_link = symtab_index;
      break;
    default:
      break;
  }
  return true;
}

// A descriptor has symbols when it holds some or carries the has-symbols
// flag: an object copied with its empty symbol table keeps that table.
bool needs_symbol_table(const vexa *abfd, const vexa_link_info *info) {
  // The last case is a relocatable object being copied whose only flag of the three is HAS_RELOC:
  // relocations refer to a symbol table even if it is empty. number_sections sets that flag, so it
  // must do so before asking.
  return abfd->symcount != 0 || (abfd->flags & HAS_SYMS) != 0 ||
         (info == nullptr && (abfd->flags & (EXEC_P | DYNAMIC | HAS_RELOC)) == HAS_RELOC);
}

// Numbers run from 1: groups first unless they are resolved, then each section followed by its
// relocation headers, then the symbol, string and name tables. A group, .text with relocations and
// .data get 1, 2, 3 for .rela.text, and 4; .symtab, .strtab and .shstrtab get 5, 6 and 7, and the
// count is 8.
bool number_sections(vexa *abfd, vexa_link_info *info) {
  elf_file_data *data = elf_data_of(abfd);
  elf_output_block *out = data->output;
  elf_strtab_pool *names = out->shstrtab;
  unsigned n = 1;
  // Name references are counted afresh, so that a section unlinked below does not keep its name
  // referenced.
  vexa_elf_strtab_clear_refs(names);

  if (info == nullptr || !info->resolve_section_groups) {
    uint64_t relocations = 0;
    for (asection *section = abfd->sections, *next; section != nullptr; section = next) {
      next = section->next;
      elf_section_extra *extra = elf_section_extra_of(section);
      // ELF wants a group's header to come before those of its members, so groups are numbered in
      // a walk of their own. A group made by the linker is unlinked instead, and its relocations
      // are not counted.
      if (extra->own_header.sh_type == SHT_GROUP) {
        if ((section->flags & VEXA_SEC_LINKER_CREATED) != 0) {
          unlink_section(abfd, section);
          continue;
        }
        extra->own_index = n++;
      }
      relocations += section->reloc_count;
    }
    // The flag is brought in line with the sections that remain; needs_symbol_table reads it
    // below.
    if (relocations != 0)
      abfd->flags |= HAS_RELOC;
    else
      abfd->flags &= ~HAS_RELOC;
  }

  auto reference = [&](uint32_t name) {
    if (name != elf_name_unentered) vexa_elf_strtab_add_ref(names, name);
  };
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    elf_section_extra *extra = elf_section_extra_of(section);
    // Groups numbered in the first walk keep their number. When groups are resolved that walk did
    // not run, and they take their turn here.
    if (extra->own_header.sh_type != SHT_GROUP || (info != nullptr && info->resolve_section_groups)) {
      extra->own_index = n++;
    }
    reference(extra->own_header.sh_name);
    for (vexa_elf_section_reloc_data *slot : {&extra->rel, &extra->rela}) {
      if (slot->hdr == nullptr) {
        slot->idx = 0;
        continue;
      }
      // A relocation header's number directly follows that of its section.
      slot->idx = n++;
      reference(slot->hdr->sh_name);
    }
  }

  bool need_symtab = needs_symbol_table(abfd, info);
  elf_symtab_shndx_list *shndx = nullptr;
  if (need_symtab) {
    data->symtab_section = n++;
    reference(data->symtab_hdr.sh_name);
    // ELF reserves section numbers from 0xff00, and two tables are still to be numbered. With n at
    // 0xfeff, .strtab would get 0xfeff and .shstrtab 0xff00, so the extended table is needed from
    // there on.
    if (n > extended_index_threshold) {
      if (data->symtab_shndx_list != nullptr) VEXA_ASSERT(data->symtab_shndx_list == nullptr);
      shndx = static_cast<elf_symtab_shndx_list *>(vexa_pool_alloc_zeroed(abfd, sizeof(elf_symtab_shndx_list)));
      if (shndx == nullptr) return false;
      shndx->next = data->symtab_shndx_list;
      data->symtab_shndx_list = shndx;
      shndx->ndx = n++;
      uint64_t name = vexa_elf_strtab_add(names, ".symtab_shndx", false);
      if (name == elf_strtab_failed) return false;
      shndx->hdr.sh_name = (uint32_t)name;
    }
    out->strtab_section = n++;
    reference(data->strtab_hdr.sh_name);
  }
  out->shstrtab_section = n++;
  reference(data->shstrtab_hdr.sh_name);
  data->ehdr.e_shstrndx = out->shstrtab_section;

  if (n >= too_many_sections) {
    _vexa_emit_error_message("%pB: too many sections: %u", abfd, n);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  data->section_count = n;
  data->ehdr.e_shnum = n;

  // Allocated from the descriptor's pool, with one slot for each number. Slot 0 is the null header
  // that ELF requires.
  Elf_Internal_Shdr **headers =
      static_cast<Elf_Internal_Shdr **>(vexa_pool_alloc_zeroed(abfd, sizeof(Elf_Internal_Shdr *) * (size_t)n));
  Elf_Internal_Shdr *null_header = static_cast<Elf_Internal_Shdr *>(vexa_pool_alloc_zeroed(abfd, sizeof(Elf_Internal_Shdr)));
  if (headers == nullptr || null_header == nullptr) return false;
  data->section_headers = headers;
  headers[0] = null_header;
  headers[out->shstrtab_section] = &data->shstrtab_hdr;
  if (need_symtab) {
    headers[data->symtab_section] = &data->symtab_hdr;
    if (n > SHN_LORESERVE_EXTERNAL) {
      elf_symtab_shndx_list *entry = data->symtab_shndx_list;
      if (entry == nullptr) {
        VEXA_ASSERT(entry != nullptr);
      } else {
        // The extended table supplements the symbol table and links to it.
        headers[entry->ndx] = &entry->hdr;
        entry->hdr.sh_link = data->symtab_section;
      }
    }
    headers[out->strtab_section] = &data->strtab_hdr;
    data->symtab_hdr.sh_link = out->strtab_section;
  }
  // One walk enters the headers and sets the links: the links read the
  // sections' indices, all numbered above, never the header table.
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    elf_section_extra *extra = elf_section_extra_of(section);
    headers[extra->own_index] = &extra->own_header;
    if (extra->rel.hdr != nullptr) headers[extra->rel.idx] = extra->rel.hdr;
    if (extra->rela.hdr != nullptr) headers[extra->rela.idx] = extra->rela.hdr;
    if (!set_section_links(abfd, section, need_symtab ? data->symtab_section : 0)) return false;
  }
  return true;
}

bool write_group_sections(vexa *abfd) {
  bool failed = false;
  for (asection *section = abfd->sections; section != nullptr && !failed; section = section->next)
    vexa_elf_write_group_contents(abfd, section, &failed);
  return !failed;
}

bool is_symbol_table_header(const elf_file_data *data, unsigned i) {
  if (i == data->symtab_section || i == data->output->strtab_section || i == data->output->shstrtab_section)
    return true;
  for (const elf_symtab_shndx_list *entry = data->symtab_shndx_list; entry != nullptr; entry = entry->next)
    if (entry->ndx == i) return true;
  return false;
}

void place_relocatable_sections(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  unsigned char log2_align = elf_class_ops_of(abfd)->log2_file_align;
  // File positions follow section number order, starting right behind the file header.
  file_ptr offset = data->ehdr.e_ehsize;
  for (unsigned i = 1; i < data->section_count; ++i) {
    Elf_Internal_Shdr *hdr = data->section_headers[i];
    asection *section = hdr->vexa_section;
    // Put off are relocation headers without a section of their own, the symbol and name tables,
    // and, in linker output, CTF sections and those whose name waits for compression. Their final
    // size or place is settled after this walk.
    bool later = ((hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) && section == nullptr) ||
                 (abfd->is_linker_output &&
                  ((section != nullptr && elf_is_ctf_name(section->name)) || hdr->sh_name == elf_name_unentered)) ||
                 is_symbol_table_header(data, i);
    if (later) {
      hdr->sh_offset = elf_offset_unplaced;
      continue;
    }
    offset = vexa_elf_assign_section_file_position(hdr, offset, false, log2_align);
  }
  // Whatever was put off continues from this position. There is no program header table in this
  // layout.
  data->output->next_file_pos = offset;
  data->output->program_header_size = 0;
}

}  // namespace

bool vexa_elf_fill_file_header(vexa *abfd, vexa_link_info *) {
  elf_file_data *data = elf_data_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  const elf_class_ops *ops = backend->class_ops;
  elf_output_block *out = data->output;
  // The name pool must exist before a section header is built, as that enters the section's name
  // here.
  out->shstrtab = vexa_elf_strtab_init();
  if (out->shstrtab == nullptr) return false;
  // A name for each section and the three tables' own: the pool is sized
  // once rather than rehashed as tens of thousands of names come.
  vexa_hash_table_reserve(&out->shstrtab->table, (unsigned long)abfd->section_count + 3);
  Elf_Internal_Ehdr *ehdr = &data->ehdr;
  ehdr->e_ident[EI_MAG0] = 0x7f;
  ehdr->e_ident[EI_MAG1] = 'E';
  ehdr->e_ident[EI_MAG2] = 'L';
  ehdr->e_ident[EI_MAG3] = 'F';
  ehdr->e_ident[EI_CLASS] = ops->elf_class;
  ehdr->e_ident[EI_DATA] = abfd->target->byteorder == vexa_endian_big ? ELFDATA2MSB : ELFDATA2LSB;
  ehdr->e_ident[EI_VERSION] = ops->elf_version;
  // DYNAMIC is tested first, so a file with both flags set, such as a position-independent
  // executable, becomes ET_DYN.
  if ((abfd->flags & DYNAMIC) != 0)
    ehdr->e_type = ET_DYN;
  else if ((abfd->flags & EXEC_P) != 0)
    ehdr->e_type = ET_EXEC;
  else if (vexa_kind(abfd) == vexa_format_core)
    ehdr->e_type = ET_CORE;
  else
    ehdr->e_type = ET_REL;
  ehdr->e_machine = vexa_arch_of(abfd) != vexa_arch_unknown ? (uint16_t)backend->machine_code : (uint16_t)EM_NONE;
  ehdr->e_version = ops->elf_version;
  ehdr->e_ehsize = ops->ehdr_bytes;
  // Without program headers these stay 0, and vexa_elf_compute_file_layout goes by e_phnum to
  // decide whether there are any to write.
  ehdr->e_phoff = 0;
  ehdr->e_phentsize = 0;
  ehdr->e_phnum = 0;
  ehdr->e_entry = abfd->start_address;
  ehdr->e_shentsize = ops->shdr_bytes;
  uint64_t symtab = vexa_elf_strtab_add(out->shstrtab, ".symtab", false);
  uint64_t strtab = vexa_elf_strtab_add(out->shstrtab, ".strtab", false);
  uint64_t shstrtab = vexa_elf_strtab_add(out->shstrtab, ".shstrtab", false);
  if (symtab == elf_strtab_failed || strtab == elf_strtab_failed || shstrtab == elf_strtab_failed) return false;
  data->symtab_hdr.sh_name = (uint32_t)symtab;
  data->strtab_hdr.sh_name = (uint32_t)strtab;
  data->shstrtab_hdr.sh_name = (uint32_t)shstrtab;
  return true;
}

bool vexa_elf_adjust_headers(vexa *abfd, vexa_link_info *info) {
  // A position-independent executable stays ET_DYN only if its lowest load segment is at address
  // 0. With the lowest at 0x400000 it becomes ET_EXEC. This reads the program headers, so it has
  // to run after load positions are assigned.
  if (info == nullptr || info->output_type != vexa_link_output_pie) return true;
  elf_file_data *data = elf_data_of(abfd);
  uint64_t lowest = ~(uint64_t)0;
  for (unsigned i = 0; data->program_headers != nullptr && i < data->ehdr.e_phnum; ++i)
    if (data->program_headers[i].p_type == PT_LOAD && data->program_headers[i].p_vaddr < lowest)
      lowest = data->program_headers[i].p_vaddr;
  if (lowest != 0) data->ehdr.e_type = ET_EXEC;
  return true;
}

// Runs the layout once for each output; a second call returns at once. The order is fixed: the
// file header creates the name pool, headers enter names in it, numbering needs the headers, and
// symbols, groups and file positions need the numbers.
bool vexa_elf_compute_file_layout(vexa *abfd, vexa_link_info *info) {
  if (abfd->output_has_begun) return true;
  elf_file_data *data = elf_data_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  if (backend->before_layout != nullptr) backend->before_layout(abfd, info);
  if (!backend->fill_file_header(abfd, info)) return false;

  // Names enter the name table in the order the sections are numbered, so
  // that copying a copy, whose groups already come first, gives the same
  // table.
  header_build build{false, info};
  // The same condition that number_sections uses, so the names are entered in the order of the
  // numbers.
  bool groups_first = info == nullptr || !info->resolve_section_groups;
  if (groups_first) {
    // One walk builds the groups' headers and lists the other sections,
    // whose headers follow in their order: the walks over tens of
    // thousands of scattered section records are what cost.
    std::vector<asection *> others;
    for (asection *section = abfd->sections; section != nullptr && !build.failed; section = section->next) {
      if (becomes_group(section))
        build_section_header(abfd, section, &build);
      else
        others.push_back(section);
    }
    for (size_t i = 0; i < others.size() && !build.failed; ++i) build_section_header(abfd, others[i], &build);
  } else {
    for (asection *section = abfd->sections; section != nullptr && !build.failed; section = section->next)
      build_section_header(abfd, section, &build);
  }
  if (build.failed) return false;
  if (!number_sections(abfd, info)) return false;

  bool executable = (abfd->flags & (EXEC_P | DYNAMIC)) != 0;
  elf_output_symtab symtab;
  bool built_symtab = false;
  // Asks again after numbering and gets the same answer as number_sections did, so the table built
  // here has a number and header. With link information the symbol table is not built here.
  if (info == nullptr && needs_symbol_table(abfd, info)) {
    if (!elf_build_output_symtab(abfd, &symtab, !executable, nullptr)) return false;
    built_symtab = true;
  }
  // Group contents list the section numbers of the members, so they are written only after
  // numbering.
  if (info == nullptr && !write_group_sections(abfd)) return false;

  Elf_Internal_Shdr *names = &data->shstrtab_hdr;
  // The size is not filled in here. Only the fixed fields of the name table's header are set.
  names->sh_type = SHT_STRTAB;
  names->sh_flags = backend->string_section_flags;
  names->sh_addr = 0;
  names->sh_entsize = 0;
  names->sh_link = 0;
  names->sh_info = 0;
  names->sh_addralign = 1;

  if (executable || vexa_kind(abfd) == vexa_format_core) {
    // Without link information the segment map is made here, and it must stand before load
    // positions are assigned from it.
    if (info == nullptr && !vexa_elf_build_segment_map(abfd, nullptr, nullptr)) return false;
    if (!_vexa_elf_assign_load_positions(abfd, info) || !_vexa_elf_assign_non_load_positions(abfd, info)) return false;
  } else {
    place_relocatable_sections(abfd);
  }
  // Must follow the position step, and precede the writing of the program headers.
  if (backend->adjust_headers != nullptr && !backend->adjust_headers(abfd, info)) return false;
  if (data->ehdr.e_phnum != 0 && !_vexa_elf_check_and_write_program_headers(abfd, info)) return false;

  if (built_symtab) {
    elf_output_block *out = data->output;
    file_ptr offset = out->next_file_pos;
    // The symbol table, the extended index table if it has any contents, and the string table go
    // one after another behind everything placed so far, each starting from the offset the last
    // one returned.
    offset = vexa_elf_assign_section_file_position(&data->symtab_hdr, offset, true, 0);
    elf_symtab_shndx_list *shndx = data->symtab_shndx_list;
    if (shndx != nullptr && shndx->hdr.sh_size != 0)
      offset = vexa_elf_assign_section_file_position(&shndx->hdr, offset, true, 0);
    offset = vexa_elf_assign_section_file_position(&data->strtab_hdr, offset, true, 0);
    out->next_file_pos = offset;
    // Writing the symbols leaves the file position elsewhere, so the string table is written after
    // a seek to its own offset.
    if (!_vexa_elf_write_output_symtab(abfd, &symtab) ||
        vexa_file_seek(abfd, (file_ptr)data->strtab_hdr.sh_offset, SEEK_SET) != 0 ||
        !vexa_elf_strtab_emit(abfd, symtab.strtab))
      return false;
  }
  // Set only at the end, so that a failed layout is not taken for a finished one.
  abfd->output_has_begun = 1;
  return true;
}
