// Program headers of a copied executable: taken over unchanged when no
// section they hold has changed.
#include <vector>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_write.h"

namespace {

unsigned octets_per_byte(const vexa *abfd) {
  unsigned opb = vexa_octets_in_target_byte(abfd, nullptr);
  return opb != 0 ? opb : 1;
}

const Elf_Internal_Shdr *header_of(const asection *section) { return &elf_section_extra_of(section)->own_header; }

bool section_unchanged(const asection *s) {
  const asection *o = s->output_section;
  return o != nullptr && o->flags == s->flags && o->lma == s->lma && o->vma == s->vma && o->size == s->size &&
         o->rawsize == s->rawsize && o->alignment_power == s->alignment_power;
}

}  // namespace

bool elf_program_headers_unchanged(vexa *input, vexa *output) {
  const elf_file_data *in = elf_data_of(input);
  if (input->target != output->target || (elf_backend_of(input)->flags & ELF_BACKEND_WANT_PHDR_PADDR_0) != 0)
    return false;
  for (asection *s = output->sections; s != nullptr; s = s->next) s->segment_mark = 0;
  bool unchanged = true;
  for (unsigned i = 0; i < in->ehdr.e_phnum && unchanged; ++i) {
    const Elf_Internal_Phdr &p = in->program_headers[i];
    if ((p.p_type == PT_INTERP || p.p_type == PT_DYNAMIC) && p.p_paddr == 0 && p.p_memsz == 0) unchanged = false;
    const asection *previous = nullptr;
    for (asection *s = input->sections; s != nullptr && unchanged; s = s->next) {
      if (s->output_section != nullptr) s->output_section->segment_mark = 1;
      if (!elf_section_lies_in_segment(header_of(s), &p, true, false)) continue;
      if (!section_unchanged(s)) unchanged = false;
      if ((s->flags & VEXA_SEC_ALLOC) != 0) {
        if (previous != nullptr && previous->lma - previous->vma != s->lma - s->vma) unchanged = false;
        previous = s;
      }
    }
  }
  for (asection *s = output->sections; s != nullptr; s = s->next) {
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
      m->vaddr_bias = (m->p_paddr + header_bytes) / opb - (lowest != nullptr ? lowest->lma : 0);
    }
    *tail = m;
    tail = &m->next;
  }
  elf_output_of(output)->segment_plan = head;
  return true;
}
