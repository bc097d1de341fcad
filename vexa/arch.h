// The architecture registry: RISC-V with three records, plus the record that
// stands for an unknown architecture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/types.h"

enum vexa_arch_kind : unsigned {
  vexa_arch_unknown = 0,
  vexa_arch_riscv = 63,
  vexa_arch_last = 86,
};

inline constexpr unsigned long vexa_mach_riscv64 = 164;
inline constexpr unsigned long vexa_mach_riscv32 = 132;

struct vexa_arch_record {
  unsigned bits_per_word;
  unsigned bits_per_address;
  unsigned bits_per_byte;
  vexa_arch_kind arch;
  unsigned long mach;
  const char *arch_name;
  const char *printable_name;
  unsigned section_align_power;
  bool the_default;
  const vexa_arch_record *(*compatible)(const vexa_arch_record *, const vexa_arch_record *);
  bool (*scan)(const vexa_arch_record *, const char *);
  void *(*fill)(vexa_size_type count, bool big_endian, bool code);
  const vexa_arch_record *next;
  int64_t max_reloc_offset_into_insn;  // 0 in every record
};

extern const vexa_arch_record vexa_unknown_arch;
// Head of the list of known records.
extern const vexa_arch_record *const vexa_arch_list;

const vexa_arch_record *vexa_find_arch(vexa_arch_kind arch, unsigned long mach);
const vexa_arch_record *vexa_arch_from_string(const char *text);
const char *vexa_arch_mach_display_name(vexa_arch_kind arch, unsigned long mach);
unsigned vexa_arch_mach_octet_ratio(vexa_arch_kind arch, unsigned long mach);
unsigned vexa_octets_in_target_byte(const vexa *abfd, const asection *section);
// Heap array of printable names ended by NULL; the caller frees the array only.
const char **vexa_arch_name_list();

const char *vexa_arch_display_name(const vexa *abfd);
vexa_arch_kind vexa_arch_of(const vexa *abfd);
unsigned long vexa_machine_of(const vexa *abfd);
unsigned vexa_arch_byte_width(const vexa *abfd);
unsigned vexa_arch_address_width(const vexa *abfd);
const vexa_arch_record *vexa_arch_record_of(const vexa *abfd);
void vexa_attach_arch_record(vexa *abfd, const vexa_arch_record *record);

bool vexa_arch_mach_set_default(vexa *abfd, vexa_arch_kind arch, unsigned long mach);
const vexa_arch_record *vexa_arch_common_of(const vexa *a, const vexa *b, bool accept_unknowns);
const vexa_arch_record *vexa_arch_default_compatible(const vexa_arch_record *a,
                                                     const vexa_arch_record *b);
const vexa_arch_record *riscv_arch_compatible(const vexa_arch_record *a, const vexa_arch_record *b);
bool vexa_arch_default_scan(const vexa_arch_record *record, const char *text);
bool riscv_arch_scan(const vexa_arch_record *record, const char *text);
// Zeroed heap buffer; NULL with "memory exhausted".
void *vexa_arch_zero_fill(vexa_size_type count, bool big_endian, bool code);

// Privileged-spec version classes shared with the RISC-V back end, the
// disassembler and the assembler.
enum riscv_priv_spec_class : int {
  PRIV_SPEC_CLASS_NONE = 5,
  PRIV_SPEC_CLASS_1P9P1 = 6,
  PRIV_SPEC_CLASS_1P10 = 7,
  PRIV_SPEC_CLASS_1P11 = 8,
  PRIV_SPEC_CLASS_1P12 = 9,
};
void riscv_priv_spec_class_from_version(unsigned major, unsigned minor, unsigned revision,
                                        riscv_priv_spec_class *klass);
bool riscv_is_mapping_symbol_name(const char *name);
