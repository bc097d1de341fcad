// DWARF expressions printed as operation names with their operands, and
// pointer-encoded values.
#include <cstdio>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

namespace {

// Passed as the version to mark an expression that comes from frame info. decode() then stops at
// operations holding a reference() operand instead of reading one.
constexpr int frame_context = -1;
// Entry-value expressions nest; a hostile chain of them must not exhaust
// the stack, so nesting beyond this depth is not decoded.
constexpr int max_expression_nesting = 64;

// Couples one bounded cursor with the widths that operands depend on. The reads go through the
// shared field and LEB128 readers, so an operand cut off by the end of the expression yields a
// shortened value or 0 and decoding does not fail.
struct expression_reader {
  byte_reader reader;
  unsigned address_size;
  unsigned offset_size;
  int version;

  uint64_t u(unsigned size) { return read_field(reader, size); }
  int64_t s(unsigned size) { return read_signed_field(reader, size); }
  uint64_t uleb() { return read_uleb128(reader); }
  int64_t sleb() { return read_sleb128(reader); }
  // A reference whose width follows the version, as DW_FORM_ref_addr does.
  uint64_t reference() { return u(version == 2 ? address_size : offset_size); }
};

// Takes the reader by reference so that the caller's cursor ends up behind the block. The length
// comes from the file and may exceed the data: a length of 5 with two bytes left prints "5 byte
// block:" followed by two bytes.
void print_block_bytes(byte_reader &reader, uint64_t length) {
  printf("%c%lu byte block: ", ' ', (unsigned long)length);
  for (uint64_t i = 0; i < length && !reader.at_end(); ++i)
    printf("%lx ", (unsigned long)reader.u8());
}

// Turns a missing name into an empty string, because the result goes straight to fputs and to %s.
const char *op_name(unsigned op) {
  const char *name = dwarf_op_name(op);
  return name ? name : "";
}

// Prints one operation per pass. Each case must consume exactly its own operands, or the next
// operand byte would be taken for an opcode. The result is 1 once a DW_OP_fbreg has been met, here
// or in a nested entry value, and 0 otherwise; the early returns keep what was seen so far.
int decode(const debug_section *section, uint64_t position, uint64_t end, unsigned address_size,
           unsigned offset_size, int version, uint64_t unit_offset, int nesting) {
  int saw_fbreg = 0;
  expression_reader e{section_reader(section, end), address_size, offset_size, version};
  e.reader.seek(position);
  while (!e.reader.at_end()) {
    unsigned op = e.reader.u8();
    switch (op) {
    case DW_OP_addr: printf("DW_OP_addr: %lx", (unsigned long)e.u(address_size)); break;
    case DW_OP_const1u: printf("DW_OP_const1u: %lu", (unsigned long)e.u(1)); break;
    case DW_OP_const2u: printf("DW_OP_const2u: %lu", (unsigned long)e.u(2)); break;
    case DW_OP_const4u: printf("DW_OP_const4u: %lu", (unsigned long)e.u(4)); break;
    case DW_OP_const8u: printf("DW_OP_const8u: %lu", (unsigned long)e.u(8)); break;
    case DW_OP_const1s: printf("DW_OP_const1s: %ld", (long)e.s(1)); break;
    case DW_OP_const2s: printf("DW_OP_const2s: %ld", (long)e.s(2)); break;
    case DW_OP_const4s: printf("DW_OP_const4s: %ld", (long)e.s(4)); break;
    case DW_OP_const8s: printf("DW_OP_const8s: %ld", (long)e.s(8)); break;
    case DW_OP_constu: printf("DW_OP_constu: %lu", (unsigned long)e.uleb()); break;
    case DW_OP_consts: printf("DW_OP_consts: %ld", (long)e.sleb()); break;
    // These operations carry no operands, so the name is the whole output.
    case DW_OP_deref: case DW_OP_dup: case DW_OP_drop: case DW_OP_over: case DW_OP_swap: case DW_OP_rot:
    case DW_OP_xderef: case DW_OP_abs: case DW_OP_and: case DW_OP_div: case DW_OP_minus: case DW_OP_mod:
    case DW_OP_mul: case DW_OP_neg: case DW_OP_not: case DW_OP_or: case DW_OP_plus: case DW_OP_shl:
    case DW_OP_shr: case DW_OP_shra: case DW_OP_xor: case DW_OP_eq: case DW_OP_ge: case DW_OP_gt: case DW_OP_le:
    case DW_OP_lt: case DW_OP_ne: case DW_OP_nop: case DW_OP_push_object_address: case DW_OP_form_tls_address:
    case DW_OP_call_frame_cfa: case DW_OP_stack_value: case DW_OP_HP_is_value: case DW_OP_HP_fltconst4:
    case DW_OP_HP_fltconst8: case DW_OP_HP_mod_range: case DW_OP_HP_unmod_range: case DW_OP_HP_tls:
    case DW_OP_GNU_uninit: case DW_OP_PGI_omp_thread_num:
      fputs(op_name(op), stdout);
      break;
    case DW_OP_pick: printf("DW_OP_pick: %lu", (unsigned long)e.u(1)); break;
    case DW_OP_plus_uconst: printf("DW_OP_plus_uconst: %lu", (unsigned long)e.uleb()); break;
    case DW_OP_bra: printf("DW_OP_bra: %ld", (long)e.s(2)); break;
    case DW_OP_skip: printf("DW_OP_skip: %ld", (long)e.s(2)); break;
    case DW_OP_regx: {
      uint64_t reg = e.uleb();
      // The label is asked for as a bare name. Register 10 gives "10 (a0)" with the RISC-V names
      // selected and "10 (r10)" when no names are.
      printf("DW_OP_regx: %lu (%s)", (unsigned long)reg, dwarf_register_label((unsigned)reg, true));
      break;
    }
    case DW_OP_fbreg:
      saw_fbreg = 1;
      printf("DW_OP_fbreg: %ld", (long)e.sleb());
      break;
    case DW_OP_bregx: {
      // Both operands are read into locals first, since C++ leaves the evaluation order of printf
      // arguments open and the register must be read before the offset.
      uint64_t reg = e.uleb();
      int64_t offset = e.sleb();
      printf("DW_OP_bregx: %lu (%s) %ld", (unsigned long)reg, dwarf_register_label((unsigned)reg, true),
             (long)offset);
      break;
    }
    case DW_OP_piece: printf("DW_OP_piece: %lu", (unsigned long)e.uleb()); break;
    case DW_OP_bit_piece: {
      uint64_t size = e.uleb();
      uint64_t offset = e.uleb();
      printf("DW_OP_bit_piece: size: %lu offset: %lu ", (unsigned long)size, (unsigned long)offset);
      break;
    }
    case DW_OP_deref_size: printf("DW_OP_deref_size: %lu", (unsigned long)e.u(1)); break;
    case DW_OP_xderef_size: printf("DW_OP_xderef_size: %lu", (unsigned long)e.u(1)); break;
    // The operand counts from the start of the unit, so unit_offset is added to print a section
    // offset: unit 0x100 and operand 0x2d give <0x12d>.
    case DW_OP_call2: printf("DW_OP_call2: <%#lx>", (unsigned long)(unit_offset + (uint64_t)e.s(2))); break;
    case DW_OP_call4: printf("DW_OP_call4: <%#lx>", (unsigned long)(unit_offset + (uint64_t)e.s(4))); break;
    case DW_OP_call_ref: case DW_OP_GNU_variable_value: {
      const char *name = op == DW_OP_call_ref ? "DW_OP_call_ref" : "DW_OP_GNU_variable_value";
      if (version == frame_context) {
        printf("(%s in frame info)", name);
        return saw_fbreg;
      }
      // Unlike DW_OP_call2 and DW_OP_call4, this reference is already relative to the section, so
      // no unit_offset is added.
      printf("%s: <%#lx>", name, (unsigned long)e.reference());
      break;
    }
    case DW_OP_implicit_value: {
      uint64_t length = e.uleb();
      printf("DW_OP_implicit_value");
      print_block_bytes(e.reader, length);
      break;
    }
    case DW_OP_implicit_pointer: case DW_OP_GNU_implicit_pointer: {
      if (version == frame_context) {
        printf("(%s in frame info)", op_name(op));
        return saw_fbreg;
      }
      uint64_t reference = e.reference();
      int64_t offset = e.sleb();
      printf("%s: <%#lx> %ld", op_name(op), (unsigned long)reference, (long)offset);
      break;
    }
    case DW_OP_addrx: printf("DW_OP_addrx <%#lx>", (unsigned long)e.uleb()); break;
    case DW_OP_entry_value: case DW_OP_GNU_entry_value: {
      uint64_t length = e.uleb();
      uint64_t start = e.reader.position();
      // Comparing the length with what remains, before adding, keeps a huge length from
      // overflowing. With start 0x20 and end 0x28, length 3 ends at 0x23 and length 100 is cut to
      // 0x28.
      uint64_t nested_end = length < e.reader.remaining() ? start + length : end;
      printf("%s: (", op_name(op));
      if (nesting < max_expression_nesting &&
          decode(section, start, nested_end, address_size, offset_size, version, unit_offset, nesting + 1))
        saw_fbreg = 1;
      printf(")");
      // The nested call worked on a reader of its own, so this one still stands at the start of
      // the block. The seek also skips a block left undecoded because of its depth, which prints
      // as empty parentheses.
      e.reader.seek(nested_end);
      break;
    }
    case DW_OP_const_type: case DW_OP_GNU_const_type: {
      uint64_t type = e.uleb();
      uint64_t length = e.u(1);
      printf("%s: <%#lx> ", op_name(op), (unsigned long)(unit_offset + type));
      print_block_bytes(e.reader, length);
      break;
    }
    case DW_OP_regval_type: case DW_OP_GNU_regval_type: {
      uint64_t reg = e.uleb();
      uint64_t type = e.uleb();
      printf("%s: %lu (%s)", op_name(op), (unsigned long)reg, dwarf_register_label((unsigned)reg, true));
      printf(" <%#lx>", (unsigned long)(unit_offset + type));
      break;
    }
    case DW_OP_deref_type: case DW_OP_GNU_deref_type: {
      int64_t size = (int64_t)e.u(1);
      uint64_t type = e.uleb();
      printf("%s: %ld", op_name(op), (long)size);
      printf(" <%#lx>", (unsigned long)(unit_offset + type));
      break;
    }
    case DW_OP_convert: case DW_OP_GNU_convert: case DW_OP_reinterpret: case DW_OP_GNU_reinterpret: {
      // Type 0 stands for the generic type and not for an entry in the unit, so it is printed as 0
      // without the unit offset.
      uint64_t type = e.uleb();
      printf("%s <%#lx>", op_name(op), (unsigned long)(type ? unit_offset + type : 0));
      break;
    }
    case DW_OP_GNU_push_tls_address: printf("DW_OP_GNU_push_tls_address or DW_OP_HP_unknown"); break;
    case DW_OP_GNU_encoded_addr: {
      int encoding = (int)e.u(1);
      uint64_t value = read_pointer_encoded_value(section, e.reader, encoding);
      unsigned size = address_size ? address_size : 2;
      // Shifting a 64-bit value by 64 is undefined, hence the separate case for 8 bytes and more.
      // For size 4 the mask is 0xffffffff, so a sign-extended -1 prints as the eight digits
      // ffffffff.
      uint64_t mask = size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (size * 8)) - 1;
      printf("DW_OP_GNU_encoded_addr: fmt:%02x addr:", encoding);
      printf("%0*lx", (int)(size * 2), (unsigned long)(value & mask));
      break;
    }
    case DW_OP_GNU_parameter_ref:
      printf("DW_OP_GNU_parameter_ref: <%#lx>", (unsigned long)(unit_offset + e.u(4)));
      break;
    case DW_OP_GNU_addr_index: printf("DW_OP_GNU_addr_index <%#lx>", (unsigned long)e.uleb()); break;
    case DW_OP_GNU_const_index: printf("DW_OP_GNU_const_index <%#lx>", (unsigned long)e.uleb()); break;
    default:
      // These three families encode their number in the opcode itself: 0x35 is DW_OP_lit5, and
      // 0x78 is DW_OP_breg8 followed by a signed offset.
      if (op >= DW_OP_lit0 && op <= DW_OP_lit31) {
        printf("DW_OP_lit%d", (int)(op - DW_OP_lit0));
      } else if (op >= DW_OP_reg0 && op <= DW_OP_reg31) {
        printf("DW_OP_reg%d (%s)", (int)(op - DW_OP_reg0), dwarf_register_label(op - DW_OP_reg0, true));
      } else if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
        int64_t offset = e.sleb();
        printf("DW_OP_breg%d (%s): %ld", (int)(op - DW_OP_breg0), dwarf_register_label(op - DW_OP_breg0, true),
               (long)offset);
      } else {
        // The operand length of an unknown operation is unknown too, so there is no way to find
        // the next opcode and decoding ends here.
        printf(op >= 0xe0 ? "(User defined location op %#x)" : "(Unknown location op %#x)", op);
        return saw_fbreg;
      }
      break;
    }
    if (!e.reader.at_end())
      printf("; ");
  }
  return saw_fbreg;
}

}  // namespace

int decode_dwarf_expression(const debug_section *section, uint64_t position, unsigned address_size,
                            unsigned offset_size, int version, int64_t length, uint64_t unit_offset) {
  if (length <= 0)
    return 0;
  uint64_t end = position + (uint64_t)length;
  // The second test catches a sum that wrapped around; both cases fall back to the end of the
  // section.
  if (end > section->contents_size || end < position)
    end = section->contents_size;
  return decode(section, position, end, address_size, offset_size, version, unit_offset, 0);
}

// Splits the encoding into three parts: the low three bits select the width, 0x08 asks for sign
// extension, and 0x10 within 0x70 makes the value relative to its own address. Encoding 0x1b is
// therefore a signed, relative 4-byte value. Failures warn and return 0.
uint64_t read_pointer_encoded_value(const debug_section *section, byte_reader &reader, int encoding) {
  unsigned size;
  switch (encoding & 7) {
  case 2: size = 2; break;
  case 3: size = 4; break;
  case 4: size = 8; break;
  default: size = debug_address_size; break;
  }
  // Moving to the end makes a caller that loops until at_end() stop, where it would otherwise
  // continue from a misplaced cursor.
  auto give_up = [&] {
    reader.seek(reader.size());
    return uint64_t{0};
  };
  if (reader.at_end() || reader.remaining() < size) {
    warn("Encoded value extends past end of section\n");
    return give_up();
  }
  // The explicit formats are at most 8 bytes wide, so a size above 8 or of 0 can come only from
  // debug_address_size.
  if (size > 8) {
    warn("Encoded size of %d is too large to read\n", (int)size);
    return give_up();
  }
  if (size == 0) {
    warn("Encoded size of 0 is too small to read\n");
    return give_up();
  }
  // Must be taken before the read moves the cursor, because relative values count from the field
  // itself. At offset 0x20 of a section at 0x1000, a stored -0x10 becomes 0x1010.
  uint64_t where = reader.position();
  uint64_t value = (encoding & 0x08) ? (uint64_t)reader.signed_of(size) : reader.unsigned_of(size);
  if ((encoding & 0x70) == 0x10)
    value += where + section->address;
  return value;
}
