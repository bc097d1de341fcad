// Synthetic "@plt" symbols for listings, the OS ABI stamp of output
// headers, and the default symbol hooks of the back-end record.
#include <cstdlib>
#include <cstring>

#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_synthetic.h"

namespace {

// Builds the "name@plt" symbols that let listings label procedure linkage table entries, stamps
// the OS ABI byte of an output header, and answers which symbols are functions and how long they
// are. The symbol builder reads the PLT relocations through the class reader, measures all names,
// then fills one heap block in a second pass over the same entries. Its products carry
// VEXA_SYM_SYNTHETIC and are bare asymbols with no ELF record behind them. The extent code
// therefore fetches the record through a helper that gives null for those and for symbols of
// non-ELF owners.
const elf_symbol_record *elf_record(const asymbol *symbol) {
  if (symbol->owner == nullptr || !vexa_is_elf(symbol->owner) || (symbol->flags & VEXA_SYM_SYNTHETIC) != 0) return nullptr;
  return reinterpret_cast<const elf_symbol_record *>(symbol);
}

// The addend as "+0x" and hex digits without leading zeros.
size_t addend_text(vexa *abfd, vexa_vma addend, char *out) {
  char digits[24];
  vexa_format_address(abfd, digits, addend);
  const char *p = digits;
  while (p[0] == '0' && p[1] != '\0') ++p;
  strcpy(out, "+0x");
  strcat(out, p);
  return strlen(out);
}

}  // namespace

long vexa_elf_read_synthetic_symtab(vexa *abfd, long, asymbol **, long dynamic_count, asymbol **dynamic_symbols,
                                    asymbol **result) {
  *result = nullptr;
  const elf_backend_data *backend = elf_backend_of(abfd);
  if ((abfd->flags & (EXEC_P | DYNAMIC)) == 0 || dynamic_count <= 0 || backend->plt_entry_address == nullptr)
    return 0;
  const char *name = backend->plt_reloc_section_name;
  if (name == nullptr) name = (backend->flags & ELF_BACKEND_RELA_PLTS_AND_COPIES) != 0 ? ".rela.plt" : ".rel.plt";
  asection *relplt = vexa_find_section(abfd, name);
  asection *plt = vexa_find_section(abfd, ".plt");
  if (relplt == nullptr || plt == nullptr || elf_section_extra_of(relplt) == nullptr) return 0;
  const Elf_Internal_Shdr &hdr = elf_section_extra_of(relplt)->own_header;
  const elf_file_data *data = elf_data_of(abfd);
  // The table must be linked to the dynamic symbol table, because its entries are resolved against
  // dynamic_symbols below.
  if (hdr.sh_link != data->dynsymtab_section || (hdr.sh_type != SHT_REL && hdr.sh_type != SHT_RELA)) return 0;
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  if (!ops->read_reloc_table(abfd, relplt, dynamic_symbols, true)) return -1;
  uint64_t count = hdr.sh_entsize != 0 ? relplt->size / hdr.sh_entsize : 0;
  if (count == 0 || relplt->relocation == nullptr) return 0;
  // One entry in the file may become several in memory, so entry i starts at relocation[i * step];
  // with a step of 3, entry 2 is at index 6.
  unsigned step = ops->internal_relocs_per_external != 0 ? ops->internal_relocs_per_external : 1;
  // Room for "+0x" and the widest address of the class: 19 bytes for 64-bit, 11 for 32-bit.
  unsigned addend_room = 3 + (ops->elf_class == ELFCLASS64 ? 16 : 8);

  size_t bytes = (size_t)count * sizeof(asymbol);
  for (uint64_t i = 0; i < count; ++i) {
    const arelent &rel = relplt->relocation[i * step];
    const char *symbol_name = (*rel.symbol)->name != nullptr ? (*rel.symbol)->name : "";
    // The 5 is "@plt" with its null. Entries skipped later are counted too, so the block can only
    // be larger than needed.
    bytes += strlen(symbol_name) + 5 + (rel.addend != 0 ? addend_room : 0);
  }
  auto *block = static_cast<char *>(vexa_heap_alloc(bytes));
  if (block == nullptr) return -1;
  auto *symbols = reinterpret_cast<asymbol *>(block);
  // Names start after room for all count symbols, not just those made, so the symbol array can't
  // run into them.
  char *names = block + (size_t)count * sizeof(asymbol);
  long made = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const arelent &rel = relplt->relocation[i * step];
    vexa_vma address = backend->plt_entry_address(i, plt, &rel);
    // An all-ones address means that the back end has no PLT slot for this entry.
    if (address == ~(vexa_vma)0) continue;
    asymbol *s = &symbols[made++];
    *s = **rel.symbol;
    if ((s->flags & VEXA_SYM_LOCAL) == 0) s->flags |= VEXA_SYM_GLOBAL;
    s->flags |= VEXA_SYM_SYNTHETIC;
    s->section = plt;
    // Symbol values are relative to their section: address 0x1030 in a .plt at 0x1020 gives 0x10.
    s->value = address - plt->vma;
    s->udata.p = nullptr;
    s->name = names;
    const char *symbol_name = (*rel.symbol)->name != nullptr ? (*rel.symbol)->name : "";
    size_t length = strlen(symbol_name);
    memcpy(names, symbol_name, length);
    names += length;
    if (rel.addend != 0) names += addend_text(abfd, rel.addend, names);
    memcpy(names, "@plt", 5);
    names += 5;
  }
  *result = symbols;
  // This can be 0 with *result set, when each entry was skipped; the block still has to be freed.
  return made;
}

bool vexa_elf_finish_output_header(vexa *abfd, vexa_link_info *) {
  elf_file_data *data = elf_data_of(abfd);
  unsigned char &osabi = data->ehdr.e_ident[EI_OSABI];
  // A value that is already set wins over the back end's default.
  if (osabi == ELFOSABI_NONE) osabi = (unsigned char)elf_backend_of(abfd)->osabi;
  uint32_t features = data->bits & (ELF_FILE_HAS_GNU_MBIND | ELF_FILE_HAS_GNU_IFUNC | ELF_FILE_HAS_GNU_UNIQUE |
                                    ELF_FILE_HAS_GNU_RETAIN);
  if (features == 0) return true;
  // Neither the header nor the back end named an ABI, so the GNU features in use decide it.
  if (osabi == ELFOSABI_NONE) {
    osabi = ELFOSABI_GNU;
    return true;
  }
  if (osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD) return true;
  // Each unsupported feature gets its own message before the one failure return.
  if (features & ELF_FILE_HAS_GNU_MBIND)
    _vexa_emit_error_message("GNU_MBIND section is supported only by GNU and FreeBSD targets");
  if (features & ELF_FILE_HAS_GNU_IFUNC)
    _vexa_emit_error_message("symbol type STT_GNU_IFUNC is supported only by GNU and FreeBSD targets");
  if (features & ELF_FILE_HAS_GNU_UNIQUE)
    _vexa_emit_error_message("symbol binding STB_GNU_UNIQUE is supported only by GNU and FreeBSD targets");
  if (features & ELF_FILE_HAS_GNU_RETAIN)
    _vexa_emit_error_message("GNU_RETAIN section is supported only by GNU and FreeBSD targets");
  vexa_set_error(vexa_err_cannot_handle);
  return false;
}

bool vexa_elf_symbol_is_function(unsigned type) { return type == STT_FUNC || type == STT_GNU_IFUNC; }

vexa_size_type vexa_elf_function_extent(asymbol *symbol, asection *section, vexa_vma *code_offset) {
  const flagword not_code = VEXA_SYM_SECTION_SYM | VEXA_SYM_FILE | VEXA_SYM_OBJECT | VEXA_SYM_THREAD_LOCAL |
                             VEXA_SYM_RELC | VEXA_SYM_SRELC;
  if ((symbol->flags & not_code) != 0 || symbol->section != section) return 0;
  const elf_symbol_record *record = elf_record(symbol);
  // A recorded size is taken as it is; zero falls through to the guess below.
  if (record != nullptr && record->internal.st_size != 0) {
    *code_offset = symbol->value;
    return record->internal.st_size;
  }
  bool synthetic = (symbol->flags & VEXA_SYM_SYNTHETIC) != 0;
  // A local, untyped symbol with hidden visibility (low two bits of st_other equal to 2) is taken
  // as a marker, not a function.
  if ((symbol->flags & VEXA_SYM_LOCAL) != 0 && !synthetic && record != nullptr &&
      elf_st_type(record->internal.st_info) == STT_NOTYPE && (record->internal.st_other & 3) == 2)
    return 0;
  *code_offset = symbol->value;
  // The size is unknown, but 0 would mean "no function", so 1 stands in for it.
  return 1;
}

int vexa_elf_reloc_class_default(const vexa_link_info *, const asection *, const Elf_Internal_Rela *) {
  return reloc_class_normal;
}
