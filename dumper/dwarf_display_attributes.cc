// Attribute values of debugging information entries: read by form, printed
// in the form's style, annotated by attribute, and gathered into the unit
// records that the other displays read.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

// These variables carry state from one attribute to the next, since read_and_show_attribute
// handles a single value per call. While this one is set, a gathered DW_AT_low_pc becomes the
// record's base_address. Nothing here clears it, so the caller decides for which entries it holds.
bool unit_wants_base_address;
// While set, each value read is also offered to collect_dwo_reference, whether or not printing is
// on.
bool unit_wants_dwo_info;
// Set once a DW_AT_frame_base has been gathered or printed. It is copied beside each gathered
// location list and silences the remark about a missing frame base. Code here only ever sets it to
// true.
bool frame_base_seen;
// Nesting level of the entry whose DW_AT_frame_base was gathered last; -1 means none has been
// gathered so far.
int frame_base_depth = -1;
// Slot N tells whether the last DW_AT_type printed at level N led to a signed type. A discriminant
// list at level N reads slot N - 1, that of the enclosing entry.
bool type_signed_by_level[256];

namespace {

// Failure result of indexed_section_value, which callers must test before using the offset. It
// also equals -1 as read from a signed form, which is how DW_AT_ordering uses it.
constexpr uint64_t all_ones = ~uint64_t{0};
// An addr_base with this value counts as not set, and unit_addr_base turns it into 0.
constexpr uint64_t no_base = 0xffffffff;

bool is_block_form(uint64_t form) {
  return form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 || form == DW_FORM_block ||
         form == DW_FORM_exprloc;
}

// Tells whether a value is an offset or index of a list rather than a constant or an expression.
// Before DWARF 4 the plain data4 and data8 forms carried section offsets, so DW_FORM_data4 gives
// true in version 3 but false in version 4, where it is an ordinary constant. `list_form` is the
// indexed form of the list kind the caller asks about.
bool is_location_form(uint64_t form, int version, uint64_t list_form) {
  if (form == DW_FORM_sec_offset || form == list_form)
    return version >= 4 || form == DW_FORM_sec_offset;
  return version < 4 && (form == DW_FORM_data4 || form == DW_FORM_data8);
}

// Attributes whose block value is decoded as an expression and whose offset value is labelled a
// location list. The gathering switch in read_and_show_attribute spells out its own case labels,
// so a new attribute has to be added in both places.
bool is_location_attribute(uint64_t attribute) {
  switch (attribute) {
  case DW_AT_location: case DW_AT_string_length: case DW_AT_return_addr: case DW_AT_data_member_location:
  case DW_AT_segment: case DW_AT_static_link: case DW_AT_use_location: case DW_AT_vtable_elem_location:
  case DW_AT_frame_base: case DW_AT_call_value: case DW_AT_call_target: case DW_AT_call_target_clobbered:
  case DW_AT_call_data_value: case DW_AT_GNU_call_site_value: case DW_AT_GNU_call_site_data_value:
  case DW_AT_GNU_call_site_target: case DW_AT_GNU_call_site_target_clobbered:
    return true;
  default:
    return false;
  }
}

// Gathering appends to the record's lists, so it runs only while unit_record_count is still 0.
// Once the count is set, a later pass over the same units prints without adding the entries a
// second time.
bool gathering(const attribute_context &context) {
  return context.record && unit_record_count == 0 &&
         (dwarf_show_loc || dwarf_show_ranges || dwarf_show_info || context.gather_only);
}

// The text at `offset` of a string row, or the row's bracketed complaint.
const char *string_row_text(unsigned row, uint64_t offset, const char *missing, const char *too_big_warning,
                            const char *no_nul) {
  // The bracketed complaints stand in for the string, so the result can be printed as it is and is
  // not null as long as the callers pass real messages.
  const debug_section *section = debug_row_section(row);
  if (!section->contents)
    return missing;
  // An offset equal to the size is refused as well, because no byte lies there: with 10 bytes, 9
  // is the last offset accepted.
  if (offset >= section->contents_size) {
    warn(too_big_warning, (unsigned long)offset);
    return "<offset is too big>";
  }
  const char *text = (const char *)section->contents + offset;
  // Callers treat the result as a C string, so a terminator has to exist between the offset and
  // the end of the section; otherwise printing would run past the contents.
  if (!memchr(text, 0, section->contents_size - offset))
    return no_nul;
  return text;
}

}  // namespace

// Goes through two sections: the entry at base + index * offset_size in the offsets section gives
// the offset of the text in the string section. With index 3, 4-byte offsets and base 8, the entry
// is read at 20. Every failure returns a bracketed message instead of null.
const char *indexed_string_at(uint64_t index, unsigned offset_size, bool dwo, uint64_t base) {
  const debug_section *offsets = debug_row_section(dwo ? row_str_offsets_dwo : row_str_offsets);
  const debug_section *strings = debug_row_section(dwo ? row_str_dwo : row_str);
  if (!offsets->contents)
    return dwo ? "<no .debug_str_offsets.dwo section>" : "<no .debug_str_offsets section>";
  if (!strings->contents)
    return dwo ? "<no .debug_str.dwo section>" : "<no .debug_str section>";
  uint64_t entry = 0;
  // A huge index could wrap round to a small, plausible entry, so the product and the sum are both
  // checked before the range test below.
  bool overflow = __builtin_mul_overflow(index, (uint64_t)offset_size, &entry) ||
                  __builtin_add_overflow(entry, base, &entry);
  // Testing entry against the size first keeps the subtraction from wrapping below zero. The
  // remainder must hold a whole entry: with 24 bytes and 4-byte entries, 20 is accepted and 21 is
  // not.
  if (overflow || entry > offsets->contents_size || offsets->contents_size - entry < offset_size) {
    warn("string index of %lu converts to an offset of %#lx which is too big for section %s\n",
         (unsigned long)index, (unsigned long)entry, offsets->loaded_name);
    return "<string index too big>";
  }
  byte_reader reader = section_reader(offsets);
  reader.seek(entry);
  uint64_t string_offset = read_field(reader, offset_size);
  // The offset just read is file data too and needs its own range check against the string
  // section.
  if (string_offset >= strings->contents_size) {
    warn("indirect offset too big: %#lx\n", (unsigned long)string_offset);
    return "<indirect index offset is too big>";
  }
  const char *text = (const char *)strings->contents + string_offset;
  if (!memchr(text, 0, strings->contents_size - string_offset))
    return "<no NUL byte at end of section>";
  return text;
}

namespace {

// Looks up entry `index` of an offset table that starts at `base`. The entries are relative to
// that base, so it is added twice: once to find the entry and once to the value found. With base
// 12, index 2 and 4-byte entries the read is at 20, and a stored 0x30 gives 0x3c. Failures warn
// and return all_ones.
uint64_t indexed_section_value(uint64_t index, unsigned row, uint64_t base, unsigned entry_size) {
  const debug_section *section = debug_row_section(row);
  if (!section->contents) {
    warn("Unable to locate %s section\n", section->plain_name);
    return all_ones;
  }
  // Fewer than four bytes cannot hold even one 4-byte offset, so this gets a clearer message than
  // the range check below would give.
  if (section->contents_size <= 3) {
    warn("Section %s is too small to contain an value indexed from another section!\n", section->loaded_name);
    return all_ones;
  }
  uint64_t offset = 0;
  bool overflow = __builtin_mul_overflow(index, (uint64_t)entry_size, &offset) ||
                  __builtin_add_overflow(offset, base, &offset);
  // The order matters: overflow first, then the offset against the size, and only then a
  // subtraction that can no longer wrap.
  if (overflow || offset > section->contents_size || section->contents_size - offset < entry_size) {
    warn("Offset of %#lx is too big for section %s\n", (unsigned long)offset, section->loaded_name);
    return all_ones;
  }
  byte_reader reader = section_reader(section);
  reader.seek(offset);
  return base + read_field(reader, entry_size);
}

}  // namespace

// Takes a byte offset, not an index, so callers must scale the index by the address size and add
// the unit's base first. A failed lookup returns 0 after a warning, which a caller cannot tell
// from a stored address of 0.
uint64_t indexed_address(uint64_t offset, unsigned size) {
  const debug_section *section = debug_row_section(row_addr);
  if (!section->contents) {
    warn("Cannot fetch indexed address: the .debug_addr section is missing\n");
    return 0;
  }
  if (offset > section->contents_size || section->contents_size - offset < size) {
    warn("Offset into section %s too big: %#lx\n", section->loaded_name, (unsigned long)offset);
    return 0;
  }
  byte_reader reader = section_reader(section);
  reader.seek(offset);
  return read_field(reader, size);
}

namespace {

// Where a package file's unit starts in a section of the given kind.
uint64_t contribution(const attribute_context &context, dwp_column column) {
  // Without a contribution table the answer is 0, so callers can add it to any offset
  // unconditionally.
  return context.contributions ? context.contributions->section_offsets[column] : 0;
}

// The split-DWARF file name, directory and id of a unit entry.
void collect_dwo_reference(const attribute_context &context, uint64_t attribute, uint64_t form, uint64_t value,
                           uint64_t value_start) {
  // The attribute picks the kind of note and the form then picks where the text comes from.
  // Attributes outside this switch return at once, so the function can be called for every value
  // read.
  dwo_info_kind kind;
  switch (attribute) {
  case DW_AT_comp_dir: kind = dwo_directory; break;
  case DW_AT_dwo_name: case DW_AT_GNU_dwo_name: kind = dwo_name; break;
  case DW_AT_GNU_dwo_id:
    // An id is reported as the position of its eight bytes in the section, not as the number
    // itself, and with no text.
    if (form == DW_FORM_data8)
      note_dwo_info(dwo_id, nullptr, value_start, context.unit_offset);
    else
      warn("Unsupported form (%s) for attribute %s\n", dwarf_form_text(form), dwarf_attribute_text(attribute));
    return;
  default: return;
  }
  const char *text = nullptr;
  switch (form) {
  // An inline string leaves `value` at 0 in the reader, so the text is found through the position
  // where the value began.
  case DW_FORM_string: text = (const char *)context.section->contents + value_start; break;
  case DW_FORM_strp: text = debug_str_at(value); break;
  case DW_FORM_strx: case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4:
  case DW_FORM_GNU_str_index:
    text = indexed_string_at(value, context.offset_size, false,
                             context.record ? context.record->str_offsets_base : 0);
    break;
  case DW_FORM_line_strp:
    if (kind == dwo_directory)
      text = debug_line_str_at(value);
    break;
  case DW_FORM_GNU_strp_alt: text = alt_debug_str_at(value); break;
  default: break;
  }
  // A null text means that no case above accepted the form, because the string lookups used here
  // answer trouble with bracketed text.
  if (!text) {
    warn("Unsupported form (%s) for attribute %s\n", dwarf_form_text(form), dwarf_attribute_text(attribute));
    return;
  }
  note_dwo_info(kind, text, 0, context.unit_offset);
}

// Gives the base to add to a scaled address index. A missing record and an unset base both count
// as 0, so the index then applies from the start of the section.
uint64_t unit_addr_base(const unit_record *record) {
  return !record || record->addr_base == no_base ? 0 : record->addr_base;
}

}  // namespace

// The table is indexed by the language code itself, so entries must stay in code order and
// unassigned codes need a null placeholder.
void print_language_name(uint64_t code) {
  static const char *const names[] = {
      nullptr, "ANSI C", "non-ANSI C", "Ada", "C++", "Cobol 74", "Cobol 85", "FORTRAN 77", "Fortran 90",
      "ANSI Pascal", "Modula 2", "Java", "ANSI C99", "ADA 95", "Fortran 95", "PLI", "Objective C",
      "Objective C++", "Unified Parallel C", "D", "Python", "OpenCL", "Go", "Modula 3", "Haskell", "C++03",
      "C++11", "OCaml", "Rust", "C11", "Swift", "Julia", "Dylan", "C++14", "Fortran 03", "Fortran 08",
      "RenderScript", nullptr, nullptr, nullptr, nullptr, nullptr, "C++17", "C++20", "C17", "Fortran 18",
      "Ada 2005", "Ada 2012", "Hip", "Assembler", "C Sharp", "Mojo", "GLSL", "GLSL_ES", "HLSL", "OpenCL C++",
      "C++ for OpenCL", "SYCL", "C++23", "Odin", "P4", "C23", "C23", "Fortran 23", "Ruby", "Move", "Hylo"};
  // Null slots drop through to the last branch, so code 0 prints "unknown: 0". The two single
  // codes have to be tested before the 0x8000 to 0xffff range, which would otherwise swallow them.
  if (code < sizeof names / sizeof names[0] && names[code])
    fputs(names[code], stdout);
  else if (code == 0x8001)
    fputs("MIPS assembler", stdout);
  else if (code == 0x8765)
    fputs("Unified Parallel C", stdout);
  else if (code >= 0x8000 && code <= 0xffff)
    printf("implementation defined: %#lx", (unsigned long)code);
  else
    printf("unknown: %#lx", (unsigned long)code);
}

namespace {

// Finds the unit that contains a section offset. The map must be sorted by unit_start, as the
// binary search depends on it. The result points into the map, so it must not be kept across
// changes to the map.
const unit_abbrev_entry *find_unit_abbrevs(uint64_t offset) {
  // This finds the first unit starting after the offset, and the step back below gives the last
  // one starting at or before it. With units 0 to 100 and 120 to 200, offset 150 gives the second,
  // while 110 steps back to the first and is then rejected because it lies in the gap.
  auto it = std::upper_bound(unit_abbrev_map.begin(), unit_abbrev_map.end(), offset,
                             [](uint64_t o, const unit_abbrev_entry &e) { return o < e.unit_start; });
  if (it == unit_abbrev_map.begin())
    return nullptr;
  --it;
  return offset < it->unit_end ? &*it : nullptr;
}

// Resolves a reference to the abbreviation declaration of the entry it points at. It turns the
// value into a section offset according to the form, finds the unit there, reads the entry's
// abbreviation code and looks it up in that unit's set. Each output pointer may be null. Null is
// returned when any step fails, and the outputs may already be filled in if only the last lookup
// failed.
const abbrev_decl *find_referenced_abbrev(const attribute_context &context, uint64_t form, uint64_t value,
                                          uint64_t unit_offset, uint64_t data_end, uint64_t *code_out,
                                          uint64_t *data_out, const unit_abbrev_entry **entry_out,
                                          const abbrev_set **set_out) {
  const debug_section *section = context.section;
  uint64_t offset = 0;
  switch (form) {
  // This form counts from the start of the section and may therefore lead into a different unit,
  // so it is checked against the section size and not against the unit's end.
  case DW_FORM_ref_addr:
    if (value >= section->contents_size) {
      warn("Unable to resolve ref_addr form: uvalue %lx >= section size %lx (%s)\n", (unsigned long)value,
           (unsigned long)section->contents_size, section->loaded_name);
      return nullptr;
    }
    offset = value;
    break;
  // Type signatures and references to the alternate file are not offsets into this section, so
  // they give up without a warning.
  case DW_FORM_ref_sig8: case DW_FORM_GNU_ref_alt:
    return nullptr;
  case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4: case DW_FORM_ref8: case DW_FORM_ref_udata:
    // These forms count from the start of the unit. The sum must neither overflow nor pass the end
    // of the unit: value 0x2d in a unit at 0x100 refers to 0x12d.
    if (__builtin_add_overflow(value, unit_offset, &offset) || offset > data_end) {
      warn("Unable to resolve ref form: uvalue %lx + cu_offset %lx > CU size %tx\n", (unsigned long)value,
           (unsigned long)unit_offset, (ptrdiff_t)data_end);
      return nullptr;
    }
    break;
  case DW_FORM_ref_sup4: case DW_FORM_ref_sup8:
    offset = value;
    break;
  default:
    warn("Unexpected form %lx encountered whilst finding abbreviation for type\n", (unsigned long)form);
    return nullptr;
  }
  const unit_abbrev_entry *entry = find_unit_abbrevs(offset);
  if (!entry) {
    warn("Unable to find abbreviations for CU offset %lx\n", (unsigned long)offset);
    return nullptr;
  }
  if (!entry->abbrevs) {
    warn("Empty abbreviation list encountered for CU offset %lx\n", (unsigned long)offset);
    return nullptr;
  }
  // The reader ends at the target unit's end, so a damaged code cannot be read on into the next
  // unit.
  byte_reader reader = section_reader(section, entry->unit_end);
  reader.seek(offset);
  uint64_t code = read_uleb128(reader);
  if (code_out)
    *code_out = code;
  // Directly after the abbreviation code the entry's first attribute value begins, which is where
  // determine_type_signedness starts reading.
  if (data_out)
    *data_out = reader.position();
  // The unit is reported only for DW_FORM_ref_addr. Callers take a null entry to mean the
  // reference stayed within the current unit and keep using their own bounds.
  if (entry_out)
    *entry_out = form == DW_FORM_ref_addr ? entry : nullptr;
  if (set_out)
    *set_out = entry->abbrevs;
  const abbrev_decl *decl = entry->abbrevs->find(code);
  if (!decl)
    warn("Unable to find entry for abbreviation %lu\n", (unsigned long)code);
  return decl;
}

// Walks the attribute values of a type entry and follows DW_AT_type through typedefs, qualifiers
// and the like until an entry with DW_AT_encoding settles the question. `position` must be that of
// the first value, after the abbreviation code. The answer stays unsigned if no encoding is
// reached.
void determine_type_signedness(const attribute_context &context, const abbrev_set *set, const abbrev_decl *decl,
                               uint64_t position, uint64_t data_end, uint64_t unit_offset, bool *is_signed,
                               int nesting) {
  *is_signed = false;
  // Damaged data can make types refer to each other in a circle. The depth limit ends such a
  // chain, with the type counted as unsigned.
  if (nesting > 20)
    return;
  byte_reader reader = section_reader(context.section, data_end);
  reader.seek(position);
  for (uint32_t i = 0; i < decl->spec_count; ++i) {
    const abbrev_attr_spec &spec = set->specs[decl->first_spec + i];
    // An attribute of 0 marks the end of the specification list.
    if (spec.attribute == 0)
      break;
    // Remembered because skip_attribute_value reports no value for an inline string; its text can
    // only be found from where it starts.
    uint64_t start = reader.position();
    uint64_t value = 0;
    // Every value has to be stepped over, even of attributes that are not used, because the next
    // one starts where it ends. After an unknown form the length is unknown too, so the walk stops
    // with what it has found so far.
    if (skip_attribute_value(spec.form, reader, context.address_size, context.offset_size, context.version,
                             spec.implicit_const, &value) == no_next_set)
      break;
    switch (spec.attribute) {
    case DW_AT_name: case DW_AT_linkage_name:
      // Wide output also names each type on the way, as a side effect of the walk. The precision
      // covers the bytes skipped, so an unterminated string is not printed past its data.
      if (dwarf_wide_output) {
        if (spec.form == DW_FORM_string)
          printf(", %.*s", (int)(reader.position() - start), (const char *)context.section->contents + start);
        else if (spec.form == DW_FORM_strp)
          printf(", %s", debug_str_at(value));
      }
      break;
    // Everything not listed counts as signed, floating-point encodings included: DW_ATE_signed
    // gives true and DW_ATE_unsigned_char gives false.
    case DW_AT_encoding:
      *is_signed = !(value == DW_ATE_address || value == DW_ATE_boolean || value == DW_ATE_unsigned ||
                     value == DW_ATE_unsigned_char || value == DW_ATE_unsigned_fixed);
      break;
    case DW_AT_type: {
      const unit_abbrev_entry *entry = nullptr;
      const abbrev_set *target_set = nullptr;
      uint64_t target = 0;
      const abbrev_decl *referenced = find_referenced_abbrev(context, spec.form, value, unit_offset, data_end,
                                                             nullptr, &target, &entry, &target_set);
      if (referenced) {
        // A reference into another unit continues with that unit's start and end, since further
        // unit-relative references in it count from there.
        uint64_t target_unit = entry ? entry->unit_start : unit_offset;
        uint64_t target_end = entry ? entry->unit_end : data_end;
        determine_type_signedness(context, target_set, referenced, target, target_end, target_unit, is_signed,
                                  nesting + 1);
      }
      break;
    }
    default:
      break;
    }
  }
}

// Decodes one number and prints it, or a message in its place. Truncation is reported ahead of
// overflow if both bits are set. The reader is the caller's own, so successive calls print
// successive numbers.
void print_leb128(byte_reader &reader, bool is_signed) {
  int status = 0;
  uint64_t value = decode_leb128(reader, is_signed, nullptr, &status);
  if (status & leb128_truncated)
    print_error_message("end of data encountered whilst reading LEB\n");
  else if (status & leb128_too_large)
    print_error_message("read LEB value is too large to store in destination variable\n");
  else if (is_signed)
    printf("%ld", (long)value);
  else
    printf("%lu", (unsigned long)value);
}

// Prints the values of a discriminant that select a variant. The block is a run of items: a 0 byte
// and one number for a label, or a 1 byte and two numbers for a range. Read as unsigned, the bytes
// 00 05 01 07 09 print as "(label 5, range 7..9)(unsigned)".
void show_discriminant_list(const attribute_context &context, uint64_t form, uint64_t length, uint64_t start,
                            uint64_t block_end) {
  // An empty list marks the default variant, the one chosen when no other matches.
  if (length == 0) {
    printf("[default]");
    return;
  }
  // Only the plain block forms are accepted; DW_FORM_exprloc has a length as well but holds an
  // expression, not a list.
  if (form != DW_FORM_block1 && form != DW_FORM_block2 && form != DW_FORM_block4 && form != DW_FORM_block) {
    printf("<corrupt>\n");
    warn("corrupt discr_list - not using a block form\n");
    return;
  }
  // The shortest item is a kind byte followed by a one-byte number, so a single byte cannot be
  // complete.
  if (length == 1) {
    printf("<corrupt>\n");
    warn("corrupt discr_list - block not long enough\n");
    return;
  }
  // The numbers have the type of the discriminant, which the enclosing entry recorded one level
  // up: a list at level 3 reads slot 2. A level outside 1 to 256 has no such slot and counts as
  // unsigned.
  bool is_signed = context.level >= 1 && context.level <= 256 ? type_signed_by_level[context.level - 1] : false;
  printf("(");
  byte_reader reader = section_reader(context.section, block_end);
  reader.seek(start);
  while (!reader.at_end()) {
    uint8_t discriminant = reader.u8();
    if (discriminant == 0) {
      printf("label ");
      print_leb128(reader, is_signed);
    } else if (discriminant == 1) {
      printf("range ");
      print_leb128(reader, is_signed);
      printf("..");
      print_leb128(reader, is_signed);
    } else {
      // The length of an unknown item cannot be told, so nothing after it can be read in step.
      printf("<corrupt>\n");
      warn("corrupt discr_list - unrecognized discriminant byte %#x\n", discriminant);
      return;
    }
    // Leaving here keeps a comma from being printed after the last item.
    if (reader.at_end())
      break;
    printf(", ");
  }
  printf(is_signed ? ")(signed)" : ")(unsigned)");
}

// Null table slots and values past the end share the fallback text, so a visibility of 0 and one
// of 9 both print "(unknown visibility)".
void print_enum_text(uint64_t value, const char *const *names, size_t count, const char *otherwise) {
  printf("\t");
  printf("%s", value < count && names[value] ? names[value] : otherwise);
}

// Stores a section base and warns if the unit had one already; the newer value still replaces the
// older.
void store_section_base(const unit_record *record, uint64_t *base, uint64_t value, const char *multiple,
                        const char *negative) {
  // A base of 0 stands for "none yet", so replacing an explicit 0 raises no warning.
  if (*base != 0)
    warn(multiple, (unsigned long)record->unit_offset, (unsigned long)*base, (unsigned long)value);
  // A value with its top bit set would wrap in later additions, so it is replaced by 0.
  if ((int64_t)value < 0) {
    warn(negative, (unsigned long)record->unit_offset, (unsigned long)value);
    value = 0;
  }
  *base = value;
}

}  // namespace

// Trouble is answered with bracketed text rather than null, so the result can go directly to a %s
// conversion.
const char *debug_str_at(uint64_t offset) {
  return string_row_text(row_str, offset, "<no .debug_str section>", "DW_FORM_strp offset too big: %#lx\n",
                         "<no NUL byte at end of .debug_str section>");
}

const char *debug_line_str_at(uint64_t offset) {
  return string_row_text(row_line_str, offset, "<no .debug_line_str section>",
                         "DW_FORM_line_strp offset too big: %#lx\n",
                         "<no NUL byte at end of .debug_line_str section>");
}

// Steps over one value without printing it and returns the position after it, or no_next_set for
// an unknown form. `value` receives numbers, offsets and block lengths, but stays 0 for strings,
// data8, ref_sig8 and data16. The sizes must match those in read_and_show_attribute, or the two
// would disagree on where the next attribute starts.
uint64_t skip_attribute_value(uint64_t form, byte_reader &reader, unsigned address_size, unsigned offset_size,
                              int version, int64_t implicit_const, uint64_t *value) {
  // Only DW_FORM_indirect goes round again; every other form returns from the first pass.
  for (;;) {
    *value = 0;
    switch (form) {
    case DW_FORM_addr: *value = read_field(reader, address_size); break;
    case DW_FORM_data1: case DW_FORM_flag: case DW_FORM_ref1: case DW_FORM_strx1: case DW_FORM_addrx1:
      *value = read_field(reader, 1); break;
    case DW_FORM_data2: case DW_FORM_ref2: case DW_FORM_strx2: case DW_FORM_addrx2:
      *value = read_field(reader, 2); break;
    case DW_FORM_strx3: case DW_FORM_addrx3: *value = read_field(reader, 3); break;
    case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_strx4: case DW_FORM_addrx4: case DW_FORM_ref_sup4:
      *value = read_field(reader, 4); break;
    case DW_FORM_ref8: case DW_FORM_ref_sup8: *value = read_field(reader, 8); break;
    case DW_FORM_strp_sup: *value = read_field(reader, offset_size); break;
    case DW_FORM_implicit_const: *value = (uint64_t)implicit_const; break;
    // Skips are limited to what is left, so a truncated value leaves the reader at its end.
    case DW_FORM_data8: case DW_FORM_ref_sig8: reader.skip(std::min<uint64_t>(8, reader.remaining())); break;
    case DW_FORM_data16: reader.skip(std::min<uint64_t>(16, reader.remaining())); break;
    case DW_FORM_string: {
      // A string without a terminator takes up all that remains; otherwise the +1 steps over the
      // NUL too.
      const void *nul = memchr(reader.data_at_position(), 0, reader.remaining());
      reader.skip(nul ? (const vexa_byte *)nul - reader.data_at_position() + 1 : reader.remaining());
      break;
    }
    case DW_FORM_block1: case DW_FORM_block2: case DW_FORM_block4: case DW_FORM_block: case DW_FORM_exprloc: {
      uint64_t length = form == DW_FORM_block1   ? read_field(reader, 1)
                        : form == DW_FORM_block2 ? read_field(reader, 2)
                        : form == DW_FORM_block4 ? read_field(reader, 4)
                                                 : read_uleb128(reader);
      *value = length;
      reader.skip(std::min<uint64_t>(length, reader.remaining()));
      break;
    }
    case DW_FORM_sdata: *value = (uint64_t)read_sleb128(reader); break;
    case DW_FORM_udata: case DW_FORM_ref_udata: case DW_FORM_strx: case DW_FORM_addrx: case DW_FORM_loclistx:
    case DW_FORM_rnglistx: case DW_FORM_GNU_addr_index: case DW_FORM_GNU_str_index:
      *value = read_uleb128(reader); break;
    // DWARF 2 stored this reference in the size of an address, and later versions use the offset
    // size. In a 32-bit DWARF unit with 8-byte addresses that is 8 bytes against 4.
    case DW_FORM_ref_addr:
      if (version == 2)
        *value = read_field(reader, address_size);
      else if (version >= 3)
        *value = read_field(reader, offset_size);
      break;
    case DW_FORM_strp: case DW_FORM_sec_offset: case DW_FORM_line_strp: case DW_FORM_GNU_ref_alt:
    case DW_FORM_GNU_strp_alt:
      *value = read_field(reader, offset_size); break;
    case DW_FORM_flag_present: *value = 1; break;
    // The actual form is stored in the data ahead of the value, so the loop repeats with the form
    // read here.
    case DW_FORM_indirect:
      form = read_uleb128(reader);
      if (form == DW_FORM_implicit_const)
        read_sleb128(reader);
      continue;
    default:
      return no_next_set;
    }
    return reader.position();
  }
}

// Handles one attribute value in stages: read it by form, print it, pass it on for split-DWARF
// notes, gather it into the unit record, then add a remark by attribute. With printing off, the
// reading and gathering still happen. The result is where the next value starts; for a corrupt
// position it is that same position, so callers cannot count on progress.
uint64_t read_and_show_attribute(const attribute_context &context, uint64_t attribute, uint64_t form,
                                 int64_t implicit_const, uint64_t position) {
  const debug_section *section = context.section;
  const bool printing = !context.printing_off;
  const char sep = context.separator;
  // DW_FORM_flag_present takes up no bytes, so it may legitimately sit exactly at the end of the
  // data.
  if (position > context.data_end || (position == context.data_end && form != DW_FORM_flag_present)) {
    warn("Corrupt attribute\n");
    return position;
  }
  byte_reader reader = section_reader(section, context.data_end);
  reader.seek(position);
  if (printing && dwarf_wide_output) {
    const char *text = dwarf_form_text(form);
    // Skips the eight characters of "DW_FORM_", so DW_FORM_data4 shows as "data4". Text that
    // doesn't start with D is shown in full.
    printf("%c(%s)", sep, text[0] == 'D' ? text + 8 : text);
  }
  // A chain of indirect forms is followed without recursion.
  while (form == DW_FORM_indirect) {
    form = read_uleb128(reader);
    if (printing)
      printf("%c%s", sep, dwarf_form_text(form));
    // After an indirect form the constant is stored in the data and replaces the one passed in
    // from the abbreviation.
    if (form == DW_FORM_implicit_const)
      implicit_const = read_sleb128(reader);
  }

  // Taken after any indirect form codes, so it is the place of the value itself;
  // collect_dwo_reference relies on that for inline strings and ids.
  const uint64_t value_start = reader.position();
  uint64_t value = 0;
  uint64_t high = 0;
  // Both stay 0 for anything but a block form, which the discriminant list display sees as an
  // empty list.
  uint64_t block_start = 0, block_length = 0;
  switch (form) {
  case DW_FORM_addr: value = read_field(reader, context.address_size); break;
  case DW_FORM_data1: case DW_FORM_flag: case DW_FORM_ref1: case DW_FORM_strx1: case DW_FORM_addrx1:
    value = read_field(reader, 1); break;
  case DW_FORM_data2: case DW_FORM_ref2: case DW_FORM_strx2: case DW_FORM_addrx2:
    value = read_field(reader, 2); break;
  case DW_FORM_strx3: case DW_FORM_addrx3: value = read_field(reader, 3); break;
  case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_ref_sup4: case DW_FORM_strx4: case DW_FORM_addrx4:
    value = read_field(reader, 4); break;
  case DW_FORM_data8: case DW_FORM_ref8: case DW_FORM_ref_sig8: case DW_FORM_ref_sup8:
    value = read_field(reader, 8); break;
  case DW_FORM_strp: case DW_FORM_sec_offset: case DW_FORM_strp_sup: case DW_FORM_line_strp:
  case DW_FORM_GNU_ref_alt: case DW_FORM_GNU_strp_alt:
    value = read_field(reader, context.offset_size); break;
  case DW_FORM_ref_addr:
    if (context.version == 2)
      value = read_field(reader, context.address_size);
    else if (context.version >= 3)
      value = read_field(reader, context.offset_size);
    else
      print_error_message("Internal error: DW_FORM_ref_addr is not supported in DWARF version 1.\n");
    break;
  case DW_FORM_udata: case DW_FORM_ref_udata: case DW_FORM_strx: case DW_FORM_addrx: case DW_FORM_loclistx:
  case DW_FORM_rnglistx: case DW_FORM_GNU_addr_index: case DW_FORM_GNU_str_index:
    value = read_uleb128(reader); break;
  case DW_FORM_sdata: value = (uint64_t)read_sleb128(reader); break;
  case DW_FORM_implicit_const: value = (uint64_t)implicit_const; break;
  case DW_FORM_flag_present: value = 1; break;
  case DW_FORM_data16: {
    uint64_t first = read_field(reader, 8);
    uint64_t second = read_field(reader, 8);
    // The target's byte order decides which half comes first. If the halves read are 1 and then 2,
    // a little-endian file has high 2 and low 1, and a big-endian one has high 1 and low 2.
    bool little = dwarf_byte_order != vexa_endian_big;
    value = little ? first : second;
    high = little ? second : first;
    break;
  }
  case DW_FORM_string: {
    const char *text = (const char *)reader.data_at_position();
    const void *nul = memchr(text, 0, reader.remaining());
    size_t length = nul ? (const char *)nul - text : reader.remaining();
    // Printed here because only the position leads to the text; `value` stays 0 and the print
    // switch further down has no case for this form.
    if (printing)
      printf("%c%.*s", sep, (int)length, text);
    reader.skip(length + (nul ? 1 : 0));
    break;
  }
  case DW_FORM_block1: case DW_FORM_block2: case DW_FORM_block4: case DW_FORM_block: case DW_FORM_exprloc: {
    block_length = form == DW_FORM_block1   ? read_field(reader, 1)
                   : form == DW_FORM_block2 ? read_field(reader, 2)
                   : form == DW_FORM_block4 ? read_field(reader, 4)
                                            : read_uleb128(reader);
    block_start = reader.position();
    if (reader.at_end()) {
      warn("Block ends prematurely\n");
      block_length = 0;
    } else if (block_length > reader.remaining()) {
      // The length is cut to the bytes that remain, so the dump, the skip and the expression
      // decoder all stay within the unit.
      warn("Corrupt attribute block length: %#lx\n", (unsigned long)block_length);
      block_length = reader.remaining();
    }
    value = block_length;
    // A block that opens with DW_OP_addrx gets no byte dump. The length is tested first so that
    // there is a byte to look at, and the dump uses a reader of its own to leave the main one at
    // the start of the block for the skip below.
    if (printing && !(block_length > 0 && next_byte(reader) == DW_OP_addrx)) {
      printf("%c%lu byte block: ", sep, (unsigned long)block_length);
      byte_reader block = reader.sub_reader_at(block_start, block_length);
      while (!block.at_end())
        printf("%lx ", (unsigned long)block.u8());
    }
    reader.skip(block_length);
    break;
  }
  default:
    warn("Unrecognized form: %#lx\n", (unsigned long)form);
    // The size of an unknown form cannot be known. Moving on by one byte lets a caller make
    // progress, and nothing is gathered or annotated.
    return position + 1;
  }
  // Fixed before the later stages, which look into other sections through separate readers and
  // must not affect where the next attribute starts.
  const uint64_t after = reader.position();
  unit_record *record = context.record;

  if (printing) {
    switch (form) {
    case DW_FORM_addr: case DW_FORM_data4: case DW_FORM_sec_offset:
    case DW_FORM_data8: case DW_FORM_ref_sup8:
      printf("%c%#lx", sep, (unsigned long)value); break;
    case DW_FORM_data1: case DW_FORM_data2: case DW_FORM_flag: case DW_FORM_sdata: case DW_FORM_flag_present:
    case DW_FORM_implicit_const:
      printf("%c%ld", sep, (long)value); break;
    case DW_FORM_udata: printf("%c%lu", sep, (unsigned long)value); break;
    // Unit-relative references are shown as section offsets, so 0x2d in a unit at 0x100 appears as
    // 0x12d and matches the offsets used elsewhere in the section.
    case DW_FORM_ref8: printf("%c%#lx", sep, (unsigned long)(value + context.unit_offset)); break;
    case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4: case DW_FORM_ref_udata: case DW_FORM_ref_sup4:
    case DW_FORM_strp_sup:
      printf("%c<%#lx>", sep, (unsigned long)(value + context.unit_offset)); break;
    case DW_FORM_ref_addr: printf("%c<%#lx>", sep, (unsigned long)value); break;
    case DW_FORM_GNU_ref_alt:
      printf(dwarf_wide_output ? "%c<%#lx>" : "%c<alt %#lx>", sep, (unsigned long)value); break;
    case DW_FORM_ref_sig8:
      printf("%c%s: %#lx", sep, dwarf_wide_output ? "" : "signature", (unsigned long)value); break;
    case DW_FORM_data16:
      // The low half is padded to 16 digits only when a high half precedes it; without the
      // padding, high 2 and low 1 would read as 0x21.
      if (high)
        printf(" %#lx%016lx", (unsigned long)high, (unsigned long)value);
      else
        printf(" %#lx", (unsigned long)value);
      break;
    case DW_FORM_strp:
      printf(dwarf_wide_output ? "%c(offset: %#lx): %s" : "%c(indirect string, offset: %#lx): %s", sep,
             (unsigned long)value, debug_str_at(value));
      break;
    case DW_FORM_line_strp:
      printf(dwarf_wide_output ? "%c(offset: %#lx): %s" : "%c(indirect line string, offset: %#lx): %s", sep,
             (unsigned long)value, debug_line_str_at(value));
      break;
    case DW_FORM_strx: case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4:
    case DW_FORM_GNU_str_index:
      // The table start is the unit's own base plus the place of its contribution in a package
      // file, and either part may be 0.
      printf(dwarf_wide_output ? "%c(offset: %#lx): %s" : "%c(indexed string: %#lx): %s", sep,
             (unsigned long)value,
             indexed_string_at(value, context.offset_size, section_name_ends_in_dwo(section->loaded_name),
                               (record ? record->str_offsets_base : 0) +
                                   contribution(context, dwp_column_str_offsets)));
      break;
    case DW_FORM_GNU_strp_alt:
      printf(dwarf_wide_output ? "%c(offset: %#lx) %s" : "%c(alt indirect string, offset: %#lx) %s", sep,
             (unsigned long)value, alt_debug_str_at(value));
      break;
    case DW_FORM_addrx: case DW_FORM_addrx1: case DW_FORM_addrx2: case DW_FORM_addrx3: case DW_FORM_addrx4:
    case DW_FORM_GNU_addr_index:
      // The index is scaled to a byte offset first: base 8, index 2 and 8-byte addresses read at
      // 24.
      printf("%c(index: %#lx): %#lx", sep, (unsigned long)value,
             (unsigned long)indexed_address(unit_addr_base(record) + value * context.address_size,
                                            context.address_size));
      break;
    case DW_FORM_rnglistx:
      // The table's base is kept in the unit record, so without a record the index cannot be
      // resolved and nothing is printed.
      if (record) {
        uint64_t offset = indexed_section_value(value, section_name_ends_in_dwo(section->loaded_name) ? row_rnglists_dwo
                                                                                          : row_rnglists,
                                                record->rnglists_base, context.offset_size);
        // The lookup has already warned when it returns all_ones, so the value is just left out.
        if (offset != all_ones)
          printf("%c(index: %#lx): %#lx", sep, (unsigned long)value, (unsigned long)offset);
      }
      break;
    case DW_FORM_loclistx:
      if (record) {
        uint64_t offset;
        if (section_name_ends_in_dwo(section->loaded_name)) {
          offset = indexed_section_value(value, row_loclists_dwo, record->loclists_base, context.offset_size);
          if (offset != all_ones)
            offset += context.offset_size == 8 ? 20 : 12;
        } else if (context.version < 5) {
          // Before DWARF 5 the index selects one of the location offsets gathered earlier for this
          // unit, so it can be resolved only after those have been collected.
          if (value < record->loc_offset_list.size()) {
            offset = record->loc_offset_list[value];
          } else {
            warn("loc_offset %lu too big\n", (unsigned long)value);
            offset = all_ones;
          }
        } else {
          offset = indexed_section_value(value, row_loclists, record->loclists_base, context.offset_size);
        }
        if (offset != all_ones)
          printf("%c(index: %#lx): %#lx", sep, (unsigned long)value, (unsigned long)offset);
      }
      break;
    default:
      break;
    }
  }

  if (unit_wants_dwo_info)
    collect_dwo_reference(context, attribute, form, value, value_start);

  // Runs ahead of the remarks below, so frame_base_seen is already up to date when expressions are
  // printed.
  if (gathering(context)) {
    switch (attribute) {
    case DW_AT_low_pc:
      if (unit_wants_base_address) {
        uint64_t base = value;
        // Here the value is an index, and it is resolved with the addr_base known so far; a base
        // stored later does not change a base_address already set.
        if (form == DW_FORM_addrx)
          base = indexed_address(record->addr_base + value * context.address_size, context.address_size);
        record->base_address = base;
      }
      break;
    // A frame base may itself be a location list, so after the notes are made it goes on to be
    // gathered like the others.
    case DW_AT_frame_base:
      frame_base_seen = true;
      frame_base_depth = context.level;
      [[fallthrough]];
    case DW_AT_location: case DW_AT_string_length: case DW_AT_return_addr: case DW_AT_data_member_location:
    case DW_AT_segment: case DW_AT_static_link: case DW_AT_use_location: case DW_AT_vtable_elem_location:
    case DW_AT_call_value: case DW_AT_call_target: case DW_AT_call_target_clobbered: case DW_AT_call_data_value:
    case DW_AT_GNU_call_site_value: case DW_AT_GNU_call_site_data_value: case DW_AT_GNU_call_site_target:
    case DW_AT_GNU_call_site_target_clobbered: case DW_AT_GNU_locviews:
      if (is_location_form(form, context.version, DW_FORM_loclistx)) {
        // Offsets in a package file count from the unit's contribution, so its start is added to
        // get an offset in the whole section.
        uint64_t offset = value + contribution(context, dwp_column_loc);
        if (form == DW_FORM_loclistx)
          offset = indexed_section_value(record->loc_offset_list.size(), row_loclists, record->loclists_base,
                                         context.offset_size);
        if (attribute == DW_AT_GNU_locviews) {
          // Views and locations are paired by index. Cutting surplus views back makes the new one
          // land at the index the next location will take.
          if (record->loc_view_list.size() > record->loc_offset_list.size()) {
            warn("The number of views (%u) is greater than the number of locations (%u)\n",
                 (unsigned)record->loc_view_list.size(), (unsigned)record->loc_offset_list.size());
            record->loc_view_list.resize(record->loc_offset_list.size());
          }
          record->loc_view_list.push_back(offset);
        } else if (record->loc_view_list.size() < record->loc_offset_list.size()) {
          warn("More location offset attributes than DW_AT_GNU_locview attributes\n");
        } else {
          // Both lists grow together, so equal indexes describe the same location list and tell
          // whether a frame base had been seen by then.
          record->frame_base_flags.push_back(frame_base_seen);
          record->loc_offset_list.push_back(offset);
        }
      }
      break;
    case DW_AT_ranges:
      if (is_location_form(form, context.version, DW_FORM_rnglistx)) {
        uint64_t offset = value;
        // An index is turned into an offset first, so the list holds section offsets for both
        // kinds of form.
        if (form == DW_FORM_rnglistx)
          offset = indexed_section_value(value, row_rnglists, record->rnglists_base, context.offset_size);
        record->rnglist_offset_list.push_back(offset);
      }
      break;
    case DW_AT_str_offsets_base:
      // The unit's first entry may have set it already (see the unit walker).
      if (record->str_offsets_base != value)
        store_section_base(record, &record->str_offsets_base, value,
                           "CU @ %#lx has multiple str_offsets_base values %#lx and %#lx)\n",
                           "CU @ %#lx has has a negative stroffsets_base value of %#lx - treating as zero\n");
      break;
    case DW_AT_loclists_base:
      store_section_base(record, &record->loclists_base, value,
                         "CU @ %#lx has multiple loclists_base values (%#lx and %#lx)\n",
                         "CU @ %#lx has has a negative loclists_base value of %#lx - treating as zero\n");
      break;
    case DW_AT_addr_base: case DW_AT_GNU_addr_base: record->addr_base = value; break;
    case DW_AT_GNU_ranges_base: record->ranges_base = value; break;
    case DW_AT_macros: case DW_AT_GNU_macros:
      // Offset 0 is a valid place for macro data, so a separate flag says whether the unit has
      // any.
      record->macros_offset = value;
      record->has_macros = true;
      break;
    default: break;
    }
  }

  // The remarks below only add to printed output. The type signedness table is filled there too,
  // so it is kept up only while printing.
  if (!printing || attribute == 0)
    return after;

  switch (attribute) {
  case DW_AT_ordering:
    if (value == 0) printf("\t(row major)");
    else if (value == 1) printf("\t(column major)");
    else if (value == 255 || value == all_ones) printf("\t(undefined)");
    break;
  case DW_AT_byte_size: case DW_AT_bit_size: case DW_AT_bit_stride: case DW_AT_data_bit_offset:
  case DW_AT_string_length_bit_size: case DW_AT_string_length_byte_size:
    // A size may be computed at run time, in which case the expression is decoded; constant sizes
    // were already printed by form.
    if (form == DW_FORM_exprloc) {
      printf("\t(");
      decode_dwarf_expression(section, block_start, context.address_size, context.offset_size, context.version,
                              (int64_t)block_length, context.unit_offset);
      printf(")");
    }
    break;
  case DW_AT_language:
    printf("\t(");
    print_language_name(value);
    printf(")");
    break;
  case DW_AT_visibility: {
    static const char *const names[] = {nullptr, "(local)", "(exported)", "(qualified)"};
    print_enum_text(value, names, 4, "(unknown visibility)");
    break;
  }
  // Adds the tag of the imported entry, which spares the reader looking up the offset.
  case DW_AT_import: {
    uint64_t code = 0;
    const abbrev_decl *decl = find_referenced_abbrev(context, form, value, context.unit_offset, context.data_end,
                                                     &code, nullptr, nullptr, nullptr);
    if (decl)
      printf("\t[Abbrev Number: %ld (%s)]", (long)code, dwarf_tag_text(decl->tag));
    else if (form != DW_FORM_GNU_ref_alt)
      warn("Offset %#lx used as value for DW_AT_import attribute of DIE at offset %#tx is too big.\n",
           (unsigned long)value, (ptrdiff_t)position);
    break;
  }
  case DW_AT_inline: {
    static const char *const names[] = {"(not inlined)", "(inlined)", "(declared as inline but ignored)",
                                        "(declared as inline and inlined)"};
    if (value < 4)
      printf("\t%s", names[value]);
    else
      printf("\t  (Unknown inline attribute value: %#lx)", (unsigned long)value);
    break;
  }
  case DW_AT_accessibility: {
    static const char *const names[] = {nullptr, "(public)", "(protected)", "(private)"};
    print_enum_text(value, names, 4, "(unknown accessibility)");
    break;
  }
  case DW_AT_calling_convention: {
    static const char *const names[] = {nullptr, "(normal)", "(program)", "(nocall)", "(pass by ref)",
                                        "(pass by value)"};
    // The two named codes lie inside the user-defined range and have to be tested ahead of it.
    if (value == 0x40) printf("\t(Rensas SH)");
    else if (value == 0x41) printf("\t(Borland fastcall i386)");
    else if (value >= 0x40 && value <= 0xff) printf("\t(user defined)");
    else print_enum_text(value, names, 6, "(unknown convention)");
    break;
  }
  case DW_AT_discr_list:
    printf("\t");
    show_discriminant_list(context, form, block_length, block_start, block_start + block_length);
    break;
  case DW_AT_encoding: {
    static const char *const names[] = {"(void)", "(machine address)", "(boolean)", "(complex float)", "(float)",
                                        "(signed)", "(signed char)", "(unsigned)", "(unsigned char)",
                                        "(imaginary float)", "(packed_decimal)", "(numeric_string)", "(edited)",
                                        "(signed_fixed)", "(unsigned_fixed)", "(decimal float)",
                                        "(unicode string)", "(UCS)", "(ASCII)"};
    static const char *const hp_names[] = {"(HP_float80)", "(HP_complex_float80)", "(HP_float128)",
                                           "(HP_complex_float128)", "(HP_floathpintel)", "(HP_imaginary_float80)",
                                           "(HP_imaginary_float128)"};
    if (value < 19) printf("\t%s", names[value]);
    else if (value >= 0x80 && value <= 0x86) printf("\t%s", hp_names[value - 0x80]);
    else if (value >= 0x80 && value <= 0xff) printf("\t(user defined type)");
    else printf("\t(unknown type)");
    break;
  }
  case DW_AT_identifier_case: {
    static const char *const names[] = {"(case_sensitive)", "(up_case)", "(down_case)", "(case_insensitive)"};
    print_enum_text(value, names, 4, "(unknown case)");
    break;
  }
  case DW_AT_virtuality: {
    static const char *const names[] = {"(none)", "(virtual)", "(pure_virtual)"};
    print_enum_text(value, names, 3, "(unknown virtuality)");
    break;
  }
  case DW_AT_decimal_sign: {
    static const char *const names[] = {nullptr, "(unsigned)", "(leading overpunch)", "(trailing overpunch)",
                                        "(leading separate)", "(trailing separate)"};
    print_enum_text(value, names, 6, "(unrecognised)");
    break;
  }
  case DW_AT_endianity: {
    static const char *const names[] = {"(default)", "(big)", "(little)"};
    if (value >= 0x40 && value <= 0xff) printf("\t(user specified)");
    else print_enum_text(value, names, 3, "(unknown endianity)");
    break;
  }
  case DW_AT_defaulted: {
    static const char *const names[] = {"(no)", "(in class)", "(out of class)"};
    print_enum_text(value, names, 3, "(unrecognised)");
    break;
  }
  case DW_AT_type:
    // The level indexes the signedness table, whose 256 slots allow 0 to 255.
    if (context.level >= 0 && context.level <= 255 && value < context.data_end) {
      const unit_abbrev_entry *entry = nullptr;
      const abbrev_set *set = nullptr;
      uint64_t data = 0;
      bool is_signed = false;
      const abbrev_decl *decl = find_referenced_abbrev(context, form, value, context.unit_offset, context.data_end,
                                                       nullptr, &data, &entry, &set);
      if (decl) {
        uint64_t unit = entry ? entry->unit_start : context.unit_offset;
        uint64_t end = entry ? entry->unit_end : context.data_end;
        determine_type_signedness(context, set, decl, data, end, unit, &is_signed, 0);
      }
      // Stored even if the reference could not be resolved, so an earlier entry at the same level
      // does not leave its answer behind.
      type_signed_by_level[context.level] = is_signed;
    }
    break;
  default:
    break;
  }

  bool location_row = is_location_attribute(attribute) || attribute == DW_AT_str_offsets_base ||
                      attribute == DW_AT_rnglists_base || attribute == DW_AT_loclists_base;
  if (location_row) {
    // An offset form in these two base attributes points to a table, not to a location list, so
    // they get no such label.
    if (is_location_form(form, context.version, DW_FORM_loclistx) && attribute != DW_AT_str_offsets_base &&
        attribute != DW_AT_rnglists_base)
      printf(" (location list)");
    // Set before the expression below is decoded, so a frame base's own expression isn't reported
    // as lacking one.
    if (attribute == DW_AT_frame_base)
      frame_base_seen = true;
  }
  // These attributes may hold an expression as well, but an offset form in them is not labelled a
  // location list.
  bool expression_row = location_row || attribute == DW_AT_lower_bound || attribute == DW_AT_upper_bound ||
                        attribute == DW_AT_allocated || attribute == DW_AT_associated ||
                        attribute == DW_AT_data_location || attribute == DW_AT_byte_stride ||
                        attribute == DW_AT_rank;
  if (expression_row && is_block_form(form)) {
    printf("\t(");
    int saw_fbreg = decode_dwarf_expression(section, block_start, context.address_size, context.offset_size,
                                            context.version, (int64_t)block_length, context.unit_offset);
    printf(")");
    // An operand relative to the frame base has no meaning unless some DW_AT_frame_base was met
    // before it.
    if (saw_fbreg && !frame_base_seen)
      printf(" [without DW_AT_frame_base]");
  }
  return after;
}
