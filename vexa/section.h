// Sections of a descriptor: the record, its flags, the four standard
// sections, finding, creating and walking sections, and their contents.
#pragma once

#include <cstdint>

#include "vexa/descriptor.h"
#include "vexa/types.h"

// Section flags.
enum : flagword {
  VEXA_SEC_NO_FLAGS = 0,
  VEXA_SEC_ALLOC = 0x1,
  VEXA_SEC_LOAD = 0x2,
  VEXA_SEC_RELOC = 0x4,
  VEXA_SEC_READONLY = 0x8,
  VEXA_SEC_CODE = 0x10,
  VEXA_SEC_DATA = 0x20,
  VEXA_SEC_ROM = 0x40,
  VEXA_SEC_CONSTRUCTOR = 0x80,
  VEXA_SEC_HAS_CONTENTS = 0x100,
  VEXA_SEC_NEVER_LOAD = 0x200,
  VEXA_SEC_THREAD_LOCAL = 0x400,
  VEXA_SEC_IS_COMMON = 0x1000,
  VEXA_SEC_DEBUGGING = 0x2000,
  VEXA_SEC_IN_MEMORY = 0x4000,
  VEXA_SEC_EXCLUDE = 0x8000,
  VEXA_SEC_SORT_ENTRIES = 0x10000,
  VEXA_SEC_LINK_ONCE = 0x20000,
  VEXA_SEC_LINK_DUPLICATES = 0xc0000,
  VEXA_SEC_LINK_DUPLICATES_DISCARD = 0x0,
  VEXA_SEC_LINK_DUPLICATES_ONE_ONLY = 0x40000,
  VEXA_SEC_LINK_DUPLICATES_SAME_SIZE = 0x80000,
  VEXA_SEC_LINK_DUPLICATES_SAME_CONTENTS = 0xc0000,
  VEXA_SEC_LINKER_CREATED = 0x100000,
  VEXA_SEC_KEEP = 0x200000,
  VEXA_SEC_SMALL_DATA = 0x400000,
  VEXA_SEC_MERGE = 0x800000,
  VEXA_SEC_STRINGS = 0x1000000,
  VEXA_SEC_GROUP = 0x2000000,
  VEXA_SEC_FORMAT_FLAG_1 = 0x8000000,   // ELF "PURECODE", PE "SHARED"
  VEXA_SEC_FORMAT_FLAG_2 = 0x40000000,  // ELF "OCTETS", PE "NOREAD"
  VEXA_SEC_ELF_PURECODE = VEXA_SEC_FORMAT_FLAG_1,
  VEXA_SEC_ELF_OCTETS = VEXA_SEC_FORMAT_FLAG_2,
};

// Compression state of a section (two bits of the state word).
enum : unsigned {
  VEXA_COMPRESS_NONE = 0,
  VEXA_COMPRESS_ON_WRITE = 1,
  VEXA_COMPRESS_ZLIB_IN_FILE = 2,
  VEXA_COMPRESS_ZSTD_IN_FILE = 3,
};

// Kind of special contents (three bits of the state word).
enum : unsigned {
  VEXA_SEC_INFO_NONE = 0,
  VEXA_SEC_INFO_STABS = 1,
  VEXA_SEC_INFO_MERGE = 2,
  VEXA_SEC_INFO_EH_FRAME = 3,
  VEXA_SEC_INFO_JUST_SYMS = 4,
  VEXA_SEC_INFO_EH_FRAME_ENTRY = 6,
  VEXA_SEC_INFO_SFRAME = 7,
};

struct asection {
  const char *name;
  asection *next;
  asection *prev;
  unsigned id;
  unsigned second_id;
  unsigned index;
  flagword flags;

  // State bits.
  unsigned user_set_vma : 1;
  unsigned linker_mark : 1;
  unsigned linker_has_input : 1;
  unsigned gc_mark : 1;
  unsigned compress_status : 2;
  unsigned segment_mark : 1;
  unsigned sec_info_type : 3;
  unsigned use_rela_p : 1;
  unsigned mmapped_p : 1;
  unsigned alloced : 1;
  unsigned format_flag_1 : 1;  // six bits the formats use as they please
  unsigned format_flag_2 : 1;
  unsigned format_flag_3 : 1;
  unsigned format_flag_4 : 1;
  unsigned format_flag_5 : 1;
  unsigned format_flag_6 : 1;
  unsigned : 13;

  vexa_vma vma;
  vexa_vma lma;
  vexa_size_type size;
  vexa_size_type rawsize;
  vexa_size_type compressed_size;
  vexa_vma output_offset;
  asection *output_section;
  arelent *relocation;
  arelent **orelocation;
  unsigned reloc_count;
  unsigned alignment_power;
  file_ptr filepos;
  file_ptr rel_filepos;
  file_ptr line_filepos;
  void *userdata;
  vexa_byte *contents;
  alent *lineno;
  unsigned lineno_count;
  unsigned entsize;
  asection *kept_section;
  file_ptr moving_line_filepos;
  int target_index;
  void *used_by_format;  // format-specific section data (ELF: its section extra)
  void *format_spare;
  vexa *owner;
  asymbol *symbol;
  union {
    vexa_link_order *link_order;
    asection *s;
    const char *linked_to_symbol_name;
  } map_head, map_tail;
  asection *linker_section;
  unsigned final_word;
};

// The interface value that vexa_initialise_library reports.
static_assert(sizeof(asection) == 272, "asection layout changed: change the interface value");

// The four standard sections and their symbols, shared by all descriptors.
extern asection _vexa_std_section[4];
#define vexa_com_section_ptr (&_vexa_std_section[0])
#define vexa_und_section_ptr (&_vexa_std_section[1])
#define vexa_abs_section_ptr (&_vexa_std_section[2])
#define vexa_ind_section_ptr (&_vexa_std_section[3])
inline bool vexa_is_und_section(const asection *s) { return s == vexa_und_section_ptr; }
inline bool vexa_is_abs_section(const asection *s) { return s == vexa_abs_section_ptr; }
inline bool vexa_is_ind_section(const asection *s) { return s == vexa_ind_section_ptr; }
inline bool vexa_is_com_section(const asection *s) {
  return s != nullptr && (s->flags & VEXA_SEC_IS_COMMON) != 0;
}
// Inline: the final link asks it for every local symbol and output section index.
inline bool vexa_is_std_section(const asection *s) {
  return s >= &_vexa_std_section[0] && s < &_vexa_std_section[4];
}
// The library-wide section id counter (16 and up for ordinary sections).
extern unsigned _vexa_section_id;

typedef bool (*vexa_section_predicate)(vexa *, asection *, void *);

asection *vexa_find_section(vexa *abfd, const char *name);
// The same with vexa_hash_string(name) already at hand.
asection *vexa_find_section_hashed(vexa *abfd, const char *name, uint64_t hash);
asection *vexa_next_section_same_name(vexa *abfd, asection *section);
// vexa_hash_string of the section's name, kept from when its descriptor's
// table took the name, so that a walk over many sections need not hash
// every name again.
uint64_t vexa_section_name_hash(const asection *section);
asection *vexa_find_linker_made_section(vexa *abfd, const char *name);
asection *vexa_find_section_by_name_if(vexa *abfd, const char *name,
                                       vexa_section_predicate predicate, void *data);
asection *vexa_find_section_if(vexa *abfd, vexa_section_predicate predicate, void *data);
void vexa_map_over_sections(vexa *abfd, void (*function)(vexa *, asection *, void *), void *data);
char *vexa_get_unique_section_name(vexa *abfd, const char *templat, int *counter);

asection *vexa_get_or_create_section(vexa *abfd, const char *name);
asection *vexa_add_section_with_flags(vexa *abfd, const char *name, flagword flags);
// The same with vexa_hash_string(name) already at hand.
asection *vexa_add_section_with_flags_hashed(vexa *abfd, const char *name, uint64_t hash, flagword flags);
asection *vexa_add_section(vexa *abfd, const char *name);
// Makes room in the section table for `more` sections to come.
void vexa_reserve_sections(vexa *abfd, unsigned long more);
// Readies the descriptor's pool for about `count` sections: the chunks their
// records come from may grow past 4 KiB.
void _vexa_expect_sections(vexa *abfd, uint64_t count);
asection *vexa_create_section_with_flags(vexa *abfd, const char *name, flagword flags);
asection *vexa_create_section(vexa *abfd, const char *name);
// Entry constructor of every descriptor's section table.
vexa_hash_entry *_vexa_section_hash_entry_new(vexa_hash_entry *entry, vexa_hash_table *table,
                                        const char *string);
// Makes `symbol` the section symbol of `section`.
void _vexa_attach_section_symbol(asection *section, asymbol *symbol);
bool _vexa_default_section_created(vexa *abfd, asection *section);
void vexa_sections_reset(vexa *abfd);

bool vexa_set_section_flags(asection *section, flagword flags);
void vexa_section_set_name(asection *section, const char *name);
bool vexa_section_store_size(asection *section, vexa_size_type size);

bool vexa_section_load_bytes(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                             vexa_size_type count);
bool vexa_section_store_bytes(vexa *abfd, asection *section, const void *data, file_ptr offset,
                              vexa_size_type count);
// The whole section in a new heap buffer that the caller frees.
bool vexa_malloc_and_get_section(vexa *abfd, asection *section, vexa_byte **buffer);
// The whole contents into *buffer, or into a new heap buffer when *buffer is NULL.
bool vexa_read_whole_section(vexa *abfd, asection *section, vexa_byte **buffer);
// The section's bytes as they stand in the file, as a view into its
// mapping (read-only; it lives as long as the file's descriptor): NULL
// when they are not plain file bytes (no contents, held in memory, a format
// that decodes them, compressed) or the file is not mapped. Nothing is read or allocated; a
// caller that must change the bytes copies them first.
const vexa_byte *vexa_section_file_view(vexa *abfd, const asection *section);
bool _vexa_generic_get_section_contents(vexa *abfd, asection *section, void *buffer,
                                        file_ptr offset, vexa_size_type count);
bool _vexa_default_write_section_bytes(vexa *abfd, asection *section, const void *data,
                                       file_ptr offset, vexa_size_type count);
bool _vexa_section_size_exceeds_file(vexa *abfd, const asection *section);
// The read limit of a section: the size when only written, else the raw size or the size.
// Inline: every relocation applied asks it.
inline vexa_size_type _vexa_section_read_limit(const vexa *abfd, const asection *section) {
  if (abfd != nullptr && abfd->direction == vexa_direction_write) return section->size;
  return section->rawsize != 0 ? section->rawsize : section->size;
}
