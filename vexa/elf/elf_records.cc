// Conversions between the external ELF records and the host-order
// internal ones, one template for both classes, and the two symbol-name
// hashes of the dynamic hash sections.
#include <cstring>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/elf/elf_class.h"

namespace vexa_elf_detail {

// Reads the file header field by field in file order, so the sequence of reads is the layout and
// must not be rearranged. The 16-bit counts are stored as found: an escape value such as a zero
// e_shnum or an e_phnum of PN_XNUM is not resolved here.
template <class C>
void swap_ehdr_in(vexa *abfd, const vexa_byte *external, Elf_Internal_Ehdr *hdr) {
  byte_reader r = header_reader(abfd, external, C::ehdr_bytes);
  // The identification bytes have no byte order and are copied raw. The copy does not move the
  // reader, hence the skip that follows.
  memcpy(hdr->e_ident, external, EI_NIDENT);
  r.skip(EI_NIDENT);
  hdr->e_type = (uint16_t)r.u16();
  hdr->e_machine = (uint16_t)r.u16();
  hdr->e_version = r.u32();
  // The entry point is an address and follows the back end's sign-extension rule; the two file
  // offsets after it are plain unsigned words.
  hdr->e_entry = r.word(C::word_bytes, sign_extends(abfd));
  hdr->e_phoff = r.word(C::word_bytes);
  hdr->e_shoff = r.word(C::word_bytes);
  hdr->e_flags = r.u32();
  hdr->e_ehsize = (uint32_t)r.u16();
  hdr->e_phentsize = (uint32_t)r.u16();
  hdr->e_phnum = (uint32_t)r.u16();
  hdr->e_shentsize = (uint32_t)r.u16();
  hdr->e_shnum = (uint32_t)r.u16();
  hdr->e_shstrndx = (uint32_t)r.u16();
}

// The template body is visible only in this file, so both classes are instantiated here for
// callers elsewhere. The templates in the unnamed namespace below need no such lines, because the
// exported wrappers at the end of the templates use them.
template void swap_ehdr_in<elf64_class>(vexa *, const vexa_byte *, Elf_Internal_Ehdr *);
template void swap_ehdr_in<elf32_class>(vexa *, const vexa_byte *, Elf_Internal_Ehdr *);

namespace {

// Reads one program header. Both addresses are sign-extended when the back end asks for it;
// offset, sizes and alignment never are.
template <class C>
void swap_phdr_in(vexa *abfd, const void *external, Elf_Internal_Phdr *phdr) {
  byte_reader r = header_reader(abfd, external, C::phdr_bytes);
  bool sign = sign_extends(abfd);
  phdr->p_type = r.u32();
  // The flags word is the one field whose place depends on the class: at byte 4 in a 64-bit
  // header, where it keeps the following 8-byte words aligned, and at byte 24 in a 32-bit one.
  // Just one of the two conditional reads is compiled for each class.
  if constexpr (C::bits == 64) phdr->p_flags = r.u32();
  phdr->p_offset = r.word(C::word_bytes);
  phdr->p_vaddr = r.word(C::word_bytes, sign);
  phdr->p_paddr = r.word(C::word_bytes, sign);
  phdr->p_filesz = r.word(C::word_bytes);
  phdr->p_memsz = r.word(C::word_bytes);
  if constexpr (C::bits == 32) phdr->p_flags = r.u32();
  phdr->p_align = r.word(C::word_bytes);
}

// The mirror of swap_phdr_in; the two must keep the same field order, including the
// class-dependent place of p_flags.
template <class C>
void swap_phdr_out(vexa *abfd, const Elf_Internal_Phdr *phdr, void *external) {
  field_writer w(abfd->target, external);
  bool paddr_zero = (elf_backend_of(abfd)->flags & ELF_BACKEND_WANT_PHDR_PADDR_0) != 0;
  w.u32(phdr->p_type);
  if constexpr (C::bits == 64) w.u32(phdr->p_flags);
  w.word(C::word_bytes, phdr->p_offset);
  w.word(C::word_bytes, phdr->p_vaddr);
  // A back end with the flag set gets zero in the file, while the internal header keeps its
  // p_paddr.
  w.word(C::word_bytes, paddr_zero ? 0 : phdr->p_paddr);
  w.word(C::word_bytes, phdr->p_filesz);
  w.word(C::word_bytes, phdr->p_memsz);
  if constexpr (C::bits == 32) w.u32(phdr->p_flags);
  w.word(C::word_bytes, phdr->p_align);
}

// Reads one section header, clears the fields that exist only in memory, and then checks the
// section's extent against the file. A failed check only warns: the function returns nothing and
// the fields keep the values read, so callers cannot take the offset and size as lying within the
// file.
template <class C>
void swap_shdr_in(vexa *abfd, const void *external, Elf_Internal_Shdr *hdr) {
  byte_reader r = header_reader(abfd, external, C::shdr_bytes);
  hdr->sh_name = (uint32_t)r.u32();
  hdr->sh_type = (uint32_t)r.u32();
  hdr->sh_flags = r.word(C::word_bytes);
  hdr->sh_addr = r.word(C::word_bytes, sign_extends(abfd));
  hdr->sh_offset = r.word(C::word_bytes);
  hdr->sh_size = r.word(C::word_bytes);
  hdr->sh_link = (uint32_t)r.u32();
  hdr->sh_info = (uint32_t)r.u32();
  hdr->sh_addralign = r.word(C::word_bytes);
  hdr->sh_entsize = r.word(C::word_bytes);
  // These pointers have no counterpart in the file, so they are cleared lest a caller's
  // uninitialised record carry stale values.
  hdr->vexa_section = nullptr;
  hdr->contents = nullptr;
  // A SHT_NOBITS section such as .bss takes no bytes in the file, so its size may rightly pass the
  // end of the file.
  if (hdr->sh_type == SHT_NOBITS) return;
  vexa_file_bound file = vexa_readable_bound(abfd);
  // The test is skipped when the readable extent is unknown, since there is then nothing to
  // compare with.
  if (file.known && !file.holds(hdr->sh_offset, hdr->sh_size))
    vexa_elf_header_warning(abfd, "warning: %pB has a section extending past end of file");
}

// Writes the file header, folding counts too large for their 16-bit fields into the ELF escape
// values. The true numbers then belong in section header 0 (sh_info, sh_size and sh_link), which
// this function does not write.
template <class C>
void swap_ehdr_out(vexa *abfd, const Elf_Internal_Ehdr *hdr, void *external) {
  field_writer w(abfd->target, external);
  memcpy(external, hdr->e_ident, EI_NIDENT);
  w.skip(EI_NIDENT);
  // With this flag the output has no section header table, so its offset, entry size, count and
  // string index are all written as zero, whatever `hdr` holds.
  bool no_sections = (abfd->flags & VEXA_NO_SECTION_HEADER) != 0;
  w.u16(hdr->e_type);
  w.u16(hdr->e_machine);
  w.u32(hdr->e_version);
  w.word(C::word_bytes, hdr->e_entry);
  w.word(C::word_bytes, hdr->e_phoff);
  w.word(C::word_bytes, no_sections ? 0 : hdr->e_shoff);
  w.u32(hdr->e_flags);
  w.u16(hdr->e_ehsize);
  w.u16(hdr->e_phentsize);
  // PN_XNUM is 0xffff, so 70000 program headers are written as 0xffff instead of being cut to
  // their low 16 bits, 4464.
  w.u16(hdr->e_phnum >= PN_XNUM ? PN_XNUM : hdr->e_phnum);
  if (no_sections) {
    w.u16(0);
    w.u16(0);
    w.u16(0);
    return;
  }
  w.u16(hdr->e_shentsize);
  // The two escapes differ: a count that reaches the reserved range is written as 0, but a string
  // table index is written as SHN_XINDEX_EXTERNAL, because an index of 0 already means that there
  // is no string table.
  w.u16(hdr->e_shnum >= SHN_LORESERVE_EXTERNAL ? 0 : hdr->e_shnum);
  w.u16(hdr->e_shstrndx >= SHN_LORESERVE_EXTERNAL ? SHN_XINDEX_EXTERNAL : hdr->e_shstrndx);
}

// Reads a relocation without an addend field into the record type shared with the addend form.
// r_info stays one raw word; the split into symbol and type differs between the classes and is
// left to the caller.
template <class C>
void swap_reloc_in(vexa *abfd, const vexa_byte *external, Elf_Internal_Rela *rel) {
  byte_reader r = header_reader(abfd, external, C::rel_bytes);
  rel->r_offset = r.word(C::word_bytes);
  rel->r_info = r.word(C::word_bytes);
  // Set so that the shared record is fully defined; for this form the real addend lies in the
  // bytes being relocated.
  rel->r_addend = 0;
}

template <class C>
void swap_reloca_in(vexa *abfd, const vexa_byte *external, Elf_Internal_Rela *rel) {
  byte_reader r = header_reader(abfd, external, C::rela_bytes);
  rel->r_offset = r.word(C::word_bytes);
  rel->r_info = r.word(C::word_bytes);
  // The addend is signed, so a 32-bit 0xfffffffc must arrive as -4 and not as 4294967292.
  rel->r_addend = r.signed_of(C::word_bytes);
}

// Writes only offset and info. A nonzero r_addend is dropped silently, so a caller using this form
// has to store the addend in the section contents itself.
template <class C>
void swap_reloc_out(vexa *abfd, const Elf_Internal_Rela *rel, vexa_byte *external) {
  field_writer w(abfd->target, external);
  w.word(C::word_bytes, rel->r_offset);
  w.word(C::word_bytes, rel->r_info);
}

template <class C>
void swap_reloca_out(vexa *abfd, const Elf_Internal_Rela *rel, vexa_byte *external) {
  field_writer w(abfd->target, external);
  w.word(C::word_bytes, rel->r_offset);
  w.word(C::word_bytes, rel->r_info);
  // The cast keeps the two's complement bits: -4 becomes 0xfffffffffffffffc, whose low half is the
  // 32-bit form 0xfffffffc.
  w.word(C::word_bytes, (uint64_t)rel->r_addend);
}

// Reads a dynamic entry as two unsigned words. d_val is not sign-extended even when the tag makes
// it an address, unlike the addresses in the headers above.
template <class C>
void swap_dyn_in(vexa *abfd, const void *external, Elf_Internal_Dyn *dyn) {
  byte_reader r = header_reader(abfd, external, C::dyn_bytes);
  dyn->d_tag = r.word(C::word_bytes);
  dyn->d_val = r.word(C::word_bytes);
}

template <class C>
void swap_dyn_out(vexa *abfd, const Elf_Internal_Dyn *dyn, void *external) {
  field_writer w(abfd->target, external);
  w.word(C::word_bytes, dyn->d_tag);
  w.word(C::word_bytes, dyn->d_val);
}

}  // namespace
}  // namespace vexa_elf_detail

using namespace vexa_elf_detail;

// Defines the exported functions of one class by pasting N into both the function name and the
// class argument, so 64 yields vexa_elf64_swap_phdr_in calling swap_phdr_in<elf64_class>. Only the
// symbol reader passes back a result. A new swap template needs a wrapper here to be reachable
// from other files, and it then appears for both classes.
#define VEXA_ELF_CLASS_SWAPS(N)                                                                 \
  bool vexa_elf##N##_swap_symbol_in(vexa *abfd, const void *e, const void *x, Elf_Internal_Sym *s) { \
    return swap_symbol_in<elf##N##_class>(abfd, e, x, s);                                       \
  }                                                                                             \
  void vexa_elf##N##_swap_symbol_out(vexa *abfd, const Elf_Internal_Sym *s, void *e, void *x) { \
    swap_symbol_out<elf##N##_class>(abfd, s, e, x);                                             \
  }                                                                                             \
  void vexa_elf##N##_swap_phdr_in(vexa *abfd, const void *e, Elf_Internal_Phdr *p) {            \
    swap_phdr_in<elf##N##_class>(abfd, e, p);                                                   \
  }                                                                                             \
  void vexa_elf##N##_swap_phdr_out(vexa *abfd, const Elf_Internal_Phdr *p, void *e) {           \
    swap_phdr_out<elf##N##_class>(abfd, p, e);                                                  \
  }                                                                                             \
  void vexa_elf##N##_swap_shdr_in(vexa *abfd, const void *e, Elf_Internal_Shdr *h) {            \
    swap_shdr_in<elf##N##_class>(abfd, e, h);                                                   \
  }                                                                                             \
  void vexa_elf##N##_swap_ehdr_out(vexa *abfd, const Elf_Internal_Ehdr *h, void *e) {           \
    swap_ehdr_out<elf##N##_class>(abfd, h, e);                                                  \
  }                                                                                             \
  void vexa_elf##N##_swap_reloc_in(vexa *abfd, const vexa_byte *e, Elf_Internal_Rela *r) {      \
    swap_reloc_in<elf##N##_class>(abfd, e, r);                                                  \
  }                                                                                             \
  void vexa_elf##N##_swap_reloca_in(vexa *abfd, const vexa_byte *e, Elf_Internal_Rela *r) {     \
    swap_reloca_in<elf##N##_class>(abfd, e, r);                                                 \
  }                                                                                             \
  void vexa_elf##N##_swap_reloc_out(vexa *abfd, const Elf_Internal_Rela *r, vexa_byte *e) {     \
    swap_reloc_out<elf##N##_class>(abfd, r, e);                                                 \
  }                                                                                             \
  void vexa_elf##N##_swap_reloca_out(vexa *abfd, const Elf_Internal_Rela *r, vexa_byte *e) {    \
    swap_reloca_out<elf##N##_class>(abfd, r, e);                                                \
  }                                                                                             \
  void vexa_elf##N##_swap_dyn_in(vexa *abfd, const void *e, Elf_Internal_Dyn *d) {              \
    swap_dyn_in<elf##N##_class>(abfd, e, d);                                                    \
  }                                                                                             \
  void vexa_elf##N##_swap_dyn_out(vexa *abfd, const Elf_Internal_Dyn *d, void *e) {             \
    swap_dyn_out<elf##N##_class>(abfd, d, e);                                                   \
  }

// Only the exported names differ between the classes; the bodies are the templates above.
VEXA_ELF_CLASS_SWAPS(64)
VEXA_ELF_CLASS_SWAPS(32)

// ---- version records: the same layout in both classes ----

void vexa_elf_swap_verdef_in(vexa *abfd, const void *src, Elf_Internal_Verdef *dst) {
  // The exported readers of version records wrap a bare pointer in a reader of the record's size
  // and leave the fields to a read_ function. Code that already holds a reader can call that
  // function directly.
  byte_reader r = header_reader(abfd, src, elf_verdef_bytes);
  read_verdef(r, dst);
}

// Taking the reader by reference leaves it just after the 20 bytes of the record. vd_aux and
// vd_next are stored as the byte offsets found in the file; they are neither checked nor followed
// here.
void vexa_elf_detail::read_verdef(byte_reader &r, Elf_Internal_Verdef *dst) {
  dst->vd_version = (uint16_t)r.u16();
  dst->vd_flags = (uint16_t)r.u16();
  dst->vd_ndx = (uint16_t)r.u16();
  dst->vd_cnt = (uint16_t)r.u16();
  dst->vd_hash = r.u32();
  dst->vd_aux = r.u32();
  dst->vd_next = r.u32();
}

void vexa_elf_swap_verdef_out(vexa *abfd, const Elf_Internal_Verdef *src, void *dst) {
  field_writer w(abfd->target, dst);
  w.u16(src->vd_version);
  w.u16(src->vd_flags);
  w.u16(src->vd_ndx);
  w.u16(src->vd_cnt);
  w.u32(src->vd_hash);
  w.u32(src->vd_aux);
  w.u32(src->vd_next);
}

void vexa_elf_swap_verdaux_in(vexa *abfd, const void *src, Elf_Internal_Verdaux *dst) {
  byte_reader r = header_reader(abfd, src, elf_verdaux_bytes);
  read_verdaux(r, dst);
}

// Consumes 8 bytes. vda_name is a string table offset, not a pointer, and is not looked up here.
void vexa_elf_detail::read_verdaux(byte_reader &r, Elf_Internal_Verdaux *dst) {
  dst->vda_name = r.u32();
  dst->vda_next = r.u32();
}

void vexa_elf_swap_verdaux_out(vexa *abfd, const Elf_Internal_Verdaux *src, void *dst) {
  field_writer w(abfd->target, dst);
  w.u32(src->vda_name);
  w.u32(src->vda_next);
}

void vexa_elf_swap_verneed_in(vexa *abfd, const void *src, Elf_Internal_Verneed *dst) {
  byte_reader r = header_reader(abfd, src, elf_verneed_bytes);
  read_verneed(r, dst);
}

// Consumes 16 bytes: two halfwords, then three words. As with definitions, the links to the
// auxiliary and next records stay raw offsets.
void vexa_elf_detail::read_verneed(byte_reader &r, Elf_Internal_Verneed *dst) {
  dst->vn_version = (uint16_t)r.u16();
  dst->vn_cnt = (uint16_t)r.u16();
  dst->vn_file = r.u32();
  dst->vn_aux = r.u32();
  dst->vn_next = r.u32();
}

void vexa_elf_swap_verneed_out(vexa *abfd, const Elf_Internal_Verneed *src, void *dst) {
  field_writer w(abfd->target, dst);
  w.u16(src->vn_version);
  w.u16(src->vn_cnt);
  w.u32(src->vn_file);
  w.u32(src->vn_aux);
  w.u32(src->vn_next);
}

void vexa_elf_swap_vernaux_in(vexa *abfd, const void *src, Elf_Internal_Vernaux *dst) {
  byte_reader r = header_reader(abfd, src, elf_vernaux_bytes);
  read_vernaux(r, dst);
}

// Here the hash comes first and the halfwords sit between words, unlike the other version records,
// so the reads cannot be modelled on theirs.
void vexa_elf_detail::read_vernaux(byte_reader &r, Elf_Internal_Vernaux *dst) {
  dst->vna_hash = r.u32();
  dst->vna_flags = (uint16_t)r.u16();
  dst->vna_other = (uint16_t)r.u16();
  dst->vna_name = r.u32();
  dst->vna_next = r.u32();
}

void vexa_elf_swap_vernaux_out(vexa *abfd, const Elf_Internal_Vernaux *src, void *dst) {
  field_writer w(abfd->target, dst);
  w.u32(src->vna_hash);
  w.u16(src->vna_flags);
  w.u16(src->vna_other);
  w.u32(src->vna_name);
  w.u32(src->vna_next);
}

void vexa_elf_swap_versym_in(vexa *abfd, const void *src, Elf_Internal_Versym *dst) {
  // The whole 16-bit value is kept, including the top bit that marks a hidden version; a caller
  // that wants the index must mask it.
  dst->vs_vers = header_reader(abfd, src, 2).u16();
}

void vexa_elf_swap_versym_out(vexa *abfd, const Elf_Internal_Versym *src, void *dst) {
  abfd->target->header_put16(src->vs_vers, dst);
}

// ---- hashes ----

uint32_t vexa_elf_sysv_hash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = (const unsigned char *)name; *p != 0; ++p) {
    h = (h << 4) + *p;
    // Folds the top four bits back into bits 4 to 7. They are not cleared from the top, because
    // the next round's 32-bit shift pushes them out and the final mask removes the last ones. For
    // "ab", h goes from 0x61 to 0x610 + 0x62 = 0x672.
    h ^= (h >> 28) << 4;
  }
  return h & 0x0fffffff;
}

uint32_t vexa_elf_quarn_hash_value(const char *name) {
  uint32_t h = 5381;
  // Arithmetic wraps modulo 2^32, which is part of the hash. Characters are read as unsigned,
  // since a signed char would change the result for bytes above 0x7f. "a" gives 5381 * 33 + 97 =
  // 177670, and an empty name gives 5381.
  for (const unsigned char *p = (const unsigned char *)name; *p != 0; ++p) h = h * 33 + *p;
  return h;
}
