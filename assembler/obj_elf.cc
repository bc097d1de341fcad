// The ELF object-format layer as far as the core needs it: the section
// directives with their flag letters and types, .previous and the section
// stack, .bss, the common-symbol forms and the symbol-binding directives.
#include <cstdlib>
#include <cstring>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "vexa/elf/elf_data.h"

namespace {

// The order of the values matters: the three array types are the largest, so elf_switch_section
// picks them out with a single ">= SHT_INIT_ARRAY" test.
enum elf_section_type : unsigned {
  SHT_PROGBITS = 1, SHT_NOTE = 7, SHT_NOBITS = 8, SHT_INIT_ARRAY = 14, SHT_FINI_ARRAY = 15, SHT_PREINIT_ARRAY = 16,
};
enum elf_section_flag : uint64_t {
  SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4, SHF_MERGE = 0x10, SHF_STRINGS = 0x20,
  SHF_LINK_ORDER = 0x80, SHF_GROUP = 0x200, SHF_TLS = 0x400, SHF_EXCLUDE = 0x80000000,
};

// The place .previous returns to, as a section and subsection pair. A null section means there is
// no such place yet, and .previous then only warns.
segT previous_section;
subsegT previous_subsection;

// One .pushsection level. It keeps the place that was current and also the .previous place of that
// moment, so that .popsection can bring back both. Entries come from checked_malloc and are freed
// by obj_elf_popsection or, if still open at the end, by elf_assembler_teardown.
struct section_stack_entry {
  section_stack_entry *next;
  segT section;
  subsegT subsection;
  segT previous_section;
  subsegT previous_subsection;
};
section_stack_entry *section_stack;

// Takes a quoted string or a bare word and leaves the cursor on the first non-blank after it. On
// failure the rest of the statement has already been skipped, so a caller that gets null has only
// to return.
char *elf_section_name_operand() {
  skip_blanks();
  char *name;
  if (*line_scan_cursor == '"') {
    int length;
    name = take_c_string_operand(&length);
    if (name == nullptr) {
      skip_line_rest();
      return nullptr;
    }
  } else {
    // A bare name runs up to a blank, a comma or the statement's end, so ".text.hot,"ax"" yields
    // ".text.hot" with the cursor on the comma.
    char *start = line_scan_cursor;
    while (!is_end_of_stmt(*line_scan_cursor) && *line_scan_cursor != '\t' && *line_scan_cursor != ' ' &&
           *line_scan_cursor != ',')
      ++line_scan_cursor;
    if (line_scan_cursor == start) {
      quisk_error("missing name");
      skip_line_rest();
      return nullptr;
    }
    // The word sits in the line buffer with operands right behind it, so it is copied out. The
    // extra byte is room for the terminating NUL that the later strcmp and strlen calls depend on.
    name = static_cast<char *>(notes_memdup(start, size_t(line_scan_cursor - start), size_t(line_scan_cursor - start) + 1));
  }
  skip_blanks();
  return name;
}

// Gives the section type for a word that need not end in NUL, which is why the length is passed
// and compared first. The result 0 means "no type given" to elf_switch_section, so an unknown word
// falls back to the defaults after the warning.
unsigned elf_section_type_by_name(const char *word, size_t length) {
  struct named_type {
    const char *name;
    unsigned type;
  };
  static const named_type types[] = {{"note", SHT_NOTE},           {"nobits", SHT_NOBITS},
                                     {"progbits", SHT_PROGBITS},   {"init_array", SHT_INIT_ARRAY},
                                     {"fini_array", SHT_FINI_ARRAY}, {"preinit_array", SHT_PREINIT_ARRAY}};
  for (const named_type &t : types)
    if (strlen(t.name) == length && strncmp(word, t.name, length) == 0) return t.type;
  // Base 0 accepts decimal, octal and hexadecimal, so "0x10" gives 16. If strtoul stops early, as
  // on "8x", the value read so far (8) is still used after the warning.
  if (length > 0 && word[0] >= '0' && word[0] <= '9') {
    char *end;
    unsigned long value = strtoul(word, &end, 0);
    if (end != word + length) quisk_warning("extraneous characters at end of numeric section type");
    return unsigned(value);
  }
  quisk_warning("unrecognized section type");
  return 0;
}

// Translates ELF flags into the object library's flags. Read-only is the absence of SHF_WRITE, and
// LOAD needs both SHF_ALLOC and a type other than SHT_NOBITS. For example SHF_ALLOC |
// SHF_EXECINSTR with SHT_PROGBITS gives RELOC, READONLY, ALLOC, LOAD and CODE.
flagword library_flags_of(uint64_t elf_flags, unsigned type) {
  flagword flags = VEXA_SEC_RELOC;
  if (!(elf_flags & SHF_WRITE)) flags |= VEXA_SEC_READONLY;
  if (elf_flags & SHF_ALLOC) {
    flags |= VEXA_SEC_ALLOC;
    if (type != SHT_NOBITS) flags |= VEXA_SEC_LOAD;
  }
  if (elf_flags & SHF_EXECINSTR) flags |= VEXA_SEC_CODE;
  if (elf_flags & SHF_MERGE) flags |= VEXA_SEC_MERGE;
  if (elf_flags & SHF_STRINGS) flags |= VEXA_SEC_STRINGS;
  if (elf_flags & SHF_TLS) flags |= VEXA_SEC_THREAD_LOCAL;
  if (elf_flags & SHF_EXCLUDE) flags |= VEXA_SEC_EXCLUDE;
  return flags;
}

// Flags and types that well-known names carry without being asked.
struct special_section {
  const char *prefix;
  // When true the name must match exactly. When false the prefix may also be followed by a dot and
  // more text.
  bool whole_name;
  unsigned type;
  uint64_t flags;
};
const special_section special_sections[] = {
    {".text", false, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
    {".data", false, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
    {".bss", false, SHT_NOBITS, SHF_ALLOC | SHF_WRITE},
    {".rodata", false, SHT_PROGBITS, SHF_ALLOC},
    {".sdata", false, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
    {".sbss", false, SHT_NOBITS, SHF_ALLOC | SHF_WRITE},
    {".tdata", false, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS},
    {".tbss", false, SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS},
    {".init_array", false, SHT_INIT_ARRAY, SHF_ALLOC | SHF_WRITE},
    {".fini_array", false, SHT_FINI_ARRAY, SHF_ALLOC | SHF_WRITE},
    {".preinit_array", false, SHT_PREINIT_ARRAY, SHF_ALLOC | SHF_WRITE},
    {".note", false, SHT_NOTE, 0},
    {".comment", true, SHT_PROGBITS, SHF_MERGE | SHF_STRINGS},
};

// Finds the table row for a section name, or null for an ordinary name. ".text" and ".text.hot"
// both give the ".text" row, while ".textual" gives none because the character after the prefix is
// neither NUL nor a dot. ".comment.x" gives none either, since that row wants the whole name.
const special_section *special_section_of(const char *name) {
  for (const special_section &s : special_sections) {
    size_t length = strlen(s.prefix);
    if (strncmp(name, s.prefix, length) != 0) continue;
    if (name[length] == '\0' || (!s.whole_name && name[length] == '.')) return &s;
  }
  return nullptr;
}

// Must run before the section is changed; called afterwards it would record the new place and
// .previous would go nowhere.
void note_previous() {
  previous_section = current_section;
  previous_subsection = current_subsection;
}

// Makes the named section current, creating it if needed. A type of 0 and flags of 0 stand for
// "not given". A section that exists keeps the type and flags it has, and a mismatch is only
// reported; a new one gets what was asked for, completed from special_sections.
void elf_switch_section(const char *name, unsigned type, uint64_t elf_flags, offsetT entity_size, bool push,
                        subsegT subsection) {
  // The push has to come before note_previous, which overwrites the previous_section pair that the
  // entry must save.
  if (push) {
    auto *entry = static_cast<section_stack_entry *>(checked_malloc(sizeof(section_stack_entry)));
    *entry = {section_stack, current_section, current_subsection, previous_section, previous_subsection};
    section_stack = entry;
  }
  note_previous();
  asection *existing = nullptr;
  for (asection *s = output_object->sections; s != nullptr; s = s->next)
    if (strcmp(s->name, name) == 0) {
      existing = s;
      break;
    }
  const special_section *special = special_section_of(name);
  if (existing != nullptr) {
    subseg_set(existing, subsection);
    seg_info_type *info = seg_info(existing);
    // The types are compared only when both are known, so re-entering a section by its bare name
    // is silent. For a well-known name a mismatch is a warning, for others an error.
    if (type != 0 && info->elf_type != 0 && type != info->elf_type) {
      if (special != nullptr) quisk_warning("ignoring changed section type for %s", name);
      else quisk_error("changed section type for %s", name);
    }
    if (elf_flags != 0) {
      flagword converted = library_flags_of(elf_flags, type != 0 ? type : info->elf_type);
      // Differences in flag bits outside this mask are not reported.
      const flagword compared = 0x183841b;
      if ((converted & compared) != (existing->flags & compared)) {
        if (special != nullptr) quisk_warning("ignoring changed section attributes for %s", name);
        else quisk_error("changed section attributes for %s", name);
      }
    }
    riscv_after_section_switch();
    return;
  }
  segT section = subseg_open_unique(name, subsection);
  if (special != nullptr) {
    // An explicit type that disagrees with the name is overridden only for the three array types.
    // For others it stands: ".data" given as @nobits stays SHT_NOBITS.
    if (type == 0) type = special->type;
    else if (type != special->type && special->type >= SHT_INIT_ARRAY) {
      quisk_warning("ignoring incorrect section type for %s", name);
      type = special->type;
    }
    // The flags of the name are added to the given ones, never exchanged for them, so ".section
    // .text,"a"" still ends up executable.
    elf_flags |= special->flags;
  }
  // This default comes after the table lookup, otherwise a bare ".section .bss" would become
  // SHT_PROGBITS instead of SHT_NOBITS.
  if (type == 0) type = SHT_PROGBITS;
  seg_info_type *info = seg_info(section);
  info->elf_type = type;
  if (type == SHT_NOBITS) info->flags |= SEGINFO_NO_CONTENTS;
  flagword flags = library_flags_of(elf_flags, type);
  // Applies to sections that take no memory at run time; a debug-named section with the "a" flag
  // is left out.
  if (!(flags & VEXA_SEC_ALLOC) &&
      (strncmp(name, ".debug", 6) == 0 || strncmp(name, ".zdebug", 7) == 0 || strncmp(name, ".note.gnu", 9) == 0))
    flags |= VEXA_SEC_ELF_OCTETS;
  vexa_set_section_flags(section, flags);
  if (flags & VEXA_SEC_MERGE) section->entsize = unsigned(entity_size);
  symbolS *same_name = symbol_by_name(name);
  // Reached with a symbol that was mentioned before under this section's name but has no
  // definition. A defined symbol, or one that is already a section symbol, is left alone.
  if (same_name != nullptr && !symbol_is_section_symbol(same_name) && !S_IS_DEFINED(same_name)) section_symbol(section);
  riscv_after_section_switch();
}

// Handles .section (push 0) and .pushsection (push 1). The operands are name, flag string, type
// and entity size, each optional after the name. They are gathered into locals first, and
// elf_switch_section is called once the statement has been read to its end.
void obj_elf_section(int push) {
  char *name = elf_section_name_operand();
  if (name == nullptr) return;
  symbolS *existing = symbol_by_name(name);
  // An ordinary symbol with a fixed definition blocks the name. A volatile or redefinable symbol,
  // or the symbol of an already open section, does not.
  if (existing != nullptr && !symbol_is_section_symbol(existing) && S_IS_DEFINED(existing) &&
      !S_IS_VOLATILE(existing) && !S_CAN_BE_REDEFINED(existing)) {
    quisk_error("section name '%s' already defined as another symbol", name);
    skip_line_rest();
    return;
  }
  unsigned type = 0;
  uint64_t elf_flags = 0;
  offsetT entity_size = 0;
  subsegT subsection = 0;
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    skip_blanks();
    // Only .pushsection takes a subsection number ahead of the flags: ".pushsection .text, 2,
    // "ax"" sets subsection to 2 and leaves the cursor on the quote.
    if (push && *line_scan_cursor >= '0' && *line_scan_cursor <= '9') {
      subsection = subsegT(parse_absolute_value());
      skip_blanks();
      if (*line_scan_cursor == ',') {
        ++line_scan_cursor;
        skip_blanks();
      }
    }
    if (*line_scan_cursor == '"') {
      int length;
      char *letters = take_c_string_operand(&length);
      if (letters == nullptr) return;
      // An unknown letter is reported and the loop goes on, so the remaining letters still take
      // effect.
      for (const char *p = letters; *p; ++p) {
        switch (*p) {
          case 'a': elf_flags |= SHF_ALLOC; break;
          case 'w': elf_flags |= SHF_WRITE; break;
          case 'x': elf_flags |= SHF_EXECINSTR; break;
          case 'M': elf_flags |= SHF_MERGE; break;
          case 'S': elf_flags |= SHF_STRINGS; break;
          case 'T': elf_flags |= SHF_TLS; break;
          case 'e': elf_flags |= SHF_EXCLUDE; break;
          case 'o': elf_flags |= SHF_LINK_ORDER; break;
          default:
            quisk_error("unrecognized .section attribute: want a,e,o,w,x,M,S,G,T or number");
            break;
        }
      }
      skip_blanks();
      if (*line_scan_cursor == ',') {
        ++line_scan_cursor;
        skip_blanks();
        if (*line_scan_cursor == '"' || *line_scan_cursor == '@' || *line_scan_cursor == '%') {
          char *word;
          if (*line_scan_cursor == '"') {
            int word_length;
            word = take_c_string_operand(&word_length);
            if (word == nullptr) return;
            type = elf_section_type_by_name(word, size_t(word_length));
          } else {
            // After "@" or "%" the word is read in place and has no NUL behind it, so its length
            // goes along to elf_section_type_by_name.
            ++line_scan_cursor;
            char *start = line_scan_cursor;
            while (is_part_of_name(*line_scan_cursor)) ++line_scan_cursor;
            type = elf_section_type_by_name(start, size_t(line_scan_cursor - start));
          }
          skip_blanks();
        }
        // The size operand is read when "M" or "S" was given. With "aMS",@progbits,1 the flags are
        // 0x2 | 0x10 | 0x20 = 0x32 and entity_size becomes 1.
        if ((elf_flags & (SHF_MERGE | SHF_STRINGS)) && *line_scan_cursor == ',') {
          ++line_scan_cursor;
          entity_size = parse_absolute_value();
          if (entity_size < 1) {
            quisk_warning("invalid merge / string entity size");
            // Without a usable entity size both flags are dropped, and the section is then opened
            // as an ordinary one.
            elf_flags &= ~uint64_t(SHF_MERGE | SHF_STRINGS);
          }
        } else if (elf_flags & SHF_MERGE) {
          if (is_end_of_stmt(*line_scan_cursor)) {
            quisk_warning("entity size for SHF_MERGE not specified");
            elf_flags &= ~uint64_t(SHF_MERGE | SHF_STRINGS);
          }
        } else if (elf_flags & SHF_STRINGS) {
          // Strings without a size operand count as one-byte characters.
          entity_size = 1;
        }
      }
    }
  }
  expect_line_end();
  elf_switch_section(name, type, elf_flags, entity_size, push != 0, subsection);
}

// Swaps the current place with the remembered one, so two .previous in a row end where they began.
void obj_elf_previous(int) {
  if (previous_section == nullptr) {
    quisk_warning(".previous without corresponding .section; ignored");
    expect_line_end();
    return;
  }
  // The target is copied to locals first because note_previous overwrites the pair with the place
  // being left.
  segT section = previous_section;
  subsegT subsection = previous_subsection;
  note_previous();
  subseg_set(section, subsection);
  riscv_after_section_switch();
  expect_line_end();
}

void obj_elf_popsection(int) {
  if (section_stack == nullptr) {
    quisk_warning(".popsection without corresponding .pushsection; ignored");
    expect_line_end();
    return;
  }
  section_stack_entry *top = section_stack;
  section_stack = top->next;
  // The saved pair is put back instead of calling note_previous, so .previous means again what it
  // meant before the matching .pushsection.
  previous_section = top->previous_section;
  previous_subsection = top->previous_subsection;
  subseg_set(top->section, top->subsection);
  free(top);
  riscv_after_section_switch();
  expect_line_end();
}

void obj_elf_subsection(int) {
  // Changing the subsection counts as a switch too: after ".subsection 1", .previous returns to
  // the old subsection of the same section.
  note_previous();
  offsetT subsection = parse_absolute_value();
  subseg_set(current_section, subsegT(subsection));
  riscv_after_section_switch();
  expect_line_end();
}

// s_text reads the operand and switches by itself, so the old place is noted before it and the
// target is told after it. obj_elf_data follows the same order.
void obj_elf_text(int argument) {
  note_previous();
  s_text(argument);
  riscv_after_section_switch();
}

void obj_elf_data(int argument) {
  note_previous();
  s_data(argument);
  riscv_after_section_switch();
}

void obj_elf_bss(int) {
  note_previous();
  offsetT subsection = parse_absolute_value();
  subseg_set(bss_section, subsegT(subsection));
  riscv_after_section_switch();
  expect_line_end();
}

void obj_elf_struct(int argument) {
  s_struct(argument);
  riscv_after_section_switch();
}

// ".lcomm name, size[, alignment]" in ELF takes an alignment in bytes.
void obj_elf_lcomm(int) { s_common_body(2, [](int, symbolS *s, addressT size) -> symbolS * {
    skip_blank();
    int power;
    if (*line_scan_cursor == ',') {
      // A negative result means the operand was bad; returning null drops the symbol without
      // reserving space.
      if ((power = parse_alignment_operand(true)) < 0) return nullptr;
    } else {
      // With no alignment operand the size decides, as a power of two capped at 3: 6 bytes give
      // power 2, a 4-byte boundary, and 100 bytes give power 3, an 8-byte boundary.
      power = size >= 8 ? 3 : size >= 4 ? 2 : size >= 2 ? 1 : 0;
    }
    bss_reserve_symbol(s, size, power);
    return s;
  });
}

// ".comm name, size[, alignment]": the alignment in bytes goes into the ELF
// value field; a symbol made ".local" before is allocated in .bss instead.
symbolS *elf_common_parse(int, symbolS *s, addressT size) {
  // This flag is what obj_elf_local sets, so .local has to come before .comm to have an effect
  // here.
  bool is_local = (symbol_get_asymbol(s)->flags & VEXA_SYM_LOCAL) != 0;
  addressT alignment = 0;
  skip_blank();
  if (*line_scan_cursor == ',') {
    // Looks beyond the comma without moving the cursor, because parse_alignment_operand below must
    // still find the comma there.
    char *after = line_scan_cursor + 1;
    while (*after == ' ') ++after;
    if (*after == '"') {
      char *word = after + 1;
      if (*word == '.') ++word;
      if ((strncmp(word, "bss\"", 4) == 0) || (strncmp(word, "data\"", 5) == 0)) {
        line_scan_cursor = strchr(word, '"') + 1;
        // A quoted segment name makes the symbol an ordinary common one, even after .local.
        is_local = false;
      } else {
        char *close = strchr(after + 1, '"');
        // The length covers both quotes, 5 for "foo" in quotes. If the closing quote is missing,
        // the rest of the text is shown.
        int length = close != nullptr ? int(close - after + 1) : int(strlen(after));
        quisk_error("bad .common segment %.*s", length, after);
        skip_line_rest();
        return nullptr;
      }
    } else {
      // The local form needs a power of two for bss_reserve_symbol, the common form plain bytes
      // for st_value: an operand of 16 becomes 4 or 16.
      int value = parse_alignment_operand(is_local);
      if (value < 0) return nullptr;
      alignment = addressT(value);
    }
  }
  if (is_local) {
    bss_reserve_symbol(s, size, int(alignment));
    S_CLEAR_EXTERNAL(s);
  } else {
    // For a common symbol the value holds the size, which leaves st_value in the ELF record to
    // carry the alignment. The cast is valid only for symbols of the output object, hence the
    // owner test.
    S_SET_VALUE(s, size);
    if (alignment != 0 && symbol_get_asymbol(s)->owner == output_object)
      reinterpret_cast<elf_symbol_record *>(symbol_get_asymbol(s))->internal.st_value = alignment;
    S_SET_EXTERNAL(s);
    S_SET_SEGMENT(s, vexa_com_section_ptr);
  }
  symbol_get_asymbol(s)->flags |= VEXA_SYM_OBJECT;
  return s;
}

void obj_elf_common(int) { s_common_body(0, elf_common_parse); }

// Applies one function to each name of a comma-separated list, creating symbols not seen before.
// The name is the caller's to free once the symbol has been found.
void symbol_binding_list(void (*apply)(symbolS *)) {
  for (;;) {
    char *name = read_directive_symbol_name();
    if (name == nullptr) return;
    apply(symbol_by_name_or_new(name));
    free(name);
    skip_blank();
    if (*line_scan_cursor != ',') break;
    ++line_scan_cursor;
    skip_blank();
    // A comma at the end is accepted: ".weak a," marks a and stops here.
    if (is_end_of_stmt(*line_scan_cursor)) break;
  }
  expect_line_end();
}

void obj_elf_weak(int) { symbol_binding_list(S_SET_WEAK); }
// Undoes an earlier .globl or .weak. The local flag it leaves is read later by elf_common_parse.
void obj_elf_local(int) {
  symbol_binding_list([](symbolS *s) {
    S_CLEAR_EXTERNAL(s);
    symbol_get_asymbol(s)->flags &= ~VEXA_SYM_WEAK;
    symbol_get_asymbol(s)->flags |= VEXA_SYM_LOCAL;
  });
}

}  // namespace

void elf_assembler_setup() {
  previous_section = nullptr;
  previous_subsection = 0;
  section_stack = nullptr;
}

// Frees levels of .pushsection that were not popped. The next pointer is read before its entry is
// freed.
void elf_assembler_teardown() {
  while (section_stack != nullptr) {
    section_stack_entry *next = section_stack->next;
    free(section_stack);
    section_stack = next;
  }
}

// For switches made outside this layer; it must be called while the old section is still current.
void elf_section_change_hook() { note_previous(); }

void elf_pseudo_table_add() {
  // Must be static, since pseudo_table_add stores pointers to the rows. This table is loaded
  // before the standard one and the first entry of a name wins, so .comm, .data, .text and the
  // others here replace the generic versions.
  static const pseudo_opS table[] = {
      {"comm", obj_elf_common, 0},
      {"common", obj_elf_common, 1},
      {"lcomm", obj_elf_lcomm, 0},
      {"local", obj_elf_local, 0},
      {"previous", obj_elf_previous, 0},
      {"section", obj_elf_section, 0},
      {"section.s", obj_elf_section, 0},
      {"sect", obj_elf_section, 0},
      {"sect.s", obj_elf_section, 0},
      {"pushsection", obj_elf_section, 1},
      {"popsection", obj_elf_popsection, 0},
      {"subsection", obj_elf_subsection, 0},
      {"weak", obj_elf_weak, 0},
      {"data", obj_elf_data, 0},
      {"offset", obj_elf_struct, 0},
      {"struct", obj_elf_struct, 0},
      {"text", obj_elf_text, 0},
      {"bss", obj_elf_bss, 0},
      {nullptr, nullptr, 0},
  };
  pseudo_table_add(table);
}

void elf_note_file_symbol(const char *) {}

// The ELF size a directive gave the symbol goes into its ELF record.
void elf_finish_symbol(symbolS *symbol, bool *punt) {
  *punt = false;
  // A size of 0 means that no directive gave one, and the record is then left as it is.
  if (symbol->elf_size == 0 || (symbol->flags & SYMBOL_LOCAL_FORM)) return;
  asymbol *bsym = symbol_get_asymbol(symbol);
  if (bsym->owner == output_object) reinterpret_cast<elf_symbol_record *>(bsym)->internal.st_size = valueT(symbol->elf_size);
}
