// The four RISC-V target vectors, the RISC-V back-end records of both ELF
// classes and the RISC-V hooks that reading needs.
#include <cstring>

#include "vexa/arch.h"
#include "vexa/elf/elf_backend_common.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_targets.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/elf_riscv_relax.h"
#include "vexa/riscv/elf_riscv_relocate.h"

namespace {

// Builds the constant tables through which the generic ELF code reaches the RISC-V code.
// riscv_backend starts from the default record of an ELF class and replaces what differs, giving
// one record for each class; riscv_elf then ties a record to a name and a byte order, giving four
// vectors. Little- and big-endian vectors of one class share a record, so code that needs the byte
// order must take it from the vector. When a file is read, riscv_new_object allocates its private
// data and riscv_recognise_object derives the machine from the vector's name.
constexpr elf_backend_data riscv_backend(const elf_class_ops *ops, bool class64) {
  elf_backend_data b = vexa_elf_default_backend(ops, class64);
  b.arch_id = vexa_arch_riscv;
  b.elf_target_id = riscv_elf_target_id;
  b.machine_code = EM_RISCV;
  b.max_page_size = b.min_page_size = b.common_page_size = 0x1000;
  b.rela_to_howto = riscv_reloc_to_howto;
  b.object_hook = riscv_recognise_object;
  // One GOT word. drop_unused_got_plt compares the GOT's size with this to see that it has no
  // entries, so it must match what creating the GOT reserves.
  b.got_reserved_bytes = class64 ? 8 : 4;
  b.attr_vendor = "riscv";
  b.attr_section_name = ".riscv.attributes";
  b.attr_section_type = SHT_RISCV_ATTRIBUTES;
  b.attr_arg_type = riscv_obj_attrs_arg_type;
  b.attr_unknown_handler = riscv_unknown_attribute_warning;
  b.core_read_prstatus = riscv_core_read_prstatus;
  b.core_read_psinfo = riscv_core_read_psinfo;
  b.write_core_note = riscv_write_core_note;
  b.plt_entry_address = riscv_plt_symbol_value;
  b.function_extent = riscv_maybe_function_symbol;
  b.extra_program_headers = riscv_additional_program_headers;
  b.adjust_segment_map = riscv_modify_segment_map;
  b.dynamic_reloc_class = riscv_dynamic_reloc_class;
  b.make_dynamic_sections = vexa_riscv_elf_create_dynamic_sections;
  b.copy_indirect_symbol = vexa_riscv_copy_indirect_symbol;
  b.merge_symbol_other = vexa_riscv_merge_symbol_attribute;
  b.relocate_section = vexa_riscv_link::riscv_elf_relocate_section;
  b.relocate_section_records = vexa_riscv_link::riscv_elf_relocate_section_records;
  b.scan_relocs = vexa_riscv_scan_relocs;
  // This hook must have seen a symbol before size_sections_late runs, as the sizing reads the PLT
  // and non_got_ref decisions made here.
  b.place_dynamic_symbol = vexa_riscv_adjust_dynamic_symbol;
  b.size_sections_late = vexa_riscv_size_dynamic_sections;
  b.write_dynamic_symbol = vexa_riscv_finish_dynamic_symbol;
  b.write_dynamic_sections = vexa_riscv_finish_dynamic_sections;
  b.pick_index_sections = vexa_elf_pick_index_section;
  // The DYNBSS and DYNRELRO flags matter to vexa_riscv_adjust_dynamic_symbol, which fails the link
  // if the section meant for a copied variable is missing.
  b.flags = ELF_BACKEND_MAY_USE_RELA | ELF_BACKEND_DEFAULT_USE_RELA | ELF_BACKEND_RELA_PLTS_AND_COPIES |
            ELF_BACKEND_RELA_NORMAL | ELF_BACKEND_WANT_GOT_PLT | ELF_BACKEND_PLT_READONLY |
            ELF_BACKEND_WANT_PLT_SYM | elf_backend_plt_alignment(4) | ELF_BACKEND_CAN_GC_SECTIONS |
            ELF_BACKEND_CAN_REFCOUNT | ELF_BACKEND_WANT_GOT_SYM | ELF_BACKEND_WANT_DYNBSS |
            ELF_BACKEND_WANT_DYNRELRO | ELF_BACKEND_RELOCATE_KEEPS_NONE;
  return b;
}

}  // namespace

// is_riscv_object compares back-end pointers with the addresses of these two records, so a RISC-V
// vector must point at one of them and not at a copy. Being constant-initialised, they are usable
// before any dynamic initialisation.
constinit const elf_backend_data elf64_riscv_backend = riscv_backend(&elf64_class_ops, true);
constinit const elf_backend_data elf32_riscv_backend = riscv_backend(&elf32_class_ops, false);

namespace {

// The RISC-V linker's later slots keep their fillers until they exist.
constexpr vexa_elf_target_description riscv_elf(const char *name, uint8_t elf_class, vexa_endian order,
                                                const vexa_target_vector *twin) {
  // The class alone selects the back-end record; the name must agree with it, because
  // riscv_recognise_object tells 32-bit from 64-bit by the name.
  return {
      .name = name,
      .elf_class = elf_class,
      .byte_order = order,
      .match_priority = 1,
      .other_endian_twin = twin,
      .backend = elf_class == ELFCLASS64 ? &elf64_riscv_backend : &elf32_riscv_backend,
      .set_object_format = riscv_new_object,
      .merge_private_file_data = vexa_riscv_merge_private_data,
      .is_target_special_symbol = riscv_special_symbol,
      .howto_for_code = riscv_howto_for_code,
      .howto_for_name = riscv_howto_for_name,
      .relax_section = vexa_riscv_relax_section_pass,
      .link_hash_table_create = vexa_riscv_link_table_create,
      .link_add_symbols = vexa_elf_add_link_input,
      .copy_link_hash_symbol_type = vexa_elf_copy_symbol_type,
      .final_link = vexa_elf_final_link,
      .merge_sections = vexa_elf_merge_mergeable_sections,
      .define_start_stop = vexa_elf_define_section_bounds_symbol,
      .gc_sections = vexa_elf_collect_unused_sections,
  };
}

}  // namespace

// Each vector names the one of its own class with the opposite byte order as its twin, and the
// links must stay mutual: little 64 points to big 64, and big 64 back to little 64.
constinit const vexa_target_vector riscv_elf64_little_vec = vexa_elf_target_vector(
    riscv_elf("elf64-littleriscv", ELFCLASS64, vexa_endian_little, &riscv_elf64_big_vec));
constinit const vexa_target_vector riscv_elf32_little_vec = vexa_elf_target_vector(
    riscv_elf("elf32-littleriscv", ELFCLASS32, vexa_endian_little, &riscv_elf32_big_vec));
constinit const vexa_target_vector riscv_elf32_big_vec = vexa_elf_target_vector(
    riscv_elf("elf32-bigriscv", ELFCLASS32, vexa_endian_big, &riscv_elf32_little_vec));
constinit const vexa_target_vector riscv_elf64_big_vec = vexa_elf_target_vector(
    riscv_elf("elf64-bigriscv", ELFCLASS64, vexa_endian_big, &riscv_elf64_little_vec));

// Allocates the larger RISC-V record in place of the plain ELF one. The local GOT counts live in
// it, and size_local_entries reaches them by a cast, so a smaller allocation would be overrun.
bool riscv_new_object(vexa *abfd) { return vexa_elf_alloc_tdata(abfd, sizeof(riscv_file_data)); }

bool riscv_recognise_object(vexa *abfd) {
  const char *name = abfd->target->name;
  // These strings must match the names given to the two 32-bit vectors above; any other name is
  // taken as 64-bit.
  bool rv32 = strcmp(name, "elf32-littleriscv") == 0 || strcmp(name, "elf32-bigriscv") == 0;
  vexa_arch_mach_set_default(abfd, vexa_arch_riscv, rv32 ? vexa_mach_riscv32 : vexa_mach_riscv64);
  // The hook sets the machine but rejects nothing, so telling RISC-V files from others has to
  // happen elsewhere.
  return true;
}

bool riscv_special_symbol(vexa *abfd, asymbol *symbol) {
  const char *name = symbol->name;
  // A null or empty name is answered here, before the helpers below look at the characters.
  if (name == nullptr || name[0] == '\0') return true;
  // Mapping symbols, such as $x for code and $d for data, mark what the bytes are and name nothing
  // in the program, so they are classed with the assembler's local labels.
  return vexa_elf_is_local_label(abfd, name) || riscv_is_mapping_symbol_name(name);
}
