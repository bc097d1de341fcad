// Library sections from ELF section headers, the tables the reader keeps
// aside (symbol, string, version and extended-index tables), relocation
// sections that belong to other sections, and string-table lookups.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/compress.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_class.h"

namespace {

// A name against a literal prefix; the name's terminator stops the compare.
template <size_t N>
bool starts_with(const char *text, const char (&prefix)[N]) {
  // N counts the literal's own terminator, so the bound i + 1 < N leaves it out and longer names
  // still match.
  for (size_t i = 0; i + 1 < N; ++i)
    if (text[i] != prefix[i]) return false;
  return true;
}

// debugging_octets gives a section both the debugging and the octets flag, octet_note gives only
// the octets flag and also stops the address from being scaled, and debugging gives only the
// debugging flag.
enum class name_kind { plain, debugging_octets, octet_note, debugging };

// What a non-allocated section's name makes of it; the second character
// picks the few prefixes that can match.
name_kind kind_of_unallocated(const char *name) {
  // The caller has checked that the name starts with a dot, so the second character exists, if
  // only as the terminator, which falls to the default.
  switch (name[1]) {
    case 'd':
      if (starts_with(name, ".debug")) return name_kind::debugging_octets;
      break;
    case 'g':
      if (starts_with(name, ".gnu.debuglto_.debug_") || starts_with(name, ".gnu.linkonce.wi."))
        return name_kind::debugging_octets;
      if (starts_with(name, ".gnu.build.attributes")) return name_kind::octet_note;
      if (strcmp(name, ".gdb_index") == 0) return name_kind::debugging;
      break;
    case 'z':
      if (starts_with(name, ".zdebug")) return name_kind::debugging_octets;
      break;
    case 'n':
      if (starts_with(name, ".note.gnu")) return name_kind::octet_note;
      break;
    case 'l':
      if (starts_with(name, ".line")) return name_kind::debugging;
      break;
    case 's':
      if (starts_with(name, ".stab")) return name_kind::debugging;
      break;
    default:
      break;
  }
  return name_kind::plain;
}

// This is the entry size expected of an SHT_RELR table, which holds plain address-sized words.
unsigned address_bytes(const vexa *abfd) { return elf_class_ops_of(abfd)->address_bits / 8; }

// Copies a header into the arena and points the section-header table at the copy.
Elf_Internal_Shdr *keep_header_copy(vexa *abfd, unsigned index, Elf_Internal_Shdr *into) {
  // The copy has to be taken before the table entry is redirected. From then on lookups by index
  // see the copy, so a section made afterwards must be recorded in the copy and not in the header
  // the caller still holds.
  elf_file_data *data = elf_data_of(abfd);
  *into = *data->section_headers[index];
  data->section_headers[index] = into;
  return into;
}

// The section being built, with its mark cleared whatever the outcome.
struct build_mark {
  uint8_t *mark;
  explicit build_mark(uint8_t *m) : mark(m) { *mark = 1; }
  ~build_mark() { *mark = 0; }
};

// False means a malformed table. True with skip set means an empty table that the caller passes
// over without recording it as the file's symbol table.
bool symtab_entsize_ok(vexa *abfd, Elf_Internal_Shdr *hdr, bool *skip) {
  *skip = false;
  if (hdr->sh_entsize != elf_class_ops_of(abfd)->sizeof_sym) return false;
  // sh_info counts the local symbols, which must fit in the table. With 24-byte entries and
  // sh_info 5, the locals need 120 bytes, so an sh_size of 96 is refused.
  uint64_t locals;
  if (vexa_elf_detail::multiply_fits(hdr->sh_info, hdr->sh_entsize, &locals) && locals <= hdr->sh_size)
    return true;
  // An empty table with a local count left over is tolerated: the count is cleared so that nobody
  // later trusts it.
  if (hdr->sh_size != 0) return false;
  hdr->sh_info = 0;
  *skip = true;
  return true;
}

bool section_from_symtab(vexa *abfd, Elf_Internal_Shdr *hdr, const char *name, unsigned index) {
  elf_file_data *data = elf_data_of(abfd);
  // The table can be reached by its own index or earlier through a relocation or string section
  // that links to it, so a repeat visit has to succeed quietly.
  if (data->symtab_section == index) return true;
  bool skip;
  if (!symtab_entsize_ok(abfd, hdr, &skip)) return false;
  if (skip) return true;
  // Only the first symbol table is taken. A further one is reported and passed over with success,
  // so the rest of the file still loads.
  if (data->symtab_section != 0) {
    _vexa_emit_error_message("%pB: warning: multiple symbol tables detected - ignoring the table in section %u",
                             abfd, index);
    return true;
  }
  // Relocation and string sections compare their links against this number to tell whether they
  // belong to the symbol table, so it is set before anything else is visited.
  data->symtab_section = index;
  keep_header_copy(abfd, index, &data->symtab_hdr);
  abfd->flags |= HAS_SYMS;
  // The static symbol table normally stays a kept-aside header. It becomes a library section as
  // well only when it is allocated in a dynamic object.
  if ((hdr->sh_flags & SHF_ALLOC) != 0 && (abfd->flags & DYNAMIC) != 0 &&
      !vexa_elf_make_section_from_header(abfd, &data->symtab_hdr, name, index))
    return false;

  for (elf_symtab_shndx_list *entry = data->symtab_shndx_list; entry != nullptr; entry = entry->next)
    if (entry->hdr.sh_link == index) return true;
  // The search for the extended-index table starts after the symbol table and then wraps to the
  // front: for table 5 of 8 headers it tries 6 and 7, then 1 to 4. Zero can mean "not found"
  // because index 0 is never tried.
  unsigned found = 0;
  for (unsigned j = index + 1; j < data->section_count && found == 0; ++j)
    if (data->section_headers[j]->sh_type == SHT_SYMTAB_SHNDX && data->section_headers[j]->sh_link == index)
      found = j;
  for (unsigned j = 1; j < index && found == 0; ++j)
    if (data->section_headers[j]->sh_type == SHT_SYMTAB_SHNDX && data->section_headers[j]->sh_link == index)
      found = j;
  if (found != 0 && found != index) return vexa_elf_section_from_header(abfd, found);
  return true;
}

bool section_from_dynsym(vexa *abfd, Elf_Internal_Shdr *hdr, const char *name, unsigned index) {
  elf_file_data *data = elf_data_of(abfd);
  if (data->dynsymtab_section == index) return true;
  bool skip;
  if (!symtab_entsize_ok(abfd, hdr, &skip)) return false;
  if (skip) return true;
  if (data->dynsymtab_section != 0) {
    _vexa_emit_error_message(
        "%pB: warning: multiple dynamic symbol tables detected - ignoring the table in section %u", abfd, index);
    return true;
  }
  // Unlike the static table, the dynamic one always becomes a library section, made from the kept
  // copy so that the header table and the section agree.
  data->dynsymtab_section = index;
  keep_header_copy(abfd, index, &data->dynsymtab_hdr);
  abfd->flags |= HAS_SYMS;
  return vexa_elf_make_section_from_header(abfd, &data->dynsymtab_hdr, name, index);
}

bool section_from_shndx(vexa *abfd, unsigned index) {
  elf_file_data *data = elf_data_of(abfd);
  for (elf_symtab_shndx_list *entry = data->symtab_shndx_list; entry != nullptr; entry = entry->next)
    if (entry->ndx == index) return true;
  // The list node holds the header copy that the section-header table will point into, so it comes
  // from the file's pool and must not be freed on its own.
  elf_symtab_shndx_list *entry =
      static_cast<elf_symtab_shndx_list *>(vexa_pool_alloc_zeroed(abfd, sizeof(elf_symtab_shndx_list)));
  if (entry == nullptr) return false;
  entry->ndx = index;
  keep_header_copy(abfd, index, &entry->hdr);
  entry->next = data->symtab_shndx_list;
  data->symtab_shndx_list = entry;
  return true;
}

// The role is settled in order: section names, static symbol names, dynamic symbol names, then
// anything else. The first two are only kept aside, while dynamic strings and unclaimed tables
// become sections.
bool section_from_strtab(vexa *abfd, Elf_Internal_Shdr *hdr, const char *name, unsigned index) {
  elf_file_data *data = elf_data_of(abfd);
  if (hdr->vexa_section != nullptr) return true;
  if (index == data->ehdr.e_shstrndx) {
    keep_header_copy(abfd, index, &data->shstrtab_hdr);
    return true;
  }
  if (data->symtab_section != 0 && data->symtab_hdr.sh_link == index) {
    keep_header_copy(abfd, index, &data->strtab_hdr);
    return true;
  }
  if (data->dynsymtab_section != 0 && data->dynsymtab_hdr.sh_link == index) {
    keep_header_copy(abfd, index, &data->dynstrtab_hdr);
    return vexa_elf_make_section_from_header(abfd, &data->dynstrtab_hdr, name, index);
  }
  // A string table may be visited before the symbol table that uses it. While either symbol table
  // is still unknown, the sections that link here are built first to find out whether one of them
  // is a symbol table.
  if (data->symtab_section == 0 || data->dynsymtab_section == 0) {
    for (unsigned j = 1; j < data->section_count; ++j) {
      if (data->section_headers[j]->sh_link != index) continue;
      // A string table that links to itself is refused, since building it would need itself.
      if (j == index) return false;
      if (!vexa_elf_section_from_header(abfd, j)) return false;
      // The visit may have taken j as a symbol table, ignored it as a duplicate or built some
      // other kind of section. Only the first case settles this table's role; otherwise the search
      // goes on.
      if (data->symtab_section == j) {
        keep_header_copy(abfd, index, &data->strtab_hdr);
        return true;
      }
      if (data->dynsymtab_section == j) {
        keep_header_copy(abfd, index, &data->dynstrtab_hdr);
        return vexa_elf_make_section_from_header(abfd, &data->dynstrtab_hdr, name, index);
      }
    }
  }
  // The entry is read from the table again because the visits above can repoint entries at copies.
  return vexa_elf_make_section_from_header(abfd, data->section_headers[index], name, index);
}

// Section kinds made from their header alone, with nothing else to read.
bool made_from_header_alone(uint32_t type) {
  // Both the main dispatch and the shortcut for relocation targets rely on this list, so a type
  // added here is no longer seen by the switch and its finished sections are no longer revisited.
  switch (type) {
    case SHT_PROGBITS:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_HASH:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GNU_HASH:
    case SHT_GNU_LIBLIST:
    case SHT_GROUP:
      return true;
    default:
      return false;
  }
}

// A section of such a kind, made already: building it again would change
// nothing.
bool target_already_made(const Elf_Internal_Shdr *hdr) {
  // The type test matters as well as the pointer: kinds outside the list may have more work tied
  // to a visit than making the section.
  return hdr->vexa_section != nullptr && made_from_header_alone(hdr->sh_type);
}

// A relocation section made a section of its own; one with a target may
// take the target's debugging mark once every section is made.
bool make_own_relocs_section(vexa *abfd, Elf_Internal_Shdr *hdr, const char *name, unsigned index) {
  // A nonzero sh_info names a target section, which is what makes the later pass worthwhile for
  // this file.
  if (hdr->sh_info != 0) elf_data_of(abfd)->bits |= ELF_FILE_OWN_RELOCS;
  return vexa_elf_make_section_from_header(abfd, hdr, name, index);
}

// A table is attached to its target section when it uses the file's static symbol table and names
// a usable target. Otherwise it is made an ordinary section whose bytes are carried along.
bool section_from_relocs(vexa *abfd, Elf_Internal_Shdr *hdr, const char *name, unsigned index) {
  elf_file_data *data = elf_data_of(abfd);
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  uint64_t expected = hdr->sh_type == SHT_RELA ? ops->rela_bytes
                      : hdr->sh_type == SHT_REL ? ops->rel_bytes
                                                : address_bytes(abfd);
  // The entry size must match the type exactly. In a 64-bit file that is 24 bytes for RELA, 16 for
  // REL and 8 for RELR.
  if (hdr->sh_entsize != expected) return false;
  // This test has to come before the link is used as an index into the header table.
  if (hdr->sh_link >= data->section_count) {
    _vexa_emit_error_message("%pB: invalid link %u for reloc section %s (index %u)", abfd, hdr->sh_link, name,
                             index);
    return make_own_relocs_section(abfd, hdr, name, index);
  }
  uint32_t link_type = data->section_headers[hdr->sh_link]->sh_type;
  // A table already taken needs no second visit: it would only find it taken.
  bool link_taken = hdr->sh_link != 0 && ((link_type == SHT_SYMTAB && data->symtab_section == hdr->sh_link) ||
                                           (link_type == SHT_DYNSYM && data->dynsymtab_section == hdr->sh_link));
  // The linked symbol table is taken first, because the test below compares sh_link with
  // symtab_section. Without this, relocations placed before their symbol table would look
  // unrelated to it.
  if ((link_type == SHT_SYMTAB || link_type == SHT_DYNSYM) && !link_taken &&
      !vexa_elf_section_from_header(abfd, hdr->sh_link))
    return false;

  bool compressed = (hdr->sh_flags & SHF_COMPRESSED) != 0;
  // Any one of these keeps the table as a section of its own: allocated relocations of a linked
  // image, the RELR form, symbols other than the static table's, or no valid target. A .rela.dyn
  // that links to the dynamic symbols is such a case.
  bool ordinary = ((hdr->sh_flags & SHF_ALLOC) != 0 && (abfd->flags & (EXEC_P | DYNAMIC)) != 0) ||
                  hdr->sh_type == SHT_RELR || hdr->sh_link == 0 || hdr->sh_link != data->symtab_section ||
                  hdr->sh_info == 0 || hdr->sh_info >= data->section_count;
  // Only here is sh_info known to be nonzero and in range, so the target's header may be read.
  // Relocations against another relocation section are not attached either.
  if (!ordinary) {
    uint32_t info_type = data->section_headers[hdr->sh_info]->sh_type;
    ordinary = info_type == SHT_REL || info_type == SHT_RELA;
  }
  // A compressed table of a section's relocations is kept as a section of
  // bytes, which a link would not apply: its target would be linked as if
  // it had no relocations.
  if (!ordinary && compressed && abfd->is_linker_input) {
    _vexa_emit_error_message("%pB: relocation section %s is compressed: its relocations cannot be applied", abfd,
                             name);
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  if (ordinary || compressed) return make_own_relocs_section(abfd, hdr, name, index);

  // The target may lie later in the file, so it is built now, before its fields are filled in.
  if (!target_already_made(data->section_headers[hdr->sh_info]) && !vexa_elf_section_from_header(abfd, hdr->sh_info))
    return false;
  // The visit can succeed without making a section, for instance for an SHT_NULL entry, so the
  // result still has to be checked.
  asection *target = vexa_elf_section_from_index(abfd, hdr->sh_info);
  if (target == nullptr) return false;
  elf_section_extra *extra = elf_section_extra_of(target);
  // REL and RELA tables have separate slots, so one of each can be attached to a target. A second
  // table of the same type goes to the backend below.
  vexa_elf_section_reloc_data *slot = hdr->sh_type == SHT_REL ? &extra->rel : &extra->rela;
  if (slot->hdr == nullptr) {
    // The header table lives in the pool as long as the sections do, so
    // the target keeps the table's own entry.
    slot->hdr = hdr;
    slot->idx = index;
    // A count beyond the 32-bit field saturates, so that the bounds still
    // see a nonzero count and refuse it against the file size.
    uint64_t entries = hdr->sh_size / hdr->sh_entsize * ops->internal_relocs_per_external;
    // The new entries are added to the count, since the other kind of table may have contributed
    // already. A 240-byte RELA table of 24-byte entries adds 10, or 30 where each entry expands to
    // three.
    uint64_t total = target->reloc_count + entries;
    target->reloc_count = total > UINT32_MAX ? UINT32_MAX : (unsigned)total;
    target->flags |= VEXA_SEC_RELOC;
    target->rel_filepos = (file_ptr)hdr->sh_offset;
    target->relocation = nullptr;
    // An empty RELA table leaves the target's relocation style as it was.
    if (hdr->sh_type == SHT_RELA && hdr->sh_size != 0) target->use_rela_p = 1;
    abfd->flags |= HAS_RELOC;
    return true;
  }
  // The slot is taken, so the backend decides whether it can carry this extra table. If it
  // declines, the table is reported and dropped, and loading continues.
  if (elf_backend_of(abfd)->init_secondary_relocs(abfd, hdr, name, index)) {
    elf_section_rare_data *rare = vexa_elf_section_rare(target);
    if (rare == nullptr) return false;
    rare->has_secondary_relocs = true;
  } else
    _vexa_emit_error_message("%pB: warning: secondary relocation section '%s' for section %pA found - ignoring",
                             abfd, name, target);
  return true;
}

}  // namespace

// Builders call back into this function for the sections they depend on, so sections may be built
// out of index order. True does not promise that a section exists: null entries, duplicate symbol
// tables and string tables kept aside succeed without one.
bool vexa_elf_section_from_header(vexa *abfd, unsigned index) {
  elf_file_data *data = elf_data_of(abfd);
  if (index >= data->section_count) return false;
  // Two string tables that link to each other show the loop: building 3 finds that 4 links to it
  // and builds 4, which finds 3 linking back and asks for 3 while its mark is still set.
  if (data->being_built[index]) {
    _vexa_emit_error_message("%pB: warning: loop in section dependencies detected", abfd);
    return false;
  }
  // The mark must stay set across the nested visits below, and is dropped on whichever return is
  // taken.
  build_mark mark(&data->being_built[index]);
  Elf_Internal_Shdr *hdr = data->section_headers[index];
  const char *name = vexa_elf_section_string(abfd, data->ehdr.e_shstrndx, hdr->sh_name);
  if (name == nullptr) return false;
  const elf_backend_data *backend = elf_backend_of(abfd);

  if (made_from_header_alone(hdr->sh_type)) return vexa_elf_make_section_from_header(abfd, hdr, name, index);
  switch (hdr->sh_type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;
    case SHT_DYNAMIC: {
      if (!vexa_elf_make_section_from_header(abfd, hdr, name, index)) return false;
      // The section is already made here; only the link remains to be judged. An out-of-range link
      // is accepted just for these two architecture kinds and these two values.
      if (hdr->sh_link >= data->section_count) {
        vexa_arch_kind arch = vexa_arch_of(abfd);
        return (arch == 5 || arch == 8) && (hdr->sh_link == 0xff00 || hdr->sh_link == 0xff01);
      }
      // A dynamic section should link to its strings. When it does not, the link is borrowed from
      // the dynamic symbol table, from the kept header if that table was taken, or else from the
      // first header of that type. With neither, the link stays as it is.
      if (data->section_headers[hdr->sh_link]->sh_type != SHT_STRTAB) {
        if (data->dynsymtab_section != 0) {
          hdr->sh_link = data->dynsymtab_hdr.sh_link;
        } else {
          for (unsigned j = 1; j < data->section_count; ++j)
            if (data->section_headers[j]->sh_type == SHT_DYNSYM) {
              hdr->sh_link = data->section_headers[j]->sh_link;
              break;
            }
        }
      }
      return true;
    }
    case SHT_SYMTAB:
      return section_from_symtab(abfd, hdr, name, index);
    case SHT_DYNSYM:
      return section_from_dynsym(abfd, hdr, name, index);
    case SHT_SYMTAB_SHNDX:
      return section_from_shndx(abfd, index);
    case SHT_STRTAB:
      return section_from_strtab(abfd, hdr, name, index);
    case SHT_REL:
    case SHT_RELA:
    case SHT_RELR:
      return section_from_relocs(abfd, hdr, name, index);
    case SHT_GNU_verdef:
    case SHT_GNU_verneed: {
      bool def = hdr->sh_type == SHT_GNU_verdef;
      // The section number is recorded only when the header counts at least one entry, while the
      // header copy is kept in either case.
      if (hdr->sh_info != 0) (def ? data->dynverdef_section : data->dynverref_section) = index;
      Elf_Internal_Shdr *copy = keep_header_copy(abfd, index, def ? &data->dynverdef_hdr : &data->dynverref_hdr);
      return vexa_elf_make_section_from_header(abfd, copy, name, index);
    }
    case SHT_GNU_versym: {
      // Version entries have one fixed size, so another entry size would make symbols and versions
      // fall out of step.
      if (hdr->sh_entsize != elf_versym_bytes) return false;
      data->dynversym_section = index;
      Elf_Internal_Shdr *copy = keep_header_copy(abfd, index, &data->dynversym_hdr);
      return vexa_elf_make_section_from_header(abfd, copy, name, index);
    }
    default:
      break;
  }
  // The attribute type comes from the backend at run time and so cannot be a case label. The
  // section is made first and its attributes are parsed after.
  if (hdr->sh_type == backend->attr_section_type || hdr->sh_type == SHT_GNU_ATTRIBUTES) {
    if (!vexa_elf_make_section_from_header(abfd, hdr, name, index)) return false;
    return _vexa_elf_parse_attributes(abfd, hdr);
  }
  // The backend has the first say on types not handled above. What it declines is kept as a plain
  // section only if it is an unallocated user type or an OS type without the nonconforming flag;
  // an allocated user type is refused as unknown.
  if (backend->make_section_from_header(abfd, hdr, name, index)) return true;
  if (hdr->sh_type >= SHT_LOUSER && (hdr->sh_flags & SHF_ALLOC) == 0)
    return vexa_elf_make_section_from_header(abfd, hdr, name, index);
  if (hdr->sh_type >= SHT_LOOS && hdr->sh_type <= SHT_HIOS && (hdr->sh_flags & SHF_OS_NONCONFORMING) == 0)
    return vexa_elf_make_section_from_header(abfd, hdr, name, index);
  _vexa_emit_error_message("%pB: unknown type [%#x] section `%s'", abfd, hdr->sh_type, name);
  return false;
}

// Null covers an index out of range, a file without ELF data and a header that never got a
// section.
asection *vexa_elf_section_from_index(vexa *abfd, unsigned index) {
  elf_file_data *data = elf_data_of(abfd);
  if (data == nullptr || index >= data->section_count) return nullptr;
  return data->section_headers[index]->vexa_section;
}

namespace {

// Each difference is formed only after a comparison shows it cannot wrap. With p_offset 0x1000 and
// p_filesz 0x200, a section at 0x1180 has 0x80 bytes left: a size of 0x80 fits and 0x81 does not.
// NOBITS sections have no file bytes and are judged by address alone.
bool section_lies_in_segment(const Elf_Internal_Shdr *hdr, const Elf_Internal_Phdr *phdr) {
  if (hdr->sh_type != SHT_NOBITS) {
    if (hdr->sh_offset < phdr->p_offset) return false;
    if (hdr->sh_offset - phdr->p_offset > phdr->p_filesz) return false;
    if (hdr->sh_size > phdr->p_filesz - (hdr->sh_offset - phdr->p_offset)) return false;
  }
  if (hdr->sh_addr < phdr->p_vaddr) return false;
  if (hdr->sh_addr - phdr->p_vaddr > phdr->p_memsz) return false;
  return hdr->sh_size <= phdr->p_memsz - (hdr->sh_addr - phdr->p_vaddr);
}

void set_load_address(vexa *abfd, asection *section, const Elf_Internal_Shdr *hdr, unsigned octets) {
  elf_file_data *data = elf_data_of(abfd);
  const Elf_Internal_Phdr *phdrs = data->program_headers;
  // Whenever no segment is found, the load address stays what the caller set, which is the virtual
  // address.
  if (phdrs == nullptr) return;
  unsigned count = data->ehdr.e_phnum;
  unsigned loads = 0;
  bool any_paddr = false;
  for (unsigned i = 0; i < count; ++i) {
    if (phdrs[i].p_paddr != 0) {
      any_paddr = true;
      break;
    }
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_memsz != 0) ++loads;
  }
  // When all physical addresses are zero they say nothing, and with several loadable segments each
  // would map its sections from zero, so the load address is left alone. The count is complete
  // whenever it is used, since the loop stops early only on a nonzero address.
  if (!any_paddr && loads > 1) return;
  bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  for (unsigned i = 0; i < count; ++i) {
    const Elf_Internal_Phdr *phdr = &phdrs[i];
    // Thread-local sections are matched only against the TLS segment and all others only against
    // loadable ones, as the two kinds overlap in the file.
    if (!((phdr->p_type == PT_LOAD && !tls) || (phdr->p_type == PT_TLS && tls))) continue;
    if (!section_lies_in_segment(hdr, phdr)) continue;
    // Sections with file bytes are placed by file offset, the rest by address. With p_paddr
    // 0x8000, p_offset 0x1000 and sh_offset 0x1400, the load address is 0x8400, or 0x4200 with two
    // octets per target byte.
    if ((section->flags & VEXA_SEC_LOAD) != 0)
      section->lma = (phdr->p_paddr + hdr->sh_offset - phdr->p_offset) / octets;
    else
      section->lma = (phdr->p_paddr + hdr->sh_addr - phdr->p_vaddr) / octets;
    if (hdr->sh_addr >= phdr->p_vaddr && hdr->sh_addr + hdr->sh_size <= phdr->p_vaddr + phdr->p_memsz) break;
  }
}

unsigned alignment_power_of(uint64_t align) {
  // Counting trailing zeros of zero is undefined, so zero is treated like an alignment of 1. For
  // other values the lowest set bit decides: 16 gives 4, and 24 gives 3.
  if (align == 0) return 0;
  return (unsigned)__builtin_ctzll(align);
}

// A section outside the memory image is aligned only in the file: an
// alignment past both the file's size and the largest page is one no
// section of that file needs, and a link would pad its output by as much.
bool alignment_fits_file(vexa *abfd, asection *section, unsigned power) {
  if ((section->flags & VEXA_SEC_ALLOC) != 0) return true;
  // A shift by 64 or more is undefined, so such a power saturates to the largest value instead.
  uint64_t alignment = power < 64 ? uint64_t{1} << power : UINT64_MAX;
  vexa_file_bound file = vexa_readable_bound(abfd);
  // With a 64 KiB file and a largest page of 4 KiB, a power of 16 passes and 17 is refused. When
  // the file's size is not known, nothing is refused.
  if (!file.known || alignment <= file.size || alignment <= elf_backend_of(abfd)->max_page_size) return true;
  _vexa_emit_error_message("%pB: error: alignment %#lx of section %pA exceeds the size of the file", abfd,
                           (unsigned long)alignment, section);
  vexa_set_error(vexa_err_value_invalid);
  return false;
}

}  // namespace

// A header gets at most one section, so repeat calls return at once. The steps depend on each
// other: address, size and flags must be on the section before its notes are read, its load
// address is worked out and its compression is examined.
bool vexa_elf_make_section_from_header(vexa *abfd, Elf_Internal_Shdr *hdr, const char *name, unsigned index) {
  if (hdr->vexa_section != nullptr) return true;
  asection *section = vexa_elf_add_section_for_header(abfd, name);
  if (section == nullptr) return false;
  // The link is set before the header is copied, so the section's own copy of the header carries
  // it too.
  hdr->vexa_section = section;
  elf_section_extra *extra = elf_section_extra_of(section);
  extra->own_header = *hdr;
  extra->own_index = index;
  section->filepos = (file_ptr)hdr->sh_offset;

  flagword flags = hdr->sh_type == SHT_NOBITS ? VEXA_SEC_NO_FLAGS
                   : hdr->sh_type == SHT_GROUP ? (VEXA_SEC_GROUP | VEXA_SEC_HAS_CONTENTS)
                                               : VEXA_SEC_HAS_CONTENTS;
  // Only allocated sections with file bytes are loaded, so .bss ends up allocated but neither
  // loaded nor marked as data.
  if ((hdr->sh_flags & SHF_ALLOC) != 0) {
    flags |= VEXA_SEC_ALLOC;
    if (hdr->sh_type != SHT_NOBITS) flags |= VEXA_SEC_LOAD;
  }
  if ((hdr->sh_flags & SHF_WRITE) == 0) flags |= VEXA_SEC_READONLY;
  if ((hdr->sh_flags & SHF_EXECINSTR) != 0)
    flags |= VEXA_SEC_CODE;
  else if ((flags & VEXA_SEC_LOAD) != 0)
    flags |= VEXA_SEC_DATA;
  if ((hdr->sh_flags & SHF_MERGE) != 0) {
    flags |= VEXA_SEC_MERGE;
    section->entsize = (unsigned)hdr->sh_entsize;
  }
  if ((hdr->sh_flags & SHF_STRINGS) != 0) {
    flags |= VEXA_SEC_STRINGS;
    section->entsize = (unsigned)hdr->sh_entsize;
  }
  if ((hdr->sh_flags & SHF_TLS) != 0) flags |= VEXA_SEC_THREAD_LOCAL;
  if ((hdr->sh_flags & SHF_EXCLUDE) != 0) flags |= VEXA_SEC_EXCLUDE;

  elf_file_data *data = elf_data_of(abfd);
  unsigned char osabi = data->ehdr.e_ident[EI_OSABI];
  // These flag bits lie in a range whose meaning depends on the OS ABI. The mbind bit is also
  // honoured when the ABI is left unset, the retain bit only for GNU and FreeBSD.
  if ((osabi == ELFOSABI_NONE || osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD) &&
      (hdr->sh_flags & SHF_GNU_MBIND) != 0)
    data->bits |= ELF_FILE_HAS_GNU_MBIND;
  if ((osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD) && (hdr->sh_flags & SHF_GNU_RETAIN) != 0)
    data->bits |= ELF_FILE_HAS_GNU_RETAIN;

  bool octet_note = false;
  // Names are consulted only for unallocated sections, so an allocated section called .debug_x is
  // treated by its flags alone.
  if ((flags & VEXA_SEC_ALLOC) == 0 && name[0] == '.') {
    switch (kind_of_unallocated(name)) {
      case name_kind::debugging_octets:
        flags |= VEXA_SEC_DEBUGGING | VEXA_SEC_ELF_OCTETS;
        break;
      case name_kind::octet_note:
        flags |= VEXA_SEC_ELF_OCTETS;
        octet_note = true;
        break;
      case name_kind::debugging:
        flags |= VEXA_SEC_DEBUGGING;
        break;
      case name_kind::plain:
        break;
    }
  }

  // Addresses in the file count octets and the library's count target bytes: with two octets per
  // byte, 0x200 becomes 0x100. Octet notes are not scaled.
  unsigned octets = octet_note ? 1 : vexa_octets_in_target_byte(abfd, nullptr);
  if (octets == 0) octets = 1;
  section->vma = hdr->sh_addr / octets;
  section->lma = section->vma;
  section->user_set_vma = 1;
  if (!vexa_section_store_size(section, hdr->sh_size)) return false;
  unsigned power = alignment_power_of(hdr->sh_addralign);
  // Only an alignment of exactly 2^63 gives a power this high.
  if (power > 62) return false;
  section->alignment_power = power;

  // A member of a section group is not marked, since the group already decides which copy is kept.
  if (starts_with(name, ".gnu.linkonce") && extra->group_section == nullptr) flags |= VEXA_SEC_LINK_ONCE;
  if (!vexa_set_section_flags(section, flags)) return false;
  const elf_backend_data *backend = elf_backend_of(abfd);
  if (backend->adjust_section_flags != nullptr && !backend->adjust_section_flags(hdr)) return false;

  // The notes are read through the section itself, which is why its position and size had to be
  // stored first. The buffer is only needed for the walk.
  if (hdr->sh_type == SHT_NOTE && hdr->sh_size != 0) {
    vexa_byte *contents = nullptr;
    if (!vexa_malloc_and_get_section(abfd, section, &contents)) return false;
    vexa_elf_walk_notes(abfd, contents, hdr->sh_size, (file_ptr)hdr->sh_offset, hdr->sh_addralign);
    free(contents);
  }

  // This reads the section's load flag, so it has to follow the call that stores the flags.
  if ((flags & VEXA_SEC_ALLOC) != 0) set_load_address(abfd, section, hdr, octets);

  flagword want = VEXA_SEC_DEBUGGING | VEXA_SEC_ELF_OCTETS | VEXA_SEC_HAS_CONTENTS;
  // All three flags are needed, which leaves out .stab and .line sections, as they lack the octets
  // flag, and debug sections without file bytes.
  bool debugging = (flags & want) == want;
  // Whatever carries SHF_COMPRESSED is inflated when the reader asks for
  // plain contents: a writer drops the flag, and must not keep the stream.
  bool inflate_any = (abfd->flags & VEXA_WANT_DECOMPRESSED) != 0 && (hdr->sh_flags & SHF_COMPRESSED) != 0 &&
                     (flags & VEXA_SEC_HAS_CONTENTS) != 0;
  if (debugging || inflate_any) {
    int header_size = 0;
    vexa_size_type uncompressed = 0;
    unsigned power_out = 0, type = 0;
    bool compressed = vexa_section_compression_info(abfd, section, &header_size, &uncompressed, &power_out, &type);
    if ((abfd->flags & VEXA_WANT_DECOMPRESSED) != 0) {
      if (compressed) {
        if (!vexa_prepare_section_decompression(abfd, section)) {
          _vexa_emit_error_message("%pB: unable to decompress section %s", abfd, name);
          return false;
        }
        // For linker input, ".zdebug_info" becomes ".debug_info". The old name's length, 12, is
        // exactly the room the new one needs with its terminator, and the copy from name + 2 takes
        // 11 bytes, terminator included.
        if (debugging && abfd->is_linker_input && name[1] == 'z') {
          size_t length = strlen(name);
          char *renamed = static_cast<char *>(vexa_pool_alloc(abfd, length));
          if (renamed == nullptr) return false;
          renamed[0] = '.';
          memcpy(renamed + 1, name + 2, length - 1);
          vexa_section_set_name(section, renamed);
        }
      }
    } else if ((abfd->flags & VEXA_WANT_COMPRESSED) != 0 && section->size != 0 && header_size >= 0 &&
               uncompressed != 0) {
      // The wanted form is compared with the one found, so a section already compressed that way
      // is left alone and one in another form is converted.
      unsigned wanted = (abfd->flags & VEXA_WANT_ELF_COMPRESSION_HEADER) == 0 ? 0
                        : (abfd->flags & VEXA_WANT_ZSTD) != 0                 ? 2u
                                                                             : 1u;
      if (!compressed || type != wanted) {
        if (!vexa_prepare_section_compression(abfd, section)) {
          _vexa_emit_error_message("%pB: unable to compress section %s", abfd, name);
          return false;
        }
      }
    }
    // The compression header can state a stricter alignment than the section header, and the check
    // below has to see the larger one.
    if (compressed && header_size > 0 && power_out > power) power = power_out;
  }
  return alignment_fits_file(abfd, section, std::max(power, (unsigned)section->alignment_power));
}

// The table is read once and then served from the header. After a failure the size is set to zero,
// so later calls give null without touching the file again.
vexa_byte *vexa_elf_read_string_section(vexa *abfd, unsigned index) {
  elf_file_data *data = elf_data_of(abfd);
  if (data == nullptr || index == SHN_UNDEF || index >= data->section_count) return nullptr;
  Elf_Internal_Shdr *hdr = data->section_headers[index];
  if (hdr == nullptr) return nullptr;
  if (hdr->contents != nullptr) return hdr->contents;
  vexa_byte *contents = nullptr;
  vexa_file_bound file = vexa_readable_bound(abfd);
  // The size comes from the file's own header, so it is held against the file's extent, where that
  // is known, before anything is mapped.
  bool fits = !file.known || file.holds(hdr->sh_offset, hdr->sh_size);
  if (hdr->sh_size != 0 && hdr->sh_size < SIZE_MAX && fits &&
      vexa_file_seek(abfd, (file_ptr)hdr->sh_offset, SEEK_SET) == 0) {
    contents = static_cast<vexa_byte *>(_vexa_map_persistent(abfd, (size_t)hdr->sh_size));
  } else if (hdr->sh_size != 0 && !fits) {
    vexa_set_error(vexa_err_file_cut_short);
  }
  if (contents == nullptr) {
    hdr->sh_size = 0;
    return nullptr;
  }
  // The last byte must be zero so that a string starting at any offset ends inside the table. The
  // size is at least 1 here, as an empty table was turned away above.
  if (contents[hdr->sh_size - 1] != 0) {
    // The mapping may be read-only; a private copy takes the terminator.
    _vexa_emit_error_message("%pB: string table [%u] is corrupt", abfd, index);
    vexa_byte *copy = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, (size_t)hdr->sh_size));
    if (copy == nullptr) {
      hdr->sh_size = 0;
      return nullptr;
    }
    // The last byte is overwritten, not appended: a table ending in "abc" then ends in "ab" and a
    // terminator, and its size stays the same.
    memcpy(copy, contents, (size_t)hdr->sh_size - 1);
    copy[hdr->sh_size - 1] = 0;
    contents = copy;
  }
  hdr->contents = contents;
  return contents;
}

const char *vexa_elf_section_string(vexa *abfd, unsigned index, unsigned offset) {
  // Offset zero is the empty name by convention and is answered without looking at the table, so
  // even a bad index gives an empty string and not null.
  if (offset == 0) return "";
  elf_file_data *data = elf_data_of(abfd);
  if (data == nullptr || index == SHN_UNDEF || index >= data->section_count) return nullptr;
  Elf_Internal_Shdr *hdr = data->section_headers[index];
  // Asked first: other sections keep other things in their contents (a
  // symbol table linked to itself holds its decoded records there).
  if (hdr->sh_type != SHT_STRTAB && hdr->sh_type < SHT_LOOS) {
    _vexa_emit_error_message("%pB: attempt to load strings from a non-string section (number %d)", abfd,
                             (int)index);
    return nullptr;
  }
  if (hdr->contents == nullptr && vexa_elf_read_string_section(abfd, index) == nullptr) return nullptr;
  // Contents may have been set elsewhere without the terminator check, so it is repeated here. The
  // size test comes first because the index would wrap on zero.
  if (hdr->sh_size == 0 || hdr->contents[hdr->sh_size - 1] != 0) return nullptr;
  if (offset < hdr->sh_size) return reinterpret_cast<const char *>(hdr->contents) + offset;
  const char *section_name = ".shstrtab";
  if (!(index == data->ehdr.e_shstrndx && offset == hdr->sh_name)) {
    // A bad name of the name table itself must not recurse into this message.
    const char *looked_up = nullptr;
    // Only names already in memory are used for the message. Nothing is loaded for it, and a name
    // that cannot be found is printed as empty.
    Elf_Internal_Shdr *names = data->ehdr.e_shstrndx < data->section_count
                                   ? data->section_headers[data->ehdr.e_shstrndx]
                                   : nullptr;
    if (names != nullptr && names->contents != nullptr && hdr->sh_name < names->sh_size)
      looked_up = reinterpret_cast<const char *>(names->contents) + hdr->sh_name;
    section_name = looked_up != nullptr ? looked_up : "";
  }
  _vexa_emit_error_message("%pB: invalid string offset %u >= %lu for section `%s'", abfd, offset,
                           (unsigned long)hdr->sh_size, section_name);
  return nullptr;
}

// This is for callers that expect one relocation table per section, so having both kinds trips the
// assertion. Null means the section has no relocations attached.
Elf_Internal_Shdr *vexa_elf_single_reloc_header(const asection *section) {
  elf_section_extra *extra = elf_section_extra_of(section);
  if (extra->rel.hdr != nullptr) {
    VEXA_ASSERT(extra->rela.hdr == nullptr);
    return extra->rel.hdr;
  }
  return extra->rela.hdr;
}

uint32_t vexa_elf_section_type_for_flags(flagword flags) {
  // An allocated or common section with no bytes to store takes no file space. One with none of
  // these flags still becomes PROGBITS.
  if ((flags & (VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS)) == 0 && (flags & (VEXA_SEC_ALLOC | VEXA_SEC_IS_COMMON)) != 0)
    return SHT_NOBITS;
  return SHT_PROGBITS;
}
