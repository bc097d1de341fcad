// The segment plan of an ELF output with program headers: the default
// rules that group sections into segments, the estimate of the number of
// program headers, and small services over the plan.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_write.h"

namespace {

// Decides which program headers an ELF output gets and which sections each one covers. Unless a
// plan already exists, the allocated sections are sorted by load address and cut into PT_LOAD
// runs, and entries for notes, thread-local data and the GNU types are appended to the same linked
// list. The size of the header table is estimated first, because the headers may have to fit in
// front of the first section; the finished plan then replaces the estimate with the exact size.
// The order of the list matters, since entry N of the plan corresponds to program header N.
constexpr unsigned PF_X = 1, PF_W = 2, PF_R = 4;
constexpr uint64_t PT_GNU_EH_FRAME_TYPE = 0x6474e550, PT_GNU_STACK_TYPE = 0x6474e551,
                   PT_GNU_RELRO_TYPE = 0x6474e552, PT_GNU_PROPERTY_TYPE = 0x6474e553,
                   PT_GNU_SFRAME_TYPE = 0x6474e554, PT_GNU_MBIND_LO_TYPE = 0x6474e555;
constexpr uint32_t mbind_limit = 4096;

unsigned octets_per_byte(const vexa *abfd) {
  unsigned opb = vexa_octets_in_target_byte(abfd, nullptr);
  // The result is used as a divisor, so 0 becomes 1.
  return opb != 0 ? opb : 1;
}

// Thread-local without LOAD means zero-initialised thread data, which takes up no room in the
// address range of a PT_LOAD.
bool is_tbss(const asection *section) {
  return (section->flags & (VEXA_SEC_THREAD_LOCAL | VEXA_SEC_LOAD)) == VEXA_SEC_THREAD_LOCAL;
}

uint32_t elf_type_of(const asection *section) { return elf_section_extra_of(section)->own_header.sh_type; }
uint64_t elf_flags_of(const asection *section) { return elf_section_extra_of(section)->own_header.sh_flags; }

// The alignment must be a power of two: 0x1234 with 0x1000 gives 0x2000. An alignment of 0 has to
// return early, since the mask would otherwise turn every value into 0.
vexa_vma round_up(vexa_vma value, vexa_vma alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) & ~(alignment - 1);
}

// The link's own maximum page size takes precedence over the backend's. The result is never 0,
// because callers divide by it and build masks from it.
vexa_vma page_size_of(const vexa *abfd, const vexa_link_info *info) {
  vexa_vma page = info != nullptr && info->maxpagesize != 0 ? info->maxpagesize : elf_backend_of(abfd)->max_page_size;
  return page != 0 ? page : 1;
}

// Keeps the list under construction, with tail pointing at the null link where the next entry
// goes. At the start tail points into the object itself, so a copied builder would still append
// through the original's head.
struct plan_builder {
  vexa *abfd;
  elf_segment_plan *head = nullptr;
  elf_segment_plan **tail = &head;
  // Null passes straight through, so a caller can append a fresh allocation and test for lack of
  // memory just once. The entry's next must be null already, which the zeroed allocation provides.
  elf_segment_plan *append(elf_segment_plan *entry) {
    if (entry == nullptr) return nullptr;
    *tail = entry;
    tail = &entry->next;
    return entry;
  }
  // A new entry of `type` holding `count` sections; null when memory runs out.
  elf_segment_plan *append_sections(uint64_t type, asection **sections, unsigned count) {
    elf_segment_plan *entry = vexa_elf_new_segment(abfd, count);
    if (entry == nullptr) return nullptr;
    entry->p_type = type;
    entry->count = count;
    for (unsigned i = 0; i < count; ++i) entry->sections[i] = sections[i];
    return append(entry);
  }
  // Setting flags_given marks p_flags as decided here; entries made by append_sections alone leave
  // it clear.
  elf_segment_plan *append_flagged(uint64_t type, asection **sections, unsigned count, uint64_t flags) {
    elf_segment_plan *entry = append_sections(type, sections, count);
    if (entry != nullptr) {
      entry->p_flags = flags;
      entry->flags_given = 1;
    }
    return entry;
  }
};

asection *loaded_section_named(vexa *abfd, const char *name) {
  asection *section = vexa_find_section(abfd, name);
  return section != nullptr && (section->flags & VEXA_SEC_LOAD) != 0 ? section : nullptr;
}

// Lengths of the runs of note sections that one PT_NOTE can hold.
template <class Next>
unsigned note_run(asection *first, Next continues) {
  unsigned count = 1;
  for (asection *s = first; s->next != nullptr && continues(s, s->next); s = s->next) ++count;
  return count;
}

// A thread-local note (only a broken input makes one) is placed as the
// thread-local data it also is: PT_TLS holds it, no PT_NOTE.
bool note_candidate(const asection *s) {
  return (s->flags & (VEXA_SEC_LOAD | VEXA_SEC_THREAD_LOCAL)) == VEXA_SEC_LOAD && elf_type_of(s) == SHT_NOTE;
}

// Appends entries in a fixed order: PT_PHDR and PT_INTERP first, as ELF wants them ahead of any
// PT_LOAD, then the loads, PT_DYNAMIC, notes, TLS and the GNU types. The result is stored only on
// success; entries made before a failure stay in the file's pool.
bool build_default_plan(vexa *abfd, vexa_link_info *info, elf_segment_plan **result) {
  const elf_backend_data *backend = elf_backend_of(abfd);
  const elf_class_ops *ops = backend->class_ops;
  elf_output_block *out = elf_output_of(abfd);
  unsigned opb = octets_per_byte(abfd);
  plan_builder plan{abfd};

  std::vector<asection *> sections;
  // Room for every section at once: an output of tens of thousands of them
  // copied the list at each growth.
  sections.reserve(abfd->section_count);
  unsigned bits = ops->address_bits;
  vexa_vma mask = bits >= 64 ? ~(vexa_vma)0 : (((vexa_vma)1 << bits) - 1);
  vexa_vma wrap_to = 0;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & VEXA_SEC_ALLOC) == 0) continue;
    // Records the original position, which the sort uses as its last tie-break.
    s->target_index = (int)sections.size();
    sections.push_back(s);
    // Catches a section that runs past the top of the address space. With 32 address bits, lma
    // 0xfffff000 and size 0x2000 end at 0x1000, so wrap_to becomes 0x1000 and the headers must not
    // be placed below it.
    if (((s->lma + s->size / opb) & mask) < (s->lma & mask)) wrap_to = (s->lma + s->size / opb) & mask;
  }
  unsigned count = (unsigned)sections.size();
  VEXA_ASSERT(count <= abfd->section_count);
  _vexa_elf_sort_sections_for_layout(sections.data(), count);

  // All ones marks a size not yet worked out; only then is the estimate made.
  vexa_size_type phdr_size = out->program_header_size != ~(uint64_t)0 ? out->program_header_size
                                                                     : _vexa_get_program_header_size(abfd, info);
  vexa_size_type header_size = (phdr_size + ops->ehdr_bytes) / opb;
  vexa_vma page = page_size_of(abfd, info);

  bool phdr_in_segment = info != nullptr && info->load_phdrs;
  // The headers fit on the first section's page if its offset in the page is at least theirs. With
  // 0x1000 pages and 0x238 bytes of headers, lma 0x400238 qualifies and 0x400000 does not.
  if (count != 0 && ((sections[0]->lma & mask) % page) >= (header_size % page)) phdr_in_segment = true;

  asection *interp = loaded_section_named(abfd, ".interp");
  if (interp != nullptr && interp->size != 0) {
    elf_segment_plan *phdr = plan.append_flagged(PT_PHDR, nullptr, 0, PF_R);
    if (phdr == nullptr) return false;
    phdr->holds_program_headers = 1;
    if (plan.append_sections(PT_INTERP, &interp, 1) == nullptr) return false;
    // PT_PHDR describes headers that are present in memory, so a load segment is asked to carry
    // them; the checks below can still withdraw this.
    phdr_in_segment = true;
  }
  asection *dynamic = loaded_section_named(abfd, ".dynamic");
  if ((abfd->flags & D_PAGED) == 0) phdr_in_segment = false;

  if (phdr_in_segment && count != 0) {
    // The start of the page on which the headers would begin: lma 0x401000 less 0x200 bytes of
    // headers is 0x400e00, which rounds down to 0x400000.
    vexa_vma phdr_lma = ((sections[0]->lma - header_size) & mask) & ~(page - 1);
    bool separate_phdr = false;
    if (info != nullptr && info->separate_code && (sections[0]->flags & VEXA_SEC_CODE) != 0) {
      separate_phdr = !info->one_rosegment;
      // Headers whose last byte shares a page with the first code section would be mapped
      // executable along with it, so they move one page down. With no page below, they stay in the
      // code's segment.
      if ((phdr_lma + header_size - 1) / page == (sections[0]->lma & mask) / page) {
        if (phdr_lma >= page)
          phdr_lma -= page;
        else
          separate_phdr = false;
      }
    }
    // Headers need room below the first section, and their page must not run into the tail of a
    // section that wrapped around.
    if ((sections[0]->lma & mask) < phdr_lma || (sections[0]->lma & mask) < header_size) {
      phdr_in_segment = false;
    } else if (phdr_lma < wrap_to) {
      phdr_in_segment = false;
    } else if (separate_phdr) {
      // A PT_LOAD with no sections, holding only the two headers. Clearing phdr_in_segment
      // afterwards keeps the first section run from claiming them again.
      elf_segment_plan *headers = plan.append(vexa_elf_new_segment(abfd, 0));
      if (headers == nullptr) return false;
      headers->p_type = PT_LOAD;
      headers->holds_file_header = 1;
      headers->holds_program_headers = 1;
      headers->p_paddr = phdr_lma * opb;
      headers->paddr_given = 1;
      headers->vaddr_bias = ((sections[0]->vma - header_size) & mask) & ~(page - 1);
      phdr_in_segment = false;
    }
  }

  bool paged = (abfd->flags & D_PAGED) != 0;
  asection *last = nullptr;
  vexa_size_type last_size = 0;
  unsigned first_index = 0;
  bool writable = false, executable = false;
  // Covers the half-open range from..to of the sorted list. Only a run starting at index 0 can
  // carry the headers, as they lie in front of the first section.
  auto make_load = [&](unsigned from, unsigned to, bool with_headers) {
    elf_segment_plan *entry = plan.append_sections(PT_LOAD, sections.data() + from, to - from);
    if (entry == nullptr) return false;
    if (from == 0 && with_headers) {
      entry->holds_file_header = 1;
      entry->holds_program_headers = 1;
    }
    return true;
  };
  // Each section either extends the current run or closes it. The first matching test decides, so
  // the order of the tests is part of the rule: sharing a page, for instance, outranks any
  // difference in permissions.
  for (unsigned i = 0; i < count; ++i) {
    asection *s = sections[i];
    bool new_segment;
    if (last == nullptr) {
      new_segment = false;
    } else if (last->lma - last->vma != s->lma - s->vma) {
      new_segment = true;
    } else if (s->lma < last->lma + last_size || last->lma + last_size < last->lma) {
      new_segment = true;
    } else if (paged && ((last->lma + last_size - 1) & ~(page - 1)) == (s->lma & ~(page - 1))) {
      new_segment = false;
    } else if (round_up(last->lma + last_size, page) + page > last->lma &&
               round_up(last->lma + last_size, page) + page <= s->lma) {
      new_segment = true;
    } else if ((last->flags & (VEXA_SEC_LOAD | VEXA_SEC_THREAD_LOCAL)) == 0 &&
               (s->flags & (VEXA_SEC_LOAD | VEXA_SEC_THREAD_LOCAL)) != 0) {
      new_segment = true;
    } else if (!paged) {
      new_segment = false;
    } else if (info != nullptr && info->separate_code && executable != ((s->flags & VEXA_SEC_CODE) != 0)) {
      new_segment = true;
    } else if (!writable && (s->flags & VEXA_SEC_READONLY) == 0) {
      new_segment = true;
    } else {
      new_segment = false;
    }
    // The linker has the last word and is handed the answer reached so far; it is not asked about
    // the first section.
    if (last != nullptr && info != nullptr && info->callbacks != nullptr &&
        info->callbacks->override_new_segment != nullptr)
      new_segment = info->callbacks->override_new_segment(abfd, s, last, new_segment);
    if (!new_segment) {
      if ((s->flags & VEXA_SEC_READONLY) == 0) writable = true;
      if ((s->flags & VEXA_SEC_CODE) != 0) executable = true;
      last = s;
      // A .tbss counts as empty, so the section after it may start at the same address without
      // looking like an overlap.
      last_size = (is_tbss(s) ? 0 : s->size) / opb;
      continue;
    }
    // Closes the run before s; the flags, the end and first_index then restart from s alone.
    if (!make_load(first_index, i, phdr_in_segment)) return false;
    writable = (s->flags & VEXA_SEC_READONLY) == 0;
    executable = (s->flags & VEXA_SEC_CODE) != 0;
    last = s;
    last_size = (is_tbss(s) ? 0 : s->size) / opb;
    first_index = i;
    phdr_in_segment = false;
  }
  // A lone .tbss gets no PT_LOAD of its own.
  if (last != nullptr && (count - first_index != 1 || !is_tbss(last)) &&
      !make_load(first_index, count, phdr_in_segment))
    return false;

  if (dynamic != nullptr && plan.append(vexa_elf_make_dynamic_segment(abfd, dynamic)) == nullptr) return false;

  // The walk that groups the notes also finds the thread-local sections
  // and the first GNU_MBIND one, for the segments after the notes.
  unsigned tls_count = 0;
  asection *first_tls = nullptr, *first_mbind = nullptr;
  auto observe = [&](asection *s) {
    if ((s->flags & VEXA_SEC_THREAD_LOCAL) != 0) {
      if (tls_count++ == 0) first_tls = s;
    }
    if (first_mbind == nullptr && (elf_flags_of(s) & SHF_GNU_MBIND) != 0) first_mbind = s;
  };
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if (!note_candidate(s)) {
      observe(s);
      continue;
    }
    unsigned power = s->alignment_power;
    // Neighbours share a PT_NOTE only with equal alignment and no gap beyond padding. A note at
    // 0x100 of size 0x24 must be followed at 0x124 for a power of 2, or at 0x128 for a power of 3.
    unsigned run = note_run(s, [&](asection *a, asection *b) {
      return b->alignment_power == power && note_candidate(b) &&
             round_up(a->lma + a->size / opb, (vexa_vma)1 << power) == b->lma;
    });
    std::vector<asection *> members;
    // Leaves s on the last member of the run rather than one past it, because the outer loop
    // advances once more.
    for (unsigned k = 0; k < run; ++k, s = k < run ? s->next : s) {
      VEXA_ASSERT((s->flags & VEXA_SEC_THREAD_LOCAL) == 0);
      observe(s);
      members.push_back(s);
    }
    if (plan.append_sections(PT_NOTE, members.data(), run) == nullptr) return false;
  }

  if (tls_count != 0) {
    std::vector<asection *> members;
    bool adjacent = true;
    asection *s = first_tls;
    // Takes as many sections from the first thread-local one as there are in total, so any
    // stranger in that window proves a gap. With .tdata, .data, .tbss the count is 2 and the
    // window holds .data, which is an error.
    for (unsigned k = 0; k < tls_count && s != nullptr; ++k, s = s->next) {
      if ((s->flags & VEXA_SEC_THREAD_LOCAL) == 0) adjacent = false;
      members.push_back(s);
    }
    if (!adjacent || members.size() != tls_count) {
      _vexa_emit_error_message("%pB: TLS sections are not adjacent:", abfd);
      unsigned listed = 0;
      for (asection *t = first_tls; t != nullptr && listed < tls_count; t = t->next) {
        if ((t->flags & VEXA_SEC_THREAD_LOCAL) != 0) {
          _vexa_emit_error_message("\t    TLS: %pA", t);
          ++listed;
        } else {
          _vexa_emit_error_message("\tnon-TLS: %pA", t);
        }
      }
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    if (plan.append_flagged(PT_TLS, members.data(), tls_count, PF_R) == nullptr) return false;
  }

  if (paged && first_mbind != nullptr && (elf_data_of(abfd)->bits & ELF_FILE_HAS_GNU_MBIND) != 0) {
    for (asection *s = first_mbind; s != nullptr; s = s->next) {
      const Elf_Internal_Shdr &hdr = elf_section_extra_of(s)->own_header;
      // The limit itself is still accepted. Each section gets its own entry, with sh_info added to
      // the base type: 3 gives 0x6474e558.
      if ((hdr.sh_flags & SHF_GNU_MBIND) == 0 || hdr.sh_info > mbind_limit) continue;
      uint64_t flags = PF_R | ((s->flags & VEXA_SEC_READONLY) == 0 ? PF_W : 0) | ((s->flags & VEXA_SEC_CODE) != 0 ? PF_X : 0);
      if (plan.append_flagged(PT_GNU_MBIND_LO_TYPE + hdr.sh_info, &s, 1, flags) == nullptr) return false;
    }
  }

  asection *property = vexa_find_section(abfd, ".note.gnu.property");
  if (property != nullptr && property->size != 0) {
    if (plan.append_flagged(PT_GNU_PROPERTY_TYPE, &property, 1, PF_R) == nullptr) return false;
  }

  asection *eh_frame_hdr = loaded_section_named(abfd, ".eh_frame_hdr");
  if (eh_frame_hdr != nullptr && eh_frame_hdr->size != 0) {
    if (plan.append_sections(PT_GNU_EH_FRAME_TYPE, &eh_frame_hdr, 1) == nullptr) return false;
  }
  if (out->sframe != nullptr && out->sframe->output_section != nullptr &&
      (out->sframe->output_section->flags & VEXA_SEC_LOAD) != 0 && out->sframe->size != 0) {
    asection *sframe = out->sframe->output_section;
    if (plan.append_sections(PT_GNU_SFRAME_TYPE, &sframe, 1) == nullptr) return false;
  }
  if (out->stack_flags != 0) {
    // This entry covers no sections; it carries only flags, an alignment and, if the link asks for
    // one, a stack size.
    elf_segment_plan *stack = plan.append(vexa_elf_new_segment(abfd, 0));
    if (stack == nullptr) return false;
    stack->p_type = PT_GNU_STACK_TYPE;
    stack->p_flags = out->stack_flags;
    stack->flags_given = 1;
    stack->p_align = backend->stack_alignment;
    stack->align_given = backend->stack_alignment != 0;
    if (info != nullptr && info->stacksize > 0) {
      stack->segment_size = (vexa_vma)info->stacksize;
      stack->size_given = 1;
    }
  }
  // At most one PT_GNU_RELRO is made, for the first PT_LOAD that starts inside the relro range and
  // has at least one non-empty section with loaded contents. It lists no sections.
  if (info != nullptr && info->relro) {
    for (elf_segment_plan *m = plan.head; m != nullptr; m = m->next) {
      if (m->p_type != PT_LOAD || m->count == 0 || m->sections[0]->vma < info->relro_start ||
          m->sections[0]->vma >= info->relro_end)
        continue;
      bool found = false;
      for (unsigned i = m->count; i-- > 0 && !found;) {
        const asection *s = m->sections[i];
        found = s->size != 0 && (s->flags & (VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS)) == (VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS);
      }
      if (!found) continue;
      elf_segment_plan *relro = plan.append(vexa_elf_new_segment(abfd, 0));
      if (relro == nullptr) return false;
      relro->p_type = PT_GNU_RELRO_TYPE;
      break;
    }
  }
  *result = plan.head;
  return true;
}

}  // namespace

// The structure already has room for one section pointer, so counts 0 and 1 take the same space
// and 3 adds two pointers. Callers rely on the zeroing for next, count and the *_given marks.
elf_segment_plan *vexa_elf_new_segment(vexa *abfd, unsigned count) {
  size_t bytes = sizeof(elf_segment_plan) + (count > 1 ? (size_t)(count - 1) * sizeof(asection *) : 0);
  return static_cast<elf_segment_plan *>(vexa_pool_alloc_zeroed(abfd, bytes));
}

elf_segment_plan *vexa_elf_make_dynamic_segment(vexa *abfd, asection *dynamic) {
  elf_segment_plan *entry = vexa_elf_new_segment(abfd, 1);
  if (entry == nullptr) return nullptr;
  entry->p_type = PT_DYNAMIC;
  entry->count = 1;
  entry->sections[0] = dynamic;
  return entry;
}

// Orders by load address, then virtual address, then non-empty zero-filled sections last. At equal
// addresses an empty section precedes a filled one: after a 0x20-byte section at 0x1000, an empty
// one at 0x1000 would look like an overlap and split the segment. The index settles the rest,
// which qsort needs because it is not stable.
int elf_compare_sections_for_layout(const void *a_pointer, const void *b_pointer) {
  const asection *a = *static_cast<const asection *const *>(a_pointer);
  const asection *b = *static_cast<const asection *const *>(b_pointer);
  if (a->lma != b->lma) return a->lma < b->lma ? -1 : 1;
  if (a->vma != b->vma) return a->vma < b->vma ? -1 : 1;
  auto bss_like = [](const asection *s) {
    return (s->flags & (VEXA_SEC_LOAD | VEXA_SEC_THREAD_LOCAL)) == 0 && s->size != 0;
  };
  bool a_bss = bss_like(a), b_bss = bss_like(b);
  if (a_bss != b_bss) return a_bss ? 1 : -1;
  vexa_size_type a_size = (a->flags & VEXA_SEC_LOAD) != 0 ? a->size : 0;
  vexa_size_type b_size = (b->flags & VEXA_SEC_LOAD) != 0 ? b->size : 0;
  if (a_size != b_size) return a_size < b_size ? -1 : 1;
  return a->target_index < b->target_index ? -1 : a->target_index > b->target_index ? 1 : 0;
}

void _vexa_elf_sort_sections_for_layout(asection **sections, size_t count) {
  // Sections mostly come in address order already; the order is total, so
  // a sorted run stays as it is and a look over it is all that is needed.
  size_t i = 1;
  while (i < count && elf_compare_sections_for_layout(&sections[i - 1], &sections[i]) < 0) ++i;
  if (i < count) qsort(sections, count, sizeof(asection *), elf_compare_sections_for_layout);
}

// Estimates the table size before any plan exists, by repeating the plan's conditions in simpler
// form. A new kind of entry in the default plan needs a matching count here, or the space reserved
// for headers may be too small.
vexa_size_type _vexa_get_program_header_size(vexa *abfd, vexa_link_info *info) {
  const elf_backend_data *backend = elf_backend_of(abfd);
  elf_output_block *out = elf_output_of(abfd);
  // Stands for the PT_LOAD entries, which are not counted anywhere else here.
  vexa_size_type segments = 2;
  asection *interp = loaded_section_named(abfd, ".interp");
  // One for PT_INTERP and one for the PT_PHDR that accompanies it.
  if (interp != nullptr && interp->size != 0) segments += 2;
  if (vexa_find_section(abfd, ".dynamic") != nullptr) ++segments;
  if (info != nullptr && info->relro) ++segments;
  if (out->sframe != nullptr) ++segments;
  asection *eh_frame_hdr = loaded_section_named(abfd, ".eh_frame_hdr");
  if (eh_frame_hdr != nullptr && eh_frame_hdr->size != 0) ++segments;
  if (out->stack_flags != 0) ++segments;
  asection *property = vexa_find_section(abfd, ".note.gnu.property");
  if (property != nullptr && property->size != 0) ++segments;
  bool tls = false;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & VEXA_SEC_THREAD_LOCAL) != 0) tls = true;
    if (note_candidate(s)) {
      ++segments;
      unsigned power = s->alignment_power;
      // Advances s to the end of the run so that its notes count as one segment; only type, flags
      // and alignment are compared, not addresses.
      while (s->next != nullptr && s->next->alignment_power == power && note_candidate(s->next)) {
        s = s->next;
        if ((s->flags & VEXA_SEC_THREAD_LOCAL) != 0) tls = true;
      }
    }
  }
  if (tls) ++segments;
  if ((abfd->flags & D_PAGED) != 0 && (elf_data_of(abfd)->bits & ELF_FILE_HAS_GNU_MBIND) != 0) {
    vexa_vma common = info != nullptr && info->commonpagesize != 0 ? info->commonpagesize : backend->common_page_size;
    unsigned page_power = vexa_ceil_log2(common);
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      const Elf_Internal_Shdr &hdr = elf_section_extra_of(s)->own_header;
      if ((hdr.sh_flags & SHF_GNU_MBIND) == 0) continue;
      if (hdr.sh_info > mbind_limit) {
        _vexa_emit_error_message("%pB: GNU_MBIND section `%pA' has invalid sh_info field: %d", abfd, s,
                                 (int)hdr.sh_info);
        continue;
      }
      // Sizing the headers also changes sections here: with a common page of 4096, an alignment
      // power of 4 is raised to 12. Each such section begins its own segment and therefore its own
      // page.
      if (s->alignment_power < page_power) s->alignment_power = page_power;
      ++segments;
    }
  }
  if (backend->extra_program_headers != nullptr) {
    int extra = backend->extra_program_headers(abfd, info);
    if (extra == -1)
      _vexa_internal_abort("elf.c", __LINE__, "vexa_size_type get_program_header_size(vexa *, struct vexa_link_info *)");
    segments += (vexa_size_type)extra;
  }
  return segments * backend->class_ops->phdr_bytes;
}

// Keeps a plan that is already there and builds the default one otherwise. Either way the plan is
// pruned, offered to the backend and then counted, in that order, so the stored header size
// reflects the backend's changes.
bool vexa_elf_build_segment_map(vexa *abfd, vexa_link_info *info, bool *need_layout) {
  elf_output_block *out = elf_output_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  bool existed = out->segment_plan != nullptr;
  // Sizing packed relative relocations belongs to the link.
  (void)need_layout;
  if (info != nullptr) info->user_phdrs = existed;
  if (!existed && abfd->sections != nullptr) {
    elf_segment_plan *plan = nullptr;
    if (!build_default_plan(abfd, info, &plan)) return false;
    out->segment_plan = plan;
  }
  bool built_here = !existed;
  // Walking by the address of each link lets an entry be removed without tracking its predecessor;
  // after a removal the link is not advanced, as it already leads to the next entry.
  for (elf_segment_plan **link = &out->segment_plan; *link != nullptr;) {
    elf_segment_plan *m = *link;
    unsigned kept = 0;
    for (unsigned i = 0; i < m->count; ++i) {
      asection *s = m->sections[i];
      // Excluded sections leave every entry, unallocated ones only PT_LOAD. The survivors are
      // packed in place, which works because kept never exceeds i.
      if ((s->flags & VEXA_SEC_EXCLUDE) != 0) continue;
      if ((s->flags & VEXA_SEC_ALLOC) == 0 && m->p_type == PT_LOAD) continue;
      m->sections[kept++] = s;
    }
    m->count = kept;
    // An emptied PT_LOAD goes unless it carries the program headers; in a link with a plan
    // supplied beforehand it stays.
    if (m->p_type == PT_LOAD && m->count == 0 && !m->holds_program_headers && (built_here || info == nullptr)) {
      *link = m->next;
      continue;
    }
    link = &m->next;
  }
  if (backend->adjust_segment_map != nullptr && !backend->adjust_segment_map(abfd, info)) return false;
  unsigned entries = 0;
  for (elf_segment_plan *m = out->segment_plan; m != nullptr; m = m->next) ++entries;
  out->program_header_size = (uint64_t)entries * backend->class_ops->phdr_bytes;
  return true;
}

// Relies on program_headers having the same order as the plan. The first entry listing the section
// wins, so with the default order .interp yields its PT_INTERP header rather than the PT_LOAD that
// also covers it.
Elf_Internal_Phdr *vexa_elf_segment_of_section(vexa *abfd, const asection *section) {
  elf_file_data *data = elf_data_of(abfd);
  elf_output_block *out = data->output;
  if (out == nullptr || out->segment_plan == nullptr || data->program_headers == nullptr) return nullptr;
  unsigned index = 0;
  for (elf_segment_plan *m = out->segment_plan; m != nullptr; m = m->next, ++index)
    for (unsigned i = m->count; i-- > 0;)
      if (m->sections[i] == section) return &data->program_headers[index];
  return nullptr;
}

// Returns either a constant string or the buffer, so the result may last only as long as the
// buffer, which needs 20 bytes. Type 0x60000012 gives LOOS+0000012.
const char *elf_segment_type_name(uint64_t type, char *buffer) {
  static const char *const low[] = {"NULL", "LOAD", "DYNAMIC", "INTERP", "NOTE", "SHLIB", "PHDR", "TLS"};
  if (type < 8) return low[type];
  if (type == PT_GNU_EH_FRAME_TYPE) return "EH_FRAME";
  if (type == PT_GNU_STACK_TYPE) return "STACK";
  if (type == PT_GNU_RELRO_TYPE) return "RELRO";
  if (type == PT_GNU_SFRAME_TYPE) return "SFRAME";
  if (type >= 0x60000000 && type <= 0x6fffffff)
    snprintf(buffer, 20, "LOOS+%7.7lx", (unsigned long)(type - 0x60000000));
  else if (type >= 0x70000000 && type <= 0x7fffffff)
    snprintf(buffer, 20, "LOPROC+%7.7lx", (unsigned long)(type - 0x70000000));
  else
    snprintf(buffer, 20, "%8.8lx", (unsigned long)type);
  return buffer;
}

void elf_dump_segment_plan(const elf_segment_plan *plan) {
  char buffer[20];
  // Flushing stdout first keeps earlier output ahead of this line when both streams go to the same
  // place.
  fflush(stdout);
  fprintf(stderr, "%s:", elf_segment_type_name(plan->p_type, buffer));
  for (unsigned i = 0; i < plan->count; ++i) fprintf(stderr, " %s", plan->sections[i]->name);
  fputc('\n', stderr);
  fflush(stderr);
}
