// The sixteen target vectors of this system in recognition order, and the
// configuration-triplet aliases. Each vector is defined by its format's
// library; this list is built above them all, so that the core depends on
// no format.
#include "vexa/target.h"

#include "vexa/compress.h"
#include "vexa/descriptor.h"
#include "vexa/dwarf2.h"
#include "vexa/elf/elf_data.h"
#include "vexa/riscv/elf_riscv.h"

// The services the core reaches the ELF support through: constant from the
// start, never installed as a side effect of reading a file.
constinit const vexa_elf_core_services *_vexa_elf_services = &vexa_elf_core_service_table;
constinit const vexa_elf_compression_services *_vexa_elf_compression_services = &vexa_elf_compression_service_table;
constinit const vexa_dwarf_elf_services *_vexa_dwarf_elf_services = &vexa_elf_dwarf_service_table;
constinit const vexa_plain_add_sub_fn _vexa_plain_add_sub = vexa_riscv_plain_add_sub;

const vexa_target_vector *const _vexa_target_list[vexa_target_list_length] = {
    &riscv_elf64_little_vec,   &riscv_elf32_little_vec, &riscv_elf32_big_vec,
    &riscv_elf64_big_vec,      &riscv64_pei_little_vec, &elf64_little_generic_vec,
    &elf64_big_generic_vec,    &elf32_little_generic_vec, &elf32_big_generic_vec,
    &srec_vec,                 &symbolsrec_vec,         &verilog_vec,
    &tekhex_vec,               &binary_vec,             &ihex_vec,
    &plugin_vec,               nullptr,
};

const vexa_target_alias _vexa_target_aliases[] = {
    {"riscvbe-*-*", nullptr},
    {"riscv32be*-*-*", &riscv_elf32_big_vec},
    {"riscv-*-*", nullptr},
    {"riscv32*-*-*", &riscv_elf32_little_vec},
    {"riscv64be*-*-*", &riscv_elf64_big_vec},
    {"riscv64*-*-*", &riscv_elf64_little_vec},
    {nullptr, nullptr},
};
