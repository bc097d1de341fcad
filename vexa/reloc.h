// Relocations in canonical form: the relocation record, the howto that
// describes a relocation type, the overflow rules, and the generic engine
// that applies relocations to section contents.
#pragma once

#include <cstdint>

#include "vexa/reloc_codes.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/types.h"

// How a howto checks the value for overflow (two bits of the howto word).
enum complain_overflow : unsigned {
  complain_overflow_dont = 0,
  complain_overflow_bitfield = 1,
  complain_overflow_signed = 2,
  complain_overflow_unsigned = 3,
};

enum vexa_reloc_status_type : int {
  vexa_reloc_status_ok = 2,
  vexa_reloc_status_overflow = 3,
  vexa_reloc_status_out_of_range = 4,
  vexa_reloc_status_continue = 5,
  vexa_reloc_status_not_supported = 6,
  vexa_reloc_status_undefined = 8,
  // The error-message out-parameter holds the reason.
  vexa_reloc_status_dangerous = 9,
};

// Called before the generic code: (descriptor, relocation, symbol, data,
// input section, output descriptor or NULL, error-message out).
// vexa_reloc_status_continue hands the relocation back to the generic code.
typedef vexa_reloc_status_type (*vexa_reloc_special_fn)(vexa *abfd, arelent *reloc,
                                                        asymbol *symbol, void *data,
                                                        asection *input_section, vexa *output,
                                                        const char **error_message);

struct reloc_howto_type {
  unsigned type;
  // One 32-bit word, bits 0 to 29 in this order.
  unsigned size : 4;        // bytes of the field: 0, 1, 2, 3, 4 or 8
  unsigned bitsize : 7;     // bits of the value, for the overflow check
  unsigned rightshift : 6;  // the value is shifted right by this...
  unsigned bitpos : 6;      // ...then left by this into the field
  unsigned complain_on_overflow : 2;  // complain_overflow
  unsigned negate : 1;
  unsigned pc_relative : 1;
  // The addend lives in the contents; relocatable output edits the contents.
  unsigned partial_inplace : 1;
  // The field's own offset is subtracted as well.
  unsigned pcrel_offset : 1;
  // The assembler's install stores just the addend.
  unsigned install_addend : 1;
  uint64_t src_mask;
  uint64_t dst_mask;
  vexa_reloc_special_fn special_function;
  const char *name;
};

struct arelent {
  asymbol **symbol;
  vexa_vma address;  // offset of the field in the section, in target bytes
  vexa_vma addend;
  const reloc_howto_type *howto;
};

// Overflow of `value` under `mode`; an unknown mode is an internal abort.
vexa_reloc_status_type vexa_check_overflow(complain_overflow mode, unsigned bitsize,
                                           unsigned rightshift, unsigned address_bits,
                                           vexa_vma value);
// A field of the howto's size lies at `octet` inside the first `limit` octets.
inline bool reloc_field_fits(const reloc_howto_type *howto, vexa_size_type limit,
                             vexa_size_type octet) {
  return octet <= limit && limit - octet >= howto->size;
}
// The howto's whole field lies inside the section at `octet`.
inline bool reloc_offset_in_range(const reloc_howto_type *howto, const vexa *abfd,
                                  const asection *section, vexa_size_type octet) {
  return howto != nullptr && section != nullptr &&
         reloc_field_fits(howto, _vexa_section_read_limit(abfd, section), octet);
}
// The field at `location` by the howto's size, in the descriptor's data byte
// order; a size outside 0, 1, 2, 3, 4, 8 is an internal abort.
vexa_vma _vexa_read_reloc(const vexa *abfd, const vexa_byte *location, const reloc_howto_type *howto);
void _vexa_write_reloc(const vexa *abfd, vexa_vma value, vexa_byte *location,
                 const reloc_howto_type *howto);

// Applies one relocation to `data` (the input section's contents), or for
// relocatable output (`output` non-NULL) adjusts the relocation itself.
// A field that does not lie inside the section is never written.
vexa_reloc_status_type vexa_apply_relocation(vexa *abfd, arelent *reloc, void *data,
                                             asection *input_section, vexa *output,
                                             const char **error_message);
// What the relocations of one input section have in common, worked out
// once for all of them by vexa_reloc_section_facts_of. Valid while the
// section's sizes stay as they were; no special function changes them.
struct vexa_reloc_section_facts {
  vexa *abfd;
  asection *input_section;
  vexa *output;  // the relocatable output, or NULL
  // Of the input section; of the descriptor for octet-addressed symbol
  // sections. Never 0.
  unsigned octets_per_byte;
  unsigned descriptor_octets_per_byte;
  unsigned address_bits;
  bool elf;
  bool coff;
  // Without an input section no field is in range.
  bool has_section;
  vexa_size_type read_limit;
};
vexa_reloc_section_facts vexa_reloc_section_facts_of(vexa *abfd, asection *input_section,
                                                     vexa *output);
// reloc_offset_in_range for the facts' section.
inline bool vexa_reloc_field_in_section(const vexa_reloc_section_facts &facts,
                                        const reloc_howto_type *howto, vexa_size_type octet) {
  return howto != nullptr && facts.has_section && reloc_field_fits(howto, facts.read_limit, octet);
}
// The generic part of vexa_apply_section_relocation, after the special
// function handed the relocation back: `symbol` and `howto` as they were
// before it, `flag` the status so far.
vexa_reloc_status_type _vexa_apply_relocation_field(const vexa_reloc_section_facts &facts,
                                                    arelent *reloc, asymbol *symbol,
                                                    const reloc_howto_type *howto, void *data,
                                                    vexa_reloc_status_type flag);
// vexa_apply_relocation for a relocation of the facts' section. Inline, as
// most relocations of debugging sections end in their special function.
inline vexa_reloc_status_type vexa_apply_section_relocation(const vexa_reloc_section_facts &facts,
                                                            arelent *reloc, void *data,
                                                            const char **error_message) {
  if (reloc->symbol == nullptr || *reloc->symbol == nullptr || (*reloc->symbol)->section == nullptr)
    return vexa_reloc_status_undefined;
  asymbol *symbol = *reloc->symbol;
  vexa_reloc_status_type flag = vexa_reloc_status_ok;
  if (vexa_is_und_section(symbol->section) && (symbol->flags & VEXA_SYM_WEAK) == 0 &&
      facts.output == nullptr)
    flag = vexa_reloc_status_undefined;
  const reloc_howto_type *howto = reloc->howto;
  if (howto != nullptr && howto->special_function != nullptr) {
    vexa_reloc_status_type result = howto->special_function(facts.abfd, reloc, symbol, data, facts.input_section,
                                                            facts.output, error_message);
    if (result != vexa_reloc_status_continue) return result;
  }
  return _vexa_apply_relocation_field(facts, reloc, symbol, howto, data, flag);
}
// The assembler's form: `data_start` holds the section's bytes from offset
// `data_start_offset` on; a field before that offset or beyond the section
// is refused with out-of-range.
vexa_reloc_status_type vexa_install_relocation(vexa *abfd, arelent *reloc, void *data_start,
                                               vexa_vma data_start_offset,
                                               asection *input_section,
                                               const char **error_message);
vexa_reloc_status_type _vexa_link_relocate_one(const reloc_howto_type *howto, vexa *input,
                                               asection *input_section, vexa_byte *contents,
                                               vexa_vma address, vexa_vma value,
                                               vexa_vma addend);
// The caller guarantees that the howto's field lies at `location`.
vexa_reloc_status_type _vexa_relocate_contents(const reloc_howto_type *howto, vexa *abfd,
                                               vexa_vma relocation, vexa_byte *location);
// Clears the field of a relocation against a discarded section.
vexa_reloc_status_type _vexa_clear_reloc_field(const reloc_howto_type *howto, vexa *abfd,
                                               asection *section, vexa_byte *buffer,
                                               vexa_size_type octet);

const reloc_howto_type *vexa_howto_for_code(vexa *abfd, vexa_reloc_code_real_type code);
const reloc_howto_type *vexa_howto_for_reloc_name(vexa *abfd, const char *name);
// The generic ELF vectors' howto_for_code: only VEXA_RELOC_CTOR on 32-bit
// architectures; NULL without error otherwise.
const reloc_howto_type *vexa_builtin_howto_for_code(vexa *abfd, vexa_reloc_code_real_type code);
// The single howto of the generic ELF vectors ("VRT32").
extern const reloc_howto_type vexa_builtin_howto;

void _vexa_generic_set_relocs(vexa *abfd, asection *section, arelent **relocs, unsigned count);
bool _vexa_generic_gc_sections(vexa *abfd, vexa_link_info *info);
bool _vexa_generic_merge_sections(vexa *abfd, vexa_link_info *info);
bool _vexa_generic_lookup_section_flags(vexa_link_info *info, vexa_flag_request *request,
                                        asection *section);
// Reports the type as unknown and sets "bad value"; always false.
bool _vexa_report_unknown_reloc(vexa *abfd, unsigned type, asection *section);
