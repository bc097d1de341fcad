// The unit walker of .debug_info-like sections: unit headers and entries
// for the display, unit records for the displays that relate other
// sections to the units, and the abbreviation tables they are read with.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

// Reads the units of a .debug_info-like section in three passes: the lengths are checked and
// counted, then the headers are read and their abbreviation sets cached, and last the entries are
// walked. The walk prints each unit, fills a record for it, or does both. load_unit_records runs
// it in gather-only mode for displays that need records, and the display functions run it in
// printing mode. unit_abbrev_map borrows pointers from abbrev_set_cache, so the two are cleared
// together. unit_record_count stays zero until a gathering walk completes, which tells later calls
// whether records still have to be filled.
std::vector<unit_record> unit_records;
uint32_t unit_record_count;
std::vector<unit_abbrev_entry> unit_abbrev_map;

namespace {

// Marks a base that no attribute has supplied yet; reset_record stores it in addr_base and
// ranges_base.
constexpr uint64_t no_base = 0xffffffff;
// Initial lengths from here up to just below the 64-bit escape are reserved by DWARF, and
// process_debug_info refuses them.
constexpr uint32_t reserved_length_low = 0xfffffff0;

// Sets read by the current walk, by their first byte's offset; they own
// the sets the unit map points at.
std::unordered_map<uint64_t, std::unique_ptr<abbrev_set>> abbrev_set_cache;
// Nothing resets this between walks, so the limit of three warnings covers the whole run, not one
// section.
int bogus_end_of_siblings_count;

// Picks one of two lookup structures for abbrev_set::find. Codes packed closely enough get a
// direct table: 10 declarations with largest code 12 give 12 < 104, so a table of 13 slots. A lone
// declaration with code 1000000 fails 1000000 < 68 and gets a sorted index instead, so a huge code
// cannot force a huge table. An empty set takes the table path with one zero slot.
void index_abbrev_set(abbrev_set *set) {
  uint64_t largest = 0;
  for (const abbrev_decl &decl : set->decls)
    largest = std::max(largest, decl.code);
  if (largest < 4 * set->decls.size() + 64) {
    set->by_code.assign(largest + 1, 0);
    // Slots hold index plus one, leaving 0 to mean "no such code". Going backwards lets the first
    // declaration of a repeated code win: with code 1 at indexes 0 and 3, slot 1 gets 4 and then
    // 1, so find returns decls[0].
    for (size_t i = set->decls.size(); i-- > 0;)
      set->by_code[set->decls[i].code] = (uint32_t)i + 1;
    return;
  }
  set->sorted.resize(set->decls.size());
  for (size_t i = 0; i < set->decls.size(); ++i)
    set->sorted[i] = (uint32_t)i;
  // The sort must be stable: equal codes then keep their declaration order, and the lower_bound in
  // find lands on the first one, just as the table does.
  std::stable_sort(set->sorted.begin(), set->sorted.end(),
                   [set](uint32_t a, uint32_t b) { return set->decls[a].code < set->decls[b].code; });
}

// Tells whether this walk should fill unit records, either because that is its only purpose or
// because an enabled display makes use of them on the way.
bool counts_for_records(bool gather_only) {
  return gather_only || dwarf_show_loc || dwarf_show_ranges || dwarf_show_info;
}

// One unit's header fields together with positions derived from them. All offsets are from the
// start of the section, except abbrev_offset, which counts from abbrev_base, and type_offset,
// which is kept as read. read_unit_header leaves the two abbreviation bounds at zero until
// set_abbrev_bounds is called.
struct unit_header {
  uint64_t start;
  uint64_t end;
  uint64_t length;
  unsigned offset_size;
  unsigned initial_length_size;
  int version;
  unsigned unit_type;
  uint64_t abbrev_offset;
  unsigned address_size;
  uint64_t dwo_id;
  uint64_t signature;
  uint64_t type_offset;
  bool is_type_unit;
  uint64_t entries;  // offset of the first entry
  const dwp_unit_set *contributions;  // from a unit index, or null
  uint64_t abbrev_base;
  uint64_t abbrev_size;
};

// Expects a start whose length process_debug_info has already checked against the section. The
// length is read with a reader over the whole section, and the rest with one that ends at the
// unit's own end. For example, a 32-bit unit at 0x100 with length 0x4c ends at 0x100 + 4 + 0x4c =
// 0x150.
unit_header read_unit_header(const debug_section *section, uint64_t start, bool type_units) {
  unit_header h{};
  h.start = start;
  byte_reader whole = section_reader(section);
  whole.seek(start);
  read_initial_length(whole, &h.length, &h.offset_size);
  // The 64-bit form takes 12 bytes: the 4-byte escape and then the 8-byte length.
  h.initial_length_size = h.offset_size == 8 ? 12 : 4;
  h.end = start + h.initial_length_size + h.length;
  byte_reader reader = section_reader(section, h.end);
  reader.seek(start + h.initial_length_size);
  h.version = (int)read_field(reader, 2);
  h.unit_type = DW_UT_compile;
  // Version 5 added the unit type and moved the address size ahead of the abbreviation offset, so
  // the read order depends on the version. Older headers carry no unit type; they keep
  // DW_UT_compile, and the caller's type_units says whether they are type units.
  if (h.version >= 5) {
    h.unit_type = (unsigned)read_field(reader, 1);
    h.address_size = (unsigned)read_field(reader, 1);
    h.is_type_unit = h.unit_type == DW_UT_type;
  } else {
    h.is_type_unit = type_units;
  }
  h.abbrev_offset = read_field(reader, h.offset_size);
  if (h.version < 5)
    h.address_size = (unsigned)read_field(reader, 1);
  if (h.unit_type == DW_UT_skeleton || h.unit_type == DW_UT_split_compile)
    h.dwo_id = read_field(reader, 8);
  if (h.is_type_unit) {
    h.signature = read_field(reader, 8);
    h.type_offset = read_field(reader, h.offset_size);
  }
  h.entries = reader.position();
  // In a package file the unit index says where the unit's abbreviations are.
  h.contributions = find_dwp_unit_set(start, type_units);
  return h;
}

// Limits abbreviation reads to the unit's own share of a package file, or to the whole section
// when there is no unit index entry. The abbreviation section has to be loaded first, because its
// size is read here.
void set_abbrev_bounds(unit_header *h, unsigned abbrev_row) {
  h->abbrev_base = h->contributions ? h->contributions->section_offsets[dwp_column_abbrev] : 0;
  h->abbrev_size = h->contributions ? h->contributions->section_sizes[dwp_column_abbrev]
                                    : debug_row_section(abbrev_row)->contents_size;
}

// The level-0 entry of a version-5 unit names the bases that the values
// before them need; they are read first, without printing.
void scan_top_entry(const attribute_context &context, const abbrev_set *set, const abbrev_decl *decl,
                    uint64_t position, unit_record *record) {
  byte_reader reader = section_reader(context.section, context.data_end);
  reader.seek(position);
  for (uint32_t i = 0; i < decl->spec_count; ++i) {
    const abbrev_attr_spec &spec = set->specs[decl->first_spec + i];
    // load_abbrev_set keeps the closing zero pair among the specs, so the loop can meet it before
    // spec_count runs out.
    if (spec.attribute == 0)
      break;
    uint64_t value = 0;
    switch (spec.attribute) {
    case DW_AT_addr_base: case DW_AT_GNU_addr_base:
      if (spec.form == DW_FORM_sec_offset)
        record->addr_base = read_field(reader, context.offset_size);
      else
        warn("Unexpected form of DW_AT_addr_base in the top DIE\n");
      continue;
    case DW_AT_rnglists_base:
      if (spec.form == DW_FORM_sec_offset)
        record->rnglists_base = read_field(reader, context.offset_size);
      else
        warn("Unexpected form of DW_AT_rnglists_base in the top DIE\n");
      continue;
    case DW_AT_str_offsets_base:
      if (spec.form == DW_FORM_sec_offset) {
        record->str_offsets_base = read_field(reader, context.offset_size);
        continue;
      }
      break;
    default:
      break;
    }
    // Attributes of no interest still have to be stepped over by their form, or the next spec
    // would be read from the wrong place.
    if (skip_attribute_value(spec.form, reader, context.address_size, context.offset_size, context.version,
                             spec.implicit_const, &value) == no_next_set)
      warn("Unexpected form in top DIE\n");
  }
  // Seen as signed, any value with its top bit set counts as negative, so a value of
  // 0xffffffffffffffff becomes 0.
  if ((int64_t)record->rnglists_base < 0) {
    warn("CU @ %#lx has has a negative rnglists_base value of %#lx - treating as zero\n",
         (unsigned long)record->unit_offset, (unsigned long)record->rnglists_base);
    record->rnglists_base = 0;
  }
}

// Keyed by the absolute position of the set, so units naming the same abbreviations share one
// copy. The cache keeps ownership and callers must not free the result. A failed read returns null
// and is not remembered.
const abbrev_set *cached_abbrev_set(unsigned abbrev_row, const unit_header &h) {
  auto it = abbrev_set_cache.find(h.abbrev_base + h.abbrev_offset);
  if (it != abbrev_set_cache.end())
    return it->second.get();
  abbrev_set *set = load_abbrev_set(abbrev_row, h.abbrev_base, h.abbrev_size, h.abbrev_offset);
  if (!set)
    return nullptr;
  abbrev_set_cache.emplace(h.abbrev_base + h.abbrev_offset, std::unique_ptr<abbrev_set>(set));
  return set;
}

// Starts a record afresh from its header. Bases get the "not seen" marker where zero could be
// mistaken for a real offset.
void reset_record(unit_record *record, const unit_header &h) {
  *record = unit_record{};
  record->address_size = h.address_size;
  record->offset_size = h.offset_size;
  record->dwarf_version = h.version;
  record->unit_offset = h.start;
  record->addr_base = no_base;
  record->ranges_base = no_base;
}

void print_unit_header(const unit_header &h) {
  printf("  Compilation Unit @ offset %#lx:\n", (unsigned long)h.start);
  printf("   Length:        %#lx (%s)\n", (unsigned long)h.length, h.offset_size == 8 ? "64-bit" : "32-bit");
  printf("   Version:       %d\n", h.version);
  if (h.version >= 5) {
    const char *name = dwarf_unit_type_name(h.unit_type);
    printf("   Unit Type:     %s (%x)\n", name ? name : "unknown", h.unit_type);
  }
  printf("   Abbrev Offset: %#lx\n", (unsigned long)h.abbrev_offset);
  printf("   Pointer Size:  %d\n", (int)h.address_size);
  if (h.is_type_unit) {
    printf("   Signature:     %#lx\n", (unsigned long)h.signature);
    printf("   Type Offset:   %#lx\n", (unsigned long)h.type_offset);
  }
  if (h.unit_type == DW_UT_skeleton || h.unit_type == DW_UT_split_compile)
    printf("   DWO ID:        %#lx\n", (unsigned long)h.dwo_id);
  if (const dwp_unit_set *set = h.contributions) {
    printf("   Section contributions:\n");
    printf("    .debug_abbrev.dwo:       %#lx  %#zx\n", (unsigned long)set->section_offsets[dwp_column_abbrev],
           (size_t)set->section_sizes[dwp_column_abbrev]);
    printf("    .debug_line.dwo:         %#lx  %#zx\n", (unsigned long)set->section_offsets[dwp_column_line],
           (size_t)set->section_sizes[dwp_column_line]);
    printf("    .debug_loc.dwo:          %#lx  %#zx\n", (unsigned long)set->section_offsets[dwp_column_loc],
           (size_t)set->section_sizes[dwp_column_loc]);
    printf("    .debug_str_offsets.dwo:  %#lx  %#zx\n", (unsigned long)set->section_offsets[dwp_column_str_offsets],
           (size_t)set->section_sizes[dwp_column_str_offsets]);
  }
}

// One past the last non-zero byte of the section being walked, so that the
// padding test at each end-of-siblings marker costs nothing.
uint64_t zero_tail_start;

// Scans back from the end: contents 01 02 00 00 give 2, and a section of nothing but zeros gives
// 0.
uint64_t find_zero_tail(const debug_section *section) {
  std::span<const vexa_byte> bytes = section_reader(section).whole();
  uint64_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0)
    --end;
  return end;
}

// The two stop values end process_debug_info at once with true or false; next_unit lets its loop
// go on.
enum class walk_result { next_unit, stop_true, stop_false };

// Entries lie flat in the section, and nesting is followed by counting: an entry with children
// raises the level and a zero code lowers it. Hidden entries are decoded like shown ones, since an
// entry's size is known only by reading its attributes. A null set is allowed and ends the walk at
// the first entry with a nonzero code.
walk_result walk_entries(debug_section *section, const unit_header &h, const abbrev_set *set, unit_record *record,
                         bool gather_only) {
  int level = 0;
  int last_level = 0;
  // Stays -1 until the walk shows the entry at exactly dwarf_start_offset, so before that no
  // ordinary marker can end the walk.
  int start_level = -1;
  uint64_t position = h.entries;
  attribute_context context{section, h.start, h.end, h.address_size, h.offset_size, h.version, record,
                            gather_only, true, ' ', 0, h.contributions};
  while (position < h.end) {
    uint64_t die_offset = position;
    // Progress is carried by position, not by a reader, because read_and_show_attribute takes an
    // offset and returns the one after the value.
    byte_reader reader = section_reader(section, h.end);
    reader.seek(position);
    uint64_t code = read_uleb128(reader);
    position = reader.position();
    if (code == 0) {
      // Zeros after the last unit's top entry are padding when they run to the end of the section,
      // so they end the unit quietly instead of being reported as stray markers.
      if (level == 0 && h.end >= section->contents_size && die_offset >= zero_tail_start)
        return walk_result::next_unit;
      if (!gather_only && die_offset >= dwarf_start_offset && (dwarf_depth_limit == -1 || level < dwarf_depth_limit))
        printf(" <%d><%lx>: Abbrev Number: 0\n", level, (unsigned long)die_offset);
      // A marker at level 0 or below closes no list of children, so it is reported but the walk
      // continues.
      if (level <= 0 && bogus_end_of_siblings_count < 3) {
        warn("Bogus end-of-siblings marker detected at offset %lx in %s section\n", (unsigned long)die_offset,
             section->loaded_name);
        if (++bogus_end_of_siblings_count == 3)
          warn("Further warnings about bogus end-of-sibling markers suppressed\n");
      }
      // The level before the decrement is that of the sibling list being closed. With a start
      // entry at level 2, a marker at level 3 only closes its children (2 >= 3 fails), while one
      // at level 2 ends its siblings and the walk.
      int before = level--;
      if (dwarf_start_offset != 0 && start_level >= before)
        return walk_result::stop_true;
      continue;
    }
    bool shown = false;
    if (!gather_only && die_offset >= dwarf_start_offset) {
      if (dwarf_start_offset != 0 && die_offset == dwarf_start_offset)
        start_level = level;
      // Entries at or below the depth limit are replaced by one "..." line per run. With limit 2
      // and levels 1, 2, 3, 2, the first is printed, the second gives "..." because last_level is
      // 1, and the other two print nothing.
      if (dwarf_depth_limit == -1 || level < dwarf_depth_limit) {
        printf(" <%d><%lx>: Abbrev Number: %lu", level, (unsigned long)die_offset, (unsigned long)code);
        shown = true;
      } else if (last_level < dwarf_depth_limit) {
        printf(" <%d><%lx>: ...\n", level, (unsigned long)die_offset);
      }
      last_level = level;
    }
    const abbrev_decl *decl = set ? set->find(code) : nullptr;
    if (!decl) {
      // The entry's line has been started but not ended, so it is finished and flushed to appear
      // ahead of the warning.
      if (shown) {
        putchar('\n');
        fflush(stdout);
      }
      warn("DIE at offset %#lx refers to abbreviation number %lu which does not exist\n", (unsigned long)die_offset,
           (unsigned long)code);
      // Without the declaration the entry's size is unknown, so nothing after it can be located
      // and the whole walk fails.
      return walk_result::stop_false;
    }
    if (shown)
      printf(" (%s)\n", dwarf_tag_text(decl->tag));
    // Only a compile or skeleton unit entry raises unit_wants_base_address, and every other tag
    // lowers it. unit_wants_dwo_info is set by those unit entries alone and otherwise keeps its
    // value.
    switch (decl->tag) {
    case DW_TAG_compile_unit: case DW_TAG_skeleton_unit:
      unit_wants_base_address = true;
      unit_wants_dwo_info = gather_only;
      break;
    case DW_TAG_entry_point:
      unit_wants_base_address = false;
      frame_base_seen = false;
      break;
    case DW_TAG_subprogram:
      unit_wants_base_address = false;
      // With frame_base_depth at 1, a subprogram at level 1 drops the frame base seen earlier,
      // while one nested at level 2 keeps it.
      if (frame_base_depth >= level)
        frame_base_seen = false;
      break;
    default:
      unit_wants_base_address = false;
      break;
    }
    context.level = level;
    if (h.version == 5 && level == 0 && record)
      scan_top_entry(context, set, decl, position, record);
    // Attributes of a hidden entry are still read, both to move position forward and to let the
    // record collect their values.
    context.printing_off = !shown;
    for (uint32_t i = 0; i < decl->spec_count; ++i) {
      const abbrev_attr_spec &spec = set->specs[decl->first_spec + i];
      if (spec.attribute == 0)
        break;
      if (shown) {
        printf("    <%tx>", (ptrdiff_t)position);
        printf("   %-18s:", dwarf_attribute_text(spec.attribute));
      }
      position = read_and_show_attribute(context, spec.attribute, spec.form, spec.implicit_const, position);
      if (shown)
        putchar('\n');
    }
    // Keeps the two lists in step so that one index serves both after each entry. Three views
    // against two offsets lose the last view; three offsets against two views gain an all-ones
    // view as a placeholder.
    if (record) {
      if (record->loc_view_list.size() == record->loc_offset_list.size() + 1) {
        warn("DIE has locviews without loclist\n");
        record->loc_view_list.pop_back();
      } else if (record->loc_offset_list.size() == record->loc_view_list.size() + 1) {
        record->loc_view_list.push_back(~uint64_t{0});
      }
    }
    if (decl->has_children)
      ++level;
  }
  return walk_result::next_unit;
}

}  // namespace

// Returns a pointer into decls, so it lives no longer than the set, or null for an unknown code.
// In the table, by_code[5] == 3 means decls[2]; a code past its end, or one with a zero slot,
// gives null.
const abbrev_decl *abbrev_set::find(uint64_t code) const {
  if (!by_code.empty())
    return code < by_code.size() && by_code[code] ? &decls[by_code[code] - 1] : nullptr;
  // lower_bound gives the first code not less than the one sought, so equality still has to be
  // checked.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), code,
                             [this](uint32_t i, uint64_t c) { return decls[i].code < c; });
  return it != sorted.end() && decls[*it].code == code ? &decls[*it] : nullptr;
}

// Reads declarations from base + offset until a zero code or the end of the given range, then
// indexes them. The caller owns the result. Null means the range was bad or a declaration was cut
// short; what had been read by then is discarded.
abbrev_set *load_abbrev_set(unsigned row, uint64_t base, uint64_t size, uint64_t offset) {
  const debug_section *section = debug_row_section(row);
  // Testing base first keeps the subtraction from wrapping, and comparing size with what is left
  // avoids the overflow that base + size could suffer.
  if (base >= section->contents_size || section->contents_size - base < size) {
    warn("Debug info is corrupted, abbrev size (%#lx) is larger than abbrev section size (%#lx)\n",
         (unsigned long)(base + size), (unsigned long)section->contents_size);
    return nullptr;
  }
  if (offset >= size) {
    warn("Debug info is corrupted, abbrev offset (%#lx) is larger than abbrev section size (%#lx)\n",
         (unsigned long)offset, (unsigned long)size);
    return nullptr;
  }
  auto set = std::make_unique<abbrev_set>();
  set->raw_start = base + offset;
  set->next_set_start = no_next_set;
  byte_reader reader = section_reader(section, base + size);
  reader.seek(base + offset);
  auto not_terminated = [&] {
    print_error_message("%s section not zero terminated\n", section->loaded_name);
    return nullptr;
  };
  for (;;) {
    // Running out of bytes between two declarations is accepted as the end of the set; only a cut
    // inside a declaration makes the read fail.
    if (reader.at_end())
      break;
    uint64_t code = read_uleb128(reader);
    if (code == 0) {
      // next_set_start stays at no_next_set when the closing zero is the last byte of the range.
      if (!reader.at_end())
        set->next_set_start = reader.position();
      break;
    }
    uint64_t tag = read_uleb128(reader);
    if (reader.at_end())
      return nullptr;
    // The specs of all declarations share one vector, and each declaration names its run by index,
    // which stays valid as the vector grows. If the first has two attributes and the closing pair,
    // its run is 0 to 2 and the next one's first_spec is 3.
    abbrev_decl decl{code, tag, (uint8_t)read_field(reader, 1), (uint32_t)set->specs.size(), 0};
    for (;;) {
      if (reader.at_end())
        return not_terminated();
      abbrev_attr_spec spec{read_uleb128(reader), 0, -1};
      if (reader.at_end())
        return not_terminated();
      spec.form = read_uleb128(reader);
      // This form keeps its value in the abbreviation itself and takes no bytes in the entry; for
      // other forms implicit_const stays -1.
      if (spec.form == DW_FORM_implicit_const) {
        if (reader.at_end())
          return not_terminated();
        spec.implicit_const = read_sleb128(reader);
      }
      set->specs.push_back(spec);
      ++decl.spec_count;
      // The closing pair has been stored and counted by now, so loops over the specs must stop at
      // attribute 0.
      if (spec.attribute == 0 && spec.form == 0)
        break;
      if (reader.at_end())
        return not_terminated();
    }
    set->decls.push_back(decl);
  }
  index_abbrev_set(set.get());
  return set.release();
}

// An unnamed tag is formatted into a static buffer that the next such call overwrites. Values
// wider than 32 bits skip the name lookup, since the cast would make 0x100000011 look like 0x11.
const char *dwarf_tag_text(uint64_t tag) {
  static char buffer[100];
  if (tag <= 0xffffffff)
    if (const char *name = dwarf_tag_name((uint32_t)tag))
      return name;
  if (tag >= 0x4080 && tag <= 0xffff)
    snprintf(buffer, sizeof buffer, "User TAG value: %#lx", (unsigned long)tag);
  else
    snprintf(buffer, sizeof buffer, "Unknown TAG value: %#lx", (unsigned long)tag);
  return buffer;
}

const char *dwarf_attribute_text(uint64_t attribute) {
  static char buffer[100];
  if (attribute == 0)
    return "DW_AT value: 0";
  // Two vendors use this number, so it is caught before the lookup, which could return only one
  // name.
  if (attribute == DW_AT_MIPS_fde)
    return "DW_AT_MIPS_fde or DW_AT_HP_unmodifiable";
  if (attribute <= 0xffffffff)
    if (const char *name = dwarf_attribute_name((uint32_t)attribute))
      return name;
  snprintf(buffer, sizeof buffer, "Unknown AT value: %lx", (unsigned long)attribute);
  return buffer;
}

// This and the tag and attribute functions each have a buffer of their own, so one result of each
// can be used together in a single print.
const char *dwarf_form_text(uint64_t form) {
  static char buffer[100];
  if (form == 0)
    return "DW_FORM value: 0";
  if (form <= 0xffffffff)
    if (const char *name = dwarf_form_name((uint32_t)form))
      return name;
  snprintf(buffer, sizeof buffer, "Unknown FORM value: %lx", (unsigned long)form);
  return buffer;
}

// Returns false for an empty section, a bad unit length, missing abbreviation contents or an entry
// whose abbreviation is unknown. A unit with an unsupported version or type is only skipped.
// Records, headers and output wait until all the lengths have been checked.
bool process_debug_info(debug_section *section, vexa *file, unsigned abbrev_row, bool gather_only,
                        bool type_units) {
  if (section->contents_size == 0) {
    print_error_message("No comp units in %s section ?\n", section->loaded_name);
    return false;
  }
  uint64_t unit_count = 0;
  // Steps from length to length without decoding headers: a 32-bit length of 0x2c at offset 0 puts
  // the next unit at 4 + 0x2c = 0x30. The later passes depend on this check and do not repeat it.
  for (uint64_t position = 0; position < section->contents_size; ++unit_count) {
    byte_reader reader = section_reader(section);
    reader.seek(position);
    uint64_t length = read_field(reader, 4);
    if (length >= reserved_length_low && length < dwarf64_length_escape) {
      warn("Reserved length value (%#lx) found in section %s\n", (unsigned long)length, section->loaded_name);
      return false;
    }
    if (length == dwarf64_length_escape)
      length = read_field(reader, 8);
    // Comparing with the bytes remaining, not with a computed end, keeps a huge length from
    // wrapping around.
    if (length > reader.remaining()) {
      warn("Corrupt unit length (got %#lx expected at most %#tx) in section %s\n", (unsigned long)length,
           (ptrdiff_t)reader.remaining(), section->loaded_name);
      return false;
    }
    position = reader.position() + length;
  }

  // Records are filled once, by the first walk that wants them, and type units get none.
  bool records_wanted = counts_for_records(gather_only) && unit_record_count == 0 && !type_units;
  if (records_wanted)
    unit_records.assign(unit_count, unit_record{});

  // The section contributions of a package file's units.
  load_dwp_indexes(file);
  if (!gather_only)
    for (unsigned row : {row_str, row_line_str, row_str_dwo, row_str_offsets, row_str_offsets_dwo})
      load_section_following_links(row, file);
  // Gathering needs the address table too: a unit's base address may be
  // an index into it.
  load_section_following_links(row_addr, file);
  load_section_following_links(abbrev_row, file);
  for (unsigned row : {row_loclists, row_rnglists, row_loclists_dwo, row_rnglists_dwo})
    load_section_following_links(row, file);
  if (!debug_row_section(abbrev_row)->contents) {
    warn("Unable to locate %s section!\n", debug_row_section(abbrev_row)->plain_name);
    return false;
  }

  if (!gather_only && dwarf_start_offset == 0)
    print_section_heading(section, false);

  // Cache keys are plain offsets that do not say which abbreviation section they refer to, so sets
  // from an earlier walk could be taken for this one's. The map's pointers would dangle if it were
  // kept.
  abbrev_set_cache.clear();
  unit_abbrev_map.clear();
  zero_tail_start = find_zero_tail(section);
  std::vector<unit_header> headers;
  headers.reserve(unit_count);
  for (uint64_t position = 0; position < section->contents_size;) {
    unit_header h = read_unit_header(section, position, type_units);
    set_abbrev_bounds(&h, abbrev_row);
    headers.push_back(h);
    const abbrev_set *set = cached_abbrev_set(abbrev_row, h);
    // The map gets only units with at least one declaration, and it borrows the set from the
    // cache.
    if (set && !set->decls.empty())
      unit_abbrev_map.push_back({h.start, h.end, const_cast<abbrev_set *>(set)});
    position = h.end;
  }

  for (size_t index = 0; index < headers.size(); ++index) {
    unit_header &h = headers[index];
    // The size is corrected in the header itself, ahead of the record, the printout and the walk,
    // so all three use the same value. A size of 0 in a 32-bit unit becomes 4.
    if (h.address_size < 2 || h.address_size > 8) {
      warn("Invalid pointer size (%d) in compunit header, using %d instead\n", (int)h.address_size,
           (int)h.offset_size);
      h.address_size = h.offset_size;
    }
    if (h.end <= dwarf_start_offset)
      continue;
    unit_record *record = nullptr;
    // Records and headers share their index. The bounds test covers walks for which no records
    // were allocated, and a record is reset only while the records are first being gathered.
    if (index < unit_records.size() && !h.is_type_unit) {
      record = &unit_records[index];
      if (unit_record_count == 0 && counts_for_records(gather_only))
        reset_record(record, h);
    }
    if (!gather_only && dwarf_start_offset == 0)
      print_unit_header(h);
    // The unit's end is known from its length alone, so the walk can still go on to the next unit.
    if (h.version < 2 || h.version > 5) {
      warn("CU at offset %#lx contains corrupt or unsupported version number: %d.\n", (unsigned long)h.start,
           h.version);
      continue;
    }
    if (h.unit_type < DW_UT_compile || h.unit_type > DW_UT_split_compile) {
      warn("CU at offset %#lx contains corrupt or unsupported unit type: %d.\n", (unsigned long)h.start,
           (int)h.unit_type);
      continue;
    }
    // The set read for the unit map serves the walk; one that could not be
    // read is read again here for its messages.
    const abbrev_set *set = nullptr;
    // Owns a set read outside the cache for this one unit and frees it at the end of the
    // iteration.
    std::unique_ptr<abbrev_set> fresh;
    auto cached = abbrev_set_cache.find(h.abbrev_base + h.abbrev_offset);
    if (cached != abbrev_set_cache.end()) {
      set = cached->second.get();
    } else {
      fresh.reset(load_abbrev_set(abbrev_row, h.abbrev_base, h.abbrev_size, h.abbrev_offset));
      set = fresh.get();
    }
    walk_result result = walk_entries(section, h, set, record, gather_only);
    if (result == walk_result::stop_true)
      return true;
    if (result == walk_result::stop_false)
      return false;
  }

  // The count is published only once every unit has been gone through; the early returns above
  // leave it at zero, so the records do not count as gathered.
  if (counts_for_records(gather_only) && unit_record_count == 0 && !type_units)
    unit_record_count = (uint32_t)std::min<uint64_t>(unit_count, unit_records.size());
  if (!gather_only)
    putchar('\n');
  return true;
}

// Returns the number of records, gathering them on the first call. A failure is remembered as
// unit_records_unavailable, so later calls return 0 without reading the sections again.
uint32_t load_unit_records(vexa *file) {
  if (unit_record_count == unit_records_unavailable)
    return 0;
  if (unit_record_count != 0)
    return unit_record_count;
  if (load_section_following_links(row_info, file) &&
      process_debug_info(debug_row_section(row_info), file, row_abbrev, true, false))
    return unit_record_count;
  // The .dwo section is tried only when the ordinary one is absent or its walk failed.
  if (load_section_following_links(row_info_dwo, file) &&
      process_debug_info(debug_row_section(row_info_dwo), file, row_abbrev_dwo, true, false))
    return unit_record_count;
  unit_record_count = unit_records_unavailable;
  return 0;
}

// Setting the count to zero also forgets a remembered failure, so the next load_unit_records tries
// again. Pointers taken from unit_records or the unit map are invalid afterwards.
void free_unit_records() {
  unit_records.clear();
  unit_records.shrink_to_fit();
  unit_record_count = 0;
  unit_abbrev_map.clear();
  abbrev_set_cache.clear();
}

int display_debug_info(debug_section *section, vexa *file) {
  return process_debug_info(section, file, section->abbrev_index, false, false);
}

// Passing true makes units older than version 5 read as type units, with a signature and type
// offset, and keeps this walk from gathering records.
int display_debug_types(debug_section *section, vexa *file) {
  return process_debug_info(section, file, section->abbrev_index, false, true);
}

int display_trace_info(debug_section *section, vexa *file) {
  return process_debug_info(section, file, section->abbrev_index, false, true);
}
