// ELF section directives: .section with its flag letters, types, entity
// sizes, groups, linked-to sections and unique ids; .pushsection,
// .popsection, .previous, .subsection, .bss, .attach_to_group; the section
// switch that creates or checks sections; and the section groups with their
// .group sections.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "assembler/config/obj_elf.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "vexa/elf/elf_data.h"

namespace {

enum elf_section_type : unsigned {
  SHT_PROGBITS_TYPE = 1, SHT_NOTE_TYPE = 7, SHT_NOBITS_TYPE = 8, SHT_INIT_ARRAY_TYPE = 14, SHT_FINI_ARRAY_TYPE = 15,
  SHT_PREINIT_ARRAY_TYPE = 16, SHT_GROUP_TYPE = 17,
};
enum elf_section_flag : uint64_t {
  FLAG_WRITE = 0x1, FLAG_ALLOC = 0x2, FLAG_EXECINSTR = 0x4, FLAG_MERGE = 0x10, FLAG_STRINGS = 0x20,
  FLAG_LINK_ORDER = 0x80, FLAG_GROUP = 0x200, FLAG_TLS = 0x400, FLAG_EXCLUDE = 0x80000000,
  FLAG_RETAIN = 0x200000, FLAG_MBIND = 0x1000000,
};
// Kept beside section_id so that "unique,0" differs from having no id at all: both have section_id
// 0, but only the first has this bit.
constexpr flagword LIBRARY_UNIQUE_ID = 0x100000;

// Length of the statement text from `start`, for messages that quote the
// rest of the line (the buffer goes on past it).
int rest_of_statement_length(const char *start) {
  // Returns an int because the callers pass it as the precision of "%.*s".
  const char *end = start;
  while (!is_end_of_stmt(*end)) ++end;
  return int(end - start);
}

// What a directive asks for beyond the name. Two sections may share a name as long as something
// here differs, so a zeroed match stands for a plain section without group, id or linked-to
// symbol.
struct section_match {
  const char *group_name;
  const char *linked_to_symbol_name;
  uint32_t section_id;
  uint32_t info;
  uint64_t os_flags;
  flagword library_flags;
};

// What the ELF layer keeps per section besides the library's data.
struct section_extra {
  // Holds the symbol's name rather than the symbol, because it may be defined later in the input;
  // elf_set_linked_to_sections looks it up at the end.
  const char *linked_to_symbol_name;
  uint32_t section_id;
  uint32_t info;
  uint64_t os_flags;
  flagword match_flags;
};
// Filled only when elf_switch_section creates a section. A section made elsewhere has no entry,
// and section_match_equal then compares it as if all these fields were zero.
std::unordered_map<const asection *, section_extra> section_extras;

// The place .previous returns to. Null means no section has been recorded yet, and .previous then
// only warns.
segT previous_section;
subsegT previous_subsection;

// One .pushsection level. It saves the previous place as well as the current one, so that after
// .popsection a .previous behaves as it did before the push.
struct section_stack_entry {
  section_stack_entry *next;
  segT section;
  subsegT subsection;
  segT previous_section;
  subsegT previous_subsection;
};
section_stack_entry *section_stack;

// The first (most recently added) member of each group, and the group of a name.
std::vector<asection *> section_groups;
// Maps a group name to its index in section_groups. The index stays valid when a newer member
// becomes the head, because the head is replaced in its slot.
std::unordered_map<std::string, size_t> group_index;
// Runs parallel to section_groups: entry i is the .group section for the member list at index i.
std::vector<asection *> group_sections;

// Two nulls are equal and a null never equals a string, so a section without a group cannot match
// a request that names one.
bool strings_equal(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

const char *group_name_of(const asection *section) {
  elf_section_extra *extra = elf_section_extra_of(section);
  return extra != nullptr ? extra->group.name : nullptr;
}

// Decides whether a section already seen is the one being asked for; the caller has matched the
// name. Of the os_flags only FLAG_RETAIN counts, so ".foo" with R and ".foo" without it are two
// sections. Type and ordinary flags are left out on purpose of the lookup: a difference there is
// reported by elf_switch_section instead of creating a second section.
bool section_match_equal(const asection *section, const section_match &match) {
  auto found = section_extras.find(section);
  section_extra none{};
  const section_extra &e = found != section_extras.end() ? found->second : none;
  return strings_equal(group_name_of(section), match.group_name) && e.info == match.info &&
         (e.os_flags & FLAG_RETAIN) == (match.os_flags & FLAG_RETAIN) &&
         (e.match_flags & LIBRARY_UNIQUE_ID) == (match.library_flags & LIBRARY_UNIQUE_ID) &&
         e.section_id == match.section_id && strings_equal(e.linked_to_symbol_name, match.linked_to_symbol_name);
}

// Looks for a member with this name and match in the group's list. index_out tells the two kinds
// of failure apart: null means the group itself is unknown, non-null means the group exists but
// lacks the section. section_group_add takes that pointer to choose between extending and
// creating. match.group_name must not be null.
asection *section_group_find(const section_match &match, const char *name, size_t **index_out) {
  *index_out = nullptr;
  auto found = group_index.find(match.group_name);
  if (found == group_index.end()) return nullptr;
  *index_out = &found->second;
  for (asection *member = section_groups[found->second]; member != nullptr;
       member = elf_section_extra_of(member)->next_in_group) {
    if (strcmp(member->name, name) == 0 && section_match_equal(member, match)) return member;
    // Ends the walk if the list closes on its head, as well as on the null that ends an open one.
    if (elf_section_extra_of(member)->next_in_group == section_groups[found->second]) break;
  }
  return nullptr;
}

// With an index, the section becomes the new head and links to the old one; adding A, B, C gives
// the list C, B, A. Without one, a new group starts with this section as its sole member.
void section_group_add(const section_match &match, asection *section, size_t *index) {
  if (index != nullptr) {
    elf_section_extra_of(section)->next_in_group = section_groups[*index];
    section_groups[*index] = section;
    return;
  }
  size_t next = section_groups.size();
  // Makes room 128 groups at a time: the request is for 128 slots when the list is empty and for
  // 256 when 128 are in use.
  if (next % 128 == 0) section_groups.reserve(next + 128);
  section_groups.push_back(section);
  group_index.emplace(match.group_name, next);
}

// Translates ELF flags into the library's. The write bit is inverted, since the library marks what
// is read-only. For example 0x3 (write and alloc) with type progbits gives RELOC, ALLOC and LOAD;
// with nobits LOAD is left out, as there are no file bytes to load.
flagword library_flags_of(uint64_t elf_flags, unsigned type, bool linkonce) {
  flagword flags = VEXA_SEC_RELOC;
  if (!(elf_flags & FLAG_WRITE)) flags |= VEXA_SEC_READONLY;
  if (elf_flags & FLAG_ALLOC) {
    flags |= VEXA_SEC_ALLOC;
    if (type != SHT_NOBITS_TYPE) flags |= VEXA_SEC_LOAD;
  }
  if (elf_flags & FLAG_EXECINSTR) flags |= VEXA_SEC_CODE;
  if (elf_flags & FLAG_MERGE) flags |= VEXA_SEC_MERGE;
  if (elf_flags & FLAG_STRINGS) flags |= VEXA_SEC_STRINGS;
  if (elf_flags & FLAG_TLS) flags |= VEXA_SEC_THREAD_LOCAL;
  if (elf_flags & FLAG_EXCLUDE) flags |= VEXA_SEC_EXCLUDE;
  if (linkonce) flags |= VEXA_SEC_LINK_ONCE;
  return flags;
}

bool name_has_prefix(const char *name, const char *prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

// Gates the flags R and d, and the operating system bits of numeric flags, by the output's ABI
// number.
bool os_abi_extensions_allowed() {
  unsigned osabi = unsigned(elf_backend_of(output_object)->osabi);
  return osabi == 0 || osabi == 3 || osabi == 9;
}

// Makes the named section current, creating it if no section fits the match, and reconciles the
// requested type and flags with the target's special sections and with an earlier declaration. A
// type of 0 and flags of 0 mean "not given", so a bare ".section .foo" returns to an existing
// section without complaint. The name and the strings in the match are stored by pointer and must
// outlive the call.
void elf_switch_section(const char *name, unsigned type, uint64_t elf_flags, offsetT entity_size,
                        const section_match &match, bool linkonce, bool push, subsegT subsection) {
  if (push) {
    // The push must come before elf_remember_previous, which overwrites the previous place that
    // this entry saves. The entry is released by .popsection or by elf_groups_teardown.
    auto *entry = static_cast<section_stack_entry *>(checked_malloc(sizeof(section_stack_entry)));
    *entry = {section_stack, current_section, current_subsection, previous_section, previous_subsection};
    section_stack = entry;
  }
  elf_remember_previous();
  asection *existing = nullptr;
  size_t *group = nullptr;
  if (match.group_name != nullptr) {
    existing = section_group_find(match, name, &group);
  } else {
    // Through the section table's name hash: compiler output with a section
    // per function names tens of thousands of them.
    existing = vexa_find_section_by_name_if(
        output_object, name,
        [](vexa *, asection *s, void *data) { return section_match_equal(s, *static_cast<const section_match *>(data)); },
        const_cast<section_match *>(&match));
  }
  segT section;
  if (existing != nullptr) {
    section = existing;
    subseg_set(section, subsection);
  } else {
    // Opens a new section even if the name is in use, since the lookup above has shown that no
    // section of that name fits this match.
    section = subseg_open_unique(name, subsection);
    if (match.group_name != nullptr) section_group_add(match, section, group);
  }
  const elf_special_section *special = elf_backend_of(output_object)->special_section_lookup(output_object, section);
  if (special != nullptr) {
    // An omitted type is taken from the special section. A conflicting one is overruled for a
    // section that already exists and for the three array types; otherwise the requested type
    // stays, with a warning below 0x70000000 unless the special type is a note.
    if (type == 0) {
      type = special->type;
    } else if (type != special->type) {
      if (existing != nullptr || special->type == SHT_INIT_ARRAY_TYPE || special->type == SHT_FINI_ARRAY_TYPE ||
          special->type == SHT_PREINIT_ARRAY_TYPE) {
        quisk_warning("ignoring incorrect section type for %s", name);
        type = special->type;
      } else if (type < 0x70000000 && special->type != SHT_NOTE_TYPE) {
        quisk_warning("setting incorrect section type for %s", name);
      }
    }
    if (existing == nullptr) {
      // Requested bits that the special section does not have. The mask leaves out 0x80 (link
      // order) and everything from bit 20 up, so R, d and e do not count as stray. With special
      // attributes 0x2 and a request of 0x3, the stray bit is 0x1.
      uint64_t stray = elf_flags & ~special->attr & 0xfff7f;
      if (stray != 0) {
        // FLAG_RETAIN is taken out before the exact comparisons below, so that adding R does not
        // turn an accepted combination into a warning.
        uint64_t g = os_abi_extensions_allowed() ? elf_flags & ~uint64_t(FLAG_RETAIN) : elf_flags;
        size_t prefix = size_t(special->prefix_length);
        // Deviations accepted with the special attributes added: a note section with just alloc or
        // just execinstr, and a dotted name after the prefix of a -2 entry, provided the extra
        // flags are limited to merge and strings.
        if ((special->type == SHT_NOTE_TYPE && (g == FLAG_ALLOC || g == FLAG_EXECINSTR)) ||
            (special->suffix_length == -2 && name[prefix] == '.' &&
             (g & ~(special->attr | FLAG_MERGE | FLAG_STRINGS)) == 0)) {
          elf_flags |= special->attr;
        } else if ((g == FLAG_ALLOC && (strcmp(name, ".interp") == 0 || strcmp(name, ".strtab") == 0 ||
                                        strcmp(name, ".symtab") == 0)) ||
                   (g == FLAG_EXECINSTR && strcmp(name, ".note.GNU-stack") == 0)) {
        } else {
          // A group member may deviate without a warning; in either case the requested flags stand
          // as they are.
          if (match.group_name == nullptr) quisk_warning("setting incorrect section attributes for %s", name);
        }
      } else {
        elf_flags |= special->attr;
      }
    }
  }
  flagword flags = library_flags_of(elf_flags, type, linkonce);
  // Debug and note sections are marked by name, but only while they are not allocated. The test
  // for a leading dot spares other names the prefix comparisons.
  if (!(flags & VEXA_SEC_ALLOC) && name[0] == '.' &&
      (name_has_prefix(name, ".debug") || name_has_prefix(name, ".zdebug") ||
       name_has_prefix(name, ".gnu.debuglto_.debug_") || name_has_prefix(name, ".gnu.linkonce.wi.") ||
       name_has_prefix(name, ".gnu.build.attributes") || name_has_prefix(name, ".note.gnu")))
    flags |= VEXA_SEC_ELF_OCTETS;
  seg_info_type *info = seg_info(section);
  elf_section_extra *extra = elf_section_extra_of(section);
  if (existing == nullptr) {
    // With no type from the directive or the special section, the library derives one from the
    // flags, so the type is settled before it is stored in both places.
    if (type == 0) type = vexa_elf_section_type_for_flags(flags);
    info->elf_type = type;
    extra->own_header.sh_type = type;
    // The group bit is kept out of the stored flags. A later "+" or "-" that copies them therefore
    // does not bring in membership by itself; G or ? has to ask for it.
    extra->own_header.sh_flags = elf_flags & ~uint64_t(FLAG_GROUP);
    extra->own_header.sh_info = match.info;
    if (type == SHT_NOBITS_TYPE) info->flags |= SEGINFO_NO_CONTENTS;
    section_extras[section] = section_extra{match.linked_to_symbol_name, match.section_id, match.info,
                                            match.os_flags, match.library_flags};
    vexa_set_section_flags(section, flags | match.library_flags);
    if (flags & (VEXA_SEC_MERGE | VEXA_SEC_STRINGS)) section->entsize = unsigned(entity_size);
    extra->group.name = match.group_name;
    symbolS *same_name = symbol_by_name(name);
    // An ordinary symbol may already carry the section's name, for example from an earlier
    // reference. It is given the value zero and the section's library symbol, so that those
    // references mean the section. Otherwise the section symbol itself is entered in the hash.
    if (same_name != nullptr && !symbol_is_section_symbol(same_name)) {
      expressionS zero{};
      zero.op = OP_CONSTANT;
      symbol_store_value_expr(same_name, &zero);
      same_name->bsym = section->symbol;
    } else {
      symbol_hash_add(section_symbol(section));
    }
  } else {
    if (type != 0 && type != info->elf_type && info->elf_type != 0) {
      if (special != nullptr) quisk_warning("ignoring changed section type for %s", name);
      else quisk_error("changed section type for %s", name);
    }
    // Flags are compared only if some were given, and only in the library bits of the mask. Any
    // disagreement is a warning for a special section, where the old attributes stay, and an error
    // for others.
    if (elf_flags != 0) {
      const flagword compared = 0x183841b;
      if ((flags & compared) == (section->flags & compared)) {
        extra->own_header.sh_flags = elf_flags & ~uint64_t(FLAG_GROUP);
        // An entity size of 0 means none was given and is not held against the size set when the
        // section was created.
        if ((flags & (VEXA_SEC_MERGE | VEXA_SEC_STRINGS)) && entity_size != 0 &&
            unsigned(entity_size) != section->entsize)
          quisk_error("changed section entity size for %s", name);
      } else if (special != nullptr) {
        quisk_warning("ignoring changed section attributes for %s", name);
      } else {
        quisk_error("changed section attributes for %s", name);
      }
    }
  }
  riscv_after_section_switch();
}

// Reads a quoted string, or a bare word that ends at a blank, a comma or the end of the statement.
// On null the rest of the line has already been skipped, so a caller can simply return. On success
// the cursor stands past any blanks, ready for comma_here.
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
    char *start = line_scan_cursor;
    while (!is_end_of_stmt(*line_scan_cursor) && *line_scan_cursor != '\t' && *line_scan_cursor != ' ' &&
           *line_scan_cursor != ',')
      ++line_scan_cursor;
    if (line_scan_cursor == start) {
      quisk_error("missing name");
      skip_line_rest();
      return nullptr;
    }
    // Copied out of the line buffer with one extra byte for the terminator, because section and
    // group names are kept by pointer long after this line is gone.
    name = static_cast<char *>(
        notes_memdup(start, size_t(line_scan_cursor - start), size_t(line_scan_cursor - start) + 1));
  }
  if (sectname_subst_option && current_section != nullptr) {
    std::string text = name;
    size_t at;
    // With the option on, %S becomes the current section's name: in .text, ".rodata%S" gives
    // ".rodata.text". The loop ends at the first percent sign that is not followed by S.
    while ((at = text.find('%')) != std::string::npos && text.compare(at, 2, "%S") == 0)
      text.replace(at, 2, current_section->name);
    name = notes_strdup(text.c_str());
  }
  skip_blanks();
  return name;
}

// The word may run on into the rest of the line, so names must match in length as well as in
// characters. Numbers are read with base 0, so "0x7" gives 7. An unknown word warns and returns 0,
// which elf_switch_section treats as no type given.
unsigned elf_section_type_by_name(const char *word, size_t length) {
  struct named_type {
    const char *name;
    unsigned type;
  };
  static const named_type types[] = {{"note", SHT_NOTE_TYPE},           {"nobits", SHT_NOBITS_TYPE},
                                     {"progbits", SHT_PROGBITS_TYPE},   {"init_array", SHT_INIT_ARRAY_TYPE},
                                     {"fini_array", SHT_FINI_ARRAY_TYPE}, {"preinit_array", SHT_PREINIT_ARRAY_TYPE}};
  for (const named_type &t : types)
    if (strlen(t.name) == length && strncmp(word, t.name, length) == 0) return t.type;
  if (length > 0 && word[0] >= '0' && word[0] <= '9') {
    char *end;
    unsigned long value = strtoul(word, &end, 0);
    if (end != word + length) quisk_warning("extraneous characters at end of numeric section type");
    return unsigned(value);
  }
  quisk_warning("unrecognized section type");
  return 0;
}

// A word of letters, digits, "_" and "." after an optional "@" or "%".
size_t word_length(const char *p) {
  size_t n = 0;
  while (is_part_of_name(p[n]) || (p[n] >= '0' && p[n] <= '9')) ++n;
  return n;
}

// Steps over a comma and the blanks around it. When it returns false only blanks have been
// consumed, so the optional fields of .section can each try it in turn.
bool comma_here() {
  skip_blanks();
  if (*line_scan_cursor != ',') return false;
  ++line_scan_cursor;
  skip_blanks();
  return true;
}

}  // namespace

// Has to run before the current section changes; called afterwards it would record the new place
// and .previous would go nowhere.
void elf_remember_previous() {
  previous_section = current_section;
  previous_subsection = current_subsection;
}

// Does not record the previous place. Callers do that first, or, as .popsection does, restore it
// themselves.
void elf_switch_to_section(segT section, subsegT subsection) {
  subseg_set(section, subsection);
  riscv_after_section_switch();
}

// Handles .section, and .pushsection when push is non-zero. Fields are read in a fixed order:
// flags, type, entity size, linked-to, group, mbind info, unique id; those tied to a flag are
// looked for only if it is set. For .foo,"aMSG",@progbits,1,g,comdat,unique,7 the flags become
// 0x232, the type 1, the entity size 1, the group g with linkonce set, and the id 7.
void obj_elf_section(int push) {
  char *name = elf_section_name_operand();
  if (name == nullptr) return;
  symbolS *existing = symbol_by_name(name);
  // A label or other fixed definition of this name blocks the section, because elf_switch_section
  // would overwrite that symbol's value. Symbols that are undefined, volatile or redefinable may
  // still be taken over.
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
  section_match match{};
  bool linkonce = false;
  bool inherit = false;
  bool take_current_group = false;
  uint64_t linked_index = 0;
  bool have_linked_index = false;
  segT current = current_section;
  elf_section_extra *current_extra = current != nullptr ? elf_section_extra_of(current) : nullptr;
  if (comma_here()) {
    // Only the push form takes a subsection number before the flags, as in .pushsection
    // .foo,2,"aw".
    if (push && *line_scan_cursor >= '0' && *line_scan_cursor <= '9') {
      subsection = subsegT(parse_absolute_value());
      comma_here();
    }
    if (*line_scan_cursor == '"') {
      int length;
      char *letters = take_c_string_operand(&length);
      if (letters == nullptr) return;
      bool removing = false;
      for (const char *p = letters; *p; ++p) {
        switch (*p) {
          case 'a':
            elf_flags |= FLAG_ALLOC;
            // A lower-case m counts only straight after a, and s only after that m: "ams" sets
            // alloc, merge and strings, 0x32. Anywhere else these letters are rejected.
            if (p[1] == 'm') {
              elf_flags |= FLAG_MERGE;
              ++p;
              if (p[1] == 's') {
                elf_flags |= FLAG_STRINGS;
                ++p;
              }
            }
            break;
          case 'e': elf_flags |= FLAG_EXCLUDE; break;
          case 'o': elf_flags |= FLAG_LINK_ORDER; break;
          case 'w': elf_flags |= FLAG_WRITE; break;
          case 'x': elf_flags |= FLAG_EXECINSTR; break;
          case 'M': elf_flags |= FLAG_MERGE; break;
          case 'S': elf_flags |= FLAG_STRINGS; break;
          case 'G': elf_flags |= FLAG_GROUP; break;
          case 'T': elf_flags |= FLAG_TLS; break;
          case 'R': match.os_flags |= FLAG_RETAIN; break;
          case 'd': match.os_flags |= FLAG_MBIND; break;
          case '?': take_current_group = true; break;
          // A sign is accepted only as the first character, where it makes the letters a change to
          // the current section's flags. Later in the string it falls through to the fatal error.
          case '+': case '-':
            if (p == letters) {
              inherit = true;
              removing = *p == '-';
              break;
            }
            [[fallthrough]];
          default:
            if (*p >= '0' && *p <= '9') {
              char *end;
              uint64_t bits = strtoull(p, &end, 0);
              elf_flags |= bits;
              // Bits 20 to 27 of a number are also noted as OS flags, so writing 0x200000 has the
              // same effect on matching as the letter R.
              if (os_abi_extensions_allowed() || elf_backend_of(output_object)->osabi == 255)
                match.os_flags |= bits & 0x0ff00000;
              // The loop's own increment then lands on the first character after the number.
              p = end - 1;
              break;
            }
            quisk_fatal_error("%s", "unrecognized .section attribute: want a,e,o,w,x,M,S,G,T or number");
        }
      }
      if (inherit && current_extra != nullptr) {
        uint64_t base = current_extra->own_header.sh_flags;
        // With stored flags 0x3, "-w" leaves 0x2 and "+x" gives 0x7. The type is inherited too,
        // but an explicit type read below replaces it.
        elf_flags = removing ? base & ~elf_flags : base | elf_flags;
        type = current_extra->own_header.sh_type;
      }
      if (comma_here()) {
        if (*line_scan_cursor == '"') {
          int word_len;
          char *word = take_c_string_operand(&word_len);
          if (word == nullptr) return;
          type = elf_section_type_by_name(word, size_t(word_len));
        } else if (*line_scan_cursor == '@' || *line_scan_cursor == '%') {
          ++line_scan_cursor;
          size_t n = word_length(line_scan_cursor);
          type = elf_section_type_by_name(line_scan_cursor, n);
          line_scan_cursor += n;
        }
        bool entity_comma = false;
        if (elf_flags & (FLAG_MERGE | FLAG_STRINGS)) {
          if (comma_here()) {
            entity_comma = true;
            // An empty field, two commas in a row, keeps the inherited entity size. The second
            // comma is left in place to introduce the next field.
            if (inherit && *line_scan_cursor == ',' && current != nullptr && (current->flags & VEXA_SEC_MERGE)) {
              entity_size = current->entsize;
            } else if (is_end_of_stmt(*line_scan_cursor)) {
              quisk_remark("missing merge / string entity size, 1 assumed");
              entity_size = 1;
            } else {
              entity_size = parse_absolute_value();
              // A size below 1 cannot describe entities, so merge and strings are dropped and the
              // section is treated as an ordinary one.
              if (entity_size < 1) {
                quisk_warning("invalid merge / string entity size");
                elf_flags &= ~uint64_t(FLAG_MERGE | FLAG_STRINGS);
                entity_size = 0;
              }
            }
          }
        }
        if (!entity_comma && (elf_flags & (FLAG_MERGE | FLAG_STRINGS))) {
          if (inherit && current != nullptr && (current->flags & VEXA_SEC_MERGE)) {
            entity_size = current->entsize;
          } else if (elf_flags & FLAG_MERGE) {
            // Merging needs a size, so without one both flags go. Strings alone can fall back to
            // one-byte characters.
            quisk_warning("entity size for SHF_MERGE not specified");
            elf_flags &= ~uint64_t(FLAG_MERGE | FLAG_STRINGS);
          } else {
            entity_size = 1;
          }
        }
        if ((elf_flags & (FLAG_MERGE | FLAG_STRINGS)) && type == SHT_NOBITS_TYPE)
          quisk_warning("bogus SHF_MERGE / SHF_STRINGS for SHT_NOBITS section");
        if (elf_flags & FLAG_LINK_ORDER) {
          if (comma_here()) {
            // A number is a header index, applied after the switch; anything else is a symbol
            // name, copied to notes memory because the returned string is freed here.
            if (*line_scan_cursor >= '0' && *line_scan_cursor <= '9') {
              linked_index = uint64_t(parse_absolute_value());
              have_linked_index = true;
            } else {
              char *linked = read_directive_symbol_name();
              if (linked != nullptr) {
                match.linked_to_symbol_name = notes_strdup(linked);
                free(linked);
              }
            }
          }
        }
        if (elf_flags & FLAG_GROUP) {
          if (take_current_group) quisk_warning("? section flag ignored with G present");
          if (comma_here()) {
            // An empty group field with "+" or "-" reuses the current section's group, along with
            // its link-once state.
            if (inherit && *line_scan_cursor == ',' && current_extra != nullptr && current_extra->group.name != nullptr) {
              match.group_name = current_extra->group.name;
              linkonce = (current->flags & VEXA_SEC_LINK_ONCE) != 0;
            } else {
              char *group_name = elf_section_name_operand();
              if (group_name == nullptr) {
                elf_flags &= ~uint64_t(FLAG_GROUP);
              } else {
                match.group_name = group_name;
                if (*line_scan_cursor == ',') {
                  ++line_scan_cursor;
                  skip_blank();
                  if (strncmp(line_scan_cursor, "comdat", 6) == 0 && !is_part_of_name(line_scan_cursor[6])) {
                    line_scan_cursor += 6;
                    linkonce = true;
                  }
                } else {
                  // Without a comma after the group name, link-once is decided by the section's
                  // name prefix alone.
                  linkonce = name_has_prefix(name, ".gnu.linkonce");
                }
              }
            }
          } else if (inherit && current_extra != nullptr && current_extra->group.name != nullptr) {
            match.group_name = current_extra->group.name;
            linkonce = (current->flags & VEXA_SEC_LINK_ONCE) != 0;
          } else {
            quisk_warning("group name for SHF_GROUP not specified");
            elf_flags &= ~uint64_t(FLAG_GROUP);
          }
        } else if (take_current_group && current_extra != nullptr && current_extra->group.name != nullptr) {
          match.group_name = current_extra->group.name;
          linkonce = (current->flags & VEXA_SEC_LINK_ONCE) != 0;
        }
        // The comma is consumed even if no digit follows, which is why the check for "unique"
        // below accepts the word both with and without a comma before it.
        if ((match.os_flags & FLAG_MBIND) && comma_here() && *line_scan_cursor >= '0' && *line_scan_cursor <= '9') {
          char *start = line_scan_cursor;
          offsetT value = parse_absolute_value();
          if (valueT(value) == 0xffffffff) {
            quisk_warning("unsupported mbind section info: %.*s", rest_of_statement_length(start), start);
            value = 0;
          }
          match.info = uint32_t(value);
        }
        skip_blanks();
        if (*line_scan_cursor == ',' && strncmp(line_scan_cursor + 1, "unique", 6) == 0) {
          ++line_scan_cursor;
        }
        skip_blanks();
        if (strncmp(line_scan_cursor, "unique", 6) == 0 && !is_part_of_name(line_scan_cursor[6])) {
          line_scan_cursor += 6;
          if (comma_here()) {
            char *start = line_scan_cursor;
            offsetT id = parse_absolute_value();
            if (valueT(id) > 0xffffffff) {
              quisk_error("unsupported section id: %.*s", rest_of_statement_length(start), start);
            } else {
              match.section_id = uint32_t(id);
              // The bit is set along with the id, so that an id of 0 still names a section of its
              // own.
              match.library_flags |= LIBRARY_UNIQUE_ID;
            }
          }
        }
      } else {
        // No type was given, so there is no field for an entity size either. Merge survives only
        // if the size can be inherited from a mergeable current section; strings alone gets size
        // 1.
        if ((elf_flags & FLAG_MERGE) && !(inherit && current != nullptr && (current->flags & VEXA_SEC_MERGE))) {
          quisk_warning("entity size for SHF_MERGE not specified");
          elf_flags &= ~uint64_t(FLAG_MERGE | FLAG_STRINGS);
        } else if (elf_flags & (FLAG_MERGE | FLAG_STRINGS)) {
          entity_size = inherit && current != nullptr ? current->entsize : 1;
        }
        if ((elf_flags & FLAG_GROUP)) {
          if (inherit && current_extra != nullptr && current_extra->group.name != nullptr) {
            match.group_name = current_extra->group.name;
            linkonce = (current->flags & VEXA_SEC_LINK_ONCE) != 0;
          } else {
            quisk_warning("group name for SHF_GROUP not specified");
            elf_flags &= ~uint64_t(FLAG_GROUP);
          }
        } else if (take_current_group && current_extra != nullptr && current_extra->group.name != nullptr) {
          match.group_name = current_extra->group.name;
          linkonce = (current->flags & VEXA_SEC_LINK_ONCE) != 0;
        }
      }
      if (match.os_flags & FLAG_RETAIN) match.os_flags |= FLAG_RETAIN;
    }
  }
  expect_line_end();
  // OS flags reach the section header only here and only under a permitted ABI, where the output
  // file is marked as using them too. Otherwise an error is reported and the header goes without
  // them.
  if (match.os_flags & (FLAG_MBIND | FLAG_RETAIN)) {
    if ((match.os_flags & FLAG_MBIND) && !(elf_flags & FLAG_ALLOC))
      quisk_error("SHF_ALLOC isn't set for GNU_MBIND section: %s", name);
    if (os_abi_extensions_allowed()) {
      if (match.os_flags & FLAG_MBIND) elf_data_of(output_object)->bits |= ELF_FILE_HAS_GNU_MBIND;
      if (match.os_flags & FLAG_RETAIN) elf_data_of(output_object)->bits |= ELF_FILE_HAS_GNU_RETAIN;
      elf_flags |= match.os_flags;
    } else {
      quisk_error("%s section is supported only by Quarn and FreeBSD targets",
                  (match.os_flags & FLAG_MBIND) ? "GNU_MBIND" : "GNU_RETAIN");
    }
  }
  elf_switch_section(name, type, elf_flags, entity_size, match, linkonce, push != 0, subsection);
  // Waits for the switch, because current_section is the section being declared only from here on.
  if (have_linked_index) {
    elf_section_extra *extra = elf_section_extra_of(current_section);
    extra->own_header.sh_flags |= FLAG_LINK_ORDER;
    extra->own_header.sh_link = uint32_t(linked_index);
  }
}

void obj_elf_previous(int) {
  if (previous_section == nullptr) {
    quisk_warning(".previous without corresponding .section; ignored");
    expect_line_end();
    return;
  }
  // Copied first, since elf_remember_previous overwrites both variables. With A current and B
  // previous the result is B current and A previous, so repeating .previous alternates between the
  // two.
  segT section = previous_section;
  subsegT subsection = previous_subsection;
  elf_remember_previous();
  elf_switch_to_section(section, subsection);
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
  // Both places come back as they were at the push, and the entry is freed only after its fields
  // have been read.
  previous_section = top->previous_section;
  previous_subsection = top->previous_subsection;
  segT section = top->section;
  subsegT subsection = top->subsection;
  free(top);
  elf_switch_to_section(section, subsection);
  expect_line_end();
}

void obj_elf_subsection(int) {
  // The section stays the same but its old subsection is recorded: after .subsection 2 from
  // subsection 0, .previous goes back to 0.
  elf_remember_previous();
  offsetT subsection = parse_absolute_value();
  elf_switch_to_section(current_section, subsegT(subsection));
  expect_line_end();
}

// The generic handler does the switching, so the ELF work is wrapped around it: record the old
// place first, tell the target afterwards.
void obj_elf_text(int argument) {
  elf_remember_previous();
  s_text(argument);
  riscv_after_section_switch();
}

void obj_elf_data(int argument) {
  elf_remember_previous();
  s_data(argument);
  riscv_after_section_switch();
}

void obj_elf_bss(int) {
  elf_remember_previous();
  offsetT subsection = is_end_of_stmt(*line_scan_cursor) ? 0 : parse_absolute_value();
  elf_switch_to_section(bss_section, subsegT(subsection));
  expect_line_end();
}

void obj_elf_struct(int argument) {
  elf_remember_previous();
  s_struct(argument);
  riscv_after_section_switch();
}

// Puts the current section into a group after its creation. If it already has one, that group
// stays: the same name again is accepted silently, a different one gives a warning.
void obj_elf_attach_to_group(int) {
  char *name = elf_section_name_operand();
  if (name == nullptr) {
    quisk_warning("group name not parseable");
    return;
  }
  elf_section_extra *extra = elf_section_extra_of(current_section);
  if (extra->group.name != nullptr) {
    if (strcmp(extra->group.name, name) != 0)
      quisk_warning("section %s already has a group (%s)", current_section->name, extra->group.name);
    expect_line_end();
    return;
  }
  extra->group.name = name;
  extra->own_header.sh_flags |= FLAG_GROUP;
  section_match match{};
  match.group_name = name;
  // Carries over the traits the section was created with, so that the group lookup compares it on
  // equal terms with the members already listed.
  auto found = section_extras.find(current_section);
  if (found != section_extras.end()) {
    match.linked_to_symbol_name = found->second.linked_to_symbol_name;
    match.section_id = found->second.section_id;
    match.info = found->second.info;
    match.os_flags = found->second.os_flags;
    match.library_flags = found->second.match_flags;
  }
  size_t *index;
  if (section_group_find(match, current_section->name, &index) == nullptr) section_group_add(match, current_section, index);
  expect_line_end();
}

void elf_section_change_hook() { elf_remember_previous(); }

// Creates one .group section for each group and points every member at it. It uses the final
// member lists, so no group may be added between this and elf_finish_file_after_relocs.
void elf_symtab_fixup() {
  group_sections.assign(section_groups.size(), nullptr);
  for (size_t i = 0; i < section_groups.size(); ++i) {
    asection *first = section_groups[i];
    const char *group_name = elf_section_extra_of(first)->group.name;
    flagword flags = VEXA_SEC_READONLY | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_IN_MEMORY | VEXA_SEC_GROUP;
    bool first_member = true;
    for (asection *member = first; member != nullptr; member = elf_section_extra_of(member)->next_in_group) {
      // The group is link-once if any member is. When the first member has the flag, it is adopted
      // quietly; a later member that differs from the state so far, in either direction, brings
      // the warning and ends the scan.
      if ((member->flags & VEXA_SEC_LINK_ONCE) != (flags & VEXA_SEC_LINK_ONCE)) {
        flags |= VEXA_SEC_LINK_ONCE;
        if (!first_member) {
          quisk_warning("assuming all members of group `%s' are COMDAT", group_name);
          break;
        }
      }
      first_member = false;
    }
    segT saved = current_section;
    subsegT saved_sub = current_subsection;
    segT group = subseg_open_unique(".group", 0);
    if (!vexa_set_section_flags(group, flags))
      quisk_fatal_error("can't create group: %s", vexa_error_text(vexa_current_error()));
    elf_section_extra *group_extra = elf_section_extra_of(group);
    group_extra->own_header.sh_type = SHT_GROUP_TYPE;
    seg_info(group)->elf_type = SHT_GROUP_TYPE;
    // A power of two, so 2 means four-byte alignment, matching the four-byte words counted in
    // elf_finish_file_after_relocs.
    group->alignment_power = 2;
    group_extra->next_in_group = first;
    for (asection *member = first; member != nullptr; member = elf_section_extra_of(member)->next_in_group)
      elf_section_extra_of(member)->group_section = group;
    symbolS *symbol = symbol_by_name(group_name);
    // The group's signature symbol. If the name has no symbol in the chain, a local one is made at
    // the start of the new .group section.
    if (symbol == nullptr || !symbol_chain_contains(symbol)) {
      symbol = symbol_make_at(group_name, current_section, current_frag, 0);
      elf_mark_symbol_local(symbol);
      symbol_hash_add(symbol);
    }
    group_extra->group.symbol = symbol_get_asymbol(symbol);
    symbol_note_reloc_use(symbol);
    group_sections[i] = group;
    // Creating the .group section moved the current place, so it is put back before the next
    // group.
    if (saved != nullptr) subseg_switch_quiet(saved, saved_sub);
  }
}

void elf_finish_file_after_relocs() {
  for (size_t i = 0; i < group_sections.size(); ++i) {
    asection *group = group_sections[i];
    if (group == nullptr) continue;
    // Four bytes for the leading flag word, then four for each member and four more if it may have
    // a relocation section. Two members, one of them with relocations, give 4 + 8 + 4 = 16.
    vexa_size_type size = 4;
    for (asection *member = section_groups[i]; member != nullptr; member = elf_section_extra_of(member)->next_in_group)
      size += (member->flags & VEXA_SEC_RELOC) ? 8 : 4;
    group->size = size;
    // Contents in memory make the writer list each member's relocation
    // section beside it.
    group->contents = static_cast<vexa_byte *>(notes_calloc(1, size_t(size)));
    subseg_switch_quiet(group, 0);
    seg_info_type *info = seg_info(group);
    if (info->frchain_root != nullptr) {
      fragS *frag = info->frchain_root->first_frag;
      // The section's bytes live in the contents allocated above, so its first frag is reduced to
      // an empty fill.
      frag->fixed_size = 0;
      frag->kind = FRAG_FILL;
    }
  }
}

// Empties all the file-scope state. The maps and lists hold plain section pointers, which must not
// be used once the output's sections are gone. Only the stack entries are freed, as nothing else
// here is owned.
void elf_groups_teardown() {
  section_groups.clear();
  group_index.clear();
  group_sections.clear();
  section_extras.clear();
  while (section_stack != nullptr) {
    section_stack_entry *next = section_stack->next;
    free(section_stack);
    section_stack = next;
  }
  previous_section = nullptr;
  previous_subsection = 0;
}

namespace {

// The linked-to sections named by symbol, once symbols are final.
void elf_set_linked_to_sections() {
  for (const auto &[section, extra] : section_extras) {
    if (extra.linked_to_symbol_name == nullptr) continue;
    symbolS *symbol = symbol_by_name(extra.linked_to_symbol_name);
    // The symbol stands for the section it is defined in. One that was never defined has no
    // section to link to, and the error names both sides.
    if (symbol != nullptr && S_IS_DEFINED(symbol))
      elf_section_extra_of(section)->linked_to = S_GET_SEGMENT(symbol);
    else
      quisk_error("undefined linked-to symbol `%s' on section `%s'", extra.linked_to_symbol_name, section->name);
  }
}

}  // namespace

void elf_finish_file() {
  elf_set_linked_to_sections();
  riscv_elf_last_header_fixup();
}
