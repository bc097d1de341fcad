/*
 * Computes relocation values, checks that they fit their fields and patches them into section
 * contents. A howto describes the field: its size, shifts, masks and overflow rule. The apply and
 * install paths gather facts about the section, turn the address into an octet offset, build the
 * value from symbol, section and addend, and finish in update_field; relocatable output may
 * instead end with the value stored in the relocation record. The linker path takes an already
 * resolved value and ends in _vexa_relocate_contents, which also counts the addend already held in
 * the field when it checks for overflow. The rest are default target hooks and howto lookups.
 */
#include "vexa/reloc.h"

#include <cstring>

#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {

// The low `n` bits set, for n up to 64 without an undefined shift.
constexpr uint64_t low_bits(unsigned n) { return n == 0 ? 0 : ((uint64_t{1} << (n - 1)) - 1) * 2 + 1; }

// Without architecture data the width is 0, and the overflow checks then build their address mask
// from the shifted field mask alone.
unsigned address_bits(const vexa *abfd) {
  return abfd->arch_info != nullptr ? abfd->arch_info->bits_per_address : 0;
}

// Falls back to 1 rather than 0, because the result is a multiplier: a ratio of 0 would turn every
// address into offset 0.
unsigned octets_per_byte(const vexa *abfd, const asection *section) {
  if (abfd->arch_info == nullptr) return 1;
  unsigned ratio = vexa_octets_in_target_byte(abfd, section);
  return ratio != 0 ? ratio : 1;
}

// address × octets per byte, false when it does not fit 64 bits.
bool octet_offset(const vexa_reloc_section_facts &facts, vexa_vma address, vexa_size_type *out) {
  // The builtin returns true on overflow, hence the negation. With 2 octets per byte, address 0x10
  // gives 0x20, while an address of 2^63 is refused instead of wrapping to 0.
  return !__builtin_mul_overflow(address, (vexa_vma)facts.octets_per_byte, out);
}

// _vexa_read_reloc and _vexa_write_reloc, inline for update_field: it runs once per relocation.
inline vexa_vma read_field(const vexa *abfd, const vexa_byte *location, const reloc_howto_type *howto) {
  // The size is in octets, and location must have that many readable; no bounds are checked here.
  // Size 0 returns without touching location.
  switch (howto->size) {
    case 0:
      return 0;
    case 1:
      return location[0];
    case 2:
      return abfd->target->data_get16(location);
    // The target vector is not asked for a 24-bit accessor, so the byte order is chosen here; byte
    // orders other than big are read as little-endian.
    case 3:
      return abfd->target->byteorder == vexa_endian_big ? vexa_load_be24(location)
                                                        : vexa_load_le24(location);
    case 4:
      return abfd->target->data_get32(location);
    case 8:
      return abfd->target->data_get64(location);
  }
  // Sizes such as 5 or 6 have no accessor, so a howto that uses one stops the program.
  VEXA_ABORT();
}

// Must accept the same sizes and byte orders as read_field, since update_field reads and writes
// the same field through the pair.
inline void write_field(const vexa *abfd, vexa_vma value, vexa_byte *location,
                        const reloc_howto_type *howto) {
  switch (howto->size) {
    case 0:
      return;
    case 1:
      location[0] = (vexa_byte)value;
      return;
    case 2:
      abfd->target->data_put16(value, location);
      return;
    case 3:
      if (abfd->target->byteorder == vexa_endian_big)
        vexa_store_be24(value, location);
      else
        vexa_store_le24(value, location);
      return;
    case 4:
      abfd->target->data_put32(value, location);
      return;
    case 8:
      abfd->target->data_put64(value, location);
      return;
  }
  VEXA_ABORT();
}

// Replaces the destination bits of the field with (source bits + value).
void update_field(const vexa *abfd, const reloc_howto_type *howto, vexa_byte *location,
                  vexa_vma value) {
  vexa_vma x = read_field(abfd, location, howto);
  // With both masks 0x00ffffff, a field of 0xeb000010 and a value of 4 give 0xeb000014: the top
  // byte survives and a carry out of the low 24 bits is dropped. A src_mask of 0 makes the value
  // replace the old contents instead of being added to them.
  x = (x & ~howto->dst_mask) | (((x & howto->src_mask) + value) & howto->dst_mask);
  write_field(abfd, x, location, howto);
}

// Section bases are in target bytes; octet-addressed ELF sections need octets.
vexa_vma scale_for_octets(const vexa_reloc_section_facts &facts, const asection *symbol_section,
                          vexa_vma base) {
  if (facts.elf && (symbol_section->flags & VEXA_SEC_ELF_OCTETS) != 0)
    return base * facts.descriptor_octets_per_byte;
  return base;
}

// A section with no output section counts as based at 0, so only its output offset remains.
vexa_vma output_address_of(const asection *section) {
  vexa_vma base = section->output_section != nullptr ? section->output_section->vma : 0;
  return base + section->output_offset;
}

}  // namespace

// Tests value alone, ignoring whatever the field already holds; _vexa_relocate_contents is the
// variant that includes it. The value is unshifted: rightshift is applied here.
vexa_reloc_status_type vexa_check_overflow(complain_overflow mode, unsigned bitsize,
                                           unsigned rightshift, unsigned address_bits,
                                           vexa_vma value) {
  // A field without bits has nothing to overflow; going on would make the field mask 0 and reject
  // nearly every value.
  if (bitsize == 0) return vexa_reloc_status_ok;
  uint64_t fieldmask = low_bits(bitsize);
  uint64_t signmask = ~fieldmask;
  // Bits above the address width are discarded, so a negative 64-bit value on a 32-bit target is
  // judged as a 32-bit one. The shifted field mask is added in case the field reaches beyond the
  // address width.
  uint64_t addrmask = low_bits(address_bits) | (rightshift < 64 ? fieldmask << rightshift : 0);
  uint64_t a = (value & addrmask) >> rightshift;
  switch (mode) {
    case complain_overflow_dont:
      return vexa_reloc_status_ok;
    case complain_overflow_unsigned:
      // Any bit above the field fails: for 16 bits 0xffff passes and 0x10000 does not.
      return (a & signmask) != 0 ? vexa_reloc_status_overflow : vexa_reloc_status_ok;
    case complain_overflow_signed:
      // The field's own top bit now counts as a sign bit. For 16 bits and 32-bit addresses, 0x8000
      // overflows, while -0x8000, seen as 0xffff8000, passes because all its sign bits are set.
      signmask = ~(fieldmask >> 1);
      [[fallthrough]];
    case complain_overflow_bitfield: {
      // The bits outside the field must be all clear or all set within the address width. In
      // bitfield mode an 8-bit field therefore takes -256 to 255, covering both signed and
      // unsigned readings.
      uint64_t ss = a & signmask;
      if (ss != 0 && ss != ((addrmask >> rightshift) & signmask)) return vexa_reloc_status_overflow;
      return vexa_reloc_status_ok;
    }
  }
  VEXA_ABORT();
}

vexa_reloc_section_facts vexa_reloc_section_facts_of(vexa *abfd, asection *input_section,
                                                     vexa *output) {
  vexa_reloc_section_facts facts{};
  facts.abfd = abfd;
  facts.input_section = input_section;
  facts.output = output;
  facts.octets_per_byte = octets_per_byte(abfd, input_section);
  // The ratio is asked for twice, since it can depend on the section: this one, without a section,
  // scales symbol section bases, and the one above converts the relocation's address.
  facts.descriptor_octets_per_byte = octets_per_byte(abfd, nullptr);
  facts.address_bits = address_bits(abfd);
  facts.elf = abfd->target != nullptr && abfd->target->flavour == vexa_flavour_elf;
  facts.coff = abfd->target != nullptr && abfd->target->flavour == vexa_flavour_coff;
  facts.has_section = input_section != nullptr;
  facts.read_limit = input_section != nullptr ? _vexa_section_read_limit(abfd, input_section) : 0;
  return facts;
}

// The caller must make sure that howto->size octets are readable at location.
vexa_vma _vexa_read_reloc(const vexa *abfd, const vexa_byte *location, const reloc_howto_type *howto) {
  return read_field(abfd, location, howto);
}

void _vexa_write_reloc(const vexa *abfd, vexa_vma value, vexa_byte *location,
                 const reloc_howto_type *howto) {
  write_field(abfd, value, location, howto);
}

// Gathers the section facts anew on each call; a caller with many relocations for one section can
// build them once and use vexa_apply_section_relocation. A null output means a final link, any
// other value relocatable output.
vexa_reloc_status_type vexa_apply_relocation(vexa *abfd, arelent *reloc, void *data,
                                             asection *input_section, vexa *output,
                                             const char **error_message) {
  return vexa_apply_section_relocation(vexa_reloc_section_facts_of(abfd, input_section, output), reloc,
                                       data, error_message);
}

vexa_reloc_status_type _vexa_apply_relocation_field(const vexa_reloc_section_facts &facts,
                                                    arelent *reloc, asymbol *symbol,
                                                    const reloc_howto_type *howto, void *data,
                                                    vexa_reloc_status_type flag) {
  asection *input_section = facts.input_section;
  vexa *output = facts.output;
  asection *symbol_section = symbol->section;
  // An absolute symbol does not move with a section, so in relocatable output only the place of
  // the relocation shifts. This comes before the howto test, so it succeeds even without a howto.
  if (output != nullptr && vexa_is_abs_section(symbol_section)) {
    reloc->address += input_section->output_offset;
    return vexa_reloc_status_ok;
  }
  if (howto == nullptr) return vexa_reloc_status_undefined;

  // Taken from the address before the output offset is added further down, because data holds the
  // input section's contents.
  vexa_size_type octets;
  if (!octet_offset(facts, reloc->address, &octets) || !vexa_reloc_field_in_section(facts, howto, octets))
    return vexa_reloc_status_out_of_range;

  vexa_vma relocation = vexa_is_com_section(symbol_section) ? 0 : symbol->value;
  // The output section's address is left out when relocatable output keeps the addend in the
  // record. With value 0x10, output offset 0x100, section address 0x400000 and addend 4, a final
  // link gets 0x400114 and that case 0x114.
  vexa_vma output_base = 0;
  if (!((output != nullptr && !howto->partial_inplace) || symbol_section->output_section == nullptr))
    output_base = symbol_section->output_section->vma;
  output_base += symbol_section->output_offset;
  output_base = scale_for_octets(facts, symbol_section, output_base);
  relocation += output_base + reloc->addend;

  // Makes the value a distance from the input section's final address, and with pcrel_offset from
  // the field itself. A target of 0x400114 and a field at offset 8 of a section at 0x400200 give
  // -0xf4.
  if (howto->pc_relative) {
    relocation -= output_address_of(input_section);
    if (howto->pcrel_offset) relocation -= reloc->address;
  }

  if (output != nullptr) {
    reloc->address += input_section->output_offset;
    // The whole value goes into the record and the contents stay untouched, so no overflow check
    // is made and the caller's flag is returned.
    if (!howto->partial_inplace) {
      reloc->addend = relocation;
      return flag;
    }
    // For COFF the field receives the value without the addend, and the record's addend becomes 0.
    // Other formats put the full value in both places.
    if (facts.coff) {
      relocation -= reloc->addend;
      reloc->addend = 0;
    } else {
      reloc->addend = relocation;
    }
  }

  // A status other than ok passed in by the caller is kept and skips the check, but the field is
  // still written.
  if (howto->complain_on_overflow != complain_overflow_dont && flag == vexa_reloc_status_ok)
    flag = vexa_check_overflow((complain_overflow)howto->complain_on_overflow, howto->bitsize,
                               howto->rightshift, facts.address_bits, relocation);

  // The shift is unsigned, but the bits it gets wrong for negative values fall outside a narrower
  // field: -8 shifted right by 2 and cut to 24 bits is 0xfffffe, which is -2.
  relocation >>= howto->rightshift;
  relocation <<= howto->bitpos;
  update_field(facts.abfd, howto, static_cast<vexa_byte *>(data) + octets,
               howto->negate ? -relocation : relocation);
  return flag;
}

// Works on the descriptor being written, passed as both input and output, and uses the sections'
// own addresses rather than their output placement. data_start may point at a part of the section
// that begins data_start_offset octets in.
vexa_reloc_status_type vexa_install_relocation(vexa *abfd, arelent *reloc, void *data_start,
                                               vexa_vma data_start_offset,
                                               asection *input_section,
                                               const char **error_message) {
  if (reloc->symbol == nullptr || *reloc->symbol == nullptr || (*reloc->symbol)->section == nullptr)
    return vexa_reloc_status_undefined;
  const vexa_reloc_section_facts facts = vexa_reloc_section_facts_of(abfd, input_section, abfd);
  asymbol *symbol = *reloc->symbol;
  asection *symbol_section = symbol->section;
  const reloc_howto_type *howto = reloc->howto;
  // The special function runs first and may finish the job; only a continue status falls through
  // to the generic steps. The howto null test has to wait until after it, since both cases share
  // this condition.
  if (howto != nullptr && howto->special_function != nullptr) {
    vexa_reloc_status_type result = howto->special_function(abfd, reloc, symbol, data_start,
                                                            input_section, abfd, error_message);
    if (result != vexa_reloc_status_continue) return result;
  }
  if (howto == nullptr) return vexa_reloc_status_undefined;

  vexa_vma relocation;
  // Such a howto takes the addend as the finished value, with no symbol, section or pc-relative
  // adjustment.
  if (howto->install_addend) {
    relocation = reloc->addend;
  } else {
    if (vexa_is_abs_section(symbol_section)) return vexa_reloc_status_ok;
    relocation = vexa_is_com_section(symbol_section) ? 0 : symbol->value;
    vexa_vma base = howto->partial_inplace ? symbol_section->vma : 0;
    relocation += scale_for_octets(facts, symbol_section, base) + reloc->addend;
    if (howto->pc_relative) {
      relocation -= input_section->vma;
      // Without partial_inplace the field's address is not subtracted, so the stored addend stays
      // relative to the section start.
      if (howto->pcrel_offset && howto->partial_inplace) relocation -= reloc->address;
    }
  }

  // Returns before the range check because the buffer is not touched.
  if (!howto->partial_inplace) {
    reloc->addend = relocation;
    return vexa_reloc_status_ok;
  }
  if (howto->install_addend || !facts.coff) {
    reloc->addend = relocation;
  } else {
    // The field gets the value without the addend. The record's addend is then cleared, except for
    // the one target named below, which keeps it.
    relocation -= reloc->addend;
    if (strcmp(abfd->target->name, "coff-z8k") != 0) reloc->addend = 0;
  }

  // The buffer starts at data_start_offset: a field before it lies outside.
  vexa_size_type octets;
  // With data_start_offset 0x100, an octet offset of 0x120 is written at data_start + 0x20; an
  // offset of 0xf0 is refused, as the unsigned subtraction below would wrap.
  if (!octet_offset(facts, reloc->address, &octets) || octets < data_start_offset ||
      !vexa_reloc_field_in_section(facts, howto, octets))
    return vexa_reloc_status_out_of_range;

  vexa_reloc_status_type flag = vexa_reloc_status_ok;
  if (howto->complain_on_overflow != complain_overflow_dont && howto->bitsize != 0)
    flag = vexa_check_overflow((complain_overflow)howto->complain_on_overflow, howto->bitsize,
                               howto->rightshift, facts.address_bits, relocation);

  relocation >>= howto->rightshift;
  relocation <<= howto->bitpos;
  update_field(abfd, howto, static_cast<vexa_byte *>(data_start) + (octets - data_start_offset),
               howto->negate ? -relocation : relocation);
  return flag;
}

// Expects value to be the symbol's final address. A null output is passed for the facts because
// only contents changes; there is no relocation record to update.
vexa_reloc_status_type _vexa_link_relocate_one(const reloc_howto_type *howto, vexa *input,
                                               asection *input_section, vexa_byte *contents,
                                               vexa_vma address, vexa_vma value,
                                               vexa_vma addend) {
  const vexa_reloc_section_facts facts = vexa_reloc_section_facts_of(input, input_section, nullptr);
  vexa_size_type octets;
  if (!octet_offset(facts, address, &octets) || !vexa_reloc_field_in_section(facts, howto, octets))
    return vexa_reloc_status_out_of_range;
  // Unsigned arithmetic wraps, so a negative addend works as a subtraction.
  vexa_vma relocation = value + addend;
  if (howto->pc_relative) {
    relocation -= output_address_of(input_section);
    if (howto->pcrel_offset) relocation -= address;
  }
  return _vexa_relocate_contents(howto, input, relocation, contents + octets);
}

vexa_reloc_status_type _vexa_relocate_contents(const reloc_howto_type *howto, vexa *abfd,
                                               vexa_vma relocation, vexa_byte *location) {
  // Negated before the check and the shifts, so the overflow test sees the value that is really
  // added; the apply and install paths negate only after shifting.
  if (howto->negate) relocation = -relocation;
  vexa_vma x = _vexa_read_reloc(abfd, location, howto);
  vexa_reloc_status_type flag = vexa_reloc_status_ok;

  if (howto->complain_on_overflow != complain_overflow_dont) {
    uint64_t fieldmask = low_bits(howto->bitsize);
    uint64_t signmask = ~fieldmask;
    uint64_t addrmask = low_bits(address_bits(abfd)) | (fieldmask << howto->rightshift);
    uint64_t a = (relocation & addrmask) >> howto->rightshift;
    // a is the new value and b the addend already in the field, both brought to the field's units
    // so that they can be added and compared.
    uint64_t b = (x & howto->src_mask & addrmask) >> howto->bitpos;
    // Shifted to match a and b; the tests below use it to ignore bits beyond the address width.
    addrmask >>= howto->rightshift;
    switch ((complain_overflow)howto->complain_on_overflow) {
      case complain_overflow_signed:
        signmask = ~(fieldmask >> 1);
        [[fallthrough]];
      case complain_overflow_bitfield: {
        uint64_t ss = a & signmask;
        if (ss != 0 && ss != (addrmask & signmask)) flag = vexa_reloc_status_overflow;
        // Sign-extend the addend held in the field at the source mask's top bit.
        ss = ((~howto->src_mask) >> 1) & howto->src_mask;
        // ss is now the sign bit of b. For a 16-bit mask it is 0x8000, and a stored 0xfffc becomes
        // 0x7ffc after the xor and -4 after the subtraction. A src_mask of 0 leaves b at 0.
        ss >>= howto->bitpos;
        b = (b ^ ss) - ss;
        uint64_t sum = a + b;
        // Overflow needs operands of equal sign and a sum of the other sign. In a signed 16-bit
        // field 0x7fff + 1 gives 0x8000 and is flagged.
        if (((~(a ^ b)) & (a ^ sum)) & signmask & addrmask) flag = vexa_reloc_status_overflow;
        break;
      }
      case complain_overflow_unsigned: {
        // The operands are tested as well as the sum, because a sum cut to the address width could
        // wrap back into range. In 8 bits with 32-bit addresses, 0xf0 + 0x20 = 0x110 is flagged.
        uint64_t sum = (a + b) & addrmask;
        if ((a | b | sum) & signmask) flag = vexa_reloc_status_overflow;
        break;
      }
      default:
        VEXA_ABORT();
    }
  }

  // Reached after an overflow too: the truncated value is stored and the caller learns of it only
  // from the returned flag.
  relocation >>= howto->rightshift;
  relocation <<= howto->bitpos;
  update_field(abfd, howto, location, relocation);
  return flag;
}

// Blanks the field while keeping the bits outside dst_mask. octet is an offset into buffer,
// already in octets, so no scaling is done.
vexa_reloc_status_type _vexa_clear_reloc_field(const reloc_howto_type *howto, vexa *abfd,
                                               asection *section, vexa_byte *buffer,
                                               vexa_size_type octet) {
  if (!reloc_offset_in_range(howto, abfd, section, octet)) return vexa_reloc_status_out_of_range;
  vexa_byte *location = buffer + octet;
  vexa_vma x = _vexa_read_reloc(abfd, location, howto) & ~howto->dst_mask;
  // A zero pair would end the range list early.
  if (section->name != nullptr && strcmp(section->name, ".debug_ranges") == 0 &&
      (howto->dst_mask & 1) != 0)
    x |= 1;
  // A 4-byte field with a full mask ends as 0, or as 1 in .debug_ranges.
  _vexa_write_reloc(abfd, x, location, howto);
  return vexa_reloc_status_ok;
}

const reloc_howto_type *vexa_howto_for_code(vexa *abfd, vexa_reloc_code_real_type code) {
  return abfd->target->howto_for_code(abfd, code);
}

const reloc_howto_type *vexa_howto_for_reloc_name(vexa *abfd, const char *name) {
  return abfd->target->howto_for_name(abfd, name);
}

// A plain 32-bit absolute field without overflow checking. As src_mask is full, update_field adds
// to the old contents instead of replacing them.
const reloc_howto_type vexa_builtin_howto = {
    .type = 0,
    .size = 4,
    .bitsize = 32,
    .rightshift = 0,
    .bitpos = 0,
    .complain_on_overflow = complain_overflow_dont,
    .negate = 0,
    .pc_relative = 0,
    .partial_inplace = 0,
    .pcrel_offset = 1,
    .install_addend = 0,
    .src_mask = 0xffffffff,
    .dst_mask = 0xffffffff,
    .special_function = nullptr,
    .name = "VRT32",
};

// Answers only for the constructor code on a 32-bit target; any other request gets null, as does a
// descriptor without architecture data, whose width reads as 0.
const reloc_howto_type *vexa_builtin_howto_for_code(vexa *abfd, vexa_reloc_code_real_type code) {
  if (code == VEXA_RELOC_CTOR && address_bits(abfd) == 32) return &vexa_builtin_howto;
  return nullptr;
}

// Stores the caller's array without copying it, so the array must live as long as the section uses
// it. The flag follows the count, and a count of 0 clears an earlier setting.
void _vexa_generic_set_relocs(vexa *abfd, asection *section, arelent **relocs, unsigned count) {
  section->orelocation = relocs;
  section->reloc_count = count;
  if (count != 0)
    section->flags |= VEXA_SEC_RELOC;
  else
    section->flags &= ~VEXA_SEC_RELOC;
}

// Does nothing and reports success, so a link carries on without section collection; the merge
// hook below behaves the same way.
bool _vexa_generic_gc_sections(vexa *abfd, vexa_link_info *info) { return true; }
bool _vexa_generic_merge_sections(vexa *abfd, vexa_link_info *info) { return true; }

bool _vexa_generic_lookup_section_flags(vexa_link_info *info, vexa_flag_request *request,
                                        asection *section) {
  // Having no request is the normal case and succeeds; any actual request fails with a message.
  if (request == nullptr) return true;
  _vexa_emit_error_message("INPUT_SECTION_FLAGS are not supported");
  return false;
}

// The constant false lets a caller return this call directly as its own failure.
bool _vexa_report_unknown_reloc(vexa *abfd, unsigned type, asection *section) {
  _vexa_emit_error_message("%pB: unrecognized relocation type %#x in section `%pA'", abfd, type,
                           section);
  _vexa_emit_error_message("is this version of the linker - %s - out of date ?", vexa_version_text);
  vexa_set_error(vexa_err_value_invalid);
  return false;
}
