// Program headers and file positions of an ELF output with segments:
// sections inside loadable segments at offsets congruent to their
// addresses, the remaining sections after them, the ranges of the other
// segments, and the checks and writing of the program-header table.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_write.h"

namespace {

constexpr unsigned PF_X = 1, PF_W = 2, PF_R = 4;
constexpr uint64_t PT_GNU_STACK_TYPE = 0x6474e551, PT_GNU_RELRO_TYPE = 0x6474e552;

// Section addresses count target bytes while program headers count octets, so the code multiplies
// by this value one way and divides by it the other. A zero answer becomes 1, which keeps those
// divisions valid.
unsigned octets_per_byte(const vexa *abfd) {
  unsigned opb = vexa_octets_in_target_byte(abfd, nullptr);
  return opb != 0 ? opb : 1;
}

bool is_core(const vexa *abfd) { return vexa_kind(abfd) == vexa_format_core; }

Elf_Internal_Shdr *header_of(asection *section) { return &elf_section_extra_of(section)->own_header; }

// A section's size as a segment sees it: a .tbss takes none outside PT_TLS.
uint64_t size_in_segment(const Elf_Internal_Shdr *hdr, const Elf_Internal_Phdr *phdr) {
  if (hdr->sh_type == SHT_NOBITS && (hdr->sh_flags & SHF_TLS) != 0 && phdr->p_type != PT_TLS) return 0;
  return hdr->sh_size;
}

bool is_tbss_header(const Elf_Internal_Shdr *hdr) {
  return hdr->sh_type == SHT_NOBITS && (hdr->sh_flags & SHF_TLS) != 0;
}

// An explicit p_paddr is already in octets, so only the address taken from the first section is
// scaled by opb. A segment without sections and without an explicit address counts as 0.
vexa_vma load_address(const elf_segment_plan *m, unsigned opb) {
  if (m->paddr_given) return m->p_paddr;
  if (m->count != 0) return (m->sections[0]->lma + m->vaddr_bias) * opb;
  return 0;
}

// Segment order: by type with PT_NULL last, the file header's segment
// first, loads in list order when asked, else by load address.
bool segment_before(const elf_segment_plan *a, const elf_segment_plan *b, unsigned opb) {
  // PT_NULL has the lowest type number, so plain numeric order would put it first. These two tests
  // send it to the end, which leaves PT_LOAD in front of the other types.
  if (a->p_type != b->p_type) {
    if (a->p_type == PT_NULL) return false;
    if (b->p_type == PT_NULL) return true;
    return a->p_type < b->p_type;
  }
  if (a->holds_file_header != b->holds_file_header) return a->holds_file_header;
  if (a->keep_section_order != b->keep_section_order) return a->keep_section_order;
  if (a->p_type == PT_LOAD && !a->keep_section_order) {
    vexa_vma la = load_address(a, opb), lb = load_address(b, opb);
    if (la != lb) return la < lb;
  }
  // The table index breaks every remaining tie. std::sort is not stable, so without it equal
  // segments could come out in an arbitrary order.
  return a->idx < b->idx;
}

}  // namespace

// Tests in turn the types, the file range and, if check_vma is set, the address range. With strict
// set, a section may not start exactly at the segment's end: at offset 0x100 in a segment of 0x100
// file bytes, an empty section passes normally but fails strictly.
bool elf_section_lies_in_segment(const Elf_Internal_Shdr *hdr, const Elf_Internal_Phdr *phdr, bool check_vma,
                                 bool strict) {
  bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  uint64_t type = phdr->p_type;
  // TLS sections fit only PT_TLS, PT_LOAD and the relro type. Other sections are refused by PT_TLS
  // and by PT_PHDR.
  if (tls ? !(type == PT_TLS || type == PT_GNU_RELRO_TYPE || type == PT_LOAD) : (type == PT_TLS || type == PT_PHDR))
    return false;
  bool alloc = (hdr->sh_flags & SHF_ALLOC) != 0;
  bool loadish = type == PT_LOAD || type == PT_DYNAMIC || type == 0x6474e550 || type == 0x6474e551 ||
                 type == 0x6474e552 || type == 0x6474e554 || (type >= 0x6474e555 && type <= 0x6474e555 + 4096);
  if (!alloc && loadish) return false;
  uint64_t size = size_in_segment(hdr, phdr);
  if (hdr->sh_type != SHT_NOBITS) {
    if (hdr->sh_offset < phdr->p_offset) return false;
    // The test above rules out a negative distance, so this subtraction cannot wrap. The size is
    // then compared with what is left after it, because adding distance and size could overflow.
    uint64_t into = hdr->sh_offset - phdr->p_offset;
    if (strict && (phdr->p_filesz == 0 || into > phdr->p_filesz - 1)) return false;
    if (into > phdr->p_filesz || size > phdr->p_filesz - into) return false;
  }
  if (check_vma && alloc) {
    if (hdr->sh_addr < phdr->p_vaddr) return false;
    uint64_t into = hdr->sh_addr - phdr->p_vaddr;
    if (strict && (phdr->p_memsz == 0 || into > phdr->p_memsz - 1)) return false;
    if (into > phdr->p_memsz || size > phdr->p_memsz - into) return false;
  }
  // An empty section on the border of a non-empty PT_DYNAMIC or PT_NOTE would pass the range tests
  // although it may belong to a neighbour. It has to lie strictly inside, both in the file and in
  // memory, to count.
  if ((type == PT_DYNAMIC || type == PT_NOTE) && hdr->sh_size == 0 && phdr->p_memsz != 0) {
    bool inside_file = hdr->sh_type == SHT_NOBITS ||
                       (hdr->sh_offset > phdr->p_offset && hdr->sh_offset < phdr->p_offset + phdr->p_filesz);
    bool inside_memory =
        !alloc || (hdr->sh_addr > phdr->p_vaddr && hdr->sh_addr < phdr->p_vaddr + phdr->p_memsz);
    if (!(inside_file && inside_memory)) return false;
  }
  return true;
}

namespace {

// "__ehdr_start", when a program refers to it, is the address of the file
// header in the headers' PT_LOAD, relative to a section of that segment.
void define_ehdr_start(vexa *abfd, vexa_link_info *info, const elf_segment_plan *headers_load,
                       const Elf_Internal_Phdr *phdrs, unsigned opb) {
  if (info == nullptr || info->hash == nullptr || headers_load == nullptr || !headers_load->holds_file_header) return;
  vexa_link_hash_entry *h = vexa_link_hash_lookup(info->hash, "__ehdr_start", false, false, true);
  if (h == nullptr) return;
  // Only a symbol that still lacks a real definition is taken over. One that the program defines
  // itself falls to the default case and keeps its value.
  switch (h->kind) {
    case vexa_linksym_new:
    case vexa_linksym_undefined:
    case vexa_linksym_undefined_weak:
    case vexa_linksym_common: break;
    default: return;
  }
  // The symbol needs a section to be relative to: the first one of the headers' segment, else the
  // first of any PT_LOAD that has sections, else the absolute section.
  asection *section = headers_load->count != 0 ? headers_load->sections[0] : nullptr;
  for (const elf_segment_plan *m = elf_output_of(abfd)->segment_plan; section == nullptr && m != nullptr; m = m->next)
    if (m->p_type == PT_LOAD && m->count != 0) section = m->sections[0];
  vexa_vma header_address = phdrs[headers_load->idx].p_vaddr / opb;
  h->kind = vexa_linksym_defined;
  h->u.def.section = section != nullptr ? section : vexa_abs_section_ptr;
  // The section usually lies above the header, so the difference wraps. With the header at
  // 0x400000 and the section at 0x401000 the value is -0x1000 in unsigned arithmetic, and adding
  // the section's address gives 0x400000 again.
  h->u.def.value = section != nullptr ? header_address - section->vma : header_address;
  if (elf_link_table_of(info) != nullptr) {
    elf_link_hash_entry *e = elf_entry(h);
    e->def_by_regular = 1;
    e->foreign_format = 0;
  }
}

// Moves a file offset on; false, with "file too big", past the largest
// offset a file can have (a script's huge gap would wrap it).
bool advance_offset(file_ptr &off, uint64_t by) {
  // The first test comes before the cast because a larger value would turn negative and move the
  // offset back. After a failure off holds the wrapped sum, so callers must stop and not use it.
  if (by > (uint64_t)INT64_MAX || __builtin_add_overflow(off, (file_ptr)by, &off)) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  return true;
}

}  // namespace

// True when no allocated section has contents other than notes, so a file without section headers
// also qualifies. The scan starts at 1 because ELF reserves header 0. The non-load pass uses the
// answer to silence its warning about allocated sections outside segments.
bool vexa_elf_is_debug_info_file(vexa *abfd) {
  if (abfd == nullptr || !vexa_is_elf(abfd) || abfd->format_data == nullptr) return false;
  const elf_file_data *data = elf_data_of(abfd);
  for (unsigned i = 1; i < data->section_count && data->section_headers != nullptr; ++i) {
    const Elf_Internal_Shdr *hdr = data->section_headers[i];
    if (hdr != nullptr && (hdr->sh_flags & SHF_ALLOC) != 0 && hdr->sh_type != SHT_NOTE && hdr->sh_type != SHT_NOBITS)
      return false;
  }
  return true;
}

// Has to run before _vexa_elf_assign_non_load_positions, which continues from the next_file_pos
// and the program headers left here. Segments are laid out in sorted order but stored at their
// idx, so the written table keeps the order of the plan.
bool _vexa_elf_assign_load_positions(vexa *abfd, vexa_link_info *info) {
  elf_file_data *data = elf_data_of(abfd);
  elf_output_block *out = data->output;
  const elf_backend_data *backend = elf_backend_of(abfd);
  const elf_class_ops *ops = backend->class_ops;
  unsigned opb = octets_per_byte(abfd);
  bool paged = (abfd->flags & D_PAGED) != 0;
  // A page of 1 makes every offset acceptable, so without D_PAGED only section alignments or an
  // explicit segment alignment constrain the layout.
  vexa_vma page = 1;
  if (paged) {
    page = info != nullptr && info->maxpagesize != 0 ? info->maxpagesize : backend->max_page_size;
    if (page == 0) page = 1;
  }
  Elf_Internal_Ehdr &ehdr = data->ehdr;

  unsigned alloc = 0;
  for (elf_segment_plan *m = out->segment_plan; m != nullptr; m = m->next) m->idx = alloc++;
  ehdr.e_phoff = alloc != 0 ? ops->ehdr_bytes : 0;
  ehdr.e_phentsize = alloc != 0 ? ops->phdr_bytes : 0;
  ehdr.e_phnum = alloc;
  unsigned actual = alloc;
  // All ones means that no size was fixed beforehand, so the table gets exactly one entry per
  // segment. Otherwise the space already reserved is kept even when larger: 448 bytes of 56-byte
  // entries give 8 slots, and with 6 segments two stay spare while e_phnum is 6.
  if (out->program_header_size == ~(uint64_t)0) {
    out->program_header_size = (uint64_t)alloc * ops->phdr_bytes;
  } else {
    VEXA_ASSERT(out->program_header_size % ops->phdr_bytes == 0);
    actual = (unsigned)(out->program_header_size / ops->phdr_bytes);
    VEXA_ASSERT(actual >= alloc);
    if (actual < alloc) actual = alloc;
  }
  if (alloc == 0) {
    out->next_file_pos = ops->ehdr_bytes;
    return true;
  }

  // The zeroing matters: spare slots become PT_NULL, sizes are built up with additions from 0, and
  // a segment that starts with the file header keeps the p_offset of 0 it gets here.
  Elf_Internal_Phdr *phdrs = static_cast<Elf_Internal_Phdr *>(vexa_pool_alloc_zeroed(abfd, sizeof(Elf_Internal_Phdr) * actual));
  if (phdrs == nullptr) return false;
  data->program_headers = phdrs;
  std::vector<elf_segment_plan *> sorted;
  sorted.reserve(alloc);
  for (elf_segment_plan *m = out->segment_plan; m != nullptr; m = m->next) {
    sorted.push_back(m);
    if (m->count > 1 && !(m->p_type == PT_NOTE && ehdr.e_type == ET_CORE)) {
      // Records each section's place in the plan before the sort rearranges the array. Note
      // segments of a core file are left out and keep the order they were given.
      for (unsigned i = 0; i < m->count; ++i) m->sections[i]->target_index = (int)i;
      _vexa_elf_sort_sections_for_layout(m->sections, m->count);
    }
  }
  std::sort(sorted.begin(), sorted.end(),
            [opb](const elf_segment_plan *a, const elf_segment_plan *b) { return segment_before(a, b, opb); });

  const uint64_t table_bytes = (uint64_t)actual * ops->phdr_bytes;
  file_ptr off = ops->ehdr_bytes;
  elf_segment_plan *headers_load = nullptr;
  // PT_LOAD segments come first in the sorted order, so the search can stop at the first segment
  // of another type.
  for (elf_segment_plan *m : sorted) {
    if (m->p_type != PT_LOAD) break;
    if (m->holds_program_headers) {
      headers_load = m;
      break;
    }
  }
  // With no PT_LOAD to carry it, the table still follows the ELF header in the file, so its space
  // is reserved before any section is placed.
  if (headers_load == nullptr) off += (file_ptr)table_bytes;

  // These values live outside the loop, so they carry over from one segment to the next. An
  // explicit alignment on a paged PT_LOAD, for example, remains the maxpagesize for later ones
  // until another replaces it.
  bool default_align = false;
  vexa_vma default_alignment = 0;
  vexa_vma maxpagesize = page;
  for (size_t j = 0; j < sorted.size(); ++j) {
    elf_segment_plan *m = sorted[j];
    Elf_Internal_Phdr *p = &phdrs[m->idx];
    file_ptr offset_adjust = 0;
    bool no_contents = false;
    p->p_type = m->p_type;
    p->p_flags = m->p_flags;
    p->p_vaddr = m->count == 0 ? m->vaddr_bias * opb : (m->sections[0]->vma + m->vaddr_bias) * opb;
    p->p_paddr = m->paddr_given ? m->p_paddr : m->count == 0 ? 0 : (m->sections[0]->lma + m->vaddr_bias) * opb;

    if (p->p_type == PT_LOAD && paged) {
      if (m->align_given)
        maxpagesize = m->p_align;
      else if (backend->load_align != 0 && !(info != nullptr && info->maxpagesize_is_set)) {
        default_align = true;
        default_alignment = backend->load_align;
      }
      p->p_align = maxpagesize;
    } else if (m->align_given) {
      p->p_align = m->p_align;
    } else if (m->count == 0) {
      p->p_align = (uint64_t)1 << ops->log2_file_align;
    }

    if (m == headers_load) {
      // Without the file header in front, the segment begins at the table itself. The offset is
      // recorded before off moves past the table, and e_phoff is later taken from it.
      if (!m->holds_file_header) p->p_offset = (uint64_t)off;
      off += (file_ptr)table_bytes;
    }

    if (p->p_type == PT_LOAD && m->count != 0) {
      // One walk over the segment's sections: their largest alignment, and
      // the ones without contents marked as such.
      unsigned power = 0;
      no_contents = true;
      for (unsigned i = 0; i < m->count; ++i) {
        asection *s = m->sections[i];
        power = std::max(power, s->alignment_power);
        // The type has to be settled before the placement loop below, which relies on SHT_NOBITS
        // to decide whether a section takes file space.
        if ((s->flags & (VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS)) == 0) header_of(s)->sh_type = SHT_NOBITS;
        if (header_of(s)->sh_type != SHT_NOBITS) no_contents = false;
      }
      vexa_vma align;
      if (m->align_given) {
        align = m->p_align;
      } else {
        // Offsets use the larger of section alignment and maxpagesize, while p_align may end up
        // smaller. With a load_align of 0x1000, a maxpagesize of 0x10000 and sections aligned to
        // 0x1000, offsets are congruent modulo 0x10000 but p_align becomes 0x1000. Sections
        // aligned to 0x4000 exceed the default, so p_align stays 0x10000.
        align = (vexa_vma)1 << power;
        if (align > default_alignment) default_align = false;
        if (align < maxpagesize) {
          align = maxpagesize;
        } else {
          default_align = true;
          default_alignment = align;
        }
      }
      vexa_vma modulus = align * opb != 0 ? align * opb : 1;
      // The smallest step that makes offset and address congruent, as mapping by pages needs. For
      // address 0x401234, offset 0x1010 and modulus 0x1000 it is 0x224, which moves the offset to
      // 0x1234.
      offset_adjust = (file_ptr)((p->p_vaddr - (vexa_vma)off) % modulus);
      // For targets that may not map one file page in two segments. If the segment would start in
      // the page where the previous data ended, it moves one page on: 0x1010 adjusted to 0x1234
      // becomes 0x2234, still congruent.
      if ((backend->flags & ELF_BACKEND_NO_PAGE_ALIAS) != 0 && paged && j != 0 && ((vexa_vma)off & (page - 1)) != 0 &&
          ((vexa_vma)off & ~(page - 1)) == (((vexa_vma)off + offset_adjust) & ~(page - 1)))
        offset_adjust += (file_ptr)page;
      if (!advance_offset(off, (uint64_t)offset_adjust)) return false;
      // What remains in offset_adjust is taken back from off at the end of the loop. Only a
      // segment without contents keeps it, since its padding need not occupy the file.
      if (!no_contents) offset_adjust = 0;
    } else if (p->p_type == PT_DYNAMIC && m->count > 1 && strcmp(m->sections[0]->name, ".dynamic") != 0) {
      _vexa_emit_error_message("%pB: The first section in the PT_DYNAMIC segment is not the .dynamic section", abfd);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    } else if (p->p_type == PT_NOTE) {
      for (unsigned i = 0; i < m->count; ++i) header_of(m->sections[i])->sh_type = SHT_NOTE;
    }

    if (m->holds_file_header) {
      if (!m->flags_given) p->p_flags |= PF_R;
      p->p_filesz = ops->ehdr_bytes;
      p->p_memsz = ops->ehdr_bytes;
      if (p->p_type == PT_LOAD) {
        if (m->count != 0) {
          // The headers go in front of the first section, so its address must be at least the
          // offset reached. Otherwise the subtraction below would wrap to a huge address.
          if (p->p_vaddr < (vexa_vma)off || (!m->paddr_given && p->p_paddr < (vexa_vma)off)) {
            _vexa_emit_error_message("%pB: not enough room for program headers, try linking with -N", abfd);
            vexa_set_error(vexa_err_value_invalid);
            return false;
          }
          // Moves the start back over the headers. With a 64-byte ELF header and six 56-byte
          // entries the first section is at offset 0x190, so an address of 0x400190 becomes a
          // segment start of 0x400000 at file offset 0.
          p->p_vaddr -= (vexa_vma)off;
          if (!m->paddr_given) p->p_paddr -= (vexa_vma)off;
        }
      } else if (sorted[0]->holds_file_header) {
        // Loads sort first, so when sorted[0] is a PT_LOAD its entry already has its final address
        // and can be copied.
        const Elf_Internal_Phdr &first = phdrs[sorted[0]->idx];
        p->p_vaddr = first.p_vaddr;
        if (!m->paddr_given) p->p_paddr = first.p_paddr;
      }
    }
    if (m->holds_program_headers) {
      if (!m->flags_given) p->p_flags |= PF_R;
      if (!m->holds_file_header) {
        if (p->p_type == PT_LOAD) {
          ehdr.e_phoff = p->p_offset;
          if (m->count != 0) {
            // The distance covers the table and any padding after it, so the segment's address now
            // matches the table's offset, not the first section's.
            p->p_vaddr -= (vexa_vma)off - p->p_offset;
            if (!m->paddr_given) p->p_paddr -= (vexa_vma)off - p->p_offset;
          }
        } else if (headers_load != nullptr) {
          // The table sits inside the headers' PT_LOAD, right after the ELF header if that is
          // included. Its entry is already complete because loads are handled first.
          const Elf_Internal_Phdr &h = phdrs[headers_load->idx];
          uint64_t skip = headers_load->holds_file_header ? ops->ehdr_bytes : 0;
          p->p_vaddr = h.p_vaddr + skip;
          if (!m->paddr_given) p->p_paddr = h.p_paddr + skip;
          p->p_offset = h.p_offset + skip;
        } else {
          p->p_offset = ops->ehdr_bytes;
        }
      }
      p->p_filesz += table_bytes;
      p->p_memsz += table_bytes;
    }

    if (p->p_type == PT_LOAD || (p->p_type == PT_NOTE && is_core(abfd))) {
      if (!m->holds_file_header && !m->holds_program_headers) {
        p->p_offset = (uint64_t)off;
        if (no_contents) {
          vexa_vma align = std::max<vexa_vma>(maxpagesize, p->p_align);
          if (align < 1) align = 1;
          // A segment without file bytes only needs an offset congruent to its address, so the
          // remainder is enough: 0x3234 with alignment 0x1000 gives 0x234.
          p->p_offset = (uint64_t)off % align;
        }
      } else {
        // The headers are already counted in p_filesz, so this is just the padding between them
        // and the first section. It takes memory in either case, but file space only if the
        // segment has contents.
        uint64_t adjust = (uint64_t)off - (p->p_offset + p->p_filesz);
        if (!no_contents) p->p_filesz += adjust;
        p->p_memsz += adjust;
      }
    }

    for (unsigned i = 0; i < m->count; ++i) {
      asection *s = m->sections[i];
      Elf_Internal_Shdr *hdr = header_of(s);
      vexa_vma align = (vexa_vma)1 << s->alignment_power;
      if ((p->p_type == PT_LOAD || p->p_type == PT_TLS) &&
          (hdr->sh_type != SHT_NOBITS ||
           ((hdr->sh_flags & SHF_ALLOC) != 0 && ((hdr->sh_flags & SHF_TLS) == 0 || p->p_type == PT_TLS)))) {
        // The end of the segment so far, in load addresses. Gaps between sections are measured by
        // lma, not by vma.
        vexa_vma start = p->p_paddr, end = start + p->p_memsz;
        vexa_vma lma = s->lma * opb;
        vexa_vma adjust = lma - end;
        // A section that starts before the current end would make the gap wrap. It is reported,
        // its lma is raised to the end, and it follows without a gap.
        if (adjust != 0 && (lma < end || end < start)) {
          _vexa_emit_error_message("%pB: section %pA lma %#lx adjusted to %#lx", abfd, s, (unsigned long)(lma / opb),
                                   (unsigned long)(end / opb));
          adjust = 0;
          s->lma = end / opb;
        }
        p->p_memsz += adjust;
        if (p->p_type == PT_LOAD) {
          if (hdr->sh_type != SHT_NOBITS) {
            offset_adjust = 0;
            // File space for the NOBITS sections before a PROGBITS one.
            if (p->p_filesz + adjust < p->p_memsz) adjust = p->p_memsz - p->p_filesz;
          }
          // A NOBITS section moves the offset only when it comes first. That step is added to
          // offset_adjust, so it is undone after the segment unless a section with contents
          // follows and makes it permanent.
          if (hdr->sh_type != SHT_NOBITS || i == 0) {
            if (!advance_offset(off, adjust)) return false;
            if (hdr->sh_type == SHT_NOBITS) offset_adjust = (file_ptr)((uint64_t)offset_adjust + adjust);
          }
        }
        if (hdr->sh_type != SHT_NOBITS) p->p_filesz += adjust;
      }
      if (p->p_type == PT_NOTE && is_core(abfd)) {
        // The first section stands for the whole note segment of a core file. Its size becomes the
        // file size, and the memory size is 0 because notes are not loaded.
        if (i == 0) {
          hdr->sh_offset = (uint64_t)off;
          s->filepos = off;
          if (!advance_offset(off, hdr->sh_size)) return false;
          p->p_filesz = hdr->sh_size;
          p->p_memsz = 0;
          p->p_align = 1;
        } else {
          // Pseudo-sections over the notes are never written.
          s->filepos = 0;
          s->size = 0;
          s->flags = 0;
          continue;
        }
      } else {
        if (p->p_type == PT_LOAD) {
          hdr->sh_offset = (uint64_t)off;
          s->filepos = off;
          if (hdr->sh_type != SHT_NOBITS && !advance_offset(off, hdr->sh_size)) return false;
        } else if (is_tbss_header(hdr) && hdr->sh_offset == 0) {
          // Where a .tbss would be in a PT_LOAD of its own.
          vexa_vma adjust = hdr->sh_addr - (vexa_vma)off;
          // Only the remainder is added and off itself stays put, since the section has no bytes
          // in the file. For address 0x403010, offset 0x2008 and alignment 16 the remainder is 8,
          // giving 0x2010.
          hdr->sh_offset = (uint64_t)off + adjust % align;
          s->filepos = (file_ptr)hdr->sh_offset;
        }
        if (hdr->sh_type != SHT_NOBITS) {
          p->p_filesz += hdr->sh_size;
          if ((hdr->sh_flags & SHF_ALLOC) != 0) p->p_memsz += hdr->sh_size;
        } else if ((hdr->sh_flags & SHF_ALLOC) != 0) {
          // Thread-local NOBITS data takes memory in PT_TLS alone. Counting it in a PT_LOAD would
          // push the sections after it to higher addresses.
          if (p->p_type == PT_TLS || (hdr->sh_flags & SHF_TLS) == 0) p->p_memsz += hdr->sh_size;
        }
        // A paged PT_LOAD has its alignment decided by the page rules above, and an explicit
        // alignment is never raised.
        if (align > p->p_align && !m->align_given && !(p->p_type == PT_LOAD && paged)) p->p_align = align;
      }
      if (!m->flags_given) {
        p->p_flags |= PF_R;
        if ((hdr->sh_flags & SHF_EXECINSTR) != 0) p->p_flags |= PF_X;
        if ((hdr->sh_flags & SHF_WRITE) != 0) p->p_flags |= PF_W;
      }
    }

    // A PT_PHDR describes a table that must be mapped, so some PT_LOAD has to hold it unless the
    // backend permits otherwise. Without link info this fails at once; in a link it is reported
    // through the callbacks and the layout continues.
    if (p->p_type == PT_PHDR && headers_load == nullptr &&
        !(backend->allow_headers_in_non_load_segment != nullptr &&
          backend->allow_headers_in_non_load_segment(abfd, phdrs, alloc))) {
      _vexa_emit_error_message("%pB: error: PHDR segment not covered by LOAD segment", abfd);
      if (info == nullptr) {
        vexa_set_error(vexa_err_value_invalid);
        return false;
      }
      if (info->callbacks != nullptr && info->callbacks->print_info != nullptr) info->callbacks->print_info("%X");
    }

    if (p->p_type == PT_LOAD && !is_core(abfd)) {
      bool check_vma = true;
      for (unsigned i = 1; i < m->count && check_vma; ++i) {
        const Elf_Internal_Shdr *a = header_of(m->sections[i - 1]), *b = header_of(m->sections[i]);
        // Two neighbouring non-empty sections at one address, as in overlays, cannot both fit the
        // segment's address range. The check below then looks at file offsets only.
        if (m->sections[i]->vma == m->sections[i - 1]->vma && size_in_segment(a, p) != 0 && size_in_segment(b, p) != 0)
          check_vma = false;
      }
      for (unsigned i = 0; i < m->count; ++i) {
        const Elf_Internal_Shdr *hdr = header_of(m->sections[i]);
        if (!is_tbss_header(hdr) && !elf_section_lies_in_segment(hdr, p, check_vma, false)) {
          _vexa_emit_error_message("%pB: section `%pA' can't be allocated in segment %u", abfd, m->sections[i],
                                   m->idx);
          elf_dump_segment_plan(m);
        }
      }
      // Set only now because the offsets above had to be computed with the larger maxpagesize. The
      // smaller p_align still divides it, so the congruence holds.
      if (default_align) p->p_align = default_alignment;
    }
    off -= offset_adjust;
  }
  out->next_file_pos = off;
  // Comes after the loop because the address of the headers' segment is final only then.
  define_ehdr_start(abfd, info, headers_load, phdrs, opb);
  return true;
}

bool _vexa_elf_assign_non_load_positions(vexa *abfd, vexa_link_info *info) {
  elf_file_data *data = elf_data_of(abfd);
  elf_output_block *out = data->output;
  const elf_backend_data *backend = elf_backend_of(abfd);
  unsigned opb = octets_per_byte(abfd);
  unsigned char log2_align = backend->class_ops->log2_file_align;
  vexa_vma page = info != nullptr && info->maxpagesize != 0 ? info->maxpagesize : backend->max_page_size;
  if (page == 0) page = 1;
  file_ptr off = out->next_file_pos;
  bool debug_file = vexa_elf_is_debug_info_file(abfd);
  for (unsigned i = 1; i < data->section_count; ++i) {
    Elf_Internal_Shdr *hdr = data->section_headers[i];
    asection *section = hdr->vexa_section;
    // Sections placed by the load pass have a non-zero filepos and are left alone. NOBITS sections
    // without contents need no place in the file either.
    if (section != nullptr && (section->filepos != 0 || (hdr->sh_type == SHT_NOBITS && hdr->contents == nullptr))) {
      VEXA_ASSERT(hdr->sh_offset == (uint64_t)section->filepos);
      continue;
    }
    bool symbol_tables = i == data->symtab_section || i == out->strtab_section || i == out->shstrtab_section;
    for (const elf_symtab_shndx_list *e = data->symtab_shndx_list; e != nullptr; e = e->next)
      if (e->ndx == i) symbol_tables = true;
    if ((hdr->sh_flags & SHF_ALLOC) != 0) {
      if (hdr->sh_size != 0 && !debug_file)
        _vexa_emit_error_message("%pB: warning: allocated section `%s' not in segment", abfd,
                                 section != nullptr ? section->name : "*unknown*");
      // x & -x keeps the lowest set bit, so an odd alignment such as 24 counts as 8. Non-empty
      // sections of a paged file use the page size instead, which keeps offset and address
      // congruent.
      vexa_vma align = (abfd->flags & D_PAGED) != 0 && hdr->sh_size != 0 ? page : (hdr->sh_addralign & -hdr->sh_addralign);
      if (align == 0) align = 1;
      if (!advance_offset(off, (hdr->sh_addr - (vexa_vma)off) % align)) return false;
      off = vexa_elf_assign_section_file_position(hdr, off, false, log2_align);
    } else if (((hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) && section == nullptr) ||
               (abfd->is_linker_output &&
                (hdr->sh_name == elf_name_unentered || (section != nullptr && elf_is_ctf_name(section->name)))) ||
               symbol_tables) {
      // These sections get a marker and no file space here, so off does not move for them. It
      // covers relocation sections without a section of their own, the symbol and string tables,
      // and in linker output the sections with unentered or CTF names.
      hdr->sh_offset = elf_offset_unplaced;
    } else {
      off = vexa_elf_assign_section_file_position(hdr, off, true, 0);
    }
  }
  out->next_file_pos = off;

  Elf_Internal_Phdr *phdrs = data->program_headers;
  if (phdrs == nullptr) return true;
  unsigned position = 0;
  for (elf_segment_plan *m = out->segment_plan; m != nullptr; m = m->next, ++position) {
    Elf_Internal_Phdr *p = &phdrs[m->idx];
    if (p->p_type == PT_GNU_RELRO_TYPE) {
      // The range is in target bytes. A link supplies it directly; without one it comes from the
      // first section and the plan's size, which must therefore have been given.
      vexa_vma start = 0, end = 0;
      if (info != nullptr) {
        start = info->relro_start;
        end = info->relro_end;
      } else if (m->count != 0) {
        if (!m->size_given)
          _vexa_internal_abort("elf.c", __LINE__,
                               "_Bool assign_file_positions_for_non_load_sections(vexa *, struct vexa_link_info *)");
        start = m->sections[0]->vma;
        end = start + m->segment_size / opb;
      }
      bool found = false;
      if (start < end) {
        const elf_segment_plan *lm = out->segment_plan;
        const Elf_Internal_Phdr *lp = nullptr;
        for (; lm != nullptr; lm = lm->next) {
          lp = &phdrs[lm->idx];
          if (lp->p_type != PT_LOAD || lm->count == 0) continue;
          const asection *last = lm->sections[lm->count - 1];
          vexa_size_type last_size = (last->flags & (VEXA_SEC_THREAD_LOCAL | VEXA_SEC_LOAD)) == VEXA_SEC_THREAD_LOCAL ? 0 : last->size;
          // Stops at the first PT_LOAD that overlaps the range. The last section's size counts as
          // 0 if it is a .tbss, which takes no addresses there.
          if (last->vma + last_size / opb > start && lm->sections[0]->vma < end) break;
        }
        if (lm != nullptr) {
          for (unsigned i = 0; i < lm->count && !found; ++i) {
            const asection *s = lm->sections[i];
            if (s->vma < start || s->vma >= end || s->size == 0) continue;
            p->p_vaddr = s->vma * opb;
            p->p_paddr = s->lma * opb;
            p->p_offset = (uint64_t)s->filepos;
            // The segment runs to the end of the relro range even if the sections stop earlier,
            // but its file size is cut at the load's file contents. For 0x403e10 to 0x404000 it is
            // 0x1f0 in memory; a load starting at 0x403e10 with 0x1d0 file bytes limits the file
            // size to 0x1d0.
            p->p_memsz = end * opb - p->p_vaddr;
            p->p_filesz = p->p_memsz;
            if (p->p_filesz > lp->p_vaddr + lp->p_filesz - p->p_vaddr) p->p_filesz = lp->p_vaddr + lp->p_filesz - p->p_vaddr;
            if (!m->align_given) p->p_align = 1;
            if (!m->flags_given) p->p_flags = PF_R;
            found = true;
          }
        }
      }
      // Happens for an empty range, when no load overlaps it, or when no non-empty section starts
      // in it. The slot cannot be dropped from the table, so it is zeroed, which makes it PT_NULL.
      if (!found) {
        if (info != nullptr)
          _vexa_emit_error_message("%pB: warning: unable to allocate any sections to PT_GNU_RELRO segment", abfd);
        *p = Elf_Internal_Phdr{};
      }
    } else if (p->p_type == PT_GNU_STACK_TYPE) {
      if (m->size_given) p->p_memsz = m->segment_size;
    } else if (m->count != 0 && p->p_type != PT_LOAD && !(p->p_type == PT_NOTE && is_core(abfd))) {
      if (p->p_type == PT_PHDR) {
        // The load pass already gave this entry its place and size from the table. Dropping its
        // sections keeps them from being used to describe it.
        m->count = 0;
        continue;
      }
      if (m->holds_file_header || m->holds_program_headers) {
        _vexa_emit_error_message("%pB: error: non-load segment %d includes file header and/or program header", abfd,
                                 (int)m->idx);
        vexa_set_error(vexa_err_value_invalid);
        return false;
      }
      // Replaces the sum of sizes from the load pass, which leaves out padding. Sections at 0x2a8
      // with 0x20 bytes and at 0x2d0 with 0x24 span 0x4c bytes, not 0x44.
      p->p_filesz = 0;
      p->p_offset = (uint64_t)m->sections[0]->filepos;
      // Walks backwards to the last section with contents, which marks the end of the file range.
      // If there is none, p_filesz stays 0.
      for (unsigned i = m->count; i-- > 0;) {
        const asection *s = m->sections[i];
        const Elf_Internal_Shdr *hdr = header_of(const_cast<asection *>(s));
        if (hdr->sh_type == SHT_NOBITS) continue;
        p->p_filesz = (uint64_t)s->filepos - p->p_offset + hdr->sh_size;
        if (p->p_type == PT_NOTE && (hdr->sh_flags & SHF_ALLOC) != 0) p->p_memsz = p->p_filesz;
        break;
      }
    }
  }
  (void)position;
  return true;
}

// Runs after both position passes, when flags, sizes and e_phoff are settled. When the link treats
// these findings as errors, it returns before anything is written.
bool _vexa_elf_check_and_write_program_headers(vexa *abfd, vexa_link_info *info) {
  elf_file_data *data = elf_data_of(abfd);
  const Elf_Internal_Ehdr &ehdr = data->ehdr;
  if (ehdr.e_phnum == 0) return true;
  if (info != nullptr && !info->no_warn_rwx_segments) {
    bool tls_reported = false, load_reported = false;
    bool errors = info->error_rwx_segments;
    // Each kind of finding is reported at most once, and the scan ends as soon as both have been.
    // Segments that take no memory are ignored.
    for (unsigned i = 0; i < ehdr.e_phnum && !(tls_reported && load_reported); ++i) {
      const Elf_Internal_Phdr &p = data->program_headers[i];
      if (p.p_memsz == 0) continue;
      if (!tls_reported && p.p_type == PT_TLS && (p.p_flags & PF_X) != 0) {
        _vexa_emit_error_message(errors ? "error: %pB has a TLS segment with execute permission"
                                        : "warning: %pB has a TLS segment with execute permission",
                                 abfd);
        if (errors) return false;
        tls_reported = true;
      } else if (!load_reported && p.p_type == PT_LOAD && (p.p_flags & (PF_R | PF_W | PF_X)) == (PF_R | PF_W | PF_X)) {
        _vexa_emit_error_message(errors ? "error: %pB has a LOAD segment with RWX permissions"
                                        : "warning: %pB has a LOAD segment with RWX permissions",
                                 abfd);
        if (errors) return false;
        load_reported = true;
      }
    }
  }
  // Writes e_phnum entries, so spare slots reserved beyond the plan are not written. Both the seek
  // and the write signal success with 0.
  return vexa_file_seek(abfd, (file_ptr)ehdr.e_phoff, SEEK_SET) == 0 &&
         elf_class_ops_of(abfd)->write_phdrs(abfd, data->program_headers, ehdr.e_phnum) == 0;
}
