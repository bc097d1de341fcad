// Program headers of a copied executable: taken over unchanged when no
// section they hold has changed, else rebuilt around the sections that
// remain at their addresses.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_write.h"

namespace {

// A target that reports 0 octets per byte is taken as 1. Addresses are multiplied by this factor
// and biases divided by it, so 0 must not get through.
unsigned octets_per_byte(const vexa *abfd) {
  unsigned opb = vexa_octets_in_target_byte(abfd, nullptr);
  return opb != 0 ? opb : 1;
}

const Elf_Internal_Shdr *header_of(const asection *section) { return &elf_section_extra_of(section)->own_header; }

// A dropped section has no output section and counts as changed. elf_copy_program_headers lists
// output sections without testing for null, so it relies on this holding for the sections in its
// segments.
bool section_unchanged(const asection *s) {
  const asection *o = s->output_section;
  return o != nullptr && o->flags == s->flags && o->lma == s->lma && o->vma == s->vma && o->size == s->size &&
         o->rawsize == s->rawsize && o->alignment_power == s->alignment_power;
}

constexpr uint64_t PT_GNU_STACK_TYPE = 0x6474e551, PT_GNU_RELRO_TYPE = 0x6474e552;

// Divides rather than masks, so the alignment need not be a power of two, and 0 or 1 leaves the
// value alone. With 0x1234 and 0x1000 the result is 0x2000.
uint64_t round_up(uint64_t value, uint64_t align) { return align > 1 ? (value + align - 1) / align * align : value; }

// The file size can be the larger one where a header gives no memory size, so the larger of the
// two is the range that sections are tested against.
uint64_t segment_size(const Elf_Internal_Phdr &p) { return std::max(p.p_memsz, p.p_filesz); }

bool is_tls(const asection *s) { return (s->flags & VEXA_SEC_THREAD_LOCAL) != 0; }

// A thread-local section without contents takes no room outside PT_TLS.
uint64_t size_in(const asection *s, const Elf_Internal_Phdr &p) {
  if (is_tls(s) && (s->flags & VEXA_SEC_HAS_CONTENTS) == 0 && p.p_type != PT_TLS) return 0;
  return s->size;
}

// Written with subtractions so that a range near the top of the address space cannot wrap. Base
// 0x1000 and length 0x1000 hold start 0x1800 with size 0x800 but not 0x801; an empty range exactly
// at the end still counts as inside.
bool within(uint64_t start, uint64_t size, uint64_t base, uint64_t length) {
  return start >= base && start - base <= length && size <= length - (start - base);
}

// A note section of the input whose file range lies inside a PT_NOTE.
bool note_in_note_segment(const asection *s, const Elf_Internal_Phdr &p) {
  const Elf_Internal_Shdr *h = header_of(s);
  return p.p_type == PT_NOTE && h->sh_type == SHT_NOTE && within(h->sh_offset, h->sh_size, p.p_offset, p.p_filesz);
}

// A section without ALLOC that a non-loadable segment covers by file range,
// as PT_RISCV_ATTRIBUTES covers .riscv.attributes: no address places it,
// so without this the rebuilt segment would lose its range. PT_NOTE takes
// only notes (the layout would make anything it holds one).
bool unallocated_in_segment(const asection *s, const Elf_Internal_Phdr &p) {
  const Elf_Internal_Shdr *h = header_of(s);
  return (s->flags & VEXA_SEC_ALLOC) == 0 && p.p_type != PT_NOTE && h->sh_type != SHT_NOBITS && h->sh_size != 0 &&
         elf_section_lies_in_segment(h, &p, false, true);
}

// Ranges that only touch do not overlap: 0x1000 to 0x2000 and a segment starting at 0x2000 give a
// distance of 0x1000, which is not below the size.
bool segments_overlap(const Elf_Internal_Phdr &a, const Elf_Internal_Phdr &b, bool physical) {
  uint64_t sa = physical ? a.p_paddr : a.p_vaddr, sb = physical ? b.p_paddr : b.p_vaddr;
  return (sa >= sb && sa - sb < segment_size(b)) || (sb >= sa && sb - sa < segment_size(a));
}

// Grows `into` so that it also ends where `other` ends.
void extend_to_end_of(Elf_Internal_Phdr &into, const Elf_Internal_Phdr &other) {
  // Ends are compared by virtual address, and both sizes grow by the same amount. A segment at
  // 0x1000 of size 0x1000 extended to one at 0x1800 of the same size grows by 0x800.
  uint64_t end = into.p_vaddr + segment_size(into), other_end = other.p_vaddr + segment_size(other);
  if (other_end > end) {
    into.p_memsz += other_end - end;
    into.p_filesz += other_end - end;
  }
}

struct rewrite_state {
  vexa *input, *output;
  const Elf_Internal_Ehdr *ehdr;
  unsigned opb;
  uint64_t page;
  // Set when at least one input header has a nonzero p_paddr. Sections are then matched to
  // segments by load address, otherwise by virtual address.
  bool paddr_given;
  bool paddr_zero;  // the back end writes p_paddr as 0
};

// Whether input section `s` belongs to the rebuilt form of `p`.
bool rewrite_section_in(const rewrite_state &st, const asection *s, const Elf_Internal_Phdr &p) {
  // Address and base must come from the same space, so both follow paddr_given. What passes the
  // address or file range test is then narrowed by segment type.
  uint64_t address = (st.paddr_given ? s->lma : s->vma) * st.opb;
  uint64_t base = st.paddr_given ? p.p_paddr : p.p_vaddr;
  bool by_address = (s->flags & VEXA_SEC_ALLOC) != 0 && within(address, size_in(s, p), base, segment_size(p));
  if (!by_address && !note_in_note_segment(s, p) && !unallocated_in_segment(s, p)) return false;
  if (p.p_type == PT_GNU_STACK_TYPE) return false;
  if (p.p_type == PT_TLS && !is_tls(s)) return false;
  if (is_tls(s) && p.p_type != PT_LOAD && p.p_type != PT_TLS) return false;
  // An empty section that happens to sit at the start of the dynamic segment would match by
  // address, yet it is no part of it.
  if (p.p_type == PT_DYNAMIC && s->size == 0 && s->vma * st.opb == p.p_vaddr && strcmp(s->name, ".dynamic") != 0)
    return false;
  // The mark is set when the splitting loop below puts a section into a load entry, which keeps a
  // later overlapping load segment from taking it again.
  if (p.p_type == PT_LOAD && s->segment_mark) return false;
  return true;
}

// Whether the output section of `s` lies in `p` moved to `paddr`.
bool output_fits(const rewrite_state &st, const asection *s, const Elf_Internal_Phdr &p, uint64_t paddr) {
  // The range test uses the output section's load address and size. The other two tests read the
  // input header, because they go by file range and not by address.
  const asection *o = s->output_section;
  return within(o->lma * st.opb, size_in(o, p), paddr, segment_size(p)) || note_in_note_segment(s, p) ||
         unallocated_in_segment(s, p);
}

// Room taken at the start of the segment before its first section. With a 64-byte file header and
// nine program headers of 56 bytes this is 568, or 0x238.
uint64_t header_bytes(const rewrite_state &st, const elf_segment_plan *m) {
  return (m->holds_file_header ? st.ehdr->e_ehsize : 0) +
         (m->holds_program_headers ? (uint64_t)st.ehdr->e_phnum * st.ehdr->e_phentsize : 0);
}

elf_segment_plan *new_entry(const rewrite_state &st, const Elf_Internal_Phdr &p, unsigned room) {
  elf_segment_plan *m = vexa_elf_new_segment(st.output, room);
  if (m == nullptr) return nullptr;
  m->p_type = p.p_type;
  m->p_flags = p.p_flags;
  m->flags_given = 1;
  return m;
}

bool cannot_handle() {
  vexa_set_error(vexa_err_cannot_handle);
  return false;
}

// The new plan of one input program header; appends its entries at *tail.
bool rewrite_one(rewrite_state &st, const Elf_Internal_Phdr &p, bool *headers_claimed, elf_segment_plan ***tail,
                 elf_segment_plan **headers_entry, unsigned *estimate) {
  // Collects the sections of the segment, then takes one of three ways: an entry with an address
  // only when none remain, a single entry when all still fit, or a split into several entries.
  std::vector<asection *> in_segment;
  asection *first = nullptr;
  for (asection *s = st.input->sections; s != nullptr; s = s->next) {
    if (!rewrite_section_in(st, s, p)) continue;
    if (first == nullptr) first = s;
    if (s->output_section != nullptr) in_segment.push_back(s);
  }
  unsigned n = (unsigned)in_segment.size();
  elf_segment_plan *m = new_entry(st, p, n);
  if (m == nullptr) return false;
  if (p.p_type == PT_LOAD && (st.input->flags & D_PAGED) != 0 && st.page > 1 && p.p_align > 1) {
    // An alignment above the page size is cut down to it, and a smaller one stays: 0x10000 becomes
    // 0x1000 with 0x1000 pages, while 0x10 is kept.
    m->p_align = std::min<uint64_t>(p.p_align, st.page);
    m->align_given = 1;
  }
  // The stack segment holds no sections, so nothing that moved can make
  // its alignment or requested stack size stale: both stay, as they do
  // when the headers are copied unchanged.
  if (p.p_type == PT_GNU_STACK_TYPE) {
    m->p_align = p.p_align;
    m->align_given = 1;
    m->segment_size = p.p_memsz;
    m->size_given = 1;
  }
  m->p_paddr = p.p_paddr;
  // If the first section matched was removed, the old physical address may no longer be where the
  // contents begin, so it is not marked as given.
  m->paddr_given = st.paddr_given && !(first != nullptr && first->output_section == nullptr);
  m->holds_file_header = p.p_offset == 0 && p.p_filesz >= st.ehdr->e_ehsize;
  // Only one load entry may claim the program header table, while other types, such as PT_PHDR,
  // are tested regardless. The claim needs the whole table inside the file range.
  if (p.p_type != PT_LOAD || !*headers_claimed) {
    uint64_t table_end = st.ehdr->e_phoff + (uint64_t)st.ehdr->e_phnum * st.ehdr->e_phentsize;
    m->holds_program_headers = p.p_offset <= st.ehdr->e_phoff && p.p_offset + p.p_filesz >= table_end;
    if (p.p_type == PT_LOAD && m->holds_program_headers) *headers_claimed = true;
  }
  auto append = [&](elf_segment_plan *entry) {
    **tail = entry;
    *tail = &entry->next;
  };

  if (n == 0) {
    // A segment with memory but no file bytes, as for zero-filled data, is not reported.
    if (p.p_type == PT_LOAD && !m->holds_program_headers && (p.p_filesz > 0 || p.p_memsz == 0))
      _vexa_emit_error_message("%pB: warning: empty loadable segment detected at vaddr=%#lx, is this intentional?",
                               st.input, (unsigned long)p.p_vaddr);
    // With no section to measure from, the bias carries the segment's own address.
    m->vaddr_bias = p.p_vaddr / st.opb;
    append(m);
    return true;
  }

  // Sections whose output sections still lie where the segment put them.
  std::vector<asection *> placed;
  const asection *lowest = nullptr, *suggested = nullptr;
  for (unsigned k = 0; k < n; ++k) {
    asection *s = in_segment[k];
    asection *o = s->output_section;
    // Without physical addresses p_paddr is 0 and the load address test would fail. If the first
    // section sits right behind the headers, the virtual address serves instead: 0x400000 plus
    // 0x238, rounded up to 16, is 0x400240.
    if (k == 0 && !st.paddr_given && p.p_vaddr != 0 && !st.paddr_zero && o->lma != 0 &&
        o->vma * st.opb == round_up(p.p_vaddr + header_bytes(st, m), (uint64_t)1 << o->alignment_power))
      m->p_paddr = p.p_vaddr;
    if (output_fits(st, s, p, m->p_paddr)) {
      placed.push_back(o);
      if (lowest == nullptr || o->lma < lowest->lma) lowest = o;
    } else if (suggested == nullptr) {
      suggested = o;
    }
  }
  if (placed.size() == n) {
    m->count = n;
    for (unsigned k = 0; k < n; ++k) m->sections[k] = placed[k];
    // All sections fit and n is not 0, so `lowest` is set here. The bias is the distance from the
    // lowest section to the end of the headers.
    if (st.paddr_given && !st.paddr_zero) m->vaddr_bias = (m->p_paddr + header_bytes(st, m)) / st.opb - lowest->lma;
    append(m);
    return true;
  }

  // Each section either fitted or was offered as `suggested`, so one of the two is set.
  const asection *start = lowest != nullptr ? lowest : suggested;
  m->p_paddr = start->lma * st.opb;
  if (m->holds_program_headers) {
    // The space for the table is a guess from the input's header count. The caller corrects this
    // entry once it knows how many entries were made.
    m->p_paddr -= (uint64_t)st.ehdr->e_phnum * st.ehdr->e_phentsize;
    *headers_entry = m;
    *estimate = st.ehdr->e_phnum;
  }
  if (m->holds_file_header) {
    m->p_paddr -= st.ehdr->e_ehsize;
    // The start is rounded down so the headers fit in front of the section. From 0x400240, taking
    // off 0x1f8 and 0x40 gives 0x400008, and 16-byte alignment gives 0x400000. The mask needs
    // powers of two.
    uint64_t align = (uint64_t)1 << start->alignment_power;
    if (p.p_align != 0 && p.p_align < align) align = p.p_align;
    m->p_paddr &= ~(align * st.opb - 1);
  }

  // Split the segment where the remaining sections leave a gap of a page.
  std::vector<asection *> left = in_segment;
  unsigned remaining = n;
  // Each round fills one entry and leaves the rest for the next. A round that places nothing
  // fails, so the loop ends.
  while (true) {
    m->count = 0;
    suggested = nullptr;
    for (asection *&s : left) {
      if (s == nullptr) continue;
      asection *o = s->output_section;
      bool add = false;
      if (output_fits(st, s, p, m->p_paddr)) {
        if (m->count == 0) {
          // The first section must begin exactly where the headers end, after alignment; otherwise
          // the entry's start address would not match its contents.
          if (o->lma * st.opb != round_up(m->p_paddr + header_bytes(st, m), ((uint64_t)1 << o->alignment_power) * st.opb))
            return cannot_handle();
          add = true;
        } else {
          const asection *previous = m->sections[m->count - 1];
          uint64_t previous_end = previous->lma + previous->size;
          // Sections must ascend without overlap and leave no page gap. With 0x1000 pages and a
          // previous end of 0x1f00, a section at 0x2000 stays, while one at 0x2010 rounds to
          // 0x3000 and opens a new entry.
          add = round_up(previous_end, st.page) >= round_up(o->lma, st.page) && previous_end <= o->lma;
        }
      }
      if (!add) {
        if (suggested == nullptr) suggested = o;
        continue;
      }
      m->sections[m->count++] = o;
      if (p.p_type == PT_LOAD) s->segment_mark = 1;
      s = nullptr;
      --remaining;
    }
    // Nothing fits a fresh segment: a section outgrew its segment.
    if (m->count == 0) return cannot_handle();
    append(m);
    if (remaining == 0) return true;
    // Sections remain, so `suggested` is set. The new entry claims no headers; those stay with the
    // first one.
    m = new_entry(st, p, remaining);
    if (m == nullptr) return false;
    m->p_paddr = suggested->lma * st.opb;
    m->paddr_given = st.paddr_given;
  }
}

}  // namespace

// Works on a private copy of the input headers, and stores the plan in the output only after each
// header has been rewritten.
bool elf_rewrite_program_headers(vexa *input, vexa *output, uint64_t page) {
  const elf_file_data *in = elf_data_of(input);
  rewrite_state st{input, output, &in->ehdr, octets_per_byte(input), page, false,
                   (elf_backend_of(input)->flags & ELF_BACKEND_WANT_PHDR_PADDR_0) != 0};
  for (asection *s = input->sections; s != nullptr; s = s->next) {
    // The alignment is used as a shift count, and build_section_header refuses 63 or more, so such
    // a power falls back to byte alignment.
    if (s->output_section != nullptr && s->output_section->alignment_power >= 63)
      s->output_section->alignment_power = 0;
    s->segment_mark = 0;
  }
  std::vector<Elf_Internal_Phdr> phdrs(in->program_headers, in->program_headers + in->ehdr.e_phnum);
  for (const Elf_Internal_Phdr &p : phdrs)
    if (p.p_paddr != 0) st.paddr_given = true;

  // Repairs, dropped relro ranges, and overlapping loads merged.
  for (size_t j = 0; j < phdrs.size(); ++j) {
    Elf_Internal_Phdr &p = phdrs[j];
    // An interpreter header with only a file range gets its address from the section with contents
    // that lies in that range, so address matching can find it.
    if (p.p_type == PT_INTERP && p.p_vaddr == 0 && p.p_paddr == 0 && p.p_memsz == 0 && p.p_filesz > 0) {
      for (asection *s = input->sections; s != nullptr; s = s->next) {
        const Elf_Internal_Shdr *h = header_of(s);
        if ((s->flags & VEXA_SEC_HAS_CONTENTS) != 0 && s->size != 0 &&
            within(h->sh_offset, h->sh_size, p.p_offset, p.p_filesz)) {
          p.p_vaddr = s->vma * st.opb;
          break;
        }
      }
    }
    // PT_NULL marks a header as dropped; the rewriting walk skips it.
    if (p.p_type == PT_GNU_RELRO_TYPE) p.p_type = PT_NULL;
    if (p.p_type != PT_LOAD) continue;
    for (size_t i = 0; i < j; ++i) {
      Elf_Internal_Phdr &earlier = phdrs[i];
      if (earlier.p_type != PT_LOAD || !segments_overlap(earlier, p, false) || !segments_overlap(earlier, p, true))
        continue;
      if (earlier.p_vaddr < p.p_vaddr) {
        extend_to_end_of(earlier, p);
        p.p_type = PT_NULL;
        // The earlier segment has grown and may now reach others already checked, so the search
        // starts over. Each restart drops a load header, so this ends.
        j = 0;  // the loop goes on with the second header
        break;
      }
      // Here the current segment starts no later, so it takes the earlier one in and goes on
      // comparing.
      extend_to_end_of(p, earlier);
      earlier.p_type = PT_NULL;
    }
  }

  elf_segment_plan *head = nullptr, **tail = &head, *headers_entry = nullptr;
  unsigned estimate = 0;
  bool headers_claimed = false;
  for (const Elf_Internal_Phdr &p : phdrs) {
    if (p.p_type == PT_NULL) continue;
    if (!rewrite_one(st, p, &headers_claimed, &tail, &headers_entry, &estimate)) return false;
  }
  if (headers_entry != nullptr) {
    unsigned count = 0;
    for (elf_segment_plan *m = head; m != nullptr; m = m->next) ++count;
    // Each entry beyond the estimate needs one more header in front of the sections, so the start
    // moves down: eleven entries against an estimate of nine move it by 112 bytes at 56 each.
    if (count > estimate) headers_entry->p_paddr -= (uint64_t)(count - estimate) * st.ehdr->e_phentsize;
    for (elf_segment_plan *m = head; m != nullptr; m = m->next)
      if (m->p_type == PT_PHDR) {
        m->p_paddr = headers_entry->p_paddr + (headers_entry->holds_file_header ? st.ehdr->e_ehsize : 0);
        break;
      }
  }
  elf_output_of(output)->segment_plan = head;
  return true;
}

bool _vexa_elf_program_headers_unchanged(vexa *input, vexa *output) {
  const elf_file_data *in = elf_data_of(input);
  if (input->target != output->target || (elf_backend_of(input)->flags & ELF_BACKEND_WANT_PHDR_PADDR_0) != 0)
    return false;
  for (asection *s = output->sections; s != nullptr; s = s->next) s->segment_mark = 0;
  bool unchanged = true;
  for (unsigned i = 0; i < in->ehdr.e_phnum && unchanged; ++i) {
    const Elf_Internal_Phdr &p = in->program_headers[i];
    // A header with neither physical address nor memory size is incomplete and is left to the
    // rewriting path.
    if ((p.p_type == PT_INTERP || p.p_type == PT_DYNAMIC) && p.p_paddr == 0 && p.p_memsz == 0) unchanged = false;
    const asection *previous = nullptr;
    for (asection *s = input->sections; s != nullptr && unchanged; s = s->next) {
      if (s->output_section != nullptr) s->output_section->segment_mark = 1;
      if (!elf_section_lies_in_segment(header_of(s), &p, true, false)) continue;
      if (!section_unchanged(s)) unchanged = false;
      if ((s->flags & VEXA_SEC_ALLOC) != 0) {
        // One segment has a single offset between physical and virtual addresses. Sections whose
        // offsets differ cannot be described by the old header.
        if (previous != nullptr && previous->lma - previous->vma != s->lma - s->vma) unchanged = false;
        previous = s;
      }
    }
  }
  for (asection *s = output->sections; s != nullptr; s = s->next) {
    // An output section without a mark came from no input section, so it was added and the old
    // headers do not account for it.
    if (!s->segment_mark) unchanged = false;
    s->segment_mark = 0;
  }
  return unchanged;
}

bool elf_copy_program_headers(vexa *input, vexa *output) {
  const elf_file_data *in = elf_data_of(input);
  const Elf_Internal_Ehdr &ehdr = in->ehdr;
  unsigned opb = octets_per_byte(input);
  bool any_paddr = false;
  for (unsigned i = 0; i < ehdr.e_phnum; ++i)
    if (in->program_headers[i].p_paddr != 0) any_paddr = true;
  elf_segment_plan *head = nullptr, **tail = &head;
  bool headers_claimed = false;
  uint64_t table_end = ehdr.e_phoff + (uint64_t)ehdr.e_phnum * ehdr.e_phentsize;
  for (unsigned i = 0; i < ehdr.e_phnum; ++i) {
    const Elf_Internal_Phdr &p = in->program_headers[i];
    std::vector<asection *> members;
    std::vector<asection *> inputs;
    for (asection *s = input->sections; s != nullptr; s = s->next)
      if (elf_section_lies_in_segment(header_of(s), &p, true, false)) {
        // The two lists run in parallel: output sections for the plan, input sections for the
        // original offsets and addresses.
        members.push_back(s->output_section);
        inputs.push_back(s);
      }
    elf_segment_plan *m = vexa_elf_new_segment(output, (unsigned)members.size());
    if (m == nullptr) return false;
    m->p_type = p.p_type;
    m->p_flags = p.p_flags;
    m->flags_given = 1;
    m->p_paddr = p.p_paddr;
    m->paddr_given = any_paddr;
    m->p_align = p.p_align;
    m->align_given = 1;
    // The stack and relro types keep their memory size as stated instead of having it follow from
    // their sections.
    if (p.p_type == 0x6474e551 || p.p_type == 0x6474e552) {
      m->segment_size = p.p_memsz;
      m->size_given = 1;
    }
    m->holds_file_header = p.p_offset == 0 && p.p_filesz >= ehdr.e_ehsize;
    if (!headers_claimed || p.p_type != PT_LOAD) {
      m->holds_program_headers = p.p_offset <= ehdr.e_phoff && p.p_offset + p.p_filesz >= table_end;
      if (p.p_type == PT_LOAD && m->holds_program_headers) headers_claimed = true;
    }
    const asection *lowest = nullptr;
    for (const asection *s : inputs) {
      if ((s->flags & VEXA_SEC_ALLOC) == 0) continue;
      if (lowest == nullptr || s->lma < lowest->lma) lowest = s;
      const Elf_Internal_Shdr *hdr = header_of(s);
      // The distance into the segment is measured in the file for loaded sections and in memory
      // for the others. If the load address is not equally far from p_paddr, the physical address
      // is not marked as given.
      uint64_t into = (s->flags & VEXA_SEC_LOAD) != 0 ? hdr->sh_offset - p.p_offset : hdr->sh_addr - p.p_vaddr;
      if (s->lma * opb - p.p_paddr != into) m->paddr_given = 0;
    }
    m->count = (unsigned)members.size();
    for (unsigned k = 0; k < m->count; ++k) m->sections[k] = members[k];
    if (m->count == 0) {
      m->vaddr_bias = p.p_vaddr / opb;
    } else if (m->paddr_given) {
      uint64_t header_bytes = (m->holds_file_header ? ehdr.e_ehsize : 0) +
                              (m->holds_program_headers ? (uint64_t)ehdr.e_phnum * ehdr.e_phentsize : 0);
      // A segment whose sections are all unallocated has no lowest load address, and 0 stands in
      // for it.
      m->vaddr_bias = (m->p_paddr + header_bytes) / opb - (lowest != nullptr ? lowest->lma : 0);
    }
    *tail = m;
    tail = &m->next;
  }
  elf_output_of(output)->segment_plan = head;
  return true;
}
