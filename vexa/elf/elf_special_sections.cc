// Well-known section names that give new sections their ELF type and
// flags, and the new-section hook of the ELF vectors.
#include <cstring>

#include "vexa/memory.h"
#include "vexa/elf/elf_data.h"

namespace {

// Chooses the ELF type and flags of a new section from its name, and sets up the ELF data hung on
// each section. A name is tried against the backend's own table first, then against a built-in
// list picked by its second character; the first matching row wins. The new-section hook allocates
// the extra data, records the relocation style, asks the backend for a row and copies its type and
// flags into the section header. Sections whose header is still to come from a file skip the
// lookup through a one-shot flag on the descriptor.
constexpr uint64_t W = SHF_WRITE, A = SHF_ALLOC, X = SHF_EXECINSTR, T = SHF_TLS;

// The third value says what may follow the prefix: 0 nothing, -1 anything, -2 nothing or a '.' and
// more. A positive value is the length of a required ending. The length comes from sizeof, so name
// must be a string literal.
#define ROW(name, suffix, type, flags) {name, (int)sizeof(name) - 1, suffix, type, flags}
// The null prefix is what stops the loop in match_rows, so every list must end with it.
#define END {nullptr, 0, 0, 0, 0}

// With -2, ".bss" and ".bss.counter" match but ".bssx" does not.
const elf_special_section rows_b[] = {ROW(".bss", -2, SHT_NOBITS, W | A), END};
const elf_special_section rows_c[] = {ROW(".comment", 0, SHT_PROGBITS, 0), ROW(".ctf", 0, SHT_PROGBITS, 0), END};
// ".data1" needs its own row because ".data" accepts only an end or a '.' after it. ".debug" is
// exact, so ".debug_str" finds no row here.
const elf_special_section rows_d[] = {
    ROW(".data", -2, SHT_PROGBITS, W | A),       ROW(".data1", 0, SHT_PROGBITS, W | A),
    ROW(".debug", 0, SHT_PROGBITS, 0),           ROW(".debug_line", 0, SHT_PROGBITS, 0),
    ROW(".debug_info", 0, SHT_PROGBITS, 0),      ROW(".debug_abbrev", 0, SHT_PROGBITS, 0),
    ROW(".debug_aranges", 0, SHT_PROGBITS, 0),   ROW(".dynamic", 0, SHT_DYNAMIC, A),
    ROW(".dynstr", 0, SHT_STRTAB, A),            ROW(".dynsym", 0, SHT_DYNSYM, A),
    END};
const elf_special_section rows_f[] = {ROW(".fini", 0, SHT_PROGBITS, A | X),
                                      ROW(".fini_array", -2, SHT_FINI_ARRAY, W | A), END};
// ".gnu.version" is exact, so ".gnu.version_d" passes over it and reaches its own row.
const elf_special_section rows_g[] = {
    ROW(".gnu.linkonce.b", -2, SHT_NOBITS, W | A),
    ROW(".gnu.linkonce.n", -2, SHT_NOBITS, W | A),
    ROW(".gnu.linkonce.p", -2, SHT_PROGBITS, W | A),
    ROW(".gnu.lto_", -1, SHT_PROGBITS, SHF_EXCLUDE),
    ROW(".got", 0, SHT_PROGBITS, W | A),
    ROW(".gnu_object_only", 0, SHT_GNU_OBJECT_ONLY, SHF_EXCLUDE),
    ROW(".gnu.version", 0, SHT_GNU_versym, 0),
    ROW(".gnu.version_d", 0, SHT_GNU_verdef, 0),
    ROW(".gnu.version_r", 0, SHT_GNU_verneed, 0),
    ROW(".gnu.liblist", 0, SHT_GNU_LIBLIST, A),
    ROW(".gnu.conflict", 0, SHT_RELA, A),
    ROW(".gnu.hash", 0, SHT_GNU_HASH, A),
    END};
const elf_special_section rows_h[] = {ROW(".hash", 0, SHT_HASH, A), END};
const elf_special_section rows_i[] = {ROW(".init", 0, SHT_PROGBITS, A | X),
                                      ROW(".init_array", -2, SHT_INIT_ARRAY, W | A),
                                      ROW(".interp", 0, SHT_PROGBITS, 0), END};
const elf_special_section rows_l[] = {ROW(".line", 0, SHT_PROGBITS, 0), END};
// ".note.GNU-stack" must stand before ".note", which accepts anything after it and would make the
// stack marker a SHT_NOTE.
const elf_special_section rows_n[] = {ROW(".noinit", -2, SHT_NOBITS, W | A),
                                      ROW(".note.GNU-stack", 0, SHT_PROGBITS, 0),
                                      ROW(".note", -1, SHT_NOTE, 0), END};
// ".persistent.bss" must come first: the ".persistent" row also accepts a '.' and more, and would
// give it file contents.
const elf_special_section rows_p[] = {ROW(".persistent.bss", 0, SHT_NOBITS, W | A),
                                      ROW(".persistent", -2, SHT_PROGBITS, W | A),
                                      ROW(".preinit_array", -2, SHT_PREINIT_ARRAY, W | A),
                                      ROW(".plt", 0, SHT_PROGBITS, A | X), END};
// ".rel" accepts nearly anything after it, so it stands last. Placed earlier, it could claim
// ".rela.text", ".relr.dyn" or ".relro_padding" as SHT_REL.
const elf_special_section rows_r[] = {ROW(".rodata", -2, SHT_PROGBITS, A),
                                      ROW(".rodata1", 0, SHT_PROGBITS, A),
                                      ROW(".relr.dyn", 0, SHT_RELR, A),
                                      ROW(".rela", -1, SHT_RELA, 0),
                                      ROW(".relro_padding", 0, SHT_NOBITS, W | A),
                                      ROW(".rel", -1, SHT_REL, 0), END};
// The hand-written row has prefix ".stab" (5 characters) and the ending "str" (3), stored together
// as one string. It matches ".stabstr" and also ".stab.indexstr".
const elf_special_section rows_s[] = {ROW(".shstrtab", 0, SHT_STRTAB, 0),
                                      ROW(".strtab", 0, SHT_STRTAB, 0),
                                      ROW(".symtab", 0, SHT_SYMTAB, 0),
                                      {".stabstr", 5, 3, SHT_STRTAB, 0}, END};
const elf_special_section rows_t[] = {ROW(".text", -2, SHT_PROGBITS, A | X),
                                      ROW(".tbss", -2, SHT_NOBITS, W | A | T),
                                      ROW(".tdata", -2, SHT_PROGBITS, W | A | T), END};
const elf_special_section rows_z[] = {
    ROW(".zdebug_line", 0, SHT_PROGBITS, 0), ROW(".zdebug_info", 0, SHT_PROGBITS, 0),
    ROW(".zdebug_abbrev", 0, SHT_PROGBITS, 0), ROW(".zdebug_aranges", 0, SHT_PROGBITS, 0), END};

#undef ROW
#undef END

// Indexed by the second character of the name, 'b' to 'z'.
const elf_special_section *const elf_special_sections[] = {
    rows_b, rows_c, rows_d, nullptr, rows_f, rows_g, rows_h, rows_i, nullptr, nullptr, rows_l, nullptr, rows_n,
    nullptr, rows_p, nullptr, rows_r, rows_s, rows_t, nullptr, nullptr, nullptr, nullptr, nullptr, rows_z,
};

}  // namespace

namespace {

// The rows' first `known` characters are known to match the name already.
const elf_special_section *match_rows(const char *name, const elf_special_section *table, bool rela,
                                      size_t known) {
  // The first match is returned, so a special name must be listed before a more general prefix
  // that covers it.
  for (const elf_special_section *row = table; row->prefix != nullptr; ++row) {
    size_t prefix = (size_t)row->prefix_length;
    // Prefixes hold no NUL, so a shorter name fails at its terminator.
    size_t i = known;
    while (i < prefix && name[i] == row->prefix[i]) ++i;
    if (i < prefix) continue;
    if (row->suffix_length > 0) {
      size_t length = prefix + strlen(name + prefix);
      size_t suffix = (size_t)row->suffix_length;
      // The length test keeps the ending from overlapping the prefix: for the ".stabstr" row a
      // name needs at least 5 + 3 = 8 characters.
      if (length >= prefix + suffix && memcmp(name + length - suffix, row->prefix + prefix, suffix) == 0)
        return row;
      // A row with a required ending is decided here, so plain ".stab" does not match it as an
      // exact name.
      continue;
    }
    char next = name[prefix];
    if (next == '\0') return row;
    if (next == '.' && row->suffix_length < 0) return row;
    // For a section using RELA, a SHT_REL row does not accept arbitrary text after the prefix:
    // ".relocs" is no REL section then, while ".rel.text" has already matched on its '.'.
    if (row->suffix_length == -1 && !(rela && row->type == SHT_REL)) return row;
  }
  return nullptr;
}

}  // namespace

// Compares from the first character, because a caller's table need not share a known start with
// the name.
const elf_special_section *elf_special_section_match(const char *name, const elf_special_section *table,
                                                     bool rela) {
  return match_rows(name, table, rela, 0);
}

// The backend's table goes first, so a target can override a built-in name. use_rela_p must be set
// before the call. Null means that no row applies.
const elf_special_section *vexa_elf_section_type_attr(vexa *abfd, asection *section) {
  const char *name = section->name;
  if (name == nullptr) return nullptr;
  const elf_backend_data *backend = elf_backend_of(abfd);
  bool rela = section->use_rela_p != 0;
  if (backend->special_section_table != nullptr) {
    const elf_special_section *row = elf_special_section_match(name, backend->special_section_table, rela);
    if (row != nullptr) return row;
  }
  // These tests keep the index within 0 ('b') to 24 ('z'). A name of just "." fails too, as its
  // terminator is below 'b'.
  if (name[0] != '.' || name[1] < 'b' || name[1] > 'z') return nullptr;
  // Every row of a list starts with the '.' and the character that chose it.
  const elf_special_section *list = elf_special_sections[name[1] - 'b'];
  return list != nullptr ? match_rows(name, list, rela, 2) : nullptr;
}

namespace {

// Sections can be made before the descriptor has its ELF data.
elf_file_data *elf_data_if_any(const vexa *abfd) {
  return abfd->format_data != nullptr ? elf_data_of(abfd) : nullptr;
}

}  // namespace

asection *vexa_elf_add_section_for_header(vexa *abfd, const char *name) {
  elf_file_data *data = elf_data_if_any(abfd);
  if (data == nullptr) return vexa_add_section(abfd, name);
  // vexa_elf_init_section_data reads this flag and clears it, so it covers a single section. It is
  // cleared again below in case the add fails before the hook runs, which would otherwise affect
  // the next section made.
  data->header_follows = true;
  asection *section = vexa_add_section(abfd, name);
  data->header_follows = false;
  return section;
}

bool vexa_elf_init_section_data(vexa *abfd, asection *section) {
  elf_file_data *data = elf_data_if_any(abfd);
  bool own_header_follows = data != nullptr && data->header_follows;
  if (data != nullptr) data->header_follows = false;
  // A new section's data and the ELF record of its section symbol come as
  // one block when the symbol is the plain ELF one.
  elf_symbol_record *record = nullptr;
  // Data that is already set, for instance a larger record from a backend, is kept. record then
  // stays null and the default hook at the end supplies the symbol.
  if (section->used_by_format == nullptr) {
    if (abfd->target->make_empty_symbol == vexa_elf_new_symbol) {
      // The symbol record starts right after the section data, so that size must be a multiple of
      // the record's alignment: 96 bytes would suit an alignment of 8, 100 would not.
      static_assert(sizeof(elf_section_extra) % alignof(elf_symbol_record) == 0);
      void *block = vexa_pool_alloc_zeroed(abfd, sizeof(elf_section_extra) + sizeof(elf_symbol_record));
      if (block == nullptr) return false;
      section->used_by_format = block;
      record = reinterpret_cast<elf_symbol_record *>(static_cast<char *>(block) + sizeof(elf_section_extra));
    } else {
      section->used_by_format = vexa_pool_alloc_zeroed(abfd, sizeof(elf_section_extra));
      if (section->used_by_format == nullptr) return false;
    }
  }
  const elf_backend_data *backend = elf_backend_of(abfd);
  // Must come before the lookup, since vexa_elf_section_type_attr reads use_rela_p to judge ".rel"
  // names.
  section->use_rela_p = (backend->flags & ELF_BACKEND_DEFAULT_USE_RELA) != 0;
  const elf_special_section *row = own_header_follows ? nullptr : backend->special_section_lookup(abfd, section);
  // With no row, type and flags keep their current values, which are zero in a block allocated
  // above.
  if (row != nullptr) {
    elf_section_extra *extra = elf_section_extra_of(section);
    extra->own_header.sh_type = row->type;
    extra->own_header.sh_flags = row->attr;
  }
  if (record == nullptr) return _vexa_default_section_created(abfd, section);
  // As vexa_elf_new_symbol makes it.
  record->symbol.owner = abfd;
  _vexa_attach_section_symbol(section, &record->symbol);
  return true;
}

// Allocated zeroed on first use from the owner's pool, so callers must not free it. A failed
// allocation returns null and is tried again on the next call.
elf_section_rare_data *vexa_elf_section_rare(asection *section) {
  elf_section_extra *extra = elf_section_extra_of(section);
  if (extra->rare == nullptr)
    extra->rare =
        static_cast<elf_section_rare_data *>(vexa_pool_alloc_zeroed(section->owner, sizeof(elf_section_rare_data)));
  return extra->rare;
}
