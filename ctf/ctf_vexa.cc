// Opening the CTF of an object file: the section's contents as given, with
// the object's symbol table and string table.
#include <cstdlib>
#include <cstring>

#include "ctf/ctf_internal.h"
#include "vexa/elf/elf_data.h"
#include "vexa/io.h"
#include "vexa/vexa.h"

namespace {

void report(const char *what) {
  ctf_queue_diagnostic(nullptr, false, CTF_ERR_FORMAT, "ctf_vexaopen(): %s: %s", what,
                       vexa_error_text(vexa_current_error()));
}

// The raw bytes of a section header's extent in the file, or false.
bool read_raw(vexa *abfd, const Elf_Internal_Shdr *header, std::vector<uint8_t> &out) {
  uint64_t file_size = vexa_readable_size(abfd);
  if (header->sh_offset > file_size || header->sh_size > file_size - header->sh_offset) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  out.resize(header->sh_size);
  if (vexa_file_seek(abfd, (file_ptr)header->sh_offset, SEEK_SET) != 0) return false;
  return out.empty() || vexa_file_read(out.data(), out.size(), abfd) == (file_ptr)out.size();
}

}  // namespace

ctf_archive_handle *ctf_vexaopen_ctfsect(vexa *abfd, const ctf_section *ctf, int *error) {
  ctf_debug_init();
  if (ctf == nullptr || ctf->cts_data == nullptr) {
    report("CTF section is NULL");
    ctf_set_error_out(error, CTF_ERR_FORMAT);
    return nullptr;
  }
  const uint8_t *first = ctf_arc_first_header(ctf);
  bool dynamic = first && (first[3] & CTF_F_DYNSTR);
  std::vector<uint8_t> symbols, strings;
  ctf_section symsect{}, strsect{};
  bool have_symbols = false, have_strings = false;
  if (vexa_is_elf(abfd)) {
    elf_file_data *elf = elf_data_of(abfd);
    const Elf_Internal_Shdr &symtab = dynamic ? elf->dynsymtab_hdr : elf->symtab_hdr;
    unsigned symbol_size = elf->ehdr.e_ident[4] == 2 ? 24 : 16;
    if (symtab.sh_size != 0 && symtab.sh_entsize != 0) {
      if (symtab.sh_entsize != symbol_size) {
        // Entries of another size cannot be ELF symbols of this class.
        ctf_set_error_out(error, CTF_ERR_SYMTAB_ENTRY_SIZE);
        return nullptr;
      }
      if (!read_raw(abfd, &symtab, symbols)) {
        report("cannot read symbol table");
        ctf_set_error_out(error, CTF_ERR_FORMAT);
        return nullptr;
      }
      symsect = {dynamic ? ".dynsym" : ".symtab", symbols.data(), symbols.size(), symtab.sh_entsize};
      have_symbols = true;
      if (symtab.sh_link < elf->section_count && elf->section_headers[symtab.sh_link] != nullptr) {
        if (!read_raw(abfd, elf->section_headers[symtab.sh_link], strings)) {
          report("cannot read string table");
          ctf_set_error_out(error, CTF_ERR_FORMAT);
          return nullptr;
        }
        strsect = {dynamic ? ".dynstr" : ".strtab", strings.data(), strings.size(), 1};
        have_strings = true;
      }
    }
  }
  if (!have_symbols) {
    const char *name = dynamic ? ".dynstr" : ".strtab";
    asection *section = vexa_find_section(abfd, name);
    vexa_byte *contents = nullptr;
    // An empty one (the linker's own, not sized yet) holds no strings.
    if (section && section->size != 0 && vexa_malloc_and_get_section(abfd, section, &contents)) {
      strings.assign(contents, contents + section->size);
      strsect = {name, strings.data(), strings.size(), 1};
      have_strings = true;
    }
    free(contents);
  }
  if (have_symbols && !have_strings) {
    // A symbol table needs its names; without them it is left out.
    have_symbols = false;
  }
  auto *handle = ctf_arc_bufopen(ctf, have_symbols ? &symsect : nullptr, have_strings ? &strsect : nullptr, error);
  if (handle == nullptr) return nullptr;
  // Moving keeps the buffers the sections point into.
  handle->owned_symbols = std::move(symbols);
  handle->owned_strings = std::move(strings);
  ctf_arc_symsect_order(handle, abfd->target->byteorder == vexa_endian_little);
  return handle;
}

ctf_archive_handle *ctf_vexaopen(vexa *abfd, int *error) {
  ctf_debug_init();
  asection *section = vexa_find_section(abfd, ".ctf");
  if (section == nullptr) {
    ctf_set_error_out(error, CTF_ERR_NO_CTF_DATA);
    return nullptr;
  }
  vexa_byte *contents = nullptr;
  if (!vexa_malloc_and_get_section(abfd, section, &contents)) {
    report("cannot malloc CTF section");
    free(contents);
    ctf_set_error_out(error, CTF_ERR_FORMAT);
    return nullptr;
  }
  // The handle owns the contents; its sections point into the copy.
  std::vector<uint8_t> owned(contents, contents + section->size);
  free(contents);
  ctf_section ctf = {".ctf", owned.data(), owned.size(), 1};
  ctf_archive_handle *handle = ctf_vexaopen_ctfsect(abfd, &ctf, error);
  if (handle) handle->owned_ctf = std::move(owned);
  return handle;
}
