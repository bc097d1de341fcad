// The two class-operation records and the back-end records of the generic
// ELF targets, which read and copy ELF files of any machine.
#include "vexa/error.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_backend_common.h"
#include "vexa/elf/elf_targets.h"
#include "vexa/elf/elf_write.h"

// Supplies the constant tables from which the generic 64-bit and 32-bit ELF back ends are made.
// The two class tables pair external record sizes with the readers and writers of that class.
// generic_backend takes the shared defaults, overrides what is particular to a target of unknown
// machine, and leaves the result in the two records at the end. The howto callbacks installed
// there point each relocation at one placeholder per class. The tables and howtos have static
// storage, because the back ends and the relocations keep pointers to them.
constinit const elf_class_ops elf64_class_ops = {
    .ehdr_bytes = 64,
    .phdr_bytes = 56,
    .shdr_bytes = 64,
    .rel_bytes = 16,
    .rela_bytes = 24,
    .sizeof_sym = 24,
    .dyn_bytes = 16,
    .note_header_bytes = 13,
    .hash_word_bytes = 4,
    .internal_relocs_per_external = 1,
    .address_bits = 64,
    .log2_file_align = 3,
    .elf_class = ELFCLASS64,
    .elf_version = EV_CURRENT,
    .write_phdrs = vexa_elf64_write_phdrs,
    .write_shdr_table_and_ehdr = vexa_elf64_write_shdr_table_and_ehdr,
    .feed_checksum = vexa_elf64_feed_checksum,
    .write_section_relocs = vexa_elf64_write_relocs,
    .swap_symbol_in = vexa_elf64_swap_symbol_in,
    .swap_symbol_out = vexa_elf64_swap_symbol_out,
    .read_reloc_table = vexa_elf64_read_reloc_table,
    .read_symbol_table = vexa_elf64_read_symbol_table,
    .swap_dyn_in = vexa_elf64_swap_dyn_in,
    .swap_dyn_out = vexa_elf64_swap_dyn_out,
    .swap_reloc_in = vexa_elf64_swap_reloc_in,
    .swap_reloc_out = vexa_elf64_swap_reloc_out,
    .swap_reloca_in = vexa_elf64_swap_reloca_in,
    .swap_reloca_out = vexa_elf64_swap_reloca_out,
};

// Fills the same slots as the 64-bit table, in the same order, since designated initialisers must
// follow the order of declaration. The file alignment is a power of two: 2 means 4 bytes here, 3
// means 8 bytes there.
constinit const elf_class_ops elf32_class_ops = {
    .ehdr_bytes = 52,
    .phdr_bytes = 32,
    .shdr_bytes = 40,
    .rel_bytes = 8,
    .rela_bytes = 12,
    .sizeof_sym = 16,
    .dyn_bytes = 8,
    .note_header_bytes = 13,
    .hash_word_bytes = 4,
    .internal_relocs_per_external = 1,
    .address_bits = 32,
    .log2_file_align = 2,
    .elf_class = ELFCLASS32,
    .elf_version = EV_CURRENT,
    .write_phdrs = vexa_elf32_write_phdrs,
    .write_shdr_table_and_ehdr = vexa_elf32_write_shdr_table_and_ehdr,
    .feed_checksum = vexa_elf32_feed_checksum,
    .write_section_relocs = vexa_elf32_write_relocs,
    .swap_symbol_in = vexa_elf32_swap_symbol_in,
    .swap_symbol_out = vexa_elf32_swap_symbol_out,
    .read_reloc_table = vexa_elf32_read_reloc_table,
    .read_symbol_table = vexa_elf32_read_symbol_table,
    .swap_dyn_in = vexa_elf32_swap_dyn_in,
    .swap_dyn_out = vexa_elf32_swap_dyn_out,
    .swap_reloc_in = vexa_elf32_swap_reloc_in,
    .swap_reloc_out = vexa_elf32_swap_reloc_out,
    .swap_reloca_in = vexa_elf32_swap_reloca_in,
    .swap_reloca_out = vexa_elf32_swap_reloca_out,
};

namespace {

// The single howto of each generic class: relocations of any machine stay
// opaque but can be listed.
constexpr reloc_howto_type unknown_howto() {
  // Only the name is filled in; the other fields stay value-initialised, so this howto tells
  // nothing about how to apply a relocation.
  reloc_howto_type h{};
  h.name = "UNKNOWN";
  return h;
}
const reloc_howto_type elf64_generic_howto = unknown_howto();
const reloc_howto_type elf32_generic_howto = unknown_howto();

}  // namespace

// Neither the descriptor nor the raw record is looked at, so any type number gets the same howto
// and the call cannot fail. The original type cannot be recovered from the howto.
bool elf64_generic_info_to_howto(vexa *, arelent *relent, Elf_Internal_Rela *) {
  relent->howto = &elf64_generic_howto;
  return true;
}
bool elf64_generic_info_to_howto_rel(vexa *, arelent *relent, Elf_Internal_Rela *) {
  relent->howto = &elf64_generic_howto;
  return true;
}
bool elf32_generic_info_to_howto(vexa *, arelent *relent, Elf_Internal_Rela *) {
  relent->howto = &elf32_generic_howto;
  return true;
}
bool elf32_generic_info_to_howto_rel(vexa *, arelent *relent, Elf_Internal_Rela *) {
  relent->howto = &elf32_generic_howto;
  return true;
}

namespace {

// The defaults must come first, as they assign the whole record; overrides made before them would
// be lost.
constexpr elf_backend_data generic_backend(const elf_class_ops *ops, bool class64) {
  elf_backend_data b = vexa_elf_default_backend(ops, class64);
  b.arch_id = vexa_arch_unknown;
  b.elf_target_id = 44;
  b.machine_code = EM_NONE;
  // Any address is a multiple of one, so these page sizes impose no alignment.
  b.max_page_size = b.min_page_size = b.common_page_size = 1;
  b.rela_to_howto = class64 ? elf64_generic_info_to_howto : elf32_generic_info_to_howto;
  b.rel_to_howto = class64 ? elf64_generic_info_to_howto_rel : elf32_generic_info_to_howto_rel;
  b.attr_section_type = SHT_GNU_ATTRIBUTES;
  // Assigned whole, not or-ed in, so a flag later added to the shared defaults would not reach the
  // generic back ends.
  b.flags = ELF_BACKEND_MAY_USE_RELA | ELF_BACKEND_DEFAULT_USE_RELA | ELF_BACKEND_RELA_PLTS_AND_COPIES |
            elf_backend_plt_alignment(2) | ELF_BACKEND_WANT_GOT_SYM | ELF_BACKEND_WANT_DYNBSS |
            ELF_BACKEND_DEFAULT_EXECSTACK;
  return b;
}

}  // namespace

// Never null: any class other than ELFCLASS64, even an invalid one, gets the 32-bit howto.
const reloc_howto_type *vexa_elf_generic_howto(unsigned elf_class) {
  return elf_class == ELFCLASS64 ? &elf64_generic_howto : &elf32_generic_howto;
}

// constinit makes the build fail unless the record is computed at compile time, so static
// initialisers elsewhere cannot see it half built.
constinit const elf_backend_data elf64_generic_backend = generic_backend(&elf64_class_ops, true);
constinit const elf_backend_data elf32_generic_backend = generic_backend(&elf32_class_ops, false);
